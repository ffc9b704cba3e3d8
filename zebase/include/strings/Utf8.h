#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ze::base::strings {

// UTF-8 text in std::string or NUL-terminated C strings.
//
// Decoding is lenient: the bytes after a lead byte are taken without checking
// that they are continuation bytes, so any byte string decodes to something;
// isValidUtf8 is the one test of well-formedness. Decoding stops at a NUL and
// never reads beyond it, so a sequence cut short by the end of a C string (or,
// for the std::string functions, by the end of the string) decodes to 0 with
// the cursor on that end.
//
// Bytes are always taken as unsigned values: `char` is signed on the build
// host and unsigned on the target.

// One code point at *cursor; the cursor moves over the bytes consumed. A null
// cursor target or a NUL byte gives 0 and leaves the cursor. A sequence cut
// short by a NUL gives 0 with the cursor on that NUL.
unsigned decodeUtf8(const char** cursor);

// Writes the UTF-8 bytes of codePoint at *cursor and advances it. Nothing is
// written for a null target or a code point of U+110000 or above. Surrogates
// are encoded like any other code point. The caller provides room for 4 bytes.
void encodeUtf8(unsigned codePoint, char** cursor);

// The UTF-8 text of one code point; empty for 0 and above U+10FFFF.
std::string codePointToUtf8(unsigned codePoint);

// True when every sequence up to the NUL is well formed. Three-byte sequences
// need only two continuation bytes (overlong forms and surrogates pass); two-
// and four-byte sequences must not be overlong at the lead byte (0xC0, 0xC1)
// or exceed U+10FFFF. False for a null text.
bool isValidUtf8(const char* text);

// The number of code points decoded up to the NUL (a sequence cut short by the
// NUL counts as one); 0 for a null text.
unsigned lengthUtf8(const char* text);

// Case of Latin letters: ASCII, Latin-1 (U+00C0..U+00DE upper, U+00E0..U+00FF
// lower, taken as whole ranges) and the full-width Latin letters. Everything
// else is neither and maps to itself.
bool isUpperCodePoint(unsigned codePoint);
bool isLowerCodePoint(unsigned codePoint);
unsigned toUpperCodePoint(unsigned codePoint);
unsigned toLowerCodePoint(unsigned codePoint);
unsigned swapCaseCodePoint(unsigned codePoint);

// In place over the whole string: code points that change are written anew,
// all other bytes stay as they are.
void toUpperUtf8(std::string& text);
void toLowerUtf8(std::string& text);

// Appends one unit per decoded code point (cut to its low 16 bits; no
// surrogate pairs) and answers the number appended, saturated at 65535.
uint16_t utf8ToUtf16(const std::string& text, std::vector<uint16_t>& out);

// Appends the UTF-8 text of every unit taken as a code point (a unit 0 adds
// nothing) and answers the number of bytes appended, saturated at 65535.
uint16_t utf16ToUtf8(const std::vector<uint16_t>& units, std::string& out);

// Drops the given units from the text; the text goes through 16-bit units, so
// a code point above U+FFFF comes back cut to 16 bits.
void removeUnits(const std::set<uint16_t>& units, std::string& text);

// A key whose order sorts Latin text by letter first, then by case and accent.
// Digits sort after every letter, other characters after the digits.
unsigned collationKey(unsigned codePoint);

// -1, 0 or 1.
int compareByCollationKey(unsigned a, unsigned b);
// Over two UTF-8 C strings, code point by code point; a text that ends first
// is smaller. A null text is below a non-null one; two null texts are equal.
int compareByCollationKey(const char* a, const char* b);
int compareByCodePoint(const char* a, const char* b);

// Japanese-aware order of kana text at three levels: first ignoring small
// versus large kana and the half-width voicing marks, then with the voicing
// marks, then telling small kana from large ones. Negative, 0 or positive.
int16_t compareJapanese(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);
// Equal bytes compare equal; otherwise both are converted with utf8ToUtf16.
int16_t compareJapanese(const std::string& a, const std::string& b);
// Two 16-bit texts as data and length in bytes (units in memory order; an odd
// last byte is ignored). A null text is below a non-null one.
int16_t compareJapanese(const void* a, size_t aBytes, const void* b, size_t bBytes);

}  // namespace ze::base::strings
