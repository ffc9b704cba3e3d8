#pragma once

// ThreadMon: the id of the calling thread, as log records and DLT tenders
// carry it.
//
// Threads: any; each caller gets its own id.
//
// Example:
//   tender.set_thread_id(cpu::ThreadMon::getThreadId());

#include <cstdint>

namespace ze::base::cpu {

class ThreadMon {
public:
    ThreadMon() = delete;

    // pthread_self cut to 32 bits: on the 32-bit target the whole value, on
    // a 64-bit host its low half.
    static uint32_t getThreadId();
};

}  // namespace ze::base::cpu
