/*
 * Carries a deployment from its script text to running managers and back down again. Starting
 * reads the script into records, creates the managers, starts the agents, wires the records and
 * queues the boot calls before the agents are set running. Stopping waits for pending saves, has
 * the managers finish and drain while their agents still run, then stops the agents and drops the
 * managers. Boot and save calls travel as jobs to the agent of their manager, while the stopping
 * thread polls the managers' state under timeouts. The steps share m_Instances, and m_Started
 * decides whether a stop goes through finish and drain.
 */
#include "application/Deploy.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>

#include "DeployReport.h"
#include "ScriptReader.h"
#include "Wiring.h"
#include "application/DeployLog.pb.h"
#include "application/SystemInformationServer.h"
#include "config/Configuration.h"
#include "core/OperationInvocation.h"
#include "core/exec/Procedure.h"
#include "core/memory/InPlace.h"
#include "log/LogAssertions.h"
#include "os/Stopwatch.h"
#include "strings/StringUtils.h"

namespace ze::app::deploy {

using manager::Common;
using manager::PendingCallTracker;
using manager::SystemInformation;

namespace {

// Waits log their progress when more than this has passed since the last line.
constexpr uint32_t kLogIntervalMs = 999;
// The report comes at least this long after the agents were set running.
constexpr uint32_t kReportDelayMs = 1000;

// Numbers the deployment reports of the process.
std::atomic<uint32_t> g_ReportSequence{0};

// Holds a plain pointer, so the Deploy must outlive the job in its queue. Called with run false,
// the job does nothing.
struct StartupDelayJob {
    void operator()(bool run) const {
        if (run) {
            deploy->startupDelay(name, ms);
        }
    }
    Deploy* deploy;
    std::string name;
    uint32_t ms;
};

// Owns copies of the records and the path, so the report does not depend on m_Instances still
// being filled when the job runs. The copied records also hold their managers until the job is
// gone.
struct DeployLogJob {
    void operator()(bool run) {
        if (run) {
            deploy->dumpDeployLog(result, records, path);
        }
    }
    Deploy* deploy;
    bool result;
    Deploy::Instances records;
    std::string path;
};

// One save call: the handle counts it in the tracker until the job is gone.
struct SaveJob {
    void operator()(bool run) {
        if (run) {
            manager->callSavePersistency(record, handle);
        }
    }
    // Shared ownership: the manager stays alive until the job is gone, even when release() has
    // dropped the record's own reference.
    boost::shared_ptr<Common> manager;
    DeployInfo record;
    core::memory::RefCountedPtr<SystemInformation> handle;
};

// False when the agent is not available or refuses the procedure; in the first case schedule is
// not called.
bool post(const core::Agent& agent, core::exec::Procedure procedure) {
    return agent.isAvailable() && agent.schedule(procedure);
}

// Puts a blank before each name, so records A and B give " {A} {B}".
std::string namesOf(const std::vector<DeployInfo*>& records) {
    std::string text;
    for (const DeployInfo* record : records) {
        text += " {" + record->name + "}";
    }
    return text;
}

// The two stopwatches of every wait of the deploy step.
class WaitClock {
public:
    explicit WaitClock(base::os::Clock& clock) : m_Clock(clock), m_Total(true, clock), m_Interval(true, clock) {}

