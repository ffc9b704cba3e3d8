#pragma once

// Deploy: one deployment from start to stop. start reads the JSON deploy
// script, creates the enabled manager instances through the factory
// registry (a full manager gets its service agent), starts the watchdog and
// the agents (their threads wait at the start barrier), wires every
// manager's desires to what the others publish, queues the start-up delays
// and boot jobs, releases the barrier and, one second later on the agent
// "SystemInformationWorker", logs the deployment report. savePersistency
// asks every manager that stores state to save; stop waits for those saves,
// finishes and drains the managers, stops the agents and the watchdog and
// releases the managers.
//
// A Deploy is itself a conjunction (a pointer named
// "N2ze3app6deploy6DeployE"), handed to every manager that desires it.
//
// Failure: start answers false, with the reasons in the log, for a script
// that cannot be read (the factory dump follows), instances that cannot be
// created, or a manager that refuses its assignments; the managers then do
// not boot and stop only releases them. Each wait of stop ends at its
// time-out with an error line, and the sequence goes on.
//
// Threads: start, savePersistency(false), stop and destruction on one
// thread, the host's, never on an agent of this deployment. The
// system-information server runs savePersistency(true) on its worker agent.
// A Deploy dropped while started stops first (finish, drain, agents), so no
// agent still runs manager code when the managers go; a second start stops
// the first deployment the same way and starts on fresh agents.
//
// Time: every wait, the start-up delays and the agents' watchdog run on the
// clock given at creation.
//
// Example:
//   auto deploy = ze::app::deploy::Deploy::create(nullptr, boost::shared_ptr<Deploy>());
//   if (!deploy->start(path, text)) { ... }
//   ...
//   (void)deploy->savePersistency(false);
//   deploy->stop();
//   deploy.reset();

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/Conjunction.h"
#include "application/DeployInfo.h"
#include "application/SystemInformation.h"
#include "basics/NoCopy.h"
#include "core/Agents.h"
#include "core/memory/Model.h"
#include "log/Context.h"
#include "os/Clock.h"

namespace Json {
class Value;
}

namespace NDeployLog {
class DeployLog;
}

namespace ze::app::deploy {

// What the script sets besides the instances; all in ms.
struct DeploySettings {
    static constexpr uint32_t kDefaultTimeoutMs = 300000;

    uint32_t finishTimeout = kDefaultTimeoutMs;
    uint32_t drainTimeout = kDefaultTimeoutMs;
    uint32_t cycleTime = 0;  // of the watchdog; 0: none
    uint32_t statisticCycleTime = 0;
    uint32_t serviceAgentTimeout = 0;
    uint32_t workerAgentTimeout = 0;
};

class Deploy : public manager::IConjunction, private base::basics::NoCopy {
public:
    using Instances = std::vector<DeployInfo>;
    using Resolver = boost::function<std::string(const std::string&)>;

    static constexpr uint32_t kSaveTimeoutMs = 30000;
    // The agent of the deployment report and of the system-information save.
    static constexpr const char* kSystemInformationWorker = "SystemInformationWorker";
    // Deployments are a few kilobytes; a longer script text is refused by
    // start before it is parsed, and whoever reads one from a file need read
    // no more than one byte beyond it.
    static constexpr std::size_t kMaxScriptBytes = 4u * 1024u * 1024u;

    // suffix: of the log context (null for none); parent: a deployment whose
    // publications this one's desires may also find (empty for none).
    static boost::shared_ptr<Deploy> create(const char* suffix, const boost::shared_ptr<Deploy>& parent,
                                            base::os::Clock& clock = base::os::Clock::current());
    ~Deploy() override;

    [[nodiscard]] bool start(const std::string& path, const std::string& text);
    // Posts a save to every manager that stores state; with wait, waits up
    // to 30 s for them and answers the seconds waited (else 0).
    double savePersistency(bool wait);
    void stop();

    // The steps of start and stop, in the order they run.
    [[nodiscard]] bool readScript(const std::string& text);
    // The records one element of "Instances" yields. Throws for an element,
    // or a role, that is not an object, and for a "Regex" that cannot be
    // built (readScript catches).
    Instances parseInstance(const Json::Value& element);
    // The resolver of "${section.key}" placeholders in "Enabled".
    std::string substitute(const std::string& text) const;
    [[nodiscard]] bool createInstances();
    [[nodiscard]] bool wire();
    // The qualified name of a desire or publication under the roles.
    std::string qualify(const std::string& name, const std::string& taste, const RoleList& roles);
    void startManagers();
    void startupDelay(const std::string& name, uint32_t ms);
    void finish();
    void drain();
    double waitPending(manager::PendingCallTracker& tracker, const std::string& name, uint32_t timeoutMs);

    // The factory dump: every registered factory with the desires and
    // publications of a sample manager, logged at debug level.
    static void informationDump(bool createSimple);
    // Builds the deployment report of the records and logs it as a message.
    void dumpDeployLog(bool result, Instances& records, const std::string& path);
    // The report itself, numbered sequence.
    static NDeployLog::DeployLog buildDeployLog(uint32_t sequence, bool result, const Instances& records,
                                                const std::string& path);

    // IConjunction: a pointer named after this class.
    const std::string& name() const override;
    int kind() const override { return kPointer; }
    std::string kindName() const override { return kindWord(kPointer); }
    const std::string& taste() const override { return m_Taste; }
    void setQualifiedName(const std::string&) override {}
    const std::string& qualifiedName() const override { return name(); }

    const Instances& instances() const { return m_Instances; }
    const DeploySettings& settings() const { return m_Settings; }
    core::Agents& agents() { return *m_Agents; }
    manager::PendingCallTracker& tracker() { return m_Tracker; }
    const boost::shared_ptr<Deploy>& parent() const { return m_Parent; }
    bool isStarted() const { return m_Started; }
    base::log::Context& log() { return m_Log; }

private:
    Deploy(const char* suffix, const boost::shared_ptr<Deploy>& parent, base::os::Clock& clock);

    // finish, drain, agents and watchdog stopped, statistics.
    void stopSequence();
    // Lists cleared, then managers released, then records destroyed.
    void release();
    // The records that wiring searches: ours, then our ancestors'.
    std::vector<DeployInfo*> searchList();

    base::os::Clock& m_Clock;
    // Declared in the reverse of their destruction, the registry apart (it
    // goes first, explicitly).
    boost::shared_ptr<Deploy> m_Parent;
    core::memory::DefaultModel m_Model;
    manager::PendingCallTracker m_Tracker;
    Instances m_Instances;
    Resolver m_Resolver;
    base::log::ContextStandard m_Log;
    std::unique_ptr<core::Agents> m_Agents;
    const std::string m_Taste;
    DeploySettings m_Settings;
    bool m_Started = false;
    // Whether a start has used the registry: a later one takes a fresh one.
    bool m_RegistryUsed = false;
};

}  // namespace ze::app::deploy
