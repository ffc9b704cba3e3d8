/*
 * Gives host callbacks a port that can outlive the object they are meant for. takePortLink relinks
 * a free port kept for the same kind and host, or makes one. A callback takes the target with
 * acquire and gives it back with release, while unlink clears the target and then waits for the
 * running calls.
 */
#include "fcallcpp/ListenerPort.h"

#include <map>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/thread/ScopedLock.h"

namespace ze::iface::adaptor::fcallcpp {

using core::thread::ScopedLock;

namespace {

using PortKey = std::pair<std::type_index, const void*>;

// Every port made, by kind and host; like the ports, never destroyed, so
// that a host calling during the process's exit still finds them.
struct Ports {
    std::mutex mutex;
    std::map<PortKey, std::vector<PortLink*>> byHost;
};

Ports& ports() {
    static Ports* s_Ports = new Ports();
    return *s_Ports;
}

}  // namespace

PortLink::PortLink() = default;

PortLink::~PortLink() {
    (void)pthread_cond_destroy(&m_Idle);
    (void)pthread_mutex_destroy(&m_Mutex);
}

bool PortLink::link(void* target) {
    ScopedLock lock(m_Mutex);
    if (m_Target != nullptr) {
        return false;
    }
    m_Target = target;
    return true;
}

void PortLink::unlink() {
    ScopedLock lock(m_Mutex);
    m_Target = nullptr;
    // The target is already null, so no new call is counted during the wait. A thread that still
    // holds an acquire of its own would wait for itself.
    while (m_Running != 0) {
        (void)pthread_cond_wait(&m_Idle, &m_Mutex);
    }
}

bool PortLink::isLinked() const {
    ScopedLock lock(m_Mutex);
    return m_Target != nullptr;
}

void* PortLink::acquire() {
    ScopedLock lock(m_Mutex);
    if (m_Target != nullptr) {
        // Only a call that got a target is counted, so a caller that got null must not call
        // release.
        ++m_Running;
    }
    return m_Target;
}

void PortLink::release() {
    ScopedLock lock(m_Mutex);
    if (--m_Running == 0) {
        (void)pthread_cond_broadcast(&m_Idle);
    }
}

void PortLink::dropped(const char* callback) {
    m_Log.warningLimited(&m_Dropped, "%s of a host that was let go ignored", callback);
}

PortLink* takePortLink(const std::type_info& kind, const void* host, void* target, PortLink* (*make)()) {
    Ports& all = ports();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<PortLink*>& mine = all.byHost[PortKey(std::type_index(kind), host)];
    for (PortLink* port : mine) {
        // A port in use refuses the link, so two targets on one host get two ports.
        if (port->link(target)) {
            return port;
        }
    }
    PortLink* made = make();
    if (made == nullptr) {
        return nullptr;
    }
    mine.push_back(made);
    (void)made->link(target);
    return made;
}

}  // namespace ze::iface::adaptor::fcallcpp
