#pragma once

// Creating and wiring the instances of a deployment: one manager per
// enabled record through the factory registry (a full manager with the
// deployment's model and its service agent), then every manager's
// publications, desires and assignments, matched by qualified names.
//
// Failure: createInstances answers false for a missing factory of a
// record that is not optional and for a full manager without service agent
// name (the other records are still created); wire answers false when a
// manager's assign does. Missing and ambiguous desires are only logged and
// recorded in their records.
//
// Threads: the thread that runs the deployment, while the agents wait at
// the start barrier.
//
// Example:
//   Wiring wiring(deploy, m_Log, m_Clock);
//   if (wiring.createInstances(m_Instances, settings.serviceAgentTimeout, &m_Model) &&
//       wiring.wire(m_Instances, searchList(), settings.workerAgentTimeout)) { ... }

#include <string>
#include <vector>

#include "application/Deploy.h"

namespace ze::app::deploy {

class Wiring {
public:
    Wiring(Deploy& deploy, base::log::Context& log, base::os::Clock& clock)
        : m_Deploy(deploy), m_Log(log), m_Clock(clock) {}

    [[nodiscard]] bool createInstances(Deploy::Instances& records, uint32_t serviceAgentTimeout,
                                       core::memory::Model* model);
    // searchList: the records whose publications desires may find, in order.
    [[nodiscard]] bool wire(Deploy::Instances& records, const std::vector<DeployInfo*>& searchList,
                            uint32_t workerAgentTimeout);

    // The name under the first role whose expression matches the whole
    // subject (the name with its taste); without one, name and taste.
    static std::string qualify(const std::string& name, const std::string& taste, const RoleList& roles,
                               base::log::Context& log);

private:
    void resolve(DeployInfo& record, const boost::shared_ptr<manager::Desire::Nature>& desire,
                 const std::vector<DeployInfo*>& searchList, uint32_t workerAgentTimeout);
    void searchPublications(DeployInfo& record, const boost::shared_ptr<manager::Desire::Nature>& desire,
                            const std::vector<DeployInfo*>& searchList);
    void reportMissing(DeployInfo& record, const boost::shared_ptr<manager::Desire::Nature>& desire,
                       const std::string& shownName);

    Deploy& m_Deploy;
    base::log::Context& m_Log;
    base::os::Clock& m_Clock;
};

}  // namespace ze::app::deploy
