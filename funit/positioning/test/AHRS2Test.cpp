#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DeadReckoning/AHRS2.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"

using ze::funit::positioning::AHRS2;
using ze::funit::positioning::Quaternion;
using ze::test::accelerationSample;
using ze::test::angularVelocitySample;

namespace {

const std::string kLog = "ze::funit::positioning::AHRS2";
constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kStep = 100;  // ms

// The internal operations, for the tests that check them one by one.
class TestableAHRS2 : public AHRS2 {
public:
    using AHRS2::predict;
    using AHRS2::propagate;
    using AHRS2::updateGyroBias;
};

// What one sample period hands the filter.
struct Tick {
    int accX = 0, accY = 0, accZ = 1000;  // milli-g
    int gyroX = 0, gyroY = 0, gyroZ = 0;  // milli-degrees per second
    bool standstill = true;
    double heading = 0.0;
    double speedDerivative = 0.0;
    double yawRate = 0.0;
    double accBiasX = 0.0;
    double lateral = 0.0;
};

// Accelerometer, then the standstill verdict that the entry of the gyro
// sample will carry, then the gyro sample.
void tick(AHRS2& f, uint32_t t, const Tick& k) {
    f.setAcceleration(accelerationSample(t, k.accX, k.accY, k.accZ), k.heading, t, k.speedDerivative, k.yawRate,
                      k.accBiasX, k.lateral);
    f.setStandstill(t, k.standstill);
    f.setAngularVelocity(angularVelocitySample(t, k.gyroX, k.gyroY, k.gyroZ), 0.0, 0.0);
}

// n ticks from `start`; answers the time of the next one.
uint32_t run(AHRS2& f, uint32_t start, int n, const Tick& k = Tick()) {
    for (int i = 0; i < n; ++i) {
        tick(f, start + i * kStep, k);
    }
    return start + n * kStep;
}

arma::mat covariance(AHRS2& f) {
    Positioning::Calibration cal;
    f.getCalibration(cal);
    arma::mat p(6, 6);
    for (int i = 0; i < 36; ++i) {
        p(i / 6, i % 6) = cal.ahrs2_calibration().covariance(i);
    }
    return p;
}

Positioning::AHRS2Calibration withCovariance(const arma::mat& p) {
    Positioning::AHRS2Calibration c;
    for (arma::uword i = 0; i < 6; ++i) {
        for (arma::uword j = 0; j < 6; ++j) {
            c.add_covariance(p(i, j));
        }
    }
    return c;
}

double angleDifference(double a, double b) {
    return std::fmod(a - b + 540.0, 360.0) - 180.0;
}

class AHRS2Test : public ze::test::RecordedLogTest {
protected:
    int debugCount(const std::string& text) const {
        return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text);
    }
};

}  // namespace

TEST_F(AHRS2Test, StartsAfterTwentyOneSamplesOfAStandstillWindow) {
    AHRS2 f;
    // Gyro samples before the first accelerometer sample are not kept.
    for (uint32_t t = 0; t < 500; t += kStep) {
        f.setStandstill(t, true);
        f.setAngularVelocity(angularVelocitySample(t, 0, 0, 5000), 0.0, 0.0);
    }
    uint32_t t = run(f, 1000, 20, Tick{0, 0, 1000, 0, 0, 5000});
    EXPECT_FALSE(f.isInitialized());
    EXPECT_EQ(f.getYaw(), 0.0);
    EXPECT_EQ(f.getPitch(), 0.0);
    EXPECT_EQ(f.getRoll(), 0.0);
    EXPECT_TRUE(arma::approx_equal(covariance(f), 10000.0 * arma::eye(6, 6), "absdiff", 0.0));
    t = run(f, t, 1, Tick{0, 0, 1000, 0, 0, 5000});
    EXPECT_TRUE(f.isInitialized());
    EXPECT_EQ(debugCount("AHRS2 initialised"), 1);
    // Not corrected yet: the first correction comes with the next sample,
    // and from then on the 20 newer samples turn the current attitude.
    EXPECT_TRUE(arma::approx_equal(covariance(f), 10000.0 * arma::eye(6, 6), "absdiff", 0.0));
    run(f, t, 1, Tick{0, 0, 1000, 0, 0, 5000});
    EXPECT_LT(covariance(f)(0, 0), 1.0);
    EXPECT_NEAR(f.getYaw(), 5.0 * 0.1 * 20, 0.01);
}

