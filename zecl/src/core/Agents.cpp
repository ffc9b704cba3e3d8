/*
 * Keeps a registry of named agents, creates them on demand and takes them together through start,
 * run, stop, join and detach. getAgent returns a known agent, asks the optional provider, or
 * builds a single-threaded or pooled one and brings it up to the state the registry has reached. A
 * watchdog thread walks the same map, warns of overdue procedures and dumps statistics. m_Mutex
 * guards the map and the lifecycle flags, and methods ending in Locked expect the caller to hold
 * it. m_WatchdogMutex guards the watchdog's stop flag.
 */
#include "core/Agents.h"

#include <boost/make_shared.hpp>


#include "core/exec/ThreadedAgentBuilder.h"
#include "log/LogAssertions.h"

namespace ze::core {

namespace {

using SingleBuilder =
    exec::SingleThreadedAgentBuilder<exec::WaitAllStartupSync, AgentRecorder, thread::pthread::Thread>;
using PoolBuilder = exec::MultiThreadedAgentBuilder<exec::WaitAllStartupSync, AgentRecorder, thread::ThreadPool>;

// A pause follows each pass but the last, so checkReady gives up after 39 pauses of 250 ms, about
// 9.75 s.
constexpr int kReadyPasses = 40;
constexpr uint32_t kReadyPauseMs = 250;

}  // namespace

// Runs on the "watchdog" thread until the registry asks it to stop.
class Agents::Watchdog {
public:
    Watchdog(Agents& registry, uint32_t cycleMs) : m_Registry(registry), m_CycleMs(cycleMs) {}

    static void* entry(void* argument) {
        static_cast<Watchdog*>(argument)->run();
        return nullptr;
    }

private:
    void run() {
        base::os::Clock& clock = m_Registry.m_Clock;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_Registry.m_WatchdogMutex);
                if (m_Registry.m_WatchdogStop) {
                    return;
                }
            }
            m_Registry.watchdogPass(m_Log);
            uint32_t statisticCycle = 0;
            {
                // The value is copied in a scope of its own because dumpStatistics locks m_Mutex
                // itself, and a std::mutex must not be locked twice by one thread.
                std::lock_guard<std::mutex> lock(m_Registry.m_Mutex);
                statisticCycle = m_Registry.m_StatisticCycle;
            }
            if (statisticCycle != 0) {
                // Time is counted in nominal cycles, not measured. With a cycle of 1000 and a
                // statistic cycle of 3000, the fourth pass finds 3000 and dumps, then every third
                // pass after it; 2500 would give the same rhythm.
                if (m_Accumulated >= statisticCycle) {
                    m_Registry.dumpStatistics();
                    m_Accumulated = 0;
                }
                m_Accumulated += m_CycleMs;
            }
            // The predicate is tested under the mutex that guards the flag, so a stop ends the
            // pause early instead of after a full cycle.
            std::unique_lock<std::mutex> lock(m_Registry.m_WatchdogMutex);
            (void)clock.waitForMs(lock, m_Registry.m_WatchdogWake, m_CycleMs,
                                  [this] { return m_Registry.m_WatchdogStop; });
        }
    }

    Agents& m_Registry;
    const uint32_t m_CycleMs;
    uint64_t m_Accumulated = 0;
    base::log::ContextStandard m_Log{typeid(Agents::Watchdog*)};
};

Agents::Agents(base::os::Clock& clock) : m_Clock(clock), m_Log(typeid(Agents*)) {}

Agents::~Agents() {
    // The watchdog goes first because its thread works on this registry's map, mutexes and log.
    stopWatchdog();
    (void)stopAll();
    // This has to come before joinAll: threads still held at the barrier would never end, and the
    // join would not return.
    abortIfNeverRun();
    (void)joinAll();
    (void)detachAll();
    // Declared outside the locked block, so the swapped-out agents are destroyed after m_Mutex is
    // free again, and an agent's end may call into the registry.
    std::map<std::string, Agent> agents;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        agents.swap(m_Agents);
    }
}

Agent* Agents::findLocked(const std::string& name) {
    const auto found = m_Agents.find(name);
    return found != m_Agents.end() ? &found->second : nullptr;
}

Agent Agents::getAgent(const std::string& name, uint32_t timeoutMs, uint16_t threads) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return getAgentLocked(name, timeoutMs, threads);
}

