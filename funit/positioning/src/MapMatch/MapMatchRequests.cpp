// The matcher's special behaviours: the requests of the positioning service
// and of its own interface, car parks, wrong-way driving by reversing,
// position jumps with the controlled-access distance, lane change and toll
// collection.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "MapMatch/MapMatchDetail.h"
#include "common/BaseConverter.h"

namespace ze::funit::positioning {

using detail::inverted;

namespace {

// Car-park points of interest this near (metres) withhold the feedback
// below the first speed (km/h) without a 3D fix, until the vehicle is
// beyond them again and above the second speed or has a 3D fix.
constexpr double kCarParkReach = 50.0;
constexpr double kCarParkSlow = 20.0;
constexpr double kCarParkLeaving = 40.0;
// The GNSS candidate's quality to join the search in a car park.
constexpr double kCarParkGnssQuality = 95.0;
// Metres driven one way before reversing counts (or ends).
constexpr double kReversing = 10.0;
// Position jumps (metres): beyond the first the candidates are dropped,
// below the second also the local map; between the third and the first a
// fast vehicle on road may be on a controlled-access road it was not on.
constexpr double kJumpDrop = 350.0;
constexpr double kJumpClearMap = 500.0;
constexpr double kJumpMinor = 50.0;
constexpr double kJumpFast = 50.0;
// Controlled access stays open for the metres of this many seconds, at
// least the second value.
constexpr double kOpenSeconds = 2.0;
constexpr double kOpenMinimum = 10.0;
// Toll collection: gate events this near (metres), the search around the
// vehicle (radius, heading limit) and the walk for a toll-collection link.
constexpr double kEtcGateReach = 100.0;
constexpr double kEtcSearchRadius = 15.0;
constexpr double kEtcHeadingLimit = 30.0;
constexpr double kEtcWalkReach = 100.0;
constexpr size_t kEtcWalkLinks = 200;
// Neighbours of a link looked at for a ramp.
constexpr size_t kRampLinks = 64;

bool isGate(const Sensors::EtcData& etc) {
    return etc.type() == Sensors::EtcData::TYPE_GATE;
}

}  // namespace

// Puts the vehicle on a given link. The order matters: the local map is refreshed around the new
// position before the link is looked up in it. When that lookup fails, the answer is false, but
// position and heading are already the new ones.
bool MapMatch::forceLinkPosition(const Positioning::LinkPosition& linkPosition) {
    ze::base::os::MutexLocker lock(m_Mutex);
    // A position from outside: a state not given is the normal one; numbers
    // that are not finite or an unknown state are refused before anything
    // changes.
    Positioning::LinkPosition message = linkPosition;
    if (message.state() == 0) {
        message.set_state(static_cast<uint32_t>(LinkPositionState::kNormal));
    }
    const char* reason = nullptr;
    if (!PositioningConverter::isSound(message, &reason)) {
        m_Log.error("forceLinkPosition - refused (%s) %llu", reason,
                    static_cast<unsigned long long>(message.link_id()));
        return false;
    }
    ze::nav::geo::Wgs84 position = BaseConverter::fromPosition(message.position());
    position.m_Altitude = 0.0;
    m_VehiclePosition = position;
    m_VehicleHeading = message.heading();
    m_CurrentFeedback = nullptr;
    m_LocalMap->update(m_VehiclePosition, ILocalMap::kUpdateAll);

    const LinkPositionPtr candidate = PositioningConverter::fromLinkPosition(message, *m_LocalMap);
    if (!candidate) {
        m_Log.error("forceLinkPosition - could not allocate link %llu",
                    static_cast<unsigned long long>(message.link_id()));
        return false;
    }
    // The old candidates go only once the new one exists, so a refusal leaves the list as it was.
    clearCandidates();
    addCandidate(m_Candidates, candidate);
    m_Modes.setMode(MapMatchModeManager::kOnRoad, "forceLinkPosition");
    // Full weight on every value, so that nothing of the earlier history remains mixed in.
    m_States.update(1.0, 0.0, 0.0, kFullWeight);
    m_States.getGpsFixThreshold().update(0.0, kFullWeight);
    m_States.getInsideCarparkArea().update(0.0, kFullWeight);
    m_States.getInsideCarpark().update(0.0, kFullWeight);
    m_ReduceDistanceForControlAccess = 0.0;
    rank(m_Candidates, rankOrder, false, m_LinkLog);
    // Travel direction 2 is a one-way link taken against its direction. The candidate stays in the
    // list, but the mode goes to off road and the states take the same values as after a large
    // position jump.
    if (candidate->getLink()->getTravelDirection() == 2) {
        m_Modes.setMode(MapMatchModeManager::kOffRoad, "forceLinkPosition");
        m_States.update(0.0, 1.0, 1.0, kFullWeight);
    }
    return true;
}

void MapMatch::setLaneChange(const Sensors::LaneChange& laneChange) {
    // The mileage is unsigned and is capped at INT_MAX, because the format takes an int.
    m_Log.debug("PosLaneChange - setLaneChange(), milage=%d, lane_type=%d, state=%d",
                static_cast<int>(std::min<uint32_t>(mileageMetres(), INT_MAX)),
                static_cast<int>(laneChange.lane_type()), static_cast<int>(laneChange.state()));
    // The signal is filed with the mileage at its arrival, and checkLaneChange later asks with the
    // mileage of its own step.
    m_LaneChange.newSignal(laneChange, m_Mileage);
}

// Only the latest event is held. It stays until the next one replaces it or hideByEtc has used it
// up.
void MapMatch::setEtcData(const Sensors::EtcData& etcData) {
    m_Log.debug("MapMatch received ETC event");
    m_LastEtcData = etcData;
}

// Does not search itself: it empties the candidate list, and decideSearch asks for a search when
// there is no best candidate. On road nothing happens, so a running match is not thrown away.
void MapMatch::forceSearchNewLink() {
    ze::base::os::MutexLocker lock(m_Mutex);
    m_Log.debug("MapMatch forceSearchNewLink");
    if (m_Modes.getMode() != MapMatchModeManager::kOnRoad) {
        clearCandidates();
    }
}

bool MapMatch::checkLaneChange() {
    return m_LaneChange.check(m_Mileage);
}

// Reacts to a jump between the previous and the present vehicle position, but only with a valid 3D
// fix and movement before and after. A latitude or longitude of exactly zero counts as no previous
// position, and the negated comparisons also turn away speeds that are NaN.
void MapMatch::positionJump(const ze::nav::geo::LLA& previousPosition, double previousSpeed) {
    if (previousPosition.m_Latitude == 0.0 || previousPosition.m_Longitude == 0.0 || !(previousSpeed > 0.0) ||
        !(m_Speed > 0.0)) {
        return;
    }
    const Sensors::Gps& gps = currentGps();
    if (gps.header().status() != Base::STATUS_VALID || gps.gps_base().fix_type() != Sensors::GpsBase::FIX_TYPE_3D) {
        return;
    }
    const double jump = m_VehiclePosition.distance(previousPosition);
    // Speed is in km/h, hence the 3.6: 90 km/h opens 90 * 2 / 3.6 = 50 m, while 10 km/h would give
    // 5.6 m and gets the minimum of 10 m.
    const double open = std::max(m_Speed * kOpenSeconds / 3.6, kOpenMinimum);
    if (jump > kJumpDrop) {
        clearCandidates();
        m_States.update(0.0, 1.0, 1.0, kFullWeight);
        m_ReduceDistanceForControlAccess = open;
        if (jump < kJumpClearMap) {
            m_LocalMap->clearLocalMap();
        }
    } else if (jump > kJumpMinor && !m_Candidates.empty() && m_Modes.getMode() == MapMatchModeManager::kOnRoad &&
               previousSpeed > kJumpFast && m_Speed > kJumpFast) {
        // Opened first and closed again below as soon as one candidate speaks against it. While
        // the value is above zero, filterSearchResult does not remove controlled-access and
        // non-public links.
        m_ReduceDistanceForControlAccess = open;
        // A candidate on an ordinary road (or one of the wrong-way or advice
        // kind) says the vehicle can be matched without.
        for (const LinkPositionPtr& c : m_Candidates) {
            if (!c) {
                continue;
            }
            const LinkPositionState state = c->getState();
            const ILink& link = *c->getLink();
            const unsigned type = link.getLinkType();
            if (state == LinkPositionState::kWrongWay || state == LinkPositionState::kAdvice ||
                (state == LinkPositionState::kNormal && !link.isNonPublic() && type != kControlledAccess &&
                 type != kRamp && type != kServiceAccess)) {
                m_ReduceDistanceForControlAccess = 0.0;
                break;
            }
        }
    } else {
        return;
    }
    m_Log.debug("MapMatch trigger resetDRDistance %f reduceControlAccessDistance %f", jump,
                m_ReduceDistanceForControlAccess);
}

// Uses up the metres opened by positionJump, whichever way the vehicle drives: 50 m with steps of
// 25 m are gone after two steps. The value ends at exactly zero, so that the tests for "above
// zero" stay closed.
void MapMatch::testControlAccessDistance(double distance) {
    if (!(m_ReduceDistanceForControlAccess > 0.0)) {
        return;
    }
    m_ReduceDistanceForControlAccess -= std::fabs(distance);
    if (!(m_ReduceDistanceForControlAccess > 0.0)) {
        m_Log.debug("MapMatch testControlAccessDistance reset ReduceDistanceForControlAccess %f",
                    m_ReduceDistanceForControlAccess);
        m_ReduceDistanceForControlAccess = 0.0;
    }
}

void MapMatch::updateCarParkFeedback() {
    const unsigned fix = static_cast<unsigned>(currentGps().gps_base().fix_type());
    const bool fix3d = fix == Sensors::GpsBase::FIX_TYPE_3D;
    if (!m_FeedbackForbidden) {
        // The map is asked last, so the search for points of interest runs only when speed and fix
        // already allow the ban.
        if (m_Speed < kCarParkSlow && !fix3d && m_LocalMap->isNearPoi(m_VehiclePosition, kCarParkReach)) {
            m_FeedbackForbidden = true;
            m_Log.debug("MapFeedbacks forbidden due to car park POIs");
        }
    } else if ((m_Speed > kCarParkLeaving || fix3d) && !m_LocalMap->isNearPoi(m_VehiclePosition, kCarParkReach)) {
        m_FeedbackForbidden = false;
        m_Log.debug("MapFeedbacks re-allowed");
    }
}

// Adds the GNSS candidate to the links just found, only in car-park mode and only when its link is
// not among them yet.
void MapMatch::addCarParkGnss(LinkPositionList& found) {
    if (m_Modes.getMode() == MapMatchModeManager::kCarPark && m_GnssCandidate &&
        m_GnssCandidate->getQuality() > kCarParkGnssQuality && !containsLink(found, m_GnssCandidate->getLinkKey())) {
        addCandidate(found, m_GnssCandidate);
    }
}

// Sets or ends the mark for wrong-way driving in reverse; the candidate's state itself stays
// normal. The travelled metres carry a sign, negative for backwards. Both turns need more than 10
// m that way and a last step in the same direction, so that manoeuvring on the spot changes
// nothing.
void MapMatch::detectWrongWayBackwards(LinkPosition& lp) {
    if (lp.getState() != LinkPositionState::kNormal) {
        return;
    }
    if (lp.isWrongWayBackwards()) {
        if (lp.getTravelled() > kReversing && lp.getLastAdvance() > 0.0) {
            lp.setWrongWayBackwards(false);
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("WWDD ends by driving forward again %s", lp.toString().c_str());
            }
        }
        return;
    }
    if (lp.getTravelled() < -kReversing && lp.getLastAdvance() < 0.0) {
        // Driving backwards on this link is driving along its reverse link, so it is the reverse
        // that has to be a wrong-way candidate. With -12 m travelled and a last advance of -0.5 m
        // the check is made, with -8 m it is not.
        const boost::shared_ptr<ILink> reverse = m_LocalMap->getLink(inverted(lp.getLinkId()));
        if (reverse && isWrongWayCandidate(*reverse)) {
            lp.setWrongWayBackwards(true);
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("WWDD detected by driving backwards %s", lp.toString().c_str());
            }
        }
    }
}

