/*
 * Checks how a map link answers questions about its slope, geometry, attributes and restrictions
 * when it is built over a protobuf message. The tests build a message with the helpers here or
 * from the fakes header, wrap it in a link, and compare the getters' results with expected values,
 * mostly row by row from a table that names its case on failure. Expected geometry comes from
 * moving and measuring WGS84 points rather than from the link itself. The last test covers
 * lifetime: a link may hold its own copy of a message or share ownership of the arena the message
 * lives on.
 */
#include "LocalMap/LocalMapLink.h"

#include <google/protobuf/arena.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geo/MapUnits.h"
#include "test/LocalMapFakes.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::Wgs84;
using ze::test::at;

namespace {

// Builds a message with just a length and slope points. The first number of a pair is a percentage
// of the length, not metres, so the two agree only where the length is 100, as in most rows below.
LocalMap::Link slopeLink(float length, const std::vector<std::pair<float, float>>& points) {
    LocalMap::Link link;
    link.set_length(length);
    for (const auto& [percent, slope] : points) {
        // add_slope_points returns a pointer to an element the link owns, so binding it to a
        // reference and filling it in place is enough and nothing needs to be freed.
        LocalMap::SlopePoint& p = *link.add_slope_points();
        p.set_offset_percent(percent);
        p.set_slope(slope);
    }
    return link;
}

// A straight link due east from 13.0, 52.0 over three shape points.
LocalMapLink eastLink() {
    return LocalMapLink(ze::test::linkMessage(1, false, {{13.0, 52.0}, {13.001, 52.0}, {13.002, 52.0}}));
}

}  // namespace

TEST(LocalMapLink, SlopeInterpolation) {
    struct Case {
        const char* what;
        LocalMap::Link link;
        double offset;
        float expected;
    };
    // With length 100 the second point lies at 50 m, so offset 25 is halfway between them and
    // gives 2 + (4 - 2) * 25 / 50 = 3. In the row with equal percentages, offset 60 is halfway
    // from 40 to 80 and gives 10 + (20 - 10) / 2 = 15; starting from the first point at 40 would
    // give 11.
    const LocalMap::Link twoPoints = slopeLink(100, {{0, 2}, {50, 4}});
    const Case cases[] = {
        {"no slope point", slopeLink(100, {}), 50, 0.0f},
        {"one slope point", slopeLink(100, {{0, 5}}), 50, 0.0f},
        {"between two points", twoPoints, 25, 3.0f},
        {"on the first point", twoPoints, 0, 2.0f},
        {"beyond the last point: the last slope", twoPoints, 80, 4.0f},
        {"a negative offset is held to the start", twoPoints, -5, 2.0f},
        {"beyond the length is held to the end", twoPoints, 150, 4.0f},
        {"before the first point: its slope", slopeLink(100, {{20, 6}, {60, 8}}), 10, 6.0f},
        {"equal percentages interpolate from the last of them",
         slopeLink(100, {{0, 1}, {40, 2}, {40, 10}, {80, 20}}), 60, 15.0f},
        {"length 0: the last slope", slopeLink(0, {{0, 1}, {50, 7}}), 10, 7.0f},
    };
    for (const Case& c : cases) {
        const LocalMapLink link(c.link);
        EXPECT_FLOAT_EQ(link.getSlope(c.offset), c.expected) << c.what;
        // Slope data needs at least two points to count, which is why the row with a single point
        // of slope 5 expects 0 and not 5.
        EXPECT_EQ(link.hasSlope(), c.link.slope_points_size() >= 2) << c.what;
    }
}

TEST(LocalMapLink, PositionAtOffset) {
    const LocalMapLink link = eastLink();
    // The shape points are evenly spaced in longitude, so the second segment starts at half of
    // this length and an offset of 0.75 falls in its middle.
    const double length = at(13.0, 52.0).distance(at(13.002, 52.0));
    struct Case {
        const char* what;
        double offset;
        double metresEastOfStart;
    };
    const Case cases[] = {
        {"the start", 0.0, 0.0},
        {"on the second segment", length * 0.75, length * 0.75},
        {"10 m beyond the end, on the line of the last segment", length + 10.0, length + 10.0},
        {"5 m before the start, on the line of the first segment", -5.0, -5.0},
    };
    for (const Case& c : cases) {
        Wgs84 position;
        // Starts at a value no row expects, so a call that returns true without writing the
        // heading fails the comparison with 90.
        double heading = -1.0;
        ASSERT_TRUE(link.getPosition(c.offset, position, heading)) << c.what;
        Wgs84 expected = at(13.0, 52.0);
        // A negative distance moves west, which puts the expected point for offset -5 before the
        // start: offsets outside the link are extrapolated, not held to its ends as getSlope does.
        expected.move(c.metresEastOfStart, 90.0);
        EXPECT_NEAR(position.distance(expected), 0.0, 1e-6) << c.what;
        EXPECT_NEAR(heading, 90.0, 1e-6) << c.what;
    }

    // Fewer than two points, or only segments too short to count: no
    // position, outputs untouched.
    const LocalMapLink onePoint(ze::test::linkMessage(2, false, {{13.0, 52.0}}));
    // Two identical shape points form a segment of zero length, which has no direction to derive a
    // heading from.
    const LocalMapLink degenerate(ze::test::linkMessage(3, false, {{13.0, 52.0}, {13.0, 52.0}}));
    for (const LocalMapLink* l : {&onePoint, &degenerate}) {
        Wgs84 position = at(1, 2);
        double heading = 33.0;
        EXPECT_FALSE(l->getPosition(0.0, position, heading));
        EXPECT_EQ(position.m_Longitude, 1.0);
        EXPECT_EQ(heading, 33.0);
    }
}

