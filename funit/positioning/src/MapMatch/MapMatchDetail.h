#pragma once

// Small helpers shared by the sources of the map matcher.
//
// Stateless; any thread.

#include <cmath>

#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning::detail {

// A heading difference folded into 0..90 degrees: a road fits a vehicle
// driving it either way.
inline double foldedTo90(double difference) {
    const double d = std::fabs(difference);
    return d > 90.0 ? 180.0 - d : d;
}

// A position of 0, 0 is none.
inline bool isSet(const ze::nav::geo::LLA& position) {
    return position.m_Latitude != 0.0 || position.m_Longitude != 0.0;
}

// The same link driven the other way.
inline LocalMap::LinkId inverted(const LocalMap::LinkId& id) {
    LocalMap::LinkId other;
    other.set_id(id.id());
    other.set_direction(!id.direction());
    return other;
}

}  // namespace ze::funit::positioning::detail
