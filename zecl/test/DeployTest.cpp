// Whole deployments of toy managers on running agents: start, calls between
// managers, the report, save, stop and the ways a deployment ends.

#include "application/Deploy.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/DeployLog.pb.h"
#include "application/SystemInformation.h"
#include "comm/detail/AsyncRequest.h"
#include "config/Configuration.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "os/Clock.h"
#include "test/ClockTicker.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/Protoc.h"
#include "test/WaitFor.h"
#include "ToyManagers.h"

using ze::app::deploy::Deploy;
using ze::app::manager::SystemInformationInterface;
using ze::base::config::Configuration;
using ze::base::log::kLevelDebug;
using ze::base::log::kLevelError;
using ze::base::log::kLevelVerbose;
using ze::base::log::kLevelWarn;
using ze::test::ClockTicker;
using ze::test::journal;
using ze::test::waitFor;

namespace {

// Log contexts the checks filter the recording by. A text looked up under the wrong one of the two
// is simply not found.
constexpr const char* kDeployLog = "ze::app::deploy::Deploy";
constexpr const char* kAgentsLog = "ze::core::Agents";

// No factory is registered as ToyAbsent, which is allowed because the entry is optional; it still
// gets a record, at index 2. The two limits are long, so the ticking clock does not reach them
// while the managers finish normally.
const std::string kThreeToys = R"({"FinishTimeout": 60000, "DrainTimeout": 60000, "Instances": [
    {"Name": "ToyPublisher"}, {"Name": "ToyDesirer", "StartupDelay": 20}, {"Name": "ToyAbsent", "Optional": true}]})";

// Runs each test on a manual clock. Nothing moves that clock except a ClockTicker, so a call that
// waits for a delay or a time limit needs one alive around it.
class DeployRun : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
        journal().clear();
        // The scoped set holds the five toys alone. This adds back the factories it had put aside,
        // among them SystemInformationServer, which one of the scripts below names.
        ze::app::deploy::ManagerFactory::registerFactories(m_Factories.saved());
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    }
    void TearDown() override {
        ze::test::ToyStubborn::s_HoldBoot = false;  // before the end, which waits for its boot
        {
            // Releasing a started deployment stops it, and the waits of that stop are measured on
            // m_Clock. Without the ticker a wait for something that does not come would have no
            // end.
            ClockTicker ticking(m_Clock, 1);
            m_Deploy.reset();
        }
        // The flag is static and outlives the test. It is put back here too because a failed
        // ASSERT can leave a test before its own reset.
        ze::test::ToyStubborn::s_Drained = true;
        Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // The first argument is the name that turns up as script in the report; the second is the JSON
    // text itself.
    bool start(const std::string& script) { return m_Deploy->start("deploy.json", script); }
    // This thread is blocked inside the call, so a ticker has to move the clock for it until every
    // wait has ended or run out.
    void stop() {
        ClockTicker ticking(m_Clock, 1);
        m_Deploy->stop();
    }
    // Lets time pass (for start-up delays) until the journal has the entry.
    bool journalHas(const std::string& entry) {
        ClockTicker ticking(m_Clock, 10);
        return waitFor([&] { return journal().has(entry); });
    }
    // Picks the binary messages of the deploy context; its text lines are left to logged() and
    // position().
    std::vector<ze::test::RecordingLogger::MessageRecord> reports() const {
        return m_Recorder->messagesOf(kDeployLog);
    }
    // Searches the whole recording of the test. Where only later records count, as in a loop over
    // cases, use position() with a start index.
    bool logged(const char* context, int level, const std::string& text) const {
        return m_Recorder->count(context, level, text) > 0;
    }
    // The position of the first text record of that context that begins
    // with prefix, after position from; -1 when there is none.
    int position(const char* context, const std::string& prefix, int from = -1) const {
        // Works on a copy, so the indices hold still while agents go on logging.
        const auto records = m_Recorder->records();
        // Starting one past from lets a caller pass the last hit back in and get a strictly later
        // one; the default of -1 starts at record 0.
        for (int i = from + 1; i < static_cast<int>(records.size()); ++i) {
            if (records[i].kind == ze::test::RecordingLogger::Text && records[i].name == context &&
                records[i].text.compare(0, prefix.size(), prefix) == 0) {
                return i;
            }
        }
        return -1;
    }

    // Members are destroyed in reverse order, so a deployment still held goes before the
    // factories, the installed clock and the clock object it was created with.
    ze::test::ManualClock m_Clock;
    ze::base::os::ScopedClock m_Installed{m_Clock};
    ze::test::ScopedFactories m_Factories;
    boost::shared_ptr<Deploy> m_Deploy;
};

}  // namespace

