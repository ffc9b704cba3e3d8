#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ze::base::strings {

// One katakana with the weights by which Japanese text is ordered.
struct KanaEntry {
    uint16_t m_Unit;         // the katakana
    uint16_t m_Weight;       // its place in the traditional order, 0x81..0xDA
    uint16_t m_LargeWeight;  // for a small kana the weight of its large form, else 0
    uint16_t m_VowelWeight;  // the weight of its vowel (0x80 for the syllabic n)
};

// The full-width katakana U+30A1..U+30FA followed by the half-width ones
// U+FF66..U+FF9D without the prolonged sound mark U+FF70, sorted by unit.
constexpr size_t kKanaTableSize = 145;
const std::array<KanaEntry, kKanaTableSize>& kanaTable();

// The entry of a unit, or null when the unit is no katakana of the table.
const KanaEntry* findKana(uint16_t unit);

// Units turned into weights for comparison at a level (0, 1 or 2): prolonged
// sound marks become the vowel of the kana before them; the half-width voicing
// marks raise the weight before them at levels 1 and 2 and are dropped at 0;
// small kana weigh as their large form at levels 0 and 1; other units stay.
std::vector<uint16_t> normalizeKana(const std::vector<uint16_t>& units, int level);

}  // namespace ze::base::strings
