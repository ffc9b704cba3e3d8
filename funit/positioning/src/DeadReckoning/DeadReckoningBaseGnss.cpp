// The GNSS intake of DeadReckoningBase: a fix initialises the engine,
// decides restarts, replaces a missing odometer or gyroscope and corrects
// position and heading through the filter.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DeadReckoning/DeadReckoningBase.h"
#include "common/BaseConverter.h"
#include "DeadReckoning/FilterMath.h"
#include "geo/Angles.h"
#include "geo/MapUnits.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;
using ze::nav::geo::normalizeRadians;

constexpr uint32_t kGnssTolerance = 250;  // ms a sample may arrive late
constexpr double kMaxGnssInterval = 5.0;  // s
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
constexpr uint32_t kGpsOnlySatellites = 5;
constexpr float kGpsOnlyPdop = 2.0f;
constexpr double kGpsOnlyDeviation = 75.0;  // metres
constexpr double kGpsOnlyHeadingSpeed = 5.0;  // km/h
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

}  // namespace

bool DeadReckoningBase::isSetPosition(const ze::nav::geo::LLA& position) {
    return position.m_Latitude != 0.0 || position.m_Longitude != 0.0;
}

bool DeadReckoningBase::isValidMatch(const Positioning::MapMatched& matched) {
    return &matched != &Positioning::MapMatched::default_instance() && matched.has_header() &&
           matched.header().status() == Base::STATUS_VALID;
}

bool DeadReckoningBase::isGpsSampleFinite(const Sensors::Gps& sample) const {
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

void DeadReckoningBase::setGps(Sensors::Gps& sample) {
    if (!isSensorOriginAccepted(m_Calibration.sensor_origin().gps(), sample.origin())) {
        return;
    }
    const Sensors::GpsBase& base = sample.gps_base();
    if (!base.has_position() && base.fix_type() > Sensors::GpsBase::FIX_TYPE_NO_FIX) {
        m_Log.error("discard GPS: 3D fix without position");
        return;
    }
    // Checked before the estimators see it: one such number would stay in
    // the engine's position, and in every result, for good.
    if (!isGpsSampleFinite(sample)) {
        m_Log.error("discard GPS: position, speed or heading not valid");
        return;
    }
    const uint32_t time = sample.header().timestamp();
    checkSensorIntegrity(time, "GPS", kGnssTolerance);
    const double dt = static_cast<uint32_t>(time - m_LastGnssTime) / 1000.0;
    m_LastGnssTime = time;
    m_ErrorCircle.handleGps(sample, m_SpeedMean.getValue(), m_Heading * kRadToDeg, m_Result.mileage());
    m_ErrorCircle.fillErrorCircle(sample);
    m_GpsCorrection.correct(sample, m_LastOdometerTime, m_LastExtSpeedTime);
    if (dt <= 0.0) {
        m_Log.warning("discard GPS: %f<=0", static_cast<float>(dt));
        return;
    }
    if (dt > kMaxGnssInterval) {
        m_Log.warning("discard GPS: %f>5", static_cast<float>(dt));
        return;
    }

    const int records = m_Calibration.kalman_measurements_size();
    appraiseGps(sample, dt);
    if (m_PitchEvaluation) {
        m_PitchCalculator.setGps(sample);
    }
    m_MovementDetector.countDown();
    if (m_AuditWheelScale.update(sample, m_WheelScaleValue > kMaxWheelScale)) {
        checkWheelCalibration();
    }
    if (m_AuditCN0.audit(sample)) {
        checkCn0Threshold();
    }

    const bool fix3d = base.fix_type() == Sensors::GpsBase::FIX_TYPE_3D;
    FuzzyValue quality = m_GpsCn0 & m_GpsRes & m_GpsVel & m_GnssTrnLoose & m_GnssPitch;
    const FuzzyValue usable = quality & m_GpsHeadingStabilityMiddle & m_GpsHeadingCoherentStabilityLoose;
    if (m_ReduceGpsAppraise > 0.0 && !quality.isTrue() && fix3d) {
        quality.update(1.0, FuzzyValue::kUnlimited);
    }
    const double noise = 1.0 + (1.0 - quality.getValue()) * 10000.0;
    if (usable.isTrue()) {
        m_AltitudeEstimation.setGnss(sample, m_LastResultMileage);
    }

    bool take = usable.isTrue();
    const Positioning::MapMatched& matched = m_MapMatched;
    if (matched.has_header() && matched.header().status() == Base::STATUS_VALID &&
        matched.match_mode() == Positioning::MATCH_MODE_CAR_PARK && !m_ErrorCircle.isRatioOutside(0.0, 1.1, false)) {
        take = quality.isTrue();
    }
    if (sample.gps_quality().pdop() >= kMaxPdop) {
        take = false;
    } else {
        if (take && isValidMatch(matched) && matched.match_mode() == Positioning::MATCH_MODE_ON_ROAD) {
            take = passesSideCheck(sample);
        }
        if (take && m_ReduceGpsAppraise > 0.0 && m_ReduceGpsAppraise < m_ReduceGpsAppraiseShare &&
            !m_GpsCn0.isTrue()) {
            take = sample.gps_appraise().match_position_size() > 0;
        }
    }
    m_UpdateEvaluator.addRecord(m_Forward, m_Result, sample, take);

    const bool feedback = !m_DrOnly && applyGnssMapFeedback(quality.getValue());
    if (!feedback && !m_ResetRequested && !m_UrgentResetRequested && !m_DrOnly &&
        base.fix_type() <= Sensors::GpsBase::FIX_TYPE_2D && m_ReduceGpsAppraiseShare > 0.0 &&
        m_ReduceGpsAppraiseShare < m_ReduceGpsAppraise && std::fabs(m_YawRateMean.getValue()) < kRecoveryYawRate) {
        recoverHeadingByMapMatch();
    }

    checkFixTimeout(time);
    if (static_cast<uint32_t>(time - m_LastGnssUpdateTime) >= kWeightFadeTime) {
        m_GnssWeight *= kWeightFade;
    }
    if (fix3d && base.position().altitude() > kMinFixAltitude) {
        takeGnssFix(sample, dt, take);
    }
    updateFilterFromGnss(sample, noise);
    countFastFadeIn(sample);
    checkFastGNSSFadeIn(sample);
    if (m_Calibration.kalman_measurements_size() == records) {
        addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GNSS_NO_UPDATE).set_accuracy(saturateToFloat(noise));
    }
    *m_Result.mutable_gps() = sample;
}

