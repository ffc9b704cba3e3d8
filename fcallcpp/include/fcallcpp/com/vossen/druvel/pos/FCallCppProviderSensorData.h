#pragma once

// FCallCppProviderSensorData: the manager (factory
// "FCallCppProviderSensorData", full) that owns the SDK sensor-data provider
// and wires it to the positioning manager: it desires a proxy of the
// internal SensorData interface and makes a new SensorDataProvider at every
// assignment (fcallcpp/FCallCppProvider.h), so that its clients' requests
// go to the positioning manager's agent and their answers come back on this
// manager's service agent. The first of these managers made while none is
// current becomes the process's current one until it is destroyed; the
// library entry hands the host its clients through it.
//
// The factory registers itself while static objects are initialised: a
// program that deploys the manager links this object whole.
//
// Failure: without a positioning manager the assignment still succeeds
// ("assign failed" is logged) and every request of the clients is dropped.
//
// Threads: construction, assignment and destruction on the thread that runs
// the deployment; current() and provider() on the thread that starts and
// stops it (the pointer is atomic, the object is not guarded beyond that).
//
// Example:
//   auto* manager = FCallCppProviderSensorData::current();
//   if (manager != nullptr && manager->provider() != nullptr) {
//       ze::sdk::com::vossen::druvel::pos::SensorData* client = manager->provider()->createClient().get();
//       ...
//   }

#include <string>

#include "application/ManagerFactory.h"
#include "core/Binders.h"
#include "fcallcpp/FCallCppProvider.h"
#include "fcallcpp/com/vossen/druvel/pos/SensorDataProvider.h"

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos {

class FCallCppProviderSensorData final : public FCallCppProvider<SensorDataProvider> {
public:
    explicit FCallCppProviderSensorData(const core::ResourcesBinder& resources);
    ~FCallCppProviderSensorData() override;

    // The current manager; null when none is.
    static FCallCppProviderSensorData* current();
};

class ManagerFactoryFCallCppProviderSensorData final
    : public app::manager::FullManagerFactory<FCallCppProviderSensorData> {
public:
    std::string name() const override { return "FCallCppProviderSensorData"; }
};

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos
