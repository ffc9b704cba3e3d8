/*
 * Checks the arithmetic that packs a tile and a number into one 64-bit key and takes them out
 * again. A table compares computed keys with literal values, and the remaining checks cover
 * conversion to and from area ids.
 */
#include "LocalMap/AdviceKeys.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace ze::funit::positioning;

TEST(AdviceKeys, KeysAndIds) {
    struct Case {
        const char* what;
        uint64_t key;
        uint64_t expected;
    };
    // Parts are or-ed, not added or masked, so an oversized number runs into the tile bits:
    // 0x12345678 on tile 1 turns 0x1234 | 0x0001 into 0x1235, giving 0x12355678.
    const Case cases[] = {
        {"tile base", adviceTileBaseKey(0x12345), 0x4000000123450000ull},
        {"link reference 5 in tile 0x12345", adviceLinkId(0x12345, 5), 0x4000000123450005ull},
        {"area 7 of tile 0x12345", adviceAreaKey(0x12345, 7), 0x4000000123450007ull},
        {"a full link id stays as it is", adviceLinkId(0x12345, 0x4000000123450005ull), 0x4000000123450005ull},
        {"a reference with high bits keeps them", adviceLinkId(0x12345, 0x0000000200000005ull), 0x4000000323450005ull},
        {"the highest tile fills bits 16 to 47", adviceTileBaseKey(UINT32_MAX), 0x4000FFFFFFFF0000ull},
        {"an area number is or-ed in whole", adviceAreaKey(1, 0x12345678), 0x4000000012355678ull},
        {"tile 0", adviceAreaKey(0, 0), 0x4000000000000000ull},
        {"a relative reference joins its tile", resolveAdviceReference(0x12345, 5), 0x4000000123450005ull},
        {"a full key stays", resolveAdviceReference(0x12345, 0x4000000123450005ull), 0x4000000123450005ull},
        {"a full key of another tile stays", resolveAdviceReference(0x12345, 0x4000000999990005ull),
         0x4000000999990005ull},
        {"the tile a key names", adviceKeyTile(0x4000000999990005ull), 0x99999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key, c.expected) << c.what;
    }
    // The key of a stored area ignores its update region.
    LocalMap::AreaId id;
    id.set_tile(0x12345);
    id.set_id(7);
    id.set_uri(3);
    EXPECT_EQ(adviceAreaKey(id), 0x4000000123450007ull);
    // Compiles only while the function stays usable in constant expressions.
    static_assert(adviceLinkId(0x12345, 5) == 0x4000000123450005ull);
}

TEST(AdviceKeys, AreaIdFromReference) {
    const LocalMap::AreaId id = adviceAreaId(0x12345, 0x4000000123450007ull);
    EXPECT_EQ(id.tile(), 0x12345u);
    // A key has no room for the update region, so the conversion supplies this constant.
    EXPECT_EQ(id.uri(), kAdviceAreaUri);
    EXPECT_EQ(id.id(), 7u);
    // Only the low 16 bits become the number; bit 16 of 0x1FFFF is dropped.
    EXPECT_EQ(adviceAreaId(9, 0x1FFFF).id(), 0xFFFFu);
}
