#pragma once

// FilePersistenceManager: the Persistence interface on files, one file per
// key (FilePersistence.h), for deployments whose host offers no store of
// its own. A full manager (factory "FilePersistenceManager"): it publishes a
// proxy to itself on its own one-thread service agent, desires nothing and
// keeps the base's boot and finish.
//
// Read, Write and Clear each build a FilePersistence for the call's key and
// complete the call once: status 1, or 2 with one DEBUG line ("Read failed
// key=...", "Write failed key=...", "Clear failed key=...") for a missing
// key, a damaged record, an unusable key or no configured directory. The
// status attribute is 2 from construction on and never changes; every
// subscriber is handed it at sign-in.
//
// Threads: calls and sign-ins run on the manager's agent, one at a time;
// file input and output happen inside them, blocking only this agent.
//
// Example (deploy script):
//   {"Instances": [{"Name": "FilePersistenceManager"}, {"Name": "PosPhysicalMgr"}]}

#include <string>

#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "comm/Callback.h"
#include "comm/detail/SubscriberList.h"
#include "log/Context.h"
#include "persistence/Persistence.h"

namespace ze::mgr::system::persistence {

class FilePersistenceManager
    : public comm::Callback<FilePersistenceManager, app::manager::Common>,
      public iface::mgr::com::vossen::druvel::common::Persistence {
public:
    explicit FilePersistenceManager(const core::ResourcesBinder& resources);
    // Frees the subscriber list without closing the registrations in it.
    ~FilePersistenceManager() override;

    void publish(PublicationList& publications) override;

    void Read(Call<ReadOp> call) override;
    void Write(Call<WriteOp> call) override;
    void Clear(Call<ClearOp> call) override;
    void StatusSignIn(StatusAttr::Registration registration) override;
    // A registration that is not listed is left alone.
    void StatusSignOut(StatusAttr::Registration registration) override;

private:
    base::log::ContextStandard m_Log;
    comm::detail::SubscriberList<StatusStatus> m_Status;
    const StatusStatus m_StatusValue = kStatusReady;
};

class ManagerFactoryFilePersistenceManager final : public app::manager::FullManagerFactory<FilePersistenceManager> {
public:
    std::string name() const override { return "FilePersistenceManager"; }
};

// The registry, as seen from the object that registers this factory.
app::deploy::ManagerFactory::Factories& filePersistenceManagerFactories();

}  // namespace ze::mgr::system::persistence
