/*
 * Keeps position, heading and mileage going between GNSS fixes from wheel pulses, external speed
 * and the gyroscope. The sensor setters filter their samples and leave a smoothed pulse rate or
 * turn the heading directly; timeUpdate integrates that rate through step, and createResult
 * publishes a snapshot once isResultDue reports one. Map feedback and standstill phases feed
 * measurements that hold the drift down. The state sits in one EngineState which the members refer
 * to, and start has to load a stored state before use. The pulse rate moves the position only in
 * the initialized status.
 */
#include "DeadReckoning/DeadReckoningBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "DeadReckoning/EngineState.h"
#include "DeadReckoning/FilterMath.h"
#include "common/InstallationPosition.h"
#include "geo/Angles.h"
#include "geo/MapUnits.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kPi;
using ze::nav::geo::kRadToDeg;
using ze::nav::geo::normalizeRadians;

// Degrees per radian as the results carry it.
constexpr double kResultRadToDeg = 57.29577951308232;

constexpr float kBuiltInGnssUpdateSpeedThreshold = 5.0f;  // km/h
constexpr float kBuiltInGnssUpdateDistanceThreshold = 5.0f;
constexpr uint32_t kBuiltInAuditDeviation = 95;  // percent
constexpr uint32_t kBuiltInCn0AuditOffset = 8;   // dB-Hz

constexpr double kMaxStoredMileage = 3e9;   // metres
constexpr double kMaxTimeUpdateGap = 5.0;   // s
constexpr uint32_t kResultInterval = 500;   // ms without a due result
constexpr uint32_t kResultDueInterval = 1000;
constexpr double kResultDistance = 2.0;     // metres
constexpr double kResultHeading = 2.0;      // degrees
constexpr double kGyroResultHeading = 5.0;  // degrees
constexpr float kStandstillSpeed = 0.25f;   // km/h
constexpr int kStandstillSteps = 14;        // slow steps still counted as moving
constexpr double kSaveHeading = 5.0;        // degrees while standing
constexpr double kMinSaveMileage = 50.0;    // metres
constexpr double kMaxSaveMileage = 10000.0;

// Milliseconds by which a sample may lag behind the newest one of any sensor before it is
// reported.
constexpr uint32_t kSensorTolerance = 10;
constexpr uint32_t kPulseLost = 3000;     // ms
constexpr double kPulseLostGnssSpeed = 15.0;  // km/h
constexpr double kMaxSampleInterval = 1.0;    // s
constexpr double kMaxExtSpeedInterval = 2.0;
// Limits for the mean odometer period divided by the period of the current sample, 1 being
// perfectly regular.
constexpr double kMinContinuousRatio = 0.85;
constexpr double kMaxContinuousRatio = 1.15;
constexpr double kGapSpeed = 50.0;  // km/h off the speed mean
constexpr int kGapCountdown = 10;
constexpr double kMinRateWindow = 0.3;  // s
constexpr double kMinExtSpeed = 0.25;   // m/s
constexpr double kExtSpeedFromGnss = 25.0;  // km/h
constexpr float kInstallationAngleTolerance = 0.001f;  // degrees

constexpr double kMaxRotation = 200.0;  // degrees per sample
constexpr double kMinCurvatureSpeed = 0.01;  // km/h
constexpr double kMinCurvatureRate = 0.1;    // deg/s
constexpr double kCurvatureFactor = 15.916;
constexpr double kAutocorrelationLimit = 20.0;     // degrees per sample
constexpr double kAutocorrelationDeviation = 0.1;  // degrees
constexpr uint32_t kBiasQueueSpan = 2000;  // ms of standstill before the first measurement
constexpr size_t kBiasBatch = 5;
constexpr double kBiasNoiseFactor = 0.01;
constexpr uint32_t kAngularFeedbackGnssAge = 2000;  // ms without GNSS
constexpr uint32_t kAngularFeedbackMinTime = 1000;
constexpr double kAngularFeedbackInterval = 1.0;  // s

// GNSS appraisal values run against this limit; a value has to exceed it to count as good.
constexpr double kFeedbackQuality = 0.7;
constexpr double kFeedbackNoise = 100.0;
constexpr double kMaxMatchQuality = 100.0;
constexpr float kFeedbackYawRate = 5.0f;  // deg/s
constexpr float kFeedbackSpeed = 40.0f;   // km/h
constexpr float kFeedbackTunnelSpeed = 5.0f;
constexpr double kFeedbackHeading = 15.0;  // degrees
constexpr double kFeedbackSpacing = 10.0;  // metres between heading feedbacks
constexpr double kRecoveryQuality = 50.0;
constexpr double kRecoveryHeadingDifference = 45.0;  // degrees
constexpr double kRecoveryMinDifference = 10.0;

// "discard Odo" lines about invalid sensors come with every sample while a
// sensor is missing; one limiter for the whole process.
ze::base::log::LimitExponentially& odometerDiscardLimiter() {
    // Allocated once and kept for the life of the process, so it has no destruction order to
    // respect at exit.
    static ze::base::log::LimitExponentially* const s_Limiter = new ze::base::log::LimitExponentially();
    return *s_Limiter;
}

