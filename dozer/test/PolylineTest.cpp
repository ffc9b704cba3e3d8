#include "geo/Polyline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geo/Angles.h"
#include "test/Wgs84At.h"

using namespace ze::nav::geo;
using ze::test::at;

namespace {

Wgs84 moved(const Wgs84& from, double distance, double heading) {
    Wgs84 p = from;
    p.move(distance, heading);
    return p;
}

// East 1000 m, then north 1000 m, from (10, 50).
struct LShape : ::testing::Test {
    Wgs84 a = at(10, 50);
    Wgs84 b = moved(a, 1000, 90);
    Wgs84 c = moved(b, 1000, 0);
    Polyline line = {a, b, c};
    Wgs84 nearest;
    double offset = -7;
    double foot = -7;
    double distance = -7;
    double bearing = -7;
};

}  // namespace

TEST_F(LShape, NearestPointWithoutHeading) {
    const Wgs84 p = moved(moved(b, 300, 0), 40, 90);
    const double cost = nearestPointOnPolyline(line, p, -1.0, nearest, offset, foot, distance, bearing);
    EXPECT_NEAR(offset, 1300, 0.1);
    EXPECT_NEAR(distance, 40, 0.01);
    EXPECT_NEAR(foot, 40, 0.01);
    EXPECT_NEAR(bearing, 0.0, 0.01);
    EXPECT_NEAR(cost, 1600, 1);
    EXPECT_NEAR(nearest.distance(moved(b, 300, 0)), 0, 0.05);
}

TEST_F(LShape, HeadingDifferenceWeighsLikeMetres) {
    // 10 m north of the first leg's middle, heading 80: 10 degrees off the
    // first leg (cost 10^2 plus about 10^2 metres), 80 off the second, which
    // is also 500 m away.
    const Wgs84 p = moved(moved(a, 500, 90), 10, 0);
    double cost = nearestPointOnPolyline(line, p, 80.0, nearest, offset, foot, distance, bearing);
    EXPECT_NEAR(bearing, 90, 0.01);
    EXPECT_NEAR(foot, 10, 0.01);
    // Abeam for the heading: the point is left of the leg, so back by
    // tan(-10 degrees) x 10 m, which is forward.
    EXPECT_NEAR(offset, 500 + std::tan(10 * kDegToRad) * 10, 0.01);
    EXPECT_NEAR(distance, std::hypot(10.0, std::tan(10 * kDegToRad) * 10), 0.01);
    EXPECT_NEAR(cost, 100 + distance * distance, 0.01);
    // Near the corner, heading 10: the second leg wins on heading although
    // its foot is 20 m away.
    const Wgs84 q = moved(moved(b, 20, 270), 10, 0);
    cost = nearestPointOnPolyline(line, q, 10.0, nearest, offset, foot, distance, bearing);
    EXPECT_NEAR(bearing, 0, 0.01);
    EXPECT_NEAR(foot, 20, 0.05);
    EXPECT_LT(cost, 80 * 80);
}

TEST_F(LShape, TooFewPoints) {
    for (const Polyline& few : {Polyline{}, Polyline{a}}) {
        EXPECT_EQ(nearestPointOnPolyline(few, a, -1.0, nearest, offset, foot, distance, bearing), 9.9e100);
        EXPECT_EQ(bearing, -1.0);
        EXPECT_EQ(offset, 0.0);
        EXPECT_EQ(foot, 0.0);
        EXPECT_EQ(distance, 0.0);
        EXPECT_EQ(nearest.m_Longitude, 0.0);
        EXPECT_EQ(nearest.m_Latitude, 0.0);
    }
    Wgs84 point = a;
    double b2 = -7;
    EXPECT_FALSE(pointOnPolyline(Polyline{a}, 10, point, b2));
    EXPECT_EQ(b2, -7);
    // Only a vanishing segment.
    EXPECT_FALSE(pointOnPolyline(Polyline{a, a}, 0, point, b2));
    EXPECT_EQ(nearestPointOnPolyline(Polyline{a, a}, a, -1.0, nearest, offset, foot, distance), 9.9e100);
}

TEST_F(LShape, ShortSegmentsAreSkipped) {
    const Polyline withDuplicates = {a, a, b, b, c};
    const Wgs84 p = moved(moved(b, 300, 0), 40, 90);
    nearestPointOnPolyline(withDuplicates, p, -1.0, nearest, offset, foot, distance, bearing);
    EXPECT_NEAR(offset, 1300, 0.1);
    Wgs84 point;
    double heading = 0;
    ASSERT_TRUE(pointOnPolyline(withDuplicates, 1300, point, heading));
    EXPECT_NEAR(point.distance(moved(b, 300, 0)), 0, 0.01);
    EXPECT_NEAR(polylineLength(withDuplicates), 2000, 0.01);
}

TEST_F(LShape, WindowLimitsTheSearch) {
    // Near the corner, but asked around the second leg only.
    const Wgs84 p = moved(moved(a, 990, 90), 5, 180);
    double cost = nearestPointOnPolylineAround(line, p, -1.0, nearest, offset, foot, distance, 100, 1500.0);
    // 5 m before the second leg's start and 10 m beside it.
    EXPECT_NEAR(offset, 995, 0.05);
    EXPECT_NEAR(cost, 100 + 25, 0.1);
    cost = nearestPointOnPolylineAround(line, p, -1.0, nearest, offset, foot, distance, 100, 500.0);
    EXPECT_NEAR(offset, 990, 0.05);
    EXPECT_NEAR(cost, 25, 0.1);
    // Window 0 looks everywhere.
    nearestPointOnPolylineAround(line, p, -1.0, nearest, offset, foot, distance, 0, 1500.0);
    EXPECT_NEAR(offset, 990, 0.05);
}

TEST_F(LShape, PointOnPolyline) {
    struct Case {
        double along;
        Wgs84 expected;
        double bearing;
    };
    const Case cases[] = {
        {0, a, 90},
        {250, moved(a, 250, 90), 90},
        {999.5, moved(a, 999.5, 90), 90},
        {1000.5, moved(b, 0.5, 0), 0},
        {1999, moved(b, 999, 0), 0},
        // Beyond the end and before the start the end segments extend.
        {2500, moved(b, 1500, 0), 0},
        {-100, moved(a, -100, 90), 90},
    };
    for (const Case& k : cases) {
        Wgs84 point;
        double heading = -1;
        ASSERT_TRUE(pointOnPolyline(line, k.along, point, heading)) << k.along;
        EXPECT_NEAR(point.distance(k.expected), 0, 0.01) << k.along;
        EXPECT_NEAR(heading, k.bearing, 0.01) << k.along;
    }
    EXPECT_NEAR(polylineLength(line), 2000, 0.01);
    EXPECT_EQ(polylineLength(Polyline{}), 0.0);
}
