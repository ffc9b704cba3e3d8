// The stand-alone program with its bundled configuration and deploy script,
// on the synthetic town's map, fed the town drive by a sensor service on
// loopback while a navigation client takes its results: stopped by SIGTERM
// with its states saved, started again, it goes on from them until SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/BaseConverter.h"
#include "os/File.h"
#include "test/ChildProcess.h"
#include "test/DemoDrive.h"
#include "test/FakeSensorService.h"
#include "test/GridDrive.h"
#include "test/PosResultClient.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

namespace {

const char* const kStates[] = {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"};
// The results follow the samples by at most a step.
constexpr uint32_t kResultLagMs = 600;
// Where a start from the saved states finds the vehicle.
constexpr double kContinuedMetres = 30.0;


class StandAlonePositioning : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Drive = new ze::test::DemoDrive(ze::test::makeDemoDrive({})); }
    static void TearDownTestSuite() {
        delete s_Drive;
        s_Drive = nullptr;
    }

    int start() {
        const std::string etc = std::string(ZE_SOURCE_ROOT) + "/ve_duz/etc/";
        return ze::test::startProgram(
            {ZE_STANDALONE_PROGRAM, "--config=" + etc + "ve_duz.ini", "--Positioning.deploy=" + etc + "deploy.json",
             "--Positioning.localmap_database=" + ze::test::WorkerHarness::localMapDatabase(),
             "--main.PersistencyPath=" + m_Temp.path("store"),
             // A port of its own choosing, which its log names.
             "--PositioningServer.port=0", "--DLT.Output=100",
             "--SensorClient.port=" + std::to_string(m_Sensors.port()), "--DLT.Logger=file " + m_Temp.path("log.dlt")},
            "/dev/null", m_Temp.path("out.txt"), m_Temp.path("out.txt"));
    }
    // The port of the positioning service, from the line its server logs;
    // 0 until it is there.
    uint16_t resultPort() const {
        const std::string out = ze::test::readWholeFile(m_Temp.path("out.txt"));
        const std::string mark = "Start BoostSocketServerAdapter Server on port ";
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
            const size_t newline = out.rfind('\n', at);
            const size_t begin = newline == std::string::npos ? 0 : newline + 1;
            const size_t owner = out.find("PositioningServer", begin);
            if (owner < at) {
                return static_cast<uint16_t>(std::stoul(out.substr(at + mark.size())));
            }
        }
        return 0;
    }
    // The samples of [fromMs, untilMs) into the running service; the
    // results it published for them.
    std::vector<Positioning::PosResult> drive(uint32_t fromMs, uint32_t untilMs) {
        const size_t attaches = m_Sensors.attachAnswers().size();
        uint16_t port = 0;
        EXPECT_TRUE(ze::test::waitFor([&] { return (port = resultPort()) != 0; }));
        ze::test::PosResultClient results(port);
        EXPECT_TRUE(results.waitAttached());
        EXPECT_TRUE(m_Sensors.waitForAttachAnswers(attaches + 1));
        uint32_t lastMs = fromMs;
        for (const Positioning::SensorData& sample : s_Drive->m_Samples) {
            const uint32_t ms = ze::test::sampleTime(sample);
            if (ms >= fromMs && ms < untilMs) {
                m_Sensors.broadcast(sample);
                lastMs = ms;
            }
        }
        EXPECT_TRUE(ze::test::waitFor([&] {
            const std::vector<Positioning::PosResult> all = results.results();
            return !all.empty() && all.back().dead_reckoning().header().timestamp() + kResultLagMs >= lastMs;
        }));
        return results.results();
    }
    static int stop(int pid, int signal) {
        EXPECT_EQ(::kill(pid, signal), 0);
        int status = 0;
        if (!ze::test::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                               std::chrono::milliseconds(60000))) {
            return -2;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    double offTruth(const Positioning::PosResult& result) const {
        const ze::test::TruthPoint& t = s_Drive->truthAt(result.dead_reckoning().header().timestamp());
        ze::nav::geo::Wgs84 truth;
        truth.m_Longitude = t.m_Longitude;
        truth.m_Latitude = t.m_Latitude;
        return ze::funit::positioning::BaseConverter::fromPosition(result.map_matched().position()).distance(truth);
    }

    static ze::test::DemoDrive* s_Drive;
    ze::test::TempDir m_Temp;
    ze::test::FakeSensorService m_Sensors;
};
ze::test::DemoDrive* StandAlonePositioning::s_Drive = nullptr;

TEST_F(StandAlonePositioning, SavesItsStatesOnSigtermAndGoesOnFromThemUntilSigint) {
    ASSERT_TRUE(m_Sensors.listening());
    const uint32_t begin = s_Drive->m_Truth.front().m_Ms;
    const uint32_t split = begin + 40000;
    const uint32_t end = split + 10000;

    const int first = start();
    ASSERT_GT(first, 0);
    const std::vector<Positioning::PosResult> before = drive(begin, split);
    ASSERT_FALSE(before.empty()) << ze::test::readWholeFile(m_Temp.path("out.txt"));
    EXPECT_LT(offTruth(before.back()), kContinuedMetres);
    EXPECT_EQ(stop(first, SIGTERM), 0) << ze::test::readWholeFile(m_Temp.path("out.txt"));
    for (const char* key : kStates) {
        EXPECT_TRUE(ze::base::os::File::exists(m_Temp.path("store") + "/ByteVector.DataVector-" + key +
                                               ".persistency.bin"))
            << key;
    }

    const int second = start();
    ASSERT_GT(second, 0);
    const std::vector<Positioning::PosResult> after = drive(split, end);
    ASSERT_FALSE(after.empty());
    // Its first result of the new samples, before a fix of them, is where
    // the vehicle was.
    const auto firstNew = std::find_if(after.begin(), after.end(), [&](const Positioning::PosResult& r) {
        return r.dead_reckoning().header().timestamp() >= split;
    });
    ASSERT_NE(firstNew, after.end());
    EXPECT_LT(offTruth(*firstNew), kContinuedMetres);
    EXPECT_LT(offTruth(after.back()), kContinuedMetres);
    EXPECT_EQ(stop(second, SIGINT), 0) << ze::test::readWholeFile(m_Temp.path("out.txt"));
}

}  // namespace
