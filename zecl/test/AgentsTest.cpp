/*
 * Tests a registry of named agents: how it creates and configures them, runs and stops their
 * threads, watches their procedures and reports on them. A test takes agents by name, calls start
 * and run, posts procedures and then checks return values, handles and the recorded log lines.
 * Time comes from a manual clock, so a pause inside the registry ends only when a test moves that
 * clock. Gates and countdowns tell the test when a procedure is running, and waitFor covers what
 * the agents' threads do afterwards.
 */
#include "core/Agents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/Job.h"
#include "core/exec/StartupSync.h"
#include "core/thread/Thread.h"
#include "log/Levels.h"
#include "test/AgentTestSupport.h"
#include "test/Countdown.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/WaitFor.h"

using ze::base::log::kLevelDebug;
using ze::base::log::kLevelError;
using ze::base::log::kLevelWarn;
using ze::core::Agent;
using ze::core::Agents;
using ze::core::exec::Procedure;
using ze::test::Countdown;
using ze::test::Gate;
using ze::test::ManualClock;
using ze::test::OpenOnExit;

namespace {

// The log contexts under which the tests look for lines: the registry itself, its watchdog and its
// recorder.
constexpr const char* kRegistry = "ze::core::Agents";
constexpr const char* kWatchdog = "ze::core::Agents::Watchdog";
constexpr const char* kRecorder = "ze::core::Agents::Recorder";

// Runs until the gate opens; named in watchdog and ready-check lines.
struct Stuck {
    // Counts down before it blocks, so a test that has waited for the countdown knows the
    // procedure occupies a thread. When cancelled it does neither.
    void operator()(bool run) const {
        if (run) {
            running->countDown();
            gate->wait();
        }
    }
    // Both objects belong to the test and must outlive the procedure.
    Countdown* running;
    Gate* gate;
};

// Lets the manual clock pass while it runs.
struct Takes {
    // The countdown also happens on cancel, so a waiting test is not left hanging. It comes before
    // the procedure returns: a test it wakes may still find the procedure recorded as active.
    void operator()(bool run) const {
        if (run) {
            clock->advanceTicks(ticks);
        }
        done->countDown();
    }
    ManualClock* clock;
    // A tick is 10 microseconds, so 500 ticks are 5 ms.
    uint64_t ticks;
    Countdown* done;
};

// One job may be posted to several agents and is then run or cancelled on different threads, hence
// the atomic counters.
struct CountingJob : ze::core::Job {
    void run() override { ++runs; }
    void cancel() override { ++cancels; }
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
};

// Takes the procedure by value so that tests can pass a temporary while schedule gets a named
// object.
bool post(const Agent& agent, Procedure procedure) { return agent.schedule(procedure); }

// Gives each test a fresh manual clock and checks afterwards that the process-wide start barrier
// is back in its resting state.
class AgentRegistry : public ze::test::RecordedLogTest {
protected:
    // True for one or more such lines; tests that care about the number use matching instead.
    bool logged(const char* context, int level, const std::string& text) const {
        return m_Recorder->count(context, level, text) > 0;
    }
    // The lines of a context that match a regular expression.
    int matching(const char* context, int level, const std::string& pattern) const {
        // regex_match must cover the whole line, so a pattern has to account for every field, and
        // an unexpected extra field makes it fail.
        const std::regex re(pattern);
        int n = 0;
        for (const auto& r : m_Recorder->textRecordsOf(context)) {
            if (r.level == level && std::regex_match(r.text, re)) {
                ++n;
            }
        }
        return n;
    }
    // The ready check (also in stop) pauses 250 ms while a procedure, a
    // final one say, is still in its last instructions: the clock moves on.
    void ticking(const std::function<void()>& action) {
        std::atomic<bool> over{false};
        std::thread ticker([&] {
            // The clock moves only while some thread sleeps on it. The limit of 1 ms lets the loop
            // notice the end of the action when nobody sleeps.
            while (!over.load()) {
                if (m_Clock.waitForSleepers(1, std::chrono::milliseconds(1))) {
                    m_Clock.advanceMs(250);
                }
            }
        });
        action();
        over = true;
        ticker.join();
    }
    void stopAgents(Agents& agents) {
        ticking([&] { agents.stop(); });
    }
    void TearDown() override {
        RecordedLogTest::TearDown();
        // The agents are locals of the test body and are gone by now. A barrier left open or
        // aborted would change how the agents of the next test start.
        EXPECT_EQ(ze::core::exec::WaitAllStartupSync::state(), 0);
    }

