/*
 * Tests how an area or a point of interest answers questions about a position: car park nearness,
 * links a POI lies on, and whether a point is inside an area. The geometry is checked from the
 * bottom up: boxContains and crossesRay on single boxes and segments, partContains on whole
 * outlines, then LocalMapArea::contains, where box and parts act together. Separate tests build
 * areas from a message and from map units and read them back through the other form. Larger sets
 * of cases are tables run through one loop, with a text for each row that is printed when it
 * fails. The tests share just a builder and a unit step, so they do not depend on their order.
 */
#include "LocalMap/LocalMapArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "LocalMap/AreaGeometry.h"
#include "LocalMap/LocalMapPoi.h"
#include "geo/MapUnits.h"
#include "test/LocalMapFakes.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::test::at;

namespace {

// An area straight from map units: one part over all points, the box given.
LocalMapArea areaOf(const GeoRect& box, const std::vector<GeoPos>& points, uint32_t type = 0,
                    uint32_t offset = 0, uint32_t count = 0xFFFF) {
    // The type argument goes to the part, where it selects how the outline is read. The area's own
    // type, header.m_Type, is left at its default.
    AreaGeometryHeader header;
    header.m_SouthWest = GeoPos(box.m_X1, box.m_Y1);
    header.m_NorthEast = GeoPos(box.m_X2, box.m_Y2);
    AreaPart part;
    part.m_Type = type;
    part.m_Offset = static_cast<uint16_t>(offset);
    // The default count of 0xFFFF is larger than any point list used here. It works as "all
    // points" because a count beyond the list ends at the last point, which PartTests checks.
    part.m_Count = static_cast<uint16_t>(count);
    return LocalMapArea(ze::test::areaId(1, 2, 3), header, points, {part});
}

constexpr int32_t kM = 1000000;  // a convenient map-unit step (about 9 km)

}  // namespace

// A POI is near when it is a car park and the distance is strictly below the radius. Each row
// changes one of these conditions, so a failing row points at the condition that broke.
TEST(LocalMapPoi, Nearness) {
    const LocalMap::Poi carPark = ze::test::poiMessage(ze::test::poiId(4), LocalMap::POI_TYPE_CAR_PARK, {13.0, 52.0});
    const LocalMap::Poi other = ze::test::poiMessage(ze::test::poiId(5), LocalMap::POI_TYPE_OTHER, {13.0, 52.0});
    ze::nav::geo::Wgs84 tenMetres = at(13.0, 52.0);
    tenMetres.move(10.0, 30.0);
    // The radius for the boundary row is measured back instead of written as 10.0, because a moved
    // position can come out a rounding error away from ten metres. With a literal the row could
    // fall on either side of the strict comparison.
    const double exact = at(13.0, 52.0).distance(tenMetres);
    struct Case {
        const char* what;
        // A reference, so the messages have to be declared before the table and outlive it.
        const LocalMap::Poi& poi;
        ze::nav::geo::Wgs84 position;
        double radius;
        bool near;
    };
    // The not-a-number row guards the way the comparison is written. Every ordered comparison with
    // NaN is false, so "distance < radius" gives not near, while a negated "distance >= radius"
    // would report the car park as near.
    const Case cases[] = {
        {"car park within the radius", carPark, tenMetres, 50, true},
        {"car park exactly at the radius", carPark, tenMetres, exact, false},
        {"car park beyond the radius", carPark, tenMetres, 9, false},
        {"another type, however close", other, at(13.0, 52.0), 50, false},
        {"a position that is not a number", carPark, at(std::nan(""), 52.0), 50, false},
    };
    for (const Case& c : cases) {
        const LocalMapPoi poi(c.poi);
        EXPECT_EQ(poi.isNear(c.position, c.radius), c.near) << c.what;
    }
}

TEST(LocalMapPoi, LinksAndParts) {
    Base::Position position;
    ze::test::setPosition(position, {13.0, 52.0});
    // The second link id has just the top bit of 64 set. It would be lost if ids were narrowed to
    // 32 bits on their way into or out of the message.
    const LocalMapPoi poi(ze::test::poiId(7, 3), 1, position, {11, 0x8000000000000000ull});
    EXPECT_EQ(poi.getPoiId().id(), 7);
    EXPECT_EQ(poi.getPoiId().update_region(), 3u);
    EXPECT_EQ(poi.getType(), 1);
    EXPECT_EQ(poi.getPosition().latitude(), 52.0);
    EXPECT_TRUE(poi.isOnLink(11));
    EXPECT_TRUE(poi.isOnLink(0x8000000000000000ull));
    EXPECT_FALSE(poi.isOnLink(12));
    EXPECT_EQ(poi.getPoi().link_ids_size(), 2);

    // Absent fields read as defaults.
    const LocalMapPoi bare{LocalMap::Poi()};
    EXPECT_EQ(bare.getPoiId().id(), 0);
    EXPECT_EQ(bare.getPosition().longitude(), 0.0);
}

