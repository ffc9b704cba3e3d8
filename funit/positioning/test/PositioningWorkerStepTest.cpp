// The positioning worker's periodic step and its results: when a step makes
// one and how long it waits, external solutions and the hand-back to the
// engine, what a published result holds, where it goes (IPC, log, flat
// record), and the simulation mode that runs on the samples' timestamps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/PosResultClient.h"
#include "test/SensorSamples.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::DeadReckoningData;
using ze::funit::positioning::PositioningWorker;
using ze::test::WorkerHarness;

namespace {

const std::string kLog = "ze::funit::positioning::PositioningWorker";
const std::string kResultLog = "ze::funit::positioning::PositioningWorker::Result";

class WorkerStep : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Harness.configure(WorkerHarness::standardConfiguration());
    }

    // The results logged in a context, in order.
    std::vector<Positioning::PosResult> logged(const std::string& context = kLog) const {
        std::vector<Positioning::PosResult> out;
        for (const auto& m : m_Recorder->messagesOf(context)) {
            if (m.typeName == "Positioning.PosResult") {
                out.emplace_back();
                EXPECT_TRUE(out.back().ParseFromString(m.bytes));
            }
        }
        return out;
    }
    int debugs(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); }

    // Gyroscope samples every 50 ms up to `ms`, from where the last call
    // ended.
    void feedUntil(PositioningWorker& worker, uint32_t ms) {
        for (; m_Fed <= ms; m_Fed += 50) {
            worker.setAngularVelocity(ze::test::angularVelocitySample(m_Fed, 0, 0, 0));
        }
    }

    struct Step {
        uint32_t m_At;
        uint32_t m_Wait;
        bool m_Result;
    };
    // Steps as the positioning manager does until sensor time `until`: the
    // samples up to the step, the step, its wait on the clock too.
    std::vector<Step> stepUntil(PositioningWorker& worker, uint32_t until) {
        std::vector<Step> steps;
        while (m_Now <= until) {
            feedUntil(worker, m_Now);
            const size_t before = m_Harness.recordCount();
            const uint32_t wait = worker.oneStep();
            steps.push_back({m_Now, wait, m_Harness.recordCount() > before});
            m_Now += wait;
            m_Harness.clock().advanceMs(wait);
        }
        return steps;
    }

    WorkerHarness m_Harness;
    uint32_t m_Fed = 5000;
    uint32_t m_Now = 5000;
};

}  // namespace

// The engine's update interval at the speed of its last result against the
// base interval of 100 ms: from 5 to 72 km/h every step makes a result and
// waits the time for 1 m (below 10 km/h) or 2 m; below and above, steps
// wait 100 ms and make a result only when the engine says one is due.
TEST_F(WorkerStep, SpeedDecidesTheIntervalAndTheResults) {
    struct Case {
        float m_Kmh;
        uint32_t m_Wait;
        bool m_EveryStep;
    };
    for (const Case& c : {Case{4.9f, 100, false}, Case{5.0f, 720, true}, Case{9.9f, 363, true},
                          Case{10.0f, 720, true}, Case{36.0f, 200, true}, Case{72.0f, 100, true},
                          Case{80.0f, 100, false}}) {
        SCOPED_TRACE(c.m_Kmh);
        m_Fed = m_Now = 5000;
        m_Harness.useRecordingEngine();
        const auto worker = m_Harness.create();
        ASSERT_TRUE(worker) << m_Harness.error();
        m_Harness.engine().setResultSpeed(c.m_Kmh);
        // The first sample is more than 1000 ms after the last result (none):
        // the first step makes one.
        const std::vector<Step> first = stepUntil(*worker, 5000);
        ASSERT_TRUE(first.front().m_Result);
        const std::vector<Step> steps = stepUntil(*worker, 15000);
        int results = 0;
        for (const Step& s : steps) {
            EXPECT_EQ(s.m_Wait, c.m_Wait) << s.m_At;
            EXPECT_TRUE(s.m_Result || !c.m_EveryStep) << s.m_At;
            results += s.m_Result ? 1 : 0;
        }
        if (!c.m_EveryStep) {
            // Due once 500 ms of sensor time have passed since the last.
            EXPECT_EQ(results, 20);
        }
    }
}

TEST_F(WorkerStep, NoSampleNoResultUnlessAsked) {
    m_Harness.useRecordingEngine();
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(worker->oneStep(), 100u);
    }
    EXPECT_EQ(m_Harness.engine().results(), 0);
    worker->requestPublish();
    worker->oneStep();
    worker->oneStep();
    EXPECT_EQ(m_Harness.engine().results(), 1);
}

