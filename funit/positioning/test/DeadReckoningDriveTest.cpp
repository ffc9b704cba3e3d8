#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/SimpleDeadReckoning.h"
#include "geo/Angles.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/LogRecording.h"
#include "test/TrajectorySimulator.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::test::CalibrationProbe;
using ze::test::EngineDrive;
using ze::test::SensorSimulator;
using ze::test::SimpleProbe;
using ze::test::Trajectory;
using ze::test::VehicleState;

namespace {

const std::string kLog = "ze::funit::positioning::DeadReckoningBase";
constexpr double kLongitude = 10.0;
constexpr double kLatitude = 50.0;
constexpr uint32_t kStartMs = 1000;

// The sensors as built: a gyroscope that reads 2 % high with a bias of
// 0.4 deg/s about its z axis (counter-clockwise positive, hence the
// negative pre-scale), wheels of 41.2 mm per pulse.
constexpr double kGyroScale = 1.02;
constexpr double kGyroBias = 0.4;
constexpr double kMetresPerPulse = 0.0412;
constexpr double kOdometerPreScale = 0.04;

// What the engine needs to integrate those sensors exactly.
Positioning::Calibration trueCalibration(DeadReckoningBase& engine) {
    Positioning::Calibration calibration;
    engine.getDefaultCalibration(calibration);
    calibration.set_prescale_gyro(-0.001);
    calibration.set_gyro_scale(1.0 / kGyroScale);
    calibration.set_gyro_bias(-kGyroBias / kGyroScale);
    calibration.set_prescale_odometer(kOdometerPreScale);
    calibration.set_wheel_scale(kMetresPerPulse / kOdometerPreScale);
    return calibration;
}

SensorSimulator simulatorFor(const Trajectory& road) {
    SensorSimulator sim(road);
    sim.startAt(kStartMs).origin(kLongitude, kLatitude).gyroscopeScale(kGyroScale).gyroscopeBias(0.0, 0.0, kGyroBias);
    return sim;
}

ze::nav::geo::Wgs84 truePosition(const VehicleState& state) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(state.m_East, state.m_North);
    return p;
}

double headingError(const DeadReckoningBase& engine, const VehicleState& state) {
    return std::fabs(ze::nav::geo::angleDifference(engine.getHeading() * ze::nav::geo::kRadToDeg, state.m_Heading));
}

struct Drive {
    std::string m_Name;
    Trajectory m_Road;
    double m_Seconds;
    // Anywhere along the way the position may trail the truth by the
    // pulse rate's lag (about a quarter of a second of driving, metres).
    double m_AlongTheWay;
};

// Standing, speeding up, the manoeuvre, braking to a stop, standing.
std::vector<Drive> drives() {
    return {
        {"straight", Trajectory(0.0, 30.0).segment(2).segment(5, 3.0).segment(60).segment(5, -3.0).segment(10), 82,
         4.0},
        {"circle", Trajectory(0.0, 30.0).segment(2).segment(5, 2.0).segment(30, 0.0, 12.0).segment(5, -2.0).segment(10),
         52, 4.5},
        {"figure eight",
         Trajectory(0.0, 30.0)
             .segment(2)
             .segment(5, 2.0)
             .segment(30, 0.0, 12.0)
             .segment(30, 0.0, -12.0)
             .segment(5, -2.0)
             .segment(10),
         82, 4.5},
    };
}

template <class Probe>
void checkDrive(const Drive& drive) {
    SCOPED_TRACE(drive.m_Name);
    Probe engine;
    engine.start(ze::test::engineState(engine, trueCalibration(engine), kLongitude, kLatitude, 30.0f), false);
    SensorSimulator sim = simulatorFor(drive.m_Road);
    EngineDrive run(engine, sim, kMetresPerPulse);
    double worst = 0.0;
    const uint32_t endMs = kStartMs + static_cast<uint32_t>(drive.m_Seconds * 1000.0);
    run.from(kStartMs).run(endMs, [&](uint32_t ms) {
        worst = std::max(worst, engine.getCurrentPosition().distance(truePosition(sim.state(ms))));
    });
    // Once stopped the lag is made up: what is left are the pulses' and
    // the gyroscope's quantisation and the step-wise integration.
    const VehicleState end = sim.state(endMs);
    EXPECT_LT(engine.getCurrentPosition().distance(truePosition(end)), 0.1);
    EXPECT_LT(worst, drive.m_AlongTheWay);
    EXPECT_LT(headingError(engine, end), 0.01);
    EXPECT_NEAR(engine.getMileage(), end.m_Travelled, 0.05);
    EXPECT_FALSE(engine.isMoving());
    // With the true calibration the standstill bias measurements find
    // nothing to correct.
    EXPECT_NEAR(engine.getGyroBias(), -kGyroBias / kGyroScale, 1e-3);
}

}  // namespace

