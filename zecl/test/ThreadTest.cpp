/*
 * Runs real threads to check how they are named, created, joined and detached, and tests sleeping,
 * timestamps, the semaphore and assertion reports beside them. The thread tests share one
 * sequence: start a Probe, wait for its ready countdown, look at the thread while it is held, post
 * release, then join. A Probe lives on the test's stack, so its thread has to be joined before the
 * test returns. Sleep and timestamps use a manual clock and need no real delay.
 */
#include "core/thread/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/Assertion.h"
#include "core/system/Timestamp.h"
#include "core/thread/BinarySemaphore.h"
#include "test/Countdown.h"
#include "test/ManualClock.h"

namespace thread = ze::core::thread;
using thread::pthread::Thread;

namespace {

struct NameCase {
    const char* given;
    const char* expected;
};

// Reads its own kernel name and id, then waits to be released.
struct Probe {
    // This and tid are plain fields written by the new thread; read them only after ready.wait()
    // has returned.
    std::string name;
    int32_t tid = 0;
    ze::test::Countdown ready{1};
    thread::BinarySemaphore release;

    // Static with this signature because Thread::create() takes a plain function and one pointer,
    // through which the probe is handed over.
    static void* entry(void* self) {
        auto* probe = static_cast<Probe*>(self);
        probe->name = thread::currentName();
        probe->tid = thread::getTid();
        // Comes after both fields are stored, which makes them visible to the thread that waits.
        // The thread then stays alive until release is posted.
        probe->ready.countDown();
        (void)probe->release.wait();
        return nullptr;
    }
};

}  // namespace

TEST(ThreadNaming, CutsToTheKernelNameRule) {
    // The part after the last colon is cut to 15 characters, and only then are trailing blanks and
    // stars removed. The last case shows the order: "12345678901234 *x" is cut to 14 digits and a
    // blank, and the blank goes. Trimming first would find the x at the end and leave the blank in
    // the name.
    const NameCase cases[] = {
        {"PosPhysicalTracking", "PosPhysicalTrac"},        // 15 characters kept
        {"ze::mgr::pos::Tracker", "Tracker"},              // after the last colon
        {"Worker *", "Worker"},                            // trailing blank and star
        {"Worker* **  ", "Worker"},
        {"a:b:", ""},                                      // nothing after the colon
        {"watchdog", "watchdog"},
        {"123456789012345 ", "123456789012345"},           // cut first, then trimmed
        {"12345678901234 *x", "12345678901234"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(thread::kernelThreadName(c.given), c.expected) << c.given;
    }
    EXPECT_EQ(thread::kernelThreadName(nullptr), "");
}

TEST(ThreadNaming, PoolThreadsCarryTheirNumberFromTwoThreadsOn) {
    // The arguments are the pool's size, the index from 0 and the base name. The number shown
    // counts from 1, so index 2 gives "#3".
    EXPECT_EQ(thread::poolThreadName(1, 0, "W"), "W");
    EXPECT_EQ(thread::poolThreadName(3, 0, "W"), "W#1");
    EXPECT_EQ(thread::poolThreadName(3, 2, "W"), "W#3");
    // Beyond 15 characters the number is lost in the kernel name.
    const std::string longName = "SystemInformationWorker";
    // Both "SystemInformationWorker#1" and "SystemInformationWorker#5" are cut to
    // "SystemInformati".
    EXPECT_EQ(thread::kernelThreadName(thread::poolThreadName(5, 0, longName).c_str()),
              thread::kernelThreadName(thread::poolThreadName(5, 4, longName).c_str()));
}

TEST(Thread, CreatesANamedJoinableThreadWithItsKernelId) {
    Probe probe;
    Thread worker;
    ASSERT_TRUE(Thread::create(worker, &Probe::entry, &probe, "ze::core::Probe thread*"));
    EXPECT_TRUE(worker.isJoinable());
    ASSERT_TRUE(probe.ready.wait());
    std::string name;
    // Read while the probe is still held by release, so the thread exists. The name given to
    // create() went through the kernel rule: scope and star are gone.
    EXPECT_TRUE(thread::getName(worker, name));
    EXPECT_EQ(name, "Probe thread");
    EXPECT_GT(probe.tid, 0);
    EXPECT_NE(probe.tid, thread::getTid());
    EXPECT_EQ(thread::getTid(), static_cast<int32_t>(syscall(SYS_gettid)));
    (void)probe.release.post();
    EXPECT_TRUE(worker.join());
    EXPECT_FALSE(worker.isJoinable());
    // After a successful join the handle is empty, and further use reports false instead of
    // reaching a finished thread.
    EXPECT_FALSE(worker.join());
    EXPECT_FALSE(worker.detach());
    EXPECT_FALSE(thread::getName(worker, name));
}

TEST(Thread, WithoutANameKeepsTheCreatorsName) {
    // On Linux a new thread starts with the name of its creator, so the test first gives its own
    // thread a known one.
    ASSERT_EQ(pthread_setname_np(pthread_self(), "creator"), 0);
    Probe probe;
    Thread worker;
    ASSERT_TRUE(Thread::create(worker, &Probe::entry, &probe, nullptr));
    ASSERT_TRUE(probe.ready.wait());
    EXPECT_EQ(probe.name, "creator");  // inherited: nothing was set
    (void)probe.release.post();
    EXPECT_TRUE(worker.join());
}

TEST(Thread, PoolJoinsAndDetachesWhole) {
    EXPECT_FALSE(thread::ThreadPool::joinAll(nullptr));
    EXPECT_FALSE(thread::ThreadPool::lastJoinable(nullptr));
    auto pool = std::make_unique<thread::ThreadPool>(2);
    EXPECT_FALSE(thread::ThreadPool::lastJoinable(pool.get()));
    Probe first;
    Probe second;
    ASSERT_TRUE(Thread::create((*pool)[0], &Probe::entry, &first, "P#1"));
    ASSERT_TRUE(Thread::create((*pool)[1], &Probe::entry, &second, "P#2"));
    EXPECT_TRUE(thread::ThreadPool::lastJoinable(pool.get()));
    (void)first.release.post();
    (void)second.release.post();
    EXPECT_TRUE(thread::ThreadPool::joinAll(pool.get()));
    EXPECT_FALSE(thread::ThreadPool::lastJoinable(pool.get()));
    // Returns false because there was nothing to detach, but still empties the unique_ptr passed
    // to it.
    EXPECT_FALSE(thread::ThreadPool::detachAll(pool));  // none was joinable any more
    EXPECT_EQ(pool, nullptr);
}

TEST(Thread, SleepGoesThroughTheInstalledClock) {
    ze::test::ManualClock clock;
    // Declared after the clock, so the previous clock is back in place before this one is
    // destroyed.
    ze::base::os::ScopedClock use(clock);
    // A sleep of 0 has to return at once: nothing advances the clock here, so waiting on it would
    // hang.
    EXPECT_TRUE(thread::sleep(0));
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_TRUE(thread::sleep(250));
        woke = true;
    });
    // The sleeper must be waiting before time moves. If the clock advanced first, the sleep would
    // start at 250 and wait for 500, which never comes.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_FALSE(woke.load());
    clock.advanceMs(250);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(Timestamp, CountsNanosecondsOfTheClock) {
    ze::test::ManualClock clock(5);
    EXPECT_EQ(ze::core::system::Timestamp::frequency(), 1000000000);
    // The clock starts at 5 ms, which is 5000000 ns. One tick adds 10000 ns, giving 5010000.
    EXPECT_EQ(ze::core::system::Timestamp::now(clock), 5000000);
    clock.advanceTicks(1);
    EXPECT_EQ(ze::core::system::Timestamp::now(clock), 5010000);
}

