#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/DeadReckoningFactory.h"
#include "DeadReckoning/SimpleDeadReckoning.h"
#include "geo/Angles.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::funit::positioning::DeadReckoningCalibrationA;
using ze::funit::positioning::MapFeedback;
using ze::test::angularVelocitySample;
using ze::test::CalibrationProbe;
using ze::test::extSpeedSample;
using ze::test::odometerSample;

namespace {

const std::string kLog = "ze::funit::positioning::DeadReckoningBase";
constexpr double kLongitude = 10.0;
constexpr double kLatitude = 50.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class EngineTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Engine = std::make_unique<CalibrationProbe>([this] { ++m_Saves; });
    }

    int count(int level, const std::string& text) const { return m_Recorder->count(kLog, level, text); }
    int debugs(const std::string& text) const { return count(ze::base::log::kLevelDebug, text); }
    int warnings(const std::string& text) const { return count(ze::base::log::kLevelWarn, text); }
    // Texts of this level that begin with prefix.
    std::vector<std::string> texts(int level, const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& r : m_Recorder->textRecordsOf(kLog)) {
            if (r.level == level && r.text.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    Positioning::Calibration defaults() {
        Positioning::Calibration calibration;
        m_Engine->getDefaultCalibration(calibration);
        return calibration;
    }
    // Started initialised at the origin, heading 90 degrees.
    void startDriving(const Positioning::Calibration& calibration, float heading = 90.0f) {
        m_Engine->start(ze::test::engineState(*m_Engine, calibration, kLongitude, kLatitude, heading), false);
    }
    void startDriving() { startDriving(defaults()); }
    // Odometer samples every 100 ms from `fromMs` with `pulsesPerSample`,
    // each followed by a time update.
    uint32_t drive(uint32_t fromMs, uint32_t untilMs, uint32_t pulsesPerSample) {
        for (uint32_t ms = fromMs; ms <= untilMs; ms += 100) {
            m_Pulses += pulsesPerSample;
            m_Engine->setOdometer(odometerSample(ms, m_Pulses));
            m_Engine->timeUpdate(ms);
        }
        return untilMs + 100;
    }

    std::unique_ptr<CalibrationProbe> m_Engine;
    int m_Saves = 0;
    uint32_t m_Pulses = 0;
};

}  // namespace

// ------------------------------------------------------------ lifecycle

TEST_F(EngineTest, EmptyStateKeepsTheDefaults) {
    m_Engine->start(Positioning::DeadReckoningState(), false);
    EXPECT_EQ(count(ze::base::log::kLevelError, "Persistency wrong"), 1);
    EXPECT_FALSE(m_Engine->isInitialized());
    Positioning::Calibration calibration;
    m_Engine->getCalibration(calibration);
    EXPECT_EQ(calibration.gyro_scale(), 1.0);
    EXPECT_EQ(calibration.prescale_gyro(), 0.001);
    EXPECT_EQ(calibration.prescale_odometer(), 0.04);
    EXPECT_EQ(calibration.odometer_scale_audit_deviation(), 95u);
    EXPECT_EQ(calibration.gps_cno_audit_threshold_offset(), 8u);
    EXPECT_EQ(calibration.gps_update_speed_threshold(), 5.0f);
    EXPECT_DOUBLE_EQ(calibration.gyro_bias_sigma(), 0.1);
    EXPECT_DOUBLE_EQ(calibration.position_offset_y_sigma(), 50.0);
    EXPECT_EQ(calibration.installation_position().inst_acc_3d().inst_angles().pitch(), -8.0f);
    Positioning::CalibrationNoise noise;
    m_Engine->getCalibrationNoise(noise);
    EXPECT_DOUBLE_EQ(noise.gyro_bias_sigma(), 0.05000000074505806);
    EXPECT_DOUBLE_EQ(noise.gyro_scale_sigma(), 9.999999747378752e-06);
    EXPECT_DOUBLE_EQ(noise.position_offset_x_noise(), 50.0);
    EXPECT_DOUBLE_EQ(noise.heading_offset_noise(), 5.0);
}

// Every engine's fuzzy values share one process-wide context that passes
// only fatal records, unlike the engine's own: their state changes come
// with nearly every fix.
TEST_F(EngineTest, FuzzyValuesShareOneQuietContext) {
    ze::test::SimpleProbe other;
    EXPECT_EQ(&m_Engine->state().m_FuzzyLog, &other.state().m_FuzzyLog);
    EXPECT_EQ(m_Engine->state().m_FuzzyLog.getName(), "FuzzyValues");
    EXPECT_TRUE(m_Engine->state().m_FuzzyLog.isFatalEnabled());
    EXPECT_FALSE(m_Engine->state().m_FuzzyLog.isWarningEnabled());
    EXPECT_FALSE(m_Engine->state().m_FuzzyLog.isDebugEnabled());
    EXPECT_TRUE(m_Engine->state().m_Log.isDebugEnabled());
}

// start -> getState -> bytes -> start -> getState: the same state.
TEST_F(EngineTest, StateSurvivesARestart) {
    Positioning::Calibration calibration = defaults();
    calibration.set_gyro_bias(0.12);
    calibration.set_wheel_scale(1.03);
    Positioning::DeadReckoningState stored =
        ze::test::engineState(*m_Engine, calibration, 13.4, 52.5, 123.5f, true);
    stored.set_mileage(12345.5f);
    stored.set_gear_polarity(-3);
    m_Engine->start(stored, false);
    // A covariance with correlations, as the filter leaves one.
    for (unsigned i = 0; i < 6; ++i) {
        for (unsigned k = 0; k < 6; ++k) {
            m_Engine->filter().m_Covariance.at(i, k) = (i == k ? 1.0 + i : 0.01 * (i + 1) * (k + 1));
        }
    }
    m_Engine->createResult();
    const Positioning::DeadReckoningState saved = m_Engine->getState();
    Positioning::DeadReckoningState parsed;
    ASSERT_TRUE(parsed.ParseFromString(saved.SerializeAsString()));

    CalibrationProbe restarted;
    restarted.start(parsed, false);
    EXPECT_EQ(restarted.filter().m_Covariance.at(1, 4), 0.01 * 2 * 5);
    const Positioning::DeadReckoningState again = restarted.getState();
    EXPECT_EQ(again.position().SerializeAsString(), saved.position().SerializeAsString());
    EXPECT_EQ(again.position().longitude(), 13.4);
    EXPECT_EQ(again.heading(), 123.5f);
    EXPECT_EQ(again.mileage(), 12345.5f);
    EXPECT_EQ(again.gear_polarity(), -3);
    EXPECT_EQ(again.initialized(), 1u);
    ASSERT_EQ(again.calibration().covariance_size(), 36);
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(again.calibration().covariance(i), saved.calibration().covariance(i)) << i;
    }
    EXPECT_EQ(again.calibration().SerializeAsString(), saved.calibration().SerializeAsString());
    // The noise goes through degrees and radians: equal to rounding.
    EXPECT_DOUBLE_EQ(again.calibration_noise().gyro_bias_sigma(), saved.calibration_noise().gyro_bias_sigma());
    EXPECT_DOUBLE_EQ(again.calibration_noise().position_offset_x_noise(), 50.0);
    EXPECT_DOUBLE_EQ(again.calibration_noise().position_offset_y_noise(), 50.0);
    EXPECT_TRUE(restarted.isInitialized());
}