    // Outlives the registries, which are locals of the test bodies and keep using it until they
    // are destroyed.
    ManualClock m_Clock;
};

}  // namespace

TEST_F(AgentRegistry, ANameGivesOneAgentWhateverLaterRequestsAskFor) {
    Agents agents(m_Clock);
    const Agent first = agents.getAgent("A", 100, 1);
    // The first request fixes timeout and thread count: asking again with 5 and 7 returns the same
    // agent, whose timeout stays 100.
    EXPECT_EQ(agents.getAgent("A", 5, 7), first);
    EXPECT_EQ(first.recorder().timeoutMs(), 100u);

    // A last index of 0 marks an agent with a single thread; a pool numbers its threads from 1, so
    // three threads give 3.
    EXPECT_EQ(agents.getAgent("Zero", 0, 0).recorder().lastIndex(), 0);  // one thread
    EXPECT_EQ(agents.getAgent("Pool", 0, 3).recorder().lastIndex(), 3);

    // An entry of the script creates its agent first, with one thread.
    EXPECT_TRUE(agents.setWatchdogTimeout("Script", 50, true));
    const Agent script = agents.getAgent("Script", 0, 5);
    EXPECT_EQ(script.recorder().lastIndex(), 0);
    EXPECT_EQ(script.recorder().timeoutMs(), 50u);
    // A, Zero, Pool and Script; the repeated requests added nothing.
    EXPECT_EQ(agents.size(), 4u);
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "set timeout:=50 for agent 'Script'"));
}

TEST_F(AgentRegistry, UnknownNamesAreRefusedByTheSettersWithoutCreate) {
    Agents agents(m_Clock);
    // The last argument decides whether an unknown name creates an agent. Without it the setter
    // returns false, leaves a warning and adds no entry.
    EXPECT_FALSE(agents.setWatchdogTimeout("nope", 5, false));
    EXPECT_FALSE(agents.setLogThreshold("nope", 5, false));
    EXPECT_EQ(agents.size(), 0u);
    EXPECT_TRUE(logged(kRegistry, kLevelWarn, "can't set watchdog for unknown agent 'nope'"));
    EXPECT_TRUE(logged(kRegistry, kLevelWarn, "can't set log threshold time for unknown agent 'nope'"));
    EXPECT_TRUE(agents.setLogThreshold("made", 7, true));
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "set LogThresholdTime:=7 for agent 'made'"));
}

TEST_F(AgentRegistry, AgentsCreatedAfterRunRunAtOnceAndStopRefusesLaterWork) {
    Agents agents(m_Clock);
    (void)agents.getAgent("Early", 0, 1);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    Countdown ran(2);
    // Neither agent gets a start or run of its own: the registry is already running, so new agents
    // must take work at once.
    const Agent late = agents.getAgent("Late", 0, 1);
    const Agent latePool = agents.getAgent("LatePool", 0, 2);
    ASSERT_TRUE(post(late, Procedure([&](bool) { ran.countDown(); })));
    ASSERT_TRUE(post(latePool, Procedure([&](bool) { ran.countDown(); })));
    ASSERT_TRUE(ran.wait());
    stopAgents(agents);
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "stop() done"));
    // The handle outlives the stop, but its agent no longer accepts procedures.
    EXPECT_FALSE(post(late, Procedure([](bool) {})));
}

TEST_F(AgentRegistry, WatchdogReportsAProcedureOverdueAtEveryCycleAndDumpsStatistics) {
    Gate gate;
    Agents agents(m_Clock);
    // Declared after agents and so destroyed before it: when an ASSERT leaves the test early, the
    // gate opens before the registry has to end the stuck thread.
    OpenOnExit opener{gate};
    const Agent agent = agents.getAgent("A", 100, 1);
    agents.setStatisticCycle(100);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    Countdown running(1);
    ASSERT_TRUE(post(agent, Procedure(Stuck{&running, &gate})));
    ASSERT_TRUE(running.wait());

    agents.startWatchdog(50);
    // The procedure starts at 0 and its timeout is 100 ms: the clock goes to 150 for the first
    // report and to 200 for the second.
    const std::string overdue = "time:(150|200)\\(100\\) agent:A proc:.*Stuck";
    // The watchdog must have finished its first pass and be asleep before the clock moves.
    // Otherwise that pass could already see 150 ms, and the number of passes the statistics depend
    // on would shift.
    ASSERT_TRUE(m_Clock.waitForSleepers(1));
    m_Clock.advanceMs(150);
    ASSERT_TRUE(ze::test::waitFor([&] { return matching(kWatchdog, kLevelWarn, overdue) >= 1; }));
    ASSERT_TRUE(m_Clock.waitForSleepers(1));  // waiting for its next cycle again
    m_Clock.advanceMs(50);
    // A procedure that stays overdue is reported again in the next cycle, not just once.
    ASSERT_TRUE(ze::test::waitFor([&] { return matching(kWatchdog, kLevelWarn, overdue) >= 2; }));
    // Two cycles accumulated: the third pass dumps.
    ASSERT_TRUE(ze::test::waitFor([&] { return logged(kRegistry, kLevelDebug, "Agent count: 1"); }));

    gate.open();
    agents.stopWatchdog();
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "Start watchdog with cycleTime=50"));
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "Watchdog stopped"));
    stopAgents(agents);
}