TEST(LocalMapLink, Projection) {
    const LocalMapLink link = eastLink();
    // Length of the first segment, and so also the offset at which the second one begins.
    const double segment = at(13.0, 52.0).distance(at(13.001, 52.0));
    struct Case {
        const char* what;
        double east;   // of the position, metres from the start
        double north;
        // Degrees, with -1 for no heading, which leaves the heading term out of the cost.
        double heading;
        // At 0 the window does not limit the search: the second row still matches the second
        // segment although its centre is 0.
        int window;
        double windowCentre;
        double offset;
        // Unsigned distance from the line: a position 5 m south expects 5, not -5.
        double lateral;
        double cost;
    };
    // The expected cost is the sum of squares of the lateral distance, the heading difference and
    // the shortfall beyond the segment's end. A heading of 60 against the link's 90 gives 30 * 30
    // = 900. In the window row the first segment is excluded, so the position is projected onto
    // the second segment's line extended backwards: the offset stays 30, but the missing segment -
    // 30 metres are squared on top of the lateral 100.
    const Case cases[] = {
        {"abeam the first segment, no heading", 30, 10, -1, 0, 0, 30, 10, 100},
        {"abeam the second segment", segment + 20, -5, -1, 0, 0, segment + 20, 5, 25},
        {"on the link, heading 30 degrees off", 30, 0, 60, 0, 0, 30, 0, 900},
        {"heading along the link adds nothing", 30, 10, 90, 0, 0, 30, 10, 100},
        {"before the start: the shortfall adds its square", -4, 3, -1, 0, 0, -4, 3, 9 + 16},
        {"a window on the second segment keeps the first out", 30, 10, -1, 5, segment + 20, 30, 10,
         100 + (segment - 30) * (segment - 30)},
    };
    for (const Case& c : cases) {
        Wgs84 position = at(13.0, 52.0);
        position.moveBy(c.east, c.north);
        Wgs84 nearest;
        double offset = 0, lateral = 0, distance = 0;
        const double cost =
            link.project(position, c.heading, nearest, offset, lateral, distance, c.window, c.windowCentre);
        EXPECT_NEAR(offset, c.offset, 1e-3) << c.what;
        EXPECT_NEAR(lateral, c.lateral, 1e-3) << c.what;
        // The tolerance is wider than for the lengths because squaring magnifies small errors: one
        // millimetre at a lateral distance of 10 m already shifts the cost by 0.02.
        EXPECT_NEAR(cost, c.cost, 0.05) << c.what;
        Wgs84 expected = at(13.0, 52.0);
        expected.move(c.offset, 90.0);
        // For the row before the start this expects a point 4 m west of it, so nearest lies on the
        // extended line and distance equals the lateral 3, not the 5 m to the first shape point.
        EXPECT_NEAR(nearest.distance(expected), 0.0, 1e-3) << c.what;
        EXPECT_NEAR(distance, position.distance(nearest), 1e-9) << c.what;
    }

    // Nothing to project onto: zeroed outputs and the no-match cost.
    const LocalMapLink onePoint(ze::test::linkMessage(2, false, {{13.0, 52.0}}));
    Wgs84 nearest = at(5, 5);
    // Non-zero starting values make the zeroing visible. This differs from getPosition, which
    // leaves its outputs alone when it fails.
    double offset = 1, lateral = 1, distance = 1;
    EXPECT_EQ(onePoint.project(at(13.0, 52.0), -1, nearest, offset, lateral, distance, 0, 0), 9.9e100);
    EXPECT_EQ(nearest.m_Longitude, 0.0);
    EXPECT_EQ(nearest.m_Latitude, 0.0);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(lateral, 0.0);
    EXPECT_EQ(distance, 0.0);
}

