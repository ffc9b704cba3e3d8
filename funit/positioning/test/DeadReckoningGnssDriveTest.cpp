#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "geo/Angles.h"
#include "test/DeadReckoningProbe.h"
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
Trajectory townDrive(double minutes) {
    Trajectory road(0.0, 30.0);
    road.segment(10).segment(10, kSpeed / 10.0);
    double left = minutes * 60.0 - 20.0;
    for (int turn = 0; left > 0.0; ++turn) {
        const double straight = 15.0 + 10.0 * (turn % 3);
        road.segment(straight).segment(10, 0.0, turn % 2 == 0 ? 9.0 : -9.0);
        left -= straight + 10.0;
    }
    return road;
}

ze::nav::geo::Wgs84 truePosition(const VehicleState& state) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(state.m_East, state.m_North);
    return p;
}

// The worker's order of things: gyroscope every 50 ms, odometer, time
// update and due result every 100 ms, GNSS every second while the
// simulator has a fix.
class GnssDrive {
public:
    GnssDrive(DeadReckoningBase& engine, SensorSimulator& sim) : m_Engine(engine), m_Sim(sim) {}

    void run(uint32_t untilMs, const std::function<void(uint32_t)>& onStep = {},
             const std::function<void(Sensors::Gps&)>& onFix = {}) {
        for (; m_Now <= untilMs; m_Now += 50) {
            m_Engine.setAngularVelocity(m_Sim.angularVelocity(m_Now));
            if (m_Now % 100 == 0) {
                m_Engine.setOdometer(m_Sim.odometer(m_Now, kMetresPerPulse));
                m_Engine.timeUpdate(m_Engine.getTime());
                if (m_Engine.isResultDue()) {
                    m_Engine.createResult();
                }
            }
            if (m_Now % 1000 == 0 && m_Sim.gnssAvailable(m_Now)) {
                Sensors::Gps fix = m_Sim.gnss(m_Now);
                if (onFix) {
                    onFix(fix);
                }
                m_Engine.setGps(fix);
            }
            if (onStep) {
                onStep(m_Now);
            }
        }
    }
    uint32_t now() const { return m_Now; }

private:
    DeadReckoningBase& m_Engine;
    SensorSimulator& m_Sim;
    uint32_t m_Now = kStartMs;
};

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

}  // namespace

TEST(DeadReckoningGnssDrive, Explore) {
    CalibrationProbe engine;
    engine.start(ze::test::engineState(engine, builtIn(engine), 0.0, 0.0, 0.0f, false), false);
    SensorSimulator sim = simulatorFor(townDrive(12));
    GnssDrive drive(engine, sim);
    for (int minute = 1; minute <= 10; ++minute) {
        drive.run(kStartMs + minute * 60000);
        const VehicleState s = sim.state(drive.now());
        std::printf("min %d status %d pos err %.2f head err %.2f gs %.7f gb %.5f ws %.5f P00 %.3g\n", minute, engine.getStatus(),
                    engine.getCurrentPosition().distance(truePosition(s)),
                    ze::nav::geo::angleDifference(engine.getHeading() * ze::nav::geo::kRadToDeg, s.m_Heading),
                    engine.getGyroScale(), engine.getGyroBias(), engine.getWheelScale(), engine.m_Covariance.at(0, 0));
        Positioning::Calibration c; engine.getCalibration(c); int h = 0, t3 = 0, t1 = 0;
        for (const auto& r : c.kalman_measurements()) { if (r.type() == 3) { ++t3; if (r.heading_value() != 0) ++h; } else if (r.type() == 1) ++t1; }
        std::printf("  t3 %d withheading %d t1 %d\n", t3, h, t1);
    }
    int gnss = 0, head = 0;
    for (const auto& c : engine.m_HookCalls) { if (c.m_Hook == "Gnss") { ++gnss; } else if (c.m_Hook == "Heading") { ++head; } }
    std::printf("gnss %d heading %d total %zu\n", gnss, head, engine.m_HookCalls.size());
    std::printf("targets gs %.5f gb %.5f ws %.5f\n", 1.0 / kGyroScale, -kGyroBias / kGyroScale,
                kMetresPerPulse / kOdometerPreScale);
}
