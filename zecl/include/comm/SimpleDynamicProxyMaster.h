#pragma once

// The proxy master of one provider: the dynamic proxies attached to it,
// each with an optional watch (a callback and the agent to call it on), and
// whether the provider's implementation is available (false at first). The
// provider calls setAvailable when its implementation becomes usable or
// stops being usable; every watch hears each change once, as a procedure on
// its own agent, never on the provider's thread. Destroying the master
// unbinds every proxy still attached.
//
// Threads: every operation under the master's mutex, from any thread; the
// notices are posted while it is held. The destruction takes no lock and
// must not race with proxies being attached or detached.
//
// Example:
//   SimpleDynamicProxyMaster master;
//   publish(DynamicProxy<SensorData>(&master, LocalProxy<SensorData>(agent, target)));
//   master.setAvailable(true);    // the host registered its object
//   ...
//   master.setAvailable(false);   // before it goes

#include <boost/function.hpp>

#include <pthread.h>

#include <map>
#include <optional>

#include "comm/DynamicProxy.h"
#include "core/Agent.h"

namespace ze::comm {

class SimpleDynamicProxyMaster final : public IDynamicProxyMaster {
public:
    SimpleDynamicProxyMaster() = default;
    ~SimpleDynamicProxyMaster() override;
    SimpleDynamicProxyMaster(const SimpleDynamicProxyMaster&) = delete;
    SimpleDynamicProxyMaster& operator=(const SimpleDynamicProxyMaster&) = delete;

    bool attach(DynamicProxyBase* proxy) override;
    bool detach(DynamicProxyBase* proxy) override;
    // When the master is available, the new watch hears true at once.
    bool watch(DynamicProxyBase* proxy, const boost::function<void(bool)>& callback,
               const core::Agent& agent) override;
    bool unwatch(DynamicProxyBase* proxy) override;
    bool isAvailable() const override;

    // Stores the flag; a change is posted to every watch (whose agent handle
    // is set). A refused post is not retried.
    void setAvailable(bool available);

    std::size_t attached() const;

private:
    struct Watch {
        boost::function<void(bool)> callback;
        core::Agent agent;
    };
    static void notify(const Watch& watch, bool available);

    mutable pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    std::map<DynamicProxyBase*, std::optional<Watch>> m_Proxies;
    bool m_Available = false;
};

}  // namespace ze::comm
