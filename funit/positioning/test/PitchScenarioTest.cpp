#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DeadReckoning/PitchCalculator.h"
#include "test/GnssFix.h"
#include "test/SensorSamples.h"
#include "test/TrajectorySimulator.h"

using ze::funit::positioning::PitchCalculator;
using ze::test::accelerationSample;
using ze::test::angularVelocitySample;
using ze::test::extSpeedSample;
using ze::test::odometerSample;
using ze::test::SensorSimulator;
using ze::test::Trajectory;
using ze::test::VehicleState;

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;

// Feeds the calculator as the engine does, at 10 Hz: the speed, the
// accelerometer with the engine's yaw rate, lateral acceleration and
// heading, the gyroscope, then the standstill verdict; a GNSS fix with
// each full second.
class EngineDrive {
public:
    EngineDrive(PitchCalculator& calc, SensorSimulator& sim) : m_Calc(calc), m_Sim(sim) {}

    void tick(uint32_t ms) {
        const VehicleState truth = m_Sim.state(ms);
        if (ms % 1000 == 0) {
            m_Calc.setGps(m_Sim.gps(ms));
        }
        m_Calc.setExtSpeed(m_Sim.extSpeed(ms));
        const double lateral = truth.m_Speed * truth.m_YawRate * kDegToRad;
        m_Calc.setAcceleration(m_Sim.acceleration(ms), static_cast<float>(truth.m_YawRate), lateral,
                               truth.m_Heading, false);
        const Sensors::AngularVelocity gyro = m_Sim.angularVelocity(ms);
        m_Calc.setAngularVelocity(gyro, 0.0, 0.0);
        m_Calc.setStandstill(ms, truth.m_Speed == 0.0);
    }

private:
    PitchCalculator& m_Calc;
    SensorSimulator& m_Sim;
};

}  // namespace

// A vehicle parks level for 40 s (gyroscope and accelerometer biases,
// noise), drives a few metres, and parks tilted (roll 3, pitch 2 degrees)
// for a minute. The level standstill teaches the gyroscope biases; its end
// blends its mean accelerations into the accelerometer biases; the tilted
// standstill then shows its true attitude.
TEST(PitchScenario, TiltedStandstillConvergesToTheInjectedAttitudeAndBiases) {
    Trajectory road(0.0, 100.0);
    road.segment(40.0).segment(4.0, 0.5).segment(4.0, -0.5).tilt(2.0, 3.0).segment(60.0);
    SensorSimulator sim(road);
    const double gyroBias[3] = {0.4, -0.25, 0.6};
    sim.gyroscopeBias(gyroBias[0], gyroBias[1], gyroBias[2]).accelerometerBias(0.0, 0.15, -0.1);
    sim.accelerometerNoise(0.02).gyroscopeNoise(0.05);
    PitchCalculator calc;
    EngineDrive drive(calc, sim);
    const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
    const auto gyroBiasError = [&]() {
        return std::max({std::fabs(s.gyro_bias_x() - gyroBias[0]), std::fabs(s.gyro_bias_y() - gyroBias[1]),
                         std::fabs(s.gyro_bias_z() - gyroBias[2])});
    };
    for (uint32_t ms = 0; ms < 108000; ms += 100) {
        drive.tick(ms);
        if (ms == 40000) {
            // The mode-1 corrections shrink the bias covariance without
            // moving the biases, so the standstill corrections approach slowly.
            EXPECT_LT(gyroBiasError(), 0.1);
        }
        if (ms >= 43000) {
            ASSERT_NEAR(s.acc_bias_y(), 0.15, 0.005) << ms;
            ASSERT_NEAR(s.acc_bias_z(), -0.1, 0.005) << ms;
        }
        // 10 s after parking tilted, and from then on.
        if (ms >= 58000) {
            // The residual gyroscope bias, integrated over the 2 s of delay,
            // and the noise: within 0.4 degrees.
            ASSERT_NEAR(s.ahrs_roll(), 3.0, 0.4) << ms;
            ASSERT_NEAR(s.ahrs_pitch(), 2.0, 0.4) << ms;
            ASSERT_NEAR(s.ahrs_sensor_pitch(), 2.0, 0.4) << ms;
            ASSERT_NEAR(s.ahrs_yaw(), -100.0, 0.3) << ms;
            ASSERT_NEAR(s.pitch(), 2.0, 0.15) << ms;
        }
    }
    EXPECT_LT(gyroBiasError(), 0.05);
    // No usable GNSS pitch while crawling: the x bias is not learned.
    EXPECT_EQ(s.acc_x_bias(), 0.0f);
    EXPECT_EQ(s.acc_bias_x(), 0.0);
}

