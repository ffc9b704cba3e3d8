// Candidate search and expansion: the links around a position, the decision
// to search, the admission of what was found, successors, predecessors and
// reverse candidates.
#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/MapMatchDetail.h"
#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {

using detail::foldedTo90;
using detail::inverted;

namespace {

// Links one successor expansion or reachability search enters at most.
constexpr size_t kExpansionLinks = 200;
// The heading limit of a search (degrees).
constexpr double kSearchHeadingLimit = 25.0;

bool isAdviceLink(const LocalMap::LinkId& id) {
    return (id.id() & MapMatch::kAdviceLinkBit) != 0;
}

bool isControlledOrNonPublic(const ILink& link) {
    return link.getLinkType() == MapMatch::kControlledAccess || link.isNonPublic();
}

// Compares exactly: ends that differ in the last digit count as different places.
bool samePosition(const ze::nav::geo::LLA& a, const ze::nav::geo::LLA& b) {
    return a.m_Latitude == b.m_Latitude && a.m_Longitude == b.m_Longitude;
}

}  // namespace

// Appends a candidate to out for every usable link around the position, nearest first, so the
// numbers from counter rise with the score. Each link is projected, then sorted out by reach,
// travel direction, ban and heading. The id list is a member that is reused, so a second call
// overwrites the first one's ids.
void MapMatch::searchLinks(const ze::nav::geo::LLA& position, double radius, double heading, double headingLimit,
                           uint32_t& counter, const LinkPosition* pattern, LinkPositionList& out) {
    struct Found {
        boost::shared_ptr<ILink> m_Link;
        double m_Score;
        double m_Offset;
        LinkPositionState m_State;
    };
    m_LinkIds.clear();
    m_LocalMap->getLinkIdsInArea(position, radius, m_LinkIds);
    std::vector<Found> found;
    for (const LocalMap::LinkId& id : m_LinkIds) {
        boost::shared_ptr<ILink> link = m_LocalMap->getLink(id);
        if (!link) {
            continue;
        }
        ze::nav::geo::Wgs84 nearest;
        double offset = 0.0;
        double lateral = 0.0;
        double away = 0.0;
        const double score = link->project(position, heading, nearest, offset, lateral, away, 0, 0.0);
        // The score is on the scale of squared metres: a radius of 15 m admits up to 225.
        // Positions before the start or at and beyond the end of the link do not count, and the
        // negation also drops a NaN.
        if (!(score <= radius * radius && offset >= 0.0 && offset < link->getLength())) {
            continue;
        }
        LinkPositionState state = LinkPositionState::kNormal;
        // Against a one-way link there are three ways: exempt links count as normal, wrong-way
        // candidates keep that state, and all others are left out.
        if (link->getTravelDirection() == 2) {
            if (isOneWayExempt(*link)) {
                state = LinkPositionState::kNormal;
            } else if (isWrongWayCandidate(*link)) {
                state = LinkPositionState::kWrongWay;
            } else {
                continue;
            }
        }
        if (link->isForbidden()) {
            continue;
        }
        ze::nav::geo::Wgs84 point;
        double linkHeading = 0.0;
        if (!link->getPosition(offset, point, linkHeading)) {
            ze::base::log::reportAssertion(__FILE__, __LINE__, "success", nullptr);
            continue;
        }
        if (ze::nav::geo::absAngleDifference(linkHeading, heading) > headingLimit) {
            continue;
        }
        // Comes after the travel direction, so an advice link that is also driven against its
        // direction ends as advice.
        if (isAdviceLink(id)) {
            state = LinkPositionState::kAdvice;
        }
        // The link pointer is moved away here and is empty afterwards.
        found.push_back(Found{std::move(link), score, offset, state});
    }
    // Stable, so links of equal score keep the order in which the map gave them.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.m_Score < b.m_Score; });
    for (const Found& f : found) {
        ++counter;
        LinkPositionPtr candidate;
        if (pattern != nullptr) {
            candidate = LinkPosition::createFrom(counter, f.m_Link, *pattern);
            // The pattern describes another link, so the offset must be set to the one projected
            // here.
            candidate->setOffset(f.m_Offset);
        } else {
            candidate = LinkPosition::create(counter, f.m_Link, f.m_Offset);
        }
        candidate->setState(f.m_State);
        out.push_back(candidate);
    }
}

