#pragma once

// A work item posted to an agent (Agent::post). The agent does not own it:
// the job's own run or cancel decides what becomes of it (call jobs destroy
// themselves, a periodic job posts itself again). cancel is called instead
// of run when the agent discards the job, for example when it is still
// queued as the agent's threads end.
//
// Threads: run and cancel are called on one of the agent's threads.
//
// Example:
//   class Tick : public ze::core::Job {
//       void run() override { step(); (void)m_Agent.post(*this); }
//       void cancel() override {}
//   };

namespace ze::core {

class Job {
public:
    virtual ~Job() = default;
    virtual void run() = 0;
    virtual void cancel() = 0;
};

}  // namespace ze::core