TEST_F(DeployRun, ThreeToysStartCallEachOtherReportAndStopInOrder) {
    // ToyDesirer has a startup delay of 20, so its call to the publisher happens only once
    // journalHas() lets the clock run.
    ASSERT_TRUE(start(kThreeToys));
    EXPECT_TRUE(m_Deploy->isStarted());
    ASSERT_TRUE(journalHas("result 42"));
    EXPECT_TRUE(journal().has("ping 41"));

    {
        // The report comes some time after start() has returned, so it is waited for with the
        // clock running.
        ClockTicker ticking(m_Clock, 10);
        ASSERT_TRUE(waitFor([&] { return !reports().empty(); }));
    }
    const auto report = reports().at(0);
    EXPECT_EQ(report.typeName, "NDeployLog.DeployLog");
    EXPECT_EQ(report.level, kLevelDebug);
    // The bytes are checked twice: by protoc against the schema file, then by the generated class,
    // which can also tell an unset field from a default one.
    const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
    const auto decoded = protoc.decode("NDeployLog.DeployLog", "application/DeployLog.proto", report.bytes);
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
    for (const char* line : {"script: \"deploy.json\"", "success: true", "name: \"ToyAbsent\"", "optional: true",
                             "startup_delay: 20", "created: true", "assigned: true", "wire_time_ms: ",
                             "provider: \"ToyPublisher\"", "provider: \"AgentProvider\""}) {
        EXPECT_NE(decoded.out.find(line), std::string::npos) << line << "\n" << decoded.out;
    }
    NDeployLog::DeployLog parsed;
    ASSERT_TRUE(parsed.ParseFromString(report.bytes));
    ASSERT_EQ(parsed.deployable_size(), 3);
    // Index 2 is ToyAbsent. Having no manager, it leaves created unset instead of setting it to
    // false.
    EXPECT_FALSE(parsed.deployable(2).has_created());
    EXPECT_GE(parsed.sequence(), 1u);

    // Has to come before the save and the stop, since the order check further down reads the lines
    // they log in this context.
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(std::string(kDeployLog) + " = 0xd1f"));
    // No ticker is alive here, so the clock stands still and the time taken is exactly 0.0.
    EXPECT_EQ(m_Deploy->savePersistency(false), 0.0);
    stop();
    EXPECT_FALSE(m_Deploy->isStarted());
    EXPECT_TRUE(m_Deploy->instances().empty());

    // A missing entry has index -1, which would pass a less-than check. Save is therefore required
    // to exist first; finish and drained must then lie above it and so exist too.
    const int save = journal().indexOf("desirer save");
    const int finish = journal().indexOf("desirer finish");
    const int drained = journal().indexOf("desirer drained");
    EXPECT_NE(save, -1);
    EXPECT_LT(save, finish);
    EXPECT_LT(finish, drained);
    EXPECT_TRUE(journal().has("publisher finish"));

    // Each line is searched for after the hit of the one before, which proves the order and not
    // just the presence: save, finish, drain, and the agents last. A miss sets at back to -1, so
    // the remaining lines are still looked for from the top.
    int at = -1;
    for (const auto& [context, line] : std::vector<std::pair<const char*, std::string>>{
             {kDeployLog, "start schedule savePersistency"},
             {kDeployLog, "Schedule \"savePersistency\" for ToyDesirer"},
             {kDeployLog, "start finish"},
             {kDeployLog, "finish ready after "},
             {kDeployLog, "check drain"},
             {kDeployLog, "start drain"},
             {kDeployLog, "drain ready after "},
             {kAgentsLog, "stop() done"}}) {
        const int next = position(context, line, at);
        EXPECT_GT(next, at) << line;
        at = next;
    }
    EXPECT_FALSE(logged(kDeployLog, kLevelWarn, "Schedule \"savePersistency\" for ToyPublisher"));
}

