/*
 * Checks a recursive mutex, its scope guard, its timed lock and the arithmetic behind the timeout.
 * The thread that owns a recursive mutex can lock it again, so whether it is held can be seen only
 * from another thread: one helper holds it there, the other tries to take it there. The timing
 * tests use wide upper bounds, so a busy machine doesn't fail them.
 */
#include "os/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/Stopwatch.h"

using namespace ze::base::os;

namespace {

// Holds the mutex on another thread until released.
class Holder {
public:
    // Returns only when the other thread has the mutex, so a test can rely on it being held from
    // the next statement on.
    explicit Holder(Mutex& m)
        : m_Thread([this, &m] {
              m.lock();
              m_Held = true;
              while (!m_Release) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // Unlocked by the thread that locked it, as a recursive mutex requires of its owner.
              m.unlock();
          }) {
        while (!m_Held) {
            std::this_thread::yield();
        }
    }
    ~Holder() {
        // The flag must be set before the join, or the thread would loop on and the join never
        // return.
        m_Release = true;
        m_Thread.join();
    }

private:
    std::atomic<bool> m_Held{false};
    std::atomic<bool> m_Release{false};
    // Declared last: members are initialised in this order, and the thread reads both flags as
    // soon as it starts.
    std::thread m_Thread;
};

bool tryLockOnOtherThread(Mutex& m, uint32_t timeoutMs) {
    bool taken = false;
    std::thread t([&] {
        // A successful try is undone at once on the same thread, so the probe leaves the mutex as
        // it was.
        taken = m.tryLock(timeoutMs);
        if (taken) {
            m.unlock();
        }
    });
    t.join();
    return taken;
}

}  // namespace

TEST(Mutex, IsRecursive) {
    Mutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_TRUE(m.tryLock(0));
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_FALSE(tryLockOnOtherThread(m, 0)) << "still held once";
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_TRUE(tryLockOnOtherThread(m, 0));
}

TEST(Mutex, GuardReleasesAtScopeEnd) {
    Mutex m;
    {
        MutexLocker guard(m);
        EXPECT_FALSE(tryLockOnOtherThread(m, 0));
    }
    EXPECT_TRUE(tryLockOnOtherThread(m, 0));
}

TEST(Mutex, TryLockZeroOnFreeAndHeld) {
    Mutex m;
    EXPECT_TRUE(m.tryLock(0));
    m.unlock();

    // Declared after the mutex and so destroyed before it, while the mutex can still be unlocked.
    Holder holder(m);
    Stopwatch sw(true);
    EXPECT_FALSE(m.tryLock(0));
    EXPECT_LT(sw.getElapsedMs(), 500u) << "a zero timeout answers at once";
}

TEST(Mutex, TimedLockTimesOutAfterAboutTheAskedTime) {
    Mutex m;
    Holder holder(m);
    Stopwatch sw(true);
    EXPECT_FALSE(m.tryLock(150));
    const uint32_t waited = sw.getElapsedMs();
    // One millisecond less than asked, as the elapsed time is in whole milliseconds.
    EXPECT_GE(waited, 149u);
    EXPECT_LT(waited, 2000u);
}

TEST(Mutex, TimedLockSucceedsWhenReleasedInTime) {
    Mutex m;
    std::atomic<bool> held{false};
    std::thread t([&] {
        m.lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m.unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(m.tryLock(10000));
    m.unlock();
    t.join();
}

TEST(Mutex, DeadlineCarriesMillisecondsIntoSeconds) {
    struct Case {
        time_t sec;
        long nsec;
        uint32_t timeoutMs;
        time_t expectSec;
        long expectNsec;
    };
    const Case cases[] = {
        {100, 700000000, 1500, 102, 200000000},  // S + 0.7 s + 1.5 s = S + 2.2 s
        {100, 0, 0, 100, 0},
        {100, 999999999, 0, 100, 999999999},
        {100, 500500000, 500, 101, 500000},
        {100, 499500000, 500, 100, 999500000},
        {100, 0, 4294967295u, 100 + 4294967, 295000000},  // no 32-bit overflow
    };
    for (const auto& c : cases) {
        // For example, 500500000 ns plus 500 ms is 1000500000 ns, which becomes one more second
        // and 500000 ns.
        const timespec d = deadlineAfter(timespec{c.sec, c.nsec}, c.timeoutMs);
        EXPECT_EQ(d.tv_sec, c.expectSec) << c.nsec << " + " << c.timeoutMs;
        EXPECT_EQ(d.tv_nsec, c.expectNsec) << c.nsec << " + " << c.timeoutMs;
    }
}
