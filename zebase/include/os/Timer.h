#pragma once

#include <cstdint>

namespace ze::base::os {

// The system's monotonic time source. One tick is 10 microseconds:
// milliseconds are ticks / 100, log timestamps (0.1 ms) ticks / 10.
class Timer {
public:
    static constexpr uint64_t kTicksPerMs = 100;
    static constexpr uint64_t kTicksPerSecond = 100000;

    static uint64_t getTicks();
};

}  // namespace ze::base::os
