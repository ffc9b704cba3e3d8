#pragma once

// FCallCppFacade<Facade>: the manager that owns one SDK facade
// (SimpleFacade.h), made in its constructor with the manager's model and
// agent, and publishes it: a dynamic proxy of the internal interface bound
// to the facade's proxy master, whose agent is resolved at the first call
// (the manager's own), so that the managers wired to it see the host's
// service come and go and their calls run on this manager's agent. A
// concrete facade manager adds only how the host's object reaches it:
//
//   class FCallCppFacadePersistence final : public FCallCppFacade<PersistenceFacade> {
//   public:
//       void publish(PublicationList& publications) override {
//           FCallCppFacade::publish(publications);
//           if (isCurrent() && registeredHost() != nullptr) { (void)facade()->attach(registeredHost()); }
//       }
//   };
//
// Failure: when the facade cannot be allocated (no model), the manager
// publishes nothing and logs it.
//
// Threads: publish on the thread that runs the deployment; the facade's own
// rules for the rest.

#include <boost/make_shared.hpp>

#include "application/Conjunction.h"
#include "application/Manager.h"
#include "comm/DynamicProxy.h"
#include "comm/LocalProxy.h"
#include "core/memory/InPlace.h"
#include "log/Context.h"

namespace ze::iface::adaptor::fcallcpp {

template <class Facade>
class FCallCppFacade : public app::manager::Common {
public:
    using MgrInterface = typename Facade::Mgr;

    explicit FCallCppFacade(const core::ResourcesBinder& resources)
        : Common(resources), m_Facade(core::memory::makeUnique<Facade>(getModel(), getModel(), getAgent())) {}
    // The pointer is cleared before its single owner ends the facade.
    ~FCallCppFacade() override {
        core::memory::Control* control = m_Facade.control();
        m_Facade = core::memory::ControlledPtr<Facade>();
        (void)core::memory::pointer::naked::destroy(control);
    }

    // One proxy conjunction of the interface, empty taste.
    void publish(PublicationList& publications) override {
        if (!m_Facade) {
            m_Log.error("no facade to publish");
            return;
        }
        const comm::LocalProxy<MgrInterface> target(&resolveAgent, m_Facade.get(),
                                                    core::memory::ControlledPtr<MgrInterface>(m_Facade));
        const comm::DynamicProxy<MgrInterface> proxy(&m_Facade->proxyMaster(), target);
        app::manager::publishConjunction(
            publications, boost::make_shared<app::manager::ProxyConjunction<MgrInterface>>(proxy, std::string()));
    }

    // Null only when it could not be allocated.
    Facade* facade() const { return m_Facade.get(); }

private:
    static core::Agent resolveAgent(void* facade) { return static_cast<Facade*>(facade)->getAgent(); }

    base::log::ContextStandard m_Log{typeid(this)};
    core::memory::ControlledPtr<Facade> m_Facade;
};

}  // namespace ze::iface::adaptor::fcallcpp
