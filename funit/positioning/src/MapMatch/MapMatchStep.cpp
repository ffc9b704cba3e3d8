// The match step, the geometric update of one candidate and its toll profile.
#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/MapMatch.h"
#include "MapMatch/MapMatchDetail.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {

using detail::foldedTo90;
using detail::isSet;

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Projection window (metres around the offset) of the per-step update.
constexpr double kStepWindow = 40.0;
// The junction walk looks this far ahead.
constexpr double kJunctionLookAhead = 50.0;
// A continuation bends by at most this much (degrees).
constexpr double kContinuationBend = 60.0;
// How far the toll searches reach, and the width of one toll lane.
constexpr double kTollReach = 260.0;
constexpr double kTollLaneWidth = 6.0;
// Links one toll search enters at most.
constexpr size_t kTollWalkLinks = 200;

// One non-finite value is enough to make the whole result unusable. mapMatch() then keeps the
// header, position, heading, mileage and speed of the step before.
bool isFiniteResult(const Positioning::DeadReckoning& dr) {
    return std::isfinite(dr.position().latitude()) && std::isfinite(dr.position().longitude()) &&
           std::isfinite(dr.position().altitude()) && std::isfinite(dr.heading()) && std::isfinite(dr.speed()) &&
           std::isfinite(dr.mileage()) && std::isfinite(dr.distance()) && std::isfinite(dr.pitch()) &&
           std::isfinite(dr.yaw_rate());
}

// Only reports. The caller decides how to go on: updateLinkPosition() gives up when its first
// position lookup fails, but carries on after the later ones. File and line are those of this
// helper, so the expression text is what tells the calls apart.
void reportFailed(const char* expression) {
    ze::base::log::reportAssertion(__FILE__, __LINE__, expression, nullptr);
}

}  // namespace

