#pragma once

// Dead-reckoning engine test helpers. Needs the positioning library (link
// funit_positioning), its private headers (funit/positioning/src on the
// include path: the probe opens the engine's state) and, for EngineDrive,
// the trajectory simulator (link ze_testsupport_sensors).
//
//   EngineProbe<Engine>   an engine whose state (EngineState, by concern:
//                         calibration(), sensors(), motion(), gnss(),
//                         appraisal(), restart(), feedback()) and single
//                         steps are open to the test, and whose filter hooks
//                         record their calls before doing what the engine
//                         does; the one way tests reach an engine's inside
//   CalibrationProbe      the same for the six-state engine, with its
//                         filter matrices (filter(); include
//                         "DeadReckoning/SixStateFilter.h" to read them)
//   engineState           a stored state written in one expression
//   EngineDrive           feeds a simulated drive to an engine the way the
//                         positioning worker does: gyroscope and odometer
//                         samples, a time update and, when due, a result
//                         every step, and GNSS fixes when asked to
//
// Threads: test code, one thread.
//
// Example:
//   ze::test::CalibrationProbe engine;
//   engine.start(ze::test::engineState(engine, calibration, 10.0, 50.0, 90.0), false);
//   engine.motion().m_PulseRate = 25.0;    // arrange: 1 m/s at 0.04 m per pulse
//   ze::test::SensorSimulator sim(ze::test::Trajectory(10.0, 90.0).segment(60));
//   ze::test::EngineDrive drive(engine, sim, 0.04);
//   drive.run(60000);
//   EXPECT_EQ(engine.m_HookCalls.size(), 0u);

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/EngineState.h"
#include "DeadReckoning/SimpleDeadReckoning.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"
#include "test/TrajectorySimulator.h"

namespace ze::test {

struct HookCall {
    std::string m_Hook;  // "Gnss", "PositionOffsetY", "Heading", "GyroBias"
    double m_Value;      // the first argument
    double m_Noise;      // the noise factor
    uint32_t m_GyroTime; // ms of the engine's last gyroscope sample
};

template <class Engine>
class EngineProbe : public Engine {
public:
    explicit EngineProbe(ze::funit::positioning::PersistencyRecommendationCallback callback = {})
        : Engine(std::move(callback)) {}

    // Single steps.
    using Engine::applyAngularMapFeedback;
    using Engine::applyGnssMapFeedback;
    using Engine::checkSensorIntegrity;
    using Engine::decideRestart;
    using Engine::initPosition;
    using Engine::isVetoedByMap;
    using Engine::recoverHeadingByMapMatch;

    // The state, whole and by concern.
    using Engine::state;
    ze::funit::positioning::EngineCalibration& calibration() { return this->state().m_Calibration; }
    const ze::funit::positioning::EngineCalibration& calibration() const { return this->state().m_Calibration; }
    ze::funit::positioning::SensorIntake& sensors() { return this->state().m_Sensors; }
    const ze::funit::positioning::SensorIntake& sensors() const { return this->state().m_Sensors; }
    ze::funit::positioning::MotionState& motion() { return this->state().m_Motion; }
    const ze::funit::positioning::MotionState& motion() const { return this->state().m_Motion; }
    ze::funit::positioning::GnssIntake& gnss() { return this->state().m_Gnss; }
    ze::funit::positioning::GnssAppraisal& appraisal() { return this->state().m_Appraisal; }
    ze::funit::positioning::RestartDecision& restart() { return this->state().m_Restart; }
    ze::funit::positioning::MapFeedbackAndSaving& feedback() { return this->state().m_Feedback; }

    void measureGnss(double offsetY, double offsetX, double headingOffset, double noiseFactor,
                     bool holdCalibration) override {
        record("Gnss", offsetY, noiseFactor);
        Engine::measureGnss(offsetY, offsetX, headingOffset, noiseFactor, holdCalibration);
    }
    void measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) override {
        record("PositionOffsetY", offsetY, noiseFactor);
        Engine::measurePositionOffsetY(offsetY, referenceHeading, noiseFactor);
    }
    void measureHeading(double headingOffset, double noiseFactor) override {
        record("Heading", headingOffset, noiseFactor);
        Engine::measureHeading(headingOffset, noiseFactor);
    }
    void measureGyroBias(double bias, double noiseFactor) override {
        record("GyroBias", bias, noiseFactor);
        Engine::measureGyroBias(bias, noiseFactor);
    }

