// The GNSS appraisal of DeadReckoningBase: the named fuzzy values that rate
// a fix before the engine uses it, and the travel audits behind them.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DeadReckoning/DeadReckoningBase.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kRadToDeg;

constexpr double kMinAuditAltitude = -450.0;  // metres; at or below: no usable fix
constexpr double kMatchQualityWindowShare = 0.2;
constexpr double kCn0MatchQuality = 95.0;  // percent that vouches for a weak signal
constexpr int64_t kMaxResidual = 80;       // metres
constexpr double kVelocityMinSpeed = 5.0;  // km/h
constexpr double kVelocityMaxSpeed = 60.0;
constexpr uint32_t kVelocityAuditDeviation = 94;  // percent
constexpr double kVelocityMaxWheelScale = 1.5;
constexpr double kVelocityTolerance = 10.0;  // km/h
constexpr double kStableHeading = 3.0;       // degrees between fixes
constexpr double kLooseHeading = 20.0;
constexpr double kMiddleHeading = 6.0;
constexpr double kStableSpeed = 5.0;  // km/h
constexpr double kStableDistance = 7.0;  // metres a stable fix counts at most
constexpr double kLooseDistance = 3.0;
constexpr float kTurnMinSpeed = 10.0f;  // km/h
constexpr float kTurnMaxSpeed = 110.0f;
constexpr float kTurnLooseRate = 15.0f;  // deg/s
constexpr float kTurnRateFall = 0.1f;    // deg/s per km/h
constexpr float kTurnStrictRate = 5.0f;
constexpr double kTurnMinMileage = 1000.0;  // metres
constexpr double kPitchMaxInterval = 2.0;   // s
constexpr double kPitchMinSpeed = 5.0;      // km/h
constexpr double kPitchAudit = 6.0;         // degrees of GNSS pitch worth checking
constexpr double kPitchTolerance = 20.0;    // degrees

bool isUsedSatellite(const Sensors::GpsSatellites::SatInfo& satellite) {
    return (satellite.flags() & Sensors::GpsSatellites::FLAG_USED) != 0;
}

}  // namespace

void DeadReckoningBase::appraiseGps(Sensors::Gps& sample, double dt) {
    for (TravelStatistic* statistic : {&m_Cn0Statistic, &m_ResidualStatistic, &m_VelocityStatistic,
                                       &m_TurnLooseStatistic, &m_TurnStrictStatistic}) {
        statistic->addTime(dt);
    }
    Sensors::GpsAppraise& appraise = *sample.mutable_gps_appraise();
    const double matchQuality = appraise.match_position_size() > 0 ? appraise.match_position(0).quality() : 0.0;
    if (!m_DrOnly) {
        if (m_GpsMatchQuality.update(matchQuality * 0.01, m_GpsMatchQuality.getWindow() * kMatchQualityWindowShare) !=
            0) {
            const double percent = m_GpsMatchQuality.getValue() * 100.0;
            m_Log.debug("gps match quality: %.1f%% %s", percent, matchQuality >= percent ? "+" : "-");
        }
    }

    const Sensors::GpsBase& base = sample.gps_base();
    if (base.fix_type() > Sensors::GpsBase::FIX_TYPE_NO_FIX && base.position().altitude() > kMinAuditAltitude) {
        const double distance = base.speed() / 3.6 * dt;
        auditSatellites(sample, distance, matchQuality);
        auditHeadingAndTurn(sample, distance);
        auditVelocity(sample, distance);
        appraiseGnssPitch(sample, distance);
    } else if (m_GpsCn0.isTrue()) {
        m_GpsCn0Distance.update(0.5, FuzzyValue::kUnlimited);
        m_GpsCn0Count.update(0.5, FuzzyValue::kUnlimited);
        m_GpsCn0.update(0.5, FuzzyValue::kUnlimited);
        m_Log.debug("GPS CN0 disabled %s", m_Cn0Statistic.toString().c_str());
        m_Cn0Statistic.clear();
    }

    appraise.set_cn0_ok(m_GpsCn0.isTrue());
    appraise.set_res_ok(m_GpsRes.isTrue());
    appraise.set_vel_ok(m_GpsVel.isTrue());
    appraise.set_heading_stable(m_GpsHeadingStability.isTrue());
    appraise.set_trn_strict_ok(m_GnssTrnStrict.isTrue());
    appraise.set_trn_loose_ok(m_GnssTrnLoose.isTrue());
    appraise.set_pitch_ok(m_GnssPitch.isTrue());
    appraise.set_valid(m_ReduceGpsAppraise > 0.0 || (appraise.cn0_ok() && appraise.res_ok() && appraise.vel_ok() &&
                                                      appraise.trn_loose_ok() && appraise.pitch_ok()));
}