// Runs one match step under the lock: take over the dead-reckoning result, update and rank the
// candidates, decide the mode, then fill flags, feedback and the output message. A step without
// usable input or without movement skips the matching but still writes feedback and output.
void MapMatch::mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out, MapFeedback& feedback) {
    ze::base::os::MutexLocker lock(m_Mutex);
    // Saved before the members are overwritten below. The skip test and the jump test need the
    // values of the previous step.
    const uint32_t previousStatus = m_Header.m_Status;
    const ze::nav::geo::Wgs84 previousPosition = m_VehiclePosition;
    const double previousSpeed = m_Speed;
    const bool usable = isFiniteResult(dr);
    if (usable) {
        m_Header = BaseConverter::fromHeader(dr.header());
        m_VehiclePosition = BaseConverter::fromPosition(dr.position());
        m_VehicleHeading = dr.heading();
        m_Mileage = dr.mileage();
        m_Speed = dr.speed();
    } else {
        m_Log.errorLimited(&m_NotFiniteLimiter, "mapMatch: dead-reckoning result not finite, not matched (counter %u)",
                           dr.header().counter());
    }
    // Both pointers refer to the caller's objects and are valid only during this call, so they are
    // cleared again at the end. An early return added in between would leave them dangling.
    m_CurrentDr = &dr;
    m_CurrentFeedback = &feedback;
    const double distance = usable ? dr.distance() : 0.0;

    if (usable) {
        positionJump(previousPosition, previousSpeed);
        m_LocalMap->update(m_VehiclePosition, ILocalMap::kUpdateAll);
        testControlAccessDistance(distance);
    }
    // With an unusable result the position was not overwritten, so the distance is 0 and no jump
    // is seen.
    const bool jumped =
        m_Modes.getMode() == MapMatchModeManager::kOnRoad && m_VehiclePosition.distance(previousPosition) > 30.0;
    // Standing still is skipped only when an earlier match can be kept. With no candidates, a
    // previous status of 0, no matched position, a position reset or a jump, the full step runs
    // even at distance 0.
    const bool skip = !usable || (distance == 0.0 && !m_Candidates.empty() && previousStatus != 0 &&
                                  isSet(m_MatchedPosition) && !dr.position_reset() && !jumped);
    if (skip) {
        const unsigned mode = m_Modes.getMode();
        // In these two modes the output follows the vehicle rather than a link, so it is refreshed
        // even on a skipped step. In the other modes the last matched position stays.
        if (usable && (mode == MapMatchModeManager::kCarPark || mode == MapMatchModeManager::kOffRoad)) {
            m_MatchedPosition = m_VehiclePosition;
            m_MatchedHeading = m_VehicleHeading;
        }
    } else {
        // Per-step inputs.
        m_Modes.addDistance(distance);
        const double pitch = dr.pitch();
        // Latches on the first pitch other than zero. Until then updateCandidates() leaves the
        // slope correlation out, because a constant 0 cannot be told from a missing pitch.
        if (pitch != 0.0) {
            m_PitchSeen = true;
        }
        // Pitch in degrees becomes slope in percent: 6 degrees give tan(6°) * 100, about 10.5.
        m_VehicleSlope.update(std::tan(pitch * kDegToRad) * 100.0);
        // A steep pitch, up or down, enters the ramp state at full weight, while a flatter one
        // counts only by the distance driven.
        if (std::fabs(pitch) > 6.0) {
            m_States.updateRamp(1.0, kFullWeight);
        } else {
            m_States.updateRamp(0.0, distance);
        }
        updateGnssMute(distance);

        handleAreas(m_VehiclePosition);
        updateCarParkFeedback();
        updateCarParkArea(distance);

        // The search comes before the update so that whatever it adds to the list is moved and
        // scored in this same step.
        searchNewLinks();
        updateCandidates(distance);
        deleteDoubleLinks();
        markAdviceLinks();

        // The order of the list carries meaning: decideMode() and the next updateCandidates()
        // treat index 0 as the leading candidate. The ranking is therefore repeated after each of
        // the following steps that reports a change.
        rankCandidates();
        // Both results are stored before they are combined. Written as one || expression, the
        // second marking would be skipped whenever the first one reports a change.
        const bool badSlope = markBadSlope();
        const bool bySlope = markBySlope();
        if (badSlope || bySlope) {
            rankCandidates();
        }
        if (m_LaneChangeEnabled && checkLaneChange()) {
            rankCandidates();
        }
        if (hideByEtc()) {
            rankCandidates();
        }
        if (normaliseHidden()) {
            rankCandidates();
        }
        if (deleteCandidates()) {
            rankCandidates();
        }

        bool tollGate = false;
        bool tollLanesHint = false;
        findTollGate(tollGate, tollLanesHint);

        const LinkPositionPtr b = best();
        if (b) {
            double d = b->getDistance();
            if (tollGate) {
                // At a toll gate the road spreads out, so only the distance beyond the road width
                // counts. With a width of 7, a distance of 18 becomes 11 and a distance of 5
                // becomes 0.
                d = b->getDistance() > b->getWidth() ? std::fabs(b->getDistance() - b->getWidth()) : 0.0;
            }
            // The measures are scaled to a common range before they are passed on. Quality 80, a
            // heading 9 degrees off and a distance of 6 give 0.8, 0.1 and 0.2. A distance above 30
            // gives more than 1.
            m_States.update(b->getQuality() / 100.0, foldedTo90(b->getHeadingDifference()) / 90.0, d / 30.0,
                            distance);
            m_ServiceArea.updateLink(b, mileageMetres());
            if (b->getState() == LinkPositionState::kAdvice) {
                m_States.updateOnRoad(0.0, kFullWeight);
            }
            m_MatchedPosition = b->getPoint();
            m_MatchedHeading = b->getLinkHeading();
        } else {
            // Without a best candidate the step counts as the worst match, with quality 0 and full
            // heading and distance error, at full weight instead of the driven distance.
            m_States.update(0.0, 1.0, 1.0, kFullWeight);
            m_ServiceArea.updatePosition(m_VehiclePosition, mileageMetres());
            m_MatchedPosition = m_VehiclePosition;
            m_MatchedHeading = m_VehicleHeading;
        }
        // While the best candidate's link has this flag, the heading and distance checks get no
        // say in the mode.
        if (!(b && b->getLink()->getFlag13())) {
            decideMode(b, tollGate, tollLanesHint);
        }

        // Has to follow decideMode(), which may change the mode and which compares the matched
        // heading with the vehicle heading. Overwritten earlier, the matched heading would always
        // give a difference of 0 there.
        if (m_Modes.getMode() != MapMatchModeManager::kOnRoad) {
            m_MatchedPosition = m_VehiclePosition;
            m_MatchedHeading = m_VehicleHeading;
        }
        // Rebuilt from nothing on every full step. A skipped step does not get here and keeps the
        // flags of the last full one.
        m_Flags = 0;
        if (m_LocalMap->isOffMap()) {
            m_Flags |= kFlagOffMap;
        }
        // A candidate in the wrong-way state raises the flag only with a quality above 90, whereas
        // driving backwards against the direction raises it at any quality.
        if (b && (b->isWrongWayBackwards() ||
                  (b->getState() == LinkPositionState::kWrongWay && b->getQuality() > 90.0))) {
            m_Flags |= kFlagWrongWay;
        }
        if (m_ServiceArea.isInServiceArea()) {
            m_Flags |= kFlagServiceArea;
        }
        if (tollGate) {
            m_Flags |= kFlagTollGate;
        }
        feedbackStep(b, feedback);
    }

    feedback.m_AdviceMute = m_GnssMuted;
    compareGnssQuality(feedback);
    PositioningConverter::toMapMatched(result(), out, PositioningConverter::kAllHistories);
    m_CurrentDr = nullptr;
    m_CurrentFeedback = nullptr;
}

