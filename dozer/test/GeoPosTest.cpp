/*
 * Checks the text forms of a position, the conversion between the Tokyo datum and WGS84, and the
 * mesh codes that number grid squares. The conversions are mostly tested as round trips, with
 * formulas or fixed values beside them so that two matching errors cannot cancel out. The last
 * test ties mesh codes to GeoRect, whose corners and centre must agree with the codes.
 */
#include "geo/GeoPos.h"

#include <gtest/gtest.h>

#include <string>

#include "geo/GeoRect.h"

using namespace ze::nav::geo;

TEST(GeoPos, TextForms) {
    const GeoPos tokyo(139.7671, 35.6812);
    EXPECT_EQ(tokyo.toString(), "139.767100 35.681200");
    EXPECT_EQ(tokyo.toDmsString(), "139\u00b046'2\"E, 35\u00b040'52\"N");
    EXPECT_EQ(GeoPos(-0.5, -33.25).toDmsString(), "0\u00b030'0\"W, 33\u00b015'0\"S");
    EXPECT_EQ(GeoPos(INT32_MIN, -(1 << 30)).toString(), "-180.000000 -90.000000");
}

TEST(GeoPos, DmsRoundsToTheNearestSecond) {
    struct Case {
        double degrees;
        const char* text;
    };
    // Rounding applies to the total seconds: 0.99999 degrees is 3599.964 seconds, which becomes
    // 3600 and so a full degree, never 60 seconds.
    const Case cases[] = {
        {0.0, "0\u00b00'0\"E"},
        {-0.0, "0\u00b00'0\"E"},
        {1.0 / 7200, "0\u00b00'1\"E"},    // half a second rounds away from zero
        {-1.0 / 7200, "0\u00b00'1\"W"},
        {0.99999, "1\u00b00'0\"E"},       // seconds carry into minutes and degrees
        {179.5, "179\u00b030'0\"E"},
        {-12.0 - 34.0 / 60 - 56.0 / 3600, "12\u00b034'56\"W"},
    };
    for (const Case& c : cases) {
        // The prefix shows that appendDms adds to the string and does not replace it.
        std::string text = "at ";
        appendDms(text, 'E', 'W', c.degrees);
        EXPECT_EQ(text, std::string("at ") + c.text) << c.degrees;
    }
}

TEST(GeoPos, TokyoDatumRoundTrips) {
    double lon = 0;
    double lat = 0;
    tokyoToWgs84(139.7671, 35.6812, lon, lat);
    EXPECT_NEAR(lon, 139.7671 * 0.999916957 + 35.6812 * -4.6038e-05 + 0.01004, 1e-12);
    EXPECT_NEAR(lat, 35.6812 * 0.99989305 + 139.7671 * 1.7464e-05 + 0.0046017, 1e-12);
    // About 12 seconds east and north in Tokyo.
    EXPECT_NEAR((lon - 139.7671) * 3600, -11.6, 0.5);
    EXPECT_NEAR((lat - 35.6812) * 3600, 11.6, 0.5);
    double backLon = 0;
    double backLat = 0;
    wgs84ToTokyo(lon, lat, backLon, backLat);
    EXPECT_NEAR(backLon, 139.7671, 1e-12);
    EXPECT_NEAR(backLat, 35.6812, 1e-12);

    const GeoPos p = GeoPos::fromTokyo(139.7671, 35.6812);
    EXPECT_EQ(p, GeoPos(lon, lat));
    p.toTokyo(backLon, backLat);
    // The tolerance is wider than the 1e-12 above because a GeoPos holds whole map units, about
    // 8.4e-8 degrees each.
    EXPECT_NEAR(backLon, 139.7671, 1e-7);
    EXPECT_NEAR(backLat, 35.6812, 1e-7);
}

TEST(GeoPos, MeshCodesRoundTrip) {
    struct Case {
        uint32_t code, ox, oy;
        uint32_t expectedCode;
        uint16_t expectedX, expectedY;
    };
    // A carry runs from the last two digits into the leading pairs. In 533945 the 4 and 5 become 5
    // and 6, while in 533977 both sevens return to 0 and 53 and 39 become 54 and 40.
    const Case cases[] = {
        {533945, 0, 0, 533945, 0, 0},
        {533945, 5000, 5000, 533945, 5000, 5000},
        {533945, 1234, 9876, 533945, 1234, 9876},
        // The north-east corner is the next square's south-west corner.
        {533945, 10000, 10000, 533956, 0, 0},
        // Across the last column and row: to the next degree square.
        {533977, 10000, 10000, 544000, 0, 0},
        {362377, 9999, 1, 362377, 9999, 1},
    };
    for (const Case& c : cases) {
        double lon = 0;
        double lat = 0;
        meshCodeToWgs84(c.code, c.ox, c.oy, lon, lat);
        uint32_t code = 0;
        uint16_t ox = 0;
        uint16_t oy = 0;
        wgs84ToMeshCode(lon, lat, code, ox, oy);
        EXPECT_EQ(code, c.expectedCode) << c.code << " " << c.ox << " " << c.oy;
        EXPECT_EQ(ox, c.expectedX) << c.code;
        EXPECT_EQ(oy, c.expectedY) << c.code;
    }
    // 533945: 35 deg 40', 139 deg 37.5' on the Tokyo datum.
    double lon = 0;
    double lat = 0;
    meshCodeToWgs84(533945, 0, 0, lon, lat);
    double lonTokyo = 0;
    double latTokyo = 0;
    wgs84ToTokyo(lon, lat, lonTokyo, latTokyo);
    // The code splits into 53, 39, 4 and 5. Longitude is 100 + 39 + 5 / 8 = 139.625, and latitude
    // is 53 / 1.5 + 4 / 12, about 35.6667.
    EXPECT_NEAR(lonTokyo, 139.625, 1e-12);
    EXPECT_NEAR(latTokyo, 53.0 / 1.5 + 4.0 / 12, 1e-12);
}

TEST(GeoPos, MeshCodeOutsideTheGridIsZero) {
    // West of 100 degrees east and south of the equator: unsigned truncation
    // gives 0 for every part.
    uint32_t code = 1;
    uint16_t ox = 1;
    uint16_t oy = 1;
    // The outputs start at 1, so the zeros prove that the call writes them.
    wgs84ToMeshCode(-10.0, -10.0, code, ox, oy);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ox, 0u);
    EXPECT_EQ(oy, 0u);
}

TEST(GeoPos, MeshCodeRectangle) {
    const GeoRect r = GeoRect::fromMeshCode(533945);
    EXPECT_EQ(GeoPos(r.m_X1, r.m_Y1), GeoPos::fromMeshCode(533945, 0, 0));
    // Offsets of 10000 reach the square's far corner, which is the origin of the diagonal
    // neighbour, so adjoining squares share it without a gap.
    EXPECT_EQ(GeoPos(r.m_X2, r.m_Y2), GeoPos::fromMeshCode(533956, 0, 0));
    uint32_t code = 0;
    uint16_t ox = 0;
    uint16_t oy = 0;
    r.center().toMeshCode(code, ox, oy);
    EXPECT_EQ(code, 533945u);
    // The centre is halved in whole map units and converted back, so it may miss the exact middle
    // offset slightly.
    EXPECT_NEAR(ox, 5000, 2);
    EXPECT_NEAR(oy, 5000, 2);
}