// Measures a found candidate against the vehicle position and adds it to list if its quality is
// above the threshold. Links that are already in m_Candidates are ignored, whichever list is being
// filled.
void MapMatch::admitCandidate(const LinkPositionPtr& candidate, LinkPositionList& list, double threshold) {
    if (!candidate || containsLink(m_Candidates, candidate->getLinkKey())) {
        return;
    }
    updateLinkPosition(*candidate, m_VehiclePosition, m_VehicleHeading, 0.0);
    const LinkPositionPtr& b = best();
    if (b) {
        // Before the quality is computed, so the newcomer starts from the best candidate's level
        // and not from an empty history.
        candidate->qualityHistory().reset(b->qualityHistory().getValue());
    }
    updateQuality(*candidate, m_CurrentDr != nullptr ? m_CurrentDr->distance() : 0.0);
    // Strictly above: with a threshold of 0 a candidate of quality 0 stays out.
    if (candidate->getQuality() > threshold && addCandidate(list, candidate) && m_LinkLog.isDebugEnabled()) {
        m_LinkLog.debug("New LinkPosition %s", candidate->toString().c_str());
    }
}

void MapMatch::searchAround(double threshold, LinkPositionList& list) {
    LinkPositionList found;
    searchLinks(m_VehiclePosition, m_SearchRadius, m_VehicleHeading, kSearchHeadingLimit, m_CandidateCounter, nullptr,
                found);
    for (const LinkPositionPtr& candidate : found) {
        admitCandidate(candidate, list, threshold);
    }
}

// The quality a new candidate has to exceed. It comes from the first wrong-way candidate behind
// the leading one, less 5 and not below zero: 78 gives 73, 3 gives 0. Without such a candidate
// there is no hurdle.
double MapMatch::searchThreshold() const {
    for (size_t i = 1; i < m_Candidates.size(); ++i) {
        const LinkPositionPtr& c = m_Candidates[i];
        if (c && c->getState() == LinkPositionState::kWrongWay) {
            return std::max(c->getQuality() - 5.0, 0.0);
        }
    }
    return 0.0;
}

// Decides between a full search, the GNSS candidate alone or neither. The tests form a chain in
// which the first one that holds decides, and the GNSS way is looked at only when no full search
// is due.
void MapMatch::decideSearch(bool& search, bool& gnssOffroad) const {
    search = false;
    gnssOffroad = false;
    const LinkPositionPtr& b = best();
    if (!b) {
        search = true;
        return;
    }
    const ILink& link = *b->getLink();
    const unsigned mode = m_Modes.getMode();
    const bool againstOneWay = link.getTravelDirection() == 2;
    // A best candidate of 55 searches with two candidates in the list; with three it goes on to
    // the tests below.
    if (b->getQuality() < 60.0 && m_Candidates.size() <= 2) {
        search = true;
    } else if (againstOneWay && b->getState() != LinkPositionState::kWrongWay) {
        search = true;
    } else if (againstOneWay && (mode == MapMatchModeManager::kOnRoad || mode == MapMatchModeManager::kOffRoad)) {
        // The best drives a one-way link the wrong way: search while every
        // such candidate lies squarely on an ordinary road.
        bool squarely = true;
        for (const LinkPositionPtr& c : m_Candidates) {
            if (!c || c->getState() != LinkPositionState::kWrongWay) {
                continue;
            }
            const unsigned type = c->getLink()->getLinkType();
            if (type == kServiceAccess || type == kServiceRoad || foldedTo90(c->getHeadingDifference()) > 10.0) {
                squarely = false;
                break;
            }
        }
        search = squarely;
    } else if (link.isRestricted()) {
        search = true;
    }
    // With at most two candidates a quality under 60 has already led to a search, so this is the
    // range from 60 to below 80.
    if (!search && b->getQuality() < 80.0 && m_Candidates.size() <= 2 && mode == MapMatchModeManager::kOffRoad) {
        gnssOffroad = true;
    }
}

