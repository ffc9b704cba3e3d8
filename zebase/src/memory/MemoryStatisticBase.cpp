/*
 * Default answers for a source of memory statistics: unless overridden, both calls report nothing
 * and leave their argument untouched.
 */
#include "memory/MemoryStatisticBase.h"

namespace ze::base::memory {

MemoryStatisticBase::~MemoryStatisticBase() = default;

bool MemoryStatisticBase::collect(NAllocStatisticLog::AllocStatisticDump& /*dump*/) { return false; }

bool MemoryStatisticBase::getStatistic(NAllocStatisticLog::AllocStatisticBuffer& /*buffer*/) { return false; }

}  // namespace ze::base::memory
