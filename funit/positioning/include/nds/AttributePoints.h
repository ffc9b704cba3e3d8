#pragma once

// AttributePoints: where the attribute points of a link lie on its shape.
// An attribute point names the shape point its segment starts at and an
// offset in map units along that segment's major axis (x when the segment
// runs at least as far east-west as north-south); the other coordinate
// follows the segment, and the offset may run beyond it. The merged point
// list interleaves a link's attribute points with its shape points, each
// shape point standing as an attribute point of offset 0, every attribute
// point right after the shape point it starts from.
//
// Bounds: shape indices are 16 bits, so a merged list covers at most the
// first kMaxShapePoints shape points. Coordinates wrap modulo 2^32.
// Stateless; any thread.
//
// Example:
//   std::vector<AttributePoint> merged;
//   AttributePoints::mergeWithShape(shape.size(), attributes.m_Points, merged);
//   const GeoPos p = AttributePoints::getPosition(merged[3], shape.data(), shape.size());

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geo/GeoPos.h"
#include "nds/NdsRecords.h"

namespace ze::funit::NdsLib {

using ze::funit::nds::AttributePoint;

class AttributePoints {
public:
    static constexpr size_t kMaxShapePoints = 65536;

    AttributePoints() = delete;

    // (0, 0) without shape points; the last shape point for a point at or
    // beyond it.
    static ze::nav::geo::GeoPos getPosition(const AttributePoint& point, const ze::nav::geo::GeoPos* shape,
                                            size_t count);
    // Metres from the point's shape point to it; 0 without shape points and
    // at or beyond the last one.
    static double getDistance(const AttributePoint& point, const ze::nav::geo::GeoPos* shape, size_t count);
    static void mergeWithShape(size_t count, const std::vector<AttributePoint>& points,
                               std::vector<AttributePoint>& merged);
    // The map points of the merged list.
    static void mergePositions(const ze::nav::geo::GeoPos* shape, size_t count,
                               const std::vector<AttributePoint>& points, std::vector<ze::nav::geo::GeoPos>& positions);
};

}  // namespace ze::funit::NdsLib