int sign(int value) {
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

double clampTo(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

// Reports changes and not states, so that a caller can act once when a sensor goes silent or comes
// back.
enum Receiving { kUnchanged, kLost, kReceived };

// One sensor kind's receive flag after the lost time-out without a sample
// (last time 0: never received); lost is the time since its last sample.
Receiving superviseReceiving(ze::base::log::Context& log, uint32_t lostTimeout, uint32_t time, uint32_t last,
                             bool& receiving, const char* name, const char* first, uint32_t& lost) {
    if (last == 0) {
        return kUnchanged;  // never received
    }
    // A sample may be slightly older than the last one of another sensor. Without this test 1000 -
    // 1005 would wrap to more than four billion and look like a lost sensor.
    lost = time >= last ? time - last : 0;
    if (receiving && lost >= lostTimeout) {
        receiving = false;
        log.debug("%s receiving lost: %u %u", name, lost, time);
        return kLost;
    }
    if (!receiving && lost < lostTimeout) {
        receiving = true;
        log.debug("1st %s: %u", first, last);
        return kReceived;
    }
    return kUnchanged;
}

void setReverseSignal(SensorIntake& sensors, MotionState& motion, ze::base::log::Context& log, int signal,
                      bool forwardWithoutPolarity) {
    // Both speed sources call this with each accepted sample; the direction is settled again only
    // when the signal changes.
    if (signal == sensors.m_LastReverseSignal) {
        return;
    }
    sensors.m_LastReverseSignal = signal;
    // Polarity 0 means nothing learnt yet, and the caller's own reading decides. Otherwise its
    // sign is the signal that stands for forward: polarity -7 with signal -1 gives forward, with
    // signal 1 reverse.
    motion.m_Forward = sensors.m_GearPolarity == 0 ? forwardWithoutPolarity : sign(sensors.m_GearPolarity) == signal;
    log.debug("Rear gear changed: %d %d (%s)", signal, signal, motion.m_Forward ? "Forward" : "Reverse");
}

// Whether the standstill's raw rotations stay steady enough to measure the
// gyroscope bias by.
bool yawRateAutocorrelation(MotionState& motion, ze::base::log::Context& log, double rawRotation) {
    RunningMeanD& mean = motion.m_YawRateAutocorrelation;
    const int depth = mean.getDepth();
    // Moving empties the window, so after each stop a full depth of steady samples is needed
    // before the answer can be true.
    if (motion.m_Moving) {
        mean = RunningMeanD(depth);
        return false;
    }
    if (rawRotation > kAutocorrelationLimit || rawRotation < -kAutocorrelationLimit) {
        log.debug("Yaw rate autocorellation detected movement, abs(%f) > 10", rawRotation);
        mean = RunningMeanD(depth);
        return false;
    }
    const double value = mean.getValue();
    // The comparison starts once the window is full, since a mean of a few samples says little.
    // The sample that breaks the steadiness is not taken into the new window.
    if (mean.getCount() == depth && std::fabs(rawRotation - value) > kAutocorrelationDeviation) {
        log.debug("Yaw rate autocorellation detected movement, yaw=%f, meanVal=%f", rawRotation, value);
        mean = RunningMeanD(depth);
        return false;
    }
    mean.add(rawRotation);
    return mean.getCount() == depth;
}

// The save rules of a standing step and of a due result.
bool headingSaveCheck(const MotionState& motion, const MapFeedbackAndSaving& saving, ze::base::log::Context& log) {
    const double delta = std::fabs(motion.m_Result.heading() - saving.m_HeadingAtLastSave);
    if (delta < kSaveHeading) {
        return false;
    }
    log.debug("do SavePersistence - heding=%u, delta=%u", ze::nav::geo::saturateToUInt32(motion.m_Result.heading()),
              ze::nav::geo::saturateToUInt32(delta));
    return true;
}

bool mileageSaveCheck(const MotionState& motion, const MapFeedbackAndSaving& saving, ze::base::log::Context& log) {
    const double mileage = motion.m_Result.mileage();
    const double since = mileage - saving.m_MileageAtLastSave;
    // The distance between saves grows with the mileage: a mark at 20 m waits 50 m, one at 3000 m
    // waits 3000 m and one at 50000 m waits the upper limit of 10000 m. That keeps the number of
    // saves low over a long life. A NaN distance never triggers one.
    if (!(since > clampTo(saving.m_MileageAtLastSave, kMinSaveMileage, kMaxSaveMileage))) {
        return false;
    }
    log.debug("do SavePersistence - milage=%u, dist=%u", ze::nav::geo::saturateToUInt32(mileage),
              ze::nav::geo::saturateToUInt32(since));
    return true;
}

void logMapFeedback(ze::base::log::Context& log, const MapFeedback& feedback, const EngineCalibration& calibration,
                    const char* path, double lateral) {
    // Returns before the arguments are formatted, as this would otherwise run with each applied
    // feedback.
    if (!log.isVerboseEnabled()) {
        return;
    }
    log.verbose("Map feedback%s (%s): DX=%.2f GB=%.5f GS=%.5f WS=%.5f", path,
                feedback.m_InTunnel ? "tunnel" : "GPS discarded", lateral, calibration.m_GyroBias,
                calibration.m_GyroScale, calibration.m_WheelScaleValue);
}

}  // namespace

DeadReckoningBase::DeadReckoningBase(PersistencyRecommendationCallback callback)
    : DeadReckoningBase(std::move(callback), ze::base::os::Clock::current()) {}

// The reference members bind to parts of the EngineState, so m_State has to be constructed before
// them. The order of declaration in the class decides that, not the order of this list.
DeadReckoningBase::DeadReckoningBase(PersistencyRecommendationCallback callback, ze::base::os::Clock& clock)
    : m_State(std::make_unique<EngineState>(this, std::move(callback), clock)),
      m_Log(m_State->m_Log),
      m_Calibration(m_State->m_Calibration),
      m_Sensors(m_State->m_Sensors),
      m_Motion(m_State->m_Motion),
      m_Appraisal(m_State->m_Appraisal),
      m_Gnss(m_State->m_Gnss),
      m_Restart(m_State->m_Restart),
      m_Feedback(m_State->m_Feedback) {}

DeadReckoningBase::~DeadReckoningBase() = default;

// ------------------------------------------------------------ lifecycle

void DeadReckoningBase::start(const Positioning::DeadReckoningState& state, bool drOnly) {
    // In this mode both map feedback paths are skipped. The flag is set before anything else, and
    // a later start without drOnly leaves it as it is.
    if (drOnly) {
        m_Log.debug("Start DeadReckoning in dr_only mode");
        m_State->m_DrOnly = true;
    }
    // loadState returns early when the stored state is incomplete, so defaults have to be in place
    // before it runs.
    resetToDefaults();
    loadState(state);
    m_Gnss.m_UpdateEvaluator.reset();
}

void DeadReckoningBase::resetToDefaults() {
    Positioning::Calibration calibration;
    getDefaultCalibration(calibration);
    Positioning::CalibrationNoise noise;
    getDefaultCalibrationNoise(noise);
    setCalibration(calibration, false);
    setCalibrationNoise(noise);
}

void DeadReckoningBase::loadState(const Positioning::DeadReckoningState& state) {
    // An unset protobuf message is read as the shared default instance, so comparing addresses
    // recognises that no state was stored at all. Calibration and noise are needed together.
    if (&state == &Positioning::DeadReckoningState::default_instance() || !state.has_calibration() ||
        !state.has_calibration_noise()) {
        m_Log.error("Persistency wrong");
        return;
    }
    m_Log.debug("Persistency loaded");
    // One bad factor replaces the entire calibration by defaults; the noise below is taken over
    // either way.
    if (isCalibrationValid(state.calibration())) {
        m_Calibration.m_Current = state.calibration();
    } else {
        m_Log.warning("Reset calibration to default values");
        Positioning::Calibration defaults;
        getDefaultCalibration(defaults);
        m_Calibration.m_Current = std::move(defaults);
    }
    m_Calibration.m_Noise = state.calibration_noise();
    m_Sensors.m_GearPolarity = state.gear_polarity();

    // A stored state is outside input: a position or heading that is not a
    // number would stay in every later one.
    const Base::Position& stored = state.position();
    if (std::isfinite(stored.latitude()) && std::isfinite(stored.longitude()) && std::isfinite(stored.altitude()) &&
        std::isfinite(state.heading())) {
        // initPosition also runs applyCalibration, so the current calibration has to be chosen
        // before this call. The stored heading is in degrees.
        initPosition(stored, state.heading());
    } else {
        m_Log.warning("Reset not plausible position");
        initPosition(Base::Position(), 0.0);
    }

    m_Motion.m_PitchCalculator.setInstallationPosition(m_Calibration.m_Current.installation_position(), false);
    m_Calibration.copyPitchFlags(m_Calibration.m_Current);
    if (m_Calibration.m_Current.has_spatial_dr_calibration()) {
        m_Motion.m_PitchCalculator.setCalibration(m_Calibration.m_Current.spatial_dr_calibration());
    }
    if (m_Calibration.m_Current.has_ahrs2_calibration()) {
        m_Motion.m_PitchCalculator.setAhrs2Calibration(m_Calibration.m_Current.ahrs2_calibration());
    }

    // Only a state saved as initialized lets timeUpdate move the position right after the start.
    m_State->m_Status = state.initialized() != 0 ? kStatusInitialized : kStatusNo;
    m_Log.debug("DeadReckoning state %s", m_State->m_Status == kStatusInitialized ? "INITIALIZED" : "NO");

    // An unset field reads as 0, which is replaced by the built-in percentage.
    if (m_Calibration.m_Current.odometer_scale_audit_deviation() == 0) {
        m_Calibration.m_Current.set_odometer_scale_audit_deviation(kBuiltInAuditDeviation);
        m_Log.debug("set wheel scale audit deviation: %u", kBuiltInAuditDeviation);
    }

    const double mileage = state.mileage();
    // Written as a negated range so that NaN is caught together with negative and absurdly large
    // values.
    if (!(mileage >= 0.0 && mileage <= kMaxStoredMileage)) {
        m_Motion.m_Result.set_mileage(0.0);
        m_Log.warning("Reset not plausible milage");
    } else {
        m_Motion.m_Result.set_mileage(mileage);
    }
    // Both marks start at the loaded mileage. Left at 0, the first result would report the entire
    // stored mileage as driven distance, and the first save check would see it too.
    m_Motion.m_LastResultMileage = m_Motion.m_Result.mileage();
    m_Feedback.m_MileageAtLastSave = m_Motion.m_Result.mileage();

    m_Gnss.m_AuditCN0.loadState(state);

    // getState reads pose and mileage from the result, so it is filled here; a save before the
    // first createResult then writes back the loaded pose.
    Base::Position& position = *m_Motion.m_Result.mutable_position();
    position.set_latitude(m_Motion.m_Position.m_Latitude);
    position.set_longitude(m_Motion.m_Position.m_Longitude);
    position.set_altitude(static_cast<float>(m_Motion.m_Position.m_Altitude));
    m_Motion.m_Result.set_speed(0.0f);
    m_Motion.m_Result.set_heading(static_cast<float>(m_Motion.m_Heading * kResultRadToDeg));
    m_Feedback.m_HeadingAtLastSave = m_Motion.m_Result.heading();
}

// Takes the heading in degrees and keeps it in radians, normalized. The pose is stored twice: as
// the current one that step moves on, and as the initial one that getPosition returns.
void DeadReckoningBase::initPosition(const Base::Position& position, double heading) {
    m_Motion.m_Position.m_Longitude = position.longitude();
    m_Motion.m_Position.m_Latitude = position.latitude();
    m_Motion.m_Position.m_Altitude = position.altitude();
    m_Motion.m_Heading = normalizeRadians(heading * kPi / 180.0);
    m_Motion.m_InitialPosition = m_Motion.m_Position;
    m_Motion.m_InitialHeading = m_Motion.m_Heading;
    applyCalibration();
    // The next result carries this flag once, telling its receiver that the position jumped and
    // was not driven.
    m_Motion.m_PositionReset = true;
    m_Log.debug("Init position=%s heading=%lf", m_Motion.m_Position.toString().c_str(), heading);
}

// Position and heading come from the last published result and can lag behind the internal pose,
// while the mileage is up to date because step writes it straight into the result. The call is not
// free of effects: getCalibration hands the collected filter records over and empties them.
Positioning::DeadReckoningState DeadReckoningBase::getState() {
    Positioning::DeadReckoningState state;
    getCalibration(*state.mutable_calibration());
    getCalibrationNoise(*state.mutable_calibration_noise());
    state.set_initialized(m_State->m_Status == kStatusInitialized ? 1 : 0);
    state.set_mileage(saturateToFloat(m_Motion.m_Result.mileage()));
    state.set_heading(m_Motion.m_Result.heading());
    state.set_gear_polarity(m_Sensors.m_GearPolarity);
    *state.mutable_position() = m_Motion.m_Result.position();
    m_Gnss.m_AuditCN0.getState(state);
    return state;
}

bool DeadReckoningBase::isResultDue() const {
    // Set by step or by a gyroscope sample; createResult clears it. The time test below covers the
    // phases in which neither asks for a result.
    if (m_Motion.m_ResultDue) {
        return true;
    }
    const uint32_t now = getTime();
    const uint32_t last = m_Motion.m_Result.header().timestamp();
    // Guards the unsigned subtraction below, as the common sensor time can be set back after a
    // result was published.
    if (now <= last) {
        return false;
    }
    return now - last >= kResultInterval;
}

const Positioning::DeadReckoning& DeadReckoningBase::createResult() {
    const double mileage = m_Motion.m_Result.mileage();
    // Brings the altitude up to the present mileage before it is read further down; otherwise the
    // result would pair a new position with an old height.
    m_Motion.m_AltitudeEstimation.update(mileage);

    Base::Header& header = *m_Motion.m_Result.mutable_header();
    header.set_counter(header.counter() + 1);
    header.set_timestamp(getTime());
    header.set_status(Base::STATUS_VALID);

    m_Motion.m_Result.set_moving(m_Motion.m_Moving);
    // Distance since the previous result, negative after reversing. The mark moves further down,
    // after this use.
    m_Motion.m_Result.set_distance(saturateToFloat(mileage - m_Motion.m_LastResultMileage));

    Base::Position& position = *m_Motion.m_Result.mutable_position();
    position.set_latitude(m_Motion.m_Position.m_Latitude);
    position.set_longitude(m_Motion.m_Position.m_Longitude);
    position.set_altitude(saturateToFloat(m_Motion.m_AltitudeEstimation.getCorrectedAltitude()));

    // The running means still hold values from before the stop, so a standing vehicle reports
    // plain zeros in their place.
    if (m_Motion.m_Moving) {
        m_Motion.m_Result.set_speed(m_Motion.m_SpeedMean.getValue());
        m_Motion.m_Result.set_longitudinal_acceleration(m_Motion.m_LongitudinalAccelerationMean.getValue());
        m_Motion.m_Result.set_lateral_acceleration(m_Motion.m_LateralAccelerationMean.getValue());
        m_Motion.m_Result.set_yaw_rate(m_Motion.m_YawRateMean.getValue());
    } else {
        m_Motion.m_Result.set_speed(0.0f);
        m_Motion.m_Result.set_longitudinal_acceleration(0.0f);
        m_Motion.m_Result.set_lateral_acceleration(0.0f);
        m_Motion.m_Result.set_yaw_rate(0.0f);
    }
    m_Motion.m_Result.set_heading(static_cast<float>(m_Motion.m_Heading * kResultRadToDeg));
    if (m_Calibration.m_PitchEvaluation) {
        const Positioning::SpatialDeadReckoning& spatial = m_Motion.m_PitchCalculator.getSpatialDeadReckoning();
        // The published pitch has the opposite sign of the internal one. AltitudeEstimation takes
        // the internal one and does the turning itself.
        m_Motion.m_Result.set_pitch(-(m_Calibration.m_Use3dGyroPitch ? spatial.ahrs_pitch() : spatial.pitch()));
    }
    m_Motion.m_Result.set_position_reset(m_Motion.m_PositionReset);

    // From here the next reporting interval begins: the mileage mark, the due flag, the reset flag
    // and the heading mark belong together and change together.
    m_Motion.m_LastResultMileage = mileage;
    m_Motion.m_ResultDue = false;
    m_Motion.m_PositionReset = false;
    m_Motion.m_LastResultHeading = m_Motion.m_Result.heading();

    // The phase of reduced GNSS trust is measured in metres driven. A budget of 100 m with results
    // 2 m apart lasts 50 results; reversing gives metres back because the distance is then
    // negative. At the end the share and the recovery distance are cleared with it.
    if (m_Feedback.m_ReduceGpsAppraise > 0.0) {
        m_Feedback.m_ReduceGpsAppraise -= m_Motion.m_Result.distance();
        if (m_Feedback.m_ReduceGpsAppraise <= 0.0) {
            m_Feedback.m_ReduceGpsAppraise = 0.0;
            m_Feedback.m_ReduceGpsAppraiseShare = 0.0;
            m_Feedback.m_FastRecoveryDistance = 0.0;
            m_Log.debug("reset reduced GPS appraise");
        }
    }
    return m_Motion.m_Result;
}

bool DeadReckoningBase::isInitialized() const {
    return m_State->m_Status == kStatusInitialized;
}

const Positioning::SpatialDeadReckoning& DeadReckoningBase::getSpatialDeadReckoning() {
    return m_Motion.m_PitchCalculator.getSpatialDeadReckoning();
}

void DeadReckoningBase::setSpatialDeadReckoning(const Positioning::SpatialDeadReckoning& spatial) {
    m_Motion.m_PitchCalculator.setSpatialDeadReckoning(spatial);
}

void DeadReckoningBase::nextSpatialSequence() {
    m_Motion.m_PitchCalculator.nextSpatialSequence();
}

void DeadReckoningBase::recommendPersistency() const {
    if (m_Feedback.m_PersistencyRecommendationCallback) {
        m_Feedback.m_PersistencyRecommendationCallback();
    }
}

// ------------------------------------------------------------ calibration

void DeadReckoningBase::setDefaultCalibration(const Positioning::Calibration& calibration) {
    m_Calibration.m_Default = calibration;
}

// A calibration with the same non-zero uid as the current one counts as already in use and is
// ignored, so values learnt since are kept. If either uid is 0, the new one is applied.
void DeadReckoningBase::setCalibration(const Positioning::Calibration& calibration, bool log) {
    const uint32_t uid = calibration.calibration_uid();
    const uint32_t current = m_Calibration.m_Current.calibration_uid();
    if (uid != 0 && current != 0 && uid == current) {
        return;
    }
    if (log) {
        m_Log.warning("setCalibration new UID=%u, old UID=%u", uid, current);
    }
    // Callers may pass the current calibration itself to have it applied again, in which case
    // there is nothing to copy.
    if (&calibration != &m_Calibration.m_Current) {
        m_Calibration.m_Current = calibration;
    }
    m_Motion.m_PitchCalculator.setInstallationPosition(m_Calibration.m_Current.installation_position(), false);
    m_Calibration.copyPitchFlags(m_Calibration.m_Current);
    applyCalibration();
}

void DeadReckoningBase::getDefaultCalibration(Positioning::Calibration& out) {
    // A default set from outside counts only with a non-zero uid; a fresh one has 0 and leads to
    // the built-in values.
    if (m_Calibration.m_Default.calibration_uid() != 0) {
        out = m_Calibration.m_Default;
        return;
    }
    // Read before out is cleared, so the uid survives even if out is the current calibration. The
    // built-in values keep the current uid.
    const uint32_t uid = m_Calibration.m_Current.calibration_uid();
    out.Clear();
    m_Motion.m_PitchCalculator.getDefaultCalibration(out);
    out.set_calibration_uid(uid);
    out.set_gyro_scale(1.0);
    out.set_gyro_bias(0.0);
    out.set_wheel_scale(1.0);
    out.set_heading_offset(0.0);
    out.set_position_offset_x(0.0);
    out.set_position_offset_y(0.0);
    out.set_gyro_scale_sigma(0.01);
    out.set_gyro_bias_sigma(0.1);
    out.set_wheel_scale_sigma(1.0);
    out.set_heading_offset_sigma(1.0);
    out.set_position_offset_x_sigma(50.0);
    out.set_position_offset_y_sigma(50.0);
    // Raw yaw rates come in thousandths of a degree per second, which this factor brings to
    // degrees per second.
    out.set_prescale_gyro(0.001);
    out.set_prescale_gyro_bias(0.0);
    // Metres per pulse before the learnt wheel scale: 25 pulses make 1 m at scale 1.
    out.set_prescale_odometer(0.04);
    out.set_gps_update_speed_threshold(kBuiltInGnssUpdateSpeedThreshold);
    out.set_gps_update_distance_threshold(kBuiltInGnssUpdateDistanceThreshold);
    out.set_update_queue_milage(0);
    out.set_update_queue_size(0);
    out.set_odometer_scale_audit_deviation(kBuiltInAuditDeviation);
    out.set_gps_cno_audit_threshold_offset(kBuiltInCn0AuditOffset);
    out.set_speed_signal_confidence_limit(0.0f);
    out.set_wheel_data_update_rate(0.0f);
}

void DeadReckoningBase::getCalibration(Positioning::Calibration& out) {
    // Built up in layers: defaults first, then what the pitch calculator knows, then the live
    // filter values. Later layers overwrite earlier ones, so the order matters.
    getDefaultCalibration(out);
    m_Motion.m_PitchCalculator.getCalibration(out);
    out.set_gyro_scale(m_Calibration.m_GyroScale);
    out.set_gyro_bias(m_Calibration.m_GyroBias);
    out.set_wheel_scale(m_Calibration.m_WheelScaleValue);
    out.set_heading_offset(m_Calibration.m_HeadingOffset);
    out.set_position_offset_x(m_Calibration.m_PositionOffsetX);
    out.set_position_offset_y(m_Calibration.m_PositionOffsetY);
    out.set_prescale_gyro(m_Calibration.m_GyroPreScale);
    out.set_prescale_gyro_bias(m_Calibration.m_GyroBiasPreScale);
    out.set_prescale_odometer(m_Calibration.m_WheelPreScale);
    if (m_Calibration.m_Current.has_sensor_origin()) {
        *out.mutable_sensor_origin() = m_Calibration.m_Current.sensor_origin();
    }
    // Records that came with the defaults are removed first, so that out holds just those
    // collected by this engine.
    out.clear_kalman_measurements();
    out.mutable_kalman_measurements()->MergeFrom(m_Calibration.m_Current.kalman_measurements());
    if (m_Calibration.m_Current.gps_cno_threshold() != 0) {
        out.set_gps_cno_threshold(m_Calibration.m_Current.gps_cno_threshold());
    }
    if (m_Calibration.m_Current.has_installation_position()) {
        *out.mutable_installation_position() = m_Calibration.m_Current.installation_position();
    }
    out.set_pitch_evaluation(m_Calibration.m_PitchEvaluation);
    out.set_use_3d_gyro_pitch(m_Calibration.m_Use3dGyroPitch);
    // The records are handed out once. A second call returns none until new measurements were
    // made, which also keeps the list from growing between saves.
    m_Calibration.m_Current.clear_kalman_measurements();
}

// Follows the same uid rule as setCalibration. Applying the noise also reloads the working scales
// from the current calibration.
void DeadReckoningBase::setCalibrationNoise(const Positioning::CalibrationNoise& noise) {
    const uint32_t uid = noise.calibration_uid();
    const uint32_t current = m_Calibration.m_Noise.calibration_uid();
    if (uid != 0 && current != 0 && uid == current) {
        return;
    }
    if (&noise != &m_Calibration.m_Noise) {
        m_Calibration.m_Noise = noise;
    }
    applyCalibration();
}

void DeadReckoningBase::getCalibrationNoise(Positioning::CalibrationNoise& out) {
    out = m_Calibration.m_Noise;
}

void DeadReckoningBase::getDefaultCalibrationNoise(Positioning::CalibrationNoise& out) {
    out.Clear();
    // Single-precision constants widened, as stored calibrations hold them.
    out.set_gyro_scale_sigma(static_cast<double>(1e-5f));
    out.set_gyro_bias_sigma(static_cast<double>(0.05f));
    out.set_wheel_scale_sigma(static_cast<double>(0.001f));
    out.set_heading_offset_sigma(static_cast<double>(0.1f));
    out.set_position_offset_x_sigma(10.0);
    out.set_position_offset_y_sigma(10.0);
    out.set_gyro_bias_noise(static_cast<double>(0.1f));
    out.set_heading_offset_noise(5.0);
    out.set_position_offset_y_noise(50.0);
    out.set_position_offset_x_noise(50.0);
    out.set_calibration_uid(m_Calibration.m_Noise.calibration_uid());
}

bool DeadReckoningBase::isCalibrationValid(const Positioning::Calibration& calibration) const {
    // NaN and minus infinity as well: any of them would poison every
    // heading and position computed from then on.
    return std::isfinite(calibration.gyro_scale()) && std::isfinite(calibration.gyro_bias()) &&
           std::isfinite(calibration.wheel_scale()) && std::isfinite(calibration.prescale_gyro()) &&
           std::isfinite(calibration.prescale_gyro_bias()) && std::isfinite(calibration.prescale_odometer());
}

// Overwrites the working values that the sensor paths use with those of m_Current, so anything
// learnt that was not written back there is lost. The accumulators restart because sums gathered
// under the old factors cannot be combined with the new ones.
void DeadReckoningBase::applyCalibration() {
    m_Calibration.m_GyroScale = m_Calibration.m_Current.gyro_scale();
    m_Calibration.m_GyroBias = m_Calibration.m_Current.gyro_bias();
    m_Calibration.m_WheelScaleValue = m_Calibration.m_Current.wheel_scale();
    m_Calibration.m_GyroPreScale = m_Calibration.m_Current.prescale_gyro();
    m_Calibration.m_GyroBiasPreScale = m_Calibration.m_Current.prescale_gyro_bias();
    m_Calibration.m_WheelPreScale = m_Calibration.m_Current.prescale_odometer();
    m_Motion.m_Accumulators = MotionState::Accumulators();
}

void DeadReckoningBase::initCovariance() {}

void DeadReckoningBase::resetCalibration() {
    // The defaults are built in a local message because building them reads the current
    // calibration for its uid.
    Positioning::Calibration defaults;
    getDefaultCalibration(defaults);
    m_Calibration.m_Current = std::move(defaults);
    m_Log.debug("resetCalibration() DeadReckoning status NO");
    // Without the initialized status timeUpdate no longer moves the position and odometer samples
    // no longer change the pulse rate.
    m_State->m_Status = kStatusNo;
    m_Sensors.m_GearPolarity = 0;
    m_Motion.m_Result.set_heading(0.0f);
    m_Motion.m_Result.set_mileage(0.0);
    m_Motion.m_Result.clear_position();
    m_Motion.m_Position = ze::nav::geo::Wgs84();
    m_Appraisal.m_LastGnssPosition = ze::nav::geo::Wgs84();
    m_Motion.m_Heading = 0.0;
    // These marks return to 0 with the mileage; an old mark would show up as a large negative
    // distance in the next result.
    m_Motion.m_LastResultMileage = 0.0;
    m_Feedback.m_MileageAtLastSave = 0.0;
    m_Feedback.m_HeadingAtLastSave = 0.0;
    m_Motion.m_InitialPosition = ze::nav::geo::Wgs84();
    m_Motion.m_InitialHeading = 0.0;
    applyCalibration();
    initCovariance();
    m_Motion.m_PitchCalculator.resetCalibration();
    m_Gnss.m_AuditCN0.reset();
}

// Adds metres and degrees into one figure. Normally 120 m with 100 degrees passes (220 < 230),
// while 10 m with 140 degrees fails on the heading alone. In the phase of reduced GNSS trust 60 m
// with 20 degrees already fails, as 80 is not below 75.
bool DeadReckoningBase::isPlausibleDeviation(double distance, double headingChange) const {
    const double change = std::fabs(headingChange);
    if (m_Feedback.m_ReduceGpsAppraise > 0.0) {
        return distance + change < 75.0 && change < 25.0;
    }
    return distance + change < 230.0 && change < 135.0;
}

// ------------------------------------------------------------ sensor intake

void DeadReckoningBase::checkSensorIntegrity(uint32_t time, const char* sensor, uint32_t tolerance) {
    // Each accepted sample passes through here and drives one common clock, against which all
    // sensors are supervised. A silent sensor cannot notice its own silence, so the others have to
    // do it.
    if (time < m_Sensors.m_LatestTime) {
        const uint32_t delay = m_Sensors.m_LatestTime - time;
        // A small lag is normal between sensors and leaves the common clock alone. A larger one is
        // logged and then sets the clock back to the sample's time, so supervision goes on after a
        // sensor clock restarts.
        if (delay < tolerance) {
            return;
        }
        m_Log.warningLimited(&m_Sensors.m_SensorIntegrityLimiter, "checkSensorIntegrity(%u, %s, %u) delay:%u", time,
                             sensor, tolerance, delay);
    }
    m_Sensors.m_LatestTime = time;

    uint32_t lost = 0;
    if (superviseReceiving(m_Log, m_Sensors.m_LostTimeout, time, m_Sensors.m_LastGnssTime, m_Sensors.m_GpsReceiving,
                           "GPS", "GPS receiving", lost) == kLost) {
        // Without this the last GNSS speed would stay in force. The pulse rate matters too: when
        // GNSS alone drives the movement, timeUpdate would go on moving the position at the last
        // rate with no end.
        m_Gnss.m_Speed = 0.0;
        if (m_Gnss.m_GpsOnlyMovement) {
            m_Motion.m_PulseRate = 0.0;
            m_Log.debug("Stop GPS only movement");
        }
    }
    superviseReceiving(m_Log, m_Sensors.m_LostTimeout, time, m_Sensors.m_LastGyroTime,
                       m_Sensors.m_AngularVelocitySensorValid, "Angular", "Angular velocity receiving", lost);
    // Kept apart from lost, which the other sensors overwrite, because the pulse supervision below
    // needs it. It stays 0 while no odometer sample has come.
    uint32_t odometerLost = 0;
    if (superviseReceiving(m_Log, m_Sensors.m_LostTimeout, time, m_Sensors.m_LastOdometerTime,
                           m_Sensors.m_OdoSensorValid, "Odometer", "Odometer receiving", odometerLost) == kReceived) {
        m_Sensors.m_OdoEverReceived = true;
    }
    superviseReceiving(m_Log, m_Sensors.m_LostTimeout, time, m_Sensors.m_LastExtSpeedTime, m_Sensors.m_ExtSpeedValid,
                       "ExtSpeed", "ExtSpeed data received", lost);

    if (!m_Sensors.m_OdoEverReceived) {
        return;
    }
    // A counter standing still for 3 s is no fault by itself, since the vehicle may be parked; the
    // GNSS test below decides.
    const uint32_t sinceChange = time - m_Sensors.m_LastPulseChangeTime;
    if (m_Sensors.m_OdoPulseValid && sinceChange >= kPulseLost && odometerLost >= kPulseLost) {
        // The pulses count as lost only while GNSS says, reliably, that the
        // vehicle drives.
        const double gnss = std::min(
            {m_Appraisal.m_Cn0.getValue(), m_Appraisal.m_Res.getValue(), m_Appraisal.m_Vel.getValue(),
             m_Appraisal.m_TrnLoose.getValue(), m_Appraisal.m_Pitch.getValue(),
             m_Appraisal.m_HeadingCoherentStabilityLoose.getValue(), m_Appraisal.m_HeadingStability.getValue()});
        // gnss is the smallest of seven appraisals, so a single weak one is enough to keep the
        // pulses valid. At 15 km/h or more an unchanged counter can no longer be a standstill.
        if (gnss > kFeedbackQuality && m_Gnss.m_Speed >= kPulseLostGnssSpeed && !m_Gnss.m_ErrorCircle.isMultipath()) {
            m_Sensors.m_OdoPulseValid = false;
            m_Log.debug("checkSensorIntegrity Odometer pulse lost: %u %u %u", sinceChange, odometerLost, time);
            m_Log.debug("checkSensorIntegrity OdometerTimestamp %u LastOdometerChangeTimestamp %u",
                        m_Sensors.m_LastOdometerTime, m_Sensors.m_LastPulseChangeTime);
        }
    }
    if (!m_Sensors.m_OdoPulseValid && (sinceChange < kPulseLost || odometerLost < kPulseLost)) {
        m_Sensors.m_OdoPulseValid = true;
        m_Log.debug("checkSensorIntegrity Odometer pulse receiving: %u %u %u", sinceChange, odometerLost, time);
        m_Log.debug("checkSensorIntegrity OdometerTimestamp %u LastOdometerChangeTimestamp %u",
                    m_Sensors.m_LastOdometerTime, m_Sensors.m_LastPulseChangeTime);
    }
}

void DeadReckoningBase::setOdometer(const Sensors::Odometer& sample) {
    // Of several sources of one sensor kind only the configured origin may pass; mixing them would
    // break the counter differences and sample intervals.
    if (!isSensorOriginAccepted(m_Calibration.m_Current.sensor_origin().odometer(), sample.origin())) {
        return;
    }
    if (sample.header().status() != Base::STATUS_VALID) {
        m_Log.warning("discard invalid odometer data, sensor status=%d", static_cast<int>(sample.header().status()));
        return;
    }
    // The pitch calculator receives the sample before the time and gap checks below, so it also
    // sees those that this method later discards.
    m_Motion.m_PitchCalculator.setOdometer(sample, m_Calibration.m_WheelPreScale * m_Calibration.m_WheelScaleValue,
                                           m_Calibration.m_Current.wheel_data_update_rate(), m_Motion.m_Forward);
    const uint32_t time = sample.header().timestamp();
    // Has to run before the last sample time is updated, because it measures the gap before this
    // sample. After a dropout the first sample therefore finds the sensor still invalid and is
    // discarded; the next one in time brings it back.
    checkSensorIntegrity(time, "Odometer", kSensorTolerance);
    // The 32-bit unsigned difference stays right when the clock wraps: from 4294967290 to 10 it
    // yields 16 ms.
    const double dt = static_cast<uint32_t>(time - m_Sensors.m_LastOdometerTime) * 0.001;
    m_Sensors.m_LastOdometerTime = time;

    const uint32_t count = sample.wheel_1().pulses();
    bool overflow = false;
    uint32_t pulses = 0;
    // A smaller count means that the counter wrapped or restarted. The pulses in between are
    // unknown, so the sample contributes none and is discarded further down.
    if (count < m_Sensors.m_LastPulses) {
        overflow = true;
    } else {
        pulses = count - m_Sensors.m_LastPulses;
    }
    // Updated before any discard. Otherwise the next difference would include the pulses of
    // rejected samples, which belong to a longer time than its own interval.
    m_Sensors.m_LastPulses = count;
    // The wheel scale measurement needs the pulses of its entire window, so it also gets those of
    // samples that the checks below reject.
    m_Gnss.m_AuditWheelScale.addPulses(pulses);

    // The odometer's reverse flag is set while reversing.
    setReverseSignal(m_Sensors, m_Motion, m_Log, sample.wheel_1().reverse() ? -1 : 1, true);

    // The first sample counts as a change, which gives the pulse supervision a time to start from.
    if (count != m_Sensors.m_PulsesAtLastChange || !m_Sensors.m_PulseChangeSeen) {
        m_Sensors.m_PulseChangeSeen = true;
        m_Sensors.m_PulsesAtLastChange = count;
        m_Sensors.m_LastPulseChangeTime = time;
    }

    if (dt <= 0.0) {
        m_Log.warning("discard Odo: t(%lf) <= 0", dt);
        return;
    }
    if (dt > kMaxSampleInterval) {
        m_Log.warning("discard Odo: t(%lf) > 1", dt);
        return;
    }
    if (m_State->m_Status != kStatusInitialized) {
        return;
    }
    if (!m_Sensors.m_OdoSensorValid || !m_Sensors.m_OdoPulseValid || overflow) {
        m_Log.warningLimited(&odometerDiscardLimiter(), "discard Odo: OdoSensorValid=%d, OdoPulseValid=%d, overflow=%d",
                             m_Sensors.m_OdoSensorValid ? 1 : 0, m_Sensors.m_OdoPulseValid ? 1 : 0, overflow ? 1 : 0);
        return;
    }
    if (m_Sensors.m_ContinuousTimeCheck) {
        const double mean = m_Sensors.m_OdometerPeriodMean.getValue();
        // Checked once the mean period is complete. With a mean of 0.1 s, a sample after 0.1 s has
        // ratio 1 and passes; one after 0.2 s has 0.5 and is discarded.
        if (m_Sensors.m_OdometerPeriodMean.getCount() == m_Sensors.m_OdometerPeriodMean.getDepth() &&
            (mean / dt < kMinContinuousRatio || mean / dt > kMaxContinuousRatio)) {
            m_Log.warning("discard Odo: no continous time, dT=%.3lf (%.3lf)", dt, mean);
            // Starting the mean again lets the filter adapt to a new sample rate; the samples that
            // refill it pass unchecked.
            m_Sensors.m_OdometerPeriodMean = RunningMeanD(m_Sensors.m_OdometerPeriodMean.getDepth());
            return;
        }
        m_Sensors.m_OdometerPeriodMean.add(dt);
    }
    // The rate is smoothed over three sample periods, but at least 0.3 s, so that single pulses at
    // low speed do not make it jump.
    const double window = std::max(3.0 * dt, kMinRateWindow);
    if (m_Sensors.m_GapCheck) {
        if (m_Sensors.m_OdometerGapCountdown == 0) {
            const double metres = pulses * m_Calibration.m_WheelScaleValue * m_Calibration.m_WheelPreScale;
            // For example 25 pulses of 0.04 m in 0.1 s are 1 m and thus 36 km/h.
            const double kmh = metres / dt * 3.6;
            const double mean = m_Motion.m_SpeedMean.getValue();
            // A speed that is not a number is as implausible as a jump.
            if (!(std::fabs(kmh - mean) <= kGapSpeed)) {
                m_Log.warning("discard Odo: gap or restart, pulse=%.1f, dMeter=%.2lf, dT=%.3lf, kmh=%.1lf (%.1lf)",
                              static_cast<float>(pulses), metres, dt, kmh, mean);
                // The next ten samples that get this far skip the test. If the jump was real, the
                // speed mean can follow it in that time; with the test still active, each further
                // sample might be rejected against the stale mean.
                m_Sensors.m_OdometerGapCountdown = kGapCountdown;
                return;
            }
        } else {
            --m_Sensors.m_OdometerGapCountdown;
        }
    }
    // The new pulses fill dt of the window and the old rate fills the rest. With dt 0.1 s, 5
    // pulses and an old rate of 40 per second this gives (5 + 0.2 * 40) / 0.3, about 43 per
    // second; 4 pulses would leave it at 40.
    m_Motion.m_PulseRate = (pulses + std::max(0.0, window - dt) * m_Motion.m_PulseRate) / window;
}

void DeadReckoningBase::setExtSpeed(const Sensors::ExtSpeed& sample) {
    if (!isSensorOriginAccepted(m_Calibration.m_Current.sensor_origin().ext_speed(), sample.origin())) {
        return;
    }
    if (sample.header().status() != Base::STATUS_VALID) {
        m_Log.warning("discard invalid ext. speed data, sensor status=%d", static_cast<int>(sample.header().status()));
        return;
    }
    const uint32_t time = sample.header().timestamp();
    checkSensorIntegrity(time, "ExtSpeed", kSensorTolerance);
    // Measured against the previous sample and again safe across a wrap of the clock. The last
    // time is then stored even if the sample is discarded, so the next interval is its own.
    const double dt = static_cast<uint32_t>(time - m_Sensors.m_LastExtSpeedTime) * 0.001;
    m_Sensors.m_LastExtSpeedTime = time;
    if (dt <= 0.0) {
        m_Log.warning("discard ExtSpeed %f <= 0", dt);
        return;
    }
    if (dt > kMaxExtSpeedInterval) {
        m_Log.warning("discard ExtSpeed %f > 2", dt);
        return;
    }
    if (!m_Sensors.m_ExtSpeedValid) {
        m_Log.warning("discard ExtSpeed, ExtSpeedValid=false");
        return;
    }
    const double speed = sample.speed();
    if (!std::isfinite(speed)) {
        m_Log.warning("discard ExtSpeed, speed=%f", speed);
        return;
    }
    if (m_Calibration.m_PitchEvaluation) {
        m_Motion.m_PitchCalculator.setExtSpeed(sample);
    }
    // Metres in this interval. Speeds up to 0.25 m/s, negative ones included, count as standing.
    double distance = speed > kMinExtSpeed ? speed * dt : 0.0;
    const Sensors::Gps& gnss = m_Motion.m_Result.gps();
    // From 25 km/h a valid GNSS speed takes the place of the sensor's. It comes in km/h, whereas
    // the sensor speed is in m/s.
    if (speed * 3.6 >= kExtSpeedFromGnss && gnss.gps_appraise().valid()) {
        distance = gnss.gps_base().speed() / 3.6 * dt;
    }
    // Both factors are divisors below. Zero, a negative value or NaN would ruin the pulse rate, so
    // a reset is requested and the old rate is left alone.
    if (m_Calibration.m_WheelScaleValue > 0.0 && m_Calibration.m_WheelPreScale > 0.0) {
        const double window = std::max(3.0 * dt, kMinRateWindow);
        // Turns the distance back into pulses, so that step handles both speed sources alike and
        // its multiplication by the same factors yields the distance again. At 10 m/s and 0.1 s
        // the 1 m becomes 25 pulses with factors 1 and 0.04. The smoothing is that of setOdometer.
        m_Motion.m_PulseRate = (distance / m_Calibration.m_WheelScaleValue / m_Calibration.m_WheelPreScale +
                                std::max(0.0, window - dt) * m_Motion.m_PulseRate) /
                               window;
    } else {
        m_Log.error("invalid wheel calibration: m_WheelScaleValue=%f, m_WheelPreScale=%f. Request DR reset!",
                    m_Calibration.m_WheelScaleValue, m_Calibration.m_WheelPreScale);
        m_Restart.m_ResetRequested = true;
    }
    // Its signal counts the other way round from the odometer's; the gear
    // polarity learns whichever sign comes while driving forward.
    setReverseSignal(m_Sensors, m_Motion, m_Log, sample.reverse() ? 1 : -1, !sample.reverse());
}

void DeadReckoningBase::setAcceleration(const Sensors::Acceleration& sample) {
    if (!isSensorOriginAccepted(m_Calibration.m_Current.sensor_origin().acceleration(), sample.origin())) {
        return;
    }
    if (sample.header().status() != Base::STATUS_VALID) {
        m_Log.warning("discard invalid acceleration data, sensor status=%d",
                      static_cast<int>(sample.header().status()));
        return;
    }
    if (m_Calibration.m_PitchEvaluation) {
        // The lateral acceleration computed from the gyroscope and speed goes in as well, together
        // with the heading in degrees.
        m_Motion.m_PitchCalculator.setAcceleration(sample, m_Motion.m_YawRateMean.getValue(),
                                                   m_Motion.m_LateralAcceleration, m_Motion.m_Heading * kRadToDeg,
                                                   m_Calibration.m_Use3dGyroPitch);
        m_Motion.m_LongitudinalAccelerationMean.add(m_Motion.m_PitchCalculator.getSpeedAcceleration());
        // The altitude slope is refreshed from here alone, so without pitch evaluation no new
        // slope reaches the altitude estimation.
        m_Motion.m_AltitudeEstimation.setPitch(m_Motion.m_PitchCalculator.getSpatialDeadReckoning().pitch());
    }
    // An unset, negative or NaN limit is passed on as 0.
    const double limit = m_Calibration.m_Current.speed_signal_confidence_limit();
    m_Motion.m_MovementDetector.addAcceleration(sample, m_Motion.m_Moving, limit > 0.0 ? limit : 0.0);
}

void DeadReckoningBase::setInstallationPosition(const Sensors::InstallationPosition& position) {
    const Sensors::InstallationPosition& current = m_Calibration.m_Current.installation_position();
    // Angles are compared with a tolerance because they may come back slightly rounded; the
    // accelerometer offsets below have to be exactly equal.
    const auto differs = [](float a, float b) { return std::fabs(a - b) > kInstallationAngleTolerance; };
    const Sensors::InstAngles& gyroNew = position.inst_gyro().inst_angles();
    const Sensors::InstAngles& gyroOld = current.inst_gyro().inst_angles();
    const Sensors::InstAngles& accNew = position.inst_acc_3d().inst_angles();
    const Sensors::InstAngles& accOld = current.inst_acc_3d().inst_angles();
    const Sensors::InstPosition& offsetNew = position.inst_acc_3d().inst_position();
    const Sensors::InstPosition& offsetOld = current.inst_acc_3d().inst_position();
    const bool changed = differs(gyroNew.yaw(), gyroOld.yaw()) || differs(gyroNew.pitch(), gyroOld.pitch()) ||
                         differs(gyroNew.roll(), gyroOld.roll()) || differs(accNew.yaw(), accOld.yaw()) ||
                         differs(accNew.pitch(), accOld.pitch()) || differs(accNew.roll(), accOld.roll()) ||
                         offsetNew.x() != offsetOld.x() || offsetNew.y() != offsetOld.y() ||
                         offsetNew.z() != offsetOld.z();
    // Receiving the known position again must not cost the learnt calibration, so it is just noted
    // in the defaults.
    if (!changed) {
        *m_Calibration.m_Default.mutable_installation_position() = position;
        logInstallationPosition(m_Log, position, "setInstPos: received from car, no change, keep current");
        return;
    }
    m_Log.debug("calibration reset due to SensorInstallationPosition!");
    // current refers into the calibration that the reset replaces, so it has to be logged before.
    logInstallationPosition(m_Log, current, "InstPos, before change");
    logInstallationPosition(m_Log, position, "InstPos from car");
    // The reset comes before the new position is stored, as it overwrites the current calibration
    // with defaults. Learnt scales and offsets belong to the old mounting and are of no use for
    // the new one.
    resetCalibration();
    *m_Calibration.m_Current.mutable_installation_position() = position;
    *m_Calibration.m_Default.mutable_installation_position() = position;
    m_Motion.m_PitchCalculator.setInstallationPosition(position, true);
    // Asks for a save right away; after a restart the old position would otherwise be loaded and
    // cause the same reset again.
    recommendPersistency();
}

void DeadReckoningBase::setControl(const Sensors::Control& control) {
    switch (control.command()) {
        case Sensors::CONTROL_COMMAND_RECOMMEND_SAVE:
            recommendPersistency();
            break;
        case Sensors::CONTROL_COMMAND_RESET_CALIBRATION:
            resetCalibration();
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------ gyroscope

void DeadReckoningBase::addGyroBiasSample(uint32_t time, double rotation, double rawRotation) {
    m_Motion.m_GyroBiasQueue.push_back(MotionState::GyroBiasSample{time, rotation, rawRotation});
    // Size 0 marks the filling phase. The queue grows until it spans two seconds, and its length
    // at that moment is kept as the number of samples to hold back.
    if (m_Motion.m_GyroBiasTargetSize == 0) {
        if (time - m_Motion.m_GyroBiasQueue.front().m_Time >= kBiasQueueSpan) {
            m_Motion.m_GyroBiasTargetSize = m_Motion.m_GyroBiasQueue.size();
        }
        return;
    }
    // With samples every 50 ms the queue spans 2 s at 41 entries. At 46 the oldest five are used,
    // which leaves 41, so the latest two seconds or so never enter a measurement.
    if (m_Motion.m_GyroBiasQueue.size() < m_Motion.m_GyroBiasTargetSize + kBiasBatch) {
        return;
    }
    // The oldest samples are the ones farthest from the standstill's end,
    // where the vehicle may already be starting to move.
    double sum = 0.0;
    for (size_t i = 0; i < kBiasBatch; ++i) {
        sum += m_Motion.m_GyroBiasQueue.front().m_Rotation;
        m_Motion.m_GyroBiasQueue.pop_front();
    }
    m_Motion.m_GyroBiasUsed += kBiasBatch;
    const double bias = sum / static_cast<double>(kBiasBatch);
    measureGyroBias(bias, kBiasNoiseFactor);
    m_Motion.m_MovementDetector.addStandstill(time);
    m_Motion.m_LastBiasUpdateTime = time;
    // Written back to the current calibration, so that a later applyCalibration does not return to
    // the bias from before the standstill.
    m_Calibration.m_Current.set_gyro_bias(m_Calibration.m_GyroBias);
    // The record is kept for the next getCalibration, which passes it on to whoever saves the
    // state.
    Positioning::Calibration_KalmanMeasurement& record =
        m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GYRO_BIAS);
    record.set_gyro_value(bias);
    record.set_accuracy(kBiasNoiseFactor);
}

void DeadReckoningBase::setAngularVelocity(const Sensors::AngularVelocity& sample) {
    if (!isSensorOriginAccepted(m_Calibration.m_Current.sensor_origin().angular_velocity(), sample.origin())) {
        return;
    }
    if (sample.header().status() != Base::STATUS_VALID) {
        m_Log.warning("discard invalid gyro data, sensor status=%d", static_cast<int>(sample.header().status()));
        return;
    }
    if (m_Calibration.m_PitchEvaluation) {
        m_Motion.m_PitchCalculator.setAngularVelocity(sample, m_Motion.m_CurvatureMean.getValue(),
                                                      m_Motion.m_Result.mileage());
    }
    const uint32_t time = sample.header().timestamp();
    checkSensorIntegrity(time, "AngularVelocity", kSensorTolerance);
    const double dt = static_cast<uint32_t>(time - m_Sensors.m_LastGyroTime) * 0.001;
    m_Sensors.m_LastGyroTime = time;
    if (dt <= 0.0) {
        m_Log.warning("discard Gyro: %f<=0", dt);
        return;
    }
    if (dt > kMaxSampleInterval) {
        m_Log.warning("discard Gyro: %f>1", dt);
        return;
    }
    const int32_t z = sample.z();
    // A limit below 1 switches the test off. The value is widened first because the magnitude of
    // the smallest 32-bit integer does not fit into 32 bits.
    if (m_Sensors.m_YawRateAbsMax >= 1 && std::abs(static_cast<int64_t>(z)) > m_Sensors.m_YawRateAbsMax) {
        m_Log.warning("discard Gyro: %0.2f > MAX %0.2f", static_cast<float>(z) / 1000.0f,
                      static_cast<float>(m_Sensors.m_YawRateAbsMax) / 1000.0f);
        return;
    }
    if (!m_Sensors.m_AngularVelocitySensorValid) {
        m_Log.warning("discard Gyro: m_AngularVelocitySensorValid=false");
        return;
    }

    // Degrees turned in this sample: a raw 10000 at a factor of 0.001 over 0.05 s is 0.5 degrees.
    double raw = z * m_Calibration.m_GyroPreScale * dt;
    // Not a number is out of range as well.
    if (!(std::fabs(raw) <= kMaxRotation)) {
        m_Log.warning("invalid yaw rate %f, set to zero!", raw);
        // Going on with zero and not returning keeps the interval, the means and the standstill
        // logic running.
        raw = 0.0;
    }
    const double biasRotation = (m_Calibration.m_GyroBias + m_Calibration.m_GyroBiasPreScale) * dt;
    // Scaled and freed from bias, but without the correction for the sensor's tilt. The bias
    // measurement and the curvature use this value, the heading the transformed one.
    const double corrected = raw * m_Calibration.m_GyroScale - biasRotation;
    double transformed = raw;
    double heading = corrected;
    // Projects the rotation through the tangent, which has no finite value at 90 degrees; those
    // two values stay untransformed.
    if (m_Calibration.m_PitchEvaluation && !m_Calibration.m_DisableGyroTransformation && raw != 90.0 && raw != -90.0) {
        transformed =
            std::atan(std::tan(raw * kDegToRad) * m_Motion.m_PitchCalculator.getSensorCorrection()) * kRadToDeg;
        // atan answers between -90 and 90 degrees, so the half turn has to be put back. For raw
        // 100 and a correction of 1, atan gives -80 and adding 180 restores 100.
        if (raw > 90.0) {
            transformed += 180.0;
        } else if (raw < -90.0) {
            transformed -= 180.0;
        }
        heading = transformed * m_Calibration.m_GyroScale - biasRotation;
    }

    m_Motion.m_YawRateMean.add(saturateToFloat(heading / dt));
    const double speed = m_Motion.m_PitchCalculator.getSpeed();
    // Speed in m/s times yaw rate in rad/s: 36 km/h at 10 degrees per second is about 1.75 m/s².
    // The published mean carries the opposite sign, while setAcceleration uses the unsmoothed
    // value as it is here.
    m_Motion.m_LateralAcceleration = saturateToFloat((speed / 3.6) * (m_Motion.m_YawRateMean.getValue() * kPi / 180.0));
    m_Motion.m_LateralAccelerationMean.add(-m_Motion.m_LateralAcceleration);
    // Close to standstill the division would turn gyroscope noise into huge curvatures, so nothing
    // is added. Rates below 0.1 degrees per second count as driving straight.
    if (std::fabs(speed) >= kMinCurvatureSpeed) {
        const double rate = corrected / dt;
        m_Motion.m_CurvatureMean.add(std::fabs(rate) < kMinCurvatureRate ? 0.0 : rate / (speed * kCurvatureFactor));
    }

    const double limit = m_Calibration.m_Current.speed_signal_confidence_limit();
    m_Motion.m_MovementDetector.addYawRate(transformed / dt, time, m_Motion.m_LastBiasUpdateTime, m_Motion.m_Moving,
                                           limit > 0.0 ? limit : 0.0);

    // Runs with each sample that gets this far, also while moving, because the call itself clears
    // or fills the window of raw rotations.
    const bool quiet = yawRateAutocorrelation(m_Motion, m_Log, raw);
    bool standstill = false;
    if (quiet) {
        // A steady rotation is not enough, as a long even bend has one too; the movement detector
        // has to agree.
        standstill = !m_Motion.m_MovementDetector.isMoving();
        if (!standstill) {
            m_Log.debug("MovementDetector detected movement");
        }
    }
    m_Motion.m_PitchCalculator.setStandstill(time, standstill);

    if (standstill) {
        // While standing the heading is left alone, so the gyroscope's bias cannot turn it; the
        // rotation goes into the bias measurement.
        addGyroBiasSample(time, corrected, raw);
    } else {
        double samples = 1.0;
        if (!m_Motion.m_GyroBiasQueue.empty()) {
            m_Log.debug("Bias update used:%u ignored:%u", m_Motion.m_GyroBiasUsed,
                        static_cast<uint32_t>(m_Motion.m_GyroBiasQueue.size()));
            // Samples still queued at the end of a standstill are dropped without turning the
            // heading. They do count in the bias weight, along with the present one.
            samples = static_cast<double>(m_Motion.m_GyroBiasQueue.size()) + 1.0;
            m_Motion.m_GyroBiasQueue.clear();
            m_Motion.m_GyroBiasTargetSize = 0;
            m_Motion.m_GyroBiasUsed = 0;
        }
        // The internal heading is in radians while heading holds the degrees of this sample.
        m_Motion.m_Heading = normalizeRadians(m_Motion.m_Heading + heading * kPi / 180.0);
        m_Motion.m_Accumulators.m_RawHeadingChange += transformed;
        m_Motion.m_Accumulators.m_HeadingChange += heading;
        m_Motion.m_Accumulators.m_GyroBiasWeight -= samples;
        const double headingChange =
            std::fabs(ze::nav::geo::angleDifference(m_Motion.m_LastResultHeading, m_Motion.m_Result.heading()));
        if (headingChange >= kGyroResultHeading ||
            time - m_Motion.m_Result.header().timestamp() >= kResultDueInterval) {
            m_Motion.m_ResultDue = true;
        }
    }

    m_Motion.m_GyroTimeSum += dt;
    // Map feedback is applied from here when GNSS has been received before but is silent for more
    // than 2 s, and at most about once a second. The test of time against the last fix comes
    // before the subtraction because an earlier time would wrap.
    const bool due = m_Sensors.m_LastGnssTime > kAngularFeedbackMinTime && time > kAngularFeedbackMinTime &&
                     time > m_Sensors.m_LastGnssTime && time - m_Sensors.m_LastGnssTime > kAngularFeedbackGnssAge &&
                     m_Motion.m_GyroTimeSum > kAngularFeedbackInterval;
    // The second starts again even if no feedback was due, so after GNSS is lost the checks keep
    // their rhythm.
    if (m_Motion.m_GyroTimeSum > kAngularFeedbackInterval) {
        m_Motion.m_GyroTimeSum = 0.0;
    }
    if (due && !m_State->m_DrOnly) {
        applyAngularMapFeedback();
    }
}

// ------------------------------------------------------------ time update

uint32_t DeadReckoningBase::getTime() const {
    // Sensor time leads once a sample has arrived. Before that the time of the last timeUpdate
    // stands in, so results have a usable time from the start.
    return m_Sensors.m_LatestTime != 0 ? m_Sensors.m_LatestTime : m_Motion.m_LastTimeUpdate;
}

// Milliseconds the vehicle needs for 2 m from 10 km/h on, or for 1 m between 5 and 10 km/h: 36
// km/h gives 200 ms and 7.2 km/h gives 500 ms. Below 5 km/h the answer is 0. It uses the speed of
// the last published result.
uint32_t DeadReckoningBase::getUpdateInterval() const {
    const double speed = m_Motion.m_Result.speed();
    if (speed >= 10.0) {
        return ze::nav::geo::saturateToUInt32(2.0 / (speed / 3.6) * 1000.0);
    }
    if (speed >= 5.0) {
        return ze::nav::geo::saturateToUInt32(1.0 / (speed / 3.6) * 1000.0);
    }
    return 0;
}

// Returns the pose set by initPosition, with the heading in degrees, and not the present one; for
// that there are getCurrentPosition and getHeading.
void DeadReckoningBase::getPosition(ze::nav::geo::Wgs84& position, double& heading) const {
    position = m_Motion.m_InitialPosition;
    heading = m_Motion.m_InitialHeading * kResultRadToDeg;
}

void DeadReckoningBase::timeUpdate(uint32_t time) {
    const double dt = static_cast<uint32_t>(time - m_Motion.m_LastTimeUpdate) / 1000.0;
    m_Motion.m_LastTimeUpdate = time;
    // After more than 5 s the pulse rate says nothing about what was driven meanwhile, so the
    // interval is skipped and not extrapolated. Moving the mileage mark also drops any distance
    // not yet reported.
    if (dt > kMaxTimeUpdateGap) {
        // Nothing is reported across the gap.
        m_Motion.m_LastResultMileage = m_Motion.m_Result.mileage();
        return;
    }
    if (m_State->m_Status != kStatusInitialized) {
        return;
    }
    // The sensors deliver a rate, and this call turns it back into pulses for the elapsed time.
    // Movement thus follows the caller's clock, whatever the rhythm of the samples.
    step(time, dt, dt * m_Motion.m_PulseRate);
}

void DeadReckoningBase::step(uint32_t time, double dt, double pulses) {
    double raw = pulses * m_Calibration.m_WheelPreScale;
    // The pitch calculator's factor is applied to the raw distance, so the accumulated raw
    // distance contains it, while the learnt wheel scale comes in afterwards.
    if (m_Calibration.m_PitchEvaluation && !m_Calibration.m_DisableWheelTransformation) {
        raw *= m_Motion.m_PitchCalculator.getWheelCorrection();
    }
    double distance = raw * m_Calibration.m_WheelScaleValue;
    // The pulse rate carries no direction here; the sign comes from the reverse signal alone.
    // travelled keeps the unsigned length for the speed and the statistics.
    if (!m_Motion.m_Forward) {
        distance = -distance;
    }
    double travelled = std::fabs(distance);
    // Without a position there is nothing to move, and further down the mileage does not grow
    // either. The speed and standstill logic still runs.
    const bool positionSet = isSetPosition(m_Motion.m_Position);
    if (positionSet) {
        m_Motion.m_Position.move(distance, m_Motion.m_Heading * kRadToDeg);
    }
    if (dt > 0.0) {
        const float speed = saturateToFloat(travelled / dt * 3.6);
        m_Motion.m_SpeedMean.add(speed);
        // Counts slow steps in a row; a single faster one sets it back to 0. Stopping thus takes
        // 15 slow steps, while starting is recognised at once.
        m_Motion.m_StandstillCount = std::fabs(speed) < kStandstillSpeed ? m_Motion.m_StandstillCount + 1 : 0;
    }
    const bool moving = m_Motion.m_StandstillCount <= kStandstillSteps;
    bool save = false;
    if (moving != m_Motion.m_Moving) {
        m_Log.debug("Movement status = %s", moving ? "MOVE" : "STANDSTILL");
        // Sums of a drive and of a standstill are kept apart, so they restart at each change.
        m_Motion.m_Accumulators = MotionState::Accumulators();
        m_Motion.m_Moving = moving;
        save = !moving;
        if (m_Motion.m_StartMovementOffset > 0.0f) {
            // Wheels start counting late and stop counting early: half the
            // configured offset at each end, in the direction of the start.
            const double half = m_Motion.m_StartMovementOffset * 0.5;
            // The direction is noted at the start and used again at the stop, since the gear may
            // be changed before the standstill is recognised. An offset of 0.4 m thus adds 0.2 m
            // at either end, or -0.2 m in reverse.
            if (moving) {
                m_Motion.m_StartMovementReverse = !m_Motion.m_Forward;
            }
            travelled += half;
            const double extra = m_Motion.m_StartMovementReverse ? -half : half;
            distance += extra;
            if (positionSet) {
                m_Motion.m_Position.move(extra, m_Motion.m_Heading * kRadToDeg);
            }
            m_Motion.m_StartMovementSum += extra;
            m_Log.debug("add startMovementOffset [%s]: %fm, sum=%f", moving ? "START" : "STOP", extra,
                        m_Motion.m_StartMovementSum);
        }
    }
    if (m_Motion.m_Moving && positionSet) {
        m_Appraisal.m_Cn0Statistic.addDistance(travelled);
        m_Appraisal.m_ResidualStatistic.addDistance(travelled);
        m_Appraisal.m_VelocityStatistic.addDistance(travelled);
        m_Appraisal.m_TurnLooseStatistic.addDistance(travelled);
        m_Appraisal.m_TurnStrictStatistic.addDistance(travelled);
        m_Motion.m_Accumulators.m_RawWheelDistance += raw;
        // The mileage is signed and falls while reversing, whereas the unsigned distance and the
        // statistics above grow in both directions.
        m_Motion.m_Result.set_mileage(m_Motion.m_Result.mileage() + distance);
        m_Motion.m_Accumulators.m_UnsignedDistance += travelled;
    } else if (!m_Motion.m_Moving && headingSaveCheck(m_Motion, m_Feedback, m_Log)) {
        save = true;
    }

    const double mileage = m_Motion.m_Result.mileage();
    // Distance, heading, age or a pending save can each make a result due. The mileage is compared
    // by magnitude so that reversing counts as well.
    const bool due = std::fabs(mileage - m_Motion.m_LastResultMileage) >= kResultDistance ||
                     std::fabs(m_Motion.m_Result.heading() - m_Motion.m_LastResultHeading) >= kResultHeading ||
                     time - m_Motion.m_Result.header().timestamp() >= kResultDueInterval || save;
    if (!due) {
        return;
    }
    m_Motion.m_ResultDue = true;
    // A stop or a turn saves at once, a drive once the distance since the last save is large
    // enough. Both marks move afterwards, so one save restarts the distance rule and the heading
    // rule together.
    if (save || mileageSaveCheck(m_Motion, m_Feedback, m_Log)) {
        recommendPersistency();
        m_Feedback.m_MileageAtLastSave = mileage;
        m_Feedback.m_HeadingAtLastSave = m_Motion.m_Result.heading();
    }
}

// ------------------------------------------------------------ map feedback and saving

void DeadReckoningBase::setMapFeedback(const MapFeedback& feedback) {
    // Replaces feedback not used so far. It is applied later by a GNSS update or a gyroscope
    // sample, whichever comes first, and then marked as consumed.
    m_Feedback.m_MapFeedback = feedback;
}

void DeadReckoningBase::setMapMatched(const Positioning::MapMatched& matched) {
    m_Feedback.m_MapMatched = matched;
}

void DeadReckoningBase::setReduceGpsAppraise(double metres) {
    // NaN and distances up to 1 m are ignored and leave a running phase as it is.
    if (!(metres > 1.0)) {
        return;
    }
    m_Feedback.m_ReduceGpsAppraise = metres;
    // 60 percent of the distance: 100 m give a share of 60. A new call replaces what is left of an
    // earlier budget and does not add to it.
    m_Feedback.m_ReduceGpsAppraiseShare = 0.6 * metres;
    m_Feedback.m_FastRecoveryDistance = 0.0;
    m_Log.debug("set reduce GPS appraise:%.1f", metres);
}

void DeadReckoningBase::setGnssUpdateCountdown(int count) {
    // A negative count is taken as 0.
    m_Gnss.m_UpdateCountdown = std::max(count, 0);
}

void DeadReckoningBase::setStartMovementOffset(float metres) {
    m_Log.debug("set startMovementOffset=%f", static_cast<double>(metres));
    m_Motion.m_StartMovementOffset = metres;
}

double DeadReckoningBase::measureLateralFeedback() {
    const MapFeedback& feedback = m_Feedback.m_MapFeedback;
    double lateral = 0.0;
    double longitudinal = 0.0;
    // Splits the distance to the matched point into a part across and a part along. Just the part
    // across is measured: a road tells how far beside it the vehicle is, but hardly how far along
    // it.
    m_Motion.offsetsFrom(feedback.m_Position, lateral, longitudinal);
    // The match quality serves as the measurement's noise, capped at 100.
    const double quality = std::min(feedback.m_DrMatchQuality, kMaxMatchQuality);
    measurePositionOffsetY(lateral, feedback.m_LinkHeading, quality);
    Positioning::Calibration_KalmanMeasurement& offset =
        m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_POSITION_OFFSET);
    offset.set_position_value(lateral);
    offset.set_accuracy(quality);
    return lateral;
}

// Used while GNSS is poor or the vehicle is in a tunnel. The return value tells the caller whether
// the position was measured against the map; that is the case even if the heading conditions
// further down fail.
bool DeadReckoningBase::applyGnssMapFeedback(double gnssQuality) {
    if (m_State->m_DrOnly) {
        return false;
    }
    MapFeedback& feedback = m_Feedback.m_MapFeedback;
    // Turns the appraisal into a noise value: 0.995 gives 51 and counts as good enough, 0.98 gives
    // 201 and lets the map feedback in.
    const double noise = 1.0 + (1.0 - gnssQuality) * 10000.0;
    bool applied = false;
    if (gnssQuality > kFeedbackQuality && !feedback.m_InTunnel && noise <= kFeedbackNoise) {
        // GNSS is good enough on its own.
    } else if (feedback.m_Header.m_Status == MapFeedback::kFresh && !m_Restart.m_ResetRequested) {
        applied = true;
        // Taken before the lateral measurement, so it compares the link with the heading as it was
        // on arrival.
        const double difference = ze::nav::geo::angleDifference(feedback.m_LinkHeading, m_Motion.m_Heading * kRadToDeg);
        const double lateral = measureLateralFeedback();

        const float speed = m_Motion.m_SpeedMean.getValue();
        // At least 10 m between the matched points, so that one stretch of road is not counted
        // over and over as fresh evidence.
        const bool spaced =
            !m_Feedback.m_HeadingFeedbackApplied ||
            m_Feedback.m_LastHeadingFeedback.m_Position.distance(feedback.m_Position) > kFeedbackSpacing;
        // In a bend the direction of the link and that of the vehicle differ by nature, so a yaw
        // rate of 5 degrees per second or more rules the heading out. Beyond that a high speed, a
        // tunnel, a second link or a small, well spaced difference has to support it.
        if (std::fabs(m_Motion.m_YawRateMean.getValue()) < kFeedbackYawRate &&
            (speed > kFeedbackSpeed || (feedback.m_InTunnel && speed > kFeedbackTunnelSpeed) ||
             (feedback.m_SecondLink && speed > kFeedbackTunnelSpeed) ||
             (std::fabs(difference) < kFeedbackHeading && spaced))) {
            m_Feedback.m_LastHeadingFeedback = feedback;
            m_Feedback.m_HeadingFeedbackApplied = true;
            // The noise rises with the disagreement: a difference of 8 degrees is measured with 4,
            // one of 30 with 15, so a doubtful match pulls less.
            measureHeading(difference * kDegToRad, std::fabs(difference) * 0.5);
            m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_HEADING).set_heading_value(difference);
        }
        logMapFeedback(m_Log, m_Feedback.m_MapFeedback, m_Calibration, "", lateral);
    }
    // Marked as used on each path through here, so feedback that was passed over is not applied
    // later at a position where it no longer fits.
    feedback.m_Header.m_Status = MapFeedback::kConsumed;
    return applied;
}