// Looks only at candidates in the normal state. Any lane count other than 0 sets the hint, and
// more than 6 lanes also sets the gate and ends the search. A candidate with 4 lanes thus gives
// the hint alone, one with 8 gives both, and a gate never comes without the hint.
void MapMatch::findTollGate(bool& tollGate, bool& tollLanesHint) {
    tollGate = false;
    tollLanesHint = false;
    for (const LinkPositionPtr& lp : m_Candidates) {
        if (!lp || lp->getState() != LinkPositionState::kNormal) {
            continue;
        }
        const int32_t lanes = lp->getTollLanes();
        if (lanes != 0) {
            tollLanesHint = true;
        }
        if (lanes > 6) {
            tollGate = true;
            m_Log.debug("mapMatch setFlags(TOLLGATE). lp:%s, TollGateNum:%d", lp->toString().c_str(), lanes);
            return;
        }
    }
}

// Turns the heading and distance errors of the match into hints for m_States. It reads
// m_MatchedHeading, so mapMatch() must have set it from the best candidate, or from the vehicle if
// there is none. In the latter case the heading difference is 0.
void MapMatch::decideMode(const LinkPositionPtr& b, bool tollGate, bool tollLanesHint) {
    double limit = 75.0;
    if (m_Candidates.empty() || tollGate) {
        limit = 90.0;
    }
    // Starts at 1 because the leading candidate is judged below. If another candidate fits the
    // vehicle heading within 75 degrees, the leading one is given more room: a difference of 80
    // degrees is then no hint.
    for (size_t i = 1; i < m_Candidates.size(); ++i) {
        const LinkPositionPtr& c = m_Candidates[i];
        if (c && ze::nav::geo::absAngleDifference(c->getLinkHeading(), m_VehicleHeading) <= 75.0) {
            limit = 90.0;
            break;
        }
    }
    // For these two states the link comparison is not made at all. Off-road is evaluated with the
    // full value instead.
    if (b && (b->getState() == LinkPositionState::kWrongWay || b->getState() == LinkPositionState::kAdvice)) {
        m_States.evaluateOffRoad(1.0);
        return;
    }
    const double h = ze::nav::geo::absAngleDifference(m_MatchedHeading, m_VehicleHeading);
    const bool headingHint = h > limit;
    bool distanceHint = false;
    // Adds metres and degrees on purpose, so that a moderate distance needs a heading error as
    // well. At 30 away, 15 degrees sum to 45 and give no hint, while 25 degrees sum to 55 and do.
    // Toll lanes suppress the hint, since vehicles drive far from the link's line there.
    if (!headingHint && !tollLanesHint && b && b->getDistance() > 20.0 && b->getDistance() + h > 50.0 &&
        b->getLink()->getRoadClass() >= 4) {
        distanceHint = true;
    }
    m_States.evaluateLinkMatch(headingHint, distanceHint);
}

