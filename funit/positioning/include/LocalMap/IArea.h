#pragma once

// IArea: a polygon of the local map with a type and the JSON script the map
// matcher runs on entering, leaving and staying in it. Immutable once built,
// shared through boost::shared_ptr.
//
// Threads: immutable, so any thread may read an area at any time.
//
// Example:
//   const boost::shared_ptr<IArea> area = localMap.getArea(id);
//   if (area && area->contains(point)) { runScript(area->getScript()); }

#include <string>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class IArea {
public:
    virtual ~IArea() = default;

    virtual const LocalMap::AreaId& getAreaId() const = 0;
    // Strictly inside the bounding box and inside one of the polygon's parts
    // (map units).
    virtual bool contains(const ze::nav::geo::GeoPos& point) const = 0;
    // What ILocalMap::isInArea compares.
    virtual unsigned getType() const = 0;
    // Map units.
    virtual const ze::nav::geo::GeoRect& getBoundingBox() const = 0;
    virtual const std::string& getScript() const = 0;
};

}  // namespace ze::funit::positioning