TEST_F(AHRS2Test, WithoutEighteenStandingSamplesInARowItNeverStarts) {
    AHRS2 f;
    uint32_t t = 0;
    for (int i = 0; i < 200; ++i) {
        Tick k;
        k.standstill = i % 17 != 16;
        tick(f, t, k);
        t += kStep;
    }
    EXPECT_FALSE(f.isInitialized());
    EXPECT_EQ(f.getPitch(), 0.0);
    EXPECT_EQ(debugCount("AHRS2 initialised"), 0);
}

TEST_F(AHRS2Test, MeasuredYawFollowsTheEngineHeading) {
    const struct {
        double heading;
        double yaw;
    } cases[] = {{90.0, -90.0}, {270.0, 90.0}, {0.0, 0.0}, {179.5, -179.5}, {180.0, 180.0},
                 {359.0, 1.0},  {360.0, 0.0},  {-10.0, 0.0}, {kNaN, 0.0}};
    for (const auto& c : cases) {
        AHRS2 f;
        Tick k;
        k.heading = c.heading;
        // Large turns take a few corrections: one applies the error's vector
        // part, which falls short of the angle (90 of 180 degrees at first).
        run(f, 0, 120, k);
        ASSERT_TRUE(f.isInitialized());
        EXPECT_NEAR(angleDifference(f.getYaw(), c.yaw), 0.0, 1e-3) << c.heading;
    }
}

