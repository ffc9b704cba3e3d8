#include "strings/KanaTable.h"

#include <algorithm>

namespace ze::base::strings {
namespace {

enum Vowel : uint8_t { A, I, U, E, O, N };

struct Syllable {
    uint16_t m_Unit;
    Vowel m_Vowel;
    bool m_Small;
};

// The full-width katakana in the traditional order of the syllabary: each
// small kana directly before its large form, each voiced form after its
// unvoiced one. The weights are the positions in this list, from 0x81.
constexpr Syllable kSyllabary[] = {
    {0x30A1, A, true},  {0x30A2, A, false},  // ァ ア
    {0x30A3, I, true},  {0x30A4, I, false},  // ィ イ
    {0x30A5, U, true},  {0x30A6, U, false}, {0x30F4, U, false},  // ゥ ウ ヴ
    {0x30A7, E, true},  {0x30A8, E, false},  // ェ エ
    {0x30A9, O, true},  {0x30AA, O, false},  // ォ オ
    {0x30F5, A, true},  {0x30AB, A, false}, {0x30AC, A, false},  // ヵ カ ガ
    {0x30AD, I, false}, {0x30AE, I, false},                      // キ ギ
    {0x30AF, U, false}, {0x30B0, U, false},                      // ク グ
    {0x30F6, E, true},  {0x30B1, E, false}, {0x30B2, E, false},  // ヶ ケ ゲ
    {0x30B3, O, false}, {0x30B4, O, false},                      // コ ゴ
    {0x30B5, A, false}, {0x30B6, A, false},  // サ ザ
    {0x30B7, I, false}, {0x30B8, I, false},  // シ ジ
    {0x30B9, U, false}, {0x30BA, U, false},  // ス ズ
    {0x30BB, E, false}, {0x30BC, E, false},  // セ ゼ
    {0x30BD, O, false}, {0x30BE, O, false},  // ソ ゾ
    {0x30BF, A, false}, {0x30C0, A, false},  // タ ダ
    {0x30C1, I, false}, {0x30C2, I, false},  // チ ヂ
    {0x30C3, U, true},  {0x30C4, U, false}, {0x30C5, U, false},  // ッ ツ ヅ
    {0x30C6, E, false}, {0x30C7, E, false},  // テ デ
    {0x30C8, O, false}, {0x30C9, O, false},  // ト ド
    {0x30CA, A, false}, {0x30CB, I, false}, {0x30CC, U, false},  // ナ ニ ヌ
    {0x30CD, E, false}, {0x30CE, O, false},                      // ネ ノ
    {0x30CF, A, false}, {0x30D0, A, false}, {0x30D1, A, false},  // ハ バ パ
    {0x30D2, I, false}, {0x30D3, I, false}, {0x30D4, I, false},  // ヒ ビ ピ
    {0x30D5, U, false}, {0x30D6, U, false}, {0x30D7, U, false},  // フ ブ プ
    {0x30D8, E, false}, {0x30D9, E, false}, {0x30DA, E, false},  // ヘ ベ ペ
    {0x30DB, O, false}, {0x30DC, O, false}, {0x30DD, O, false},  // ホ ボ ポ
    {0x30DE, A, false}, {0x30DF, I, false}, {0x30E0, U, false},  // マ ミ ム
    {0x30E1, E, false}, {0x30E2, O, false},                      // メ モ
    {0x30E3, A, true},  {0x30E4, A, false},  // ャ ヤ
    {0x30E5, U, true},  {0x30E6, U, false},  // ュ ユ
    {0x30E7, O, true},  {0x30E8, O, false},  // ョ ヨ
    {0x30E9, A, false}, {0x30EA, I, false}, {0x30EB, U, false},  // ラ リ ル
    {0x30EC, E, false}, {0x30ED, O, false},                      // レ ロ
    {0x30EE, A, true},  {0x30EF, A, false}, {0x30F7, A, false},  // ヮ ワ ヷ
    {0x30F0, I, false}, {0x30F8, I, false},                      // ヰ ヸ
    {0x30F1, E, false}, {0x30F9, E, false},                      // ヱ ヹ
    {0x30F2, O, false}, {0x30FA, O, false},                      // ヲ ヺ
    {0x30F3, N, false},                                          // ン
};

constexpr uint16_t kFirstFullwidth = 0x30A1;
constexpr uint16_t kLastFullwidth = 0x30FA;
constexpr size_t kFullwidthCount = kLastFullwidth - kFirstFullwidth + 1;
static_assert(sizeof kSyllabary / sizeof kSyllabary[0] == kFullwidthCount);

constexpr uint16_t kFirstWeight = 0x81;
constexpr uint16_t kSyllabicNVowel = 0x80;

// The full-width form of each half-width katakana U+FF66..U+FF9D, without the
// prolonged sound mark U+FF70, which is no kana of its own.
constexpr uint16_t kFirstHalfwidth = 0xFF66;
constexpr uint16_t kHalfwidthProlonged = 0xFF70;
constexpr uint16_t kHalfwidthToFullwidth[] = {
    0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3,  // FF66..FF6F
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA,                                          // FF71..FF75
    0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD,  // FF76..FF7F
    0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,  // FF80..FF89
    0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2,  // FF8A..FF93
    0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,  // FF94..FF9D
};
static_assert(kFullwidthCount + sizeof kHalfwidthToFullwidth / sizeof kHalfwidthToFullwidth[0] ==
              kKanaTableSize);

constexpr size_t positionOf(uint16_t unit) {
    for (size_t i = 0; i < kFullwidthCount; ++i) {
        if (kSyllabary[i].m_Unit == unit) {
            return i;
        }
    }
    return kFullwidthCount;
}

constexpr uint16_t weightOf(uint16_t unit) {
    return static_cast<uint16_t>(kFirstWeight + positionOf(unit));
}

constexpr uint16_t vowelWeight(Vowel vowel, bool small) {
    // The vowels as kana: ア, イ, ウ, エ, オ and their small forms right before.
    constexpr uint16_t kLargeVowels[] = {0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA};
    if (vowel == N) {
        return kSyllabicNVowel;
    }
    const uint16_t large = weightOf(kLargeVowels[vowel]);
    return small ? static_cast<uint16_t>(large - 1) : large;
}

constexpr KanaEntry fullwidthEntry(uint16_t unit) {
    const size_t i = positionOf(unit);
    const Syllable& s = kSyllabary[i];
    // A small kana stands directly before its large form.
    const uint16_t large = s.m_Small ? static_cast<uint16_t>(kFirstWeight + i + 1) : 0;
    return KanaEntry{unit, static_cast<uint16_t>(kFirstWeight + i), large, vowelWeight(s.m_Vowel, s.m_Small)};
}

constexpr std::array<KanaEntry, kKanaTableSize> buildTable() {
    std::array<KanaEntry, kKanaTableSize> table{};
    size_t n = 0;
    for (uint16_t u = kFirstFullwidth; u <= kLastFullwidth; ++u) {
        table[n++] = fullwidthEntry(u);
    }
    uint16_t half = kFirstHalfwidth;
    for (uint16_t full : kHalfwidthToFullwidth) {
        if (half == kHalfwidthProlonged) {
            ++half;
        }
        KanaEntry e = fullwidthEntry(full);
        e.m_Unit = half++;
        table[n++] = e;
    }
    return table;
}

constexpr std::array<KanaEntry, kKanaTableSize> kTable = buildTable();

constexpr bool isSortedByUnit() {
    for (size_t i = 1; i < kKanaTableSize; ++i) {
        if (kTable[i - 1].m_Unit >= kTable[i].m_Unit) {
            return false;
        }
    }
    return true;
}
static_assert(isSortedByUnit(), "the lookup is a binary search");
static_assert(kTable[kKanaTableSize - 1].m_Unit == 0xFF9D);

constexpr uint16_t kProlongedSoundMark = 0x30FC;
constexpr uint16_t kHalfwidthVoicedMark = 0xFF9E;
constexpr uint16_t kHalfwidthSemiVoicedMark = 0xFF9F;

}  // namespace

const std::array<KanaEntry, kKanaTableSize>& kanaTable() {
    return kTable;
}

const KanaEntry* findKana(uint16_t unit) {
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), unit,
                                     [](const KanaEntry& e, uint16_t u) { return e.m_Unit < u; });
    if (it == kTable.end() || it->m_Unit != unit) {
        return nullptr;
    }
    return &*it;
}

std::vector<uint16_t> normalizeKana(const std::vector<uint16_t>& units, int level) {
    std::vector<uint16_t> out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint16_t unit = units[i];
        if (unit == kProlongedSoundMark || unit == kHalfwidthProlonged) {
            // The mark lengthens the vowel of the kana before it.
            const KanaEntry* previous = i > 0 ? findKana(units[i - 1]) : nullptr;
            if (!out.empty() && previous != nullptr) {
                out.push_back(previous->m_VowelWeight);
            }
            continue;
        }
        if (unit == kHalfwidthVoicedMark || unit == kHalfwidthSemiVoicedMark) {
            if (level >= 1 && !out.empty()) {
                out.back() = static_cast<uint16_t>(out.back() + (unit == kHalfwidthVoicedMark ? 1 : 2));
            }
            continue;
        }
        const KanaEntry* entry = findKana(unit);
        if (entry == nullptr) {
            out.push_back(unit);
        } else if (entry->m_LargeWeight != 0 && level <= 1) {
            out.push_back(entry->m_LargeWeight);
        } else {
            out.push_back(entry->m_Weight);
        }
    }
    return out;
}

}  // namespace ze::base::strings
