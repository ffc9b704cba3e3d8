/*
 * Answers the calling thread's pthread_self value, narrowed to 32 bits.
 */
#include "cpu/ThreadMon.h"

#include <pthread.h>

namespace ze::base::cpu {

uint32_t ThreadMon::getThreadId() { return static_cast<uint32_t>(::pthread_self()); }

}  // namespace ze::base::cpu
