// The GNSS intake of DeadReckoningBase: a fix initialises the engine,
// decides restarts, replaces a missing odometer or gyroscope and corrects
// position and heading through the filter.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DeadReckoning/DeadReckoningBase.h"
#include "DeadReckoning/EngineState.h"
#include "DeadReckoning/FilterMath.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"
#include "geo/MapUnits.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;
using ze::nav::geo::normalizeRadians;

constexpr uint32_t kGnssTolerance = 250;  // ms a sample may arrive late
constexpr double kMaxGnssInterval = 5.0;  // s
// Equal to kMinAuditAltitude of the appraisal. A 3D fix that gets as far as takeGnssFix has
// therefore been through the heading audit, and m_LastGnssHeading belongs to it. A lower limit
// here would let initialisation take the heading of an older fix.
constexpr double kMinFixAltitude = -450.0;  // metres; at or below: no usable fix
constexpr float kMaxGnssSpeed = 1200.0f;    // km/h
constexpr double kMaxWheelScale = 1.5;
constexpr float kMaxPdop = 5.0f;
constexpr uint32_t kFixTimeout = 8000;  // ms without a 3D fix
constexpr uint32_t kWeightFadeTime = 2000;  // ms without a filter update
constexpr double kWeightFade = 0.9;
constexpr double kGearVoteDistance = 250.0;  // metres
constexpr double kGearVoteSpeed = 25.0;      // km/h
constexpr int kMaxGearPolarity = 10;
constexpr float kRecoveryYawRate = 3.0f;  // deg/s
constexpr double kMovingSpeed = 3.0;      // km/h of the speed mean
constexpr double kInitSpeed = 15.0;       // km/h of GNSS with a stable heading
// Side check against the map.
constexpr float kSideSlow = 40.0f;  // km/h
constexpr float kSideMiddle = 60.0f;
constexpr float kSideFast = 30.0f;
// GNSS-only modes.
constexpr uint32_t kGnssOnlySatellites = 5;
constexpr float kGnssOnlyPdop = 2.0f;
constexpr double kGnssOnlyDeviation = 75.0;    // metres
constexpr double kGnssOnlyHeadingSpeed = 5.0;  // km/h
constexpr double kPulseRateMaxInterval = 2.0;  // s
constexpr double kPulseRateMinSpeed = 5.0;     // km/h
// Filter updates.
constexpr float kHeadingUseYawRate = 5.0f;  // deg/s
constexpr float kHeadingUseSpeed = 10.0f;   // km/h
constexpr uint32_t kHeadingUseSatellites = 5;
constexpr int32_t kHeadingUseResidual = 25;  // metres
constexpr double kResultOffset = 5.0;        // metres or degrees
// Fast fade-in.
constexpr int kFadeInArmSamples = 300;
constexpr int kFadeInMaxSamples = 30;
constexpr int kFadeInValidSamples = 3;
constexpr float kFadeInQuality = 90.0f;
constexpr double kFadeInSpeed = 10.0;   // km/h
constexpr double kFadeInCountSpeed = 3.0;

// NaN fails every <= comparison, so the range tests reject it for latitude and longitude without a
// separate check. Altitude has no range here and needs isfinite. Of the match positions only the
// first is tested, the one that the appraisal and the fade-in read.
bool isGnssSampleFinite(const Sensors::Gps& sample) {
    const Sensors::GpsBase& base = sample.gps_base();
    const Base::Position& position = base.position();
    const auto inRange = [](const Base::Position& p) {
        return std::fabs(p.latitude()) <= 90.0 && std::fabs(p.longitude()) <= 180.0 && std::isfinite(p.altitude());
    };
    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    return inRange(position) && std::isfinite(base.speed()) && std::isfinite(base.heading()) &&
           (appraise.match_position_size() == 0 || (inRange(appraise.match_position(0).position()) &&
                                                    std::isfinite(appraise.match_position(0).quality())));
}

