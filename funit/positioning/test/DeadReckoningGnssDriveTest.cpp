#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/GnssFix.h"
#include "test/SensorSamples.h"
#include "test/LogRecording.h"
#include "test/TrajectorySimulator.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::test::CalibrationProbe;
using ze::test::SensorSimulator;
using ze::test::Trajectory;
using ze::test::VehicleState;

namespace {

constexpr double kLongitude = 10.0;
constexpr double kLatitude = 50.0;
constexpr uint32_t kStartMs = 1000;
constexpr double kSpeed = 50.0 / 3.6;  // m/s

// The sensors as built, unknown to the built-in calibration.
constexpr double kGyroScale = 1.02;
constexpr double kGyroBias = 0.4;  // deg/s, counter-clockwise
constexpr double kMetresPerPulse = 0.0412;
constexpr double kOdometerPreScale = 0.04;

// The built-in calibration with the gyroscope's sign.
Positioning::Calibration builtIn(DeadReckoningBase& engine) {
    Positioning::Calibration calibration;
    engine.getDefaultCalibration(calibration);
    calibration.set_prescale_gyro(-0.001);
    return calibration;
}

// 50 km/h through alternating left and right turns of 90 degrees, with
// straight stretches between them, after a standstill and a start.
Trajectory townDrive(double minutes, bool stops = true) {
    Trajectory road(0.0, 30.0);
    road.segment(10).segment(10, kSpeed / 10.0);
    double left = minutes * 60.0 - 20.0;
    for (int turn = 0; left > 0.0; ++turn) {
        const double straight = 15.0 + 10.0 * (turn % 3);
        road.segment(straight).segment(10, 0.0, turn % 2 == 0 ? 9.0 : -9.0);
        left -= straight + 10.0;
        if (turn % 6 == 5 && stops) {
            // A traffic light.
            road.segment(5, -kSpeed / 5.0).segment(20).segment(10, kSpeed / 10.0);
            left -= 35.0;
        }
    }
    return road;
}

ze::nav::geo::Wgs84 truePosition(const VehicleState& state) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(state.m_East, state.m_North);
    return p;
}

// The worker's order of things, with a fix every second.
ze::test::EngineDrive driveOf(DeadReckoningBase& engine, SensorSimulator& sim) {
    ze::test::EngineDrive drive(engine, sim, kMetresPerPulse);
    drive.gnss(1000).from(kStartMs);
    return drive;
}

SensorSimulator simulatorFor(const Trajectory& road) {
    SensorSimulator sim(road);
    sim.startAt(kStartMs)
        .origin(kLongitude, kLatitude)
        .gyroscopeScale(kGyroScale)
        .gyroscopeBias(0.0, 0.0, kGyroBias)
        .gyroscopeNoise(0.05)
        .gnssNoise(2.0, 0.5, 0.5)
        .gnssLatency(200);
    return sim;
}


const std::string kLog = "ze::funit::positioning::DeadReckoningBase";

double positionError(const DeadReckoningBase& engine, const SensorSimulator& sim, uint32_t ms) {
    return engine.getCurrentPosition().distance(truePosition(sim.state(ms)));
}

// A fresh engine on the built-in calibration, not initialised: the first
// fix places it.
void startUncalibrated(CalibrationProbe& engine) {
    engine.start(ze::test::engineState(engine, builtIn(engine), 0.0, 0.0, 0.0f, false), false);
}

class GnssDriveLogTest : public ze::test::RecordedLogTest {
protected:
    int warningsStartingWith(const std::string& prefix) const {
        return m_Recorder->countStartingWith(kLog, ze::base::log::kLevelWarn, prefix);
    }
};

}  // namespace

