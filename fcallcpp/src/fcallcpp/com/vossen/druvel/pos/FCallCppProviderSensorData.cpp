/*
 * Registers the sensor-data manager's factory and keeps track of the current manager in an atomic
 * pointer. The first manager built takes the empty slot; a later one leaves it alone.
 */
#include "fcallcpp/com/vossen/druvel/pos/FCallCppProviderSensorData.h"

#include <boost/make_shared.hpp>

#include <atomic>

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos {

namespace {

std::atomic<FCallCppProviderSensorData*> s_Current{nullptr};

const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryFCallCppProviderSensorData>());

}  // namespace

FCallCppProviderSensorData::FCallCppProviderSensorData(const core::ResourcesBinder& resources)
    : FCallCppProvider(resources) {
    FCallCppProviderSensorData* none = nullptr;
    (void)s_Current.compare_exchange_strong(none, this);
}

// Empties the slot only if it holds this manager. From then on current returns null until another
// manager is built.
FCallCppProviderSensorData::~FCallCppProviderSensorData() {
    FCallCppProviderSensorData* self = this;
    (void)s_Current.compare_exchange_strong(self, nullptr);
}

FCallCppProviderSensorData* FCallCppProviderSensorData::current() { return s_Current.load(); }

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos
