/*
 * Pins the hash functions to fixed values, so that a change to the algorithm shows up. The string,
 * C string and buffer forms must agree for one text and seed, and the integer form must equal
 * hashing its four bytes.
 */
#include "strings/Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ze::base::strings;

// Expected values were computed with an independent transcription of lookup2.
TEST(Hash, KnownValues) {
    struct Case {
        std::string text;
        uint32_t seed;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"----", 0, 0x63ac6d7eu},
        {"", 0, 0xbd49d10du},
        {"", 7, 0x17c6f823u},
        {"abcdefghijk", 0, 0xe52b8e4cu},      // tail only
        {"abcdefghijkl", 0, 0x0b1b3ea5u},     // one block, empty tail
        {"abcdefghijklm", 0, 0x3122b031u},    // one block, one-byte tail
        {"abcdefghijklm", 0x12345678u, 0x76720168u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hashString(c.text, c.seed), c.expected) << '"' << c.text << "\" seed " << c.seed;
        EXPECT_EQ(hashCString(c.text.c_str(), c.seed), c.expected) << c.text;
        EXPECT_EQ(hashBuffer(c.text.data(), static_cast<uint32_t>(c.text.size()), c.seed), c.expected);
    }
}

TEST(Hash, NullBufferIgnoresLength) {
    // The length of 1234 must not be used, as there is nothing to read; the seed still counts.
    EXPECT_EQ(hashBuffer(nullptr, 1234, 0), hashString("", 0));
    EXPECT_EQ(hashBuffer(nullptr, 0, 7), 0x17c6f823u);
}

TEST(Hash, UInt32HashesItsLittleEndianBytes) {
    EXPECT_EQ(hashUInt32(0x01020304u, 0), 0x36b5ba1au);
    const unsigned char bytes[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(hashUInt32(0x01020304u, 99), hashBuffer(bytes, 4, 99));
}

TEST(Hash, ManyBlocks) {
    std::vector<unsigned char> data;
    // 1024 bytes make 85 blocks of 12 and a tail of 4, with byte values above 127 that would
    // expose sign extension.
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 256; ++i) {
            data.push_back(static_cast<unsigned char>(i));
        }
    }
    EXPECT_EQ(hashBuffer(data.data(), static_cast<uint32_t>(data.size()), 1), 0xaa7c7f3du);
}
