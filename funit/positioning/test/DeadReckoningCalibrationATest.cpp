#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/SixStateFilter.h"
#include "geo/Angles.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::DeadReckoningCalibrationA;
using ze::test::CalibrationProbe;
using ze::test::SimpleProbe;

namespace {

const std::string kLog = "ze::funit::positioning::DeadReckoningBase";
constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kRadToDeg = 180.0 / 3.141592653589793;

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// What one filter step does, written from the textbook with Eigen: the
// transition from the motion accumulators, P := F P F' + Q (Q of heading
// and position only while moving), one scalar measurement per listed state
// (H its unit row, K = P H' / (H P H' + a r), P := (I - K H) P) whose
// measured value enters as given, negative variances set to 0, then the
// corrections applied under the flags.
struct Reference {
    Matrix6 m_Covariance;
    Vector6 m_Correction = Vector6::Zero();
    double m_GyroScale;
    double m_GyroBias;
    double m_WheelScale;
    double m_Heading;
    ze::nav::geo::Wgs84 m_Position;
};

Matrix6 fromArma(const arma::mat& a) {
    Matrix6 m;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            m(i, j) = a.at(i, j);
        }
    }
    return m;
}

Reference referenceUpdate(CalibrationProbe& engine, const std::vector<unsigned>& states, double noiseFactor,
                          unsigned flags, double referenceHeading) {
    Reference ref;
    ref.m_GyroScale = engine.calibration().m_GyroScale;
    ref.m_GyroBias = engine.calibration().m_GyroBias;
    ref.m_WheelScale = engine.calibration().m_WheelScaleValue;
    ref.m_Heading = engine.motion().m_Heading;
    ref.m_Position = engine.motion().m_Position;

    Matrix6 f = Matrix6::Identity();
    const auto& a = engine.motion().m_Accumulators;
    f(3, 0) = a.m_RawHeadingChange;
    f(3, 1) = a.m_GyroBiasWeight;
    f(4, 2) = a.m_RawWheelDistance;
    f(4, 5) = std::sin(a.m_HeadingChange * kDegToRad);
    f(5, 3) = a.m_UnsignedDistance;
    f(5, 4) = -std::sin(a.m_HeadingChange * kDegToRad);
    Matrix6 q = Matrix6::Zero();
    for (int k = 0; k < 6; ++k) {
        if (k < 3 || engine.motion().m_Moving) {
            q(k, k) = engine.filter().m_SystemNoise.at(k, k);
        }
    }
    Matrix6 p = f * fromArma(engine.filter().m_Covariance) * f.transpose() + q;
    for (const unsigned state : states) {
        Eigen::Matrix<double, 1, 6> h = Eigen::Matrix<double, 1, 6>::Zero();
        h(0, state) = 1.0;
        const double s = (h * p * h.transpose())(0, 0) + noiseFactor * engine.filter().m_MeasurementNoise.at(state);
        const Vector6 k = s == 0.0 ? Vector6::Zero() : Vector6(p * h.transpose() / s);
        ref.m_Correction += k * engine.filter().m_Measurement.at(state);
        p = (Matrix6::Identity() - k * h) * p;
        for (int j = 0; j < 6; ++j) {
            p(j, j) = std::max(p(j, j), 0.0);
        }
    }
    ref.m_Covariance = p;

    const Vector6& c = ref.m_Correction;
    const bool calibrate = (flags & 3) == 0;
    // States 0 and 1 are held in radians of heading (per degree of raw
    // rotation, per gyroscope sample), the calibration in degrees.
    if (engine.sensors().m_AngularVelocitySensorValid && calibrate) {
        ref.m_GyroBias += c(1) * kRadToDeg;
    }
    if (!engine.motion().m_Moving) {
        return ref;
    }
    if (calibrate && engine.sensors().m_AngularVelocitySensorValid && (flags & 8) != 0) {
        ref.m_GyroScale += c(0) * kRadToDeg;
    }
    if (calibrate && (flags & 4) != 0 &&
        ((engine.sensors().m_OdoSensorValid && engine.sensors().m_OdoPulseValid) || engine.sensors().m_ExtSpeedValid)) {
        ref.m_WheelScale += c(2);
    }
    const double heading = ze::nav::geo::normalizeRadians(ref.m_Heading + c(3));
    if ((flags & 16) == 0 ||
        std::fabs(ze::nav::geo::angleDifference(referenceHeading, heading * kRadToDeg)) <
            std::fabs(ze::nav::geo::angleDifference(referenceHeading, ref.m_Heading * kRadToDeg))) {
        ref.m_Heading = heading;
    }
    if ((flags & 2) == 0) {
        const double dx = (flags & 16) != 0 ? 0.0 : c(4);
        const double dy = c(5);
        ref.m_Position.moveBy(dy * std::cos(ref.m_Heading) + dx * std::sin(ref.m_Heading),
                              dx * std::cos(ref.m_Heading) - dy * std::sin(ref.m_Heading));
    }
    return ref;
}

