#pragma once

// ClockTicker: moves a ManualClock on by a step whenever some thread sleeps
// or waits on it, for as long as the ticker lives. For code under test that
// polls (sleep 1 ms, look again) while the test's own thread is blocked in
// it, such as a stop sequence waiting for other threads: time passes only
// while somebody waits for a time still to come, so the waits end as their
// logic says, at whatever speed the machine runs. A poll of 1 ms sees one
// step per look, however long its thread takes to be scheduled again: a
// time-out of N ms takes N looks, not N steps of a ticker racing ahead.
//
// Threads: one thread of its own; the clock may be used from any thread.
//
// Example:
//   ze::test::ManualClock clock;
//   {
//       ze::test::ClockTicker ticking(clock, 1);
//       deploy->stop();   // its 1 ms polls see time pass
//   }

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "test/ManualClock.h"

namespace ze::test {

class ClockTicker {
public:
    ClockTicker(ManualClock& clock, uint64_t stepMs) : m_Clock(clock), m_StepMs(stepMs), m_Thread([this] { run(); }) {}
    ~ClockTicker() {
        m_Over.store(true);
        m_Thread.join();
    }
    ClockTicker(const ClockTicker&) = delete;
    ClockTicker& operator=(const ClockTicker&) = delete;

    // How far the ticker has moved the clock.
    uint64_t movedMs() const { return m_Moved.load(); }

private:
    void run() {
        while (!m_Over.load()) {
            if (m_Clock.waitForSleepers(1, std::chrono::milliseconds(1))) {
                m_Clock.advanceMs(m_StepMs);
                m_Moved.fetch_add(m_StepMs);
            }
        }
    }

    ManualClock& m_Clock;
    const uint64_t m_StepMs;
    std::atomic<bool> m_Over{false};
    std::atomic<uint64_t> m_Moved{0};
    std::thread m_Thread;
};

}  // namespace ze::test
