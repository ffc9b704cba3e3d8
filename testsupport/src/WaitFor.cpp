#include "test/WaitFor.h"

#include <thread>

namespace ze::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + timeout;
    const auto spinUntil = start + std::chrono::milliseconds(1);
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return condition();
        }
        if (now < spinUntil) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

bool waitForCount(const std::function<int64_t()>& count, int64_t target, std::chrono::milliseconds stall) {
    int64_t seen = count();
    while (seen < target) {
        // Each round ends as soon as the count moves; the stall time is
        // what a round may take.
        const bool moved = waitFor([&] { return count() != seen; }, stall);
        if (!moved) {
            return false;
        }
        seen = count();
    }
    return true;
}

}  // namespace ze::test
