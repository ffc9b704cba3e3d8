/*
 * Checks how tunnel tiles decode into plain TunnelLink records with absolute ids and map points.
 * decodeTunnelLinks takes a parsed tile and sums up its deltas, while decodeTunnelTile starts from
 * the raw blob and reports whether it parsed. The sums wrap at 64 bits for ids and at 32 bits for
 * coordinates.
 */
#include "LocalMap/TunnelTileDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test/Bytes.h"

using ze::funit::positioning::decodeTunnelLinks;
using ze::funit::positioning::decodeTunnelTile;
using ze::funit::positioning::TunnelLink;
using ze::nav::geo::GeoPos;

TEST(TunnelTileDecoder, IdsChainFromLinkToLink) {
    TunnelDB::Links tile;
    tile.add_links()->set_id(1000);
    TunnelDB::Link* second = tile.add_links();
    second->set_id(-3);
    second->add_next_link_ids(5);
    second->add_next_link_ids(5);
    // The link's id is 1000 - 3 = 997, so -997 gives 0 and the following -1 wraps to UINT64_MAX.
    // Had the sum run on from the last successor, 1007, the first value would be 10.
    second->add_prev_link_ids(-997);
    second->add_prev_link_ids(-1);
    std::vector<TunnelLink> links;
    decodeTunnelLinks(tile, links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].m_Id, 1000u);
    EXPECT_TRUE(links[0].m_NextLinkIds.empty());
    EXPECT_EQ(links[1].m_Id, 997u);
    EXPECT_EQ(links[1].m_NextLinkIds, (std::vector<uint64_t>{1002, 1007}));
    // Each list starts again from its own link's id; ids wrap in 64 bits.
    EXPECT_EQ(links[1].m_PrevLinkIds, (std::vector<uint64_t>{0, UINT64_MAX}));
}

// The second 5 adds to 105, not to the link's id, which would give 105 twice.
TEST(TunnelTileDecoder, SuccessorsOfOneLink) {
    TunnelDB::Links tile;
    TunnelDB::Link* link = tile.add_links();
    link->set_id(100);
    link->add_next_link_ids(5);
    link->add_next_link_ids(5);
    std::vector<TunnelLink> links;
    decodeTunnelLinks(tile, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].m_NextLinkIds, (std::vector<uint64_t>{105, 110}));
}

TEST(TunnelTileDecoder, ShapesStartAtTheTilePositionAndWrap) {
    TunnelDB::Links tile;
    TunnelDB::Link* a = tile.add_links();
    a->add_shape()->set_longitude(5);
    TunnelDB::Position* p = a->add_shape();
    // 5 + INT32_MAX is one turn of 32 bits beyond INT32_MIN + 4, the longitude expected below.
    p->set_longitude(INT32_MAX);
    p->set_latitude(-3);
    TunnelDB::Link* b = tile.add_links();
    b->add_shape()->set_latitude(2);
    std::vector<TunnelLink> links;

    // Without a position the first point is its own delta from (0, 0).
    decodeTunnelLinks(tile, links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].m_Shape, (std::vector<GeoPos>{GeoPos(5, 0), GeoPos(INT32_MIN + 4, -3)}));
    // The second link starts again from the tile position, not from the last point of the first
    // link.
    EXPECT_EQ(links[1].m_Shape, (std::vector<GeoPos>{GeoPos(0, 2)}));

    tile.mutable_position()->set_longitude(-100);
    tile.mutable_position()->set_latitude(1000);
    // Emptied so that the indices below can only refer to links of the second run.
    links.clear();
    decodeTunnelLinks(tile, links);
    EXPECT_EQ(links[0].m_Shape[0], GeoPos(-95, 1000));
    EXPECT_EQ(links[1].m_Shape[0], GeoPos(-100, 1002));
}

TEST(TunnelTileDecoder, BlobThatDoesNotParseLoadsNothing) {
    // Filled beforehand to show that a failed parse also discards what the vector held.
    std::vector<TunnelLink> links(3);
    // Field 2 announces five bytes but only one follows, so the message is cut short.
    const std::string broken = ze::test::bytes({0x12, 0x05, 0x08});
    EXPECT_FALSE(decodeTunnelTile(broken.data(), broken.size(), links));
    EXPECT_TRUE(links.empty());

    EXPECT_TRUE(decodeTunnelTile("", 0, links)) << "an empty blob is a tile without links";
    EXPECT_TRUE(links.empty());

    // One link of two bytes, whose id is the zigzag value 4, that is 2.
    const std::string one = ze::test::bytes({0x12, 0x02, 0x08, 0x04});
    // The two old entries must be replaced, not added to: the size afterwards is 1.
    links.resize(2);
    ASSERT_TRUE(decodeTunnelTile(one.data(), one.size(), links));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].m_Id, 2u);
}
