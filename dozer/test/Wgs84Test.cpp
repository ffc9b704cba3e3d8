#include "geo/Wgs84.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geo/Angles.h"
#include "geo/Polyline.h"
#include "version/Version.h"
#include "test/Wgs84At.h"

using namespace ze::nav::geo;
using ze::test::at;

TEST(Wgs84, Ellipsoid) {
    const Wgs84 p;
    EXPECT_DOUBLE_EQ(p.getRadius(), 6367444.657);
    EXPECT_DOUBLE_EQ(p.getSemiMajorAxis(), 6378137.0);
    EXPECT_DOUBLE_EQ(p.getSemiMinorAxis(), 6356752.314);
    EXPECT_DOUBLE_EQ(p.getEccentricity(), 0.08181919131086947);
    EXPECT_EQ(p.getDatumShiftX(), 0.0);
    EXPECT_EQ(p.getDatumShiftY(), 0.0);
    EXPECT_EQ(p.getDatumShiftZ(), 0.0);
    EXPECT_EQ(p.m_Longitude, 0.0);
    EXPECT_EQ(p.m_Latitude, 0.0);
    EXPECT_EQ(p.m_Altitude, 0.0);
}

TEST(Wgs84, FromMapUnits) {
    const Wgs84 p(GeoPos(119304647, -(1 << 30)));
    EXPECT_DOUBLE_EQ(p.m_Longitude, 119304647 * 8.381903171539307e-8);
    EXPECT_DOUBLE_EQ(p.m_Latitude, -90.0);
    EXPECT_EQ(p.m_Altitude, 0.0);
    EXPECT_DOUBLE_EQ(Wgs84(GeoPos(INT32_MIN, 0)).m_Longitude, -180.0);
}

TEST(Wgs84, LibraryTagsAreRegistered) {
    using namespace ze::base::version;
    // Both registrars run in any program that uses the positions, each once.
    for (const char* name : {"zebase", "dozer"}) {
        int found = 0;
        for (unsigned i = 0; i < Version::getTagCount(); ++i) {
            const TagInfo& tag = Version::getTag(i);
            if (tag.m_Name != name) {
                continue;
            }
            ++found;
            EXPECT_EQ(Version::toString(tag), std::string("LIBRARY: ") + name + " | " + Version::getBuildDate() + " " +
                                                  Version::getBuildTime() + " | Revision:0000000 Tag:dummy-dirty");
            EXPECT_EQ(tag.m_Description, "");
        }
        EXPECT_EQ(found, 1) << name;
    }
}

TEST(Wgs84, Distances) {
    const double degree = 6367444.657 * kPi / 180;
    EXPECT_NEAR(degree, 111132.874203171, 1e-6);
    EXPECT_NEAR(at(0, 0).distance(at(0, 1)), 111132.874203171, 1e-6);
    EXPECT_NEAR(at(0, 0).distance(at(1, 0)), 111132.874203171, 1e-6);
    EXPECT_NEAR(at(10, 50).distance(at(10.001, 50.001)), 132.1111, 1e-4);
    EXPECT_EQ(at(10, 50).distance(at(10, 50)), 0.0);
    // No wrap at 180 degrees: the long way round.
    EXPECT_NEAR(at(179.99, 0).distance(at(-179.99, 0)), 359.98 * degree, 1e-3);
    // Near a pole the cosine is tiny, the distance finite.
    EXPECT_NEAR(at(0, 90).distance(at(180, 90)), 0.0, 1e-6);
    EXPECT_TRUE(std::isfinite(at(0, 89.9999999).distance(at(100, 90))));

    double east = 0;
    double north = 0;
    at(10, 50).offsetTo(at(10.001, 50.001), east, north);
    EXPECT_NEAR(north, 0.001 * degree, 1e-9);
    EXPECT_NEAR(east, 0.001 * degree * std::cos(50.0005 * kPi / 180), 1e-9);
}

TEST(Wgs84, OffsetInHeadingFrame) {
    const Wgs84 origin = at(10, 50);
    Wgs84 ahead = origin;
    ahead.move(100, 30);
    double lateral = 0;
    double longitudinal = 0;
    origin.offsetInHeadingFrame(ahead, 30, lateral, longitudinal);
    EXPECT_NEAR(lateral, 0.0, 1e-3);
    EXPECT_NEAR(longitudinal, 100.0, 1e-3);
    // Due east is to the right of a northbound heading.
    origin.offsetInHeadingFrame(at(10.001, 50), 0, lateral, longitudinal);
    EXPECT_GT(lateral, 71.0);
    EXPECT_NEAR(longitudinal, 0.0, 1e-9);
    origin.offsetInHeadingFrame(at(10.001, 50), 180, lateral, longitudinal);
    EXPECT_LT(lateral, -71.0);
}