// Ten minutes of town driving with traffic lights, GNSS with a wandering
// error of 2 m, 0.5 km/h, 0.5 degrees and 200 ms latency. The wheel scale
// and the gyroscope bias are learned; the gyroscope scale only starts to
// move toward the truth: with the built-in noise the bias state takes most
// of each heading offset, and ten minutes take the scale a few hundredths
// of the 2 % that are missing. It must not move away from the truth.
TEST(DeadReckoningGnssDrive, CalibrationConverges) {
    CalibrationProbe engine;
    startUncalibrated(engine);
    SensorSimulator sim = simulatorFor(townDrive(11));
    ze::test::EngineDrive drive = driveOf(engine, sim);
    double worst = 0.0;
    drive.run(kStartMs + 60000);
    EXPECT_EQ(engine.getStatus(), DeadReckoningBase::kStatusInitialized);
    drive.run(kStartMs + 600000, [&](uint32_t ms) { worst = std::max(worst, positionError(engine, sim, ms)); });

    EXPECT_NEAR(engine.getWheelScale(), kMetresPerPulse / kOdometerPreScale, 0.005);
    // The bias as the engine applies it: before its gyroscope scale.
    EXPECT_NEAR(engine.getGyroBias(), -kGyroBias, 0.01);
    EXPECT_LT(engine.getGyroScale(), 1.0);
    EXPECT_GT(engine.getGyroScale(), 1.0 / kGyroScale);
    EXPECT_LT(positionError(engine, sim, drive.now() - 50), 10.0);
    EXPECT_LT(worst, 15.0);
    for (const double value : {engine.getGyroScale(), engine.getGyroBias(), engine.getWheelScale()}) {
        EXPECT_TRUE(std::isfinite(value));
    }
}