void MapMatch::feedbackStep(const LinkPositionPtr& b, MapFeedback& feedback) {
    // A tunnel or a link with flag 12 lifts the ban on feedback, but only through the best
    // candidate. Without one the ban holds.
    const bool allowed = !m_FeedbackForbidden || (b && (b->getLink()->isTunnel() || b->getLink()->getFlag12()));
    const unsigned mode = m_Modes.getMode();
    // A candidate in the advice state gives feedback in any mode. One flagged link anywhere among
    // the candidates blocks this branch, even if it is not the best.
    if (allowed && b && (mode == MapMatchModeManager::kOnRoad || b->getState() == LinkPositionState::kAdvice) &&
        !m_Flag13Candidate) {
        // On service access links feedback waits for a speed above 20.
        if (b->getLink()->getLinkType() != kServiceAccess || m_Speed > 20.0) {
            setPositionFeedback(m_VehiclePosition, feedback, false);
        }
    } else if (mode == MapMatchModeManager::kCarPark && m_States.getGpsFixThreshold().getValue() > 0.7 &&
               m_GnssCandidate && m_GnssCandidate->getQuality() > 90.0 && m_Speed > 20.0) {
        // Reached in car park mode when the GNSS candidate is strong and the vehicle is fast,
        // which speaks against a parked vehicle. The ban on feedback is not consulted here.
        m_Log.debug("try Feedback with GNSS match");
        setPositionFeedback(m_VehiclePosition, feedback, true);
    }
}

// Moves every candidate by the driven distance, fits it to the vehicle position, follows the road
// network and rescores it. Candidates created on the way are collected and join the list only
// after the loop, so they are not advanced or penalised in the step that created them.
void MapMatch::updateCandidates(double distance) {
    searchNewEtcLinksWhenNeeded();

    // The speed term tells candidates apart only where there are several
    // and their roads differ from the fastest class.
    size_t outsideWrongWay = 0;
    bool allClassOne = true;
    for (const LinkPositionPtr& lp : m_Candidates) {
        if (lp && lp->getState() != LinkPositionState::kWrongWay) {
            ++outsideWrongWay;
            if (lp->getLink()->getRoadClass() != 1) {
                allClassOne = false;
            }
        }
    }
    const bool speedEnabled = outsideWrongWay > 1 && !allClassOne;

    LinkPositionList made;
    for (size_t i = 0; i < m_Candidates.size(); ++i) {
        // A copy: expansion may not add to this list, but the pointer keeps
        // the candidate alive whatever happens to the entry.
        const LinkPositionPtr lp = m_Candidates[i];
        if (!lp) {
            continue;
        }
        // The order matters: the geometric update works on the advanced offset, and the expansion
        // sees the offset that results from both.
        lp->advance(distance);
        updateLinkPosition(*lp, m_VehiclePosition, m_VehicleHeading, kStepWindow);
        expandNext(*lp, made);
        // Predecessor links come into play only when the candidate has moved backwards.
        if (lp->getTravelled() < 0.0) {
            expandPrev(*lp, made);
        }
        // A candidate that is marked as removed by now is not scored any more, but its entry stays
        // in the list here.
        if (lp->isRemoved()) {
            continue;
        }
        updateQuality(*lp, distance);
        lp->updateHeadingGain();
        updateSpeedCorrelation(*lp, m_Speed, speedEnabled);
        // Only the leading candidate of the last ranking produces reversed candidates. This keeps
        // the list from growing with every weak one.
        if (i == 0) {
            reverseCandidates(*lp, made);
        }
        if (m_PitchSeen && lp->getState() != LinkPositionState::kWrongWay) {
            updateSlopeCorrelation(*lp);
        }
        // Reads the speed correlation, so updateSpeedCorrelation() has to run first.
        applyPenalties(*lp, i == 0);
        gnssMatchTerm(*lp);
        detectWrongWayBackwards(*lp);
    }
    for (const LinkPositionPtr& lp : made) {
        addCandidate(m_Candidates, lp);
    }
    // Determined after the new candidates have joined, so that feedbackStep() also takes their
    // links into account.
    m_Flag13Candidate = false;
    for (const LinkPositionPtr& lp : m_Candidates) {
        if (lp && lp->getLink()->getFlag13()) {
            m_Flag13Candidate = true;
            break;
        }
    }
}

