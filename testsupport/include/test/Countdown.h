#pragma once

// Countdown: lets a test wait until other threads have done n things (run
// a handler, reach a point), without sleeping. The wait has a real-time
// limit only so that a broken test fails instead of hanging.
//
// Threads: countDown from any thread; wait from any thread.
//
// Example:
//   ze::test::Countdown done(2);
//   (void)agent.post(jobThatCallsCountDown);
//   (void)agent.post(anotherOne);
//   ASSERT_TRUE(done.wait());

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ze::test {

class Countdown {
public:
    explicit Countdown(int count) : m_Count(count) {}

    void countDown() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Count > 0 && --m_Count == 0) {
            m_Zero.notify_all();
        }
    }
    // True when the count reached 0 within the limit.
    [[nodiscard]] bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Zero.wait_for(lock, limit, [&] { return m_Count == 0; });
    }
    int remaining() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Count;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Zero;
    int m_Count;
};

}  // namespace ze::test
