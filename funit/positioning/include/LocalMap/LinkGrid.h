#pragma once

// LinkGrid: where the local map's links lie, so that a box query reads the
// few links near it instead of every link held. Each link is filed under
// its key in every square cell of 2^kCellShift map units (about 150 m north
// to south) that its bounding box covers; a box that crosses the 180 degree
// meridian, is inverted, or spans more than kMaxCellsPerAxis cells on an
// axis is kept on a list that every query reads. A query answers exactly
// what testing GeoRect::intersects against every filed box would, in key
// order; a query box that is inverted, crosses the meridian or covers more
// than kMaxQueryCells cells reads every filed box.
//
// Threads: none of its own; the owner's lock guards it.
//
// Example:
//   LinkGrid grid;
//   grid.insert(key, link->getBoundingBox());
//   std::vector<LinkKey> keys;
//   grid.find(centre.boundingRect(50.0), keys);
//   grid.erase(key, link->getBoundingBox());

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "LocalMap/LocalMapKeys.h"
#include "geo/GeoRect.h"

namespace ze::funit::positioning {

class LinkGrid {
public:
    static constexpr int kCellShift = 14;
    static constexpr int64_t kMaxCellsPerAxis = 8;
    static constexpr int64_t kMaxQueryCells = 256;

    // Files the key under the box; the box must be given again to erase it.
    // A key is filed once (the owner's table holds each key once).
    void insert(const LinkKey& key, const ze::nav::geo::GeoRect& box);
    // Removes the key filed under the box; nothing when it is not filed.
    void erase(const LinkKey& key, const ze::nav::geo::GeoRect& box);
    void clear();
    size_t size() const { return m_Size; }

    // Replaces keys with the filed keys whose box strictly overlaps the area
    // (GeoRect::intersects of the filed box with the area), ascending.
    void find(const ze::nav::geo::GeoRect& area, std::vector<LinkKey>& keys) const;

private:
    struct Entry {
        ze::nav::geo::GeoRect m_Box;
        LinkKey m_Key;
    };
    // Cell columns and rows a box covers, both ends included.
    struct CellRange {
        uint32_t m_X1;
        uint32_t m_Y1;
        uint32_t m_X2;
        uint32_t m_Y2;
    };
    struct CellHash {
        size_t operator()(uint64_t cell) const;
    };
    using Cells = std::unordered_map<uint64_t, std::vector<Entry>, CellHash>;

    static CellRange cellsOf(const ze::nav::geo::GeoRect& box);
    // Whether the box is filed in cells (else on the wide list).
    static bool fitsCells(const ze::nav::geo::GeoRect& box);
    static uint64_t cellCode(uint32_t column, uint32_t row);
    // Whether the key was there.
    static bool removeKey(std::vector<Entry>& entries, const LinkKey& key);
    void findEverywhere(const ze::nav::geo::GeoRect& area, std::vector<LinkKey>& keys) const;

    Cells m_Cells;
    std::vector<Entry> m_Wide;
    size_t m_Size = 0;
};

}  // namespace ze::funit::positioning
