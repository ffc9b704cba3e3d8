// The positioning manager deployed as the service runs it: the file
// persistence manager, the virtual-file managers, the system information
// and the positioning manager over the synthetic grid's local-map
// database, fed by a sensor service over loopback while a navigation
// client takes its results; stopped, and deployed again from the files it
// saved.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "application/Conjunction.h"
#include "application/Desire.h"
#include "application/ManagerFactory.h"
#include "config/Configuration.h"
#include "mgr/pos/PosPhysicalMgr.h"
#include "mpd/MpdConfiguration.h"
#include "mpd/MpdConsumer.h"
#include "os/File.h"
#include "persistence/FilePersistence.h"
#include "persistence/FilePersistenceManager.h"
#include "test/AgentTestSupport.h"
#include "test/CallProbe.h"
#include "test/DeploymentTest.h"
#include "test/FakeSensorService.h"
#include "test/GridDrive.h"
#include "test/PosResultClient.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::mgr::pos::PosPhysicalMgr;
using ze::test::WorkerHarness;

namespace {

// What the service's configuration manager publishes for the virtual-file
// router (no consumer server: the test reads the pages through the
// router's internal consumer interface), and a tool that reads them there.
class TestMpdConfig final : public ze::app::manager::Common {
public:
    using Consumer = ze::iface::mgr::com::vossen::druvel::mpd::MpdConsumer;

    explicit TestMpdConfig(const ze::core::ResourcesBinder& resources) : Common(resources) {}

    void publish(PublicationList& publications) override {
        ze::app::manager::publishConjunction(
            publications,
            boost::make_shared<ze::app::manager::PointerConjunction<ze::mgr::mpd::MpdConfiguration>>(
                boost::make_shared<ze::mgr::mpd::MpdConfiguration>(), ""));
    }
    void desires(DesireList& desires) override { ze::app::manager::Desire::addProxy<Consumer>(desires); }
    bool assign(const AssignmentList& assignments) override {
        const auto consumer = ze::app::manager::findProxy<Consumer>(assignments);
        if (consumer) {
            m_Consumer = consumer->localProxy();
        }
        return static_cast<bool>(consumer);
    }

    std::string read(const std::string& path) {
        auto call = ze::test::CallProbe<Consumer::ReadOp>::send(
            m_Consumer, ze::core::ResourcesBinder(getModel(), getAgent()), Consumer::ReadArg{path});
        EXPECT_TRUE(call.wait());
        const Consumer::Data data = call.result().data;
        return std::string(data.begin(), data.end());
    }
    std::string delegate(const std::string& path, const std::string& request) {
        auto call = ze::test::CallProbe<Consumer::DelegateOp>::send(
            m_Consumer, ze::core::ResourcesBinder(getModel(), getAgent()),
            Consumer::DelegateArg{path, Consumer::Data(request.begin(), request.end())});
        EXPECT_TRUE(call.wait());
        const Consumer::Data data = call.result().data;
        return std::string(data.begin(), data.end());
    }

private:
    ze::comm::LocalProxy<Consumer> m_Consumer;
};

class ManagerFactoryTestMpdConfig final : public ze::app::manager::FullManagerFactory<TestMpdConfig> {
public:
    std::string name() const override { return "TestMpdConfig"; }
};

const char* const kScript = R"({"Instances": [
    {"Name": "SystemInformationServer"}, {"Name": "TestMpdConfig"}, {"Name": "FilePersistenceManager"},
    {"Name": "MpdManager"}, {"Name": "MpdProviderManager"}, {"Name": "PosPhysicalMgr"}]})";

