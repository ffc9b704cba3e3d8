/*
 * Times the procedures an agent's threads execute and lets other threads ask about them. Each
 * thread has a record picked by its index: begin or beginFollowing notes type and start time
 * there, and end turns them into elapsed time, totals and perhaps a debug line. activeProcedure,
 * overdue and statistics read the records' atomics without a lock, so init must have sized the
 * records before threads use them.
 */
#include "core/AgentRecorder.h"

#include <cstdio>

#include "core/exec/Procedure.h"
#include "core/system/Timestamp.h"
#include "core/thread/Thread.h"
#include "log/Context.h"
#include "basics/PrettyName.h"

namespace ze::core {

namespace {

constexpr uint64_t kFrequency = static_cast<uint64_t>(system::Timestamp::kFrequency);
constexpr uint32_t kDefaultLogThresholdMs = 65535;

base::log::Context& recorderLog() {
    // Never destroyed: agent threads may still end procedures during exit.
    static base::log::ContextStandard* const log = new base::log::ContextStandard("ze::core::Agents::Recorder");
    return *log;
}

}  // namespace

AgentRecorder::AgentRecorder(base::os::Clock& clock)
    : m_Clock(&clock), m_LogThreshold(msToTicks(kDefaultLogThresholdMs)) {
    (void)recorderLog();
}

AgentRecorder::~AgentRecorder() = default;

// Adding 499 before the division rounds to the nearest tick, with an exact half going down: a
// product of 1500 gives 1, while 1501 gives 2.
uint64_t AgentRecorder::msToTicks(uint64_t ms) { return (kFrequency * ms + 499) / 1000; }

uint64_t AgentRecorder::ticksToMs(uint64_t ticks) { return (ticks * 1000 + kFrequency / 2) / kFrequency; }

double AgentRecorder::ticksToSeconds(uint64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(kFrequency);
}

std::string AgentRecorder::secondsText(double seconds) {
    // snprintf rather than a format object: the agent threads then leave the
    // shared locale's lazily filled tables alone.
    char text[32];
    (void)std::snprintf(text, sizeof(text), "%gs", seconds);
    return text;
}

std::string AgentRecorder::procedureName(const std::type_info* type) {
    // A reader can see a start and then find the type already cleared by end, so null is a normal
    // input here.
    if (type == nullptr) {
        return "unknown";
    }
    std::string name = base::basics::getPrettyName(*type);
    return name.empty() ? std::string("unknown") : name;
}

int64_t AgentRecorder::now() const { return system::Timestamp::now(*m_Clock); }

void AgentRecorder::init(uint16_t threadCount) {
    // A count of 0 means one record shared by whatever index is passed; a count of 3 gives three
    // records for the indices 1 to 3.
    m_SingleThread = threadCount == 0;
    m_RecordCount = m_SingleThread ? 1 : threadCount;
    m_Records = std::vector<Record>(m_RecordCount);
}

AgentRecorder::Record* AgentRecorder::record(uint16_t index) {
    // The index rules stay in the const overload alone. Casting const away is allowed because this
    // recorder itself is not const here.
    return const_cast<Record*>(static_cast<const AgentRecorder&>(*this).record(index));
}

const AgentRecorder::Record* AgentRecorder::record(uint16_t index) const {
    if (m_RecordCount == 0) {
        return nullptr;
    }
    if (m_SingleThread) {
        return &m_Records[0];
    }
    // Pool indices start at 1: with three records, index 3 is m_Records[2], while 0 and 4 have no
    // record.
    if (index == 0 || index > m_RecordCount) {
        return nullptr;
    }
    return &m_Records[index - 1];
}

void AgentRecorder::registerThread(const thread::pthread::Thread*, const char* name, uint16_t index) {
    Record* r = record(index);
    if (name != nullptr && r != nullptr) {
        r->name = name;
    }
}

void AgentRecorder::threadStarted(uint16_t index) {
    if (Record* r = record(index)) {
        // getTid gives the id of the calling thread, so this has to be called on the thread that
        // is being registered.
        r->tid.store(thread::getTid(), std::memory_order_release);
    }
}

void AgentRecorder::scheduled() { m_Scheduled.fetch_add(1, std::memory_order_relaxed); }

// A record's type is stored before its start and cleared after it: a reader
// that sees a start (acquire) sees the type of that procedure or a later one.
void AgentRecorder::begin(const exec::Procedure& procedure, uint16_t index) {
    Record* r = record(index);
    if (r == nullptr) {
        m_StrayStarted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    start(*r, procedure, now());
}

void AgentRecorder::beginFollowing(const exec::Procedure& procedure, uint16_t index) {
    Record* r = record(index);
    // Without an earlier end there is no time to carry over, and begin reads the clock instead; it
    // also counts calls that have no record.
    if (r == nullptr || r->lastEnd == 0) {
        begin(procedure, index);
        return;
    }
    // Taking the previous end as the new start saves a clock read and charges the gap between the
    // two procedures to the second one.
    start(*r, procedure, r->lastEnd);
}

void AgentRecorder::start(Record& r, const exec::Procedure& procedure, int64_t time) {
    add(r.started);
    r.type.store(procedure.type, std::memory_order_release);
    r.start.store(time, std::memory_order_release);
}

void AgentRecorder::end(const exec::Procedure& procedure, uint16_t index) {
    Record* r = record(index);
    if (r == nullptr) {
        m_StrayDone.fetch_add(1, std::memory_order_release);
        return;
    }
    const int64_t start = r->start.load(std::memory_order_relaxed);
    const int64_t stop = now();
    r->lastEnd = stop;
    // A clock that stood still or went back gives 0 here instead of a huge unsigned number.
    const uint64_t elapsed = stop > start ? static_cast<uint64_t>(stop - start) : 0;
    // From here on activeProcedure and overdue regard the thread as idle, so the logging below is
    // not reported as part of the procedure.
    r->start.store(0, std::memory_order_release);
    // A separate load and store are enough only while a single thread writes this record; two
    // writers could lose a maximum or part of the total.
    if (elapsed > r->longest.load(std::memory_order_relaxed)) {
        r->longest.store(elapsed, std::memory_order_relaxed);
    }
    r->total.store(r->total.load(std::memory_order_relaxed) + elapsed, std::memory_order_relaxed);
    if (elapsed > m_LogThreshold.load(std::memory_order_relaxed) && recorderLog().isDebugEnabled()) {
        const std::string text = " time:" + secondsText(ticksToSeconds(elapsed)) + " agent:" + r->name +
                                 " proc:" + procedureName(procedure.type);
        recorderLog().debug("%s", text.c_str());
    }
    r->type.store(nullptr, std::memory_order_release);
    add(r->done);
}

bool AgentRecorder::activeProcedure(std::string& name) const {
    for (uint16_t i = firstIndex(); i <= lastIndex(); ++i) {
        const Record* r = record(i);
        if (r != nullptr && r->start.load(std::memory_order_acquire) != 0) {
            name = procedureName(r->type.load(std::memory_order_acquire));
            return true;
        }
    }
    return false;
}

bool AgentRecorder::overdue(uint16_t index, Overdue& found) const {
    const Record* r = record(index);
    if (r == nullptr) {
        return false;
    }
    const int64_t start = r->start.load(std::memory_order_acquire);
    if (start == 0) {
        return false;
    }
    const int64_t current = now();
    const uint64_t elapsed = current > start ? static_cast<uint64_t>(current - start) : 0;
    if (elapsed < m_Timeout.load()) {
        return false;
    }
    found.elapsedMs = ticksToMs(elapsed);
    found.thread = r->name;
    found.procedure = procedureName(r->type.load(std::memory_order_acquire));
    return true;
}

AgentRecorder::Statistics AgentRecorder::statistics() const {
    Statistics s;
    if (m_RecordCount > 0) {
        // For a pool this is the id of the first thread only.
        s.id = m_Records[0].tid.load(std::memory_order_acquire);
    }
    uint32_t started = m_StrayStarted.load(std::memory_order_relaxed);
    uint32_t done = m_StrayDone.load(std::memory_order_acquire);
    uint64_t total = 0;
    uint64_t longest = 0;
    for (std::size_t i = 0; i < m_RecordCount; ++i) {
        const Record& r = m_Records[i];
        // Loading done before started keeps a procedure that begins and ends between the two loads
        // from being counted as done but not as started.
        done += r.done.load(std::memory_order_acquire);
        started += r.started.load(std::memory_order_acquire);
        total += r.total.load(std::memory_order_relaxed);
        const uint64_t l = r.longest.load(std::memory_order_relaxed);
        longest = l > longest ? l : longest;
    }
    // Read last, so that no more are started than scheduled.
    s.scheduled = m_Scheduled.load(std::memory_order_acquire);
    // A running procedure is neither waiting nor done: with 10 scheduled, 7 started and 6 done, 3
    // are waiting and 1 is running.
    s.waiting = s.scheduled - started;
    s.done = done;
    s.time = ticksToSeconds(total);
    s.max = ticksToSeconds(longest);
    return s;
}

}  // namespace ze::core