// The counterpart for phases without GNSS, called from the gyroscope path. It accepts fewer cases
// for the heading than applyGnssMapFeedback and does not use or update the spacing between
// feedbacks.
void DeadReckoningBase::applyAngularMapFeedback() {
    MapFeedback& feedback = m_Feedback.m_MapFeedback;
    if (feedback.m_Header.m_Status == MapFeedback::kFresh && !m_Restart.m_ResetRequested) {
        const double lateral = measureLateralFeedback();
        const float speed = m_Motion.m_SpeedMean.getValue();
        if (std::fabs(m_Motion.m_YawRateMean.getValue()) < kFeedbackYawRate &&
            (speed > kFeedbackSpeed || (feedback.m_InTunnel && speed > kFeedbackTunnelSpeed))) {
            const double difference =
                ze::nav::geo::angleDifference(feedback.m_LinkHeading, m_Motion.m_Heading * kRadToDeg);
            // A fixed noise of 1, however large the difference is.
            measureHeading(difference * kDegToRad, 1.0);
            m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_HEADING).set_heading_value(difference);
        }
        logMapFeedback(m_Log, m_Feedback.m_MapFeedback, m_Calibration, " Angular", lateral);
    }
    feedback.m_Header.m_Status = MapFeedback::kConsumed;
}

