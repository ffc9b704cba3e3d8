// The steps of the GNSS, correlation, area and request rules. Each sits
// where the match step calls it; as they stand they change nothing, find
// nothing and give no feedback, so that the step matches on geometry,
// heading and the map's attributes alone.
#include "MapMatch/MapMatch.h"

namespace ze::funit::positioning {

// Before the engine takes a GNSS sample: its match positions and the GNSS
// candidate.
void MapMatch::setGps(Sensors::Gps& gps) {
    (void)gps;
}

// A forced position on a link; as long as it is not taken, the answer says
// so.
bool MapMatch::forceLinkPosition(const Positioning::LinkPosition& linkPosition) {
    m_Log.error("forceLinkPosition - not taken: link %llu",
                static_cast<unsigned long long>(linkPosition.link_id()));
    return false;
}

void MapMatch::setLaneChange(const Sensors::LaneChange& laneChange) {
    (void)laneChange;
}

void MapMatch::setEtcData(const Sensors::EtcData& etcData) {
    (void)etcData;
}

void MapMatch::forceSearchNewLink() {}

// Before the map refresh: a GNSS-confirmed jump of the vehicle position.
void MapMatch::positionJump(const ze::nav::geo::LLA& previousPosition, double previousSpeed) {
    (void)previousPosition;
    (void)previousSpeed;
}

// After the map refresh: the controlled-access distance counts down.
void MapMatch::testControlAccessDistance(double distance) {
    (void)distance;
}

// With the step's inputs: the distance driven with GNSS muted.
void MapMatch::updateGnssMute(double distance) {
    (void)distance;
}

// Before the search: the areas entered, stayed in and left, and their
// scripts.
void MapMatch::handleAreas(const ze::nav::geo::LLA& position) {
    (void)position;
}

// Before the search: feedback near car-park points of interest.
void MapMatch::updateCarParkFeedback() {}

// Before the search: the car-park area value.
void MapMatch::updateCarParkArea(double distance) {
    (void)distance;
}

// Search: the GNSS candidate in a car park.
void MapMatch::addCarParkGnss(LinkPositionList& found) {
    (void)found;
}

// Candidate update: toll-collection links near a gate event.
void MapMatch::searchNewEtcLinksWhenNeeded() {}

// Candidate update: the speed correlation.
void MapMatch::updateSpeedCorrelation(LinkPosition& lp, double speed, bool enabled) {
    (void)lp;
    (void)speed;
    (void)enabled;
}

// Candidate update: the delayed map slope and its correlation.
void MapMatch::updateSlopeCorrelation(LinkPosition& lp) {
    (void)lp;
}

// Candidate update: the pull of the GNSS match positions.
void MapMatch::gnssMatchTerm(LinkPosition& lp) {
    (void)lp;
}

// Candidate update: wrong-way driving detected by reversing.
void MapMatch::detectWrongWayBackwards(LinkPosition& lp) {
    (void)lp;
}

// Ranking passes; each answers whether it changed a state.
bool MapMatch::markBadSlope() {
    return false;
}

bool MapMatch::markBySlope() {
    return false;
}

bool MapMatch::checkLaneChange() {
    return false;
}

bool MapMatch::hideByEtc() {
    return false;
}

bool MapMatch::normaliseHidden() {
    return false;
}

// After the mode decision: the position feedback for the dead reckoning.
void MapMatch::setPositionFeedback(const ze::nav::geo::LLA& position, MapFeedback& feedback, bool fromGnss) {
    (void)position;
    (void)feedback;
    (void)fromGnss;
}

// Before the result: the GNSS candidate's quality against the best
// candidate's, when no position feedback was given.
void MapMatch::compareGnssQuality(MapFeedback& feedback) {
    (void)feedback;
}

}  // namespace ze::funit::positioning
