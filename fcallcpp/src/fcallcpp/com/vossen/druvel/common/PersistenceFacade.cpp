/*
 * Passes persistence requests to the host's object, matches its answers to the waiting calls by
 * token, and spreads one status subscription at the host over many subscribers. Host callbacks
 * enter through PersistencePort, which forwards them to the facade. The list of registrations and
 * the m_Open flag change only under m_ListMutex; the first sign-in subscribes at the host and the
 * last sign-out unsubscribes.
 */
#include "fcallcpp/com/vossen/druvel/common/PersistenceFacade.h"

#include <algorithm>

#include "core/thread/ScopedLock.h"

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common {

using core::thread::ScopedLock;

// The lambda captures the token and the host's data by reference, so toTarget has to run it before
// this callback returns. The other port callbacks work the same way.
void PersistencePort::ReadResponse(void* token, const std::vector<uint8_t>& data) {
    toTarget([&](Target& facade) { facade.ReadResponse(token, data); }, "ReadResponse");
}
void PersistencePort::ReadError(void* token) {
    toTarget([&](Target& facade) { facade.ReadError(token); }, "ReadError");
}
void PersistencePort::ReadCancelled(void* token) {
    toTarget([&](Target& facade) { facade.ReadCancelled(token); }, "ReadCancelled");
}
void PersistencePort::WriteResponse(void* token) {
    toTarget([&](Target& facade) { facade.WriteResponse(token); }, "WriteResponse");
}
void PersistencePort::WriteError(void* token) {
    toTarget([&](Target& facade) { facade.WriteError(token); }, "WriteError");
}
void PersistencePort::WriteCancelled(void* token) {
    toTarget([&](Target& facade) { facade.WriteCancelled(token); }, "WriteCancelled");
}
void PersistencePort::ClearResponse(void* token) {
    toTarget([&](Target& facade) { facade.ClearResponse(token); }, "ClearResponse");
}
void PersistencePort::ClearError(void* token) {
    toTarget([&](Target& facade) { facade.ClearError(token); }, "ClearError");
}
void PersistencePort::ClearCancelled(void* token) {
    toTarget([&](Target& facade) { facade.ClearCancelled(token); }, "ClearCancelled");
}
void PersistencePort::StatusChanged(StatusBits status) {
    toTarget([&](Target& facade) { facade.StatusChanged(status); }, "StatusChanged");
}
void PersistencePort::StatusSubscriptionEnded() {
    toTarget([&](Target& facade) { facade.StatusSubscriptionEnded(); }, "StatusSubscriptionEnded");
}
void PersistencePort::ServiceAvailable(Host* object) {
    toTarget([&](Target& facade) { facade.ServiceAvailable(object); }, "ServiceAvailable");
}
void PersistencePort::ServiceUnavailable(Host* object) {
    toTarget([&](Target& facade) { facade.ServiceUnavailable(object); }, "ServiceUnavailable");
}

PersistenceFacade::PersistenceFacade(core::memory::Model* model, const core::Agent& agent)
    : SimpleFacade(model, agent) {}

// Detaches before the mutex is destroyed, because a status callback or a sign-out still under way
// would lock it.
PersistenceFacade::~PersistenceFacade() {
    (void)detach();
    (void)pthread_mutex_destroy(&m_ListMutex);
}

void PersistenceFacade::Read(Call<ReadOp> call) {
    // The lambda captures nothing: host, argument and token are all passed in. The host returns
    // the same token through ReadResponse, ReadError or ReadCancelled, which complete the call.
    forward<ReadOp>(call, [](Sdk& host, const ReadArg& argument, void* token) { host.Read(argument.key, token); });
}

void PersistenceFacade::Write(Call<WriteOp> call) {
    forward<WriteOp>(call, [](Sdk& host, const WriteArg& argument, void* token) {
        host.Write(argument.key, argument.data, token);
    });
}

void PersistenceFacade::Clear(Call<ClearOp> call) {
    forward<ClearOp>(call, [](Sdk& host, const ClearArg& argument, void* token) {
        host.Clear(argument.key, argument.remove, token);
    });
}

void PersistenceFacade::StatusSignIn(StatusAttr::Registration registration) {
    bool listed = false;
    (void)withHost([&](Sdk& host) {
        bool first = false;
        {
            ScopedLock lock(m_ListMutex);
            // Checked under the same mutex under which closeSubscriptions clears the flag and
            // takes the list. A registration is therefore either in the list that gets closed or
            // refused here, and none is left behind in a closed facade.
            if (!m_Open) {
                return;  // the host's service went away meanwhile
            }
            m_Registrations.push_back(registration);
            listed = true;
            // Decided while the mutex is held, so only one of several simultaneous sign-ins
            // subscribes: on an empty list two of them see sizes 1 and 2.
            first = m_Registrations.size() == 1;
        }
        // Outside the list's mutex: the host may report from inside.
        if (first) {
            host.SubscribeStatus();
        }
    });
    if (!listed) {
        // Nothing to subscribe to (yet): the subscriber is told at once.
        registration->close();
    }
}

void PersistenceFacade::StatusSignOut(StatusAttr::Registration registration) {
    bool last = false;
    {
        // Looked up by identity only: one the facade closed before may be
        // gone by now and is not touched.
        ScopedLock lock(m_ListMutex);
        const auto found = std::find(m_Registrations.begin(), m_Registrations.end(), registration);
        // Not in the list means closeSubscriptions has taken it or it was refused at sign-in.
        // Either way it is closed elsewhere, and closing it here would do so twice.
        if (found == m_Registrations.end()) {
            return;
        }
        m_Registrations.erase(found);
        // With two subscribers, the first sign-out leaves one entry and the host stays subscribed;
        // the second leaves none and ends the subscription.
        last = m_Registrations.empty();
    }
    // Handed back: after the subscriber's own sign-out this only lets the
    // registration free itself, no handler of the subscriber runs.
    registration->close();
    // Called without the list's mutex, since a host that reports a status from inside
    // UnsubscribeStatus comes back into StatusChanged, which locks it.
    if (last) {
        (void)withHost([](Sdk& host) { host.UnsubscribeStatus(); });
    }
}

void PersistenceFacade::closeSubscriptions() {
    Registrations taken;
    {
        ScopedLock lock(m_ListMutex);
        // Closing the door and emptying the list form one step. A sign-in that comes later is
        // refused, and a sign-out that comes later no longer finds its registration.
        m_Open = false;
        taken.swap(m_Registrations);
    }
    close(taken);
}

void PersistenceFacade::close(const Registrations& taken) {
    // An empty list means there is no subscriber left to close and no subscription of theirs to
    // end at the host.
    if (taken.empty()) {
        return;
    }
    // The host may be detached already; the registrations are closed all the same.
    if (Sdk* attached = host(); attached != nullptr) {
        attached->UnsubscribeStatus();
    }
    for (StatusAttr::Registration registration : taken) {
        registration->close();
    }
}

void PersistenceFacade::ServiceAvailable(Sdk* object) {
    {
        ScopedLock lock(m_ListMutex);
        // Opened before the base class handles the event, so that a subscriber signing in as soon
        // as the service is available is not turned away.
        m_Open = true;
    }
    SimpleFacade::ServiceAvailable(object);
}

std::size_t PersistenceFacade::subscribers() const {
    ScopedLock lock(m_ListMutex);
    // The count is a snapshot; sign-ins and sign-outs on other threads can change it once the
    // mutex is released.
    return m_Registrations.size();
}

void PersistenceFacade::ReadResponse(void* token, const std::vector<uint8_t>& data) {
    // Copies the bytes into the result, because the vector belongs to the host's call.
    tokenResponded<ReadOp>(token, [&](ReadRes& result) { result.data = data; });
}
void PersistenceFacade::ReadError(void* token) { tokenFailed<ReadOp>(token); }
void PersistenceFacade::ReadCancelled(void* token) { tokenCancelled<ReadOp>(token); }
void PersistenceFacade::WriteResponse(void* token) { tokenResponded<WriteOp>(token); }
void PersistenceFacade::WriteError(void* token) { tokenFailed<WriteOp>(token); }
void PersistenceFacade::WriteCancelled(void* token) { tokenCancelled<WriteOp>(token); }
void PersistenceFacade::ClearResponse(void* token) { tokenResponded<ClearOp>(token); }
void PersistenceFacade::ClearError(void* token) { tokenFailed<ClearOp>(token); }
void PersistenceFacade::ClearCancelled(void* token) { tokenCancelled<ClearOp>(token); }

void PersistenceFacade::StatusChanged(StatusBits status) {
    const StatusStatus value = static_cast<StatusStatus>(status);
    // Held through the whole round, so a sign-out on another thread cannot remove and close a
    // registration while it is being notified. Storing the value under the same lock keeps
    // m_LastStatus in step with the order in which subscribers hear the reports, and it is stored
    // even when nobody is subscribed.
    ScopedLock lock(m_ListMutex);
    m_LastStatus.store(value);
    for (StatusAttr::Registration registration : m_Registrations) {
        registration->notify(value);
    }
}

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::common