TEST(LocalMapArea, FromMessage) {
    // The id 70000 does not fit in 16 bits (it would become 4464), so the check below shows that
    // the area id keeps its width, unlike the offset and the indices of a part.
    LocalMap::Area m = ze::test::areaMessage(ze::test::areaId(9, 0x4000, 70000), 62,
                                             {{13.0, 52.0}, {13.01, 52.0}, {13.01, 52.01}, {13.0, 52.01}});
    m.set_script("{\"enter\":1}");
    Base::PolygonPart& part = *m.mutable_polygon()->mutable_parts(0);
    part.set_offset(0x10001);  // low 16 bits kept
    // The indices are narrowed like the offset and end up in a set: 3, 0x10001, 3 become 3, 1, 3
    // and are read back as {1, 3}, sorted and without the duplicate.
    part.add_indices(3);
    part.add_indices(0x10001);
    part.add_indices(3);
    const LocalMapArea area(m);
    EXPECT_EQ(area.getAreaId().id(), 70000u);
    EXPECT_EQ(area.getType(), 62u);
    EXPECT_EQ(area.getScript(), "{\"enter\":1}");
    // The cast truncates, so the box edge has to be converted from degrees the same way. Rounding
    // to the nearest unit could differ by one and fail here.
    EXPECT_EQ(area.getBoundingBox().m_X1, static_cast<int32_t>(13.0 * ze::nav::geo::kUnitsPerDegree));
    ASSERT_EQ(area.getPoints().size(), 4u);
    // GeoPos built from doubles takes degrees; built from integers, as in the other tests, it
    // takes map units. Writing 13 for 13.0 would therefore mean a quite different place.
    EXPECT_EQ(area.getPoints()[2], GeoPos(13.01, 52.01));
    ASSERT_EQ(area.getParts().size(), 1u);
    EXPECT_EQ(area.getParts()[0].m_Offset, 1u);
    EXPECT_EQ(area.getParts()[0].m_Count, 4u);
    EXPECT_EQ(area.getParts()[0].m_Indices, (std::set<uint16_t>{1, 3}));

    // A message without a box or polygon: the zero box, nothing inside.
    const LocalMapArea bare{LocalMap::Area()};
    EXPECT_EQ(bare.getBoundingBox(), GeoRect());
    EXPECT_FALSE(bare.contains(GeoPos(0, 0)));
}

// The opposite direction to FromMessage: map units go in, and the message built from them has to
// carry degrees, the area type in value_2 and the part type as the protobuf enum.
TEST(LocalMapArea, FromGeometry) {
    AreaGeometryHeader header;
    header.m_Type = 174;
    header.m_SouthWest = GeoPos(10 * kM, 20 * kM);
    header.m_NorthEast = GeoPos(12 * kM, 22 * kM);
    AreaPart part;
    part.m_Type = 1;
    part.m_Count = 2;
    // Given out of order on purpose: the set sorts them, so the first index in the message is 2,
    // not 5.
    part.m_Indices = {5, 2};
    const std::vector<GeoPos> points = {GeoPos(10 * kM, 20 * kM), GeoPos(12 * kM, 22 * kM)};
    const LocalMapArea area(ze::test::areaId(1, 2, 3), header, points, {part});
    const LocalMap::Area& m = area.getMessage();
    EXPECT_EQ(m.value_2(), 174u);
    EXPECT_DOUBLE_EQ(m.bounding_box().north_east().longitude(), 12 * kM * ze::nav::geo::kDegreesPerUnit);
    ASSERT_EQ(m.polygon().points_size(), 2);
    EXPECT_DOUBLE_EQ(m.polygon().points(1).latitude(), 22 * kM * ze::nav::geo::kDegreesPerUnit);
    ASSERT_EQ(m.polygon().parts_size(), 1);
    EXPECT_EQ(m.polygon().parts(0).type(), Base::PolygonPart::TYPE_STRIP);
    EXPECT_EQ(m.polygon().parts(0).count(), 2u);
    EXPECT_EQ(m.polygon().parts(0).indices_size(), 2);
    EXPECT_EQ(m.polygon().parts(0).indices(0), 2u);
    // The points are kept as given; the box comes back from the degrees
    // within a unit.
    EXPECT_EQ(area.getPoints(), points);
    // One unit of tolerance, because the edge goes from units to degrees and back. If 12000000
    // comes back as 11999999.999..., truncation gives 11999999.
    EXPECT_NEAR(area.getBoundingBox().m_X2, 12 * kM, 1);
}

