/*
 * Brings together the host's persistence object and the current manager, whichever comes first.
 * setHost keeps the object and attaches it to the current manager's facade if there is one;
 * otherwise publish attaches the kept object later. Both run under s_Handover, so neither can miss
 * the other's change.
 */
#include "fcallcpp/com/vossen/druvel/common/FCallCppFacadePersistence.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <mutex>

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common {

namespace {

std::atomic<FCallCppFacadePersistence*> s_Current{nullptr};
std::atomic<FCallCppFacadePersistence::Host*> s_Host{nullptr};
// Held while the host's object is handed to the current manager and while
// a manager becomes or stops being the current one.
std::mutex s_Handover;

const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryFCallCppFacadePersistence>());

}  // namespace

FCallCppFacadePersistence::FCallCppFacadePersistence(const core::ResourcesBinder& resources)
    : FCallCppFacade(resources) {
    std::lock_guard<std::mutex> lock(s_Handover);
    // The exchange succeeds only on an empty slot: with a first manager alive, a second one is
    // built but does not become current.
    FCallCppFacadePersistence* none = nullptr;
    (void)s_Current.compare_exchange_strong(none, this);
}

FCallCppFacadePersistence::~FCallCppFacadePersistence() {
    std::lock_guard<std::mutex> lock(s_Handover);
    // Clears the slot only if it holds this manager, so destroying a second one leaves the first
    // current.
    FCallCppFacadePersistence* self = this;
    (void)s_Current.compare_exchange_strong(self, nullptr);
}

void FCallCppFacadePersistence::publish(PublicationList& publications) {
    FCallCppFacade::publish(publications);
    std::lock_guard<std::mutex> lock(s_Handover);
    Host* kept = s_Host.load();
    if (s_Current.load() == this && kept != nullptr && facade() != nullptr) {
        (void)facade()->attach(kept);
    }
}

FCallCppFacadePersistence* FCallCppFacadePersistence::current() { return s_Current.load(); }

FCallCppFacadePersistence::Host* FCallCppFacadePersistence::host() { return s_Host.load(); }

void FCallCppFacadePersistence::setHost(Host* host) {
    std::lock_guard<std::mutex> lock(s_Handover);
    // Stored before the manager is looked up, so that a return without a facade still leaves the
    // object for publish. Null replaces the kept object too, and a later publish then attaches
    // nothing.
    s_Host.store(host);
    FCallCppFacadePersistence* manager = s_Current.load();
    if (manager == nullptr || manager->facade() == nullptr) {
        return;
    }
    if (host != nullptr) {
        (void)manager->facade()->attach(host);
    } else {
        (void)manager->facade()->detach();
    }
}

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common
