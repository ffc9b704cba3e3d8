/*
 * Pins down how a map rectangle behaves when x wraps round the world: relations, intersection,
 * growth, centring and segment clipping. The shared rectangles sit within a few hundred units of
 * the 180 degree meridian, and one that starts just west of it and ends just east of it has x1
 * greater than x2. The larger tests are tables whose loop runs one call per row and labels a
 * failure with the row's text or points. Where the call changes the rectangle in place, the loop
 * works on a copy. Since y does not wrap, crossing is a matter of x alone.
 */
#include "geo/GeoRect.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "geo/MapUnits.h"

using namespace ze::nav::geo;

namespace ze::nav::geo {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints; elsewhere failure messages would not pick it up.
void PrintTo(const GeoRect& r, std::ostream* os) {
    *os << "(" << r.m_X1 << ", " << r.m_Y1 << ", " << r.m_X2 << ", " << r.m_Y2 << ")";
}
// Also reached through PrintToString, which labels the rows of ClipSegmentCodes by their end
// points.
void PrintTo(const GeoPos& p, std::ostream* os) {
    *os << "(" << p.m_X << ", " << p.m_Y << ")";
}
}  // namespace ze::nav::geo

namespace {

// E + 1 would overflow int, so positions past the meridian are written from W instead: W + 100
// lies 101 units east of E.
constexpr int32_t E = INT32_MAX;  // just below +180 degrees
constexpr int32_t W = INT32_MIN;  // -180 degrees

// x1 > x2: across the meridian, from x1 east to x2.
const GeoRect kAcross(E - 100, 0, W + 100, 100);
const GeoRect kNearEast(E - 300, 0, E - 50, 100);   // overlaps the east piece
const GeoRect kNearWest(W + 50, 0, W + 300, 100);   // overlaps the west piece
// Here x1 is below x2, so this box goes the long way round without crossing. It shares two
// separate strips with kAcross: E - 100 to E - 50, and W + 50 to W + 100.
const GeoRect kWide(W + 50, 0, E - 50, 100);        // meets both pieces
const GeoRect kMiddle(-1000, 0, 1000, 100);         // far from the meridian
const GeoRect kAcross2(E - 10, 50, W + 500, 150);   // crosses too, shifted north
const GeoRect kEastOfMeridianEdge(E - 300, 0, E - 100, 100);  // shares the edge x1 of kAcross

}  // namespace

TEST(GeoRect, RelationsAcrossTheMeridian) {
    struct Case {
        const char* what;
        GeoRect a, b;
        // Shared edges are enough for touches, intersects needs shared area, and contains lets the
        // inner box reach the outer edges, so kAcross contains itself. As kAcross ends at y 100, a
        // box starting at y 100 only touches it and one starting at 101 does neither.
        bool touches, intersects, contains;
    };
    // The crossing rectangle appears both as the object and as the argument, because the wrap has
    // to be handled on either side of the call.
    const Case cases[] = {
        {"across / near east", kAcross, kNearEast, true, true, false},
        {"across / near west", kAcross, kNearWest, true, true, false},
        {"across / wide", kAcross, kWide, true, true, false},
        {"across / middle", kAcross, kMiddle, false, false, false},
        {"across / across", kAcross, kAcross2, true, true, false},
        {"across / itself", kAcross, kAcross, true, true, true},
        {"across / shared edge", kAcross, kEastOfMeridianEdge, true, false, false},
        {"across / inside east piece", kAcross, GeoRect(E - 90, 10, E - 10, 90), true, true, true},
        {"across / inside west piece", kAcross, GeoRect(W + 10, 10, W + 90, 90), true, true, true},
        {"across / narrower across", kAcross, GeoRect(E - 50, 10, W + 50, 90), true, true, true},
        {"near east / across", kNearEast, kAcross, true, true, false},
        {"wide / across", kWide, kAcross, true, true, false},
        {"middle / across", kMiddle, kAcross, false, false, false},
        {"world / across", GeoRect::WORLD, kAcross, true, true, true},
        {"across / north of it", kAcross, GeoRect(E - 50, 100, W + 50, 200), true, false, false},
        {"across / far north", kAcross, GeoRect(E - 50, 101, W + 50, 200), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.touches(c.b), c.touches) << c.what;
        EXPECT_EQ(c.a.intersects(c.b), c.intersects) << c.what;
        EXPECT_EQ(c.a.contains(c.b), c.contains) << c.what;
    }
}

