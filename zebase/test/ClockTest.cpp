#include "os/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test/ClockTicker.h"
#include "test/ManualClock.h"

using ze::base::os::Clock;
using ze::base::os::ScopedClock;
using ze::base::os::Timer;
using ze::test::ManualClock;

TEST(Clock, SystemClockIsTheTimerAndSleepsToItsDeadline) {
    Clock& clock = Clock::system();
    const uint64_t before = Timer::getTicks();
    const uint64_t now = clock.nowTicks();
    EXPECT_LE(before, now);
    EXPECT_LE(now, Timer::getTicks());

    // The one coarse real-time check: a 5 ms sleep and a 5 ms wait.
    clock.sleepForMs(5);
    EXPECT_GE(clock.nowTicks() - now, 5 * Timer::kTicksPerMs);

    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t start = clock.nowTicks();
    EXPECT_FALSE(clock.waitForMs(lock, cv, 5, [] { return false; }));
    EXPECT_GE(clock.nowTicks() - start, 5 * Timer::kTicksPerMs);
    EXPECT_TRUE(clock.waitForMs(lock, cv, 1000, [] { return true; }));
}

TEST(Clock, InstalledClockIsCurrentUntilTheGuardEnds) {
    EXPECT_EQ(&Clock::current(), &Clock::system());
    ManualClock manual;
    {
        ScopedClock use(manual);
        EXPECT_EQ(&Clock::current(), &manual);
        ManualClock inner;
        {
            ScopedClock useInner(inner);
            EXPECT_EQ(&Clock::current(), &inner);
        }
        EXPECT_EQ(&Clock::current(), &manual);
    }
    EXPECT_EQ(&Clock::current(), &Clock::system());
}

TEST(ManualClock, SleeperWakesOnlyWhenTimeReachesItsDeadline) {
    ManualClock clock(0);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleepForMs(1000);
        woke = true;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advanceMs(999);
    EXPECT_EQ(clock.sleepers(), 1);
    EXPECT_FALSE(woke);
    clock.advanceMs(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.nowMs(), 1000u);
}

// A thread whose deadline has come is no longer waiting for time, even
// before it has run again: whoever moves time whenever somebody waits must
// not run the clock on past it.
TEST(ManualClock, ASleeperStopsCountingOnceItsDeadlineHasCome) {
    ManualClock clock(0);
    std::thread sleeper([&] { clock.sleepForMs(10); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advanceMs(10);
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_FALSE(clock.waitForSleepers(1, std::chrono::milliseconds(0)));
    sleeper.join();
}

// A poll of 1 ms looked at 300 times sees 300 ms pass, however slowly its
// thread is woken: the ticker never runs ahead of a look.
TEST(ClockTicker, MovesTheClockOneStepPerLookOfAPoller) {
    ManualClock clock(0);
    constexpr int kLooks = 300;
    {
        ze::test::ClockTicker ticking(clock, 1);
        std::thread poller([&] {
            for (int i = 0; i < kLooks; ++i) {
                clock.sleepForMs(1);
            }
        });
        poller.join();
        EXPECT_EQ(clock.nowMs(), static_cast<uint64_t>(kLooks));
    }
    EXPECT_EQ(clock.nowMs(), static_cast<uint64_t>(kLooks));
}

TEST(ManualClock, WaiterTimesOutOnAdvanceAndWakesOnNotify) {
    ManualClock clock(0);
    std::mutex mutex;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> outcome{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        outcome = clock.waitForMs(lock, cv, 500, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advanceMs(500);
    waiter.join();
    EXPECT_EQ(outcome, 0);

    outcome = -1;
    std::thread notified([&] {
        std::unique_lock<std::mutex> lock(mutex);
        outcome = clock.waitForMs(lock, cv, 500, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
    }
    cv.notify_all();
    notified.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(clock.nowMs(), 500u);
}

// What an event loop's timer is told to wait before it reads the clock again.
TEST(Clock, RealWaitIsTheTimeLeftOrAManualSlice) {
    const Clock& system = Clock::system();
    const uint64_t deadline = system.nowTicks() + 1000 * Timer::kTicksPerMs;
    const uint64_t left = system.realWaitTicks(deadline);
    EXPECT_LE(left, 1000 * Timer::kTicksPerMs);
    EXPECT_GT(left, 900 * Timer::kTicksPerMs);
    EXPECT_EQ(system.realWaitTicks(0), 0u);

    ManualClock manual(0);
    EXPECT_EQ(manual.realWaitTicks(1000 * Timer::kTicksPerMs), Timer::kTicksPerMs);
    EXPECT_EQ(manual.realWaitTicks(0), 0u);
    EXPECT_EQ(manual.polls(), 2u);
}

TEST(ManualClock, AdvanceUntilStepsUntilDoneOrTheLimit) {
    ManualClock clock(0);
    EXPECT_TRUE(clock.advanceUntil([&] { return clock.nowMs() >= 250; }, 100, 1000));
    EXPECT_EQ(clock.nowMs(), 300u);
    EXPECT_FALSE(clock.advanceUntil([] { return false; }, 100, 500));
    EXPECT_EQ(clock.nowMs(), 800u);
    int calls = 0;
    EXPECT_TRUE(clock.advanceUntil([&] { return ++calls > 0; }, 100, 500));
    EXPECT_EQ(calls, 1) << "done is asked once when it holds at once";
    EXPECT_EQ(clock.nowMs(), 800u);
}

// A thread slow to set its deadline (busy in real time, as on an emulated or
// sanitized build) still meets it: the clock does not run on past the limit
// while nobody reads it.
TEST(ManualClock, AdvanceUntilKeepsPaceWithAThreadThatReadsItLate) {
    ManualClock clock(0);
    std::atomic<bool> finished{false};
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint64_t deadline = clock.nowTicks() + 1000 * Timer::kTicksPerMs;
        while (clock.realWaitTicks(deadline) != 0) {
            std::this_thread::yield();
        }
        finished = true;
    });
    EXPECT_TRUE(clock.advanceUntil([&] { return finished.load(); }, 100, 10000));
    clock.advanceMs(1000000);  // lets the thread end however it went
    late.join();
}
