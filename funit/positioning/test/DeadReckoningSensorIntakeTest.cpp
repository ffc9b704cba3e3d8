// The engine's sensor intake and supervision: wheel pulses, external speed,
// direction, sample timing and receive flags, origins, installation position
// and control commands.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"
#include "test/EngineTestFixture.h"
#include "test/GnssFix.h"

using ze::test::angularVelocitySample;
using ze::test::EngineTest;
using ze::test::extSpeedSample;
using ze::test::odometerSample;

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
