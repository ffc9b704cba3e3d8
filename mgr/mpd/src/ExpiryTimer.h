#pragma once

// ExpiryTimer: tells its owner, from a thread of its own, that the clock has
// reached the earliest deadline it was armed with, so that requests waiting
// past their time-out can be ended. It only tells: the owner posts the work
// to wherever its state lives. Armed again while armed, it keeps the earlier
// deadline; once it has told, it is unarmed until armed again.
//
// Time: the owner's clock (a test's ManualClock moves it).
//
// Threads: arm from any thread; the expired function runs on the timer's
// thread, which starts at the first arm. stop from any thread but that one.
//
// Example:
//   ExpiryTimer timer(clock, [this] { (void)agent.schedule(sweep); }, "MpdExpiry");
//   timer.arm(clock.nowTicks() + 30000 * Timer::kTicksPerMs);

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/thread/Thread.h"
#include "os/Clock.h"

namespace ze::mgr::mpd {

class ExpiryTimer {
public:
    using Expired = std::function<void()>;

    ExpiryTimer(base::os::Clock& clock, Expired expired, std::string threadName);
    ~ExpiryTimer();
    ExpiryTimer(const ExpiryTimer&) = delete;
    ExpiryTimer& operator=(const ExpiryTimer&) = delete;

    // False when the thread cannot be started, or after stop.
    [[nodiscard]] bool arm(uint64_t deadlineTicks);
    // Ends the thread; no expired call comes after it returns. Arming does
    // nothing afterwards.
    void stop();

private:
    static void* entry(void* self);
    void run();

    base::os::Clock& m_Clock;
    const Expired m_Expired;
    const std::string m_ThreadName;

    std::mutex m_Mutex;  // guards the members below
    std::condition_variable m_Wake;
    bool m_Armed = false;
    uint64_t m_Deadline = 0;
    bool m_Stopping = false;
    bool m_Started = false;
    core::thread::pthread::Thread m_Thread;
};

}  // namespace ze::mgr::mpd
