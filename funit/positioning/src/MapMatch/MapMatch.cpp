/*
 * Sets up the map matcher, saves and restores its state, and answers queries about the best
 * candidate link. loadState first brings the matcher to an empty off-road state and then fills it
 * from a stored state if the persistency UID matches. reset zeroes the position data and takes the
 * same path with a default state, while resetOnDbUpdate also drops the local map and loads it
 * again. The best-link queries read the front of the candidate list, so their answers rely on the
 * list being ranked.
 */
#include "MapMatch/MapMatch.h"

#include <cmath>

#include "basics/Fatal.h"
#include "config/Configuration.h"

namespace ze::funit::positioning {

// Shared by all matchers in the process: loading a state into one instance changes the setting for
// the others too.
std::atomic<bool> MapMatch::s_WrongWayDetection{false};

namespace {

// Runs inside the initializer list so that a null map is reported before m_LaneChange dereferences
// m_LocalMap. For the same reason m_LocalMap has to be declared ahead of m_LaneChange in the
// class.
ILocalMap* checkedMap(ILocalMap* localMap) {
    ZE_ASSERT_FATAL_AS(localMap != nullptr, "m_LocalMap");
    return localMap;
}

}  // namespace

MapMatch::MapMatch(ILocalMap* localMap)
    : m_LocalMap(checkedMap(localMap)),
      m_States(*this, m_Modes),
      m_LaneChange(*m_LocalMap, m_Candidates),
      m_Log(typeid(MapMatch)),
      m_LinkLog(typeid(MapMatch), "Link") {
    const ze::base::config::Section section = ze::base::config::Configuration::getSection("Positioning");
    m_SlopeCorrelation = section.getBool("slope_correlation", true);
    m_LaneChangeEnabled = section.getBool("lane_change", true);
    m_EtcEnabled = section.getBool("etc_enable", true);
    m_Candidates.reserve(kMaxCandidates);
}

MapMatch::~MapMatch() = default;

void MapMatch::setWrongWayDetection(bool on) {
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    s_WrongWayDetection.store(on, std::memory_order_relaxed);
}

bool MapMatch::isWrongWayDetection() {
    return s_WrongWayDetection.load(std::memory_order_relaxed);
}

bool MapMatch::isOneWayExempt(const ILink& link) {
    switch (link.getLinkType()) {
        case kPedestrianZone:
            return true;
        case kNoSpecial:
        case kParallel:
        case kServiceRoad:
        case kMainRoad:
        case kSquare:
        case kServiceAccess:
        case kSlipRoad:
            // These types are exempt only from road class 5 upwards and with both flags clear:
            // class 5 passes, class 4 does not. A pedestrian zone needs none of this.
            return !link.getFlag11() && link.getRoadClass() >= 5 && !link.getFlag13();
        default:
            return false;
    }
}

bool MapMatch::isWrongWayCandidate(const ILink& link) {
    if (!isWrongWayDetection() || link.getRoadClass() >= 7) {
        return false;
    }
    switch (link.getLinkType()) {
        case kRamp:
        case kParallel:
        case kServiceRoad:
        case kServiceAccess:
        case kControlledAccess:
            return true;
        default:
            return false;
    }
}

const LinkPositionPtr& MapMatch::best() const {
    // The static empty pointer lets the method return a reference even when there is no candidate.
    // Callers must test it before use.
    static const LinkPositionPtr s_None;
    return m_Candidates.empty() ? s_None : m_Candidates.front();
}

const Sensors::Gps& MapMatch::currentGps() const {
    return m_CurrentDr != nullptr ? m_CurrentDr->gps() : Sensors::Gps::default_instance();
}

uint32_t MapMatch::mileageMetres() const {
    // Whole metres, held in the unsigned range: a plain conversion of a
    // value outside it is undefined.
    if (!(m_Mileage > 0.0)) {
        // The negated comparison also sends a mileage that is not a number here.
        return 0;
    }
    if (m_Mileage >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(m_Mileage);
}

void MapMatch::clearCandidates() {
    m_Candidates.clear();
}

void MapMatch::loadState(const Positioning::MapMatchState& state) {
    ze::base::os::MutexLocker lock(m_Mutex);
    const ze::base::config::Section section = ze::base::config::Configuration::getSection("Positioning");
    // A configured WWDD value wins over the stored one. The stored flag is applied even if the UID
    // check below rejects the rest of the state.
    setWrongWayDetection(section.hasValue("WWDD") ? section.getBool("WWDD", false) : state.wwdd());

    // The defaults go in first, so a state with a foreign UID leaves a clean off-road matcher and
    // no mixture of old and new values.
    clearCandidates();
    m_Modes.setMode(MapMatchModeManager::kOffRoad, "");
    m_States.loadState(Positioning::MapMatchState::default_instance());
    m_States.update(0.0, 1.0, 1.0, kFullWeight);
    m_ReduceDistanceForControlAccess = 0.0;

    if (state.persistency_uid() == kPersistencyUid) {
        int32_t rank = 0;
        for (const Positioning::LinkPosition& stored : state.link_positions()) {
            if (m_Candidates.size() >= kMaxCandidates) {
                break;
            }
            const char* reason = nullptr;
            if (!PositioningConverter::isSound(stored, &reason)) {
                m_Log.warning("Link position refused (%s) %llu", reason,
                              static_cast<unsigned long long>(stored.link_id()));
                continue;
            }
            const LinkPositionPtr candidate = PositioningConverter::fromLinkPosition(stored, *m_LocalMap);
            if (!candidate) {
                m_Log.warning("Link not initialized %llu", static_cast<unsigned long long>(stored.link_id()));
                continue;
            }
            // The rank counts accepted candidates only: if the second of three stored positions is
            // refused, the others get ranks 0 and 1.
            candidate->setRank(rank++);
            addCandidate(m_Candidates, candidate);
        }
        m_Modes.setMode(state.match_mode(), " [Load Persistency]");
        m_States.loadState(state);
    } else if (state.persistency_uid() != 0) {
        // A UID of 0 is what a default state carries, as in reset, so it is no reason for a
        // warning.
        m_Log.warning("Persistency UID has been changed from %u to %u", state.persistency_uid(), kPersistencyUid);
    }
    m_ServiceArea.init(state.service_area(), mileageMetres());
}

Positioning::MapMatchState MapMatch::getState() {
    ze::base::os::MutexLocker lock(m_Mutex);
    Positioning::MapMatchState state;
    state.set_persistency_uid(kPersistencyUid);
    for (const LinkPositionPtr& candidate : m_Candidates) {
        if (candidate) {
            // The entry is added only for a non-null candidate, so no blank positions are stored.
            // List order is kept, and loadState numbers the ranks from it.
            PositioningConverter::toLinkPosition(*candidate, *state.add_link_positions(),
                                                 PositioningConverter::kAllHistories);
        }
    }
    state.set_match_mode(m_Modes.getMode());
    m_States.getState(state);
    state.set_wwdd(isWrongWayDetection());
    state.set_service_area(m_ServiceArea.isInServiceArea());
    return state;
}

void MapMatch::reset() {
    ze::base::os::MutexLocker lock(m_Mutex);
    m_VehicleHeading = 0.0f;
    m_VehiclePosition = ze::nav::geo::Wgs84();
    // Must be zeroed before loadState, which hands the mileage to the service area as its starting
    // point.
    m_Mileage = 0.0;
    m_Speed = 0.0;
    m_MatchedPosition = ze::nav::geo::Wgs84();
    m_MatchedHeading = 0.0;
    m_Flags = 0;
    m_Modes.reset();
    m_ReduceDistanceForControlAccess = 0.0;
    // loadState locks m_Mutex again while it is held here, so the mutex has to allow repeated
    // locking by one thread.
    loadState(Positioning::MapMatchState::default_instance());
}

void MapMatch::resetOnDbUpdate() {
    m_Log.debug("DB update - reset MapMatch");
    ze::base::os::MutexLocker lock(m_Mutex);
    if (m_Modes.getMode() == MapMatchModeManager::kOnRoad) {
        m_Modes.setMode(MapMatchModeManager::kOffRoad, "");
    }
    m_Flags = 0;
    clearCandidates();
    m_Modes.resetModeDistance(MapMatchModeManager::kInvalid);
    m_States.update(0.0, 1.0, 1.0, kFullWeight);
    m_ReduceDistanceForControlAccess = 0.0;
    m_LocalMap->clearLocalMap();
    // The vehicle position survives a database update, unlike in reset, and the emptied map is
    // filled around it.
    m_LocalMap->update(m_VehiclePosition, ILocalMap::kUpdateAll);
}

void MapMatch::setReduceDistanceForControlAccess(double metres) {
    ze::base::os::MutexLocker lock(m_Mutex);
    m_Log.debug("MapMatch set ReduceDistanceForControlAccess %f", metres);
    // Zero, negative and not-a-number values are ignored and leave the earlier distance in force,
    // so this setter cannot clear it.
    if (metres > 0.0) {
        m_ReduceDistanceForControlAccess = metres;
    }
}

double MapMatch::getReduceDistanceForControlAccess() {
    ze::base::os::MutexLocker lock(m_Mutex);
    m_Log.debug("MapMatch get ReduceDistanceForControlAccess %f", m_ReduceDistanceForControlAccess);
    return m_ReduceDistanceForControlAccess;
}

const Positioning::DeadReckoning* MapMatch::getDeadReckoning() {
    return m_CurrentDr;
}

bool MapMatch::hasBestLinkPosition() {
    return static_cast<bool>(best());
}

double MapMatch::getBestQuality() {
    const LinkPositionPtr& b = best();
    return b ? b->getQuality() : 0.0;
}

bool MapMatch::isBestLinkParking() {
    const LinkPositionPtr& b = best();
    return b && b->getLink()->isParking();
}

bool MapMatch::isBestLinkServiceAccess() {
    const LinkPositionPtr& b = best();
    return b && b->getLink()->getRoadClass() >= 7 && b->getLink()->getLinkType() == kServiceAccess;
}

MapMatchResult MapMatch::result() const {
    MapMatchResult r;
    r.m_Header = m_Header;
    r.m_Position = m_MatchedPosition;
    r.m_Heading = m_MatchedHeading;
    r.m_MatchMode = m_Modes.getMode();
    r.m_Flags = m_Flags;
    // Points to the live list, not to a copy: it must not outlive the matcher, and its content
    // changes with later steps.
    r.m_Candidates = &m_Candidates;
    return r;
}

void MapMatch::rankCandidates() {
    rank(m_Candidates, rankOrder, true, m_LinkLog);
}

}  // namespace ze::funit::positioning
