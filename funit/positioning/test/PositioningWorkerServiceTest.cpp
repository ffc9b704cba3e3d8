// The positioning worker's service operations: forcing a link position with
// its retries, repositioning, the resets, the guarded save recommendation,
// signals for the matcher and a database change from another thread; and
// every entry of the worker driven at once from the threads that use it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Positioning/PositioningIPCDescription.h"
#include "Positioning/PositioningWorker.h"
#include "ipc/IPCEncoder.h"
#include "log/Levels.h"
#include "test/FakeLocalMapService.h"
#include "test/LogRecording.h"
#include "test/PosResultClient.h"
#include "test/SensorSamples.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::PositioningWorker;
using ze::test::WorkerHarness;

namespace {

const std::string kLog = "ze::funit::positioning::PositioningWorker";

Positioning::LinkPosition linkPosition(uint64_t id, double longitude, double latitude, float heading) {
    Positioning::LinkPosition lp;
    lp.set_link_id(id);
    lp.mutable_position()->set_longitude(longitude);
    lp.mutable_position()->set_latitude(latitude);
    lp.set_heading(heading);
    return lp;
}

class WorkerService : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Harness.configure(WorkerHarness::standardConfiguration());
        m_Harness.useScriptedMatcher();
        makeWorker();
    }

    void makeWorker() {
        m_Worker.reset();
        m_Worker = m_Harness.create();
        ASSERT_TRUE(m_Worker) << m_Harness.error();
        // A sample and the result it asks for; the database change the
        // local map reported at its start is applied.
        m_Worker->setAngularVelocity(ze::test::angularVelocitySample(5000, 0, 0, 0));
        m_Worker->oneStep();
    }

    std::vector<Positioning::PosResult> logged() const {
        std::vector<Positioning::PosResult> out;
        for (const auto& m : m_Recorder->messagesOf(kLog)) {
            if (m.typeName == "Positioning.PosResult") {
                out.emplace_back();
                EXPECT_TRUE(out.back().ParseFromString(m.bytes));
            }
        }
        return out;
    }
    int debugs(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); }
    int retryLines() const { return m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "SetLinkPositionRetry "); }

    WorkerHarness m_Harness;
    std::shared_ptr<PositioningWorker> m_Worker;
};

}  // namespace

// A forced link position whose link the matcher does not hold is tried
// again at each of the next 10 steps; success ends the retries, and after
// the 11th failure the engine alone is put on the link's point. Either way
// the engine restarts there, a save is recommended and a result published.
TEST_F(WorkerService, LinkPositionRetries) {
    struct Case {
        const char* m_What;
        int m_Failures;  // -1: always
        int m_Calls;
        bool m_DrAlone;
    };
    for (const Case& c : {Case{"forced at once", 0, 1, false}, Case{"forced at the third retry", 3, 4, false},
                          Case{"never forced", -1, 11, true}}) {
        SCOPED_TRACE(c.m_What);
        makeWorker();
        m_Harness.matcher().setForcingFailures(c.m_Failures);
        const int saves = m_Harness.saves();
        const size_t results = logged().size();
        const int retries = retryLines();
        const int alone = debugs("SetLinkPosition failed, only DR position was set!");
        const Positioning::LinkPosition lp = linkPosition(0x1003, 13.4052, 52.5011, 45.0f);
        m_Worker->setLinkPosition(lp);
        for (int step = 0; step < 15; ++step) {
            m_Worker->oneStep();
        }
        EXPECT_EQ(m_Harness.matcher().count("forceLinkPosition"), c.m_Calls);
        EXPECT_EQ(retryLines() - retries, c.m_Calls - 1);
        EXPECT_EQ(debugs("SetLinkPosition failed, only DR position was set!") - alone, c.m_DrAlone ? 1 : 0);
        EXPECT_EQ(m_Harness.saves(), saves + 1);
        const std::vector<Positioning::PosResult> after = logged();
        ASSERT_EQ(after.size(), results + 1);
        EXPECT_EQ(after.back().dead_reckoning().position().longitude(), 13.4052);
        EXPECT_EQ(after.back().dead_reckoning().position().latitude(), 52.5011);
        const Positioning::DeadReckoningState state = m_Worker->getDeadReckoningState();
        EXPECT_EQ(state.position().latitude(), 52.5011);
        EXPECT_EQ(state.heading(), 45.0f);
    }
}

