/*
 * Checks how UpdateRegionList picks regions from a fake map and answers which of them may hold
 * data in a rectangle. The Build tests edit the fake database, construct a list and compare the
 * region ids and boxes it took over. The Coverage tests share a fixture whose list tests a
 * rectangle first against a region's box, then against the bitmaps of its coverage records. Edits
 * have to come before the list is built, since regions are gathered at construction, while
 * coverage is fetched on first need and then kept.
 */
#include "nds/UpdateRegionList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "geo/GeoRect.h"
#include "nds/TileId.h"
#include "test/NdsFakes.h"

using ze::funit::NdsLib::TileId;
using ze::funit::NdsLib::UpdateRegionList;
using ze::funit::nds::CoverageRecord;
using ze::funit::nds::UpdateRegionRecord;
using ze::nav::geo::GeoRect;

namespace {

constexpr int32_t kTile13 = 1 << 18;  // level-13 tile size in map units

// Bit n of the mask stands for building block n, so 0b110 marks a region that has blocks 1 and 2.
UpdateRegionRecord record(uint32_t buildingBlocks, uint32_t databaseId = 0) {
    UpdateRegionRecord r;
    r.m_BuildingBlocks = buildingBlocks;
    r.m_DatabaseId = databaseId;
    return r;
}

std::vector<uint8_t> idsOf(const UpdateRegionList& list) {
    std::vector<uint8_t> ids;
    for (const UpdateRegionList::Region& region : list.getRegions()) {
        ids.push_back(region.m_Id);
    }
    return ids;
}

TEST(UpdateRegionListBuild, RegionsOfABuildingBlock) {
    ze::test::FakeNdsMap map;
    map.edit([](ze::test::FakeNdsData& d) {
        UpdateRegionRecord further = record(0);
        further.m_FurtherEntries = {1};
        d.m_UpdateRegions = {record(0b110), record(0b010), record(0b100), record(0b111), further};
        d.m_RegionBoxes[{3, 1}] = GeoRect(1, 2, 3, 4);
    });
    const auto overall = map.overall();
    struct Case {
        const char* what;
        int buildingBlock;
        bool all;
        std::vector<uint8_t> ids;
    };
    // Region 1 has bit 1 alone: it appears for block 1 only when all regions are asked for,
    // whereas regions 0 and 3, which also have bit 2, appear either way. Numbers that match no
    // region, negative ones included, give an empty list.
    const Case cases[] = {
        {"bits 1 and 2", 1, false, {0, 3}},
        {"bit 1, all", 1, true, {0, 1, 3}},
        {"bit 2", 2, false, {0, 2, 3}},
        {"further entries", 255, true, {4}},
        {"no such building block", 40, true, {}},
        {"negative building block", -1, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(UpdateRegionList(c.buildingBlock, *overall, c.all)), c.ids) << c.what;
    }
    // Boxes come per building block; one the database lacks is all zero.
    const UpdateRegionList list(1, *overall, false);
    EXPECT_EQ(list.getRegions()[0].m_Box, GeoRect());
    // The index is the position in the list, not the region id: position 1 holds region 3, whose
    // box was stored under region 3 and building block 1.
    EXPECT_EQ(list.getRegions()[1].m_Box, GeoRect(1, 2, 3, 4));
}

TEST(UpdateRegionListBuild, RegionsOfAnotherDatabaseMayReplaceThoseBefore) {
    ze::test::FakeNdsMap map;
    map.edit([](ze::test::FakeNdsData& d) {
        d.m_UpdateRegions = {record(0b100, 1), record(0b100, 1), record(0b100, 2), record(0b100, 3),
                             record(0b100, 3), record(0b100, 4)};
        // Database 2 does not replace region 0 (key 0 * 4), database 3 does;
        // database 4 is unknown beside the new first region 3.
        d.m_Relations[{2, 0}] = 0;
        d.m_Relations[{3, 0}] = 1;
    });
    // Regions 0 and 1 start the list. Region 2 brings database 2, whose relation 0 leaves them in
    // place; region 3 brings database 3, whose relation 1 discards what was gathered so far.
    // Region 4 shares that database and region 5 has no relation stored, so both are simply added.
    EXPECT_EQ(idsOf(UpdateRegionList(2, *map.overall(), false)), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(UpdateRegionListBuild, RegionsOfThePoiDatabase) {
    ze::test::FakeNdsMap map;
    map.edit([](ze::test::FakeNdsData& d) {
        d.m_PoiRegions = {7, 2};
        // For the POI database the boxes are looked up under building block 4, so the one stored
        // under block 1 must not show up. The ids keep the order of the database, 7 before 2,
        // without sorting.
        d.m_RegionBoxes[{2, 4}] = GeoRect(10, 20, 30, 40);
        d.m_RegionBoxes[{2, 1}] = GeoRect(1, 1, 2, 2);
    });
    const UpdateRegionList list(*map.poi(), *map.overall());
    EXPECT_EQ(idsOf(list), (std::vector<uint8_t>{7, 2}));
    EXPECT_EQ(list.getRegions()[0].m_Box, GeoRect());
    EXPECT_EQ(list.getRegions()[1].m_Box, GeoRect(10, 20, 30, 40));
}

TEST(UpdateRegionListBuild, AtMostTheRegionsAnIdCanName) {
    ze::test::FakeNdsMap map;
    // All 300 records qualify, but ids are the record positions held in eight bits, so the list
    // has to stop at id 255; position 256 would wrap round to 0.
    map.edit([](ze::test::FakeNdsData& d) { d.m_UpdateRegions.assign(300, record(0b110)); });
    const UpdateRegionList list(1, *map.overall(), false);
    ASSERT_EQ(list.getRegions().size(), UpdateRegionList::kMaxRegions);
    EXPECT_EQ(list.getRegions().back().m_Id, 255);
}

// Region 0 covers a grid of 3 x 2 level-13 tiles whose only tile with data
// is the middle one of the southern row; region 1 has no box, region 2 no
// coverage, region 3 lies elsewhere.
class Coverage : public ::testing::Test {
protected:
    // m_SouthWest has to be set first because grid() copies it into the records. Region 0's box is
    // four tiles high although its grid has two rows, which lets a later test ask for row 3
    // without leaving the box.
    void SetUp() override {
        m_SouthWest = TileId::fromCoordinates(10 * kTile13, 20 * kTile13, 13);
        m_Map.edit([this](ze::test::FakeNdsData& d) {
            d.m_UpdateRegions.assign(4, record(0b110));
            d.m_RegionBoxes[{0, 1}] = GeoRect(10 * kTile13, 20 * kTile13, 13 * kTile13, 24 * kTile13);
            d.m_RegionBoxes[{2, 1}] = GeoRect(10 * kTile13, 20 * kTile13, 13 * kTile13, 24 * kTile13);
            d.m_RegionBoxes[{3, 1}] = GeoRect(50 * kTile13, 20 * kTile13, 53 * kTile13, 22 * kTile13);
            d.m_Coverage[{0, 1}] = {grid(0x40)};
            d.m_Coverage[{3, 1}] = {grid(0xff)};
        });
        m_List = std::make_unique<UpdateRegionList>(1, *m_Overall, false);
    }

    // Cells run eastwards along a row, then northwards, with the highest bit first. Cell (column,
    // row) is bit row * 3 + column, so 0x40 marks bit 1, that is column 1 of row 0.
    CoverageRecord grid(uint8_t bits, uint8_t level = 13) const {
        CoverageRecord r;
        r.m_Level = level;
        r.m_SouthWestTile = m_SouthWest;
        r.m_Rows = 2;
        r.m_Columns = 3;
        r.m_Bitmap = {bits};
        return r;
    }
    // A small box in grid cell (column, row) of the grid, or a box from cell
    // to cell.
    static GeoRect cells(int firstColumn, int firstRow, int lastColumn, int lastRow) {
        // The margins of 100 and 200 units keep the edges off the tile borders, so no neighbouring
        // cell is touched by accident.
        return GeoRect((10 + firstColumn) * kTile13 + 100, (20 + firstRow) * kTile13 + 100,
                       (10 + lastColumn) * kTile13 + 200, (20 + lastRow) * kTile13 + 200);
    }
    // The cast is needed because getRegions() is read-only while mayContain() takes a region it
    // may change. All four regions are listed here, so position and region id agree.
    bool mayContain(const GeoRect& rect, size_t region) {
        return m_List->mayContain(rect, const_cast<UpdateRegionList::Region&>(m_List->getRegions()[region]));
    }
    // Rebuilds the list as well, because a list that has already read a region's coverage would go
    // on answering from the old records.
    void setCoverage(const std::vector<CoverageRecord>& records) {
        m_Map.edit([&records](ze::test::FakeNdsData& d) { d.m_Coverage[{0, 1}] = records; });
        m_List = std::make_unique<UpdateRegionList>(1, *m_Overall, false);
    }

    // The order of these members matters: m_Overall is initialised from m_Map, so m_Map has to be
    // declared before it.
    ze::test::FakeNdsMap m_Map;
    boost::shared_ptr<ze::funit::nds::IOverallDatabase> m_Overall = m_Map.overall();
    uint32_t m_SouthWest = 0;
    std::unique_ptr<UpdateRegionList> m_List;
};

TEST_F(Coverage, BitsOfTheCellsTheRectangleCovers) {
    struct Case {
        const char* what;
        GeoRect rect;
        bool expected;
    };
    const Case cases[] = {
        {"south-west cell, clear", cells(0, 0, 0, 0), false},
        {"middle southern cell, set", cells(1, 0, 1, 0), true},
        {"the northern row, clear", cells(0, 1, 2, 1), false},
        {"the middle column", cells(1, 0, 1, 1), true},
        {"the eastern column", cells(2, 0, 2, 1), false},
        {"reaching beyond the grid", GeoRect(12 * kTile13 + 5, 20 * kTile13 + 5, 40 * kTile13, 21 * kTile13), false},
        {"beside the region's box", GeoRect(20 * kTile13, 20 * kTile13, 21 * kTile13, 21 * kTile13), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mayContain(c.rect, 0), c.expected) << c.what;
    }
    // Five of the seven rectangles touch the grid and more than one consults the bitmap, yet the
    // database is asked once.
    EXPECT_EQ(m_Map.calls("getCoverage"), 1);
}

TEST_F(Coverage, RegionsInABox) {
    // The leftover 9 shows that the call replaces the contents of the vector instead of adding to
    // them.
    std::vector<uint8_t> ids = {9};
    // Without a box a region is always listed, without coverage whenever its
    // box overlaps; a box elsewhere never is, whatever its coverage.
    m_List->getRegionsInBox(cells(0, 0, 0, 0), ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2}));
    m_List->getRegionsInBox(cells(1, 0, 1, 0), ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{0, 1, 2}));
    m_List->getRegionsInBox(GeoRect(60 * kTile13, 0, 61 * kTile13, 1), ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1}));
    // Region 3's coverage was never needed; region 2's was read, and is
    // not read again, though empty.
    m_List->getRegionsInBox(cells(1, 0, 1, 0), ids);
    // One read for region 0 and one for region 2; region 1 has no box and is listed without its
    // coverage being read.
    EXPECT_EQ(m_Map.calls("getCoverage"), 2);
}

