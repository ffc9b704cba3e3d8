// The positioning manager deployed as the service runs it: the file
// persistence manager, the virtual-file managers, the system information
// and the positioning manager over the synthetic grid's local-map
// database, fed by a sensor service over loopback while a navigation
// client takes its results; stopped, and deployed again from the files it
// saved.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include "MpdTestSupport.h"
#include "Positioning/PositioningWorker.h"
#include "application/Conjunction.h"
#include "application/ManagerFactory.h"
#include "config/Configuration.h"
#include "mgr/pos/PosPhysicalMgr.h"
#include "mpd/MpdConfiguration.h"
#include "os/File.h"
#include "test/DeploymentTest.h"
#include "test/FakeSensorService.h"
#include "test/GridDrive.h"
#include "test/PosResultClient.h"
#include "test/RawSocket.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::mgr::pos::PosPhysicalMgr;
using ze::test::WorkerHarness;

namespace {

// What the service's configuration manager publishes for the virtual-file
// router: its consumer server on a free port.
class TestMpdConfig final : public ze::app::manager::Common {
public:
    static uint16_t s_Port;

    void publish(PublicationList& publications) override {
        auto configuration = boost::make_shared<ze::mgr::mpd::MpdConfiguration>();
        configuration->serverPort = s_Port;
        ze::app::manager::publishConjunction(
            publications,
            boost::make_shared<ze::app::manager::PointerConjunction<ze::mgr::mpd::MpdConfiguration>>(configuration,
                                                                                                   ""));
    }
};
uint16_t TestMpdConfig::s_Port = 0;

class ManagerFactoryTestMpdConfig final : public ze::app::manager::SimpleManagerFactory<TestMpdConfig> {
public:
    std::string name() const override { return "TestMpdConfig"; }
};

const char* const kScript = R"({"Instances": [
    {"Name": "SystemInformationServer"}, {"Name": "TestMpdConfig"}, {"Name": "FilePersistenceManager"},
    {"Name": "MpdManager"}, {"Name": "MpdProviderManager"}, {"Name": "PosPhysicalMgr"}]})";

const char* const kFileLog = "ze::mgr::system::persistence::FilePersistenceManager";
const char* const kManagerLog = "ze::mgr::pos::PosPhysicalMgr";

bool onLink(const Positioning::PosResult& result, uint64_t link) {
    const Positioning::MapMatched& matched = result.map_matched();
    return matched.link_positions_size() > 0 && matched.link_positions(0).link_id() == link;
}

class PosPhysicalDeploy : public ze::test::DeploymentTest {
protected:
    PosPhysicalDeploy() : DeploymentTest({boost::make_shared<ManagerFactoryTestMpdConfig>()}) {}

    void SetUp() override {
        DeploymentTest::SetUp();
        ASSERT_TRUE(m_Sensors.listening());
        TestMpdConfig::s_Port = ze::test::RawSocket::freePort();
        ze::base::config::Configuration::clear();
        // A calibration id of its own: a stored calibration of the same id
        // is taken over, not replaced by the configured one.
        std::string text = WorkerHarness::standardConfiguration();
        text.replace(text.find("[DR]\n"), 5, "[DR]\ncalibration_uid=7\n");
        ze::base::config::Configuration::loadString(
            text + "[main]\nPersistencyPath=" + m_Temp.path("store") +
            "\n[SensorClient]\nhost=127.0.0.1\nport=" + std::to_string(m_Sensors.port()) + "\n");
    }
    void TearDown() override {
        m_Results.reset();
        DeploymentTest::TearDown();
        ze::base::config::Configuration::clear();
    }

    // Deploys and waits until positioning runs with its results client
    // and the sensor service's client attached.
    PosPhysicalMgr& deploy() {
        const size_t attaches = m_Sensors.attachAnswers().size();
        EXPECT_TRUE(m_Deploy->start("deploy.json", kScript));
        PosPhysicalMgr* manager = instance<PosPhysicalMgr>();
        EXPECT_NE(manager, nullptr);
        EXPECT_TRUE(ze::test::waitFor([&] { return manager->worker() != nullptr; }));
        m_Results = std::make_unique<ze::test::PosResultClient>(manager->worker()->getPort());
        EXPECT_TRUE(m_Results->waitAttached());
        EXPECT_TRUE(m_Sensors.waitForAttachAnswers(attaches + 1));
        return *manager;
    }

