/*
 * Checks what a manager does by default, how its save, boot, finish and drain calls keep their
 * state, how an agent is looked up in an assignment list, and how factories are registered and
 * found. The tests go through the call_ wrappers and callSavePersistency() rather than the
 * overridden hooks, because the wrappers set the flags and list the running call in the tracker.
 * The factory registry is static and shared by the tests, so those that change it hold a
 * ScopedFactories while they do.
 */
#include "application/Manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "application/DeployInfo.h"
#include "application/ManagerFactory.h"
#include "application/SystemInformation.h"
#include "core/Agents.h"
#include "core/memory/InPlace.h"
#include "log/Levels.h"
#include "os/Clock.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "ToyManagers.h"

using ze::app::deploy::DeployInfo;
using ze::app::deploy::ManagerFactory;
using ze::app::manager::AgentConjunction;
using ze::app::manager::Common;
using ze::app::manager::PendingCallTracker;
using ze::app::manager::StringConjunction;
using ze::app::manager::SystemInformation;
using ze::base::log::kLevelError;

namespace {

// The log that call_drain() writes to; the recorder is asked for it by this exact name.
constexpr const char* kManagerLog = "ze::app::manager::Common";

class Plain : public Common {};

// Saves, and shows what its tracker lists while it does.
class Saver : public Common, public ze::app::manager::ISavePersistency {
public:
    void savePersistency() override {
        ++saves;
        // Taken from inside the save, because the entry is gone from the tracker once
        // callSavePersistency() has returned.
        seen = tracker != nullptr ? tracker->text() : std::string();
    }
    PendingCallTracker* tracker = nullptr;
    int saves = 0;
    std::string seen;
};

// Tells whether it was already finished while its finish ran.
class Finisher : public Common {
public:
    void finish() override { finishedDuringFinish = isFinished(); }
    // Starts as true, so the false the test expects can only come from finish() having run.
    bool finishedDuringFinish = true;
};

// Keeps the order and the repeats of the list, so comparing the names also checks the registration
// order.
std::vector<std::string> namesOf(const ManagerFactory::Factories& factories) {
    std::vector<std::string> names;
    for (const auto& factory : factories) {
        names.push_back(factory->name());
    }
    return names;
}

class Manager : public ze::test::RecordedLogTest {};

}  // namespace

TEST_F(Manager, TheDefaultsPublishAndDesireNothingAcceptAnythingAndAreDrainedAtOnce) {
    Plain manager;
    Common::PublicationList publications;
    Common::DesireList desires;
    manager.publish(publications);
    manager.desires(desires);
    EXPECT_TRUE(publications.empty());
    EXPECT_TRUE(desires.empty());
    EXPECT_TRUE(manager.assign({{"anything", boost::make_shared<StringConjunction>("anything", "x")}}));
    EXPECT_TRUE(manager.isDrained());
    EXPECT_FALSE(manager.getAgent().isAvailable());
    EXPECT_EQ(manager.getModel(), nullptr);
    EXPECT_FALSE(manager.isBooted());
    EXPECT_FALSE(manager.isFinished());

    // Nothing to save: the call only passes through the tracker.
    ze::core::memory::DefaultModel model;
    PendingCallTracker tracker;
    DeployInfo info;
    info.name = "Plain";
    {
        // The tracker counts the handle for as long as it lives, not just during the save. The
        // inner scope ends it, which brings count() from 1 back to 0.
        auto handle = ze::core::memory::makeRefCounted<SystemInformation>(&model, 0, &tracker);
        EXPECT_EQ(tracker.count(), 1);
        manager.callSavePersistency(info, handle);
    }
    EXPECT_EQ(tracker.count(), 0);
    EXPECT_EQ(tracker.text(), "for 0(0) manager:");
}

TEST_F(Manager, ASaveIsListedAsPendingWhileItRunsAndACancelledOneDoesNothing) {
    ze::core::memory::DefaultModel model;
    PendingCallTracker tracker;
    Saver saver;
    saver.tracker = &tracker;
    DeployInfo info;
    info.name = "Saver";

    auto handle = ze::core::memory::makeRefCounted<SystemInformation>(&model, 0, &tracker);
    saver.callSavePersistency(info, handle);
    EXPECT_EQ(saver.saves, 1);
    // The first number goes with the managers listed, the one in brackets with count(). During the
    // save that is 1(1); afterwards the listing is empty but handle still lives, hence 0(1).
    EXPECT_EQ(saver.seen, "for 1(1) manager: {Saver}");
    EXPECT_EQ(tracker.text(), "for 0(1) manager:");

    // Made with 7 where the first handle had 0, which marks it as cancelled: the save is skipped
    // and saves stays at 1, yet the tracker counts this handle too.
    auto cancelled = ze::core::memory::makeRefCounted<SystemInformation>(&model, 7, &tracker);
    EXPECT_EQ(tracker.count(), 2);
    saver.callSavePersistency(info, cancelled);
    EXPECT_EQ(saver.saves, 1);

    // Every occurrence of a record goes at once.
    tracker.add(&info);
    tracker.add(&info);
    tracker.remove(&info);
    EXPECT_EQ(tracker.text(), "for 0(2) manager:");
}

TEST_F(Manager, FinishedIsSetOnlyOnceFinishHasReturned) {
    Finisher manager;
    manager.call_finish();
    EXPECT_FALSE(manager.finishedDuringFinish);
    EXPECT_TRUE(manager.isFinished());

    Plain booted;
    booted.call_boot();
    EXPECT_TRUE(booted.isBooted());
    // Allowed here because this manager has no agent; with one, the same call ends the process, as
    // the next test shows.
    booted.markFinishedWithoutAgent();
    EXPECT_TRUE(booted.isFinished());
}

