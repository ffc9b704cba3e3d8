#pragma once

// IMapMatch: the map matcher as the positioning worker drives it. The worker
// loads the stored state into it once, hands it every GNSS sample before the
// dead reckoning sees it (setGps, which appends the fix's match positions),
// runs mapMatch once per published dead-reckoning result, forwards the
// positioning service's requests (a forced link position, lane-change and
// toll-gate signals), resets it and saves its state.
//
// Threads: the worker calls every operation under its own mutex. The
// operations that say so also take the matcher's own lock, which ranks
// between the worker's and the local map's.
//
// Example:
//   MapMatch matcher(&localMap);
//   IMapMatch& mm = matcher;
//   mm.loadState(stored);
//   mm.setGps(gnssSample);                  // before the engine takes it
//   Positioning::MapMatched matched;
//   MapFeedback feedback;
//   mm.mapMatch(engine.createResult(), matched, feedback);
//   engine.setMapFeedback(feedback);
//   const Positioning::MapMatchState toStore = mm.getState();

#include "common/MapFeedback.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class IMapMatch {
public:
    virtual ~IMapMatch() = default;

    // Replaces candidates, mode and fuzzy values by a stored state (under
    // the lock). A state of another version, or stored candidates on links
    // the local map does not hold, are left out with a warning.
    virtual void loadState(const Positioning::MapMatchState& state) = 0;
    // Forgets everything: the vehicle, the result, the mode distances and the
    // candidates, as if an empty state was loaded (under the lock).
    virtual void reset() = 0;
    // One match step for a dead-reckoning result: fills the result and the
    // feedback for the engine (both handed in empty; under the lock).
    virtual void mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out,
                          MapFeedback& feedback) = 0;
    // What to store (under the lock).
    virtual Positioning::MapMatchState getState() = 0;
    // The map database changed: the candidates and the local map are dropped
    // and the map is refreshed around the vehicle (under the lock).
    virtual void resetOnDbUpdate() = 0;
    // Matches a GNSS fix to the map and appends the match positions to it.
    virtual void setGps(Sensors::Gps& gps) = 0;
    // Puts the vehicle on the given link position; false when the local map
    // does not hold its link (under the lock).
    virtual bool forceLinkPosition(const Positioning::LinkPosition& linkPosition) = 0;
    // A camera's lane-change signal.
    virtual void setLaneChange(const Sensors::LaneChange& laneChange) = 0;
    // A toll-collection event.
    virtual void setEtcData(const Sensors::EtcData& etcData) = 0;
};

}  // namespace ze::funit::positioning
