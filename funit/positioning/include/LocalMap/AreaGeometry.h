#pragma once

// AreaGeometry: the map-unit forms of message geometry, and the point tests
// of local-map areas.
//
// A box whose west edge lies east of its east edge crosses the 180 degree
// meridian and covers both ends of the x range; boxContains treats it so.
//
// A part of a polygon is tested by counting the outline segments a ray from
// the point crosses: an odd count is inside. The ray runs along the point's
// latitude toward the prime meridian (west from points east of it, east from
// the others) to beyond the part; x is taken relative to the point modulo
// 2^32, so a part across the 180 degree meridian is as whole as any other
// (every part is assumed to span less than 180 degrees). A segment counts
// when exactly one of its ends lies north of the point (the half-open rule:
// a ray through a vertex counts it once, a segment along the ray never) and
// it meets the ray, the point itself included: a point on a sloping segment
// counts it.
//
// Pure functions; any thread.
//
// Example:
//   if (boxContains(box, point, false, false) &&
//       partContains(points, 0, points.size(), PartShape::Ring, point)) { ... }

#include <cstdint>
#include <vector>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "positioning/Base.pb.h"

namespace ze::funit::positioning {

// Degrees to map units, truncated toward zero (NaN gives 0).
ze::nav::geo::GeoPos toMapPoint(const Base::Position& position);
// The box of the corners; all zero where the message has none.
ze::nav::geo::GeoRect toMapBox(const Base::Boundrect& box);

// With lowInclusive the west and south edges belong to the box, with
// highInclusive the east and north edges.
bool boxContains(const ze::nav::geo::GeoRect& box, const ze::nav::geo::GeoPos& point, bool lowInclusive,
                 bool highInclusive);

// The segment from c to d crosses the ray from the point; westward picks the
// ray's direction.
bool crossesRay(const ze::nav::geo::GeoPos& c, const ze::nav::geo::GeoPos& d, const ze::nav::geo::GeoPos& point,
                bool westward);

enum class PartShape {
    // Consecutive points, closed back to the first when there are three or
    // more; two points are one open segment.
    Ring,
    // Points alternating between the two sides of a strip: the caps join
    // the first two and the last two points (the end cap only from three
    // points on), the sides join every second point.
    Pairs,
};

// The part of points starting at offset (the first point when the offset
// lies beyond the points) with count points (as many as there are) contains
// the point.
bool partContains(const std::vector<ze::nav::geo::GeoPos>& points, uint32_t offset, uint32_t count, PartShape shape,
                  const ze::nav::geo::GeoPos& point);

}  // namespace ze::funit::positioning
