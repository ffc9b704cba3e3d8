#pragma once

// The framework's time base: signed 64-bit nanoseconds of the monotonic
// clock, read through the base layer's injectable clock so that the recorder
// and the watchdog run on a test's manual clock. The clock counts in ticks of
// 10 microseconds, so timestamps advance in steps of 10000.
//
// Threads: any.
//
// Example:
//   const int64_t start = Timestamp::now(clock);
//   work();
//   const double seconds = double(Timestamp::now(clock) - start) / Timestamp::frequency();

#include <cstdint>

#include "os/Clock.h"

namespace ze::core::system {

class Timestamp {
public:
    static constexpr int64_t kFrequency = 1000000000;  // ticks per second

    // 0 when the clock cannot be read (the clock answers 0).
    static int64_t now(const base::os::Clock& clock = base::os::Clock::current()) {
        return static_cast<int64_t>(clock.nowTicks() * kNsPerClockTick);
    }
    static constexpr int64_t frequency() { return kFrequency; }

    // Nanoseconds per tick of ze::base::os::Clock.
    static constexpr uint64_t kNsPerClockTick =
        static_cast<uint64_t>(kFrequency) / base::os::Timer::kTicksPerSecond;
};

}  // namespace ze::core::system
