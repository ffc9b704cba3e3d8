// The synthetic tile databases, read by the sqlite3 program and by the map
// sources, alone and under the local map.
#include "test/SyntheticTileDatabase.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/LocalMapDatabaseRequest.h"
#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/TunnelLocalMapDataRequest.h"
#include "common/BaseConverter.h"
#include "test/ChildProcess.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"

using namespace ze::funit::positioning;
using ze::nav::geo::Wgs84;

namespace {

using Key = LinkKey;

// Keeps order and repetitions, so the result can be walked like the message's own list.
std::vector<Key> keysOf(const google::protobuf::RepeatedPtrField<LocalMap::LinkId>& ids) {
    std::vector<Key> out;
    for (const LocalMap::LinkId& id : ids) {
        out.push_back(linkKeyOf(id));
    }
    return out;
}

// Drops the directions on purpose: the tunnel form does not know them across tile borders, so only
// the ids can be compared between the two sources. The order is kept and compared too.
std::vector<uint64_t> neighbourIdsOf(const ILink& link, bool next) {
    std::vector<uint64_t> out;
    const int count = next ? link.getNextLinkCount() : link.getPrevLinkCount();
    for (int i = 0; i < count; ++i) {
        out.push_back((next ? link.getNextLinkId(i) : link.getPrevLinkId(i)).id());
    }
    return out;
}

class SyntheticTileDatabaseTest : public ze::test::RecordedLogTest {
protected:
    // The roads come first, the links are derived from them, and the index is filled from the
    // links. The base class must be set up before, as it provides the log recorder. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        RecordedLogTest::SetUp();
        ASSERT_TRUE(m_Dir.valid());
        m_Roads = ze::test::syntheticRoads(m_Layout);
        m_Links = ze::test::syntheticLinks(m_Roads);
        for (const LocalMap::Link& link : m_Links) {
            m_ByKey[linkKeyOf(link.link_id())] = link;
        }
    }

    // Everything the source holds within a radius that covers the network.
    std::map<Key, boost::shared_ptr<ILink>> everything(ILocalMapDataRequest& source) {
        // Collects what the source answers. It is emptied into local results twice, first for the
        // ids in the area and then for the links requested with them.
        ze::test::RecordingMapResponse answers;
        source.setResponse(&answers);
        source.requestLinkIdsInArea(centre(), 3000);
        const std::vector<LocalMap::LinkId> ids = answers.take().linkIds;
        source.requestLinks(ids);
        std::map<Key, boost::shared_ptr<ILink>> held;
        for (const boost::shared_ptr<ILink>& link : answers.take().links) {
            held.emplace(linkKeyOf(link->getLinkId()), link);  // the first of a link in several tiles
        }
        return held;
    }
    Wgs84 centre() const {
        // Half the side of the square grid: with 8 crossings there are 7 gaps, so the centre lies
        // 3.5 spacings from the first crossing along both axes.
        const double half = (m_Layout.m_Crossings - 1) * m_Layout.m_Spacing / 2;
        Wgs84 p = ze::test::syntheticCrossing(m_Layout, 0, 0);
        p.moveBy(half, half);
        return p;
    }

    ze::test::TempDir m_Dir;
    ze::test::SyntheticLayout m_Layout;
    std::vector<ze::test::SyntheticRoad> m_Roads;
    std::vector<LocalMap::Link> m_Links;
    // The generated links by id and direction, as the expected content for whatever a source
    // returns.
    std::map<Key, LocalMap::Link> m_ByKey;
};

}  // namespace