// The wheel-scale audit disagrees with the calibration: its scale becomes
// the pre-scale and the engine restarts with it.
void checkWheelCalibration(EngineCalibration& calibration, RestartDecision& restart, const GnssIntake& gnss,
                           ze::base::log::Context& log) {
    const double s = gnss.m_AuditWheelScale.getScale();
    const double d = calibration.m_WheelPreScale * calibration.m_WheelScaleValue;
    // The smaller of the two ratios makes the result independent of which scale is larger. An
    // audited scale of 1.0 against a calibrated product of 0.8 gives 80 percent, which a setting
    // of 94 rejects. A scale of 0 counts as no agreement and avoids the division.
    const double agreement = (s == 0.0 || d == 0.0) ? 0.0 : 100.0 - std::fabs(100.0 - 100.0 * std::min(s / d, d / s));
    const uint32_t deviation = calibration.m_Current.odometer_scale_audit_deviation();
    // A setting of 0 switches the check off. The whole audited scale goes into the pre-scale and
    // the wheel scale returns to 1.0, so that their product is the audited scale. The pending
    // reset also keeps updateFilterFromGnss from measuring until initialiseFromGnss has dealt with
    // it.
    if (deviation != 0 && agreement < deviation) {
        calibration.m_Current.set_wheel_scale(1.0);
        calibration.m_Current.set_prescale_odometer(s);
        restart.m_ResetRequested = true;
        log.warning(
            "invalid wheel calibration (deviation %.1f < %u): m_WheelScaleValue=%f, m_WheelPreScale=%f. Request DR "
            "reset with new pre scale=%f",
            agreement, deviation, calibration.m_WheelScaleValue, calibration.m_WheelPreScale, s);
    }
}

void checkCn0Threshold(EngineCalibration& calibration, const GnssIntake& gnss, ze::base::log::Context& log) {
    const uint32_t offset = calibration.m_Current.gps_cno_audit_threshold_offset();
    if (offset == 0) {
        return;
    }
    // A level of 38.3 with an offset of 8 gives 30.8, the half being there for rounding. setGps
    // comes here after the appraisal, so a new threshold first affects the C/N0 audit of the next
    // sample.
    const float level = gnss.m_AuditCN0.getLevel() - static_cast<float>(offset) + 0.5f;
    // Defined for every level: a negative one is no threshold.
    const uint32_t threshold = level > 0.0f ? ze::nav::geo::saturateToUInt32(level) : 0u;
    if (threshold != calibration.m_Current.gps_cno_threshold()) {
        log.debug("set new GPS cn0 threshold value from:%u to %u", calibration.m_Current.gps_cno_threshold(),
                  threshold);
        calibration.m_Current.set_gps_cno_threshold(threshold);
    }
}

// False when the fix lies on the wrong side of the matched road.
bool passesSideCheck(const MotionState& motion, const GnssAppraisal& appraisal, const Positioning::MapMatched& matched,
                     const Sensors::Gps& sample) {
    if (!motion.m_Moving) {
        return true;
    }
    const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(sample.gps_base().position());
    const ze::nav::geo::Wgs84 match = BaseConverter::fromPosition(matched.position());
    double l = 0.0;
    double m = 0.0;
    double longitudinal = 0.0;
    // Both offsets are taken from the engine's position: l for the fix, m for the match. Only the
    // sideways parts are used; longitudinal just receives the other output. A negative product of
    // the two means that fix and match lie on different sides of the engine.
    motion.offsetsFrom(fix, l, longitudinal);
    motion.offsetsFrom(match, m, longitudinal);
    const double distance = motion.m_Position.distance(fix);
    const float speed = motion.m_SpeedMean.getValue();
    const bool stable = appraisal.m_HeadingStability.isTrue();
    const bool opposite = m * l < 0.0;
    if (speed < kSideSlow) {
        // Close range: with the fix 5 m away, l = 4 and m = -3, the fix pulls away from the road
        // and is refused even with a stable heading.
        if (distance > 3.0 && distance < 10.0 && opposite && std::fabs(m) < 6.0) {
            return false;
        }
        // Farther out, a stable heading saves the fix. Without one, m = -12 and l = 11 are
        // refused, because 11 is more than 0.8 * 12 = 9.6.
        if (distance >= 10.0 && opposite && std::fabs(m) > 10.0 && std::fabs(m) < 25.0 &&
            std::fabs(l) > 0.8 * std::fabs(m) && !stable) {
            return false;
        }
    }
    // This also applies below kSideSlow. While the engine is within 10 m of the match sideways, a
    // fix far from the engine is doubted: beyond 30 m, or 20 m sideways, in any case, and beyond
    // 10 m if the heading is not stable.
    if (speed < kSideMiddle) {
        if (std::fabs(m) < 10.0 && (distance > 30.0 || std::fabs(l) > 20.0)) {
            return false;
        }
        if (std::fabs(m) < 10.0 && distance > 10.0 && !stable) {
            return false;
        }
    }
    // The speed ranges overlap, so between 30 and 60 km/h a fix has to pass this test as well as
    // those above. It applies only to samples that bring no match position of their own.
    return !(speed > kSideFast && std::fabs(m) < 25.0 && std::fabs(l) > 0.8 * std::fabs(m) && opposite &&
             sample.gps_appraise().match_position_size() == 0);
}

