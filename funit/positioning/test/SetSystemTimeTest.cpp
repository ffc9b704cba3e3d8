// Setting the clock once from GNSS: the argument vector of each mode, which
// samples arm and which disarm the setter, that the caller never waits for
// the program, and the real spawn runner on harmless programs.
#include "Positioning/SetSystemTime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test/GnssFix.h"
#include "test/LogRecording.h"

using ze::funit::positioning::ICommandRunner;
using ze::funit::positioning::SetSystemTime;
using ze::funit::positioning::SpawnCommandRunner;
using ze::test::GnssFix;

namespace {

// Category the setter logs under; the tests count its messages by this name.
const std::string kLog = "ze::funit::positioning::SetSystemTime";
using Argv = std::vector<std::string>;

// Keeps the argument vectors instead of running them; while held, run does
// not return (a program that takes its time).
class RecordingRunner : public ICommandRunner {
public:
    // Runs on the setter's helper thread. The call is stored and announced before the wait, so
    // waitForCalls can see a program that is still running. Waiting gives up the mutex, which lets
    // release and calls get in meanwhile. On Linux, 0x100 is the wait status of a program that
    // exited with 1; the tests look for it in the log.
    int run(const Argv& argv) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Calls.push_back(argv);
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return !m_Held; });
        return 0x100;
    }
    // Has to come before the sample that starts the program, because run only waits if it finds
    // the flag set.
    void hold() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
    }
    void release() {
        {
            // The lock ends with this inner block, before the notification, so a woken run can
            // take the mutex at once.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held = false;
        }
        m_Changed.notify_all();
    }
    // False if fewer than n calls came within 10 seconds, so a setter that starts nothing fails
    // the test instead of hanging it. Calls made before the wait count too.
    [[nodiscard]] bool waitForCalls(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Calls.size() >= n; });
    }
    // Returns a copy taken under the lock, since the helper thread may still be adding calls.
    std::vector<Argv> calls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Argv> m_Calls;
    // Guarded by m_Mutex like m_Calls. Both kinds of waiter, run and waitForCalls, share
    // m_Changed, hence notify_all throughout.
    bool m_Held = false;
};

// Goes through the full Gps message and returns its base part by value, so nothing refers to the
// temporary afterwards.
Sensors::GpsBase fix(const GnssFix& f) { return static_cast<Sensors::Gps>(f).gps_base(); }

// 4 March 2021, 05:06:07 UTC.
Sensors::GpsBase march4() { return fix(GnssFix(1000).date(2021, 3, 4, 5, 6, 7)); }

class SetSystemTimeTest : public ze::test::RecordedLogTest {
protected:
    // Shared with the setters, so the test can still read the calls after a setter is gone.
    std::shared_ptr<RecordingRunner> m_Runner = std::make_shared<RecordingRunner>();
};

}  // namespace

TEST_F(SetSystemTimeTest, EachModeRunsItsProgramOnce) {
    struct Case {
        unsigned mode;
        Argv argv;
        std::string logged;
    };
    // Day and month carry no leading zero, the time does. The quotes around the date belong to the
    // logged text only; in the argument vector the date is one element without them.
    const std::vector<Case> cases = {
        {1, {"/bin/date", "-u", "--set", "4 Mar 2021 05:06:07"}, "call system(/bin/date -u --set \"4 Mar 2021 05:06:07\")"},
        {2, {"/bin/timedatectl", "set-time", "2021-3-4 05:06:07"},
         "call system(/bin/timedatectl set-time \"2021-3-4 05:06:07\")"},
        {3, {"/bin/date", "-u", "--set", "2021-3-4 05:06:07"}, "call system(/bin/date -u --set \"2021-3-4 05:06:07\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto runner = std::make_shared<RecordingRunner>();
        // The recorder keeps the messages of the earlier modes, so the result is counted against
        // this starting value.
        const int resultsBefore = m_Recorder->count(kLog, ze::base::log::kLevelDebug, "results with 0x100");
        {
            SetSystemTime setter(c.mode, runner);
            EXPECT_FALSE(setter.isDone());
            setter.handleGps(march4());
            EXPECT_TRUE(setter.isDone());
            // A second good sample must be ignored; the comparison below allows exactly one call.
            setter.handleGps(march4());
            ASSERT_TRUE(runner->waitForCalls(1));
        }  // waits for the helper thread
        EXPECT_EQ(runner->calls(), std::vector<Argv>{c.argv});
        EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, c.logged), 1);
        // The result is logged only after run has returned, so it can be counted reliably only
        // once the setter's destructor has waited for the helper.
        EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "results with 0x100"), resultsBefore + 1);
    }
}