// Exactly 36 stored covariance values are the matrix; 35 or 37 restore only
// the diagonal from the sigma fields.
TEST_F(EngineTest, CovarianceListRestoresTheMatrixOnlyWhole) {
    for (const int values : {35, 36, 37}) {
        SCOPED_TRACE(values);
        Positioning::Calibration calibration = defaults();
        calibration.set_gyro_scale_sigma(0.02);
        calibration.set_position_offset_x_sigma(7.0);
        for (int i = 0; i < values; ++i) {
            calibration.add_covariance(0.5 + i);
        }
        CalibrationProbe engine;
        engine.start(ze::test::engineState(engine, calibration, kLongitude, kLatitude, 0.0f), false);
        const arma::mat& p = engine.filter().m_Covariance;
        if (values == 36) {
            EXPECT_EQ(p.at(0, 0), 0.5);
            EXPECT_EQ(p.at(2, 3), 0.5 + 15);
            EXPECT_EQ(p.at(5, 5), 0.5 + 35);
        } else {
            EXPECT_DOUBLE_EQ(p.at(0, 0), std::pow(0.02 * 3.141592653589793 / 180.0, 2));
            EXPECT_DOUBLE_EQ(p.at(4, 4), 49.0);
            EXPECT_EQ(p.at(2, 3), 0.0);
        }
    }
}

// Stored mileages outside 0..3e9 (or not a number) restart at 0.
TEST_F(EngineTest, ImplausibleMileageIsReset) {
    struct Case {
        float m_Stored;
        double m_Loaded;
    };
    const std::vector<Case> cases = {{-1.0f, 0.0}, {3e9f, 3e9}, {2.9e9f, 2.9e9f}, {3.1e9f, 0.0}, {4e9f, 0.0},
                                     {std::numeric_limits<float>::quiet_NaN(), 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Stored);
        CalibrationProbe engine;
        Positioning::DeadReckoningState state = ze::test::engineState(engine, defaults(), kLongitude, kLatitude, 0.0f);
        state.set_mileage(c.m_Stored);
        const int before = warnings("Reset not plausible milage");
        engine.start(state, false);
        EXPECT_EQ(engine.getMileage(), c.m_Loaded);
        EXPECT_EQ(warnings("Reset not plausible milage") - before, c.m_Loaded == 0.0 ? 1 : 0);
    }
}

// A stored calibration is taken only when every value the engine computes
// with is finite: NaN and minus infinity fail like plus infinity.
TEST_F(EngineTest, NonFiniteStoredCalibrationFallsBackToTheDefaults) {
    struct Case {
        std::string m_Name;
        std::function<void(Positioning::Calibration&)> m_Spoil;
        bool m_Valid;
    };
    const std::vector<Case> cases = {
        {"gyro scale +inf", [](Positioning::Calibration& c) { c.set_gyro_scale(kInfinity); }, false},
        {"gyro scale NaN", [](Positioning::Calibration& c) { c.set_gyro_scale(kNaN); }, false},
        {"gyro bias -inf", [](Positioning::Calibration& c) { c.set_gyro_bias(-kInfinity); }, false},
        {"wheel scale NaN", [](Positioning::Calibration& c) { c.set_wheel_scale(kNaN); }, false},
        {"gyro pre-scale NaN", [](Positioning::Calibration& c) { c.set_prescale_gyro(kNaN); }, false},
        {"bias pre-scale +inf", [](Positioning::Calibration& c) { c.set_prescale_gyro_bias(kInfinity); }, false},
        {"odometer pre-scale NaN", [](Positioning::Calibration& c) { c.set_prescale_odometer(kNaN); }, false},
        {"36 covariances, one NaN",
         [](Positioning::Calibration& c) {
             for (int i = 0; i < 36; ++i) {
                 c.add_covariance(i == 7 ? kNaN : 1.0);
             }
         },
         false},
        {"35 covariances, one NaN (only the diagonal is read)",
         [](Positioning::Calibration& c) {
             for (int i = 0; i < 35; ++i) {
                 c.add_covariance(i == 7 ? kNaN : 1.0);
             }
         },
         true},
        {"largest finite values", [](Positioning::Calibration& c) { c.set_gyro_scale(1.7976931348623157e308); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Positioning::Calibration calibration = defaults();
        calibration.set_gyro_bias(0.3);
        c.m_Spoil(calibration);
        EXPECT_EQ(m_Engine->isCalibrationValid(calibration), c.m_Valid);
        CalibrationProbe engine;
        const int before = warnings("Reset calibration to default values");
        engine.start(ze::test::engineState(engine, calibration, kLongitude, kLatitude, 0.0f), false);
        EXPECT_EQ(warnings("Reset calibration to default values") - before, c.m_Valid ? 0 : 1);
        EXPECT_TRUE(engine.filter().m_Covariance.is_finite());
        if (!c.m_Valid) {
            EXPECT_EQ(engine.getGyroBias(), 0.0);
            EXPECT_EQ(engine.getGyroScale(), 1.0);
        }
    }
    // The simple engine reads no covariance.
    ze::test::SimpleProbe simple;
    Positioning::Calibration calibration = defaults();
    for (int i = 0; i < 36; ++i) {
        calibration.add_covariance(kNaN);
    }
    EXPECT_TRUE(simple.isCalibrationValid(calibration));
}

// Heading, position or altitude that are not numbers would stay in every
// later position.
TEST_F(EngineTest, NonFiniteStoredPositionIsNotTaken) {
    Positioning::DeadReckoningState state = ze::test::engineState(*m_Engine, defaults(), kNaN, kLatitude, 10.0f);
    m_Engine->start(state, false);
    EXPECT_EQ(warnings("Reset not plausible position"), 1);
    EXPECT_EQ(m_Engine->getCurrentPosition().m_Longitude, 0.0);
    EXPECT_EQ(m_Engine->getHeading(), 0.0);
}

TEST_F(EngineTest, StoredHeadingIsFoldedAndMarksThePositionReset) {
    startDriving(defaults(), -90.0f);
    EXPECT_NEAR(m_Engine->getHeading(), 1.5 * 3.141592653589793, 1e-12);
    EXPECT_EQ(debugs("Init position=10.000000 50.000000 heading=-90.000000"), 1);
    EXPECT_EQ(debugs("DeadReckoning state INITIALIZED"), 1);
    ze::nav::geo::Wgs84 position;
    double heading = 0.0;
    m_Engine->getPosition(position, heading);
    EXPECT_EQ(position.m_Longitude, kLongitude);
    EXPECT_NEAR(heading, 270.0, 1e-9);
    EXPECT_TRUE(m_Engine->createResult().position_reset());
    EXPECT_FALSE(m_Engine->createResult().position_reset());
}

// Due 500 ms after the last result (and at once when flagged); a second
// result right after the first has distance 0 and the next counter.
TEST_F(EngineTest, ResultDueTimes) {
    startDriving();
    // External speed samples only move the sensor time.
    m_Engine->setExtSpeed(extSpeedSample(10000, 0.0f));
    const Positioning::DeadReckoning first = m_Engine->createResult();
    EXPECT_EQ(first.header().timestamp(), 10000u);
    EXPECT_EQ(first.header().status(), Base::STATUS_VALID);
    m_Engine->setExtSpeed(extSpeedSample(10499, 0.0f));
    EXPECT_FALSE(m_Engine->isResultDue());
    m_Engine->setExtSpeed(extSpeedSample(10500, 0.0f));
    EXPECT_TRUE(m_Engine->isResultDue());
    const Positioning::DeadReckoning second = m_Engine->createResult();
    const Positioning::DeadReckoning third = m_Engine->createResult();
    EXPECT_EQ(third.header().counter(), second.header().counter() + 1);
    EXPECT_EQ(third.distance(), 0.0f);
    EXPECT_FALSE(m_Engine->isResultDue());
    // A sensor time before the last result's is never due by time.
    m_Engine->setExtSpeed(extSpeedSample(9000, 0.0f));
    EXPECT_FALSE(m_Engine->isResultDue());
}

// Standing still, a result carries speed, accelerations and yaw rate 0.
TEST_F(EngineTest, StandingResultHasNoMotion) {
    startDriving();
    m_Engine->motion().m_SpeedMean.add(20.0f);
    m_Engine->motion().m_YawRateMean.add(3.0f);
    EXPECT_EQ(m_Engine->createResult().speed(), 20.0f);
    m_Engine->motion().m_Moving = false;
    const Positioning::DeadReckoning& result = m_Engine->createResult();
    EXPECT_FALSE(result.moving());
    EXPECT_EQ(result.speed(), 0.0f);
    EXPECT_EQ(result.yaw_rate(), 0.0f);
    EXPECT_EQ(result.lateral_acceleration(), 0.0f);
    EXPECT_EQ(result.longitudinal_acceleration(), 0.0f);
}

TEST(DeadReckoningFactory, ModeTwoIsTheSimpleEngine) {
    for (const int mode : {0, 1, 2, 3}) {
        std::unique_ptr<DeadReckoningBase> engine = ze::funit::positioning::createDeadReckoning(mode, {});
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(dynamic_cast<DeadReckoningCalibrationA*>(engine.get()) == nullptr, mode == 2);
    }
    EXPECT_NE(dynamic_cast<DeadReckoningCalibrationA*>(ze::funit::positioning::createDeadReckoning({}).get()),
              nullptr);
}

// ------------------------------------------------------------ calibration management

TEST_F(EngineTest, CalibrationWithTheHeldUidIsNotTakenAgain) {
    m_Engine->start(Positioning::DeadReckoningState(), false);
    Positioning::Calibration calibration = defaults();
    calibration.set_calibration_uid(7);
    calibration.set_gyro_bias(0.5);
    m_Engine->setCalibration(calibration, true);
    EXPECT_EQ(warnings("setCalibration new UID=7, old UID=0"), 1);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.5);
    calibration.set_gyro_bias(0.7);
    m_Engine->setCalibration(calibration, true);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.5);
    EXPECT_EQ(texts(ze::base::log::kLevelWarn, "setCalibration").size(), 1u);
    // UID 0 always takes over.
    calibration.set_calibration_uid(0);
    m_Engine->setCalibration(calibration, false);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.7);
    // The built-in defaults carry the current UID; a configured default
    // with a UID is answered as it is.
    calibration.set_calibration_uid(9);
    m_Engine->setCalibration(calibration, false);
    EXPECT_EQ(defaults().calibration_uid(), 9u);
    EXPECT_EQ(defaults().gyro_bias(), 0.0);
    Positioning::Calibration configured = defaults();
    configured.set_calibration_uid(3);
    configured.set_prescale_odometer(0.05);
    m_Engine->setDefaultCalibration(configured);
    EXPECT_EQ(defaults().SerializeAsString(), configured.SerializeAsString());
}

