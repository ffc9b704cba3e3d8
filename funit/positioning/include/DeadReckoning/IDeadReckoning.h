#pragma once

// IDeadReckoning: how the positioning worker drives a dead-reckoning engine.
// The worker feeds it every sensor sample, advances it to the latest sensor
// time on each periodic step, takes its result when one is due, and asks it
// how long to wait before the next step.
//
// PersistencyRecommendationCallback: what the engine calls, synchronously
// and from inside the operation that decided it, each time it recommends
// that its learned state be saved. It may be empty (then nothing is called).
//
// Threads: none of its own; every operation runs on the caller's thread,
// which holds the worker's mutex.
//
// The messages are only declared here (DeadReckoning/EngineMessages.h); a
// caller includes the schema headers of those it builds or reads.
//
// Example:
//   engine->timeUpdate(engine->getTime());
//   if (engine->isResultDue()) {
//       const Positioning::DeadReckoning& result = engine->createResult();
//       ...map matching...
//   }
//   const uint32_t waitMs = engine->getUpdateInterval();

#include <cstdint>
#include <functional>

#include "DeadReckoning/EngineMessages.h"

namespace ze::funit::positioning {

using PersistencyRecommendationCallback = std::function<void()>;

class IDeadReckoning {
public:
    virtual ~IDeadReckoning();

    // From a stored state (an empty message when none was stored).
    virtual void start(const Positioning::DeadReckoningState& state, bool drOnly) = 0;
    // Advances position, speed, mileage and movement status to `time` (ms
    // of the sensor clock).
    virtual void timeUpdate(uint32_t time) = 0;
    // The latest sensor time, ms.
    virtual uint32_t getTime() const = 0;
    // How long the worker may wait before the next step, ms; 0 for its own
    // base interval.
    virtual uint32_t getUpdateInterval() const = 0;
    // The engine writes its appraisal, latency correction and error circle
    // into the sample.
    virtual void setGps(Sensors::Gps& sample) = 0;
    virtual void setOdometer(const Sensors::Odometer& sample) = 0;
    virtual void setAngularVelocity(const Sensors::AngularVelocity& sample) = 0;
    virtual void setAcceleration(const Sensors::Acceleration& sample) = 0;
    virtual void setExtSpeed(const Sensors::ExtSpeed& sample) = 0;
    virtual void setInstallationPosition(const Sensors::InstallationPosition& position) = 0;
    virtual bool isResultDue() const = 0;
    // The engine's own result member: valid until the next call on it.
    virtual const Positioning::DeadReckoning& createResult() = 0;
};

}  // namespace ze::funit::positioning
