/*
 * Checks the conversions from doubles to the int32 map units in which 2^32 units make 360 degrees,
 * and the code built on them. Saturating conversions stop at the limits of the type while wrapping
 * ones carry on round the world, so the two part just past INT32_MAX. Tables fix the results at
 * and next to those limits. A final sweep then sends extreme values through text output, grid
 * codes, movement, rectangles and distances, mostly checking bounds that must hold whatever the
 * input.
 */
#include "geo/MapUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo/Angles.h"
#include "geo/GeoFunc.h"
#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"

using namespace ze::nav::geo;

namespace {

// Every ordered comparison with NaN is false, so a range check that only looks for too small or
// too large lets it through; it needs rows of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MapUnits, DegreesTruncateTowardZero) {
    const GeoPos p(10.0, 50.0);
    // One degree is about 11930464.71 units, so 10 degrees is 119304647.11 and loses its fraction.
    // Below zero, -10.5 degrees is -125269879.47 and becomes -125269879, where rounding down would
    // give -125269880.
    EXPECT_EQ(p.m_X, 119304647);
    EXPECT_EQ(p.m_Y, 596523235);
    EXPECT_EQ(degreesToUnits(-10.5), -125269879);
    // Truncation loses up to one unit.
    EXPECT_DOUBLE_EQ(GeoPos(119304647, 0).getLongitude(), 9.999999990686774);
    // 90 degrees is exactly 2^30 units, so nothing is lost on the way back.
    EXPECT_DOUBLE_EQ(GeoPos(0, 1 << 30).getLatitude(), 90.0);
    EXPECT_DOUBLE_EQ(GeoPos(0, 1 << 30).getLatitudeRad(), kPi / 2);
    EXPECT_DOUBLE_EQ(GeoPos(INT32_MIN, 0).getLongitudeRad(), -kPi);
}

