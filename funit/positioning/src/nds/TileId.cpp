#include "nds/TileId.h"

#include <algorithm>

#include "log/Context.h"
#include "nds/MortonCode.h"

namespace ze::funit::NdsLib {

namespace {

// The NDS library's own context, from static initialisation to exit.
ze::base::log::ContextStandard s_NdsUtilLog("ze::funit::NdsLib::nds_util");

// Entry i: the index of the highest set bit of i; 255 for 0.
constexpr std::array<uint8_t, 256> makeHighestBit() {
    std::array<uint8_t, 256> table{};
    table[0] = TileId::kNoLevel;
    for (unsigned i = 1; i < 256; ++i) {
        uint8_t b = 0;
        while ((i >> (b + 1)) != 0) {
            ++b;
        }
        table[i] = b;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kHighestBit = makeHighestBit();

// The low n bits, n from 0 to 32.
constexpr uint32_t lowBits(unsigned n) {
    return n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}

// 2^(31 - L): the width and height of a tile at level L <= 15.
constexpr uint32_t tileSize(uint8_t level) {
    return 1u << (31 - level);
}

// x >> (31 - L) with the sign kept (floor division); GCC shifts signed
// numbers arithmetically, and every result fits 16 bits at L <= 15.
int16_t columnOf(int32_t x, uint8_t level) {
    return static_cast<int16_t>(x >> (31 - level));
}

constexpr int32_t kPoleY = 1 << 30;

}  // namespace

uint8_t TileId::getLevel(uint32_t packedId) {
    const uint32_t top = packedId >> 24;
    if (top != 0) {
        return static_cast<uint8_t>(8 + kHighestBit[top]);
    }
    return kHighestBit[(packedId >> 16) & 0xffu];
}

bool TileId::isValid(uint32_t packedId) {
    const uint8_t level = getLevel(packedId);
    if (level > kMaxLevel) {
        return false;
    }
    // Bits 2L + 1 to L + 15.
    const uint32_t gap = lowBits(15u - level) << (2u * level + 1u);
    return (packedId & gap) == 0;
}

uint32_t TileId::getTileNumber(uint32_t packedId) {
    const uint8_t level = getLevel(packedId);
    if (level > kMaxLevel) {
        return packedId;
    }
    return packedId & lowBits(2u * level + 1u);
}

uint32_t TileId::pack(uint8_t level, uint32_t tileNumber) {
    if (level > kMaxLevel) {
        return tileNumber;
    }
    return tileNumber | (1u << (16 + level));
}

uint32_t TileId::fromTileIndices(uint8_t level, uint16_t column, uint16_t row) {
    if (level > kMaxLevel) {
        return 0;
    }
    const uint16_t c = static_cast<uint16_t>(column & lowBits(level + 1u));
    const uint16_t r = static_cast<uint16_t>(row & lowBits(level));
    return pack(level, MortonCode::interleave16(c, r));
}

int16_t TileId::coordinateToTileIndex(int32_t y, uint8_t level) {
    if (level == 0 || level > kMaxLevel) {
        return 0;
    }
    // The north pole itself (and anything beyond either pole) would shift
    // into a row that does not exist and, masked, become the southernmost.
    const int32_t held = std::min(std::max(y, -kPoleY), kPoleY - 1);
    return columnOf(held, level);
}

uint32_t TileId::fromCoordinates(int32_t x, int32_t y, uint8_t level) {
    if (level > kMaxLevel) {
        return 0;
    }
    return fromTileIndices(level, static_cast<uint16_t>(columnOf(x, level)),
                           static_cast<uint16_t>(coordinateToTileIndex(y, level)));
}

uint8_t TileId::toTileIndices(uint32_t packedId, uint16_t& column, uint16_t& row) {
    MortonCode::deinterleave32(getTileNumber(packedId), column, row);
    return getLevel(packedId);
}

uint8_t TileId::toSignedTileIndices(uint32_t packedId, int16_t& column, int16_t& row) {
    uint16_t c = 0;
    uint16_t r = 0;
    const uint8_t level = toTileIndices(packedId, c, r);
    int32_t sc = c;
    int32_t sr = r;
    if (level <= kMaxLevel) {
        if (sc >= (1 << level)) {
            sc -= 1 << (level + 1);
        }
        if (level > 0 && sr >= (1 << (level - 1))) {
            sr -= 1 << level;
        }
    }
    column = static_cast<int16_t>(sc);
    row = static_cast<int16_t>(sr);
    return level;
}

uint32_t TileId::getParent(uint32_t packedId, uint8_t levels) {
    uint16_t c = 0;
    uint16_t r = 0;
    const uint8_t level = toTileIndices(packedId, c, r);
    if (level > kMaxLevel) {
        return 0;
    }
    const uint8_t n = std::min(levels, level);
    // Logical shifts: the bits they get wrong lie above the parent's mask.
    return fromTileIndices(static_cast<uint8_t>(level - n), static_cast<uint16_t>(c >> n),
                           static_cast<uint16_t>(r >> n));
}

bool TileId::getChildren(uint32_t packedId, std::array<uint32_t, 4>& children) {
    uint16_t c = 0;
    uint16_t r = 0;
    const uint8_t level = toTileIndices(packedId, c, r);
    if (level >= kMaxLevel) {
        children = {0, 0, 0, 0};
        return false;
    }
    const uint8_t child = static_cast<uint8_t>(level + 1);
    const uint16_t west = static_cast<uint16_t>(2u * c);
    const uint16_t east = static_cast<uint16_t>(2u * c + 1u);
    const uint16_t south = static_cast<uint16_t>(2u * r);
    const uint16_t north = static_cast<uint16_t>(2u * r + 1u);
    children = {fromTileIndices(child, west, north), fromTileIndices(child, east, north),
                fromTileIndices(child, west, south), fromTileIndices(child, east, south)};
    return true;
}

ze::nav::geo::GeoRect TileId::getBoundingBox(uint8_t level, uint16_t column, uint16_t row) {
    if (level > kMaxLevel) {
        return ze::nav::geo::GeoRect();
    }
    const uint32_t size = tileSize(level);
    // Modulo 2^32: a western column given unsigned lands on its negative
    // longitude, and an east edge at +180 reads -2^31.
    const uint32_t x1 = static_cast<uint32_t>(column) * size;
    uint32_t y1 = static_cast<uint32_t>(-kPoleY);
    if (level > 0) {
        const uint32_t r = row & lowBits(level);
        const uint32_t sign = 1u << (level - 1);
        // The row as a signed L-bit number, scaled, in two's complement.
        y1 = ((r ^ sign) - sign) * size;
    }
    return ze::nav::geo::GeoRect(static_cast<int32_t>(x1), static_cast<int32_t>(y1),
                                 static_cast<int32_t>(x1 + size), static_cast<int32_t>(y1 + size));
}

ze::nav::geo::GeoRect TileId::getBoundingBox(uint32_t packedId) {
    uint16_t c = 0;
    uint16_t r = 0;
    const uint8_t level = toTileIndices(packedId, c, r);
    return getBoundingBox(level, c, r);
}

bool TileId::getTilesInBox(uint8_t level, const ze::nav::geo::GeoRect& box, std::vector<uint32_t>& tiles,
                           uint32_t maxCount) {
    tiles.clear();
    if (level > kMaxLevel) {
        return false;
    }
    if (box.m_Y1 > box.m_Y2) {
        return true;
    }
    const int32_t south = std::max(box.m_Y1, -(kPoleY - 1));
    const int32_t north = std::min(box.m_Y2, kPoleY - 1);
    const int32_t firstRow = coordinateToTileIndex(south, level);
    const int32_t lastRow = coordinateToTileIndex(north, level);
    // At least 1: rows are held within the poles, so even a box wholly
    // beyond one has its outermost row.
    const int64_t rows = static_cast<int64_t>(lastRow) - firstRow + 1;
    const int32_t west = columnOf(box.m_X1, level);
    const int32_t east = columnOf(box.m_X2, level);
    const int32_t columnsAround = 1 << (level + 1);
    const bool crossing = box.m_X1 > box.m_X2;
    const int64_t columns = static_cast<int64_t>(east) - west + 1 + (crossing ? columnsAround : 0);
    const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
    if (count > maxCount) {
        return false;
    }
    tiles.reserve(static_cast<size_t>(count));
    const int32_t eastmost = columnsAround / 2 - 1;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        for (int64_t j = 0; j < columns; ++j) {
            int32_t column = west + static_cast<int32_t>(j);
            if (column > eastmost) {
                column -= columnsAround;
            }
            tiles.push_back(fromTileIndices(level, static_cast<uint16_t>(column), static_cast<uint16_t>(row)));
        }
    }
    return true;
}

}  // namespace ze::funit::NdsLib