TEST(Wgs84, Bearings) {
    struct Case {
        Wgs84 from, to;
        double degrees;
        double tolerance;
    };
    const Case cases[] = {
        {at(0, 0), at(1, 1), 44.9989, 1e-4},
        {at(0, 0), at(-1, -1), 224.9989, 1e-4},
        {at(0, 0), at(1, -1), 135.0011, 1e-4},
        {at(0, 0), at(-1, 1), 315.0011, 1e-4},
        {at(5, 5), at(5, 5), 0.0, 0.0},
        {at(0, 0), at(1, 0), 90.0, 0.0},
        {at(0, 0), at(-1, 0), 270.0, 0.0},
        {at(0, 0), at(0, 1), 0.0, 0.0},
        {at(0, 0), at(0, -1), 180.0, 0.0},
        // The long way round: pointing away from the short one.
        {at(179.99, 0), at(-179.99, 0), 270.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.from.bearing(c.to), c.degrees, c.tolerance) << c.to.toString();
        EXPECT_NEAR(c.from.bearingRad(c.to), c.degrees * kPi / 180, c.tolerance + 1e-15) << c.to.toString();
    }
    EXPECT_EQ(at(0, 0).bearingRad(at(1, 0)), 1.5707963267948966);
    EXPECT_EQ(at(0, 0).bearingRad(at(-1, 0)), 4.71238898038469);
}

TEST(Wgs84, Move) {
    Wgs84 p = at(10, 50, 7);
    p.move(1000, 90);
    EXPECT_NEAR(p.m_Longitude, 10.013998772532565, 1e-12);
    EXPECT_NEAR(p.m_Latitude, 50.0, 1e-12);
    EXPECT_EQ(p.m_Altitude, 7);
    // Move and bearing agree; distance is the moved distance.
    for (double heading : {0.0, 30.0, 135.0, 200.0, 315.0}) {
        Wgs84 q = at(10, 50);
        q.move(500, heading);
        EXPECT_NEAR(at(10, 50).bearing(q), heading, 0.01) << heading;
        EXPECT_NEAR(at(10, 50).distance(q), 500, 0.01) << heading;
    }
    Wgs84 m = at(10, 50);
    m.moveBy(-1000, 2000);
    EXPECT_NEAR(m.m_Latitude, 50 + 2000 / 6367444.657 * 57.29577951308232, 1e-12);
    EXPECT_NEAR(m.m_Longitude, 10 - 1000 / 6367444.657 / std::cos(50 * kDegToRad) * 57.29577951308232, 1e-12);
    // At the pole the longitude jumps by huge amounts, as the cosine is tiny.
    Wgs84 pole = at(0, 90);
    pole.moveBy(1, 0);
    EXPECT_GT(std::fabs(pole.m_Longitude), 1e9);
    EXPECT_TRUE(std::isfinite(pole.m_Longitude));
}

TEST(Wgs84, BoundingRect) {
    const GeoRect r = at(10, 50).boundingRect(1000);
    EXPECT_EQ(r, GeoRect(119186551, 596447325, 119422742, 596599145));
    // The corners lie on the diagonals: the half-side is 1000 / sqrt(2) m.
    EXPECT_NEAR((r.m_Y2 - r.m_Y1) / 2.0 / 11930464.711111112 * 111132.874203171, 1000 / std::sqrt(2.0), 0.1);
}

// Edges beyond +-180 degrees (near the meridian, or near a pole where a few
// metres east are many degrees) saturate at the int32 limits: the box stops
// at the meridian and still holds its own centre.
TEST(Wgs84, BoundingRectStopsAtTheMeridian) {
    const GeoRect edge = at(179.999, 0).boundingRect(1000);
    EXPECT_FALSE(edge.crossesMeridian());
    EXPECT_EQ(edge.m_X2, INT32_MAX);
    EXPECT_GT(edge.m_X1, INT32_MAX - 100000);
    EXPECT_EQ(at(-179.999, 0).boundingRect(1000).m_X1, INT32_MIN);

    const Wgs84 polar = at(-166.285, 89.9999999);
    const GeoRect wide = polar.boundingRect(1000000);
    EXPECT_EQ(wide.m_X1, INT32_MIN);
    EXPECT_EQ(wide.m_X2, INT32_MAX);
    EXPECT_TRUE(wide.contains(GeoPos(polar.m_Longitude, polar.m_Latitude), true, true));
}