// Runs the search from the decision to the new candidates. Everything found is first collected in
// a list of its own, filtered there and only then added, while wrong-way finds get an additional
// check against GNSS at the end.
void MapMatch::searchNewLinks() {
    bool search = false;
    bool gnssOffroad = false;
    decideSearch(search, gnssOffroad);
    LinkPositionList found;
    if (gnssOffroad) {
        addLinksOffroadGnss(found);
    }
    if (!search && found.empty()) {
        return;
    }
    // Taken before the list of candidates changes, so that both the search and the wrong-way check
    // use the same hurdle.
    const double threshold = searchThreshold();
    if (search) {
        searchAround(threshold, found);
        addCarParkGnss(found);
    }
    filterSearchResult(found);
    const bool carPark = m_Modes.getMode() == MapMatchModeManager::kCarPark;
    // Built once and shared by all calls; neither is changed afterwards.
    static const LinkSearchParams s_Normal;
    static const LinkSearchParams s_GuideLane = [] {
        LinkSearchParams guideLane;
        guideLane.m_LinkPosition = static_cast<unsigned>(LinkPositionState::kAdvice);
        guideLane.m_LinkType = kGuideLane;
        return guideLane;
    }();
    for (const LinkPositionPtr& candidate : found) {
        if (candidate->isRemoved()) {
            continue;
        }
        // The second filter lets guide lanes with the advice state through, but only in car-park
        // mode.
        if (passesFilter(s_Normal, *candidate) || (carPark && passesFilter(s_GuideLane, *candidate))) {
            addCandidate(m_Candidates, candidate);
        }
    }
    confirmWrongWayByGnss(found, threshold);
}

// Marks finds as removed that do not fit the surroundings. They stay in the list, so each later
// loop has to skip the marked ones.
void MapMatch::filterSearchResult(LinkPositionList& found) {
    if (m_ServiceArea.isInServiceArea()) {
        for (const LinkPositionPtr& candidate : found) {
            const ILink& link = *candidate->getLink();
            const unsigned type = link.getLinkType();
            // Within a service area the ordinary public roads go; ramps, service access,
            // controlled access and non-public links stay.
            if (!link.isNonPublic() && type != kRamp && type != kServiceAccess && type != kControlledAccess) {
                candidate->setRemoved(true);
                m_LinkLog.debug("Delete public road link from search result");
            }
        }
        return;
    }
    // From here on controlled-access and non-public links are the ones to go. They are kept while
    // the metres opened by positionJump last, or when a present candidate is already on such a
    // link.
    if (m_ReduceDistanceForControlAccess > 0.0) {
        return;
    }
    for (const LinkPositionPtr& c : m_Candidates) {
        if (c && isControlledOrNonPublic(*c->getLink())) {
            return;
        }
    }
    const bool allSuch = std::all_of(found.begin(), found.end(), [](const LinkPositionPtr& candidate) {
        return isControlledOrNonPublic(*candidate->getLink());
    });
    // With no candidate and nothing else found, removing them would leave the vehicle without a
    // match. Two controlled-access links alone are kept; together with one ordinary road only that
    // road remains.
    if (m_Candidates.empty() && allSuch) {
        return;
    }
    for (const LinkPositionPtr& candidate : found) {
        if (isControlledOrNonPublic(*candidate->getLink())) {
            candidate->setRemoved(true);
        }
    }
}

// Adds at most one wrong-way find, and only when a search around the GNSS fix finds the same link
// with nearly the same quality.
void MapMatch::confirmWrongWayByGnss(LinkPositionList& found, double threshold) {
    double limit = threshold;
    // Without any candidate to compare with, at least 90 is required.
    if (m_Candidates.empty()) {
        limit = std::max(limit, 90.0);
    }
    const LinkPositionPtr& b = best();
    if (b && b->getState() == LinkPositionState::kNormal) {
        // Against a normal best of 96 the find has to exceed 91, or the best's quality target if
        // that is higher.
        limit = std::max(std::max(limit, b->getQuality() - 5.0), qualityTarget(*b));
    }
    const Sensors::Gps& gps = currentGps();
    for (const LinkPositionPtr& candidate : found) {
        if (candidate->isRemoved() || candidate->getState() != LinkPositionState::kWrongWay ||
            !(candidate->getQuality() > limit)) {
            continue;
        }
        // The fix is the same for all finds, so a weak one ends the loop and not just this round.
        if (!(m_States.getGpsFixThreshold().getValue() > 0.7)) {
            return;
        }
        const ze::nav::geo::Wgs84 fix = BaseConverter::fromPosition(gps.gps_base().position());
        const double fixHeading = gps.gps_base().heading();
        // A counter of its own, because these candidates serve the comparison only and should not
        // use up numbers of the real ones.
        uint32_t ownCounter = 0;
        LinkPositionList gnss;
        searchLinks(fix, m_GnssSearchRadius, fixHeading, kSearchHeadingLimit, ownCounter, nullptr, gnss);
        bool confirmed = false;
        for (const LinkPositionPtr& g : gnss) {
            if (!(g->getLinkKey() == candidate->getLinkKey())) {
                continue;
            }
            // Position and heading come from the fix, not from the vehicle, which makes this a
            // second measurement of the same link.
            updateLinkPosition(*g, fix, fixHeading, 0.0);
            updateQuality(*g, 0.0);
            // Qualities of 95 and 93 confirm each other; 96 and 93 do not, as the difference has
            // to stay below 3.
            if (g->getQuality() > 90.0 && std::fabs(candidate->getQuality() - g->getQuality()) < 3.0) {
                confirmed = true;
            }
        }
        if (confirmed) {
            addCandidate(m_Candidates, candidate);
            return;
        }
    }
}