void expectMatches(const CalibrationProbe& engine, const Reference& ref) {
    const double tolerance = 1e-12;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(engine.filter().m_Covariance.at(i, j), ref.m_Covariance(i, j),
                        tolerance * std::max(1.0, std::fabs(ref.m_Covariance(i, j))))
                << "P(" << i << ", " << j << ")";
        }
    }
    EXPECT_NEAR(engine.calibration().m_GyroScale, ref.m_GyroScale, tolerance);
    EXPECT_NEAR(engine.calibration().m_GyroBias, ref.m_GyroBias, tolerance);
    EXPECT_NEAR(engine.calibration().m_WheelScaleValue, ref.m_WheelScale, tolerance);
    EXPECT_NEAR(engine.motion().m_Heading, ref.m_Heading, tolerance);
    EXPECT_NEAR(engine.motion().m_Position.m_Longitude, ref.m_Position.m_Longitude, tolerance);
    EXPECT_NEAR(engine.motion().m_Position.m_Latitude, ref.m_Position.m_Latitude, tolerance);
}

// An engine in the middle of a drive: correlated covariance, motion since
// the last step, measured values of every state, every sensor valid.
class FilterTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Positioning::Calibration calibration;
        m_Engine.getDefaultCalibration(calibration);
        m_Engine.start(ze::test::engineState(m_Engine, calibration, 10.0, 50.0, 30.0f), false);
        prepare(3);
    }

    void prepare(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        Matrix6 a;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                a(i, j) = u(random);
            }
        }
        const Matrix6 p = a * a.transpose() * 0.01 + Matrix6::Identity() * 1e-4;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                m_Engine.filter().m_Covariance.at(i, j) = p(i, j);
            }
        }
        m_Engine.motion().m_Accumulators.m_RawHeadingChange = 12.0 * u(random);
        m_Engine.motion().m_Accumulators.m_HeadingChange = 12.0 * u(random);
        m_Engine.motion().m_Accumulators.m_GyroBiasWeight = -10.0;
        m_Engine.motion().m_Accumulators.m_RawWheelDistance = 20.0;
        m_Engine.motion().m_Accumulators.m_UnsignedDistance = 20.5;
        for (unsigned k = 0; k < 6; ++k) {
            m_Engine.filter().m_Measurement.at(k) = u(random);
        }
        m_Engine.sensors().m_AngularVelocitySensorValid = true;
        m_Engine.sensors().m_OdoSensorValid = true;
        m_Engine.sensors().m_OdoPulseValid = true;
        m_Engine.sensors().m_ExtSpeedValid = false;
        m_Engine.motion().m_Moving = true;
    }

    double heading() const { return m_Engine.motion().m_Heading; }

    CalibrationProbe m_Engine;
};

}  // namespace