void DeadReckoningBase::auditEpoch(bool good, double distance, FuzzyValue& distanceValue, FuzzyValue& countValue,
                                   FuzzyValue& result, TravelStatistic& statistic, const char* name) {
    if (good) {
        distanceValue.update(1.0, distance);
        countValue.update(1.0, 1.0);
        const FuzzyValue combined = countValue | distanceValue;
        if (result.update(combined.getValue(), FuzzyValue::kUnlimited) == FuzzyValue::kPlau) {
            if (m_Log.isDebugEnabled()) {
                m_Log.debug("GPS %s enabled  %s", name, statistic.toString().c_str());
            }
            statistic.clear();
        }
    } else if (!result.isTrue()) {
        distanceValue.update(0.0, distance);
        countValue.update(0.0, 1.0);
        result = countValue | distanceValue;
    } else {
        distanceValue.update(0.5, FuzzyValue::kUnlimited);
        countValue.update(0.5, FuzzyValue::kUnlimited);
        result.update(0.5, FuzzyValue::kUnlimited);
        if (m_Log.isDebugEnabled()) {
            m_Log.debug("GPS %s disabled %s", name, statistic.toString().c_str());
        }
        statistic.clear();
    }
}

void DeadReckoningBase::auditSatellites(Sensors::Gps& sample, double distance, double matchQuality) {
    int count = 0;
    double sum = 0.0;
    int64_t largestResidual = 0;  // centimetres; 64 bits, as -2^31 has no 32-bit magnitude
    for (const Sensors::GpsSatellites::SatInfo& satellite : sample.gps_satellites().sat_info()) {
        if (!isUsedSatellite(satellite)) {
            continue;
        }
        if (satellite.snr() == 0) {
            m_Log.error("GNSS error - SNR of used satellite is 0");
            continue;
        }
        ++count;
        sum += satellite.snr();
        largestResidual = std::max(largestResidual, std::abs(static_cast<int64_t>(satellite.residual())));
    }
    double mean = 0.0;
    int64_t residual = 0;
    if (count > 0) {
        mean = sum / count;
        m_Cn0Mean.add(static_cast<float>(mean));
        m_Log.debugLimited(&m_Cn0LogLimiter, "snr average: %4.2f (depth=%d, count=%d)",
                           static_cast<double>(m_Cn0Mean.getValue()), m_Cn0Mean.getCount(), m_Cn0Mean.getTotal());
        sample.mutable_gps_appraise()->set_snr_average(static_cast<float>(mean));
        residual = largestResidual / 100;
    }
    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    const bool weak = mean < m_Calibration.gps_cno_threshold() &&
                      (matchQuality < kCn0MatchQuality || appraise.match_position_size() != 1);
    auditEpoch(!weak, distance, m_GpsCn0Distance, m_GpsCn0Count, m_GpsCn0, m_Cn0Statistic, "CN0");
    auditEpoch(residual <= kMaxResidual, distance, m_GpsResDistance, m_GpsResCount, m_GpsRes, m_ResidualStatistic,
               "RES");
}

void DeadReckoningBase::auditVelocity(const Sensors::Gps& sample, double distance) {
    const double speed = m_PitchCalculator.getSpeed();
    if (speed > kVelocityMinSpeed && speed < kVelocityMaxSpeed &&
        m_Calibration.odometer_scale_audit_deviation() > kVelocityAuditDeviation &&
        m_WheelScaleValue < kVelocityMaxWheelScale) {
        const bool good = std::fabs(speed - sample.gps_base().speed()) <= kVelocityTolerance;
        auditEpoch(good, distance, m_GpsVelDistance, m_GpsVelCount, m_GpsVel, m_VelocityStatistic, "VEL");
        return;
    }
    if (!m_GpsVel.isTrue()) {
        if (m_Log.isDebugEnabled()) {
            m_Log.debug("GPS VEL enabled  %s", m_VelocityStatistic.toString().c_str());
        }
        m_VelocityStatistic.clear();
    }
    m_GpsVelDistance.update(1.0, FuzzyValue::kUnlimited);
    m_GpsVelCount.update(1.0, FuzzyValue::kUnlimited);
    m_GpsVel.update(1.0, FuzzyValue::kUnlimited);
}

