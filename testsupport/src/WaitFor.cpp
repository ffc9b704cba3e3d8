/*
 * Polls a condition until it holds or the timeout ends, yielding for the first millisecond and
 * sleeping between checks after that.
 */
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
            // Checks once more, in case the condition came true after the last test.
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

}  // namespace ze::test
