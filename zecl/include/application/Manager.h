#pragma once

// Common: the base of every manager the deploy script can create. It holds
// the manager's resources (allocation model and agent; a manager whose agent
// handle is not available is a manager without agent), the two life-cycle
// flags the deploy step watches (booted, finished) and a log context shared
// by name with every manager ("ze::app::manager::Common"). The deploy step
// drives a manager through its virtual operations: publish and desires
// (what it offers and needs), assign (what it got), boot, finish, isDrained
// and callSavePersistency. Managers do not find each other: the deploy step
// matches desires to publications (Conjunction.h, Desire.h).
//
// ISavePersistency marks a manager that stores state; the deploy step finds
// it by a dynamic cast when it asks every manager to save.
//
// Threads: publish, desires and assign run on the thread that runs the
// deployment, before any manager code runs on an agent; boot, finish,
// callSavePersistency and the manager's own jobs on its agent; isDrained on
// the stopping thread while the agent may still run jobs (a manager that
// answers it from state its jobs write guards that state). The flags are
// atomic: written on the agent, polled by the stopping thread.
//
// Example:
//   class Tracker : public ze::app::manager::Common {
//   public:
//       using Common::Common;
//       void desires(DesireList& list) override { Desire::addAgent(list, "Tracking", 0); }
//       bool assign(const AssignmentList& list) override { return findConjunction(list, "Tracking", m_Tracking); }
//       void boot() override { (void)m_Tracking.post(m_Job); }
//   private:
//       ze::core::Agent m_Tracking;
//   };

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "application/Conjunction.h"
#include "application/Desire.h"
#include "core/Binders.h"
#include "core/memory/ControlledPtr.h"
#include "core/memory/Intrinsic.h"
#include "log/Context.h"

namespace ze::app::deploy {
struct DeployInfo;
}

namespace ze::app::manager {

class SystemInformation;

// One publication or assignment: the name it goes by and the conjunction.
struct ConjunctionEntry {
    std::string name;
    boost::shared_ptr<IConjunction> conjunction;
};

class Common : public core::IntrinsicPtr, public core::ResourcesBinder {
public:
    using PublicationList = std::vector<ConjunctionEntry>;
    using DesireList = Desire::List;
    using AssignmentList = std::vector<ConjunctionEntry>;

    // Copies the process-wide default binder: no model, no agent.
    Common();
    explicit Common(const core::ResourcesBinder& resources);
    Common(core::memory::Model* model, const core::Agent& agent);
    ~Common() override;
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    virtual void boot();
    virtual void finish();
    virtual bool isDrained();
    virtual void publish(PublicationList& publications);
    // false: the manager cannot work with what it was given.
    virtual bool assign(const AssignmentList& assignments);
    virtual void desires(DesireList& desires);
    // Runs as a job on the manager's agent: does nothing for a cancelled
    // handle; otherwise lists the record as pending in the handle's tracker
    // while an ISavePersistency saves.
    virtual void callSavePersistency(deploy::DeployInfo& info,
                                     const core::memory::RefCountedPtr<SystemInformation>& handle);

    // boot, then booted.
    void call_boot();
    // finish, then finished.
    void call_finish();
    // For a manager without agent: finished without finish. A manager with
    // an agent is a fatal assertion.
    void markFinishedWithoutAgent();
    // For a manager without agent: booted without boot.
    void markBooted() { m_Booted.store(true); }
    // Waits on the calling thread (Clock::current()) until finished, then
    // until drained, up to timeoutMs in all; logs the waits.
    void call_drain(const std::string& name, uint32_t timeoutMs);

    bool isBooted() const { return m_Booted.load(); }
    bool isFinished() const { return m_Finished.load(); }

protected:
    base::log::Context& log() { return m_Log; }

private:
    std::atomic<bool> m_Booted{false};
    std::atomic<bool> m_Finished{false};
    base::log::ContextStandard m_Log;
};

class ISavePersistency {
public:
    virtual ~ISavePersistency() = default;
    virtual void savePersistency() = 0;
};

// Appends {the conjunction's name, the conjunction}.
void publishConjunction(Common::PublicationList& publications, const boost::shared_ptr<IConjunction>& conjunction);

// The agent of the first entry named agentName, when it is an agent
// conjunction; false, and agent untouched, otherwise.
[[nodiscard]] bool findConjunction(const Common::AssignmentList& assignments, const std::string& agentName,
                                   core::Agent& agent);

// The first proxy conjunction of I with that taste; empty when there is none.
template <class I>
boost::shared_ptr<ProxyConjunction<I>> findProxy(const Common::AssignmentList& assignments,
                                                 const std::string& taste = std::string()) {
    const std::string name = typeName<I>();
    for (const ConjunctionEntry& entry : assignments) {
        if (entry.name != name) {
            continue;
        }
        auto proxy = boost::dynamic_pointer_cast<ProxyConjunction<I>>(entry.conjunction);
        if (proxy && proxy->taste() == taste) {
            return proxy;
        }
    }
    return boost::shared_ptr<ProxyConjunction<I>>();
}

}  // namespace ze::app::manager