TEST_F(Coverage, OnlyTheTrailingRecordsOfOneLevelCount) {
    // Records of another level before the last one's would say yes.
    setCoverage({grid(0xff, 12), grid(0x00)});
    EXPECT_FALSE(mayContain(cells(0, 0, 0, 0), 0));
    setCoverage({grid(0xff), grid(0x00, 12)});
    EXPECT_FALSE(mayContain(cells(0, 0, 0, 0), 0));
    // Records of the same level are combined: the set bit in the first is enough although the last
    // one is clear.
    setCoverage({grid(0x40), grid(0x00)});
    EXPECT_TRUE(mayContain(cells(1, 0, 1, 0), 0));
}

TEST_F(Coverage, RecordsThatDoNotFitTheirGrid) {
    CoverageRecord none = grid(0xff);
    none.m_SouthWestTile = 0;
    CoverageRecord empty = grid(0xff);
    empty.m_Rows = 0;
    CoverageRecord shortBitmap = grid(0x00);
    // Four rows of three columns need 12 bits, but the bitmap has 8. Cell (0, 3) is bit 9 and lies
    // past the end, so the answer is yes; row 1 uses bits 3 to 5, which exist and are clear, so
    // the answer is no.
    shortBitmap.m_Rows = 4;  // row 3 needs a second byte
    CoverageRecord wrongLevel = grid(0x00, 14);
    wrongLevel.m_Columns = 1;
    wrongLevel.m_Rows = 1;
    CoverageRecord noLevel = grid(0x00, 40);
    struct Case {
        const char* what;
        CoverageRecord record;
        GeoRect rect;
        bool expected;
    };
    // A record without a place or size is passed over, so even its set bits count for nothing. A
    // record that is placed but cannot be evaluated for the rectangle answers yes, so that
    // possible data is not missed.
    const Case cases[] = {
        {"no south-west tile: skipped", none, cells(0, 0, 0, 0), false},
        {"no rows: skipped", empty, cells(0, 0, 0, 0), false},
        {"bitmap too short", shortBitmap, cells(0, 3, 0, 3), true},
        {"bitmap long enough", shortBitmap, cells(0, 1, 2, 1), false},
        {"level finer than its tile", wrongLevel,
         GeoRect(10 * kTile13 + 5, 20 * kTile13 + 5, 11 * kTile13 - 5, 21 * kTile13 - 5), true},
        {"no level", noLevel, cells(0, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        setCoverage({c.record});
        EXPECT_EQ(mayContain(c.rect, 0), c.expected) << c.what;
    }
}

}  // namespace
