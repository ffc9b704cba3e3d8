// The GNSS appraisal of DeadReckoningBase: the named fuzzy values that rate
// a fix before the engine uses it, and the travel audits behind them. Each
// audit works on the appraisal's own values (GnssAppraisal) and reads what
// it needs of the rest of the engine.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DeadReckoning/DeadReckoningBase.h"
#include "DeadReckoning/EngineState.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kRadToDeg;

constexpr double kMinAuditAltitude = -450.0;  // metres; at or below: no usable fix
// A share of the value's own window rather than a fixed weight, so a match keeps the same relative
// influence if the window is changed elsewhere.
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

// FLAG_USED is one bit among others in flags(), so it is masked out instead of compared.
// Satellites without it take no part in the C/N0 mean or the largest residual.
bool isUsedSatellite(const Sensors::GpsSatellites::SatInfo& satellite) {
    return (satellite.flags() & Sensors::GpsSatellites::FLAG_USED) != 0;
}

// One epoch of the C/N0, residual or velocity audit.
void auditEpoch(ze::base::log::Context& log, bool good, double distance, FuzzyValue& distanceValue,
                FuzzyValue& countValue, FuzzyValue& result, TravelStatistic& statistic, const char* name) {
    // A good epoch gives its metres to the distance value and a single count to the count value,
    // so evidence gathers both by travel and by number of fixes. The result sees only the two
    // joined by |, never one of them alone.
    if (good) {
        distanceValue.update(1.0, distance);
        countValue.update(1.0, 1.0);
        const FuzzyValue combined = countValue | distanceValue;
        // The log line and the clearing hang on the update that returns kPlau, not on every good
        // epoch. The statistic therefore keeps running through the epochs before it and describes
        // the whole stretch since it was last cleared.
        if (result.update(combined.getValue(), FuzzyValue::kUnlimited) == FuzzyValue::kPlau) {
            if (log.isDebugEnabled()) {
                log.debug("GPS %s enabled  %s", name, statistic.toString().c_str());
            }
            statistic.clear();
        }
    } else if (!result.isTrue()) {
        // As long as the result is not true, a bad epoch weighs as much as a good one: its own
        // distance and one count. The result is assigned the combination here instead of being
        // updated, and the statistic runs on because no state was left.
        distanceValue.update(0.0, distance);
        countValue.update(0.0, 1.0);
        result = countValue | distanceValue;
    } else {
        // Once the result is true, a single bad epoch takes this branch. All three values get 0.5
        // with unlimited weight, so the distance of the epoch plays no part in how far they drop.
        distanceValue.update(0.5, FuzzyValue::kUnlimited);
        countValue.update(0.5, FuzzyValue::kUnlimited);
        result.update(0.5, FuzzyValue::kUnlimited);
        if (log.isDebugEnabled()) {
            log.debug("GPS %s disabled %s", name, statistic.toString().c_str());
        }
        statistic.clear();
    }
}

// Fails harder than auditEpoch: it does not ask whether the result was true, and it sends distance
// and count to 0.0 rather than 0.5, with only the result at 0.5. Each failing epoch clears the
// statistic, while enabling leaves it running.
void auditTurn(ze::base::log::Context& log, bool condition, double distance, double yawRate, FuzzyValue& distanceValue,
               FuzzyValue& countValue, FuzzyValue& result, TravelStatistic& statistic, const char* name) {
    if (condition) {
        distanceValue.update(1.0, distance);
        countValue.update(1.0, 1.0);
        const FuzzyValue combined = countValue | distanceValue;
        if (result.update(combined.getValue(), FuzzyValue::kUnlimited) == FuzzyValue::kPlau) {
            log.debug("GPS TRN (%s) enabled %s", name, statistic.toString().c_str());
        }
        return;
    }
    log.debug("disable GPS TRN (%s) disabled, trn:%.1f", name, yawRate);
    distanceValue.update(0.0, FuzzyValue::kUnlimited);
    countValue.update(0.0, FuzzyValue::kUnlimited);
    result.update(0.5, FuzzyValue::kUnlimited);
    log.debug("GPS TRN (%s) disabled, trn:%.1f %s", name, yawRate, statistic.toString().c_str());
    statistic.clear();
}

