/*
 * Classifies characters by inclusive Unicode ranges and scans UTF-8 strings for Japanese text. The
 * string tests rest on one loop that decodes code point by code point and stops at the first
 * match; testing a whole string means searching it for a code point that fails.
 */
#include "strings/JapaneseScripts.h"

#include "strings/Utf8.h"

namespace ze::base::strings {
namespace {

bool inRange(unsigned cp, unsigned first, unsigned last) {
    return cp >= first && cp <= last;
}

template <typename Test>
bool any(const char* utf8, Test test) {
    if (utf8 == nullptr) {
        return false;
    }
    while (*utf8 != 0) {
        // decodeUtf8 moves utf8 past the sequence it read, which is what advances the loop.
        if (test(decodeUtf8(&utf8))) {
            return true;
        }
    }
    return false;
}

// Null and empty strings give true, since no code point in them can fail.
template <typename Test>
bool all(const char* utf8, Test test) {
    return !any(utf8, [&](unsigned cp) { return !test(cp); });
}

}  // namespace

bool isHiragana(unsigned codePoint) {
    return inRange(codePoint, 0x3040, 0x309F);
}

bool isKatakana(unsigned codePoint) {
    return inRange(codePoint, 0x30A0, 0x30FF);
}

bool isKanji(uint16_t unit) {
    return inRange(unit, 0x4E00, 0x9FAF);
}

bool isHalfwidthKatakana(uint16_t unit) {
    return inRange(unit, 0xFF60, 0xFF9F);
}

bool isAllKatakana(const char* utf8) {
    return all(utf8, isKatakana);
}

bool isAllHalfwidthKatakana(const char* utf8) {
    // Without this check an empty string would pass, as all finds nothing that fails.
    if (utf8 == nullptr || *utf8 == 0) {
        return false;
    }
    return all(utf8, [](unsigned cp) { return inRange(cp, 0xFF60, 0xFF9F); });
}

bool containsJapanese(const char* utf8) {
    return any(utf8, [](unsigned cp) {
        // The last range also holds the full-width Latin letters, so a text of those alone counts
        // as Japanese.
        return inRange(cp, 0x3000, 0x303F) || inRange(cp, 0x3040, 0x309F) || inRange(cp, 0x30A0, 0x30FF) ||
               inRange(cp, 0x4E00, 0x9FAF) || inRange(cp, 0xFF00, 0xFFEF);
    });
}

bool containsKanji(const char* utf8) {
    return any(utf8, [](unsigned cp) { return inRange(cp, 0x4E00, 0x9FFF); });
}

bool containsKana(const char* utf8) {
    return any(utf8, [](unsigned cp) { return inRange(cp, 0x3040, 0x30FF) || inRange(cp, 0xFF60, 0xFF9F); });
}

}  // namespace ze::base::strings