// The measurement records collected in the calibration leave with the first
// getCalibration.
TEST_F(EngineTest, MeasurementRecordsAreHandedOutOnce) {
    startDriving();
    m_Engine->calibration().addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GYRO_BIAS).set_gyro_value(0.1);
    m_Engine->calibration().addKalmanRecord(Positioning::KALMAN_MEASUREMENT_HEADING).set_heading_value(2.0);
    Positioning::Calibration first;
    m_Engine->getCalibration(first);
    ASSERT_EQ(first.kalman_measurements_size(), 2);
    EXPECT_EQ(first.kalman_measurements(1).heading_value(), 2.0);
    Positioning::Calibration second;
    m_Engine->getCalibration(second);
    EXPECT_EQ(second.kalman_measurements_size(), 0);
}

TEST_F(EngineTest, ResetCalibrationForgetsPositionAndStatus) {
    Positioning::Calibration calibration = defaults();
    calibration.set_gyro_bias(0.2);
    startDriving(calibration);
    drive(1000, 3000, 25);
    ASSERT_GT(m_Engine->getMileage(), 0.0);
    m_Engine->createResult();
    m_Engine->resetCalibration();
    EXPECT_FALSE(m_Engine->isInitialized());
    EXPECT_EQ(debugs("resetCalibration() DeadReckoning status NO"), 1);
    ze::nav::geo::Wgs84 position;
    double heading = 1.0;
    m_Engine->getPosition(position, heading);
    EXPECT_EQ(position.m_Longitude, 0.0);
    EXPECT_EQ(position.m_Latitude, 0.0);
    EXPECT_EQ(heading, 0.0);
    EXPECT_EQ(m_Engine->getMileage(), 0.0);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.0);
    EXPECT_FALSE(m_Engine->getState().has_position() && m_Engine->getState().position().latitude() != 0.0);
    // Nothing moves while the status is NO.
    drive(3100, 4000, 25);
    EXPECT_EQ(m_Engine->getMileage(), 0.0);
}

// ------------------------------------------------------------ wheel, speed, installation, control

// An odometer interval of 1.0 s is used, 1.001 s is discarded, and the
// next interval counts from the discarded sample.
TEST_F(EngineTest, OdometerIntervals) {
    startDriving();
    m_Engine->setOdometer(odometerSample(1000, 0));  // sensor not yet received
    m_Engine->setOdometer(odometerSample(2000, 30));
    EXPECT_NEAR(m_Engine->getPulseRate(), 30.0 / 3.0, 1e-12);  // window 3 s
    m_Engine->setOdometer(odometerSample(3001, 60));
    EXPECT_EQ(warnings("discard Odo: t(1.001000) > 1"), 1);
    EXPECT_NEAR(m_Engine->getPulseRate(), 10.0, 1e-12);
    m_Engine->setOdometer(odometerSample(4001, 90));
    EXPECT_NEAR(m_Engine->getPulseRate(), (30.0 + 2.0 * 10.0) / 3.0, 1e-12);
    m_Engine->setOdometer(odometerSample(4001, 90));
    EXPECT_EQ(warnings("discard Odo: t(0.000000) <= 0"), 1);
}