// The C/N0 and residual audits of the used satellites.
void auditSatellites(GnssAppraisal& appraisal, const EngineCalibration& calibration, ze::base::log::Context& log,
                     Sensors::Gps& sample, double distance, double matchQuality) {
    int count = 0;
    double sum = 0.0;
    int64_t largestResidual = 0;  // centimetres; 64 bits, as -2^31 has no 32-bit magnitude
    for (const Sensors::GpsSatellites::SatInfo& satellite : sample.gps_satellites().sat_info()) {
        if (!isUsedSatellite(satellite)) {
            continue;
        }
        // A used satellite that reports no signal level would drag the mean down, so it is kept
        // out of the count, the sum and the largest residual alike.
        if (satellite.snr() == 0) {
            log.error("GNSS error - SNR of used satellite is 0");
            continue;
        }
        ++count;
        sum += satellite.snr();
        largestResidual = std::max(largestResidual, std::abs(static_cast<int64_t>(satellite.residual())));
    }
    // These zeros stand when no used satellite has a signal level. The residual audit then takes
    // the epoch as good, while the C/N0 audit sees a mean of 0, which is weak for any threshold
    // above 0 unless the map match vouches for it.
    double mean = 0.0;
    int64_t residual = 0;
    if (count > 0) {
        mean = sum / count;
        appraisal.m_Cn0Mean.add(static_cast<float>(mean));
        log.debugLimited(&appraisal.m_Cn0LogLimiter, "snr average: %4.2f (depth=%d, count=%d)",
                         static_cast<double>(appraisal.m_Cn0Mean.getValue()), appraisal.m_Cn0Mean.getCount(),
                         appraisal.m_Cn0Mean.getTotal());
        sample.mutable_gps_appraise()->set_snr_average(static_cast<float>(mean));
        // The division drops the fraction: 8099 cm becomes 80 m and still passes kMaxResidual,
        // 8100 cm becomes 81 m and does not.
        residual = largestResidual / 100;
    }
    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    // A low mean is forgiven only with exactly one match position of at least 95 percent. With a
    // threshold of 30 and a mean of 28, one match at 96 keeps the epoch good; two matches, or one
    // at 94, make it weak.
    const bool weak = mean < calibration.m_Current.gps_cno_threshold() &&
                      (matchQuality < kCn0MatchQuality || appraise.match_position_size() != 1);
    auditEpoch(log, !weak, distance, appraisal.m_Cn0Distance, appraisal.m_Cn0Count, appraisal.m_Cn0,
               appraisal.m_Cn0Statistic, "CN0");
    auditEpoch(log, residual <= kMaxResidual, distance, appraisal.m_ResDistance, appraisal.m_ResCount, appraisal.m_Res,
               appraisal.m_ResidualStatistic, "RES");
}