TEST(Wgs84, ProjectOnSegment) {
    const Wgs84 a = at(10, 50);
    Wgs84 b = a;
    b.move(1000, 90);
    Wgs84 p = a;
    p.move(400, 90);
    p.move(30, 0);
    Wgs84 projected;
    double foot = 0;
    const double along = a.projectOnSegment(b, p, -1.0, projected, foot);
    EXPECT_NEAR(along, 400, 0.01);
    EXPECT_NEAR(foot, 30, 0.01);
    EXPECT_EQ(projected.m_Altitude, 0.0);

    // Beyond the end: an offset above the segment length, on the extended line.
    Wgs84 beyond = a;
    beyond.move(1500, 90);
    beyond.move(-20, 0);
    EXPECT_NEAR(a.projectOnSegment(b, beyond, -1.0, projected, foot), 1500, 0.05);
    EXPECT_NEAR(foot, 20, 0.01);
    // Before the start: negative.
    EXPECT_NEAR(a.projectOnSegment(b, at(9.99, 50), -1.0, projected, foot), -714.3, 0.5);

    // Zero length: the point itself.
    const Wgs84 q = at(11, 51, 9);
    EXPECT_EQ(a.projectOnSegment(a, q, -1.0, projected, foot), 0.0);
    EXPECT_EQ(foot, 0.0);
    EXPECT_EQ(projected.m_Longitude, 11);
    EXPECT_EQ(projected.m_Latitude, 51);
    EXPECT_EQ(projected.m_Altitude, 9);

    // A heading 45 degrees off the segment moves the abeam point by the foot
    // distance: forward when the point is to the right and the vehicle turns right.
    Wgs84 right = a;
    right.move(400, 90);
    right.move(30, 180);
    const Wgs84 start = at(10, 50, 3);
    const double abeam = start.projectOnSegment(b, right, 135, projected, foot);
    EXPECT_NEAR(abeam, 430, 0.05);
    EXPECT_NEAR(foot, 30, 0.01);
    EXPECT_EQ(projected.m_Altitude, 3);
    EXPECT_NEAR(start.distance(projected), 430, 0.05);
    // To the left: backward.
    EXPECT_NEAR(a.projectOnSegment(b, p, 135, projected, foot), 370, 0.05);
}

TEST(Wgs84, TextForm) {
    EXPECT_EQ(at(139.7671, 35.6812).toString(), "139.767100 35.681200");
    // Cut at 29 characters.
    EXPECT_EQ(at(1e30, 1).toString().size(), 29u);
}

TEST(Wgs84, ExtrapolateFromStandstill) {
    Wgs84 p = at(10, 50);
    float heading = -1;
    float speed = -1;
    p.extrapolate(1000, 90.0f, 10.0f, 0.0f, 3.0f, &heading, &speed);
    EXPECT_EQ(p.m_Longitude, 10);
    EXPECT_EQ(p.m_Latitude, 50);
    EXPECT_FLOAT_EQ(heading, 92.0f);  // one 200 ms step of 10 degrees per second
    EXPECT_EQ(speed, 0.0f);
}

TEST(Wgs84, ExtrapolateMoves) {
    Wgs84 p = at(10, 50);
    float heading = -1;
    float speed = -1;
    p.extrapolate(1000, 350.0f, 20.0f, 10.0f, 1.0f, &heading, &speed);
    EXPECT_FLOAT_EQ(heading, 10.0f);  // through north
    EXPECT_FLOAT_EQ(speed, 11.0f);
    // 10.5 m on average for a second, turning from 350 through north.
    EXPECT_NEAR(at(10, 50).distance(p), 10.5, 0.1);
    // The mean of the five step headings 350, 354, 358, 2 and 6.
    EXPECT_LT(absAngleDifference(at(10, 50).bearing(p), 358.0), 0.5);
    Wgs84 q = at(10, 50);
    q.extrapolate(0, 0, 0, 10, 0);
    EXPECT_EQ(q.m_Latitude, 50);
    // Braking: below 4 m/s the deceleration shrinks with the speed, which then
    // halves every step and never quite reaches 0.
    Wgs84 r = at(10, 50);
    r.extrapolate(10000, 0.0f, 0.0f, 10.0f, -10.0f, &heading, &speed);
    EXPECT_GT(speed, 0.0f);
    EXPECT_LT(speed, 1e-12f);
    // 1.8 + 1.4 + 1.0 + 0.6, then 0.15 of each step's speed 2, 1, 0.5 ...
    EXPECT_NEAR(at(10, 50).distance(r), 5.4, 0.01);
}