// With the true calibration loaded, both engines follow the closed-form
// track; without GNSS neither has anything else to learn from.
TEST(DeadReckoningDrive, TrueCalibrationFollowsTheTrack) {
    for (const Drive& drive : drives()) {
        checkDrive<CalibrationProbe>(drive);
        checkDrive<SimpleProbe>(drive);
    }
}

namespace {

class DriveLogTest : public ze::test::RecordedLogTest {
protected:
    int debugCount(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); }
};

}  // namespace

// A drive that stops for 20 s with a gyroscope bias the calibration does
// not know. 15 slow steps after the wheels stop the engine stands (and
// recommends a save); 20 quiet gyroscope samples later the bias queue
// starts; once it spans 2 s, every fifth further sample yields one bias
// measurement, the mean of the five oldest; the first moving sample drops
// the queue.
TEST_F(DriveLogTest, StandstillStartsTheGyroBiasQueue) {
    const Trajectory road = Trajectory(0.0, 30.0).segment(2).segment(5, 2.0).segment(10).segment(5, -2.0).segment(20).segment(
        5, 2.0);
    int saves = 0;
    CalibrationProbe probe([&saves] { ++saves; });
    Positioning::Calibration calibration = trueCalibration(probe);
    calibration.set_gyro_bias(0.0);
    probe.start(ze::test::engineState(probe, calibration, kLongitude, kLatitude, 30.0f), false);
    SensorSimulator sim = simulatorFor(road);
    EngineDrive run(probe, sim, kMetresPerPulse);

    const uint32_t stopMs = kStartMs + 22000;  // the wheels stop
    uint32_t standstillMs = 0;
    int savesAtStandstill = 0;
    run.from(kStartMs).run(stopMs + 19950, [&](uint32_t ms) {
        if (ms > stopMs && standstillMs == 0 && !probe.isMoving()) {
            standstillMs = ms;
            savesAtStandstill = saves;
        }
    });
    // The pulse rate decays below 0.25 km/h within a few steps, then 15
    // slow steps.
    ASSERT_GT(standstillMs, stopMs + 1400);
    ASSERT_LT(standstillMs, stopMs + 2500);
    EXPECT_EQ(standstillMs % 100, 0u);

    std::vector<uint32_t> calls;
    for (const ze::test::HookCall& call : probe.m_HookCalls) {
        ASSERT_EQ(call.m_Hook, "GyroBias");
        EXPECT_EQ(call.m_Noise, 0.01);
        if (call.m_GyroTime > stopMs) {
            calls.push_back(call.m_GyroTime);
        }
    }
    // The gyroscope sample of the standstill step came before it; the next
    // twenty fill the autocorrelation mean, the twentieth is the first
    // queued one.
    const uint32_t firstQueued = standstillMs + 20 * 50;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), firstQueued + 2000 + 5 * 50);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i] - calls[i - 1], 5u * 50u);
    }
    // The first mean: five samples of the uncorrected bias rotation.
    const double biasRotation = -kGyroBias / kGyroScale * 0.05;
    EXPECT_NEAR(probe.m_HookCalls[probe.m_HookCalls.size() - calls.size()].m_Value, biasRotation, 1e-4);
    // The filter learns the bias the calibration lacked.
    EXPECT_NEAR(probe.getGyroBias(), -kGyroBias / kGyroScale, 0.05);
    EXPECT_EQ(saves - savesAtStandstill, 0) << "no save while standing still";

    // Driving on drops the queue: everything measured counts as used, the
    // newest two seconds are ignored.
    const size_t measured = calls.size();
    const size_t hookCalls = probe.m_HookCalls.size();
    run.run(stopMs + 25000);
    EXPECT_EQ(probe.m_HookCalls.size(), hookCalls);
    const std::vector<std::string> texts = m_Recorder->textsOf(kLog);
    const std::string bias = "Bias update used:" + std::to_string(5 * measured) + " ignored:";
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.compare(0, bias.size(), bias) == 0; }),
              1);
    EXPECT_TRUE(probe.isMoving());
}

