#pragma once

// ExternalDeadReckoning: completes the dead-reckoning solutions that the
// host delivers ready-made, before the positioning worker map-matches and
// publishes them instead of its own engine's. A sample without travelled
// distance gets the step from the previous sample (projected on the
// previous heading, a step backwards counting half and negative), one
// without heading the bearing of that step blended with the previous
// heading, one without mileage the running sum of the distances. Steps of
// 10 m or more are not turned into a distance ("extDR: skip offset (%.2f) >
// 10", warning); the sample keeps distance 0.
//
// Threads: none of its own and no lock; the worker calls it under its
// mutex.
//
// Example:
//   Positioning::DeadReckoning sample = hostSample;   // a copy, completed in place
//   externalDr.update(sample);
//   matcher.match(sample);
//   externalDr.reset();  // when the engine's own solutions take over again

#include "geo/Wgs84.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

class ExternalDeadReckoning {
public:
    ExternalDeadReckoning();
    ExternalDeadReckoning(const ExternalDeadReckoning&) = delete;
    ExternalDeadReckoning& operator=(const ExternalDeadReckoning&) = delete;
    virtual ~ExternalDeadReckoning();

    // Fills distance, heading and mileage where they are 0 and remembers the
    // sample.
    void update(Positioning::DeadReckoning& sample);
    // Forgets the previous position and heading; the mileage runs on.
    void reset();

    double getMileage() const { return m_Mileage; }

private:
    ze::base::log::ContextStandard m_Log;
    ze::nav::geo::Wgs84 m_PreviousPosition;  // all zero: none
    double m_PreviousHeading = 0.0;          // degrees
    double m_Mileage = 0.0;                  // metres
};

}  // namespace ze::funit::positioning