// Lowers the quality for a poor speed match and for links the vehicle should not be on. The
// deductions add up: travel direction 2 on a restricted link costs 25 + 25 = 50. Wrong-way
// candidates are exempt.
void MapMatch::applyPenalties(LinkPosition& lp, bool first) {
    if (lp.getState() == LinkPositionState::kWrongWay) {
        return;
    }
    double correlation = 0.0;
    if (lp.getSpeedCorrelation(correlation) && correlation < 1.0) {
        // The deduction grows with the distance from a perfect 1.0: a correlation of 0.5 costs 5,
        // one of -0.95 costs 19.5. The latter also hides the candidate, unless it is the leading
        // one.
        lp.changeQuality((correlation - 1.0) * 10.0, "speed");
        if (!first && correlation < -0.9) {
            lp.setState(LinkPositionState::kHidden);
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Mark as hidden by worse speed correlation %s", lp.toString().c_str());
            }
        }
    }
    const ILink& link = *lp.getLink();
    const unsigned direction = link.getTravelDirection();
    if (direction == 2) {
        lp.changeQuality(-25.0, "travel direction");
    } else if (direction == 0) {
        lp.changeQuality(-15.0, "in no direction");
    }
    // A forbidden link is not charged for being restricted as well, so this part costs at most 50.
    if (link.isForbidden()) {
        lp.changeQuality(-50.0, "forbidden");
    } else if (link.isRestricted()) {
        lp.changeQuality(-25.0, "restricted");
    }
}

// Adds up the way from the candidate to the end of its link and on through continuing links until
// the road no longer simply continues. The result may exceed the look-ahead: with 20 left, then
// links of 25 and 40, the walk goes on at 45 and returns 85.
double MapMatch::distanceToJunction(const LinkPosition& lp) {
    double junction = lp.getLinkLength() - lp.getSafeOffset();
    LinkWalkGuard walk;
    boost::shared_ptr<ILink> current = lp.getLink();
    (void)walk.enter(current->getLinkId());
    // A link with exactly two successors is followed through the first one that is not the link
    // itself, by id and direction together. Any other count ends the walk.
    while (junction <= kJunctionLookAhead && current->getNextLinkCount() == 2) {
        const LocalMap::LinkId& own = current->getLinkId();
        const LocalMap::LinkId* next = nullptr;
        for (int i = 0; i < 2; ++i) {
            const LocalMap::LinkId& candidate = current->getNextLinkId(i);
            if (candidate.id() != own.id() || candidate.direction() != own.direction()) {
                next = &candidate;
                break;
            }
        }
        if (next == nullptr) {
            break;
        }
        const boost::shared_ptr<ILink> nextLink = m_LocalMap->getLink(*next);
        if (!nextLink ||
            std::fabs(static_cast<double>(nextLink->getStartHeading()) - current->getEndHeading()) >
                kContinuationBend ||
            !walk.enter(*next)) {
            break;
        }
        junction += nextLink->getLength();
        current = nextLink;
    }
    return junction;
}

