// The whole pipeline on a simulated drive: the sensor service (a fake one)
// replays a drive over the synthetic grid (gyroscope, wheel pulses,
// accelerometer, GNSS with wandering noise, latency and a 60 s outage)
// through a real sensor client into the worker, which reads its map from
// the grid's SQLite database; a real client attached to "eventPosResult"
// takes the results. Steps run as the positioning manager runs them, each
// after the samples up to its time, waiting what the step before answered.
// Part way the worker saves its states and is made anew from them.
//
// What a user relies on: every result reaches the client, in time order,
// every 2 m at this speed; the best candidate is the link and direction
// driven (at a change of link either neighbour counts, the first 60 m are
// acquisition), through the outage too; after the restart the results go on
// on the same link.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MapMatch/MapMatchModeManager.h"
#include "Positioning/PositioningWorker.h"
#include "Sensors/SensorClient.h"
#include "test/FakeSensorService.h"
#include "test/PosResultClient.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::ISensorResult;
using ze::funit::positioning::MapMatchModeManager;
using ze::funit::positioning::PositioningWorker;
using ze::test::WorkerHarness;

namespace {

constexpr double kSpeed = 50.0 / 3.6;
constexpr double kAcquisitionMetres = 60.0;

// Counts the samples the sensor client delivers and hands them to the
// worker of the moment.
class Forwarder : public ISensorResult {
public:
    void setWorker(PositioningWorker* worker) { m_Worker.store(worker); }
    int64_t count() const { return m_Count.load(); }

    void setGps(const Sensors::Gps& s) override { pass([&](PositioningWorker& w) { w.setGps(s); }); }
    void setOdometer(const Sensors::Odometer& s) override { pass([&](PositioningWorker& w) { w.setOdometer(s); }); }
    void setAngularVelocity(const Sensors::AngularVelocity& s) override {
        pass([&](PositioningWorker& w) { w.setAngularVelocity(s); });
    }
    void setAcceleration(const Sensors::Acceleration& s) override {
        pass([&](PositioningWorker& w) { w.setAcceleration(s); });
    }
    void setBarometer(const Sensors::Barometer& s) override { pass([&](PositioningWorker& w) { w.setBarometer(s); }); }
    void setTemperatur(const Sensors::Temperatur& s) override {
        pass([&](PositioningWorker& w) { w.setTemperatur(s); });
    }
    void setMagneticField(const Sensors::MagneticField& s) override {
        pass([&](PositioningWorker& w) { w.setMagneticField(s); });
    }
    void setCan(const Sensors::Can& s) override { pass([&](PositioningWorker& w) { w.setCan(s); }); }
    void setInstallationPosition(const Sensors::InstallationPosition& s) override {
        pass([&](PositioningWorker& w) { w.setInstallationPosition(s); });
    }
    void setExtSpeed(const Sensors::ExtSpeed& s) override { pass([&](PositioningWorker& w) { w.setExtSpeed(s); }); }
    void setControl(const Sensors::Control& s) override { pass([&](PositioningWorker& w) { w.setControl(s); }); }
    void setUBloxADRInfo(const Sensors::UBloxADRInfo& s) override {
        pass([&](PositioningWorker& w) { w.setUBloxADRInfo(s); });
    }
    void setClamps(const Sensors::Clamps& s) override { pass([&](PositioningWorker& w) { w.setClamps(s); }); }
    void setSeats(const Sensors::Seats& s) override { pass([&](PositioningWorker& w) { w.setSeats(s); }); }
    void setLights(const Sensors::Lights& s) override { pass([&](PositioningWorker& w) { w.setLights(s); }); }
    void setWipers(const Sensors::Wipers& s) override { pass([&](PositioningWorker& w) { w.setWipers(s); }); }
    void setFuel(const Sensors::Fuel& s) override { pass([&](PositioningWorker& w) { w.setFuel(s); }); }
    void setSteering(const Sensors::Steering& s) override { pass([&](PositioningWorker& w) { w.setSteering(s); }); }
    void setEnvironment(const Sensors::Environment& s) override {
        pass([&](PositioningWorker& w) { w.setEnvironment(s); });
    }

private:
    template <class Call>
    void pass(Call call) {
        PositioningWorker* const worker = m_Worker.load();
        if (worker != nullptr) {
            call(*worker);
        }
        m_Count.fetch_add(1);
    }

