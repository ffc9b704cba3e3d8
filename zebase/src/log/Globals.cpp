#include "Globals.h"

#include "RecordSection.h"
#include "log/GlobalContextLogging.h"

namespace ze::base::log {

namespace {

// Plain atomics: constant-initialised, never destroyed, so they answer even
// while and after the globals are torn down at exit.
std::atomic<bool> g_ShutDown{false};
std::atomic<bool> g_HasRegistry{false};
std::atomic<IContextLogging*> g_Registry{nullptr};
std::atomic<IMessageLogger*> g_Logger{nullptr};
std::atomic<uint32_t> g_RegistryGeneration{0};
std::atomic<bool> g_OwnRegistry{false};

}  // namespace

Globals::~Globals() {
    g_ShutDown.store(true);
    g_HasRegistry.store(false);
    g_Registry.store(nullptr);
    g_Logger.store(nullptr);
    // Records still running on other threads may be using them: released in
    // this order (registry, current, then start-up logger) once they end,
    // at once when none runs. The registry's destructor, seeing the flag,
    // leaves its contexts alone.
    retireAfterRecords(std::move(m_Registry));
    retireAfterRecords(std::move(m_CurrentLogger));
    retireAfterRecords(std::move(m_StartupLogger));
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

IContextLogging* registryInRecord() { return g_Registry.load(std::memory_order_seq_cst); }

IMessageLogger* loggerInRecord() { return g_Logger.load(std::memory_order_seq_cst); }

uint32_t registryGeneration() { return g_RegistryGeneration.load(std::memory_order_acquire); }

bool ownRegistry() { return g_OwnRegistry.load(std::memory_order_relaxed); }

void publishLoggers(Globals& g) {
    IMessageLogger* logger = g.m_CurrentLogger ? g.m_CurrentLogger.get() : g.m_StartupLogger.get();
    g_Logger.store(logger, std::memory_order_seq_cst);
}

boost::shared_ptr<IContextLogging> installRegistry(Globals& g, const boost::shared_ptr<IContextLogging>& registry) {
    boost::shared_ptr<IContextLogging> previous = g.m_Registry;
    // Records hold no reference: a registry only the slot holds is out of
    // use but for records under way, and its contexts fall silent now, not
    // when the last of those ends.
    if (previous && previous != registry && previous.use_count() == 2) {
        if (auto* own = dynamic_cast<GlobalContextLogging*>(previous.get())) {
            own->silenceInstances();
        }
    }
    g.m_Registry = registry;
    g_OwnRegistry.store(dynamic_cast<GlobalContextLogging*>(registry.get()) != nullptr, std::memory_order_relaxed);
    g_RegistryGeneration.fetch_add(1, std::memory_order_acq_rel);
    g_Registry.store(registry.get(), std::memory_order_seq_cst);
    g_HasRegistry.store(static_cast<bool>(registry), std::memory_order_release);
    return previous;
}

boost::shared_ptr<IContextLogging> registry(bool create) {
    Globals* g = globals();
    if (g == nullptr) {
        return boost::shared_ptr<IContextLogging>();
    }
    os::MutexLocker lock(g->m_Mutex);
    if (!g->m_Registry && create) {
        // Nothing to retire: the slot was empty.
        static_cast<void>(installRegistry(*g, boost::shared_ptr<IContextLogging>(new GlobalContextLogging())));
    }
    return g->m_Registry;
}

}  // namespace ze::base::log