// From a fix on, GNSS puts the vehicle 2.1 km away (a ferry, a tow, a
// receiver that was wrong before): the engine restarts from that very fix
// and from then on follows GNSS there; the restart is urgent once.
TEST_F(GnssDriveLogTest, JumpOf2100MetresRestartsAtOnce) {
    CalibrationProbe engine;
    startUncalibrated(engine);
    SensorSimulator sim = simulatorFor(townDrive(5));
    ze::test::EngineDrive drive = driveOf(engine, sim);
    drive.run(kStartMs + 180000);
    ASSERT_LT(positionError(engine, sim, drive.now() - 50), 15.0);
    const uint32_t jumpMs = drive.now() + 1000 - drive.now() % 1000;
    const auto shifted = [](const ze::nav::geo::Wgs84& p) {
        ze::nav::geo::Wgs84 q = p;
        q.moveBy(2100.0, 0.0);
        return q;
    };
    drive.gnss(1000, [&](Sensors::Gps& fix) {
        ze::nav::geo::Wgs84 p = shifted(ze::funit::positioning::BaseConverter::fromPosition(fix.gps_base().position()));
        fix.mutable_gps_base()->mutable_position()->set_longitude(p.m_Longitude);
        fix.mutable_gps_base()->mutable_position()->set_latitude(p.m_Latitude);
    });
    bool checked = false;
    drive.run(kStartMs + 240000, [&](uint32_t ms) {
        if (ms == jumpMs) {
            // Taken from the fix that raised it.
            EXPECT_LT(engine.getCurrentPosition().distance(shifted(truePosition(sim.state(ms - 200)))), 10.0);
            EXPECT_EQ(warningsStartingWith("Request urgent DR restart, deviation: 2"), 1);
            checked = true;
        }
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(warningsStartingWith("Request urgent DR restart"), 1);
    EXPECT_LT(engine.getCurrentPosition().distance(shifted(truePosition(sim.state(drive.now() - 50)))), 15.0);
    EXPECT_EQ(engine.getStatus(), DeadReckoningBase::kStatusInitialized);
    EXPECT_FALSE(engine.restart().m_ResetRequested) << "restarted from a good fix since";
}

// The dead-reckoned position jumps off the track while GNSS is steady:
// beyond the heading-and-distance test (230 m with the heading difference)
// the heading case restarts the engine, below it the distance case does.
TEST_F(GnssDriveLogTest, DriftRestartsFromGnss) {
    struct Case {
        double m_Shift;  // metres to the east
        const char* m_Warning;
    };
    for (const Case& c : {Case{300.0, "Request DR restart, deviation: "},
                          Case{150.0, "Request DR restart distance Condition, deviation: "}}) {
        SCOPED_TRACE(c.m_Shift);
        const int before = warningsStartingWith(c.m_Warning);
        CalibrationProbe engine;
        startUncalibrated(engine);
        SensorSimulator sim = simulatorFor(townDrive(5));
        ze::test::EngineDrive drive = driveOf(engine, sim);
        uint32_t shiftMs = 0;
        drive.run(kStartMs + 270000, [&](uint32_t ms) {
            if (shiftMs == 0 && ms > kStartMs + 180000 && ms % 1000 == 500 &&
                engine.appraisal().m_HeadingStability.getValue() > 0.99 &&
                engine.restart().m_GnssSpeedDiffCount.isTrue()) {
                shiftMs = ms;
                engine.motion().m_Position.moveBy(c.m_Shift, 0.0);
            }
            if (shiftMs != 0 && ms == shiftMs + 2500) {
                EXPECT_EQ(warningsStartingWith(c.m_Warning) - before, 1);
                EXPECT_LT(positionError(engine, sim, ms), 15.0);
            }
        });
        ASSERT_NE(shiftMs, 0u);
        EXPECT_FALSE(engine.restart().m_ResetRequested);
        EXPECT_LT(positionError(engine, sim, drive.now() - 50), 15.0);
    }
    EXPECT_EQ(warningsStartingWith("Request urgent DR restart"), 0);
}

// Without gyroscope the GNSS course becomes the heading; when the speed
// signal stops, the GNSS speed becomes the pulse rate. Both modes end when
// the sensors come. (Without any speed signal before, the error circle sees
// the engine standing and calls every fix multipath: the odometer mode
// needs a speed that once was.)
TEST_F(GnssDriveLogTest, GnssOnlyModes) {
    CalibrationProbe engine;
    startUncalibrated(engine);
    SensorSimulator sim(townDrive(4, false));
    sim.startAt(kStartMs).origin(kLongitude, kLatitude).gnssNoise(1.0, 0.3, 0.3);
    const uint32_t speedEndMs = kStartMs + 60000;
    double worst = 0.0;
    for (uint32_t ms = kStartMs; ms <= kStartMs + 150000; ms += 100) {
        if (ms < speedEndMs) {
            engine.setExtSpeed(sim.extSpeed(ms));
        }
        if (ms % 1000 == 0) {
            Sensors::Gps fix = sim.gnss(ms);
            engine.setGps(fix);
        }
        engine.timeUpdate(ms);
        if (engine.isResultDue()) {
            engine.createResult();
        }
        if (ms > kStartMs + 40000) {
            worst = std::max(worst, positionError(engine, sim, ms));
        }
    }
    const auto debugs = [this](const char* text) { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); };
    EXPECT_EQ(debugs("Start GPS only mode ANGULAR VELOCITY"), 1);
    EXPECT_EQ(debugs("Start GPS only mode ODOMETER"), 1);
    EXPECT_NEAR(engine.getMileage(), sim.state(kStartMs + 150000).m_Travelled, 30.0);
    EXPECT_LT(worst, 30.0) << "a second of a turn without gyroscope lies between two fixes";

    ze::test::EngineDrive drive = driveOf(engine, sim);
    drive.from(kStartMs + 150000);
    drive.run(kStartMs + 160000);
    EXPECT_EQ(debugs("Stop GPS only mode ODOMETER"), 1);
    EXPECT_EQ(debugs("Stop GPS only mode ANGULAR VELOCITY"), 1);
}

// The position error at the end of 60 s outages at 50 km/h with turns and
// traffic lights, after ten minutes of calibration drive, as a share of
// the distance driven in the outage; GNSS returns for 67 s between them.
// The figures are printed; the bound only catches a collapse.
TEST(DeadReckoningGnssDrive, OutageAccuracy) {
    CalibrationProbe engine;
    startUncalibrated(engine);
    constexpr int kOutages = 8;
    SensorSimulator sim = simulatorFor(townDrive(30));
    std::vector<uint32_t> starts;
    for (int k = 0; k < kOutages; ++k) {
        starts.push_back(kStartMs + 600000 + static_cast<uint32_t>(k) * 127000);
        sim.gnssOutage(starts.back(), starts.back() + 60000);
    }
    ze::test::EngineDrive drive = driveOf(engine, sim);
    std::vector<double> shares;
    for (uint32_t from : starts) {
        drive.run(from + 59950);
        const uint32_t end = drive.now() - 50;
        const double driven = sim.state(end).m_Travelled - sim.state(from).m_Travelled;
        const double error = positionError(engine, sim, end);
        shares.push_back(100.0 * error / driven);
        std::printf("outage from %6.1f s: %6.1f m driven, error %5.1f m = %4.2f %%\n", from / 1000.0, driven, error,
                    shares.back());
    }
    std::vector<double> sorted = shares;
    std::sort(sorted.begin(), sorted.end());
    const double median = 0.5 * (sorted[kOutages / 2 - 1] + sorted[kOutages / 2]);
    std::printf("outage error: median %.2f %%, worst %.2f %% of the distance driven\n", median, sorted.back());
    ::testing::Test::RecordProperty("median_percent", std::to_string(median));
    ::testing::Test::RecordProperty("worst_percent", std::to_string(sorted.back()));
    EXPECT_LT(median, 3.0);
    EXPECT_LT(sorted.back(), 5.0);
}

namespace {

// Samples of every kind with random, extreme and non-finite values, and
// time stamps that mostly advance, sometimes jump or go back.
class SampleFuzzer {
public:
    explicit SampleFuzzer(uint32_t seed) : m_Random(seed) {}

    void feed(DeadReckoningBase& engine) {
        advance();
        switch (pick(6)) {
            case 0:
                engine.setAngularVelocity(ze::test::angularVelocitySample(m_Time, anyInt(), anyInt(), anyInt()));
                break;
            case 1: {
                m_Pulses += pick(4) == 0 ? static_cast<uint32_t>(anyInt()) : pick(40);
                engine.setOdometer(ze::test::odometerSample(m_Time, m_Pulses, pick(8) == 0));
                break;
            }
            case 2:
                engine.setAcceleration(ze::test::accelerationSample(m_Time, anyInt(), anyInt(), anyInt()));
                break;
            case 3:
                engine.setExtSpeed(ze::test::extSpeedSample(m_Time, static_cast<float>(anyDouble()), pick(8) == 0));
                break;
            case 4: {
                Sensors::Gps fix = gps();
                engine.setGps(fix);
                break;
            }
            default:
                engine.timeUpdate(pick(10) == 0 ? static_cast<uint32_t>(anyInt()) : engine.getTime());
                break;
        }
    }
    uint32_t time() const { return m_Time; }

private:
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_Random); }
    int32_t anyInt() {
        switch (pick(5)) {
            case 0: return std::numeric_limits<int32_t>::min();
            case 1: return std::numeric_limits<int32_t>::max();
            case 2: return 0;
            case 3: return std::uniform_int_distribution<int32_t>(-20000, 20000)(m_Random);
            default: return std::uniform_int_distribution<int32_t>()(m_Random);
        }
    }
    double anyDouble() {
        static const double kExtremes[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(), 1e30, -1e30,
                                           std::numeric_limits<float>::max(), std::numeric_limits<double>::max(),
                                           std::numeric_limits<double>::denorm_min(), 1200.0, -450.0};
        if (pick(3) == 0) {
            return kExtremes[pick(sizeof(kExtremes) / sizeof(kExtremes[0]))];
        }
        return std::uniform_real_distribution<double>(-400.0, 400.0)(m_Random);
    }
    void advance() {
        switch (pick(40)) {
            case 0: m_Time = static_cast<uint32_t>(anyInt()); break;
            case 1: m_Time -= pick(3000); break;
            case 2: m_Time += pick(10000); break;
            default: m_Time += pick(60); break;
        }
    }
    Sensors::Gps gps() {
        ze::test::GnssFix fix(m_Time);
        fix.type(static_cast<Sensors::GpsBase::FixType>(pick(4)));
        if (pick(6) != 0) {
            // Mostly near one place, so that the audits and restarts run.
            const bool near = pick(3) != 0;
            fix.at(near ? kLongitude + 0.001 * std::uniform_real_distribution<double>(-1, 1)(m_Random) : anyDouble(),
                   near ? kLatitude + 0.001 * std::uniform_real_distribution<double>(-1, 1)(m_Random) : anyDouble(),
                   static_cast<float>(pick(2) == 0 ? anyDouble() : 100.0));
        }
        fix.speed(static_cast<float>(pick(2) == 0 ? anyDouble() : 40.0)).heading(static_cast<float>(anyDouble()));
        fix.dop(static_cast<float>(anyDouble()), static_cast<float>(anyDouble()));
        Sensors::Gps sample = fix;
        sample.mutable_gps_quality()->set_pdop(static_cast<float>(pick(2) == 0 ? anyDouble() : 1.0));
        sample.mutable_gps_base()->set_fix_timestamp(pick(4) == 0 ? static_cast<uint32_t>(anyInt()) : m_Time);
        const uint32_t satellites = pick(14);
        for (uint32_t k = 0; k < satellites; ++k) {
            Sensors::GpsSatellites::SatInfo& info = *sample.mutable_gps_satellites()->add_sat_info();
            info.set_snr(pick(2) == 0 ? static_cast<uint32_t>(anyInt()) : 20 + pick(30));
            info.set_elevation(static_cast<uint32_t>(anyInt()));
            info.set_azimuth(static_cast<uint32_t>(anyInt()));
            info.set_residual(anyInt());
            info.set_flags(pick(4) == 0 ? static_cast<uint32_t>(anyInt()) : 1);
        }
        sample.mutable_gps_satellites()->set_satellite_count(pick(2) == 0 ? static_cast<uint32_t>(anyInt())
                                                                          : satellites);
        for (uint32_t k = pick(3); k > 0; --k) {
            Sensors::GpsAppraise::MatchPosition& match = *sample.mutable_gps_appraise()->add_match_position();
            match.set_quality(static_cast<float>(pick(2) == 0 ? anyDouble() : 95.0));
            match.mutable_position()->set_longitude(pick(2) == 0 ? anyDouble() : kLongitude);
            match.mutable_position()->set_latitude(pick(2) == 0 ? anyDouble() : kLatitude);
        }
        return sample;
    }

    std::mt19937 m_Random;
    uint32_t m_Time = 1000;
    uint32_t m_Pulses = 0;
};