void DeadReckoningBase::recoverHeadingByMapMatch() {
    const Positioning::MapMatched& matched = m_Feedback.m_MapMatched;
    if (!matched.has_header() || matched.header().status() != Base::STATUS_VALID ||
        matched.match_mode() != Positioning::MATCH_MODE_ON_ROAD) {
        return;
    }
    // A candidate counts if it is visible, has a quality of at least 50 and differs from the
    // heading by at most 45 degrees. Larger differences may well belong to another road.
    const auto qualifies = [](const Positioning::LinkPosition& candidate) {
        return candidate.state() == Positioning::LINK_POSITION_STATE_VISIBLE &&
               candidate.quality() >= kRecoveryQuality &&
               std::fabs(candidate.heading_difference()) <= kRecoveryHeadingDifference;
    };
    // The first candidate has to qualify itself; if it does not, good ones further down the list
    // are not considered.
    if (matched.link_positions_size() == 0 || !qualifies(matched.link_positions(0))) {
        return;
    }
    double difference = matched.link_positions(0).heading_difference();
    double heading = matched.link_positions(0).heading();
    for (int i = 1; i < matched.link_positions_size(); ++i) {
        const Positioning::LinkPosition& candidate = matched.link_positions(i);
        if (!qualifies(candidate)) {
            continue;
        }
        // Candidates that disagree on the side: no recovery.
        if (difference * candidate.heading_difference() < 0.0) {
            return;
        }
        // Keeps the candidate closest to the present heading. From differences of 30, 18 and 25
        // degrees the one with 18 is chosen.
        if (std::fabs(candidate.heading_difference()) < std::fabs(difference)) {
            difference = candidate.heading_difference();
            heading = candidate.heading();
        }
    }
    // Up to 10 degrees the ordinary measurements are left to do the work. Beyond that the heading
    // is set straight to the link's, with no filter in between, and the remaining reduced-trust
    // distance is noted as recovery distance.
    if (std::fabs(difference) > kRecoveryMinDifference) {
        m_Feedback.m_FastRecoveryDistance = m_Feedback.m_ReduceGpsAppraise;
        m_Motion.m_Heading = normalizeRadians(heading * kDegToRad);
        m_Log.debug("Fast Recovery Heading By map match %f", m_Feedback.m_ReduceGpsAppraise);
    }
}