    std::atomic<PositioningWorker*> m_Worker{nullptr};
    std::atomic<int64_t> m_Count{0};
};

// One worker with its sensor client and its client of the results.
struct Pipeline {
    std::shared_ptr<PositioningWorker> m_Worker;
    std::unique_ptr<ze::funit::positioning::SensorClient> m_Sensors;
    std::unique_ptr<ze::test::PosResultClient> m_Results;
};

// A published result held against the truth at its time.
struct Scored {
    Positioning::PosResult m_Result;
    uint32_t m_Ms;
    double m_Travelled;
    ze::test::Route::Leg m_Leg;
    size_t m_LegIndex;
};

bool names(const Positioning::PosResult& r, const ze::test::Route::Leg& leg) {
    const Positioning::MapMatched& m = r.map_matched();
    return leg.m_OnRoad && m.match_mode() == MapMatchModeManager::kOnRoad && m.link_positions_size() > 0 &&
           m.link_positions(0).link_id() == leg.m_Link.m_Id &&
           m.link_positions(0).link_direction() == leg.m_Link.m_Direction;
}

class PipelineDrive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Service.listening());
        m_Harness.configure(WorkerHarness::standardConfiguration() +
                            "[positioning]\ndrstatus_use_system_timestamps=false\n");
    }

    // A worker (from stored states, when given) wired to the sensor service
    // and to a client of its results.
    void start(const Positioning::DeadReckoningState& dr = Positioning::DeadReckoningState(),
               const Positioning::MapMatchState& mm = Positioning::MapMatchState(),
               const LocalMap::LocalMapState& lm = LocalMap::LocalMapState()) {
        m_Pipeline.m_Worker = m_Harness.create(dr, mm, lm);
        ASSERT_TRUE(m_Pipeline.m_Worker) << m_Harness.error();
        m_Forwarder.setWorker(m_Pipeline.m_Worker.get());
        m_Pipeline.m_Results = std::make_unique<ze::test::PosResultClient>(m_Pipeline.m_Worker->getPort());
        ASSERT_TRUE(m_Pipeline.m_Results->waitAttached());
        const size_t attached = m_Service.attachAnswers().size();
        m_Pipeline.m_Sensors =
            std::make_unique<ze::funit::positioning::SensorClient>("127.0.0.1", m_Service.port(), &m_Forwarder);
        ASSERT_TRUE(m_Service.waitForAttachAnswers(attached + 1));
        m_RecordsAtStart = m_Harness.recordCount();
    }

    // As the manager goes: the sensor client first, so that no sample
    // reaches a worker that is going.
    void stop() {
        m_Pipeline.m_Sensors.reset();
        m_Forwarder.setWorker(nullptr);
        m_Pipeline.m_Results.reset();
        m_Pipeline.m_Worker.reset();
    }

    // Broadcasts the samples and waits until the worker has taken them all.
    void deliver(const std::vector<Positioning::SensorData>& samples) {
        for (const Positioning::SensorData& s : samples) {
            m_Service.broadcast(s);
        }
        m_Sent += static_cast<int64_t>(samples.size());
        ASSERT_TRUE(ze::test::waitForCount([this] { return m_Forwarder.count(); }, m_Sent));
    }

    // Steps until sensor time `until`; after each step that made a result,
    // waits for it at the client. Answers the results of this worker so far.
    std::vector<Positioning::PosResult> runUntil(ze::test::DriveReplay& replay, uint32_t until) {
        replay.runUntil(until, [this](uint32_t, uint32_t) {
            const size_t made = m_Harness.recordCount() - m_RecordsAtStart;
            EXPECT_TRUE(m_Pipeline.m_Results->waitForResults(made));
        });
        return m_Pipeline.m_Results->results();
    }

    ze::test::FakeSensorService m_Service;
    WorkerHarness m_Harness;
    Forwarder m_Forwarder;
    Pipeline m_Pipeline;
    int64_t m_Sent = 0;
    size_t m_RecordsAtStart = 0;
};

}  // namespace