TEST_F(AHRS2Test, TiltAnglesComeFromTheAccelerometerLessBiasesAndSpeedDerivative) {
    struct Case {
        std::string name;
        Tick k;
        double pitch, roll;
    };
    const double g = 9.80665;
    const std::vector<Case> cases = {
        {"level", Tick(), 0.0, 0.0},
        {"rolled 30 degrees", Tick{0, 500, 866}, 0.0, std::atan2(500.0, 866.0) / kDegToRad},
        {"nose down", Tick{-171, 0, 985}, std::atan2(171.0, 985.0) / kDegToRad, 0.0},
        // Accelerating: the speed derivative is taken off the x axis.
        {"accelerating", Tick{102, 0, 1000, 0, 0, 0, true, 0.0, 102 * g / 1000.0}, 0.0, 0.0},
        // The pitch filter's x bias counts from the sample after it came.
        {"x bias", Tick{-171, 0, 985, 0, 0, 0, true, 0.0, 0.0, 0.0, -171 * g / 1000.0}, 0.0, 0.0},
        // A lateral acceleration of the turn is added back on y.
        {"lateral", Tick{0, -100, 1000, 0, 0, 0, true, 0.0, 0.0, 0.0, 0.0, 100 * g / 1000.0}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        AHRS2 f;
        run(f, 0, 23, c.k);
        EXPECT_NEAR(f.getAccelerationPitch(), c.pitch, 1e-9) << c.name;
        EXPECT_NEAR(f.getAccelerationRoll(), c.roll, 1e-9) << c.name;
        // The first correction takes the attitude nearly all the way.
        EXPECT_NEAR(f.getPitch(), c.pitch, 1e-4) << c.name;
        EXPECT_NEAR(f.getRoll(), c.roll, 1e-4) << c.name;
        EXPECT_NEAR(f.getFilterPitch(), c.pitch, 1e-4) << c.name;
    }
}

// The measurement variance r of an attitude correction, seen in the
// covariance it leaves: with a prior variance p on an axis, p r / (p + r).
TEST_F(AHRS2Test, MeasurementVarianceFollowsTheJudgedWindow) {
    struct Case {
        std::string name;
        double r;
        int movingSample;  // 1-based, 0: none
        double yawRate;
        bool steepTilt;          // 30 degrees nose down
        bool hardAcceleration;   // 4 m/s^2
    };
    // Dynamic takes the two together; either alone leaves the turning
    // variance.
    const std::vector<Case> cases = {
        {"standstill", 1e-4, 0, 0.0, false, false},
        {"moving", 0.001, 19, 0.0, false, false},
        {"turning", 10.0, 0, 25.0, false, false},
        {"turning slowly", 1e-4, 0, 20.0, false, false},
        {"dynamic", 1000.0, 19, 25.0, true, true},
        {"steep tilt alone", 10.0, 19, 25.0, true, false},
        {"hard acceleration alone", 10.0, 19, 25.0, false, true},
    };
    for (const Case& c : cases) {
        AHRS2 f;
        // Samples 1 to 21 start the filter (the window of sample 21 is
        // samples 1 to 18); sample 22 is corrected with sample 2 and its
        // window 2 to 19.
        for (int i = 1; i <= 22; ++i) {
            Tick k;
            k.standstill = i != c.movingSample;
            k.yawRate = c.yawRate;
            if (i == 5) {
                // The accelerometer feels the speed derivative: 4 m/s^2 is
                // about 408 milli-g forward, which the filter takes out.
                if (c.steepTilt) {
                    k.accX = -500;
                    k.accZ = 866;
                }
                if (c.hardAcceleration) {
                    k.speedDerivative = 4.0;
                    k.accX += 408;
                }
            }
            if (i == 22) {
                f.setCalibration(withCovariance(10000.0 * arma::eye(6, 6)));
            }
            tick(f, (i - 1) * kStep, k);
            if (i == 21) {
                ASSERT_TRUE(f.isInitialized()) << c.name;
            }
        }
        // The prediction adds 1e-5 dt and, from the bias states, 0.25 dt^2 of
        // their variance.
        const double prior = 10000.0 + 0.25 * 0.01 * 10000.0 + 1e-5 * 0.1;
        EXPECT_NEAR(covariance(f)(0, 0), prior * c.r / (prior + c.r), 1e-6 * c.r) << c.name;
    }
}

// The error quaternion is taken the short way: from a yaw of 170 degrees to
// a measured -170 the attitude turns 20 degrees, not 340.
TEST_F(AHRS2Test, AttitudeCrossesTheHalfTurnTheShortWay) {
    AHRS2 f;
    Positioning::AHRS2Calibration c = withCovariance(10000.0 * arma::eye(6, 6));
    c.set_yaw(170.0);
    f.setCalibration(c);
    Tick k;
    k.heading = 170.0;  // yaw -170
    const uint32_t t = run(f, 0, 22, k);
    // The first correction: 2 atan(sin 10 degrees) of the 20.
    EXPECT_NEAR(angleDifference(f.getYaw(), -170.0), -0.3, 0.01);
    run(f, t, 100, k);
    EXPECT_NEAR(angleDifference(f.getYaw(), -170.0), 0.0, 1e-3);
    EXPECT_NEAR(f.getPitch(), 0.0, 1e-6);
    EXPECT_NEAR(f.getRoll(), 0.0, 1e-6);
}

// Standstill rates: the first 2 s only fill the buffer and fix the lag (20
// samples at 110 ms); from then on every fifth sample corrects the biases
// with the mean of the five oldest.
TEST_F(AHRS2Test, GyroBiasCorrectionsWaitForTheLagAndComeInFives) {
    TestableAHRS2 f;
    const double k = 10000.0 / 10001.0;  // gain: P = 10000, r = 1 before any attitude correction
    double expected = 0.0;
    for (int i = 1; i <= 30; ++i) {
        // Sample i reads i deg/s on x, -i on y, 2 i on z.
        f.updateGyroBias((i - 1) * 110, 2.0 * i, -1.0 * i, 1.0 * i);
        if (i == 25) {
            expected = 3.0 * k;  // the mean of samples 1 to 5
        }
        if (i == 30) {
            // The mean of 6 to 10; the covariance has shrunk to p = 10000 r / (10000 + r).
            const double p = 10000.0 / 10001.0;
            expected += (8.0 - expected) * p / (p + 1.0);
        }
        EXPECT_NEAR(f.getGyroBiasX(), expected, 1e-9) << i;
        EXPECT_NEAR(f.getGyroBiasY(), -expected, 1e-9) << i;
        EXPECT_NEAR(f.getGyroBiasZ(), 2.0 * expected, 1e-9) << i;
    }
}

TEST_F(AHRS2Test, EndingTheStandstillEmptiesTheRateBuffer) {
    TestableAHRS2 f;
    uint32_t t = run(f, 0, 21);
    ASSERT_TRUE(f.isInitialized());
    for (int i = 0; i < 22; ++i, t += 110) {
        f.updateGyroBias(t, 0.0, 0.0, 1.0);
    }
    f.setStandstill(t, false);
    // The lag is fixed afresh: 2 s, then five more samples.
    for (int i = 1; i <= 24; ++i, t += 110) {
        f.updateGyroBias(t, 0.0, 0.0, 1.0);
        ASSERT_EQ(f.getGyroBiasX(), 0.0) << i;
    }
    f.updateGyroBias(t, 0.0, 0.0, 1.0);
    EXPECT_GT(f.getGyroBiasX(), 0.9);
}

TEST_F(AHRS2Test, AGapOfMoreThanASecondIsNotPredicted) {
    TestableAHRS2 f;
    const uint32_t t = run(f, 0, 21);
    ASSERT_TRUE(f.isInitialized());
    const double before = f.getFilterPitch();
    // 10 deg/s about y, 1.5 s after the last predicted sample: skipped.
    f.predict({t + 1400, 0.0, 10000.0, 0.0});
    EXPECT_EQ(f.getFilterPitch(), before);
    // Its time stamp counts: the next sample 100 ms later turns 1 degree.
    f.predict({t + 1500, 0.0, 10000.0, 0.0});
    EXPECT_NEAR(f.getFilterPitch() - before, 1.0, 1e-9);
}

// propagate composes the bias-corrected rate, turned into the vehicle frame
// by the mounting, exactly: many steps of a constant rate give the rotation
// about its axis by rate times time (Eigen as the reference).
TEST_F(AHRS2Test, PropagateAgreesWithAnalyticIntegrationOfAConstantRate) {
    TestableAHRS2 f;
    Sensors::InstallationPosition mounting;
    Sensors::InstAngles& angles = *mounting.mutable_inst_acc_3d()->mutable_inst_angles();
    angles.set_yaw(30.0f);
    angles.set_pitch(-8.0f);
    angles.set_roll(5.0f);
    f.setInstallationPosition(mounting);
    const AHRS2::Sample rate{0, 12000.0, -7000.0, 30000.0};  // milli-degrees per second, sensor frame
    // Not running yet: the identity.
    const Quaternion q0 = f.propagate(Quaternion(10.0, 20.0, -5.0), rate, 0.01);
    EXPECT_EQ(q0.m_W, 1.0);
    EXPECT_EQ(q0.m_Z, 0.0);

    run(f, 0, 21, Tick{0, 0, 1000});
    ASSERT_TRUE(f.isInitialized());
    Positioning::AHRS2Calibration biases = withCovariance(10000.0 * arma::eye(6, 6));
    biases.set_gyro_bias_x(0.5);
    biases.set_gyro_bias_y(-0.2);
    biases.set_gyro_bias_z(0.1);
    f.setCalibration(biases);

    const Eigen::Quaterniond mount = Eigen::AngleAxisd(30.0 * kDegToRad, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(-8.0 * kDegToRad, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(5.0 * kDegToRad, Eigen::Vector3d::UnitX());
    const Eigen::Vector3d w =
        (mount * Eigen::Vector3d(12.0, -7.0, 30.0) - Eigen::Vector3d(0.5, -0.2, 0.1)) * kDegToRad;
    const Eigen::Quaterniond start = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()) *
                                     Eigen::Quaterniond::Identity();
    Quaternion q(start.w(), start.x(), start.y(), start.z());
    const double dt = 0.01;
    for (int n = 1; n <= 5000; ++n) {
        q = f.propagate(q, rate, dt);
        if (n % 500 == 0) {
            const Eigen::Quaterniond expected = start * Eigen::AngleAxisd(w.norm() * n * dt, w.normalized());
            const double sign = expected.w() * q.m_W < 0.0 ? -1.0 : 1.0;
            EXPECT_NEAR(q.m_W, sign * expected.w(), 1e-10) << n;
            EXPECT_NEAR(q.m_X, sign * expected.x(), 1e-10) << n;
            EXPECT_NEAR(q.m_Y, sign * expected.y(), 1e-10) << n;
            EXPECT_NEAR(q.m_Z, sign * expected.z(), 1e-10) << n;
        }
    }
    // A rate that the biases cancel to below 1e-8 rad/s leaves it as it is.
    f.setCalibration(withCovariance(10000.0 * arma::eye(6, 6)));
    Sensors::InstallationPosition level;
    f.setInstallationPosition(level);
    const Quaternion p(0.5, 0.5, 0.5, 0.5);
    const Quaternion same = f.propagate(p, AHRS2::Sample{0, 0.0, 0.0, 0.0}, 0.1);
    EXPECT_EQ(same.m_W, 0.5);
    EXPECT_EQ(same.m_X, 0.5);
    EXPECT_EQ(same.m_Y, 0.5);
    EXPECT_EQ(same.m_Z, 0.5);
}

TEST_F(AHRS2Test, CalibrationRoundTripsExactly) {
    AHRS2 f;
    Tick k{-100, 80, 990, 300, -200, 150};
    k.heading = 123.0;
    run(f, 0, 60, k);
    ASSERT_TRUE(f.isInitialized());
    run(f, 6000, 30, Tick{-100, 80, 990, 300, -200, 150, false, 123.0, 0.5});
    Positioning::Calibration cal;
    f.getCalibration(cal);
    const Positioning::AHRS2Calibration& c = cal.ahrs2_calibration();
    ASSERT_EQ(c.covariance_size(), 36);
    EXPECT_EQ(c.bias_sample_count(), 1u);

    AHRS2 restored;
    restored.setCalibration(c);
    EXPECT_FALSE(restored.isInitialized());
    Positioning::Calibration again;
    restored.getCalibration(again);
    EXPECT_EQ(again.ahrs2_calibration().SerializeAsString(), c.SerializeAsString());
    EXPECT_EQ(restored.getFilterPitch(), f.getFilterPitch());
    EXPECT_EQ(restored.getGyroBiasX(), f.getGyroBiasX());
    EXPECT_EQ(restored.getAccBiasY(), f.getAccBiasY());

    // Without exactly 36 entries the covariance stays; so does a non-finite
    // value, with a warning.
    Positioning::AHRS2Calibration shortList = c;
    shortList.mutable_covariance()->RemoveLast();
    shortList.set_pitch(kNaN);
    AHRS2 fresh;
    fresh.setCalibration(shortList);
    EXPECT_TRUE(arma::approx_equal(covariance(fresh), 10000.0 * arma::eye(6, 6), "absdiff", 0.0));
    EXPECT_EQ(fresh.getFilterPitch(), 0.0);
    EXPECT_EQ(fresh.getGyroBiasZ(), c.gyro_bias_z());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn,
                                "AHRS2::setCalibration(): non-finite stored values ignored"),
              1);
}

