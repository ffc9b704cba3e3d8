/*
 * Converts degrees to integer map units and tests whether a point lies in a box or in a polygon
 * part. partContains sends a ray from the point along its latitude and flips its result at each
 * edge that crossesRay reports, so an odd number of crossings means inside.
 */
#include "LocalMap/AreaGeometry.h"

#include "geo/MapUnits.h"

namespace ze::funit::positioning {

using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

GeoPos toMapPoint(const Base::Position& position) {
    return GeoPos(ze::nav::geo::degreesToUnits(position.longitude()), ze::nav::geo::degreesToUnits(position.latitude()));
}

GeoRect toMapBox(const Base::Boundrect& box) {
    const GeoPos southWest = toMapPoint(box.south_west());
    const GeoPos northEast = toMapPoint(box.north_east());
    return GeoRect(southWest.m_X, southWest.m_Y, northEast.m_X, northEast.m_Y);
}

bool boxContains(const GeoRect& box, const GeoPos& point, bool lowInclusive, bool highInclusive) {
    if (!box.crossesMeridian()) {
        return box.contains(point, lowInclusive, highInclusive);
    }
    // Across the meridian a point is in when it passes either x limit, not both. 64 bits keep the
    // one-unit shift from overflowing.
    const int64_t low = lowInclusive ? 1 : 0;
    const int64_t high = highInclusive ? 1 : 0;
    const bool inX = int64_t{box.m_X1} - low < point.m_X || point.m_X < int64_t{box.m_X2} + high;
    return inX && int64_t{box.m_Y1} - low < point.m_Y && point.m_Y < int64_t{box.m_Y2} + high;
}

bool crossesRay(const GeoPos& c, const GeoPos& d, const GeoPos& point, bool westward) {
    // Relative to the point, x modulo 2^32: every x difference fits 32 bits.
    const int64_t cx = ze::nav::geo::wrapSub(c.m_X, point.m_X);
    const int64_t dx = ze::nav::geo::wrapSub(d.m_X, point.m_X);
    const int64_t cy = int64_t{c.m_Y} - point.m_Y;
    const int64_t dy = int64_t{d.m_Y} - point.m_Y;
    // An end exactly on the latitude counts as below it. Two edges meeting there are thus counted
    // consistently, and a level edge is never crossed.
    if ((cy > 0) == (dy > 0)) {
        return false;
    }
    // The segment meets the point's latitude at x = num / den. With the ends
    // on opposite sides, |num| <= 2^31 * |den| <= 2^62: no overflow.
    const int64_t num = cx * dy - cy * dx;
    // Ends (-4, -1) and (-2, 1) give num -6 and den 2: the crossing is at x = -3, west of the
    // point.
    const int64_t den = dy - cy;
    const bool atOrWest = den > 0 ? num <= 0 : num >= 0;
    const bool atOrEast = den > 0 ? num >= 0 : num <= 0;
    return westward ? atOrWest : atOrEast;
}

bool partContains(const std::vector<GeoPos>& points, uint32_t offset, uint32_t count, PartShape shape,
                  const GeoPos& point) {
    const size_t n = points.size();
    const size_t s = offset < n ? offset : 0;
    const size_t e = s + count < n ? s + count : n;
    const bool westward = point.m_X >= 0;
    bool inside = false;
    auto edge = [&](size_t i, size_t j) {
        if (crossesRay(points[i], points[j], point, westward)) {
            inside = !inside;
        }
    };
    if (shape == PartShape::Ring) {
        for (size_t i = s; i + 1 < e; ++i) {
            edge(i, i + 1);
        }
        if (e >= s + 3) {
            edge(e - 1, s);
        }
        return inside;
    }
    // The outline of points taken in pairs: four points give the edges 0-1, 0-2, 1-3 and 2-3.
    if (s + 1 < e) {
        edge(s, s + 1);
    }
    for (size_t i = s + 2; i < e; ++i) {
        edge(i - 2, i);
    }
    if (e >= s + 3) {
        edge(e - 2, e - 1);
    }
    return inside;
}

}  // namespace ze::funit::positioning
