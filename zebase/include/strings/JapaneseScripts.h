#pragma once

#include <cstdint>

namespace ze::base::strings {

// Script tests for Japanese text. The C-string forms decode UTF-8 up to the
// NUL; a null text counts as empty.

bool isHiragana(unsigned codePoint);          // U+3040..U+309F
bool isKatakana(unsigned codePoint);          // U+30A0..U+30FF
bool isKanji(uint16_t unit);                  // U+4E00..U+9FAF
bool isHalfwidthKatakana(uint16_t unit);      // U+FF60..U+FF9F

// Every code point katakana; true for an empty text.
bool isAllKatakana(const char* utf8);
// Every code point half-width katakana, and at least one.
bool isAllHalfwidthKatakana(const char* utf8);
// Some code point in the CJK punctuation, kana, kanji (U+4E00..U+9FAF) or
// half- and full-width forms blocks.
bool containsJapanese(const char* utf8);
// Some code point in U+4E00..U+9FFF, a wider range than isKanji.
bool containsKanji(const char* utf8);
// Some hiragana, katakana or half-width katakana.
bool containsKana(const char* utf8);

}  // namespace ze::base::strings