void checkFixTimeout(GnssIntake& gnss, MotionState& motion, ze::base::log::Context& log, uint32_t time) {
    // Reports a timeout once: the flag stays set until takeGnssFix sees a 3D fix again. An engine
    // that never had such a fix can't time out.
    if (!gnss.m_3dFixSeen || gnss.m_FixTimeout || static_cast<uint32_t>(time - gnss.m_Last3dFixTime) <= kFixTimeout) {
        return;
    }
    gnss.m_FixTimeout = true;
    log.debug("GPS fix timeout detected");
    // The last GNSS speed would otherwise be used on as if it were current. In GNSS-only movement
    // the pulse rate was derived from it, so it has to go to 0 too, or the engine would keep
    // driving.
    gnss.m_Speed = 0.0;
    if (gnss.m_GpsOnlyMovement) {
        motion.m_PulseRate = 0.0;
        log.debug("Stop GPS only movement");
    }
}

// The pulse rate the GNSS speed stands for, while no wheel signal does.
void updateGnssPulseRate(GnssIntake& gnss, MotionState& motion, const EngineCalibration& calibration, uint32_t time,
                         double speed) {
    const double dt = static_cast<uint32_t>(time - gnss.m_LastPulseTime) * 0.001;
    // The time is stored before the interval is judged. After a pause the first call thus only
    // sets a new start, and the next one has a usable interval.
    gnss.m_LastPulseTime = time;
    if (dt <= 0.0 || dt > kPulseRateMaxInterval) {
        return;
    }
    const double pulses = (speed > kPulseRateMinSpeed ? speed / 3.6 * dt : 0.0) / calibration.m_WheelScaleValue /
                          calibration.m_WheelPreScale;
    if (!std::isfinite(pulses)) {
        return;  // a wheel calibration of 0 turns no distance into pulses
    }
    // A smoothed rate: the new pulses cover dt, the old rate fills the rest of the span. With dt =
    // 1 s the span is 1.5 s, so 20 pulses after a rate of 0 give 13.3 per second, and after a rate
    // of 20 they give 20. The floor of 0.75 s smooths short intervals more.
    const double span = std::max(1.5 * dt, 0.75);
    motion.m_PulseRate = (pulses + std::max(0.0, span - dt) * motion.m_PulseRate) / span;
}

// GNSS stands in for a missing wheel signal or gyroscope.
void switchGnssOnlyModes(GnssIntake& gnss, MotionState& motion, const SensorIntake& sensors,
                         const GnssAppraisal& appraisal, const EngineCalibration& calibration,
                         ze::base::log::Context& log, const Sensors::Gps& sample) {
    if ((sensors.m_OdoSensorValid && sensors.m_OdoPulseValid) || sensors.m_ExtSpeedValid) {
        if (gnss.m_GpsOnlyMovement) {
            log.debug("Stop GPS only mode ODOMETER");
            gnss.m_GpsOnlyMovement = false;
        }
    } else {
        if (!gnss.m_GpsOnlyMovement) {
            const FuzzyValue good = appraisal.quality() & appraisal.m_HeadingCoherentStabilityLoose;
            // Starting takes far better reception than continuing: once on, the mode ends only
            // when a wheel or external speed signal is valid. An odometer that has been received
            // before is overruled only when the fix is more than 75 m from the engine's position,
            // while one never received needs no such proof.
            if (good.isTrue() && appraisal.m_HeadingStability.isTrue() && !gnss.m_ErrorCircle.isMultipath() &&
                sample.gps_satellites().satellite_count() > kGnssOnlySatellites &&
                sample.gps_quality().pdop() < kGnssOnlyPdop &&
                (!sensors.m_OdoEverReceived ||
                 BaseConverter::fromPosition(sample.gps_base().position()).distance(motion.m_Position) >
                     kGnssOnlyDeviation)) {
                gnss.m_GpsOnlyMovement = true;
                log.debug("Start GPS only mode ODOMETER");
            }
        }
        if (gnss.m_GpsOnlyMovement) {
            // Also runs in the call that starts the mode. setGps has already set m_LastGnssTime to
            // this sample's time.
            updateGnssPulseRate(gnss, motion, calibration, sensors.m_LastGnssTime, gnss.m_Speed);
        }
    }

    if (!sensors.m_AngularVelocitySensorValid) {
        if (!gnss.m_GpsOnlyAngular && sample.gps_appraise().valid() && appraisal.m_HeadingStability.isTrue()) {
            gnss.m_GpsOnlyAngular = true;
            log.debug("Start GPS only mode ANGULAR VELOCITY");
        }
        // Overwrites the heading directly, without the filter. The GNSS heading says little at low
        // speed, hence the demand for movement and at least 5 km/h; below that the engine keeps
        // its heading.
        if (gnss.m_GpsOnlyAngular && motion.m_Moving && sensors.m_GpsReceiving && appraisal.m_LastGnssHeading > 0.0 &&
            motion.m_Result.speed() >= kGnssOnlyHeadingSpeed) {
            motion.m_Heading = normalizeRadians(appraisal.m_LastGnssHeading * kDegToRad);
        }
    } else if (gnss.m_GpsOnlyAngular) {
        log.debug("Stop GPS only mode ANGULAR VELOCITY");
        gnss.m_GpsOnlyAngular = false;
    }
}