    std::vector<HookCall> m_HookCalls;

private:
    void record(const char* hook, double value, double noise) {
        m_HookCalls.push_back(HookCall{hook, value, noise, sensors().m_LastGyroTime});
    }
};

class CalibrationProbe : public EngineProbe<ze::funit::positioning::DeadReckoningCalibrationA> {
public:
    using EngineProbe::EngineProbe;

    using DeadReckoningCalibrationA::filter;
};

using SimpleProbe = EngineProbe<ze::funit::positioning::SimpleDeadReckoning>;

// A state as the engine stores one: calibration, the engine's default
// noise, position, heading in degrees, status.
inline Positioning::DeadReckoningState engineState(ze::funit::positioning::DeadReckoningBase& engine,
                                                   const Positioning::Calibration& calibration, double longitude,
                                                   double latitude, float heading, bool initialized = true) {
    Positioning::CalibrationNoise noise;
    engine.getDefaultCalibrationNoise(noise);
    Positioning::DeadReckoningState state;
    *state.mutable_calibration() = calibration;
    *state.mutable_calibration_noise() = noise;
    state.mutable_position()->set_longitude(longitude);
    state.mutable_position()->set_latitude(latitude);
    state.set_heading(heading);
    state.set_initialized(initialized ? 1 : 0);
    return state;
}

class EngineDrive {
public:
    // Odometer samples count pulses of metresPerPulse.
    EngineDrive(ze::funit::positioning::DeadReckoningBase& engine, SensorSimulator& simulator, double metresPerPulse)
        : m_Engine(engine), m_Simulator(simulator), m_MetresPerPulse(metresPerPulse) {}

    // Sample periods, ms; the time update runs with each odometer sample.
    EngineDrive& periods(uint32_t gyroscopeMs, uint32_t odometerMs) {
        m_GyroscopePeriod = gyroscopeMs;
        m_OdometerPeriod = odometerMs;
        return *this;
    }

    // The time of the first step, ms (a multiple of the odometer period).
    EngineDrive& from(uint32_t ms) {
        m_Now = ms;
        return *this;
    }

    // GNSS fixes (SensorSimulator::gnss) every periodMs while the simulator
    // has one, after the step's odometer sample; 0: none. onFix may change
    // each fix before the engine takes it.
    EngineDrive& gnss(uint32_t periodMs, std::function<void(Sensors::Gps&)> onFix = {}) {
        m_GnssPeriod = periodMs;
        m_OnFix = std::move(onFix);
        return *this;
    }

    // Steps from the current time up to and including `untilMs`; onStep
    // sees each step's time after its time update and result.
    void run(uint32_t untilMs, const std::function<void(uint32_t)>& onStep = {}) {
        for (; m_Now <= untilMs; m_Now += m_GyroscopePeriod) {
            m_Engine.setAngularVelocity(m_Simulator.angularVelocity(m_Now));
            if (m_Now % m_OdometerPeriod == 0) {
                m_Engine.setOdometer(m_Simulator.odometer(m_Now, m_MetresPerPulse));
                m_Engine.timeUpdate(m_Engine.getTime());
                if (m_Engine.isResultDue()) {
                    m_Engine.createResult();
                    ++m_Results;
                }
            }
            if (m_GnssPeriod != 0 && m_Now % m_GnssPeriod == 0 && m_Simulator.gnssAvailable(m_Now)) {
                Sensors::Gps fix = m_Simulator.gnss(m_Now);
                if (m_OnFix) {
                    m_OnFix(fix);
                }
                m_Engine.setGps(fix);
            }
            if (onStep) {
                onStep(m_Now);
            }
        }
    }

    // The time of the next step, ms.
    uint32_t now() const { return m_Now; }
    int results() const { return m_Results; }

private:
    ze::funit::positioning::DeadReckoningBase& m_Engine;
    SensorSimulator& m_Simulator;
    double m_MetresPerPulse;
    uint32_t m_GyroscopePeriod = 50;
    uint32_t m_OdometerPeriod = 100;
    uint32_t m_GnssPeriod = 0;
    std::function<void(Sensors::Gps&)> m_OnFix;
    uint32_t m_Now = 0;
    int m_Results = 0;
};

}  // namespace ze::test