// 300 s at 15 m/s over hills of 4 degrees every 2 km: the filtered pitch
// lags the road by about 3 s (the pitch filter's time constant), which on
// these slopes is at most 0.6 degrees.
TEST(PitchScenario, DriveOverAHillFollowsTheRoadPitch) {
    Trajectory road(15.0, 45.0);
    road.hills(4.0, 2000.0);
    SensorSimulator sim(road);
    sim.gyroscopeBias(0.4, -0.25, 0.6).accelerometerNoise(0.03).gyroscopeNoise(0.05);
    PitchCalculator calc;
    EngineDrive drive(calc, sim);
    const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
    int validFixes = 0;
    for (uint32_t ms = 0; ms < 300000; ms += 100) {
        drive.tick(ms);
        const VehicleState truth = sim.state(ms);
        if (ms >= 20000) {
            ASSERT_NEAR(s.pitch(), truth.m_Pitch, 0.8) << ms;
            ASSERT_NEAR(calc.getWheelCorrection(), std::cos(truth.m_Pitch * kDegToRad), 1.5e-3) << ms;
            ASSERT_NEAR(calc.getSensorCorrection() * calc.getWheelCorrection(), 1.0, 1e-12) << ms;
        }
        // The GNSS pitch is the road's at the latest fix, while within 3 degrees.
        const double atFix = sim.state(ms / 1000 * 1000).m_RoadPitch;
        if (calc.isGnssPitchValid()) {
            ++validFixes;
            ASSERT_NEAR(s.gnss_pitch(), atFix, 1e-3) << ms;
        } else {
            ASSERT_GE(std::fabs(atFix), 2.999) << ms;
        }
        ASSERT_NEAR(s.acc_x_bias(), 0.0, 0.005) << ms;
    }
    EXPECT_GT(validFixes, 1000);
}

// One run, then every field of the spatial result checked: a level
// standstill that starts the attitude filter, then 20 s accelerating at
// 0.5 m/s^2 up a hill on a road banked by 2 degrees.
TEST(PitchScenario, SpatialResultCarriesEveryFieldOfOneRun) {
    Trajectory road(0.0, 100.0);
    road.segment(30.0).tilt(0.0, 2.0).segment(20.0, 0.5).hills(3.5, 250.0);
    SensorSimulator sim(road);
    sim.gyroscopeBias(0.4, -0.25, 0.6).accelerometerBias(0.0, 0.1, -0.05);
    sim.accelerometerNoise(0.02).gyroscopeNoise(0.05);
    PitchCalculator calc;
    EngineDrive drive(calc, sim);
    const uint32_t last = 49900;
    for (uint32_t ms = 0; ms <= last; ms += 100) {
        drive.tick(ms);
        if (ms % 1000 == 0) {
            calc.nextSpatialSequence();
        }
    }
    const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
    Positioning::Calibration cal;
    calc.getCalibration(cal);
    const Positioning::AHRS2Calibration& attitude = cal.ahrs2_calibration();
    const VehicleState now = sim.state(last);
    const VehicleState delayed = sim.state(last - 2000);  // the filtered sample, 20 behind

    EXPECT_EQ(s.header().status(), Base::STATUS_VALID);
    EXPECT_EQ(s.header().timestamp(), last);
    EXPECT_EQ(s.header().counter(), 50u);
    EXPECT_FALSE(s.has_position_2());
    EXPECT_FLOAT_EQ(s.speed(), static_cast<float>(static_cast<double>(sim.extSpeed(last).speed()) * 3.6));
    EXPECT_EQ(s.value_4(), 0.0f);
    EXPECT_EQ(s.pitch(), cal.spatial_dr_calibration().pitch());
    EXPECT_NEAR(s.pitch(), now.m_Pitch, 1.5);  // the filter's lag on a changing slope
    EXPECT_EQ(s.value_6(), 0.0f);
    EXPECT_EQ(s.value_7(), 0.0);
    EXPECT_EQ(s.value_8(), 0.0f);
    EXPECT_NEAR(s.speed_acceleration(), 0.5, 1e-3);
    EXPECT_NEAR(s.ahrs_angle_3(), delayed.m_Roll, 0.5);
    EXPECT_NEAR(s.gnss_pitch(), sim.state(49000).m_RoadPitch, 1e-3);
    EXPECT_NE(s.gnss_pitch(), 0.0f);
    EXPECT_NEAR(s.measured_pitch(), now.m_Pitch, 0.5);
    EXPECT_EQ(s.acc_x_bias(), cal.spatial_dr_calibration().acc_x_bias());
    EXPECT_EQ(s.value_14(), 0.0f);
    EXPECT_NEAR(s.ahrs_pitch(), now.m_Pitch, 0.5);
    EXPECT_NEAR(s.aux_acceleration(), 0.5, 1e-3);
    EXPECT_EQ(s.value_17(), 0.0f);
    EXPECT_EQ(s.ahrs_sensor_pitch(), static_cast<float>(attitude.pitch()));
    EXPECT_NEAR(s.ahrs_sensor_pitch(), delayed.m_Pitch, 0.5);
    // Current and filtered pitch are told apart on this slope.
    EXPECT_GT(std::fabs(s.ahrs_pitch() - s.ahrs_sensor_pitch()), 0.5);
    // The engine's heading corrects the yaw that the z bias, 30 s learned, drifts.
    EXPECT_NEAR(s.ahrs_yaw(), -100.0, 0.6);
    EXPECT_NEAR(s.ahrs_roll(), 2.0, 0.5);
    EXPECT_EQ(s.gyro_bias_x(), attitude.gyro_bias_x());
    EXPECT_EQ(s.gyro_bias_y(), attitude.gyro_bias_y());
    EXPECT_EQ(s.gyro_bias_z(), attitude.gyro_bias_z());
    EXPECT_NEAR(s.gyro_bias_x(), 0.4, 0.1);
    EXPECT_NEAR(s.gyro_bias_y(), -0.25, 0.1);
    EXPECT_NEAR(s.gyro_bias_z(), 0.6, 0.1);
    EXPECT_EQ(s.acc_bias_x(), attitude.acc_bias_x());
    EXPECT_EQ(static_cast<float>(s.acc_bias_x()), s.acc_x_bias());
    EXPECT_EQ(s.acc_bias_y(), attitude.acc_bias_y());
    EXPECT_EQ(s.acc_bias_z(), attitude.acc_bias_z());
    EXPECT_NEAR(s.acc_bias_y(), 0.1, 0.005);
    EXPECT_NEAR(s.acc_bias_z(), -0.05, 0.005);
}