// The GNSS speed against the wheels' (the pitch calculator's speed, km/h).
void auditVelocity(GnssAppraisal& appraisal, const EngineCalibration& calibration, ze::base::log::Context& log,
                   const Sensors::Gps& sample, double distance, double wheelSpeed) {
    // Both speed limits are exclusive, and the wheel calibration has to qualify too, since the
    // wheels are the reference here. Inside the window, 50 km/h from the wheels against 61 km/h
    // from GNSS differ by 11 and make a bad epoch; 60 km/h would still be good.
    if (wheelSpeed > kVelocityMinSpeed && wheelSpeed < kVelocityMaxSpeed &&
        calibration.m_Current.odometer_scale_audit_deviation() > kVelocityAuditDeviation &&
        calibration.m_WheelScaleValue < kVelocityMaxWheelScale) {
        const bool good = std::fabs(wheelSpeed - sample.gps_base().speed()) <= kVelocityTolerance;
        auditEpoch(log, good, distance, appraisal.m_VelDistance, appraisal.m_VelCount, appraisal.m_Vel,
                   appraisal.m_VelocityStatistic, "VEL");
        return;
    }
    // Reached when the wheels can't judge the GNSS speed. The velocity audit then counts as
    // passed, so that slow or fast driving, or a poor wheel calibration, does not make fixes
    // invalid. The test comes before the updates because they change m_Vel, and the log belongs to
    // the change only.
    if (!appraisal.m_Vel.isTrue()) {
        if (log.isDebugEnabled()) {
            log.debug("GPS VEL enabled  %s", appraisal.m_VelocityStatistic.toString().c_str());
        }
        appraisal.m_VelocityStatistic.clear();
    }
    appraisal.m_VelDistance.update(1.0, FuzzyValue::kUnlimited);
    appraisal.m_VelCount.update(1.0, FuzzyValue::kUnlimited);
    appraisal.m_Vel.update(1.0, FuzzyValue::kUnlimited);
}

// The heading stabilities against the previous fix and the turn audits;
// reduced: the appraisal is relaxed; initialized: the engine's status.
void auditHeadingAndTurn(GnssAppraisal& appraisal, const MotionState& motion, ze::base::log::Context& log,
                         const Sensors::Gps& sample, double distance, double gnssSpeed, bool reduced,
                         bool initialized) {
    const Sensors::GpsBase& base = sample.gps_base();
    double heading = base.heading();
    // GNSS reports the direction of travel. In reverse the vehicle points the other way, so half a
    // turn is added, and m_LastGnssHeading, which later initialises the engine's heading, holds
    // the direction of the vehicle.
    if (!motion.m_Forward) {
        heading = ze::nav::geo::normalizeDegrees(heading + 180.0);
    }
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = base.position().longitude();
    position.m_Latitude = base.position().latitude();

    // A negative stored heading means that there is no earlier fix to compare with; such a call
    // only stores heading and position at the end.
    if (appraisal.m_LastGnssHeading >= 0.0) {
        const double change = std::fabs(ze::nav::geo::angleDifference(appraisal.m_LastGnssHeading, heading));
        // A failed verdict counts with unlimited weight, a passed one only with the metres driven,
        // capped by the limit. Stability is thus lost faster than it is won. In relaxed mode a
        // pass also gets unlimited weight.
        const auto take = [reduced](FuzzyValue& value, bool verdict, double limit) {
            const double weight = reduced || !verdict ? FuzzyValue::kUnlimited : limit;
            value.update(verdict ? 1.0 : 0.0, weight);
        };
        take(appraisal.m_HeadingStability, change < kStableHeading && gnssSpeed >= kStableSpeed,
             std::min(distance, kStableDistance));
        take(appraisal.m_HeadingStabilityLoose, change < kLooseHeading, std::min(distance, kLooseDistance));
        if (isSetPosition(appraisal.m_LastGnssPosition)) {
            // Compares the earlier heading with the direction from the earlier position to this
            // one, so it tests whether the positions moved the way the heading said, which two
            // agreeing headings alone can't show.
            const double bearing = appraisal.m_LastGnssPosition.bearing(position);
            take(appraisal.m_HeadingCoherentStabilityLoose,
                 std::fabs(ze::nav::geo::angleDifference(appraisal.m_LastGnssHeading, bearing)) < kLooseHeading,
                 std::min(distance, kLooseDistance));
        }
        take(appraisal.m_HeadingStabilityMiddle, change < kMiddleHeading && gnssSpeed >= kStableSpeed,
             std::min(distance, kStableDistance));

        const float speed = motion.m_SpeedMean.getValue();
        const float yawRate = motion.m_YawRateMean.getValue();
        // The permitted yaw rate shrinks with speed: 15 deg/s at 10 km/h, 10 at 60 and 5 at 110,
        // where it meets the strict limit. Outside that speed range the loose audit passes at any
        // yaw rate.
        bool loose = speed < kTurnMinSpeed || speed > kTurnMaxSpeed ||
                     std::fabs(yawRate) < kTurnLooseRate - (speed - kTurnMinSpeed) * kTurnRateFall;
        bool strict = std::fabs(yawRate) < kTurnStrictRate;
        // Before initialisation and in the first 1000 m of mileage both turn audits are passed
        // outright, so the yaw rate can't hold back fixes in that phase.
        if (!initialized || motion.m_Result.mileage() < kTurnMinMileage) {
            loose = true;
            strict = true;
        }
        auditTurn(log, loose, distance, yawRate, appraisal.m_TrnDistanceLoose, appraisal.m_TrnCountLoose,
                  appraisal.m_TrnLoose, appraisal.m_TurnLooseStatistic, "loose");
        auditTurn(log, strict, distance, yawRate, appraisal.m_TrnDistanceStrict, appraisal.m_TrnCountStrict,
                  appraisal.m_TrnStrict, appraisal.m_TurnStrictStatistic, "strict");
    }
    // Stored only after the comparisons above, which need the values of the preceding fix.
    appraisal.m_LastGnssHeading = heading;
    appraisal.m_LastGnssPosition = position;
}

