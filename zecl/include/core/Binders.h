#pragma once

// The resources a component is given at creation and copies by value: the
// allocation model it allocates with and the agent it runs on. Managers and
// callers of interfaces get both (ResourcesBinder).
//
// Threads: set at construction, read afterwards.
//
// Example:
//   ze::core::ResourcesBinder resources(&ze::core::memory::defaultModel(), agent);
//   MyClient client(resources);

#include "core/Agent.h"
#include "core/memory/Model.h"

namespace ze::core {

class AllocatorBinder {
public:
    explicit AllocatorBinder(memory::Model* model = nullptr) : m_Model(model) {}
    memory::Model* getModel() const { return m_Model; }

private:
    memory::Model* m_Model;
};

class AgentBinder {
public:
    explicit AgentBinder(const Agent& agent = Agent()) : m_Agent(agent) {}
    const Agent& getAgent() const { return m_Agent; }

private:
    Agent m_Agent;
};

class ResourcesBinder : public AllocatorBinder, public AgentBinder {
public:
    ResourcesBinder() = default;
    ResourcesBinder(memory::Model* model, const Agent& agent) : AllocatorBinder(model), AgentBinder(agent) {}
};

}  // namespace ze::core
