/*
 * Builds small tunnel tiles in memory, converts them to LocalMap links and checks ids, neighbour
 * directions, shapes, lengths, boxes and the reversed form of a link. Tiles hold chained deltas:
 * an id adds to the previous link's id, a neighbour to its own link's id or the entry before it, a
 * shape point to the tile position or the point before it. The helpers at the top write such tiles
 * and turn the results back into plain pairs and map units, so that whole lists compare exactly.
 * The converted links come back in a map keyed by the summed id, which is why the tests look them
 * up by absolute number.
 */
#include "LocalMap/TunnelLinkConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "LocalMap/AreaGeometry.h"
#include "common/BaseConverter.h"
#include "geo/GeoRect.h"
#include "geo/MapUnits.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

namespace {

// 13.4 E, 52.5 N in map units.
const int32_t kX = ze::nav::geo::degreesToUnits(13.4);
const int32_t kY = ze::nav::geo::degreesToUnits(52.5);
// About a metre north at 52.5 N.
constexpr int32_t kMetre = 108;

// Longitude and latitude offsets from the tile position.
using Offsets = std::vector<std::pair<int32_t, int32_t>>;

// The shape is written as the chained deltas of the offsets.
TunnelDB::Link& addLink(TunnelDB::Links& tile, int64_t idDelta, const Offsets& shape,
                        const std::vector<int64_t>& next = {}, const std::vector<int64_t>& prev = {}) {
    TunnelDB::Link& link = *tile.add_links();
    link.set_id(idDelta);
    // Starting from zero makes the first delta the offset from the tile position itself. The
    // offsets {0, 0}, {0, 100}, {20, 100} are written as (0, 0), (0, 100), (20, 0).
    std::pair<int32_t, int32_t> last{0, 0};
    for (const auto& [lon, lat] : shape) {
        TunnelDB::Position& p = *link.add_shape();
        p.set_longitude(lon - last.first);
        p.set_latitude(lat - last.second);
        last = {lon, lat};
    }
    // Unlike the shape, neighbours go in unchanged, so callers must pass deltas: {1, 1, 98} on
    // link 1 names 2, 3 and 101.
    for (const int64_t n : next) {
        link.add_next_link_ids(n);
    }
    for (const int64_t p : prev) {
        link.add_prev_link_ids(p);
    }
    return link;
}

TunnelDB::Links tileAt(int32_t x, int32_t y) {
    TunnelDB::Links tile;
    tile.mutable_position()->set_longitude(x);
    tile.mutable_position()->set_latitude(y);
    return tile;
}

// Keeps the stored order and the direction flag, so one comparison covers the ids, their sequence
// and their directions.
std::vector<std::pair<uint64_t, bool>> neighbours(const google::protobuf::RepeatedPtrField<LocalMap::LinkId>& ids) {
    std::vector<std::pair<uint64_t, bool>> out;
    for (const LocalMap::LinkId& id : ids) {
        out.emplace_back(id.id(), id.direction());
    }
    return out;
}

// Goes back from positions to whole map units, where points can be compared for equality without a
// tolerance.
std::vector<GeoPos> shapeUnits(const LocalMap::Link& link) {
    std::vector<GeoPos> out;
    for (const Base::Position& p : link.shape()) {
        out.push_back(toMapPoint(p));
    }
    return out;
}

}  // namespace

// The ids run 5, 5 + 3 = 8, 8 - 2 = 6, 6 - 7 = UINT64_MAX, and UINT64_MAX + 9 = 8 again. The sums
// must be unsigned for this wrap to be defined.
TEST(TunnelLinkConverter, IdsAndNeighboursChainAsUnsignedSums) {
    TunnelDB::Links tile = tileAt(kX, kY);
    addLink(tile, 5, {{0, 0}, {0, 100 * kMetre}}, {}, {-1});
    addLink(tile, 3, {{0, 200 * kMetre}, {0, 300 * kMetre}}, {1, 1}, {-3, 7});
    addLink(tile, -2, {{0, 400 * kMetre}});
    // Wraps below zero: the highest id, last in unsigned order.
    addLink(tile, -7, {{0, 500 * kMetre}}, {2});
    // A second link with id 8: the first one stays.
    addLink(tile, 9, {{0, 600 * kMetre}});

    const std::map<uint64_t, LocalMap::Link> links = convertTunnelLinks(tile, 3);
    std::vector<uint64_t> ids;
    for (const auto& entry : links) {
        // The map iterates in ascending unsigned order, so the expected list is sorted and not in
        // tile order: 6 comes before 8 although it was added later.
        ids.push_back(entry.first);
        EXPECT_EQ(entry.second.link_id().id(), entry.first);
        EXPECT_FALSE(entry.second.link_id().direction());
        EXPECT_EQ(entry.second.travel_direction(), 3u);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 6, 8, UINT64_MAX}));
    const LocalMap::Link& eight = links.at(8);
    // 8 + 1 = 9 and 9 + 1 = 10. Neither is in the tile, so both carry the default of a next entry,
    // false.
    EXPECT_EQ(neighbours(eight.next_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{9, false}, {10, false}}));
    // 5 lies in the tile and ends 100 m before 8 starts: along (false); 12
    // lies elsewhere and keeps the default (true).
    EXPECT_EQ(neighbours(eight.prev_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{5, false}, {12, true}}));
    EXPECT_EQ(eight.shape_size(), 2);  // not the shape of the later duplicate
    // UINT64_MAX + 2 wraps to 1.
    EXPECT_EQ(neighbours(links.at(UINT64_MAX).next_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{1, false}}));
}

