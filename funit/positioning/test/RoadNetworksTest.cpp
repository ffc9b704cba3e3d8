// The hand-drawn road networks of the shared test support: what the tests of
// the map matcher rely on about their links.
#include <gtest/gtest.h>

#include <vector>

#include "test/RoadNetworks.h"

namespace {

// Keeps the order in which the link reports its successors, which the tests compare as well.
std::vector<LocalMap::LinkId> successors(const ze::funit::positioning::ILink& link) {
    std::vector<LocalMap::LinkId> ids;
    for (int i = 0; i < link.getNextLinkCount(); ++i) {
        ids.push_back(link.getNextLinkId(i));
    }
    return ids;
}

// Order matters: the same ids in another order are not the same. The size check comes first so
// that b[i] stays in range.
bool same(const std::vector<LocalMap::LinkId>& a, const std::vector<LocalMap::LinkId>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id() != b[i].id() || a[i].direction() != b[i].direction()) {
            return false;
        }
    }
    return true;
}

using ze::test::linkId;

TEST(RoadNetworksTest, LinksKnowWhatLeavesTheirEndsInDrawingOrder) {
    // The flag in linkId and link is true for a link travelled against its drawing. The stem's own
    // reverse, its U-turn, heads the list because it was drawn first.
    ze::test::RoadNetworkMap fork(ze::test::yFork());
    const auto stem = fork.link(1);
    EXPECT_TRUE(same(successors(*stem), {linkId(1, true), linkId(2, false), linkId(3, false)}));
    // Back from a branch to the fork: the same crossing, U-turn included.
    EXPECT_TRUE(same(successors(*fork.link(3, true)), {linkId(1, true), linkId(2, false), linkId(3, false)}));
    EXPECT_EQ(fork.link(2)->getPrevLinkCount(), 3);
    EXPECT_NEAR(stem->getLength(), 200.0, 1e-3);
    EXPECT_NEAR(stem->getStartHeading(), 90.0, 1e-3);
    // The branches leave 16.7 degrees to either side of the stem's 90; branch 3 travelled
    // backwards heads 106.7 + 180 = 286.7.
    EXPECT_NEAR(fork.link(2)->getStartHeading(), 73.3, 0.1);
    EXPECT_NEAR(fork.link(3)->getStartHeading(), 106.7, 0.1);
    EXPECT_NEAR(fork.link(3, true)->getStartHeading(), 286.7, 0.1);
    EXPECT_EQ(stem->getTravelDirection(), 3u);
}

TEST(RoadNetworksTest, TheNetworksHaveTheirAttributes) {
    ze::test::RoadNetworkMap motorway(ze::test::rampBesideMain());
    // The travel direction is relative to the way the link is looked at: link 10 reads 1 as drawn
    // and 2 reversed, while the two-way stem above reads 3.
    EXPECT_EQ(motorway.link(10)->getTravelDirection(), 1u);
    EXPECT_EQ(motorway.link(10, true)->getTravelDirection(), 2u);
    EXPECT_TRUE(motorway.link(10)->isNonPublic());
    EXPECT_EQ(motorway.link(10)->getRoadClass(), 7u);
    EXPECT_EQ(motorway.link(12)->getLinkType(), 1u);
    EXPECT_EQ(motorway.link(13)->getLinkType(), 7u);
    EXPECT_EQ(motorway.link(14)->getLinkType(), 5u);

    const ze::test::RoadNetwork parallel = ze::test::parallelRoads();
    ze::test::RoadNetworkMap parallelMap(parallel);
    ze::nav::geo::Wgs84 a;
    ze::nav::geo::Wgs84 b;
    double heading = 0.0;
    ASSERT_TRUE(parallelMap.link(20)->getPosition(250.0, a, heading));
    ASSERT_TRUE(parallelMap.link(21)->getPosition(250.0, b, heading));
    // Both positions are taken 250 along their road, so their distance is the gap between the
    // roads.
    EXPECT_NEAR(a.distance(b), 20.0, 1e-3);
    std::vector<LocalMap::LinkId> near;
    parallelMap.getLinkIdsInArea(parallel.at(250.0, -5.0), 10.0, near);
    EXPECT_EQ(near.size(), 2u);  // road 20 both ways

    ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop());
    EXPECT_EQ(loop.link(31)->getLength(), 0.0f);
    EXPECT_TRUE(same(successors(*loop.link(32)), {linkId(30, false), linkId(32, true)}));
    // Three links numbered from 7, so 9 is the last and has only its U-turn to go on to.
    ze::test::RoadNetworkMap chain(ze::test::chain(3, 10.0, 7));
    EXPECT_TRUE(same(successors(*chain.link(7)), {linkId(7, true), linkId(8, false)}));
    EXPECT_TRUE(same(successors(*chain.link(9)), {linkId(9, true)}));
    // Fetching through link() is not counted, getLink is, and a miss such as 10 counts like a hit.
    EXPECT_EQ(chain.lookups(), 0u);
    EXPECT_TRUE(chain.getLink(linkId(8)));
    EXPECT_FALSE(chain.getLink(linkId(10)));
    EXPECT_EQ(chain.lookups(), 2u);
}

}  // namespace