// External solutions every second hold the engine's results back; after the
// last one, the engine's first result more than 60 s of the monotonic clock
// later is published again.
TEST_F(WorkerStep, ExternalSolutionsHoldTheEngineBackFor60Seconds) {
    m_Harness.useRecordingEngine();
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    uint32_t lastExternal = 0;
    for (uint32_t second = 0; second < 20; ++second) {
        Positioning::DeadReckoning external;
        external.mutable_header()->set_timestamp(10000 + 1000 * second);
        external.mutable_position()->set_latitude(48.0 + 0.0001 * second);
        external.mutable_position()->set_longitude(11.0);
        external.set_speed(36.0f);
        worker->setExternalDeadReckoning(external);
        lastExternal = static_cast<uint32_t>(m_Harness.clock().nowMs());
        stepUntil(*worker, m_Now + 999);
    }
    const int engineResults = m_Harness.engine().results();
    EXPECT_GT(engineResults, 30);
    std::vector<DeadReckoningData> records = m_Harness.records();
    ASSERT_EQ(records.size(), 20u);
    for (const DeadReckoningData& r : records) {
        EXPECT_GE(r.latitude, 48.0);
    }

    stepUntil(*worker, m_Now + 70000);
    records = m_Harness.records();
    ASSERT_GT(records.size(), 20u);
    const DeadReckoningData& first = records[20];
    EXPECT_EQ(first.latitude, 0.0) << "the engine's own";
    // The flat record carries the monotonic time: the first result the
    // engine made after the 60 s.
    EXPECT_GT(first.timestamp, lastExternal + 60000);
    EXPECT_LE(first.timestamp, lastExternal + 60000 + 500);
    EXPECT_EQ(debugs("External dead reckoning received, disable internal dead reckoning"), 1);
    EXPECT_EQ(debugs("Enable internal dead reckoning again"), 1);
}

// Results with one header timestamp (two repositionings without a sample
// between): both go out over IPC, only the first becomes a flat record.
TEST_F(WorkerStep, ResultsOfOneTimestampAreSentButHandedOnOnce) {
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kResultLog + " = 0xd0f"));
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    ze::test::PosResultClient client(worker->getPort());
    ASSERT_TRUE(client.waitAttached());
    worker->setAngularVelocity(ze::test::angularVelocitySample(5000, 0, 0, 0));
    worker->resetPositioning();
    worker->resetPositioning();
    ASSERT_TRUE(client.waitForResults(2));
    const std::vector<Positioning::PosResult> sent = client.results();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dead_reckoning().header().timestamp(), 5000u);
    EXPECT_EQ(sent[1].dead_reckoning().header().timestamp(), 5000u);
    EXPECT_EQ(m_Harness.recordCount(), 1u);
    // With a client the results are logged in the result context.
    EXPECT_EQ(logged(kResultLog).size(), 2u);
    EXPECT_TRUE(logged(kLog).empty());
}

TEST_F(WorkerStep, WithoutClientTheResultIsLoggedAndHandedOn) {
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kResultLog + " = 0xd0f"));
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    worker->setAngularVelocity(ze::test::angularVelocitySample(5000, 0, 0, 0));
    worker->oneStep();
    const std::vector<Positioning::PosResult> results = logged();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result_type(), 1u);
    EXPECT_EQ(results[0].sensor_data_size(), 1);
    EXPECT_TRUE(logged(kResultLog).empty());
    EXPECT_EQ(m_Harness.recordCount(), 1u);
}

// A flat record carries the monotonic clock unless configured otherwise.
TEST_F(WorkerStep, FlatRecordTimestamps) {
    for (const bool system : {true, false}) {
        SCOPED_TRACE(system);
        m_Harness.configure(WorkerHarness::standardConfiguration() +
                            (system ? "" : "[positioning]\ndrstatus_use_system_timestamps=false\n"));
        const size_t before = m_Harness.recordCount();
        const auto worker = m_Harness.create();
        ASSERT_TRUE(worker) << m_Harness.error();
        worker->setAngularVelocity(ze::test::angularVelocitySample(5000, 0, 0, 0));
        worker->oneStep();
        ASSERT_EQ(m_Harness.recordCount(), before + 1);
        EXPECT_EQ(m_Harness.records().back().timestamp,
                  system ? static_cast<uint32_t>(m_Harness.clock().nowMs()) : 5000u);
    }
}

// A result without a position is placed at the default position, at
// altitude 0 with the default heading, stamped with the monotonic clock;
// setting the default position publishes nothing by itself.
TEST_F(WorkerStep, DefaultPositionFillsAResultWithoutPosition) {
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = 13.4;
    position.m_Latitude = 52.5;
    position.m_Altitude = 80.0;
    worker->setDefaultPosition(position, 271.5f);
    worker->oneStep();
    EXPECT_TRUE(logged().empty());
    worker->requestPublish();
    worker->oneStep();
    const std::vector<Positioning::PosResult> results = logged();
    ASSERT_EQ(results.size(), 1u);
    const Positioning::DeadReckoning& dr = results[0].dead_reckoning();
    EXPECT_EQ(dr.position().longitude(), 13.4);
    EXPECT_EQ(dr.position().latitude(), 52.5);
    EXPECT_EQ(dr.position().altitude(), 0.0f);
    EXPECT_EQ(dr.heading(), 271.5f);
    EXPECT_EQ(dr.header().timestamp(), static_cast<uint32_t>(m_Harness.clock().nowMs()));
}

