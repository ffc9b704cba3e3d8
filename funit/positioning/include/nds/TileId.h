#pragma once

// TileId: packed NDS tile identifiers. At level L (0 to 15) a tile is
// 2^(31 - L) map units wide and high (180 / 2^L degrees); there are
// 2^(L + 1) columns, numbered as (L + 1)-bit two's complement (western
// hemisphere negative), and 2^L rows, L-bit two's complement (southern
// hemisphere negative). The tile number interleaves column (even bits) and
// row (odd bits); the packed id adds the level bit 16 + L. Level 13 tiles
// index the map databases, level 12 tiles the C/N0 audit.
//
// Edges and extents are modulo-2^32 arithmetic on purpose: the east edge of
// a tile ending at +180 degrees reads -2^31, so such a box has x1 > x2 like
// every box crossing the antimeridian. Levels above 15 are no level: what
// answers an id gives no level bit, a box is empty, a query fails.
// Stateless; any thread.
//
// Example:
//   const uint32_t tile = TileId::fromCoordinates(x, y, 13);
//   const ze::nav::geo::GeoRect box = TileId::getBoundingBox(tile);
//   std::vector<uint32_t> tiles;
//   if (!TileId::getTilesInBox(13, position.boundingRect(radius), tiles, 1u << 20)) {
//       ...too many tiles: the list is empty...
//   }

#include <array>
#include <cstdint>
#include <vector>

#include "geo/GeoRect.h"

namespace ze::funit::NdsLib {

class TileId {
public:
    static constexpr uint8_t kMaxLevel = 15;
    static constexpr uint8_t kNoLevel = 255;

    TileId() = delete;

    // Index of the highest set bit minus 16; 255 when no bit above bit 15 is
    // set.
    static uint8_t getLevel(uint32_t packedId);
    // Level at most 15 and every bit between the tile number and the level
    // bit clear.
    static bool isValid(uint32_t packedId);
    // Bits 0 to 2L (the whole id when the level reads 255).
    static uint32_t getTileNumber(uint32_t packedId);
    // The number with the level bit; a level above 15 adds none.
    static uint32_t pack(uint8_t level, uint32_t tileNumber);

    // Column and row are masked to their L + 1 and L bits, so either signed
    // or unsigned indices may be given.
    static uint32_t fromTileIndices(uint8_t level, uint16_t column, uint16_t row);
    // The row of latitude y (floor division by the tile size); 0 at level 0.
    // Latitudes at or beyond a pole are held to the outermost row.
    static int16_t coordinateToTileIndex(int32_t y, uint8_t level);
    static uint32_t fromCoordinates(int32_t x, int32_t y, uint8_t level);
    // Level; column and row as unsigned L + 1 and L bit numbers.
    static uint8_t toTileIndices(uint32_t packedId, uint16_t& column, uint16_t& row);
    // Level; column and row with their signs.
    static uint8_t toSignedTileIndices(uint32_t packedId, int16_t& column, int16_t& row);
    // The tile n levels up (n above the level is taken as the level).
    static uint32_t getParent(uint32_t packedId, uint8_t levels);
    // The four tiles one level down: (2c, 2r + 1), (2c + 1, 2r + 1), (2c, 2r),
    // (2c + 1, 2r) of the unsigned column c and row r, which is north-west,
    // north-east, south-west, south-east below levels 1 to 14; below level 0
    // the first two are the southern ones. False, and four zeros, for a tile
    // of level 15 or no level.
    [[nodiscard]] static bool getChildren(uint32_t packedId, std::array<uint32_t, 4>& children);

    // The tile's box; the row is read as a signed L-bit number, the column
    // lands on its longitude through the wrap either way.
    static ze::nav::geo::GeoRect getBoundingBox(uint8_t level, uint16_t column, uint16_t row);
    static ze::nav::geo::GeoRect getBoundingBox(uint32_t packedId);

    // The tiles covering the box, rows south to north, columns west to east
    // (across the antimeridian when x1 > x2), latitudes held within the
    // poles. A box whose south lies north of its north covers nothing
    // (true, empty). More than maxCount tiles, or a level above 15: false
    // and an empty list. The list is reserved once.
    [[nodiscard]] static bool getTilesInBox(uint8_t level, const ze::nav::geo::GeoRect& box,
                                            std::vector<uint32_t>& tiles, uint32_t maxCount);

    // Identifies this numbering.
    static constexpr uint32_t kSignature = 2525187026u;  // 0x96834BD2
    static uint32_t getSignature() { return kSignature; }
};

}  // namespace ze::funit::NdsLib
