/*
 * Measures distances on integer map units and derives boxes, moved points and orientation from
 * them, treating the earth as locally flat. The distance code takes longitude differences through
 * wrapSub, so they go the short way round, while latitudes are widened before subtraction because
 * they do not wrap. Lengths stay in map units until a final scaling to metres. The test for the
 * side of a line instead uses exact, unwrapped integer differences.
 */
#include "geo/GeoFunc.h"

#include <cmath>
#include <cstdlib>

namespace ze::nav::geo {

double flatDistanceSquared(const GeoPos& a, const GeoPos& b) {
    const double dx = wrapSub(b.m_X, a.m_X);
    const double dy = static_cast<double>(b.m_Y) - a.m_Y;
    // The sum of both latitudes times half a radian per unit is their mean. Absolute values keep
    // the hemispheres from cancelling: 60 north and 60 south give cos 60 = 0.5, not cos 0 = 1.
    const double c = std::cos((std::fabs(static_cast<double>(a.m_Y)) + std::fabs(static_cast<double>(b.m_Y))) *
                              kHalfRadiansPerUnit);
    return dy * dy + (dx * c) * (dx * c);
}

double flatDistance(const GeoPos& a, const GeoPos& b) {
    return std::sqrt(flatDistanceSquared(a, b));
}

double distance(const GeoPos& a, const GeoPos& b) {
    return flatDistance(a, b) * kMetresPerUnit;
}

namespace {

enum class Side { WEST, EAST, WITHIN };

// Both differences can be positive when the point is nearly opposite the rectangle; the nearer
// edge then wins, and a tie goes to EAST. For a box from 10 to 20 degrees and a point at -163,
// toWest is 173 and toEast wraps from -183 to 177, so the side is WEST.
Side sideOf(const GeoPos& point, const GeoRect& rect) {
    const int32_t toWest = wrapSub(rect.m_X1, point.m_X);
    const int32_t toEast = wrapSub(point.m_X, rect.m_X2);
    if (toWest > 0 && (toWest < toEast || toEast < 0)) {
        return Side::WEST;
    }
    return toEast > 0 ? Side::EAST : Side::WITHIN;
}

// The edge farther from y inside [m_Y1, m_Y2], or the far edge outside it.
int32_t fartherY(int32_t y, const GeoRect& rect) {
    if (y <= rect.m_Y1) {
        return rect.m_Y2;
    }
    if (y >= rect.m_Y2) {
        return rect.m_Y1;
    }
    // Widened because two latitudes can be 2^31 units apart, one more than int32 holds. A tie
    // picks the north edge.
    return int64_t{rect.m_Y2} - y >= int64_t{y} - rect.m_Y1 ? rect.m_Y2 : rect.m_Y1;
}

}  // namespace

double distanceToRect(const GeoPos& point, const GeoRect& rect, GeoPos* nearest) {
    GeoPos n;
    switch (sideOf(point, rect)) {
        case Side::WEST:
            // Beside the box the nearest point lies on the facing edge, with the point's latitude
            // clamped to the box; past a corner it is the corner itself.
            n = GeoPos(rect.m_X1, point.m_Y <= rect.m_Y1 ? rect.m_Y1 : point.m_Y >= rect.m_Y2 ? rect.m_Y2 : point.m_Y);
            break;
        case Side::EAST:
            n = GeoPos(rect.m_X2, point.m_Y <= rect.m_Y1 ? rect.m_Y1 : point.m_Y < rect.m_Y2 ? point.m_Y : rect.m_Y2);
            break;
        case Side::WITHIN:
            if (point.m_Y < rect.m_Y1) {
                n = GeoPos(point.m_X, rect.m_Y1);
            } else if (point.m_Y > rect.m_Y2) {
                n = GeoPos(point.m_X, rect.m_Y2);
            } else {
                if (nearest != nullptr) {
                    *nearest = GeoPos(0, 0);
                }
                return 0.0;
            }
            break;
    }
    if (nearest != nullptr) {
        *nearest = n;
    }
    return distance(point, n);
}

double maxDistanceToRect(const GeoPos& point, const GeoRect& rect, GeoPos* farthest) {
    GeoPos f;
    switch (sideOf(point, rect)) {
        case Side::WEST:
            // From outside, the farthest corner is on the opposite edge.
            f = GeoPos(rect.m_X2, fartherY(point.m_Y, rect));
            break;
        case Side::EAST:
            f = GeoPos(rect.m_X1, fartherY(point.m_Y, rect));
            break;
        case Side::WITHIN: {
            // llabs takes a 64-bit value, so a wrapped difference of -2^31 still has a magnitude.
            // Ties below go to the east and north edges.
            const int64_t east = std::llabs(wrapSub(rect.m_X2, point.m_X));
            const int64_t west = std::llabs(wrapSub(point.m_X, rect.m_X1));
            int32_t y = 0;
            if (point.m_Y < rect.m_Y1) {
                y = rect.m_Y2;
            } else if (point.m_Y > rect.m_Y2) {
                y = rect.m_Y1;
            } else {
                y = std::llabs(int64_t{rect.m_Y2} - point.m_Y) >= std::llabs(int64_t{point.m_Y} - rect.m_Y1) ? rect.m_Y2
                                                                                                    : rect.m_Y1;
            }
            f = GeoPos(east >= west ? rect.m_X2 : rect.m_X1, y);
            break;
        }
    }
    if (farthest != nullptr) {
        *farthest = f;
    }
    return distance(point, f);
}

// Projects the point onto the segment with both vectors taken from a and reversed, so the signs
// cancel. Products of x carry the cosine twice, hence c2. On the equator, with a = (0, 0), b =
// (100, 0) and point = (30, 40), along is 3000 and lengthSquared 10000, so t = 0.3, the foot is
// (30, 0) and the distance 40 units.
double distanceToSegment(const GeoPos& a, const GeoPos& b, GeoPos& point) {
    const double c = std::cos((static_cast<double>(a.m_Y) + b.m_Y) * kHalfRadiansPerUnit);
    const double c2 = c * c;
    const double ux = wrapSub(a.m_X, b.m_X);
    const double uy = static_cast<double>(a.m_Y) - b.m_Y;
    const double wx = wrapSub(a.m_X, point.m_X);
    const double wy = static_cast<double>(a.m_Y) - point.m_Y;
    const double lengthSquared = uy * uy + c2 * ux * ux;
    const double along = wy * uy + c2 * wx * ux;

    GeoPos nearest;
    double dx = 0;
    double dy = 0;
    // Testing for zero length first keeps the division below defined when a equals b.
    if (lengthSquared == 0 || along <= 0) {
        nearest = a;
        dx = wrapSub(a.m_X, point.m_X);
        dy = static_cast<double>(a.m_Y) - point.m_Y;
    } else if (along >= lengthSquared) {
        nearest = b;
        dx = wrapSub(b.m_X, point.m_X);
        dy = static_cast<double>(b.m_Y) - point.m_Y;
    } else {
        const double t = along / lengthSquared;
        // Beyond 2^31 the foot has crossed the meridian: it wraps like every x.
        nearest = GeoPos(wrapToInt32(a.m_X - t * ux), saturateToInt32(a.m_Y - t * uy));
        // From the unrounded foot, relative to the point so that the wrap
        // cannot show.
        dx = t * ux - wx;
        dy = t * uy - wy;
    }
    point = nearest;
    return std::sqrt(dy * dy + c2 * dx * dx) * kMetresPerUnit;
}

GeoRect segmentBoundingRect(const GeoPos& a, const GeoPos& b, double margin) {
    GeoRect rect(std::min(a.m_X, b.m_X), std::min(a.m_Y, b.m_Y), std::max(a.m_X, b.m_X), std::max(a.m_Y, b.m_Y));
    const double length = distance(a, b);
    // Written as a negated test so that a NaN margin also returns the plain box. With a length of
    // 60 m and a margin of 100 m, r becomes 0.5 * sqrt(10000 - 3600) = 40 m in units. That also
    // covers the ellipse's tips, which reach only 50 - 30 = 20 m past the ends.
    if (!(margin > 0 && margin > length)) {
        return rect;
    }
    // The semi-minor axis of the ellipse with foci a and b and major axis margin.
    const double r = 0.5 * std::sqrt(margin * margin - length * length) * kUnitsPerMetre;
    // The end farther from the equator has the smaller cosine, so it gives the larger east-west
    // growth.
    const double c = std::cos(std::max(std::fabs(static_cast<double>(a.m_Y)), std::fabs(static_cast<double>(b.m_Y))) *
                              kRadiansPerUnit);
    const int32_t growY = saturateToInt32(r);
    // Near the poles the east-west growth exceeds half the world.
    const int32_t growX = c == 0 ? INT32_MAX : saturateToInt32(r / c);
    // Computed in 64 bits, since an edge plus its growth can leave int32. The edges stop at the
    // int32 limits, not at the poles.
    rect.m_Y1 = clampToInt32(int64_t{rect.m_Y1} - growY);
    rect.m_Y2 = clampToInt32(int64_t{rect.m_Y2} + growY);
    if (int64_t{rect.m_X2} - rect.m_X1 + 2 * int64_t{growX} >= (int64_t{1} << 32)) {
        // Growing both edges past each other would leave a sliver on the far
        // side of the world instead of all of it.
        rect.m_X1 = kMinX;
        rect.m_X2 = kMaxX;
    } else {
        // Wrapping may leave m_X1 above m_X2, which is how GeoRect expresses a box across the
        // meridian.
        rect.m_X1 = wrapSub(rect.m_X1, growX);
        rect.m_X2 = wrapAdd(rect.m_X2, growX);
    }
    return rect;
}

GeoPos movePoint(const GeoPos& point, float east, float north) {
    const double y = point.m_Y + north * kUnitsPerMetre;
    int32_t newY = 0;
    if (y > kMaxY) {
        newY = kMaxY;
    } else if (y < kMinY) {
        newY = kMinY;
    } else {
        newY = saturateToInt32(y);
    }
    // Uses the cosine of the starting latitude, not of newY. At 60 degrees, 10 m east is 1073.7 /
    // 0.5 = 2147 units.
    const double dx = east * kUnitsPerMetre / std::cos(std::fabs(static_cast<double>(point.m_Y)) * kRadiansPerUnit);
    return GeoPos(wrapAdd(point.m_X, wrapToInt32(dx)), newY);
}

bool isCounterClockwise(const std::vector<GeoPos>& ring) {
    const size_t n = ring.size();
    if (n < 3) {
        return true;
    }
    double lowest = ring[0].m_Y;
    for (const GeoPos& p : ring) {
        lowest = std::min(lowest, static_cast<double>(p.m_Y));
    }
    // Trapezoids over the lowest latitude; doubles hold every product of
    // coordinates within the world exactly enough for the sign.
    auto term = [lowest](const GeoPos& from, const GeoPos& to) {
        // Twice the area between the edge and the lowest latitude, positive when heading east. A
        // counter-clockwise ring runs west along its top, so its sum is negative: the square
        // (0,0), (10,0), (10,10), (0,10) gives 20 * -10 = -200. A ring without area sums to 0 and
        // counts as clockwise.
        return (from.m_Y - lowest + to.m_Y - lowest) * static_cast<double>(wrapSub(to.m_X, from.m_X));
    };
    double sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        sum += term(ring[i], ring[i + 1]);
    }
    if (ring[0] != ring[n - 1]) {
        sum += term(ring[n - 1], ring[0]);
    }
    return sum < 0;
}