    // Once more than a second has passed since the last line.
    bool lineDue() {
        // Elapsed time is in whole steps above 999, so a line is due from 1000 ms on. Only a due
        // line restarts the interval; the total keeps running for the timeout.
        if (m_Interval.getElapsedMs() <= kLogIntervalMs) {
            return false;
        }
        m_Interval.restart();
        return true;
    }
    // A timeout of 0 is reached at the first check, so a waiting loop then makes a single turn.
    bool reached(uint32_t timeoutMs) const { return m_Total.getElapsedMs() >= timeoutMs; }
    double seconds() const { return m_Total.getElapsedSeconds(); }
    // Sleeps on the injected clock, the one the stopwatches read, so a manual clock drives the
    // waits and their timeouts together.
    void pause() { m_Clock.sleepForMs(1); }

private:
    base::os::Clock& m_Clock;
    base::os::Stopwatch m_Total;
    base::os::Stopwatch m_Interval;
};

}  // namespace

boost::shared_ptr<Deploy> Deploy::create(const char* suffix, const boost::shared_ptr<Deploy>& parent,
                                         base::os::Clock& clock) {
    return boost::shared_ptr<Deploy>(new Deploy(suffix, parent, clock));
}

// The resolver captures this, so it must not be used after the Deploy is gone.
Deploy::Deploy(const char* suffix, const boost::shared_ptr<Deploy>& parent, base::os::Clock& clock)
    : m_Clock(clock),
      m_Parent(parent),
      m_Resolver([this](const std::string& text) { return substitute(text); }),
      m_Log(typeid(Deploy*), suffix),
      m_Agents(std::make_unique<core::Agents>(clock)) {}

// Unlike stop(), this does not wait for pending save calls. After a failed start or a completed
// stop m_Started is false, and just the release and the end of the registry remain.
Deploy::~Deploy() {
    if (m_Started) {
        // Dropped without stop: the managers' agents stop before the
        // managers go, so that no thread still runs their code.
        m_Log.warning("released while started: stopping without save");
        stopSequence();
        m_Started = false;
    }
    release();
    m_Agents.reset();
}

const std::string& Deploy::name() const {
    static const std::string kName = manager::typeName<Deploy>();
    return kName;
}

// True only when reading, creation and wiring all succeeded. After a failure the records stay in
// m_Instances until a stop, the next start or the destructor releases them.
bool Deploy::start(const std::string& path, const std::string& text) {
    if (m_RegistryUsed) {
        // Agents that have passed their final procedure cannot run again:
        // the next deployment gets a registry of its own.
        m_Log.warning("started again: the previous deployment stops first");
        stop();
        // Ends the old registry before the new one is built; the assignment alone would build the
        // new one while the old one still exists.
        m_Agents.reset();
        m_Agents = std::make_unique<core::Agents>(m_Clock);
        // Back to the defaults, so that a value the new script leaves out does not carry over from
        // the previous one.
        m_Settings = DeploySettings();
    }
    // Set before anything can fail, so that even an unsuccessful attempt makes the next start take
    // a fresh registry.
    m_RegistryUsed = true;
    m_Instances.clear();
    m_Started = false;

    if (!readScript(text)) {
        informationDump(false);
        return false;
    }
    bool result = createInstances();
    if (!result) {
        m_Log.error("create instances failed");
    } else {
        // A cycle time of 0 leaves the watchdog off; the statistic cycle is then not handed over
        // either.
        if (m_Settings.cycleTime != 0) {
            m_Agents->setStatisticCycle(m_Settings.statisticCycleTime);
            m_Agents->startWatchdog(m_Settings.cycleTime);
        }
        if (!m_Agents->start()) {
            (void)base::log::reportAssertion(__FILE__, __LINE__, "m_Agents.start()", nullptr);
        }
        result = wire();
        if (result) {
            for (DeployInfo& record : m_Instances) {
                // The cast gives null for other managers and for a record without a manager, so
                // both are passed over.
                if (auto* server = dynamic_cast<SystemInformationServer*>(record.manager.get())) {
                    server->setDeploy(this);
                }
            }
            // Queues the delays and boot calls before run(), so they already wait in the queues
            // when the agents set off.
            startManagers();
            (void)m_Agents->run();
        }
    }
    const core::Agent worker = m_Agents->getAgent(kSystemInformationWorker, 0, 1);
    // A failed start never runs this agent: its report is not even queued.
    if (result) {
        (void)post(worker, core::exec::Procedure(StartupDelayJob{this, kSystemInformationWorker, kReportDelayMs}));
        (void)post(worker, core::exec::Procedure(DeployLogJob{this, result, m_Instances, path}));
    }
    m_Started = result;
    return result;
}

// The reader is built anew for each call because it refers to the current registry, which start()
// may have replaced.
bool Deploy::readScript(const std::string& text) {
    ScriptReader reader(m_Log, m_Clock, *m_Agents, m_Resolver);
    return reader.read(text, m_Settings, m_Instances);
}

Deploy::Instances Deploy::parseInstance(const Json::Value& element) {
    ScriptReader reader(m_Log, m_Clock, *m_Agents, m_Resolver);
    return reader.parseInstance(element);
}

// Text with a dot is a reference into the configuration: "main.path" gives the value of path in
// section main, or an empty string when there is none. Text without a dot, such as "path", comes
// back unchanged, and parts after the second are ignored.
std::string Deploy::substitute(const std::string& text) const {
    std::vector<std::string> parts;
    base::strings::split(text, ".", parts);
    if (parts.size() < 2) {
        return text;
    }
    return base::config::Configuration::getSection(parts[0]).getString(parts[1], std::string());
}

bool Deploy::createInstances() {
    return Wiring(*this, m_Log, m_Clock).createInstances(m_Instances, m_Settings.serviceAgentTimeout, &m_Model);
}

bool Deploy::wire() {
    return Wiring(*this, m_Log, m_Clock).wire(m_Instances, searchList(), m_Settings.workerAgentTimeout);
}

std::string Deploy::qualify(const std::string& name, const std::string& taste, const RoleList& roles) {
    return Wiring::qualify(name, taste, roles, m_Log);
}

// Lists the own records first, then those of the parent, and so on up the chain. The pointers lead
// into the m_Instances of each deployment, so they hold only while none of these lists changes.
std::vector<DeployInfo*> Deploy::searchList() {
    std::vector<DeployInfo*> list;
    for (Deploy* deploy = this; deploy != nullptr; deploy = deploy->m_Parent.get()) {
        for (DeployInfo& record : deploy->m_Instances) {
            list.push_back(&record);
        }
    }
    return list;
}

// Gives each agent at most one startup delay, then queues the boot calls. When managers on one
// agent ask for different delays the smaller wins: 500 entered first and 200 after it leave 200,
// with a warning.
void Deploy::startManagers() {
    struct Delay {
        core::Agent agent;
        std::string name;
        uint32_t ms;
    };
    std::vector<Delay> delays;
    const base::config::Section main = base::config::Configuration::getSection("main");
    for (DeployInfo& record : m_Instances) {
        if (!record.manager || !record.manager->getAgent().isAvailable()) {
            continue;
        }
        const core::Agent& agent = record.manager->getAgent();
        // The configuration goes before the script: for alias "Nav" the key startup_delay_Nav in
        // section main replaces the record's own delay.
        const uint32_t ms = main.getUInt("startup_delay_" + record.alias, record.startupDelay);
        auto entered = std::find_if(delays.begin(), delays.end(), [&](const Delay& d) { return d.agent == agent; });
        if (entered == delays.end()) {
            if (ms != 0) {
                delays.push_back({agent, record.serviceAgent, ms});
            }
        } else if (entered->ms != ms) {
            const uint32_t kept = std::min(entered->ms, ms);
            m_Log.warning("Startup delay ambiguous '%s' reduce %u to %u for agent '%s'", record.longText().c_str(),
                          entered->ms, kept, entered->name.c_str());
            entered->ms = kept;
        }
    }
    // Delays are posted before any boot call, so on each agent the delay is queued ahead of the
    // boots it is meant to hold back.
    for (const Delay& delay : delays) {
        (void)post(delay.agent, core::exec::Procedure(StartupDelayJob{this, delay.name, delay.ms}));
    }
    for (DeployInfo& record : m_Instances) {
        if (!record.manager) {
            continue;
        }
        // Without an agent there is no queue for a boot call. The manager is marked booted at
        // once, since finish() would otherwise wait for its boot until the timeout.
        if (!record.manager->getAgent().isAvailable()) {
            record.manager->markBooted();
            continue;
        }
        (void)post(record.manager->getAgent(),
                   core::exec::Procedure(core::detail::OperationInvocation<Common>{record.manager, &Common::call_boot}));
    }
}

// Blocks the calling thread; when run as a job that is the agent's thread.
void Deploy::startupDelay(const std::string& name, uint32_t ms) {
    if (ms == 0) {
        return;
    }
    m_Log.verbose("%s StartupDelay %d", name.c_str(), static_cast<int>(ms));
    m_Clock.sleepForMs(ms);
    m_Log.debug("%s StartupDelay %d over", name.c_str(), static_cast<int>(ms));
}

// Queues a save for each manager that has an available agent and implements ISavePersistency.
// Returns the seconds waited, or 0 at once without wait. Calls still pending after the timeout
// stay counted in m_Tracker, and stop() waits for them again.
double Deploy::savePersistency(bool wait) {
    m_Log.debug("start schedule savePersistency");
    for (DeployInfo& record : m_Instances) {
        if (!record.manager || !record.manager->getAgent().isAvailable() ||
            dynamic_cast<manager::ISavePersistency*>(record.manager.get()) == nullptr) {
            continue;
        }
        m_Log.verbose("Schedule \"savePersistency\" for %s", record.name.c_str());
        // The local handle goes at the end of this turn, so from then on the copy in the job keeps
        // the call counted.
        auto handle = core::memory::makeRefCounted<SystemInformation>(&m_Model, 0, &m_Tracker);
        // A refused post drops the job and its handle with it.
        (void)post(record.manager->getAgent(), core::exec::Procedure(SaveJob{record.manager, record, handle}));
    }
    if (!wait) {
        return 0.0;
    }
    return waitPending(m_Tracker, "savePersistency", kSaveTimeoutMs);
}

// Polls until the count is 0 or the timeout is reached. A timeout ends only the waiting: the calls
// themselves are not cancelled, and the caller sees just the seconds.
double Deploy::waitPending(PendingCallTracker& tracker, const std::string& name, uint32_t timeoutMs) {
    const std::string label = name + "()";
    WaitClock wait(m_Clock);
    while (tracker.count() != 0) {
        if (wait.lineDue()) {
            m_Log.warning("%s wait time=%.1f %s", label.c_str(), wait.seconds(), tracker.text().c_str());
        }
        if (wait.reached(timeoutMs)) {
            m_Log.error("%s exit after timeout", label.c_str());
            break;
        }
        wait.pause();
    }
    const double seconds = wait.seconds();
    if (seconds > 1.0) {
        m_Log.warning("%s need %.2lfs", label.c_str(), seconds);
    }
    return seconds;
}

void Deploy::stop() {
    (void)waitPending(m_Tracker, "savePersistency", kSaveTimeoutMs);
    if (m_Started) {
        stopSequence();
    } else {
        m_Log.warning("fast stop, no calling of power down, finish or drain because of unsuccessful startup");
    }
    release();
    m_Started = false;
}

// The order matters: finish calls run on the agents and drain() waits for their effect, so the
// agents may stop only after both.
void Deploy::stopSequence() {
    finish();
    drain();
    m_Agents->stop();
    m_Agents->stopWatchdog();
    if (m_Settings.statisticCycleTime != 0) {
        m_Agents->dumpStatistics();
    }
}

// Hands out the finish calls without waiting for posted ones to complete, which is left to
// drain(). A manager that has not booted yet stays pending and is looked at again every
// millisecond until finishTimeout.
void Deploy::finish() {
    WaitClock wait(m_Clock);
    m_Log.debug("start finish");
    std::vector<DeployInfo*> pending;
    for (DeployInfo& record : m_Instances) {
        if (record.manager) {
            pending.push_back(&record);
        }
    }
    for (;;) {
        for (auto it = pending.begin(); it != pending.end();) {
            DeployInfo& record = **it;
            Common& manager = *record.manager;
            if (!manager.isBooted() || manager.isFinished()) {
                ++it;
                continue;
            }
            if (!manager.getAgent().isAvailable()) {
                manager.markFinishedWithoutAgent();
            } else if (m_Agents->isExternal(record.serviceAgent)) {
                // For an external agent the call runs right here on the stopping thread instead of
                // going through the queue.
                m_Log.warning("direct call_finish() for %s", record.name.c_str());
                manager.call_finish();
            } else {
                (void)post(manager.getAgent(), core::exec::Procedure(core::detail::OperationInvocation<Common>{
                                                   record.manager, &Common::call_finish}));
            }
            // Each manager is asked once; erase already gives the next element, so the iterator is
            // not advanced here.
            it = pending.erase(it);
        }
        if (pending.empty()) {
            break;
        }
        const std::string text = namesOf(pending);
        if (wait.lineDue()) {
            m_Log.warning("finish() waiting time=%.1f: [%s]", wait.seconds(), text.c_str());
        }
        if (wait.reached(m_Settings.finishTimeout)) {
            m_Log.error("abort finish() after timeout: [%s]", text.c_str());
            break;
        }
        wait.pause();
    }
    m_Log.debug("finish ready after %.2lfs", wait.seconds());
}

// Works in two phases: no manager is asked whether it is drained until all pending ones are
// finished. Both phases share one timeout: with drainTimeout 5000, a finish phase of 4000 ms
// leaves 1000 ms for draining.
void Deploy::drain() {
    WaitClock wait(m_Clock);
    m_Log.debug("check drain");
    std::vector<DeployInfo*> pending;
    for (DeployInfo& record : m_Instances) {
        // A manager that never booted got no finish call from finish(), so waiting for it would
        // only run into the timeout.
        if (record.manager && record.manager->isBooted()) {
            pending.push_back(&record);
        }
    }
    bool draining = false;
    while (!pending.empty()) {
        std::vector<DeployInfo*> unfinished;
        for (DeployInfo* record : pending) {
            if (!record->manager->isFinished()) {
                unfinished.push_back(record);
            }
        }
        if (!unfinished.empty()) {
            if (wait.lineDue()) {
                m_Log.warning("drain() waiting time=%.1f for finish: [%s]", wait.seconds(),
                              namesOf(unfinished).c_str());
            }
        } else {
            if (!draining) {
                m_Log.debug("start drain");
                draining = true;
            }
            // Drained managers leave the list for good and are not asked again.
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [](DeployInfo* record) { return record->manager->isDrained(); }),
                          pending.end());
            if (pending.empty()) {
                break;
            }
            if (wait.lineDue()) {
                m_Log.warning("drain() waiting time=%.1f: [%s]", wait.seconds(), namesOf(pending).c_str());
            }
        }
        if (wait.reached(m_Settings.drainTimeout)) {
            m_Log.error("abort drain() after timeout: [%s]", namesOf(pending).c_str());
            break;
        }
        wait.pause();
    }
    m_Log.debug("drain ready after %.2lfs", wait.seconds());
}

