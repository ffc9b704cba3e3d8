// The worker's construction, configuration and map-data source, and its
// service operations. The step and the results are in
// PositioningWorkerStep.cpp, the sensor inputs in PositioningWorkerSensors.cpp.
#include "Positioning/PositioningWorker.h"

#include <boost/make_shared.hpp>

#include <cinttypes>
#include <exception>
#include <utility>

#include "DeadReckoning/DeadReckoningFactory.h"
#include "LocalMap/LocalMapClient.h"
#include "LocalMap/LocalMapDatabaseRequest.h"
#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/TunnelLocalMapDataRequest.h"
#include "MapMatch/LinkPosition.h"
#include "MapMatch/MapMatch.h"
#include "basics/Fatal.h"
#include "common/InstallationPosition.h"
#include "os/File.h"
#include "persistency/FilePersistency.h"

namespace ze::funit::positioning {

using ze::base::config::Configuration;
using ze::base::config::Section;
using ze::base::os::MutexLocker;

namespace {

constexpr const char* kDrSection = "DR";
constexpr const char* kPositioningSection = "Positioning";
// Taken when the configured frequency is absent or 0; it gives a base interval of 100 ms.
constexpr unsigned kDefaultFrequency = 10;
// The results' own context: fatal and the flag bits only, so that results
// are logged there only where the levels are raised.
constexpr unsigned kResultLogMask = 3336;
// Above it the base interval would be 0 ms and the tracking job would spin.
constexpr unsigned kMaxFrequency = 1000;
// Installation-position values at or above these leave the calibration's.
constexpr int kUnsetOffset = 10000;
constexpr float kUnsetAngle = 10000.0f;
// Status of an installation-position entry taken from configuration.
constexpr uint32_t kFromConfiguration = 1;

// Returns a reference and copies nothing, so a clock given in the options stays the caller's.
ze::base::os::Clock& clockOf(const PositioningWorker::Options& options) {
    return options.clock != nullptr ? *options.clock : ze::base::os::Clock::current();
}

std::shared_ptr<ICommandRunner> runnerOf(const PositioningWorker::Options& options) {
    return options.commandRunner ? options.commandRunner : std::make_shared<SpawnCommandRunner>();
}

// Called from the constructor's initialiser list, so the configuration has to be loaded before a
// worker is created. Without the key the mode is 0.
unsigned systemTimeMode() {
    return static_cast<unsigned>(Configuration::getSection(kDrSection).getInt("setdatetime", 0));
}

// The three states in the log, in the order the service has always
// written them.
void mirrorStates(ze::base::log::Context& log, const char* name, const LocalMap::LocalMapState& localMap,
                  const Positioning::DeadReckoningState& deadReckoning, const Positioning::MapMatchState& mapMatch) {
    ze::base::persistency::FilePersistency mirror(name, log);
    mirror.log(localMap);
    mirror.log(deadReckoning);
    mirror.log(mapMatch);
}

// A save that throws must not unwind through the engine or a sensor
// thread.
void recommendGuarded(const PersistencyRecommendationCallback& save, ze::base::log::Context& log) {
    // Having no callback is allowed and is not logged as an error.
    if (!save) {
        return;
    }
    try {
        save();
    } catch (...) {
        log.error("PersistencyRecommendationCallback: Caught exception!");
    }
}

}  // namespace

// Opens the port first and builds the map source, matcher and engine afterwards, so an occupied
// port is found before any of that work. On failure the result is null, and dropping the
// half-built worker runs its destructor, which stops the server again.
std::shared_ptr<PositioningWorker> PositioningWorker::create(
    uint16_t port, PersistencyRecommendationCallback saveRecommendation,
    const Positioning::DeadReckoningState& deadReckoningState, const Positioning::MapMatchState& mapMatchState,
    const LocalMap::LocalMapState& localMapState, ResultCallback resultCallback, std::string& error,
    const Options& options) {
    error.clear();
    std::shared_ptr<PositioningWorker> worker(
        new PositioningWorker(std::move(saveRecommendation), std::move(resultCallback), options));
    if (!worker->listen(port)) {
        error = "the positioning service's port " + std::to_string(port) + " cannot be opened";
        return nullptr;
    }
    // The server is already running here although matcher and engine do not exist yet, which is
    // why the service operations that use them test both pointers.
    if (!worker->init(deadReckoningState, mapMatchState, localMapState, error)) {
        return nullptr;
    }
    return worker;
}

PositioningWorker::PositioningWorker(PersistencyRecommendationCallback saveRecommendation,
                                     ResultCallback resultCallback, const Options& options)
    : m_Clock(clockOf(options)),
      m_Log("ze::funit::positioning::PositioningWorker", ze::base::log::kDefaultMask),
      m_ResultLog("ze::funit::positioning::PositioningWorker::Result", kResultLogMask),
      m_SaveRecommendation(std::move(saveRecommendation)),
      m_StartupFailure(options.startupFailure),
      m_MatcherFactory(options.matcher),
      m_EngineFactory(options.engine),
      m_Server(this),
      m_SystemTime(systemTimeMode(), runnerOf(options)),
      m_ResultCallback(std::move(resultCallback)),
      m_UseSystemTimestamps(
          Configuration::getSection("positioning").getBool("drstatus_use_system_timestamps", true)) {}

PositioningWorker::~PositioningWorker() {
    // No request of the service reaches a worker that is going.
    m_Server.stop();
    // The matcher works on the local map without owning it, so it has to go first. The engine's
    // save callback points to m_Log, so the engine is released here while the log still exists.
    m_MapMatch.reset();
    m_LocalMap.reset();
    m_DeadReckoning.reset();
}

// With a startupFailure handler the call returns, and the caller has to report the failure itself,
// as listen and createLocalMap do. Without one the process waits a second and ends in the fatal
// assertion.
void PositioningWorker::failStartup(const std::string& line) {
    m_Log.error("%s", line.c_str());
    if (m_StartupFailure) {
        m_StartupFailure(line);
        return;
    }
    m_Clock.sleepForMs(1000);
    ZE_ASSERT_FATAL_AS(false, "required socket", line.c_str());
}

bool PositioningWorker::listen(uint16_t port) {
    if (m_Server.listen(port)) {
        return true;
    }
    // The text needs at most 68 characters with a five-digit port, so it fits.
    char line[128];
    std::snprintf(line, sizeof line, "ERROR opening Positioning SocketServerAdapter at port %d - ABORT!",
                  static_cast<int>(port));
    failStartup(line);
    return false;
}

// The order follows the dependencies: the matcher needs the local map, and the calibration needs
// the engine. The first part that cannot be built ends the start with false, and what has been
// built so far is left to the destructor.
bool PositioningWorker::init(const Positioning::DeadReckoningState& deadReckoningState,
                             const Positioning::MapMatchState& mapMatchState,
                             const LocalMap::LocalMapState& localMapState, std::string& error) {
    const Section positioning = Configuration::getSection(kPositioningSection);
    const Section dr = Configuration::getSection(kDrSection);

    mirrorStates(m_Log, "Loaded", localMapState, deadReckoningState, mapMatchState);

    m_Simulation = dr.getBool("simulation", false);
    if (m_Simulation) {
        m_Log.debug("Start PositioningWorker in Simulation mode");
    }
    // An absent key and a configured 0 are treated alike; both take the default.
    unsigned frequency = dr.getUInt("frequence", 0);
    if (frequency == 0) {
        frequency = kDefaultFrequency;
    } else if (frequency > kMaxFrequency) {
        m_Log.error("frequence=%u Hz is above %u Hz, taking %u Hz", frequency, kMaxFrequency, kMaxFrequency);
        frequency = kMaxFrequency;
    }
    // Integer division drops the fraction: 10 Hz gives 100 ms, 30 Hz gives 33 ms, and a configured
    // 1500 Hz is first cut to 1000 Hz and gives 1 ms.
    m_BaseInterval = 1000 / frequency;
    m_Log.debug("Start PositioningWorker with update frequence=%u Hz", frequency);
    // The switch has no effect beyond this log line; the start goes on as usual.
    if (positioning.getBool("tunnel_only", false)) {
        m_Log.error("Start PositioningWorker in tunnel_only mode not supported");
    }

    if (!createLocalMap(localMapState, error)) {
        return false;
    }
    // A given factory takes the place of the built-in matcher. Either way the matcher refers to
    // the map owned here, so m_LocalMap must not be replaced while the matcher lives.
    m_MapMatch = m_MatcherFactory ? m_MatcherFactory(*m_LocalMap) : std::make_unique<MapMatch>(m_LocalMap.get());
    if (!m_MapMatch) {
        error = "no map matcher";
        m_Log.error("%s", error.c_str());
        return false;
    }
    // The engine recommends saves through the same guard as the worker.
    PersistencyRecommendationCallback save = m_SaveRecommendation;
    // The lambda holds its own copy of the callback but only a pointer to the log, so it must not
    // outlive this worker.
    ze::base::log::Context* log = &m_Log;
    PersistencyRecommendationCallback guarded = [save, log] { recommendGuarded(save, *log); };
    const int mode = dr.getInt("mode", 0);
    m_DeadReckoning = m_EngineFactory ? m_EngineFactory(mode, std::move(guarded))
                                      : createDeadReckoning(mode, std::move(guarded), m_Clock);
    if (!m_DeadReckoning) {
        error = "no dead-reckoning engine";
        m_Log.error("%s", error.c_str());
        return false;
    }
    m_DeadReckoning->start(deadReckoningState, false);
    m_DeadReckoning->setStartMovementOffset(dr.getFloat("movement_start_offset", 0.0f));
    // The delay is a static setting of LinkPosition and not part of this worker. Without the key,
    // whatever value is in force stays.
    if (dr.hasValue("pitch_delay")) {
        LinkPosition::setPitchDelay(dr.getUInt("pitch_delay", LinkPosition::kDefaultPitchDelay));
    }
    m_MapMatch->loadState(mapMatchState);
    m_DebugCalibration = dr.getBool("debug_calibration", false);
    configureCalibration();
    return true;
}

// Picks one map source in a fixed order: the network client, then the tunnel database, then the
// local-map database. The client needs both host and port, so a host with port 0 falls through to
// the databases. The presence of a key decides, not the file: a tunnel_database naming a missing
// file fails the start even if localmap_database would be usable.
bool PositioningWorker::createLocalMap(const LocalMap::LocalMapState& localMapState, std::string& error) {
    const Section positioning = Configuration::getSection(kPositioningSection);
    const std::string enhancement = positioning.getString("enhancement_database", "");
    const std::string host = positioning.getString("localmap_host", "");
    const uint16_t port = positioning.getValue("localmap_port").getUInt16(0, 0);

    if (!host.empty() && port != 0) {
        const auto client = boost::make_shared<LocalMapClient>();
        // The local map becomes the client's sink before the first answer
        // can come.
        m_LocalMap = std::make_unique<LocalMapImpl>(kRequestRadius, kUpdateRadius, client, localMapState, this,
                                                    enhancement);
        if (!client->connect(host, port, m_Clock)) {
            // snprintf cuts a very long host name to fit the buffer, so the message can be
            // shortened while connect has used the full name.
            char line[320];
            std::snprintf(line, sizeof line, "ERROR opening LocalMap SocketClientAdapter %s:%d - ABORT!",
                          host.c_str(), static_cast<int>(port));
            failStartup(line);
            // The local map was created before connecting, so a failed connection has to take it
            // back.
            m_LocalMap.reset();
            error = line;
            return false;
        }
        return true;
    }

    boost::shared_ptr<ILocalMapDataRequest> source;
    if (positioning.hasValue("tunnel_database")) {
        const std::string path = positioning.getString("tunnel_database", "");
        if (ze::base::os::File::exists(path)) {
            source = TunnelLocalMapDataRequest::create(path);
        } else {
            m_Log.error("Tunnel-DB path '%s' not existing", path.c_str());
            error = "the tunnel database '" + path + "' does not exist";
        }
    } else if (positioning.hasValue("localmap_database")) {
        const std::string path = positioning.getString("localmap_database", "");
        if (ze::base::os::File::exists(path)) {
            source = LocalMapDatabaseRequest::create(path);
        } else {
            m_Log.error("Export-Local-Map-DB path '%s' not existing", path.c_str());
            error = "the local-map database '" + path + "' does not exist";
        }
    } else {
        error = "no map-data source: section \"Positioning\" names no localmap_host with localmap_port, "
                "tunnel_database or localmap_database";
        m_Log.error("%s", error.c_str());
    }
    if (!source) {
        return false;
    }
    m_LocalMap =
        std::make_unique<LocalMapImpl>(kRequestRadius, kUpdateRadius, source, localMapState, this, enhancement);
    return true;
}

// Starts from the engine's own default calibration and overwrites only what the configuration
// names, so each key left out keeps the engine's value. If the section is missing, that is logged,
// and the defaults are still installed, with the configured uid if there is one. Needs
// m_DeadReckoning to exist.
void PositioningWorker::configureCalibration() {
    const Section dr = Configuration::getSection(kDrSection);
    Positioning::Calibration calibration;
    m_DeadReckoning->getDefaultCalibration(calibration);
    const unsigned uid = dr.getUInt("calibration_uid", 0);
    if (uid != 0) {
        calibration.set_calibration_uid(uid);
    }
    const std::string name = dr.getString("calibration_section", "");
    if (Configuration::hasSection(name)) {
        const Section section = Configuration::getSection(name);
        readCalibrationSection(calibration, section);
        readInstallationPosition(calibration, section);
    } else {
        m_Log.error("calibration_section \"%s\" not existing", name.c_str());
    }
    // The same merged calibration becomes the engine's default first and then its current one.
    m_DeadReckoning->setDefaultCalibration(calibration);
    m_DeadReckoning->setCalibration(calibration, true);
}

// For origins and numbers a 0 means not configured, so a key set to 0 leaves the calibration's
// value as it is. The small lambdas pair each key with the setter it feeds.
void PositioningWorker::readCalibrationSection(Positioning::Calibration& calibration, const Section& section) {
    Sensors::SensorOrigin& origin = *calibration.mutable_sensor_origin();
    const auto originOf = [&](const char* key, void (Sensors::SensorOrigin::*set)(Sensors::Origin)) {
        const int value = section.getInt(key, 0);
        if (value != 0) {
            (origin.*set)(static_cast<Sensors::Origin>(value));
        }
    };
    originOf("origin_gps", &Sensors::SensorOrigin::set_gps);
    originOf("origin_odometer", &Sensors::SensorOrigin::set_odometer);
    originOf("origin_angular_velocity", &Sensors::SensorOrigin::set_angular_velocity);
    originOf("origin_acceleration", &Sensors::SensorOrigin::set_acceleration);

    // This limit goes straight to the engine, not into the calibration, and is set even without
    // its key, then to 100000.
    m_DeadReckoning->setYawRateAbsMax(section.getInt("yaw_rate_abs_max", 100000));

    const auto doubleOf = [&](const char* key, void (Positioning::Calibration::*set)(double)) {
        // Read as float and widened afterwards, so the result has float precision: a configured
        // 0.1 arrives as about 0.1000000015.
        const float value = section.getFloat(key, 0.0f);
        if (value != 0.0f) {
            (calibration.*set)(static_cast<double>(value));
        }
    };
    doubleOf("prescale_gyro", &Positioning::Calibration::set_prescale_gyro);
    doubleOf("prescale_gyro_bias", &Positioning::Calibration::set_prescale_gyro_bias);
    doubleOf("prescale_odometer", &Positioning::Calibration::set_prescale_odometer);

    const auto floatOf = [&](const char* key, void (Positioning::Calibration::*set)(float)) {
        const float value = section.getFloat(key, 0.0f);
        if (value != 0.0f) {
            (calibration.*set)(value);
        }
    };
    floatOf("gps_update_speed_threshold", &Positioning::Calibration::set_gps_update_speed_threshold);
    floatOf("gps_update_distance_threshold", &Positioning::Calibration::set_gps_update_distance_threshold);
    floatOf("speed_signal_confidence_limit", &Positioning::Calibration::set_speed_signal_confidence_limit);
    floatOf("wheel_data_update_rate", &Positioning::Calibration::set_wheel_data_update_rate);

    const auto unsignedOf = [&](const char* key, void (Positioning::Calibration::*set)(uint32_t)) {
        const unsigned value = section.getUInt(key, 0);
        if (value != 0) {
            (calibration.*set)(value);
        }
    };
    unsignedOf("update_queue_milage", &Positioning::Calibration::set_update_queue_milage);
    unsignedOf("update_queue_size", &Positioning::Calibration::set_update_queue_size);
    unsignedOf("gps_cno_threshold", &Positioning::Calibration::set_gps_cno_threshold);
    unsignedOf("gps_cno_audit_threshold_offset", &Positioning::Calibration::set_gps_cno_audit_threshold_offset);
    unsignedOf("odometer_scale_audit_deviation", &Positioning::Calibration::set_odometer_scale_audit_deviation);

    const auto boolOf = [&](const char* key, void (Positioning::Calibration::*set)(bool)) {
        // Presence is tested instead of the value, so a configured false can switch off a default
        // of true.
        if (section.hasValue(key)) {
            (calibration.*set)(section.getBool(key, false));
        }
    };
    boolOf("pitch_evaluation", &Positioning::Calibration::set_pitch_evaluation);
    boolOf("disable_gyro_transformation", &Positioning::Calibration::set_disable_gyro_transformation);
    boolOf("disable_wheel_transformation", &Positioning::Calibration::set_disable_wheel_transformation);
    boolOf("use_3D_gyro_pitch", &Positioning::Calibration::set_use_3d_gyro_pitch);
}

// Overlays configured sensor offsets and angles on the calibration's installation position and
// logs it before and after, so that the effect of the configuration can be compared.
void PositioningWorker::readInstallationPosition(Positioning::Calibration& calibration, const Section& section) {
    constexpr int kAngleDigits = 15;
    Sensors::InstallationPosition& installation = *calibration.mutable_installation_position();
    logInstallationPosition(m_Log, installation, "instPos, before *.ini", kAngleDigits);

    const auto offsetOf = [&](const char* key, void (Sensors::InstPosition::*set)(int32_t)) {
        const int value = section.getInt(key, kUnsetOffset);
        // Zero and negative offsets are real values here, so the marker for an absent key is a
        // large number: 0 and -250 are written, while 10000 and 12000 leave the calibration's
        // offset.
        if (value < kUnsetOffset) {
            (installation.mutable_inst_acc_3d()->mutable_inst_position()->*set)(value);
        }
    };
    offsetOf("acc3d_posx", &Sensors::InstPosition::set_x);
    offsetOf("acc3d_posy", &Sensors::InstPosition::set_y);
    offsetOf("acc3d_posz", &Sensors::InstPosition::set_z);
    // The angles are reached through a function that runs only once a value is known to be set.
    // The mutable_ accessors create missing submessages, so calling them earlier would make an
    // unconfigured sensor look present.
    const auto angleOf = [&](const char* key, Sensors::InstAngles* (*angles)(Sensors::InstallationPosition&),
                             void (Sensors::InstAngles::*set)(float)) {
        const float value = section.getFloat(key, kUnsetAngle);
        if (value < kUnsetAngle) {
            (angles(installation)->*set)(value);
        }
    };
    const auto accAngles = [](Sensors::InstallationPosition& p) {
        return p.mutable_inst_acc_3d()->mutable_inst_angles();
    };
    const auto gyroAngles = [](Sensors::InstallationPosition& p) {
        return p.mutable_inst_gyro()->mutable_inst_angles();
    };
    angleOf("acc3d_angle_yaw", accAngles, &Sensors::InstAngles::set_yaw);
    angleOf("acc3d_angle_pitch", accAngles, &Sensors::InstAngles::set_pitch);
    angleOf("acc3d_angle_roll", accAngles, &Sensors::InstAngles::set_roll);
    const bool isDefault = &calibration == &Positioning::Calibration::default_instance();
    // Presence is enough: an entry that came with the engine's defaults gets this status too, even
    // when no acc3d key is configured.
    if (!isDefault && installation.has_inst_acc_3d()) {
        installation.mutable_inst_acc_3d()->set_status(kFromConfiguration);
    }
    angleOf("gyro3d_angle_yaw", gyroAngles, &Sensors::InstAngles::set_yaw);
    angleOf("gyro3d_angle_pitch", gyroAngles, &Sensors::InstAngles::set_pitch);
    angleOf("gyro3d_angle_roll", gyroAngles, &Sensors::InstAngles::set_roll);
    if (!isDefault && installation.has_inst_gyro()) {
        installation.mutable_inst_gyro()->set_status(kFromConfiguration);
    }
    logInstallationPosition(m_Log, installation, "instPos, after *.ini", kAngleDigits);
}

// The cast keeps the low 32 bits, so the value wraps after 4294967296 ms, about 49.7 days. Two
// times have to be compared by their unsigned difference, not by which is larger.
uint32_t PositioningWorker::monotonicMs() const {
    return static_cast<uint32_t>(m_Clock.nowTicks() / ze::base::os::Timer::kTicksPerMs);
}

// ------------------------------------------------------------ service operations

void PositioningWorker::recommendSave() { recommendGuarded(m_SaveRecommendation, m_Log); }

// Only raises a flag and takes no lock, so a client can attach while m_Mutex is held elsewhere.
// Requests made before the flag is cleared merge into one.
void PositioningWorker::requestPublish() { m_PublishRequest.store(true); }

// Only stores the values; the engine and matcher are not touched. It therefore needs no check for
// them and also works while the worker is still starting.
void PositioningWorker::setDefaultPosition(const ze::nav::geo::Wgs84& position, float heading) {
    m_Log.debug("setDefaultPosition(%s, %.1f)", position.toString().c_str(), static_cast<double>(heading));
    const MutexLocker lock(m_Mutex);
    m_DefaultPosition.m_Longitude = position.m_Longitude;
    m_DefaultPosition.m_Latitude = position.m_Latitude;
    m_DefaultPosition.m_Altitude = position.m_Altitude;
    m_DefaultHeading = heading;
}

// Moves the engine to a given position: the matcher is reset, the engine restarts from its own
// state with position and heading exchanged, and a result is produced at once. During startup,
// before both parts exist, the request is dropped.
void PositioningWorker::setPosition(const Base::Position& position, float heading) {
    m_Log.debug("setPosition: %f %f %f ", position.longitude(), position.latitude(), static_cast<double>(heading));
    const MutexLocker lock(m_Mutex);
    if (!m_MapMatch || !m_DeadReckoning) {
        return;
    }
    m_MapMatch->reset();
    // Working on a copy of the present state keeps everything in it except position and heading.
    Positioning::DeadReckoningState state = m_DeadReckoning->getState();
    *state.mutable_position() = position;
    state.set_heading(heading);
    m_DeadReckoning->start(state, false);
    // The save callback runs with m_Mutex held. It must not wait for another thread that calls
    // saveStates, since that thread needs the same mutex.
    recommendSave();
    handleDeadReckoningResult(m_DeadReckoning->createResult());
}

// Tries to force the matcher onto a link and counts failures in m_LinkPositionRetries. If
// kLinkPositionRetries were 3, the first failure would set the count to 3, the next two would
// lower it to 2 and 1, and the fourth would give up on the link and move only the engine. A
// different position arriving meanwhile replaces the pending one but continues the running count.
void PositioningWorker::setLinkPosition(const Positioning::LinkPosition& linkPosition) {
    m_Log.debug("setLinkPosition: linkID = %" PRIX64 " ", static_cast<uint64_t>(linkPosition.link_id()));
    const MutexLocker lock(m_Mutex);
    if (!m_MapMatch || !m_DeadReckoning) {
        return;
    }
    if (m_MapMatch->forceLinkPosition(linkPosition)) {
        // Success ends any countdown, so the next failure starts a full one.
        m_LinkPositionRetries = 0;
        resetEngineToLinkPosition(linkPosition);
        return;
    }
    // A retry can pass the pending position itself, which then needs no copying.
    if (&linkPosition != &m_PendingLinkPosition) {
        m_PendingLinkPosition = linkPosition;
    }
    if (m_LinkPositionRetries == 0) {
        m_LinkPositionRetries = kLinkPositionRetries;
    } else if (m_LinkPositionRetries > 1) {
        --m_LinkPositionRetries;
    } else {
        m_LinkPositionRetries = 0;
        m_Log.debug("SetLinkPosition failed, only DR position was set!");
        resetEngineToLinkPosition(linkPosition);
    }
}

// Expects m_Mutex to be held and the engine to exist, as setLinkPosition ensures. Unlike
// setPosition it does not reset the matcher, which would throw away the link just forced.
void PositioningWorker::resetEngineToLinkPosition(const Positioning::LinkPosition& linkPosition) {
    Positioning::DeadReckoningState state = m_DeadReckoning->getState();
    *state.mutable_position() = linkPosition.position();
    state.set_heading(linkPosition.heading());
    m_DeadReckoning->start(state, false);
    m_DeadReckoning->setGnssUpdateCountdown(kLinkPositionRetries);
    recommendSave();
    handleDeadReckoningResult(m_DeadReckoning->createResult());
}

// The lane change goes two ways under one lock: into a recorded sample and directly to the
// matcher. Before both parts exist it is dropped and not recorded either.
void PositioningWorker::setLaneChange(const Sensors::LaneChange& laneChange) {
    const MutexLocker lock(m_Mutex);
    if (!m_MapMatch || !m_DeadReckoning) {
        return;
    }
    *addSample().mutable_lane_change() = laneChange;
    m_MapMatch->setLaneChange(laneChange);
}

// Handled like a lane change: recorded as a sample and given to the matcher under the same lock.
void PositioningWorker::setEtcData(const Sensors::EtcData& etcData) {
    const MutexLocker lock(m_Mutex);
    if (!m_MapMatch || !m_DeadReckoning) {
        return;
    }
    *addSample().mutable_etc_data() = etcData;
    m_MapMatch->setEtcData(etcData);
}

// Raises a flag without taking m_Mutex, so the caller never waits for a running operation;
// repeated changes merge until the flag is cleared.
void PositioningWorker::dbChanged() { m_DbChangeRequest.store(true); }

// Resets the engine's calibration and loads an empty state into the matcher, but keeps the local
// map and produces no result. Like the operations below it does not test the pointers, so it may
// be called only on a worker that create has returned.
void PositioningWorker::resetCalibration() {
    const MutexLocker lock(m_Mutex);
    m_DeadReckoning->resetCalibration();
    m_MapMatch->loadState(Positioning::MapMatchState());
    recommendSave();
}

// Goes further than resetCalibration: the local map is emptied too, and a new result is handed on
// at once so that the reset does not wait for the next input.
void PositioningWorker::resetPositioning() {
    const MutexLocker lock(m_Mutex);
    m_DeadReckoning->resetCalibration();
    m_MapMatch->reset();
    m_LocalMap->clearLocalMap();
    recommendSave();
    handleDeadReckoningResult(m_DeadReckoning->createResult());
}

// All three states are read under one lock, so no service operation that changes them under
// m_Mutex can fall between the reads and leave a mixed set.
void PositioningWorker::saveStates(Positioning::DeadReckoningState& deadReckoning,
                                   Positioning::MapMatchState& mapMatch, LocalMap::LocalMapState& localMap) {
    const MutexLocker lock(m_Mutex);
    deadReckoning = m_DeadReckoning->getState();
    mapMatch = m_MapMatch->getState();
    localMap = m_LocalMap->getState();
    mirrorStates(m_Log, "Saved", localMap, deadReckoning, mapMatch);
}

Positioning::DeadReckoningState PositioningWorker::getDeadReckoningState() {
    const MutexLocker lock(m_Mutex);
    return m_DeadReckoning->getState();
}

// Goes to the local map without m_Mutex, so it does not wait for a running operation. m_LocalMap
// is not tested, so the worker has to be fully started.
void PositioningWorker::requestDbFingerprint() { m_LocalMap->requestDbFingerprint(); }

std::string PositioningWorker::getDbFingerprint() { return m_LocalMap->getDbFingerprint(); }

}  // namespace ze::funit::positioning
