#pragma once

// IPoi: a point of interest of the local map; the map matcher asks whether a
// car park is near. Immutable once built, shared through boost::shared_ptr.
//
// Threads: immutable, so any thread may read a point of interest at any time.
//
// Example:
//   if (poi->isNear(position, 50.0)) { /* no map feedback here */ }

#include <cstdint>

#include "geo/Wgs84.h"
#include "positioning/Base.pb.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class IPoi {
public:
    virtual ~IPoi() = default;

    virtual const LocalMap::Poi& getPoi() const = 0;
    virtual const LocalMap::PoiId& getPoiId() const = 0;
    // 1 = car park.
    virtual int getType() const = 0;
    virtual const Base::Position& getPosition() const = 0;
    // A car park closer than the radius in metres (strictly).
    virtual bool isNear(const ze::nav::geo::LLA& position, double radius) const = 0;
    // The link id (either direction) is one of the point's links.
    virtual bool isOnLink(const uint64_t& linkId) const = 0;
};

}  // namespace ze::funit::positioning
