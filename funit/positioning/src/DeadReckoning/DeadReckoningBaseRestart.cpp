// The restart decision of DeadReckoningBase: on a 3D fix, whether the
// dead-reckoned position has drifted so far from GNSS that the engine must
// restart from the fix. It only raises the requests; the restart itself is
// the GNSS initialisation's.

#include <cmath>

#include "DeadReckoning/DeadReckoningBase.h"
#include "DeadReckoning/EngineState.h"
#include "DeadReckoning/GnssRestartRules.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kRadToDeg;

// The flag m_Moving alone does not count as driving. The speed mean must also lie above this
// value.
constexpr double kMovingSpeed = 3.0;  // km/h of the speed mean
constexpr float kLooseYawRate = 15.0f;
constexpr double kMinRadius = 200.0;  // metres without a stable heading
constexpr double kStableRadius = 50.0;
constexpr double kFastRadius = 30.0;
constexpr double kFastSpeed = 30.0;  // km/h
constexpr double kReducedRadius = 75.0;
constexpr double kMinDeviation = 10.0;  // metres
constexpr double kHighMatchQuality = 95.0;
// The GNSS quality must lead by more than this. 96 against 70 passes with a lead of 26, while 96
// against 71 gives exactly 25 and fails.
constexpr double kMatchQualityMargin = 25.0;
constexpr uint32_t kMinSatellites = 5;
constexpr float kGoodPdop = 2.0f;
constexpr double kVetoQuality = 90.0;
constexpr double kVetoNear = 5.0;  // metres from the candidate's point
constexpr double kVetoFar = 50.0;
constexpr float kVetoHeadingDifference = 50.0f;
constexpr float kVetoSpeed = 40.0f;

}  // namespace

// Feeds m_GnssSpeedDiffCount, which decideRestart needs true for its strict and distance requests.
// In spite of the name, agreement between the two speeds feeds a one and disagreement a zero. An
// engine that is not initialised, a restart already requested or an invalid fix feeds the same
// zero as a disagreement, so none of them can support a request.
void DeadReckoningBase::updateSpeedDiffCount(const Sensors::Gps& sample) {
    if (m_State->m_Status != kStatusInitialized || m_Restart.m_ResetRequested || m_Restart.m_UrgentResetRequested ||
        !sample.gps_appraise().valid()) {
        m_Restart.m_GnssSpeedDiffCount.update(0.0, FuzzyValue::kUnlimited);
        return;
    }
    if (isGnssSpeedAgreeing(m_Motion.m_SpeedMean.getValue(), sample.gps_base().speed())) {
        m_Restart.m_GnssSpeedDiffCount.update(1.0, 1.0);
    } else {
        m_Restart.m_GnssSpeedDiffCount.update(0.0, FuzzyValue::kUnlimited);
    }
}

