#include "os/Clock.h"

#include <time.h>

#include <cerrno>

#include <atomic>
#include <chrono>

namespace ze::base::os {

namespace {

// libstdc++'s steady_clock is CLOCK_MONOTONIC, and its condition variable
// waits on that clock (pthread_cond_clockwait), so a deadline in our ticks
// converts exactly and a jump of the real-time clock moves no deadline.
std::chrono::steady_clock::time_point toTimePoint(uint64_t ticks) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(ticks * 10u));
}

class SystemClock final : public Clock {
public:
    uint64_t nowTicks() const override { return Timer::getTicks(); }

    void sleepUntilTicks(uint64_t deadlineTicks) override {
        const uint64_t ns = deadlineTicks * 10000u;
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(ns / 1000000000u);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000u);
        // A signal handler interrupts the sleep (EINTR): sleep on to the same
        // deadline. Any other answer (EINVAL) ends it.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }

    bool waitUntilTicks(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        uint64_t deadlineTicks) override {
        return cv.wait_until(lock, toTimePoint(deadlineTicks)) == std::cv_status::no_timeout;
    }
};

std::atomic<Clock*> g_Installed{nullptr};

}  // namespace

uint64_t Clock::realWaitTicks(uint64_t deadlineTicks) const {
    const uint64_t now = nowTicks();
    return deadlineTicks > now ? deadlineTicks - now : 0;
}

Clock& Clock::system() {
    // Leaked on purpose: threads still running at exit may read it.
    static SystemClock* const clock = new SystemClock();
    return *clock;
}

Clock& Clock::current() {
    Clock* clock = g_Installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : system();
}

void Clock::install(Clock* clock) { g_Installed.store(clock, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& clock) : m_Previous(g_Installed.exchange(&clock)) {}

ScopedClock::~ScopedClock() { g_Installed.store(m_Previous); }

}  // namespace ze::base::os
