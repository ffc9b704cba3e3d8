/*
 * Checks how a configuration value turns its stored texts into integers, booleans, floating-point
 * numbers, colours and split pieces. Most tests wrap one text with valueOf, call a getter with an
 * index and a default, and compare; the default is picked so that a fallback can be told from a
 * converted result. Integer expectations sit in one table that two tests share: the first runs it
 * through the getters, the second holds its 64-bit columns against the local sscanf.
 * Floating-point parsing is compared with sscanf directly.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "config/ConfigurationImpl.h"

using namespace ze::base::config;

namespace {

constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// Stands for no conversion, which differs from a converted 0: "0x" gives 0, while "x1" gives the
// caller's default.
constexpr std::nullopt_t kFails = std::nullopt;

// What the target's sscanf gives for each conversion ("%d", "%u", "%x",
// "%lld", "%llu", "%llx"); kFails where it converts nothing.
struct IntegerRow {
    const char* text;
    // Out-of-range numbers stop at the nearest limit: "2147483648" gives kI32Max and "-2147483649"
    // gives kI32Min.
    std::optional<int32_t> d;
    // A minus sign negates modulo 2^32 as long as the digits fit 32 bits, so "-4294967295" gives
    // 1. Digits that do not fit give kU32Max whatever the sign, as "-4294967296" shows.
    std::optional<uint32_t> u;
    // The same text read in base 16, with or without a 0x prefix: "42" gives 66, and "12abc" is
    // used whole where the decimal columns stop at 12.
    std::optional<uint32_t> x;
    std::optional<int64_t> lld;
    // Follows the rule of the u column with 64 bits, so "-1" gives kU64Max and
    // "-18446744073709551615" gives 1.
    std::optional<uint64_t> llu;
    std::optional<uint64_t> llx;
};

// Cells follow the field order d, u, x, lld, llu, llx. For "-0x10" the decimal conversions read -0
// and stop at the x, giving 0, while hexadecimal reads 16 and negates it to 0xFFFFFFF0 in 32 bits.
const IntegerRow kIntegerRows[] = {
    // Shapes of text.
    {"0", 0, 0U, 0U, 0, 0U, 0U},
    {"42", 42, 42U, 0x42U, 42, 42U, 0x42U},
    {" 42 km", 42, 42U, 0x42U, 42, 42U, 0x42U},
    {"\t+7", 7, 7U, 7U, 7, 7U, 7U},
    {"12abc", 12, 12U, 0x12abcU, 12, 12U, 0x12abcU},
    {"abc", kFails, kFails, 0xabcU, kFails, kFails, 0xabcU},
    {"0x1F", 0, 0U, 31U, 0, 0U, 31U},
    {"0X1f", 0, 0U, 31U, 0, 0U, 31U},
    {"0x", 0, 0U, 0U, 0, 0U, 0U},
    {"-0x10", 0, 0U, 0xFFFFFFF0U, 0, 0U, 0xFFFFFFFFFFFFFFF0U},
    {"x1", kFails, kFails, kFails, kFails, kFails, kFails},
    {"", kFails, kFails, kFails, kFails, kFails, kFails},
    {"   ", kFails, kFails, kFails, kFails, kFails, kFails},
    {"-", kFails, kFails, kFails, kFails, kFails, kFails},
    {"+-5", kFails, kFails, kFails, kFails, kFails, kFails},
    {"- 5", kFails, kFails, kFails, kFails, kFails, kFails},
    // The wrap of a negative number read as unsigned.
    {"-1", -1, kU32Max, kU32Max, -1, kU64Max, kU64Max},
    // Both sides of the 32-bit signed limits.
    {"2147483647", kI32Max, 2147483647U, kU32Max, 2147483647, 2147483647U, 142929835591U},
    {"2147483648", kI32Max, 2147483648U, kU32Max, 2147483648, 2147483648U, 142929835592U},
    {"-2147483648", kI32Min, 2147483648U, kU32Max, -2147483648LL, 18446744071562067968U, 18446743930779716024U},
    {"-2147483649", kI32Min, 2147483647U, kU32Max, -2147483649LL, 18446744071562067967U, 18446743930779716023U},
    // Both sides of the 32-bit unsigned limit.
    {"4294967295", kI32Max, kU32Max, kU32Max, 4294967295LL, 4294967295U, 285960729237U},
    {"4294967296", kI32Max, kU32Max, kU32Max, 4294967296LL, 4294967296U, 285960729238U},
    {"-4294967295", kI32Min, 1U, kU32Max, -4294967295LL, 18446744069414584321U, 18446743787748822379U},
    {"-4294967296", kI32Min, kU32Max, kU32Max, -4294967296LL, 18446744069414584320U, 18446743787748822378U},
    {"ffffffff", kFails, kFails, kU32Max, kFails, kFails, 0xFFFFFFFFU},
    {"100000000", 100000000, 100000000U, kU32Max, 100000000, 100000000U, 0x100000000U},
    {"-ffffffff", kFails, kFails, 1U, kFails, kFails, 18446744069414584321U},
    {"-100000000", -100000000, 4194967296U, kU32Max, -100000000, 18446744073609551616U, 18446744069414584320U},
    // Both sides of the 64-bit limits.
    {"9223372036854775807", kI32Max, kU32Max, kU32Max, kI64Max, 9223372036854775807U, kU64Max},
    {"9223372036854775808", kI32Max, kU32Max, kU32Max, kI64Max, 9223372036854775808U, kU64Max},
    {"-9223372036854775808", kI32Min, kU32Max, kU32Max, kI64Min, 9223372036854775808U, kU64Max},
    {"-9223372036854775809", kI32Min, kU32Max, kU32Max, kI64Min, 9223372036854775807U, kU64Max},
    {"18446744073709551615", kI32Max, kU32Max, kU32Max, kI64Max, kU64Max, kU64Max},
    {"18446744073709551616", kI32Max, kU32Max, kU32Max, kI64Max, kU64Max, kU64Max},
    {"-18446744073709551615", kI32Min, kU32Max, kU32Max, kI64Min, 1U, kU64Max},
    {"-18446744073709551616", kI32Min, kU32Max, kU32Max, kI64Min, kU64Max, kU64Max},
    {"ffffffffffffffff", kFails, kFails, kU32Max, kFails, kFails, kU64Max},
    {"10000000000000000", 2147483647, kU32Max, kU32Max, 10000000000000000LL, 10000000000000000U, kU64Max},
    {"-ffffffffffffffff", kFails, kFails, kU32Max, kFails, kFails, 1U},
    {"99999999999999999999999", kI32Max, kU32Max, kU32Max, kI64Max, kU64Max, kU64Max},
};

// Callers name T themselves, because an optional of int64_t beside the int literal 555 would
// deduce two different types and not compile.
template <typename T>
T orDefault(const std::optional<T>& expected, T def) {
    return expected ? *expected : def;
}

// Always builds exactly one element, so an empty text gives a value holding one empty string, not
// a value without elements.
ValueImpl valueOf(const std::string& text) {
    return ValueImpl(std::vector<std::string>{text});
}

TEST(ConfigValue, IntegerGettersReadAsTheTargetDoes) {
    for (const IntegerRow& row : kIntegerRows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        const ValueImpl v = valueOf(row.text);
        // No cell of the table holds 555, so that result can only be the default.
        EXPECT_EQ(v.getInt(0, 555), orDefault<int32_t>(row.d, 555));
        EXPECT_EQ(v.getUInt(0, 555U), orDefault<uint32_t>(row.u, 555U));
        // Expected from the 32-bit column even where this machine's unsigned long is wider:
        // "4294967296" must still give 4294967295.
        EXPECT_EQ(v.getULong(0, 555UL), orDefault<uint32_t>(row.u, 555U));
        EXPECT_EQ(v.getHex(0, 555U), orDefault<uint32_t>(row.x, 555U));
        EXPECT_EQ(v.getInt64(0, 555), orDefault<int64_t>(row.lld, 555));
        EXPECT_EQ(v.getUInt64(0, 555U), orDefault<uint64_t>(row.llu, 555U));
        EXPECT_EQ(v.getHex64(0, 555U), orDefault<uint64_t>(row.llx, 555U));
    }
}

// long long is 64 bits here and on the target, so this machine's C library
// must agree with the table's 64-bit columns: a check of the table itself.
TEST(ConfigValue, SixtyFourBitColumnsAgreeWithTheCLibrary) {
    for (const IntegerRow& row : kIntegerRows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        long long s = 0;
        unsigned long long u = 0;
        unsigned long long x = 0;
        // sscanf returns 0 when the text does not match and EOF when it runs out first, as with
        // "", so only a result of 1 counts as converted.
        const bool hasS = std::sscanf(row.text, "%lld", &s) == 1;
        const bool hasU = std::sscanf(row.text, "%llu", &u) == 1;
        const bool hasX = std::sscanf(row.text, "%llx", &x) == 1;
        // These must be ASSERTs: once they hold, the optionals dereferenced below are known to
        // have a value.
        ASSERT_EQ(hasS, row.lld.has_value());
        ASSERT_EQ(hasU, row.llu.has_value());
        ASSERT_EQ(hasX, row.llx.has_value());
        if (hasS) {
            EXPECT_EQ(s, *row.lld);
        }
        if (hasU) {
            EXPECT_EQ(u, *row.llu);
        }
        if (hasX) {
            EXPECT_EQ(x, *row.llx);
        }
    }
}

TEST(ConfigValue, NarrowIntegersFallBackOutsideTheirRange) {
    struct Row {
        const char* text;
        uint16_t u16;
        int16_t i16;
    };
    // Unlike the 32-bit getters, these neither clamp nor wrap: "65536" gives the default 7 instead
    // of 65535, and so does "-1" read as unsigned. "40000" fits only the unsigned getter.
    const Row rows[] = {
        {"65535", 65535, 7}, {"65536", 7, 7}, {"70000", 7, 7},     {"32767", 32767, 32767},
        {"32768", 32768, 7}, {"-32768", 7, -32768}, {"-32769", 7, 7}, {"40000", 40000, 7},
        {"-1", 7, -1},       {"x", 7, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const ValueImpl v = valueOf(row.text);
        EXPECT_EQ(v.getUInt16(0, 7), row.u16);
        EXPECT_EQ(v.getInt16(0, 7), row.i16);
    }
}

TEST(ConfigValue, BooleanWordsAndNumbers) {
    struct Row {
        const char* text;
        // Equal expectations in both columns mean the text itself decided; false here and true in
        // the next column mean the default came through.
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    // Words match in any case but only as the whole text, so "yes please" is not recognised.
    // Numbers other than 0 count as true.
    const Row rows[] = {
        {"YES", true, true},  {"On", true, true},     {"true", true, true}, {"Off", false, false},
        {"no", false, false}, {"FALSE", false, false}, {"2", true, true},    {"17", true, true},
        {"0", false, false},  {"maybe", false, true}, {"", false, true},    {"yes please", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const ValueImpl v = valueOf(row.text);
        EXPECT_EQ(v.getBool(0, false), row.whenDefaultFalse);
        EXPECT_EQ(v.getBool(0, true), row.whenDefaultTrue);
    }
}

TEST(ConfigValue, FloatingPoint) {
    // The point is the decimal separator, so reading stops at the comma and keeps the 3.
    const ValueImpl comma = valueOf("3,5");
    EXPECT_EQ(comma.getDouble(0, -1.0), 3.0);
    EXPECT_EQ(valueOf(" 2.5x").getDouble(0, -1.0), 2.5);
    EXPECT_EQ(valueOf(".5").getDouble(0, -1.0), 0.5);
    EXPECT_EQ(valueOf("-1e-3").getDouble(0, -1.0), -1e-3);
    EXPECT_EQ(valueOf("0x1p3").getDouble(0, -1.0), 8.0);
    EXPECT_EQ(valueOf("abc").getDouble(0, -1.0), -1.0);
    EXPECT_EQ(valueOf("").getDouble(0, -1.0), -1.0);
    EXPECT_TRUE(std::isnan(valueOf("nan").getDouble(0, -1.0)));
    // A double that overflows becomes infinity and is returned; the float getter below answers
    // overflow, infinity and NaN with its default.
    EXPECT_TRUE(std::isinf(valueOf("1e400").getDouble(0, -1.0)));

    EXPECT_EQ(valueOf("1e39").getFloat(0, -1.0F), -1.0F);
    EXPECT_EQ(valueOf("-1e39").getFloat(0, -1.0F), -1.0F);
    EXPECT_EQ(valueOf("inf").getFloat(0, -1.0F), -1.0F);
    EXPECT_EQ(valueOf("nan").getFloat(0, -1.0F), -1.0F);
    // Just inside the range: the nearest float to this text is FLT_MAX, so it is accepted.
    EXPECT_EQ(valueOf("3.4028234e38").getFloat(0, -1.0F), FLT_MAX);
    EXPECT_EQ(valueOf("0.25").getFloat(0, -1.0F), 0.25F);
}

// Texts where strtod and "%lf" of sscanf part ways, and their neighbours:
// every one must convert exactly when this machine's sscanf converts it, to
// the same value.
TEST(ConfigValue, FloatingPointReadsWhatSscanfReads) {
    // Many of these break off inside a longer valid form. For "infi" strtod accepts the leading
    // inf, but scanf takes in all four characters as the start of infinity and then fails, so the
    // getter has to give its default.
    const char* const texts[] = {
        "0x", "0xg", "0x-1", "-0x", "+0X", " 0x", "0xp1", "0x.", "0x.8", "0x1", "0x1p", "0x1p+",
        "0x1.8p1", "0X1P3", "inf", "INF", "-inf", "infi", "+infi", "infin", "INFINI", "infinit",
        "infinity", "infinityx", "InFiNiTy", "nan", "NAN", "nan(", "nan(12)", "nanx", "na", "in",
        "i", "n", "1e", "1e+", "1e-", "1e+5", ".", "-", ".e1", "1.", "+.5", "  3", "1.5x", "",
        "\t\n7",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        double scanned = 0.0;
        const bool converts = std::sscanf(text, "%lf", &scanned) == 1;
        // None of the texts reads as -7, so this result marks a fallback.
        const double got = valueOf(text).getDouble(0, -7.0);
        if (!converts) {
            EXPECT_EQ(got, -7.0);
        } else if (std::isnan(scanned)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, scanned);
        }
        float scannedFloat = 0.0F;
        // Only failed conversions are compared for float: sscanf converts "inf" and "nan", yet
        // getFloat gives its default for them.
        const bool convertsFloat = std::sscanf(text, "%f", &scannedFloat) == 1;
        if (!convertsFloat) {
            EXPECT_EQ(valueOf(text).getFloat(0, -7.0F), -7.0F);
        }
    }
}

TEST(ConfigValue, DoubleLeavesTheProcessLocaleAlone) {
    // setlocale returns null when the locale is not installed; the test then ends with nothing
    // changed.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    EXPECT_EQ(valueOf("1.5").getDouble(0, 0.0), 1.5);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // are EXPECTs, which lets this line run even when they fail.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ConfigValue, Colors) {
    const Color def(9, 9, 9, 9);
    // Three numbers are enough; the fourth component is then 255.
    EXPECT_EQ(valueOf("255 128 0").getColor(0, def), Color(255, 128, 0, 255));
    EXPECT_EQ(valueOf("1 2 3 4").getColor(0, def), Color(1, 2, 3, 4));
    EXPECT_EQ(valueOf("10  20 30").getColor(0, def), Color(10, 20, 30, 255));
    // One bad component rejects the whole colour: 300 exceeds 255 and is not clamped. Commas,
    // words and counts other than three or four are rejected too.
    EXPECT_EQ(valueOf("10 20 300").getColor(0, def), def);
    EXPECT_EQ(valueOf("1,2,3").getColor(0, def), def);
    EXPECT_EQ(valueOf("1 2").getColor(0, def), def);
    EXPECT_EQ(valueOf("1 2 3 4 5").getColor(0, def), def);
    EXPECT_EQ(valueOf("1 x 3").getColor(0, def), def);
    EXPECT_EQ(valueOf("1 2 3").getColor(1, def), def);
}

TEST(ConfigValue, IndexOutOfRangeGivesTheDefault) {
    const ValueImpl v(std::vector<std::string>{"1", "2"});
    const std::string def = "d";
    // Compares addresses: the getter returns a reference to the caller's own default, so that
    // string must outlive the use of the result.
    EXPECT_EQ(&v.getString(2, def), &def);
    EXPECT_EQ(v.getInt(2, -5), -5);
    EXPECT_EQ(v.getInt(1, -5), 2);
    EXPECT_TRUE(v.at(5)->isEmpty());
    EXPECT_EQ(v.at(1)->toString(), "{\"2\"}");
    EXPECT_EQ(ValueImpl().getFirst(), "");
    EXPECT_TRUE(v.split(",", "", 2)->isEmpty());
}

TEST(ConfigValue, Splitting) {
    struct Row {
        const char* text;
        SplitOptions options;
        const char* pieces;
    };
    // A trailing separator yields a last empty piece, and an empty separator leaves the text
    // whole. Empty text gives one empty piece, or none when empty pieces are skipped.
    const Row rows[] = {
        {"a,,b", SplitOptions(","), "{\"a\",\"\",\"b\"}"},
        {"a,,b", SplitOptions(",", true), "{\"a\",\"b\"}"},
        {" x , y ", SplitOptions(",", " "), "{\"x\",\"y\"}"},
        // Emptiness is tested before trimming.
        {"a,  ,b", SplitOptions(",", " ", true), "{\"a\",\"\",\"b\"}"},
        {"", SplitOptions(","), "{\"\"}"},
        {"", SplitOptions(",", true), "{}"},
        {"a::b::", SplitOptions("::"), "{\"a\",\"b\",\"\"}"},
        {"a,b", SplitOptions(""), "{\"a,b\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(valueOf(row.text).splitByOptions(row.options, 0)->toString(), row.pieces);
    }
    EXPECT_EQ(valueOf(" x , y ").split(",", " ", 0)->toString(), "{\"x\",\"y\"}");
}

TEST(ConfigValue, TextForms) {
    EXPECT_EQ(ValueImpl().toString(), "{}");
    const ValueImpl v(std::vector<std::string>{"a", "b \"c\""});
    // Inner quotes are not escaped, so this form cannot be split back into elements reliably.
    EXPECT_EQ(v.toString(), "{\"a\",\"b \"c\"\"}");
    std::ostringstream out;
    v.print(out, "k");
    EXPECT_EQ(out.str(), "k=a\nk+=b \"c\"\n");
}

}  // namespace