// Every combination of the correction flags, moving and standing, over
// lists of one, two, three and all six states.
TEST_F(FilterTest, UpdateIsTheTextbookSequentialUpdate) {
    const std::vector<std::vector<unsigned>> lists = {{5}, {3}, {1}, {4, 5}, {4, 5, 3}, {0, 1, 2, 3, 4, 5}};
    unsigned seed = 100;
    for (const bool moving : {true, false}) {
        for (const std::vector<unsigned>& states : lists) {
            for (unsigned flags = 0; flags < 32; ++flags) {
                SCOPED_TRACE("moving " + std::to_string(moving) + " states " + std::to_string(states.size()) +
                             " flags " + std::to_string(flags));
                prepare(++seed);
                m_Engine.motion().m_Moving = moving;
                const double reference = ze::nav::geo::normalizeDegrees(heading() * kRadToDeg + 20.0 * (seed % 3) - 20.0);
                const Reference expected = referenceUpdate(m_Engine, states, 2.5, flags, reference);
                m_Engine.update(states.data(), static_cast<unsigned>(states.size()), 2.5, flags, reference);
                expectMatches(m_Engine, expected);
                EXPECT_EQ(m_Engine.motion().m_Accumulators.m_UnsignedDistance, 0.0);
                EXPECT_EQ(m_Engine.motion().m_Accumulators.m_GyroBiasWeight, 0.0);
            }
        }
    }
}

