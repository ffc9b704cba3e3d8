#pragma once

// WorkerHarness: what a test of the positioning worker builds it with. It
// writes the synthetic grid (test/SyntheticTileDatabase.h) once per process
// as a local-map database and as a tunnel database, installs a
// configuration whose map source is that database and whose calibration
// knows the sensors of the simulated drives (test/GridDrive.h), and creates
// workers on a manual clock, with a command runner that only notes what the
// clock setter would run, noting every flat record and save recommendation
// they hand out. The configuration is cleared again when the harness goes.
//
// Needs the positioning library (link ze_testsupport_worker).
//
// Threads: the callbacks note from any thread; the queries copy under the
// harness's lock.
//
// Example:
//   ze::test::WorkerHarness harness;
//   harness.configure("[DR]\nfrequence=20\n");
//   const auto worker = harness.create();
//   ASSERT_TRUE(worker) << harness.error();
//   EXPECT_EQ(worker->oneStep(), 50u);

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeadReckoning/SimpleDeadReckoning.h"
#include "MapMatch/MapMatch.h"
#include "Positioning/CommandRunner.h"
#include "log/IMessageLogger.h"
#include "Positioning/PositioningWorker.h"
#include "positioning/LocalMap.pb.h"
#include "positioning/Positioning.pb.h"
#include "test/GridDrive.h"
#include "test/ManualClock.h"
#include "test/SyntheticTileDatabase.h"

namespace ze::test {

// Notes every argument vector; runs nothing.
class RecordingCommandRunner : public ze::funit::positioning::ICommandRunner {
public:
    [[nodiscard]] int run(const std::vector<std::string>& argv) override;
    std::vector<std::vector<std::string>> runs() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::vector<std::string>> m_Runs;
};

// The simple engine, noting which samples reach it (by the name of their
// Positioning.SensorData field, in order) and what it was told to do; it can
// write a speed into every result, so that the step's intervals can be
// tried at the speeds where they change.
class RecordingEngine : public ze::funit::positioning::SimpleDeadReckoning {
public:
    RecordingEngine(ze::funit::positioning::PersistencyRecommendationCallback callback, ze::base::os::Clock& clock)
        : SimpleDeadReckoning(std::move(callback), clock) {}

    void setGps(Sensors::Gps& sample) override;
    void setOdometer(const Sensors::Odometer& sample) override;
    void setAngularVelocity(const Sensors::AngularVelocity& sample) override;
    void setAcceleration(const Sensors::Acceleration& sample) override;
    void setExtSpeed(const Sensors::ExtSpeed& sample) override;
    void setInstallationPosition(const Sensors::InstallationPosition& position) override;
    void setControl(const Sensors::Control& control) override;
    const Positioning::DeadReckoning& createResult() override;

    std::vector<std::string> samples() const;
    Sensors::Gps lastGps() const;
    Sensors::InstallationPosition lastInstallationPosition() const;
    int results() const;
    // km/h written into every result from now on; none: the engine's own.
    void setResultSpeed(std::optional<float> kmh);

private:
    void note(const char* kind);

    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Samples;
    Sensors::Gps m_LastGps;
    Sensors::InstallationPosition m_LastInstallationPosition;
    int m_Results = 0;
    std::optional<float> m_ResultSpeed;
};

// The real matcher, noting each operation the worker calls (by name, in
// order); it appends a match position (quality 42) to every fix it
// appraises, and its forced link positions fail a given number of times
// first.
class ScriptedMatcher : public ze::funit::positioning::MapMatch {
public:
    explicit ScriptedMatcher(ze::funit::positioning::ILocalMap& localMap) : MapMatch(&localMap) {}

    void loadState(const Positioning::MapMatchState& state) override;
    void reset() override;
    void mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out,
                  ze::funit::positioning::MapFeedback& feedback) override;
    Positioning::MapMatchState getState() override;
    void resetOnDbUpdate() override;
    void setGps(Sensors::Gps& gps) override;
    // Fails the first failures() calls, then succeeds; -1: fails always.
    bool forceLinkPosition(const Positioning::LinkPosition& linkPosition) override;
    void setLaneChange(const Sensors::LaneChange& laneChange) override;
    void setEtcData(const Sensors::EtcData& etcData) override;

    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    void setForcingFailures(int failures);

private:
    void note(const char* call);

    mutable std::mutex m_NotesMutex;
    std::vector<std::string> m_Calls;
    int m_ForcingFailures = 0;
};

class WorkerHarness {
public:
    // The grid the databases hold (the layout's defaults).
    static const SyntheticLayout& layout();
    // The sensors' pulse length and the gyroscope's pre-scale that the
    // calibration section configures, as DriveSettings expects.
    static constexpr double kMetresPerPulse = 0.04;

    WorkerHarness();
    ~WorkerHarness();
    WorkerHarness(const WorkerHarness&) = delete;
    WorkerHarness& operator=(const WorkerHarness&) = delete;

    static const std::string& localMapDatabase();
    static const std::string& tunnelDatabase();
    // Routes over the grid (crossings for GridDrive), from the south-west
    // crossing: round the outer blocks on the main road and straight two-way
    // streets (9.6 km a lap), and a zig-zag through the town over curved
    // roads, turns both ways and T junctions; laps after the first go on
    // from where the one before ended.
    static std::vector<std::pair<int, int>> loopRoute(int laps);
    static std::vector<std::pair<int, int>> townRoute(int laps);
    // A car whose sensors the configured calibration does not know: the
    // gyroscope 2 % off in scale with 0.4 deg/s of bias, wheel pulses 3 %
    // longer than configured; GNSS with 3 m of wandering error and 200 ms of
    // latency; a standing start of 20 s and a traffic light (20 s) on every
    // third road.
    static DriveSettings uncalibratedCar(double speed);