// A new request while retries run takes the place of the pending one and
// goes on counting down.
TEST_F(WorkerService, ANewLinkPositionDuringRetriesCountsOn) {
    m_Harness.matcher().setForcingFailures(-1);
    m_Worker->setLinkPosition(linkPosition(0x1003, 13.40, 52.50, 90.0f));
    m_Worker->oneStep();
    m_Worker->oneStep();
    m_Worker->setLinkPosition(linkPosition(0x1004, 13.41, 52.51, 0.0f));
    for (int step = 0; step < 15; ++step) {
        m_Worker->oneStep();
    }
    EXPECT_EQ(m_Harness.matcher().count("forceLinkPosition"), 11);
    EXPECT_EQ(m_Worker->getDeadReckoningState().position().latitude(), 52.51);
}

TEST_F(WorkerService, SetPositionRestartsTheEngineAndTheMatcher) {
    const int saves = m_Harness.saves();
    const size_t results = logged().size();
    Base::Position position;
    position.set_longitude(13.42);
    position.set_latitude(52.51);
    m_Worker->setPosition(position, 123.0f);
    EXPECT_EQ(m_Harness.matcher().count("reset"), 1);
    const Positioning::DeadReckoningState state = m_Worker->getDeadReckoningState();
    EXPECT_EQ(state.position().longitude(), 13.42);
    EXPECT_EQ(state.heading(), 123.0f);
    EXPECT_EQ(m_Harness.saves(), saves + 1);
    const std::vector<Positioning::PosResult> after = logged();
    ASSERT_EQ(after.size(), results + 1);
    EXPECT_EQ(after.back().dead_reckoning().position().latitude(), 52.51);
}

// Resetting the calibration publishes nothing; resetting the positioning
// also resets the matcher, clears the local map and publishes at once.
TEST_F(WorkerService, Resets) {
    struct Case {
        bool m_Positioning;
        std::string m_MatcherCall;
        size_t m_Published;
        int m_Cleared;
    };
    for (const Case& c : {Case{false, "loadState", 0, 0}, Case{true, "reset", 1, 1}}) {
        SCOPED_TRACE(c.m_Positioning);
        const int saves = m_Harness.saves();
        const size_t results = logged().size();
        const int calls = m_Harness.matcher().count(c.m_MatcherCall);
        const int cleared = m_Recorder->countStartingWith("ze::funit::positioning::LocalMapImpl",
                                                          ze::base::log::kLevelDebug, "clearLocalMap() - removed");
        if (c.m_Positioning) {
            m_Worker->resetPositioning();
        } else {
            m_Worker->resetCalibration();
        }
        EXPECT_EQ(m_Harness.saves(), saves + 1);
        EXPECT_EQ(logged().size(), results + c.m_Published);
        EXPECT_EQ(m_Harness.matcher().count(c.m_MatcherCall), calls + 1);
        EXPECT_EQ(m_Recorder->countStartingWith("ze::funit::positioning::LocalMapImpl", ze::base::log::kLevelDebug,
                                                "clearLocalMap() - removed") -
                      cleared,
                  c.m_Cleared);
        EXPECT_EQ(m_Worker->getDeadReckoningState().initialized(), 0u);
    }
}

// A save recommendation that throws, from the worker or from inside the
// engine, is caught and logged; the operation goes on.
TEST_F(WorkerService, AThrowingSaveIsCaught) {
    m_Harness.throwOnSave(true);
    EXPECT_NO_THROW(m_Worker->resetPositioning());
    Sensors::Control save;
    save.set_command(Sensors::CONTROL_COMMAND_RECOMMEND_SAVE);
    EXPECT_NO_THROW(m_Worker->setControl(save));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "PersistencyRecommendationCallback: Caught exception!"),
              2);
    EXPECT_EQ(logged().size(), 2u) << "resetPositioning published";
}

// The local map reports a changed database on a thread of its own: the next
// step resets the matcher for it, once.
TEST_F(WorkerService, ADatabaseChangeFromAnotherThreadIsAppliedAtTheNextStep) {
    const int resets = m_Harness.matcher().count("resetOnDbUpdate");
    std::thread other([this] { m_Worker->dbChanged(); });
    other.join();
    EXPECT_EQ(m_Harness.matcher().count("resetOnDbUpdate"), resets);
    m_Worker->oneStep();
    EXPECT_EQ(m_Harness.matcher().count("resetOnDbUpdate"), resets + 1);
    m_Worker->oneStep();
    EXPECT_EQ(m_Harness.matcher().count("resetOnDbUpdate"), resets + 1);
    EXPECT_EQ(debugs("DB update request"), 2) << "the one at the start, and this one";
}