TEST_F(AHRS2Test, NegativeVariancesAfterACorrectionResetTheFilter) {
    AHRS2 f;
    uint32_t t = run(f, 0, 21);
    ASSERT_TRUE(f.isInitialized());
    arma::mat p = 10000.0 * arma::eye(6, 6);
    p(2, 2) = -1e-5;  // stays negative through the correction
    p(4, 4) = -5.0;   // not measured by it
    p(5, 5) = 0.0;
    Positioning::AHRS2Calibration c = withCovariance(p);
    c.set_gyro_bias_y(0.5);
    f.setCalibration(c);
    t = run(f, t, 1);
    EXPECT_EQ(debugCount("AHRS2::checkPlausibility(): Negative variance"), 2);
    EXPECT_EQ(debugCount("AHRS2 reset"), 1);
    EXPECT_EQ(f.getGyroBiasY(), 0.0);
    EXPECT_TRUE(arma::approx_equal(covariance(f), 10000.0 * arma::eye(6, 6), "absdiff", 0.0));
    // The window it judged was a standstill: it starts again at once.
    EXPECT_EQ(debugCount("AHRS2 initialised"), 2);
}

// An innovation covariance that cannot be inverted skips the correction;
// the broken variance behind it then resets the filter.
TEST_F(AHRS2Test, SingularInnovationCovarianceSkipsTheCorrection) {
    TestableAHRS2 f;
    arma::mat p = 10000.0 * arma::eye(6, 6);
    p(3, 3) = -1.0;  // with r = 1: a zero column in S
    Positioning::AHRS2Calibration c = withCovariance(p);
    c.set_gyro_bias_x(0.25);
    f.setCalibration(c);
    for (int i = 0; i < 25; ++i) {
        f.updateGyroBias(i * 110, 0.0, 0.0, 2.0);
    }
    EXPECT_EQ(debugCount("AHRS2 singular innovation covariance, correction skipped"), 1);
    EXPECT_EQ(debugCount("AHRS2::checkPlausibility(): Negative variance"), 1);
    EXPECT_EQ(debugCount("AHRS2 reset"), 1);
    EXPECT_EQ(f.getGyroBiasX(), 0.0);
    EXPECT_TRUE(arma::approx_equal(covariance(f), 10000.0 * arma::eye(6, 6), "absdiff", 0.0));
}

