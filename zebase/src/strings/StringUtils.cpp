/*
 * Provides byte-oriented helpers for strings: case mapping, matching, trimming, splitting,
 * substitution, bounded copies and number formatting. Case handling covers ASCII only and leaves
 * other bytes alone, so UTF-8 text keeps its length and stays intact. The trimming views do the
 * scanning, and the in-place trims cut the string to what the views report; split in turn trims
 * its pieces through them. The functions keep no state between calls.
 */
#include "strings/StringUtils.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace ze::base::strings {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Whether the byte occurs in the C string set; its terminating NUL is no
// member, so a NUL byte in the text is never trimmed.
bool inSet(char c, const char* set) {
    for (const char* s = set; *s != 0; ++s) {
        if (*s == c) {
            return true;
        }
    }
    return false;
}

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// The three bytes are U+FEFF encoded in UTF-8.
const std::string kUtf8Bom("\xEF\xBB\xBF");

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        c = lowerAscii(c);
    }
    return out;
}

std::string toUpper(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        c = upperAscii(c);
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive) {
    if (text.size() < prefix.size()) {
        return false;
    }
    if (caseSensitive) {
        return text.compare(0, prefix.size(), prefix) == 0;
    }
    // Lowering never changes the length, so the size check above holds for the lowered copies too.
    // An empty prefix matches every text.
    return toLower(text).compare(0, prefix.size(), toLower(prefix)) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive) {
    if (text.size() < suffix.size()) {
        return false;
    }
    // The size check above keeps this subtraction from wrapping round to a huge offset.
    const size_t at = text.size() - suffix.size();
    if (caseSensitive) {
        return text.compare(at, suffix.size(), suffix) == 0;
    }
    return toLower(text).compare(at, suffix.size(), toLower(suffix)) == 0;
}

bool contains(const std::string& text, const std::string& needle, bool caseSensitive) {
    if (caseSensitive) {
        return text.find(needle) != std::string::npos;
    }
    return toLower(text).find(toLower(needle)) != std::string::npos;
}

// The result is a view into the caller's characters and must not outlive them. A null chars trims
// nothing.
std::string_view trimmedLeft(std::string_view text, const char* chars) {
    if (chars == nullptr) {
        return text;
    }
    size_t n = 0;
    while (n < text.size() && inSet(text[n], chars)) {
        ++n;
    }
    return text.substr(n);
}

std::string_view trimmedRight(std::string_view text, const char* chars) {
    if (chars == nullptr) {
        return text;
    }
    size_t n = text.size();
    while (n > 0 && inSet(text[n - 1], chars)) {
        --n;
    }
    return text.substr(0, n);
}

std::string_view trimmed(std::string_view text, const char* chars) {
    return trimmedLeft(trimmedRight(text, chars), chars);
}

void trimLeft(std::string& text, const char* chars) {
    // The view is shorter by exactly the leading bytes to drop, so the difference of the sizes is
    // the count to erase.
    text.erase(0, text.size() - trimmedLeft(text, chars).size());
}

void trimRight(std::string& text, const char* chars) { text.erase(trimmedRight(text, chars).size()); }

void trim(std::string& text, const char* chars) {
    // Cutting the right end first leaves fewer bytes for the left cut to move.
    trimRight(text, chars);
    trimLeft(text, chars);
}

// Passes over the list repeat until one cuts nothing, so the order of the suffixes does not stop
// stacked ones from going. With ".bak" and ".tmp", "file.bak.tmp" loses ".tmp" in the first pass
// and ".bak" in the second, and the third ends the loop.
void removeSuffixes(std::string& text, const std::vector<std::string>& suffixes, bool caseSensitive) {
    bool cut = true;
    while (cut) {
        cut = false;
        for (const std::string& suffix : suffixes) {
            // An empty suffix cuts nothing and must not keep the passes going.
            if (!suffix.empty() && endsWith(text, suffix, caseSensitive)) {
                text.erase(text.size() - suffix.size());
                cut = true;
            }
        }
    }
}

void replaceAll(const std::string& from, const std::string& to, std::string& text) {
    if (from.empty()) {
        return;
    }
    size_t at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // The search resumes behind the inserted text, so replacing "a" by "aa" ends instead of
        // matching its own output.
        at = text.find(from, at + to.size());
    }
}

// Exchanges the parts before and after the first separator and drops the separator itself:
// "key=value" with "=" becomes "valuekey". A text without the separator stays as it is.
void swapAround(const std::string& separator, std::string& text) {
    if (separator.empty()) {
        return;
    }
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        return;
    }
    text = text.substr(at + separator.size()) + text.substr(0, at);
}

