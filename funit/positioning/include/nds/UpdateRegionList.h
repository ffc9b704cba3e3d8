#pragma once

// UpdateRegionList: the update regions of an NDS map that carry one building
// block, each with its box, and which of them may hold data inside a
// rectangle: a region without a box always may, one whose box does not
// overlap the rectangle never does, and otherwise its coverage decides (the
// grids of tiles that hold data, read from the overall database on the
// region's first test; only the trailing records of the last record's level
// count, and no record at all means it may).
//
// Bounds: region ids are 8 bits, so at most the first kMaxRegions update
// regions of a map are listed. A coverage record that does not fit its grid
// (a level above 15, a rectangle beyond its rows and columns, a bitmap
// shorter than it says) answers that the region may hold data.
//
// Threads: none of its own; mayContain keeps what it reads, so a list is
// used by one thread at a time.
//
// Example:
//   UpdateRegionList regions(1, overall, false);
//   std::vector<uint8_t> ids;
//   regions.getRegionsInBox(rect, ids);

#include <cstdint>
#include <vector>

#include "geo/GeoRect.h"
#include "nds/NdsDatabases.h"
#include "nds/NdsRecords.h"

namespace ze::funit::NdsLib {

class UpdateRegionList {
public:
    static constexpr size_t kMaxRegions = 256;
    static constexpr uint32_t kPoiBuildingBlock = 4;

    struct Region {
        uint8_t m_Id = 0;
        ze::nav::geo::GeoRect m_Box;  // all zero when the database gave none
        std::vector<ze::funit::nds::CoverageRecord> m_Coverage;
        bool m_CoverageRead = false;
    };

    // The regions the POI database lists, for building block 4.
    UpdateRegionList(ze::funit::nds::IPoiDatabase& poi, ze::funit::nds::IOverallDatabase& overall);
    // The regions of the overall database that carry building block b (0
    // to 31 by the region's mask, 255 those with further entries); unless
    // all is set, only those that also carry building block 2 or b is 2.
    // For building block 2 a region of another database may replace those
    // read before it.
    UpdateRegionList(int buildingBlock, ze::funit::nds::IOverallDatabase& overall, bool all);

    [[nodiscard]] bool mayContain(const ze::nav::geo::GeoRect& rect, Region& region);
    // Empties ids, then lists the regions that may hold data in rect.
    void getRegionsInBox(const ze::nav::geo::GeoRect& rect, std::vector<uint8_t>& ids);

    const std::vector<Region>& getRegions() const { return m_Regions; }

private:
    [[nodiscard]] bool covers(const ze::funit::nds::CoverageRecord& record, const ze::nav::geo::GeoRect& rect,
                              bool& answer) const;

    ze::funit::nds::IOverallDatabase& m_Overall;
    int m_BuildingBlock = 0;
    std::vector<Region> m_Regions;
};

}  // namespace ze::funit::NdsLib
