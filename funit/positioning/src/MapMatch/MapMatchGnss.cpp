// GNSS and the map: the appraisal of each fix against the links around it,
// the pull of its matches on the candidates, the GNSS mute of area scripts,
// the position feedback for the dead reckoning and the quality comparison
// with the GNSS candidate.
#include <algorithm>
#include <cmath>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

// The heading limit of the search around a fix (degrees).
constexpr double kGnssHeadingLimit = 25.0;
// Link history looked at for a candidate's GNSS match (metres).
constexpr double kHistoryReach = 40.0;
// A fix of this GpsFixThreshold or less does not pull the candidates.
constexpr double kGoodFix = 0.7;
// GNSS muted by an area script comes back after this many metres.
constexpr double kMaxMuteDistance = 500.0;
// The feedback candidate: quality, heading (degrees) and lateral deviation
// beyond the road (metres) it needs.
constexpr double kFeedbackQuality = 50.0;
constexpr double kFeedbackHeading = 15.0;
constexpr double kTunnelFeedbackHeading = 20.0;
constexpr double kMinFeedbackDeviation = 5.0;
constexpr double kMaxFeedbackDeviation = 35.0;
// No feedback this near a link end (metres) unless the road just goes on.
constexpr double kJunctionClearance = 15.0;
constexpr double kStraightOn = 15.0;
// The GNSS candidate's quality for a feedback from it.
constexpr double kGnssFeedbackQuality = 90.0;
// The GNSS fix lies this close to the GNSS candidate's link (metres).
constexpr double kGnssOnLink = 5.0;

bool isFinite(const ze::nav::geo::LLA& position) {
    return std::isfinite(position.m_Latitude) && std::isfinite(position.m_Longitude) &&
           std::isfinite(position.m_Altitude);
}

bool isAdvice(uint64_t id) {
    return id > MapMatch::kAdviceLinkBit;
}

}  // namespace

void MapMatch::setGps(Sensors::Gps& gps) {
    m_GnssCandidate.reset();
    const Sensors::GpsBase& base = gps.gps_base();
    if (base.fix_type() <= Sensors::GpsBase::FIX_TYPE_NO_FIX) {
        return;
    }
    const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(base.position());
    const double heading = base.heading();
    if (!isFinite(fix) || !std::isfinite(heading)) {
        m_Log.errorLimited(&m_NotFiniteLimiter, "setGps: fix not finite, not appraised");
        return;
    }
    uint32_t counter = 0;
    LinkPositionList found;
    searchLinks(fix, m_GnssSearchRadius, heading, kGnssHeadingLimit, counter, nullptr, found);
    Sensors::GpsAppraise& appraise = *gps.mutable_gps_appraise();
    for (const LinkPositionPtr& c : found) {
        updateLinkPosition(*c, fix, heading, 0.0);
        // A fresh history takes the target whole.
        updateQuality(*c, 0.0);
        Sensors::GpsAppraise::MatchPosition& match = *appraise.add_match_position();
        match.set_quality(static_cast<float>(c->getQuality()));
        BaseConverter::toPosition(c->getPoint(), *match.mutable_position(), true);
        match.set_link_id(c->getLinkKey().m_Id);
        match.set_link_direction(c->getLinkKey().m_Direction);
        if (!m_GnssCandidate || c->getQuality() > m_GnssCandidate->getQuality()) {
            m_GnssCandidate = c;
        }
    }
    // A value that is not a number sorts last, so that the order is one.
    const auto quality = [](const Sensors::GpsAppraise::MatchPosition& m) {
        return std::isnan(m.quality()) ? -1.0f : m.quality();
    };
    std::stable_sort(appraise.mutable_match_position()->begin(), appraise.mutable_match_position()->end(),
                     [&quality](const Sensors::GpsAppraise::MatchPosition& a,
                                const Sensors::GpsAppraise::MatchPosition& b) { return quality(a) > quality(b); });
}