void DeadReckoningBase::auditHeadingAndTurn(const Sensors::Gps& sample, double distance) {
    const Sensors::GpsBase& base = sample.gps_base();
    double heading = base.heading();
    if (!m_Forward) {
        heading = ze::nav::geo::normalizeDegrees(heading + 180.0);
    }
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = base.position().longitude();
    position.m_Latitude = base.position().latitude();

    if (m_LastGnssHeading >= 0.0) {
        const double change = std::fabs(ze::nav::geo::angleDifference(m_LastGnssHeading, heading));
        const bool reduced = m_ReduceGpsAppraise > 0.0;
        const auto take = [reduced](FuzzyValue& value, bool verdict, double limit) {
            const double weight = reduced || !verdict ? FuzzyValue::kUnlimited : limit;
            value.update(verdict ? 1.0 : 0.0, weight);
        };
        take(m_GpsHeadingStability, change < kStableHeading && m_GnssSpeed >= kStableSpeed,
             std::min(distance, kStableDistance));
        take(m_GpsHeadingStabilityLoose, change < kLooseHeading, std::min(distance, kLooseDistance));
        if (isSetPosition(m_LastGnssPosition)) {
            const double bearing = m_LastGnssPosition.bearing(position);
            take(m_GpsHeadingCoherentStabilityLoose,
                 std::fabs(ze::nav::geo::angleDifference(m_LastGnssHeading, bearing)) < kLooseHeading,
                 std::min(distance, kLooseDistance));
        }
        take(m_GpsHeadingStabilityMiddle, change < kMiddleHeading && m_GnssSpeed >= kStableSpeed,
             std::min(distance, kStableDistance));

        const float speed = m_SpeedMean.getValue();
        const float yawRate = m_YawRateMean.getValue();
        bool loose = speed < kTurnMinSpeed || speed > kTurnMaxSpeed ||
                     std::fabs(yawRate) < kTurnLooseRate - (speed - kTurnMinSpeed) * kTurnRateFall;
        bool strict = std::fabs(yawRate) < kTurnStrictRate;
        if (m_Status != kStatusInitialized || m_Result.mileage() < kTurnMinMileage) {
            loose = true;
            strict = true;
        }
        auditTurn(loose, distance, yawRate, m_GnssTrnDistanceLoose, m_GnssTrnCountLoose, m_GnssTrnLoose,
                  m_TurnLooseStatistic, "loose");
        auditTurn(strict, distance, yawRate, m_GnssTrnDistanceStrict, m_GnssTrnCountStrict, m_GnssTrnStrict,
                  m_TurnStrictStatistic, "strict");
    }
    m_LastGnssHeading = heading;
    m_LastGnssPosition = position;
}

void DeadReckoningBase::auditTurn(bool condition, double distance, double yawRate, FuzzyValue& distanceValue,
                                  FuzzyValue& countValue, FuzzyValue& result, TravelStatistic& statistic,
                                  const char* name) {
    if (condition) {
        distanceValue.update(1.0, distance);
        countValue.update(1.0, 1.0);
        const FuzzyValue combined = countValue | distanceValue;
        if (result.update(combined.getValue(), FuzzyValue::kUnlimited) == FuzzyValue::kPlau) {
            m_Log.debug("GPS TRN (%s) enabled %s", name, statistic.toString().c_str());
        }
        return;
    }
    m_Log.debug("disable GPS TRN (%s) disabled, trn:%.1f", name, yawRate);
    distanceValue.update(0.0, FuzzyValue::kUnlimited);
    countValue.update(0.0, FuzzyValue::kUnlimited);
    result.update(0.5, FuzzyValue::kUnlimited);
    m_Log.debug("GPS TRN (%s) disabled, trn:%.1f %s", name, yawRate, statistic.toString().c_str());
    statistic.clear();
}

void DeadReckoningBase::appraiseGnssPitch(const Sensors::Gps& sample, double distance) {
    const uint32_t time = sample.header().timestamp();
    const double altitude = sample.gps_base().position().altitude();
    const double interval = static_cast<uint32_t>(time - m_LastGnssPitchTime) / 1000.0;
    if (interval > 0.0 && interval < kPitchMaxInterval && m_PitchCalculator.getSpeed() > kPitchMinSpeed) {
        if (distance > 0.0) {
            // Altitude noise at low speed can climb more than the distance
            // driven; the ratio is held in asin's domain so that no NaN
            // enters the history.
            const double ratio = std::min(std::max((altitude - m_LastGnssPitchAltitude) / distance, -1.0), 1.0);
            m_GnssPitchHistory.updateFadeIn(std::asin(ratio) * kRadToDeg, distance);
            const double history = m_GnssPitchHistory.getValue();
            if (std::fabs(history) > kPitchAudit) {
                double pitch = 0.0;
                if (m_PitchEvaluation) {
                    const Positioning::SpatialDeadReckoning& spatial = m_PitchCalculator.getSpatialDeadReckoning();
                    pitch = -(m_Use3dGyroPitch ? spatial.ahrs_pitch() : spatial.pitch());
                }
                m_GnssPitch.update(1.0 - std::min(std::fabs(pitch - history), kPitchTolerance) / kPitchTolerance,
                                   distance);
            } else {
                m_GnssPitch.update(1.0, distance);
            }
        }
    } else if (distance > 0.0) {
        m_GnssPitchHistory.updateFadeIn(0.0, distance);
        m_GnssPitch.update(1.0, distance);
    }
    m_LastGnssPitchTime = time;
    m_LastGnssPitchAltitude = altitude;
}

}  // namespace ze::funit::positioning