// False as soon as the stored event is no gate event, which is also the case once hideByEtc has
// reset its type.
bool MapMatch::isEtcGateNear() const {
    if (!isGate(m_LastEtcData)) {
        return false;
    }
    const ze::nav::geo::Wgs84 gate = BaseConverter::fromPosition(m_LastEtcData.etc_gate_data().position());
    return m_VehiclePosition.distance(gate) <= kEtcGateReach;
}

// Finds the toll-collection link that belongs to a candidate. Its own link counts first, then a
// walk over the linked neighbours within 100 m looks for the first hit. The link's id goes to
// etcLink, which stays unchanged when the answer is false.
bool MapMatch::findEtcLink(const LinkPosition& lp, uint64_t& etcLink) {
    // The mark may sit on either direction of a link, so the reverse is asked as well.
    const auto isEtc = [this](const ILink& link) {
        if (link.isEtcLink() != 0) {
            return true;
        }
        const boost::shared_ptr<ILink> other = m_LocalMap->getLink(inverted(link.getLinkId()));
        return other && other->isEtcLink() != 0;
    };
    const ILink& own = *lp.getLink();
    if (isEtc(own)) {
        etcLink = lp.getLinkKey().m_Id;
        return true;
    }
    const double length = lp.getLinkLength();
    const double offset = lp.getOffset();
    bool overPredecessors = false;
    double start = 0.0;
    // A position on the link walks over the predecessors, and the offset is the distance already
    // spent: at 30 m of an 80 m link the walk starts with 30.
    if (offset >= 0.0 && offset <= length) {
        overPredecessors = true;
        start = offset;
    } else if (length - offset >= 0.0 && length - offset <= length) {
        start = length - offset;
    } else {
        return false;
    }
    // Depth first, as a recursion would go, on a stack of its own: the map
    // decides how deep it goes, the guard how far.
    struct Frame {
        boost::shared_ptr<ILink> m_Link;
        double m_Reached;
        int m_Next;
    };
    // The guard refuses a link met before and stops at its cap. The own link is entered first, so
    // that a loop does not lead back through it.
    LinkWalkGuard walk(kEtcWalkLinks);
    (void)walk.enter(lp.getLinkKey());
    std::vector<Frame> stack;
    // More than 100 m into the link the stack stays empty and the answer is false.
    if (start <= kEtcWalkReach) {
        stack.push_back(Frame{lp.getLink(), start, 0});
    }
    while (!stack.empty()) {
        // This reference ends with the push_back below, which may move the frames; nothing may
        // read it after that.
        Frame& top = stack.back();
        const ILink& link = *top.m_Link;
        const int count = overPredecessors ? link.getPrevLinkCount() : link.getNextLinkCount();
        if (top.m_Next >= count) {
            stack.pop_back();
            continue;
        }
        const LocalMap::LinkId& id = overPredecessors ? link.getPrevLinkId(top.m_Next) : link.getNextLinkId(top.m_Next);
        // Must come before the jumps to the next round, or a refused neighbour would be tried for
        // ever.
        ++top.m_Next;
        const double reached = top.m_Reached;
        if (!walk.enter(id)) {
            // Reaching the cap ends the whole walk without a result; a link merely met before is
            // just passed over.
            if (walk.isCapped()) {
                return false;
            }
            continue;
        }
        boost::shared_ptr<ILink> neighbour = m_LocalMap->getLink(id);
        if (!neighbour) {
            continue;
        }
        // Tested before the length is added: from 40 m, a neighbour of 70 m can still be the hit,
        // although at 110 m the walk does not go on behind it.
        if (isEtc(*neighbour)) {
            etcLink = id.id();
            return true;
        }
        const double further = reached + neighbour->getLength();
        if (further <= kEtcWalkReach) {
            stack.push_back(Frame{std::move(neighbour), further, 0});
        }
    }
    return false;
}

