/*
 * Feeds PitchCalculator made-up sensor samples and checks the pitch, bias, correction factors,
 * calibration and log texts that come out. setAcceleration publishes a result once enough speeds
 * have passed through differencing and smoothing, so many tests call prime first and send the
 * acceleration afterwards. Setting the mounting with the flag true starts the filters afresh, so
 * it has to come before setCalibration. Table-driven cases build a calculator each, so that no
 * filter state passes between them; other tests use the fixture's m_Calc. Pitch is positive with
 * the nose down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "DeadReckoning/PitchCalculator.h"
#include "log/Levels.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"

using ze::funit::positioning::PitchCalculator;
using ze::test::accelerationSample;
using ze::test::extSpeedSample;
using ze::test::GnssFix;
using ze::test::odometerSample;

namespace {

const std::string kLog = "ze::funit::positioning::PitchCalculator";
// accelerationSample takes thousandths of this, so a reading of -171 is -1.677 m/s^2.
constexpr double kG = 9.80665;
constexpr double kDegToRad = 3.141592653589793 / 180.0;

// Angles are in degrees and the position in centimetres: x = 100 is 1 m ahead. The mutable_ calls
// create the submessages even when the values are zero; z is not set and reads 0.
Sensors::InstallationPosition accelerometerMounting(float yaw, float pitch, float roll, int x = 0, int y = 0) {
    Sensors::InstallationPosition p;
    Sensors::InstAcc3D& acc = *p.mutable_inst_acc_3d();
    acc.mutable_inst_angles()->set_yaw(yaw);
    acc.mutable_inst_angles()->set_pitch(pitch);
    acc.mutable_inst_angles()->set_roll(roll);
    acc.mutable_inst_position()->set_x(x);
    acc.mutable_inst_position()->set_y(y);
    return p;
}

// Enough external speeds (constant, or rising at `slope` m/s^2) for the
// chain to yield a smoothed acceleration; answers the next time stamp.
uint32_t prime(PitchCalculator& calc, uint32_t start = 0, float speed = 0.0f, float slope = 0.0f) {
    uint32_t t = start;
    // Samples are 100 ms apart, so slope 1 gives speeds from 0 to 0.9 m/s. A start of 0 answers
    // 1000, one step past the last sample.
    for (int i = 0; i < 10; ++i, t += 100) {
        calc.setExtSpeed(extSpeedSample(t, speed + slope * 0.1f * i));
    }
    return t;
}

// The values of the texts that begin with prefix.
std::vector<double> loggedValues(const ze::test::RecordingLogger& recorder, const std::string& prefix) {
    std::vector<double> values;
    for (const std::string& text : recorder.textsOf(kLog)) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            // strtod also reads a printed NaN, which ImplausibleEstimatesStartAfresh needs, and
            // stops at the first character that does not belong to the number.
            values.push_back(std::strtod(text.c_str() + prefix.size(), nullptr));
        }
    }
    return values;
}

class PitchCalculatorTest : public ze::test::RecordedLogTest {
protected:
    int debugCount(const std::string& text) const {
        return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text);
    }
    const Positioning::SpatialDeadReckoning& spatial() { return m_Calc.getSpatialDeadReckoning(); }

    // Constructed after the base class, so the recorder is in place first. Construction itself
    // writes no init text, which InstallationWithNonFiniteAnglesIsRefused relies on when it
    // expects a count of 0.
    PitchCalculator m_Calc;
};

}  // namespace

TEST_F(PitchCalculatorTest, ExternalSpeedsBecomeSignedSpeeds) {
    struct Case {
        std::string name;
        std::vector<Sensors::ExtSpeed> speeds;
        float kmh;
    };
    // A signed speed takes three samples, and its time span runs from the newest back to the one
    // two before. Stamps 200, 250, 100 give a span of -100 ms and still a positive speed, so the
    // sign comes from the reversing flag. Input is in m/s and output in km/h: 10 becomes 36.
    const std::vector<Case> cases = {
        {"two samples", {extSpeedSample(0, 10), extSpeedSample(100, 10)}, 0.0f},
        {"three", {extSpeedSample(0, 10), extSpeedSample(100, 10), extSpeedSample(200, 10)}, 36.0f},
        {"reversing",
         {extSpeedSample(0, 10, true), extSpeedSample(100, 10, true), extSpeedSample(200, 10, true)},
         -36.0f},
        // No time between the newest and the one two before: no speed.
        {"no time", {extSpeedSample(100, 10), extSpeedSample(150, 10), extSpeedSample(100, 10)}, 0.0f},
        {"going backwards in time", {extSpeedSample(200, 10), extSpeedSample(250, 10), extSpeedSample(100, 10)}, 36.0f},
    };
    for (const Case& c : cases) {
        PitchCalculator calc;
        for (const Sensors::ExtSpeed& s : c.speeds) {
            calc.setExtSpeed(s);
        }
        EXPECT_FLOAT_EQ(calc.getSpatialDeadReckoning().speed(), c.kmh) << c.name;
        EXPECT_FLOAT_EQ(calc.getSpeed(), c.kmh) << c.name;
        // Nothing to estimate with yet.
        calc.setAcceleration(accelerationSample(300, 0, 0, 1000), 0.0f, 0.0, 0.0, false);
        // Three speeds are too few for a smoothed acceleration, so setAcceleration returns without
        // having written a header.
        EXPECT_FALSE(calc.getSpatialDeadReckoning().has_header()) << c.name;
    }
}

TEST_F(PitchCalculatorTest, WheelSpansNearTheNominalAreSnapped) {
    struct Case {
        std::string name;
        uint32_t spanMs;
        float updateRate;
        bool forward;
        float kmh;
    };
    // 20 pulses of 0.1 m over the span.
    const std::vector<Case> cases = {
        {"0.19 s", 190, 100.0f, true, 36.0f},
        {"0.21 s", 210, 100.0f, true, 36.0f},
        {"0.17 s as measured", 170, 100.0f, true, static_cast<float>(2.0 / 0.17 * 3.6)},
        {"0.23 s as measured", 230, 100.0f, true, static_cast<float>(2.0 / 0.23 * 3.6)},
        {"no nominal rate", 190, 0.0f, true, static_cast<float>(2.0 / 0.19 * 3.6)},
        {"backwards", 200, 100.0f, false, -36.0f},
    };
    for (const Case& c : cases) {
        PitchCalculator calc;
        // The distance is taken between the first and the third count, 520 - 500 = 20 pulses; the
        // middle sample completes the three that a speed needs.
        calc.setOdometer(odometerSample(1000, 500), 0.1, c.updateRate, c.forward);
        calc.setOdometer(odometerSample(1000 + c.spanMs / 2, 510), 0.1, c.updateRate, c.forward);
        calc.setOdometer(odometerSample(1000 + c.spanMs, 520), 0.1, c.updateRate, c.forward);
        EXPECT_NEAR(calc.getSpeed(), c.kmh, 1e-4) << c.name;
    }
}

// Speeds of t^2: the centred differences are exact, and so is the
// quadratic smoothing of a straight line. Each derived value belongs to the
// middle of the samples it came from.
TEST_F(PitchCalculatorTest, SpeedDerivativeAndItsSmoothing) {
    uint32_t t = 0;
    for (int i = 0; i < 12; ++i, t += 100) {
        const float s = 0.1f * i;
        m_Calc.setExtSpeed(extSpeedSample(t, s * s));
    }
    m_Calc.setAcceleration(accelerationSample(t, 0, 0, 1000), 0.0f, 0.0, 0.0, false);
    // The newest signed speed is that of sample 11, stamped as sample 10;
    // its derivative belongs to sample 9 (2 x 1.0 s), the smoothed value to
    // sample 7 (2 x 0.8 s).
    EXPECT_NEAR(spatial().speed(), 1.21 * 3.6, 1e-5);
    // The speeds stamped as samples 10 and 8 are 1.21 and 0.81 m/s, so the derivative at 9 is 0.4
    // / 0.2 = 2.0. The derivatives at 5 to 9 rise evenly from 1.2 to 2.0, and smoothing gives the
    // middle one, 1.6 at sample 7.
    EXPECT_NEAR(spatial().speed_acceleration(), 2.0, 1e-4);
    EXPECT_NEAR(m_Calc.getSpeedAcceleration(), 2.0, 1e-4);
    EXPECT_NEAR(spatial().aux_acceleration(), 1.6, 1e-4);
}

TEST_F(PitchCalculatorTest, MeasuredPitchIsWhatTheXAxisFeelsBeyondTheSpeedDerivative) {
    struct Case {
        std::string name;
        Sensors::InstallationPosition mounting;
        Sensors::Acceleration acc;
        float slope;       // m/s^2 of the speed
        float yawRate;     // deg/s
        double lateral;    // m/s^2
        double pitch;      // degrees
    };
    // 20 deg/s is 0.349 rad/s, so a sensor 1 m ahead feels u * u = 0.122 m/s^2, rounded to 12
    // thousandths of g. The lever-arm case therefore expects about 0.02 degrees, the rest left by
    // the rounding, where ignoring the arm would give -0.69.
    const double u = 20.0 * kDegToRad;
    const int leverArmMilliG = static_cast<int>(std::lround(u * u * 1.0 / kG * 1000.0));  // 1 m ahead
    // The expected pitch is asin((speed derivative - x reading) / g). At rest, -171 thousandths
    // gives asin(0.171) = 9.85 degrees. With the speed rising at 1 m/s^2, a reading of 102
    // thousandths is almost fully explained by it and the pitch is near 0.
    const std::vector<Case> cases = {
        {"level at rest", {}, accelerationSample(900, 0, 0, 1000), 0.0f, 0.0f, 0.0, 0.0},
        {"nose down", {}, accelerationSample(900, -171, 0, 985), 0.0f, 0.0f, 0.0, std::asin(0.171) / kDegToRad},
        {"nose up", {}, accelerationSample(900, 100, 0, 995), 0.0f, 0.0f, 0.0, std::asin(-0.1) / kDegToRad},
        // The sensor sits turned left: its x reading is the vehicle's y.
        {"mounted sideways", accelerometerMounting(90.0f, 0.0f, 0.0f), accelerationSample(900, -171, 0, 985), 0.0f,
         0.0f, 0.0, 0.0},
        {"accelerating on the level", {}, accelerationSample(900, 102, 0, 1000), 1.0f, 0.0f, 0.0,
         std::asin((1.0 - 0.102 * kG) / kG) / kDegToRad},
        // Turning left at 20 deg/s with the sensor 1 m ahead of the centre
        // (and 0.5 m to the left): the lever arm's acceleration is taken off.
        {"lever arm", accelerometerMounting(0.0f, 0.0f, 0.0f, 100, 50),
         accelerationSample(900, leverArmMilliG, 0, 1000), 0.0f, 20.0f, 10.0 * u,
         std::asin(-(leverArmMilliG * kG / 1000.0 - u * u) / kG) / kDegToRad},
        // Without a lateral offset the lever arm is not known.
        {"lever arm without y", accelerometerMounting(0.0f, 0.0f, 0.0f, 100, 0),
         accelerationSample(900, leverArmMilliG, 0, 1000), 0.0f, 20.0f, 10.0 * u,
         std::asin(-leverArmMilliG / 1000.0) / kDegToRad},
    };
    for (const Case& c : cases) {
        PitchCalculator calc;
        calc.setInstallationPosition(c.mounting, true);
        prime(calc, 0, 0.0f, c.slope);
        calc.setAcceleration(c.acc, c.yawRate, c.lateral, 0.0, false);
        EXPECT_NEAR(calc.getSpatialDeadReckoning().measured_pitch(), c.pitch, 1e-4) << c.name;
        // One filter step from 0 with P = 1.001: about half way.
        EXPECT_NEAR(calc.getSpatialDeadReckoning().pitch(), c.pitch * 1.001 / 2.001, 1e-4) << c.name;
    }
}

TEST_F(PitchCalculatorTest, GnssPitchFromVelocityOrAltitude) {
    struct Case {
        std::string name;
        std::vector<Sensors::Gps> fixes;
        double pitch;
        bool valid;
    };
    // The vertical velocity counts downwards, like the pitch: 1 m/s at 20 m/s is 2.86 degrees and
    // accepted, 2 m/s is 5.71 and refused. Fix speeds are in km/h, so 72 matches the 20 m/s
    // vector. In the altitude cases 36 km/h over 1 s is 10 m, and losing 0.5 m gives 2.86 degrees
    // again. A first fix compared with 0 m would climb 100 m within those 10 m.
    const std::vector<Case> cases = {
        {"velocity", {GnssFix(1000).speed(72).velocity(20, 0, 1)}, std::asin(1.0 / std::sqrt(401.0)) / kDegToRad,
         true},
        {"too steep", {GnssFix(1000).speed(72).velocity(20, 0, 2)}, 0.0, false},
        {"climbing", {GnssFix(1000).speed(72).velocity(0, -20, -0.5)}, std::asin(-0.5 / std::sqrt(400.25)) / kDegToRad,
         true},
        {"slow vector", {GnssFix(1000).speed(20).velocity(5, 0, 0.1)}, 0.0, false},
        {"2D fix", {GnssFix(1000).twoD().speed(72).velocity(20, 0, 1)}, 0.0, false},
        {"5 km/h", {GnssFix(1000).speed(5).velocity(1.38f, 0, 0.01f)}, 0.0, false},
        // Without a velocity vector: the altitude change over the distance
        // since the last such fix (the first compares with time 0 and 0 m).
        {"altitude first", {GnssFix(1000).speed(36).at(10, 50, 100)}, 0.0, false},
        {"altitude", {GnssFix(1000).speed(36).at(10, 50, 100), GnssFix(2000).speed(36).at(10, 50, 99.5f)},
         std::atan2(0.5, 10.0) / kDegToRad, true},
        {"altitude too slow",
         {GnssFix(1000).speed(7.2f).at(10, 50, 100), GnssFix(2000).speed(7.2f).at(10, 50, 99.95f)}, 0.0, false},
        {"altitude not a number",
         {GnssFix(1000).speed(36).at(10, 50, 100),
          GnssFix(2000).speed(36).at(10, 50, std::numeric_limits<float>::quiet_NaN())},
         0.0, false},
        // A fix that fails the tests forgets the previous GNSS pitch.
        {"then slow", {GnssFix(1000).speed(72).velocity(20, 0, 1), GnssFix(2000).speed(4)}, 0.0, false},
    };
    for (const Case& c : cases) {
        PitchCalculator calc;
        for (const Sensors::Gps& fix : c.fixes) {
            calc.setGps(fix);
        }
        EXPECT_EQ(calc.isGnssPitchValid(), c.valid) << c.name;
        // The GNSS pitch reaches the spatial result through setAcceleration, which needs the speed
        // chain filled, so speeds follow from 3000 ms on, after the last fix. An unusable GNSS
        // pitch is published as 0.
        const uint32_t t = prime(calc, 3000);
        calc.setAcceleration(accelerationSample(t, 0, 0, 1000), 0.0f, 0.0, 0.0, false);
        EXPECT_NEAR(calc.getSpatialDeadReckoning().gnss_pitch(), c.pitch, 1e-4) << c.name;
    }
}

// With a usable GNSS pitch the bias state learns what the x axis feels
// beyond the road pitch and the speed derivative.
TEST_F(PitchCalculatorTest, GnssPitchTeachesTheAccelerometerBias) {
    // This one level fix gives a GNSS pitch of 0 that stays usable for the whole run of 300 s.
    // With the speeds held at 0 as well, the x reading is left for the bias to explain.
    m_Calc.setGps(GnssFix(1000).speed(72).velocity(20, 0, 0));
    uint32_t t = prime(m_Calc, 2000);
    // Level road, accelerometer x reads +0.2 m/s^2 too much.
    const int x = static_cast<int>(std::lround(0.2 / kG * 1000.0));
    for (int i = 0; i < 3000; ++i, t += 100) {
        m_Calc.setExtSpeed(extSpeedSample(t, 0.0f));
        m_Calc.setAcceleration(accelerationSample(t, x, 0, 1000), 0.0f, 0.0, 0.0, false);
    }
    m_Calc.setAngularVelocity(Sensors::AngularVelocity(), 0.0, 0.0);
    const double bias = x * kG / 1000.0;
    // R(1,1) = 1000: after 3000 samples three quarters of the way.
    EXPECT_NEAR(spatial().acc_x_bias(), bias * 3.0 / 4.0, 0.01);
    Positioning::Calibration cal;
    m_Calc.getCalibration(cal);
    EXPECT_FLOAT_EQ(cal.spatial_dr_calibration().acc_x_bias(), spatial().acc_x_bias());
}

TEST_F(PitchCalculatorTest, ImplausibleEstimatesStartAfresh) {
    struct Case {
        std::string name;
        float storedPitch;
        float storedBias;
        float yawRate;
        double lateral;
        std::string prefix;
        double value;
    };
    // The measured pitch is 0, so the first step takes -5000 to -5000 * (1 - 0.50025) = -2498.75,
    // and that is the value logged. No GNSS pitch is given, so the step leaves the bias alone and
    // it is logged as the stored 5000.
    const double gain = 1.001 / 2.001;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"pitch", -5000.0f, 0.0f, 0.0f, 0.0, "PitchCalculator reset: m_Pitch = ", -5000.0 + 5000.0 * gain},
        {"bias", 0.0f, 5000.0f, 0.0f, 0.0, "PitchCalculator reset: m_Bias_Acc_x = ", 5000.0},
        // A lateral acceleration beyond any turn makes the lever-arm term
        // NaN: the pitch is reset rather than carried on as NaN.
        {"NaN", 0.0f, 0.0f, 1e-5f, 1e300, "PitchCalculator reset: m_Pitch = ", nan},
    };
    for (const Case& c : cases) {
        // A recorder for each case, made before the calculator, so that the counts below start
        // from zero.
        ze::test::LogRecording recording;
        PitchCalculator calc;
        // The false flag keeps init from running here, so the one init text counted below is that
        // of the reset.
        calc.setInstallationPosition(accelerometerMounting(0.0f, 0.0f, 0.0f, 50, 30), false);
        Positioning::SpatialDRCalibration stored;
        stored.set_pitch(c.storedPitch);
        stored.set_acc_x_bias(c.storedBias);
        // A pitch of -5000 passes the tests in setCalibration, which is how the filter is brought
        // to an implausible state. A stored 0 is refused and leaves the starting value.
        calc.setCalibration(stored);
        const uint32_t t = prime(calc, 0, 10.0f);
        calc.setAcceleration(accelerationSample(t, 0, 0, 1000), c.yawRate, c.lateral, 0.0, false);
        const std::vector<double> logged = loggedValues(*recording.recorder(), c.prefix);
        ASSERT_EQ(logged.size(), 1u) << c.name;
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(logged[0])) << c.name;
        } else {
            EXPECT_NEAR(logged[0], c.value, 1e-6) << c.name;
        }
        EXPECT_EQ(recording.recorder()->count(kLog, ze::base::log::kLevelDebug, "PitchCalculator::init()"), 1)
            << c.name;
        const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
        EXPECT_EQ(s.pitch(), 0.0f) << c.name;
        EXPECT_EQ(s.measured_pitch(), 0.0f) << c.name;
        EXPECT_EQ(s.speed(), 0.0f) << c.name;
        EXPECT_EQ(s.speed_acceleration(), 0.0f) << c.name;
        EXPECT_EQ(s.aux_acceleration(), 0.0f) << c.name;
        EXPECT_EQ(calc.getSensorCorrection(), 1.0) << c.name;
        Positioning::Calibration cal;
        calc.getCalibration(cal);
        EXPECT_EQ(cal.spatial_dr_calibration().pitch(), 0.0f) << c.name;
        EXPECT_EQ(cal.spatial_dr_calibration().acc_x_bias(), 0.0f) << c.name;
        // The histories are empty: the next sample waits for the chain.
        calc.setAcceleration(accelerationSample(t + 100, 0, 0, 1000), 0.0f, 0.0, 0.0, false);
        // The sample at t + 100 finds no smoothed derivative and publishes nothing, so the stamp
        // is still that of the sample that caused the reset.
        EXPECT_EQ(calc.getSpatialDeadReckoning().header().timestamp(), t) << c.name;
    }
}

TEST_F(PitchCalculatorTest, CorrectionsFollowThePitchAndTheGyroscopeMounting) {
    struct Case {
        std::string name;
        float storedPitch;
        int accX, accZ;  // milli-g
        float gyroPitch, gyroRoll, gyroYaw;
        bool sensorValid, wheelValid;
    };
    // The stored pitch and the x reading agree, as asin(0.174) is 10.02 degrees, so the filter
    // stays near 10. In the last case the reading means -90, and one step goes from -120 to -120 +
    // 0.50025 * 30 = -105, where the cosine is -0.26.
    const std::vector<Case> cases = {
        {"level", 0.0f, 0, 1000, 0, 0, 0, true, true},
        {"nose down 10", 10.0f, -174, 985, 0, 0, 0, true, true},
        {"nose up 10", -10.0f, 174, 985, 0, 0, 0, true, true},
        {"gyroscope pitched", 10.0f, -174, 985, 5.0f, 0, 0, true, true},
        {"gyroscope rolled and turned", 10.0f, -174, 985, 4.0f, 3.0f, 30.0f, true, true},
        // Past 90 degrees: V and the cosine are negative, both factors 1.
        {"beyond vertical", -120.0f, 1000, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        ze::test::LogRecording recording;
        PitchCalculator calc;
        Sensors::InstallationPosition position;
        Sensors::InstAngles& gyro = *position.mutable_inst_gyro()->mutable_inst_angles();
        gyro.set_pitch(c.gyroPitch);
        gyro.set_roll(c.gyroRoll);
        gyro.set_yaw(c.gyroYaw);
        // The true flag restarts the filters, so the stored pitch has to be set after this call or
        // it would be lost.
        calc.setInstallationPosition(position, true);
        Positioning::SpatialDRCalibration stored;
        stored.set_pitch(c.storedPitch);
        calc.setCalibration(stored);
        const uint32_t t = prime(calc);
        calc.setAcceleration(accelerationSample(t, c.accX, 0, c.accZ), 0.0f, 0.0, 0.0, false);
        // The expected factors start from the pitch that was published, not from the stored one,
        // so they hold for whatever the filter made of the sample.
        const double p = calc.getSpatialDeadReckoning().pitch() * kDegToRad;
        const double gp = c.gyroPitch * kDegToRad;
        const double gr = c.gyroRoll * kDegToRad;
        const double gy = c.gyroYaw * kDegToRad;
        // With gyroscope roll and yaw 0 this is cos(p + gp): a pitch of 10 and a gyroscope pitch
        // of 5 give cos(15) = 0.966 and a sensor correction of 1.035. A level gyroscope leaves
        // cos(p).
        const double v = std::cos(p) * std::cos(gp) * std::cos(gr) -
                         std::sin(p) * (std::sin(gp) * std::cos(gr) * std::cos(gy) + std::sin(gr) * std::sin(gy));
        EXPECT_NEAR(calc.getSensorCorrection(), c.sensorValid ? 1.0 / v : 1.0, 1e-6) << c.name;
        EXPECT_NEAR(calc.getWheelCorrection(), c.wheelValid ? std::cos(p) : 1.0, 1e-6) << c.name;
        const std::vector<double> sensor =
            loggedValues(*recording.recorder(), "PitchCalculator invalid sensor correction: ");
        const std::vector<double> wheel =
            loggedValues(*recording.recorder(), "PitchCalculator invalid wheel correction: ");
        // A factor of 1 is also the computed result in the level case, so the log is what tells a
        // refused factor from a computed one. The text carries the refused value, not the 1 used
        // in its place.
        ASSERT_EQ(sensor.size(), c.sensorValid ? 0u : 1u) << c.name;
        ASSERT_EQ(wheel.size(), c.wheelValid ? 0u : 1u) << c.name;
        if (!c.sensorValid) {
            EXPECT_NEAR(sensor[0], 1.0 / v, 1e-4) << c.name;
        }
        if (!c.wheelValid) {
            EXPECT_NEAR(wheel[0], std::cos(p), 1e-4) << c.name;
        }
    }
    // The case of the worked example: pitch 10, no mounting.
    PitchCalculator calc;
    Positioning::SpatialDRCalibration stored;
    stored.set_pitch(10.0f);
    calc.setCalibration(stored);
    const uint32_t t = prime(calc);
    calc.setAcceleration(accelerationSample(t, -174, 0, 985), 0.0f, 0.0, 0.0, false);
    // 1 / cos(10) = 1.01543 and cos(10) = 0.98481. The tolerance covers the filter settling at
    // 10.01 degrees, half way to the measured 10.02.
    EXPECT_NEAR(calc.getSensorCorrection(), 1.01543, 1e-3);
    EXPECT_NEAR(calc.getWheelCorrection(), 0.98481, 1e-3);
}

// Once the attitude filter runs, the flag takes its pitch for the
// corrections; before, the pitch filter's.
TEST_F(PitchCalculatorTest, ThreeDimensionalPitchOnceTheAttitudeFilterRuns) {
    for (const bool use3d : {false, true}) {
        PitchCalculator calc;
        uint32_t t = prime(calc);
        // Each round sends speed, acceleration, angular velocity and standstill with one stamp,
        // for 4 s in total. A reading of -87 thousandths is asin(0.087) = 4.99 degrees.
        for (int i = 0; i < 40; ++i, t += 100) {
            calc.setExtSpeed(extSpeedSample(t, 0.0f));
            calc.setAcceleration(accelerationSample(t, -87, 0, 996), 0.0f, 0.0, 0.0, use3d);
            calc.setAngularVelocity(ze::test::angularVelocitySample(t, 0, 0, 0), 0.0, 0.0);
            calc.setStandstill(t, true);
        }
        // The corrections are worked out in setAcceleration, so one more sample brings them up to
        // the attitude reached in the last round.
        calc.setAcceleration(accelerationSample(t, -87, 0, 996), 0.0f, 0.0, 0.0, use3d);
        const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
        const double pitch = (use3d ? s.ahrs_pitch() : s.pitch()) * kDegToRad;
        const double other = (use3d ? s.pitch() : s.ahrs_pitch()) * kDegToRad;
        // Both near 5 degrees, yet told apart.
        EXPECT_NEAR(pitch, 5.0 * kDegToRad, 0.1 * kDegToRad);
        // If both pitches gave the same factor, the next check could not tell which one was used.
        // The gap of 1e-7 lies well above its tolerance of 1e-9.
        EXPECT_GT(std::fabs(1.0 / std::cos(pitch) - 1.0 / std::cos(other)), 1e-7) << use3d;
        EXPECT_NEAR(calc.getSensorCorrection(), 1.0 / std::cos(pitch), 1e-9) << use3d;
    }
}

TEST_F(PitchCalculatorTest, DefaultCalibrationAddsTheMountingPitchAndLogsEveryThousandth) {
    Sensors::InstallationPosition position = accelerometerMounting(0.0f, 0.0f, 0.0f, 12, -3);
    position.mutable_inst_gyro()->mutable_inst_angles()->set_yaw(1.5f);
    // The true flag runs init, which accounts for the first text in the expected log.
    m_Calc.setInstallationPosition(position, true);
    // cal is new in each round, so the -8 that the second "before" text shows must come from the
    // calculator's own installation position, which the first call changed. Calls 2 to 1000 return
    // the same values without logging.
    for (int i = 0; i < 1001; ++i) {
        Positioning::Calibration cal;
        m_Calc.getDefaultCalibration(cal);
        ASSERT_EQ(cal.installation_position().inst_acc_3d().inst_angles().pitch(), -8.0f);
    }
    const std::string before =
        "instPos, before set defaults gyro yaw/pitch/roll 1.500000/0.000000/0.000000 acc yaw/pitch/roll/x/y/z "
        "0.000000/0.000000/0.000000/12/-3/0";
    const std::string after =
        "instPos, after set defaults gyro yaw/pitch/roll 1.500000/0.000000/0.000000 acc yaw/pitch/roll/x/y/z "
        "0.000000/-8.000000/0.000000/12/-3/0";
    const std::string afterAgain =
        "instPos, before set defaults gyro yaw/pitch/roll 1.500000/0.000000/0.000000 acc yaw/pitch/roll/x/y/z "
        "0.000000/-8.000000/0.000000/12/-3/0";
    // Calls 1 and 1001 log; the second time the default is already there.
    EXPECT_EQ(m_Recorder->textsOf(kLog),
              (std::vector<std::string>{"PitchCalculator::init()", before, after, afterAgain, after}));

    // A pitch of its own stays; an absent installation position gains one.
    PitchCalculator mounted;
    mounted.setInstallationPosition(accelerometerMounting(0.0f, 3.0f, 0.0f), false);
    Positioning::Calibration cal;
    mounted.getDefaultCalibration(cal);
    EXPECT_EQ(cal.installation_position().inst_acc_3d().inst_angles().pitch(), 3.0f);
    PitchCalculator bare;
    Positioning::Calibration bareCal;
    bare.getDefaultCalibration(bareCal);
    EXPECT_EQ(bareCal.installation_position().inst_acc_3d().inst_angles().pitch(), -8.0f);
}

TEST_F(PitchCalculatorTest, CalibrationWritesAndRestoresBothFilters) {
    Positioning::SpatialDRCalibration stored;
    stored.set_pitch(2.5f);
    stored.set_acc_x_bias(-0.125f);
    // The filter has two states, pitch and bias, so the four values are its 2 by 2 covariance,
    // given symmetric.
    for (const double v : {0.5, 0.01, 0.01, 0.25}) {
        stored.add_covariance(v);
    }
    m_Calc.setCalibration(stored);
    Positioning::Calibration cal;
    m_Calc.getCalibration(cal);
    // Comparing the serialised bytes covers the covariance and would also reveal a field added on
    // the way. 2.5 and -0.125 are exact in a float.
    EXPECT_EQ(cal.spatial_dr_calibration().SerializeAsString(), stored.SerializeAsString());
    ASSERT_TRUE(cal.has_ahrs2_calibration());
    EXPECT_EQ(cal.ahrs2_calibration().covariance_size(), 36);

    // Stored values failing their tests leave what is there.
    for (const float pitch : {90.0f, 95.0f, 0.0f, std::numeric_limits<float>::infinity()}) {
        Positioning::SpatialDRCalibration bad;
        bad.set_pitch(pitch);
        m_Calc.setCalibration(bad);
    }
    Positioning::SpatialDRCalibration badBias;
    badBias.set_acc_x_bias(std::numeric_limits<float>::quiet_NaN());
    m_Calc.setCalibration(badBias);
    Positioning::Calibration again;
    m_Calc.getCalibration(again);
    EXPECT_EQ(again.spatial_dr_calibration().pitch(), 2.5f);
    EXPECT_EQ(again.spatial_dr_calibration().acc_x_bias(), -0.125f);

    // Starting from the calibration just written keeps the full covariance, so the message differs
    // in the two fields set here.
    Positioning::AHRS2Calibration attitude = cal.ahrs2_calibration();
    attitude.set_roll(4.0);
    attitude.set_gyro_bias_z(0.75);
    m_Calc.setAhrs2Calibration(attitude);
    Positioning::Calibration third;
    m_Calc.getCalibration(third);
    EXPECT_EQ(third.ahrs2_calibration().roll(), 4.0);
    EXPECT_EQ(third.ahrs2_calibration().gyro_bias_z(), 0.75);
}

TEST_F(PitchCalculatorTest, SpatialSequenceAndOverwrite) {
    m_Calc.nextSpatialSequence();
    m_Calc.nextSpatialSequence();
    EXPECT_EQ(spatial().header().counter(), 2u);
    Positioning::SpatialDeadReckoning other;
    other.set_speed(54.0f);
    other.set_speed_acceleration(-1.5f);
    other.mutable_header()->set_counter(0xffffffffu);
    // getSpeed and getSpeedAcceleration read the spatial result, so overwriting it changes their
    // answers. The header is taken over too, and the next sequence number wraps from 0xffffffff to
    // 0.
    m_Calc.setSpatialDeadReckoning(other);
    EXPECT_EQ(m_Calc.getSpeed(), 54.0f);
    EXPECT_EQ(m_Calc.getSpeedAcceleration(), -1.5f);
    m_Calc.nextSpatialSequence();
    EXPECT_EQ(spatial().header().counter(), 0u);
}

TEST_F(PitchCalculatorTest, InitKeepsMountingCorrectionsAndTheSpatialResult) {
    m_Calc.setInstallationPosition(accelerometerMounting(90.0f, 0.0f, 0.0f), false);
    Positioning::SpatialDRCalibration stored;
    stored.set_pitch(10.0f);
    m_Calc.setCalibration(stored);
    uint32_t t = prime(m_Calc);
    m_Calc.setAcceleration(accelerationSample(t, -171, 0, 985), 0.0f, 0.0, 0.0, false);
    // Mounted sideways, the sensor measures no pitch, so one step takes the stored 10 to about 5
    // degrees and the factor to 1 / cos(5) = 1.0038. It has to differ from 1, or the comparison
    // after the reset would prove nothing.
    const double sensor = m_Calc.getSensorCorrection();
    const float pitch = spatial().pitch();
    ASSERT_GT(sensor, 1.0);
    m_Calc.resetCalibration();
    EXPECT_EQ(debugCount("PitchCalculator::resetCalibration()"), 1);
    // The reset leaves the published values as they are; they change with the next acceleration
    // that finds the speed chain filled.
    EXPECT_EQ(m_Calc.getSensorCorrection(), sensor);
    EXPECT_EQ(spatial().pitch(), pitch);
    // The mounting stays: the sideways x reading still measures no pitch.
    t = prime(m_Calc, t + 100);
    m_Calc.setAcceleration(accelerationSample(t, -171, 0, 985), 0.0f, 0.0, 0.0, false);
    EXPECT_NEAR(spatial().measured_pitch(), 0.0, 1e-6);
    EXPECT_NEAR(spatial().pitch(), 0.0, 1e-6);
}

TEST_F(PitchCalculatorTest, InstallationWithNonFiniteAnglesIsRefused) {
    m_Calc.setInstallationPosition(accelerometerMounting(0.0f, 0.0f, 0.0f), false);
    Sensors::InstallationPosition broken = accelerometerMounting(0.0f, 0.0f, 0.0f);
    broken.mutable_inst_gyro()->mutable_inst_angles()->set_pitch(std::numeric_limits<float>::quiet_NaN());
    // The flag asks for a fresh start, but the angles are tested first: no init runs, one warning
    // is logged and the earlier mounting stays in use.
    m_Calc.setInstallationPosition(broken, true);
    EXPECT_EQ(debugCount("PitchCalculator::init()"), 0);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn,
                                "PitchCalculator ignored an installation position with non-finite angles"),
              1);
    Positioning::SpatialDRCalibration stored;
    stored.set_pitch(10.0f);
    m_Calc.setCalibration(stored);
    const uint32_t t = prime(m_Calc);
    m_Calc.setAcceleration(accelerationSample(t, -174, 0, 985), 0.0f, 0.0, 0.0, false);
    // With the NaN taken over, the sensor correction would be NaN or fall back to 1. A finite
    // factor above 1, about 1.015 at 10 degrees, rules out both.
    EXPECT_TRUE(std::isfinite(m_Calc.getSensorCorrection()));
    EXPECT_GT(m_Calc.getSensorCorrection(), 1.0);
}