// Works in three stages: urgent deviation, the rules for a valid fix, and a last rule for an
// off-road match. The later stages run only while m_ResetRequested is false, so a request already
// pending on entry skips them. Flags are only ever set here, not cleared.
void DeadReckoningBase::decideRestart(const Sensors::Gps& sample, bool usable) {
    const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(sample.gps_base().position());
    const double deviation = fix.distance(m_Motion.m_Position);
    // The engine keeps its heading in radians, so it is converted before it is compared with the
    // GNSS heading in degrees.
    const double a = ze::nav::geo::angleDifference(m_Appraisal.m_LastGnssHeading, m_Motion.m_Heading * kRadToDeg);
    const double r = m_Feedback.m_ReduceGpsAppraise;
    const bool reduced = r > 0.0;
    const bool moving = m_Motion.m_Moving && m_Motion.m_SpeedMean.getValue() > kMovingSpeed;
    const Positioning::MapMatched& matched = m_Feedback.m_MapMatched;

    // Setting both flags also closes the two later stages, because each tests m_ResetRequested
    // first.
    if (isUrgentDeviation(deviation)) {
        m_Log.warning("Request urgent DR restart, deviation: %lfm", deviation);
        m_Restart.m_UrgentResetRequested = true;
        m_Restart.m_ResetRequested = true;
    }

    if (!m_Restart.m_ResetRequested && sample.gps_appraise().valid()) {
        const bool headingAndDistance = isPlausibleDeviation(deviation, a);
        // Strict rule: heading and signal are steady, the speeds agree, yet distance and heading
        // together are implausible. Once this branch is entered, a skip inside it does not fall
        // through to the distance rule below. Only the last stage can still raise a request for
        // this fix.
        if (m_Appraisal.m_HeadingStability.isTrue() && m_Appraisal.m_Cn0.isTrue() && !headingAndDistance &&
            m_Restart.m_GnssSpeedDiffCount.isTrue()) {
            if (isVetoedByMap(deviation, fix)) {
                m_Log.warning("Skip Request DR restart, deviation: %lfm %lf°", deviation, a);
            } else if (reduced && isValidMatch(matched) && matched.match_mode() == Positioning::MATCH_MODE_ON_ROAD &&
                       m_Gnss.m_ErrorCircle.isRatioOutside(0.9, 1.1, false)) {
                m_Log.warning("Skip Request DR restart DistRatioAbnormal, deviation: %lfm %lf°", deviation, a);
            } else if (!reduced || m_Appraisal.m_TrnStrict.isTrue()) {
                // Reached with no reduction, or with a reduction and m_TrnStrict true. The
                // hold-back applies only to a reduction smaller than the share, and a
                // m_FastRecoveryDistance of zero switches it off. Four satellites are then enough
                // to skip the request, while five are not, unless the ratio or multipath test
                // objects.
                if (m_Feedback.m_FastRecoveryDistance > 0.0 && reduced && r < m_Feedback.m_ReduceGpsAppraiseShare &&
                    (m_Gnss.m_ErrorCircle.isRatioOutside(0.9, 1.1, false) || m_Gnss.m_ErrorCircle.isMultipath() ||
                     sample.gps_satellites().satellite_count() < kMinSatellites)) {
                    m_Log.warning("Skip Request DR restart heading, deviation: %lfm %lf °reduce appraise %lf",
                                  deviation, a, r);
                } else {
                    m_Log.warning("Request DR restart, deviation: %lfm %lf°", deviation, a);
                    m_Restart.m_ResetRequested = true;
                }
            } else {
                m_Log.warning("Skip Request DR restart GNSS_TRN_FuzzyStrict, deviation: %lfm %lf°", deviation, a);
            }
        } else if (moving && m_Appraisal.m_HeadingStabilityLoose.isTrue() &&
                   m_Appraisal.m_HeadingCoherentStabilityLoose.isTrue() &&
                   !passesLooseDeviation(deviation, a, reduced) && isValidMatch(matched) &&
                   matched.match_mode() == Positioning::MATCH_MODE_CAR_PARK) {
            // The permitted ratio depends on the deviation. From 120 m on, multipath must be
            // absent as well: at 119 m the ratio alone decides, at 120 m both do.
            const bool inside = !m_Gnss.m_ErrorCircle.isRatioOutside(0.0, looseRatioBound(deviation), false);
            const bool ratio = deviation >= 120.0 ? inside && !m_Gnss.m_ErrorCircle.isMultipath() : inside;
            if (ratio && !isVetoedByMap(deviation, fix) && m_Appraisal.m_Cn0.isTrue() &&
                std::fabs(m_Motion.m_YawRateMean.getValue()) < kLooseYawRate) {
                m_Restart.m_ResetRequested = true;
                m_Log.warning("Request DR restart Loose Condition, deviation: %lfm %lf°", deviation, a);
            } else {
                m_Log.warning("Skip Request DR restart Loose Condition, deviation: %lfm %lf°", deviation, a);
            }
        } else {
            // The threshold starts from the error circle and is raised when that is small. With a
            // radius of 20 m, an unstable heading gives 200 m, a stable one 50 m, or 30 m when
            // both speeds exceed 30 km/h. A radius of 60 m with a stable heading stays 60, and 250
            // m stays 250 either way.
            double radius = m_Gnss.m_ErrorCircle.getRadius();
            if (radius < kMinRadius) {
                if (!m_Appraisal.m_HeadingStability.isTrue()) {
                    radius = kMinRadius;
                } else if (radius < kStableRadius) {
                    radius = m_Motion.m_SpeedMean.getValue() > kFastSpeed && m_Gnss.m_Speed > kFastSpeed
                                 ? std::max(radius, kFastRadius)
                                 : kStableRadius;
                }
            }
            // This replaces the radius chosen above in both directions: 250 m shrinks to 75, and
            // 30 m grows to 75.
            if (reduced && m_Appraisal.m_Cn0.isTrue() && m_Appraisal.m_HeadingStability.isTrue() &&
                m_Appraisal.m_TrnStrict.isTrue()) {
                radius = kReducedRadius;
            }
            const MapFeedback& feedback = m_Feedback.m_MapFeedback;
            // A deviation equal to the radius is enough, but the speeds must agree too. The
            // quality rule that follows does not need that agreement.
            if (deviation >= radius && m_Restart.m_GnssSpeedDiffCount.isTrue()) {
                m_Log.warning("Request DR restart distance Condition, deviation: %lfm %lf°", deviation, a);
                m_Restart.m_ResetRequested = true;
            } else if (feedback.m_Header.m_Status != MapFeedback::kFresh && m_Appraisal.m_Cn0.isTrue() && moving &&
                       deviation > kMinDeviation && feedback.m_GnssMatchQuality > kHighMatchQuality &&
                       feedback.m_GnssMatchQuality - feedback.m_DrMatchQuality > kMatchQualityMargin) {
                m_Log.warning("Request DR restart with high gps match Quality and low dr match Quality ");
                m_Restart.m_ResetRequested = true;
            }
        }
    }

    const Sensors::GpsAppraise& appraise = sample.gps_appraise();
    // This stage lies outside the validity test above and relies on the caller's usable flag
    // instead. More than five satellites means at least six here. The size test must stay ahead of
    // match_position(0), which would otherwise read from an empty list.
    if (!m_Restart.m_ResetRequested && !reduced && usable &&
        sample.gps_satellites().satellite_count() > kMinSatellites && sample.gps_quality().pdop() < kGoodPdop &&
        m_Appraisal.m_HeadingStability.isTrue() && !m_Gnss.m_ErrorCircle.isMultipath() &&
        m_Gnss.m_ErrorCircle.isLpaFix() && !m_Gnss.m_ErrorCircle.isRatioOutside(0.9, 1.1, false) &&
        appraise.match_position_size() > 0 && moving && deviation > kMinDeviation &&
        deviation > m_Gnss.m_ErrorCircle.getLpaRadius() && appraise.match_position(0).quality() > kHighMatchQuality &&
        isValidMatch(matched) && matched.match_mode() != Positioning::MATCH_MODE_ON_ROAD) {
        m_Log.warning("Request DR restart with high gps match Quality and off road");
        m_Restart.m_ResetRequested = true;
    }
}