TEST_F(SyntheticTileDatabaseTest, TheNetworkHasCurvesJunctionsAndOneWayRoads) {
    // 8 x 8 crossings: 2 x 7 x 8 roads, three left out for T junctions.
    ASSERT_EQ(m_Roads.size(), 109u);
    // Every road yields two links, one for each direction, even if it is one-way.
    ASSERT_EQ(m_Links.size(), 2 * m_Roads.size());
    std::map<uint32_t, int> travel;
    std::map<int, int> roadsAt;
    int curved = 0;
    for (const ze::test::SyntheticRoad& road : m_Roads) {
        ++travel[road.m_TravelDirection];
        // Counted at both ends, so the sum at a crossing is the number of roads meeting there.
        ++roadsAt[road.m_From];
        ++roadsAt[road.m_To];
        // A straight road has just its two end points; further points make it a curve.
        curved += road.m_Shape.size() > 2 ? 1 : 0;
    }
    EXPECT_EQ(travel, (std::map<uint32_t, int>{{1, 14}, {2, 14}, {3, 81}}));
    // 28 - 2 + 14 = 40 curved roads.
    EXPECT_EQ(curved, 4 * 7 - 2 + 2 * 7);  // odd rows but two left out, columns 2 and 5
    // Crossings are numbered row by row, eight to a row: row 3, column 3 is 27, and the T junction
    // checked below in row 1, column 3 is 11.
    const int inner = 3 * 8 + 3;           // a crossing of row 3, in the middle of the network
    EXPECT_EQ(roadsAt[inner], 4);
    EXPECT_EQ(roadsAt[1 * 8 + 3], 3);  // a T junction

    // Every link knows the links leaving its ends, U-turns left out, and
    // they do leave there.
    for (const LocalMap::Link& link : m_Links) {
        const Key self = linkKeyOf(link.link_id());
        for (const Key& next : keysOf(link.next_link_ids())) {
            // Needed before the lookup with operator[] below, which would otherwise insert an
            // empty link without any shape point to compare.
            ASSERT_TRUE(m_ByKey.count(next));
            // The same id with the direction flipped is the way back along this road, that is the
            // U-turn.
            EXPECT_FALSE(next == (Key{self.m_Id, !self.m_Direction}));
            EXPECT_NEAR(BaseConverter::fromPosition(link.shape(link.shape_size() - 1))
                            .distance(BaseConverter::fromPosition(m_ByKey[next].shape(0))),
                        0.0, 1e-6);
        }
        // The previous links are also stored in the direction that leaves the crossing: it is
        // their first point, not their last, that meets this link's start. The link itself leaves
        // there too, so it is the one that must be missing from the list.
        for (const Key& prev : keysOf(link.prev_link_ids())) {
            EXPECT_FALSE(prev == self);
            EXPECT_NEAR(BaseConverter::fromPosition(link.shape(0))
                            .distance(BaseConverter::fromPosition(m_ByKey[prev].shape(0))),
                        0.0, 1e-6);
        }
    }
}

TEST_F(SyntheticTileDatabaseTest, WritesTheSameFileEveryTimeAndSqliteReadsIt) {
    for (const bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel);
        std::string files[2];
        for (int i = 0; i < 2; ++i) {
            // The tunnel round uses the same two names again, so its writer finds the files of the
            // first round there and has to replace them.
            const std::string path = m_Dir.path("net" + std::to_string(i) + ".db");
            std::string error;
            size_t tiles = 0;
            ASSERT_TRUE(tunnel ? ze::test::writeTunnelTileDatabase(path, m_Roads, error, &tiles)
                               : ze::test::writeLocalMapTileDatabase(path, m_Links, error, &tiles))
                << error;
            // Both forms spread the network over the same number of tiles; the sqlite3 query below
            // must count the same 6 rows.
            EXPECT_EQ(tiles, 6u);
            files[i] = ze::test::readWholeFile(path);
        }
        EXPECT_FALSE(files[0].empty());
        // Compared as a plain truth value, so a difference does not print two binary files.
        EXPECT_TRUE(files[0] == files[1]);
        // An independent reader: "ok" is the answer of the integrity check and 6 the number of
        // tile rows.
        const ze::test::ChildOutcome o =
            ze::test::runProgram({ZE_SQLITE3, m_Dir.path("net0.db")},
                                 "PRAGMA integrity_check; SELECT count(*) FROM nts_tiles13;", m_Dir.path());
        EXPECT_EQ(o.exitStatus, 0) << o.err;
        EXPECT_EQ(o.out, "ok\n6\n");
    }
    std::string error;
    // The directory does not exist, so the writer must return false and explain itself in the
    // error text.
    EXPECT_FALSE(ze::test::writeLocalMapTileDatabase(m_Dir.path("no/such/dir.db"), m_Links, error));
    EXPECT_NE(error, "");
}

