/*
 * Supplies the default behaviour of a manager: hooks that do nothing or answer true, and call_
 * functions that run a hook and then note that it has run. call_drain waits in two steps, first
 * for the manager to be finished and then for it to be drained, under one time-out. Two free
 * functions add to a publication list and look up an agent by name among assignments.
 */
#include "application/Manager.h"

#include "application/DeployInfo.h"
#include "application/SystemInformation.h"
#include "basics/Fatal.h"
#include "os/Clock.h"
#include "os/Stopwatch.h"

namespace ze::app::manager {

namespace {

// What a default-constructed manager gets: no model, no agent.
const core::ResourcesBinder& defaultBinder() {
    // Created on first use, so it is ready even for a manager constructed during static
    // initialisation.
    static const core::ResourcesBinder binder;
    return binder;
}

constexpr uint32_t kLogIntervalMs = 999;

}  // namespace

Common::Common() : Common(defaultBinder()) {}

Common::Common(const core::ResourcesBinder& resources)
    : core::ResourcesBinder(resources), m_Log(typeid(Common*)) {}

Common::Common(core::memory::Model* model, const core::Agent& agent)
    : core::ResourcesBinder(model, agent), m_Log(typeid(Common*)) {}

Common::~Common() = default;

void Common::boot() {}

void Common::finish() {}

// True by default, so the second wait of call_drain ends at once for a manager with nothing to
// drain.
bool Common::isDrained() { return true; }

void Common::publish(PublicationList&) {}

bool Common::assign(const AssignmentList&) { return true; }

void Common::desires(DesireList&) {}

// A cancel value other than 0 skips the save before anything is tracked. Otherwise the tracker, if
// there is one, lists the record just while the call runs; a manager without ISavePersistency is
// added and removed with no call in between.
void Common::callSavePersistency(deploy::DeployInfo& info, const core::memory::RefCountedPtr<SystemInformation>& handle) {
    if (handle && handle->cancelValue() != 0) {
        return;
    }
    PendingCallTracker* tracker = handle ? handle->tracker() : nullptr;
    if (tracker != nullptr) {
        tracker->add(&info);
    }
    if (auto* saving = dynamic_cast<ISavePersistency*>(this)) {
        saving->savePersistency();
    }
    if (tracker != nullptr) {
        tracker->remove(&info);
    }
}

void Common::call_boot() {
    boot();
    // Set only after boot() has returned, so a boot() that throws leaves the manager not booted.
    m_Booted.store(true);
}

void Common::call_finish() {
    finish();
    m_Finished.store(true);
}

// Sets the finished flag without running finish(). Only for a manager without an agent: with one
// available the assertion fails.
void Common::markFinishedWithoutAgent() {
    ZE_ASSERT_FATAL_AS(!getAgent().isAvailable(), "!getAgent().isAvailable()");
    m_Finished.store(true);
}

void Common::call_drain(const std::string& name, uint32_t timeoutMs) {
    base::os::Clock& clock = base::os::Clock::current();
    base::os::Stopwatch total(true, clock);
    base::os::Stopwatch interval(true, clock);
    const char* label = name.c_str();
    // Waits until done() holds; false at the time-out (counted from entry).
    // phase is " wait for boot/finish" for the first wait, "" for the drain.
    auto wait = [&](auto done, const char* phase) {
        // The condition is tested before the time, so a manager that is already done passes even
        // with a timeoutMs of 0.
        while (!done()) {
            if (interval.getElapsedMs() > kLogIntervalMs) {
                m_Log.warning("%s::call_drain()%s time=%.1f", label, phase, total.getElapsedSeconds());
                // Restarting limits the warning to about one a second, although the loop polls
                // every millisecond.
                interval.restart();
            }
            if (total.getElapsedMs() >= timeoutMs) {
                m_Log.error("%s::call_drain()%s exit after timeout", label, phase);
                return false;
            }
            clock.sleepForMs(1);
        }
        if (total.getElapsedSeconds() > 1.0) {
            m_Log.warning("%s::call_drain()%s need %.2lfs", label, phase, total.getElapsedSeconds());
        }
        return true;
    };
    // Both waits share one budget: with 5000 ms and 3000 ms spent until finished, 2000 ms remain
    // for draining. If the first wait times out, draining is not polled.
    if (wait([this] { return isFinished(); }, " wait for boot/finish")) {
        (void)wait([this] { return isDrained(); }, "");
    }
}

void publishConjunction(Common::PublicationList& publications, const boost::shared_ptr<IConjunction>& conjunction) {
    publications.push_back({conjunction->name(), conjunction});
}

// The first entry with the name decides: if it holds no agent the answer is false, even when a
// later entry of the same name does. The agent argument is written only on success.
bool findConjunction(const Common::AssignmentList& assignments, const std::string& agentName, core::Agent& agent) {
    for (const ConjunctionEntry& entry : assignments) {
        if (entry.name != agentName) {
            continue;
        }
        const auto* found = dynamic_cast<const AgentConjunction*>(entry.conjunction.get());
        if (found == nullptr) {
            return false;
        }
        agent = found->agent();
        return true;
    }
    return false;
}

}  // namespace ze::app::manager
