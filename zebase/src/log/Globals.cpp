#include "Globals.h"

#include "log/GlobalContextLogging.h"

namespace ze::base::log {

namespace {

// Plain atomics: constant-initialised, never destroyed, so they answer even
// while and after the globals are torn down at exit.
std::atomic<bool> g_ShutDown{false};
std::atomic<bool> g_HasRegistry{false};

}  // namespace

Globals::~Globals() {
    g_ShutDown.store(true);
    g_HasRegistry.store(false);
    // The members go in reverse order: registry (which, seeing the flag,
    // leaves its contexts alone), lock, current and then start-up logger.
}

Globals* globals() {
    if (g_ShutDown.load(std::memory_order_acquire)) {
        return nullptr;
    }
    static Globals s_Globals;
    return &s_Globals;
}

bool isShutDown() { return g_ShutDown.load(std::memory_order_acquire); }

bool hasRegistry() { return g_HasRegistry.load(std::memory_order_acquire); }

void installRegistry(Globals& g, const boost::shared_ptr<IContextLogging>& registry) {
    // The previous registry may be destroyed here, under the lock; its
    // destructor silences the contexts it listed.
    boost::shared_ptr<IContextLogging> previous = g.m_Registry;
    g.m_Registry = registry;
    g_HasRegistry.store(static_cast<bool>(registry), std::memory_order_release);
    previous.reset();
}

boost::shared_ptr<IContextLogging> registry(bool create) {
    Globals* g = globals();
    if (g == nullptr) {
        return boost::shared_ptr<IContextLogging>();
    }
    os::MutexLocker lock(g->m_Mutex);
    if (!g->m_Registry && create) {
        installRegistry(*g, boost::shared_ptr<IContextLogging>(new GlobalContextLogging()));
    }
    return g->m_Registry;
}

}  // namespace ze::base::log
