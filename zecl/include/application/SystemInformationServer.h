#pragma once

// SystemInformationServer: the manager behind the system-information
// interface (factory "SystemInformationServer", a full manager). It
// publishes a proxy to itself that runs every call on its own service agent,
// asks for the one-thread agent "SystemInformationWorker" and serves:
// SavePersistency (the deployment's save of every manager, waited for on the
// worker agent) and Command (a JSON request, answered with the request and
// its "Result"). Both fail (status 2) until the deploy step has linked the
// server to its deployment after a successful wiring.
//
// Commands come from outside: a request that is no JSON object, or whose
// members have the wrong types, is answered with "Success": false and an
// error text; nothing of it can throw out of the server.
//
// Threads: the interface operations run on the server's agent, the save on
// the worker agent; setDeploy on the deployment's thread before the agents
// run.
//
// Example:
//   // {"Command":"WatchdogTimeout","Params":{"Agent":"PosPhysicalTracking","Time":500}}
//   const std::string reply = SystemInformationServer::reply(deploy.agents(), request);

#include <atomic>
#include <string>

#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "application/SystemInformation.h"
#include "core/Agent.h"
#include "core/Agents.h"

namespace ze::app::deploy {

class Deploy;

class SystemInformationServer : public manager::Common, public manager::SystemInformationInterface {
public:
    explicit SystemInformationServer(const core::ResourcesBinder& resources);

    void setDeploy(Deploy* deploy) { m_Deploy.store(deploy); }

    void publish(PublicationList& publications) override;
    bool assign(const AssignmentList& assignments) override;
    void desires(DesireList& desires) override;

    void SavePersistency(Call<SavePersistencyOp> call) override;
    void Command(Call<CommandOp> call) override;

    // The reply to one JSON command, styled, with a trailing newline.
    static std::string reply(core::Agents& agents, const std::string& request);

private:
    std::atomic<Deploy*> m_Deploy{nullptr};
    core::Agent m_Worker;
};

class ManagerFactorySystemInformationServer final : public manager::FullManagerFactory<SystemInformationServer> {
public:
    std::string name() const override { return "SystemInformationServer"; }
};

// The registry, as seen from the object that registers this factory.
ManagerFactory::Factories& systemInformationServerFactories();

}  // namespace ze::app::deploy