// Fixes without a 3D solution while driving arm the fast fade-in.
void countFastFadeIn(GnssIntake& gnss, const MotionState& motion, const Sensors::Gps& sample) {
    if (sample.gps_base().fix_type() == Sensors::GpsBase::FIX_TYPE_3D) {
        // Armed by the first 3D fix after more than 300 samples without one. Samples at standstill
        // or up to 3 km/h neither count nor reset the count, while any 3D fix sets it back to 0,
        // armed or not.
        if (gnss.m_FastFadeInCount > kFadeInArmSamples) {
            gnss.m_FastFadeIn = true;
        }
        gnss.m_FastFadeInCount = 0;
    } else if (motion.m_Result.speed() > kFadeInCountSpeed) {
        ++gnss.m_FastFadeInCount;
    }
}

// Once armed, a run of well-matched fixes moves the engine onto the match.
void checkFastGNSSFadeIn(GnssIntake& gnss, MotionState& motion, ze::base::log::Context& log,
                         const Sensors::Gps& sample) {
    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    if (appraise.match_position_size() == 0) {
        return;
    }
    const Sensors::GpsAppraise::MatchPosition& match = appraise.match_position(0);
    log.verbose("checkFastGNSSFadeIn (cntFadein/cntValid/qual) %i(%i/%i/%f)", gnss.m_FastFadeIn ? 1 : 0,
                gnss.m_FadeInSamples, gnss.m_FadeInValidSamples, static_cast<double>(match.quality()));
    if (!gnss.m_FastFadeIn) {
        return;
    }
    // Limits the attempt to 30 samples that carry a match position. The sample that exceeds the
    // limit disarms the fade-in but is still evaluated below.
    if (++gnss.m_FadeInSamples > kFadeInMaxSamples) {
        gnss.m_FastFadeIn = false;
        gnss.m_FadeInSamples = 0;
    }
    if (match.quality() > kFadeInQuality && motion.m_Result.speed() >= kFadeInSpeed) {
        ++gnss.m_FadeInValidSamples;
    } else {
        gnss.m_FadeInValidSamples = 0;
    }
    // More than three are needed, so the fourth good sample in a row triggers the jump. A sample
    // with a match of 90 percent or less, or at a speed below 10 km/h, starts the run again.
    if (gnss.m_FadeInValidSamples <= kFadeInValidSamples) {
        return;
    }
    // The position is set to the match itself, not to the fix, while the heading comes from GNSS.
    // Both bypass the filter, and the fade-in is disarmed so that the jump happens once.
    motion.m_Position = BaseConverter::fromPosition(match.position());
    gnss.m_FastFadeIn = false;
    gnss.m_FadeInSamples = 0;
    gnss.m_FadeInValidSamples = 0;
    motion.m_Heading = static_cast<float>(sample.gps_base().heading()) * 0.01745329238474369f;
    log.debug("checkFastGNSSFadeIn set new position (lon/lat/head) (%f/%f/%f)", motion.m_Position.m_Longitude,
              motion.m_Position.m_Latitude, motion.m_Heading * kRadToDeg);
}

}  // namespace