// Tells whether the map match speaks against a restart. Missing or incomplete match data returns
// false, so it can never block one. There are two separate grounds: the engine already sits on a
// good candidate, or the lateral comparison favours keeping it.
bool DeadReckoningBase::isVetoedByMap(double deviation, const ze::nav::geo::LLA& fix) const {
    const Positioning::MapMatched& matched = m_Feedback.m_MapMatched;
    if (!isValidMatch(matched) || matched.link_positions_size() == 0) {
        return false;
    }
    // value_8 serves as the index into link_positions and comes from outside, so both ends of its
    // range are checked before use.
    const int32_t index = matched.value_8();
    if (index < 0 || index >= matched.link_positions_size()) {
        return false;
    }
    const Positioning::LinkPosition& candidate = matched.link_positions(index);
    if (!candidate.has_position()) {
        return false;
    }
    const ze::nav::geo::Wgs84 point = BaseConverter::fromPosition(candidate.position());
    // With quality 95, the engine 3 m from the candidate and a deviation of 30 m, the restart is
    // vetoed. At a deviation of 60 m this ground fails and the lateral test below decides.
    if (candidate.quality() > kVetoQuality && point.distance(m_Motion.m_Position) < kVetoNear &&
        deviation > kVetoNear && deviation < kVetoFar) {
        return true;
    }
    // Written as a negated conjunction so that a NaN heading difference or speed, which fails its
    // comparison, ends in no veto.
    if (!(std::fabs(candidate.heading_difference()) < kVetoHeadingDifference && m_Motion.m_Moving &&
          m_Motion.m_SpeedMean.getValue() < kVetoSpeed)) {
        return false;
    }
    double fixLateral = 0.0;
    double engineLateral = 0.0;
    double longitudinal = 0.0;
    // Both offsets are taken from the same point and along the same heading, which makes the two
    // lateral values comparable. The longitudinal part is overwritten by the second call and plays
    // no role in the decision.
    point.offsetInHeadingFrame(fix, candidate.heading(), fixLateral, longitudinal);
    point.offsetInHeadingFrame(m_Motion.m_Position, candidate.heading(), engineLateral, longitudinal);
    return isLateralVeto(engineLateral, fixLateral, deviation);
}

}  // namespace ze::funit::positioning
