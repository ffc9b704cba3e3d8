// The engine's lifecycle: start from a stored state, the state it saves, results, the
// factory, and the management of its calibration.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/DeadReckoningFactory.h"
#include "DeadReckoning/SixStateFilter.h"
#include "geo/Wgs84.h"
#include "positioning/Positioning.pb.h"
#include "test/EngineTestFixture.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::funit::positioning::DeadReckoningCalibrationA;
using ze::test::CalibrationProbe;
using ze::test::EngineTest;
using ze::test::extSpeedSample;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// ------------------------------------------------------------ lifecycle

TEST_F(EngineTest, EmptyStateKeepsTheDefaults) {
    // A default-constructed state holds no fields. The engine reports that as one error, stays
    // uninitialized and keeps its built-in calibration, which the checks below read back value by
    // value.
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
    // This number and the next are the floats 0.05f and 1e-5f widened to double. EXPECT_DOUBLE_EQ
    // tolerates only 4 units in the last place, so a plain 0.05 or 1e-5 would fail here.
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
    // Comparing the addresses shows that both engines refer to the same context object, not to two
    // contexts with equal settings.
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
    // 12345.5 has an exact float representation, so the mileage can be compared for equality after
    // the round trip.
    stored.set_mileage(12345.5f);
    stored.set_gear_polarity(-3);
    // The start has to come before the matrix is filled, because it sets the covariance from the
    // stored state and would overwrite the values written below.
    m_Engine->start(stored, false);
    // A covariance with correlations, as the filter leaves one.
    for (unsigned i = 0; i < 6; ++i) {
        for (unsigned k = 0; k < 6; ++k) {
            // The diagonal runs from 1 to 6, and the other elements are symmetric products, for
            // example 0.01 * 2 * 5 = 0.1 at (1, 4). An element that is lost or put in the wrong
            // row therefore shows up.
            m_Engine->filter().m_Covariance.at(i, k) = (i == k ? 1.0 + i : 0.01 * (i + 1) * (k + 1));
        }
    }
    m_Engine->createResult();
    const Positioning::DeadReckoningState saved = m_Engine->getState();
    Positioning::DeadReckoningState parsed;
    // Going through bytes ensures that only what the message really serializes can reach the
    // second engine.
    ASSERT_TRUE(parsed.ParseFromString(saved.SerializeAsString()));

    // A separate engine is used so that nothing left in the memory of the first one can make the
    // comparison succeed.
    CalibrationProbe restarted;
    restarted.start(parsed, false);
    // The factors are multiplied in the same order as in the fill loop, so exact equality holds as
    // long as the covariance is stored and restored without rounding.
    EXPECT_EQ(restarted.filter().m_Covariance.at(1, 4), 0.01 * 2 * 5);
    const Positioning::DeadReckoningState again = restarted.getState();
    EXPECT_EQ(again.position().SerializeAsString(), saved.position().SerializeAsString());
    EXPECT_EQ(again.position().longitude(), 13.4);
    EXPECT_EQ(again.heading(), 123.5f);
    EXPECT_EQ(again.mileage(), 12345.5f);
    EXPECT_EQ(again.gear_polarity(), -3);
    EXPECT_EQ(again.initialized(), 1u);
    // The 6 x 6 matrix is saved whole. The size is asserted because the loop below indexes all 36
    // entries.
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
    // The counts lie directly below, at and directly above the one accepted size, so a check for
    // "at least 36" or "at most 36" would fail.
    for (const int values : {35, 36, 37}) {
        SCOPED_TRACE(values);
        Positioning::Calibration calibration = defaults();
        // These sigmas differ from anything in the list below, so the diagonal tells which of the
        // two sources was used.
        calibration.set_gyro_scale_sigma(0.02);
        calibration.set_position_offset_x_sigma(7.0);
        for (int i = 0; i < values; ++i) {
            // Each value is its list index plus 0.5, so a matrix element reveals which entry it
            // came from.
            calibration.add_covariance(0.5 + i);
        }
        CalibrationProbe engine;
        engine.start(ze::test::engineState(engine, calibration, kLongitude, kLatitude, 0.0f), false);
        const arma::mat& p = engine.filter().m_Covariance;
        if (values == 36) {
            EXPECT_EQ(p.at(0, 0), 0.5);
            // The list is row by row: element (2, 3) is entry 2 * 6 + 3 = 15. Armadillo stores
            // matrices by column, where the same element sits at 3 * 6 + 2 = 20, so copying the
            // list straight into the matrix memory would transpose it.
            EXPECT_EQ(p.at(2, 3), 0.5 + 15);
            EXPECT_EQ(p.at(5, 5), 0.5 + 35);
        } else {
            // The message holds the sigma in degrees, the filter a variance in radians: 0.02
            // degrees is about 3.49e-4 rad, squared about 1.22e-7.
            EXPECT_DOUBLE_EQ(p.at(0, 0), std::pow(0.02 * 3.141592653589793 / 180.0, 2));
            // The position offset sigma needs no angle conversion; it is only squared, 7 * 7 = 49.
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
    // The upper limit is inclusive. Floats of this size are 256 apart and 3e9 is a multiple of
    // 256, so the case hits the limit exactly instead of a rounded neighbour.
    const std::vector<Case> cases = {{-1.0f, 0.0}, {3e9f, 3e9}, {2.9e9f, 2.9e9f}, {3.1e9f, 0.0}, {4e9f, 0.0},
                                     {std::numeric_limits<float>::quiet_NaN(), 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Stored);
        CalibrationProbe engine;
        Positioning::DeadReckoningState state = ze::test::engineState(engine, defaults(), kLongitude, kLatitude, 0.0f);
        state.set_mileage(c.m_Stored);
        // The warning count carries over from one case to the next, so each case compares it with
        // the count taken just before its own start.
        const int before = warnings("Reset not plausible milage");
        engine.start(state, false);
        EXPECT_EQ(engine.getMileage(), c.m_Loaded);
        // A loaded mileage of 0 stands for a reset here. That works only while no case stores a
        // plausible 0; such a case would need its own flag.
        EXPECT_EQ(warnings("Reset not plausible milage") - before, c.m_Loaded == 0.0 ? 1 : 0);
    }
}

// A stored calibration is taken only when every value the engine computes
// with is finite: NaN and minus infinity fail like plus infinity.
TEST_F(EngineTest, NonFiniteStoredCalibrationFallsBackToTheDefaults) {
    // Each case starts from a usable calibration and m_Spoil changes it in one respect, so the
    // verdict depends on that change alone.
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
                 // Entry 7 is element (1, 1) of the matrix. With 36 entries the list is read as
                 // the matrix, so a single NaN rejects the whole calibration.
                 c.add_covariance(i == 7 ? kNaN : 1.0);
             }
         },
         false},
        {"35 covariances, one NaN (only the diagonal is read)",
         [](Positioning::Calibration& c) {
             for (int i = 0; i < 35; ++i) {
                 // The same NaN does no harm here: a list of 35 is not used as the matrix, and the
                 // validity check must not reject values the engine never reads.
                 c.add_covariance(i == 7 ? kNaN : 1.0);
             }
         },
         true},
        {"largest finite values", [](Positioning::Calibration& c) { c.set_gyro_scale(1.7976931348623157e308); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Positioning::Calibration calibration = defaults();
        // The bias serves as a marker. Where another field is spoiled, finding 0.0 instead of 0.3
        // afterwards shows that the whole calibration was replaced, not just the bad field.
        calibration.set_gyro_bias(0.3);
        c.m_Spoil(calibration);
        // The check is asked directly first and then observed through start, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(m_Engine->isCalibrationValid(calibration), c.m_Valid);
        CalibrationProbe engine;
        const int before = warnings("Reset calibration to default values");
        engine.start(ze::test::engineState(engine, calibration, kLongitude, kLatitude, 0.0f), false);
        EXPECT_EQ(warnings("Reset calibration to default values") - before, c.m_Valid ? 0 : 1);
        // This holds for the accepted cases too, including the list of 35 with its NaN.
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
    // Only the longitude is NaN; latitude and heading are ordinary numbers.
    Positioning::DeadReckoningState state = ze::test::engineState(*m_Engine, defaults(), kNaN, kLatitude, 10.0f);
    m_Engine->start(state, false);
    EXPECT_EQ(warnings("Reset not plausible position"), 1);
    EXPECT_EQ(m_Engine->getCurrentPosition().m_Longitude, 0.0);
    // The stored heading of 10 degrees is finite but is dropped together with the position: the
    // pose is taken whole or not at all.
    EXPECT_EQ(m_Engine->getHeading(), 0.0);
}

// A heading of -90 degrees is stored and becomes 270 degrees, which is 1.5 pi in the radians of
// getHeading.
TEST_F(EngineTest, StoredHeadingIsFoldedAndMarksThePositionReset) {
    startDriving(defaults(), -90.0f);
    EXPECT_NEAR(m_Engine->getHeading(), 1.5 * 3.141592653589793, 1e-12);
    // The log record shows the heading as it was stored, before folding.
    EXPECT_EQ(debugs("Init position=10.000000 50.000000 heading=-90.000000"), 1);
    EXPECT_EQ(debugs("DeadReckoning state INITIALIZED"), 1);
    ze::nav::geo::Wgs84 position;
    double heading = 0.0;
    // Unlike getHeading, getPosition hands the heading out in degrees.
    m_Engine->getPosition(position, heading);
    EXPECT_EQ(position.m_Longitude, kLongitude);
    EXPECT_NEAR(heading, 270.0, 1e-9);
    // The first result after the start reports the reset and clears the flag, so createResult is
    // not free of side effects and the second call answers false.
    EXPECT_TRUE(m_Engine->createResult().position_reset());
    EXPECT_FALSE(m_Engine->createResult().position_reset());
}

// Due 500 ms after the last result (and at once when flagged); a second
// result right after the first has distance 0 and the next counter.
TEST_F(EngineTest, ResultDueTimes) {
    startDriving();
    // External speed samples only move the sensor time.
    m_Engine->setExtSpeed(extSpeedSample(10000, 0.0f));
    // This result, stamped with the sensor time 10000, is the reference for the due times: 10499
    // is 499 ms later and too early, 10500 is exactly 500 ms and due.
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
    // In unsigned 32-bit arithmetic 9000 - 10500 would wrap to 4294965796 and look long overdue,
    // so a change to the due check has to keep this case apart.
    EXPECT_FALSE(m_Engine->isResultDue());
}

// Standing still, a result carries speed, accelerations and yaw rate 0.
TEST_F(EngineTest, StandingResultHasNoMotion) {
    startDriving();
    m_Engine->motion().m_SpeedMean.add(20.0f);
    m_Engine->motion().m_YawRateMean.add(3.0f);
    // This first confirms that the seeded mean reaches the result while moving; otherwise the
    // zeros below would prove nothing.
    EXPECT_EQ(m_Engine->createResult().speed(), 20.0f);
    // The means still hold 20 and 3 after this, so the zeros in the next result come from the
    // moving flag, not from empty means.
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
        // The cast yields null exactly when the engine is not a DeadReckoningCalibrationA, which
        // is expected for mode 2 alone; 0, 1 and 3 all give the calibrating engine.
        EXPECT_EQ(dynamic_cast<DeadReckoningCalibrationA*>(engine.get()) == nullptr, mode == 2);
    }
    // Without a mode argument the factory also builds the calibrating engine.
    EXPECT_NE(dynamic_cast<DeadReckoningCalibrationA*>(ze::funit::positioning::createDeadReckoning({}).get()),
              nullptr);
}

