#pragma once

// ProcessMon: the id of this process, as log records and DLT tenders carry it.
//
// Threads: any.
//
// Example:
//   tender.set_pid(cpu::ProcessMon::getProcessId());

#include <cstdint>

namespace ze::base::cpu {

class ProcessMon {
public:
    ProcessMon() = delete;

    // getpid (a new value in the child of a fork).
    static uint32_t getProcessId();
};

}  // namespace ze::base::cpu
