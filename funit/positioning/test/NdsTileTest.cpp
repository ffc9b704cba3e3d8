/*
 * Checks TileId and MortonCode against slow reference arithmetic in 64 bits, on seeded random
 * input and on chosen edge cases. The helpers build on one another: floorDiv and tileSize give
 * refColumn and refRow, refPack turns those into an id through refInterleave, and refTilesInBox
 * packs a whole box that way. Signed indices stay in 64 bits until the last step, so a wrap in the
 * tested code shows up as a difference. The tests share no state beyond constants, and the fixed
 * seeds bring a failing case back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geo/GeoRect.h"
#include "geo/MapUnits.h"
#include "nds/MortonCode.h"
#include "nds/TileId.h"
#include "test/Wgs84At.h"

using ze::funit::NdsLib::MortonCode;
using ze::funit::NdsLib::TileId;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

namespace {

// A full turn is 2^32 units, so 90 degrees is 2^30. Longitudes use the whole int32_t range and
// wrap at 180 degrees; latitudes stop at plus and minus this value.
constexpr int32_t kPole = 1 << 30;

// Plain bit loops and 64-bit arithmetic: the reference the tables and the
// wrapping arithmetic are checked against.
uint64_t refInterleave(uint64_t even, uint64_t odd, unsigned bits) {
    // Bit i of even lands on bit 2i and bit i of odd on bit 2i + 1: even 3 gives 0b0101 = 5, odd 3
    // gives 0b1010 = 10. With 32 bits the last shift is 63, still within the code.
    uint64_t code = 0;
    for (unsigned i = 0; i < bits; ++i) {
        code |= ((even >> i) & 1u) << (2 * i);
        code |= ((odd >> i) & 1u) << (2 * i + 1);
    }
    return code;
}

void refDeinterleave(uint64_t code, unsigned bits, uint64_t& even, uint64_t& odd) {
    even = 0;
    odd = 0;
    for (unsigned i = 0; i < bits; ++i) {
        even |= ((code >> (2 * i)) & 1u) << i;
        odd |= ((code >> (2 * i + 1)) & 1u) << i;
    }
}

// The scan runs from the top because number bits may lie above bit 16 too; at level 13 the level
// bit 29 is met before them. 255 stands for an id without a level bit.
unsigned refLevel(uint32_t id) {
    for (int bit = 31; bit >= 16; --bit) {
        if ((id >> bit) & 1u) {
            return static_cast<unsigned>(bit - 16);
        }
    }
    return 255;
}

// C++ division rounds towards zero, which would put the strips on both sides of 0 into one tile.
// With b = 262144, a = -1 gives q = 0 and remainder -1, so q drops to -1; an exact -262144 has no
// remainder and stays at -1.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Level 0 halves the turn into 2^31 units, one more than int32_t holds, hence the 64-bit result.
// Level 13 gives 2^18 = 262144.
int64_t tileSize(unsigned level) {
    return int64_t{1} << (31 - level);
}

int64_t refColumn(int64_t x, unsigned level) {
    return floorDiv(x, tileSize(level));
}

// Held within the poles, as the row query holds latitudes.
int64_t refRow(int64_t y, unsigned level) {
    // Level 0 has a single row for both hemispheres; the division below would give -1 for the
    // south.
    if (level == 0) {
        return 0;
    }
    // The north pole would otherwise open a row of its own: at level 13, 2^30 / 2^18 = 4096, while
    // the last row is 4095.
    y = std::min<int64_t>(std::max<int64_t>(y, -kPole), kPole - 1);
    return floorDiv(y, tileSize(level));
}

// The masks cut signed indices to level + 1 column bits and level row bits, as there are twice as
// many columns as rows: at level 13 column -1 becomes 16383. The number then fills 2 * level + 1
// bits, which stay below the level bit even at level 15, where they end at bit 30 and the level
// bit is 31. The column mask also brings columns beyond a full turn back, which refTilesInBox
// relies on.
uint32_t refPack(unsigned level, int64_t column, int64_t row) {
    const uint64_t c = static_cast<uint64_t>(column) & ((uint64_t{1} << (level + 1)) - 1);
    const uint64_t r = static_cast<uint64_t>(row) & ((uint64_t{1} << level) - 1);
    return static_cast<uint32_t>(refInterleave(c, r, level + 1) | (uint64_t{1} << (16 + level)));
}

int32_t wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

GeoRect refBox(unsigned level, int64_t signedColumn, int64_t signedRow) {
    const int64_t size = tileSize(level);
    const int64_t x1 = signedColumn * size;
    // The one row of level 0 starts at the south pole, not at 0, and ends at -2^30 + 2^31 = 2^30.
    // Latitudes need no wrapping, since y1 + size does not pass the north pole.
    const int64_t y1 = level == 0 ? -kPole : signedRow * size;
    return GeoRect(wrap(x1), static_cast<int32_t>(y1), wrap(x1 + size), static_cast<int32_t>(y1 + size));
}

// The covering tiles with unwrapped longitudes: columns from floor(x1 / size)
// to floor(x2 / size), x2 taken one turn further east when the box crosses.
std::vector<uint32_t> refTilesInBox(unsigned level, const GeoRect& box) {
    std::vector<uint32_t> tiles;
    if (box.m_Y1 > box.m_Y2) {
        return tiles;
    }
    // A box wholly beyond a pole still yields the outermost row, because refRow holds both limits:
    // y from 2^30 + 500 to 2^30 + 900 gives the last row for each of them.
    const int64_t firstRow = refRow(std::max<int64_t>(box.m_Y1, -(kPole - 1)), level);
    const int64_t lastRow = refRow(std::min<int64_t>(box.m_Y2, kPole - 1), level);
    // Unwrapping lets the column loop count upward across the antimeridian: at level 13 it goes
    // from 8191 to 8192, which refPack masks to the westernmost column.
    const int64_t east = box.m_X1 > box.m_X2 ? int64_t{box.m_X2} + (int64_t{1} << 32) : box.m_X2;
    // The order is part of the result, since the tests compare whole vectors: rows from south to
    // north, columns eastward within a row.
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        for (int64_t column = refColumn(box.m_X1, level); column <= refColumn(east, level); ++column) {
            tiles.push_back(refPack(level, column, row));
        }
    }
    return tiles;
}

struct Tile {
    unsigned level;
    int64_t column, row;
};

Tile signedIndices(uint32_t id) {
    int16_t c = 0;
    int16_t r = 0;
    const uint8_t level = TileId::toSignedTileIndices(id, c, r);
    return {level, c, r};
}

}  // namespace

// Streamed only when an assertion fails: a trace per case would cost more
// than the cases.
#define WHERE x << " " << y << " level " << level

TEST(TileId, AgreesWithTheBitLoopsOnRandomPointsAtEveryLevel) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int32_t> anyX(std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int32_t> anyY(-kPole, kPole);
    for (int i = 0; i < 100000; ++i) {
        const int32_t x = anyX(rng);
        const int32_t y = anyY(rng);
        for (unsigned level = 0; level <= 15; ++level) {
            const int64_t column = refColumn(x, level);
            const int64_t row = refRow(y, level);
            const uint32_t id = TileId::fromCoordinates(x, y, static_cast<uint8_t>(level));
            ASSERT_EQ(id, refPack(level, column, row)) << WHERE;
            ASSERT_EQ(TileId::getLevel(id), level) << WHERE;
            ASSERT_EQ(refLevel(id), level) << WHERE;
            ASSERT_TRUE(TileId::isValid(id)) << WHERE;
            ASSERT_EQ(TileId::getTileNumber(id), id & ~(1u << (16 + level))) << WHERE;

            uint16_t c = 0;
            uint16_t r = 0;
            ASSERT_EQ(TileId::toTileIndices(id, c, r), level) << WHERE;
            // The unsigned indices are the signed ones cut to their bit counts. signedIndices has
            // to undo that by extending the top bit, so that 16383 at level 13 reads -1 again.
            ASSERT_EQ(c, static_cast<uint64_t>(column) & ((1u << (level + 1)) - 1)) << WHERE;
            ASSERT_EQ(r, static_cast<uint64_t>(row) & ((1u << level) - 1)) << WHERE;
            const Tile t = signedIndices(id);
            ASSERT_EQ(t.column, column) << WHERE;
            ASSERT_EQ(t.row, row) << WHERE;
            ASSERT_EQ(TileId::fromTileIndices(static_cast<uint8_t>(level), c, r), id) << WHERE;

            // The box holds the point: x in [x1, x1 + size) round the circle.
            const GeoRect box = TileId::getBoundingBox(id);
            ASSERT_EQ(box, refBox(level, column, row)) << WHERE;
            ASSERT_EQ(box, TileId::getBoundingBox(static_cast<uint8_t>(level), c, r)) << WHERE;
            // Unsigned subtraction gives the distance eastward modulo 2^32, so it also holds where
            // the east edge has wrapped to -2^31. At level 13, x = -1 and m_X1 = -262144 give
            // 262143, the last unit of the tile.
            ASSERT_LT(static_cast<uint32_t>(x) - static_cast<uint32_t>(box.m_X1),
                      static_cast<uint32_t>(tileSize(level))) << WHERE;
            // The pole is held to the last row, whose box ends exactly at kPole, so the half-open
            // test would fail for it.
            if (y < kPole) {
                ASSERT_TRUE(box.m_Y1 <= y && y < box.m_Y2) << WHERE;
            }

            // up runs from 0 to level as i goes on, so level - up does not fall below 0. Zero
            // steps must give the tile itself.
            const uint8_t up = static_cast<uint8_t>(i % (level + 1));
            const uint32_t parent = TileId::fromCoordinates(x, y, static_cast<uint8_t>(level - up));
            ASSERT_EQ(TileId::getParent(id, up), parent) << WHERE;
            if (level < 15) {
                std::array<uint32_t, 4> children{};
                ASSERT_TRUE(TileId::getChildren(id, children)) << WHERE;
                const uint32_t holder = TileId::fromCoordinates(x, y, static_cast<uint8_t>(level + 1));
                ASSERT_NE(std::find(children.begin(), children.end(), holder), children.end()) << WHERE;
                for (const uint32_t child : children) {
                    ASSERT_EQ(TileId::getParent(child, 1), id) << WHERE;
                }
            }
        }
    }
}

#undef WHERE

TEST(TileId, LevelsAndValidity) {
    struct Case {
        uint32_t id;
        unsigned level;
        bool valid;
        uint32_t number;
    };
    // At level 13 the number takes bits 0 to 26 and the level bit is 29, so a set bit 27 makes the
    // id invalid and is left out of the number. At level 15 there is no gap, which is why all ones
    // is valid. Without a level bit the id comes back whole as its number.
    const Case cases[] = {
        {1u << 16, 0, true, 0},
        {(1u << 16) | 1u, 0, true, 1},
        {(1u << 16) | 2u, 0, false, 0},  // bit 1 lies between number and level bit
        {1u << 29, 13, true, 0},
        {(1u << 29) | ((1u << 27) - 1), 13, true, (1u << 27) - 1},
        {(1u << 29) | (1u << 27), 13, false, 0},
        {1u << 31, 15, true, 0},
        {0xffffffffu, 15, true, 0x7fffffffu},
        {0u, 255, false, 0u},
        {0xffffu, 255, false, 0xffffu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TileId::getLevel(c.id), c.level) << c.id;
        EXPECT_EQ(TileId::isValid(c.id), c.valid) << c.id;
        EXPECT_EQ(TileId::getTileNumber(c.id), c.number) << c.id;
    }
    EXPECT_EQ(TileId::pack(13, 5), (1u << 29) | 5u);
    EXPECT_EQ(TileId::pack(16, 5), 5u);  // no level bit for a level that does not exist
}

// At level 0 the one column bit tells east (0) from west (1), so longitudes from 0 up give 65536
// and negative ones 65537, whatever the latitude.
TEST(TileId, HemispheresAtLevelZeroAndTheWestOfTheAntimeridian) {
    EXPECT_EQ(TileId::fromCoordinates(0, 0, 0), 65536u);
    EXPECT_EQ(TileId::fromCoordinates(ze::nav::geo::kMaxX, kPole, 0), 65536u);
    EXPECT_EQ(TileId::fromCoordinates(-1, -kPole, 0), 65537u);
    EXPECT_EQ(TileId::fromCoordinates(ze::nav::geo::kMinX, 0, 0), 65537u);
    // +180 and -180 degrees share one unit value, so the eastern half ends at kMinX, numerically
    // below its start.
    EXPECT_EQ(TileId::getBoundingBox(65536u), GeoRect(0, -kPole, ze::nav::geo::kMinX, kPole));
    EXPECT_EQ(TileId::getBoundingBox(65537u), GeoRect(ze::nav::geo::kMinX, -kPole, 0, kPole));

    uint16_t column = 0;
    uint16_t row = 0;
    const uint32_t west = TileId::fromCoordinates(-1, 0, 13);
    EXPECT_EQ(TileId::toTileIndices(west, column, row), 13);
    EXPECT_EQ(column, (1u << 14) - 1);
    EXPECT_EQ(signedIndices(west).column, -1);
    // The easternmost tile ends at +180, which reads -2^31.
    const GeoRect east = TileId::getBoundingBox(TileId::fromCoordinates(ze::nav::geo::kMaxX, 0, 13));
    EXPECT_EQ(east.m_X2, ze::nav::geo::kMinX);
    EXPECT_TRUE(east.crossesMeridian());
}

TEST(TileId, PolesAreHeldToTheOutermostRow) {
    for (unsigned level = 1; level <= 15; ++level) {
        const uint8_t l = static_cast<uint8_t>(level);
        // Rows lie evenly on both sides of the equator, from -half to half - 1; level 1 has just
        // -1 and 0.
        const int64_t half = int64_t{1} << (level - 1);
        EXPECT_EQ(TileId::coordinateToTileIndex(-kPole, l), -half);
        EXPECT_EQ(TileId::coordinateToTileIndex(kPole, l), half - 1);
        EXPECT_EQ(TileId::coordinateToTileIndex(std::numeric_limits<int32_t>::max(), l), half - 1);
        EXPECT_EQ(TileId::coordinateToTileIndex(std::numeric_limits<int32_t>::min(), l), -half);

        std::vector<uint32_t> tiles;
        // Longitudes 0 to 1 stay within one column, as a tile is at least 65536 units wide, so the
        // count is the number of rows: 32768 at level 15, below the limit of 2^20.
        ASSERT_TRUE(TileId::getTilesInBox(l, GeoRect(0, -kPole, 1, kPole), tiles, 1u << 20));
        ASSERT_EQ(tiles.size(), static_cast<size_t>(2 * half));
        EXPECT_EQ(signedIndices(tiles.front()).row, -half);
        EXPECT_EQ(signedIndices(tiles.back()).row, half - 1);
    }
    EXPECT_EQ(TileId::coordinateToTileIndex(kPole, 0), 0);
}

TEST(TileId, TilesInBoxWalkRowsAndColumnsAcrossTheAntimeridian) {
    std::vector<uint32_t> tiles = {1, 2, 3};
    // South north of north: nothing, and true.
    EXPECT_TRUE(TileId::getTilesInBox(13, GeoRect(0, 100, 10, 50), tiles, 10));
    EXPECT_TRUE(tiles.empty());

    // 179.99 to -179.99 degrees: the easternmost column, then the westernmost.
    const GeoRect crossing(ze::nav::geo::degreesToUnits(179.99), ze::nav::geo::degreesToUnits(10.0),
                           ze::nav::geo::degreesToUnits(-179.99), ze::nav::geo::degreesToUnits(10.02));
    ASSERT_TRUE(TileId::getTilesInBox(13, crossing, tiles, 1u << 20));
    ASSERT_EQ(tiles.size() % 2, 0u);
    for (size_t i = 0; i < tiles.size(); i += 2) {
        EXPECT_EQ(signedIndices(tiles[i]).column, (1 << 13) - 1);
        EXPECT_EQ(signedIndices(tiles[i + 1]).column, -(1 << 13));
        EXPECT_EQ(signedIndices(tiles[i]).row, signedIndices(tiles[i + 1]).row);
        if (i > 0) {
            EXPECT_EQ(signedIndices(tiles[i]).row, signedIndices(tiles[i - 2]).row + 1);
        }
    }

    // West edge east of the east edge in one column: round the globe, so
    // that column twice in every row.
    const int32_t size13 = 1 << 18;
    const GeoRect around(5 * size13 + 100, 0, 5 * size13 + 10, size13 - 1);
    ASSERT_TRUE(TileId::getTilesInBox(13, around, tiles, 1u << 20));
    ASSERT_EQ(tiles.size(), (1u << 14) + 1);
    EXPECT_EQ(tiles.front(), tiles.back());
    EXPECT_EQ(signedIndices(tiles.front()).column, 5);
    EXPECT_EQ(signedIndices(tiles[1]).column, 6);
    // Element k holds column 5 + k up to the antimeridian: column 8191 is element 8186, so element
    // 8192 - 5 = 8187 is the first in the west.
    EXPECT_EQ(signedIndices(tiles[(1u << 13) - 5]).column, -(1 << 13));
}

TEST(TileId, TilesInBoxHonoursTheLargestCount) {
    const int32_t size13 = 1 << 18;
    // 4 rows of 5 columns.
    const GeoRect box(0, 0, 5 * size13 - 1, 4 * size13 - 1);
    std::vector<uint32_t> tiles = {7};
    EXPECT_FALSE(TileId::getTilesInBox(13, box, tiles, 19));
    EXPECT_TRUE(tiles.empty());
    ASSERT_TRUE(TileId::getTilesInBox(13, box, tiles, 20));
    EXPECT_EQ(tiles.size(), 20u);
    EXPECT_EQ(tiles, refTilesInBox(13, box));
    // The callers' limit against the whole world at the finest level.
    EXPECT_FALSE(TileId::getTilesInBox(15, GeoRect(ze::nav::geo::kMinX, -kPole, ze::nav::geo::kMaxX, kPole), tiles,
                                       1u << 20));
    EXPECT_TRUE(tiles.empty());
    EXPECT_FALSE(TileId::getTilesInBox(16, box, tiles, 1u << 20));
}

TEST(TileId, TilesInBoxAgreeWithTheReferenceOnRandomBoxes) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int32_t> anyX(std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int32_t> anyY(-kPole - 1000, kPole + 1000);
    std::uniform_int_distribution<int> levels(0, 15);
    std::uniform_int_distribution<int> spans(0, 4);
    std::vector<uint32_t> tiles;
    for (int i = 0; i < 20000; ++i) {
        const unsigned level = static_cast<unsigned>(levels(rng));
        const int64_t size = tileSize(level);
        const int32_t x1 = anyX(rng);
        const int32_t y1 = anyY(rng);
        // Up to a few tiles east (wrapping round the antimeridian) and north.
        const int32_t x2 = wrap(int64_t{x1} + spans(rng) * size + (rng() % size));
        // At coarse levels the sum leaves int32_t, so it is held at the largest value. y2 is not
        // below y1 here; empty boxes are tested elsewhere.
        const int32_t y2 = static_cast<int32_t>(
            std::min<int64_t>(int64_t{y1} + spans(rng) * size + (rng() % size), std::numeric_limits<int32_t>::max()));
        const GeoRect box(x1, y1, x2, y2);
        SCOPED_TRACE(testing::Message() << x1 << " " << y1 << " " << x2 << " " << y2 << " level " << level);
        ASSERT_TRUE(TileId::getTilesInBox(static_cast<uint8_t>(level), box, tiles, 1u << 20));
        ASSERT_EQ(tiles, refTilesInBox(level, box));
    }
}

TEST(TileId, ChildrenInTheirOrder) {
    std::array<uint32_t, 4> children{};
    ASSERT_TRUE(TileId::getChildren(65536u, children));
    // The order by number is 4n + 2, 4n + 3, 4n, 4n + 1, so children with the row bit set come
    // first. Under level 0 that bit is the sign of the row, which puts the southern pair in front;
    // further down it marks the northern half, so the same order reads north-west, north-east,
    // south-west, south-east.
    const std::array<std::pair<int64_t, int64_t>, 4> levelOne = {{{0, -1}, {1, -1}, {0, 0}, {1, 0}}};
    for (size_t i = 0; i < 4; ++i) {
        const Tile t = signedIndices(children[i]);
        EXPECT_EQ(t.level, 1u);
        EXPECT_EQ(t.column, levelOne[i].first);
        EXPECT_EQ(t.row, levelOne[i].second);
    }

    const uint32_t parent = TileId::fromCoordinates(ze::nav::geo::degreesToUnits(-70.5),
                                                    ze::nav::geo::degreesToUnits(-33.4), 13);
    ASSERT_TRUE(TileId::getChildren(parent, children));
    const GeoRect p = TileId::getBoundingBox(parent);
    const GeoRect nw = TileId::getBoundingBox(children[0]);
    const GeoRect ne = TileId::getBoundingBox(children[1]);
    const GeoRect sw = TileId::getBoundingBox(children[2]);
    const GeoRect se = TileId::getBoundingBox(children[3]);
    EXPECT_EQ(nw, GeoRect(p.m_X1, sw.m_Y2, sw.m_X2, p.m_Y2));
    EXPECT_EQ(ne, GeoRect(sw.m_X2, sw.m_Y2, p.m_X2, p.m_Y2));
    EXPECT_EQ(sw.m_X1, p.m_X1);
    EXPECT_EQ(sw.m_Y1, p.m_Y1);
    EXPECT_EQ(se, GeoRect(sw.m_X2, p.m_Y1, p.m_X2, sw.m_Y2));

    // Level 15 is the finest, so its tiles have no children. The array still holds the earlier
    // ids, and the zeros show that a refusal clears it.
    EXPECT_FALSE(TileId::getChildren(1u << 31, children));
    EXPECT_EQ(children, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(TileId::getChildren(0x1234u, children));
}

TEST(TileId, ExtremeInputsStayDefined) {
    const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
                                -kPole - 1, -kPole, -1, 0, 1, kPole - 1, kPole, kPole + 1,
                                std::numeric_limits<int32_t>::max()};
    std::vector<uint32_t> tiles;
    // Levels 16 and 17 lie past the finest. The results are dropped because the point is that the
    // calls return without an overflow or a bad shift, which a run under a sanitizer would report.
    for (unsigned level = 0; level <= 17; ++level) {
        const uint8_t l = static_cast<uint8_t>(level);
        for (const int32_t a : extremes) {
            for (const int32_t b : extremes) {
                const uint32_t id = TileId::fromCoordinates(a, b, l);
                static_cast<void>(TileId::getBoundingBox(id));
                static_cast<void>(TileId::getParent(id, 200));
                std::array<uint32_t, 4> children{};
                static_cast<void>(TileId::getChildren(id, children));
                static_cast<void>(TileId::getBoundingBox(l, static_cast<uint16_t>(a), static_cast<uint16_t>(b)));
                // Whenever a and b differ, one of these two boxes has its south above its north.
                // The limit of 64 keeps the huge ones from filling the vector.
                static_cast<void>(TileId::getTilesInBox(l, GeoRect(a, b, b, a), tiles, 64));
                static_cast<void>(TileId::getTilesInBox(l, GeoRect(a, a, b, b), tiles, 64));
                static_cast<void>(TileId::pack(l, static_cast<uint32_t>(a)));
                static_cast<void>(TileId::coordinateToTileIndex(a, l));
                int16_t c = 0;
                int16_t r = 0;
                static_cast<void>(TileId::toSignedTileIndices(static_cast<uint32_t>(a), c, r));
            }
        }
    }
    for (uint32_t id : {0u, 1u, 0xffffu, 0x10000u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        static_cast<void>(TileId::getBoundingBox(id));
        static_cast<void>(TileId::isValid(id));
        static_cast<void>(TileId::getParent(id, 15));
    }
    EXPECT_EQ(TileId::getBoundingBox(16, 0, 0), GeoRect());
    EXPECT_EQ(TileId::getSignature(), 2525187026u);
}

TEST(MortonCode, TablesAgreeWithTheBitLoops) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t code = MortonCode::interleave8(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            ASSERT_EQ(code, refInterleave(a, b, 8));
            uint8_t even = 0;
            uint8_t odd = 0;
            MortonCode::deinterleave16(static_cast<uint16_t>(a | (b << 8)), even, odd);
            uint64_t refEven = 0;
            uint64_t refOdd = 0;
            refDeinterleave(a | (b << 8), 8, refEven, refOdd);
            ASSERT_EQ(even, refEven);
            ASSERT_EQ(odd, refOdd);
        }
    }
    std::mt19937_64 rng(99);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t code = rng();
        const uint32_t a = static_cast<uint32_t>(code);
        const uint32_t b = static_cast<uint32_t>(code >> 32);
        ASSERT_EQ(MortonCode::interleave32(a, b), refInterleave(a, b, 32));
        ASSERT_EQ(MortonCode::interleave16(static_cast<uint16_t>(a), static_cast<uint16_t>(b)),
                  refInterleave(a & 0xffffu, b & 0xffffu, 16));
        uint32_t even = 0;
        uint32_t odd = 0;
        MortonCode::deinterleave64(code, even, odd);
        uint64_t refEven = 0;
        uint64_t refOdd = 0;
        refDeinterleave(code, 32, refEven, refOdd);
        ASSERT_EQ(even, refEven);
        ASSERT_EQ(odd, refOdd);
        ASSERT_EQ(MortonCode::interleave32(even, odd), code);
        uint16_t even16 = 0;
        uint16_t odd16 = 0;
        MortonCode::deinterleave32(a, even16, odd16);
        ASSERT_EQ(MortonCode::interleave16(even16, odd16), a);
    }
    EXPECT_EQ(MortonCode::interleave32(3, 0), 5u);
    EXPECT_EQ(MortonCode::interleave32(0, 3), 10u);
    EXPECT_EQ(MortonCode::getSignature(), 1138323528u);
}

TEST(MortonCode, PointsEncodeInMortonOrderAndDecodeBack) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> anyX(std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int32_t> anyY(-kPole, kPole);
    for (int i = 0; i < 100000; ++i) {
        const GeoPos a(anyX(rng), anyY(rng));
        const GeoPos b(anyX(rng), anyY(rng));
        // The longitude gives its 32 bits and the latitude its lower 31, so bit 63 stays clear. A
        // latitude of -1 is stored as 0x7fffffff, and decode has to extend its bit 30 to get -1
        // back.
        const uint64_t code = MortonCode::encode(a);
        ASSERT_EQ(code >> 63, 0u);
        ASSERT_EQ(code, refInterleave(static_cast<uint32_t>(a.m_X), static_cast<uint32_t>(a.m_Y) & 0x7fffffffu, 32));
        ASSERT_EQ(MortonCode::decode(code), a);
        ASSERT_EQ(MortonCode::less(a, b), code < MortonCode::encode(b));
    }
    EXPECT_FALSE(MortonCode::less(GeoPos(1, 1), GeoPos(1, 1)));
    // (1, 0) has code 1 and (0, 1) has code 2: at the same bit position latitude outweighs
    // longitude.
    EXPECT_TRUE(MortonCode::less(GeoPos(1, 0), GeoPos(0, 1)));
}

TEST(MortonCode, DegreesKeepTheirSignsBothWays) {
    const std::vector<std::pair<double, double>> places = {
        {13.4, 52.5}, {-70.6, -33.4}, {-179.9, 89.9}, {179.9, -89.9}, {0.0, 0.0}};
    for (const auto& [longitude, latitude] : places) {
        // The altitude of 99 does not reach the code; toWgs84 returns the one it is handed. A unit
        // is 360 / 2^32 = 8.4e-8 degrees, so the round trip stays within 1e-7.
        const uint64_t code = MortonCode::fromLLA(ze::test::at(longitude, latitude, 99.0));
        EXPECT_EQ(code, MortonCode::encode(GeoPos(longitude, latitude)));
        const ze::nav::geo::Wgs84 back = MortonCode::toWgs84(code, 12.5);
        EXPECT_NEAR(back.m_Longitude, longitude, 1e-7);
        EXPECT_NEAR(back.m_Latitude, latitude, 1e-7);
        EXPECT_EQ(back.m_Altitude, 12.5);
    }
    EXPECT_EQ(MortonCode::fromLLA(ze::test::at(std::nan(""), 10.0)),
              MortonCode::encode(GeoPos(0, ze::nav::geo::degreesToUnits(10.0))));
}