// A covariance that overflows (here: a huge one turned by the largest
// rates a sample can carry) is not a number any more: the filter resets
// instead of carrying infinities into the attitude.
TEST_F(AHRS2Test, OverflowingCovarianceResetsTheFilter) {
    AHRS2 f;
    Tick k;
    k.gyroX = k.gyroY = k.gyroZ = std::numeric_limits<int32_t>::max();
    uint32_t t = run(f, 0, 21, k);
    ASSERT_TRUE(f.isInitialized());
    f.setCalibration(withCovariance(1e306 * arma::eye(6, 6)));
    for (int i = 0; i < 25; ++i) {
        t = run(f, t, 1, k);
        ASSERT_TRUE(std::isfinite(f.getYaw()) && std::isfinite(f.getPitch()) && std::isfinite(f.getRoll()));
        ASSERT_TRUE(std::isfinite(f.getFilterPitch()));
        ASSERT_TRUE(covariance(f).is_finite());
    }
    EXPECT_GE(debugCount("AHRS2::checkPlausibility(): Non-finite variance"), 1);
    EXPECT_GE(debugCount("AHRS2 singular innovation covariance, correction skipped"), 1);
    EXPECT_GE(debugCount("AHRS2 reset"), 1);
}

TEST_F(AHRS2Test, NonFiniteInputsAreRefused) {
    AHRS2 f;
    uint32_t t = run(f, 0, 25, Tick{0, 500, 866});
    const double roll = f.getAccelerationRoll();
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        Tick k{0, 500, 866};
        k.lateral = bad;
        t = run(f, t, 30, k);
        k.lateral = 0.0;
        k.speedDerivative = bad;
        t = run(f, t, 30, k);
    }
    EXPECT_EQ(f.getAccelerationRoll(), roll);
    EXPECT_TRUE(std::isfinite(f.getRoll()));
    Sensors::InstallationPosition broken;
    broken.mutable_inst_acc_3d()->mutable_inst_angles()->set_roll(std::numeric_limits<float>::quiet_NaN());
    f.setInstallationPosition(broken);
    t = run(f, t, 30, Tick{0, 500, 866});
    EXPECT_NEAR(f.getAccelerationRoll(), roll, 1e-12);
    EXPECT_GE(m_Recorder->count(kLog, ze::base::log::kLevelWarn), 1);
}