// The deployment report waits this long after the start.
constexpr uint64_t kReportDelayMs = 1000;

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
        m_Worker = manager->worker();
        // The deployment report's delay after the start ends here, so that
        // the sleepers the drive counts are those that sleep again.
        m_Clock.advanceMs(kReportDelayMs + 1);
        return *manager;
    }

    // Sensor time moves in steps of 100 ms: the samples up to it are sent,
    // then the clock moves on, and when that ended a sleep (the manager's
    // step above all) the sleeper is let run until it sleeps again.
    void driveUntil(ze::test::GridDrive& drive, uint32_t untilMs) {
        for (; m_Now <= untilMs; m_Now += 100) {
            uint32_t last = 0;
            for (const Positioning::SensorData& sample : drive.samplesUntil(m_Now)) {
                m_Sensors.broadcast(sample);
                last = timestampOf(sample);
            }
            // Taken, in the order sent, before the step.
            ASSERT_TRUE(ze::test::waitFor([&] { return m_Worker->latestSensorTime() == last; }));
            const int asleep = m_Clock.sleepers();
            m_Clock.advanceMs(100);
            if (m_Clock.sleepers() < asleep) {
                (void)ze::test::waitFor([&] { return m_Clock.sleepers() >= asleep; });
            }
        }
    }
    static uint32_t timestampOf(const Positioning::SensorData& sample) {
        if (sample.has_gps()) {
            return sample.gps().header().timestamp();
        }
        if (sample.has_odometer()) {
            return sample.odometer().header().timestamp();
        }
        if (sample.has_angular_velocity()) {
            return sample.angular_velocity().header().timestamp();
        }
        return sample.acceleration().header().timestamp();
    }

    // Steps on (without samples) until the client holds a result of the
    // sensor time given: on a busy machine samples and results may still
    // be on their way when the drive's clock has moved past them.
    bool resultsReach(uint32_t ms) {
        for (int step = 0; step < 200; ++step) {
            if (ze::test::waitFor(
                    [&] {
                        const std::vector<Positioning::PosResult> all = m_Results->results();
                        return !all.empty() && all.back().dead_reckoning().header().timestamp() >= ms;
                    },
                    std::chrono::milliseconds(20))) {
                return true;
            }
            const int asleep = m_Clock.sleepers();
            m_Clock.advanceMs(100);
            if (m_Clock.sleepers() < asleep) {
                (void)ze::test::waitFor([&] { return m_Clock.sleepers() >= asleep; });
            }
        }
        return false;
    }

    ze::test::TempDir m_Temp;
    ze::test::FakeSensorService m_Sensors;
    std::unique_ptr<ze::test::PosResultClient> m_Results;
    ze::funit::positioning::PositioningWorker* m_Worker = nullptr;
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

    // Its pages through the virtual-file service.
    TestMpdConfig& tool = *instance<TestMpdConfig>();
    ASSERT_TRUE(ze::test::waitFor([&] { return tool.read(PosPhysicalMgr::kTestReadPath) == PosPhysicalMgr::kTestReadText; }));
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(
        tool.delegate(PosPhysicalMgr::kCommandPath, R"({"Command": {"Name": "GetCalibrationStatus"}})"), reply));
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    EXPECT_EQ(reply["Result"]["CalibrationState"].asInt(), 0);

    driveUntil(drive, restartAt);
    ASSERT_TRUE(resultsReach(restartAt - 500));
    const std::vector<Positioning::PosResult> before = m_Results->results();
    ASSERT_GE(before.size(), 50u);
    const Positioning::PosResult& last = before.back();
    ASSERT_GT(last.map_matched().link_positions_size(), 0);
    const uint64_t link = last.map_matched().link_positions(0).link_id();
    EXPECT_EQ(link, drive.legAt(last.dead_reckoning().header().timestamp()).m_Link.m_Id);
    ASSERT_EQ(first.worker()->getDeadReckoningState().initialized(), 1u);

    // The owner's save before the stop writes the three states into the
    // store before its manager finishes (steps while it stops may add
    // their own saves).
    (void)ze::test::drainAgent(instance<ze::mgr::system::persistence::FilePersistenceManager>()->getAgent());
    const int writesBefore =
        m_Recorder->countStartingWith(kFileLog, ze::base::log::kLevelDebug, "Write key=PosDeadReckoningState");
    (void)m_Deploy->savePersistency(false);
    stop();
    for (const char* key : {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"}) {
        EXPECT_GE(m_Recorder->countStartingWith(kFileLog, ze::base::log::kLevelDebug, std::string("Write key=") + key),
                  writesBefore + 1)
            << key;
    }
    ze::mgr::system::persistence::FilePersistence file("PosDeadReckoningState");
    ze::mgr::system::persistence::FilePersistence::Data bytes;
    ASSERT_TRUE(file.read(bytes));
    Positioning::DeadReckoningState learned;
    ASSERT_TRUE(learned.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(learned.initialized(), 1u);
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
    // What the engine had learned (its filter's offsets start anew).
    EXPECT_EQ(restored.calibration().gyro_scale(), learned.calibration().gyro_scale());
    EXPECT_EQ(restored.calibration().gyro_bias(), learned.calibration().gyro_bias());
    EXPECT_EQ(restored.calibration().wheel_scale(), learned.calibration().wheel_scale());
    EXPECT_EQ(restored.gear_polarity(), learned.gear_polarity());

    driveUntil(drive, restartAt + 2000);
    ASSERT_TRUE(resultsReach(restartAt + 1500));
    const std::vector<Positioning::PosResult> after = m_Results->results();
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(onLink(after.front(), link)) << after.front().map_matched().DebugString();
    EXPECT_TRUE(onLink(after.back(), link));
    stop();
}
