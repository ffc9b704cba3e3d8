#pragma once

// The recorder every agent of the registry carries: it times each procedure
// its threads run, for the per-agent statistics, the log line of procedures
// that took longer than the agent's log threshold, and the watchdog, which
// warns about procedures that have run as long as the agent's time-out.
// The registry calls it Agents::Recorder.
//
// Time is read from the clock given at construction, in nanosecond ticks
// (frequency 1000000000, steps of one clock tick of 10 microseconds).
//
// Threads: threadStarted, begin and end on the agent's own threads,
// scheduled on any posting thread, the readers (statistics, overdue,
// activeProcedure) and the setters on any thread. Timing a procedure takes
// no lock: two clock reads and a few atomic operations.
//
// Example:
//   AgentRecorder& recorder = agent.recorder();
//   recorder.setTimeout(500);        // the watchdog warns from 500 ms on
//   std::string running;
//   if (recorder.activeProcedure(running)) { ... }

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/exec/RecorderBase.h"
#include "os/Clock.h"

namespace ze::core {

class AgentRecorder : public exec::EmptyRecorder {
public:
    explicit AgentRecorder(base::os::Clock& clock = base::os::Clock::current());
    ~AgentRecorder() override;
    AgentRecorder(const AgentRecorder&) = delete;
    AgentRecorder& operator=(const AgentRecorder&) = delete;

    void init(uint16_t threadCount) override;
    void registerThread(const thread::pthread::Thread* thread, const char* name, uint16_t index) override;
    void threadStarted(uint16_t index) override;
    void scheduled() override;
    void begin(const exec::Procedure& procedure, uint16_t index) override;
    void end(const exec::Procedure& procedure, uint16_t index) override;
    // begin for a procedure the thread took at once after ending the
    // previous one: it starts when that one ended, which saves a clock read.
    void beginFollowing(const exec::Procedure& procedure, uint16_t index);

    void setTimeout(uint32_t ms) { m_Timeout.store(msToTicks(ms)); }
    uint64_t timeoutMs() const { return ticksToMs(m_Timeout.load()); }
    // Procedures taking longer than this are logged at debug level on the
    // context "ze::core::Agents::Recorder" (65535 ms until set).
    void setLogThreshold(uint32_t ms) { m_LogThreshold.store(msToTicks(ms)); }
    uint64_t logThresholdMs() const { return ticksToMs(m_LogThreshold.load()); }

    // The name of the first procedure running on one of the agent's threads;
    // false when every thread is idle.
    [[nodiscard]] bool activeProcedure(std::string& name) const;

    struct Statistics {
        int32_t id = 0;  // kernel thread id of the first thread
        uint32_t scheduled = 0;
        uint32_t waiting = 0;  // scheduled - started
        uint32_t done = 0;
        double time = 0.0;  // seconds, all procedures
        double max = 0.0;   // seconds, the longest
    };
    Statistics statistics() const;

    // One agent thread running a procedure for at least the time-out (any
    // running procedure with a time-out of 0).
    struct Overdue {
        uint64_t elapsedMs = 0;
        std::string thread;     // the thread's full name
        std::string procedure;  // the procedure's readable name
    };
    [[nodiscard]] bool overdue(uint16_t index, Overdue& found) const;

    // The indices that name a record: 0 for a one-thread agent, else 1 to n.
    uint16_t firstIndex() const { return m_SingleThread ? 0 : 1; }
    uint16_t lastIndex() const { return m_SingleThread ? 0 : static_cast<uint16_t>(m_RecordCount); }

    // Conversions, integer arithmetic on unsigned 64-bit values.
    static uint64_t msToTicks(uint64_t ms);
    static uint64_t ticksToMs(uint64_t ticks);  // to the nearest millisecond
    static double ticksToSeconds(uint64_t ticks);
    // Seconds as a stream prints a double by default (six significant
    // digits), followed by "s": "0.01001s", "0s".
    static std::string secondsText(double seconds);
    // The readable name of a procedure's type; "unknown" without one.
    static std::string procedureName(const std::type_info* type);

private:
    // One per agent thread, written by that thread only: its counters need
    // no read-modify-write, and no two threads write one cache line.
    struct alignas(64) Record {
        std::atomic<int64_t> start{0};  // 0 while idle
        std::atomic<const std::type_info*> type{nullptr};
        std::atomic<int32_t> tid{0};
        std::atomic<uint32_t> started{0};
        std::atomic<uint32_t> done{0};
        std::atomic<uint64_t> total{0};
        std::atomic<uint64_t> longest{0};
        int64_t lastEnd = 0;  // the thread's own
        std::string name;  // written before the thread runs
    };

    Record* record(uint16_t index) const;
    int64_t now() const;
    void start(Record& r, const exec::Procedure& procedure, int64_t time);
    static void add(std::atomic<uint32_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    base::os::Clock* m_Clock;
    std::atomic<uint64_t> m_Timeout{0};
    std::atomic<uint64_t> m_LogThreshold;
    bool m_SingleThread = true;
    std::unique_ptr<Record[]> m_Records;
    std::size_t m_RecordCount = 0;
    // Procedures of pool threads without a record (an unknown identity).
    std::atomic<uint32_t> m_StrayStarted{0};
    std::atomic<uint32_t> m_StrayDone{0};
    // Written by every posting thread: a line of its own.
    alignas(64) std::atomic<uint32_t> m_Scheduled{0};
};

}  // namespace ze::core