// In both lists the flag is true where the named link's shape ends at the shared point and false
// where it starts there. A neighbour outside the tile has no shape to compare and gets the list's
// default: false for next, true for prev.
TEST(TunnelLinkConverter, NeighbourDirectionsFollowTheShapeEndsWithinTheTile) {
    // A runs north from P to Q. B starts at Q, C ends at Q; D ends at P,
    // E starts at P; 100 is elsewhere.
    const int32_t q = 100 * kMetre;
    TunnelDB::Links tile = tileAt(kX, kY);
    addLink(tile, 1, {{0, 0}, {0, q}}, {1, 1, 98}, {3, 1, 95});  // A = 1: next 2, 3, 101; prev 4, 5, 100
    addLink(tile, 1, {{0, q}, {0, q + 50 * kMetre}});            // B = 2
    addLink(tile, 1, {{0, q + 70 * kMetre}, {0, q}});            // C = 3
    addLink(tile, 1, {{-50 * kMetre, 0}, {0, 0}});               // D = 4
    addLink(tile, 1, {{0, 0}, {60 * kMetre, 0}});                // E = 5
    addLink(tile, 1, {});                                        // 6: no shape

    std::map<uint64_t, LocalMap::Link> links = convertTunnelLinks(tile, 3);
    // B starts at Q, so it is entered along its shape. C ends at Q and is entered against it. 101
    // takes the default.
    EXPECT_EQ(neighbours(links.at(1).next_link_ids()),
              (std::vector<std::pair<uint64_t, bool>>{{2, false}, {3, true}, {101, false}}));
    // D and E are chosen to give the opposite flags at P, so that neither result can come from one
    // fixed value for links within the tile.
    EXPECT_EQ(neighbours(links.at(1).prev_link_ids()),
              (std::vector<std::pair<uint64_t, bool>>{{4, true}, {5, false}, {100, true}}));

    // Entries naming a link without shape keep their defaults, and so do
    // all entries of such a link.
    TunnelDB::Links other = tileAt(kX, kY);
    addLink(other, 1, {{0, 0}, {0, q}}, {5}, {5});  // 6 (shapeless) at both ends
    // The id is 1 + 5 = 6, and -5 leads back to 1. Both links thus name each other at both ends,
    // and the missing shape is met once on the neighbour's side and once on the link's own.
    addLink(other, 5, {}, {-5}, {-5});              // names 1 at both ends
    links = convertTunnelLinks(other, 3);
    EXPECT_EQ(neighbours(links.at(1).next_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{6, false}}));
    EXPECT_EQ(neighbours(links.at(1).prev_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{6, true}}));
    EXPECT_EQ(neighbours(links.at(6).next_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{1, false}}));
    EXPECT_EQ(neighbours(links.at(6).prev_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{1, true}}));
}