// The target CPU saturates out-of-range conversions and turns NaN into 0; this
// one gives INT32_MIN for all of them. Neither may decide.
TEST(MapUnits, SaturatingConversionIsDefinedEverywhere) {
    struct Case {
        double value;
        int32_t expected;
    };
    // 2147483647.9 still truncates into range, and 2147483648.0 is the first value that needs the
    // upper limit. On the negative side -2147483648.9 still fits and -2147483649.0 does not.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.9999, 0},
        {-0.9999, 0},
        {2147483646.9, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MAX},
        {-1e300, INT32_MIN},
        {kInf, INT32_MAX},
        {-kInf, INT32_MIN},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturateToInt32(c.value), c.expected) << c.value;
    }
    // -0.5 truncates to 0, which fits; from -1.0 down the result is held at 0.
    EXPECT_EQ(saturateToUInt32(-0.5), 0u);
    EXPECT_EQ(saturateToUInt32(-1.0), 0u);
    EXPECT_EQ(saturateToUInt32(-1e20), 0u);
    EXPECT_EQ(saturateToUInt32(4294967295.9), UINT32_MAX);
    EXPECT_EQ(saturateToUInt32(4294967296.0), UINT32_MAX);
    EXPECT_EQ(saturateToUInt32(kNaN), 0u);
    EXPECT_EQ(saturateToUInt32(kInf), UINT32_MAX);
    EXPECT_EQ(clampToInt32(int64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(clampToInt32(-(int64_t{1} << 40)), INT32_MIN);
    EXPECT_EQ(clampToInt32(-5), -5);
}

TEST(MapUnits, WrappingConversionGoesRoundTheWorld) {
    struct Case {
        double value;
        int32_t expected;
    };
    // The fraction goes first, then whole turns of 2^32: three turns west and 7.9 more leave -7.
    // 2147483648.0 becomes INT32_MIN here, where saturateToInt32 gives INT32_MAX. Infinities and
    // NaN have no remainder and give 0.
    const Case cases[] = {
        {0.0, 0},
        {-1.5, -1},
        {2147483647.0, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {4294967296.0 + 7, 7},
        {-4294967296.0 * 3 - 7.9, -7},
        {-2147483649.0, INT32_MAX},
        {1e300, 0},  // a multiple of 2^32
        {kInf, 0},
        {-kInf, 0},
        {kNaN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrapToInt32(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(wrapAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrapSub(INT32_MIN, 1), INT32_MAX);
    // The first point is 11 units east of the second across the meridian, which a plain signed
    // subtraction could not hold.
    EXPECT_EQ(wrapSub(INT32_MIN + 5, INT32_MAX - 5), 11);
}

// Degrees truncate, then saturate at the int32 limits, as the target CPU's
// conversion does: longitudes beyond +-180 stop at the meridian instead of
// wrapping round to the other side of the world.
TEST(MapUnits, DegreesSaturateAtTheInt32Limits) {
    struct Case {
        double degrees;
        int32_t expected;
    };
    // 179.99999999 degrees is about 0.12 units short of 2^31, so it truncates to INT32_MAX without
    // saturating, and its negative stops one unit above INT32_MIN.
    const Case cases[] = {
        {180.0, INT32_MAX},
        {-180.0, INT32_MIN},
        {179.99999999, 2147483647},
        {-179.99999999, -2147483647},
        {90.0, 1 << 30},
        {-90.0, -(1 << 30)},
        {1.0, 11930464},
        {-0.0000001, -1},  // -1.19 units
        {-0.00000001, 0},  // -0.12 units
        {360.0, INT32_MAX},
        {540.0, INT32_MAX},
        {-190.0, INT32_MIN},
        {1e12, INT32_MAX},
        {std::numeric_limits<double>::max(), INT32_MAX},
        {std::numeric_limits<double>::lowest(), INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(degreesToUnits(c.degrees), c.expected) << c.degrees;
        int32_t units = 12345;
        // Success depends on the degrees being finite, not on the product: the largest double
        // overflows to infinity once scaled, yet it is accepted and saturates.
        EXPECT_TRUE(degreesToUnits(c.degrees, units)) << c.degrees;
        EXPECT_EQ(units, c.expected) << c.degrees;
    }
    EXPECT_EQ(GeoPos(180.0, 45.0).m_X, INT32_MAX);
    EXPECT_EQ(GeoPos(0.0, kInf).m_Y, INT32_MAX);
    EXPECT_EQ(GeoPos(0.0, -kInf).m_Y, INT32_MIN);
    // The grid square 999999 lies at 199 degrees east.
    EXPECT_EQ(GeoPos::fromMeshCode(999999, 0, 0).m_X, INT32_MAX);
    for (double bad : {kNaN, -kNaN, kInf, -kInf}) {
        int32_t units = 12345;
        EXPECT_FALSE(degreesToUnits(bad, units)) << bad;
        EXPECT_EQ(units, 12345) << "left untouched";
    }
    // The form that returns the units has no way to report a bad value, so NaN becomes 0.
    EXPECT_EQ(degreesToUnits(kNaN), 0);
    EXPECT_EQ(GeoPos(kNaN, kNaN), GeoPos(0, 0));
    // Altitude is held in hundredths of a metre, truncated toward zero and saturated like the
    // angles.
    EXPECT_EQ(GeoPos3D(0.0, 0.0, 12.349).m_Altitude, 1234);
    EXPECT_EQ(GeoPos3D(0.0, 0.0, -12.349).m_Altitude, -1234);
    EXPECT_EQ(GeoPos3D(0.0, 0.0, 1e10).m_Altitude, INT32_MAX);
    EXPECT_EQ(GeoPos3D(0.0, 0.0, kNaN).m_Altitude, 0);
}

// Every path from a double into map units, fed with the inputs that overflow
// or are undefined when converted naively. The sanitizer build runs this and
// reports any undefined conversion or signed overflow; the expectations pin
// down what the results are, identically on every CPU.
TEST(MapUnits, ExtremeInputSweep) {
    const std::vector<double> degrees = {0.0,     -0.0,    179.999999, 180.0,  -180.0,  180.0000001, -180.0000001,
                                         359.9,   -359.9,  540.0,      1e9,    -1e9,    1e300,       -1e300,
                                         89.9999, -89.9999, 90.0,      -90.0,  90.0001, -90.0001,    kInf,
                                         -kInf,   kNaN,    std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    const std::vector<double> metres = {0.0, 1.0, -1.0, 1000.0, 1e7, -1e7, 4e7, 1e12, -1e12, 1e300, kInf, -kInf, kNaN};
    const std::vector<int32_t> units = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 1 << 30,
                                        -(1 << 30), (1 << 30) - 1, 119304647, -125269879};

    int checked = 0;
    for (double lon : degrees) {
        for (double lat : degrees) {
            const GeoPos p(lon, lat);
            // The latitude also serves as the altitude, so that conversion meets the extremes too.
            const GeoPos3D p3(lon, lat, lat);
            EXPECT_EQ(p.m_X, saturateToInt32(lon * kUnitsPerDegree));
            EXPECT_EQ(p3.m_Y, p.m_Y);
            const std::string text = p.toString();
            EXPECT_LE(text.size(), 29u);
            std::string dms;
            appendDms(dms, 'E', 'W', lon);
            EXPECT_FALSE(dms.empty());
            uint32_t code = 0;
            uint16_t ox = 0;
            uint16_t oy = 0;
            wgs84ToMeshCode(lon, lat, code, ox, oy);
            // Outside the valid degrees the call still has to run without undefined conversions,
            // but its offsets are not judged.
            if (std::fabs(lon) <= 180 && std::fabs(lat) <= 90) {
                EXPECT_LE(ox, 10000);
                EXPECT_LE(oy, 10000);
            }

            Wgs84 w;
            w.m_Longitude = lon;
            w.m_Latitude = lat;
            for (double d : metres) {
                const GeoRect box = w.boundingRect(d);
                (void)box;
                Wgs84 moved(w);
                moved.move(d, 45.0);
                EXPECT_LE(moved.toString().size(), 29u);
            }
            ++checked;
        }
    }
    for (int32_t x : units) {
        for (int32_t y : units) {
            // These y values go beyond the poles, which lie at plus and minus 2^30 units. The
            // moved point must still come back between kMinY and kMaxY.
            const GeoPos p(x, y);
            for (double e : metres) {
                for (double n : metres) {
                    const GeoPos moved = movePoint(p, static_cast<float>(e), static_cast<float>(n));
                    EXPECT_GE(moved.m_Y, kMinY);
                    EXPECT_LE(moved.m_Y, kMaxY);
                }
                // wrapAdd keeps the second end defined when x is INT32_MAX; it then lies across
                // the meridian.
                const GeoRect box = segmentBoundingRect(p, GeoPos(wrapAdd(x, 1000), y), e);
                EXPECT_LE(box.m_Y1, box.m_Y2);
            }
            for (int32_t bx : units) {
                for (int32_t by : units) {
                    GeoPos foot(0, 0);
                    // Some rounds pass two equal points, where dividing by a zero length would
                    // show up as NaN.
                    const double d = distanceToSegment(p, GeoPos(bx, by), foot);
                    EXPECT_GE(d, 0.0);
                    EXPECT_FALSE(std::isnan(d));
                    // The corners come unsorted, so y1 may lie above y2. Only the absence of
                    // undefined arithmetic counts for the calls from here on.
                    GeoRect r(x, y, bx, by);
                    r.extend(GeoPos(bx, y));
                    r.centerAt(GeoPos(bx, by));
                    (void)r.center();
                    (void)isLeftOf(p, GeoPos(bx, by), GeoPos(y, x), false);
                    float t0 = 0;
                    float t1 = 0;
                    (void)GeoRect(x, y, bx, by).clipSegment(p, GeoPos(by, bx), t0, t1);
                    (void)distanceToRect(p, GeoRect(bx, by, x, y));
                    (void)maxDistanceToRect(p, GeoRect(bx, by, x, y));
                }
            }
        }
    }
    // 26 values squared, 676 rounds, shows that the outer loops ran in full.
    EXPECT_EQ(checked, static_cast<int>(degrees.size() * degrees.size()));
}