void DeadReckoningBase::checkWheelCalibration() {
    const double s = m_AuditWheelScale.getScale();
    const double d = m_WheelPreScale * m_WheelScaleValue;
    const double agreement = (s == 0.0 || d == 0.0) ? 0.0 : 100.0 - std::fabs(100.0 - 100.0 * std::min(s / d, d / s));
    const uint32_t deviation = m_Calibration.odometer_scale_audit_deviation();
    if (deviation != 0 && agreement < deviation) {
        m_Calibration.set_wheel_scale(1.0);
        m_Calibration.set_prescale_odometer(s);
        m_ResetRequested = true;
        m_Log.warning(
            "invalid wheel calibration (deviation %.1f < %u): m_WheelScaleValue=%f, m_WheelPreScale=%f. Request DR "
            "reset with new pre scale=%f",
            agreement, deviation, m_WheelScaleValue, m_WheelPreScale, s);
    }
}

void DeadReckoningBase::checkCn0Threshold() {
    const uint32_t offset = m_Calibration.gps_cno_audit_threshold_offset();
    if (offset == 0) {
        return;
    }
    const float level = m_AuditCN0.getLevel() - static_cast<float>(offset) + 0.5f;
    // Defined for every level: a negative one is no threshold.
    const uint32_t threshold = level > 0.0f ? ze::nav::geo::saturateToUInt32(level) : 0u;
    if (threshold != m_Calibration.gps_cno_threshold()) {
        m_Log.debug("set new GPS cn0 threshold value from:%u to %u", m_Calibration.gps_cno_threshold(), threshold);
        m_Calibration.set_gps_cno_threshold(threshold);
    }
}