void DeadReckoningBase::setGps(Sensors::Gps& sample) {
    if (!isSensorOriginAccepted(m_Calibration.m_Current.sensor_origin().gps(), sample.origin())) {
        return;
    }
    const Sensors::GpsBase& base = sample.gps_base();
    if (!base.has_position() && base.fix_type() > Sensors::GpsBase::FIX_TYPE_NO_FIX) {
        m_Log.error("discard GPS: 3D fix without position");
        return;
    }
    // Checked before the estimators see it: one such number would stay in
    // the engine's position, and in every result, for good.
    if (!isGnssSampleFinite(sample)) {
        m_Log.error("discard GPS: position, speed or heading not valid");
        return;
    }
    const uint32_t time = sample.header().timestamp();
    checkSensorIntegrity(time, "GPS", kGnssTolerance);
    // An unsigned difference, so a wrapping counter does no harm, and a sample older than the last
    // one yields a huge interval and is discarded below. The time is stored even for discarded
    // samples: after a gap of 10 s one sample is lost and the next has a normal interval again.
    const double dt = static_cast<uint32_t>(time - m_Sensors.m_LastGnssTime) / 1000.0;
    m_Sensors.m_LastGnssTime = time;
    m_Gnss.m_ErrorCircle.handleGps(sample, m_Motion.m_SpeedMean.getValue(), m_Motion.m_Heading * kRadToDeg,
                                   m_Motion.m_Result.mileage());
    m_Gnss.m_ErrorCircle.fillErrorCircle(sample);
    m_Gnss.m_LatencyCorrection.correct(sample, m_Sensors.m_LastOdometerTime, m_Sensors.m_LastExtSpeedTime);
    if (dt <= 0.0) {
        m_Log.warning("discard GPS: %f<=0", static_cast<float>(dt));
        return;
    }
    if (dt > kMaxGnssInterval) {
        m_Log.warning("discard GPS: %f>5", static_cast<float>(dt));
        return;
    }

    // Remembered to find out at the end whether this sample added a Kalman record. If none was
    // added, a record without update is written, so the list also shows the samples that changed
    // nothing.
    const int records = m_Calibration.m_Current.kalman_measurements_size();
    // Has to come before everything that reads m_Appraisal or gps_appraise() below, since it
    // brings both up to date with this sample.
    appraiseGnss(sample, dt);
    if (m_Calibration.m_PitchEvaluation) {
        m_Motion.m_PitchCalculator.setGps(sample);
    }
    m_Motion.m_MovementDetector.countDown();
    if (m_Gnss.m_AuditWheelScale.update(sample, m_Calibration.m_WheelScaleValue > kMaxWheelScale)) {
        checkWheelCalibration(m_Calibration, m_Restart, m_Gnss, m_Log);
    }
    if (m_Gnss.m_AuditCN0.audit(sample)) {
        checkCn0Threshold(m_Calibration, m_Gnss, m_Log);
    }

    const bool fix3d = base.fix_type() == Sensors::GpsBase::FIX_TYPE_3D;
    // A copy, so lifting it for the relaxed mode leaves the appraisal alone. usable is formed
    // before the lift and does not profit from it; only the noise, the car park case and the map
    // feedback see the raised quality.
    FuzzyValue quality = m_Appraisal.quality();
    const FuzzyValue usable =
        quality & m_Appraisal.m_HeadingStabilityMiddle & m_Appraisal.m_HeadingCoherentStabilityLoose;
    if (m_Feedback.m_ReduceGpsAppraise > 0.0 && !quality.isTrue() && fix3d) {
        quality.update(1.0, FuzzyValue::kUnlimited);
    }
    // Full quality gives a factor of 1, a quality of 0.9 gives 1001 and 0 gives 10001, so a
    // doubtful fix hardly moves the filter.
    const double noise = 1.0 + (1.0 - quality.getValue()) * 10000.0;
    if (usable.isTrue()) {
        m_Motion.m_AltitudeEstimation.setGnss(sample, m_Motion.m_LastResultMileage);
    }

    bool take = usable.isTrue();
    const Positioning::MapMatched& matched = m_Feedback.m_MapMatched;
    if (matched.has_header() && matched.header().status() == Base::STATUS_VALID &&
        matched.match_mode() == Positioning::MATCH_MODE_CAR_PARK &&
        !m_Gnss.m_ErrorCircle.isRatioOutside(0.0, 1.1, false)) {
        // In a car park the heading conditions are dropped and quality alone decides, as long as
        // the error circle allows it. The tests that follow can still refuse the fix.
        take = quality.isTrue();
    }
    // Poor satellite geometry overrides all that was decided before, the car park case included.
    if (sample.gps_quality().pdop() >= kMaxPdop) {
        take = false;
    } else {
        if (take && isValidMatch(matched) && matched.match_mode() == Positioning::MATCH_MODE_ON_ROAD) {
            take = passesSideCheck(m_Motion, m_Appraisal, matched, sample);
        }
        // While the relaxation is on but below its share, a fix with failed C/N0 needs at least a
        // map match to be taken.
        if (take && m_Feedback.m_ReduceGpsAppraise > 0.0 &&
            m_Feedback.m_ReduceGpsAppraise < m_Feedback.m_ReduceGpsAppraiseShare && !m_Appraisal.m_Cn0.isTrue()) {
            take = sample.gps_appraise().match_position_size() > 0;
        }
    }
    // Refused samples are recorded too, marked by take; the updates are drawn from these records
    // in updateFilterFromGnss.
    m_Gnss.m_UpdateEvaluator.addRecord(m_Motion.m_Forward, m_Motion.m_Result, sample, take);

    const bool feedback = !m_State->m_DrOnly && applyGnssMapFeedback(quality.getValue());
    // Heading recovery is the last resort: it runs only if the map feedback did nothing, no reset
    // is pending, no 3D fix is at hand and the car drives nearly straight.
    if (!feedback && !m_Restart.m_ResetRequested && !m_Restart.m_UrgentResetRequested && !m_State->m_DrOnly &&
        base.fix_type() <= Sensors::GpsBase::FIX_TYPE_2D && m_Feedback.m_ReduceGpsAppraiseShare > 0.0 &&
        m_Feedback.m_ReduceGpsAppraiseShare < m_Feedback.m_ReduceGpsAppraise &&
        std::fabs(m_Motion.m_YawRateMean.getValue()) < kRecoveryYawRate) {
        recoverHeadingByMapMatch();
    }

    checkFixTimeout(m_Gnss, m_Motion, m_Log, time);
    // Fades once per sample, not per second: ten samples without a filter update bring a weight of
    // 1 down to about 0.35. The next corrections are scaled by it and so start gently after a long
    // break.
    if (static_cast<uint32_t>(time - m_Gnss.m_LastUpdateTime) >= kWeightFadeTime) {
        m_Gnss.m_Weight *= kWeightFade;
    }
    // Comes before the filter update because it may set a new position and reset the evaluator;
    // the filter must not apply offsets that were measured against the old position.
    if (fix3d && base.position().altitude() > kMinFixAltitude) {
        takeGnssFix(sample, dt, take);
    }
    updateFilterFromGnss(sample, noise);
    countFastFadeIn(m_Gnss, m_Motion, sample);
    checkFastGNSSFadeIn(m_Gnss, m_Motion, m_Log, sample);
    if (m_Calibration.m_Current.kalman_measurements_size() == records) {
        m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GNSS_NO_UPDATE)
            .set_accuracy(saturateToFloat(noise));
    }
    *m_Motion.m_Result.mutable_gps() = sample;
}

