/*
 * Drives threads through start, join, stop and destruction and compares three views of them: what
 * the caller can query, what the log recorder collected, and what the name registry answers.
 * Bodies report back through atomics, a mutex-guarded list or plain variables read after a join.
 * Where a pause is tested, the thread sleeps on a ManualClock, so the test first waits for the
 * sleeper and then moves the time; the other order would move the clock before there is a pause to
 * end. The fatal cases run in death tests, whose child process must die with the expected
 * assertion line.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/BoostThread.h"
#include "os/Clock.h"
#include "os/IThread.h"
#include "os/ThreadName.pb.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/WaitFor.h"

using namespace ze::base::os;
using namespace ze::base::log;
using ze::test::ManualClock;
using ze::test::RecordedLogTest;
using ze::test::waitFor;

namespace {

// The thread's name is appended to this, so a test reads the log lines of its own thread.
const std::string kThreadContext = "ze::base::os::BoostThread::";
// One id for the constructor, the destructor and the later lookup that expects nothing stored
// under it.
constexpr unsigned long kEarlyId = 0x7e57UL;

// Uses the registry from this file's static initialisation and destruction,
// which the linker places before the library's and after it: the registry
// does not exist yet, and then no longer.
struct EarlyAndLateUser {
    // Both members start out as the opposite of what the test expects, so a lookup that left them
    // untouched would be noticed.
    bool answered = true;
    std::string name = "unset";
    EarlyAndLateUser() {
        IThread::setThreadName(kEarlyId, "early");
        answered = IThread::getThreadName(kEarlyId, name);
    }
    // Runs after the tests have finished, so there is nothing left to report a result to: the
    // calls just have to return.
    ~EarlyAndLateUser() {
        IThread::setThreadName(kEarlyId, "late");
        std::string late;
        static_cast<void>(IThread::getThreadName(kEarlyId, late));
        IThread::removeThreadName(kEarlyId);
    }
} g_EarlyAndLateUser;
const std::string kRegistryContext = "ze::base::os::IThread";

// Raises its flag when the thread that made it ends: made as a thread_local
// in a thread's body, it tells that the thread itself has gone.
struct ExitFlag {
    // A reference, so the flag has to be declared where it outlives the thread.
    std::atomic<bool>& m_Flag;
    ~ExitFlag() { m_Flag = true; }
};

class Thread : public RecordedLogTest {
protected:
    // The caller and the new thread write their lines concurrently, so their order varies from run
    // to run. Sorting makes the list comparable.
    std::vector<std::string> sortedTexts(const std::string& name) const {
        auto texts = m_Recorder->textsOf(kThreadContext + name);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

TEST_F(Thread, BodyThatEndsAtOnce) {
    auto thread = IThread::create("once");
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
    std::atomic<unsigned long> self{0};
    thread->start(
        [&] {
            // Stored before running is raised: whoever sees running as true can rely on self.
            self = static_cast<unsigned long>(pthread_self());
            running = true;
            static_cast<void>(waitFor([&] { return release.load(); }));
            // A false result ends the thread's loop; true asks for another call.
            return false;
        },
        IThread::StopFunction());
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    std::string name;
    EXPECT_TRUE(IThread::getThreadName(self, name));
    EXPECT_EQ(name, "once");
    // The three texts awaited next are start(), worker() and worker() ends. The fourth, stop(),
    // appears only with the stop below.
    release = true;
    // Ended but not joined: the name stays until the stop.
    ASSERT_TRUE(waitFor([&] { return m_Recorder->textsOf(kThreadContext + "once").size() >= 3; }));
    EXPECT_TRUE(IThread::getThreadName(self, name));

    thread->stop();
    EXPECT_EQ(sortedTexts("once"), (std::vector<std::string>{"start()", "stop()", "worker()", "worker() ends"}));
    // The stop takes the name out of the registry, and the failed lookup also empties the output
    // string, which still held "once".
    EXPECT_FALSE(IThread::getThreadName(self, name));
    EXPECT_EQ(name, "");
    // Started stays true after the stop: it tells that a start has happened, not that a thread is
    // running.
    EXPECT_TRUE(thread->isStarted());
    EXPECT_TRUE(thread->isStopRequested());
    EXPECT_EQ(thread->getName(), "once");

    // A joined thread may be started again.
    std::atomic<int> calls{0};
    // The results are true, true, false (1 < 3, 2 < 3, 3 < 3), hence exactly three calls.
    thread->start([&] { return ++calls < 3; }, IThread::StopFunction());
    thread->join();
    EXPECT_EQ(calls.load(), 3);
    // The new start has cleared the request that the earlier stop left behind.
    EXPECT_FALSE(thread->isStopRequested());
    // After a join alone the name stays registered, and a stop does nothing.
    const size_t texts = m_Recorder->textsOf(kThreadContext + "once").size();
    thread->stop();
    EXPECT_EQ(m_Recorder->textsOf(kThreadContext + "once").size(), texts);
}

TEST_F(Thread, ThrowingBodyIsLoggedAndResumedAfterOneSecond) {
    ManualClock clock;
    auto thread = IThread::create("failing", clock);
    std::mutex mutex;
    // Guarded by the mutex while the thread runs.
    std::vector<uint64_t> calls;  // clock milliseconds
    thread->start(
        [&]() -> bool {
            size_t n = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                calls.push_back(clock.nowMs());
                n = calls.size();
            }
            // Call 1 throws a standard exception, call 2 something else, and call 3 ends the
            // thread, so both ways of catching are followed by a resumed body.
            if (n == 1) {
                throw std::runtime_error("boom");
            }
            if (n == 2) {
                throw 42;
            }
            return false;
        },
        IThread::StopFunction());
    auto callCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    };
    for (size_t n = 1; n <= 2; ++n) {
        // The pause must have begun before the clock moves, since its end is reckoned from the
        // time at which it starts.
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(callCount(), n);
        // 999 ms leaves the pause one millisecond short; the single one after it completes the
        // second and lets call n + 1 happen.
        clock.advanceMs(999);
        EXPECT_EQ(callCount(), n) << "called again before the second was over";
        clock.advanceMs(1);
        ASSERT_TRUE(waitFor([&] { return callCount() == n + 1; }));
    }
    thread->join();
    thread->stop();
    // After the join no other thread touches the list, so it is read without the lock.
    ASSERT_EQ(calls.size(), 3U);
    // The times come from the manual clock, so the gaps are exact and need no tolerance.
    EXPECT_EQ(calls[1] - calls[0], 1000u);
    EXPECT_EQ(calls[2] - calls[1], 1000u);
    const std::string context = kThreadContext + "failing";
    // A standard exception is logged with its what() text, any other with a fixed one. The total
    // of two shows that the third call added no error.
    EXPECT_EQ(m_Recorder->count(context, kLevelError, "m_ThreadFunction(): boom"), 1);
    EXPECT_EQ(m_Recorder->count(context, kLevelError, "m_ThreadFunction(): unknown exception"), 1);
    EXPECT_EQ(m_Recorder->count(context, kLevelError), 2);
}

TEST_F(Thread, StopWaitsForTheCurrentPause) {
    ManualClock clock;
    auto thread = IThread::create("pausing", clock);
    std::atomic<int> calls{0};
    thread->start(
        [&]() -> bool {
            ++calls;
            throw std::runtime_error("again");
        },
        IThread::StopFunction());
    ASSERT_TRUE(clock.waitForSleepers(1));
    std::atomic<bool> stopped{false};
    // The stop blocks until the pause is over, and this thread has to move the clock meanwhile, so
    // the stop needs a thread of its own.
    std::thread stopper([&] {
        thread->stop();
        stopped = true;
    });
    // Once the request is visible, the end of the pause leads out of the loop and not into a
    // second call; moving the clock earlier could allow one.
    ASSERT_TRUE(waitFor([&] { return thread->isStopRequested(); }));
    // The pause cannot end before the clock moves: the stop is still waiting.
    clock.advanceMs(999);
    EXPECT_FALSE(stopped.load());
    clock.advanceMs(1);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    // The body throws whenever it is called, so a single call shows that the loop checked the
    // request after the pause.
    EXPECT_EQ(calls.load(), 1);
}

// A failing stop function is followed by the pause too, on the stopping
// thread.
TEST_F(Thread, StopFunctionRunsAndItsFailureIsLogged) {
    ManualClock clock;
    // Neither body used here throws, so the one sleeper awaited is the stopping thread in its
    // pause after the failed stop function.
    auto stopAfterPause = [&clock](IThread& thread) {
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            thread.stop();
            stopped = true;
        });
        EXPECT_TRUE(clock.waitForSleepers(1));
        EXPECT_FALSE(stopped.load());
        clock.advanceMs(1000);
        stopper.join();
    };
    auto thread = IThread::create("waker", clock);
    std::atomic<bool> wake{false};
    thread->start(
        [&] {
            std::this_thread::yield();
            return !wake;
        },
        [&] {
            // Set before the throw: the body sees it and ends although the stop function fails.
            wake = true;
            throw std::runtime_error("woken");
        });
    stopAfterPause(*thread);
    EXPECT_TRUE(wake);
    EXPECT_EQ(m_Recorder->count(kThreadContext + "waker", kLevelError, "m_StopFunction(): woken"), 1);

    auto other = IThread::create("waker2", clock);
    // This body would go on forever; the stop request alone ends it, even though the stop function
    // threw.
    other->start([] { return true; }, [] { throw 7; });
    stopAfterPause(*other);
    EXPECT_EQ(m_Recorder->count(kThreadContext + "waker2", kLevelError, "m_StopFunction(): unknown exception"), 1);
}

TEST_F(Thread, CreatedThreadsPauseOnTheInstalledClock) {
    ManualClock clock;
    // No clock is passed to create below, so the thread has to pick up this one. Declared before
    // the thread, it is also destroyed after it.
    const ScopedClock installed(clock);
    auto thread = IThread::create("installed");
    std::atomic<int> calls{0};
    thread->start(
        [&]() -> bool {
            // The first call throws and leads to the pause, the second ends the thread: two calls
            // in all.
            if (++calls == 1) {
                throw std::runtime_error("once");
            }
            return false;
        },
        IThread::StopFunction());
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advanceMs(1000);
    thread->join();
    thread->stop();
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(Thread, StopWithoutStartDoesNothing) {
    auto thread = IThread::create("idle");
    thread->stop();
    thread->join();
    EXPECT_FALSE(thread->isStarted());
    // A join without a start still writes its line, while the stop writes none.
    EXPECT_EQ(sortedTexts("idle"), (std::vector<std::string>{"join()"}));

    thread->start([] { return false; }, IThread::StopFunction());
    thread->stop();
    // Taken after the stop that really ended the thread, so the repeated stop must add nothing to
    // it.
    const size_t after = m_Recorder->textsOf(kThreadContext + "idle").size();
    thread->stop();
    EXPECT_EQ(m_Recorder->textsOf(kThreadContext + "idle").size(), after);
}

// Destruction ends the thread before it returns: the thread has exited, so
// its body is called no more.
TEST_F(Thread, DestructionStopsARunningThread) {
    std::atomic<int> calls{0};
    std::atomic<bool> exited{false};
    {
        auto thread = IThread::create("scoped");
        thread->start(
            [&] {
                // Built once, at the thread's first call of the body, and destroyed when the
                // thread exits, not when the body returns.
                thread_local ExitFlag onExit{exited};
                ++calls;
                std::this_thread::yield();
                return true;
            },
            IThread::StopFunction());
        // Without a first call the ExitFlag would not exist, and nothing could raise the flag.
        ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
    }
    // Read without waiting: the destructor itself must have waited for the exit.
    EXPECT_TRUE(exited.load());
}

TEST_F(Thread, NativeNamesAreCutToThePlatformLimit) {
    struct Row {
        std::string name;
        std::string native;
    };
    // Linux allows 16 bytes with the terminating zero, so 15 remain. In the fifth row 14 letters
    // precede a two-byte character, which would end at byte 16 and is dropped whole; in the last
    // row 13 letters plus 2 bytes fit exactly.
    const Row rows[] = {
        {"short", "short"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"sixteen-bytes-xx", "sixteen-bytes-x"},
        {"ze::base::os::SocketClientAdapter", "ze::base::os::S"},
        // A cut inside a two-byte sequence backs off to its lead byte.
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
        {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BoostThread::nativeName(row.name), row.native);
    }

    const std::string longName = "a-rather-long-worker-name";
    auto thread = IThread::create(longName);
    std::string native;
    std::atomic<unsigned long> self{0};
    thread->start(
        [&] {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            // A plain string is enough, because it is read only after the join.
            native = buffer;
            self = static_cast<unsigned long>(pthread_self());
            return false;
        },
        IThread::StopFunction());
    // A join and not a stop, since the stop would remove the name that is looked up below.
    thread->join();
    EXPECT_EQ(native, "a-rather-long-w");
    // The registry keeps the whole name.
    std::string registered;
    EXPECT_TRUE(IThread::getThreadName(self, registered));
    EXPECT_EQ(registered, longName);
    thread->stop();
}

TEST_F(Thread, RegistryAnnouncesEveryName) {
    // The registry takes the id as a mere key; no thread has to stand behind it.
    const unsigned long id = 0x1234567UL;
    IThread::setThreadName(id, "first");
    IThread::setThreadName(id, "second");
    std::string name;
    EXPECT_TRUE(IThread::getThreadName(id, name));
    EXPECT_EQ(name, "second");
    const auto messages = m_Recorder->messagesOf(kRegistryContext);
    // Setting a name again replaces the old one and is announced again, so two calls give two
    // messages.
    ASSERT_EQ(messages.size(), 2U);
    NThreadName::ThreadName announced;
    ASSERT_TRUE(announced.ParseFromString(messages[1].bytes));
    EXPECT_EQ(messages[1].level, kLevelDebug);
    EXPECT_EQ(messages[1].typeName, "NThreadName.ThreadName");
    EXPECT_TRUE(announced.has_pid());
    EXPECT_EQ(announced.pid(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(announced.thread_id(), static_cast<uint32_t>(id));
    EXPECT_EQ(announced.name(), "second");

    IThread::removeThreadName(id);
    EXPECT_FALSE(IThread::getThreadName(id, name));
    EXPECT_EQ(name, "");
    // Removing an id that is already gone must be harmless.
    IThread::removeThreadName(id);

    // Without DEBUG on the registry's context the registry still works.
    ASSERT_TRUE(Context::setEnableValues(kRegistryContext + " = d0e"));
    IThread::setThreadName(id, "quiet");
    EXPECT_TRUE(IThread::getThreadName(id, name));
    EXPECT_EQ(name, "quiet");
    // Still two: the name was stored without a message, and the removals sent none either.
    EXPECT_EQ(m_Recorder->messagesOf(kRegistryContext).size(), 2U);
    IThread::removeThreadName(id);
    Context::setEnableValues(kRegistryContext + " = d0f");
}

TEST(ThreadRegistry, CallsOutsideItsLifetimeDoNothing) {
    EXPECT_FALSE(g_EarlyAndLateUser.answered);
    EXPECT_EQ(g_EarlyAndLateUser.name, "");
    std::string name;
    // The registry exists by now, and the name set too early has not found its way into it.
    EXPECT_FALSE(IThread::getThreadName(kEarlyId, name));
}

using ThreadDeathTest = Thread;

// The assertion line goes to standard output; the death test reads the
// error stream.
void startTwice(bool waitUntilEnded) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    auto thread = IThread::create("twice");
    std::atomic<long> tid{0};
    thread->start(
        [&] {
            if (waitUntilEnded) {
                tid = syscall(SYS_gettid);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        },
        IThread::StopFunction());
    // Until the kernel has let the ended thread go: from then on nothing of
    // it runs, and only the missing join is left.
    const auto gone = [&] {
        // The kernel keeps this directory entry as long as the thread exists. Zero means the
        // thread has not yet told its id; without that check the missing entry for 0 would pass
        // for an ended thread.
        return tid != 0 && access(("/proc/self/task/" + std::to_string(tid.load())).c_str(), F_OK) != 0;
    };
    if (waitUntilEnded && !waitFor(gone)) {
        return;  // no assertion line: the death test fails
    }
    thread->start([] { return false; }, IThread::StopFunction());
}

TEST_F(ThreadDeathTest, StartingAStartedThreadIsFatal) {
    // This style runs the test binary anew for the child instead of just forking, which suits code
    // that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(startTwice(false),
                 "ASSERTION FAILED in .*BoostThread.cpp\\([0-9]+\\) expression: m_NativeThread == 0 \\|\\| "
                 "m_NativeThread->joinable\\(\\) == false");
    // Here the body has returned and the thread is gone, but it was never joined, so the second
    // start is just as fatal.
    EXPECT_DEATH(startTwice(true), "ASSERTION FAILED in .*expression: m_NativeThread == 0");
}

TEST_F(ThreadDeathTest, StartingWithoutBodyIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            IThread::create("empty")->start(IThread::Body(), IThread::StopFunction());
        },
        "ASSERTION FAILED in .*expression: func");
}

}  // namespace