// Returns the link's own id if it is a ramp, else that of the first ramp directly next to it,
// successors before predecessors. Zero means that there is none.
uint64_t MapMatch::findRampLink(const ILink& link) {
    if (link.getLinkType() == kRamp) {
        return link.getLinkId().id();
    }
    LinkWalkGuard walk(kRampLinks);
    for (const bool overSuccessors : {true, false}) {
        const int count = overSuccessors ? link.getNextLinkCount() : link.getPrevLinkCount();
        for (int i = 0; i < count; ++i) {
            const LocalMap::LinkId& id = overSuccessors ? link.getNextLinkId(i) : link.getPrevLinkId(i);
            if (!walk.enter(id)) {
                if (walk.isCapped()) {
                    return 0;
                }
                continue;
            }
            const boost::shared_ptr<ILink> neighbour = m_LocalMap->getLink(id);
            if (neighbour && neighbour->getLinkType() == kRamp) {
                return id.id();
            }
        }
    }
    return 0;
}

// Near a gate event, admits a toll-collection ramp as a further candidate, but only when no
// visible candidate already leads to a toll-collection link.
void MapMatch::searchNewEtcLinksWhenNeeded() {
    if (!m_EtcEnabled || !isEtcGateNear()) {
        return;
    }
    for (const LinkPositionPtr& c : m_Candidates) {
        uint64_t etcLink = 0;
        if (c && !c->isRemoved() && c->getState() != LinkPositionState::kHidden && findEtcLink(*c, etcLink)) {
            return;
        }
    }
    LinkPositionList found;
    searchLinks(m_VehiclePosition, kEtcSearchRadius, m_VehicleHeading, kEtcHeadingLimit, m_CandidateCounter, nullptr,
                found);
    LinkPositionPtr onRamp;
    size_t count = 0;
    for (const LinkPositionPtr& c : found) {
        const ILink& link = *c->getLink();
        // Only ramps that may be driven in this direction and are not candidates yet are counted.
        if (link.isEtcLink() != 0 && link.getLinkType() == kRamp && link.getTravelDirection() != 2 &&
            !containsLink(m_Candidates, c->getLinkKey())) {
            onRamp = c;
            ++count;
        }
    }
    // With two or more such ramps nothing tells which one is driven, so none is taken.
    if (count == 1) {
        // admitCandidate gives no answer; only the size tells whether the link got in.
        const size_t before = m_Candidates.size();
        admitCandidate(onRamp, m_Candidates, 0.0);
        if (m_Candidates.size() > before) {
            m_LinkLog.debug("New link via searchNewETCLinksWhenNeeded");
        }
    }
}