TEST_F(SetSystemTimeTest, OnlyAUsableSampleDisarms) {
    // Each of these leaves the setter armed; the valid sample after it sets
    // the clock.
    const std::vector<std::pair<std::string, Sensors::GpsBase>> unusable = {
        {"2013", fix(GnssFix(1).date(2013, 12, 31, 23, 59, 59))},
        {"2100", fix(GnssFix(1).date(2100, 1, 1))},
        {"month 0", fix(GnssFix(1).date(2021, 0, 4))},
        {"month 13", fix(GnssFix(1).date(2021, 13, 4))},
        {"day 0", fix(GnssFix(1).date(2021, 3, 0))},
        {"day 32", fix(GnssFix(1).date(2021, 3, 32))},
        {"hour 24", fix(GnssFix(1).date(2021, 3, 4, 24))},
        {"minute 60", fix(GnssFix(1).date(2021, 3, 4, 5, 60))},
        {"second 61", fix(GnssFix(1).date(2021, 3, 4, 5, 6, 61))},
        {"no date", fix(GnssFix(1))},
        {"fix type 0", fix(GnssFix(1).date(2021, 3, 4).type(Sensors::GpsBase::FIX_TYPE_UNSET))},
        {"fix type 1", fix(GnssFix(1).date(2021, 3, 4).type(Sensors::GpsBase::FIX_TYPE_NO_FIX))},
    };
    // A fresh setter and runner for each sample, as one that has fired would ignore the rest.
    for (const auto& [what, sample] : unusable) {
        SCOPED_TRACE(what);
        auto runner = std::make_shared<RecordingRunner>();
        SetSystemTime setter(3, runner);
        setter.handleGps(sample);
        EXPECT_FALSE(setter.isDone());
        // Sits on the edges of what is accepted: the first second-range of 2014 right after the
        // rejected 2013, a leap second of 60 where 61 is refused, and a 2D fix.
        setter.handleGps(fix(GnssFix(2).twoD().date(2014, 1, 1, 0, 0, 60)));
        EXPECT_TRUE(setter.isDone());
        ASSERT_TRUE(runner->waitForCalls(1));
        // A single call with the 2014 date also proves that the unusable sample started nothing.
        EXPECT_EQ(runner->calls(), (std::vector<Argv>{{"/bin/date", "-u", "--set", "2014-1-1 00:00:60"}}));
    }
}

TEST_F(SetSystemTimeTest, ModesWithoutProgram) {
    // Mode 0 counts as done from construction, so no sample is ever looked at.
    SetSystemTime off(0, m_Runner);
    EXPECT_TRUE(off.isDone());
    off.handleGps(march4());

    // A mode without a program still arms: a sample from 2013 leaves it waiting and a good one
    // marks it done, but nothing is run or logged as a call.
    SetSystemTime other(5, m_Runner);
    other.handleGps(fix(GnssFix(1).date(2013, 3, 4)));
    EXPECT_FALSE(other.isDone());
    other.handleGps(march4());
    EXPECT_TRUE(other.isDone());
    EXPECT_TRUE(m_Runner->calls().empty());
    EXPECT_EQ(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "call system("), 0);
}

TEST_F(SetSystemTimeTest, TheCallerNeverWaitsForTheProgram) {
    m_Runner->hold();  // the program takes as long as the test wants
    {
        SetSystemTime setter(1, m_Runner);
        setter.handleGps(march4());  // returns although the program still runs
        ASSERT_TRUE(m_Runner->waitForCalls(1));
        // Done means that the program has been started, not that it has finished.
        EXPECT_TRUE(setter.isDone());
        // Arrives while the first program is still held; the call count after the block shows that
        // it starts no second one.
        setter.handleGps(march4());
        EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "results with 0x100"), 0);
        // Must happen before the block ends, because the setter's destructor waits for the helper
        // thread, which is stuck in run until then.
        m_Runner->release();
    }
    EXPECT_EQ(m_Runner->calls().size(), 1u);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "results with 0x100"), 1);
}

TEST(SpawnCommandRunner, RunsFromAnArgumentVectorAndAnswersTheWaitStatus) {
    SpawnCommandRunner runner;
    // With sh -c, the argument after the script becomes $0 and is not executed. If the vector were
    // joined into one shell line, the "exit 9" could run.
    const int ok = runner.run({"/bin/sh", "-c", "exit 0", "ignored; exit 9"});
    ASSERT_TRUE(WIFEXITED(ok));
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    // One argument stays one argument, quotes and blanks included.
    const int three = runner.run({"/bin/sh", "-c", "[ \"$1\" = 'a \"b\" c' ] && exit 3", "sh", "a \"b\" c"});
    ASSERT_TRUE(WIFEXITED(three));
    EXPECT_EQ(WEXITSTATUS(three), 3);
    // A program that cannot be started and an empty vector both answer -1 instead of a wait
    // status.
    EXPECT_EQ(runner.run({"/nonexistent/program"}), -1);
    EXPECT_EQ(runner.run({}), -1);
}