// Fits one candidate to the vehicle: settles whether heading counts, nudges the offset towards the
// projected position and stores the deviations. If the link has no position at the current offset,
// the candidate keeps its earlier values.
void MapMatch::updateLinkPosition(LinkPosition& lp, const ze::nav::geo::LLA& position, double heading,
                                  double window) {
    const ILink& link = *lp.getLink();
    ze::nav::geo::Wgs84 point;
    double linkHeading = 0.0;
    if (!link.getPosition(lp.getOffset(), point, linkHeading)) {
        reportFailed("success");
        return;
    }

    const double junction = distanceToJunction(lp);
    const bool forks = link.getNextLinkCount() > 1;
    if (forks) {
        lp.setJunctionFactor(junction);
    }
    // Built on the candidate's first update only, because the search through the map is costly.
    if (!lp.hasTollProfile()) {
        buildTollProfile(lp);
    }

    const double d = std::fabs(ze::nav::geo::angleDifference(heading, linkHeading));
    const bool flag13 = link.getFlag13();
    const double limit1 = flag13 ? 45.0 : 30.0;
    const double limit2 = flag13 ? 40.0 : 25.0;
    // Heading is ignored while the vehicle is turned sideways to the link, is well into it and is
    // not just before a fork, where turning is expected. On an ordinary link 50 degrees at offset
    // 40 switches it off. Below 30 or above 120 degrees it comes back, the latter being the
    // opposite direction. At exactly 30 or 120 neither branch acts.
    if (lp.getConsiderHeading() && limit1 < d && d < limit1 + 90.0 && lp.getOffset() > limit2 &&
        !(junction <= limit2 && forks)) {
        lp.setConsiderHeading(false);
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("link %s considerHeading=false", lp.toString().c_str());
        }
    } else if (!lp.getConsiderHeading() && (d < limit1 || d > limit1 + 90.0)) {
        lp.setConsiderHeading(true);
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("link %s considerHeading=true", lp.toString().c_str());
        }
    }

    const bool positioned = isSet(position);
    if (positioned) {
        ze::nav::geo::Wgs84 nearest;
        double projected = 0.0;
        double lateral = 0.0;
        double away = 0.0;
        // A heading of -1.0 is passed in place of the real one while heading is not considered.
        const double score = link.project(position, lp.getConsiderHeading() ? heading : -1.0, nearest, projected,
                                          lateral, away, static_cast<int>(window), lp.getOffset());
        // With heading considered, the projection is trusted only for a small heading error and a
        // usable score. One at or past the end of the link also needs an error below 20 degrees.
        if (!lp.getConsiderHeading() || (d < 60.0 && projected >= 0.0 && score < 10000.0 &&
                                         (projected < lp.getLinkLength() || d < 20.0))) {
            // The offset follows the projection in small steps so that one bad position cannot
            // throw it far. From offset 100, a projection at 104 moves it to 101 and one at 95 to
            // 99.7. A step of 0.1 or less is dropped, as is one that would leave the link.
            const double step = std::min(std::max(projected - lp.getOffset(), -0.3), 1.0);
            const double moved = lp.getOffset() + step;
            if (moved >= 0.0 && moved <= lp.getLinkLength() && std::fabs(step) > 0.1) {
                lp.setOffset(moved);
                // Point and heading still belong to the old offset and must be read again before
                // they are stored below.
                if (!link.getPosition(lp.getOffset(), point, linkHeading)) {
                    reportFailed("lp.getLink()->getPosition(lp.getOffset(), rlinkPosition, linkHeading)");
                }
            }
        }
    }

    double distance = 0.0;
    double lateral = 0.0;
    double longitudinal = 0.0;
    double lateralOnLink = 0.0;
    // Without a vehicle position all deviations are stored as 0.
    if (positioned) {
        ze::nav::geo::Wgs84 deviationPoint = point;
        double deviationHeading = linkHeading;
        if (!link.getPosition(lp.getSafeOffset(), deviationPoint, deviationHeading)) {
            reportFailed("lp.getLink()->getPosition(lp.getSafeOffset(), deviationlinkPosition, deviationLinkHeading)");
        }
        distance = position.distance(deviationPoint);
        deviationPoint.offsetInHeadingFrame(position, heading, lateral, longitudinal);
        double along = 0.0;
        // The same offset as above, but seen along the link's heading instead of the vehicle's.
        // Only the lateral part is kept.
        deviationPoint.offsetInHeadingFrame(position, deviationHeading, lateralOnLink, along);
    }
    lp.setLinkPosition(point, linkHeading);
    lp.setDeviation(distance, lateral, longitudinal);
    // Computed anew instead of taken from the difference above, because the link heading may have
    // changed with the offset and the sign is needed here.
    lp.setHeadingDifference(ze::nav::geo::angleDifference(heading, linkHeading));
    lp.setLateralDeviationOnLink(lateralOnLink);
    lp.updateOffsetPercent();
    lp.updateBlendedHeadingDifference(heading);
}