// Near a gate event, hides the candidates that do not fit driving through it and answers whether
// any was hidden. All candidates after the first are judged first; what remains of them decides
// about the first one.
bool MapMatch::hideByEtc() {
    if (!m_EtcEnabled) {
        return false;
    }
    bool hid = false;
    if (isGate(m_LastEtcData) && m_Candidates.size() >= 2 && isEtcGateNear()) {
        const auto live = [](const LinkPositionPtr& c) {
            return c && !c->isRemoved() && c->getState() != LinkPositionState::kHidden;
        };
        const auto hide = [&hid](LinkPosition& c) {
            c.setState(LinkPositionState::kHidden);
            hid = true;
        };
        // The first flag of each pair says that a remaining alternative leads to a toll-collection
        // link or a ramp, the second that one lies on it or has just come from it.
        bool etcCandidates = false;
        bool etcOwn = false;
        bool rampCandidates = false;
        bool rampOwn = false;
        for (size_t i = 1; i < m_Candidates.size(); ++i) {
            const LinkPositionPtr& c = m_Candidates[i];
            if (!live(c)) {
                continue;
            }
            const uint64_t own = c->getLinkKey().m_Id;
            uint64_t etcLink = 0;
            if (findEtcLink(*c, etcLink)) {
                if (etcLink == own) {
                    etcCandidates = true;
                    etcOwn = true;
                } else if (containsNdsLink(m_Candidates, etcLink)) {
                    hide(*c);
                } else {
                    etcCandidates = true;
                    // Zero is excluded, so that it cannot match a previous link id of zero.
                    etcOwn = etcOwn || (etcLink != 0 && etcLink == c->getPreviousLinkId());
                }
                continue;
            }
            // Without a toll-collection link a ramp on or next to the link is the weaker sign; a
            // candidate with neither is hidden.
            const uint64_t ramp = findRampLink(*c->getLink());
            if (ramp == 0) {
                hide(*c);
            } else if (ramp == own) {
                rampCandidates = true;
                rampOwn = true;
            } else if (containsNdsLink(m_Candidates, ramp)) {
                hide(*c);
            } else {
                rampCandidates = true;
                rampOwn = rampOwn || ramp == c->getPreviousLinkId();
            }
        }
        // If no alternative kept a toll-collection link or a ramp, the first candidate stays as it
        // is, even without either.
        const LinkPositionPtr& first = m_Candidates.front();
        if (live(first)) {
            const uint64_t own = first->getLinkKey().m_Id;
            const uint64_t previous = first->getPreviousLinkId();
            uint64_t etcLink = 0;
            const bool hasEtc = findEtcLink(*first, etcLink);
            if (etcCandidates) {
                // The first one goes when it leads to no toll-collection link, when that link is a
                // candidate of its own, or when an alternative is on or just past such a link and
                // the first is not.
                if (!hasEtc || (etcLink != own && containsNdsLink(m_Candidates, etcLink)) ||
                    (etcOwn && etcLink != own && etcLink != previous)) {
                    hide(*first);
                }
            } else if (rampCandidates) {
                // Here the first has the stronger sign and the alternatives have only ramps, so
                // they are hidden instead, unless its toll-collection link is a candidate of its
                // own.
                if (hasEtc) {
                    if (etcLink == own || (etcLink != 0 && !containsNdsLink(m_Candidates, etcLink))) {
                        for (size_t i = 1; i < m_Candidates.size(); ++i) {
                            if (live(m_Candidates[i])) {
                                hide(*m_Candidates[i]);
                            }
                        }
                    }
                } else {
                    const uint64_t ramp = findRampLink(*first->getLink());
                    // The same three tests as above, now with ramps.
                    if (ramp == 0 || (ramp != own && containsNdsLink(m_Candidates, ramp)) ||
                        (rampOwn && ramp != own && ramp != previous)) {
                        hide(*first);
                    }
                }
            }
        }
    }
    // The event counts for this step only.
    m_LastEtcData.set_type(Sensors::EtcData::TYPE_UNSET);
    return hid;
}

}  // namespace ze::funit::positioning
