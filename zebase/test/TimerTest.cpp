/*
 * Checks the tick source against the system's monotonic clock, and the stopwatch on manual time,
 * on a thread's CPU time and on the process's CPU time. One tick is ten microseconds, so 100 ticks
 * make a millisecond. Tests on the ManualClock expect exact values; those on real clocks check
 * bounds, because scheduling varies.
 */
#include "os/Timer.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/Clock.h"
#include "os/Stopwatch.h"
#include "test/ManualClock.h"

using namespace ze::base::os;

namespace {

// Truncates like an integer tick count: 2 s and 30,000 ns give 200,003.
uint64_t monotonicTenMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec)) / 10000u;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Cuts to whole milliseconds, so a burn measured with it may fall short of the requested time by
// up to one.
uint64_t cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// Burns until the given CPU clock has advanced by cpu, or the wall-time cap
// passes: on a loaded machine a thread gets far less CPU than wall time.
void burnCpu(std::chrono::milliseconds cpu, clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    const uint64_t end = cpuMs(clock) + static_cast<uint64_t>(cpu.count());
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Volatile keeps the compiler from dropping the loop as useless work.
    volatile unsigned sink = 0;
    while (cpuMs(clock) < end && std::chrono::steady_clock::now() < cap) {
        for (int i = 0; i < 1000; ++i) {
            sink = sink + static_cast<unsigned>(i);
        }
    }
}

}  // namespace

TEST(Timer, TicksAreTenMicrosecondsOfTheMonotonicClock) {
    const uint64_t before = monotonicTenMicros();
    const uint64_t ticks = Timer::getTicks();
    const uint64_t after = monotonicTenMicros();
    // Both neighbours are read from the same clock and truncated alike, so the ticks must lie
    // between them, ends included.
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);

    const uint64_t t0 = Timer::getTicks();
    sleepMs(20);
    const uint64_t dt = Timer::getTicks() - t0;
    // There is no upper bound, since a sleep may last longer than asked but not shorter.
    EXPECT_GE(dt, 2000u);  // 20 ms
}

TEST(Stopwatch, NeverStartedReportsZero) {
    Stopwatch sw(false);
    EXPECT_FALSE(sw.isRunning());
    // Stopping a watch that was never started must leave it at zero.
    sw.stop();
    EXPECT_EQ(sw.getElapsedTicks(), 0u);
    EXPECT_EQ(sw.getElapsedMs(), 0u);
    EXPECT_EQ(sw.getElapsedSeconds(), 0.0);
}

TEST(Stopwatch, AccumulatesIntervalsWithoutTheGaps) {
    ze::test::ManualClock clock;
    Stopwatch sw(false, clock);
    sw.start();
    clock.advanceMs(10);
    sw.stop();
    clock.advanceMs(300);  // the gap
    sw.start();
    clock.advanceTicks(501);
    // 10 ms are 1000 ticks, plus 501 of the running interval; the 30,000 ticks of the gap are left
    // out.
    EXPECT_EQ(sw.getElapsedTicks(), 1501u) << "a running stopwatch counts its current interval";
    sw.stop();
    EXPECT_FALSE(sw.isRunning());
    EXPECT_EQ(sw.getElapsedTicks(), 1501u);
    // (1501 + 50) / 100 gives 15.
    EXPECT_EQ(sw.getElapsedMs(), 15u);
    clock.advanceMs(5);
    EXPECT_EQ(sw.getElapsedTicks(), 1501u) << "a stopped stopwatch does not advance";
}

TEST(Stopwatch, StartWhileRunningDropsTheTimeSincePreviousStart) {
    ze::test::ManualClock clock;
    Stopwatch sw(true, clock);
    clock.advanceMs(300);
    sw.start();
    clock.advanceMs(5);
    // The second start moves the starting point: the first 300 ms are lost, not accumulated.
    EXPECT_EQ(sw.getElapsedMs(), 5u);
}

TEST(Stopwatch, ResetAndRestart) {
    ze::test::ManualClock clock;
    Stopwatch sw(true, clock);
    clock.advanceMs(5);
    sw.reset();
    EXPECT_FALSE(sw.isRunning());
    EXPECT_EQ(sw.getElapsedTicks(), 0u);
    clock.advanceMs(5);
    EXPECT_EQ(sw.getElapsedTicks(), 0u);
    sw.restart();
    EXPECT_TRUE(sw.isRunning());
    clock.advanceTicks(1234);
    // 1234 ticks round to 12 ms, while the seconds keep the full resolution. The 5 ms that passed
    // after the reset are not in either.
    EXPECT_EQ(sw.getElapsedMs(), 12u);
    EXPECT_DOUBLE_EQ(sw.getElapsedSeconds(), 0.01234);
}

