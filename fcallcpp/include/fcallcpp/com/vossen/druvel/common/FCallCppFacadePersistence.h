#pragma once

// FCallCppFacadePersistence: the manager (factory
// "FCallCppFacadePersistence", full) that owns the SDK persistence facade
// and publishes it as the deployment's Persistence, so that the managers
// that desire the interface store their states in the host's persistence
// object instead of files (fcallcpp/FCallCppFacade.h). Their calls run on
// this manager's service agent; the host's answers complete them from the
// host's threads.
//
// The host's object reaches the facade through the process: setHost()
// (what the library entry's SetPersistence calls, at any time) keeps the
// object as the one last given and attaches it at once to the current
// manager's facade, or detaches the facade's host for null; a manager that
// publishes while it is current attaches the object kept. The first of
// these managers made while none is current becomes the current one until
// it is destroyed. A facade keeps the first object attached to it: another
// one given meanwhile is kept for the next deployment.
//
// The factory registers itself while static objects are initialised: a
// program that deploys the manager links this object whole, before the
// sensor-data provider's.
//
// Failure: without a model the manager has no facade and publishes nothing.
//
// Threads: construction, publish and destruction on the thread that runs
// the deployment; setHost from any thread. setHost and a manager's start
// and end as current one take one lock of the process, so a host that sets
// its object while a deployment ends never reaches a manager that is gone;
// the host must not call setHost from inside a call of the facade (its
// AddListener, RemoveListener or an operation). Lock order: that lock, then
// the facade's.
//
// Example:
//   FCallCppFacadePersistence::setHost(&hostPersistence);   // before or after Start
//   ...                                                       // deploy "FCallCppFacadePersistence"
//   FCallCppFacadePersistence::setHost(nullptr);             // the host takes it back

#include <string>

#include "application/ManagerFactory.h"
#include "core/Binders.h"
#include "fcallcpp/FCallCppFacade.h"
#include "fcallcpp/com/vossen/druvel/common/PersistenceFacade.h"
#include "sdk/com/vossen/druvel/common/Persistence.h"

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common {

class FCallCppFacadePersistence final : public FCallCppFacade<PersistenceFacade> {
public:
    using Host = ::ze::sdk::com::vossen::druvel::common::Persistence;

    explicit FCallCppFacadePersistence(const core::ResourcesBinder& resources);
    // Stops being the current manager; the facade then detaches the host.
    ~FCallCppFacadePersistence() override;

    // The facade's proxy; then the host kept, when this is the current one.
    void publish(PublicationList& publications) override;

    // The current manager; null when none is.
    static FCallCppFacadePersistence* current();
    // Keeps host (null included) as the host's object and attaches it to
    // the current manager's facade at once, or detaches for null.
    static void setHost(Host* host);
    // The host's object as last given to setHost.
    static Host* host();
};

class ManagerFactoryFCallCppFacadePersistence final
    : public app::manager::FullManagerFactory<FCallCppFacadePersistence> {
public:
    std::string name() const override { return "FCallCppFacadePersistence"; }
};

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common