// Runs backwards through the records in two passes, so that every record has let go of its
// publications, desires and assignments before the first manager is dropped. Merging the passes
// would drop managers while earlier records still hold theirs.
void Deploy::release() {
    for (auto it = m_Instances.rbegin(); it != m_Instances.rend(); ++it) {
        it->publications.clear();
        it->desires.clear();
        it->assignments.clear();
    }
    for (auto it = m_Instances.rbegin(); it != m_Instances.rend(); ++it) {
        it->manager.reset();
    }
    m_Instances.clear();
}

void Deploy::informationDump(bool createSimple) { DeployReport::informationDump(createSimple); }

void Deploy::dumpDeployLog(bool result, Instances& records, const std::string& path) {
    // The atomic increment gives each report of the process its own number, starting at 1, also
    // across several deployments.
    const uint32_t sequence = ++g_ReportSequence;
    const NDeployLog::DeployLog report = DeployReport::build(sequence, result, records, path);
    m_Log.debugMessage(report);
}

// Builds the report without logging it; the number comes from the caller, so the process-wide
// sequence does not advance.
NDeployLog::DeployLog Deploy::buildDeployLog(uint32_t sequence, bool result, const Instances& records,
                                             const std::string& path) {
    return DeployReport::build(sequence, result, records, path);
}

}  // namespace ze::app::deploy
