// The engine's motion integration: the gyroscope into the heading, the time
// update into position, speed and mileage, standstill and the start offset.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "geo/Angles.h"
#include "geo/Wgs84.h"
#include "positioning/Positioning.pb.h"
#include "test/EngineTestFixture.h"

using ze::test::angularVelocitySample;
using ze::test::EngineTest;
using ze::test::extSpeedSample;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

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