// Puts the GNSS candidate forward off road when every sign agrees: one or two match positions, a
// quality above 95, a good fix without multipath and a link that is not known yet.
void MapMatch::addLinksOffroadGnss(LinkPositionList& found) {
    if (m_Modes.getMode() != MapMatchModeManager::kOffRoad || !m_GnssCandidate) {
        return;
    }
    const Sensors::Gps& gps = currentGps();
    const int matches = gps.gps_appraise().match_position_size();
    if (matches < 1 || matches > 2 || !(m_GnssCandidate->getQuality() > 95.0)) {
        return;
    }
    const LinkKey& key = m_GnssCandidate->getLinkKey();
    if (containsLink(found, key) || containsLink(m_Candidates, key)) {
        return;
    }
    for (const LinkPositionPtr& c : m_Candidates) {
        // One candidate on a road of class 4 or lower is enough to leave the list as it is.
        if (c && c->getLink()->getRoadClass() <= 4) {
            return;
        }
    }
    const Sensors::GpsErrorCircle& circle = gps.gps_error_circle();
    if (!(m_States.getGpsFixThreshold().getValue() > 0.7) || !circle.lpa_fix() || circle.multipath()) {
        return;
    }
    // The fix and the vehicle position must agree within the fix's own error: at a radius of 12 m,
    // 8 m apart is accepted and 12 m is not.
    if (BaseConverter::fromPosition(gps.gps_base().position()).distance(m_VehiclePosition) < circle.radius()) {
        m_LinkLog.debug("addLinksOffroadGNSS");
        // The list shares the object held in m_GnssCandidate, so a removal mark set by the filter
        // is seen there as well.
        found.push_back(m_GnssCandidate);
    }
}

// Takes a candidate over the end of its link in three steps: notice the end, create the
// successors, remove the candidate once it is past the end. Each step relies on a flag set by the
// one before, and all three can happen in one call.
void MapMatch::expandNext(LinkPosition& lp, LinkPositionList& made) {
    if (lp.isRemoved()) {
        return;
    }
    const ILink& link = *lp.getLink();
    const int32_t rank = lp.getRank();
    // Less than 20 m before the end and more than 60 degrees off the link, the vehicle is probably
    // turning off already. Treating this as the end brings the successors in before the offset
    // gets there.
    if ((rank == 0 || link.getFlag13()) && lp.isExpandable() && lp.getConsiderHeading() && !lp.isAtLinkEnd() &&
        std::fabs(lp.getHeadingDifference()) > 60.0 && lp.getLinkLength() - lp.getOffset() < 20.0) {
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("Almost EOL %s", lp.toString().c_str());
        }
        lp.setAtLinkEnd(true);
    }
    if (lp.isAtLinkEnd() && !lp.isExpanded()) {
        // From rank 5 on, only candidates with a quality of at least 80 get successors, which
        // keeps the list from growing through weak ones.
        if (rank < 5 || lp.getQuality() >= 80.0) {
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Expand by NextLink %s", lp.toString().c_str());
            }
            LinkPositionList temporary;
            // The own link is entered first, so that a ring of short links does not create it as
            // its own successor.
            LinkWalkGuard walk(kExpansionLinks);
            (void)walk.enter(link.getLinkId());
            // Sets the expanded flag on lp only if a successor was added. Otherwise the next call
            // tries again, and the candidate is not removed at its end.
            createSuccessors(link.getFlag13(), 0.0, lp, lp, temporary, made, walk);
            if (!temporary.empty()) {
                // The end heading turned round points back along the link, so straight on measures
                // 180 degrees: end 90 becomes 270, a successor starting at 90 gives 180, one
                // starting at 0 gives 90. The largest angle is kept.
                const double reversedEnd = ze::nav::geo::normalizeDegrees(link.getEndHeading() + 180.0);
                double angle = 0.0;
                for (const LinkPositionPtr& n : temporary) {
                    angle = std::max(angle,
                                     ze::nav::geo::absAngleDifference(reversedEnd, n->getLink()->getStartHeading()));
                }
                if (angle > 0.0) {
                    lp.setSuccessorAngle(angle);
                }
            }
        } else {
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Expand by NextLink %s RIP", lp.toString().c_str());
            }
            // Marked as expanded without successors, so the test below removes it at the end of
            // the link.
            lp.setExpanded(true);
        }
    }
    if (lp.isExpanded() && lp.getOffsetPercent() >= 100.0) {
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("Delete by NextLink %s", lp.toString().c_str());
        }
        lp.setRemoved(true);
    }
}

