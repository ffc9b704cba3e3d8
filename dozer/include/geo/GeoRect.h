#pragma once

#include <cstdint>

#include "geo/GeoPos.h"

namespace ze::nav::geo {

// A rectangle in map units: west, south, east, north edge. West > east means
// the rectangle crosses the 180 degree meridian: it covers the west edge up to
// 2^31 - 1 and -2^31 up to the east edge. Four zeros are the
// empty result of intersect.
struct GeoRect {
    GeoRect() = default;
    constexpr GeoRect(int32_t px1, int32_t py1, int32_t px2, int32_t py2)
        : m_X1(px1), m_Y1(py1), m_X2(px2), m_Y2(py2) {}

    // The grid square's rectangle; its north-east corner is the south-west
    // corner of the neighbouring square.
    static GeoRect fromMeshCode(uint32_t code);

    bool crossesMeridian() const { return m_X1 > m_X2; }
    GeoPos center() const;

    // Grows the rectangle so that it covers the point, towards whichever side
    // is nearer across the meridian.
    void extend(const GeoPos& point);
    void extend(const GeoRect& other);
    // Centres the rectangle on the point, with the larger of the point's
    // distances to the two edges on each axis as the half-extent, so it still
    // covers what it covered. The whole world stays as it is.
    void centerAt(const GeoPos& point);

    // Overlap or common edges.
    bool touches(const GeoRect& other) const;
    // Overlap of positive area.
    bool intersects(const GeoRect& other) const;
    // This becomes the part it shares with the other; where that part falls
    // into two pieces across the meridian, a rectangle covering both. When
    // nothing is shared this becomes four zeros and the result is false.
    bool intersect(const GeoRect& other);
    bool contains(const GeoRect& other) const;
    // Low and high edges inclusive or not. Plain comparisons: a rectangle that
    // crosses the meridian contains no point by this test.
    bool contains(const GeoPos& point, bool lowInclusive, bool highInclusive) const;

    // All four corners strictly left of the line from a to b.
    bool isLeftOf(const GeoPos& a, const GeoPos& b) const;

    // How the segment from a to b meets the rectangle, with the parameter
    // range [tMin, tMax] (0 at a, 1 at b) inside the closed rectangle:
    //  0 misses, 1 wholly inside (t not written), 2 inside -> outside,
    //  3 touches the border from inside or ends on it, 4 border -> outside,
    //  5 outside -> inside, 6 outside -> a single border point,
    //  7 outside -> border through the rectangle, 8 crosses,
    //  9 border -> border, 10 outside -> outside touching one point,
    // 11 border -> border along an axis, 12 outside -> border along an axis,
    // 13 crosses along an axis.
    int clipSegment(const GeoPos& a, const GeoPos& b, float& tMin, float& tMax) const;
    // The segment touches or crosses the border; one wholly inside does not.
    bool intersectsSegment(const GeoPos& a, const GeoPos& b) const;

    bool operator==(const GeoRect& other) const {
        return m_X1 == other.m_X1 && m_Y1 == other.m_Y1 && m_X2 == other.m_X2 && m_Y2 == other.m_Y2;
    }
    bool operator!=(const GeoRect& other) const { return !(*this == other); }

    int32_t m_X1 = 0;
    int32_t m_Y1 = 0;
    int32_t m_X2 = 0;
    int32_t m_Y2 = 0;

    static const GeoRect WORLD;
};

}  // namespace ze::nav::geo