TEST_F(WorkerService, LaneChangeAndTollSignalsGoToTheMatcherAndIntoTheResult) {
    Sensors::LaneChange lane;
    lane.mutable_header()->set_timestamp(5000);
    Sensors::EtcData etc;
    etc.set_type(Sensors::EtcData::TYPE_GATE);
    m_Worker->setLaneChange(lane);
    m_Worker->setEtcData(etc);
    EXPECT_EQ(m_Harness.matcher().count("setLaneChange"), 1);
    EXPECT_EQ(m_Harness.matcher().count("setEtcData"), 1);
    m_Worker->requestPublish();
    m_Worker->oneStep();
    const std::vector<Positioning::PosResult> results = logged();
    ASSERT_FALSE(results.empty());
    ASSERT_EQ(results.back().sensor_data_size(), 2);
    EXPECT_TRUE(results.back().sensor_data(0).has_lane_change());
    EXPECT_EQ(results.back().sensor_data(1).etc_data().type(), Sensors::EtcData::TYPE_GATE);
}

// Every thread that enters the worker at once, as in the service: the
// tracking job's steps, sensor samples, the host's samples and solutions,
// the service's requests over IPC (the server's thread), the manager's
// commands and saves, and the local map's answers and database changes on
// the thread of its service client. Under ThreadSanitizer a lock taken
// against the order worker, matcher, local map shows as a report.
TEST(WorkerThreads, EveryEntryAtOnce) {
    ze::test::MapStore store;
    for (const LocalMap::Link& link :
         ze::test::syntheticLinks(ze::test::syntheticRoads(WorkerHarness::layout()))) {
        store.addLink(link);
    }
    store.setFingerprint("grid");
    ze::test::FakeLocalMapService service(store);
    ASSERT_TRUE(service.listening());
    WorkerHarness harness;
    harness.configure("[Positioning]\nlocalmap_host=127.0.0.1\nlocalmap_port=" + std::to_string(service.port()) +
                      "\n[DR]\ncalibration_section=Calibration\n[Calibration]\nprescale_gyro=-0.001\n");
    const auto worker = harness.create();
    ASSERT_TRUE(worker) << harness.error();
    ze::test::PosResultClient results(worker->getPort());
    ASSERT_TRUE(results.waitAttached());

    constexpr int kRounds = 200;
    std::atomic<bool> stop{false};
    std::thread steps([&] {
        while (!stop.load()) {
            worker->oneStep();
        }
    });
    std::thread sensors([&] {
        ze::test::GridDrive drive(WorkerHarness::layout(), {{2, 0}, {4, 0}}, ze::test::DriveSettings());
        for (uint32_t ms = drive.startMs(); ms < drive.startMs() + 20000; ms += 100) {
            for (const Positioning::SensorData& s : drive.samplesUntil(ms)) {
                ze::test::deliver(s, *worker);
            }
        }
    });
    std::thread manager([&] {
        for (int i = 0; i < kRounds; ++i) {
            Positioning::DeadReckoningState dr;
            Positioning::MapMatchState mm;
            LocalMap::LocalMapState lm;
            worker->saveStates(dr, mm, lm);
            worker->setSensorData(Positioning::SensorData());
            worker->requestDbFingerprint();
            static_cast<void>(worker->getDbFingerprint());
            if (i % 50 == 0) {
                worker->resetPositioning();
                worker->setExternalDeadReckoning(Positioning::DeadReckoning());
            }
        }
    });
    std::thread requests([&] {
        const auto& d = ze::funit::positioning::PositioningIPCDescription::instance();
        for (int i = 0; i < kRounds; ++i) {
            ze::base::ipc::IPCEncoder link(d.m_SetLinkPosition, static_cast<uint32_t>(i));
            link.addMessage(linkPosition(1000, 13.41, 52.50, 90.0f));
            results.send(link);
            ze::base::ipc::IPCEncoder lane(d.m_SetLaneChange, static_cast<uint32_t>(i));
            lane.addMessage(Sensors::LaneChange());
            results.send(lane);
            worker->dbChanged();
        }
    });
    sensors.join();
    manager.join();
    requests.join();
    stop.store(true);
    steps.join();
    // Published results are on their way to the client.
    EXPECT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.badEvents(), 0);
}
