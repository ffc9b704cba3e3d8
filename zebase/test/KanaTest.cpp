/*
 * Checks three layers of Japanese text ordering: the lookup of a kana's weights, the turning of
 * text into a list of weights at levels 0 to 2, and the three-way comparison of two texts. Higher
 * levels keep distinctions that level 0 folds away, so a pair that ties at one level can still be
 * decided by the next. The table tests come first because the weights expected later are taken
 * from the same columns. Test texts are written in UTF-8 and converted to 16-bit units wherever a
 * call needs units.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test/ExactBuffer.h"
#include "strings/KanaTable.h"
#include "strings/Utf8.h"

using namespace ze::base::strings;
using ze::test::ExactBuffer;

namespace {

// Each kana used here is a single UTF-16 unit, so the table tests take at(0) as the whole
// character. at() throws if the conversion yields nothing, instead of reading past the end.
std::vector<uint16_t> units(const std::string& utf8) {
    std::vector<uint16_t> out;
    utf8ToUtf16(utf8, out);
    return out;
}

// A comparison may return a length difference such as 3, so the ordered pairs are checked by sign
// alone.
int signOf(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

TEST(KanaTable, TellingRows) {
    // A large weight of 0 means that the kana has no large form. The small 0x30C3, for example,
    // weighs 0xA6 and points to 0xA7, while 0x30AB has 0.
    struct Row {
        uint16_t unit, weight, large, vowel;
    };
    const std::vector<Row> rows = {
        {0x30A1, 0x81, 0x82, 0x81}, {0x30AB, 0x8D, 0, 0x82}, {0x30C3, 0xA6, 0xA7, 0x85},
        {0x30F3, 0xDA, 0, 0x80},    {0x30F4, 0x87, 0, 0x86}, {0xFF66, 0xD8, 0, 0x8B},
        {0xFF9D, 0xDA, 0, 0x80},
    };
    for (const Row& r : rows) {
        const KanaEntry* e = findKana(r.unit);
        // An assertion rather than an expectation, because the next lines dereference the entry.
        ASSERT_NE(e, nullptr) << std::hex << r.unit;
        EXPECT_EQ(e->m_Unit, r.unit);
        EXPECT_EQ(e->m_Weight, r.weight) << std::hex << r.unit;
        EXPECT_EQ(e->m_LargeWeight, r.large) << std::hex << r.unit;
        EXPECT_EQ(e->m_VowelWeight, r.vowel) << std::hex << r.unit;
    }
}

TEST(KanaTable, GivenColumns) {
    // Weights in the order of the syllabary, as far as they are listed.
    const std::vector<std::pair<std::string, uint16_t>> weights = {
        {"ァ", 0x81}, {"ア", 0x82}, {"ィ", 0x83}, {"イ", 0x84}, {"ゥ", 0x85}, {"ウ", 0x86},
        {"ヴ", 0x87}, {"ェ", 0x88}, {"エ", 0x89}, {"ォ", 0x8A}, {"オ", 0x8B}, {"ヵ", 0x8C},
        {"カ", 0x8D}, {"ガ", 0x8E}, {"キ", 0x8F}, {"ギ", 0x90}, {"ヲ", 0xD8}, {"ヺ", 0xD9},
        {"ン", 0xDA}, {"ｶ", 0x8D},
    };
    for (const auto& [kana, weight] : weights) {
        const KanaEntry* e = findKana(units(kana).at(0));
        ASSERT_NE(e, nullptr) << kana;
        EXPECT_EQ(e->m_Weight, weight) << kana;
    }
    // The large form of every small kana, full- and half-width.
    const std::vector<std::pair<std::string, uint16_t>> large = {
        {"ァ", 0x82}, {"ィ", 0x84}, {"ゥ", 0x86}, {"ェ", 0x89}, {"ォ", 0x8B}, {"ッ", 0xA7},
        {"ャ", 0xC7}, {"ュ", 0xC9}, {"ョ", 0xCB}, {"ヮ", 0xD2}, {"ヵ", 0x8D}, {"ヶ", 0x94},
        {"ｧ", 0x82},  {"ｨ", 0x84},  {"ｩ", 0x86},  {"ｪ", 0x89},  {"ｫ", 0x8B},  {"ｯ", 0xA7},
        {"ｬ", 0xC7},  {"ｭ", 0xC9},  {"ｮ", 0xCB},
    };
    // Gathers the 21 small kana listed above, 12 full-width and 9 half-width, so that the loop
    // over the whole table can demand a large weight of 0 from every other entry.
    std::set<uint16_t> small;
    for (const auto& [kana, weight] : large) {
        const KanaEntry* e = findKana(units(kana).at(0));
        ASSERT_NE(e, nullptr) << kana;
        EXPECT_EQ(e->m_LargeWeight, weight) << kana;
        small.insert(e->m_Unit);
    }
    for (const KanaEntry& e : kanaTable()) {
        if (small.count(e.m_Unit) == 0) {
            EXPECT_EQ(e.m_LargeWeight, 0) << std::hex << e.m_Unit << " is no small kana";
        }
    }
    // Vowels: rows by their vowel, small kana by the small vowel.
    const std::vector<std::pair<std::string, uint16_t>> vowels = {
        {"カ", 0x82}, {"キ", 0x84}, {"ク", 0x86}, {"ケ", 0x89}, {"コ", 0x8B}, {"ァ", 0x81},
        {"ィ", 0x83}, {"ゥ", 0x85}, {"ェ", 0x88}, {"ォ", 0x8A}, {"ャ", 0x81}, {"ュ", 0x85},
        {"ョ", 0x8A}, {"ヮ", 0x81}, {"ヵ", 0x81}, {"ヶ", 0x88}, {"ッ", 0x85}, {"ン", 0x80},
        {"ヰ", 0x84}, {"ヱ", 0x89}, {"ヲ", 0x8B}, {"ヷ", 0x82}, {"ﾂ", 0x86},  {"ｼ", 0x84},
    };
    // The vowel weight is the weight of the vowel kana itself: カ has 0x82, the weight of ア, and ャ
    // has 0x81, that of ァ. ン has 0x80, which is below every weight in the table.
    for (const auto& [kana, vowel] : vowels) {
        const KanaEntry* e = findKana(units(kana).at(0));
        ASSERT_NE(e, nullptr) << kana;
        EXPECT_EQ(e->m_VowelWeight, vowel) << kana;
    }
}

TEST(KanaTable, Structure) {
    const auto& table = kanaTable();
    // 90 full-width entries plus 55 half-width ones. The loops below index the table by position,
    // so a wrong size has to stop the test here.
    ASSERT_EQ(table.size(), 145u);
    std::set<uint16_t> fullWeights;
    for (size_t i = 0; i < 90; ++i) {
        EXPECT_EQ(table[i].m_Unit, 0x30A1 + i);
        fullWeights.insert(table[i].m_Weight);
    }
    // Every weight 0x81..0xDA once among the full-width kana.
    ASSERT_EQ(fullWeights.size(), 90u);
    // 0x81 to 0xDA spans exactly 90 values, so 90 different weights with these two ends leave
    // neither a gap nor a duplicate.
    EXPECT_EQ(*fullWeights.begin(), 0x81);
    EXPECT_EQ(*fullWeights.rbegin(), 0xDA);
    // The half-width kana follow, without the prolonged sound mark, each with
    // the weights of a full-width kana.
    uint16_t expected = 0xFF66;
    for (size_t i = 90; i < table.size(); ++i, ++expected) {
        // 0xFF70 lies inside the half-width range but has no entry. With this one step over it,
        // the 55 entries run from 0xFF66 to 0xFF9D.
        if (expected == 0xFF70) {
            ++expected;
        }
        EXPECT_EQ(table[i].m_Unit, expected);
        bool sameAsFullWidth = false;
        for (size_t k = 0; k < 90; ++k) {
            // All three weights must agree with one and the same full-width entry; matches spread
            // over different entries do not count.
            sameAsFullWidth |= table[k].m_Weight == table[i].m_Weight && table[k].m_LargeWeight == table[i].m_LargeWeight &&
                               table[k].m_VowelWeight == table[i].m_VowelWeight;
        }
        EXPECT_TRUE(sameAsFullWidth) << std::hex << table[i].m_Unit;
    }
    // A small kana stands directly before its large form.
    for (size_t i = 0; i < 90; ++i) {
        if (table[i].m_LargeWeight != 0) {
            // Holds because weights follow the syllabary: ヵ is 0x8C and カ is 0x8D.
            EXPECT_EQ(table[i].m_LargeWeight, table[i].m_Weight + 1) << std::hex << table[i].m_Unit;
        }
    }
    // The units just outside both ranges, and the two prolonged sound marks, must not be found. A
    // mark has no weight of its own; normalization derives one from the kana before it.
    EXPECT_EQ(findKana(0x30A0), nullptr);
    EXPECT_EQ(findKana(0x30FB), nullptr);
    EXPECT_EQ(findKana(0x30FC), nullptr);
    EXPECT_EQ(findKana(0xFF70), nullptr);
    EXPECT_EQ(findKana(0xFF9E), nullptr);
}

// Level 0 drops the half-width voicing marks and folds small kana into large ones, level 1 lets
// the voicing marks count, and level 2 also keeps small kana apart. The prolonged mark becomes the
// vowel weight of the kana directly before it, so カー gives 0x8D, 0x82, and it vanishes where no
// kana precedes it. Units that are not kana pass through unchanged.
TEST(KanaNormalization, Marks) {
    struct Case {
        std::string text;
        int level;
        std::vector<uint16_t> weights;
    };
    const std::vector<Case> cases = {
        {"カー", 0, {0x8D, 0x82}},
        {"ｶｰ", 0, {0x8D, 0x82}},
        {"ーカ", 0, {0x8D}},         // nothing before the mark
        {"Aー", 0, {0x41}},          // no kana before the mark
        {"カーー", 0, {0x8D, 0x82}},  // a mark is no kana for the next one
        {"ｶﾞ", 0, {0x8D}},
        {"ｶﾞ", 1, {0x8E}},
        {"ﾊﾟ", 2, {0xB4}},
        {"ﾞ", 1, {}},
        {"ァ", 0, {0x82}},
        {"ァ", 1, {0x82}},
        {"ァ", 2, {0x81}},
        {"ッ", 2, {0xA6}},
        {"xy", 2, {'x', 'y'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeKana(units(c.text), c.level), c.weights) << c.text << " at level " << c.level;
    }
}

// A pair is decided at the first level where its weights differ. キャ and キヤ tie while small kana
// are folded, then level 2 sets the smaller weight of ャ against ヤ. ｶﾞ against ガ is already settled
// at level 0, as 0x8D against 0x8E.
TEST(CompareJapanese, OrderedPairs) {
    struct Case {
        std::string a;
        std::string b;
        int sign;  // of compare(a, b)
        const char* decidedBy;
    };
    const std::vector<Case> cases = {
        {"ァ", "ア", -1, "level 2: small before large"},
        {"ッ", "ツ", -1, "level 2"},
        {"ｯ", "ﾂ", -1, "level 2, half-width"},
        {"キャ", "キヤ", -1, "level 2"},
        {"ｶﾞ", "ガ", -1, "level 0: the half-width voicing mark is dropped"},
        {"ﾊﾟ", "パ", -1, "level 0"},
        {"ｶﾞ", "ｶ", 1, "level 1: the voicing mark counts"},
        {"ﾊﾞ", "ﾊﾟ", -1, "level 1"},
        {"ｶﾞ", "ｷ", -1, "level 0"},
        {"キャ", "キユ", -1, "level 0"},
        {"ヴ", "ウ", 1, "level 0"},
        {"ア", "カ", -1, "level 0"},
        {"ン", "ヲ", 1, "level 0"},
        {"ワ", "ヷ", -1, "level 0"},
        {"カー", "カイ", -1, "level 0: the mark is the vowel a"},
        {"ア", "アア", -1, "level 0: prefix"},
        {"", "ア", -1, "level 0: empty"},
        {"Aア", "Bア", -1, "level 0: other units as they are"},
        {"カー", "カア", 0, "equal at every level"},
        {"ｱｰ", "アア", 0, "equal at every level"},
        {"ｶ", "カ", 0, "equal at every level"},
        {"ー", "", 0, "a lone mark is dropped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signOf(compareJapanese(c.a, c.b)), c.sign) << c.a << " / " << c.b << ": " << c.decidedBy;
        // The swapped call must give the opposite sign, as sorting relies on an antisymmetric
        // comparison.
        EXPECT_EQ(signOf(compareJapanese(c.b, c.a)), -c.sign) << c.b << " / " << c.a << ": " << c.decidedBy;
        EXPECT_EQ(signOf(compareJapanese(units(c.a), units(c.b))), c.sign) << c.a << " / " << c.b;
    }
}

TEST(CompareJapanese, EmptyGivesTheLengthDifference) {
    // The difference is counted in units, not bytes: アイウ takes nine bytes in UTF-8 but yields 3.
    EXPECT_EQ(compareJapanese(std::string("アイウ"), std::string()), 3);
    EXPECT_EQ(compareJapanese(std::string(), std::string("アイ")), -2);
    // The difference keeps its sign where it exceeds the 16-bit result.
    const std::vector<uint16_t> longText(40000, 0x30A2);
    // Cut to 16 signed bits, 40000 would become -25536 and reverse the order, hence the check of
    // the sign in both directions.
    EXPECT_GT(compareJapanese(longText, std::vector<uint16_t>()), 0);
    EXPECT_LT(compareJapanese(std::vector<uint16_t>(), longText), 0);
}

TEST(CompareJapanese, RawUnits) {
    const uint16_t a[] = {0x30A1};
    const uint16_t b[] = {0x30A2};
    // This overload takes sizes in bytes, so one unit is passed as 2.
    EXPECT_LT(compareJapanese(a, sizeof a, b, sizeof b), 0);
    // A null pointer is accepted together with size 0 and compares like an empty text.
    EXPECT_EQ(compareJapanese(nullptr, 0, nullptr, 0), 0);
    EXPECT_LT(compareJapanese(nullptr, 0, b, sizeof b), 0);
    EXPECT_GT(compareJapanese(a, sizeof a, nullptr, 0), 0);
    // An odd last byte is no unit; exact-size buffers prove it is not read
    // as one.
    std::string bytesA(reinterpret_cast<const char*>(b), 2);
    // Three bytes now: one complete unit equal to b, and half of another that must not influence
    // the result.
    bytesA += '\x7F';
    const ExactBuffer odd(bytesA, false);
    EXPECT_EQ(compareJapanese(odd.get(), odd.size(), b, sizeof b), 0);
    const ExactBuffer single("\x41", false);
    EXPECT_EQ(compareJapanese(single.get(), single.size(), b, 0), 0);  // both without units
    // The same bytes are equal whatever they hold.
    EXPECT_EQ(compareJapanese(b, sizeof b, b, sizeof b), 0);
}