    // Sensor time moves in steps of 100 ms: the samples up to it are sent,
    // then the clock moves on, and a step whose sleep ended that way is let
    // run until it sleeps again (the clock's sleepers are back to what they
    // were before; at most 50 ms of real time, for a sleeper that leaves).
    void driveUntil(ze::test::GridDrive& drive, uint32_t untilMs) {
        ASSERT_TRUE(m_Clock.waitForSleepers(1));
        for (; m_Now <= untilMs; m_Now += 100) {
            for (const Positioning::SensorData& sample : drive.samplesUntil(m_Now)) {
                m_Sensors.broadcast(sample);
            }
            const int asleep = m_Clock.sleepers();
            m_Clock.advanceMs(100);
            (void)ze::test::waitFor([&] { return m_Clock.sleepers() >= asleep; }, std::chrono::milliseconds(50));
        }
    }

    ze::test::TempDir m_Temp;
    ze::test::FakeSensorService m_Sensors;
    std::unique_ptr<ze::test::PosResultClient> m_Results;
    uint32_t m_Now = 0;
};

}  // namespace

TEST_F(PosPhysicalDeploy, RunsFromItsStoredStatesAndContinuesOnTheSameLinkAfterARestart) {
    ze::test::DriveSettings settings;
    ze::test::GridDrive drive(WorkerHarness::layout(), {{2, 0}, {4, 0}}, settings);
    m_Now = drive.startMs();
    const uint32_t restartAt = drive.startMs() + 20000;
    ASSERT_GT(drive.endMs(), restartAt + 10000);

    PosPhysicalMgr& first = deploy();
    // Nothing was stored: each state was read once, and failed, before the
    // worker came.
    for (const char* key : {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"}) {
        EXPECT_EQ(m_Recorder->count(kFileLog, ze::base::log::kLevelDebug, std::string("Read failed key=") + key), 1)
            << key;
    }
    EXPECT_EQ(m_Recorder->count(kManagerLog, ze::base::log::kLevelDebug, "persistence available, read data"), 1);

    // Its test page through the virtual-file service, as a tool reads it.
    ze::test::mpd::ConsumerTool tool(TestMpdConfig::s_Port);
    ASSERT_TRUE(tool.waitConnected());
    ASSERT_TRUE(ze::test::waitFor([&] {
        ze::test::mpd::ConsumerTool::Answer answer;
        return tool.answerOf(tool.requestRead(PosPhysicalMgr::kTestReadPath), answer) &&
               ze::test::mpd::text(answer.data) == PosPhysicalMgr::kTestReadText;
    }));

    driveUntil(drive, restartAt);
    const std::vector<Positioning::PosResult> before = m_Results->results();
    ASSERT_GE(before.size(), 50u);
    const Positioning::PosResult& last = before.back();
    ASSERT_GT(last.map_matched().link_positions_size(), 0);
    const uint64_t link = last.map_matched().link_positions(0).link_id();
    EXPECT_EQ(link, drive.legAt(last.dead_reckoning().header().timestamp()).m_Link.m_Id);
    const Positioning::DeadReckoningState learned = first.worker()->getDeadReckoningState();
    ASSERT_EQ(learned.initialized(), 1u);

    // The owner's save before the stop writes the three states into the
    // store before its manager finishes.
    const int writesBefore =
        m_Recorder->countStartingWith(kFileLog, ze::base::log::kLevelDebug, "Write key=PosDeadReckoningState");
    (void)m_Deploy->savePersistency(false);
    stop();
    for (const char* key : {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"}) {
        EXPECT_EQ(m_Recorder->countStartingWith(kFileLog, ze::base::log::kLevelDebug, std::string("Write key=") + key),
                  writesBefore + 1)
            << key;
    }
    m_Results.reset();
    dropDeployment();

    // A second deployment from the saved files takes up the link and the
    // calibration where the first left them.
    m_Deploy = ze::app::deploy::Deploy::create(nullptr, boost::shared_ptr<ze::app::deploy::Deploy>(), m_Clock);
    PosPhysicalMgr& second = deploy();
    for (const char* key : {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"}) {
        EXPECT_EQ(m_Recorder->countStartingWith(kFileLog, ze::base::log::kLevelDebug, std::string("Read key=") + key), 1)
            << key;
    }
    const Positioning::DeadReckoningState restored = second.worker()->getDeadReckoningState();
    // What the engine learned (its filter's offsets start anew).
    EXPECT_EQ(restored.calibration().gyro_scale(), learned.calibration().gyro_scale());
    EXPECT_EQ(restored.calibration().gyro_bias(), learned.calibration().gyro_bias());
    EXPECT_EQ(restored.calibration().wheel_scale(), learned.calibration().wheel_scale());
    EXPECT_NE(restored.calibration().wheel_scale(), 1.0);
    EXPECT_EQ(restored.gear_polarity(), learned.gear_polarity());

    driveUntil(drive, restartAt + 2000);
    const std::vector<Positioning::PosResult> after = m_Results->results();
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(onLink(after.front(), link)) << after.front().map_matched().DebugString();
    EXPECT_TRUE(onLink(after.back(), link));
    stop();
}