Agent Agents::getAgentLocked(const std::string& name, uint32_t timeoutMs, uint16_t threads) {
    // For a known name the timeout and thread count of this call are ignored; they matter only
    // when the agent is built.
    if (Agent* known = findLocked(name)) {
        return *known;
    }
    if (m_Provider != nullptr) {
        Agent provided;
        // The provider is called with m_Mutex held, so it must not call back into the registry on
        // this thread. A provided agent is not put in m_Agents: start, stop and the watchdog do
        // not reach it, and the provider is asked again next time.
        if (m_Provider->provide(name, provided)) {
            m_External.push_back(name);
            return provided;
        }
    }
    exec::AgentProviderBase* ap = nullptr;
    // A shared_ptr to void still deletes the builder by its real type, while ap is a plain pointer
    // that is valid only as long as an owner lives.
    boost::shared_ptr<void> owner;
    // Both 0 and 1 lead to the single-threaded builder.
    if (threads > 1) {
        auto builder = boost::make_shared<PoolBuilder>(threads, m_Clock);
        builder->typedRecorder().setTimeout(timeoutMs);
        ap = builder.get();
        owner = builder;
    } else {
        auto builder = boost::make_shared<SingleBuilder>(0, m_Clock);
        builder->typedRecorder().setTimeout(timeoutMs);
        ap = builder.get();
        owner = builder;
    }
    ZE_ASSERT_FATAL(ap != 0);
    (void)ap->initialize();
    // An agent made after start() is started here, and also run if run() has happened. One made
    // earlier is only initialized and waits for those calls.
    if (m_Started) {
        (void)ap->start(name.c_str());
        if (m_Running) {
            (void)ap->run();
        }
    }
    Agent agent(ap, owner);
    m_Agents.emplace(name, agent);
    return agent;
}

bool Agents::forEachLocked(bool (*operation)(exec::AgentProviderBase&, const std::string&)) {
    bool ok = true;
    for (auto& entry : m_Agents) {
        if (entry.second.isAvailable()) {
            // The operation stands before ok, so a failure of one agent does not keep the rest
            // from being called.
            ok = operation(*entry.second.implementation(), entry.first) && ok;
        }
    }
    return ok;
}

bool Agents::start() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const bool ok =
        forEachLocked([](exec::AgentProviderBase& a, const std::string& name) { return a.start(name.c_str()); });
    // Set even if an agent failed to start, so agents created later are still started.
    m_Started = true;
    return ok;
}

bool Agents::run() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const bool ok = forEachLocked([](exec::AgentProviderBase& a, const std::string&) { return a.run(); });
    m_Running = true;
    return ok;
}

bool Agents::stopAll() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return forEachLocked([](exec::AgentProviderBase& a, const std::string&) { return a.stop(); });
}

bool Agents::joinAll() {
    // Joined outside the lock: a final procedure may still ask for an agent.
    std::vector<Agent> agents;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& entry : m_Agents) {
            agents.push_back(entry.second);
        }
    }
    bool ok = true;
    for (Agent& agent : agents) {
        if (agent.isAvailable()) {
            ok = agent.implementation()->join() && ok;
        }
    }
    return ok;
}

bool Agents::detachAll() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return forEachLocked([](exec::AgentProviderBase& a, const std::string&) { return a.detach(); });
}

void Agents::abortIfNeverRun() {
    bool neverRun = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        neverRun = m_Started && !m_Running;
    }
    if (neverRun) {
        // Their threads wait at the closed barrier, their final procedures
        // behind it: the abort lets them end.
        m_Barrier.abort();
    }
}

// The order matters. All agents get the stop request first, the abort frees threads held at the
// barrier, checkReady gives active procedures a limited time, and only then does joinAll wait
// without a limit. The flags are cleared last because abortIfNeverRun needs them.
void Agents::stop() {
    (void)stopAll();
    abortIfNeverRun();
    checkReady();
    (void)joinAll();
    m_Log.debug("stop() done");
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Running = false;
    m_Started = false;
}

void Agents::checkReady() {
    for (int pass = 1;; ++pass) {
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (auto& entry : m_Agents) {
                std::string procedure;
                if (entry.second.isAvailable() && entry.second.recorder().activeProcedure(procedure)) {
                    found = true;
                    m_Log.warning("checkReady#%d: Active job found: agent:%s proc:%s", pass, entry.first.c_str(),
                                  procedure.c_str());
                }
            }
        }
        if (!found) {
            m_Log.debug("checkReady done: %s after %d loops", "OK", pass);
            return;
        }
        if (pass == kReadyPasses) {
            // Giving up here does not skip the join: stop() goes on to joinAll, which then waits
            // for the procedures that are left.
            m_Log.error("checkReady#%d: some active jobs left though timeout reached", kReadyPasses);
            return;
        }
        // The lock is released during the pause, so active procedures can still use the registry
        // and finish.
        m_Clock.sleepForMs(kReadyPauseMs);
    }
}

Agent* Agents::settableLocked(const std::string& name, bool create) {
    if (findLocked(name) == nullptr && create) {
        (void)getAgentLocked(name, 0, 1);
    }
    // Looked up again rather than taken from the call above, because a provider may have answered
    // without adding an entry to m_Agents. Such an agent gives null here, and the setters report
    // it as unknown.
    Agent* agent = findLocked(name);
    return agent != nullptr && agent->isAvailable() ? agent : nullptr;
}