// A counter that goes backwards yields no pulses and the discard line with
// overflow 1; the first sample's direction is always logged.
TEST_F(EngineTest, OdometerOverflowAndFirstDirection) {
    startDriving();
    m_Engine->setOdometer(odometerSample(0, 1000));
    EXPECT_EQ(debugs("Rear gear changed: 1 1 (Forward)"), 1);
    // The first sample: 0 s after the last (never) sample.
    EXPECT_EQ(warnings("discard Odo: t(0.000000) <= 0"), 1);
    m_Engine->setOdometer(odometerSample(100, 1010));
    const double rate = m_Engine->getPulseRate();
    m_Engine->setOdometer(odometerSample(200, 500));
    EXPECT_EQ(m_Engine->getPulseRate(), rate);
    EXPECT_EQ(warnings("discard Odo: OdoSensorValid=1, OdoPulseValid=1, overflow=1"), 1);
}

// Without a learned gear polarity the odometer always drives forward; the
// external speed follows its flag. A polarity makes the reverse signal
// count by its sign.
TEST_F(EngineTest, DirectionFromReverseSignals) {
    startDriving();
    m_Engine->setOdometer(odometerSample(1000, 0, true));
    EXPECT_TRUE(m_Engine->isForward());
    EXPECT_EQ(debugs("Rear gear changed: -1 -1 (Forward)"), 1);
    // The first external speed is discarded before its direction counts.
    m_Engine->setExtSpeed(extSpeedSample(1000, 1.0f, true));
    EXPECT_TRUE(m_Engine->isForward());
    m_Engine->setExtSpeed(extSpeedSample(1100, 1.0f, true));
    EXPECT_FALSE(m_Engine->isForward());
    EXPECT_EQ(debugs("Rear gear changed: 1 1 (Reverse)"), 1);
    m_Engine->setExtSpeed(extSpeedSample(1200, 1.0f, false));
    EXPECT_TRUE(m_Engine->isForward());
    // With a polarity of -2 the odometer's reverse flag means forward.
    m_Engine->sensors().m_GearPolarity = -2;
    m_Engine->setOdometer(odometerSample(1400, 0, false));
    EXPECT_FALSE(m_Engine->isForward());
    m_Engine->setOdometer(odometerSample(1500, 0, true));
    EXPECT_TRUE(m_Engine->isForward());
}

// A sample 9 ms older than the latest sensor time passes silently and
// leaves the time; 10 ms older is warned about and moves the time back.
TEST_F(EngineTest, LateSamples) {
    startDriving();
    m_Engine->setOdometer(odometerSample(5000, 0));
    m_Engine->setOdometer(odometerSample(4991, 0));
    EXPECT_EQ(m_Engine->getTime(), 5000u);
    EXPECT_TRUE(texts(ze::base::log::kLevelWarn, "checkSensorIntegrity").empty());
    m_Engine->setOdometer(odometerSample(4990, 0));
    EXPECT_EQ(m_Engine->getTime(), 4990u);
    EXPECT_EQ(warnings("checkSensorIntegrity(4990, Odometer, 10) delay:10"), 1);
}

// Each kind of sensor: received, lost after 3 s, received again.
TEST_F(EngineTest, ReceiveFlagsFollowTheLastSample) {
    startDriving();
    m_Engine->setAngularVelocity(angularVelocitySample(1000, 0, 0, 0));
    m_Engine->setAngularVelocity(angularVelocitySample(1100, 0, 0, 0));
    EXPECT_TRUE(m_Engine->sensors().m_AngularVelocitySensorValid);
    EXPECT_EQ(debugs("1st Angular velocity receiving: 1000"), 1);
    m_Engine->setOdometer(odometerSample(4100, 0));
    EXPECT_FALSE(m_Engine->sensors().m_AngularVelocitySensorValid);
    EXPECT_EQ(debugs("Angular receiving lost: 3000 4100"), 1);
    m_Engine->setExtSpeed(extSpeedSample(4200, 0.0f));
    m_Engine->setExtSpeed(extSpeedSample(4300, 0.0f));
    EXPECT_EQ(debugs("1st ExtSpeed data received: 4200"), 1);
    m_Engine->setOdometer(odometerSample(4400, 0));
    EXPECT_EQ(debugs("1st Odometer receiving: 4100"), 1);
    EXPECT_TRUE(m_Engine->sensors().m_OdoPulseValid);
    // Any input runs the supervision: the external speed found the pulses.
    EXPECT_EQ(debugs("checkSensorIntegrity Odometer pulse receiving: 100 100 4200"), 1);
}

// GNSS samples feed the supervision and the GNSS timing first: a 3D fix
// without position is discarded before; intervals of 0 or above 5 s are.
TEST_F(EngineTest, GnssSamplesFeedTheSupervision) {
    startDriving();
    Sensors::Gps fix = ze::test::GnssFix(1000);
    m_Engine->setGps(fix);
    EXPECT_EQ(count(ze::base::log::kLevelError, "discard GPS: 3D fix without position"), 1);
    EXPECT_EQ(m_Engine->getTime(), 0u);
    fix = ze::test::GnssFix(1000).at(kLongitude, kLatitude);
    m_Engine->setGps(fix);
    m_Engine->setGps(fix);
    EXPECT_EQ(warnings("discard GPS: 0.000000<=0"), 1);
    fix = ze::test::GnssFix(6001).at(kLongitude, kLatitude);
    m_Engine->setGps(fix);
    EXPECT_EQ(warnings("discard GPS: 5.001000>5"), 1);
    fix = ze::test::GnssFix(6100).at(kLongitude, kLatitude);
    m_Engine->setGps(fix);
    EXPECT_EQ(debugs("1st GPS receiving: 6001"), 1);
    EXPECT_EQ(m_Engine->getTime(), 6100u);
    EXPECT_EQ(m_Engine->sensors().m_LastGnssTime, 6100u);
}