namespace {

// Every number the calculator publishes or stores.
void expectFiniteOutputs(PitchCalculator& calc, int step) {
    const Positioning::SpatialDeadReckoning& s = calc.getSpatialDeadReckoning();
    const double published[] = {s.speed(),
                                s.pitch(),
                                s.speed_acceleration(),
                                s.ahrs_angle_3(),
                                s.gnss_pitch(),
                                s.measured_pitch(),
                                s.acc_x_bias(),
                                s.ahrs_pitch(),
                                s.aux_acceleration(),
                                s.ahrs_sensor_pitch(),
                                s.ahrs_yaw(),
                                s.ahrs_roll(),
                                s.gyro_bias_x(),
                                s.gyro_bias_y(),
                                s.gyro_bias_z(),
                                s.acc_bias_x(),
                                s.acc_bias_y(),
                                s.acc_bias_z(),
                                calc.getSpeed(),
                                calc.getSpeedAcceleration(),
                                calc.getSensorCorrection(),
                                calc.getWheelCorrection()};
    for (size_t i = 0; i < sizeof(published) / sizeof(published[0]); ++i) {
        ASSERT_TRUE(std::isfinite(published[i])) << "output " << i << " at step " << step;
    }
    Positioning::Calibration cal;
    calc.getCalibration(cal);
    const Positioning::SpatialDRCalibration& pitch = cal.spatial_dr_calibration();
    ASSERT_TRUE(std::isfinite(pitch.pitch()) && std::isfinite(pitch.acc_x_bias())) << step;
    for (const double v : pitch.covariance()) {
        ASSERT_TRUE(std::isfinite(v)) << step;
    }
    const Positioning::AHRS2Calibration& a = cal.ahrs2_calibration();
    const double stored[] = {a.yaw(),        a.pitch(),      a.roll(),       a.gyro_bias_x(), a.gyro_bias_y(),
                             a.gyro_bias_z(), a.acc_bias_x(), a.acc_bias_y(), a.acc_bias_z()};
    for (const double v : stored) {
        ASSERT_TRUE(std::isfinite(v)) << step;
    }
    for (const double v : a.covariance()) {
        ASSERT_TRUE(std::isfinite(v)) << step;
    }
}

}  // namespace