namespace {

// Global like the counter below, which the signal handler must reach with nothing but the signal
// number as its argument.
thread::BinarySemaphore g_Semaphore;
std::atomic<int> g_Signals{0};

void onSignal(int) { g_Signals.fetch_add(1); }

}  // namespace

TEST(BinarySemaphore, WaitGoesOnThroughSignalsUntilPosted) {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: sem_wait answers EINTR
    struct sigaction previous {};
    // Installed before the waiter starts, since the default action of SIGUSR1 would end the
    // process. The previous action is restored at the end of the test.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        result = g_Semaphore.wait();
        done = true;
    });
    // Interrupt the wait again and again: most signals find it in sem_wait.
    while (g_Signals.load() < 20) {
        (void)pthread_kill(waiter.native_handle(), SIGUSR1);
        // The loop counts signals handled, not sent: several pending SIGUSR1 merge into one, so
        // more than 20 may be needed.
        std::this_thread::yield();
    }
    // After at least 20 interruptions wait() has not returned, so an EINTR has to lead back into
    // the wait.
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(g_Semaphore.post());
    waiter.join();
    EXPECT_TRUE(result.load());
    ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
}

TEST(FrameworkAssertion, NamesItsKindAndEndsTheProcessWhenFatal) {
    EXPECT_STREQ(ze::core::assertionKindName(1), "REQUIRE");
    EXPECT_STREQ(ze::core::assertionKindName(2), "PROOF");
    EXPECT_STREQ(ze::core::assertionKindName(3), "CHECK");
    EXPECT_STREQ(ze::core::assertionKindName(4), "UNREACHABLE");
    // A number without a name of its own falls back to the general word.
    EXPECT_STREQ(ze::core::assertionKindName(7), "ASSERTION");

    testing::internal::CaptureStderr();
    // With 0 as the second argument the report is written and the call returns, which lets the
    // test read the captured text.
    ze::core::reportAssertion(3, 0, "x > 0", "File.cpp", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File.cpp#12:CHECK(x > 0) failed\n");

    // This style runs the test binary anew for the dying process instead of continuing from a
    // plain fork, which suits a program that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int* pointer = nullptr;
    // The line number is matched by a pattern, so moving the code does not break the test. The
    // parentheses are escaped because the text is a regular expression.
    EXPECT_DEATH(ZE_REQUIRE(pointer != 0), "ThreadTest.cpp#[0-9]+:REQUIRE\\(pointer != 0\\) failed");
}