namespace {

// What one toll search found: the toll gates of the links reached and how
// far away the last of them lies.
struct TollSearch {
    bool m_Found = false;
    uint32_t m_Lanes = 0;
    // Measured from the end of the candidate's link where the search starts. Ahead it includes the
    // length of the gate's link, behind it stops at that link's near end.
    double m_Distance = 0.0;
};

// Tells whether a toll search may use a link. Travel direction 0 is always refused, direction 2
// when searching forward and direction 1 when searching backward. Of the rest, only ETC links,
// ramps, controlled access and non-public links qualify.
bool qualifiesForToll(const ILink* link, bool overSuccessors) {
    if (link == nullptr || link->isForbidden()) {
        return false;
    }
    const unsigned direction = link->getTravelDirection();
    if (direction == 0 || (overSuccessors && direction == 2) || (!overSuccessors && direction == 1)) {
        return false;
    }
    return link->isEtcLink() != 0 || link->getLinkType() == MapMatch::kRamp ||
           link->getLinkType() == MapMatch::kControlledAccess || link->isNonPublic();
}

}  // namespace

// Describes toll lanes along the candidate's link as entries of lane count, starting fraction and
// road width, each valid until the next one. Gates on the link itself or within reach on either
// side spread over the link as far as the reach allows.
void MapMatch::buildTollProfile(LinkPosition& lp) {
    for (const LinkPositionPtr& other : m_Candidates) {
        std::vector<TollProfileEntry> entries;
        // The profile depends on the link and not on the candidate, so one already built for the
        // same link is taken over.
        if (other && other.get() != &lp && other->getLinkKey() == lp.getLinkKey() && other->getTollProfile(entries)) {
            lp.setTollProfile(true, entries);
            return;
        }
    }

    const ILink& own = *lp.getLink();
    TollSearch behind;
    TollSearch ahead;
    // The candidate's own link as it is driven; its neighbours as the map
    // lists them on either side.
    if (qualifiesForToll(&own, true)) {
        // The distance stays 0, so the lanes cover the last 260 of the link. On a link of 400 they
        // start at 140 / 400 = 0.35.
        if (own.getTollGateCount() > 0) {
            ahead.m_Found = true;
            ahead.m_Lanes = own.getTollGateCount();
        } else {
            // Each side is searched breadth first with a guard of its own, so links entered behind
            // do not use up the limit ahead.
            for (const bool overSuccessors : {false, true}) {
                TollSearch& search = overSuccessors ? ahead : behind;
                LinkWalkGuard walk(kTollWalkLinks);
                (void)walk.enter(own.getLinkId());
                std::deque<std::pair<boost::shared_ptr<ILink>, double>> queue;
                queue.emplace_back(lp.getLink(), 0.0);
                bool queuing = true;
                while (!queue.empty()) {
                    const boost::shared_ptr<ILink> link = queue.front().first;
                    const double reached = queue.front().second;
                    queue.pop_front();
                    const int count = overSuccessors ? link->getNextLinkCount() : link->getPrevLinkCount();
                    for (int i = 0; i < count && queuing; ++i) {
                        const LocalMap::LinkId& id = overSuccessors ? link->getNextLinkId(i) : link->getPrevLinkId(i);
                        if (walk.contains(id)) {
                            // From here on the search only works through
                            // what it holds.
                            queuing = false;
                            break;
                        }
                        const boost::shared_ptr<ILink> neighbour = m_LocalMap->getLink(id);
                        if (!qualifiesForToll(neighbour.get(), overSuccessors)) {
                            continue;
                        }
                        const double accumulated = reached + neighbour->getLength();
                        // The reach is tested first, so a link too far away does not take one of
                        // the guard's places.
                        if (!(accumulated <= kTollReach) || !walk.enter(id)) {
                            continue;
                        }
                        // A gate does not end the search. Lanes of several gates add up, 4 and 6
                        // giving 10, and the distance is that of the gate found last.
                        if (neighbour->getTollGateCount() > 0) {
                            search.m_Found = true;
                            search.m_Lanes += neighbour->getTollGateCount();
                            search.m_Distance = overSuccessors ? accumulated : reached;
                        }
                        queue.emplace_back(neighbour, accumulated);
                    }
                }
            }
        }
    }

    const double length = lp.getLinkLength();
    const double width = own.getRoadWidth();
    // Fractions of the link; a link without length has its entries at 0.
    const auto fraction = [length](double metres) { return length > 0.0 ? metres / length : 0.0; };
    // Capped so that the conversion to a signed count cannot turn negative.
    const auto lanes = [](uint32_t count) { return static_cast<int32_t>(std::min<uint32_t>(count, 0x7fffffffu)); };
    // What is left of the reach on the candidate's own link, counted from its start for gates
    // behind and back from its end for gates ahead.
    const double behindLeft = kTollReach - behind.m_Distance;
    const double aheadLeft = kTollReach - ahead.m_Distance;
    if (behind.m_Found && ahead.m_Found) {
        lp.addTollProfileEntry({lanes(behind.m_Lanes), 0.0, kTollLaneWidth * behind.m_Lanes});
        if (behindLeft < length) {
            // Example with length 300, 5 lanes at 100 behind and 8 lanes at 200 ahead: 160 and 60
            // are left. The entries are 5 lanes from 0, none from 160 / 300 = 0.53, and 8 lanes
            // from 240 / 300 = 0.8.
            if (behindLeft < length - aheadLeft) {
                lp.addTollProfileEntry({0, fraction(behindLeft), width});
                lp.addTollProfileEntry({lanes(ahead.m_Lanes), fraction(length - aheadLeft),
                                        kTollLaneWidth * ahead.m_Lanes});
            } else {
                // Both stretches overlap, so there is no free part between them and the larger
                // count applies from where the second begins. With length 200 and the same gates,
                // that is 8 lanes from 140 / 200 = 0.7.
                const uint32_t most = std::max(behind.m_Lanes, ahead.m_Lanes);
                lp.addTollProfileEntry({lanes(most), fraction(length - aheadLeft), kTollLaneWidth * most});
            }
        }
    } else if (behind.m_Found) {
        lp.addTollProfileEntry({lanes(behind.m_Lanes), 0.0, kTollLaneWidth * behind.m_Lanes});
        if (behindLeft < length) {
            lp.addTollProfileEntry({0, fraction(behindLeft), width});
        }
    } else if (ahead.m_Found) {
        // With 60 left, a link of 100 is free up to 0.4, while a link of 50 is covered from its
        // start.
        if (length > aheadLeft) {
            lp.addTollProfileEntry({0, 0.0, width});
            lp.addTollProfileEntry({lanes(ahead.m_Lanes), fraction(length - aheadLeft),
                                    kTollLaneWidth * ahead.m_Lanes});
        } else {
            lp.addTollProfileEntry({lanes(ahead.m_Lanes), 0.0, kTollLaneWidth * ahead.m_Lanes});
        }
    } else {
        lp.addTollProfileEntry({0, 0.0, width});
    }
}

}  // namespace ze::funit::positioning