bool Agents::setWatchdogTimeout(const std::string& name, uint32_t ms, bool create) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Agent* agent = settableLocked(name, create);
    if (agent == nullptr) {
        m_Log.warning("can't set watchdog for unknown agent '%s'", name.c_str());
        return false;
    }
    agent->recorder().setTimeout(ms);
    m_Log.debug("set timeout:=%u for agent '%s'", ms, name.c_str());
    return true;
}

bool Agents::setLogThreshold(const std::string& name, uint32_t ms, bool create) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Agent* agent = settableLocked(name, create);
    if (agent == nullptr) {
        m_Log.warning("can't set log threshold time for unknown agent '%s'", name.c_str());
        return false;
    }
    agent->recorder().setLogThreshold(ms);
    m_Log.debug("set LogThresholdTime:=%u for agent '%s'", ms, name.c_str());
    return true;
}

// Names stay in the list when the provider is replaced, so true means that some provider has
// supplied this agent at least once.
bool Agents::isExternal(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const std::string& external : m_External) {
        if (external == name) {
            return true;
        }
    }
    return false;
}

void Agents::setProvider(Provider* provider) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the pointer is kept, so the provider must stay alive until another one or null is set.
    // Null turns external agents off.
    m_Provider = provider;
}

void Agents::setStatisticCycle(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StatisticCycle = ms;
}

std::size_t Agents::size() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Agents.size();
}

void Agents::startWatchdog(uint32_t cycleMs) {
    if (m_Watchdog || cycleMs == 0) {
        return;
    }
    m_Log.debug("Start watchdog with cycleTime=%u", cycleMs);
    {
        std::lock_guard<std::mutex> lock(m_WatchdogMutex);
        // Clears what an earlier stopWatchdog left behind; otherwise a restarted watchdog would
        // return before its first pass.
        m_WatchdogStop = false;
    }
    m_Watchdog = std::make_unique<Watchdog>(*this, cycleMs);
    m_WatchdogThread = std::make_unique<thread::pthread::Thread>();
    // A thread that cannot be made leaves the record unjoinable; stopping
    // then only frees it.
    (void)thread::pthread::Thread::create(*m_WatchdogThread, &Watchdog::entry, m_Watchdog.get(), "watchdog");
}

void Agents::stopWatchdog() {
    if (m_WatchdogThread && m_WatchdogThread->isJoinable()) {
        {
            std::lock_guard<std::mutex> lock(m_WatchdogMutex);
            // Set under the mutex so that the change cannot fall between the watchdog's test of
            // the flag and its sleep, where the wake-up would be lost.
            m_WatchdogStop = true;
        }
        m_WatchdogWake.notify_all();
        (void)m_WatchdogThread->join();
        m_Log.debug("Watchdog stopped");
    }
    // Freed only after the join, since the thread runs on the Watchdog object until run() returns.
    m_WatchdogThread.reset();
    m_Watchdog.reset();
}

void Agents::watchdogPass(base::log::Context& log) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& entry : m_Agents) {
        if (!entry.second.isAvailable()) {
            continue;
        }
        AgentRecorder& recorder = entry.second.recorder();
        for (uint16_t index = recorder.firstIndex(); index <= recorder.lastIndex(); ++index) {
            AgentRecorder::Overdue overdue;
            // Nothing marks a procedure as reported, so one that hangs is warned about again on
            // each pass until it ends.
            if (recorder.overdue(index, overdue)) {
                log.warning("time:%lu(%lu) agent:%s proc:%s", static_cast<unsigned long>(overdue.elapsedMs),
                            static_cast<unsigned long>(recorder.timeoutMs()), overdue.thread.c_str(),
                            overdue.procedure.c_str());
            }
        }
    }
}

void Agents::dumpStatistics() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Log.isActive()) {
        return;
    }
    const std::size_t count = m_Agents.size();
    m_Log.debug("Agent count: %zu", count);
    std::size_t i = 0;
    for (auto& entry : m_Agents) {
        if (!entry.second.isAvailable()) {
            continue;
        }
        // Counts available agents only: with five agents and one unavailable, the last line reads
        // 4/5.
        ++i;
        const AgentRecorder::Statistics s = entry.second.recorder().statistics();
        // Printf-style throughout: this runs on the watchdog thread, and
        // streams would share the locale's lazily filled tables with others.
        const std::string average = s.done != 0 ? " average:" + AgentRecorder::secondsText(s.time / s.done) : "";
        m_Log.debug("%zu/%zu agent:%s id:%d scheduled:%u waiting:%u done:%u time:%s max:%s%s", i, count,
                    entry.first.c_str(), static_cast<int>(s.id), s.scheduled, s.waiting, s.done,
                    AgentRecorder::secondsText(s.time).c_str(), AgentRecorder::secondsText(s.max).c_str(),
                    average.c_str());
    }
}

}  // namespace ze::core