// The GNSS road pitch (altitude change over the distance) against the
// engine's pitch (degrees, 0 without pitch evaluation); wheelSpeed as for
// the velocity audit.
void appraiseGnssPitch(GnssAppraisal& appraisal, const Sensors::Gps& sample, double distance, double wheelSpeed,
                       double enginePitch) {
    const uint32_t time = sample.header().timestamp();
    const double altitude = sample.gps_base().position().altitude();
    // The unsigned difference stays right when the millisecond counter wraps around. A time stamp
    // older than the last one becomes a huge interval and fails the limit below.
    const double interval = static_cast<uint32_t>(time - appraisal.m_LastPitchTime) / 1000.0;
    if (interval > 0.0 && interval < kPitchMaxInterval && wheelSpeed > kPitchMinSpeed) {
        if (distance > 0.0) {
            // Altitude noise at low speed can climb more than the distance
            // driven; the ratio is held in asin's domain so that no NaN
            // enters the history.
            const double ratio = std::min(std::max((altitude - appraisal.m_LastPitchAltitude) / distance, -1.0), 1.0);
            // A climb of 3 m over 20 m gives a ratio of 0.15 and about 8.6 degrees. The distance
            // is the weight, so the history follows the road driven and not the number of fixes.
            appraisal.m_PitchHistory.updateFadeIn(std::asin(ratio) * kRadToDeg, distance);
            const double history = appraisal.m_PitchHistory.getValue();
            if (std::fabs(history) > kPitchAudit) {
                // The value falls linearly with the difference: an engine pitch of 3 degrees
                // against a history of 13 gives 0.5, and 20 degrees or more give 0. Below
                // kPitchAudit the GNSS pitch is too flat to contradict the engine, and 1.0 is
                // taken.
                appraisal.m_Pitch.update(
                    1.0 - std::min(std::fabs(enginePitch - history), kPitchTolerance) / kPitchTolerance, distance);
            } else {
                appraisal.m_Pitch.update(1.0, distance);
            }
        }
    } else if (distance > 0.0) {
        // Without a usable interval or speed the history is drawn towards level road and the audit
        // towards passed. At a distance of 0 neither value changes, but time and altitude below
        // still move on to this fix.
        appraisal.m_PitchHistory.updateFadeIn(0.0, distance);
        appraisal.m_Pitch.update(1.0, distance);
    }
    appraisal.m_LastPitchTime = time;
    appraisal.m_LastPitchAltitude = altitude;
}

}  // namespace