// The low flag decides whether a point on the low edge counts as inside, the high flag does the
// same for the high edge. With both off the test is strict.
TEST(AreaGeometry, BoxContains) {
    const GeoRect box(10, 20, 30, 40);
    // The west edge is numerically greater than the east edge, which is how a box across the
    // antimeridian is expressed. It covers a narrow band of about 20 units, not the rest of the
    // world.
    const GeoRect wrapping(ze::nav::geo::kMaxX - 10, 20, ze::nav::geo::kMinX + 10, 40);
    struct Case {
        const char* what;
        GeoRect box;
        GeoPos point;
        bool low;
        bool high;
        bool inside;
    };
    // In the wrapping box, low and high follow the direction from west to east, not the size of
    // the numbers: kMinX + 10 is the high edge and is left out, kMaxX - 10 is the low edge and is
    // let in. The zero box stays empty even with low edges included, since its one point also lies
    // on the excluded high edges.
    const Case cases[] = {
        {"interior", box, GeoPos(15, 25), false, false, true},
        {"west edge, strict", box, GeoPos(10, 25), false, false, false},
        {"west edge, low edges included", box, GeoPos(10, 25), true, false, true},
        {"east edge, high edges excluded", box, GeoPos(30, 25), true, false, false},
        {"north edge, high edges included", box, GeoPos(15, 40), false, true, true},
        {"across the antimeridian, west of it", wrapping, GeoPos(ze::nav::geo::kMaxX - 5, 25), false, false, true},
        {"across the antimeridian, east of it", wrapping, GeoPos(ze::nav::geo::kMinX + 5, 25), false, false, true},
        {"across the antimeridian, outside", wrapping, GeoPos(0, 25), false, false, false},
        {"across the antimeridian, on the east edge", wrapping, GeoPos(ze::nav::geo::kMinX + 10, 25), true, false,
         false},
        {"across the antimeridian, on the west edge", wrapping, GeoPos(ze::nav::geo::kMaxX - 10, 25), true, false,
         true},
        {"across the antimeridian, north of it", wrapping, GeoPos(ze::nav::geo::kMaxX - 5, 45), false, false, false},
        {"the zero box holds nothing", GeoRect(), GeoPos(0, 0), true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxContains(c.box, c.point, c.low, c.high), c.inside) << c.what;
    }
}

// Each segment is tested against two rays from the same point, one going west (true) and one going
// east (false).
TEST(AreaGeometry, RayCrossings) {
    const GeoPos p(100, 100);
    struct Case {
        const char* what;
        GeoPos c;
        GeoPos d;
        bool west;
        bool east;
    };
    // A segment counts its lower end but not its upper end, so a corner passed on the way up is
    // counted once, not twice, and horizontal segments drop out. For the slanted row, the segment
    // reaches latitude 100 at x = 150 * 100 / 201, about 74.6, which is west of 100.
    const Case cases[] = {
        {"vertical segment west of the point", GeoPos(50, 0), GeoPos(50, 200), true, false},
        {"vertical segment east of the point", GeoPos(150, 0), GeoPos(150, 200), false, true},
        {"the point on a sloping segment counts both ways", GeoPos(0, 0), GeoPos(200, 200), true, true},
        {"a segment ending at the point's latitude from below", GeoPos(50, 0), GeoPos(50, 100), false, false},
        {"a segment starting at the point's latitude going up", GeoPos(50, 100), GeoPos(50, 200), true, false},
        {"along the ray never counts", GeoPos(0, 100), GeoPos(90, 100), false, false},
        {"wholly north", GeoPos(0, 101), GeoPos(50, 300), false, false},
        {"reversed direction counts alike", GeoPos(50, 200), GeoPos(50, 0), true, false},
        {"slanted, crossing west of the point", GeoPos(0, 0), GeoPos(150, 201), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crossesRay(c.c, c.d, p, true), c.west) << c.what;
        EXPECT_EQ(crossesRay(c.c, c.d, p, false), c.east) << c.what;
    }
    // Across the antimeridian: a vertical segment just east of it lies east
    // of a point just west of it.
    const GeoPos west(ze::nav::geo::kMaxX - 100, 0);
    // About 200 units east of the point across the antimeridian, although its x is numerically far
    // smaller. Comparing raw coordinates would put the segment on the west side and swap both
    // results.
    const GeoPos c(ze::nav::geo::kMinX + 100, -50);
    const GeoPos d(ze::nav::geo::kMinX + 100, 50);
    EXPECT_TRUE(crossesRay(c, d, west, false));
    EXPECT_FALSE(crossesRay(c, d, west, true));
    // The extremes of the coordinates do not overflow: pole to pole, half the
    // world apart.
    EXPECT_TRUE(crossesRay(GeoPos(ze::nav::geo::kMinX, ze::nav::geo::kMinY),
                           GeoPos(ze::nav::geo::kMinX, ze::nav::geo::kMaxY), GeoPos(0, 0), true));
}

