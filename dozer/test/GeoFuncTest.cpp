#include "geo/GeoFunc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geo/MapUnits.h"

using namespace ze::nav::geo;

namespace {

constexpr int32_t E = INT32_MAX;
constexpr int32_t W = INT32_MIN;
const int32_t kDegree = degreesToUnits(1.0);  // 11930464

}  // namespace

TEST(GeoFunc, FlatDistancesOnTheFortyThousandKilometreEarth) {
    // 40,000 km / 360: not the geodesy's 111132.874 m, a different earth size.
    EXPECT_NEAR(distance(GeoPos(0, 0), GeoPos(0, kDegree)), 111111.104, 0.001);
    EXPECT_NEAR(distance(GeoPos(0, 0), GeoPos(kDegree, 0)), 111111.104, 0.001);
    EXPECT_DOUBLE_EQ(flatDistance(GeoPos(0, 0), GeoPos(3, 4)), 5.0);
    EXPECT_DOUBLE_EQ(flatDistanceSquared(GeoPos(0, 0), GeoPos(3, 4)), 25.0);
    // The x difference wraps at 180 degrees.
    EXPECT_NEAR(distance(GeoPos(179.99, 0.0), GeoPos(-179.99, 0.0)), 2222.229, 0.001);
    EXPECT_NEAR(distance(GeoPos(E, 0), GeoPos(W, 0)), kMetresPerUnit, 1e-12);
    // East-west shrinks with the cosine of the mean absolute latitude.
    EXPECT_NEAR(distance(GeoPos(0.0, 60.0), GeoPos(1.0, 60.0)), 111111.104 * 0.5, 0.01);
    EXPECT_NEAR(distance(GeoPos(0.0, -60.0), GeoPos(1.0, -60.0)), 111111.104 * 0.5, 0.01);
    EXPECT_NEAR(distance(GeoPos(0, -(1 << 30)), GeoPos(E, -(1 << 30))), 0.0, 1e-3);
}

TEST(GeoFunc, DistanceToRectangle) {
    const GeoRect r(0, 0, 1000, 1000);
    struct Case {
        GeoPos point;
        GeoPos nearest;
        GeoPos farthest;
    };
    const Case cases[] = {
        {GeoPos(-100, 500), GeoPos(0, 500), GeoPos(1000, 1000)},
        {GeoPos(-100, -100), GeoPos(0, 0), GeoPos(1000, 1000)},
        {GeoPos(-100, 1100), GeoPos(0, 1000), GeoPos(1000, 0)},
        {GeoPos(1100, 300), GeoPos(1000, 300), GeoPos(0, 1000)},
        {GeoPos(1100, 1000), GeoPos(1000, 1000), GeoPos(0, 0)},
        {GeoPos(400, -50), GeoPos(400, 0), GeoPos(1000, 1000)},
        {GeoPos(600, 1050), GeoPos(600, 1000), GeoPos(0, 0)},
    };
    for (const Case& c : cases) {
        GeoPos nearest;
        GeoPos farthest;
        EXPECT_DOUBLE_EQ(distanceToRect(c.point, r, &nearest), distance(c.point, c.nearest));
        EXPECT_EQ(nearest, c.nearest) << c.point.m_X << " " << c.point.m_Y;
        EXPECT_DOUBLE_EQ(maxDistanceToRect(c.point, r, &farthest), distance(c.point, c.farthest));
        EXPECT_EQ(farthest, c.farthest) << c.point.m_X << " " << c.point.m_Y;
    }
    GeoPos nearest(7, 7);
    EXPECT_EQ(distanceToRect(GeoPos(300, 700), r, &nearest), 0.0);
    EXPECT_EQ(nearest, GeoPos(0, 0));
    GeoPos farthest;
    maxDistanceToRect(GeoPos(300, 700), r, &farthest);
    EXPECT_EQ(farthest, GeoPos(1000, 0));
    EXPECT_NEAR(distanceToRect(GeoPos(-100, 500), r), 100 * kMetresPerUnit, 1e-9);

    // West of a box on the far side of the meridian is the short way round.
    const GeoRect far(W + 100, 0, W + 200, 1000);
    EXPECT_NEAR(distanceToRect(GeoPos(E - 99, 500), far, &nearest), 200 * kMetresPerUnit, 1e-9);
    EXPECT_EQ(nearest, GeoPos(W + 100, 500));
    EXPECT_NEAR(maxDistanceToRect(GeoPos(E - 99, 500), far, &farthest), distance(GeoPos(E - 99, 500), GeoPos(W + 200, 1000)),
                1e-9);
}

