/*
 * Keeps a list of update regions for one building block and answers which of them may hold data in
 * a rectangle. The constructors fill the list with ids and boxes; getRegionsInBox then asks
 * mayContain for each region, which tests the box first and the tile bitmaps through covers after
 * that. Coverage is read on the first query that needs it and kept in the region, so queries
 * change the object. Where box or coverage is unknown, the answer is yes, so that no data is
 * missed.
 */
#include "nds/UpdateRegionList.h"

#include <algorithm>

#include "nds/TileId.h"

namespace ze::funit::NdsLib {
namespace {

using ze::nav::geo::GeoRect;

constexpr uint32_t kBuildingBlockTwo = 2;

int32_t plus(int32_t edge, uint64_t units) {
    // Adds modulo 2^32, so an edge pushed past +180 degrees wraps to the negative side without
    // signed overflow: 2147483647 plus 1 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(edge) + static_cast<uint32_t>(units));
}

}  // namespace

UpdateRegionList::UpdateRegionList(ze::funit::nds::IPoiDatabase& poi, ze::funit::nds::IOverallDatabase& overall)
    : m_Overall(overall), m_BuildingBlock(static_cast<int>(kPoiBuildingBlock)) {
    std::vector<uint8_t> ids;
    poi.getUpdateRegionIds(ids);
    for (const uint8_t id : ids) {
        Region region;
        region.m_Id = id;
        if (!m_Overall.getUpdateRegionBox(id, kPoiBuildingBlock, region.m_Box)) {
            // The default box marks an unknown extent, which mayContain takes as a possible hit.
            region.m_Box = GeoRect();
        }
        m_Regions.push_back(region);
    }
}

UpdateRegionList::UpdateRegionList(int buildingBlock, ze::funit::nds::IOverallDatabase& overall, bool all)
    : m_Overall(overall), m_BuildingBlock(buildingBlock) {
    // 0 to 31 are bit numbers in m_BuildingBlocks, and a larger shift would be undefined; 255
    // selects records with further entries instead. Other values leave the list empty.
    if (!(buildingBlock >= 0 && buildingBlock <= 31) && buildingBlock != 255) {
        return;
    }
    std::vector<ze::funit::nds::UpdateRegionRecord> records;
    m_Overall.getUpdateRegions(records);
    records.resize(std::min(records.size(), kMaxRegions));
    const uint32_t block = static_cast<uint32_t>(buildingBlock);
    for (size_t i = 0; i < records.size(); ++i) {
        const ze::funit::nds::UpdateRegionRecord& record = records[i];
        const bool carries = block == 255 ? !record.m_FurtherEntries.empty() : ((record.m_BuildingBlocks >> block) & 1u) != 0;
        if (!carries) {
            continue;
        }
        // m_Id is the record's index, so it leads back to the first kept region's database. With a
        // different database, a clear flag bit 0 skips this record, and a set one drops the
        // regions kept so far in its favour. If the relation cannot be read, both stay.
        if (block == kBuildingBlockTwo && !m_Regions.empty() &&
            record.m_DatabaseId != records[m_Regions.front().m_Id].m_DatabaseId) {
            uint32_t flags = 0;
            if (m_Overall.getDatabaseRelation(record.m_DatabaseId, uint32_t{m_Regions.front().m_Id} * 4u, flags)) {
                if ((flags & 1u) == 0) {
                    continue;
                }
                m_Regions.clear();
            }
        }
        // Without all, a region of another block counts only if it carries block 2 as well (4 = 1
        // << 2).
        if (block == kBuildingBlockTwo || all || (record.m_BuildingBlocks & 4u) != 0) {
            Region region;
            region.m_Id = static_cast<uint8_t>(i);
            if (!m_Overall.getUpdateRegionBox(region.m_Id, block, region.m_Box)) {
                region.m_Box = GeoRect();
            }
            m_Regions.push_back(region);
        }
    }
}

bool UpdateRegionList::mayContain(const GeoRect& rect, Region& region) {
    if (region.m_Box == GeoRect()) {
        return true;
    }
    if (!region.m_Box.intersects(rect)) {
        return false;
    }
    if (!region.m_CoverageRead) {
        std::vector<ze::funit::nds::CoverageRecord> records;
        m_Overall.getCoverage(region.m_Id, static_cast<uint32_t>(m_BuildingBlock), records);
        // Keeps just the run at the end that shares the last record's level: levels 8, 8, 10, 10
        // leave the last two.
        size_t firstOfLevel = records.size();
        while (firstOfLevel > 0 && records[firstOfLevel - 1].m_Level == records.back().m_Level) {
            --firstOfLevel;
        }
        region.m_Coverage.assign(records.begin() + static_cast<std::ptrdiff_t>(firstOfLevel), records.end());
        // Set even when nothing was found, so an empty result is not read again.
        region.m_CoverageRead = true;
    }
    if (region.m_Coverage.empty()) {
        return true;
    }
    for (const ze::funit::nds::CoverageRecord& record : region.m_Coverage) {
        bool answer = false;
        if (covers(record, rect, answer)) {
            return answer;
        }
    }
    // No record claimed the rectangle: each was empty, lay outside it or had only clear bits in
    // the overlap.
    return false;
}

// True when the record decides, with the answer.
bool UpdateRegionList::covers(const ze::funit::nds::CoverageRecord& record, const GeoRect& rect, bool& answer) const {
    if (record.m_SouthWestTile == 0 || record.m_Rows == 0 || record.m_Columns == 0) {
        return false;
    }
    // Every return true below therefore means "may contain", also where the record cannot be
    // evaluated. After a return false mayContain ignores the value.
    answer = true;
    if (record.m_Level > TileId::kMaxLevel) {
        return true;
    }
    const uint64_t size = uint64_t{1} << (31 - record.m_Level);
    GeoRect grid = TileId::getBoundingBox(record.m_SouthWestTile);
    // The tile's box ends one unit past the tile, so the 1 taken off makes the grid's edge
    // inclusive. At level 13 (size 262144), 3 columns from 0 end at 786431, which index puts in
    // column 2.
    grid.m_X2 = plus(grid.m_X2, (record.m_Columns - 1u) * size - 1u);
    grid.m_Y2 = plus(grid.m_Y2, (record.m_Rows - 1u) * size - 1u);
    GeoRect inside = rect;
    if (!inside.intersect(grid)) {
        return false;
    }
    const auto index = [size](int32_t edge, int32_t origin) {
        // The unsigned difference also holds across the 180 degree line: from 2147221504 to
        // -2147483648 it is 262144, one column at level 13.
        return (static_cast<uint32_t>(edge) - static_cast<uint32_t>(origin)) / size;
    };
    const uint64_t firstColumn = index(inside.m_X1, grid.m_X1);
    const uint64_t lastColumn = index(inside.m_X2, grid.m_X1);
    const uint64_t firstRow = index(inside.m_Y1, grid.m_Y1);
    const uint64_t lastRow = index(inside.m_Y2, grid.m_Y1);
    // An overlap that does not map to an ascending range within the grid is not looked up and
    // counts as covered.
    if (firstColumn > lastColumn || firstRow > lastRow || lastColumn >= record.m_Columns || lastRow >= record.m_Rows) {
        return true;
    }
    // Bits are visited in ascending order, so the walk ends within the
    // bitmap's bits.
    for (uint64_t row = firstRow; row <= lastRow; ++row) {
        for (uint64_t column = firstColumn; column <= lastColumn; ++column) {
            // Rows run from the south, columns from the west, the highest bit of a byte first.
            // With 5 columns, row 2, column 1 is bit 11: byte 1, mask 0x10.
            const uint64_t bit = row * record.m_Columns + column;
            if (bit / 8 >= record.m_Bitmap.size()) {
                return true;
            }
            if ((record.m_Bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0) {
                return true;
            }
        }
    }
    answer = false;
    // Clear bits do not settle the matter, as a later record may still cover the rectangle.
    return false;
}

void UpdateRegionList::getRegionsInBox(const GeoRect& rect, std::vector<uint8_t>& ids) {
    ids.clear();
    for (Region& region : m_Regions) {
        if (mayContain(rect, region)) {
            ids.push_back(region.m_Id);
        }
    }
}

}  // namespace ze::funit::NdsLib
