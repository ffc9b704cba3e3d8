/*
 * Reads the monotonic clock in 10 microsecond ticks: 1 s and 25000 ns give 100002.
 */
#include "os/Timer.h"

#include <time.h>

namespace ze::base::os {

uint64_t Timer::getTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    return static_cast<uint64_t>(ns) / 10000u;
}

}  // namespace ze::base::os