// Samples from another origin than the calibration names are ignored;
// invalid ones are discarded with their line.
TEST_F(EngineTest, OriginAndStatusChecks) {
    Positioning::Calibration calibration = defaults();
    Sensors::SensorOrigin& origin = *calibration.mutable_sensor_origin();
    origin.set_odometer(Sensors::ORIGIN_3);
    origin.set_angular_velocity(Sensors::ORIGIN_3);
    origin.set_acceleration(Sensors::ORIGIN_3);
    origin.set_ext_speed(Sensors::ORIGIN_3);
    startDriving(calibration);
    const size_t logged = m_Recorder->textsOf(kLog).size();
    Sensors::Odometer odometer = odometerSample(1000, 0);
    odometer.set_origin(Sensors::ORIGIN_4);
    m_Engine->setOdometer(odometer);
    Sensors::AngularVelocity gyro = angularVelocitySample(1000, 0, 0, 0);
    gyro.set_origin(Sensors::ORIGIN_4);
    m_Engine->setAngularVelocity(gyro);
    Sensors::ExtSpeed speed = extSpeedSample(1000, 0.0f);
    speed.set_origin(Sensors::ORIGIN_4);
    m_Engine->setExtSpeed(speed);
    EXPECT_EQ(m_Engine->getTime(), 0u);
    EXPECT_EQ(m_Recorder->textsOf(kLog).size(), logged);

    odometer.set_origin(Sensors::ORIGIN_3);
    odometer.mutable_header()->set_status(Base::STATUS_HOST_2);
    m_Engine->setOdometer(odometer);
    gyro.set_origin(Sensors::ORIGIN_3);
    gyro.mutable_header()->set_status(Base::STATUS_HOST_3);
    m_Engine->setAngularVelocity(gyro);
    speed.set_origin(Sensors::ORIGIN_3);
    speed.mutable_header()->set_status(Base::STATUS_UNSET);
    m_Engine->setExtSpeed(speed);
    Sensors::Acceleration acceleration = ze::test::accelerationSample(1000, 0, 0, 1000);
    acceleration.set_origin(Sensors::ORIGIN_3);
    acceleration.mutable_header()->set_status(Base::STATUS_HOST_4);
    m_Engine->setAcceleration(acceleration);
    EXPECT_EQ(warnings("discard invalid odometer data, sensor status=2"), 1);
    EXPECT_EQ(warnings("discard invalid gyro data, sensor status=3"), 1);
    EXPECT_EQ(warnings("discard invalid ext. speed data, sensor status=0"), 1);
    EXPECT_EQ(warnings("discard invalid acceleration data, sensor status=4"), 1);
    EXPECT_EQ(m_Engine->getTime(), 0u);
}

// A wheel speed more than 50 km/h off the speed mean is a gap: discarded,
// then ten samples pass unchecked. An interval off the mean period by more
// than 15 % breaks the continuous time.
TEST_F(EngineTest, OdometerGapAndContinuousTime) {
    startDriving();
    uint32_t next = drive(1000, 2500, 25);  // 10 m/s = 36 km/h
    const double rate = m_Engine->getPulseRate();
    ASSERT_NEAR(rate, 250.0, 1.0);
    m_Pulses += 250;  // 100 m in 0.1 s
    m_Engine->setOdometer(odometerSample(next, m_Pulses));
    EXPECT_EQ(texts(ze::base::log::kLevelWarn, "discard Odo: gap or restart, pulse=250.0, dMeter=10.00, dT=0.100, kmh=360.0")
                  .size(),
              1u);
    EXPECT_EQ(m_Engine->getPulseRate(), rate);
    m_Pulses += 250;
    m_Engine->setOdometer(odometerSample(next + 100, m_Pulses));
    EXPECT_GT(m_Engine->getPulseRate(), rate);  // the count-down lets it pass
    // 130 ms against a mean of 100 ms.
    m_Pulses += 25;
    m_Engine->setOdometer(odometerSample(next + 230, m_Pulses));
    EXPECT_EQ(warnings("discard Odo: no continous time, dT=0.130 (0.100)"), 1);
}

// The external speed drives the pulse rate; above 25 km/h the appraised
// GNSS speed of the result takes over; it needs no initialised engine.
TEST_F(EngineTest, ExternalSpeedIntake) {
    m_Engine->start(Positioning::DeadReckoningState(), false);
    m_Engine->setExtSpeed(extSpeedSample(1000, 10.0f, true));
    m_Engine->setExtSpeed(extSpeedSample(1100, 10.0f, true));
    // 1 m in 0.1 s at 0.04 m per pulse, over a window of 0.3 s.
    EXPECT_NEAR(m_Engine->getPulseRate(), 25.0 / 0.3, 1e-9);
    m_Engine->motion().m_Result.mutable_gps()->mutable_gps_appraise()->set_valid(true);
    m_Engine->motion().m_Result.mutable_gps()->mutable_gps_base()->set_speed(36.0f);
    const double before = m_Engine->getPulseRate();
    m_Engine->setExtSpeed(extSpeedSample(1200, 10.0f, true));
    EXPECT_NEAR(m_Engine->getPulseRate(), (25.0 + 0.2 * before) / 0.3, 1e-9);
    m_Engine->setExtSpeed(extSpeedSample(3201, 10.0f, true));
    EXPECT_EQ(warnings("discard ExtSpeed 2.001000 > 2"), 1);
    // Measured from the discarded sample: 99 ms; below 0.25 m/s no distance.
    const double beforeSlow = m_Engine->getPulseRate();
    m_Engine->setExtSpeed(extSpeedSample(3300, 0.2f, true));
    EXPECT_NEAR(m_Engine->getPulseRate(), (0.3 - 0.099) * beforeSlow / 0.3, 1e-9);
    // Not a number: discarded, the rate stays.
    const double rate = m_Engine->getPulseRate();
    m_Engine->setExtSpeed(extSpeedSample(3400, std::numeric_limits<float>::quiet_NaN(), true));
    EXPECT_EQ(m_Engine->getPulseRate(), rate);
    EXPECT_EQ(texts(ze::base::log::kLevelWarn, "discard ExtSpeed, speed=").size(), 1u);
    // A wheel calibration of 0 cannot turn metres into pulses.
    m_Engine->calibration().m_WheelScaleValue = 0.0;
    m_Engine->setExtSpeed(extSpeedSample(3500, 10.0f, true));
    EXPECT_TRUE(m_Engine->restart().m_ResetRequested);
    EXPECT_EQ(count(ze::base::log::kLevelError,
                    "invalid wheel calibration: m_WheelScaleValue=0.000000, m_WheelPreScale=0.040000. Request DR reset!"),
              1);
}

// A changed installation position resets the calibration and recommends a
// save; the same one (within 0.001 degrees) only updates the default.
TEST_F(EngineTest, InstallationPositionChange) {
    startDriving();
    Sensors::InstallationPosition position;
    position.mutable_inst_acc_3d()->mutable_inst_angles()->set_pitch(-8.0005f);
    m_Engine->setInstallationPosition(position);
    EXPECT_EQ(m_Saves, 0);
    EXPECT_TRUE(m_Engine->isInitialized());
    EXPECT_EQ(m_Engine->calibration().m_Default.installation_position().inst_acc_3d().inst_angles().pitch(), -8.0005f);
    EXPECT_EQ(m_Engine->calibration().m_Current.installation_position().inst_acc_3d().inst_angles().pitch(), -8.0f);
    position.mutable_inst_acc_3d()->mutable_inst_position()->set_x(1);
    m_Engine->setInstallationPosition(position);
    EXPECT_EQ(m_Saves, 1);
    EXPECT_FALSE(m_Engine->isInitialized());
    EXPECT_EQ(debugs("calibration reset due to SensorInstallationPosition!"), 1);
    EXPECT_EQ(m_Engine->calibration().m_Current.installation_position().inst_acc_3d().inst_position().x(), 1);
}

TEST_F(EngineTest, ControlCommands) {
    startDriving();
    Sensors::Control control;
    control.set_command(Sensors::CONTROL_COMMAND_NONE);
    m_Engine->setControl(control);
    EXPECT_EQ(m_Saves, 0);
    control.set_command(Sensors::CONTROL_COMMAND_RECOMMEND_SAVE);
    m_Engine->setControl(control);
    EXPECT_EQ(m_Saves, 1);
    EXPECT_TRUE(m_Engine->isInitialized());
    control.set_command(Sensors::CONTROL_COMMAND_RESET_CALIBRATION);
    m_Engine->setControl(control);
    EXPECT_EQ(m_Saves, 1);
    EXPECT_FALSE(m_Engine->isInitialized());
}