void split(const std::string& text, const std::string& separator, std::vector<std::string>& out, bool skipEmpty,
           const char* trimChars) {
    out.clear();
    auto take = [&](std::string piece) {
        // Emptiness is judged before trimming, so a piece made up only of trim characters is still
        // stored, as an empty string, even with skipEmpty.
        if (piece.empty() && skipEmpty) {
            return;
        }
        trim(piece, trimChars);
        out.push_back(std::move(piece));
    };
    // An empty separator would be found at every position without advancing start, so the whole
    // text is taken as one piece.
    if (separator.empty()) {
        take(text);
        return;
    }
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        take(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest after the last separator is a piece too: "a," gives "a" and an empty one, unless
    // skipEmpty drops it.
    take(text.substr(start));
}

// Splits at white space outside double quotes. The quotes and backslashes stay in the pieces: run
// "a b" c gives three, the middle one still quoted. A quote that is never closed takes in the rest
// of the text.
void splitArguments(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    std::string piece;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!quoted && isAsciiSpace(static_cast<unsigned char>(c))) {
            if (!piece.empty()) {
                out.push_back(piece);
                piece.clear();
            }
            continue;
        }
        if (c == '"') {
            if (!quoted) {
                // A quote after a backslash does not close the quoted part. Being inside quotes
                // means an earlier character was read, so i - 1 is a valid index.
                quoted = true;
            } else if (text[i - 1] != '\\') {
                quoted = false;
            }
        }
        piece += c;
    }
    if (!piece.empty()) {
        out.push_back(piece);
    }
}

// Replaces each name between open and close by what resolver returns for it. An opening mark with
// no closing one after it ends the work and leaves the rest unchanged.
std::string expandVariables(const std::string& text, const std::string& open, const std::string& close,
                            const VariableResolver& resolver) {
    std::string out(text);
    if (open.empty() || close.empty()) {
        return out;
    }
    const bool charPair = open == close && open.size() == 1;
    size_t scan = 0;
    for (;;) {
        const size_t begin = out.find(open, scan);
        if (begin == std::string::npos) {
            break;
        }
        const size_t nameStart = begin + open.size();
        const size_t end = out.find(close, nameStart);
        if (end == std::string::npos) {
            break;
        }
        // With one character as both marks, a doubled mark stands for the character itself. In
        // "50%% of %N%" begin is 2 and end is 3, so one sign is erased and the scan goes on at 3,
        // behind the one that is kept. Other marks pass an empty name to resolver.
        if (end == nameStart && charPair) {
            out.erase(begin, 1);
            scan = begin + 1;
            continue;
        }
        const std::string value = resolver(out.substr(nameStart, end - nameStart));
        out.replace(begin, end + close.size() - begin, value);
        // Skipping the inserted value means marks inside it are not expanded, so a value naming
        // itself cannot loop.
        scan = begin + value.size();
    }
    return out;
}

// Returns true only if all of src fitted. Whenever dst has room for a byte it ends up terminated:
// with size 4, "abcd" is cut to "abc" and gives false, while "abc" fits and gives true.
bool copyString(char* dst, const char* src, size_t size) {
    if (dst == nullptr || size == 0) {
        return false;
    }
    if (src == nullptr) {
        dst[0] = 0;
        return true;
    }
    size_t n = 0;
    while (n + 1 < size && src[n] != 0) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return src[n] == 0;
}

// The buffer need not be terminated; without a NUL in the first maxLength bytes the result is
// maxLength.
size_t boundedLength(const char* buffer, size_t maxLength) {
    if (buffer == nullptr) {
        return 0;
    }
    const void* nul = std::memchr(buffer, 0, maxLength);
    return nul == nullptr ? maxLength : static_cast<size_t>(static_cast<const char*>(nul) - buffer);
}

std::string toHexString(const void* bytes, size_t length, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    if (bytes == nullptr) {
        return out;
    }
    out.reserve(2 * length);
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    return out;
}

std::string toHexString(int value) {
    char buffer[32];
    // The value is sign-extended to 64 bits and padded to at least eight digits: 255 gives
    // 0x000000FF, while -1 gives sixteen F digits.
    std::snprintf(buffer, sizeof buffer, "0x%08" PRIX64, static_cast<uint64_t>(static_cast<int64_t>(value)));
    return buffer;
}

std::string doubleToString(double value) {
    std::ostringstream stream;
    // The classic locale keeps the decimal point a point and adds no digit grouping, whatever the
    // global locale is.
    stream.imbue(std::locale::classic());
    // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints as 0.3, but reading the
    // text back may not give the identical double.
    stream.precision(15);
    stream << value;
    return stream.str();
}

std::string uint64ToString(uint64_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

std::string int64ToString(int64_t value) {
    return std::to_string(static_cast<long long>(value));
}

unsigned toUInt(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    // As a stream reads it: "-1" wraps round to the largest value.
    unsigned value = 0;
    stream >> value;
    // On overflow the stream stores the largest value and fails, so the failure has to be tested
    // to return 0. Text after the digits is no failure: "12px" gives 12.
    return stream.fail() ? 0 : value;
}

// Control characters, space and ASCII punctuation separate words, and that includes the
// underscore, hyphen and apostrophe. Values outside ASCII do not, among them the negative ones a
// signed char can yield.
bool isWordSeparator(int ch) {
    if (ch < 0 || ch > 0x7F) {
        return false;
    }
    const bool control = ch < 0x20 || ch == 0x7F;
    const bool space = ch == ' ';
    const bool punctuation = (ch >= '!' && ch <= '/') || (ch >= ':' && ch <= '@') || (ch >= '[' && ch <= '`') ||
                             (ch >= '{' && ch <= '~');
    return control || space || punctuation;
}

bool isWordSeparator(unsigned codePoint) {
    if (codePoint > 0xFF) {
        return false;
    }
    // The cast selects the int overload; without it the function would call itself forever.
    return isWordSeparator(static_cast<int>(codePoint));
}

}  // namespace ze::base::strings
