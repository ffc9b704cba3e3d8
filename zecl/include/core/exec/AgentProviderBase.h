#pragma once

// The implementation behind an agent handle. The registry drives it:
// initialize once after creation, start (threads created, waiting at the
// process-wide start barrier), run (barrier released), stop (final
// procedure queued behind the posted work), join, and detach at the end.
//
// Threads: schedule from any thread; the other operations from the thread
// that owns the agent (the registry's).
//
// Example:
//   exec::AgentProviderBase* agent = handle.implementation();
//   (void)agent->initialize();
//   if (!agent->start("Worker")) { /* already running, or no thread */ }
//   (void)agent->run();
//   ...
//   (void)agent->stop();
//   (void)agent->join();

#include "core/exec/Procedure.h"

namespace ze::core::exec {

class RecorderBase;

class AgentProviderBase {
public:
    virtual ~AgentProviderBase() = default;
    virtual bool initialize() = 0;
    // False when the agent already runs threads or its thread cannot be made.
    [[nodiscard]] virtual bool start(const char* name) = 0;
    virtual bool run() = 0;
    virtual bool stop() = 0;
    virtual bool join() = 0;
    virtual bool detach() = 0;
    virtual RecorderBase& recorder() = 0;
    // Queues the procedure (swapped out of the caller's); false when the
    // queue is closed: the procedure is then left with the caller, unrun.
    [[nodiscard]] virtual bool schedule(Procedure& procedure) = 0;
};

}  // namespace ze::core::exec
