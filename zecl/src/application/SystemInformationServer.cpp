#include "application/SystemInformationServer.h"

#include <boost/make_shared.hpp>
#include <json/json.h>

#include <strings.h>

#include <cstring>

#include "application/Deploy.h"
#include "application/JsonCommand.h"
#include "core/exec/Procedure.h"
#include "log/SafeFormat.h"

namespace ze::app::deploy {

using manager::SystemInformationInterface;

namespace {

// Registered before "LogFactories": the object order of the library fixes
// the registry order.
const ManagerFactory s_Registration(boost::make_shared<ManagerFactorySystemInformationServer>());

// A member of an object; null when absent or when value is no object.
const Json::Value* member(const Json::Value& value, const char* key) {
    return value.isObject() ? value.find(key, key + std::strlen(key)) : nullptr;
}

std::string commandError(core::Agents& agents, const Json::Value& request) {
    const Json::Value* command = member(request, "Command");
    if (command == nullptr || !command->isString()) {
        return "\"Command\" does not denote a string";
    }
    const Json::Value* params = member(request, "Params");
    if (params == nullptr || !params->isObject()) {
        return "\"Params\" does not denote an object";
    }
    std::string agent;
    if (const Json::Value* value = member(*params, "Agent"); value != nullptr && value->isConvertibleTo(Json::stringValue)) {
        agent = value->asString();
    }
    uint32_t ms = 0;
    if (const Json::Value* value = member(*params, "Time"); value != nullptr && value->isConvertibleTo(Json::uintValue)) {
        ms = value->asUInt();
    }
    const std::string name = command->asString();
    if (strcasecmp(name.c_str(), "AgentLogThreshold") == 0) {
        return agents.setLogThreshold(agent, ms, false) ? std::string() : "failure";
    }
    if (strcasecmp(name.c_str(), "WatchdogTimeout") == 0) {
        return agents.setWatchdogTimeout(agent, ms, false) ? std::string() : "failure";
    }
    return base::log::formatOr("unknown command", "unknown command '%s'\n", name);
}

// The procedure of a save on the worker agent.
struct SaveOnWorker {
    void operator()(bool run) {
        if (!run) {
            call.complete();
            return;
        }
        SystemInformationInterface::SavePersistencyResult result;
        result.seconds = deploy->savePersistency(true);
        call.respond(result);
    }
    Deploy* deploy;
    SystemInformationInterface::Call<SystemInformationInterface::SavePersistencyOp> call;
};

}  // namespace

ManagerFactory::Factories& systemInformationServerFactories() { return ManagerFactory::getFactories(); }

SystemInformationServer::SystemInformationServer(const core::ResourcesBinder& resources) : Common(resources) {}

void SystemInformationServer::publish(PublicationList& publications) {
    using Proxy = comm::LocalProxy<SystemInformationInterface>;
    // Calls go to whatever agent the server runs on when they are made.
    const Proxy::Resolver ownAgent = [](void* server) {
        return static_cast<SystemInformationServer*>(server)->getAgent();
    };
    const Proxy proxy(ownAgent, this,
                      core::memory::ControlledPtr<SystemInformationInterface>::unmanaged(this));
    manager::publishConjunction(
        publications, boost::make_shared<manager::ProxyConjunction<SystemInformationInterface>>(proxy, std::string()));
}

bool SystemInformationServer::assign(const AssignmentList& assignments) {
    return manager::findConjunction(assignments, Deploy::kSystemInformationWorker, m_Worker);
}

void SystemInformationServer::desires(DesireList& desires) {
    manager::Desire::addAgent(desires, Deploy::kSystemInformationWorker, 0);
}

void SystemInformationServer::SavePersistency(Call<SavePersistencyOp> call) {
    Deploy* deploy = m_Deploy.load();
    if (deploy == nullptr || !m_Worker.isAvailable()) {
        call.fail();
        return;
    }
    core::exec::Procedure save(SaveOnWorker{deploy, call});
    if (!m_Worker.schedule(save)) {
        // Left with us unrun: the call is still ours to complete.
        call.fail();
    }
}

void SystemInformationServer::Command(Call<CommandOp> call) {
    Deploy* deploy = m_Deploy.load();
    if (deploy == nullptr) {
        call.fail();
        return;
    }
    CommandResult result;
    result.reply = reply(deploy->agents(), call.argument().command);
    call.respond(result);
}

std::string SystemInformationServer::reply(core::Agents& agents, const std::string& request) {
    try {
        Json::Value root;
        std::string error;
        if (!manager::readJsonCommand(request, root)) {
            error = "wrong json";
        } else if (!root.isObject()) {
            error = "the request is not a JSON object";
        } else {
            error = commandError(agents, root);
        }
        Json::Value result(Json::objectValue);
        result["Success"] = error.empty();
        result["Error"] = error;
        // A document that is no object has nothing to answer in: the reply
        // is then the result alone.
        return manager::jsonCommandReply(root, result);
    } catch (const std::exception&) {
        // Not expected of the checked accesses above; a command must never
        // end the server's thread.
        return "{\n   \"Result\" : {\n      \"Error\" : \"internal error\",\n      \"Success\" : false\n   }\n}\n";
    }
}

}  // namespace ze::app::deploy
