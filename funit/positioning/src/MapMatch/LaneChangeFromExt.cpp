/*
 * Uses a lane change signal from outside to hide candidates that do not fit a nearby exit.
 * newSignal stores the signal with its mileage, and check, called as the vehicle moves, drops it
 * once it is too old or searches the road graph ahead of and behind each candidate. The links that
 * fit are collected in m_FoundLinks; if there are some, markCandidates hides the candidates on
 * other links. m_KeepSignal tells it whether the signal stays for a further check.
 */
#include "MapMatch/LaneChangeFromExt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "MapMatch/LinkWalkGuard.h"
#include "geo/Angles.h"
#include "geo/MapUnits.h"

namespace ze::funit::positioning {

namespace {

constexpr unsigned kRamp = 1;
constexpr unsigned kServiceAccess = 7;
// One way against the link's own direction.
constexpr unsigned kAgainstLink = 2;
// Successors within this angle of a branch are its neighbours; below the
// tie angle the list order decides the side.
constexpr double kNeighbourAngle = 60.0;
constexpr double kTieAngle = 0.5;

int metres(double mileage) {
    return ze::nav::geo::saturateToInt32(mileage);
}

std::string linkText(const LinkKey& link) {
    char text[40];
    // The longest text is 16 hex digits, a comma and one digit, 18 characters, so it fits the
    // buffer.
    const int n = std::snprintf(text, sizeof(text), "%llx,%d", static_cast<unsigned long long>(link.m_Id),
                                link.m_Direction ? 1 : 0);
    return n < 0 ? std::string() : std::string(text);
}

bool isRampLike(const ILink& link) {
    const unsigned type = link.getLinkType();
    return type == kRamp || type == kServiceAccess;
}

}  // namespace

LaneChangeFromExt::LaneChangeFromExt(ILocalMap& localMap, LinkPositionList& candidates)
    : m_Log(typeid(LaneChangeFromExt)), m_LocalMap(localMap), m_Candidates(candidates) {}

LaneChangeFromExt::~LaneChangeFromExt() = default;

// The stored mileage may stay, because check() tests state and lane type before it looks at the
// distance.
void LaneChangeFromExt::clearSignal() {
    m_Signal.set_state(Sensors::LaneChange::STATE_NONE);
    m_Signal.set_lane_type(Sensors::LaneChange::LANE_TYPE_NONE);
    m_KeepSignal = false;
}

// Zero means no statement and conflicts with nothing. Two different non-zero values cancel each
// other: with state 1 held, a new state 2 clears the old signal and is not stored either. Without
// a conflict the new signal replaces the old one whole, zeros included, and the range starts again
// from its mileage.
void LaneChangeFromExt::newSignal(const Sensors::LaneChange& signal, double mileage) {
    m_Log.debug("PosLaneChange: new signal, state=%d, milage=%d", static_cast<int>(signal.state()), metres(mileage));
    if (signal.state() != 0 && m_Signal.state() != 0 && signal.state() != m_Signal.state()) {
        m_Log.warning("PosLaneChange: new conflicting signal, old state=%d, new state=%d, milage=%d",
                      static_cast<int>(m_Signal.state()), static_cast<int>(signal.state()), metres(mileage));
        clearSignal();
        return;
    }
    if (signal.lane_type() != 0 && m_Signal.lane_type() != 0 && signal.lane_type() != m_Signal.lane_type()) {
        m_Log.warning("PosLaneChange: new conflicting signal, old lane_type=%d, new lane_type=%d, milage=%d",
                      static_cast<int>(m_Signal.lane_type()), static_cast<int>(signal.lane_type()), metres(mileage));
        clearSignal();
        return;
    }
    m_Signal = signal;
    m_SignalMileage = mileage;
    m_KeepSignal = true;
}

bool LaneChangeFromExt::check(double mileage) {
    m_Mileage = mileage;
    if (m_Signal.state() == 0 && m_Signal.lane_type() == 0) {
        return false;
    }
    if (mileage - m_SignalMileage > kSignalRange) {
        clearSignal();
        m_Log.debug("PosLaneChange: discard last signal, milageCur=%d, milageSig=%d", metres(mileage),
                    metres(m_SignalMileage));
        return false;
    }
    // Limits the graph search to one per kCheckDistance. The mileage is stored only when a check
    // goes on from here, so calls in between do not push the next one back.
    if (mileage - m_CheckMileage < kCheckDistance) {
        return false;
    }
    m_CheckMileage = mileage;

    const int state = m_Signal.state();
    const int laneType = m_Signal.lane_type();
    bool found = false;
    // States 1 and 2 name the side of the exit as sideOfBranch numbers it; lane type 2 asks for an
    // exit even without a side.
    if (state == 1 || state == 2 || laneType == 2) {
        found = checkExit();
    } else if (laneType == 3) {
        found = checkEntry();
    } else {
        return false;
    }
    // With no fitting candidate none is hidden, as that would hide them all. The signal stays
    // stored and is tried again until its range is used up.
    if (!found) {
        return false;
    }
    markCandidates();
    return true;
}

bool LaneChangeFromExt::checkExit() {
    m_Log.debug("PosLaneChange: checkExit()");
    m_FoundLinks.clear();
    m_KeepSignal = false;
    for (const LinkPositionPtr& candidate : m_Candidates) {
        if (!candidate) {
            continue;
        }
        // Ahead is tested first: a fork still to come needs the signal at later checks, so one
        // such candidate keeps it. If exits are found only behind, the signal has served its
        // purpose and is cleared after marking.
        if (isExitAhead(*candidate)) {
            m_FoundLinks.push_back(candidate->getLinkKey());
            m_KeepSignal = true;
        } else if (isExitBehind(*candidate)) {
            m_FoundLinks.push_back(candidate->getLinkKey());
        }
    }
    return !m_FoundLinks.empty();
}

bool LaneChangeFromExt::checkEntry() {
    // Only a side of 0 or 3 comes here, and a merge lies on side 1 or 2, so
    // there is nothing to find.
    m_Log.debug("PosLaneChange: checkEntry()");
    m_FoundLinks.clear();
    return false;
}

void LaneChangeFromExt::markCandidates() {
    for (const LinkPositionPtr& candidate : m_Candidates) {
        if (!candidate) {
            continue;
        }
        const LinkKey& link = candidate->getLinkKey();
        // Compared by link and direction, so all candidates on a found link keep their state.
        if (std::find(m_FoundLinks.begin(), m_FoundLinks.end(), link) != m_FoundLinks.end()) {
            continue;
        }
        m_Log.debug("PosLaneChange: Mark as hidden by camera LaneChange signal: link=%s, signal.lanetype=%d",
                    linkText(link).c_str(), static_cast<int>(m_Signal.lane_type()));
        candidate->setState(LinkPositionState::kHidden);
    }
    if (!m_KeepSignal) {
        clearSignal();
    }
}

// Takes a null pointer, so the result of a map lookup can be passed on unchecked.
bool LaneChangeFromExt::isUsable(const ILink* link) const {
    return link != nullptr && link->getTravelDirection() != kAgainstLink && !link->isForbidden();
}

// Counts the neighbours on each side of the branch. Returns 1 if they are all on the right, 2 if
// they are all on the left, and 0 if there are none or some on both sides.
int LaneChangeFromExt::sideOfBranch(const ILink& fork, int branchIndex, const ILink& branch) {
    const uint64_t forkId = fork.getLinkId().id();
    int left = 0;
    int right = 0;
    const int count = fork.getNextLinkCount();
    for (int i = 0; i < count; ++i) {
        const LocalMap::LinkId& id = fork.getNextLinkId(i);
        if (i == branchIndex || id.id() == forkId) {
            continue;
        }
        const boost::shared_ptr<ILink> other = m_LocalMap.getLink(id);
        if (!other) {
            continue;
        }
        const double difference = ze::nav::geo::angleDifference(other->getStartHeading(), branch.getStartHeading());
        // Written as a negated <= so that a NaN heading is skipped as well.
        if (!(std::fabs(difference) <= kNeighbourAngle)) {
            continue;
        }
        // Nearly parallel links have no usable angle: for branch 1, a parallel link at index 2
        // counts as right and one at index 0 as left.
        const bool isRight = std::fabs(difference) > kTieAngle ? difference > 0.0 : i > branchIndex;
        (isRight ? right : left) += 1;
    }
    if (left > 0 && right == 0) {
        return 2;
    }
    if (right > 0 && left == 0) {
        return 1;
    }
    return 0;
}

bool LaneChangeFromExt::isLaneChangeFork(const ILink& link) {
    const int count = link.getNextLinkCount();
    // The count includes an entry with the link's own id, which the loop skips. Two real branches
    // plus that entry make 3 and pass; two entries alone do not.
    if (count <= 2 || !link.isNonPublic()) {
        return false;
    }
    // This is 0 when lane type 2 alone started the search; then a branch without a clear side is
    // the one that matches.
    const int wanted = m_Signal.state();
    const uint64_t ownId = link.getLinkId().id();
    for (int i = 0; i < count; ++i) {
        const LocalMap::LinkId& id = link.getNextLinkId(i);
        if (id.id() == ownId) {
            continue;
        }
        const boost::shared_ptr<ILink> branch = m_LocalMap.getLink(id);
        if (isUsable(branch.get()) && isRampLike(*branch) && sideOfBranch(link, i, *branch) == wanted) {
            return true;
        }
    }
    return false;
}

// Follows the road from the candidate while there is just one way on, and reports whether an exit
// fork on the signalled side comes within range.
bool LaneChangeFromExt::isExitAhead(const LinkPosition& candidate) {
    boost::shared_ptr<ILink> link = candidate.getLink();
    if (!link || !link->isNonPublic()) {
        return false;
    }
    // Whole link lengths are taken off below, so the part already driven is added here. With 30
    // driven since the signal, offset 20 and a first link of 100, the budget after that link is
    // kSignalRange - 110: the 30 driven plus the 80 still ahead.
    double budget = kSignalRange - (m_Mileage - m_SignalMileage) + candidate.getOffset();
    LinkWalkGuard walk;
    if (!walk.enter(link->getLinkId())) {
        return false;
    }
    for (;;) {
        const double length = link->getLength();
        if (isLaneChangeFork(*link)) {
            return true;
        }
        const uint64_t ownId = link->getLinkId().id();
        boost::shared_ptr<ILink> next;
        int usable = 0;
        const int count = link->getNextLinkCount();
        for (int i = 0; i < count; ++i) {
            const LocalMap::LinkId& id = link->getNextLinkId(i);
            if (id.id() == ownId) {
                continue;
            }
            boost::shared_ptr<ILink> successor = m_LocalMap.getLink(id);
            // If a successor cannot be loaded, it is unknown whether the road splits here, so the
            // walk gives up instead of guessing.
            if (!successor) {
                return false;
            }
            if (isUsable(successor.get())) {
                ++usable;
                next = std::move(successor);
            }
        }
        // At 0 the road ends, at 2 or more the path is open; only at exactly 1 is next the sole
        // way on and surely set.
        if (usable != 1) {
            return false;
        }
        budget -= length;
        // The negated test also stops on a NaN length, and the guard stops a walk that runs in a
        // circle.
        if (!(budget > 0.0) || !walk.enter(next->getLinkId())) {
            return false;
        }
        link = std::move(next);
    }
}

// Looks for a candidate that has already turned off: it must be on a ramp-like link now, with a
// matching fork among the links of its history.
bool LaneChangeFromExt::isExitBehind(const LinkPosition& candidate) {
    const boost::shared_ptr<ILink>& own = candidate.getLink();
    if (!own || !isRampLike(*own)) {
        return false;
    }
    // The vehicle has moved on since the signal, so that distance widens the range backwards. The
    // undriven rest of the own link is added because links are charged at full length.
    double budget = kSignalRange + (m_Mileage - m_SignalMileage) + (candidate.getLinkLength() - candidate.getOffset());
    const LinkHistory& history = candidate.getLinkHistory();
    LinkWalkGuard walk;
    for (size_t i = 0; i < history.size(); ++i) {
        const LinkKey& key = history[i].m_Link;
        if (!walk.enter(key)) {
            return false;
        }
        const boost::shared_ptr<ILink> link = m_LocalMap.getLink(toLinkId(key));
        if (!link) {
            return false;
        }
        if (link->getNextLinkCount() > 2 && isLaneChangeFork(*link)) {
            return true;
        }
        budget -= link->getLength();
        if (!(budget > 0.0)) {
            return false;
        }
    }
    return false;
}

}  // namespace ze::funit::positioning
