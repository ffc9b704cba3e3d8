#pragma once

// PositioningWorker: the positioning pipeline of one process. It owns the
// dead-reckoning engine, the local map with its map-data source, the map
// matcher, the positioning service's server and the one-shot setter of the
// system clock. Sensor samples come in (IPC samples through the sensor
// client as ISensorResult, the host's samples as setSensorData, ready-made
// solutions as setExternalDeadReckoning); the periodic step (oneStep)
// advances the engine to the newest sensor time and, when a result is due,
// matches it to the map, feeds the match back into the engine, sends the
// Positioning.PosResult as "eventPosResult" to the attached clients, logs it
// and hands a flat DeadReckoningData record to the result callback.
//
// Configuration, read once at creation:
//   "DR"          "frequence" (Hz, 0 or absent: 10; base interval 1000 / f
//                 ms), "mode" (2: the simple engine, else the calibrating
//                 one), "simulation", "setdatetime", "movement_start_offset",
//                 "pitch_delay", "debug_calibration", "calibration_uid",
//                 "calibration_section" (a section of calibration and
//                 installation-position keys)
//   "Positioning" the map-data source: "localmap_host" with a "localmap_port"
//                 not 0 (the local-map service), else "tunnel_database" when
//                 the key is present, else "localmap_database"; also
//                 "enhancement_database", "tunnel_only",
//                 "drstatus_use_system_timestamps" (default true: flat
//                 records carry the monotonic clock in ms)
//
// Results: a step makes one when a client attached or a gap of more than
// 1000 ms showed in the sensor times (the publish request), when the engine
// says one is due (more than 499 ms of sensor time since its last), or
// while the engine's update interval (2 m at 10 km/h or more, 1 m from
// 5 km/h) is not shorter than the base interval, which the step then
// answers instead. External solutions take over from the engine's results
// until 60000 ms of the monotonic clock pass without one. A result whose
// header timestamp is not newer than the last flat record's goes out over
// IPC but not to the result callback. The samples of a result travel in it;
// at most kMaxPendingSamples wait for one (the oldest go first, with a
// limited warning).
//
// Threads: every entry that touches the engine, the matcher, the pending
// result or the default position takes the worker's recursive mutex for its
// whole body; the step (the manager's tracking job), the sensor client's and
// the server's socket threads and the manager's service agent all meet
// there. Under it the worker calls the matcher and the local map, so the
// lock order is worker, matcher, local map; the save recommendation, the
// result callback and the IPC send run under it too. dbChanged (the local
// map's thread) and requestPublish (the server's thread) only set atomic
// flags that the next step reads; the fingerprint operations rely on the
// local map's own lock.
//
// Failure paths: create answers null with the reason in `error` when the
// configuration yields no local map (no source configured, or a configured
// database that does not exist; the error lines are logged). A port that
// cannot be opened, or a local-map service transport that cannot be built,
// logs its "- ABORT!" line and calls the start-up failure hook, which by
// default waits one second and stops the process (a required socket);
// a hook that returns makes create answer null. A throwing save
// recommendation is caught and logged. Bad samples are the engine's and
// the matcher's to refuse; none ends the worker.
//
// Lifetime: created once by the positioning manager after it has read the
// three stored states, before its first step and before it creates the
// sensor client. Destruction stops the server first, then deletes the
// matcher, the local map and the engine.
//
// Example:
//   std::string error;
//   const std::shared_ptr<PositioningWorker> worker = PositioningWorker::create(
//       port, [this] { save(); }, drState, mmState, lmState,
//       [this](const DeadReckoningData& r) { publish(r); }, error);
//   if (!worker) { /* start fails with `error` */ }
//   worker->setSensorData(sample);                 // service agent
//   clock.sleepForMs(worker->oneStep());           // tracking job
//   worker->saveStates(dr, mm, lm);                // on a save

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeadReckoning/DeadReckoningBase.h"
#include "DeadReckoning/ExternalDeadReckoning.h"
#include "LocalMap/IDbChangedHook.h"
#include "LocalMap/ILocalMap.h"
#include "MapMatch/IMapMatch.h"
#include "Positioning/CommandRunner.h"
#include "Positioning/DeadReckoningData.h"
#include "Positioning/IOneStepCallback.h"
#include "Positioning/IPositioningService.h"
#include "Positioning/PositioningServer.h"
#include "Positioning/SetSystemTime.h"
#include "Sensors/ISensorResult.h"
#include "basics/NoCopy.h"
#include "config/Configuration.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/Clock.h"
#include "os/Mutex.h"
#include "positioning/LocalMap.pb.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

