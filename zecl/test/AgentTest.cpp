#include "core/exec/ThreadedAgentBuilder.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/AgentRecorder.h"
#include "core/exec/StartupSync.h"
#include "test/AgentTestSupport.h"
#include "test/Countdown.h"
#include "test/Journal.h"
#include "test/WaitFor.h"

namespace exec = ze::core::exec;
namespace thread = ze::core::thread;
using exec::Procedure;
using exec::WaitAllStartupSync;
using ze::core::AgentRecorder;
using ze::test::Countdown;
using ze::test::Journal;

using Single = exec::SingleThreadedAgentBuilder<WaitAllStartupSync, AgentRecorder, thread::pthread::Thread>;
using Pool = exec::MultiThreadedAgentBuilder<WaitAllStartupSync, AgentRecorder, thread::ThreadPool>;

namespace {

// A procedure that notes whether it was run or cancelled.
Procedure noting(Journal& journal, const std::string& name, Countdown* done = nullptr) {
    return Procedure([&journal, name, done](bool run) {
        journal.add((run ? "run " : "cancel ") + name);
        if (done != nullptr) {
            done->countDown();
        }
    });
}

bool post(exec::AgentProviderBase& agent, Procedure procedure) { return agent.schedule(procedure); }

// Every test leaves the process-wide barrier as it found it.
class AgentBuilder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WaitAllStartupSync::state(), WaitAllStartupSync::kIdle); }
    void TearDown() override {
        EXPECT_EQ(WaitAllStartupSync::instances(), 0);
        EXPECT_EQ(WaitAllStartupSync::state(), WaitAllStartupSync::kIdle);
    }
};

}  // namespace

TEST_F(AgentBuilder, ProceduresPostedBeforeTheBarrierRunInPostingOrderOnceAnyAgentOpensIt) {
    Journal journal;
    Countdown done(6);
    {
        Single a(0);
        Single b(0);
        ASSERT_TRUE(a.start("A"));
        ASSERT_TRUE(b.start("B"));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(post(a, noting(journal, "A" + std::to_string(i), &done)));
            ASSERT_TRUE(post(b, noting(journal, "B" + std::to_string(i), &done)));
        }
        EXPECT_EQ(a.queued(), 3u);
        EXPECT_EQ(b.queued(), 3u);
        EXPECT_TRUE(journal.entries().empty());

        ASSERT_TRUE(a.run());  // the barrier is shared: b runs too
        ASSERT_TRUE(done.wait());
        for (Single* agent : {&a, &b}) {
            EXPECT_TRUE(agent->stop());
            EXPECT_TRUE(agent->join());
            EXPECT_TRUE(agent->detach());
        }
    }
    std::vector<std::string> ranA;
    std::vector<std::string> ranB;
    for (const std::string& e : journal.entries()) {
        (e[4] == 'A' ? ranA : ranB).push_back(e);
    }
    EXPECT_EQ(ranA, (std::vector<std::string>{"run A0", "run A1", "run A2"}));
    EXPECT_EQ(ranB, (std::vector<std::string>{"run B0", "run B1", "run B2"}));
}

TEST_F(AgentBuilder, PoolThreadsAreNamedAfterTheAgentAndRecordedOneByOne) {
    Pool pool(3);
    EXPECT_EQ(pool.typedRecorder().firstIndex(), 1);
    EXPECT_EQ(pool.typedRecorder().lastIndex(), 3);
    ASSERT_TRUE(pool.start("W"));
    ASSERT_TRUE(pool.run());

    // Three procedures that wait for each other run on three threads at once.
    Countdown together(3);
    Countdown done(3);
    std::mutex mutex;
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(post(pool, Procedure([&](bool run) {
            if (run) {
                char name[16] = {};
                (void)pthread_getname_np(pthread_self(), name, sizeof(name));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    names.insert(name);
                }
                together.countDown();
                EXPECT_TRUE(together.wait());
            }
            done.countDown();
        })));
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(names, (std::set<std::string>{"W#1", "W#2", "W#3"}));
    EXPECT_NE(pool.typedRecorder().statistics().id, 0);

    EXPECT_TRUE(pool.stop());
    EXPECT_TRUE(pool.join());  // every pool thread woke for the final procedure
    Procedure late([](bool) {});
    EXPECT_FALSE(pool.schedule(late));
    EXPECT_TRUE(pool.detach());
}

TEST_F(AgentBuilder, RefusesWorkWhileClosedAndASecondStart) {
    Journal journal;
    Single agent(0);
    EXPECT_FALSE(post(agent, noting(journal, "early")));  // never started
    ASSERT_TRUE(agent.start("Once"));
    EXPECT_FALSE(agent.start("Twice"));
    Countdown ran(1);
    ASSERT_TRUE(post(agent, noting(journal, "p", &ran)));
    ASSERT_TRUE(agent.run());
    ASSERT_TRUE(ran.wait());
    EXPECT_TRUE(agent.stop());
    EXPECT_TRUE(agent.join());
    EXPECT_FALSE(post(agent, noting(journal, "late")));  // past the final procedure
    EXPECT_TRUE(agent.detach());

    EXPECT_EQ(journal.entries(), std::vector<std::string>{"run p"});
    const AgentRecorder::Statistics s = agent.typedRecorder().statistics();
    EXPECT_EQ(s.scheduled, 4u);  // refused posts count, and so does the final procedure
    EXPECT_EQ(s.done, 2u);
}

