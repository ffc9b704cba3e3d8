/*
 * Provides what tests need to run the positioning worker under control. The harness collects
 * options, and create() builds a worker whose callbacks count and store into the harness, so the
 * harness must outlive it. The engine and matcher doubles note a call and pass it on to the real
 * class, and counters and notes sit behind mutexes for reading from another thread. A log tap
 * hands results to an observer, and the replay loop feeds a drive to the worker in sensor time.
 * The switches for the doubles must be set before create().
 */
#include "test/WorkerHarness.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <stdexcept>

#include "config/Configuration.h"
#include "log/LogHelper.h"
#include "test/TempDir.h"

namespace ze::test {

using ze::base::config::Configuration;

namespace {

// The databases of the process, written at first use and removed at exit.
struct Databases {
    // A write failure is reported in whichever test asks first. The object is built once, so later
    // tests get the same paths without a second attempt.
    Databases() {
        const std::vector<SyntheticRoad> roads = syntheticRoads(WorkerHarness::layout());
        std::string error;
        if (!writeLocalMapTileDatabase(m_Dir.path("grid.db"), syntheticLinks(roads), error)) {
            ADD_FAILURE() << error;
        }
        if (!writeTunnelTileDatabase(m_Dir.path("tunnel.db"), roads, error)) {
            ADD_FAILURE() << error;
        }
        m_LocalMap = m_Dir.path("grid.db");
        m_Tunnel = m_Dir.path("tunnel.db");
    }
    TempDir m_Dir;
    std::string m_LocalMap;
    std::string m_Tunnel;
};

const Databases& databases() {
    // Built on the first call, so a test that needs no database does not pay for writing one.
    static const Databases s_Databases;
    return s_Databases;
}

}  // namespace

// Starts no process: it keeps the arguments and reports success.
int RecordingCommandRunner::run(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Runs.push_back(argv);
    return 0;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::runs() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Runs;
}

// Takes m_Mutex, which is not recursive. Callers must have released it, which is why the setters
// that also store a sample close their lock in a block of its own.
void RecordingEngine::note(const char* kind) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Samples.emplace_back(kind);
}

void RecordingEngine::setGps(Sensors::Gps& sample) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copied before the engine runs, because the engine gets the sample by non-const reference
        // and could change it.
        m_LastGps = sample;
    }
    note("gps");
    SimpleDeadReckoning::setGps(sample);
}

void RecordingEngine::setOdometer(const Sensors::Odometer& sample) {
    note("odometer");
    SimpleDeadReckoning::setOdometer(sample);
}

void RecordingEngine::setAngularVelocity(const Sensors::AngularVelocity& sample) {
    note("angular_velocity");
    SimpleDeadReckoning::setAngularVelocity(sample);
}

void RecordingEngine::setAcceleration(const Sensors::Acceleration& sample) {
    note("acceleration");
    SimpleDeadReckoning::setAcceleration(sample);
}

void RecordingEngine::setExtSpeed(const Sensors::ExtSpeed& sample) {
    note("ext_speed");
    SimpleDeadReckoning::setExtSpeed(sample);
}

void RecordingEngine::setInstallationPosition(const Sensors::InstallationPosition& position) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_LastInstallationPosition = position;
    }
    note("installation_position");
    SimpleDeadReckoning::setInstallationPosition(position);
}

void RecordingEngine::setControl(const Sensors::Control& control) {
    note("control");
    SimpleDeadReckoning::setControl(control);
}

const Positioning::DeadReckoning& RecordingEngine::createResult() {
    // The engine's own result member, which the speed is written into
    // before the worker reads it (and the engine its update interval).
    auto& result = const_cast<Positioning::DeadReckoning&>(SimpleDeadReckoning::createResult());
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Results;
    // Without a set speed the engine's own value stays in the result. The lock covers the counter
    // and the override, not the result that the returned reference leads to.
    if (m_ResultSpeed) {
        result.set_speed(*m_ResultSpeed);
    }
    return result;
}

std::vector<std::string> RecordingEngine::samples() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Samples;
}

Sensors::Gps RecordingEngine::lastGps() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastGps;
}

Sensors::InstallationPosition RecordingEngine::lastInstallationPosition() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastInstallationPosition;
}

int RecordingEngine::results() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Results;
}

void RecordingEngine::setResultSpeed(std::optional<float> kmh) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ResultSpeed = kmh;
}

// Called ahead of the real method, so a call is on record even if that method throws.
void ScriptedMatcher::note(const char* call) {
    std::lock_guard<std::mutex> lock(m_NotesMutex);
    m_Calls.emplace_back(call);
}

void ScriptedMatcher::loadState(const Positioning::MapMatchState& state) {
    note("loadState");
    MapMatch::loadState(state);
}

void ScriptedMatcher::reset() {
    note("reset");
    MapMatch::reset();
}