// The hooks: which states each measures with which value, and which
// corrections each allows, against the same reference.
TEST_F(FilterTest, HooksMeasureTheirStates) {
    struct Case {
        std::string m_Name;
        std::function<void(CalibrationProbe&)> m_Call;
        // The states in measurement order with their measured values.
        std::vector<std::pair<unsigned, double>> m_Measured;
        double m_Noise;
        unsigned m_Flags;
        bool m_Moving;
        // What changes.
        bool m_Scales;
        bool m_Bias;
        bool m_HeadingChanges;
        bool m_PositionChanges;
    };
    const std::vector<Case> cases = {
        {"GNSS, heading offset exactly 0", [](CalibrationProbe& e) { e.measureGnss(3.0, -2.0, 0.0, 5.0, false); },
         {{4, -2.0}, {5, 3.0}}, 5.0, 4 | 8, true, true, true, true, true},
        {"GNSS, heading offset 0.3 rad", [](CalibrationProbe& e) { e.measureGnss(3.0, -2.0, 0.3, 5.0, false); },
         {{4, -2.0}, {5, 3.0}, {3, 0.3}}, 5.0, 0, true, false, true, true, true},
        {"GNSS, hold calibration", [](CalibrationProbe& e) { e.measureGnss(3.0, -2.0, 0.1, 5.0, true); },
         {{4, -2.0}, {5, 3.0}, {3, 0.1}}, 5.0, 4 | 8 | 1, true, false, false, true, true},
        {"GNSS at standstill", [](CalibrationProbe& e) { e.measureGnss(3.0, -2.0, 0.1, 5.0, false); },
         {{4, -2.0}, {5, 3.0}, {3, 0.1}}, 5.0, 4 | 8, false, false, true, false, false},
        {"heading", [](CalibrationProbe& e) { e.measureHeading(0.05, 2.0); }, {{3, 0.05}}, 2.0, 1 | 2, true, false,
         false, true, false},
        {"gyroscope bias, degrees per sample", [](CalibrationProbe& e) { e.measureGyroBias(-0.02, 0.01); },
         {{1, -0.02 * kDegToRad}}, 0.01, 0,
         false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        prepare(42);
        m_Engine.motion().m_Moving = c.m_Moving;
        std::vector<unsigned> states;
        for (const auto& [state, value] : c.m_Measured) {
            states.push_back(state);
            m_Engine.filter().m_Measurement.at(state) = value;
        }
        const double scale = m_Engine.calibration().m_GyroScale;
        const double wheel = m_Engine.calibration().m_WheelScaleValue;
        const double bias = m_Engine.calibration().m_GyroBias;
        const double before = m_Engine.motion().m_Heading;
        const ze::nav::geo::Wgs84 position = m_Engine.motion().m_Position;
        const Reference expected = referenceUpdate(m_Engine, states, c.m_Noise, c.m_Flags, 0.0);
        c.m_Call(m_Engine);
        expectMatches(m_Engine, expected);
        EXPECT_EQ(m_Engine.calibration().m_GyroScale != scale && m_Engine.calibration().m_WheelScaleValue != wheel,
                  c.m_Scales);
        EXPECT_EQ(m_Engine.calibration().m_GyroBias != bias, c.m_Bias);
        EXPECT_EQ(m_Engine.motion().m_Heading != before, c.m_HeadingChanges);
        EXPECT_EQ(m_Engine.motion().m_Position.distance(position) > 0.0, c.m_PositionChanges);
    }
}

// The lateral map feedback moves the position sideways only, and takes its
// heading correction only when it turns the heading toward the link.
TEST_F(FilterTest, PositionOffsetMovesSidewaysTowardTheReference) {
    for (const double towards : {1.0, -1.0}) {
        prepare(9);
        const double before = m_Engine.motion().m_Heading;
        const ze::nav::geo::Wgs84 position = m_Engine.motion().m_Position;
        m_Engine.filter().m_Measurement.at(5) = 4.0;
        const double correction = [&] {
            const Reference r = referenceUpdate(m_Engine, {5}, 1.0, 1 | 16, 0.0);
            return r.m_Correction(3);
        }();
        ASSERT_NE(correction, 0.0);
        // A link heading on the side the correction turns to, or the other.
        const double link = ze::nav::geo::normalizeDegrees(before * kRadToDeg + towards * (correction > 0 ? 30.0 : -30.0));
        m_Engine.measurePositionOffsetY(4.0, link, 1.0);
        if (towards > 0) {
            EXPECT_NEAR(m_Engine.motion().m_Heading, ze::nav::geo::normalizeRadians(before + correction), 1e-12);
        } else {
            EXPECT_EQ(m_Engine.motion().m_Heading, before);
        }
        double lateral = 0.0;
        double longitudinal = 0.0;
        position.offsetInHeadingFrame(m_Engine.motion().m_Position, m_Engine.motion().m_Heading * kRadToDeg, lateral,
                                      longitudinal);
        EXPECT_GT(std::fabs(lateral), 0.01);
        EXPECT_NEAR(longitudinal, 0.0, 1e-6);
        EXPECT_EQ(m_Engine.calibration().m_GyroBias, 0.0);
        EXPECT_EQ(m_Engine.calibration().m_GyroScale, 1.0);
    }
}

// A variance that a measurement drives below 0 (a covariance that is no
// longer positive definite) is set to 0, each logged, and counted once.
TEST_F(FilterTest, NegativeVariancesAreClamped) {
    m_Engine.filter().m_Covariance.zeros();
    m_Engine.motion().m_Accumulators = {};
    m_Engine.motion().m_Moving = false;
    m_Engine.filter().m_SystemNoise.zeros();
    m_Engine.filter().m_Covariance.at(0, 0) = 1.0;
    m_Engine.filter().m_Covariance.at(3, 3) = 1.0;
    m_Engine.filter().m_Covariance.at(0, 3) = 10.0;
    m_Engine.filter().m_Covariance.at(3, 0) = 10.0;
    m_Engine.filter().m_Covariance.at(2, 2) = 1.0;
    m_Engine.filter().m_Covariance.at(2, 3) = 5.0;
    m_Engine.filter().m_Covariance.at(3, 2) = 5.0;
    m_Engine.measureHeading(0.01, 1.0);
    EXPECT_EQ(m_Engine.filter().m_Covariance.at(0, 0), 0.0);
    EXPECT_EQ(m_Engine.filter().m_Covariance.at(2, 2), 0.0);
    const std::vector<ze::test::RecordingLogger::Record> records = m_Recorder->textRecordsOf(kLog);
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    for (const auto& r : records) {
        if (r.level == ze::base::log::kLevelError) {
            errors.push_back(r.text);
        } else if (r.level == ze::base::log::kLevelWarn) {
            warnings.push_back(r.text);
        }
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("negative Covariance, j=0, value=-", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("negative Covariance, j=2, value=-", 0), 0u) << errors[1];
    EXPECT_EQ(warnings, std::vector<std::string>{"Negative variances corrected (2)"});
}

// A covariance that overflows resets the filter to its initial covariance
// and applies nothing: an infinity would otherwise reach heading and
// position.
TEST_F(FilterTest, NonFiniteCovarianceResetsTheFilter) {
    const double heading = m_Engine.motion().m_Heading;
    const ze::nav::geo::Wgs84 position = m_Engine.motion().m_Position;
    m_Engine.filter().m_Covariance.at(0, 0) = 1e300;
    m_Engine.motion().m_Accumulators.m_RawHeadingChange = 1e10;
    m_Engine.measureGnss(3.0, 2.0, 0.1, 1.0, false);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "Covariance not finite, filter reset"), 1);
    EXPECT_EQ(m_Engine.motion().m_Heading, heading);
    EXPECT_EQ(m_Engine.motion().m_Position.distance(position), 0.0);
    EXPECT_EQ(m_Engine.calibration().m_GyroBias, 0.0);
    EXPECT_TRUE(m_Engine.filter().m_Covariance.is_finite());
    // The diagonal of the calibration's sigmas.
    EXPECT_DOUBLE_EQ(m_Engine.filter().m_Covariance.at(0, 0), std::pow(0.01 * kDegToRad, 2));
    EXPECT_DOUBLE_EQ(m_Engine.filter().m_Covariance.at(5, 5), 2500.0);
    EXPECT_EQ(m_Engine.filter().m_Covariance.at(0, 3), 0.0);
}

