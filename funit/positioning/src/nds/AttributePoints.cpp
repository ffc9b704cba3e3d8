/*
 * Places attribute points on the shape of a link. Such a point names a shape point and an offset
 * toward the next one, measured along the longer axis of that segment. Merging puts attribute and
 * shape points into one sequence, and positions and distances are computed from the shape on
 * demand.
 */
#include "nds/AttributePoints.h"

#include <algorithm>
#include <cmath>

#include "geo/GeoFunc.h"
#include "geo/MapUnits.h"

namespace ze::funit::NdsLib {
namespace {

using ze::nav::geo::GeoPos;

// Keeps the low 32 bits, so a coordinate that runs past one end of the range continues at the
// other.
int32_t wrapped(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The point offset along the major axis from p toward q (p != q).
GeoPos along(const GeoPos& p, const GeoPos& q, int32_t offset) {
    // The difference of two 32-bit coordinates may need 33 bits.
    const int64_t dx = int64_t{q.m_X} - p.m_X;
    const int64_t dy = int64_t{q.m_Y} - p.m_Y;
    // Along the major axis the minor one moves by at most as much, so the
    // quotient stays within the offset and the casts are exact.
    if (std::llabs(dx) >= std::llabs(dy)) {
        // The step takes the sign of dx. From (0, 0) toward (-100, 50) with offset 10 it is -10,
        // the minor part is 50 * -10 / -100 = 5, and the result is (-10, 5).
        const int64_t step = dx > 0 ? int64_t{offset} : -int64_t{offset};
        const double minor = static_cast<double>(dy) * static_cast<double>(step) / static_cast<double>(dx);
        return GeoPos(wrapped(p.m_X + step), wrapped(p.m_Y + static_cast<int64_t>(std::trunc(minor))));
    }
    const int64_t step = dy > 0 ? int64_t{offset} : -int64_t{offset};
    const double minor = static_cast<double>(dx) * static_cast<double>(step) / static_cast<double>(dy);
    return GeoPos(wrapped(p.m_X + static_cast<int64_t>(std::trunc(minor))), wrapped(p.m_Y + step));
}

}  // namespace

GeoPos AttributePoints::getPosition(const AttributePoint& point, const GeoPos* shape, size_t count) {
    if (shape == nullptr || count == 0) {
        return GeoPos(0, 0);
    }
    const size_t index = point.m_ShapeIndex;
    // The last shape point has no segment behind it, so the offset is ignored and indices past the
    // end land there too.
    if (index + 1 >= count) {
        return shape[count - 1];
    }
    const GeoPos& p = shape[index];
    const GeoPos& q = shape[index + 1];
    // Equal neighbours give no direction, and along would divide by zero.
    if (point.m_Offset == 0 || p == q) {
        return p;
    }
    return along(p, q, point.m_Offset);
}

// Measures metres from the point's own shape point, not from the start of the link.
double AttributePoints::getDistance(const AttributePoint& point, const GeoPos* shape, size_t count) {
    if (shape == nullptr || count == 0 || size_t{point.m_ShapeIndex} + 1 >= count) {
        return 0.0;
    }
    return ze::nav::geo::flatDistance(shape[point.m_ShapeIndex], getPosition(point, shape, count)) *
           ze::nav::geo::kMetresPerUnit;
}

void AttributePoints::mergeWithShape(size_t count, const std::vector<AttributePoint>& points,
                                     std::vector<AttributePoint>& merged) {
    count = std::min(count, kMaxShapePoints);
    merged.clear();
    merged.reserve(count + points.size());
    size_t next = 0;
    for (const AttributePoint& point : points) {
        // A shape point goes before the attribute points that refer to it. With 3 shape points and
        // attribute points at 0 and 1, the order is shape 0, attribute, shape 1, attribute, shape
        // 2. This order is what value and slope indices count on.
        while (point.m_ShapeIndex >= next && next < count) {
            merged.push_back(AttributePoint{static_cast<uint16_t>(next), 0});
            ++next;
        }
        merged.push_back(point);
    }
    for (; next < count; ++next) {
        merged.push_back(AttributePoint{static_cast<uint16_t>(next), 0});
    }
}

void AttributePoints::mergePositions(const GeoPos* shape, size_t count, const std::vector<AttributePoint>& points,
                                     std::vector<GeoPos>& positions) {
    std::vector<AttributePoint> merged;
    // Without a shape only the attribute points remain, and getPosition gives (0, 0) for each of
    // them.
    mergeWithShape(shape != nullptr ? count : 0, points, merged);
    positions.clear();
    positions.reserve(merged.size());
    for (const AttributePoint& point : merged) {
        positions.push_back(getPosition(point, shape, count));
    }
}

}  // namespace ze::funit::NdsLib
