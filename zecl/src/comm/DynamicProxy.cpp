/*
 * Keeps a master informed of which proxies exist, each known by its own address. Construction and
 * copying attach the new object, while destruction and assignment detach it from its old master
 * first. A proxy may also have no master, and the calls to it are then left out.
 */
#include "comm/DynamicProxy.h"

namespace ze::comm {

DynamicProxyBase::DynamicProxyBase(IDynamicProxyMaster* master) : m_Master(master) {
    if (m_Master != nullptr) {
        (void)m_Master->attach(this);
    }
}

DynamicProxyBase::DynamicProxyBase(const DynamicProxyBase& other) : m_Master(other.m_Master) {
    if (m_Master != nullptr) {
        (void)m_Master->attach(this);
    }
}

DynamicProxyBase& DynamicProxyBase::operator=(const DynamicProxyBase& other) {
    // Without this check, unbind would clear the very master that is about to be copied.
    if (this != &other) {
        unbind();
        m_Master = other.m_Master;
        if (m_Master != nullptr) {
            (void)m_Master->attach(this);
        }
    }
    return *this;
}

DynamicProxyBase::~DynamicProxyBase() { unbind(); }

bool DynamicProxyBase::watchAvailability(const boost::function<void(bool)>& callback, const core::Agent& agent) {
    if (!isAvailable()) {
        return false;
    }
    if (m_Master != nullptr) {
        (void)m_Master->watch(this, callback, agent);
        return true;
    }
    if (!agent.isAvailable()) {
        return false;
    }
    // With no master to watch, a single notice of true is scheduled on the agent.
    core::exec::Procedure notice(AvailabilityNotice{callback, true});
    return agent.schedule(notice);
}

void DynamicProxyBase::stopWatching() {
    if (m_Master != nullptr) {
        (void)m_Master->unwatch(this);
    }
}

void DynamicProxyBase::unbind() {
    if (m_Master != nullptr) {
        (void)m_Master->detach(this);
        m_Master = nullptr;
    }
}

}  // namespace ze::comm
