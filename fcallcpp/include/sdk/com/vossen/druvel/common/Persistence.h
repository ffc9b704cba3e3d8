#pragma once

// The persistence object a host may offer the service: it stores an opaque
// block of bytes under a text key, reads it back, clears it, and reports
// the state of its store. Every operation takes the service's request token
// last; the host answers each token exactly once, from any thread, through
// the listener the service registered: the response, the error or the
// cancellation of that operation. Status reports come after
// SubscribeStatus until UnsubscribeStatus, and the host says when its
// service comes and goes (ServiceAvailable, ServiceUnavailable).
//
// Listener callbacks may be queued by the host and delivered through
// DispatchNotification; NotificationsPending's default calls it until it
// answers false.
//
// Neither side deletes the other's objects: the service never calls
// Release on the host's object, and the listener stays the service's; the
// listener the service registers lives as long as the process, so a host
// may still call it after RemoveListener (what it says then is ignored).
//
// Threads: the service calls the operations from one thread at a time,
// but for the UnsubscribeStatus it calls from inside the host's own
// ServiceUnavailable, on the host's thread; the host calls the listener
// from any thread, and may answer from inside an operation.
//
// Example (the host's side):
//   void Read(const std::string& key, void* token) override {
//       std::vector<uint8_t> bytes;
//       if (load(key, bytes)) { m_Listener->ReadResponse(token, bytes); }
//       else { m_Listener->ReadError(token); }
//   }

#include <cstdint>
#include <string>
#include <vector>

namespace ze::sdk::com::vossen::druvel::common {

namespace detail {

class IPersistence {
public:
    // The store's state as the host reports it: 1 and 2 ready (what they
    // distinguish is the host's business), 3 asks the service to write its
    // states back; every value passes unchanged.
    using StatusBits = int32_t;

    class IListener {
    public:
        virtual void ReadResponse(void* /*token*/, const std::vector<uint8_t>& /*data*/) {}
        virtual void ReadError(void* /*token*/) {}
        virtual void ReadCancelled(void* /*token*/) {}
        virtual void WriteResponse(void* /*token*/) {}
        virtual void WriteError(void* /*token*/) {}
        virtual void WriteCancelled(void* /*token*/) {}
        virtual void ClearResponse(void* /*token*/) {}
        virtual void ClearError(void* /*token*/) {}
        virtual void ClearCancelled(void* /*token*/) {}
        virtual void StatusChanged(StatusBits /*status*/) {}
        virtual void StatusSubscriptionEnded() {}

    protected:
        ~IListener() = default;
    };

    virtual void Read(const std::string& key, void* token) = 0;
    virtual void Write(const std::string& key, const std::vector<uint8_t>& data, void* token) = 0;
    // remove: delete the key rather than leave it empty.
    virtual void Clear(const std::string& key, bool remove, void* token) = 0;
    virtual void SubscribeStatus() = 0;
    virtual void UnsubscribeStatus() = 0;

protected:
    ~IPersistence() = default;
};

}  // namespace detail

class Persistence : public detail::IPersistence {
public:
    class IListener : public detail::IPersistence::IListener {
    public:
        virtual void ServiceAvailable(Persistence* /*object*/) {}
        virtual void ServiceUnavailable(Persistence* /*object*/) {}
        virtual void NotificationsPending(Persistence* object) {
            while (object->DispatchNotification(this)) {
            }
        }

    protected:
        ~IListener() = default;
    };

    virtual void Release() {}
    // False when the listener is registered already.
    virtual bool AddListener(IListener* listener) = 0;
    // False when the listener is not registered.
    virtual bool RemoveListener(IListener* listener) = 0;
    // Delivers the listener's oldest queued callback; true while more wait.
    virtual bool DispatchNotification(IListener* /*listener*/) { return false; }

protected:
    ~Persistence() = default;
};

}  // namespace ze::sdk::com::vossen::druvel::common
