/*
 * Converts between UTF-8, code points and 16-bit units, and builds case mapping and string
 * comparison on top. All reading except validation goes through decodeSequence, which is lenient:
 * malformed input still yields some value and moves on, so loops over a text always end. C string
 * functions stop at the NUL, while std::string functions go by size. The comparisons map
 * characters to keys, or kana to weights through normalizeKana, and compare those in order.
 */
#include "strings/Utf8.h"

#include <cstring>
#include <limits>

#include "strings/KanaTable.h"

namespace ze::base::strings {
namespace {

constexpr unsigned kMaxCodePoint = 0x10FFFF;

// The decoder behind every reader. It reads [p, end) or, with a null end, up
// to the NUL; a further byte that is NUL or missing ends the sequence with 0
// and leaves p on it. The lead byte must be readable and is always consumed.
unsigned decodeSequence(const unsigned char*& p, const unsigned char* end) {
    const unsigned lead = *p++;
    if (lead < 0x80) {
        return lead;
    }
    unsigned further;
    unsigned codePoint;
    // Only 0xC0..0xDF lead a two-byte sequence: a stray continuation byte
    // (0x80..0xBF) is read like the other bytes that lead no known form.
    if (lead >= 0xC0 && lead <= 0xDF) {
        further = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        further = 2;
        codePoint = lead & 0x0F;
    } else {
        // Stray continuation bytes and everything from 0xF0 up are read as the start of a
        // four-byte sequence.
        further = 3;
        codePoint = lead & 0x07;
    }
    for (unsigned k = 0; k < further; ++k) {
        // The end is tested first so that the byte behind a range is not read.
        if ((end != nullptr && p == end) || *p == 0) {
            return 0;
        }
        // The further byte's top bits are dropped unchecked. For E3 82 A2 the value goes from 3 to
        // 0xC2 to 0x30A2.
        codePoint = (codePoint << 6) | (*p++ & 0x3Fu);
    }
    return codePoint;
}

// Calls visit(codePoint, first, last) for every sequence of a std::string,
// NUL bytes included, with the byte range the sequence took.
template <typename Visit>
void forEachCodePoint(const std::string& text, Visit visit) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char* first = p;
        const unsigned codePoint = decodeSequence(p, end);
        visit(codePoint, static_cast<size_t>(first - begin), static_cast<size_t>(p - begin));
    }
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

uint16_t saturate16(size_t value) {
    return value > std::numeric_limits<uint16_t>::max() ? std::numeric_limits<uint16_t>::max()
                                                        : static_cast<uint16_t>(value);
}

// Orders two C strings by the first differing key; a string that is a prefix of the other comes
// first, and null comes before any string.
template <typename Key>
int compareCStrings(const char* a, const char* b, Key key) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    while (*a != 0) {
        // Both strings must have a character left before both are decoded, which keeps the two
        // cursors in step.
        if (*b == 0) {
            return 1;
        }
        const unsigned ka = key(decodeUtf8(&a));
        const unsigned kb = key(decodeUtf8(&b));
        if (ka != kb) {
            return ka < kb ? -1 : 1;
        }
    }
    return *b != 0 ? -1 : 0;
}

// Builds the mapped text apart and swaps it in, since a mapped character may differ in length from
// its source.
template <typename Map>
void mapInPlace(std::string& text, Map map) {
    if (text.empty()) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](unsigned codePoint, size_t first, size_t last) {
        const unsigned mapped = map(codePoint);
        // Unchanged characters are copied as their source bytes. Re-encoding would lose NUL bytes
        // and cut-off sequences, which decode to 0, because codePointToUtf8 returns nothing for 0.
        if (mapped == codePoint) {
            out.append(text, first, last - first);
        } else {
            out += codePointToUtf8(mapped);
        }
    });
    text.swap(out);
}

// One level of the Japanese comparison over normalised weights.
int16_t compareLevel(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    if (a.empty() || b.empty()) {
        // The difference of the lengths, kept within the result's range so
        // that its sign survives.
        const long long d = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
        if (d > std::numeric_limits<int16_t>::max()) {
            return std::numeric_limits<int16_t>::max();
        }
        if (d < std::numeric_limits<int16_t>::min()) {
            return std::numeric_limits<int16_t>::min();
        }
        return static_cast<int16_t>(d);
    }
    // Here the first differing weight decides, then the length. The result is -1, 0 or 1, unlike
    // the length difference above, so callers should rely on the sign alone.
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() > b.size() ? 1 : -1;
}

// Reads the units in the host's byte order. Copying allows data to be unaligned, and an odd last
// byte is left out: 5 bytes give 2 units.
std::vector<uint16_t> unitsOf(const void* data, size_t bytes) {
    std::vector<uint16_t> units(bytes / 2);
    if (!units.empty()) {
        std::memcpy(units.data(), data, units.size() * 2);
    }
    return units;
}

}  // namespace