TEST_F(DeployRun, AStartedDeploymentDroppedWithoutStopEndsItsManagersFirst) {
    // The second pass drops the deployment directly after start(), when ToyDesirer may still be in
    // its startup delay. Its finish and drain order is therefore checked in the settled pass
    // alone.
    for (bool settled : {true, false}) {
        journal().clear();
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        ASSERT_TRUE(start(kThreeToys));
        if (settled) {
            ASSERT_TRUE(journalHas("result 42"));
        }
        {
            // The reset does the work of a stop and blocks like one, hence the ticker.
            ClockTicker ticking(m_Clock, 1);
            m_Deploy.reset();
        }
        EXPECT_TRUE(logged(kDeployLog, kLevelWarn, "released while started: stopping without save"));
        EXPECT_FALSE(journal().has("desirer save"));
        if (settled) {
            EXPECT_LT(journal().indexOf("desirer finish"), journal().indexOf("desirer drained"));
        }
    }
}

TEST_F(DeployRun, ASecondStartStopsTheFirstDeploymentAndRunsOnFreshAgents) {
    ASSERT_TRUE(start(kThreeToys));
    ASSERT_TRUE(journalHas("result 42"));
    // With the journal emptied, a later "desirer finish" can only come from the first deployment
    // being stopped, and the next "result 42" from the second one.
    journal().clear();
    {
        // The second start() first stops the running deployment, so it needs a moving clock,
        // unlike a first start.
        ClockTicker ticking(m_Clock, 1);
        ASSERT_TRUE(start(kThreeToys));
    }
    EXPECT_TRUE(logged(kDeployLog, kLevelWarn, "started again: the previous deployment stops first"));
    ASSERT_TRUE(journalHas("result 42"));
    EXPECT_LT(journal().indexOf("desirer finish"), journal().indexOf("result 42"));
    // Three and not six: the records of the first deployment are gone.
    EXPECT_EQ(m_Deploy->instances().size(), 3u);
    stop();
}

TEST_F(DeployRun, AFailedStartNeitherBootsNorReportsAndStopsFast) {
    struct Case {
        const char* script;
        const char* reason;
    };
    // The first script fails while creating, since Nope has no factory and is not optional. The
    // second creates both managers and fails at wiring, where the toy with the alias "refuse"
    // turns its assignment down.
    const Case cases[] = {
        {R"({"Instances": [{"Name": "ToyPublisher"}, {"Name": "Nope"}]})", "create instances failed"},
        {R"({"Instances": [{"Name": "ToyPublisher"}, {"Name": "ToyStubborn", "Alias": "refuse"}]})",
         "assign incomplete: instance:ToyStubborn [ alias:refuse ]"},
    };
    for (const Case& c : cases) {
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        EXPECT_FALSE(start(c.script)) << c.script;
        EXPECT_FALSE(m_Deploy->isStarted());
        EXPECT_TRUE(logged(kDeployLog, kLevelError, c.reason)) << c.reason;
        // After a failed start stop() is still needed: it takes the short path, yet must clear the
        // instances.
        stop();
        EXPECT_TRUE(logged(kDeployLog, kLevelWarn,
                           "fast stop, no calling of power down, finish or drain because of unsuccessful startup"));
        EXPECT_TRUE(m_Deploy->instances().empty());
    }
    // The journal and the recording run through both cases, so these checks cover the two
    // together.
    EXPECT_FALSE(journal().has("publisher boot"));
    EXPECT_TRUE(reports().empty());
    // No save was asked for: the first wait of stop passes silently.
    EXPECT_EQ(position(kDeployLog, "savePersistency()"), -1);
}

