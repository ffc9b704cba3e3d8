/*
 * Keeps the attached proxies and one shared availability flag, and tells watching proxies when the
 * flag changes. A proxy enters through attach, may then register a callback and an agent through
 * watch, and leaves through detach. One mutex guards the map and the flag in these calls. Notices
 * are handed to the watch's agent as procedures rather than called directly.
 */
#include "comm/SimpleDynamicProxyMaster.h"

#include "core/thread/ScopedLock.h"

namespace ze::comm {

using core::thread::ScopedLock;

SimpleDynamicProxyMaster::~SimpleDynamicProxyMaster() {
    // masterGone does not call back into the master.
    for (auto& entry : m_Proxies) {
        entry.first->masterGone();
    }
    m_Proxies.clear();
    (void)pthread_mutex_destroy(&m_Mutex);
}

bool SimpleDynamicProxyMaster::attach(DynamicProxyBase* proxy) {
    ScopedLock lock(m_Mutex);
    return m_Proxies.emplace(proxy, std::nullopt).second;
}

bool SimpleDynamicProxyMaster::detach(DynamicProxyBase* proxy) {
    ScopedLock lock(m_Mutex);
    return m_Proxies.erase(proxy) == 1;
}

bool SimpleDynamicProxyMaster::watch(DynamicProxyBase* proxy, const boost::function<void(bool)>& callback,
                                     const core::Agent& agent) {
    ScopedLock lock(m_Mutex);
    const auto found = m_Proxies.find(proxy);
    if (found == m_Proxies.end()) {
        return false;
    }
    // A second watch replaces the first, so a proxy has at most one callback.
    found->second = Watch{callback, agent};
    // The current state is sent at once only if it is true; a watcher that hears nothing has to
    // assume false.
    if (m_Available) {
        notify(*found->second, true);
    }
    return true;
}

bool SimpleDynamicProxyMaster::unwatch(DynamicProxyBase* proxy) {
    ScopedLock lock(m_Mutex);
    const auto found = m_Proxies.find(proxy);
    if (found == m_Proxies.end()) {
        return false;
    }
    found->second.reset();
    return true;
}

bool SimpleDynamicProxyMaster::isAvailable() const {
    ScopedLock lock(m_Mutex);
    return m_Available;
}

void SimpleDynamicProxyMaster::setAvailable(bool available) {
    ScopedLock lock(m_Mutex);
    // Setting the same value again sends nothing, so watchers hear changes only.
    if (available == m_Available) {
        return;
    }
    m_Available = available;
    for (const auto& entry : m_Proxies) {
        if (entry.second) {
            notify(*entry.second, available);
        }
    }
}

std::size_t SimpleDynamicProxyMaster::attached() const {
    ScopedLock lock(m_Mutex);
    return m_Proxies.size();
}

void SimpleDynamicProxyMaster::notify(const Watch& watch, bool available) {
    if (!watch.agent.isAvailable()) {
        return;
    }
    core::exec::Procedure notice(AvailabilityNotice{watch.callback, available});
    (void)watch.agent.schedule(notice);
}

}  // namespace ze::comm