// Reads one sequence and moves the cursor behind it. At the NUL it returns 0 without moving, so a
// loop has to test for the end itself; a 0 can also come from a cut-off sequence.
unsigned decodeUtf8(const char** cursor) {
    if (cursor == nullptr || *cursor == nullptr || **cursor == 0) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const unsigned codePoint = decodeSequence(p, nullptr);
    *cursor = reinterpret_cast<const char*>(p);
    return codePoint;
}

// Writes one to four bytes and moves the cursor behind them. No terminator is added, and the
// caller must provide the room. A value above U+10FFFF writes nothing and leaves the cursor in
// place.
void encodeUtf8(unsigned codePoint, char** cursor) {
    if (cursor == nullptr || *cursor == nullptr || codePoint > kMaxCodePoint) {
        return;
    }
    auto* p = reinterpret_cast<unsigned char*>(*cursor);
    // The lead byte holds the length mark and the top bits, each further byte six more bits:
    // U+00E9 becomes C3 A9.
    if (codePoint < 0x80) {
        *p++ = static_cast<unsigned char>(codePoint);
    } else if (codePoint < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(p);
}

std::string codePointToUtf8(unsigned codePoint) {
    if (codePoint == 0 || codePoint > kMaxCodePoint) {
        return std::string();
    }
    char buffer[4];
    char* end = buffer;
    encodeUtf8(codePoint, &end);
    // The buffer is not terminated, so the string is built from the range up to where encodeUtf8
    // stopped.
    return std::string(buffer, end);
}

bool isValidUtf8(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            continue;
        }
        unsigned further;
        unsigned codePoint;
        // 0xC0 and 0xC1 are refused as leads, since they could only begin an overlong form of an
        // ASCII character.
        if (lead >= 0xC2 && lead <= 0xDF) {
            further = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            further = 2;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            further = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A NUL is no continuation byte, so the scan never passes the end.
        for (unsigned k = 0; k < further; ++k) {
            if (!isContinuation(*p)) {
                return false;
            }
            codePoint = (codePoint << 6) | (*p++ & 0x3Fu);
        }
        // Leads from 0xF4 up can pass the limit: F4 90 80 80 decodes to 0x110000 and is refused
        // here.
        if (codePoint > kMaxCodePoint) {
            return false;
        }
    }
    return true;
}

// Counts sequences as decodeUtf8 reads them, so one cut off by the end of the string still counts
// as one.
unsigned lengthUtf8(const char* text) {
    unsigned count = 0;
    if (text == nullptr) {
        return count;
    }
    while (*text != 0) {
        decodeUtf8(&text);
        ++count;
    }
    return count;
}

bool isUpperCodePoint(unsigned cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE) || (cp >= 0xFF21 && cp <= 0xFF3A);
}

bool isLowerCodePoint(unsigned cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFF) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

unsigned toUpperCodePoint(unsigned cp) {
    // U+00FF counts as lower case but has no upper form in Latin-1.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE) || (cp >= 0xFF41 && cp <= 0xFF5A)) {
        // Both cases lie 32 apart in each of the three ranges, so U+FF41 becomes U+FF21.
        return cp - 32;
    }
    return cp;
}

unsigned toLowerCodePoint(unsigned cp) {
    if (isUpperCodePoint(cp)) {
        return cp + 32;
    }
    return cp;
}

unsigned swapCaseCodePoint(unsigned cp) {
    // The upper case test comes first, so a character is mapped one way only and not straight
    // back.
    if (isUpperCodePoint(cp)) {
        return toLowerCodePoint(cp);
    }
    return toUpperCodePoint(cp);
}

void toUpperUtf8(std::string& text) {
    // Only ASCII, Latin-1 and full-width Latin letters change; Greek or Cyrillic text passes
    // unaltered.
    mapInPlace(text, toUpperCodePoint);
}

void toLowerUtf8(std::string& text) {
    mapInPlace(text, toLowerCodePoint);
}

// Appends to out, which is not cleared, one unit per sequence holding the low 16 bits of its code
// point. The returned count covers only the new units and stops at 65535, though all of them are
// appended.
uint16_t utf8ToUtf16(const std::string& text, std::vector<uint16_t>& out) {
    size_t appended = 0;
    forEachCodePoint(text, [&](unsigned codePoint, size_t, size_t) {
        out.push_back(static_cast<uint16_t>(codePoint & 0xFFFF));
        ++appended;
    });
    return saturate16(appended);
}

// Appends each unit as a code point of its own; a unit of 0 adds nothing. The result is the number
// of bytes added, held at 65535.
uint16_t utf16ToUtf8(const std::vector<uint16_t>& units, std::string& out) {
    const size_t before = out.size();
    for (uint16_t unit : units) {
        out += codePointToUtf8(unit);
    }
    return saturate16(out.size() - before);
}