bool DeadReckoningBase::passesSideCheck(const Sensors::Gps& sample) const {
    if (!m_Moving) {
        return true;
    }
    const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(sample.gps_base().position());
    const ze::nav::geo::Wgs84 match = BaseConverter::fromPosition(m_MapMatched.position());
    double l = 0.0;
    double m = 0.0;
    double longitudinal = 0.0;
    offsetsFromPosition(fix, l, longitudinal);
    offsetsFromPosition(match, m, longitudinal);
    const double distance = m_Position.distance(fix);
    const float speed = m_SpeedMean.getValue();
    const bool stable = m_GpsHeadingStability.isTrue();
    const bool opposite = m * l < 0.0;
    if (speed < kSideSlow) {
        if (distance > 3.0 && distance < 10.0 && opposite && std::fabs(m) < 6.0) {
            return false;
        }
        if (distance >= 10.0 && opposite && std::fabs(m) > 10.0 && std::fabs(m) < 25.0 &&
            std::fabs(l) > 0.8 * std::fabs(m) && !stable) {
            return false;
        }
    }
    if (speed < kSideMiddle) {
        if (std::fabs(m) < 10.0 && (distance > 30.0 || std::fabs(l) > 20.0)) {
            return false;
        }
        if (std::fabs(m) < 10.0 && distance > 10.0 && !stable) {
            return false;
        }
    }
    return !(speed > kSideFast && std::fabs(m) < 25.0 && std::fabs(l) > 0.8 * std::fabs(m) && opposite &&
             sample.gps_appraise().match_position_size() == 0);
}

void DeadReckoningBase::checkFixTimeout(uint32_t time) {
    if (!m_3dFixSeen || m_FixTimeout || static_cast<uint32_t>(time - m_Last3dFixTime) <= kFixTimeout) {
        return;
    }
    m_FixTimeout = true;
    m_Log.debug("GPS fix timeout detected");
    m_GnssSpeed = 0.0;
    if (m_GpsOnlyMovement) {
        m_PulseRate = 0.0;
        m_Log.debug("Stop GPS only movement");
    }
}

void DeadReckoningBase::takeGnssFix(Sensors::Gps& sample, double dt, bool usable) {
    const Sensors::GpsBase& base = sample.gps_base();
    m_Last3dFixTime = sample.header().timestamp();
    m_3dFixSeen = true;
    m_FixTimeout = false;
    if (base.speed() < kMaxGnssSpeed) {
        m_GnssSpeed = base.speed();
    }
    m_GnssDistance += m_GnssSpeed / 3.6 * dt;
    if (m_GnssDistance > kGearVoteDistance && m_GnssSpeed > kGearVoteSpeed) {
        m_GnssDistance = 0.0;
        m_GearPolarity = std::min(std::max(m_GearPolarity + m_LastReverseSignal, -kMaxGearPolarity), kMaxGearPolarity);
    }
    updateSpeedDiffCount(sample);
    if (m_Status == kStatusInitialized) {
        if (!m_UrgentResetRequested) {
            decideRestart(sample, usable);
        }
        switchGpsOnlyModes(sample);
    }
    initialiseFromGnss(sample);
}

void DeadReckoningBase::switchGpsOnlyModes(const Sensors::Gps& sample) {
    if ((m_OdoSensorValid && m_OdoPulseValid) || m_ExtSpeedValid) {
        if (m_GpsOnlyMovement) {
            m_Log.debug("Stop GPS only mode ODOMETER");
            m_GpsOnlyMovement = false;
        }
    } else {
        if (!m_GpsOnlyMovement) {
            const FuzzyValue good = m_GpsCn0 & m_GpsRes & m_GpsVel & m_GnssTrnLoose & m_GnssPitch &
                                    m_GpsHeadingCoherentStabilityLoose;
            if (good.isTrue() && m_GpsHeadingStability.isTrue() && !m_ErrorCircle.isMultipath() &&
                sample.gps_satellites().satellite_count() > kGpsOnlySatellites &&
                sample.gps_quality().pdop() < kGpsOnlyPdop &&
                (!m_OdoEverReceived ||
                 BaseConverter::fromPosition(sample.gps_base().position()).distance(m_Position) > kGpsOnlyDeviation)) {
                m_GpsOnlyMovement = true;
                m_Log.debug("Start GPS only mode ODOMETER");
            }
        }
        if (m_GpsOnlyMovement) {
            updateGnssPulseRate(m_LastGnssTime, m_GnssSpeed);
        }
    }

    if (!m_AngularVelocitySensorValid) {
        if (!m_GpsOnlyAngular && sample.gps_appraise().valid() && m_GpsHeadingStability.isTrue()) {
            m_GpsOnlyAngular = true;
            m_Log.debug("Start GPS only mode ANGULAR VELOCITY");
        }
        if (m_GpsOnlyAngular && m_Moving && m_GpsReceiving && m_LastGnssHeading > 0.0 &&
            m_Result.speed() >= kGpsOnlyHeadingSpeed) {
            m_Heading = normalizeRadians(m_LastGnssHeading * kDegToRad);
        }
    } else if (m_GpsOnlyAngular) {
        m_Log.debug("Stop GPS only mode ANGULAR VELOCITY");
        m_GpsOnlyAngular = false;
    }
}

