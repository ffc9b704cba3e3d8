/*
 * Builds, grows, cuts and compares longitude and latitude boxes held in whole map units. The x
 * axis is a circle: a box whose m_X2 is below m_X1 runs east across the 180 degree meridian, while
 * y is an ordinary range. The growing methods measure x with wrapSub, the short way round, whereas
 * the tests between two boxes branch on crossesMeridian() and then compare plain values. Segment
 * clipping classes both ends against the box, narrows the parameter range axis by axis and returns
 * a code that intersectsSegment reduces to yes or no.
 */
#include "geo/GeoRect.h"

#include <algorithm>
#include <cmath>

#include "geo/GeoFunc.h"

namespace ze::nav::geo {

const GeoRect GeoRect::WORLD(kMinX, kMinY, kMaxX, kMaxY);

GeoRect GeoRect::fromMeshCode(uint32_t code) {
    const GeoPos southWest = GeoPos::fromMeshCode(code, 0, 0);
    const GeoPos northEast = GeoPos::fromMeshCode(code, 10000, 10000);
    return GeoRect(southWest.m_X, southWest.m_Y, northEast.m_X, northEast.m_Y);
}

GeoPos GeoRect::center() const {
    int32_t x = 0;
    if (m_X2 < m_X1) {
        // Read as unsigned, the wrapped difference is the true width even above half a turn. From
        // INT32_MAX - 9 to INT32_MIN + 10 it is 20, and half of that added to m_X1 lands on
        // INT32_MIN.
        x = wrapAdd(m_X1, static_cast<int32_t>(static_cast<uint32_t>(wrapSub(m_X2, m_X1)) / 2));
    } else {
        // An odd width puts the midpoint one unit nearer m_X2.
        x = static_cast<int32_t>(m_X2 + (int64_t{m_X1} - m_X2) / 2);
    }
    return GeoPos(x, static_cast<int32_t>((int64_t{m_Y1} + m_Y2) / 2));
}

void GeoRect::extend(const GeoPos& point) {
    const int32_t toWest = wrapSub(m_X1, point.m_X);
    const int32_t toEast = wrapSub(m_X2, point.m_X);
    // Both edges lie east of the point by the short way, so the west edge moves. For a box from 10
    // to 20, a point at 25 gives -15 and -5 instead and moves the east edge.
    if (toWest > 0 && toEast > 0) {
        m_X1 = point.m_X;
    } else if (toWest <= 0 && toEast < 0) {
        // On the west edge toWest is 0, yet toEast is negative if the box is wider than half a
        // turn. Moving m_X2 there would collapse the width to zero.
        if (point.m_X != m_X1) {
            m_X2 = point.m_X;
        }
    } else if (toWest > 0 && toEast <= 0) {
        // The point lies in the gap east of m_X2 and west of m_X1: close the
        // nearer side, so the point always ends inside.
        if (wrapSub(point.m_X, m_X2) < toWest) {
            m_X2 = point.m_X;
        } else {
            m_X1 = point.m_X;
        }
    }
    if (point.m_Y < m_Y1) {
        m_Y1 = point.m_Y;
    }
    if (point.m_Y > m_Y2) {
        m_Y2 = point.m_Y;
    }
}

void GeoRect::extend(const GeoRect& other) {
    // The wrapped sign tells which edge lies further west, so a box just east of the meridian can
    // take an edge just west of it and becomes a crossing one.
    if (wrapSub(m_X1, other.m_X1) > 0) {
        m_X1 = other.m_X1;
    }
    if (m_Y1 > other.m_Y1) {
        m_Y1 = other.m_Y1;
    }
    if (wrapSub(m_X2, other.m_X2) < 0) {
        m_X2 = other.m_X2;
    }
    if (m_Y2 < other.m_Y2) {
        m_Y2 = other.m_Y2;
    }
}

// Grows the box rather than shifting it: the distance to the farther edge becomes the half size,
// so the old extent stays covered. With x from 0 to 10 and the point at 2, hx is 8 and the result
// runs from -6 to 10.
void GeoRect::centerAt(const GeoPos& point) {
    if (*this == WORLD) {
        return;
    }
    const int32_t hx = std::max(wrapSub(m_X2, point.m_X), wrapSub(point.m_X, m_X1));
    const int64_t hy = std::max(int64_t{m_Y2} - point.m_Y, int64_t{point.m_Y} - m_Y1);
    m_X1 = wrapSub(point.m_X, hx);
    m_X2 = wrapAdd(point.m_X, hx);
    m_Y1 = clampToInt32(point.m_Y - hy);
    m_Y2 = clampToInt32(point.m_Y + hy);
}

bool GeoRect::touches(const GeoRect& other) const {
    if (m_Y1 > other.m_Y2 || m_Y2 < other.m_Y1) {
        return false;
    }
    const bool thisCrosses = crossesMeridian();
    const bool otherCrosses = other.crossesMeridian();
    if (thisCrosses && otherCrosses) {
        return true;
    }
    // A crossing box is two pieces, one up to the meridian and one from it, and the other box
    // needs to reach just one. Swapping the roles gives the same pair of comparisons, so one line
    // serves both cases.
    if (thisCrosses || otherCrosses) {
        return other.m_X1 <= m_X2 || other.m_X2 >= m_X1;
    }
    return m_X1 <= other.m_X2 && m_X2 >= other.m_X1;
}

// As touches(), but with strict comparisons: boxes that share only an edge or a corner do not
// count.
bool GeoRect::intersects(const GeoRect& other) const {
    if (m_Y1 >= other.m_Y2 || m_Y2 <= other.m_Y1) {
        return false;
    }
    const bool thisCrosses = crossesMeridian();
    const bool otherCrosses = other.crossesMeridian();
    if (thisCrosses && otherCrosses) {
        return true;
    }
    if (thisCrosses || otherCrosses) {
        return other.m_X1 < m_X2 || other.m_X2 > m_X1;
    }
    return m_X1 < other.m_X2 && m_X2 > other.m_X1;
}

// Cuts this box down to the common part. On an empty result, which includes a mere shared edge,
// the box is reset to GeoRect() and false is returned.
bool GeoRect::intersect(const GeoRect& other) {
    const bool thisCrosses = crossesMeridian();
    const bool otherCrosses = other.crossesMeridian();
    const int32_t a = m_X1;
    const int32_t b = m_X2;
    const int32_t c = other.m_X1;
    const int32_t d = other.m_X2;
    bool empty = false;

    m_Y1 = std::max(m_Y1, other.m_Y1);
    m_Y2 = std::min(m_Y2, other.m_Y2);
    if (m_Y1 >= m_Y2) {
        empty = true;
    } else if (!thisCrosses && !otherCrosses) {
        m_X1 = std::max(a, c);
        m_X2 = std::min(b, d);
        empty = m_X1 >= m_X2;
    } else if (!thisCrosses) {
        // The other covers c up to the meridian and from it up to d.
        const bool eastPiece = c < b;
        const bool westPiece = d > a;
        // If both pieces overlap, neither branch applies and x stays as it is, because one box
        // cannot hold two separate strips. The result then covers more than the exact overlap:
        // -170 to 170 cut with 160 to -160 keeps its full width.
        if (eastPiece && !westPiece) {
            m_X1 = std::max(a, c);
        } else if (westPiece && !eastPiece) {
            m_X2 = std::min(b, d);
        } else if (!eastPiece && !westPiece) {
            empty = true;
        }
    } else if (!otherCrosses) {
        // Here this box has the two pieces, a up to the meridian and from it up to b. The other
        // box lies in the gap, reaches only the east piece (b <= c), only the west piece (a >= d),
        // or both, and then x is kept unchanged.
        if (a >= d && b <= c) {
            empty = true;
        } else if (b <= c) {
            m_X1 = std::max(a, c);
            m_X2 = d;
        } else if (a >= d) {
            m_X1 = c;
            m_X2 = std::min(b, d);
        }
    } else {
        m_X1 = std::max(a, c);
        m_X2 = std::min(b, d);
    }
    if (empty) {
        *this = GeoRect();
        return false;
    }
    return true;
}

bool GeoRect::contains(const GeoRect& other) const {
    if (other.m_Y2 > m_Y2 || other.m_Y1 < m_Y1) {
        return false;
    }
    // A full-width box holds crossing boxes too, which the crossesMeridian() check further down
    // would reject.
    if (m_X1 == kMinX && m_X2 == kMaxX) {
        return true;
    }
    if (crossesMeridian()) {
        if (other.crossesMeridian()) {
            return other.m_X1 >= m_X1 && other.m_X2 <= m_X2;
        }
        return other.m_X1 >= m_X1 || other.m_X2 <= m_X2;
    }
    if (other.crossesMeridian()) {
        return false;
    }
    return other.m_X1 >= m_X1 && other.m_X2 <= m_X2;
}

bool GeoRect::contains(const GeoPos& point, bool lowInclusive, bool highInclusive) const {
    const int64_t low = lowInclusive ? 1 : 0;
    const int64_t high = highInclusive ? 1 : 0;
    // Widening to 64 bits keeps the one-unit shift from overflowing when an edge sits at an int32
    // limit.
    return int64_t{m_X1} - low < point.m_X && point.m_X < int64_t{m_X2} + high && int64_t{m_Y1} - low < point.m_Y &&
           point.m_Y < int64_t{m_Y2} + high;
}

bool GeoRect::isLeftOf(const GeoPos& a, const GeoPos& b) const {
    // One side of a line is convex, so four corners strictly on the left put the whole box there.
    return geo::isLeftOf(a, b, GeoPos(m_X1, m_Y1), false) && geo::isLeftOf(a, b, GeoPos(m_X2, m_Y2), false) &&
           geo::isLeftOf(a, b, GeoPos(m_X2, m_Y1), false) && geo::isLeftOf(a, b, GeoPos(m_X1, m_Y2), false);
}

namespace {

enum class Place { INSIDE, BORDER, OUTSIDE };

// The parameter range of one axis inside [low, high], given the distances
// from the start to both edges; false when the segment runs parallel to the
// axis outside it.
bool clipAxis(bool startOutside, float toLow, float toHigh, float delta, float& from, float& to) {
    // The deltas passed in are whole numbers converted to float, so this catches exactly zero and
    // guards the divisions below.
    if (std::fabs(delta) < 1.1920929e-07f) {
        if (startOutside) {
            return false;
        }
        from = 0.0f;
        to = 1.0f;
        return true;
    }
    // Moving towards lower values, the high edge is met first, so the two swap. Distances 10 and
    // 30 with delta 40 give 0.25 to 0.75, and so do -30 and -10 with delta -40.
    from = (delta > 0 ? toLow : toHigh) / delta;
    to = (delta > 0 ? toHigh : toLow) / delta;
    return true;
}

}  // namespace

// Returns 0 for a miss, 1 for both ends strictly inside, and a higher code for each way of meeting
// the border. The parameters are not written for code 1, nor when an axis rules the segment out.
int GeoRect::clipSegment(const GeoPos& a, const GeoPos& b, float& tMin, float& tMax) const {
    auto place = [this](const GeoPos& p) {
        if (m_X1 < p.m_X && p.m_X < m_X2 && m_Y1 < p.m_Y && p.m_Y < m_Y2) {
            return Place::INSIDE;
        }
        if (m_X1 <= p.m_X && p.m_X <= m_X2 && m_Y1 <= p.m_Y && p.m_Y <= m_Y2) {
            return Place::BORDER;
        }
        return Place::OUTSIDE;
    };
    const Place pa = place(a);
    const Place pb = place(b);
    if (pa == Place::INSIDE && pb == Place::INSIDE) {
        return 1;
    }

    const float dx = static_cast<float>(wrapSub(b.m_X, a.m_X));
    const float dy = static_cast<float>(int64_t{b.m_Y} - a.m_Y);
    float fromX = 0, toX = 0, fromY = 0, toY = 0;
    const bool xOutside = a.m_X < m_X1 || a.m_X > m_X2;
    const bool yOutside = a.m_Y < m_Y1 || a.m_Y > m_Y2;
    // Longitude distances wrap like every x difference, latitudes do not.
    if (!clipAxis(xOutside, static_cast<float>(wrapSub(m_X1, a.m_X)), static_cast<float>(wrapSub(m_X2, a.m_X)), dx,
                  fromX, toX) ||
        !clipAxis(yOutside, static_cast<float>(int64_t{m_Y1} - a.m_Y), static_cast<float>(int64_t{m_Y2} - a.m_Y), dy,
                  fromY, toY)) {
        return 0;
    }
    // The segment is in the box where both axis ranges and 0 to 1 overlap. In a box from 0 to 100
    // on both axes, the segment (-50, 50) to (150, 50) gives 0.25 and 0.75, and code 13.
    tMin = std::max({0.0f, fromX, fromY});
    tMax = std::min({1.0f, toX, toY});
    if (tMin > tMax) {
        return 0;
    }

    const bool axisParallel = a.m_X == b.m_X || a.m_Y == b.m_Y;
    const bool single = tMin == tMax;
    switch (pa) {
        case Place::INSIDE:
            return pb == Place::BORDER ? 3 : 2;
        case Place::BORDER:
            if (pb == Place::INSIDE) {
                return 3;
            }
            if (pb == Place::BORDER) {
                return axisParallel ? 11 : 9;
            }
            return single ? 3 : 4;
        case Place::OUTSIDE:
            if (pb == Place::INSIDE) {
                return 5;
            }
            if (pb == Place::BORDER) {
                return axisParallel ? 12 : (single ? 6 : 7);
            }
            return single ? 10 : (axisParallel ? 13 : 8);
    }
    return 0;
}

bool GeoRect::intersectsSegment(const GeoPos& a, const GeoPos& b) const {
    float tMin = 0;
    float tMax = 0;
    // Both 0 and 1 count as no, so a segment strictly inside the box yields false.
    return clipSegment(a, b, tMin, tMax) > 1;
}

}  // namespace ze::nav::geo