void DeadReckoningBase::takeGnssFix(Sensors::Gps& sample, double dt, bool usable) {
    const Sensors::GpsBase& base = sample.gps_base();
    m_Gnss.m_Last3dFixTime = sample.header().timestamp();
    m_Gnss.m_3dFixSeen = true;
    m_Gnss.m_FixTimeout = false;
    // An implausible speed is ignored and the previous one stays in force, although the fix still
    // counts as seen.
    if (base.speed() < kMaxGnssSpeed) {
        m_Gnss.m_Speed = base.speed();
    }
    m_Gnss.m_GearVoteDistance += m_Gnss.m_Speed / 3.6 * dt;
    // One vote per stretch of more than 250 m. The distance goes on growing at low speed, so a
    // vote that is due waits until the speed exceeds 25 km/h. The clamp to 10 either way keeps a
    // long history from becoming impossible to outvote.
    if (m_Gnss.m_GearVoteDistance > kGearVoteDistance && m_Gnss.m_Speed > kGearVoteSpeed) {
        m_Gnss.m_GearVoteDistance = 0.0;
        m_Sensors.m_GearPolarity = std::min(
            std::max(m_Sensors.m_GearPolarity + m_Sensors.m_LastReverseSignal, -kMaxGearPolarity), kMaxGearPolarity);
    }
    updateSpeedDiffCount(sample);
    // Only a running engine can be restarted or switched to GNSS-only modes. An urgent request
    // already pending is not decided again. A request made here is handled by initialiseFromGnss
    // in the same call.
    if (m_State->m_Status == kStatusInitialized) {
        if (!m_Restart.m_UrgentResetRequested) {
            decideRestart(sample, usable);
        }
        switchGnssOnlyModes(m_Gnss, m_Motion, m_Sensors, m_Appraisal, m_Calibration, m_Log, sample);
    }
    initialiseFromGnss(sample);
}