// ------------------------------------------------------------ read-outs

void DeadReckoningBase::setYawRateAbsMax(int max) {
    // Given in the raw unit of the gyroscope, thousandths of a degree per second; a value below 1
    // switches the check off.
    m_Sensors.m_YawRateAbsMax = max;
}

const Positioning::Calibration& DeadReckoningBase::getCurrentCalibration() const {
    // Holds the calibration as last set or written back. The scales in use may have moved on
    // since; getCalibration returns those.
    return m_Calibration.m_Current;
}

int DeadReckoningBase::getStatus() const {
    return m_State->m_Status;
}

double DeadReckoningBase::getHeading() const {
    // In radians, unlike the heading of a result or of getPosition.
    return m_Motion.m_Heading;
}

const ze::nav::geo::Wgs84& DeadReckoningBase::getCurrentPosition() const {
    // The internal position after the latest step, which can be ahead of the one last published.
    return m_Motion.m_Position;
}

double DeadReckoningBase::getMileage() const {
    // Read from the result but current, since step updates it there directly.
    return m_Motion.m_Result.mileage();
}

bool DeadReckoningBase::isMoving() const {
    return m_Motion.m_Moving;
}

bool DeadReckoningBase::isForward() const {
    return m_Motion.m_Forward;
}

double DeadReckoningBase::getPulseRate() const {
    // Smoothed pulses per second and without a sign; isForward gives the direction.
    return m_Motion.m_PulseRate;
}

double DeadReckoningBase::getGyroScale() const {
    return m_Calibration.m_GyroScale;
}

double DeadReckoningBase::getGyroBias() const {
    return m_Calibration.m_GyroBias;
}

double DeadReckoningBase::getWheelScale() const {
    return m_Calibration.m_WheelScaleValue;
}

const MapFeedback& DeadReckoningBase::getMapFeedback() const {
    return m_Feedback.m_MapFeedback;
}

double DeadReckoningBase::getReduceGpsAppraise() const {
    // Metres left of the phase of reduced GNSS trust, 0 when none is running.
    return m_Feedback.m_ReduceGpsAppraise;
}

double DeadReckoningBase::getReduceGpsAppraiseShare() const {
    return m_Feedback.m_ReduceGpsAppraiseShare;
}

int DeadReckoningBase::getGnssUpdateCountdown() const {
    return m_Gnss.m_UpdateCountdown;
}

const UpdateEvaluator& DeadReckoningBase::getUpdateEvaluator() const {
    return m_Gnss.m_UpdateEvaluator;
}

}  // namespace ze::funit::positioning