TEST_F(AgentRegistry, WithATimeoutOfZeroEveryRunningProcedureIsReported) {
    Gate gate;
    Agents agents(m_Clock);
    OpenOnExit opener{gate};
    const Agent agent = agents.getAgent("Pool", 0, 2);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    Countdown running(2);
    ASSERT_TRUE(post(agent, Procedure(Stuck{&running, &gate})));
    ASSERT_TRUE(post(agent, Procedure(Stuck{&running, &gate})));
    ASSERT_TRUE(running.wait());
    // Nobody moves the clock here, so the cycle of 1000 ms never elapses: the lines come from the
    // pass the watchdog makes as it starts, with a running time of 0.
    agents.startWatchdog(1000);
    // The two stuck procedures occupy both pool threads, and each thread is reported under its own
    // index.
    for (const char* line : {"time:0\\(0\\) agent:Pool#1 proc:.*Stuck", "time:0\\(0\\) agent:Pool#2 proc:.*Stuck"}) {
        ASSERT_TRUE(ze::test::waitFor([&] { return matching(kWatchdog, kLevelWarn, line) == 1; })) << line;
    }
    gate.open();
    agents.stopWatchdog();
    stopAgents(agents);
}

TEST_F(AgentRegistry, ProceduresLongerThanTheLogThresholdAreLogged) {
    Agents agents(m_Clock);
    const Agent agent = agents.getAgent("A", 0, 1);
    ASSERT_TRUE(agents.setLogThreshold("A", 10, false));
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    Countdown done(2);
    // 10 ms are 1000 ticks. The second procedure takes 1001 ticks, which the log shows as
    // 0.01001s.
    const uint64_t threshold = 10 * ze::base::os::Timer::kTicksPerMs;
    ASSERT_TRUE(post(agent, Procedure(Takes{&m_Clock, threshold, &done})));      // exactly: not logged
    ASSERT_TRUE(post(agent, Procedure(Takes{&m_Clock, threshold + 1, &done})));  // one tick more
    ASSERT_TRUE(done.wait());
    const std::string longer = " time:0\\.01001s agent:A proc:.*Takes";
    ASSERT_TRUE(ze::test::waitFor([&] { return matching(kRecorder, kLevelDebug, longer) == 1; }));
    stopAgents(agents);
    // Counted again after the stop, when a late line for the first procedure would have arrived
    // too.
    EXPECT_EQ(matching(kRecorder, kLevelDebug, " time:.* proc:.*Takes"), 1);
}

TEST_F(AgentRegistry, StatisticsGiveOneLinePerAgentAndAnAverageOnlyAfterWork) {
    Agents agents(m_Clock);
    const Agent busy = agents.getAgent("Busy", 0, 1);
    (void)agents.getAgent("Idle", 0, 1);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    Countdown done(2);
    ASSERT_TRUE(post(busy, Procedure(Takes{&m_Clock, 500, &done})));   // 5 ms
    ASSERT_TRUE(post(busy, Procedure(Takes{&m_Clock, 1500, &done})));  // 15 ms
    ASSERT_TRUE(done.wait());
    // The second has counted down but may not be recorded as ended yet: the
    // clock must not move until it is.
    ASSERT_TRUE(ze::test::waitFor([&] {
        std::string procedure;
        return !busy.recorder().activeProcedure(procedure);
    }));
    // Dumped before the stop, whose final procedure would also count as scheduled.
    agents.dumpStatistics();
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "Agent count: 2"));
    // 500 and 1500 ticks add up to 2000, or 0.02 s; the longer one gives the maximum of 0.015 s,
    // and two procedures average 0.01 s.
    EXPECT_EQ(matching(kRegistry, kLevelDebug,
                       "1/2 agent:Busy id:[1-9][0-9]* scheduled:2 waiting:0 done:2 time:0.02s max:0.015s "
                       "average:0.01s"),
              1);
    // The pattern ends after max, so an average printed for an agent without finished work would
    // fail the match.
    EXPECT_EQ(matching(kRegistry, kLevelDebug,
                       "2/2 agent:Idle id:[0-9]+ scheduled:0 waiting:0 done:0 time:0s max:0s"),
              1);
    stopAgents(agents);
}