TEST_F(AgentBuilder, ProceduresLeftBehindTheFinalOneAreCancelledAsTheThreadEnds) {
    Journal journal;
    ze::test::Gate gate;
    Single agent(0);
    ze::test::OpenOnExit opener{gate};
    ASSERT_TRUE(agent.start("Busy"));
    ASSERT_TRUE(agent.run());
    ze::test::hold(agent, gate);
    EXPECT_TRUE(agent.stop());
    ASSERT_TRUE(post(agent, noting(journal, "behind1")));
    ASSERT_TRUE(post(agent, noting(journal, "behind2")));
    gate.open();
    EXPECT_TRUE(agent.join());
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"cancel behind1", "cancel behind2"}));
    EXPECT_TRUE(agent.detach());
}

TEST_F(AgentBuilder, ASecondStopJoinsWhatTheFirstLeftPending) {
    ze::test::Gate gate;
    Single agent(0);
    ze::test::OpenOnExit opener{gate};
    ASSERT_TRUE(agent.start("Twice"));
    ASSERT_TRUE(agent.run());
    ze::test::hold(agent, gate);
    EXPECT_TRUE(agent.stop());
    std::atomic<bool> secondReturned{false};
    std::thread second([&] {
        EXPECT_TRUE(agent.stop());  // joins the thread the first stop ends
        secondReturned = true;
    });
    EXPECT_FALSE(secondReturned.load());
    gate.open();
    second.join();
    EXPECT_TRUE(agent.join());
    EXPECT_TRUE(agent.detach());
}

TEST_F(AgentBuilder, AfterAFinalProcedureLaterAgentsEndAtOnceUntilTheBarrierIsReset) {
    Journal journal;
    Single first(0);
    ASSERT_TRUE(first.start("First"));
    ASSERT_TRUE(first.run());
    EXPECT_TRUE(first.stop());
    EXPECT_TRUE(first.join());
    EXPECT_EQ(WaitAllStartupSync::state(), WaitAllStartupSync::kAbort);

    Countdown cancelled(1);
    {
        Single later(0);
        ASSERT_TRUE(later.start("Later"));
        // Accepted or not, depending on how fast the thread gives up; never run.
        (void)post(later, noting(journal, "queued", &cancelled));
        EXPECT_FALSE(later.run());
        EXPECT_TRUE(later.stop());
        EXPECT_TRUE(later.join());
    }
    for (const std::string& e : journal.entries()) {
        EXPECT_EQ(e, "cancel queued");
    }
    EXPECT_TRUE(first.detach());
    EXPECT_EQ(WaitAllStartupSync::state(), WaitAllStartupSync::kIdle);
}

// A thread that reaches the barrier only after another agent's final
// procedure aborted it closes its own queue and leaves; the stop that then
// finds the queue closed still has it joined, so that the registry's
// detach (and the builder's end) never race the thread's last steps.
TEST_F(AgentBuilder, AThreadThatGaveUpAtTheBarrierIsJoinedAfterAStopThatFindsItsQueueClosed) {
    Single first(0);
    ASSERT_TRUE(first.start("First"));
    ASSERT_TRUE(first.run());
    EXPECT_TRUE(first.stop());
    EXPECT_TRUE(first.join());
    {
        Single late(0);
        ASSERT_TRUE(late.start("Late"));
        ASSERT_TRUE(ze::test::waitFor([&] { return !post(late, Procedure([](bool) {})); }));
        EXPECT_TRUE(late.stop());
        EXPECT_TRUE(late.join());
        EXPECT_TRUE(late.detach());
    }
    EXPECT_TRUE(first.detach());
}

TEST_F(AgentBuilder, DestroyingAnAgentThatNeverRanEndsItsThreadsAndCancelsItsWork) {
    Journal journal;
    {
        Single single(0);
        Pool pool(2);
        ASSERT_TRUE(single.start("Single"));
        ASSERT_TRUE(pool.start("Pool"));
        ASSERT_TRUE(post(single, noting(journal, "s")));
        ASSERT_TRUE(post(pool, noting(journal, "p")));
    }
    std::vector<std::string> entries = journal.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"cancel p", "cancel s"}));
}

// The barrier is process-wide, and another agent's final procedure aborts
// it: threads of an agent that was run must pass it however late they reach
// it, or work posted to that agent is cancelled instead of run.
TEST_F(AgentBuilder, AnAgentThatWasRunPassesTheBarrierAfterAnotherAgentsStop) {
    {
        WaitAllStartupSync running;
        WaitAllStartupSync stopping;
        WaitAllStartupSync neverRun;
        ASSERT_TRUE(running.go());
        stopping.abort();
        EXPECT_TRUE(running.waitForStart());
        EXPECT_TRUE(running.waitForStart());
        EXPECT_FALSE(neverRun.waitForStart());
        EXPECT_FALSE(neverRun.go());  // too late: the barrier is aborted
        EXPECT_FALSE(neverRun.waitForStart());
        running.reset();
    }
}