void DeadReckoningBase::initialiseFromGnss(const Sensors::Gps& sample) {
    const Base::Position& fix = sample.gps_base().position();
    const bool driving = m_Motion.m_Moving && m_Motion.m_SpeedMean.getValue() > kMovingSpeed;
    const auto takePosition = [this, &fix]() {
        m_Motion.m_Position.m_Longitude = fix.longitude();
        m_Motion.m_Position.m_Latitude = fix.latitude();
        m_Motion.m_Position.m_Altitude = fix.altitude();
    };
    const auto takeHeading = [this]() {
        m_Motion.m_Heading = normalizeRadians(m_Appraisal.m_LastGnssHeading * kDegToRad);
    };

    // The first fix is taken as it is, even at standstill, so that results can start.
    // m_InitPending marks this start as provisional until a fix with a stable heading and at least
    // 15 km/h confirms it.
    if (m_State->m_Status <= kStatusNo) {
        takePosition();
        takeHeading();
        m_State->m_Status = kStatusInitialized;
        m_Restart.m_InitPending = true;
        m_Log.debug("DeadReckoning status INITIALIZED");
        m_Motion.m_ResultDue = true;
        return;
    }
    if (m_Restart.m_InitPending) {
        if (m_Appraisal.m_HeadingStability.isTrue() && m_Gnss.m_Speed >= kInitSpeed) {
            initPosition(fix, m_Appraisal.m_LastGnssHeading);
            m_Restart.m_InitPending = false;
            // Until then the engine follows each fix while driving. At standstill it keeps its
            // position, so that scattered fixes don't move it.
            m_Log.debug("init DeadReckoning due to useful GNSS");
        } else if (driving) {
            takePosition();
            takeHeading();
        }
    } else if (m_Restart.m_ResetRequested && (m_Restart.m_UrgentResetRequested || sample.gps_appraise().valid())) {
        // A full restart asks for the same stable heading and speed as the first initialisation,
        // and for driving as well. Only this path clears m_ResetRequested.
        if (m_Appraisal.m_HeadingStability.isTrue() && m_Gnss.m_Speed >= kInitSpeed && driving) {
            initPosition(fix, m_Appraisal.m_LastGnssHeading);
            m_Restart.m_ResetRequested = false;
            m_Restart.m_UrgentResetRequested = false;
        } else {
            // An urgent request takes position and heading at once, whatever the movement. It is
            // cleared afterwards, but m_ResetRequested stays set, so the filter remains blocked
            // and later fixes can complete the restart.
            if (driving || m_Restart.m_UrgentResetRequested) {
                takePosition();
            }
            if ((driving && m_Appraisal.m_HeadingStabilityLoose.isTrue()) || m_Restart.m_UrgentResetRequested) {
                takeHeading();
            }
            m_Restart.m_UrgentResetRequested = false;
        }
    } else {
        return;
    }
    m_State->m_Status = kStatusInitialized;
    m_Motion.m_ResultDue = true;
    // Records gathered so far refer to the position before this change and must not lead to an
    // update.
    m_Gnss.m_UpdateEvaluator.reset();
}