TEST_F(AgentRegistry, CheckReadyWaitsForRunningProceduresPassByPass) {
    Gate gate;
    Agents agents(m_Clock);
    OpenOnExit opener{gate};
    const Agent agent = agents.getAgent("A", 0, 1);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    // Called directly on the test's thread: no pause is expected, and nothing would move the clock
    // to end one.
    agents.checkReady();  // nothing ever ran: one pass
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "checkReady done: OK after 1 loops"));
    Countdown running(1);
    ASSERT_TRUE(post(agent, Procedure(Stuck{&running, &gate})));
    ASSERT_TRUE(running.wait());

    // This check has to pause, so it runs on its own thread while the test opens the gate and
    // moves the clock.
    std::thread checker([&] { agents.checkReady(); });
    ASSERT_TRUE(m_Clock.waitForSleepers(1));  // pass 1 found it and pauses
    EXPECT_EQ(matching(kRegistry, kLevelWarn, "checkReady#1: Active job found: agent:A proc:.*Stuck"), 1);
    gate.open();
    // Once the procedure has ended, the next pass finds nothing.
    ASSERT_TRUE(ze::test::waitFor([&] {
        std::string active;
        return !agent.recorder().activeProcedure(active);
    }));
    // Ends exactly one pause. Were the procedure still active in the second pass, the check would
    // pause again and the join below would never return.
    m_Clock.advanceMs(250);
    checker.join();
    EXPECT_TRUE(logged(kRegistry, kLevelDebug, "checkReady done: OK after 2 loops"));
    stopAgents(agents);
}

TEST_F(AgentRegistry, ATeardownOfAgentsThatNeverRanEndsThemAndCancelsTheirWork) {
    CountingJob job;
    {
        Agents agents(m_Clock);
        const Agent agent = agents.getAgent("A", 0, 1);
        const Agent pool = agents.getAgent("P", 0, 2);
        // Started but never run: the threads are held at the barrier, and the posted jobs stay
        // queued.
        ASSERT_TRUE(agents.start());
        ASSERT_TRUE(agent.post(job));
        ASSERT_TRUE(pool.post(job));
    }
    EXPECT_EQ(job.runs.load(), 0);
    // One cancel for each agent the job was posted to.
    EXPECT_EQ(job.cancels.load(), 2);

    Agents stopped(m_Clock);
    const Agent agent = stopped.getAgent("A", 0, 1);
    ASSERT_TRUE(stopped.start());
    ASSERT_TRUE(agent.post(job));
    stopAgents(stopped);  // never run: returns all the same
    // The two cancels from the first registry and one from this stop.
    EXPECT_EQ(job.cancels.load(), 3);
}

TEST_F(AgentRegistry, ExternallyProvidedAgentsAreHandedOutButNotKept) {
    // Answers for the name X alone, with an agent from a registry of its own, and returns false
    // for other names so that the asking registry creates them itself.
    struct Outside : Agents::Provider {
        bool provide(const std::string& name, Agent& agent) override {
            if (name != "X") {
                return false;
            }
            agent = inner.getAgent("inner", 0, 1);
            return true;
        }
        explicit Outside(ze::base::os::Clock& clock) : inner(clock) {}
        Agents inner;
    } outside(m_Clock);
    Agents agents(m_Clock);
    // The registry is handed a plain pointer; outside is declared first and therefore outlives
    // agents.
    agents.setProvider(&outside);
    EXPECT_TRUE(agents.getAgent("X", 0, 1).isAvailable());
    EXPECT_TRUE(agents.isExternal("X"));
    EXPECT_FALSE(agents.isExternal("Y"));
    // X was handed out but belongs to the inner registry, so it does not count here; Y, which the
    // provider declines, does.
    EXPECT_EQ(agents.size(), 0u);
    (void)agents.getAgent("Y", 0, 1);
    EXPECT_EQ(agents.size(), 1u);
    agents.setProvider(nullptr);
}

TEST(AgentHandle, AnEmptyHandleHasNoRecorder) {
    const Agent empty;
    EXPECT_FALSE(empty.isAvailable());
    // The threadsafe style runs the death test in a newly started process instead of a bare fork,
    // which matters in a program whose other tests use threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)empty.recorder(), "");
}
