#pragma once

// The registry of the agents of one deployment. It creates agents by name
// (one thread, or a pool for more than one), starts them (their threads
// wait at the start barrier), runs them (the barrier opens), stops them
// (final procedures behind the queued work, a ready check, the joins), sets
// their watchdog time-outs and log thresholds, and runs the watchdog thread,
// which warns about procedures running as long as their agent's time-out or
// longer and dumps the agent statistics every statistic cycle.
//
// Time (the watchdog cycle, the ready check's pauses, the recorders) comes
// from the clock given at construction.
//
// Threads: every operation may be called from any thread; one mutex guards
// the agents, the flags and the external list, and is taken by each
// watchdog pass and statistics dump, so that agents may be added while the
// watchdog runs. startWatchdog and stopWatchdog are called from one thread
// at a time (the deployment's). stop and the destructor join agent threads:
// they must not be called from an agent of this registry.
//
// Example:
//   Agents agents;
//   Agent worker = agents.getAgent("Worker", 1000, 1);
//   agents.startWatchdog(500);
//   (void)agents.start();
//   (void)worker.post(bootJob);
//   (void)agents.run();
//   ...
//   agents.stop();
//   agents.stopWatchdog();

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "core/Agent.h"
#include "core/AgentRecorder.h"
#include "core/exec/StartupSync.h"
#include "core/thread/Thread.h"
#include "log/Context.h"
#include "os/Clock.h"

namespace ze::core {

class Agents : private base::basics::NoCopy {
public:
    using Recorder = AgentRecorder;

    // A source of agents made elsewhere; asked first for every new name.
    class Provider {
    public:
        virtual ~Provider() = default;
        // True, with agent filled, when it provides an agent of that name.
        virtual bool provide(const std::string& name, Agent& agent) = 0;
    };

    explicit Agents(base::os::Clock& clock = base::os::Clock::current());
    // Stops the watchdog, ends the threads of every agent still running
    // (also of agents started but never run), then detaches and releases them.
    ~Agents();

    // The agent of that name, created on the first request: one thread for
    // threads 0 and 1, else a pool. Later requests return it unchanged,
    // whatever they ask for. Agents created after start are started at
    // once, after run also run.
    Agent getAgent(const std::string& name, uint32_t timeoutMs, uint16_t threads);

    // Each answers true only when every agent did.
    [[nodiscard]] bool start();
    [[nodiscard]] bool run();
    // stopAll, checkReady, joinAll; afterwards neither started nor running.
    void stop();
    bool stopAll();
    bool joinAll();
    bool detachAll();

    // Waits (up to 40 passes, 250 ms apart) until no agent runs a procedure,
    // logging each one found; never fails.
    void checkReady();

    // Unknown names are created (one thread) when create is set; otherwise
    // a warning and false.
    bool setWatchdogTimeout(const std::string& name, uint32_t ms, bool create);
    bool setLogThreshold(const std::string& name, uint32_t ms, bool create);

    bool isExternal(const std::string& name) const;
    void setProvider(Provider* provider);

    // 0: no periodic statistics.
    void setStatisticCycle(uint32_t ms);
    // Starts the watchdog thread ("watchdog") unless one exists; a cycle of
    // 0 starts none.
    void startWatchdog(uint32_t cycleMs);
    void stopWatchdog();

    // Debug lines "Agent count: n" and one per agent.
    void dumpStatistics();

    std::size_t size() const;

private:
    class Watchdog;

    Agent getAgentLocked(const std::string& name, uint32_t timeoutMs, uint16_t threads);
    Agent* findLocked(const std::string& name);
    void abortIfNeverRun();
    // Applies operation to every agent that has an implementation; answers
    // whether each answered true.
    bool forEachLocked(bool (*operation)(exec::AgentProviderBase&, const std::string&));
    // The registered agent a setter changes (made first when create is set).
    Agent* settableLocked(const std::string& name, bool create);
    void watchdogPass(base::log::Context& log);

    base::os::Clock& m_Clock;
    base::log::ContextStandard m_Log;
    // Lets a teardown open the barrier for threads that never passed it.
    exec::WaitAllStartupSync m_Barrier;

    mutable std::mutex m_Mutex;  // the members up to the watchdog's
    Provider* m_Provider = nullptr;
    std::map<std::string, Agent> m_Agents;
    std::vector<std::string> m_External;
    bool m_Started = false;
    bool m_Running = false;

    std::mutex m_WatchdogMutex;  // m_WatchdogStop, with m_WatchdogWake
    std::condition_variable m_WatchdogWake;
    bool m_WatchdogStop = false;
    std::unique_ptr<Watchdog> m_Watchdog;
    std::unique_ptr<thread::pthread::Thread> m_WatchdogThread;
    uint32_t m_StatisticCycle = 0;  // read by the watchdog under m_Mutex
};

}  // namespace ze::core