TEST_F(PipelineDrive, EastThenNorthThroughAnOutageAndARestart) {
    ze::test::DriveSettings settings;
    settings.m_Speed = kSpeed;
    // 800 m east on the main road, a left turn, 800 m north; GNSS is gone
    // for 60 s over the turn.
    const uint32_t outageFrom = settings.m_StartMs + 30000;
    const uint32_t outageUntil = outageFrom + 60000;
    settings.m_Outages.emplace_back(outageFrom, outageUntil);
    ze::test::GridDrive drive(WorkerHarness::layout(), {{2, 0}, {4, 0}, {4, 2}}, settings);
    const uint32_t restartAt = settings.m_StartMs + 100000;
    ASSERT_GT(drive.endMs(), restartAt + 10000);

    start();
    ze::test::DriveReplay replay(drive, *m_Pipeline.m_Worker,
                                 [this](const std::vector<Positioning::SensorData>& s) { deliver(s); });
    const std::vector<Positioning::PosResult> before = runUntil(replay, restartAt);
    const std::vector<ze::funit::positioning::DeadReckoningData> records = m_Harness.records();

    // Every result reached the client: the flat records name the same
    // results (each result here is newer than the one before).
    ASSERT_EQ(before.size(), records.size());
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(before[i].dead_reckoning().header().timestamp(), records[i].timestamp) << i;
    }

    Positioning::DeadReckoningState dr;
    Positioning::MapMatchState mm;
    LocalMap::LocalMapState lm;
    m_Pipeline.m_Worker->saveStates(dr, mm, lm);
    ASSERT_EQ(dr.initialized(), 1u);
    ASSERT_GT(mm.link_positions_size(), 0);
    stop();
    start(dr, mm, lm);
    replay.setStepper(*m_Pipeline.m_Worker);
    const std::vector<Positioning::PosResult> after = runUntil(replay, drive.endMs());
    ASSERT_GE(after.size(), 20u);

    // The truth of each result, in time order.
    std::vector<Scored> scored;
    for (const std::vector<Positioning::PosResult>* part : {&before, &after}) {
        for (const Positioning::PosResult& r : *part) {
            const uint32_t ms = r.dead_reckoning().header().timestamp();
            ASSERT_TRUE(scored.empty() || ms > scored.back().m_Ms) << "in time order";
            scored.push_back({r, ms, drive.travelled(ms), drive.legAt(ms), drive.legIndex()});
        }
    }

    // Results every 2 m: a step each 144 ms, results at the samples' 50 ms
    // (the engine made anew takes a few results to know its speed again).
    for (size_t i = 1; i < scored.size(); ++i) {
        if (scored[i - 1].m_Travelled > kAcquisitionMetres && (i < before.size() || i >= before.size() + 10)) {
            EXPECT_GE(scored[i].m_Ms - scored[i - 1].m_Ms, 100u) << scored[i].m_Ms;
            EXPECT_LE(scored[i].m_Ms - scored[i - 1].m_Ms, 200u) << scored[i].m_Ms;
        }
    }

    size_t counted = 0;
    size_t right = 0;
    size_t countedInOutage = 0;
    size_t rightInOutage = 0;
    for (size_t i = 0; i < scored.size(); ++i) {
        const Scored& s = scored[i];
        if (s.m_Travelled < kAcquisitionMetres || !s.m_Leg.m_OnRoad) {
            continue;
        }
        const bool ok = names(s.m_Result, s.m_Leg) ||
                        (i > 0 && scored[i - 1].m_LegIndex != s.m_LegIndex && names(s.m_Result, scored[i - 1].m_Leg)) ||
                        (i + 1 < scored.size() && scored[i + 1].m_LegIndex != s.m_LegIndex &&
                         names(s.m_Result, scored[i + 1].m_Leg));
        const bool inOutage = s.m_Ms >= outageFrom && s.m_Ms < outageUntil;
        ++counted;
        right += ok ? 1 : 0;
        countedInOutage += inOutage ? 1 : 0;
        rightInOutage += inOutage && ok ? 1 : 0;
    }
    std::printf("matched link: %zu of %zu results, %zu of %zu in the outage\n", right, counted, rightInOutage,
                countedInOutage);
    ASSERT_GT(countedInOutage, 300u);
    EXPECT_GE(static_cast<double>(right), 0.99 * static_cast<double>(counted)) << right << " of " << counted;
    EXPECT_GE(static_cast<double>(rightInOutage), 0.99 * static_cast<double>(countedInOutage))
        << rightInOutage << " of " << countedInOutage;

    // The worker made anew goes on on the link it saved.
    const Positioning::PosResult& last = before.back();
    ASSERT_GT(last.map_matched().link_positions_size(), 0);
    for (size_t i = 0; i < 5; ++i) {
        const Positioning::MapMatched& m = after[i].map_matched();
        ASSERT_GT(m.link_positions_size(), 0) << i;
        EXPECT_EQ(m.match_mode(), MapMatchModeManager::kOnRoad) << i;
        EXPECT_EQ(m.link_positions(0).link_id(), last.map_matched().link_positions(0).link_id()) << i;
        EXPECT_EQ(m.link_positions(0).link_direction(), last.map_matched().link_positions(0).link_direction()) << i;
    }
}
