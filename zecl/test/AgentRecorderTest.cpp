// How the agents' recorder times the procedures of a running agent: on a
// clock the test moves, counting how often the recorder reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "core/AgentRecorder.h"
#include "core/exec/StartupSync.h"
#include "core/exec/ThreadedAgentBuilder.h"
#include "test/ManualClock.h"
#include "test/WaitFor.h"

namespace exec = ze::core::exec;
using ze::core::AgentRecorder;

namespace {

// A manual clock that counts its readings.
class CountingClock final : public ze::base::os::Clock {
public:
    uint64_t nowTicks() const override {
        m_Reads.fetch_add(1, std::memory_order_relaxed);
        return m_Time.nowTicks();
    }
    void sleepUntilTicks(uint64_t deadlineTicks) override { m_Time.sleepUntilTicks(deadlineTicks); }
    bool waitUntilTicks(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        uint64_t deadlineTicks) override {
        return m_Time.waitUntilTicks(lock, cv, deadlineTicks);
    }
    void advanceTicks(uint64_t ticks) { m_Time.advanceTicks(ticks); }
    uint64_t reads() const { return m_Reads.load(std::memory_order_relaxed); }

private:
    ze::test::ManualClock m_Time;
    mutable std::atomic<uint64_t> m_Reads{0};
};

using Single = exec::SingleThreadedAgentBuilder<exec::WaitAllStartupSync, AgentRecorder,
                                                ze::core::thread::pthread::Thread>;

}  // namespace

// Procedures queued together run one after the other: the end of each is
// the beginning of the next, one reading of the clock apiece (and one for
// the first beginning), and every procedure is still timed on its own.
TEST(AgentRecorderTiming, ProceduresThatFollowEachOtherReadTheClockOnceEach) {
    ASSERT_EQ(exec::WaitAllStartupSync::state(), exec::WaitAllStartupSync::kIdle);
    CountingClock clock;
    constexpr uint32_t kProcedures = 50;
    {
        Single agent(0, clock);
        ASSERT_TRUE(agent.start("Timed"));
        // Queued before the barrier opens: the thread takes them at once.
        for (uint32_t i = 1; i <= kProcedures; ++i) {
            exec::Procedure p([&clock, i](bool run) {
                if (run) {
                    clock.advanceTicks(i);  // procedure i takes i ticks
                }
            });
            ASSERT_TRUE(agent.schedule(p));
        }
        const uint64_t before = clock.reads();
        ASSERT_TRUE(agent.run());
        ASSERT_TRUE(ze::test::waitFor([&] { return agent.typedRecorder().statistics().done == kProcedures; }));
        EXPECT_EQ(clock.reads() - before, kProcedures + 1);

        const AgentRecorder::Statistics s = agent.typedRecorder().statistics();
        constexpr double kTick = 1e-5;  // seconds
        EXPECT_DOUBLE_EQ(s.time, kTick * kProcedures * (kProcedures + 1) / 2);
        EXPECT_DOUBLE_EQ(s.max, kTick * kProcedures);
        EXPECT_TRUE(agent.stop());
        EXPECT_TRUE(agent.join());
        EXPECT_TRUE(agent.detach());
    }
    EXPECT_EQ(exec::WaitAllStartupSync::state(), exec::WaitAllStartupSync::kIdle);
}