TEST(TunnelLinkConverter, ShapeLengthAndBox) {
    struct Case {
        const char* what;
        int32_t x, y;  // the tile position
        Offsets shape;
        std::vector<GeoPos> kept;  // relative to the tile position
        GeoRect box;               // relative to the tile position
        // A negative value means that no fixed length is given; the length is then checked only
        // against the sum over the converted shape.
        double length;             // metres
    };
    // Near the pole a unit of longitude is far below 0.1 mm.
    const int32_t polar = ze::nav::geo::degreesToUnits(89.99);
    // Length of one unit along a meridian. It does not hold for longitude, which shrinks with the
    // cosine of the latitude, so only the case running due north uses it.
    const double metresPerUnit = ze::nav::geo::Wgs84::kMeanRadius * ze::nav::geo::kRadiansPerUnit;
    const std::vector<Case> cases = {
        {"two segments",
         kX,
         kY,
         {{0, 0}, {0, 10 * kMetre}, {20 * kMetre, 10 * kMetre}},
         {{0, 0}, {0, 10 * kMetre}, {20 * kMetre, 10 * kMetre}},
         {0, 0, 20 * kMetre, 10 * kMetre},
         -1.0},
        {"a repeated point is dropped",
         kX,
         kY,
         {{0, 0}, {0, 0}, {0, kMetre}},
         {{0, 0}, {0, kMetre}},
         {0, 0, 0, kMetre},
         kMetre * metresPerUnit},
        {"a point within 0.1 mm is dropped but widens the box",
         0,
         polar,
         {{0, 0}, {-3, 0}, {0, 100}},
         {{0, 0}, {0, 100}},
         {-3, 0, 0, 100},
         -1.0},
        {"one point: no length, the point as box", kX, kY, {{5, 7}}, {{5, 7}}, {5, 7, 5, 7}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelDB::Links tile = tileAt(c.x, c.y);
        addLink(tile, 1, c.shape);
        // The map is a temporary that dies at the end of this statement, so the link must be
        // copied out; a reference from at() would dangle.
        const LocalMap::Link link = convertTunnelLinks(tile, 3).at(1);

        std::vector<GeoPos> expected;
        for (const GeoPos& p : c.kept) {
            expected.emplace_back(c.x + p.m_X, c.y + p.m_Y);
        }
        EXPECT_EQ(shapeUnits(link), expected);
        EXPECT_EQ(toMapBox(link.bounding_box()),
                  GeoRect(c.x + c.box.m_X1, c.y + c.box.m_Y1, c.x + c.box.m_X2, c.y + c.box.m_Y2));

        // Summing over the shape that came out, not the one put in, leaves dropped points out of
        // the expected length. With one point the loop does not run and the sum stays 0.
        double length = 0.0;
        for (int i = 1; i < link.shape_size(); ++i) {
            length +=
                BaseConverter::fromPosition(link.shape(i - 1)).distance(BaseConverter::fromPosition(link.shape(i)));
        }
        EXPECT_FLOAT_EQ(link.length(), static_cast<float>(length));
        if (c.length >= 0.0) {
            EXPECT_NEAR(link.length(), c.length, 1e-3);
        }
    }
}

// Without a tile position the deltas start from (0, 0), so the first link's offsets are absolute
// coordinates. The second link, id 1 + 1 = 2, has no points and still appears in the result, with
// length 0 and a box of zeros.
TEST(TunnelLinkConverter, AbsentPositionAndEmptyShape) {
    TunnelDB::Links tile;
    addLink(tile, 1, {{kX, kY}, {kX, kY + kMetre}});
    addLink(tile, 1, {});
    const std::map<uint64_t, LocalMap::Link> links = convertTunnelLinks(tile, 3);
    EXPECT_EQ(shapeUnits(links.at(1)), (std::vector<GeoPos>{{kX, kY}, {kX, kY + kMetre}}));
    const LocalMap::Link& empty = links.at(2);
    EXPECT_EQ(empty.shape_size(), 0);
    EXPECT_EQ(empty.length(), 0.0f);
    EXPECT_EQ(toMapBox(empty.bounding_box()), GeoRect(0, 0, 0, 0));
}

TEST(TunnelLinkConverter, TravelDirectionOfTheColumn) {
    // Only 1 and 2 select a single direction; 0, negative and larger values fall back to 3.
    const std::vector<std::pair<int, uint32_t>> cases = {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {-1, 3}, {12, 3}};
    for (const auto& [column, travel] : cases) {
        EXPECT_EQ(tunnelTravelDirection(column), travel) << column;
    }
}

// Link 7 names 8 as next and 9 and 10 as prev, none of them in the tile, so they hold the defaults
// false and true. Reversing swaps the two lists and here leaves their order and flags as they
// were.
TEST(TunnelLinkConverter, ReverseLink) {
    TunnelDB::Links tile = tileAt(kX, kY);
    addLink(tile, 7, {{0, 0}, {0, kMetre}, {kMetre, 2 * kMetre}}, {1}, {2, 1});
    // Travel directions 1 and 2 trade places when the link is turned round, while 3 stays 3.
    for (const auto& [travel, reversed] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 1}, {3, 3}}) {
        SCOPED_TRACE(travel);
        const LocalMap::Link forward = convertTunnelLinks(tile, travel).at(7);
        const LocalMap::Link back = reverseLink(forward);
        EXPECT_EQ(back.link_id().id(), 7u);
        EXPECT_TRUE(back.link_id().direction());
        // Reversing toggles the flag, so a second reversal clears it again.
        EXPECT_FALSE(reverseLink(back).link_id().direction());
        EXPECT_EQ(back.travel_direction(), reversed);
        std::vector<GeoPos> shape = shapeUnits(forward);
        std::reverse(shape.begin(), shape.end());
        EXPECT_EQ(shapeUnits(back), shape);
        EXPECT_EQ(neighbours(back.next_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{9, true}, {10, true}}));
        EXPECT_EQ(neighbours(back.prev_link_ids()), (std::vector<std::pair<uint64_t, bool>>{{8, false}}));
        EXPECT_EQ(back.length(), forward.length());
        EXPECT_EQ(back.bounding_box().SerializeAsString(), forward.bounding_box().SerializeAsString());
    }
}
