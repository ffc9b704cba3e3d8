#include "fcallcpp/LiveTokens.h"

#include <atomic>
#include <utility>

#include "core/thread/ScopedLock.h"

namespace ze::iface::adaptor::fcallcpp {

using core::thread::ScopedLock;

LiveTokens::~LiveTokens() { (void)pthread_mutex_destroy(&m_Mutex); }

namespace {

std::atomic<std::uintptr_t> s_Last{0};

}  // namespace

void* LiveTokens::add(Pending pending) {
    ScopedLock lock(m_Mutex);
    // The counter wraps only after 2^32 calls on a 32-bit target; a number
    // still pending here then is skipped, so no two live calls share a token.
    std::uintptr_t id = 0;
    do {
        id = s_Last.fetch_add(1) + 1;
    } while (id == 0 || m_Pending.count(id) != 0);
    m_Pending.emplace(id, std::move(pending));
    return reinterpret_cast<void*>(id);
}

LiveTokens::Outcome LiveTokens::take(void* token, const std::type_info& kind, std::any& pending) {
    ScopedLock lock(m_Mutex);
    const auto found = m_Pending.find(reinterpret_cast<std::uintptr_t>(token));
    if (found == m_Pending.end()) {
        return kUnknown;
    }
    if (found->second.call.type() != kind) {
        return kWrongKind;
    }
    pending = std::move(found->second.call);
    m_Pending.erase(found);
    return kTaken;
}

std::vector<LiveTokens::Pending> LiveTokens::takeAll() {
    ScopedLock lock(m_Mutex);
    std::vector<Pending> all;
    all.reserve(m_Pending.size());
    for (auto& entry : m_Pending) {
        all.push_back(std::move(entry.second));
    }
    m_Pending.clear();
    return all;
}

std::size_t LiveTokens::size() const {
    ScopedLock lock(m_Mutex);
    return m_Pending.size();
}

}  // namespace ze::iface::adaptor::fcallcpp