TEST(GeoFunc, DistanceToSegment) {
    const GeoPos a(0, 0);
    const GeoPos b(1000, 0);
    struct Case {
        GeoPos point;
        GeoPos foot;
        double units;
    };
    const Case cases[] = {
        {GeoPos(500, 300), GeoPos(500, 0), 300},
        {GeoPos(-400, 300), GeoPos(0, 0), 500},
        {GeoPos(1300, -400), GeoPos(1000, 0), 500},
        {GeoPos(0, 0), GeoPos(0, 0), 0},
    };
    for (const Case& c : cases) {
        GeoPos p = c.point;
        EXPECT_NEAR(distanceToSegment(a, b, p), c.units * kMetresPerUnit, 1e-9);
        EXPECT_EQ(p, c.foot);
    }
    // Zero length: the start.
    GeoPos p(10, 10);
    EXPECT_NEAR(distanceToSegment(a, a, p), std::sqrt(200.0) * kMetresPerUnit, 1e-9);
    EXPECT_EQ(p, a);
    // The foot is truncated, the distance taken from the unrounded foot.
    p = GeoPos(333, 7);
    const double d = distanceToSegment(GeoPos(0, 0), GeoPos(1000, 3), p);
    EXPECT_EQ(p, GeoPos(333, 0));  // the foot is (333.018, 0.999)
    // The perpendicular distance to the line: |1000 x 7 - 3 x 333| / |(1000, 3)|.
    EXPECT_NEAR(d, 6001.0 / std::sqrt(1000009.0) * kMetresPerUnit, 1e-12);
    // Across the meridian the foot wraps to the far side.
    p = GeoPos(W + 50, 100);
    EXPECT_NEAR(distanceToSegment(GeoPos(E - 99, 0), GeoPos(W + 100, 0), p), 100 * kMetresPerUnit, 1e-9);
    EXPECT_EQ(p, GeoPos(W + 50, 0));
}

TEST(GeoFunc, SegmentBoundingRect) {
    const GeoPos a(1000, 2000);
    const GeoPos b(-1000, 5000);
    EXPECT_EQ(segmentBoundingRect(a, b, 0.0), GeoRect(-1000, 2000, 1000, 5000));
    EXPECT_EQ(segmentBoundingRect(a, b, 1.0), GeoRect(-1000, 2000, 1000, 5000));  // shorter than the segment
    // A point segment with a 100 m margin: 50 m in map units each way.
    const GeoPos p(0, 0);
    EXPECT_EQ(segmentBoundingRect(p, p, 100.0), GeoRect(-5368, -5368, 5368, 5368));
    // At 60 degrees the east-west growth doubles.
    const GeoPos north(0.0, 60.0);
    const GeoRect r = segmentBoundingRect(north, north, 100.0);
    EXPECT_EQ(r.m_Y2 - north.m_Y, 5368);
    EXPECT_NEAR(r.m_X2, 10737, 1);
    EXPECT_EQ(r.m_X1, -r.m_X2);
    // At the pole the growth covers the world once round, and no more.
    const GeoPos pole(0, 1 << 30);
    EXPECT_EQ(segmentBoundingRect(pole, GeoPos(2000, 1 << 30), 100.0), GeoRect(W, (1 << 30) - 5368, E, (1 << 30) + 5368));
    const GeoRect nearPole = segmentBoundingRect(GeoPos(0.0, 89.999), GeoPos(0.0, 89.999), 100.0);
    EXPECT_EQ(nearPole.m_X1, -nearPole.m_X2);
    EXPECT_GT(nearPole.m_X2, 300000000);
    const GeoRect closerStill = segmentBoundingRect(GeoPos(1000, degreesToUnits(89.99999)),
                                                    GeoPos(3000, degreesToUnits(89.99999)), 1000.0);
    EXPECT_EQ(closerStill.m_X1, W);
    EXPECT_EQ(closerStill.m_X2, E);
}

