#pragma once

// GlobalAlloc_GLibC: the statistic source "GlobalAlloc". Its records are the
// process-wide counters of the exported allocation functions and the C
// library's own heap report (malloc_info): the current and the largest
// number of bytes the heap took from the system, summed over all arenas.
//
// Threads: one instance for the process, created on first use and kept to
// the end; collect may run on any thread (the C library serialises its
// report, the counters are atomic).
//
// Example:
//   NAllocStatisticLog::AllocStatisticDump dump;
//   if (detail::GlobalAlloc_GLibC::instance().collect(dump)) {
//       for (const auto& record : dump.buffer()) { printStatistic(std::cout, record); }
//   }

#include <atomic>
#include <cstdint>
#include <string>

#include "memory/MemoryStatisticBase.h"

namespace ze::base::memory {

namespace detail {

class GlobalAlloc_GLibC : public MemoryStatisticBase {
public:
    static GlobalAlloc_GLibC& instance();

    // The process-wide counters as record "GlobalAlloc" (absolute); false
    // while nothing was counted.
    [[nodiscard]] bool getStatistic(NAllocStatisticLog::AllocStatisticBuffer& buffer) override;
    // The counters' record, then "malloc_info" with active (current system
    // bytes) and max, when the report can be made and parsed and names any.
    // False when neither was appended.
    [[nodiscard]] bool collect(NAllocStatisticLog::AllocStatisticDump& dump) override;

private:
    GlobalAlloc_GLibC();

    std::atomic<uint32_t> m_Sequence{0};
};

}  // namespace detail

// The totals over all arenas of a malloc_info report: the sizes of the
// "system" elements directly below "malloc" whose type is "current" or
// "max". False when the text is no XML document.
[[nodiscard]] bool sumMallocInfo(const std::string& report, uint64_t& current, uint64_t& max);

}  // namespace ze::base::memory