    // Sections "Positioning" (the local-map database), "DR" (calibration
    // section "Calibration") and "Calibration" (the drives' sensors).
    static std::string standardConfiguration();

    // Replaces the whole configuration by the text (standardConfiguration,
    // or a test's own).
    void configure(const std::string& text);

    // A worker on a free port over the configuration, on the harness's
    // clock, runner and callbacks; null with error() on failure.
    std::shared_ptr<ze::funit::positioning::PositioningWorker> create(
        const Positioning::DeadReckoningState& deadReckoning = Positioning::DeadReckoningState(),
        const Positioning::MapMatchState& mapMatch = Positioning::MapMatchState(),
        const LocalMap::LocalMapState& localMap = LocalMap::LocalMapState());
    // What the next create passes beyond the harness's own (a matcher or an
    // engine of the test, a start-up failure hook).
    ze::funit::positioning::PositioningWorkerOptions& options() { return m_Options; }
    const std::string& error() const { return m_Error; }

    // The next create makes a RecordingEngine (a ScriptedMatcher), which
    // engine() (matcher()) answers while the worker lives.
    void useRecordingEngine();
    void useScriptedMatcher();
    RecordingEngine& engine() { return *m_Engine; }
    ScriptedMatcher& matcher() { return *m_Matcher; }

    ManualClock& clock() { return m_Clock; }
    RecordingCommandRunner& runner() { return *m_Runner; }
    std::vector<ze::funit::positioning::DeadReckoningData> records() const;
    size_t recordCount() const;
    // Only count the flat records (over drives of hours).
    void keepRecords(bool keep);
    int saves() const;
    // Makes every later save recommendation throw.
    void throwOnSave(bool on);

private:
    ManualClock m_Clock;
    std::shared_ptr<RecordingCommandRunner> m_Runner;
    ze::funit::positioning::PositioningWorkerOptions m_Options;
    std::string m_Error;
    RecordingEngine* m_Engine = nullptr;
    ScriptedMatcher* m_Matcher = nullptr;
    mutable std::mutex m_Mutex;
    std::vector<ze::funit::positioning::DeadReckoningData> m_Records;
    size_t m_RecordCount = 0;
    bool m_KeepRecords = true;
    int m_Saves = 0;
    bool m_ThrowOnSave = false;
};

// The log sink of the worker's programs: the results a worker logs (its
// contexts log every published Positioning.PosResult at DEBUG, as deployed)
// go to a callback; every message is serialised as a sink would, and all
// records are then dropped, so that memory stays flat over long drives.
//
// Example:
//   ze::test::LogRecording recording;        // a registry and levels
//   const auto tap = ze::test::ResultTap::install([&](const Positioning::PosResult& r) { ... });
class ResultTap : public ze::base::log::IMessageLogger {
public:
    using Observer = std::function<void(const Positioning::PosResult& result)>;

    // Makes a tap the process's sink (LogHelper::setMessageLogger).
    static boost::shared_ptr<ResultTap> install(Observer observer);
    explicit ResultTap(Observer observer) : m_Observer(std::move(observer)) {}

    void registerApplication(const boost::shared_ptr<ze::base::log::Anchor>&, int, int) override {}
    bool registerContext(const boost::shared_ptr<ze::base::log::Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        return true;
    }
    void logText(const boost::shared_ptr<ze::base::log::Anchor>&, const std::string&, const std::string&, int,
                 uint32_t, NDltTender::DltTender*) override {}
    void logMessage(const boost::shared_ptr<ze::base::log::Anchor>& context, int level,
                    const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) override;
    void logBinary(const boost::shared_ptr<ze::base::log::Anchor>&, uint32_t, const std::string&, int, uint32_t,
                   NDltTender::DltTender*) override {}

private:
    Observer m_Observer;
    std::mutex m_Mutex;
    std::string m_Bytes;  // reused, under the lock
};

// Replays a drive into a worker the way the positioning manager drives one:
// the samples up to the step's sensor time are delivered, then the step
// runs, and its answer sets the sensor time of the next step (the manager
// sleeps that long while the samples keep coming).
//
// Example:
//   ze::test::DriveReplay replay(drive, *worker, [&](const auto& samples) {
//       for (const auto& s : samples) ze::test::deliver(s, *worker);
//   });
//   replay.runUntil(drive.endMs());
class DriveReplay {
public:
    using Delivery = std::function<void(const std::vector<Positioning::SensorData>& samples)>;
    // Told after each step: its sensor time and the wait it answered.
    using StepObserver = std::function<void(uint32_t stepMs, uint32_t waitMs)>;

    DriveReplay(GridDrive& drive, ze::funit::positioning::IOneStepCallback& stepper, Delivery delivery);

    // Steps until the next step's time would pass untilMs.
    void runUntil(uint32_t untilMs, const StepObserver& onStep = {});
    // The sensor time of the next step.
    uint32_t now() const { return m_Now; }
    // A worker created anew takes the steps from here on.
    void setStepper(ze::funit::positioning::IOneStepCallback& stepper) { m_Stepper = &stepper; }
    void setDelivery(Delivery delivery) { m_Delivery = std::move(delivery); }

private:
    GridDrive& m_Drive;
    ze::funit::positioning::IOneStepCallback* m_Stepper;
    Delivery m_Delivery;
    uint32_t m_Now;
};

}  // namespace ze::test