// The engine collects a measurement record per GNSS fix until they are
// taken: every result takes them, and with debug calibration the result
// carries them in one more sensor-data element.
TEST_F(WorkerStep, MeasurementRecordsAreTakenAtEveryResult) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        m_Harness.configure(WorkerHarness::standardConfiguration() +
                            (debug ? "[DR]\ncalibration_section=Calibration\ndebug_calibration=true\n" : ""));
        const size_t before = logged().size();
        const auto worker = m_Harness.create();
        ASSERT_TRUE(worker) << m_Harness.error();
        ze::test::GridDrive drive(WorkerHarness::layout(), {{2, 0}, {4, 0}}, ze::test::DriveSettings());
        ze::test::DriveReplay replay(drive, *worker, [&](const std::vector<Positioning::SensorData>& samples) {
            for (const Positioning::SensorData& s : samples) {
                ze::test::deliver(s, *worker);
            }
        });
        replay.runUntil(drive.startMs() + 40000);
        EXPECT_LE(worker->getDeadReckoningState().calibration().kalman_measurements_size(), 2);
        const std::vector<Positioning::PosResult> results = logged();
        int records = 0;
        int calibrations = 0;
        for (size_t i = before; i < results.size(); ++i) {
            const Positioning::PosResult& r = results[i];
            const bool last = r.sensor_data_size() > 0 && r.sensor_data(r.sensor_data_size() - 1).has_calibration();
            calibrations += last ? 1 : 0;
            records += last ? r.sensor_data(r.sensor_data_size() - 1).calibration().kalman_measurements_size() : 0;
        }
        EXPECT_EQ(calibrations, debug ? static_cast<int>(results.size() - before) : 0);
        EXPECT_GE(records, debug ? 30 : 0);
    }
}

// Kinds that never make a result pile up at most to the cap; the oldest go
// first.
TEST_F(WorkerStep, PendingSamplesAreCapped) {
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    const int sent = PositioningWorker::kMaxPendingSamples + 500;
    for (int i = 0; i < sent; ++i) {
        Sensors::Can can;
        can.set_id(static_cast<uint32_t>(i));
        worker->setCan(can);
    }
    worker->requestPublish();
    worker->oneStep();
    const std::vector<Positioning::PosResult> results = logged();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].sensor_data_size(), PositioningWorker::kMaxPendingSamples);
    EXPECT_EQ(results[0].sensor_data(0).can().id(), 500u);
    EXPECT_EQ(results[0].sensor_data(PositioningWorker::kMaxPendingSamples - 1).can().id(),
              static_cast<uint32_t>(sent - 1));
    const int warnings = m_Recorder->countStartingWith(kLog, ze::base::log::kLevelWarn, "2000 samples wait");
    EXPECT_GE(warnings, 1);
    EXPECT_LE(warnings, 10) << "limited";
}

namespace {

// An initialised engine's state at a position, as a stored one.
Positioning::DeadReckoningState initialisedState(WorkerHarness& harness) {
    const auto worker = harness.create();
    EXPECT_TRUE(worker) << harness.error();
    Positioning::DeadReckoningState state = worker->getDeadReckoningState();
    state.mutable_position()->set_longitude(13.41);
    state.mutable_position()->set_latitude(52.501);
    state.set_heading(90.0f);
    state.set_initialized(1);
    return state;
}

}  // namespace

// In simulation mode the samples' timestamps drive the engine and the
// results; the step only waits.
TEST_F(WorkerStep, SimulationRunsOnTheSampleTimestamps) {
    m_Harness.configure(WorkerHarness::standardConfiguration() + "[DR]\ncalibration_section=Calibration\n"
                                                                 "simulation=true\n");
    const Positioning::DeadReckoningState state = initialisedState(m_Harness);
    const auto worker = m_Harness.create(state);
    ASSERT_TRUE(worker) << m_Harness.error();
    ASSERT_TRUE(worker->deadReckoning().isInitialized());
    feedUntil(*worker, 15000);
    const size_t results = m_Harness.recordCount();
    EXPECT_GE(results, 19u);
    EXPECT_LE(results, 21u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(worker->oneStep(), 100u);
    }
    EXPECT_EQ(m_Harness.recordCount(), results);
}

// Three days between two samples are not walked in steps of 100 ms (2.6
// million time updates under the lock): one step lands on the new time.
TEST_F(WorkerStep, SimulationJumpsOverALongGap) {
    m_Harness.configure(WorkerHarness::standardConfiguration() + "[DR]\ncalibration_section=Calibration\n"
                                                                 "simulation=true\n");
    const Positioning::DeadReckoningState state = initialisedState(m_Harness);
    const auto worker = m_Harness.create(state);
    ASSERT_TRUE(worker) << m_Harness.error();
    feedUntil(*worker, 6000);
    const size_t before = m_Harness.recordCount();
    const uint32_t later = 6050 + 3u * 86400000u;
    worker->setAngularVelocity(ze::test::angularVelocitySample(later, 0, 0, 0));
    EXPECT_LE(m_Harness.recordCount(), before + 1);
    EXPECT_EQ(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "Simulation clock jumps"), 1);
    m_Fed = later + 50;
    feedUntil(*worker, later + 2000);
    EXPECT_GE(m_Harness.recordCount(), before + 3) << "and runs on from there";
}