// Creates candidates for the links after from. It calls itself to look past short links, with root
// as the candidate where the expansion began and distance as the metres of short links passed. New
// ones go to made and to temporary, and the answer tells whether temporary grew. The walk is
// shared by all levels and bounds the recursion.
bool MapMatch::createSuccessors(bool check, double distance, const LinkPosition& root, LinkPosition& from,
                                LinkPositionList& temporary, LinkPositionList& made, LinkWalkGuard& walk) {
    const size_t before = temporary.size();
    const ILink& fromLink = *from.getLink();
    const LocalMap::LinkId& fromId = fromLink.getLinkId();
    const double drDistance = m_CurrentDr != nullptr ? m_CurrentDr->distance() : 0.0;
    const int count = fromLink.getNextLinkCount();
    for (int i = 0; i < count; ++i) {
        const LocalMap::LinkId& id = fromLink.getNextLinkId(i);
        // Another candidate may have led to the same link in this step already; the first one
        // keeps it.
        if (id.id() == fromId.id() || containsLink(made, id)) {
            continue;
        }
        const boost::shared_ptr<ILink> next = m_LocalMap->getLink(id);
        if (!next) {
            continue;
        }
        if (next->getFlag13() && containsLinkWithQuality(m_Candidates, id, from.getQuality())) {
            continue;
        }
        LinkPositionState state = from.getState();
        const char* label = "";
        double minimumQuality = 0.0;
        if (next->getTravelDirection() != 2) {
            if (from.getState() == LinkPositionState::kWrongWay) {
                // Leaving wrong-way driving: a link with travel direction 1 is not entered from
                // here, and any other starts hidden.
                if (next->getTravelDirection() == 1) {
                    continue;
                }
                state = LinkPositionState::kHidden;
            }
        } else if (from.getState() == LinkPositionState::kWrongWay) {
            state = LinkPositionState::kWrongWay;
            label = " against oneway WWDD(c)";
        } else if (isOneWayExempt(*next)) {
            label = " against oneway";
        } else if (isWrongWayCandidate(*next)) {
            state = LinkPositionState::kWrongWay;
            label = " against oneway WWDD";
            const LinkPositionPtr& b = best();
            // Starting to drive the wrong way must be nearly as good as the best candidate: with a
            // best of 85 the successor needs 80.
            minimumQuality = b ? std::max(b->getQuality() - 5.0, 0.0) : 0.0;
        } else {
            continue;
        }
        if (next->isForbidden()) {
            continue;
        }
        // Holds only on the outermost level, as the recursion passes false: links already in the
        // history are not taken again, nor are those starting more than 120 degrees off the
        // vehicle's heading.
        if (check && (from.getLinkHistory().contains(linkKeyOf(id)) ||
                      std::fabs(ze::nav::geo::angleDifference(next->getStartHeading(), m_VehicleHeading)) > 120.0)) {
            continue;
        }
        // A successor met again on this expansion (a cycle of short links)
        // is not made twice.
        if (!walk.enter(id)) {
            continue;
        }
        const LinkPositionPtr n = LinkPosition::createFrom(nextSequence(), next, from);
        // The new candidate is measured at the present vehicle position at once, so it can be
        // compared with the others in the same step.
        updateLinkPosition(*n, m_VehiclePosition, m_VehicleHeading, 0.0);
        updateQuality(*n, drDistance);
        n->setState(state);
        if (!from.isAtLinkEnd()) {
            // With metres still to go on from, the history gets the quality less one and that
            // rest: at 5 m of a 12 m link, a quality of 70 passes on 69 and 7.
            n->qualityHistory().updateFadeIn(n->getQuality() - 1.0, from.getLinkLength() - from.getOffset());
        }
        if (n->getQuality() < minimumQuality) {
            if (m_LinkLog.isVerboseEnabled()) {
                m_LinkLog.verbose("Next LinkPosition ignored (less quality) %s%s", n->toString().c_str(), label);
            }
            continue;
        }
        const double length = n->getLinkLength();
        // A short link lying across the heading says little, so the links behind it are created as
        // well. Pieces of 8 m and 7 m are passed, as they add up to 15; a further 6 m would make
        // 21 and ends it.
        if (std::fabs(n->getHeadingDifference()) > 60.0 && distance + length < 20.0) {
            ze::nav::geo::Wgs84 rootEnd;
            ze::nav::geo::Wgs84 nEnd;
            root.getLink()->getEndPosition(rootEnd);
            next->getEndPosition(nEnd);
            // Ending where the root ends means that the short links have gone in a circle, so this
            // one is dropped too.
            if (samePosition(rootEnd, nEnd) || n->getLinkKey() == root.getLinkKey()) {
                continue;
            }
            createSuccessors(false, distance + length, root, *n, temporary, made, walk);
        }
        // Behind short links, only links that are no candidates yet and do not have travel
        // direction 0 are added. The recursion above has already run by then, so such a link can
        // still lead to others.
        if (distance > 0.0 && (containsLink(m_Candidates, n->getLinkKey()) || next->getTravelDirection() == 0)) {
            continue;
        }
        if (!addCandidate(made, n)) {
            continue;
        }
        temporary.push_back(n);
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("Next LinkPosition %s%s", n->toString().c_str(), label);
        }
        // Only after a successful addition: this flag keeps expandNext from expanding again and
        // allows it to remove the candidate.
        from.setExpanded(true);
        if (from.getState() != LinkPositionState::kWrongWay && n->getState() == LinkPositionState::kWrongWay) {
            // The metres start again with the first wrong-way link, so that the ordinary road
            // before it does not count.
            n->setTravelled(0.0);
        }
    }
    return temporary.size() > before;
}