// partContains decides by parity: an odd number of crossings along the ray means inside. The rows
// concentrate on corners level with the point, where a wrong count flips the answer, and on
// offsets and counts that do not fit the list.
TEST(AreaGeometry, PartTests) {
    // A square of side 10 kM and a triangle with its western apex at
    // (10 kM, 15 kM).
    const std::vector<GeoPos> square = {GeoPos(10 * kM, 10 * kM), GeoPos(20 * kM, 10 * kM), GeoPos(20 * kM, 20 * kM),
                                        GeoPos(10 * kM, 20 * kM)};
    // From (25 kM, 15 kM) going west, the eastern side counts once. At the apex the side from
    // above counts by its lower end and the side from below does not count by its upper end, so
    // the total is two: outside. From (15 kM, 15 kM) just the apex lies west, so the total is one:
    // inside.
    const std::vector<GeoPos> triangle = {GeoPos(10 * kM, 15 * kM), GeoPos(20 * kM, 10 * kM),
                                          GeoPos(20 * kM, 20 * kM)};
    // A strip of pairs: bottom side P0, P2, top side P1, P3.
    const std::vector<GeoPos> strip = {GeoPos(10 * kM, 10 * kM), GeoPos(10 * kM, 20 * kM), GeoPos(30 * kM, 10 * kM),
                                       GeoPos(30 * kM, 20 * kM)};
    // Around the prime meridian.
    const std::vector<GeoPos> meridian = {GeoPos(-5 * kM, 10 * kM), GeoPos(5 * kM, 10 * kM), GeoPos(5 * kM, 20 * kM),
                                          GeoPos(-5 * kM, 20 * kM)};
    struct Case {
        const char* what;
        const std::vector<GeoPos>& points;
        uint32_t offset;
        uint32_t count;
        PartShape shape;
        GeoPos point;
        bool inside;
    };
    // A strip has the sides P0-P2 and P1-P3 and is closed by a cap at either end. At (20 kM, 15
    // kM) the ray west meets the start cap at 10 kM: one crossing, inside. At (35 kM, 15 kM) it
    // meets both caps: outside. A two-point ring is not closed back to its start, as the same
    // segment counted twice would always cancel out.
    const Case cases[] = {
        {"inside a ring", square, 0, 4, PartShape::Ring, GeoPos(15 * kM, 15 * kM), true},
        {"outside a ring", square, 0, 4, PartShape::Ring, GeoPos(25 * kM, 15 * kM), false},
        {"level with the apex, east of the triangle", triangle, 0, 3, PartShape::Ring, GeoPos(25 * kM, 15 * kM),
         false},
        {"level with the apex, inside the triangle", triangle, 0, 3, PartShape::Ring, GeoPos(15 * kM, 15 * kM), true},
        {"level with the square's top corner, east of it", square, 0, 4, PartShape::Ring, GeoPos(25 * kM, 20 * kM),
         false},
        {"a two-point ring is one segment, met west of the point", square, 1, 2, PartShape::Ring,
         GeoPos(25 * kM, 15 * kM), true},
        {"a two-point ring not met", square, 1, 2, PartShape::Ring, GeoPos(15 * kM, 15 * kM), false},
        {"inside a strip", strip, 0, 4, PartShape::Pairs, GeoPos(20 * kM, 15 * kM), true},
        {"east of a strip", strip, 0, 4, PartShape::Pairs, GeoPos(35 * kM, 15 * kM), false},
        {"a strip of two points is its start cap", strip, 0, 2, PartShape::Pairs, GeoPos(20 * kM, 15 * kM), true},
        {"inside a part across the prime meridian, east of it", meridian, 0, 4, PartShape::Ring,
         GeoPos(2 * kM, 15 * kM), true},
        {"inside a part across the prime meridian, west of it", meridian, 0, 4, PartShape::Ring,
         GeoPos(-2 * kM, 15 * kM), true},
        {"on the prime meridian inside the part", meridian, 0, 4, PartShape::Ring, GeoPos(0, 15 * kM), true},
        {"outside a part across the prime meridian", meridian, 0, 4, PartShape::Ring, GeoPos(7 * kM, 15 * kM),
         false},
        {"an offset beyond the points starts at the first", square, 9, 4, PartShape::Ring, GeoPos(15 * kM, 15 * kM),
         true},
        {"a count beyond the points ends at the last", square, 0, 400, PartShape::Ring, GeoPos(15 * kM, 15 * kM),
         true},
        {"one point is no outline", square, 0, 1, PartShape::Ring, GeoPos(5 * kM, 10 * kM), false},
        {"one point of a strip is no outline", square, 3, 1, PartShape::Pairs, GeoPos(15 * kM, 20 * kM), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partContains(c.points, c.offset, c.count, c.shape, c.point), c.inside) << c.what;
    }
    // With an empty list there is no first point for the offset to fall back to, so the answer has
    // to come before any point is read.
    EXPECT_FALSE(partContains({}, 0, 5, PartShape::Ring, GeoPos(1, 1)));
}