TEST(GeoFunc, MovePoint) {
    const GeoPos p(10.0, 50.0);
    const GeoPos north = movePoint(p, 0.0f, 1000.0f);
    EXPECT_EQ(north.m_X, p.m_X);
    EXPECT_EQ(north.m_Y, p.m_Y + 107374);
    const GeoPos east = movePoint(GeoPos(0, 0), 1000.0f, 0.0f);
    EXPECT_EQ(east, GeoPos(107374, 0));
    // x wraps at the meridian; y stops at the poles.
    EXPECT_EQ(movePoint(GeoPos(E - 10, 0), 1.0f, 0.0f), GeoPos(W + 96, 0));
    EXPECT_EQ(movePoint(GeoPos(0, (1 << 30) - 10), 0.0f, 1000.0f), GeoPos(0, 1 << 30));
    EXPECT_EQ(movePoint(GeoPos(0, -(1 << 30) + 10), 0.0f, -1e10f), GeoPos(0, -(1 << 30)));
    // Once round the equator comes back to the start, less the float rounding.
    const GeoPos round = movePoint(GeoPos(0, 0), 40000000.0f + 5.0f, 0.0f);
    EXPECT_LT(std::abs(wrapSub(round.m_X, 0)), 108 * 8);
}

TEST(GeoFunc, IsCounterClockwise) {
    const std::vector<GeoPos> ccw = {GeoPos(0, 0), GeoPos(10, 0), GeoPos(10, 10), GeoPos(0, 10)};
    const std::vector<GeoPos> cw(ccw.rbegin(), ccw.rend());
    EXPECT_TRUE(isCounterClockwise(ccw));
    EXPECT_FALSE(isCounterClockwise(cw));
    std::vector<GeoPos> closed = ccw;
    closed.push_back(ccw.front());
    EXPECT_TRUE(isCounterClockwise(closed));
    EXPECT_TRUE(isCounterClockwise({GeoPos(0, 0), GeoPos(5, 5)}));
    EXPECT_TRUE(isCounterClockwise({}));
    // A ring around the meridian.
    EXPECT_TRUE(isCounterClockwise({GeoPos(E - 10, 0), GeoPos(W + 10, 0), GeoPos(W + 10, 10), GeoPos(E - 10, 10)}));
    EXPECT_FALSE(isCounterClockwise({GeoPos(E - 10, 10), GeoPos(W + 10, 10), GeoPos(W + 10, 0), GeoPos(E - 10, 0)}));
    // The world's extent in both directions.
    EXPECT_TRUE(isCounterClockwise({GeoPos(-(1 << 30), -(1 << 30)), GeoPos(1 << 30, -(1 << 30)),
                                    GeoPos(1 << 30, 1 << 30), GeoPos(-(1 << 30), 1 << 30)}));
}

TEST(GeoFunc, IsLeftOfIsExactAtTheLimits) {
    EXPECT_TRUE(isLeftOf(GeoPos(0, 0), GeoPos(10, 0), GeoPos(5, 1), false));
    EXPECT_FALSE(isLeftOf(GeoPos(0, 0), GeoPos(10, 0), GeoPos(5, -1), true));
    EXPECT_TRUE(isLeftOf(GeoPos(0, 0), GeoPos(10, 0), GeoPos(20, 0), true));
    EXPECT_FALSE(isLeftOf(GeoPos(0, 0), GeoPos(10, 0), GeoPos(20, 0), false));
    // Products near 2^64 that a 64-bit cross product would overflow: the
    // point is one unit left of the diagonal of the whole int32 square.
    EXPECT_TRUE(isLeftOf(GeoPos(W, W), GeoPos(E, E), GeoPos(E - 1, E), false));
    EXPECT_FALSE(isLeftOf(GeoPos(W, W), GeoPos(E, E), GeoPos(E, E - 1), false));
    EXPECT_TRUE(isLeftOf(GeoPos(W, W), GeoPos(E, E), GeoPos(0, 0), true));  // on the diagonal
    EXPECT_FALSE(isLeftOf(GeoPos(W, W), GeoPos(E, E), GeoPos(0, 0), false));
    EXPECT_TRUE(isLeftOf(GeoPos(E, W), GeoPos(W, E), GeoPos(W, W), false));
    EXPECT_FALSE(isLeftOf(GeoPos(E, W), GeoPos(W, E), GeoPos(E, E), false));
}
