#pragma once

// FCallCppProvider<Provider>: the manager that owns one SDK provider
// (SimpleProvider.h) and wires it to the internal interface it serves. It
// desires a proxy of that interface; at every assignment it makes a new
// provider on the proxy it got (the old one goes, its clients keep their own
// proxy copies), with the manager's agent, so the clients' answers run on
// the manager's agent. The clients and their requests come from the
// process's model, not the deployment's: a host may release a client after
// the deployment has ended (its requests are dropped then). A concrete provider manager adds only
// its registration with the system:
//
//   class FCallCppProviderSensorData final : public FCallCppProvider<SensorDataProvider> {
//   public:
//       explicit FCallCppProviderSensorData(const core::ResourcesBinder& resources);
//       ~FCallCppProviderSensorData() override;   // stops being the current one
//   };
//   ...
//   sdk::SensorData* client = manager->provider()->createClient().get();
//
// Failure: when the assignments hold no usable proxy of the interface, the
// assignment still succeeds with a provider whose proxy has no target (every
// request of its clients is dropped), and "assign failed" is logged (WARN).
//
// Threads: desires and assign on the thread that runs the deployment;
// provider() wherever the deployment's owner calls it, while no assignment
// runs.

#include <string>

#include "application/Desire.h"
#include "application/Manager.h"
#include "comm/DynamicProxy.h"
#include "core/memory/InPlace.h"
#include "core/memory/Model.h"
#include "log/Context.h"

namespace ze::iface::adaptor::fcallcpp {

template <class Provider>
class FCallCppProvider : public app::manager::Common {
public:
    using MgrInterface = typename Provider::Mgr;

    explicit FCallCppProvider(const core::ResourcesBinder& resources) : Common(resources) {}
    ~FCallCppProvider() override { dropProvider(); }

    // One mandatory proxy desire of the interface, empty taste.
    void desires(DesireList& desires) override { app::manager::Desire::addProxy<MgrInterface>(desires); }

    bool assign(const AssignmentList& assignments) override {
        comm::DynamicProxy<MgrInterface> proxy;
        const bool found = takeProxy(assignments, proxy);
        dropProvider();
        // The clients from the process's model: the host holds them until
        // its Release, which may come after this deployment and its model
        // are gone.
        m_Provider = core::memory::makeUnique<Provider>(getModel(), proxy, &core::memory::defaultModel(), getAgent());
        if (!m_Provider) {
            m_Log.error("no memory for the provider");
        }
        if (!found) {
            m_Log.warning("assign failed");
        }
        return true;
    }

    // Null before the first assignment.
    Provider* provider() const { return m_Provider.get(); }

private:
    // The proxy of the first entry named by the interface: a fresh dynamic
    // proxy on a local one, or a copy of a dynamic one (bound to the same
    // master). False when there is none, or it has no target.
    static bool takeProxy(const AssignmentList& assignments, comm::DynamicProxy<MgrInterface>& proxy) {
        const std::string name = app::manager::typeName<MgrInterface>();
        for (const app::manager::ConjunctionEntry& entry : assignments) {
            if (entry.name != name) {
                continue;
            }
            auto conjunction = boost::dynamic_pointer_cast<app::manager::ProxyConjunction<MgrInterface>>(entry.conjunction);
            if (!conjunction) {
                return false;
            }
            if (conjunction->isDynamic()) {
                proxy = conjunction->dynamicProxy();
            } else {
                proxy = comm::DynamicProxy<MgrInterface>(nullptr, conjunction->localProxy());
            }
            return proxy.isAvailable();
        }
        return false;
    }

    // The pointer is cleared before its single owner ends the object.
    void dropProvider() {
        core::memory::Control* control = m_Provider.control();
        m_Provider = core::memory::ControlledPtr<Provider>();
        (void)core::memory::pointer::naked::destroy(control);
    }

    base::log::ContextStandard m_Log{typeid(this)};
    core::memory::ControlledPtr<Provider> m_Provider;
};

}  // namespace ze::iface::adaptor::fcallcpp