bool isFinite(const Positioning::DeadReckoning& result) {
    const Base::Position& p = result.position();
    return std::isfinite(p.latitude()) && std::isfinite(p.longitude()) && std::isfinite(p.altitude()) &&
           std::isfinite(result.heading()) && std::isfinite(result.speed()) && std::isfinite(result.mileage()) &&
           std::isfinite(result.distance()) && std::isfinite(result.yaw_rate()) && std::isfinite(result.pitch()) &&
           std::isfinite(result.longitudinal_acceleration()) && std::isfinite(result.lateral_acceleration());
}

std::string describe(const Positioning::DeadReckoning& r) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "lat %g lon %g alt %g heading %g speed %g mileage %g distance %g yaw %g pitch %g acc %g %g",
                  r.position().latitude(), r.position().longitude(), static_cast<double>(r.position().altitude()),
                  static_cast<double>(r.heading()), static_cast<double>(r.speed()), r.mileage(),
                  static_cast<double>(r.distance()), static_cast<double>(r.yaw_rate()), static_cast<double>(r.pitch()),
                  static_cast<double>(r.longitudinal_acceleration()), static_cast<double>(r.lateral_acceleration()));
    return text;
}

}  // namespace

// Twenty simulated minutes of garbage from every sensor, then a sane drive:
// nothing crashes, every result is finite, and the engine finds the
// vehicle again.
TEST(DeadReckoningGnssDrive, GarbageThenRecovery) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        CalibrationProbe engine;
        startUncalibrated(engine);
        SampleFuzzer fuzzer(seed);
        int results = 0;
        for (int k = 0; k < 20 * 60 * 20 * 3; ++k) {
            fuzzer.feed(engine);
            if (engine.isResultDue()) {
                const Positioning::DeadReckoning& result = engine.createResult();
                ASSERT_TRUE(isFinite(result)) << describe(result) << " after " << k;
                ++results;
            }
        }
        EXPECT_GT(results, 0);

        // The sane drive starts a while after the garbage's last time.
        const uint32_t start = (fuzzer.time() / 1000 + 600) % 4294000 * 1000;
        SensorSimulator sim(townDrive(6));
        sim.startAt(start)
            .origin(kLongitude + 0.01, kLatitude)
            .gyroscopeScale(kGyroScale)
            .gyroscopeBias(0.0, 0.0, kGyroBias)
            .gnssNoise(2.0, 0.5, 0.5);
        ze::test::EngineDrive drive = driveOf(engine, sim);
        drive.from(start);
        drive.run(start + 300000, [&](uint32_t) {
            if (engine.isResultDue()) {
                ASSERT_TRUE(isFinite(engine.createResult()));
            }
        });
        const ze::nav::geo::Wgs84 truth = [&] {
            ze::nav::geo::Wgs84 p = ze::test::at(kLongitude + 0.01, kLatitude);
            const VehicleState s = sim.state(drive.now() - 50);
            p.moveBy(s.m_East, s.m_North);
            return p;
        }();
        EXPECT_EQ(engine.getStatus(), DeadReckoningBase::kStatusInitialized);
        EXPECT_LT(engine.getCurrentPosition().distance(truth), 20.0);
        const Positioning::DeadReckoningState state = engine.getState();
        for (const double value : {state.calibration().gyro_scale(), state.calibration().gyro_bias(),
                                   state.calibration().wheel_scale(), static_cast<double>(state.heading())}) {
            EXPECT_TRUE(std::isfinite(value));
        }
    }
}