// ------------------------------------------------------------ gyroscope

// One sample may turn by at most 200 degrees; a sample 1.0 s after the
// previous is used, 1.001 s is discarded; a maximum yaw rate of 0 limits
// nothing, 100000 discards what is above it.
TEST_F(EngineTest, GyroscopeLimits) {
    startDriving(defaults(), 0.0f);
    m_Engine->setYawRateAbsMax(0);
    m_Engine->setAngularVelocity(angularVelocitySample(1000, 0, 0, 0));
    m_Engine->setAngularVelocity(angularVelocitySample(2000, 0, 0, 200000));  // 200 degrees in 1 s
    EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, 200.0, 1e-9);
    m_Engine->setAngularVelocity(angularVelocitySample(3000, 0, 0, 200001));
    EXPECT_EQ(warnings("invalid yaw rate 200.001000, set to zero!"), 1);
    EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, 200.0, 1e-9);
    m_Engine->setAngularVelocity(angularVelocitySample(4001, 0, 0, 10000));
    EXPECT_EQ(warnings("discard Gyro: 1.001000>1"), 1);
    m_Engine->setAngularVelocity(angularVelocitySample(4501, 0, 0, 10000));
    EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, 205.0, 1e-9);
    m_Engine->setYawRateAbsMax(100000);
    m_Engine->setAngularVelocity(angularVelocitySample(4601, 0, 0, 100001));
    EXPECT_EQ(warnings("discard Gyro: 100.00 > MAX 100.00"), 1);
    m_Engine->setAngularVelocity(angularVelocitySample(4601, 0, 0, 0));
    EXPECT_EQ(warnings("discard Gyro: 0.000000<=0"), 1);
}

// A gyroscope pre-scale that is not a number turns every rotation into one
// out of range: zero, with the existing line.
TEST_F(EngineTest, NonFiniteRotationIsZero) {
    startDriving(defaults(), 45.0f);
    m_Engine->setAngularVelocity(angularVelocitySample(1000, 0, 0, 0));
    Positioning::Calibration calibration = defaults();
    calibration.set_prescale_gyro(kNaN);
    m_Engine->setCalibration(calibration, false);
    m_Engine->setAngularVelocity(angularVelocitySample(1100, 0, 0, 1000));
    EXPECT_EQ(warnings("invalid yaw rate nan, set to zero!") + warnings("invalid yaw rate -nan, set to zero!"), 1);
    EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, 45.0, 1e-9);
}

// The first integrated sample after the last result is due 1000 ms later
// or once the heading of the last result and the result differ by 5.
TEST_F(EngineTest, GyroscopeMakesResultsDue) {
    startDriving(defaults(), 0.0f);
    m_Engine->setAngularVelocity(angularVelocitySample(1000, 0, 0, 0));
    m_Engine->createResult();
    m_Engine->setAngularVelocity(angularVelocitySample(1100, 0, 0, 0));
    m_Engine->setAngularVelocity(angularVelocitySample(1999, 0, 0, 0));
    EXPECT_TRUE(m_Engine->isResultDue()) << "999 ms after the result: due by the 500 ms rule only";
    m_Engine->createResult();
    m_Engine->setAngularVelocity(angularVelocitySample(2999, 0, 0, 0));
    EXPECT_TRUE(m_Engine->isResultDue());
}

// Finite but enormous calibration values (valid) make values beyond the
// float range: they saturate rather than overflow a conversion.
TEST_F(EngineTest, EnormousCalibrationValuesSaturate) {
    Positioning::Calibration calibration = defaults();
    calibration.set_wheel_scale(1e300);
    calibration.set_gyro_scale(1e300);
    ASSERT_TRUE(m_Engine->isCalibrationValid(calibration));
    startDriving(calibration);
    m_Engine->setAngularVelocity(angularVelocitySample(1000, 0, 0, 0));
    m_Engine->setAngularVelocity(angularVelocitySample(1100, 0, 0, 100));
    m_Engine->motion().m_PulseRate = 25.0;
    m_Engine->timeUpdate(1000);
    m_Engine->timeUpdate(1100);
    const Positioning::DeadReckoning& result = m_Engine->createResult();
    EXPECT_GE(result.speed(), std::numeric_limits<float>::max());  // the mean of such speeds may be infinite
    EXPECT_EQ(m_Engine->getState().mileage(), std::numeric_limits<float>::max());
}

// ------------------------------------------------------------ time update

// A gap of 5.0 s is integrated, 5.001 s is not (and reports no distance);
// a time that goes backwards is a gap.
TEST_F(EngineTest, TimeUpdateGaps) {
    startDriving();
    m_Engine->motion().m_PulseRate = 25.0;  // 1 m/s
    m_Engine->timeUpdate(1000);    // the first: from 0, a gap of 1 s
    const double start = m_Engine->getMileage();
    m_Engine->timeUpdate(6000);
    EXPECT_NEAR(m_Engine->getMileage() - start, 5.0, 1e-9);
    m_Engine->createResult();
    m_Engine->timeUpdate(11001);
    EXPECT_NEAR(m_Engine->getMileage() - start, 5.0, 1e-9);
    EXPECT_EQ(m_Engine->createResult().distance(), 0.0f);
    m_Engine->timeUpdate(10000);
    EXPECT_NEAR(m_Engine->getMileage() - start, 5.0, 1e-9);
}

TEST_F(EngineTest, UpdateIntervalFromTheResultSpeed) {
    startDriving();
    struct Case {
        float m_Speed;
        uint32_t m_Interval;
    };
    for (const Case& c : std::vector<Case>{{36.0f, 200}, {10.0f, 720}, {9.9f, 363}, {5.0f, 720}, {4.9f, 0}, {0.0f, 0}}) {
        m_Engine->motion().m_Result.set_speed(c.m_Speed);
        EXPECT_EQ(m_Engine->getUpdateInterval(), c.m_Interval) << c.m_Speed;
    }
}

// Reversing, the mileage decreases while the distance travelled grows.
TEST_F(EngineTest, ReversingDecreasesTheMileage) {
    startDriving();
    m_Engine->timeUpdate(1000);
    m_Engine->setExtSpeed(extSpeedSample(900, 1.0f, true));  // reversing
    m_Engine->setExtSpeed(extSpeedSample(1000, 1.0f, true));
    ASSERT_FALSE(m_Engine->isForward());
    m_Engine->motion().m_PulseRate = 25.0;
    const ze::nav::geo::Wgs84 before = m_Engine->getCurrentPosition();
    m_Engine->timeUpdate(2000);
    EXPECT_NEAR(m_Engine->getMileage(), -1.0, 1e-9);
    EXPECT_NEAR(m_Engine->motion().m_Accumulators.m_UnsignedDistance, 1.0, 1e-9);
    // Heading 90 (east), backwards: one metre west.
    double east = 0.0;
    double north = 0.0;
    before.offsetTo(m_Engine->getCurrentPosition(), east, north);
    EXPECT_NEAR(east, -1.0, 1e-6);
}

