#pragma once

// DeployInfo: one instance record of a deployment. Reading the script fills
// what the script says (factory name, alias, service agent, roles, start-up
// delay, optional and enabled flags, the entry's properties); creating the
// instances adds the factory, the manager and its model; wiring adds the
// manager's publications, desires and assignments with their providers, the
// desires that found nothing, the ambiguity count, the manager's answer to
// assign and the wiring time.
//
// Records are copied by value (into the deployment report and into save
// jobs); a copy shares the factory, the manager, the conjunctions and the
// natures.
//
// Threads: written on the thread that runs the deployment; copies are read
// on agents once wiring is done.
//
// Example:
//   DeployInfo info;
//   info.name = "Tracker";
//   info.alias = "Tracker2";
//   info.longText();   // "instance:Tracker [ alias:Tracker2 ]"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/Manager.h"
#include "core/memory/Model.h"

namespace ze::app::manager {
class IManagerFactory;
}

namespace ze::app::deploy {

// One import or export role: an expression over type names, the role's
// name and its taste (with its leading "#", or empty).
struct Role {
    std::string expression;
    std::string rolename;
    std::string taste;
};
using RoleList = std::vector<Role>;

struct DeployInfo {
    std::string name;  // the factory asked for
    std::string alias;
    std::string serviceAgent;
    RoleList exports;
    RoleList imports;
    uint32_t startupDelay = 0;  // ms
    bool optional = false;
    bool enabled = true;
    bool assigned = false;

    boost::shared_ptr<manager::IManagerFactory> factory;
    boost::shared_ptr<manager::Common> manager;

    manager::Common::PublicationList publications;
    manager::Common::DesireList desires;
    manager::Common::AssignmentList assignments;
    std::vector<std::string> providers;  // one per assignment
    manager::Desire::List missing;
    int32_t ambiguous = 0;
    core::memory::Model* model = nullptr;
    double wireTimeMs = 0.0;
    std::map<std::string, std::string> properties;

    // "instance:<name>", and " [" alias, import and export roles " ]" when
    // any of them is there.
    std::string longText() const;
    const std::string& shortText() const { return name; }
};

}  // namespace ze::app::deploy