void DeadReckoningBase::updateFilterFromGnss(const Sensors::Gps& sample, double noiseFactor) {
    double distance = 0.0;
    double heading = 0.0;
    double lateral = 0.0;
    double longitudinal = 0.0;
    // One sample can release several updates or none. The heading is read anew on each pass, so a
    // correction made in one pass is seen by the next.
    while (m_Gnss.m_UpdateEvaluator.evaluate(m_Motion.m_Heading, distance, heading, lateral, longitudinal)) {
        m_Gnss.m_UpdateDistance += distance;
        // Muted and refused updates are still drawn from the evaluator, and their distance adds up
        // in m_UpdateDistance until an update is applied.
        if (m_Feedback.m_MapFeedback.m_AdviceMute) {
            m_Log.debug("mute GPS due to advice DB");
            continue;
        }
        if (!m_Gnss.m_UpdateEvaluator.isLastUsable() || m_Restart.m_ResetRequested) {
            continue;
        }
        m_Calibration.m_HeadingOffset = heading;
        m_Calibration.m_PositionOffsetX = longitudinal;
        m_Calibration.m_PositionOffsetY = lateral;
        m_Gnss.m_LastUpdateTime = m_Sensors.m_LastGnssTime;
        m_Gnss.m_UpdateDistance = 0.0;
        // Recovers slowly, by a twentieth of what is missing: 0.35 becomes 0.3825, and 1 stays 1.
        m_Gnss.m_Weight = (1.0 + 19.0 * m_Gnss.m_Weight) / 20.0;

        bool residualsSmall = true;
        for (const Sensors::GpsSatellites::SatInfo& satellite : sample.gps_satellites().sat_info()) {
            // Dividing before abs keeps the most negative value within range. The fraction is
            // lost, so 2599 cm still passes as 25 m and 2600 cm does not.
            if ((satellite.flags() & Sensors::GpsSatellites::FLAG_USED) != 0 &&
                std::abs(satellite.residual() / 100) > kHeadingUseResidual) {
                residualsSmall = false;
            }
        }
        // The heading is corrected only on nearly straight driving above 10 km/h with a working
        // gyroscope, more than five satellites and small residuals. If one condition fails, the
        // position is still measured and 0.0 is handed over in place of the heading.
        const bool useHeading =
            m_Appraisal.m_TrnStrict.isTrue() && m_Sensors.m_AngularVelocitySensorValid &&
            std::fabs(m_Motion.m_YawRateMean.getValue()) < kHeadingUseYawRate &&
            m_Motion.m_SpeedMean.getValue() > kHeadingUseSpeed &&
            sample.gps_satellites().satellite_count() > kHeadingUseSatellites && residualsSmall &&
            (m_Feedback.m_ReduceGpsAppraise > 0.0 || !m_Gnss.m_ErrorCircle.isRatioOutside(0.8, 1.2, true));
        // Counted down before the call, so the update that brings it from 1 to 0 is already
        // measured with false.
        if (m_Gnss.m_UpdateCountdown > 0) {
            --m_Gnss.m_UpdateCountdown;
        }
        measureGnss(lateral * m_Gnss.m_Weight, longitudinal * m_Gnss.m_Weight, useHeading ? heading * kDegToRad : 0.0,
                    noiseFactor, m_Gnss.m_UpdateCountdown > 0);
        // The test for an offset of 0 guards the division in the log. Clearing the sum makes each
        // start of movement appear once.
        if (m_Motion.m_StartMovementSum != 0.0 && m_Motion.m_StartMovementOffset != 0.0f) {
            m_Log.debug("startMovementStatistics: sum=%f, #=%d, lenErr=%f", m_Motion.m_StartMovementSum,
                        static_cast<int>(m_Motion.m_StartMovementSum / m_Motion.m_StartMovementOffset),
                        static_cast<double>(static_cast<float>(longitudinal * m_Gnss.m_Weight)));
            m_Motion.m_StartMovementSum = 0.0;
        }
        Positioning::Calibration_KalmanMeasurement& record =
            m_Calibration.addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GNSS);
        // The record holds the full offsets, while the filter received them multiplied by the
        // weight. The heading is entered only if it was used, so its absence tells a position-only
        // update apart.
        record.set_position_value(m_Calibration.m_PositionOffsetX);
        record.set_value_3(m_Calibration.m_PositionOffsetY);
        if (useHeading) {
            record.set_heading_value(m_Calibration.m_HeadingOffset);
        }
        record.set_accuracy(saturateToFloat(noiseFactor));
        if (std::fabs(lateral) > kResultOffset || std::fabs(longitudinal) > kResultOffset ||
            std::fabs(heading) > kResultOffset) {
            m_Motion.m_ResultDue = true;
        }
    }
}

}  // namespace ze::funit::positioning
