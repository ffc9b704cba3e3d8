#include "LocalMap/LinkGrid.h"

#include <algorithm>

namespace ze::funit::positioning {
namespace {

using ze::nav::geo::GeoRect;

// Map units in the order of their signed values, as unsigned numbers, so
// that a shift gives the cell without relying on how negatives shift.
uint32_t ordered(int32_t units) {
    return static_cast<uint32_t>(units) ^ 0x80000000u;
}

uint32_t cellOf(int32_t units) {
    return ordered(units) >> LinkGrid::kCellShift;
}

}  // namespace

size_t LinkGrid::CellHash::operator()(uint64_t cell) const {
    // The cell codes of one neighbourhood differ in few low bits of each
    // half; mixing spreads them over the buckets.
    uint64_t z = cell + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(z ^ (z >> 31));
}

LinkGrid::CellRange LinkGrid::cellsOf(const GeoRect& box) {
    return CellRange{cellOf(box.m_X1), cellOf(box.m_Y1), cellOf(box.m_X2), cellOf(box.m_Y2)};
}

bool LinkGrid::fitsCells(const GeoRect& box) {
    if (box.m_X1 > box.m_X2 || box.m_Y1 > box.m_Y2) {
        return false;
    }
    const CellRange cells = cellsOf(box);
    return cells.m_X2 - cells.m_X1 < kMaxCellsPerAxis && cells.m_Y2 - cells.m_Y1 < kMaxCellsPerAxis;
}

uint64_t LinkGrid::cellCode(uint32_t column, uint32_t row) {
    return (uint64_t{column} << 32) | row;
}

bool LinkGrid::removeKey(std::vector<Entry>& entries, const LinkKey& key) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.m_Key == key; });
    if (found == entries.end()) {
        return false;
    }
    *found = entries.back();
    entries.pop_back();
    return true;
}

void LinkGrid::insert(const LinkKey& key, const GeoRect& box) {
    ++m_Size;
    if (!fitsCells(box)) {
        m_Wide.push_back(Entry{box, key});
        return;
    }
    const CellRange cells = cellsOf(box);
    for (uint32_t row = cells.m_Y1; row <= cells.m_Y2; ++row) {
        for (uint32_t column = cells.m_X1; column <= cells.m_X2; ++column) {
            m_Cells[cellCode(column, row)].push_back(Entry{box, key});
        }
    }
}

void LinkGrid::erase(const LinkKey& key, const GeoRect& box) {
    if (!fitsCells(box)) {
        if (removeKey(m_Wide, key)) {
            --m_Size;
        }
        return;
    }
    bool removed = false;
    const CellRange cells = cellsOf(box);
    for (uint32_t row = cells.m_Y1; row <= cells.m_Y2; ++row) {
        for (uint32_t column = cells.m_X1; column <= cells.m_X2; ++column) {
            const auto cell = m_Cells.find(cellCode(column, row));
            if (cell == m_Cells.end()) {
                continue;
            }
            removed = removeKey(cell->second, key) || removed;
            // Cells the vehicle has left do not pile up.
            if (cell->second.empty()) {
                m_Cells.erase(cell);
            }
        }
    }
    if (removed) {
        --m_Size;
    }
}

void LinkGrid::clear() {
    m_Cells.clear();
    m_Wide.clear();
    m_Size = 0;
}

void LinkGrid::find(const GeoRect& area, std::vector<LinkKey>& keys) const {
    keys.clear();
    const CellRange cells = cellsOf(area);
    const bool plain = area.m_X1 <= area.m_X2 && area.m_Y1 <= area.m_Y2;
    if (!plain || (int64_t{cells.m_X2} - cells.m_X1 + 1) * (int64_t{cells.m_Y2} - cells.m_Y1 + 1) > kMaxQueryCells) {
        findEverywhere(area, keys);
        return;
    }
    for (const Entry& entry : m_Wide) {
        if (entry.m_Box.intersects(area)) {
            keys.push_back(entry.m_Key);
        }
    }
    for (uint32_t row = cells.m_Y1; row <= cells.m_Y2; ++row) {
        for (uint32_t column = cells.m_X1; column <= cells.m_X2; ++column) {
            const auto cell = m_Cells.find(cellCode(column, row));
            if (cell == m_Cells.end()) {
                continue;
            }
            for (const Entry& entry : cell->second) {
                if (!entry.m_Box.intersects(area)) {
                    continue;
                }
                // Two plain boxes that overlap share the cell of the larger
                // of their west edges and the larger of their south edges:
                // the link is taken there only, once.
                if (column == std::max(cellOf(entry.m_Box.m_X1), cells.m_X1) &&
                    row == std::max(cellOf(entry.m_Box.m_Y1), cells.m_Y1)) {
                    keys.push_back(entry.m_Key);
                }
            }
        }
    }
    std::sort(keys.begin(), keys.end());
}

void LinkGrid::findEverywhere(const GeoRect& area, std::vector<LinkKey>& keys) const {
    for (const Entry& entry : m_Wide) {
        if (entry.m_Box.intersects(area)) {
            keys.push_back(entry.m_Key);
        }
    }
    for (const auto& [code, entries] : m_Cells) {
        for (const Entry& entry : entries) {
            // Each box once: in the cell of its south-west corner.
            if (cellCode(cellOf(entry.m_Box.m_X1), cellOf(entry.m_Box.m_Y1)) == code &&
                entry.m_Box.intersects(area)) {
                keys.push_back(entry.m_Key);
            }
        }
    }
    std::sort(keys.begin(), keys.end());
}

}  // namespace ze::funit::positioning