TEST(Stopwatch, MonotonicByDefaultOnTheInstalledClock) {
    ze::test::ManualClock clock;
    const ScopedClock installed(clock);
    Stopwatch sw(true);
    clock.advanceMs(42);
    EXPECT_EQ(sw.getElapsedMs(), 42u);
}

TEST(Stopwatch, MillisecondRounding) {
    struct Case {
        uint64_t ticks;
        uint32_t ms;
    };
    // Rounding adds 50 and divides by 100: 49 gives 99 / 100 = 0, 50 gives 1, 149 gives 199 / 100
    // = 1, 150 gives 2. In the last row 0xFFFFFFFF + 50 wraps to 49, hence 0.
    const Case cases[] = {{0, 0}, {49, 0}, {50, 1}, {149, 1}, {150, 2}, {100000, 1000},
                          // the low 32 bits are what counts: 2^32 ticks wrap to 0
                          {uint64_t{1} << 32, 0}, {(uint64_t{1} << 32) + 150, 2},
                          // and the +50 wraps within 32 bits
                          {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ticksToRoundedMs(c.ticks), c.ms) << c.ticks;
    }
}

TEST(Stopwatch, ThreadCpuClockCountsOnlyThatThread) {
    // A zero thread handle stands for the calling thread. The type of the zero matters, as a pid_t
    // selects process time instead.
    Stopwatch own(true, pthread_t{0});
    EXPECT_EQ(own.clock(), CLOCK_THREAD_CPUTIME_ID);
    burnCpu(std::chrono::milliseconds(30));
    EXPECT_GE(own.getElapsedMs(), 25u);

    // The first flag holds the sleep back until the stopwatch runs; the second keeps the thread
    // alive until its clock has been read.
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        while (!go) {
            std::this_thread::yield();
        }
        sleepMs(100);
        while (!done) {
            sleepMs(1);
        }
    });
    Stopwatch other(true, sleeper.native_handle());
    EXPECT_NE(other.clock(), -1);
    go = true;
    burnCpu(std::chrono::milliseconds(50));  // our CPU, not the sleeper's
    // Had the watch counted this thread's CPU, it would show about 50 ms.
    EXPECT_LT(other.getElapsedMs(), 40u);
    done = true;
    sleeper.join();
}

TEST(Stopwatch, ProcessCpuClock) {
    Stopwatch own(true, pid_t{0}, true);
    EXPECT_EQ(own.clock(), CLOCK_PROCESS_CPUTIME_ID);
    // Burns by the process clock, the same one the stopwatch reads.
    burnCpu(std::chrono::milliseconds(30), CLOCK_PROCESS_CPUTIME_ID);
    EXPECT_GE(own.getElapsedMs(), 25u);

    Stopwatch byPid(true, getpid(), false);
    // A clock looked up by pid need not have the constant's value, so the test asks merely that it
    // was found.
    EXPECT_NE(byPid.clock(), -1);
    burnCpu(std::chrono::milliseconds(30), CLOCK_PROCESS_CPUTIME_ID);
    EXPECT_GE(byPid.getElapsedMs(), 25u);
}

TEST(Stopwatch, RunsFromAFreshThreadsFirstTick) {
    // A new thread's CPU clock often reads below one tick: that is a start
    // like any other.
    for (int i = 0; i < 20; ++i) {
        bool running = false;
        uint64_t elapsed = 0;
        // The stopwatch is made inside the thread, because its zero handle means whichever thread
        // creates it. The results are read after the join, so plain variables do.
        std::thread t([&] {
            Stopwatch sw(true, pthread_t{0});
            running = sw.isRunning();
            burnCpu(std::chrono::milliseconds(1));
            elapsed = sw.getElapsedTicks();
        });
        t.join();
        EXPECT_TRUE(running) << "thread " << i;
        EXPECT_GT(elapsed, 0u) << "thread " << i;
    }
}

TEST(Stopwatch, UnresolvedCpuClockNeverRuns) {
    Stopwatch sw(true, pid_t{0x7ffffff0}, false);  // no such process
    // The failed lookup leaves -1 as the clock. The watch then stays stopped although the
    // constructor was told to start it, and burnt CPU time does not count.
    EXPECT_EQ(sw.clock(), -1);
    EXPECT_FALSE(sw.isRunning());
    burnCpu(std::chrono::milliseconds(5));
    EXPECT_EQ(sw.getElapsedTicks(), 0u);
    sw.stop();
    EXPECT_EQ(sw.getElapsedMs(), 0u);
}
