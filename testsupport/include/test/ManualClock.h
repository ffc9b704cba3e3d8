#pragma once

// ManualClock: a Clock whose time moves only when the test moves it.
//
// Sleepers and waiters block until advance() brings the clock to their
// deadline (waiters also wake when notified). `waitForSleepers(n)` lets a
// test move time only once the thread under test has begun to wait, so no
// test depends on how fast a thread gets scheduled. A sleeper or waiter
// counts only while its deadline is still ahead: once the clock has reached
// it, it is no longer waiting for time, even before its thread has run
// again, so a test that moves time whenever somebody waits (ClockTicker.h)
// cannot run the clock past deadlines that a thread still has to notice.
// Waits that an event loop
// carries out (the socket adapters' timers) read the clock again every
// millisecond of real time; `polls()` counts those readings.
//
// Threads: every operation may be called from any thread.
//
// Example:
//   ze::test::ManualClock clock;
//   Retrier retrier(clock);          // sleeps 1000 ms between attempts
//   clock.waitForSleepers(1);
//   clock.advanceMs(1000);           // the retrier wakes and tries again

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "os/Clock.h"

namespace ze::test {

class ManualClock final : public ze::base::os::Clock {
public:
    explicit ManualClock(uint64_t startMs = 1000000) : m_Now(startMs * kTicksPerMs) {}

    uint64_t nowTicks() const override { return m_Now.load(std::memory_order_acquire); }

    void advanceTicks(uint64_t ticks) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Now.fetch_add(ticks, std::memory_order_acq_rel);
        }
        m_Changed.notify_all();
    }
    void advanceMs(uint64_t ms) { advanceTicks(ms * kTicksPerMs); }

    void sleepUntilTicks(uint64_t deadlineTicks) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const auto entry = m_Deadlines.insert(deadlineTicks);
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return nowTicks() >= deadlineTicks; });
        m_Deadlines.erase(entry);
    }

    // The waiter's own condition variable is notified by its own code, not
    // by us, so a waiter re-reads the time in short real-time slices.
    bool waitUntilTicks(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        uint64_t deadlineTicks) override {
        if (nowTicks() >= deadlineTicks) {
            return false;
        }
        const auto entry = addDeadline(deadlineTicks);
        const bool notified = cv.wait_for(lock, kSlice) == std::cv_status::no_timeout;
        removeDeadline(entry);
        return notified || nowTicks() < deadlineTicks;
    }

    // Outside waits (an event loop's timer) read the clock again every slice.
    // Each call counts as one poll, so that a test can tell that a component
    // has begun such a wait.
    uint64_t realWaitTicks(uint64_t deadlineTicks) const override {
        m_Polls.fetch_add(1, std::memory_order_acq_rel);
        return nowTicks() >= deadlineTicks ? 0 : kSliceTicks;
    }
    uint64_t polls() const { return m_Polls.load(std::memory_order_acquire); }

    // Moves time on in steps of stepMs, giving the threads under test a
    // moment of real time after each, until done() holds or maxMs have
    // passed on this clock; answers done(). For components whose waits do
    // not show as sleepers (event-loop timers), or that compute their
    // deadline at a moment the test cannot see. The next step waits until
    // the clock has been read since this one (an event loop polls it while
    // a timer runs), or at most kSettleMax when nobody reads it: a thread
    // busy elsewhere on a slow machine (emulated, sanitized, loaded) sees
    // the clock move at its own pace, not run past deadlines it has yet to set.
    template <class Done>
    bool advanceUntil(Done done, uint64_t stepMs, uint64_t maxMs) {
        bool finished = done();
        for (uint64_t moved = 0; !finished && moved < maxMs; moved += stepMs) {
            advanceMs(stepMs);
            const uint64_t readings = polls();
            const auto start = std::chrono::steady_clock::now();
            while (!(finished = done())) {
                const auto waited = std::chrono::steady_clock::now() - start;
                if (waited >= kSettleMax || (waited >= kSettle && polls() > readings)) {
                    break;
                }
                std::this_thread::yield();
            }
        }
        return finished;
    }

    // Blocks (in real time, at most `limit`) until at least n threads sleep
    // or wait on this clock for a time still to come; false when the limit
    // passed first.
    bool waitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return aheadLocked() >= n; });
    }

    // The threads that sleep or wait on this clock for a time still to come.
    int sleepers() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return aheadLocked();
    }

private:
    static constexpr uint64_t kTicksPerMs = ze::base::os::Timer::kTicksPerMs;
    static constexpr std::chrono::milliseconds kSlice{1};
    static constexpr uint64_t kSliceTicks = kTicksPerMs;
    // Real time granted after each step of advanceUntil: at least, and at
    // most while nobody reads the clock.
    static constexpr std::chrono::milliseconds kSettle{2};
    static constexpr std::chrono::milliseconds kSettleMax{100};

    using Deadlines = std::multiset<uint64_t>;

    Deadlines::iterator addDeadline(uint64_t deadlineTicks) {
        Deadlines::iterator entry;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            entry = m_Deadlines.insert(deadlineTicks);
        }
        m_Changed.notify_all();
        return entry;
    }
    void removeDeadline(Deadlines::iterator entry) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Deadlines.erase(entry);
        }
        m_Changed.notify_all();
    }
    // The clock moves only under m_Mutex, so the count is exact.
    int aheadLocked() const {
        return static_cast<int>(std::distance(m_Deadlines.upper_bound(nowTicks()), m_Deadlines.end()));
    }

    std::atomic<uint64_t> m_Now;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // The deadline of every thread that sleeps or waits on the clock.
    Deadlines m_Deadlines;
    mutable std::atomic<uint64_t> m_Polls{0};
};

}  // namespace ze::test