void ScriptedMatcher::mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out,
                               ze::funit::positioning::MapFeedback& feedback) {
    note("mapMatch");
    MapMatch::mapMatch(dr, out, feedback);
}

Positioning::MapMatchState ScriptedMatcher::getState() {
    note("getState");
    return MapMatch::getState();
}

void ScriptedMatcher::resetOnDbUpdate() {
    note("resetOnDbUpdate");
    MapMatch::resetOnDbUpdate();
}

void ScriptedMatcher::setGps(Sensors::Gps& gps) {
    note("setGps");
    MapMatch::setGps(gps);
    // Added after the real matcher has run, so this entry is the last one. It changes the caller's
    // sample, and each further call on the same sample adds another.
    gps.mutable_gps_appraise()->add_match_position()->set_quality(42);
}

// The real matcher does its work, but its answer is dropped in favour of the scripted one. A
// negative m_ForcingFailures refuses for good, and a positive one refuses that many calls: 2 gives
// false, false, then true. The lock comes after note(), which takes the same mutex.
bool ScriptedMatcher::forceLinkPosition(const Positioning::LinkPosition& linkPosition) {
    note("forceLinkPosition");
    static_cast<void>(MapMatch::forceLinkPosition(linkPosition));
    std::lock_guard<std::mutex> lock(m_NotesMutex);
    if (m_ForcingFailures < 0) {
        return false;
    }
    if (m_ForcingFailures > 0) {
        --m_ForcingFailures;
        return false;
    }
    return true;
}

void ScriptedMatcher::setLaneChange(const Sensors::LaneChange& laneChange) {
    note("setLaneChange");
    MapMatch::setLaneChange(laneChange);
}

void ScriptedMatcher::setEtcData(const Sensors::EtcData& etcData) {
    note("setEtcData");
    MapMatch::setEtcData(etcData);
}

std::vector<std::string> ScriptedMatcher::calls() const {
    std::lock_guard<std::mutex> lock(m_NotesMutex);
    return m_Calls;
}

int ScriptedMatcher::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(m_NotesMutex);
    return static_cast<int>(std::count(m_Calls.begin(), m_Calls.end(), call));
}

void ScriptedMatcher::setForcingFailures(int failures) {
    std::lock_guard<std::mutex> lock(m_NotesMutex);
    m_ForcingFailures = failures;
}

const SyntheticLayout& WorkerHarness::layout() {
    static const SyntheticLayout s_Layout;
    return s_Layout;
}

// Corners as grid indices. Each lap ends at {0, 0}, where the next begins, so the start is listed
// once: two laps are 1 + 2 * 4 = 9 points. Zero laps leave just the start.
std::vector<std::pair<int, int>> WorkerHarness::loopRoute(int laps) {
    std::vector<std::pair<int, int>> route{{0, 0}};
    for (int lap = 0; lap < laps; ++lap) {
        route.insert(route.end(), {{6, 0}, {6, 6}, {0, 6}, {0, 0}});
    }
    return route;
}

// Unlike loopRoute(), which turns the same way at each corner, this one mixes left and right
// turns. A lap adds ten points.
std::vector<std::pair<int, int>> WorkerHarness::townRoute(int laps) {
    std::vector<std::pair<int, int>> route{{0, 0}};
    for (int lap = 0; lap < laps; ++lap) {
        route.insert(route.end(), {{2, 0}, {2, 2}, {4, 2}, {4, 3}, {6, 3}, {6, 5}, {4, 5}, {4, 6}, {0, 6}, {0, 0}});
    }
    return route;
}

// The pulse of 0.0412 m is 3 percent longer than the prescale of 0.04 in standardConfiguration(),
// and the gyroscope scale is 2 percent off 1. Changing either side changes how far off the car
// starts.
DriveSettings WorkerHarness::uncalibratedCar(double speed) {
    DriveSettings s;
    s.m_Speed = speed;
    s.m_CornerRadius = 20.0;
    s.m_Stops.m_StartSeconds = 20.0;
    s.m_StopEvery = 3;
    s.m_MetresPerPulse = 0.0412;
    s.m_GyroScale = 1.02;
    s.m_GyroBias = 0.4;
    s.m_GnssNoise = 3.0;
    s.m_GnssLatency = 200;
    return s;
}

const std::string& WorkerHarness::localMapDatabase() { return databases().m_LocalMap; }

const std::string& WorkerHarness::tunnelDatabase() { return databases().m_Tunnel; }

// The value of calibration_section names the section below it, so the two have to be renamed
// together. The first call also writes the databases.
std::string WorkerHarness::standardConfiguration() {
    return "[Positioning]\n"
           "localmap_database=" +
           localMapDatabase() +
           "\n"
           "[DR]\n"
           "calibration_section=Calibration\n"
           "[Calibration]\n"
           // Gyroscope samples turn counter-clockwise positive.
           "prescale_gyro=-0.001\n"
           "prescale_odometer=0.04\n";
}