// Every save the time update recommends, counted through the callback:
// the stop at the start, each time the mileage since the last save exceeds
// the mileage at that save (held in 50..10000 m), the stop at the end, and
// while standing a heading 5 degrees or more from the one saved (a
// turntable). Installation positions and control commands are the intake's
// (see the engine tests).
TEST_F(DriveLogTest, SaveRecommendationsOfADrive) {
    const Trajectory road = Trajectory(0.0, 0.0)
                                .segment(3)
                                .segment(5, 3.0)
                                .segment(60)
                                .segment(5, -3.0)
                                .segment(5)
                                .segment(10, 0.0, 9.0)  // turning on the spot
                                .segment(5);
    struct Save {
        uint32_t m_Ms;
        double m_Mileage;
        bool m_Moving;
    };
    std::vector<Save> saves;
    CalibrationProbe* engine = nullptr;
    uint32_t now = 0;
    CalibrationProbe probe([&] { saves.push_back({now, engine->getMileage(), engine->isMoving()}); });
    engine = &probe;
    probe.start(ze::test::engineState(probe, trueCalibration(probe), kLongitude, kLatitude, 0.0f), false);
    SensorSimulator sim = simulatorFor(road);
    EngineDrive run(probe, sim, kMetresPerPulse);
    // The callback runs inside the time update: the step's time is set
    // before it.
    std::vector<uint32_t> standstills;
    bool moving = true;
    run.from(kStartMs);
    for (uint32_t ms = kStartMs; ms <= kStartMs + 93000; ms += 50) {
        now = ms;
        run.run(ms);
        if (moving && !probe.isMoving()) {
            standstills.push_back(ms);
        }
        moving = probe.isMoving();
    }
    ASSERT_EQ(standstills.size(), 2u);

    std::vector<Save> mileageSaves;
    std::vector<Save> standingSaves;
    for (const Save& save : saves) {
        if (save.m_Ms == standstills[0] || save.m_Ms == standstills[1]) {
            continue;  // the standstill rule
        }
        (save.m_Moving ? mileageSaves : standingSaves).push_back(save);
    }
    EXPECT_EQ(saves.size(), 2 + mileageSaves.size() + standingSaves.size());
    // 0 -> above 50 -> above twice that ... up to the 1087.5 m driven;
    // results (and so the checks) come every 2 m.
    double last = 0.0;
    for (const Save& save : mileageSaves) {
        const double limit = std::min(std::max(last, 50.0), 10000.0);
        EXPECT_GT(save.m_Mileage - last, limit);
        EXPECT_LE(save.m_Mileage - last, limit + 2.2);
        last = save.m_Mileage;
    }
    EXPECT_EQ(mileageSaves.size(), 5u);
    EXPECT_EQ(debugCount("do SavePersistence - milage=" + std::to_string(static_cast<unsigned>(last)) +
                         ", dist=" + std::to_string(static_cast<unsigned>(last - mileageSaves[3].m_Mileage))),
              1);
    // Turning 90 degrees on the spot: a save each time the result heading
    // moved 5 degrees from the last saved one.
    EXPECT_GE(standingSaves.size(), 15u);
    EXPECT_LE(standingSaves.size(), 18u);
    for (const Save& save : standingSaves) {
        EXPECT_GT(save.m_Ms, standstills[1]);
    }
    EXPECT_LT(headingError(probe, sim.state(kStartMs + 93000)), 0.05);
}

