#pragma once

#include <cstdint>

namespace ze::base::log {

// Durations and event rates of one named activity, reported through the log
// as NPerfLog.PerfLog records. A text argument may be null.
class KPIMonitorApi {
public:
    virtual ~KPIMonitorApi() = default;

    // A single event.
    virtual void info(const char* text) = 0;
    // Starts a measurement; mean gives intermediate durations, stop ends it.
    virtual void start(const char* text) = 0;
    virtual void mean(const char* text) = 0;
    virtual void stop(const char* text) = 0;
    virtual bool isStarted() = 0;
    // Rate measurement: the mean over the last sampleWindow ticks, reported
    // every reportIntervalMs.
    virtual void startRate(uint32_t sampleWindow, uint32_t reportIntervalMs, const char* text) = 0;
    virtual void tick() = 0;
    virtual void stopRate() = 0;
    virtual bool isRateOn() = 0;
    // Sends what is buffered.
    virtual void flush() = 0;
};

}  // namespace ze::base::log