// The counterpart of expandNext for a vehicle rolling back over the start of its link. Both use
// the same expanded flag, so a candidate that was expanded at its end is not expanded again at its
// start.
void MapMatch::expandPrev(LinkPosition& lp, LinkPositionList& made) {
    if (lp.isRemoved()) {
        return;
    }
    const ILink& link = *lp.getLink();
    if (lp.getOffset() < 0.0 && !lp.isExpanded()) {
        if (lp.getRank() < 5 || lp.getQuality() >= 80.0) {
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Expand by PrevLink %s", lp.toString().c_str());
            }
            const double drDistance = m_CurrentDr != nullptr ? m_CurrentDr->distance() : 0.0;
            const int count = link.getPrevLinkCount();
            for (int i = 0; i < count; ++i) {
                // Turned round, the id names the direction that ends where this link starts, so
                // that the vehicle keeps its orientation.
                const LocalMap::LinkId id = inverted(link.getPrevLinkId(i));
                if (id.id() == link.getLinkId().id() || containsLink(made, id)) {
                    continue;
                }
                const boost::shared_ptr<ILink> previous = m_LocalMap->getLink(id);
                if (!previous) {
                    continue;
                }
                LinkPositionState state = lp.getState();
                const char* label = "";
                if (previous->getTravelDirection() == 2) {
                    // Rolling back onto a one-way link from its end continues wrong-way driving or
                    // uses an exemption, but never starts it.
                    if (lp.getState() == LinkPositionState::kWrongWay) {
                        label = " against oneway WWDD(c)";
                    } else if (isOneWayExempt(*previous)) {
                        label = " against oneway";
                    } else {
                        continue;
                    }
                }
                if (previous->isForbidden()) {
                    continue;
                }
                const LinkPositionPtr n = LinkPosition::createFrom(nextSequence(), previous, lp);
                // The offset is negative here and counts back from the previous link's end: 3 m
                // before the start, with a previous link of 80 m, gives 77.
                n->setOffset(previous->getLength() + lp.getOffset());
                updateLinkPosition(*n, m_VehiclePosition, m_VehicleHeading, 0.0);
                updateQuality(*n, drDistance);
                n->setState(state);
                if (!addCandidate(made, n)) {
                    continue;
                }
                if (m_LinkLog.isDebugEnabled()) {
                    m_LinkLog.debug("Prev LinkPosition %s%s", n->toString().c_str(), label);
                }
                lp.setExpanded(true);
                if (lp.getState() != LinkPositionState::kWrongWay && n->getState() == LinkPositionState::kWrongWay) {
                    n->setTravelled(0.0);
                }
            }
        } else {
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Expand by PrevLink %s RIP", lp.toString().c_str());
            }
            lp.setExpanded(true);
        }
    }
    // Both conditions are needed: without a previous link the candidate stays, although its offset
    // is negative.
    if (lp.isExpanded() && lp.getOffsetPercent() <= 0.0) {
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("Delete by PrevLink %s", lp.toString().c_str());
        }
        lp.setRemoved(true);
    }
}