// What tests (and a host with its own clock) change in a worker; the
// defaults are what the service runs with.
struct PositioningWorkerOptions {
    // Told the "- ABORT!" line of a required socket that failed; the default
    // waits one second on the worker's clock and stops the process.
    using StartupFailure = std::function<void(const std::string& line)>;
    // Makes the matcher over the worker's local map.
    using MatcherFactory = std::function<std::unique_ptr<IMapMatch>(ILocalMap& localMap)>;
    // Makes the engine for "DR", "mode", with the guarded save
    // recommendation.
    using EngineFactory =
        std::function<std::unique_ptr<DeadReckoningBase>(int mode, PersistencyRecommendationCallback save)>;

    // Monotonic time: the 60 s hand-back, default-position results, flat
    // record timestamps, the engine's audits, the start-up failure's pause
    // and the local-map service client's reconnection pauses. Null:
    // Clock::current().
    ze::base::os::Clock* clock = nullptr;
    // Runs the clock setter's program; null: the real one.
    std::shared_ptr<ICommandRunner> commandRunner;
    StartupFailure startupFailure;
    // Null: MapMatch.
    MatcherFactory matcher;
    // Null: createDeadReckoning on the clock.
    EngineFactory engine;
};

class PositioningWorker final : public IOneStepCallback,
                                public ISensorResult,
                                public IDbChangedHook,
                                public IPositioningService,
                                private ze::base::basics::NoCopy {
public:
    // The flat record of each new result, under the worker's mutex.
    using ResultCallback = std::function<void(const DeadReckoningData&)>;
    using StartupFailure = PositioningWorkerOptions::StartupFailure;
    using MatcherFactory = PositioningWorkerOptions::MatcherFactory;
    using EngineFactory = PositioningWorkerOptions::EngineFactory;
    using Options = PositioningWorkerOptions;

    // Samples waiting for a result at most.
    static constexpr int kMaxPendingSamples = 2000;
    // Local map radii: requested around the vehicle, and refreshed beyond.
    static constexpr uint32_t kRequestRadius = 500;
    static constexpr uint32_t kUpdateRadius = 300;
    // Forced link positions that fail are tried again at this many steps.
    static constexpr int kLinkPositionRetries = 10;
    // External solutions hold the engine's results back this long.
    static constexpr uint32_t kExternalHoldMs = 60000;
    // Sensor-time gaps beyond it make a result at the next step.
    static constexpr uint32_t kSensorGapMs = 1000;
    // In simulation mode, a sensor-time jump beyond it is not caught up
    // step by step.
    static constexpr uint32_t kSimulationCatchUpMs = 10000;

    // Opens the positioning service on `port` (0: a free one) and builds the
    // pipeline from the configuration and the stored states (empty messages
    // when none were stored). Null, with the reason in `error`, when it
    // cannot run (see the failure paths above). Both callbacks may be empty.
    [[nodiscard]] static std::shared_ptr<PositioningWorker> create(
        uint16_t port, PersistencyRecommendationCallback saveRecommendation,
        const Positioning::DeadReckoningState& deadReckoningState, const Positioning::MapMatchState& mapMatchState,
        const LocalMap::LocalMapState& localMapState, ResultCallback resultCallback, std::string& error,
        const Options& options = Options());
    ~PositioningWorker() override;

    // The port the positioning service listens on.
    uint16_t getPort() const { return m_Server.getPort(); }

    // IOneStepCallback: applies a pending map-database change and retries a
    // forced link position, advances the engine and makes a result when
    // due; answers the milliseconds until the next step.
    uint32_t oneStep() override;

    // ISensorResult: the sensor service's samples, each kept for the next
    // result. GNSS is appraised by the matcher before the engine takes it
    // and sets the system clock once; GNSS, odometer, gyroscope,
    // acceleration, barometer, temperature and magnetic field have their
    // timestamps tested; installation position, external speed and control
    // reach the engine too; the other kinds are only kept.
    void setGps(const Sensors::Gps& gps) override;
    void setOdometer(const Sensors::Odometer& odometer) override;
    void setAngularVelocity(const Sensors::AngularVelocity& angularVelocity) override;
    void setAcceleration(const Sensors::Acceleration& acceleration) override;
    void setBarometer(const Sensors::Barometer& barometer) override;
    void setTemperatur(const Sensors::Temperatur& temperatur) override;
    void setMagneticField(const Sensors::MagneticField& magneticField) override;
    void setCan(const Sensors::Can& can) override;
    // Also the positioning service's "setSensorsInstPos": the engine gets a
    // copy whose entries are marked as received (status 2).
    void setInstallationPosition(const Sensors::InstallationPosition& installationPosition) override;
    void setExtSpeed(const Sensors::ExtSpeed& extSpeed) override;
    void setControl(const Sensors::Control& control) override;
    void setUBloxADRInfo(const Sensors::UBloxADRInfo& info) override;
    void setClamps(const Sensors::Clamps& clamps) override;
    void setSeats(const Sensors::Seats& seats) override;
    void setLights(const Sensors::Lights& lights) override;
    void setWipers(const Sensors::Wipers& wipers) override;
    void setFuel(const Sensors::Fuel& fuel) override;
    void setSteering(const Sensors::Steering& steering) override;
    void setEnvironment(const Sensors::Environment& environment) override;

    // The host's sample: kept whole; the first of acceleration, angular
    // velocity, odometer and GNSS it holds reaches the engine. No matcher
    // appraisal, timestamp test or clock setting.
    void setSensorData(const Positioning::SensorData& sample);
    // A host's ready-made solution: completed, matched and published in place
    // of the engine's results, which are held back until kExternalHoldMs
    // pass without another.
    void setExternalDeadReckoning(const Positioning::DeadReckoning& sample);

    // IPositioningService.
    // The next step makes a result whatever the engine says.
    void requestPublish() override;
    // Where results without a position are placed (altitude 0); no result.
    void setDefaultPosition(const ze::nav::geo::Wgs84& position, float heading) override;
    // Restarts the engine there with the matcher reset, recommends a save and
    // publishes at once.
    void setPosition(const Base::Position& position, float heading) override;
    // Forces the vehicle onto the link position; a matcher that does not
    // hold the link yet is asked again at each of the next
    // kLinkPositionRetries steps, after which the engine alone is placed on
    // the link's point. Success or that last resort restarts the engine
    // there, recommends a save and publishes at once.
    void setLinkPosition(const Positioning::LinkPosition& linkPosition) override;
    // Kept in the next result and handed to the matcher.
    void setLaneChange(const Sensors::LaneChange& laneChange) override;
    void setEtcData(const Sensors::EtcData& etcData) override;

    // IDbChangedHook: the map database changed; the next step resets the
    // matcher for it. Any thread.
    void dbChanged() override;

    // The manager's commands and saves.
    // The engine's calibration and the matcher's state to defaults; a save is
    // recommended; nothing is published.
    void resetCalibration();
    // Calibration, matcher and local map reset; a save is recommended and a
    // result published at once.
    void resetPositioning();
    // The three states to store (mirrored into the log as "Saved").
    void saveStates(Positioning::DeadReckoningState& deadReckoning, Positioning::MapMatchState& mapMatch,
                    LocalMap::LocalMapState& localMap);
    Positioning::DeadReckoningState getDeadReckoningState();
    // Asks the map source for its fingerprint; a changed one arrives later as
    // dbChanged.
    void requestDbFingerprint();
    std::string getDbFingerprint();

    // The installation-position keys of a configuration section into the
    // calibration: "acc3d_posx/y/z" (cm) below 10000, "acc3d_angle_*" and
    // "gyro3d_angle_*" (degrees) below 10000.0; a taken entry is marked as
    // configured (status 1).
    void readInstallationPosition(Positioning::Calibration& calibration, const ze::base::config::Section& section);

    // The sensor time of the sample the sensor inputs took last (under the
    // worker's mutex, from any thread): a test that feeds the sensor service
    // knows from it that its samples have arrived.
    uint32_t latestSensorTime() const;

    // Read-outs for diagnostics and tests, while no other thread enters the
    // worker.
    const DeadReckoningBase& deadReckoning() const { return *m_DeadReckoning; }
    uint32_t getBaseInterval() const { return m_BaseInterval; }

private:
    PositioningWorker(PersistencyRecommendationCallback saveRecommendation, ResultCallback resultCallback,
                      const Options& options);

    // Construction after the server listens.
    [[nodiscard]] bool listen(uint16_t port);
    [[nodiscard]] bool init(const Positioning::DeadReckoningState& deadReckoningState,
                            const Positioning::MapMatchState& mapMatchState,
                            const LocalMap::LocalMapState& localMapState, std::string& error);
    [[nodiscard]] bool createLocalMap(const LocalMap::LocalMapState& localMapState, std::string& error);
    void configureCalibration();
    void readCalibrationSection(Positioning::Calibration& calibration, const ze::base::config::Section& section);
    void failStartup(const std::string& line);

    // The step and the results.
    void handleDeadReckoningResult(const Positioning::DeadReckoning& result);
    void processDeadReckoningResult(const Positioning::DeadReckoning& result);
    // Whether a step (or the simulation driver) makes a result now.
    bool isResultWanted() const;
    void updateLongInterval();
    void runSimulation(uint32_t sensorTime);
    // Sends and logs m_Result; hands the flat record on when newer.
    void publish(uint32_t inputTimestamp, const Positioning::DeadReckoning& dr);

    // The sensor inputs.
    // A new element of the pending result, dropping the oldest at the cap.
    Positioning::SensorData& addSample();
    void handleSensorTimestamp(uint32_t sensorTime);

    // The service operations.
    void resetEngineToLinkPosition(const Positioning::LinkPosition& linkPosition);
    void recommendSave();

    uint32_t monotonicMs() const;

    ze::base::os::Clock& m_Clock;
    ze::base::log::ContextStandard m_Log;
    // The results, logged while a client is connected.
    ze::base::log::ContextStandard m_ResultLog;
    mutable ze::base::os::Mutex m_Mutex;
    PersistencyRecommendationCallback m_SaveRecommendation;
    StartupFailure m_StartupFailure;
    MatcherFactory m_MatcherFactory;
    EngineFactory m_EngineFactory;
    PositioningServer m_Server;
    std::unique_ptr<ILocalMap> m_LocalMap;
    std::unique_ptr<DeadReckoningBase> m_DeadReckoning;
    std::unique_ptr<IMapMatch> m_MapMatch;
    ExternalDeadReckoning m_ExternalDeadReckoning;
    // The samples since the last result and, while one is made, its parts.
    Positioning::PosResult m_Result;
    bool m_DebugCalibration = false;
    bool m_Simulation = false;
    uint32_t m_BaseInterval = 100;
    // The engine's update interval after the last result when not shorter
    // than the base interval, else 0.
    uint32_t m_LongInterval = 0;
    uint32_t m_SimulationClock = 0;
    ze::nav::geo::Wgs84 m_DefaultPosition;
    float m_DefaultHeading = 0.0f;
    SetSystemTime m_SystemTime;
    // Sensor ms: the newest sample's when the last result was made, and the
    // newest timestamp-tested sample's.
    uint32_t m_LastResultTime = 0;
    uint32_t m_LatestSensorTime = 0;
    std::atomic<bool> m_PublishRequest{false};
    ResultCallback m_ResultCallback;
    // Header timestamp of the result last handed to the callback.
    uint32_t m_LastFlatTimestamp = 0;
    std::atomic<bool> m_DbChangeRequest{false};
    Positioning::LinkPosition m_PendingLinkPosition;
    int m_LinkPositionRetries = 0;
    // Monotonic ms of the last external solution; 0 while the engine's
    // results are published.
    uint32_t m_LastExternalMs = 0;
    bool m_UseSystemTimestamps = true;
    // Takes the engine's measurement records at every result, so that they
    // do not pile up while debug calibration is off.
    Positioning::Calibration m_TakenCalibration;
    ze::base::log::LimitExponentially m_DroppedSampleLimiter;
};

}  // namespace ze::funit::positioning