TEST_F(SyntheticTileDatabaseTest, BothSourcesServeTheWholeNetwork) {
    std::string error;
    ASSERT_TRUE(ze::test::writeLocalMapTileDatabase(m_Dir.path("map.db"), m_Links, error)) << error;
    ASSERT_TRUE(ze::test::writeTunnelTileDatabase(m_Dir.path("tunnel.db"), m_Roads, error)) << error;

    LocalMapDatabaseRequest mapSource(m_Dir.path("map.db"));
    const std::map<Key, boost::shared_ptr<ILink>> fromMap = everything(mapSource);
    // Equal sizes together with the key lookup in the loop mean that no link is missing and none
    // is extra.
    ASSERT_EQ(fromMap.size(), m_ByKey.size());
    for (const auto& [key, link] : fromMap) {
        ASSERT_TRUE(m_ByKey.count(key));
        // Comparing the serialized messages covers every field at once, unlike the tunnel form
        // below, which is checked value by value.
        EXPECT_EQ(link->serializeAsString(), m_ByKey[key].SerializeAsString());
    }

    // The tunnel form carries geometry (in map units) and neighbours (whose
    // directions it knows within a tile only); each direction of a road is
    // passable (3).
    TunnelLocalMapDataRequest tunnelSource(m_Dir.path("tunnel.db"));
    const std::map<Key, boost::shared_ptr<ILink>> fromTunnel = everything(tunnelSource);
    ASSERT_EQ(fromTunnel.size(), m_ByKey.size());
    for (const auto& [key, link] : fromTunnel) {
        // Folds id and direction into one number that stays unique for each link: id 5 gives 10
        // and 11.
        SCOPED_TRACE(key.m_Id * 2 + key.m_Direction);
        ASSERT_TRUE(fromMap.count(key));
        const ILink& expected = *fromMap.at(key);
        EXPECT_EQ(link->getTravelDirection(), 3u);
        // The tolerances here and on the points below leave room for rounding to map units.
        EXPECT_NEAR(link->getLength(), expected.getLength(), 0.01);
        // Has to stop the test on a mismatch, since the loop indexes both shapes with the expected
        // size.
        ASSERT_EQ(link->getShape().size(), expected.getShape().size());
        for (size_t i = 0; i < expected.getShape().size(); ++i) {
            EXPECT_NEAR(link->getShape()[i].distance(expected.getShape()[i]), 0.0, 0.02);
        }
        EXPECT_EQ(neighbourIdsOf(*link, true), neighbourIdsOf(expected, true));
        EXPECT_EQ(neighbourIdsOf(*link, false), neighbourIdsOf(expected, false));
    }
}

TEST_F(SyntheticTileDatabaseTest, TheLocalMapHoldsWhatTheDatabaseHasAroundThePosition) {
    std::string error;
    ASSERT_TRUE(ze::test::writeLocalMapTileDatabase(m_Dir.path("map.db"), m_Links, error)) << error;
    // Holds all links in memory without tiles or a database, and so gives the expected answer to
    // the same area query.
    ze::test::MapStore reference;
    for (const LocalMap::Link& link : m_Links) {
        reference.addLink(link);
    }
    // Declared before the local map, which gets its address, so that it is destroyed after it.
    ze::test::CountingDbHook hook;
    // One map for the whole drive: from the second column on, each update works on what the
    // earlier ones left behind, so stale or lost links would show.
    LocalMapImpl localMap(500, 300, LocalMapDatabaseRequest::create(m_Dir.path("map.db")), LocalMap::LocalMapState(),
                          &hook, "");
    // Along a row of crossings, with refreshes on the way.
    for (int column = 0; column < m_Layout.m_Crossings; ++column) {
        Wgs84 position = ze::test::syntheticCrossing(m_Layout, column, 3);
        // A little off the crossing, so the position does not coincide with a link's end point.
        position.moveBy(5, 3);
        localMap.update(position, ILocalMap::kUpdateAll);
        std::vector<LocalMap::LinkId> ids;
        localMap.getLinkIdsInArea(position, 150, ids);
        // Sets, because neither the order of the ids nor repeated ones matter for the comparison.
        std::set<Key> held;
        for (const LocalMap::LinkId& id : ids) {
            held.insert(linkKeyOf(id));
            // An id that the map lists must also lead to a link it can hand out.
            EXPECT_TRUE(localMap.getLink(id));
        }
        std::set<Key> expected;
        for (const LocalMap::LinkId& id : reference.linkIdsIn(position, 150)) {
            expected.insert(linkKeyOf(id));
        }
        // Without this, two empty sets would pass as equal.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(held, expected) << column;
    }
}