// The standstill means belong to each filter: two engines in one process
// learn their own accelerometer biases. reset() keeps them.
TEST_F(AHRS2Test, EachFilterAveragesItsOwnStandstills) {
    AHRS2 a;
    AHRS2 b;
    uint32_t t = 0;
    for (int i = 0; i < 100; ++i, t += kStep) {
        tick(a, t, Tick{0, 30, 1000});
        tick(b, t, Tick{0, -30, 1000});
    }
    for (int i = 0; i < 40; ++i, t += kStep) {
        tick(a, t, Tick{0, 30, 1000, 0, 0, 0, false});
        tick(b, t, Tick{0, -30, 1000, 0, 0, 0, false});
    }
    const double g = 9.80665;
    EXPECT_NEAR(a.getAccBiasY(), 30 * g / 1000.0, 1e-9);
    EXPECT_NEAR(b.getAccBiasY(), -30 * g / 1000.0, 1e-9);
    EXPECT_NEAR(a.getAccBiasZ(), 1000 * g / 1000.0 - g, 1e-9);

    // A standstill cut by a reset still counts when the next one ends.
    AHRS2 c;
    t = run(c, 0, 60, Tick{0, 60, 1000});
    c.reset();
    t = run(c, t, 60, Tick{0, 0, 1000});
    run(c, t, 40, Tick{0, 0, 1000, 0, 0, 0, false});
    EXPECT_GT(c.getAccBiasY(), 0.1);
    EXPECT_LT(c.getAccBiasY(), 60 * g / 1000.0);
}