// Zero, huge, NaN and infinite samples and arguments, repeated, backwards
// and wrapping time stamps, mixed with quiet standstills that let both
// filters run: no published or stored number is ever NaN or infinite.
TEST(PitchScenario, ExtremeInputsNeverYieldNonFiniteOutputs) {
    const float fInf = std::numeric_limits<float>::infinity();
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    // 2e-5 (a yaw rate) and 1e300 (a lateral acceleration) overflow the
    // lever-arm term.
    const std::vector<float> floats = {0.0f, 12.5f, -3.0f, 2e-5f, 1e38f, -1e38f, fInf, -fInf, fNaN, 1e-45f};
    const std::vector<double> doubles = {0.0, 3.0, -40.0, 1e300, -1e300, dInf, -dInf, dNaN, 1e-300};
    const std::vector<int32_t> ints = {0, 1000, -1000, INT32_MAX, INT32_MIN};
    const std::vector<uint32_t> pulses = {0u, 12345u, UINT32_MAX};
    // Time steps: repeated, normal, tiny, backwards, a long gap, half the range.
    const std::vector<uint32_t> steps = {0u, 100u, 1u, UINT32_MAX, 5000u, 0x80000000u};

    std::mt19937 rng(5);
    const auto pick = [&rng](const auto& table) { return table[rng() % table.size()]; };
    PitchCalculator calc;
    Sensors::InstallationPosition lever;
    lever.mutable_inst_acc_3d()->mutable_inst_angles()->set_pitch(-8.0f);
    lever.mutable_inst_acc_3d()->mutable_inst_position()->set_x(120);
    lever.mutable_inst_acc_3d()->mutable_inst_position()->set_y(-40);
    calc.setInstallationPosition(lever, true);

    uint32_t t = 0;
    bool attitudeRan = false;
    for (int step = 0; step < 40000; ++step) {
        if (step % 400 < 60) {
            // A quiet standstill: the chains fill and the attitude filter starts.
            t += 100;
            calc.setExtSpeed(extSpeedSample(t, 0.0f));
            calc.setAcceleration(accelerationSample(t, 0, 0, 1000), 0.0f, 0.0, 90.0, true);
            calc.setAngularVelocity(angularVelocitySample(t, 0, 0, 0), 0.0, 0.0);
            calc.setStandstill(t, true);
            attitudeRan = attitudeRan || calc.getSpatialDeadReckoning().ahrs_yaw() != 0.0f;
        } else {
            t += pick(steps);
            switch (rng() % 9) {
            case 0: {
                calc.setExtSpeed(extSpeedSample(t, pick(floats), rng() % 2 == 0));
                break;
            }
            case 1: {
                calc.setOdometer(odometerSample(t, pick(pulses)), pick(doubles), pick(floats), rng() % 2 == 0);
                break;
            }
            case 2: {
                Sensors::Gps fix = ze::test::GnssFix(t)
                                       .at(10.0, 50.0, pick(floats))
                                       .speed(pick(floats))
                                       .velocity(pick(floats), pick(floats), pick(floats));
                calc.setGps(fix);
                break;
            }
            case 3:
            case 4: {
                calc.setAcceleration(accelerationSample(t, pick(ints), pick(ints), pick(ints)), pick(floats),
                                     pick(doubles), pick(doubles), rng() % 2 == 0);
                break;
            }
            case 5:
            case 6: {
                calc.setAngularVelocity(angularVelocitySample(t, pick(ints), pick(ints), pick(ints)), pick(doubles),
                                        pick(doubles));
                calc.setStandstill(t, rng() % 2 == 0);
                break;
            }
            case 7: {
                Sensors::InstallationPosition p = lever;
                Sensors::InstAngles& angles = *p.mutable_inst_gyro()->mutable_inst_angles();
                angles.set_pitch(pick(floats));
                angles.set_roll(pick(floats));
                p.mutable_inst_acc_3d()->mutable_inst_angles()->set_yaw(pick(floats));
                calc.setInstallationPosition(p, rng() % 4 == 0);
                break;
            }
            default: {
                Positioning::SpatialDRCalibration stored;
                stored.set_pitch(pick(floats));
                stored.set_acc_x_bias(pick(floats));
                for (int i = 0; i < 4; ++i) {
                    stored.add_covariance(pick(doubles));
                }
                calc.setCalibration(stored);
                Positioning::AHRS2Calibration attitude;
                attitude.set_yaw(pick(doubles));
                attitude.set_pitch(pick(doubles));
                attitude.set_gyro_bias_z(pick(floats));
                for (int i = 0; i < 36; ++i) {
                    attitude.add_covariance(i % 7 == 0 ? pick(doubles) : 0.0);
                }
                calc.setAhrs2Calibration(attitude);
                break;
            }
            }
        }
        expectFiniteOutputs(calc, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_TRUE(attitudeRan);
}