TEST_F(Manager, MarkingAManagerWithAnAgentFinishedWithoutItIsFatal) {
    ze::core::Agents agents;
    const ze::core::Agent agent = agents.getAgent("Owner", 0, 1);
    // The statement runs in a child process, so its death does not end the test run. The empty
    // pattern accepts whatever is printed.
    EXPECT_DEATH(
        {
            Common manager(nullptr, agent);
            manager.markFinishedWithoutAgent();
        },
        "");
}

TEST_F(Manager, FindConjunctionCopiesTheFirstAgentOfThatName) {
    ze::core::Agents agents;
    const ze::core::Agent first = agents.getAgent("First", 0, 1);
    const ze::core::Agent second = agents.getAgent("Second", 0, 1);
    const Common::AssignmentList list = {
        {"Text", boost::make_shared<StringConjunction>("Text", "x")},
        {"Worker", boost::make_shared<AgentConjunction>("Worker", first)},
        {"Worker", boost::make_shared<AgentConjunction>("Worker", second)},
    };
    ze::core::Agent found;
    EXPECT_TRUE(ze::app::manager::findConjunction(list, "Worker", found));
    EXPECT_TRUE(found == first);

    // Starts as a real agent, so a failed lookup that wrote to its output would show.
    ze::core::Agent untouched = second;
    EXPECT_FALSE(ze::app::manager::findConjunction(list, "Nobody", untouched));
    EXPECT_TRUE(untouched == second);
    // Named right, but no agent.
    EXPECT_FALSE(ze::app::manager::findConjunction(list, "Text", untouched));
}

TEST_F(Manager, CallDrainWithATimeOutOfZeroGivesUpAtTheFirstCheck) {
    ze::test::ManualClock clock;
    // With the manual clock in place the outcome does not hang on real time. The clock is declared
    // first and so outlives its installation.
    ze::base::os::ScopedClock installed(clock);
    Plain manager;
    // This manager is neither booted nor finished, so with 0 to wait the first check logs the
    // error and the call returns instead of blocking.
    manager.call_drain("Plain", 0);
    EXPECT_EQ(m_Recorder->count(kManagerLog, kLevelError, "Plain::call_drain() wait for boot/finish exit after timeout"),
              1);

    // Finished and drained: no line at all.
    manager.call_finish();
    manager.call_drain("Plain", 0);
    // Counts lines of every level; the one left is from the first call_drain().
    EXPECT_EQ(m_Recorder->textsOf(kManagerLog).size(), 1u);
}

TEST_F(Manager, TheLibraryRegistersItsFactoriesInItsLinkOrder) {
    EXPECT_EQ(namesOf(ManagerFactory::getFactories()),
              (std::vector<std::string>{"SystemInformationServer", "LogFactories"}));
    EXPECT_FALSE(ManagerFactory::findFirst("SystemInformationServer")->isSimple());
    EXPECT_TRUE(ManagerFactory::findFirst("LogFactories")->isSimple());
}

TEST_F(Manager, LookupsAreExactOrMatchTheWholeName) {
    ze::test::ScopedFactories scoped;
    ManagerFactory::registerFactories({boost::make_shared<ze::test::ManagerFactoryToyPublisher>()});

    // One comes from the scoped toys and one from the registration above: a name may be registered
    // twice, and the newcomer is added at the end, as the regex result below shows.
    EXPECT_EQ(ManagerFactory::find("ToyPublisher").size(), 2u);
    EXPECT_TRUE(ManagerFactory::find("toypublisher").empty());
    EXPECT_TRUE(ManagerFactory::find("Nope").empty());
    EXPECT_FALSE(ManagerFactory::findFirst("Nope"));

    EXPECT_EQ(namesOf(ManagerFactory::findRegex("Toy(Publisher|Desirer)")),
              (std::vector<std::string>{"ToyPublisher", "ToyDesirer", "ToyPublisher"}));
    EXPECT_TRUE(ManagerFactory::findRegex("oyPublisher").empty());
    // A malformed pattern throws and does not pass for a search without matches.
    EXPECT_THROW(ManagerFactory::findRegex("Toy("), std::exception);
}

TEST_F(Manager, ACreateThatDoesNotFitTheFactoryGivesNothing) {
    ze::test::ManagerFactoryToyPublisher full;
    ze::test::ManagerFactoryToySimple simple;
    // Each factory answers one way of creating only, and the other gives an empty pointer, so a
    // caller has to ask isSimple() or check the result.
    EXPECT_FALSE(full.createSimple());
    EXPECT_FALSE(simple.create(ze::core::ResourcesBinder()));
    EXPECT_TRUE(simple.createSimple());
    EXPECT_TRUE(full.create(ze::core::ResourcesBinder()));
}

TEST_F(Manager, ClearingTheRegistryLeavesANewEmptyOne) {
    ze::test::ScopedFactories scoped;
    ManagerFactory::clearFactories();
    EXPECT_TRUE(ManagerFactory::getFactories().empty());
    ManagerFactory::registerFactories(ze::test::ScopedFactories::toys());
    // Equal sizes show that registering after a clear starts from nothing and brings back no
    // earlier entry.
    EXPECT_EQ(ManagerFactory::getFactories().size(), ze::test::ScopedFactories::toys().size());
}
