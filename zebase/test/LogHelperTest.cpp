/*
 * Checks the helpers that put values into binary form and back: fixed-width text on streams, bit
 * fields in 32-bit words, byte swapping, and bytes shown as hex or text. Each test works on
 * literals and local streams, so their order does not matter. Expected values with NUL bytes are
 * built with an explicit length, because construction from a bare literal stops at the first NUL.
 */
#include "log/Helper.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace ze::base::log;

TEST(LogBinaryHelpers, FixedWidthFields) {
    struct Case {
        const char* text;
        unsigned count;
        std::string expected;
    };
    const Case cases[] = {
        {"ECU12", 4, "ECU1"},
        {"AB", 4, std::string("AB\0\0", 4)},
        {"", 2, std::string("\0\0", 2)},
        {nullptr, 3, std::string("\0\0\0", 3)},
        {"ABC", 0, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        writeFixed(out, c.text, c.count);
        EXPECT_EQ(out.str(), c.expected) << (c.text != nullptr ? c.text : "(null)") << " " << c.count;
    }

    std::ostringstream padded;
    // All three calls share one stream, so a zero or negative width must append nothing.
    writePadded(padded, "xyz", 5);
    writePadded(padded, "ignored", 0);
    writePadded(padded, "ignored", -3);
    EXPECT_EQ(padded.str(), std::string("xyz\0\0", 5));
}

TEST(LogBinaryHelpers, ReadFixed) {
    // Ten bytes split 4, 4, 2. The read passed false must consume nothing, or the next would not
    // start at "APP".
    std::istringstream in(std::string("APP\0ABCDxy", 10));
    std::string out = "unchanged";
    readFixed(in, false, out);
    EXPECT_EQ(out, "unchanged");
    readFixed(in, true, out);
    EXPECT_EQ(out, "APP");
    readFixed(in, true, out);
    EXPECT_EQ(out, "ABCD");
    readFixed(in, true, out);  // only two bytes left
    EXPECT_EQ(out, "xy");
}

TEST(LogBinaryHelpers, Bits) {
    EXPECT_EQ(getBits(0xABCD, 4, 8), 0xBCu);
    // The value comes first, then the word: 0x5 is 101, moved up one bit gives 1010, 0xA.
    EXPECT_EQ(setBits(0x5, 0x0, 1, 3), 0xAu);
    EXPECT_EQ(setBits(0xff, 0xffffffffu, 4, 4), 0xffffffffu);
    EXPECT_EQ(setBits(0x0, 0xffffffffu, 4, 4), 0xffffff0fu);
    EXPECT_EQ(getBits(0x80000000u, 31, 1), 1u);
    EXPECT_EQ(getBits(0x12345678u, 0, 32), 0x12345678u);
    // A plain 32-bit shift by 32 is undefined in C++, so positions past bit 31 need a defined
    // result.
    EXPECT_EQ(getBits(0x12345678u, 32, 4), 0u);
    EXPECT_EQ(getBit(0x4, 2), 1u);
    EXPECT_EQ(getBit(0x4, 1), 0u);
    EXPECT_EQ(getBit(0xffffffffu, 32), 0u);
    EXPECT_EQ(setBit(1, 0x0, 31), 0x80000000u);
    EXPECT_EQ(setBit(0, 0xff, 0), 0xfeu);
    EXPECT_EQ(setBit(1, 0x12, 40), 0x12u);
}

TEST(LogBinaryHelpers, ByteOrder) {
    EXPECT_EQ(swap16(0x1234), 0x3412);
    EXPECT_EQ(swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(swap32(swap32(0xdeadbeefu)), 0xdeadbeefu);
}

TEST(LogBinaryHelpers, BytesAsText) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xA0};
    EXPECT_EQ(hexOfBytes(bytes, 3), "000fa0");
    EXPECT_EQ(hexOfBytes(bytes, 0), "");

    const char line[] = {'o', 'k', '\r', '\n', '\0', '\0'};
    // The size covers both NULs, so NUL, LF and CR are all stripped from the end.
    EXPECT_EQ(textOfBytes(line, sizeof line), "ok");
    const char zeros[] = {'\0', '\0'};
    EXPECT_EQ(textOfBytes(zeros, sizeof zeros), "");
    EXPECT_EQ(textOfBytes(nullptr, 0), "");
    // Only trailing ones go.
    const char inner[] = {'a', '\0', 'b', '\n'};
    EXPECT_EQ(textOfBytes(inner, sizeof inner), std::string("a\0b", 3));
}