namespace {

// A product of two differences of int32 values: up to 2^64 in magnitude, so
// held as sign and unsigned magnitude.
struct Product {
    // Each factor is at most 2^32 - 1 in magnitude, so the unsigned product fits. Zero is never
    // marked negative; otherwise compare would rank 0 * -5 below 0.
    Product(int64_t a, int64_t b)
        : negative((a < 0) != (b < 0) && a != 0 && b != 0),
          magnitude(static_cast<uint64_t>(a < 0 ? -a : a) * static_cast<uint64_t>(b < 0 ? -b : b)) {}
    bool negative;
    uint64_t magnitude;
};

// The sign of p - q.
int compare(const Product& p, const Product& q) {
    if (p.negative != q.negative) {
        return p.negative ? -1 : 1;
    }
    if (p.magnitude == q.magnitude) {
        return 0;
    }
    const bool larger = p.magnitude > q.magnitude;
    // Between two negatives the larger magnitude is the smaller value: -6 against -4 gives -1.
    return larger != p.negative ? 1 : -1;
}

}  // namespace

bool isLeftOf(const GeoPos& a, const GeoPos& b, const GeoPos& point, bool collinear) {
    // The two halves of the cross product of b - a and point - a, compared rather than subtracted
    // to avoid overflow. For a = (0, 0), b = (10, 0) and point (5, 3) they are 30 and 0, so the
    // point is left. If a equals b, both are 0 and the collinear answer applies.
    const Product first(int64_t{b.m_X} - a.m_X, int64_t{point.m_Y} - a.m_Y);
    const Product second(int64_t{b.m_Y} - a.m_Y, int64_t{point.m_X} - a.m_X);
    const int cross = compare(first, second);
    if (cross == 0) {
        return collinear;
    }
    return cross > 0;
}

}  // namespace ze::nav::geo