TEST_F(DeployRun, ManagersSharingAnAgentBootAfterTheSmallerDelay) {
    // kept is the delay the shared agent must end up with, and warning the middle part of the
    // expected text, or null when no warning may appear.
    struct Case {
        uint32_t first;
        uint32_t second;
        const char* configuration;
        uint32_t kept;
        const char* warning;
    };
    // The warning gives the delay the agent had, then the smaller one. A first delay of 0 is
    // replaced silently, but a later 0 reduces 300 to 0. Configuration beats the script: in the
    // last case A gets 50 instead of 500, B keeps 500, so 50 stays and the text reads "reduce 50
    // to 50". In the case before, the key ending in a small b serves alias B.
    const Case cases[] = {
        {300, 100, "", 100, "reduce 300 to 100"},
        {0, 300, "", 300, nullptr},
        {300, 0, "", 0, "reduce 300 to 0"},
        {0, 0, "[main]\nstartup_delay_A=50\nstartup_delay_b=50\n", 50, nullptr},
        {500, 500, "[main]\nstartup_delay_A=50\n", 50, "reduce 50 to 50"},
    };
    for (const Case& c : cases) {
        Configuration::clear();
        Configuration::loadString(c.configuration);
        journal().clear();
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        const std::string script = R"({"Instances": [
            {"Name": "ToyStubborn", "Alias": "A", "ServiceAgent": "Shared", "StartupDelay": )" +
                                   std::to_string(c.first) + R"(},
            {"Name": "ToyStubborn", "Alias": "B", "ServiceAgent": "Shared", "StartupDelay": )" +
                                   std::to_string(c.second) + "}]}";
        // Index of the last record so far. Searching after it keeps lines of earlier cases from
        // counting for this one.
        const int before = static_cast<int>(m_Recorder->records().size()) - 1;
        ASSERT_TRUE(start(script));
        {
            ClockTicker ticking(m_Clock, 10);
            // Both instances write the same boot entry, so the entries are counted; looking for
            // the text would be satisfied by the first.
            ASSERT_TRUE(waitFor([&] { return journal().entries().size() == 2; }));
        }
        const std::string over = "Shared StartupDelay " + std::to_string(c.kept) + " over";
        // The first check asks for the exact delay, the second for a line with any delay. With
        // kept at 0 neither may be there, as no delay is announced.
        EXPECT_EQ(position(kDeployLog, over, before) != -1, c.kept != 0) << over;
        EXPECT_EQ(position(kDeployLog, "Shared StartupDelay", before) != -1, c.kept != 0);
        // The text is put together only for a non-null warning, because appending a null pointer
        // to a string is undefined.
        const std::string warning = c.warning == nullptr ? std::string()
                                                         : std::string("Startup delay ambiguous 'instance:ToyStubborn "
                                                                       "[ alias:B ]' ") +
                                                               c.warning + " for agent 'Shared'";
        EXPECT_EQ(position(kDeployLog, "Startup delay ambiguous", before) != -1, c.warning != nullptr);
        if (c.warning != nullptr) {
            EXPECT_TRUE(logged(kDeployLog, kLevelWarn, warning)) << warning;
        }
        stop();
    }
}

TEST_F(DeployRun, EachWaitOfStopEndsAtItsTimeOutAndStopGoesOn) {
    // Never drained.
    ze::test::ToyStubborn::s_Drained = false;
    // The toy boots and finishes but does not report itself drained, so the ticker inside stop()
    // carries the clock past the limit of 50.
    ASSERT_TRUE(start(R"({"DrainTimeout": 50, "Instances": [{"Name": "ToyStubborn"}]})"));
    ASSERT_TRUE(journalHas("stubborn boot"));
    stop();
    EXPECT_TRUE(logged(kDeployLog, kLevelError, "abort drain() after timeout: [ {ToyStubborn}]"));
    EXPECT_NE(position(kAgentsLog, "stop() done"), -1);
    // Set back before the second half, so that a drain time-out there could only come from the
    // boot being held.
    ze::test::ToyStubborn::s_Drained = true;

    // Not booted in time: never finished, and not waited for by drain. The
    // boot is held until the finish wait has given up (held by time alone,
    // a loaded machine could let the ticking clock run past it first).
    ze::test::ToyStubborn::s_HoldBoot = true;
    m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    ASSERT_TRUE(start(R"({"FinishTimeout": 50, "Instances": [{"Name": "ToyStubborn"}, {"Name": "ToyPublisher"}]})"));
    ASSERT_TRUE(journalHas("publisher boot"));  // the other one has booted
    const std::string gaveUp = "abort finish() after timeout: [ {ToyStubborn}]";
    // A second thread has to release the boot, as this one is blocked in stop(). The result of the
    // wait is ignored: the boot is let go either way, and the check after the join reports a
    // missing message.
    std::thread release([&] {
        (void)waitFor([&] { return logged(kDeployLog, kLevelError, gaveUp); });
        ze::test::ToyStubborn::s_HoldBoot = false;
    });
    stop();
    // The lambda refers to locals of this test, and destroying a thread that was not joined would
    // end the process.
    release.join();
    EXPECT_TRUE(logged(kDeployLog, kLevelError, gaveUp));
    EXPECT_TRUE(journal().has("publisher finish"));
    // The one record stems from the first half. A second would mean that drain had waited for a
    // manager that was not booted.
    EXPECT_EQ(m_Recorder->count(kDeployLog, kLevelError, "abort drain() after timeout: [ {ToyStubborn}]"), 1);
}