TEST(LocalMapLink, Attributes) {
    LocalMap::Link m = ze::test::linkMessage(0x8000000000000001ull, true, {{13.0, 52.0}, {13.001, 52.002}},
                                             {ze::test::linkId(5), ze::test::linkId(6, true)}, {ze::test::linkId(9)});
    // The fractional values here are exact in binary, so the float fields can be compared with
    // EXPECT_EQ after widening to double.
    m.set_length(12.5f);
    m.set_travel_direction(2);
    m.set_value_7(7.5f);
    m.set_road_class(3);
    m.set_link_type(7);
    m.set_tunnel(true);
    m.set_parking(true);
    // Just this one of the three numbered flags is set, so a getter that read a neighbouring flag
    // would fail.
    m.set_flag_12(true);
    m.set_lane_count(4);
    m.set_road_width(7.25f);
    m.set_speed_limit(80);
    m.set_speed(55);
    m.set_start_heading(10);
    m.set_end_heading(20);
    m.set_name("Hauptstraße");
    m.set_road_number("B1");
    m.set_iso_country_code("DE");
    m.set_country("Germany");
    m.set_city("Berlin");
    m.set_house_no("12a");
    m.set_postal_code("10115");
    m.set_intersection("X");
    m.set_non_public(true);
    // A number rather than a yes or no: the table expects 3 back, which a conversion to bool would
    // turn into 1.
    m.set_etc_link(3);
    m.set_value_39(39);
    m.set_value_23(23);
    m.set_toll_gate_count(2);
    ze::test::setPosition(*m.mutable_start_position(), {13.0, 52.0});
    // Set to a non-zero value so that the altitude of 0 expected further down shows that
    // getStartPosition does not pass it on.
    m.mutable_start_position()->set_altitude(100.0f);
    const LocalMapLink link(m);

    struct Case {
        const char* what;
        double value;
        double expected;
    };
    // Everything is widened to double so that integers, floats and booleans share one table.
    const Case numbers[] = {
        {"next count", double(link.getNextLinkCount()), 2},
        {"prev count", double(link.getPrevLinkCount()), 1},
        {"length", link.getLength(), 12.5},
        {"travel direction", double(link.getTravelDirection()), 2},
        {"value 7", link.getValue7(), 7.5},
        {"road class", double(link.getRoadClass()), 3},
        {"link type", double(link.getLinkType()), 7},
        {"tunnel", double(link.isTunnel()), 1},
        {"parking", double(link.isParking()), 1},
        {"flag 11", double(link.getFlag11()), 0},
        {"flag 12", double(link.getFlag12()), 1},
        {"flag 13", double(link.getFlag13()), 0},
        {"lanes", double(link.getLaneCount()), 4},
        {"width", link.getRoadWidth(), 7.25},
        {"speed limit", link.getSpeedLimit(), 80},
        {"speed", link.getSpeed(), 55},
        {"start heading", link.getStartHeading(), 10},
        {"end heading", link.getEndHeading(), 20},
        {"non-public", double(link.isNonPublic()), 1},
        {"toll collection", double(link.isEtcLink()), 3},
        {"value 39", double(link.getValue39()), 39},
        {"value 23", double(link.getValue23()), 23},
        {"service access is link type 7", double(link.isServiceAccess()), 1},
        {"toll gates", double(link.getTollGateCount()), 2},
        {"shape points", double(link.getShape().size()), 2},
    };
    for (const Case& c : numbers) {
        EXPECT_EQ(c.value, c.expected) << c.what;
    }
    // Kept out of the table because a double has 53 bits of precision and would round this id. Its
    // top bit is set, so the full unsigned 64-bit range has to survive.
    EXPECT_EQ(link.getLinkId().id(), 0x8000000000000001ull);
    EXPECT_TRUE(link.getLinkId().direction());
    EXPECT_EQ(link.getNextLinkId(1).id(), 6u);
    EXPECT_TRUE(link.getNextLinkId(1).direction());
    EXPECT_EQ(link.getPrevLinkId(0).id(), 9u);
    EXPECT_EQ(link.getName(), "Hauptstraße");
    EXPECT_EQ(link.getRoadNumber(), "B1");
    EXPECT_EQ(link.getIsoCountryCode(), "DE");
    EXPECT_EQ(link.getCountry(), "Germany");
    EXPECT_EQ(link.getCity(), "Berlin");
    EXPECT_EQ(link.getHouseNo(), "12a");
    EXPECT_EQ(link.getPostalCode(), "10115");
    EXPECT_EQ(link.getIntersection(), "X");
    EXPECT_EQ(link.getShape()[1].m_Latitude, 52.002);

    // The box in map units, truncated toward zero.
    EXPECT_EQ(link.getBoundingBox(),
              ze::nav::geo::GeoRect(static_cast<int32_t>(13.0 * ze::nav::geo::kUnitsPerDegree),
                                    static_cast<int32_t>(52.0 * ze::nav::geo::kUnitsPerDegree),
                                    static_cast<int32_t>(13.001 * ze::nav::geo::kUnitsPerDegree),
                                    static_cast<int32_t>(52.002 * ze::nav::geo::kUnitsPerDegree)));

    // Start and end positions at altitude 0; an absent one reads 0, 0.
    Wgs84 start = at(1, 1, 1);
    // Both outputs start at 1 in all three fields, so the zeros below must have been written by
    // the getters.
    Wgs84 end = at(1, 1, 1);
    link.getStartPosition(start);
    link.getEndPosition(end);
    EXPECT_EQ(start.m_Longitude, 13.0);
    EXPECT_EQ(start.m_Latitude, 52.0);
    EXPECT_EQ(start.m_Altitude, 0.0);
    EXPECT_EQ(end.m_Longitude, 0.0);
    EXPECT_EQ(end.m_Latitude, 0.0);
    EXPECT_EQ(end.m_Altitude, 0.0);

    // The message goes out as it came in.
    LocalMap::Link back;
    ASSERT_TRUE(back.ParseFromString(link.serializeAsString()));
    // Generated protobuf messages have no equality operator, so the serialized bytes are compared
    // instead.
    EXPECT_EQ(back.SerializeAsString(), m.SerializeAsString());

    // A bare message: an empty shape and the zero box; create copies.
    const boost::shared_ptr<ILink> bare(LocalMapLink::create(LocalMap::Link()));
    // The message given to create was a temporary that died with that statement, so the link can
    // only be reading its own copy here.
    EXPECT_TRUE(bare->getShape().empty());
    EXPECT_EQ(bare->getBoundingBox(), ze::nav::geo::GeoRect());
}