WorkerHarness::WorkerHarness() : m_Runner(std::make_shared<RecordingCommandRunner>()) {}

// The configuration is shared by the process, so it is emptied here to keep it from reaching the
// next test.
WorkerHarness::~WorkerHarness() { Configuration::clear(); }

void WorkerHarness::configure(const std::string& text) {
    // Cleared first, so keys from an earlier text do not linger beside the new ones.
    Configuration::clear();
    Configuration::loadString(text);
}

std::shared_ptr<ze::funit::positioning::PositioningWorker> WorkerHarness::create(
    const Positioning::DeadReckoningState& deadReckoning, const Positioning::MapMatchState& mapMatch,
    const LocalMap::LocalMapState& localMap) {
    // Works on a copy, so later changes to m_Options do not reach a worker already built. The
    // clock goes in as a pointer to the harness's own, and moving that clock affects the running
    // worker.
    ze::funit::positioning::PositioningWorkerOptions options = m_Options;
    options.clock = &m_Clock;
    options.commandRunner = m_Runner;
    return ze::funit::positioning::PositioningWorker::create(
        0,
        [this] {
            bool fail = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                // Counted before the throw, so failed saves are included in saves().
                ++m_Saves;
                fail = m_ThrowOnSave;
            }
            if (fail) {
                throw std::runtime_error("save failed");
            }
        },
        deadReckoning, mapMatch, localMap,
        [this](const ze::funit::positioning::DeadReckoningData& record) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Counts even while records are not kept, so a long drive can be counted without
            // storing it.
            ++m_RecordCount;
            if (m_KeepRecords) {
                m_Records.push_back(record);
            }
        },
        m_Error, options);
}

std::vector<ze::funit::positioning::DeadReckoningData> WorkerHarness::records() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Records;
}

size_t WorkerHarness::recordCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RecordCount;
}

void WorkerHarness::keepRecords(bool keep) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_KeepRecords = keep;
}

// m_Engine is set when the factory runs and does not own the engine, which is handed over to the
// caller. It must not be used after that engine is destroyed, and a further run of the factory
// points it at the new one.
void WorkerHarness::useRecordingEngine() {
    m_Options.engine = [this](int, ze::funit::positioning::PersistencyRecommendationCallback save) {
        auto engine = std::make_unique<RecordingEngine>(std::move(save), m_Clock);
        m_Engine = engine.get();
        return engine;
    };
}

void WorkerHarness::useScriptedMatcher() {
    m_Options.matcher = [this](ze::funit::positioning::ILocalMap& localMap) {
        auto matcher = std::make_unique<ScriptedMatcher>(localMap);
        // A borrowed pointer with the same limits as m_Engine.
        m_Matcher = matcher.get();
        return matcher;
    };
}

int WorkerHarness::saves() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Saves;
}

void WorkerHarness::throwOnSave(bool on) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ThrowOnSave = on;
}

boost::shared_ptr<ResultTap> ResultTap::install(Observer observer) {
    const auto tap = boost::make_shared<ResultTap>(std::move(observer));
    ze::base::log::LogHelper::setMessageLogger(tap);
    return tap;
}

// Each message is serialized, whatever its type, and m_Bytes holds the last one. The partial form
// accepts messages with required fields unset. The observer runs with m_Mutex held, so it must not
// log a message through this tap itself, or it would deadlock.
void ResultTap::logMessage(const boost::shared_ptr<ze::base::log::Anchor>&, int,
                           const google::protobuf::MessageLite& message, NDltTender::DltTender*) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Bytes.clear();
    static_cast<void>(message.AppendPartialToString(&m_Bytes));
    if (const auto* result = dynamic_cast<const Positioning::PosResult*>(&message); result != nullptr && m_Observer) {
        m_Observer(*result);
    }
}

// Keeps the drive and the stepper by reference and pointer, so both must outlive the replay.
DriveReplay::DriveReplay(GridDrive& drive, ze::funit::positioning::IOneStepCallback& stepper, Delivery delivery)
    : m_Drive(drive), m_Stepper(&stepper), m_Delivery(std::move(delivery)), m_Now(drive.startMs()) {}

// Delivers the samples due by m_Now before each step, then moves on by the wait the step returns.
// The end is included: from 1000 with waits of 100, runUntil(1200) steps at 1000, 1100 and 1200
// and leaves m_Now at 1300. The next call goes on from there, so a drive can be run in parts.
void DriveReplay::runUntil(uint32_t untilMs, const StepObserver& onStep) {
    while (m_Now <= untilMs) {
        m_Delivery(m_Drive.samplesUntil(m_Now));
        const uint32_t wait = m_Stepper->oneStep();
        if (onStep) {
            // Gets the time of the step just done, before m_Now moves on.
            onStep(m_Now, wait);
        }
        // A step that answers 0 would never let sensor time pass.
        m_Now += wait != 0 ? wait : 1;
    }
}

}  // namespace ze::test
