#pragma once

// PersistenceFacade: the internal Persistence interface on top of the
// persistence object a host offers (sdk/com/vossen/druvel/common/
// Persistence.h). Every Read, Write and Clear of a manager becomes the
// host's operation with a token of the facade's own, and the host's answer
// to that token completes the call (response 1, with the bytes for Read;
// error 2; cancellation 0). The host's status reports reach the subscribers
// of the Status attribute unchanged; the host's status subscription runs
// while the facade has subscribers (SubscribeStatus at the first sign-in,
// UnsubscribeStatus after the last sign-out). PersistencePort is what the
// host is given as its listener in the facade's place.
//
// Subscriptions the facade ends by itself: when the host's service goes
// away (ServiceUnavailable), when the host is detached and when the facade
// ends, and for a sign-in while no host is attached and available, every
// registration is closed, exactly once, and then never touched again: the
// subscriber is told (Callback.h, onClose) and must sign in again after the
// next ServiceAvailable. A sign-out is looked up by identity and touches a
// registration only while it is listed, so one that crosses such a close
// (the registration already handed back, perhaps freed) changes nothing; a
// listed one is removed and handed back with a close, which after the
// subscriber's own sign-out reaches no handler of it.
//
// Failure: without an attached and available host, calls complete at once
// with status 0 and sign-ins are closed at once. Answers with a token that
// is unknown, already answered or of another operation are ignored with a
// limited warning (SimpleFacade.h).
//
// Threads: calls and sign-ins arrive as jobs on the owning manager's agent
// and call the host there under the facade mutex; the host's answers and
// reports come on any thread and take at most the registration list's mutex
// (and the proxy master's). ServiceUnavailable calls the host's
// UnsubscribeStatus from the host's own thread, which may cross a call on
// the agent: a host's status subscription must tolerate that. Lock order:
// facade mutex, then the port's, then the registration list's, then the
// proxy master's.
//
// Example (inside the facade manager):
//   PersistenceFacade facade(model, agent);
//   (void)facade.attach(hostPersistence);   // the host reports ServiceAvailable
//   // managers call it through a proxy bound to facade.proxyMaster()

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fcallcpp/ListenerPort.h"
#include "fcallcpp/SimpleFacade.h"
#include "persistence/Persistence.h"
#include "sdk/com/vossen/druvel/common/Persistence.h"

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common {

// The host's listener in the facade's place: hands every callback on while
// linked to a facade (ListenerPort.h).
class PersistencePort final : public ListenerPort<::ze::sdk::com::vossen::druvel::common::Persistence::IListener> {
public:
    using Host = ::ze::sdk::com::vossen::druvel::common::Persistence;
    using StatusBits = Host::StatusBits;

    void ReadResponse(void* token, const std::vector<uint8_t>& data) override;
    void ReadError(void* token) override;
    void ReadCancelled(void* token) override;
    void WriteResponse(void* token) override;
    void WriteError(void* token) override;
    void WriteCancelled(void* token) override;
    void ClearResponse(void* token) override;
    void ClearError(void* token) override;
    void ClearCancelled(void* token) override;
    void StatusChanged(StatusBits status) override;
    void StatusSubscriptionEnded() override;
    void ServiceAvailable(Host* object) override;
    void ServiceUnavailable(Host* object) override;
};

class PersistenceFacade final : public SimpleFacade<::ze::iface::mgr::com::vossen::druvel::common::Persistence,
                                                    ::ze::sdk::com::vossen::druvel::common::Persistence,
                                                    PersistencePort> {
public:
    using StatusBits = Sdk::StatusBits;

    PersistenceFacade(core::memory::Model* model, const core::Agent& agent);
    // Detaches the host (closing every subscription) before the list goes.
    ~PersistenceFacade() override;

    void Read(Call<ReadOp> call) override;
    void Write(Call<WriteOp> call) override;
    void Clear(Call<ClearOp> call) override;
    void StatusSignIn(StatusAttr::Registration registration) override;
    void StatusSignOut(StatusAttr::Registration registration) override;

    // Ends the host's status subscription and closes every registration;
    // sign-ins are closed at once until the host is available again.
    void closeSubscriptions() override;
    void ServiceAvailable(Sdk* object) override;

    void ReadResponse(void* token, const std::vector<uint8_t>& data) override;
    void ReadError(void* token) override;
    void ReadCancelled(void* token) override;
    void WriteResponse(void* token) override;
    void WriteError(void* token) override;
    void WriteCancelled(void* token) override;
    void ClearResponse(void* token) override;
    void ClearError(void* token) override;
    void ClearCancelled(void* token) override;
    // Stored as the last value and handed to every registration.
    void StatusChanged(StatusBits status) override;
    void StatusSubscriptionEnded() override {}

    // The last status value the host reported (0 before the first).
    StatusStatus lastStatus() const { return m_LastStatus.load(); }
    std::size_t subscribers() const;

private:
    using Registrations = std::vector<StatusAttr::Registration>;

    // Ends the host's status subscription when anything was taken out of
    // the list, then closes what was.
    void close(const Registrations& taken);

    // The Status registrations in the order of sign-in, whether sign-ins
    // are taken (between the host's ServiceAvailable and the next end of
    // the subscriptions), and the last value: all under m_ListMutex, which
    // is held while values are handed to the registrations, so that none
    // gets a value after its close or misses one around its sign-in.
    mutable pthread_mutex_t m_ListMutex = PTHREAD_MUTEX_INITIALIZER;
    Registrations m_Registrations;
    bool m_Open = false;
    std::atomic<StatusStatus> m_LastStatus{0};
};

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common