TEST_F(DeployRun, TheSystemInformationServerAnswersCommandsAndSavesEveryManager) {
    ASSERT_TRUE(start(R"({"Instances": [{"Name": "SystemInformationServer"}, {"Name": "ToyPublisher"},
                                        {"Name": "ToyDesirer"}]})"));
    ASSERT_TRUE(journalHas("result 42"));
    // Records keep the order of the script, so index 0 is the server, and its first publication is
    // the proxy to call.
    auto server = ze::app::manager::findProxy<SystemInformationInterface>(
        {m_Deploy->instances().at(0).publications.at(0)});
    ASSERT_TRUE(server);

    ze::core::memory::DefaultModel model;
    // The calls are asynchronous and need an agent of the caller's side to run their handlers on.
    // The model is declared first so that it outlives the binder pointing to it.
    const ze::core::ResourcesBinder caller(&model, m_Deploy->agents().getAgent("Caller", 0, 1));
    // Guards outcomes, which the handlers fill on an agent while the test thread reads its size.
    std::mutex mutex;
    std::vector<std::string> outcomes;
    auto note = [&](const std::string& outcome) {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(outcome);
    };
    // Every handler notes something, so a failed or cancelled request also ends the wait and then
    // shows up as the wrong text.
    auto heard = [&](std::size_t n) {
        return waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return outcomes.size() == n;
        });
    };

    const std::string request = R"({"Command": "AgentLogThreshold", "Params": {"Agent": "ToyWorker", "Time": 50}})";
    ASSERT_TRUE((ze::comm::async::send<SystemInformationInterface::CommandOp>(
        server->localProxy(), caller, SystemInformationInterface::CommandArg{request},
        [&](const auto& r) { note(r.result().reply); }, [&](const auto&) { note("failed"); },
        [&](const auto&) { note("cancelled"); })));
    ASSERT_TRUE(heard(1));
    Json::Value reply;
    // Read without the lock: the single request sent so far has been answered, so nothing writes
    // to outcomes now.
    ASSERT_TRUE(Json::Reader().parse(outcomes[0], reply)) << outcomes[0];
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    // Asking for the name again gives the agent ToyDesirer works on, so the 50 of the command is
    // seen where it was applied.
    EXPECT_EQ(m_Deploy->agents().getAgent("ToyWorker", 0, 1).recorder().logThresholdMs(), 50u);

    {
        // The clock runs during this save, so its duration is not known beforehand. The handler
        // turns "not negative" into a bool, which to_string prints as 1.
        ClockTicker ticking(m_Clock, 1);
        ASSERT_TRUE((ze::comm::async::send<SystemInformationInterface::SavePersistencyOp>(
            server->localProxy(), caller, SystemInformationInterface::SavePersistencyArg{},
            [&](const auto& r) { note("saved " + std::to_string(r.result().seconds >= 0.0)); },
            [&](const auto&) { note("failed"); }, [&](const auto&) { note("cancelled"); })));
        ASSERT_TRUE(heard(2));
    }
    EXPECT_EQ(outcomes[1], "saved 1");
    EXPECT_TRUE(journal().has("desirer save"));
    stop();
}

TEST_F(DeployRun, AWatchdogRunsWhileTheDeploymentDoes) {
    ASSERT_TRUE(start(R"({"Watchdog": {"CycleTime": 100, "StatisticCycleTime": 1000},
                          "Instances": [{"Name": "ToyPublisher"}]})"));
    ASSERT_TRUE(journalHas("publisher boot"));
    // The lines are read after the stop, because "Watchdog stopped" is not logged earlier.
    stop();
    EXPECT_TRUE(logged(kAgentsLog, kLevelDebug, "Start watchdog with cycleTime=100"));
    EXPECT_TRUE(logged(kAgentsLog, kLevelDebug, "Watchdog stopped"));
    EXPECT_NE(position(kAgentsLog, "Agent count: "), -1);
}
