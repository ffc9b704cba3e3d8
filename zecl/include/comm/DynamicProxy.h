#pragma once

// Proxies to an implementation that may come and go while the system runs
// (the SDK adaptors' interfaces, usable only while the host's object is
// registered). Every dynamic proxy of one provider is attached to the
// provider's proxy master (SimpleDynamicProxyMaster.h), which knows whether
// the implementation is available, tells watchers on their own agents when
// that changes, and unbinds every attached proxy when it goes, so that calls
// through them are refused instead of reaching a dead object.
//
// Threads: proxies are attached and detached from whatever thread copies or
// destroys them; a master's destruction must not race with that.
//
// Example:
//   DynamicProxy<Persistence> proxy(&master, LocalProxy<Persistence>(agent, target));
//   if (proxy.watchAvailability([this](bool up) { onAvailable(up); }, getAgent())) {
//       // told on getAgent() whenever the master's availability changes
//   }

#include <boost/function.hpp>

#include <functional>

#include "comm/LocalProxy.h"
#include "core/Agent.h"
#include "utility/Comparable.h"

namespace ze::comm {

class DynamicProxyBase;

class IDynamicProxyMaster {
public:
    virtual ~IDynamicProxyMaster() = default;
    // False when already attached.
    virtual bool attach(DynamicProxyBase* proxy) = 0;
    // False when not attached.
    virtual bool detach(DynamicProxyBase* proxy) = 0;
    // Stores (or replaces) the proxy's watch; false when not attached.
    virtual bool watch(DynamicProxyBase* proxy, const boost::function<void(bool)>& callback,
                       const core::Agent& agent) = 0;
    virtual bool unwatch(DynamicProxyBase* proxy) = 0;
    virtual bool isAvailable() const = 0;
};

class DynamicProxyBase {
public:
    DynamicProxyBase() = default;
    explicit DynamicProxyBase(IDynamicProxyMaster* master);
    DynamicProxyBase(const DynamicProxyBase& other);
    DynamicProxyBase& operator=(const DynamicProxyBase& other);
    virtual ~DynamicProxyBase();

    // The master is going: forget it.
    virtual void masterGone() { m_Master = nullptr; }
    virtual bool isAvailable() const = 0;

    // Asks to be told, on agent, whether the implementation is available:
    // through the master on every change (at once when it is available now),
    // or, without a master, once with true. False, and nothing registered,
    // when this proxy is not available; without a master also when the agent
    // refuses the notice.
    bool watchAvailability(const boost::function<void(bool)>& callback, const core::Agent& agent);
    void stopWatching();
    // Detaches from the master and forgets it.
    void unbind();

    IDynamicProxyMaster* master() const { return m_Master; }

private:
    IDynamicProxyMaster* m_Master = nullptr;
};

// The notice a watch gets: calls the callback with the flag when run.
struct AvailabilityNotice {
    void operator()(bool run) const {
        if (run && callback) {
            callback(available);
        }
    }
    boost::function<void(bool)> callback;
    bool available;
};

template <class I>
class DynamicProxy : public utility::Comparable<DynamicProxy<I>>, public DynamicProxyBase {
public:
    DynamicProxy() = default;
    DynamicProxy(IDynamicProxyMaster* master, const LocalProxy<I>& proxy)
        : DynamicProxyBase(master), m_Proxy(proxy) {}
    DynamicProxy(const DynamicProxy& other) = default;
    DynamicProxy& operator=(const DynamicProxy& other) = default;
    ~DynamicProxy() override = default;

    // The master is going: forget it and drop the target, so that every
    // later call is refused.
    void masterGone() override {
        DynamicProxyBase::masterGone();
        m_Proxy = LocalProxy<I>();
    }
    bool isAvailable() const override { return m_Proxy.isBound(); }

    const LocalProxy<I>& local() const { return m_Proxy; }

    // The proxy operations of LocalProxy (Callback.h sends through them).
    template <class Op>
    [[nodiscard]] bool call(typename Op::Object* call) const {
        return m_Proxy.template call<Op>(call);
    }
    template <class Attr>
    [[nodiscard]] bool signIn(typename Attr::Object* registration) const {
        return m_Proxy.template signIn<Attr>(registration);
    }
    template <class Attr>
    [[nodiscard]] bool signOut(typename Attr::Object* registration) const {
        return m_Proxy.template signOut<Attr>(registration);
    }

    // Ordered by target, then master.
    int compare(const DynamicProxy& other) const {
        if (m_Proxy.get() != other.m_Proxy.get()) {
            return std::less<I*>()(m_Proxy.get(), other.m_Proxy.get()) ? -1 : 1;
        }
        if (master() != other.master()) {
            return std::less<IDynamicProxyMaster*>()(master(), other.master()) ? -1 : 1;
        }
        return 0;
    }

private:
    LocalProxy<I> m_Proxy;
};

}  // namespace ze::comm