void MapMatch::updateGnssMute(double distance) {
    if (!m_GnssMuted) {
        return;
    }
    m_MuteDistance += std::fabs(distance);
    if (m_MuteDistance > kMaxMuteDistance) {
        m_Log.debug("GNSS %.2f m muted: Maximal mute distance exceeded => enable GNSS", m_MuteDistance);
        m_MuteDistance = 0.0;
        m_GnssMuted = false;
        if (m_CurrentFeedback != nullptr) {
            m_CurrentFeedback->m_AdviceMute = false;
        }
    }
}

const Sensors::GpsAppraise::MatchPosition* MapMatch::matchesHistory(const LinkPosition& lp,
                                                                    const Sensors::GpsAppraise& appraise) const {
    const LinkHistory& history = lp.getLinkHistory();
    for (const Sensors::GpsAppraise::MatchPosition& match : appraise.match_position()) {
        double before = 0.0;
        for (size_t i = 0; i < history.size() && before <= kHistoryReach; ++i) {
            const LinkHistory::ExtendedLinkId& entry = history[i];
            if (entry.m_Link.m_Id == match.link_id() && entry.m_Link.m_Direction == match.link_direction()) {
                return &match;
            }
            before += entry.m_Distance;
        }
    }
    return nullptr;
}

void MapMatch::gnssMatchTerm(LinkPosition& lp) {
    const Sensors::GpsAppraise& appraise = currentGps().gps_appraise();
    if (!(m_States.getGpsFixThreshold().getValue() > kGoodFix) || appraise.match_position_size() == 0) {
        return;
    }
    double term = 0.0;
    if (const Sensors::GpsAppraise::MatchPosition* match = matchesHistory(lp, appraise)) {
        term = match->quality() - lp.getQuality();
        if (lp.getLink()->isTunnel() && term > 0.0) {
            term = 0.0;
        }
    } else {
        const Sensors::GpsAppraise::MatchPosition& last = appraise.match_position(appraise.match_position_size() - 1);
        term = std::min(static_cast<double>(last.quality()) - lp.getQuality(), 0.0);
    }
    // Match positions travel with the sample: one that is not a number
    // pulls nothing.
    if (std::isfinite(term)) {
        lp.changeQuality(term, "GPS");
    }
}

bool MapMatch::isFeedbackPlace(const LinkPosition& lp) {
    const ILink& link = *lp.getLink();
    const uint64_t own = lp.getLinkKey().m_Id;
    double s = lp.getOffset();
    double r = lp.getLinkLength() - lp.getOffset();
    // Near the end where the road forks or meets another, a feedback would
    // pull toward the wrong branch; where one of the two neighbours is the
    // link itself and the other continues it, the end does not count.
    const auto continues = [&](int count, bool overPredecessors, double limit, double offHeading) {
        if (count != 2) {
            return false;
        }
        bool self = false;
        bool straight = false;
        for (int i = 0; i < 2; ++i) {
            const LocalMap::LinkId& id = overPredecessors ? link.getPrevLinkId(i) : link.getNextLinkId(i);
            if (id.id() == own) {
                self = true;
                continue;
            }
            const boost::shared_ptr<ILink> neighbour = m_LocalMap->getLink(id);
            if (!neighbour) {
                continue;
            }
            double v = (overPredecessors ? neighbour->getStartHeading() : neighbour->getEndHeading()) + 45.0;
            if (v >= 90.0) {
                v -= offHeading;
            }
            const double ownHeading = overPredecessors ? link.getEndHeading() : link.getStartHeading();
            if (ze::nav::geo::angleDifference(ownHeading, v) < limit) {
                straight = true;
            }
        }
        return self && straight;
    };
    if (r < kJunctionClearance && continues(link.getPrevLinkCount(), true, kStraightOn, 90.0)) {
        r = 1000.0;
    }
    if (s < kJunctionClearance && continues(link.getNextLinkCount(), false, kStraightOn, 64.0)) {
        s = 1000.0;
    }
    if (link.getLinkType() == kRoundabout) {
        return false;
    }
    if (isAdvice(own) && link.isParking() && r > 1.0 && s > 1.0) {
        return true;
    }
    return (link.getLinkType() != kServiceAccess || link.getRoadClass() < 7) && r > kJunctionClearance &&
           s > kJunctionClearance;
}