// The engine without a filter keeps its calibration whatever it measures.
TEST(SimpleDeadReckoning, LearnsNothing) {
    SimpleProbe engine;
    Positioning::Calibration calibration;
    engine.getDefaultCalibration(calibration);
    calibration.set_gyro_bias(0.25);
    engine.start(ze::test::engineState(engine, calibration, 10.0, 50.0, 30.0f), false);
    const double heading = engine.getHeading();
    engine.measureGnss(5.0, 5.0, 0.1, 1.0, false);
    engine.measurePositionOffsetY(5.0, 0.0, 1.0);
    engine.measureHeading(0.1, 1.0);
    engine.measureGyroBias(0.1, 0.01);
    EXPECT_EQ(engine.getHeading(), heading);
    Positioning::Calibration out;
    engine.getCalibration(out);
    EXPECT_EQ(out.gyro_bias(), 0.25);
    EXPECT_EQ(out.gyro_scale(), 1.0);
    EXPECT_EQ(out.wheel_scale(), 1.0);
    EXPECT_EQ(out.covariance_size(), 0);
    EXPECT_EQ(out.gyro_scale_sigma(), 0.01);
}

namespace {

// A drive with a gyroscope that reads 2 % high and 0.4 deg/s off, fed to
// an engine that knows both: standing, speeding up to 10 m/s, 8 s
// straight, a 72 degree turn, 8 s straight.
struct Integrated {
    double m_Heading;  // radians
    ze::nav::geo::Wgs84 m_Position;
    arma::mat m_Transition;
};

// The motion from fromMs to untilMs, after `perturb` changed the engine at
// fromMs; the transition is the one the next update builds of it.
Integrated integrate(uint32_t fromMs, uint32_t untilMs, const std::function<void(CalibrationProbe&)>& perturb) {
    const ze::test::Trajectory road = ze::test::Trajectory(0.0, 30.0)
                                          .segment(2)
                                          .segment(5, 2.0)
                                          .segment(8)
                                          .segment(6, 0.0, 12.0)
                                          .segment(8);
    ze::test::SensorSimulator sim(road);
    sim.startAt(1000).origin(10.0, 50.0).gyroscopeScale(1.02).gyroscopeBias(0.0, 0.0, 0.4);
    CalibrationProbe engine;
    Positioning::Calibration calibration;
    engine.getDefaultCalibration(calibration);
    calibration.set_prescale_gyro(-0.001);
    calibration.set_gyro_scale(1.0 / 1.02);
    calibration.set_gyro_bias(-0.4 / 1.02);
    calibration.set_wheel_scale(1.03);
    engine.start(ze::test::engineState(engine, calibration, 10.0, 50.0, 30.0f), false);
    ze::test::EngineDrive drive(engine, sim, 0.0412);
    drive.from(1000).run(fromMs);
    EXPECT_TRUE(engine.isMoving());
    // Starts the motion accumulators afresh.
    engine.update(nullptr, 0, 1.0, 0, 0.0);
    perturb(engine);
    drive.run(untilMs);
    Integrated out{engine.motion().m_Heading, engine.motion().m_Position, {}};
    engine.update(nullptr, 0, 1.0, 0, 0.0);
    out.m_Transition = engine.filter().m_Transition;
    return out;
}

}  // namespace