// The text is decoded, filtered and encoded anew, so what remains is the encoder's output rather
// than the original bytes.
void removeUnits(const std::set<uint16_t>& units, std::string& text) {
    std::vector<uint16_t> all;
    utf8ToUtf16(text, all);
    std::vector<uint16_t> kept;
    kept.reserve(all.size());
    for (uint16_t unit : all) {
        if (units.count(unit) == 0) {
            kept.push_back(unit);
        }
    }
    std::string out;
    utf16ToUtf8(kept, out);
    text.swap(out);
}

// Leaves the low eight bits of a letter's key for case and accent, so that variants of a letter
// stay together: A is 0x4100, a is 0x4101 and B is 0x4200. The two high bits place ASCII digits
// behind the Latin letters, and the remaining characters below U+0100, such as punctuation, behind
// the digits.
unsigned collationKey(unsigned cp) {
    constexpr unsigned kDigitBit = 1u << 28;
    constexpr unsigned kOtherBit = 1u << 29;
    if ((cp & 0x000FFF00u) != 0) {
        return cp * 256;
    }
    if (cp >= 'A' && cp <= 'Z') {
        return cp * 256;
    }
    if (cp >= 'a' && cp <= 'z') {
        return (cp - 32) * 256 + 1;
    }
    if (cp >= '0' && cp <= '9') {
        return cp | kDigitBit;
    }
    if (cp == 0xDF) {
        // The sharp s sorts as a variant of S, after s (0x5301) and before T (0x5400).
        return 'S' * 256 + 64;
    }
    // U+00D7 and U+00F7 are the multiplication and division signs, so they fall through to the
    // last group.
    if (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7) {
        // The base letter of each Latin-1 letter, upper and lower case alike.
        const unsigned offset = (cp & 0x1F);
        unsigned base;
        if (offset <= 0x06) {
            base = 'A';
        } else if (offset == 0x07) {
            base = 'C';
        } else if (offset <= 0x0B) {
            base = 'E';
        } else if (offset <= 0x0F) {
            base = 'I';
        } else if (offset == 0x10 || offset == 0x1E) {
            // Eth and thorn are both filed under D.
            base = 'D';
        } else if (offset == 0x11) {
            base = 'N';
        } else if (offset <= 0x18) {
            base = 'O';
        } else if (offset <= 0x1C) {
            base = 'U';
        } else {
            base = 'Y';  // U+00DD, U+00FD and U+00FF
        }
        // The upper form gets an odd number and its lower form the next even one. U+00C9 gives 2 *
        // 9 + 1 = 19, hence 0x4513, and U+00E9 gives 0x4514, both between e and F. The largest
        // value is 64, so it cannot spill into the base letter.
        const unsigned secondary = 2 * (cp % 32) + (cp <= 0xDE ? 1 : 2);
        return base * 256 + secondary;
    }
    return cp | kOtherBit;
}

int compareByCollationKey(unsigned a, unsigned b) {
    const unsigned ka = collationKey(a);
    const unsigned kb = collationKey(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int compareByCollationKey(const char* a, const char* b) {
    // Case counts at the first character where it differs, not as a last resort: "ab" comes after
    // "AC", because a has a larger key than A.
    return compareCStrings(a, b, collationKey);
}

int compareByCodePoint(const char* a, const char* b) {
    return compareCStrings(a, b, [](unsigned cp) { return cp; });
}

// Compares at up to three levels of growing strictness and stops at the first difference.
// Half-width voicing marks count from level 1, small against large kana at level 2: ッ and ツ tie
// twice, then ッ comes first. Units that differ can still give 0, such as the half-width and
// full-width forms of one kana.
int16_t compareJapanese(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    int16_t result = 0;
    for (int level = 0; level <= 2; ++level) {
        result = compareLevel(normalizeKana(a, level), normalizeKana(b, level));
        if (result != 0) {
            break;
        }
    }
    return result;
}

int16_t compareJapanese(const std::string& a, const std::string& b) {
    if (a == b) {
        return 0;
    }
    std::vector<uint16_t> ua;
    std::vector<uint16_t> ub;
    utf8ToUtf16(a, ua);
    utf8ToUtf16(b, ub);
    return compareJapanese(ua, ub);
}

// The sizes are in bytes, not units. Null comes before any buffer, even an empty one, and two
// nulls are equal.
int16_t compareJapanese(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    if (a == nullptr || b == nullptr) {
        return static_cast<int16_t>(a == b ? 0 : (a == nullptr ? -1 : 1));
    }
    const std::vector<uint16_t> ua = unitsOf(a, aBytes);
    const std::vector<uint16_t> ub = unitsOf(b, bBytes);
    // Identical units are equal at every level, so normalising them can be skipped.
    if (ua == ub) {
        return 0;
    }
    return compareJapanese(ua, ub);
}

}  // namespace ze::base::strings