void MapMatch::setPositionFeedback(const ze::nav::geo::LLA& position, MapFeedback& feedback, bool fromGnss) {
    feedback.m_AdviceMute = m_GnssMuted;
    LinkPositionPtr chosen;
    if (!fromGnss) {
        const double heading = m_VehicleHeading;
        const double h = heading * ze::nav::geo::kDegToRad;
        double chosenLateral = 0.0;
        bool allTunnels = true;
        for (const LinkPositionPtr& c : m_Candidates) {
            if (!c) {
                continue;
            }
            const bool tunnel = c->getLink()->isTunnel();
            allTunnels = allTunnels && tunnel;
            const LinkPositionState state = c->getState();
            if (state != LinkPositionState::kNormal && state != LinkPositionState::kAdvice) {
                continue;
            }
            if (!tunnel &&
                !(c->getQuality() >= kFeedbackQuality &&
                  std::fabs(ze::nav::geo::angleDifference(c->getLinkHeading(), heading)) <= kFeedbackHeading)) {
                continue;
            }
            double east = 0.0;
            double north = 0.0;
            position.offsetTo(c->getPoint(), east, north);
            const double lateral = east * std::cos(h) - north * std::sin(h);
            if (!chosen) {
                chosen = c;
                chosenLateral = lateral;
            } else if (!(chosenLateral * lateral > 0.0)) {
                // Candidates on both sides of the vehicle: no side to pull to.
                return;
            } else if (std::fabs(lateral) < std::fabs(chosenLateral)) {
                chosen = c;
                chosenLateral = lateral;
            }
        }
        if (allTunnels && m_Candidates.size() >= 2 && m_Modes.getMode() == MapMatchModeManager::kOnRoad) {
            return;
        }
    } else if (m_GnssCandidate && m_GnssCandidate->getQuality() > kGnssFeedbackQuality) {
        m_Log.debug("GNSS match as MapFeedback");
        chosen = m_GnssCandidate;
    }
    if (!chosen || chosen->getState() == LinkPositionState::kHidden) {
        return;
    }
    const ILink& link = *chosen->getLink();
    const double e = std::fabs(chosen->getLateralDeviation(true));
    const double a = std::fabs(ze::nav::geo::angleDifference(chosen->getLinkHeading(), m_VehicleHeading));
    if (!(kMinFeedbackDeviation < e && e < kMaxFeedbackDeviation && a < kFeedbackHeading)) {
        if (!(0.0 < e && e < kMaxFeedbackDeviation && link.isTunnel() && a < kTunnelFeedbackHeading &&
              m_Candidates.size() == 1)) {
            return;
        }
    }
    if (!link.isTunnel() && !isFeedbackPlace(*chosen)) {
        return;
    }
    feedback.m_Header = Header{m_Header.m_Timestamp, m_Header.m_Counter, MapFeedback::kFresh};
    feedback.m_Position = chosen->getPoint();
    feedback.m_LinkHeading = chosen->getLinkHeading();
    feedback.m_InTunnel = link.isTunnel();
    feedback.m_SecondLink = isAdvice(chosen->getLinkKey().m_Id);
    feedback.m_DrMatchQuality = chosen->getQuality();
}

void MapMatch::compareGnssQuality(MapFeedback& feedback) {
    const LinkPositionPtr& b = best();
    if (feedback.m_Header.m_Status == MapFeedback::kFresh || !b || !m_GnssCandidate || m_CurrentDr == nullptr) {
        return;
    }
    const Sensors::GpsBase& base = m_CurrentDr->gps().gps_base();
    const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(base.position());
    const double heading = base.heading();
    if (!isFinite(fix) || !std::isfinite(heading)) {
        return;
    }
    ze::nav::geo::Wgs84 nearest;
    double offset = 0.0;
    double perpendicular = 0.0;
    double away = 0.0;
    (void)m_GnssCandidate->getLink()->project(fix, heading, nearest, offset, perpendicular, away, 0, 0.0);
    if (std::fabs(perpendicular) < kGnssOnLink) {
        feedback.m_DrMatchQuality = b->getQuality();
        feedback.m_GnssMatchQuality = m_GnssCandidate->getQuality();
    }
}

}  // namespace ze::funit::positioning