// Adds candidates for a vehicle turning round, when its heading is more than 60 degrees off the
// best one's link. If the link can be taken the other way, its own reverse is used and the
// function ends there; otherwise a search looks for nearby links in the opposite direction, such
// as the other carriageway.
void MapMatch::reverseCandidates(LinkPosition& b, LinkPositionList& made) {
    const ILink& link = *b.getLink();
    const LinkHistory::ExtendedLinkId* newest = b.getLinkHistory().newest();
    const double onLink = newest != nullptr ? newest->m_Distance : 0.0;
    // At least 10 m on the link are required, so that the bend onto it is not taken for a turn. On
    // a roundabout the heading changes anyway.
    if (!(onLink >= 10.0) || link.getFlag13() || link.getLinkType() == kRoundabout ||
        !(std::fabs(b.getHeadingDifference()) > 60.0)) {
        return;
    }
    const double drDistance = m_CurrentDr != nullptr ? m_CurrentDr->distance() : 0.0;
    const bool wrongWay = isWrongWayCandidate(link);
    if (link.getTravelDirection() == 3 || isOneWayExempt(link) || wrongWay) {
        const LocalMap::LinkId reverseId = inverted(link.getLinkId());
        if (containsLink(m_Candidates, reverseId)) {
            return;
        }
        const boost::shared_ptr<ILink> reverse = m_LocalMap->getLink(reverseId);
        if (!reverse) {
            return;
        }
        // Close to the end of the link the heading may just as well come from turning off. The
        // distance shrinks to 5 m for a sole candidate on a two-way road of class 5 or higher with
        // a yaw rate above 25.
        double limit = 10.0;
        const double yawRate = m_CurrentDr != nullptr ? m_CurrentDr->yaw_rate() : 0.0;
        if (m_Candidates.size() == 1 && reverse->getRoadClass() >= 5 && reverse->getTravelDirection() == 3 &&
            std::fabs(yawRate) > 25.0) {
            limit = 5.0;
        }
        const double remaining = b.getLinkLength() - b.getOffset();
        // Beyond the end, the reverse is created only where at most one link follows.
        if (remaining > limit || (remaining < 0.0 && link.getNextLinkCount() <= 1)) {
            const LinkPositionPtr n = LinkPosition::createFrom(nextSequence(), reverse, b);
            // The same place seen from the other end: at 70 m of a 100 m link the reverse starts
            // at 30.
            n->setOffset(remaining);
            updateLinkPosition(*n, m_VehiclePosition, m_VehicleHeading, 0.0);
            updateQuality(*n, drDistance);
            if (wrongWay) {
                n->setState(LinkPositionState::kWrongWay);
                if (b.getState() != LinkPositionState::kWrongWay) {
                    n->setTravelled(0.0);
                }
            }
            n->setReverse(true);
            addCandidate(made, n);
            // Keeps expandNext from taking the turned heading for an early end of this link.
            b.setExpandable(false);
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Create reverted LinkPosition %s %f", n->toString().c_str(), remaining);
            }
        } else {
            m_LinkLog.debug("No reverted LinkPosition because of tests  %f", remaining);
        }
        return;
    }
    LinkPositionList found;
    // Without forward metres nothing is searched, and the empty list ends the function below.
    if (b.getTravelled() > 0.0) {
        double heading = b.getLinkHeading() + 180.0;
        // A link heading of 270 becomes 450 and then 90.
        if (heading > 360.0) {
            heading -= 360.0;
        }
        // Twice the usual radius, since the opposite carriageway lies beside the one driven. The
        // best candidate serves as the pattern for those found.
        searchLinks(m_VehiclePosition, 2.0 * m_SearchRadius, heading, kSearchHeadingLimit, m_CandidateCounter, &b,
                    found);
    }
    if (found.empty()) {
        m_LinkLog.debug("No reverted links via searchNewLinks()");
        return;
    }
    const size_t before = made.size();
    const auto admitReverse = [&](const LinkPositionPtr& candidate) {
        // Both marks are set before admitCandidate, which measures the candidate and may add it.
        candidate->setConsiderHeading(false);
        candidate->setReverse(true);
        admitCandidate(candidate, made, 0.0);
    };
    bool reachable = false;
    for (const LinkPositionPtr& candidate : found) {
        // First choice are links that can be driven to from here within 50 m.
        if (isReachable(b, *candidate, 50.0) && !containsLink(m_Candidates, candidate->getLinkKey()) &&
            !containsLink(made, candidate->getLinkKey())) {
            reachable = true;
            admitReverse(candidate);
        }
    }
    // Only if none was reachable, nothing was made and fewer than three candidates exist are
    // unconnected links accepted too, and then no controlled-access or non-public ones.
    if (!reachable && made.empty() && m_Candidates.size() < 3) {
        for (const LinkPositionPtr& candidate : found) {
            const ILink& l = *candidate->getLink();
            if (!l.isNonPublic() && l.getLinkType() != kControlledAccess &&
                !containsLink(m_Candidates, candidate->getLinkKey()) && !containsLink(made, candidate->getLinkKey())) {
                admitReverse(candidate);
            }
        }
    }
    b.setExpandable(false);
    m_LinkLog.debug("New reverted links via searchNewLinks()=%d(%d)", static_cast<int>(made.size() - before),
                    static_cast<int>(found.size()));
}

