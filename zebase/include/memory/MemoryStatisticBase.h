#pragma once

// MemoryStatisticBase: a named source of allocation statistics that turns
// its counters into NAllocStatisticLog records on request. The base answers
// nothing; GlobalAlloc_GLibC is the one source of the system.
//
// Threads: a source's collect and getStatistic may be called from any
// thread; what they read is atomic.
//
// Example:
//   NAllocStatisticLog::AllocStatisticDump dump;
//   if (source.collect(dump)) { ... log dump ... }

#include <string>
#include <utility>

namespace NAllocStatisticLog {
class AllocStatisticBuffer;
class AllocStatisticDump;
}  // namespace NAllocStatisticLog

namespace ze::base::memory {

class MemoryStatisticBase {
public:
    explicit MemoryStatisticBase(std::string name) : m_Name(std::move(name)) {}
    virtual ~MemoryStatisticBase();
    MemoryStatisticBase(const MemoryStatisticBase&) = delete;
    MemoryStatisticBase& operator=(const MemoryStatisticBase&) = delete;

    // Appends the source's records to dump; false when none was appended.
    [[nodiscard]] virtual bool collect(NAllocStatisticLog::AllocStatisticDump& dump);
    // One record of the source's own counters; false when there is none.
    [[nodiscard]] virtual bool getStatistic(NAllocStatisticLog::AllocStatisticBuffer& buffer);

    const std::string& getName() const { return m_Name; }

private:
    std::string m_Name;
};

}  // namespace ze::base::memory