TEST(LocalMapLink, Restrictions) {
    struct Case {
        uint32_t flags;
        bool restricted;
        bool forbidden;
    };
    // Any non-zero value restricts, while only bits 1 and 2 forbid: 3 combines both, and 4
    // restricts without forbidding.
    const Case cases[] = {{0, false, false}, {1, true, true}, {2, true, true}, {3, true, true}, {4, true, false}};
    for (const Case& c : cases) {
        LocalMap::Link m;
        m.set_restriction_flags(c.flags);
        const LocalMapLink link(m);
        EXPECT_EQ(link.isRestricted(), c.restricted) << c.flags;
        EXPECT_EQ(link.isForbidden(), c.forbidden) << c.flags;
    }
}

// A link over a message it shares (a tile's, on the tile's arena) answers as
// one over a copy, reads the message in place and keeps it alive.
TEST(LocalMapLink, OverASharedMessage) {
    auto arena = boost::make_shared<google::protobuf::Arena>();
    // The arena owns this message, so it must not be deleted and lives exactly as long as the
    // arena does.
    LocalMap::Link* message = google::protobuf::Arena::CreateMessage<LocalMap::Link>(arena.get());
    *message = ze::test::linkMessage(4, true, {{13.0, 52.0}, {13.001, 52.001}}, {ze::test::linkId(5)});
    message->set_length(140.0f);
    message->set_name("shared");
    const LocalMapLink copied(*message);
    // The pointer passed in uses the aliasing constructor: it points at the message but shares the
    // arena's reference count, so holding it keeps the whole arena alive.
    const boost::shared_ptr<LocalMapLink> shared(
        LocalMapLink::create(boost::shared_ptr<const LocalMap::Link>(arena, message)));
    // Drops the test's own reference, leaving the link as the arena's last owner. If the link kept
    // only a raw pointer, the reads below would touch freed memory.
    arena.reset();

    // Equal addresses prove that the message was not copied; equal contents alone would not.
    EXPECT_EQ(&shared->getMessage(), message);
    EXPECT_EQ(shared->serializeAsString(), copied.serializeAsString());
    EXPECT_EQ(shared->getBoundingBox(), copied.getBoundingBox());
    ASSERT_EQ(shared->getShape().size(), 2u);
    EXPECT_EQ(shared->getShape()[1].m_Latitude, copied.getShape()[1].m_Latitude);
    EXPECT_EQ(shared->getName(), "shared");
    EXPECT_EQ(shared->getNextLinkId(0).id(), 5u);

    // A null message reads like a default one: id 0, no shape, no bytes. The braces matter, since
    // with parentheses this line would declare a function.
    const LocalMapLink none{boost::shared_ptr<const LocalMap::Link>()};
    EXPECT_EQ(none.getLinkId().id(), 0u);
    EXPECT_TRUE(none.getShape().empty());
    EXPECT_EQ(none.serializeAsString(), "");
}
