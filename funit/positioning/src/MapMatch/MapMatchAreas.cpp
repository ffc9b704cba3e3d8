// Map areas: which ones the vehicle entered, stays in and left, and the
// actions of their scripts.
#include <cmath>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"

namespace ze::funit::positioning {

namespace {

// Areas looked at around the vehicle (metres).
constexpr double kAreaReach = 1.0;
// Metres between two runs of an "OnArea" search or GNSS action.
constexpr double kOnAreaGap = 10.0;
// GnssDisable holds within this many degrees of its heading.
constexpr double kDisableHeading = 10.0;
// Area types of car parks.
constexpr unsigned kCarParkArea = 62;
constexpr unsigned kCarParkStructure = 63;

// The first action of that kind, or null.
template <class Record>
Record* firstOf(const ScriptActions& actions) {
    // Later actions of the same kind are ignored. The pointer leads to the record held by the
    // list, so a mileage written through it is still there when the same list runs again.
    for (const ScriptActionPtr& action : actions) {
        if (auto* record = dynamic_cast<Record*>(action.get())) {
            return record;
        }
    }
    return nullptr;
}

}  // namespace

void MapMatch::handleAreas(const ze::nav::geo::LLA& position) {
    std::vector<boost::shared_ptr<IArea>> inside;
    ze::nav::geo::GeoPos point;
    // If the position cannot be converted, the inside list stays empty and every entered area is
    // treated as left.
    if (BaseConverter::toNdsCoordinates(position, point)) {
        std::vector<LocalMap::AreaId> ids;
        m_LocalMap->getAreaIdsInArea(position, kAreaReach, ids);
        for (const LocalMap::AreaId& id : ids) {
            boost::shared_ptr<IArea> area = m_LocalMap->getArea(id);
            // The search by reach only yields areas nearby; contains decides whether the vehicle
            // is really inside.
            if (area && area->contains(point)) {
                inside.push_back(std::move(area));
            }
        }
    }
    const auto isInside = [&inside](const AreaKey& key) {
        for (const boost::shared_ptr<IArea>& area : inside) {
            if (areaKeyOf(area->getAreaId()) == key) {
                return true;
            }
        }
        return false;
    };

    // Exits run first, then the areas still occupied, then the new ones. An area entered in this
    // call therefore runs only its enter actions now, and its "OnArea" actions start with the next
    // call.
    for (auto entered = m_EnteredAreas.begin(); entered != m_EnteredAreas.end();) {
        if (isInside(entered->first)) {
            ++entered;
            continue;
        }
        // Key and script are copied because erase destroys the map entry, and both are needed
        // afterwards.
        const AreaKey key = entered->first;
        const ScriptPtr script = entered->second.m_Script;
        entered = m_EnteredAreas.erase(entered);
        m_Log.debug("[tile:%x uri:%x id:%d] Area exit", key.m_Tile, key.m_Uri, static_cast<int>(key.m_Id));
        runActions(readSection(script, kOnExit, &m_Log), 0.0);
    }
    for (auto& [key, entered] : m_EnteredAreas) {
        runActions(entered.m_OnArea, kOnAreaGap);
    }
    for (const boost::shared_ptr<IArea>& area : inside) {
        const AreaKey key = areaKeyOf(area->getAreaId());
        // Covers areas already entered and also an id listed twice, since the first occurrence is
        // stored before the second is looked at.
        if (m_EnteredAreas.count(key) != 0) {
            continue;
        }
        EnteredArea entered;
        entered.m_Area = area;
        entered.m_Script = parseScript(area->getScript());
        // Read once and kept with the area, so that the last mileage in its records carries over
        // from call to call and the gap can be measured.
        entered.m_OnArea = readSection(entered.m_Script, kOnArea, &m_Log);
        m_Log.debug("[tile:%x uri:%x id:%d] Area enter", key.m_Tile, key.m_Uri, static_cast<int>(key.m_Id));
        runActions(readSection(entered.m_Script, kOnEnter, &m_Log), 0.0);
        m_EnteredAreas.emplace(key, std::move(entered));
    }
}

void MapMatch::runActions(const ScriptActions& actions, double gap) {
    if (LinkSearchParams* search = firstOf<LinkSearchParams>(actions)) {
        runSearch(*search, gap);
    }
    if (GnssReduceAppraiseParams* gps = firstOf<GnssReduceAppraiseParams>(actions)) {
        runGps(*gps, gap);
    }
    // Takes no gap: the heading and mode are tested again on each run, so the mute can follow a
    // turn of the vehicle.
    if (const GnssDisableParams* disable = firstOf<GnssDisableParams>(actions)) {
        runGnssDisable(*disable);
    }
}

void MapMatch::runSearch(LinkSearchParams& search, double gap) {
    // The distance must exceed the gap: with a last run at 100 m and a gap of 10 m, 110 m is too
    // early and 110.5 m runs.
    if (!(m_Mileage - search.m_LastMileage > gap)) {
        return;
    }
    // A match mode of 0 in the action fits any mode. Leaving here keeps the last mileage, so the
    // action is tried again on the next run.
    if (search.m_MatchMode != 0 && search.m_MatchMode != m_Modes.getMode()) {
        return;
    }
    m_Log.debug("execute 'LinkSearchParams'");
    LinkPositionList found;
    searchAround(searchThreshold(), found);
    for (const LinkPositionPtr& candidate : found) {
        if (!candidate->isRemoved() && passesFilter(search, *candidate)) {
            addCandidate(m_Candidates, candidate);
        }
    }
    // Recorded even when nothing was found or passed the filter, so a fruitless search also waits
    // for the gap.
    search.m_LastMileage = m_Mileage;
}

void MapMatch::runGps(GnssReduceAppraiseParams& gps, double gap) {
    if (!(m_Mileage - gps.m_LastMileage > gap)) {
        return;
    }
    const unsigned mode = m_Modes.getMode();
    const double sinceMode = m_Modes.getModeDistance(gps.m_MatchMode != 0 ? gps.m_MatchMode : mode);
    // The distance since the mode began counts only if the action names a mode. With mode 0 the
    // value serves the log alone.
    if (gps.m_MatchMode != 0 && (gps.m_MatchMode != mode || !(sinceMode > gps.m_SinceMode))) {
        return;
    }
    m_Log.debug("execute 'GnssReduceAppraiseParams' since mode:%.1f", sinceMode);
    if (m_CurrentFeedback != nullptr) {
        m_CurrentFeedback->m_ReduceGpsAppraise = gps.m_ReduceAppraise;
    }
    gps.m_LastMileage = m_Mileage;
}

void MapMatch::runGnssDisable(const GnssDisableParams& disable) {
    const double heading = m_VehicleHeading;
    // Both ends are excluded: for a heading of 90 degrees the vehicle must lie between 80 and 100,
    // and exactly 80 does not hold.
    const bool holds = disable.m_MatchMode == m_Modes.getMode() && disable.m_Heading - kDisableHeading < heading &&
                       heading < disable.m_Heading + kDisableHeading;
    // Also lifts an earlier mute, either when the condition no longer holds or when the action
    // itself says not to disable.
    m_GnssMuted = holds && disable.m_Disable;
    if (m_CurrentFeedback != nullptr) {
        m_Log.debug("execute 'GnssDisable %s'", m_GnssMuted ? "true" : "false");
        m_CurrentFeedback->m_AdviceMute = m_GnssMuted;
    }
    // A mute that goes on keeps its distance so that updateGnssMute can end it after the maximum;
    // a lifted one starts from zero next time.
    if (!m_GnssMuted) {
        m_MuteDistance = 0.0;
    }
}

void MapMatch::updateCarParkArea(double distance) {
    bool inCarPark = false;
    // Relies on the areas stored by handleAreas, so the result is as recent as its last call.
    for (const auto& [key, entered] : m_EnteredAreas) {
        const unsigned type = entered.m_Area ? entered.m_Area->getType() : 0;
        if (type == kCarParkArea || type == kCarParkStructure) {
            inCarPark = true;
            break;
        }
    }
    m_States.getInsideCarparkArea().update(inCarPark ? 1.0 : 0.0, distance);
}

}  // namespace ze::funit::positioning
