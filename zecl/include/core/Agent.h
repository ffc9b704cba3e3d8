#pragma once

// The handle of an agent: a named worker (one thread or a pool) that runs
// the procedures posted to it in first-in-first-out order. Copies share the
// agent; the last copy's destruction destroys it. A default handle has no
// agent (isAvailable false) and must not be posted to.
//
// Threads: post and schedule from any thread. The last handle of an agent
// must not be dropped on one of the agent's own threads (the registry keeps
// one until it has joined them).
//
// Example:
//   ze::core::Agent agent = agents.getAgent("Worker", 1000, 1);
//   if (!agent.post(job)) { /* queue closed: job neither run nor cancelled */ }

#include <boost/shared_ptr.hpp>

#include "core/Job.h"
#include "core/exec/AgentProviderBase.h"
#include "core/exec/Procedure.h"

namespace ze::core {

class AgentRecorder;

class Agent {
public:
    Agent() = default;
    // owner keeps impl alive (the builder behind it).
    Agent(exec::AgentProviderBase* impl, boost::shared_ptr<void> owner)
        : m_Impl(impl), m_Owner(std::move(owner)) {}
    Agent(const Agent&) = default;
    Agent& operator=(const Agent&) = default;
    Agent(Agent&&) noexcept = default;
    Agent& operator=(Agent&&) noexcept = default;
    virtual ~Agent() = default;

    bool isAvailable() const { return m_Impl != nullptr; }

    // Queues the job, named after its dynamic type. False when the agent's
    // queue is closed; the job is then neither run nor cancelled and stays
    // the caller's. Requires an available handle.
    [[nodiscard]] bool post(Job& job) const {
        exec::Procedure procedure(detail::JobProcedure{&job}, typeid(job));
        return m_Impl->schedule(procedure);
    }
    // Queues a function object that is not a job; same rules.
    [[nodiscard]] bool schedule(exec::Procedure& procedure) const { return m_Impl->schedule(procedure); }

    exec::AgentProviderBase* implementation() const { return m_Impl; }

    // The registry's recorder of the agent; a fatal assertion for an empty
    // handle or an agent that does not record with it.
    AgentRecorder& recorder() const;

    bool operator==(const Agent& other) const { return m_Impl == other.m_Impl; }
    bool operator!=(const Agent& other) const { return m_Impl != other.m_Impl; }

private:
    exec::AgentProviderBase* m_Impl = nullptr;
    boost::shared_ptr<void> m_Owner;
};

}  // namespace ze::core
