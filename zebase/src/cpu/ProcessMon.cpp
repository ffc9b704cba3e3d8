/*
 * Answers the calling process's id, from getpid, as an unsigned 32-bit number.
 */
#include "cpu/ProcessMon.h"

#include <unistd.h>

namespace ze::base::cpu {

uint32_t ProcessMon::getProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace ze::base::cpu
