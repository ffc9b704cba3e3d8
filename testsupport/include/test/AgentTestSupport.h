#pragma once

// Helpers for tests of code that runs on agents (ze::core::Agent): waiting
// until an agent has run what was posted to it, holding an agent at a
// procedure until the test lets it go, queueing work behind an agent's
// final procedure, and seeing whether one of its threads sleeps.
//
// Threads: the helpers are called on the test's thread; Gate may be opened
// and waited on from any thread.
//
// Example:
//   ze::test::Gate gate;                // before the agents: outlives their threads
//   ze::core::Agents agents;
//   ze::test::OpenOnExit opener{gate};  // after them: a failed assertion cannot strand a thread
//   ze::test::holdBeforeFinal(agent, gate);
//   (void)agent.post(job);              // lands behind the final procedure
//   gate.open();

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/Agent.h"
#include "core/exec/AgentProviderBase.h"
#include "core/exec/Procedure.h"
#include "core/thread/Thread.h"
#include "test/Countdown.h"

namespace ze::test {

// Waits until the agent has run everything posted to it so far (a one-thread
// agent) and answers the kernel id of its thread.
inline int32_t drainAgent(const ze::core::Agent& agent) {
    std::atomic<int32_t> tid{0};
    Countdown done(1);
    ze::core::exec::Procedure probe([&](bool) {
        tid = ze::core::thread::getTid();
        done.countDown();
    });
    EXPECT_TRUE(agent.schedule(probe));
    EXPECT_TRUE(done.wait());
    return tid.load();
}

// Holds whoever waits on it until opened; stays open.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Opened.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Opened.wait(lock, [&] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Opened;
    bool m_Open = false;
};

struct OpenOnExit {
    ~OpenOnExit() { gate.open(); }
    Gate& gate;
};

// Occupies the (running, one-thread) agent with a procedure that waits for
// the gate; returns once that procedure runs.
inline void hold(ze::core::exec::AgentProviderBase& agent, Gate& gate) {
    Countdown holding(1);
    ze::core::exec::Procedure waiting([&holding, &gate](bool) {
        holding.countDown();
        gate.wait();
    });
    ASSERT_TRUE(agent.schedule(waiting));
    ASSERT_TRUE(holding.wait());
}

// Holds the agent, then stops it: its final procedure is queued behind the
// waiting one, so what is posted next is never run but cancelled as the
// thread ends.
inline void holdBeforeFinal(const ze::core::Agent& agent, Gate& gate) {
    hold(*agent.implementation(), gate);
    EXPECT_TRUE(agent.implementation()->stop());
}

// The kernel's view of one of this process's threads (by kernel id): it
// sleeps (blocked in a wait, state S). A thread whose state cannot be read
// (ended, or no /proc) counts as sleeping, so that a test goes on rather than
// waits for ever.
inline char threadState(int32_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return '?';
    }
    // "tid (name) S ...": the name may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}
inline bool threadSleeps(int32_t tid) {
    const char state = threadState(tid);
    return state == 'S' || state == '?';
}

}  // namespace ze::test
