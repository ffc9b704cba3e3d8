#pragma once

// IOneStepCallback: one turn of a periodic job. The positioning manager's
// tracking job calls oneStep, sleeps for the milliseconds it answers and
// calls it again until the manager is finished; the positioning worker
// implements it.
//
// Threads: called on the job's one thread; the implementation guards
// itself against its other callers.
//
// Example:
//   while (!finished) {
//       clock.sleepForMs(worker.oneStep());
//   }

#include <cstdint>

namespace ze::funit::positioning {

class IOneStepCallback {
public:
    virtual ~IOneStepCallback() = default;

    // Milliseconds to wait before the next call.
    virtual uint32_t oneStep() = 0;
};

}  // namespace ze::funit::positioning