// 15 steps below 0.25 km/h make a standstill; 0.25 exactly is not slow.
TEST_F(EngineTest, StandstillAfterFifteenSlowSteps) {
    startDriving();
    m_Engine->timeUpdate(1000);
    // 0.25 km/h over 0.1 s: 0.25 / 3.6 * 0.1 m.
    const double exactRate = 0.25 / 3.6 / 0.04;
    m_Engine->motion().m_PulseRate = exactRate * 1.0000001;
    uint32_t ms = 1000;
    for (int i = 0; i < 20; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    EXPECT_TRUE(m_Engine->isMoving());
    m_Engine->motion().m_PulseRate = exactRate * 0.999;
    for (int i = 0; i < 14; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    EXPECT_TRUE(m_Engine->isMoving());
    EXPECT_EQ(m_Saves, 0);
    m_Engine->timeUpdate(ms += 100);
    EXPECT_FALSE(m_Engine->isMoving());
    EXPECT_EQ(debugs("Movement status = STANDSTILL"), 1);
    EXPECT_EQ(m_Saves, 1);
    m_Engine->motion().m_PulseRate = exactRate * 1.0000001;
    m_Engine->timeUpdate(ms += 100);
    EXPECT_TRUE(m_Engine->isMoving());
    EXPECT_EQ(debugs("Movement status = MOVE"), 1);
}

// With a start offset of 1 m a start adds 0.5 m and the stop after it 0.5 m
// more, both in the direction of the start (the stop with the engine
// already standing: it moves the position, not the mileage).
TEST_F(EngineTest, StartMovementOffset) {
    startDriving();  // heading east
    const ze::nav::geo::Wgs84 origin = m_Engine->getCurrentPosition();
    const auto east = [&] {
        double e = 0.0;
        double n = 0.0;
        origin.offsetTo(m_Engine->getCurrentPosition(), e, n);
        return e;
    };
    m_Engine->setStartMovementOffset(1.0f);
    EXPECT_EQ(debugs("set startMovementOffset=1.000000"), 1);
    uint32_t ms = 1000;
    m_Engine->timeUpdate(ms);
    for (int i = 0; i < 15; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    // The engine starts moving: this first stop goes forward.
    ASSERT_FALSE(m_Engine->isMoving());
    EXPECT_EQ(debugs("add startMovementOffset [STOP]: 0.500000m, sum=0.500000"), 1);
    EXPECT_NEAR(east(), 0.5, 1e-6);
    EXPECT_EQ(m_Engine->getMileage(), 0.0);

    m_Engine->setExtSpeed(extSpeedSample(ms - 100, 0.0f, true));  // reversing
    m_Engine->setExtSpeed(extSpeedSample(ms, 0.0f, true));
    m_Engine->motion().m_PulseRate = 25.0;  // 0.1 m per step
    m_Engine->timeUpdate(ms += 100);
    ASSERT_TRUE(m_Engine->isMoving());
    EXPECT_EQ(debugs("add startMovementOffset [START]: -0.500000m, sum=0.000000"), 1);
    EXPECT_NEAR(m_Engine->getMileage(), -0.6, 1e-12);
    EXPECT_NEAR(east(), -0.1, 1e-6);

    // Forward again before stopping: the stop keeps the start's direction.
    m_Engine->setExtSpeed(extSpeedSample(ms, 0.0f, false));
    ASSERT_TRUE(m_Engine->isForward());
    m_Engine->motion().m_PulseRate = 0.0;
    for (int i = 0; i < 15; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    ASSERT_FALSE(m_Engine->isMoving());
    EXPECT_EQ(debugs("add startMovementOffset [STOP]: -0.500000m, sum=-0.500000"), 1);
    EXPECT_NEAR(east(), -0.6, 1e-6);
    EXPECT_NEAR(m_Engine->getMileage(), -0.6, 1e-12);
}

// ------------------------------------------------------------ map feedback and saving

TEST_F(EngineTest, SmallSetters) {
    m_Engine->setReduceGpsAppraise(1.0);
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 0.0);
    m_Engine->setReduceGpsAppraise(1.5);
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 1.5);
    EXPECT_NEAR(m_Engine->getReduceGpsAppraiseShare(), 0.9, 1e-12);
    EXPECT_EQ(debugs("set reduce GPS appraise:1.5"), 1);
    m_Engine->setGnssUpdateCountdown(-3);
    EXPECT_EQ(m_Engine->getGnssUpdateCountdown(), 0);
    m_Engine->setGnssUpdateCountdown(10);
    EXPECT_EQ(m_Engine->getGnssUpdateCountdown(), 10);
}

// Results consume the reduced appraisal distance.
TEST_F(EngineTest, ResultsUseUpTheReducedAppraisal) {
    startDriving();
    m_Engine->setReduceGpsAppraise(5.0);
    m_Engine->motion().m_PulseRate = 25.0;  // 1 m/s
    m_Engine->timeUpdate(1000);
    m_Engine->timeUpdate(3000);
    m_Engine->createResult();
    EXPECT_NEAR(m_Engine->getReduceGpsAppraise(), 2.0, 1e-5);
    m_Engine->timeUpdate(5000);
    m_Engine->createResult();
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 0.0);
    EXPECT_EQ(debugs("reset reduced GPS appraise"), 1);
}

// The mileage rule: with m0 at the last save, the next save comes once the
// mileage since then exceeds m0 held in 50..10000.
TEST_F(EngineTest, MileageSaveThresholds) {
    struct Case {
        float m_AtLastSave;
        double m_Limit;
    };
    for (const Case& c : std::vector<Case>{{20.0f, 50.0}, {4000.0f, 4000.0}, {20000.0f, 10000.0}}) {
        SCOPED_TRACE(c.m_AtLastSave);
        int saves = 0;
        CalibrationProbe engine([&saves] { ++saves; });
        Positioning::DeadReckoningState state = ze::test::engineState(engine, defaults(), kLongitude, kLatitude, 0.0f);
        state.set_mileage(c.m_AtLastSave);
        engine.start(state, false);
        engine.motion().m_PulseRate = 250.0;  // 10 m/s: 1 m per step
        uint32_t ms = 1000;
        engine.timeUpdate(ms);
        double savedAt = 0.0;
        while (saves == 0 && ms < 3000000) {
            engine.timeUpdate(ms += 100);
            if (engine.isResultDue()) {
                engine.createResult();
            }
            savedAt = engine.getMileage() - c.m_AtLastSave;
        }
        EXPECT_GT(savedAt, c.m_Limit);
        EXPECT_LE(savedAt, c.m_Limit + 2.0);
    }
}

// Standing, a result heading 5 degrees or more from the saved one
// recommends a save: 359 to 1 degrees counts as 358.
TEST_F(EngineTest, HeadingSaveWhileStanding) {
    startDriving(defaults(), 359.0f);
    uint32_t ms = 1000;
    m_Engine->timeUpdate(ms);
    for (int i = 0; i < 15; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    ASSERT_FALSE(m_Engine->isMoving());
    ASSERT_EQ(m_Saves, 1);  // the standstill
    m_Engine->motion().m_Heading = 1.0 * ze::nav::geo::kDegToRad;
    m_Engine->createResult();
    m_Engine->timeUpdate(ms += 100);
    EXPECT_EQ(m_Saves, 2);
    EXPECT_EQ(debugs("do SavePersistence - heding=1, delta=358"), 1);
    m_Engine->timeUpdate(ms += 100);
    EXPECT_EQ(m_Saves, 2);
}

namespace {

// A fresh map feedback matched 3 m to the right of the engine's position on
// a link heading 2 degrees off the engine's.
MapFeedback feedbackBeside(const DeadReckoningBase& engine, double right, double linkHeading) {
    MapFeedback feedback;
    feedback.m_Header.m_Status = MapFeedback::kFresh;
    feedback.m_Position = engine.getCurrentPosition();
    const double h = engine.getHeading();
    feedback.m_Position.moveBy(right * std::cos(h), -right * std::sin(h));
    feedback.m_LinkHeading = linkHeading;
    feedback.m_DrMatchQuality = 80.0;
    return feedback;
}

}  // namespace

// On the GNSS path: with a GNSS quality of 1 and no tunnel the feedback is
// only marked consumed; otherwise the lateral offset is measured, and the
// heading when the drive is steady.
TEST_F(EngineTest, GnssPathMapFeedback) {
    startDriving(defaults(), 90.0f);
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(1.0));
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
    EXPECT_TRUE(m_Engine->m_HookCalls.empty());
    // Consumed: looked at once only.
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(0.5));

    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    ASSERT_TRUE(m_Engine->applyGnssMapFeedback(0.5));
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 2u);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Hook, "PositionOffsetY");
    EXPECT_NEAR(m_Engine->m_HookCalls[0].m_Value, 3.0, 1e-3);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Noise, 80.0);
    EXPECT_EQ(m_Engine->m_HookCalls[1].m_Hook, "Heading");
    EXPECT_NEAR(m_Engine->m_HookCalls[1].m_Value, 2.0 * ze::nav::geo::kDegToRad, 1e-9);
    EXPECT_NEAR(m_Engine->m_HookCalls[1].m_Noise, 1.0, 1e-9);
    Positioning::Calibration calibration;
    m_Engine->getCalibration(calibration);
    ASSERT_EQ(calibration.kalman_measurements_size(), 2);
    EXPECT_EQ(calibration.kalman_measurements(0).type(), 7u);
    EXPECT_NEAR(calibration.kalman_measurements(0).position_value(), 3.0, 1e-3);
    EXPECT_EQ(calibration.kalman_measurements(0).accuracy(), 80.0);
    EXPECT_EQ(calibration.kalman_measurements(1).type(), 8u);
    EXPECT_NEAR(calibration.kalman_measurements(1).heading_value(), 2.0, 1e-9);

    // The next heading feedback needs 10 m between the matched positions
    // (or speed); a restart request stops all feedback.
    m_Engine->m_HookCalls.clear();
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    ASSERT_TRUE(m_Engine->applyGnssMapFeedback(0.5));
    EXPECT_EQ(m_Engine->m_HookCalls.size(), 1u);
    m_Engine->restart().m_ResetRequested = true;
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(0.5));
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
}