// Follows the next links breadth first and answers whether the target is met in under limit
// metres. The start link counts with zero metres and the target with its full length: 20 m plus a
// target of 35 m is 55 and fails a limit of 50.
bool MapMatch::isReachable(const LinkPosition& from, const LinkPosition& to, double limit) {
    const uint64_t own = from.getLinkKey().m_Id;
    LinkWalkGuard walk(kExpansionLinks);
    (void)walk.enter(from.getLinkKey());
    std::deque<std::pair<boost::shared_ptr<ILink>, double>> queue;
    queue.emplace_back(from.getLink(), 0.0);
    bool queuing = true;
    while (!queue.empty()) {
        // Copied, because pop_front destroys the entry that holds the link.
        const boost::shared_ptr<ILink> link = queue.front().first;
        const double reached = queue.front().second;
        queue.pop_front();
        const int count = link->getNextLinkCount();
        for (int i = 0; i < count; ++i) {
            const LocalMap::LinkId& id = link->getNextLinkId(i);
            // The start link is never a result, even if the target is the same link.
            if (id.id() == own) {
                continue;
            }
            const boost::shared_ptr<ILink> next = m_LocalMap->getLink(id);
            // Only links that may be driven in this direction carry the search further.
            if (!next || next->isForbidden() || next->getTravelDirection() == 0 || next->getTravelDirection() == 2) {
                continue;
            }
            const double accumulated = reached + next->getLength();
            if (!(accumulated < limit)) {
                continue;
            }
            // Tested before the queueing, so the target is still recognised after the search has
            // stopped taking in new links.
            if (linkKeyOf(id) == to.getLinkKey()) {
                return true;
            }
            if (!queuing) {
                continue;
            }
            if (!walk.enter(id)) {
                // Met again (or the cap reached): from here on the search
                // only works through what it holds.
                queuing = false;
                continue;
            }
            queue.emplace_back(next, accumulated);
        }
    }
    return false;
}

}  // namespace ze::funit::positioning