// A point has to pass the strict box test and also lie in at least one part. The cases below break
// one of the two at a time.
TEST(LocalMapArea, Contains) {
    const GeoRect box(10 * kM, 10 * kM, 20 * kM, 20 * kM);
    const std::vector<GeoPos> square = {GeoPos(10 * kM, 10 * kM), GeoPos(20 * kM, 10 * kM), GeoPos(20 * kM, 20 * kM),
                                        GeoPos(10 * kM, 20 * kM)};
    const GeoPos centre(15 * kM, 15 * kM);
    EXPECT_TRUE(areaOf(box, square).contains(centre));
    // Type 2 is read as a ring like type 0. Read as pairs, the centre would lie on both diagonals
    // and be crossed twice, which is outside.
    EXPECT_TRUE(areaOf(box, square, 2).contains(centre));
    // Type 1 reads the square as a strip: P0-P2 and P1-P3 cross, so the
    // point between them is outside.
    EXPECT_FALSE(areaOf(box, square, 1).contains(GeoPos(19 * kM, 15 * kM)));
    // Other part types are skipped.
    EXPECT_FALSE(areaOf(box, square, 3).contains(centre));
    // On the box's edge: outside, though the polygon reaches it.
    EXPECT_FALSE(areaOf(box, square).contains(GeoPos(10 * kM, 15 * kM)));
    // Outside the box, though inside the polygon.
    EXPECT_FALSE(areaOf(GeoRect(10 * kM, 10 * kM, 14 * kM, 20 * kM), square).contains(centre));

    // Points but no parts: nothing inside.
    AreaGeometryHeader header;
    // This header is used again for the two-part area further down. Its type stays unset, as these
    // cases turn on the box and the parts.
    header.m_SouthWest = GeoPos(box.m_X1, box.m_Y1);
    header.m_NorthEast = GeoPos(box.m_X2, box.m_Y2);
    EXPECT_FALSE(LocalMapArea(ze::test::areaId(1, 2, 3), header, square, {}).contains(centre));

    // The first part that holds the point decides; a later one is not needed.
    AreaPart empty;
    AreaPart whole;
    whole.m_Count = 4;
    EXPECT_TRUE(LocalMapArea(ze::test::areaId(1, 2, 3), header, square, {empty, whole}).contains(centre));

    // A part across the antimeridian, its box west edge east of its east edge.
    const int32_t w = ze::nav::geo::kMaxX - 5 * kM;
    // A plain sum would run past kMaxX. wrapAdd carries it over to the other side, so e ends up
    // about 5 kM east of kMinX and is numerically smaller than w.
    const int32_t e = ze::nav::geo::wrapAdd(w, 10 * kM);
    const std::vector<GeoPos> wrapped = {GeoPos(w, 10 * kM), GeoPos(e, 10 * kM), GeoPos(e, 20 * kM),
                                         GeoPos(w, 20 * kM)};
    const LocalMapArea across = areaOf(GeoRect(w, 10 * kM, e, 20 * kM), wrapped);
    EXPECT_TRUE(across.contains(GeoPos(ze::nav::geo::kMaxX - kM, 15 * kM)));
    EXPECT_TRUE(across.contains(GeoPos(ze::nav::geo::kMinX + kM, 15 * kM)));
    // Longitude 0 lies numerically between e and w, so code that sorted the two edges first would
    // wrongly place it inside.
    EXPECT_FALSE(across.contains(GeoPos(0, 15 * kM)));
    // About 1 kM beyond the east edge, which shows that the wrapped box still ends where it
    // should.
    EXPECT_FALSE(across.contains(GeoPos(ze::nav::geo::kMinX + 6 * kM, 15 * kM)));
}