// On the gyroscope path, when GNSS has been missing for more than 2 s, at
// most once per second of gyroscope time.
TEST_F(EngineTest, GyroscopePathMapFeedback) {
    startDriving(defaults(), 90.0f);
    m_Engine->sensors().m_LastGnssTime = 5000;
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, -2.0, 90.0));
    uint32_t ms = 5000;
    while (m_Engine->m_HookCalls.empty() && ms < 10000) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 1u);
    EXPECT_GT(ms, 7000u);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Hook, "PositionOffsetY");
    EXPECT_NEAR(m_Engine->m_HookCalls[0].m_Value, -2.0, 1e-3);
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
    // In a tunnel above 5 km/h the heading too.
    MapFeedback tunnel = feedbackBeside(*m_Engine, 1.0, 93.0);
    tunnel.m_InTunnel = true;
    m_Engine->setMapFeedback(tunnel);
    m_Engine->motion().m_SpeedMean.add(30.0f);
    for (int i = 0; i < 12; ++i) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 3u);
    EXPECT_EQ(m_Engine->m_HookCalls[2].m_Hook, "Heading");
    EXPECT_NEAR(m_Engine->m_HookCalls[2].m_Value, 3.0 * ze::nav::geo::kDegToRad, 1e-9);
    EXPECT_EQ(m_Engine->m_HookCalls[2].m_Noise, 1.0);
    // In dr-only mode nothing is applied.
    m_Engine->state().m_DrOnly = true;
    m_Engine->setMapFeedback(tunnel);
    for (int i = 0; i < 12; ++i) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    EXPECT_EQ(m_Engine->m_HookCalls.size(), 3u);
}

// A consistent on-road match more than 10 degrees off takes the link
// heading of the candidate nearest in heading (folded into 0..360);
// candidates on both sides stop it.
TEST_F(EngineTest, FastHeadingRecoveryByMapMatch) {
    struct Candidate {
        uint32_t m_State;
        float m_Quality;
        float m_HeadingDifference;
        float m_Heading;
    };
    struct Case {
        std::string m_Name;
        std::vector<Candidate> m_Candidates;
        double m_Heading;  // degrees after, -1: unchanged
    };
    const std::vector<Case> cases = {
        {"one candidate", {{1, 80, 20, 110}}, 110},
        {"the nearer in heading", {{1, 80, 30, 120}, {1, 60, 15, 105}}, 105},
        {"opposite sides", {{1, 80, 30, 120}, {1, 60, -15, 75}}, -1},
        {"first not qualified", {{1, 40, 30, 120}, {1, 80, 20, 110}}, -1},
        {"10 degrees or less", {{1, 80, 10, 100}}, -1},
        {"later unqualified ignored", {{1, 80, 20, 110}, {2, 90, -5, 85}}, 110},
        {"a link heading below 0 is folded", {{1, 80, -20, -10}}, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        startDriving(defaults(), 90.0f);
        m_Engine->setReduceGpsAppraise(40.0);
        Positioning::MapMatched matched;
        matched.mutable_header()->set_status(Base::STATUS_VALID);
        matched.set_match_mode(Positioning::MATCH_MODE_ON_ROAD);
        for (const Candidate& candidate : c.m_Candidates) {
            Positioning::LinkPosition& link = *matched.add_link_positions();
            link.set_state(candidate.m_State);
            link.set_quality(candidate.m_Quality);
            link.set_heading_difference(candidate.m_HeadingDifference);
            link.set_heading(candidate.m_Heading);
        }
        m_Engine->setMapMatched(matched);
        m_Engine->recoverHeadingByMapMatch();
        const double expected = c.m_Heading < 0 ? 90.0 : c.m_Heading;
        EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, expected, 1e-4);
        EXPECT_EQ(m_Engine->feedback().m_FastRecoveryDistance, c.m_Heading < 0 ? 0.0 : 40.0);
    }
}
