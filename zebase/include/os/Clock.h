#pragma once

// Clock: the one source of monotonic time of the service, and the one way a
// component waits for time to pass.
//
// Every component that reads the time, pauses or waits with a time-out does
// so through a Clock, so that tests drive time instead of sleeping. A
// component takes a `Clock&` where it is constructed; code that cannot be
// handed one (static limiters, log contexts) reads `Clock::current()`, which
// is the system clock unless a test or the host installed another.
//
// Time is counted in ticks of 10 microseconds on CLOCK_MONOTONIC, like
// `Timer::getTicks()`: milliseconds are ticks / Timer::kTicksPerMs. Dead
// reckoning moves on the timestamps of its samples; it reads the clock only
// for its C/N0 audit and the limiters of its warnings.
//
// Threads: every operation may be called from any thread at once.
// `install` is meant for start-up and tests; the clock it installs must
// outlive every thread that may still read `current()`.
//
// Example:
//   void Reconnector::run(os::Clock& clock) {
//       std::unique_lock<std::mutex> lock(m_Mutex);
//       const uint64_t deadline = clock.nowTicks() + 1000 * Timer::kTicksPerMs;
//       clock.waitUntilTicks(lock, m_Wake, deadline, [&] { return m_Stopping; });
//   }
//   // test: ze::test::ManualClock clock; ... clock.advanceMs(1000);

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "os/Timer.h"

namespace ze::base::os {

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time in ticks of 10 microseconds.
    virtual uint64_t nowTicks() const = 0;
    uint64_t nowMs() const { return nowTicks() / Timer::kTicksPerMs; }

    // Blocks the calling thread until the clock reads at least deadlineTicks.
    virtual void sleepUntilTicks(uint64_t deadlineTicks) = 0;
    void sleepForMs(uint64_t ms) { sleepUntilTicks(nowTicks() + ms * Timer::kTicksPerMs); }

    // Waits on `cv`, `lock` held on entry and on return, until it is notified
    // or the clock reaches deadlineTicks. Answers false once the deadline has
    // passed; true otherwise, which may be a spurious wake-up, as with
    // std::condition_variable::wait_until.
    virtual bool waitUntilTicks(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                uint64_t deadlineTicks) = 0;

    // Waits until pred() holds or the deadline passes; answers pred().
    template <class Predicate>
    bool waitUntilTicks(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        uint64_t deadlineTicks, Predicate pred) {
        while (!pred()) {
            if (!waitUntilTicks(lock, cv, deadlineTicks)) {
                return pred();
            }
        }
        return true;
    }
    template <class Predicate>
    bool waitForMs(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                   Predicate pred) {
        return waitUntilTicks(lock, cv, nowTicks() + ms * Timer::kTicksPerMs, pred);
    }

    // For a wait that this clock does not carry out itself (an event loop's
    // timer, a poll): how long it may block in real time before it reads
    // nowTicks() again on its way to deadlineTicks. A clock that runs in real
    // time answers the time left; one that other means move (a test clock)
    // answers a short slice. 0 once the deadline has passed.
    virtual uint64_t realWaitTicks(uint64_t deadlineTicks) const;

    // CLOCK_MONOTONIC; never destroyed, so readers during exit stay safe.
    static Clock& system();
    // The installed clock, or system().
    static Clock& current();
    // Installs `clock` as current(); nullptr restores the system clock.
    static void install(Clock* clock);
};

// Installs a clock for the lifetime of the guard, then restores the previous
// one. For tests.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_Previous;
};

}  // namespace ze::base::os