// The transition is the derivative of the motion it models: the same
// samples integrated with one state moved by a small step change the
// heading and the position by F times the step. The calibration moves the
// way the filter's corrections move it, except for the bias, whose state
// is the rotation per gyroscope sample (here 20 a second).
TEST(SixStateTransition, IsTheDerivativeOfTheIntegratedMotion) {
    using ze::funit::positioning::kGyroScalePerState;
    constexpr uint32_t kTurnFrom = 1000 + 14000;
    constexpr uint32_t kTurnUntil = 1000 + 22000;
    constexpr uint32_t kStraightFrom = 1000 + 7500;
    constexpr uint32_t kStraightUntil = 1000 + 14500;
    struct Case {
        std::string m_Name;
        uint32_t m_From;
        uint32_t m_Until;
        unsigned m_Row;
        unsigned m_Column;
        double m_Step;  // in the state's unit
        std::function<void(CalibrationProbe&, double)> m_Perturb;
    };
    const std::vector<Case> cases = {
        {"heading over gyroscope scale", kTurnFrom, kTurnUntil, 3, 0, 1e-4,
         [](CalibrationProbe& e, double step) { e.calibration().m_GyroScale += step * kGyroScalePerState; }},
        {"heading over gyroscope bias", kTurnFrom, kTurnUntil, 3, 1, 1e-5,
         [](CalibrationProbe& e, double step) { e.calibration().m_GyroBias += step * kRadToDeg / 0.05; }},
        {"along-track position over wheel scale", kStraightFrom, kStraightUntil, 4, 2, 1e-3,
         [](CalibrationProbe& e, double step) { e.calibration().m_WheelScaleValue += step; }},
        {"across-track position over heading", kStraightFrom, kStraightUntil, 5, 3, 1e-3,
         [](CalibrationProbe& e, double step) { e.motion().m_Heading += step; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const Integrated base = integrate(c.m_From, c.m_Until, [](CalibrationProbe&) {});
        const Integrated moved = integrate(c.m_From, c.m_Until, [&](CalibrationProbe& e) { c.m_Perturb(e, c.m_Step); });
        const double entry = base.m_Transition.at(c.m_Row, c.m_Column);
        ASSERT_GT(std::fabs(entry), c.m_Column == 3 ? 50.0 : 1.0) << "the window holds motion of this kind";
        double change = 0.0;
        if (c.m_Row == 3) {
            change = ze::nav::geo::angleDifference(moved.m_Heading * kRadToDeg, base.m_Heading * kRadToDeg) * kDegToRad;
        } else {
            double lateral = 0.0;
            double longitudinal = 0.0;
            base.m_Position.offsetInHeadingFrame(moved.m_Position, base.m_Heading * kRadToDeg, lateral, longitudinal);
            change = c.m_Row == 4 ? longitudinal : lateral;
        }
        EXPECT_NEAR(change / c.m_Step, entry, 1e-3 * std::fabs(entry));
    }
}
