#pragma once

// ListenerPort<Listener>: the listener object a facade hands to the host in
// its own place. A host keeps a bare pointer to its listener and calls it
// from threads of its own, and a host may call it late: an answer that
// crossed RemoveListener, a report after the facade is gone. So the host
// never sees the facade itself but a port that lives as long as the
// process: linked to one facade at a time, it hands every callback to that
// facade while linked and drops it (with a warning, at most 1, 2, 4, 8, ...
// of them logged) while not. unlink() waits until no callback still runs
// on the facade: afterwards nothing the host does reaches it.
//
// Ports are kept per port type and host object, and reused: a facade takes
// a free port of its host (takePort) and lets it go when it detaches. A
// port that comes to a newer facade of the same host carries on with that
// host's reports; late answers meant for the earlier facade carry tokens
// that the newer one never handed out (LiveTokens.h) and are refused
// there. Memory: as many ports per host object as facades have it attached
// at once (one, as a rule), never freed.
//
// A port of an SDK interface forwards each callback to its target, the
// facade seen as that interface's listener, and keeps the listener base's
// NotificationsPending (the host dispatches to the port, the port hands on):
//
//   class StorePort final : public ListenerPort<sdk::Store::IListener> {
//   public:
//       void FetchResponse(void* t, const FetchResult& r) override {
//           toTarget([&](Target& facade) { facade.FetchResponse(t, r); });
//       }
//       ...   // every callback but NotificationsPending
//   };
//   StorePort* port = takePort<StorePort>(host, facadeAsListener);
//   host->AddListener(port);  ...  host->RemoveListener(port); port->unlink();
//
// Failure: takePort answers null when no port could be allocated.
//
// Threads: callbacks from any thread, several at once; takePort and unlink
// from the facade's side, never from inside a callback of the same port
// (unlink would wait for itself).

#include <pthread.h>

#include <new>
#include <typeinfo>

#include "log/Context.h"
#include "log/Limiter.h"

namespace ze::iface::adaptor::fcallcpp {

// What every port is, whatever its interface: the link to its facade.
class PortLink {
public:
    PortLink();
    virtual ~PortLink();  // never run: ports live as long as the process
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Ends the link once no callback runs on the facade any more; the
    // callbacks after it are dropped.
    void unlink();
    bool isLinked() const;

protected:
    // Runs use(target) while linked, concurrently with other callbacks;
    // drops the callback (named for the warning) otherwise.
    template <class Use>
    void enter(const char* callback, Use&& use) {
        void* target = acquire();
        if (target == nullptr) {
            dropped(callback);
            return;
        }
        use(target);
        release();
    }

private:
    friend PortLink* takePortLink(const std::type_info& kind, const void* host, void* target, PortLink* (*make)());

    // Links to target when free; false when linked already.
    bool link(void* target);
    void* acquire();
    void release();
    void dropped(const char* callback);

    mutable pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Idle = PTHREAD_COND_INITIALIZER;
    void* m_Target = nullptr;  // the facade as its listener; guarded by m_Mutex
    int m_Running = 0;         // callbacks on the target now; guarded by m_Mutex
    base::log::ContextStandard m_Log{typeid(PortLink*)};
    base::log::LimitExponentially m_Dropped;
};

// A free port of that kind for host, linked to target, or a new one made
// by make() (null when it could not be made). Kept for the process.
PortLink* takePortLink(const std::type_info& kind, const void* host, void* target, PortLink* (*make)());

template <class Listener>
class ListenerPort : public Listener, public PortLink {
public:
    using Target = Listener;

protected:
    // Runs use(facade) while the port is linked.
    template <class Use>
    void toTarget(Use&& use, const char* callback = "callback") {
        enter(callback, [&](void* target) { use(*static_cast<Listener*>(target)); });
    }
};

template <class Port>
Port* takePort(const void* host, typename Port::Target* target) {
    PortLink* link = takePortLink(typeid(Port), host, static_cast<void*>(target),
                                  []() -> PortLink* { return new (std::nothrow) Port(); });
    return static_cast<Port*>(link);
}

}  // namespace ze::iface::adaptor::fcallcpp
