// The termination signals: log line, exit code and order in a child process
// of its own, and no deadlock when the signal arrives while the logging sink's
// lock is held.
#include "os/SignalHandler.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "log/Context.h"
#include "log/LogHelper.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"
#include "test/ChildProcess.h"

using namespace ze::base;
using ze::test::RecordingLogger;
using ze::test::TempDirTest;

namespace {

const char* const kContext = "ze::base::os::SignalHandler";

std::string caughtLine(int signal) {
    return "Caught signal " + std::to_string(signal) + " from PID:" + std::to_string(getpid()) +
           " UID:" + std::to_string(getuid()) + " - exiting...";
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct Outcome {
    int exitCode = -1;    // -1 when the child did not exit normally
    int killedBy = 0;     // the signal that ended it, if one did
    std::string output;   // standard output and error
};

// Forks a child that runs `prepare`, reports ready and waits; then sends it
// `signal` from this process and collects how it ended and what it printed.
template <class Prepare>
Outcome signalChild(const std::string& outputPath, int signal, Prepare prepare) {
    Outcome outcome;
    int ready[2];
    if (pipe(ready) != 0) {
        return outcome;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        close(ready[0]);
        prepare();
        const char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) {
            _exit(99);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool childReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (childReady) {
        kill(child, signal);
    } else {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        outcome.killedBy = WTERMSIG(status);
    }
    outcome.output = ze::test::readWholeFile(outputPath);
    return outcome;
}

class SignalExit : public TempDirTest {};

void printCallback(intptr_t code) {
    std::printf("callback %ld\n", static_cast<long>(code));
    std::fflush(stdout);
    _exit(static_cast<int>(code) & 0x7f);
}

}  // namespace

// Without a callback: one ERROR line naming the signal and its sender, then
// exit with the stored code (as the exit status gives it: its low 8 bits).
TEST_F(SignalExit, WithoutCallbackLogsAndExitsWithTheCode) {
    const struct {
        int signal;
        int code;
    } cases[] = {{SIGTERM, 7}, {SIGINT, 0}, {SIGTERM, -100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + std::to_string(c.code));
        const Outcome outcome = signalChild(path("out.txt"), c.signal, [&] {
            os::SignalHandler::install(nullptr, c.code);
        });
        EXPECT_EQ(outcome.exitCode, c.code & 0xff);
        EXPECT_EQ(countOf(outcome.output, caughtLine(c.signal)), 1) << outcome.output;
        EXPECT_EQ(countOf(outcome.output, kContext), 1) << outcome.output;
    }
}

TEST_F(SignalExit, ACallbackRunsAfterTheLineWithTheCode) {
    const Outcome outcome = signalChild(path("out.txt"), SIGINT, [] {
        os::SignalHandler::install(&printCallback, 42);
    });
    EXPECT_EQ(outcome.exitCode, 42);
    const size_t line = outcome.output.find(caughtLine(SIGINT));
    const size_t callback = outcome.output.find("callback 42\n");
    ASSERT_NE(line, std::string::npos) << outcome.output;
    ASSERT_NE(callback, std::string::npos) << outcome.output;
    EXPECT_LT(line, callback);
}

// A second install replaces callback and code.
TEST_F(SignalExit, InstallingAgainReplacesCallbackAndCode) {
    const Outcome outcome = signalChild(path("out.txt"), SIGTERM, [] {
        os::SignalHandler::install(&printCallback, 5);
        os::SignalHandler::install(nullptr, 9);
    });
    EXPECT_EQ(outcome.exitCode, 9);
    EXPECT_EQ(outcome.output.find("callback"), std::string::npos) << outcome.output;
}

// A forked child has no waiter thread until it installs again: the signal
// takes its default action there instead of being swallowed.
TEST(SignalFork, AChildWithoutItsOwnInstallTakesTheDefaultAction) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer delivers signals through handlers of its own and does
    // not apply a default action that a handler restores and raises again.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const pid_t installer = fork();
    if (installer == 0) {
        os::SignalHandler::install(nullptr, 3);
        int ready[2];
        if (pipe(ready) != 0) {
            _exit(2);
        }
        const pid_t child = fork();
        if (child == 0) {
            const char byte = 'r';
            if (write(ready[1], &byte, 1) != 1) {
                _exit(8);
            }
            pause();
            _exit(7);  // reached only when a handler swallowed the signal
        }
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) {
            _exit(4);
        }
        kill(child, SIGTERM);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(installer, &status, 0), installer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// A sink that holds its own (non-recursive) lock while it records, and that
// can be made to wait there or to take a signal there.
class LockingSink : public RecordingLogger {
public:
    void logText(const boost::shared_ptr<log::Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override {
        std::unique_lock<std::mutex> sink(m_Sink);
        RecordingLogger::logText(context, text, argument, level, timestamp, tender);
        if (text == "raise here") {
            raise(SIGTERM);  // the handler runs now, on this thread, with m_Sink held
        }
        if (text == "hold") {
            {
                std::lock_guard<std::mutex> lock(m_State);
                m_Holding = true;
            }
            m_Changed.notify_all();
            std::unique_lock<std::mutex> state(m_State);
            m_Changed.wait(state, [this] { return m_Release; });
        }
    }

    void waitUntilHolding() {
        std::unique_lock<std::mutex> state(m_State);
        m_Changed.wait(state, [this] { return m_Holding; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_State);
            m_Release = true;
        }
        m_Changed.notify_all();
    }

private:
    std::mutex m_Sink;
    std::mutex m_State;
    std::condition_variable m_Changed;
    bool m_Holding = false;
    bool m_Release = false;
};

std::mutex g_CallbackMutex;
std::condition_variable g_CallbackCalled;
intptr_t g_CallbackCode = 0;

// Notifies under the lock: the test may end, and the condition variable go,
// as soon as the lock is released.
void recordCallback(intptr_t code) {
    std::lock_guard<std::mutex> lock(g_CallbackMutex);
    g_CallbackCode = code;
    g_CallbackCalled.notify_all();
}

bool waitForCallback(intptr_t code) {
    std::unique_lock<std::mutex> lock(g_CallbackMutex);
    return g_CallbackCalled.wait_for(lock, std::chrono::seconds(30), [&] { return g_CallbackCode == code; });
}

class SignalUnderLock : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Sink = boost::make_shared<LockingSink>();
        log::LogHelper::setMessageLogger(m_Sink);
    }

    boost::shared_ptr<LockingSink> m_Sink;
    log::ContextStandard m_Log{"t.signal.sink"};
};

}  // namespace

TEST_F(SignalUnderLock, ASignalOnTheThreadHoldingTheSinkLockDoesNotDeadlock) {
    os::SignalHandler::install(&recordCallback, 11);
    m_Log.error("raise here");
    ASSERT_TRUE(waitForCallback(11));
    EXPECT_EQ(m_Sink->count(kContext, log::kLevelError, caughtLine(SIGTERM)), 1);
}

TEST_F(SignalUnderLock, ASignalWhileAnotherThreadHoldsTheSinkLockDoesNotDeadlock) {
    os::SignalHandler::install(&recordCallback, 12);
    std::thread holder([this] { m_Log.error("hold"); });
    m_Sink->waitUntilHolding();
    raise(SIGTERM);  // handled on this thread while the holder keeps the lock
    m_Sink->release();
    holder.join();
    ASSERT_TRUE(waitForCallback(12));
    EXPECT_EQ(m_Sink->count(kContext, log::kLevelError, caughtLine(SIGTERM)), 1);
}