void DeadReckoningBase::updateGnssPulseRate(uint32_t time, double speed) {
    const double dt = static_cast<uint32_t>(time - m_LastGnssPulseTime) * 0.001;
    m_LastGnssPulseTime = time;
    if (dt <= 0.0 || dt > kPulseRateMaxInterval) {
        return;
    }
    const double pulses = (speed > kPulseRateMinSpeed ? speed / 3.6 * dt : 0.0) / m_WheelScaleValue / m_WheelPreScale;
    if (!std::isfinite(pulses)) {
        return;  // a wheel calibration of 0 turns no distance into pulses
    }
    const double span = std::max(1.5 * dt, 0.75);
    m_PulseRate = (pulses + std::max(0.0, span - dt) * m_PulseRate) / span;
}

void DeadReckoningBase::initialiseFromGnss(const Sensors::Gps& sample) {
    const Base::Position& fix = sample.gps_base().position();
    const bool driving = m_Moving && m_SpeedMean.getValue() > kMovingSpeed;
    const auto takePosition = [this, &fix]() {
        m_Position.m_Longitude = fix.longitude();
        m_Position.m_Latitude = fix.latitude();
        m_Position.m_Altitude = fix.altitude();
    };
    const auto takeHeading = [this]() { m_Heading = normalizeRadians(m_LastGnssHeading * kDegToRad); };

    if (m_Status <= kStatusNo) {
        takePosition();
        takeHeading();
        m_Status = kStatusInitialized;
        m_InitPending = true;
        m_Log.debug("DeadReckoning status INITIALIZED");
        m_ResultDue = true;
        return;
    }
    if (m_InitPending) {
        if (m_GpsHeadingStability.isTrue() && m_GnssSpeed >= kInitSpeed) {
            initPosition(fix, m_LastGnssHeading);
            m_InitPending = false;
            m_Log.debug("init DeadReckoning due to useful GNSS");
        } else if (driving) {
            takePosition();
            takeHeading();
        }
    } else if (m_ResetRequested && (m_UrgentResetRequested || sample.gps_appraise().valid())) {
        if (m_GpsHeadingStability.isTrue() && m_GnssSpeed >= kInitSpeed && driving) {
            initPosition(fix, m_LastGnssHeading);
            m_ResetRequested = false;
            m_UrgentResetRequested = false;
        } else {
            if (driving || m_UrgentResetRequested) {
                takePosition();
            }
            if ((driving && m_GpsHeadingStabilityLoose.isTrue()) || m_UrgentResetRequested) {
                takeHeading();
            }
            m_UrgentResetRequested = false;
        }
    } else {
        return;
    }
    m_Status = kStatusInitialized;
    m_ResultDue = true;
    m_UpdateEvaluator.reset();
}

