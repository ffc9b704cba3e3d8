/*
 * Checks how attribute points, given as a shape point index plus an offset in map units, become
 * positions, distances and slope profiles, and how link attributes, transitions and node values
 * are read from a fake routing database. Slope values refer to the merged list, in which each
 * attribute point follows the shape point it starts from. Profiles depend on that numbering, so
 * joining link parts has to shift shape indices and merged indices by different amounts. Bit 0 of
 * a link reference gives the direction; setting it mirrors a profile, but leaves the attributes
 * that are read as stored.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "geo/GeoPos.h"
#include "geo/MapUnits.h"
#include "nds/Adas.h"
#include "nds/AttributePoints.h"
#include "test/NdsFakes.h"

using ze::funit::NdsLib::Adas;
using ze::funit::NdsLib::AttributePoint;
using ze::funit::NdsLib::AttributePoints;
using ze::funit::NdsLib::ProfilePoint;
using ze::funit::NdsLib::Transition;
using ze::funit::nds::AttributeValue;
using ze::funit::nds::LinkAttributes;
using ze::nav::geo::GeoPos;

namespace {

AttributeValue slope(uint16_t index, int8_t code) {
    AttributeValue value;
    value.m_Index = index;
    value.m_Value = code;
    return value;
}

// Only slopes and attribute points are filled in; tests that need the other attribute values set
// them on the returned object.
LinkAttributes slopes(const std::vector<AttributeValue>& values, const std::vector<AttributePoint>& points = {}) {
    LinkAttributes attributes;
    attributes.m_Slopes = values;
    attributes.m_Points = points;
    return attributes;
}

// Position is in percent of the link length, code is the raw slope code and x is the map x
// coordinate of the point.
struct Expected {
    float position;
    int16_t code;
    int32_t x;
};

void expectProfile(const std::vector<ProfilePoint>& profile, const std::vector<Expected>& expected, const char* what) {
    // The size is asserted because the loop indexes both lists. A failure leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(profile.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(profile[i].m_Position, expected[i].position, 1e-4) << what << " point " << i;
        EXPECT_EQ(profile[i].m_Slope, expected[i].code) << what << " point " << i;
        EXPECT_EQ(profile[i].m_X, expected[i].x) << what << " point " << i;
    }
}

// The offset is walked along the axis with the larger extent and the other coordinate follows in
// proportion. From {0, 0} to {10, -3}, offset 5 gives x = 5 and y = -3 * 5 / 10 = -1.5, cut to -1.
// An offset longer than the segment runs on in the same direction, and one from the last shape
// point or later is ignored. In the antimeridian case x wraps: INT32_MAX - 2 + 5 becomes INT32_MIN
// + 2.
TEST(AttributePoints, PositionOnTheShape) {
    struct Case {
        const char* what;
        std::vector<GeoPos> shape;
        AttributePoint point;
        GeoPos expected;
    };
    const Case cases[] = {
        {"no shape", {}, {0, 5}, {0, 0}},
        {"offset 0 is the shape point", {{3, 4}, {10, 4}}, {0, 0}, {3, 4}},
        {"equal shape points", {{3, 4}, {3, 4}, {9, 9}}, {0, 5}, {3, 4}},
        {"on the last shape point", {{0, 0}, {10, 4}}, {1, 5}, {10, 4}},
        {"beyond the last shape point", {{0, 0}, {10, 4}}, {7, 5}, {10, 4}},
        {"x is the major axis", {{0, 0}, {10, 4}}, {0, 5}, {5, 2}},
        {"y is the major axis", {{0, 0}, {4, 10}}, {0, 5}, {2, 5}},
        {"against the axes", {{10, 4}, {0, 0}}, {0, 5}, {5, 2}},
        {"ties go to x", {{0, 0}, {-4, 4}}, {0, 1}, {-1, 1}},
        {"truncated toward zero", {{0, 0}, {10, -3}}, {0, 5}, {5, -1}},
        {"beyond the segment", {{0, 0}, {10, 4}}, {0, 20}, {20, 8}},
        {"on the second segment", {{0, 0}, {10, 0}, {10, 10}}, {1, 3}, {10, 3}},
        {"across the antimeridian", {{INT32_MAX - 2, 0}, {INT32_MAX, 2}}, {0, 5}, {INT32_MIN + 2, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AttributePoints::getPosition(c.point, c.shape.data(), c.shape.size()), c.expected) << c.what;
    }
}

// The distance is the offset alone, scaled to metres, not the way from the start of the link. From
// the last shape point no segment leaves, so the answer is 0, as it is without a shape.
TEST(AttributePoints, DistanceFromTheShapePoint) {
    const std::vector<GeoPos> shape = {{0, 0}, {1000, 0}, {1000, 3000}};
    EXPECT_DOUBLE_EQ(AttributePoints::getDistance({0, 400}, shape.data(), 3), 400 * ze::nav::geo::kMetresPerUnit);
    EXPECT_DOUBLE_EQ(AttributePoints::getDistance({1, 500}, shape.data(), 3), 500 * ze::nav::geo::kMetresPerUnit);
    EXPECT_EQ(AttributePoints::getDistance({2, 500}, shape.data(), 3), 0.0);
    EXPECT_EQ(AttributePoints::getDistance({0, 500}, nullptr, 0), 0.0);
}

TEST(AttributePoints, MergedWithTheShape) {
    const std::vector<GeoPos> shape = {{0, 0}, {100, 0}, {200, 0}, {200, 100}};
    // The old entry must vanish: the merged list is replaced, not extended. The second call below
    // relies on the same.
    std::vector<AttributePoint> merged = {{9, 9}};
    // An attribute point follows the shape point it starts from; one beyond
    // the shape comes after every shape point.
    AttributePoints::mergeWithShape(4, {{0, 5}, {2, 3}, {2, 7}, {9, 1}}, merged);
    EXPECT_EQ(merged, (std::vector<AttributePoint>{{0, 0}, {0, 5}, {1, 0}, {2, 0}, {2, 3}, {2, 7}, {3, 0}, {9, 1}}));
    AttributePoints::mergeWithShape(3, {}, merged);
    EXPECT_EQ(merged, (std::vector<AttributePoint>{{0, 0}, {1, 0}, {2, 0}}));

    std::vector<GeoPos> positions;
    // {0, 50} lies halfway along the first segment and {2, 30} lies 30 units up the last one, so
    // each lands between the shape points around it.
    AttributePoints::mergePositions(shape.data(), shape.size(), {{0, 50}, {2, 30}}, positions);
    EXPECT_EQ(positions, (std::vector<GeoPos>{{0, 0}, {50, 0}, {100, 0}, {200, 0}, {200, 30}, {200, 100}}));
}

// Three shape points along the equator, 1000 and 2000 units apart; an
// attribute point 600 units into the second segment (merged index 2).
class SlopeProfile : public ::testing::Test {
protected:
    const std::vector<GeoPos> m_Shape = {{0, 0}, {1000, 0}, {3000, 0}};
    // The merged list is {0, 0}, {1, 0}, {1, 600}, {2, 0}, so slope index 2 means the attribute
    // point at x = 1600 and not the last shape point.
    const LinkAttributes m_Attributes = slopes({slope(0, 10), slope(2, -20)}, {{1, 600}});
    std::vector<ProfilePoint> m_Profile;
};

// Without the shape points the profile has one entry per slope value. The second lies at 1600 /
// 3000 = 53.3 percent.
TEST_F(SlopeProfile, SlopeValuesAlone) {
    ASSERT_TRUE(Adas::getSlopePoints(0x10, m_Attributes, m_Shape, m_Profile, false));
    expectProfile(m_Profile, {{0.0f, 10, 0}, {160.0f / 3, -20, 1600}}, "along");
}

TEST_F(SlopeProfile, ShapePointsInterpolateOpenCodes) {
    ASSERT_TRUE(Adas::getSlopePoints(0x10, m_Attributes, m_Shape, m_Profile, true));
    // The shape point at a third lies 5/8 of the way to the -20 point:
    // 10 - 30 * 5/8 = -8.75, truncated toward zero. The end keeps the last.
    expectProfile(m_Profile, {{0.0f, 10, 0}, {100.0f / 3, -8, 1000}, {160.0f / 3, -20, 1600}, {100.0f, -20, 3000}},
                  "with shape points");
}

// Mirroring reverses the order, turns each position p into 100 - p and negates the codes. The
// shape point at 33.3 percent with -8 becomes 66.7 percent with 8, while x still names the same
// place on the map.
TEST_F(SlopeProfile, AgainstTheDigitisationIsMirrored) {
    ASSERT_TRUE(Adas::getSlopePoints(0x11, m_Attributes, m_Shape, m_Profile, true));
    expectProfile(m_Profile, {{0.0f, 20, 3000}, {140.0f / 3, 20, 1600}, {200.0f / 3, 8, 1000}, {100.0f, -10, 0}},
                  "against");
}

// With no second value to interpolate towards, the single code is carried on to the end.
TEST_F(SlopeProfile, OneValueAtTheStartHoldsForEveryShapePoint) {
    ASSERT_TRUE(Adas::getSlopePoints(0x10, slopes({slope(0, 7)}), m_Shape, m_Profile, true));
    expectProfile(m_Profile, {{0.0f, 7, 0}, {100.0f / 3, 7, 1000}, {100.0f, 7, 3000}}, "one value");
}

// Only the percentage is held to 0 to 100; x keeps the true position of 1500. Against the
// digitisation, 100 - 150 = -50 is raised to 0.
TEST_F(SlopeProfile, PointsBeyondTheEndsAreHeldToThem) {
    // 1500 units into the only segment of a 1000-unit link: 150 percent.
    const std::vector<GeoPos> shape = {{0, 0}, {1000, 0}};
    const LinkAttributes attributes = slopes({slope(0, 1), slope(1, 2)}, {{0, 1500}});
    ASSERT_TRUE(Adas::getSlopePoints(0x10, attributes, shape, m_Profile, false));
    expectProfile(m_Profile, {{0.0f, 1, 0}, {100.0f, 2, 1500}}, "along");
    m_Profile.clear();
    ASSERT_TRUE(Adas::getSlopePoints(0x11, attributes, shape, m_Profile, false));
    expectProfile(m_Profile, {{0.0f, -2, 1500}, {100.0f, -1, 0}}, "against");
}

// No percentage can be derived from a length of 0. The first point goes to 0 and the later ones to
// 100; mirrored, that gives 0, 0, 100.
TEST_F(SlopeProfile, ALinkOfLengthZeroHasItsPointsAtItsNodes) {
    const std::vector<GeoPos> shape = {{5, 5}, {5, 5}, {5, 5}};
    ASSERT_TRUE(Adas::getSlopePoints(0x10, slopes({slope(0, 10)}), shape, m_Profile, true));
    expectProfile(m_Profile, {{0.0f, 10, 5}, {100.0f, 10, 5}, {100.0f, 10, 5}}, "along");
    m_Profile.clear();
    ASSERT_TRUE(Adas::getSlopePoints(0x11, slopes({slope(0, 10)}), shape, m_Profile, true));
    expectProfile(m_Profile, {{0.0f, -10, 5}, {0.0f, -10, 5}, {100.0f, -10, 5}}, "against");
}

// Missing slopes or a missing shape are noticed before anything is written. A bad index is noticed
// only when its turn comes, so after a false answer the profile may be partly filled.
TEST_F(SlopeProfile, BadInputAnswersFalse) {
    EXPECT_FALSE(Adas::getSlopePoints(0x10, slopes({}), m_Shape, m_Profile, true));
    EXPECT_FALSE(Adas::getSlopePoints(0x10, m_Attributes, {}, m_Profile, true));
    EXPECT_TRUE(m_Profile.empty());
    // Merged list of four points: index 4 lies beyond; what came before stays.
    EXPECT_FALSE(Adas::getSlopePoints(0x10, slopes({slope(0, 3), slope(4, 5)}, {{1, 500}}), m_Shape, m_Profile, false));
    EXPECT_EQ(m_Profile.size(), 1u);
}

TEST_F(SlopeProfile, InterpolationBeyondItsEndsStaysInRange) {
    // A slope value 1800 units into a 1000-unit segment lies beyond the next
    // shape points: their interpolation runs past +127 and is held there.
    const std::vector<GeoPos> shape = {{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}};
    ASSERT_TRUE(Adas::getSlopePoints(0x10, slopes({slope(1, 100), slope(4, -100)}, {{0, 1800}}), shape, m_Profile,
                                     true));
    ASSERT_EQ(m_Profile.size(), 5u);
    // From 100 at x = 1800 to -100 at x = 3000, the shape point at x = 1000 would get 100 + 200 *
    // 800 / 1200 = 233, which is held at 127.
    EXPECT_EQ(m_Profile[1].m_Slope, 127);
    // The value 13 fits a line that starts from the held 127 at x = 1000: halfway to -100 at x =
    // 3000 is 13.5, truncated.
    EXPECT_EQ(m_Profile[2].m_Slope, 13);
    EXPECT_EQ(m_Profile[3].m_Slope, -100);
}

// The driver-assistance data of links in the fake routing database.
class LinkAttributeReading : public ::testing::Test {
protected:
    static constexpr uint64_t kSimple = 0x20;
    static constexpr uint64_t kParted = 0x40;

    void SetUp() override {
        m_Map.edit([](ze::test::FakeNdsData& d) {
            ze::test::FakeNdsLink simple(kSimple, {{0, 0}, {10, 0}, {20, 5}});
            simple.m_Record.m_GeometryTile = 77;
            simple.m_Record.m_GeometryIndex = 3;
            simple.m_HasAdas = true;
            simple.m_Adas = slopes({slope(1, 4)}, {{0, 2}});
            simple.m_Adas.m_ValueA = 9;
            simple.m_Adas.m_ValueD = 300;
            d.m_Links[kSimple] = simple;

            // This link has no shape of its own; its geometry and attributes come from the three
            // parts it refers to.
            ze::test::FakeNdsLink parted(kParted, {});
            for (const uint64_t part : {uint64_t{0x100}, uint64_t{0x200}, uint64_t{0x300}}) {
                ze::funit::nds::LinkPart record;
                record.m_Reference = part;
                parted.m_Parts.push_back(record);
            }
            d.m_Links[kParted] = parted;
            ze::test::FakeNdsLinkPart first;
            first.m_Shape = {{0, 0}, {10, 0}, {20, 0}};
            first.m_Attributes = slopes({slope(0, 5), slope(1, 6)}, {{1, 10}});
            first.m_Attributes.m_Values = {slope(3, 1)};
            first.m_Attributes.m_ValueA = 10;
            first.m_Attributes.m_ValueB = 3;
            first.m_Attributes.m_ValueC = 500;
            ze::test::FakeNdsLinkPart skipped;
            // A part without attributes must add neither its shape nor its values. The point {99,
            // 99} would show up in the joined shape if it did.
            skipped.m_HasAttributes = false;
            skipped.m_Shape = {{99, 99}};
            ze::test::FakeNdsLinkPart second;
            second.m_Shape = {{20, 0}, {30, 0}};
            second.m_Attributes = slopes({slope(1, 7)}, {{0, 4}});
            second.m_Attributes.m_Values = {slope(2, 2)};
            second.m_Attributes.m_ValueA = 20;
            second.m_Attributes.m_ValueB = 8;
            second.m_Attributes.m_ValueC = 100;
            d.m_Parts[0x100] = first;
            d.m_Parts[0x200] = skipped;
            d.m_Parts[0x300] = second;
        });
    }

    ze::test::FakeNdsMap m_Map;
    boost::shared_ptr<ze::funit::nds::IRoutingDatabase> m_Routing = m_Map.routing();
    // Shape and attributes start with stale content, so the tests also show that reading replaces
    // what was there.
    std::vector<GeoPos> m_Shape{{1, 1}};
    LinkAttributes m_Read = slopes({slope(9, 9)});
};

// The result tells the cases apart: -1 for a link read as a whole, 1 for one joined from parts and
// 0 when there are no attributes.
TEST_F(LinkAttributeReading, SimpleLinkInDigitisationOrder) {
    // Asked against the digitisation, the attributes are still the stored ones.
    EXPECT_EQ(Adas::readLinkAttributes(*m_Routing, kSimple | 1, m_Shape, m_Read), -1);
    EXPECT_EQ(m_Shape, (std::vector<GeoPos>{{0, 0}, {10, 0}, {20, 5}}));
    EXPECT_EQ(m_Read.m_Points, (std::vector<AttributePoint>{{0, 2}}));
    ASSERT_EQ(m_Read.m_Slopes.size(), 1u);
    EXPECT_EQ(m_Read.m_Slopes[0].m_Value, 4);
    EXPECT_EQ(m_Read.m_ValueA, 9);
    EXPECT_EQ(m_Read.m_ValueD, 300);
    EXPECT_EQ(m_Map.calls("getShapePoints"), 1);
}

TEST_F(LinkAttributeReading, PartsAreJoinedWithShiftedIndices) {
    EXPECT_EQ(Adas::readLinkAttributes(*m_Routing, kParted, m_Shape, m_Read), 1);
    // The point {20, 0} appears twice because each part brings its own end points; the repeated
    // one has to stay for the shifted indices to fit.
    EXPECT_EQ(m_Shape, (std::vector<GeoPos>{{0, 0}, {10, 0}, {20, 0}, {20, 0}, {30, 0}}));
    // The second part starts at shape point 3 and merged point 3 + 1.
    EXPECT_EQ(m_Read.m_Points, (std::vector<AttributePoint>{{1, 10}, {3, 4}}));
    ASSERT_EQ(m_Read.m_Slopes.size(), 3u);
    // The first part has three shape points and one attribute point, four merged entries, so slope
    // index 1 of the second part becomes 5 and value index 2 becomes 6.
    EXPECT_EQ(m_Read.m_Slopes[2].m_Index, 5);
    EXPECT_EQ(m_Read.m_Slopes[2].m_Value, 7);
    ASSERT_EQ(m_Read.m_Values.size(), 2u);
    EXPECT_EQ(m_Read.m_Values[1].m_Index, 6);
    // A is the mean over every part, the skipped one included; B, C, D the
    // largest.
    EXPECT_EQ(m_Read.m_ValueA, 10);
    EXPECT_EQ(m_Read.m_ValueB, 8);
    EXPECT_EQ(m_Read.m_ValueC, 500);

    // The joined data gives a profile along the whole link: the second
    // part's value lies on its attribute point, 24 of 30 units along.
    std::vector<ProfilePoint> profile;
    ASSERT_TRUE(Adas::getSlopePoints(kParted, m_Read, m_Shape, profile, false));
    expectProfile(profile, {{0.0f, 5, 0}, {100.0f / 3, 6, 10}, {80.0f, 7, 24}}, "parts");
}

// An unknown link empties both outputs, so nothing stale is taken for its data.
TEST_F(LinkAttributeReading, NoAttributes) {
    EXPECT_EQ(Adas::readLinkAttributes(*m_Routing, 0x60, m_Shape, m_Read), 0);
    EXPECT_TRUE(m_Shape.empty());
    EXPECT_TRUE(m_Read.m_Slopes.empty());
}

// A node where the arriving link A meets three leaving links, one of them
// A's way back.
class Junction : public ::testing::Test {
protected:
    // The reference holds 5 above bit 48, the tile from bit 16 and the link index above bit 0. The
    // transition table is keyed with the same 5 and tile.
    static constexpr uint64_t kArriving = (uint64_t{5} << 48) | (uint64_t{0x12345678} << 16) | 0x0002;
    static constexpr uint64_t kLeft = 0x1000;
    static constexpr uint64_t kRight = 0x2001;
    static constexpr uint16_t kNode = 7;

    void SetUp() override {
        m_Map.edit([](ze::test::FakeNdsData& d) {
            // These are the leaving references. The order matters, because the table's pair
            // numbers are built from positions in this list.
            d.m_LinksAtNode[kArriving] = {kLeft, kArriving ^ 1, kRight};
        });
        // Pairs p / 3 -> p % 3: left -> back, back -> right, a pair beyond the
        // node, right -> left.
        m_Table.set(5, 0x12345678, kNode, {{1, 11, 12}, {5, 21, 22}, {9, 0, 0}, {6, 31, 32}});
        m_Node.m_Link = kArriving;
        m_Node.m_Index = kNode;
    }

    ze::test::FakeNdsMap m_Map;
    boost::shared_ptr<ze::funit::nds::IRoutingDatabase> m_Routing = m_Map.routing();
    ze::test::FakeTransitionTable m_Table;
    ze::funit::nds::NodeRecord m_Node;
};

// A table row names its origin by the leaving reference, while a transition reports the arriving
// one, hence the flipped bit 0 in m_From. No row leads from A to left, so that query fails. For
// the whole node, the rows of the node's own link come first and the others keep their table
// order.
TEST_F(Junction, Transitions) {
    Transition transition;
    ASSERT_TRUE(Adas::getTransition(*m_Routing, m_Table, m_Node, kRight, transition));
    EXPECT_EQ(transition.m_From, kArriving);
    EXPECT_EQ(transition.m_Value1, 21);
    EXPECT_EQ(transition.m_Value2, 22);
    EXPECT_FALSE(Adas::getTransition(*m_Routing, m_Table, m_Node, kLeft, transition));

    std::vector<Transition> all;
    ASSERT_TRUE(Adas::getTransitionsOfNode(m_Node, *m_Routing, m_Table, all));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].m_Value1, 21);  // from the node's link first
    EXPECT_EQ(all[1].m_From, kLeft ^ 1);
    EXPECT_EQ(all[1].m_To, kArriving ^ 1);
    EXPECT_EQ(all[2].m_From, kRight ^ 1);
    EXPECT_EQ(all[2].m_To, kLeft);

    ze::funit::nds::LinkRecord record;
    record.m_Reference = kArriving;
    std::vector<Transition> ofLink;
    ASSERT_TRUE(Adas::getTransitionsOfLink(record, *m_Routing, m_Table, kNode, ofLink));
    EXPECT_EQ(ofLink.size(), 3u);
    // A node number without a table entry answers false and also clears the three transitions read
    // before.
    EXPECT_FALSE(Adas::getTransitionsOfLink(record, *m_Routing, m_Table, kNode + 1, ofLink));
    EXPECT_TRUE(ofLink.empty());
}

// The answer is true only when the value came from the table. Otherwise the record's own value is
// used, times 4: -3 gives -12 at the start and 2 gives 8 at the end.
TEST_F(Junction, NodeValues) {
    ze::funit::nds::LinkRecord record;
    record.m_Reference = kArriving;
    record.m_Level = 13;
    record.m_StartValue = -3;
    record.m_EndValue = 2;
    record.m_EndNode = {0x4444, kNode};
    int32_t value = 0;
    EXPECT_FALSE(Adas::getNodeValue(record, *m_Routing, nullptr, false, value));
    EXPECT_EQ(value, -12);

    // One byte per link of the end node, in the links' ascending order:
    // left, right, then A's way back.
    ze::test::FakeNodeValueTable table;
    // Ascending order differs from the order in the node's link list: A's way back is the largest
    // reference, so the third byte, 60, is its own.
    table.set(13, 0x4444, kNode, {40, 50, 60});
    EXPECT_TRUE(Adas::getNodeValue(record, *m_Routing, &table, true, value));
    EXPECT_EQ(value, 60);
    // Two bytes for three links leave none for the third, so the record's end value is used
    // instead.
    table.set(13, 0x4444, kNode, {40, 50});
    EXPECT_FALSE(Adas::getNodeValue(record, *m_Routing, &table, true, value));
    EXPECT_EQ(value, 8);
    // No table entry for the start node.
    EXPECT_FALSE(Adas::getNodeValue(record, *m_Routing, &table, false, value));
    EXPECT_EQ(value, -12);
}

}  // namespace