void DeadReckoningBase::appraiseGnss(Sensors::Gps& sample, double dt) {
    m_Appraisal.forEachStatistic([dt](TravelStatistic& statistic) { statistic.addTime(dt); });
    Sensors::GpsAppraise& appraise = *sample.mutable_gps_appraise();
    // Only the first match position is rated; without one the quality is 0, which also means that
    // it can't vouch for a weak signal.
    const double matchQuality = appraise.match_position_size() > 0 ? appraise.match_position(0).quality() : 0.0;
    if (!m_State->m_DrOnly) {
        FuzzyValue& value = m_Appraisal.m_MatchQuality;
        if (value.update(matchQuality * 0.01, value.getWindow() * kMatchQualityWindowShare) != 0) {
            const double percent = value.getValue() * 100.0;
            m_Log.debug("gps match quality: %.1f%% %s", percent, matchQuality >= percent ? "+" : "-");
        }
    }

    const bool reduced = m_Feedback.m_ReduceGpsAppraise > 0.0;
    const Sensors::GpsBase& base = sample.gps_base();
    // The audits need a 2D or 3D fix with a plausible altitude. Otherwise only the C/N0 value is
    // touched, and the other audits keep what earlier fixes gave them.
    if (base.fix_type() > Sensors::GpsBase::FIX_TYPE_NO_FIX && base.position().altitude() > kMinAuditAltitude) {
        // From km/h and seconds to metres: 72 km/h over 1 s are 20 m. This distance is the weight
        // of nearly all the audits below.
        const double distance = base.speed() / 3.6 * dt;
        const double wheelSpeed = m_Motion.m_PitchCalculator.getSpeed();
        double enginePitch = 0.0;
        if (m_Calibration.m_PitchEvaluation) {
            const Positioning::SpatialDeadReckoning& spatial = m_Motion.m_PitchCalculator.getSpatialDeadReckoning();
            enginePitch = -(m_Calibration.m_Use3dGyroPitch ? spatial.ahrs_pitch() : spatial.pitch());
        }
        auditSatellites(m_Appraisal, m_Calibration, m_Log, sample, distance, matchQuality);
        // m_Gnss.m_Speed is still the value from before this sample, as setGps runs takeGnssFix
        // after the appraisal; the distance comes from the sample's own speed.
        auditHeadingAndTurn(m_Appraisal, m_Motion, m_Log, sample, distance, m_Gnss.m_Speed, reduced,
                            m_State->m_Status == kStatusInitialized);
        auditVelocity(m_Appraisal, m_Calibration, m_Log, sample, distance, wheelSpeed);
        appraiseGnssPitch(m_Appraisal, sample, distance, wheelSpeed, enginePitch);
    } else if (m_Appraisal.m_Cn0.isTrue()) {
        m_Appraisal.m_Cn0Distance.update(0.5, FuzzyValue::kUnlimited);
        m_Appraisal.m_Cn0Count.update(0.5, FuzzyValue::kUnlimited);
        m_Appraisal.m_Cn0.update(0.5, FuzzyValue::kUnlimited);
        m_Log.debug("GPS CN0 disabled %s", m_Appraisal.m_Cn0Statistic.toString().c_str());
        m_Appraisal.m_Cn0Statistic.clear();
    }

    appraise.set_cn0_ok(m_Appraisal.m_Cn0.isTrue());
    appraise.set_res_ok(m_Appraisal.m_Res.isTrue());
    appraise.set_vel_ok(m_Appraisal.m_Vel.isTrue());
    appraise.set_heading_stable(m_Appraisal.m_HeadingStability.isTrue());
    appraise.set_trn_strict_ok(m_Appraisal.m_TrnStrict.isTrue());
    appraise.set_trn_loose_ok(m_Appraisal.m_TrnLoose.isTrue());
    appraise.set_pitch_ok(m_Appraisal.m_Pitch.isTrue());
    // In relaxed mode the sample is valid whatever the audits say. The heading stability and the
    // strict turn audit are reported above but have no part in this verdict; initialisation and
    // the heading update ask for them separately.
    appraise.set_valid(reduced || (appraise.cn0_ok() && appraise.res_ok() && appraise.vel_ok() &&
                                   appraise.trn_loose_ok() && appraise.pitch_ok()));
}

}  // namespace ze::funit::positioning