namespace {

// A barrier that lets the first thread through and holds the second until
// the test sends it home, as the process-wide barrier does to a thread that
// reaches it after another agent's stop. The last thread to leave is held in
// finished until the test lets it end.
struct SecondSentHome final : exec::StartupSync {
    static inline std::mutex s_Mutex;
    static inline std::condition_variable s_Changed;
    static inline int s_Arrived = 0;
    static inline bool s_SendHome = false;
    static inline bool s_Finishing = false;
    static inline bool s_LetFinish = false;

    static void restart() {
        std::lock_guard<std::mutex> lock(s_Mutex);
        s_Arrived = 0;
        s_SendHome = false;
        s_Finishing = false;
        s_LetFinish = false;
    }
    template <class Predicate>
    static bool waitUntil(Predicate predicate) {
        std::unique_lock<std::mutex> lock(s_Mutex);
        return s_Changed.wait_for(lock, std::chrono::seconds(30), predicate);
    }
    static void set(bool& flag) {
        {
            std::lock_guard<std::mutex> lock(s_Mutex);
            flag = true;
        }
        s_Changed.notify_all();
    }

    bool waitForStart() override {
        std::unique_lock<std::mutex> lock(s_Mutex);
        if (s_Arrived++ == 0) {
            return true;
        }
        s_Changed.wait(lock, [] { return s_SendHome; });
        return false;
    }
    bool go() override { return true; }
    void abort() override {}
    void finished() override {
        std::unique_lock<std::mutex> lock(s_Mutex);
        s_Finishing = true;
        s_Changed.notify_all();
        s_Changed.wait(lock, [] { return s_LetFinish; });
    }
    void reset() override {}
};

}  // namespace

// One pool thread passed the barrier and waits for work when its sibling is
// sent home: the sibling's closing of the queue must wake it, and stop, whose
// final procedure the closed queue refuses, must still make join wait for
// both. Otherwise the waiting thread outlives stop and the destruction of its
// queue blocks, or it still runs while its builder goes.
TEST_F(AgentBuilder, APoolThreadSentHomeAtTheBarrierEndsItsSiblingsAndStopJoinsThem) {
    using HomePool = exec::MultiThreadedAgentBuilder<SecondSentHome, exec::EmptyRecorder, thread::ThreadPool>;
    SecondSentHome::restart();
    auto pool = std::make_unique<HomePool>(2);
    ASSERT_TRUE(pool->start("Home"));
    ASSERT_TRUE(pool->run());
    std::atomic<int32_t> first{0};
    Countdown ran(1);
    ASSERT_TRUE(post(*pool, Procedure([&](bool) {
        first = thread::getTid();
        ran.countDown();
    })));
    ASSERT_TRUE(ran.wait());
    ASSERT_TRUE(ze::test::waitFor([&] { return ze::test::threadSleeps(first.load()); }));  // waiting for work
    SecondSentHome::set(SecondSentHome::s_SendHome);

    // Both threads leave (the queue is closed), the last is held as it ends.
    const bool woken = SecondSentHome::waitUntil([] { return SecondSentHome::s_Finishing; });
    EXPECT_TRUE(woken) << "a pool thread still waits on the closed queue";
    if (!woken) {
        // Its destructor would wait for that thread for ever.
        (void)pool.release();
        return;
    }
    EXPECT_TRUE(pool->stop());
    std::atomic<int32_t> joiner{0};
    std::atomic<bool> joined{false};
    std::thread joining([&] {
        joiner = thread::getTid();
        EXPECT_TRUE(pool->join());
        joined = true;
    });
    // Until the last thread may end, join either returned or blocks.
    ASSERT_TRUE(ze::test::waitFor(
        [&] { return joined.load() || (joiner.load() != 0 && ze::test::threadSleeps(joiner.load())); }));
    EXPECT_FALSE(joined.load()) << "join returned while a pool thread still ran";
    SecondSentHome::set(SecondSentHome::s_LetFinish);
    joining.join();
    EXPECT_TRUE(joined.load());
}

TEST(FIFOScheduler, OpensClosesAndHandsOutInOrder) {
    exec::FIFOScheduler fifo;
    Procedure p([](bool) {});
    EXPECT_FALSE(fifo.push(p));
    EXPECT_FALSE(p.empty());  // refused: still the caller's
    EXPECT_TRUE(fifo.open());
    EXPECT_FALSE(fifo.open());
    int order = 0;
    int first = 0;
    int second = 0;
    Procedure a([&](bool) { first = ++order; });
    Procedure b([&](bool) { second = ++order; });
    EXPECT_TRUE(fifo.push(a));
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(fifo.push(b));
    EXPECT_TRUE(fifo.close());
    EXPECT_FALSE(fifo.close());
    Procedure out;
    EXPECT_TRUE(fifo.pop(out));  // taking ignores the open flag
    out(true);
    out = Procedure();
    EXPECT_TRUE(fifo.pop(out));
    out(true);
    EXPECT_FALSE(fifo.pop(out));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}