namespace {

// 90 degree turns, left and right in turn, with 10 s straights between
// them, at 10 m/s after a start.
Trajectory blocks(int turns) {
    Trajectory road(0.0, 30.0);
    road.segment(2).segment(5, 2.0);
    for (int turn = 0; turn < turns; ++turn) {
        road.segment(10).segment(10, 0.0, turn % 2 == 0 ? 9.0 : -9.0);
    }
    return road.segment(10);
}

// Drives the engine to untilMs with an ideal GNSS fix every second: its
// position offsets through the filter's GNSS hook with the best fix's
// noise factor, and its heading offset too once the vehicle has been on a
// straight for a second (the engine's GNSS intake uses no heading while
// turning). onFix sees the engine after each fix.
void driveWithGnss(CalibrationProbe& engine, EngineDrive& run, const SensorSimulator& sim, uint32_t untilMs,
                   const std::function<void()>& onFix = {}) {
    while (run.now() <= untilMs) {
        const uint32_t ms = run.now() + 1000 - run.now() % 1000;
        run.run(ms);
        if (!engine.isMoving()) {
            continue;
        }
        const VehicleState truth = sim.state(ms);
        const double heading = engine.getHeading() * ze::nav::geo::kRadToDeg;
        double lateral = 0.0;
        double longitudinal = 0.0;
        engine.getCurrentPosition().offsetInHeadingFrame(truePosition(truth), heading, lateral, longitudinal);
        const bool straight = truth.m_YawRate == 0.0 && sim.state(ms - 1000).m_YawRate == 0.0;
        const double offset =
            straight ? ze::nav::geo::angleDifference(truth.m_Heading, heading) * ze::nav::geo::kDegToRad : 0.0;
        engine.measureGnss(lateral, longitudinal, offset, 1.0, false);
        if (onFix) {
            onFix();
        }
    }
}

}  // namespace

// A gyroscope that reads 2 % high, GNSS heading after every turn: the
// filter learns the scale. With a steady gyroscope bias (its system noise
// set low), ninety turns take the scale most of the way to the truth and
// not beyond it; with the built-in noise the bias state, which may wander
// by 1 deg/s per update at 20 samples a second, takes most of every
// heading offset and the scale moves far more slowly.
TEST(DeadReckoningDrive, GnssHeadingsTeachTheGyroscopeScale) {
    constexpr int kTurns = 90;
    CalibrationProbe engine;
    Positioning::Calibration calibration = trueCalibration(engine);
    calibration.set_gyro_scale(1.0);
    calibration.set_gyro_bias(0.0);
    Positioning::DeadReckoningState state =
        ze::test::engineState(engine, calibration, kLongitude, kLatitude, 30.0f);
    state.mutable_calibration_noise()->set_gyro_bias_sigma(0.0005);
    engine.start(state, false);
    SensorSimulator sim(blocks(kTurns));
    sim.startAt(kStartMs).origin(kLongitude, kLatitude).gyroscopeScale(kGyroScale).gyroscopeNoise(0.05);
    EngineDrive run(engine, sim, kMetresPerPulse);
    run.from(kStartMs);
    const double missing = 1.0 - 1.0 / kGyroScale;
    double furthest = 0.0;
    driveWithGnss(engine, run, sim, kStartMs + 7000 + kTurns * 20000,
                  [&] { furthest = std::max(furthest, (1.0 - engine.getGyroScale()) / missing); });
    const double learned = (1.0 - engine.getGyroScale()) / missing;
    EXPECT_GT(learned, 0.75);
    EXPECT_LT(furthest, 1.05);
    EXPECT_LT(headingError(engine, sim.state(run.now() - 50)), 0.5);
}

// The gyroscope bias that the calibration lacks is learned both ways,
// neither overshooting: standing (the mean rotation of queued samples)
// and driving without a stop (GNSS heading offsets after the turns).
TEST(DeadReckoningDrive, GyroBiasSettlesWithoutOvershoot) {
    struct Case {
        std::string m_Name;
        Trajectory m_Road;
        uint32_t m_Seconds;
        bool m_Gnss;
    };
    const std::vector<Case> cases = {
        {"standing", Trajectory(0.0, 30.0).segment(40), 40, false},
        {"driving", blocks(30), 7 + 30 * 20, true},
    };
    const double truth = -kGyroBias / kGyroScale;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CalibrationProbe engine;
        Positioning::Calibration calibration = trueCalibration(engine);
        calibration.set_gyro_bias(0.0);
        engine.start(ze::test::engineState(engine, calibration, kLongitude, kLatitude, 30.0f), false);
        SensorSimulator sim = simulatorFor(c.m_Road);
        EngineDrive run(engine, sim, kMetresPerPulse);
        run.from(kStartMs);
        double furthest = 0.0;
        const auto track = [&] { furthest = std::max(furthest, engine.getGyroBias() / truth); };
        const uint32_t untilMs = kStartMs + c.m_Seconds * 1000;
        if (c.m_Gnss) {
            driveWithGnss(engine, run, sim, untilMs, track);
        } else {
            run.run(untilMs, [&](uint32_t) { track(); });
        }
        EXPECT_NEAR(engine.getGyroBias() / truth, 1.0, 0.02);
        EXPECT_LT(furthest, 1.02);
    }
}