TEST(GeoRect, PlainRelations) {
    const GeoRect a(0, 0, 10, 10);
    const GeoRect b(10, 0, 20, 10);
    EXPECT_TRUE(a.touches(b));
    EXPECT_FALSE(a.intersects(b));
    // The overlap is a single unit, 9 to 10 on each axis, which already counts as shared area.
    EXPECT_TRUE(a.intersects(GeoRect(9, 9, 20, 20)));
    EXPECT_TRUE(a.contains(GeoRect(0, 0, 10, 10)));
    // One unit beyond a single edge is enough to lose containment, here at x2 and in the next line
    // at y1.
    EXPECT_FALSE(a.contains(GeoRect(0, 0, 11, 10)));
    EXPECT_FALSE(a.contains(GeoRect(0, -1, 10, 10)));
    EXPECT_FALSE(a.touches(GeoRect(11, 0, 20, 10)));
}

TEST(GeoRect, IntersectAcrossTheMeridian) {
    struct Case {
        const char* what;
        GeoRect a, b;
        // The expected return value. When it is false the rectangle is not left as it was: its
        // four edges become zero.
        bool shared;
        GeoRect result;
    };
    // The two wide rows show that order can matter. One rectangle cannot hold two separate strips,
    // so kAcross cut by kWide stays kAcross, while kWide cut by kAcross stays kWide.
    const Case cases[] = {
        {"disjoint", GeoRect(0, 0, 10, 10), GeoRect(20, 20, 30, 30), false, GeoRect(0, 0, 0, 0)},
        {"plain overlap", GeoRect(0, 0, 10, 10), GeoRect(5, 5, 30, 30), true, GeoRect(5, 5, 10, 10)},
        {"edge only", GeoRect(0, 0, 10, 10), GeoRect(10, 0, 20, 10), false, GeoRect(0, 0, 0, 0)},
        {"across / near east", kAcross, kNearEast, true, GeoRect(E - 100, 0, E - 50, 100)},
        {"across / near west", kAcross, kNearWest, true, GeoRect(W + 50, 0, W + 100, 100)},
        // Two pieces: the result covers both, which is the other unchanged in x.
        {"across / wide", kAcross, kWide, true, kAcross},
        {"across / middle", kAcross, kMiddle, false, GeoRect(0, 0, 0, 0)},
        {"across / across", kAcross, kAcross2, true, GeoRect(E - 10, 50, W + 100, 100)},
        {"near east / across", kNearEast, kAcross, true, GeoRect(E - 100, 0, E - 50, 100)},
        {"near west / across", kNearWest, kAcross, true, GeoRect(W + 50, 0, W + 100, 100)},
        {"wide / across", kWide, kAcross, true, kWide},
        {"middle / across", kMiddle, kAcross, false, GeoRect(0, 0, 0, 0)},
        {"across, no y overlap", kAcross, GeoRect(E - 50, 100, W + 50, 200), false, GeoRect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        GeoRect r = c.a;
        EXPECT_EQ(r.intersect(c.b), c.shared) << c.what;
        EXPECT_EQ(r, c.result) << c.what;
    }
}

TEST(GeoRect, ContainsPointIsHalfOpenOrStrict) {
    const GeoRect r(0, 0, 10, 10);
    // The first flag admits the lower edges x1 and y1, the second the upper edges x2 and y2. With
    // true and false, a point at x 10 belongs to a box that starts at 10 and not to one that ends
    // there, so neighbours do not both claim it.
    EXPECT_TRUE(r.contains(GeoPos(0, 0), true, false));
    EXPECT_FALSE(r.contains(GeoPos(10, 5), true, false));
    EXPECT_FALSE(r.contains(GeoPos(5, 10), true, false));
    EXPECT_TRUE(r.contains(GeoPos(9, 9), true, false));
    EXPECT_FALSE(r.contains(GeoPos(0, 5), false, false));
    EXPECT_TRUE(r.contains(GeoPos(1, 5), false, false));
    EXPECT_TRUE(r.contains(GeoPos(10, 10), true, true));
    EXPECT_FALSE(r.contains(GeoPos(11, 10), true, true));
    // No overflow at the limits of the int32 range.
    EXPECT_TRUE(GeoRect(W, W, E, E).contains(GeoPos(E, W), true, true));
    // The point lies on the x2 and y1 edges at once, so it is inside only when both kinds of edge
    // count.
    EXPECT_FALSE(GeoRect(W, W, E, E).contains(GeoPos(E, W), false, false));
    // Across the meridian no point is inside by this test.
    for (int32_t x : {E - 50, W + 50, E, W, 0}) {
        // No x is both at least E - 100 and at most W + 100, so even E and W, which lie between
        // the edges going east, are outside. A caller with a crossing box needs another test.
        EXPECT_FALSE(kAcross.contains(GeoPos(x, 50), true, false)) << x;
        EXPECT_FALSE(kAcross.contains(GeoPos(x, 50), true, true)) << x;
    }
}

TEST(GeoRect, ExtendByPointAlwaysCoversIt) {
    struct Case {
        const char* what;
        GeoRect box;
        GeoPos point;
        GeoRect result;
    };
    // Worked gap: going east, 1300000000 is 100000000 past the east edge 1200000000 but 1994967296
    // short of the west edge, so x2 moves. For the box from 1000 to -1000, the point -100 is 900
    // from x2 and 1100 from x1, so x2 moves again.
    const Case cases[] = {
        {"inside", GeoRect(0, 0, 10, 10), GeoPos(5, 5), GeoRect(0, 0, 10, 10)},
        {"west", GeoRect(0, 0, 10, 10), GeoPos(-5, 5), GeoRect(-5, 0, 10, 10)},
        {"east", GeoRect(0, 0, 10, 10), GeoPos(15, -5), GeoRect(0, -5, 15, 10)},
        {"north", GeoRect(0, 0, 10, 10), GeoPos(5, 20), GeoRect(0, 0, 10, 20)},
        {"on the west edge", GeoRect(0, 0, 10, 10), GeoPos(0, 5), GeoRect(0, 0, 10, 10)},
        {"on the east edge", GeoRect(0, 0, 10, 10), GeoPos(10, 5), GeoRect(0, 0, 10, 10)},
        // A box just west of the meridian grows east across it.
        {"east over the meridian", GeoRect(E - 100, 0, E - 10, 10), GeoPos(W + 20, 5),
         GeoRect(E - 100, 0, W + 20, 10)},
        {"west over the meridian", GeoRect(W + 10, 0, W + 100, 10), GeoPos(E - 20, 5),
         GeoRect(E - 20, 0, W + 100, 10)},
        {"across, inside west piece", kAcross, GeoPos(W + 5, 5), kAcross},
        {"across, east of it", kAcross, GeoPos(W + 200, 5), GeoRect(E - 100, 0, W + 200, 100)},
        {"across, west of it", kAcross, GeoPos(E - 200, 50), GeoRect(E - 200, 0, W + 100, 100)},
        // The gap between the edges of a box wider than half the world:
        // the nearer edge moves, whichever it is.
        {"gap, nearer the east edge", GeoRect(-1000000000, 0, 1200000000, 10), GeoPos(1300000000, 5),
         GeoRect(-1000000000, 0, 1300000000, 10)},
        {"gap, nearer the west edge", GeoRect(-1000000000, 0, 1200000000, 10), GeoPos(-1100000000, 5),
         GeoRect(-1100000000, 0, 1200000000, 10)},
        {"gap of a box across, nearer east", GeoRect(1000, 0, -1000, 10), GeoPos(-100, 5),
         GeoRect(1000, 0, -100, 10)},
        {"gap of a box across, nearer west", GeoRect(1000, 0, -1000, 10), GeoPos(900, 5),
         GeoRect(900, 0, -1000, 10)},
        {"gap, on the east edge", GeoRect(-1000000000, 0, 1200000000, 10), GeoPos(1200000000, 5),
         GeoRect(-1000000000, 0, 1200000000, 10)},
    };
    for (const Case& c : cases) {
        GeoRect r = c.box;
        r.extend(c.point);
        // The exact result comes first; the checks after it test coverage by itself, so a wrong
        // box typed into the table would show up too. For kAcross and W + 5, the distance east
        // from x1 is 106, within the width of 201.
        EXPECT_EQ(r, c.result) << c.what;
        // Covered: within the x range going east from x1, and the y range.
        EXPECT_LE(static_cast<uint32_t>(wrapSub(c.point.m_X, r.m_X1)), static_cast<uint32_t>(wrapSub(r.m_X2, r.m_X1)))
            << c.what;
        // Plain comparisons are enough for y.
        EXPECT_TRUE(r.m_Y1 <= c.point.m_Y && c.point.m_Y <= r.m_Y2) << c.what;
    }
}

TEST(GeoRect, ExtendByRectangle) {
    struct Case {
        const char* what;
        GeoRect a, b, result;
    };
    const Case cases[] = {
        {"plain", GeoRect(0, 0, 10, 10), GeoRect(5, -5, 20, 5), GeoRect(0, -5, 20, 10)},
        {"inside", GeoRect(0, 0, 10, 10), GeoRect(2, 2, 3, 3), GeoRect(0, 0, 10, 10)},
        {"over the meridian", GeoRect(E - 100, 0, E - 10, 10), GeoRect(W + 10, 0, W + 20, 10),
         GeoRect(E - 100, 0, W + 20, 10)},
        {"across / near west", kAcross, GeoRect(W + 50, 0, W + 300, 200), GeoRect(E - 100, 0, W + 300, 200)},
        {"across / near east", kAcross, kNearEast, GeoRect(E - 300, 0, W + 100, 100)},
    };
    for (const Case& c : cases) {
        GeoRect r = c.a;
        r.extend(c.b);
        EXPECT_EQ(r, c.result) << c.what;
    }
}

TEST(GeoRect, CenterAndCenterAt) {
    EXPECT_EQ(GeoRect(0, 0, 10, 10).center(), GeoPos(5, 5));
    // An odd width puts the midpoint one unit nearer x2.
    EXPECT_EQ(GeoRect(0, 0, 11, 11).center(), GeoPos(6, 5));
    // Half of 11 is taken as 5 and counted back from x2, giving 6 above and -5 here. The y
    // midpoint truncates toward zero instead, giving 5 and -5.
    EXPECT_EQ(GeoRect(-11, -11, 0, 0).center(), GeoPos(-5, -5));
    EXPECT_EQ(GeoRect(W, W, E, E).center(), GeoPos(0, 0));
    // A crossing box rounds the other way: the width is 201, and its half, 100, is counted from
    // x1, so the centre is E and not W.
    EXPECT_EQ(kAcross.center(), GeoPos(E, 50));
    EXPECT_EQ(GeoRect(E - 300, 0, W + 100, 0).center(), GeoPos(E - 100, 0));

    GeoRect r(0, 0, 10, 20);
    // The new box is symmetric about the point and reaches its farthest old edge. From x 2 the
    // edges are 2 and 8 away, giving -6 to 10; from y 5 they are 5 and 15 away, giving -10 to 20.
    r.centerAt(GeoPos(2, 5));
    EXPECT_EQ(r, GeoRect(-6, -10, 10, 20));
    // Still covering what it covered.
    r.centerAt(GeoPos(100, 100));
    EXPECT_EQ(r, GeoRect(-6, -10, 206, 210));
    GeoRect near(E - 10, 0, E, 10);
    // The far edge is 10 units west of E, so the box also reaches 10 units east, to W + 9, and
    // becomes a crossing one.
    near.centerAt(GeoPos(E, 5));
    EXPECT_EQ(near, GeoRect(E - 10, 0, W + 9, 10));
    GeoRect world = GeoRect::WORLD;
    world.centerAt(GeoPos(1000, 1000));
    EXPECT_EQ(world, GeoRect::WORLD);
}

TEST(GeoRect, IsLeftOfNeedsAllCorners) {
    const GeoRect r(10, 10, 20, 20);
    // The line runs north at x 30 with the whole box to its west. Reversing the direction puts the
    // box on the right, and a line through x 15 has corners on both sides.
    EXPECT_TRUE(r.isLeftOf(GeoPos(30, 0), GeoPos(30, 100)));
    EXPECT_FALSE(r.isLeftOf(GeoPos(30, 100), GeoPos(30, 0)));
    EXPECT_FALSE(r.isLeftOf(GeoPos(15, 0), GeoPos(15, 100)));
    EXPECT_FALSE(r.isLeftOf(GeoPos(20, 0), GeoPos(20, 100)));  // corners on the line
}

TEST(GeoRect, ClipSegmentCodes) {
    const GeoRect r(0, 0, 100, 100);
    struct Case {
        GeoPos a, b;
        int code;
        float tMin, tMax;  // not checked for 0 and 1
    };
    // The fractions run from a to b: from x -50 to 150 the segment is 200 long, enters at x 0
    // after 50 units, 0.25, and leaves at x 100 after 150, 0.75. A segment that only grazes a
    // corner has both fractions equal.
    const Case cases[] = {
        {GeoPos(-50, 50), GeoPos(150, 50), 13, 0.25f, 0.75f},
        {GeoPos(50, 50), GeoPos(150, 50), 2, 0.0f, 0.5f},
        {GeoPos(-50, -50), GeoPos(150, 150), 8, 0.25f, 0.75f},
        {GeoPos(20, 20), GeoPos(30, 30), 1, 0, 0},
        {GeoPos(-50, 150), GeoPos(150, 150), 0, 0, 0},
        {GeoPos(-50, 0), GeoPos(0, 50), 6, 1.0f, 1.0f},  // meets the corner only
        {GeoPos(150, 50), GeoPos(50, 50), 5, 0.5f, 1.0f},
        {GeoPos(0, 50), GeoPos(50, 50), 3, 0.0f, 1.0f},
        {GeoPos(50, 50), GeoPos(100, 50), 3, 0.0f, 1.0f},
        {GeoPos(0, 0), GeoPos(100, 0), 11, 0.0f, 1.0f},
        {GeoPos(0, 50), GeoPos(50, 100), 9, 0.0f, 1.0f},
        {GeoPos(-50, 0), GeoPos(50, 0), 12, 0.5f, 1.0f},
        {GeoPos(-50, 150), GeoPos(50, 100), 6, 1.0f, 1.0f},
        {GeoPos(-50, 50), GeoPos(100, 50), 12, 1.0f / 3, 1.0f},
        {GeoPos(-50, 25), GeoPos(100, 100), 7, 1.0f / 3, 1.0f},
        {GeoPos(0, 50), GeoPos(-50, 50), 3, 0.0f, 0.0f},
        {GeoPos(0, 50), GeoPos(-50, 60), 3, 0.0f, 0.0f},
        {GeoPos(100, 50), GeoPos(150, 60), 3, 0.0f, 0.0f},
        {GeoPos(50, 100), GeoPos(150, 100), 4, 0.0f, 0.5f},
        {GeoPos(50, 100), GeoPos(150, 90), 4, 0.0f, 0.5f},
        {GeoPos(-50, 50), GeoPos(50, 150), 10, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        // Lies outside 0 to 1, so an output that was not written can be told from a real fraction.
        float tMin = -9;
        float tMax = -9;
        EXPECT_EQ(r.clipSegment(c.a, c.b, tMin, tMax), c.code) << ::testing::PrintToString(c.a) << " "
                                                                 << ::testing::PrintToString(c.b);
        if (c.code == 1) {
            EXPECT_EQ(tMin, -9);  // not written
        } else if (c.code != 0) {
            EXPECT_FLOAT_EQ(tMin, c.tMin) << ::testing::PrintToString(c.a);
            EXPECT_FLOAT_EQ(tMax, c.tMax) << ::testing::PrintToString(c.a);
        }
        // Code 1, a segment wholly inside that meets no edge, does not count as intersecting;
        // neither does 0.
        EXPECT_EQ(r.intersectsSegment(c.a, c.b), c.code > 1);
    }
}

TEST(GeoRect, ClipSegmentAcrossTheMeridian) {
    // A segment from just west of 180 degrees to just east of -180 is 200
    // units long, and meets a box on the far side like any other.
    const GeoRect box(W + 10, 0, W + 50, 100);
    float tMin = 0;
    float tMax = 0;
    // The start is 110 units west of the edge W + 10 and 150 west of W + 50, so the fractions are
    // 110 / 200 and 150 / 200.
    EXPECT_EQ(box.clipSegment(GeoPos(E - 99, 50), GeoPos(W + 100, 50), tMin, tMax), 13);
    EXPECT_FLOAT_EQ(tMin, 0.55f);
    EXPECT_FLOAT_EQ(tMax, 0.75f);
}