// ------------------------------------------------------------ calibration management

TEST_F(EngineTest, CalibrationWithTheHeldUidIsNotTakenAgain) {
    // After an empty state the held UID is 0, which the warning for the first new calibration
    // names as the old one.
    m_Engine->start(Positioning::DeadReckoningState(), false);
    Positioning::Calibration calibration = defaults();
    calibration.set_calibration_uid(7);
    calibration.set_gyro_bias(0.5);
    m_Engine->setCalibration(calibration, true);
    EXPECT_EQ(warnings("setCalibration new UID=7, old UID=0"), 1);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.5);
    // The content changes but the UID stays 7. The engine compares only the UID, so the new bias
    // is ignored and no second warning is logged.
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
    // The held calibration has a bias of 0.7 at this point, so 0.0 shows that the defaults borrow
    // only its UID and none of its values.
    EXPECT_EQ(defaults().gyro_bias(), 0.0);
    Positioning::Calibration configured = defaults();
    // This UID differs from the held 9, so the comparison below would notice if the current UID
    // were written over a configured one.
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
    // Reading the calibration empties the record list, so a caller that needs the records must
    // keep this copy. Their order is the order in which they were added.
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
    // Asserted because a mileage that never left 0 would make the check after the reset
    // meaningless.
    ASSERT_GT(m_Engine->getMileage(), 0.0);
    m_Engine->createResult();
    m_Engine->resetCalibration();
    EXPECT_FALSE(m_Engine->isInitialized());
    EXPECT_EQ(debugs("resetCalibration() DeadReckoning status NO"), 1);
    ze::nav::geo::Wgs84 position;
    // Starting from 1.0 shows that getPosition really writes the heading even when the engine has
    // no position.
    double heading = 1.0;
    m_Engine->getPosition(position, heading);
    EXPECT_EQ(position.m_Longitude, 0.0);
    EXPECT_EQ(position.m_Latitude, 0.0);
    EXPECT_EQ(heading, 0.0);
    EXPECT_EQ(m_Engine->getMileage(), 0.0);
    EXPECT_EQ(m_Engine->getGyroBias(), 0.0);
    // The state may still contain a position message after the reset, but its latitude must then
    // be 0.
    EXPECT_FALSE(m_Engine->getState().has_position() && m_Engine->getState().position().latitude() != 0.0);
    // Nothing moves while the status is NO.
    drive(3100, 4000, 25);
    EXPECT_EQ(m_Engine->getMileage(), 0.0);
}