void DeadReckoningBase::updateFilterFromGnss(const Sensors::Gps& sample, double noiseFactor) {
    double distance = 0.0;
    double heading = 0.0;
    double lateral = 0.0;
    double longitudinal = 0.0;
    while (m_UpdateEvaluator.evaluate(m_Heading, distance, heading, lateral, longitudinal)) {
        m_GnssUpdateDistance += distance;
        if (m_MapFeedback.m_AdviceMute) {
            m_Log.debug("mute GPS due to advice DB");
            continue;
        }
        if (!m_UpdateEvaluator.isLastUsable() || m_ResetRequested) {
            continue;
        }
        m_HeadingOffset = heading;
        m_PositionOffsetX = longitudinal;
        m_PositionOffsetY = lateral;
        m_LastGnssUpdateTime = m_LastGnssTime;
        m_GnssUpdateDistance = 0.0;
        m_GnssWeight = (1.0 + 19.0 * m_GnssWeight) / 20.0;

        bool residualsSmall = true;
        for (const Sensors::GpsSatellites::SatInfo& satellite : sample.gps_satellites().sat_info()) {
            if ((satellite.flags() & Sensors::GpsSatellites::FLAG_USED) != 0 &&
                std::abs(satellite.residual() / 100) > kHeadingUseResidual) {
                residualsSmall = false;
            }
        }
        const bool useHeading = m_GnssTrnStrict.isTrue() && m_AngularVelocitySensorValid &&
                                std::fabs(m_YawRateMean.getValue()) < kHeadingUseYawRate &&
                                m_SpeedMean.getValue() > kHeadingUseSpeed &&
                                sample.gps_satellites().satellite_count() > kHeadingUseSatellites && residualsSmall &&
                                (m_ReduceGpsAppraise > 0.0 || !m_ErrorCircle.isRatioOutside(0.8, 1.2, true));
        if (m_GnssUpdateCountdown > 0) {
            --m_GnssUpdateCountdown;
        }
        measureGnss(lateral * m_GnssWeight, longitudinal * m_GnssWeight, useHeading ? heading * kDegToRad : 0.0,
                    noiseFactor, m_GnssUpdateCountdown > 0);
        if (m_StartMovementSum != 0.0 && m_StartMovementOffset != 0.0f) {
            m_Log.debug("startMovementStatistics: sum=%f, #=%d, lenErr=%f", m_StartMovementSum,
                        static_cast<int>(m_StartMovementSum / m_StartMovementOffset),
                        static_cast<double>(static_cast<float>(longitudinal * m_GnssWeight)));
            m_StartMovementSum = 0.0;
        }
        Positioning::Calibration_KalmanMeasurement& record = addKalmanRecord(Positioning::KALMAN_MEASUREMENT_GNSS);
        record.set_position_value(m_PositionOffsetX);
        record.set_value_3(m_PositionOffsetY);
        if (useHeading) {
            record.set_heading_value(m_HeadingOffset);
        }
        record.set_accuracy(saturateToFloat(noiseFactor));
        if (std::fabs(lateral) > kResultOffset || std::fabs(longitudinal) > kResultOffset ||
            std::fabs(heading) > kResultOffset) {
            m_ResultDue = true;
        }
    }
}

void DeadReckoningBase::countFastFadeIn(const Sensors::Gps& sample) {
    if (sample.gps_base().fix_type() == Sensors::GpsBase::FIX_TYPE_3D) {
        if (m_FastFadeInCount > kFadeInArmSamples) {
            m_FastFadeIn = true;
        }
        m_FastFadeInCount = 0;
    } else if (m_Result.speed() > kFadeInCountSpeed) {
        ++m_FastFadeInCount;
    }
}

void DeadReckoningBase::checkFastGNSSFadeIn(const Sensors::Gps& sample) {
    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    if (appraise.match_position_size() == 0) {
        return;
    }
    const Sensors::GpsAppraise::MatchPosition& match = appraise.match_position(0);
    m_Log.verbose("checkFastGNSSFadeIn (cntFadein/cntValid/qual) %i(%i/%i/%f)", m_FastFadeIn ? 1 : 0,
                  m_FadeInSamples, m_FadeInValidSamples, static_cast<double>(match.quality()));
    if (!m_FastFadeIn) {
        return;
    }
    if (++m_FadeInSamples > kFadeInMaxSamples) {
        m_FastFadeIn = false;
        m_FadeInSamples = 0;
    }
    if (match.quality() > kFadeInQuality && m_Result.speed() >= kFadeInSpeed) {
        ++m_FadeInValidSamples;
    } else {
        m_FadeInValidSamples = 0;
    }
    if (m_FadeInValidSamples <= kFadeInValidSamples) {
        return;
    }
    m_Position = BaseConverter::fromPosition(match.position());
    m_FastFadeIn = false;
    m_FadeInSamples = 0;
    m_FadeInValidSamples = 0;
    m_Heading = static_cast<float>(sample.gps_base().heading()) * 0.01745329238474369f;
    m_Log.debug("checkFastGNSSFadeIn set new position (lon/lat/head) (%f/%f/%f)", m_Position.m_Longitude,
                m_Position.m_Latitude, m_Heading * kRadToDeg);
}

}  // namespace ze::funit::positioning
