#include "strings/NumberParsing.h"

#include <locale.h>
#include <stdlib.h>

#include <limits>

namespace ze::base::strings {

namespace {

// The digits of an integer conversion, before it is fitted to its width.
struct ScannedInteger {
    bool negative = false;
    bool tooLarge = false;  // more than 64 bits of magnitude
    uint64_t magnitude = 0;
};

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

// Reads white space, sign, prefix and digits as the C library's scanf does.
bool scanInteger(const std::string& text, unsigned base, ScannedInteger& result) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isCSpace(text[i])) {
        ++i;
    }
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        result.negative = text[i] == '-';
        ++i;
    }
    bool anyDigit = false;
    if (base == 16 && i < n && text[i] == '0') {
        // A lone "0x" reads as 0: the zero counts, the x is swallowed.
        anyDigit = true;
        ++i;
        if (i < n && (text[i] == 'x' || text[i] == 'X')) {
            ++i;
        }
    }
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    for (; i < n; ++i) {
        const int d = digitValue(text[i]);
        if (d >= static_cast<int>(base)) {
            break;
        }
        anyDigit = true;
        if (result.tooLarge) {
            continue;
        }
        if (result.magnitude > (limit - static_cast<uint64_t>(d)) / base) {
            result.tooLarge = true;
            continue;
        }
        result.magnitude = result.magnitude * base + static_cast<uint64_t>(d);
    }
    return anyDigit;
}

// strtoul semantics for an unsigned type of the given width: an overflowing
// magnitude saturates (sign or not), a fitting one is negated modulo 2^bits.
template <typename T>
T fitUnsigned(const ScannedInteger& s) {
    const uint64_t max = std::numeric_limits<T>::max();
    if (s.tooLarge || s.magnitude > max) {
        return static_cast<T>(max);
    }
    const T value = static_cast<T>(s.magnitude);
    return s.negative ? static_cast<T>(T(0) - value) : value;
}

// strtol semantics for a signed type of the given width.
template <typename T>
T fitSigned(const ScannedInteger& s) {
    using U = std::make_unsigned_t<T>;
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (s.negative) {
        if (s.tooLarge || s.magnitude > maxPositive + 1) {
            return std::numeric_limits<T>::min();
        }
        // Two's complement negation without signed overflow at the minimum.
        return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(s.magnitude)));
    }
    if (s.tooLarge || s.magnitude > maxPositive) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(s.magnitude);
}

template <typename T, bool Signed>
bool parseInteger(const std::string& text, unsigned base, T& out) {
    ScannedInteger s;
    if (!scanInteger(text, base, s)) {
        return false;
    }
    if constexpr (Signed) {
        out = fitSigned<T>(s);
    } else {
        out = fitUnsigned<T>(s);
    }
    return true;
}

locale_t cLocale() {
    // Created once and never freed: readers on any thread may still use it
    // while the process exits.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

bool parseInt32(const std::string& text, int32_t& out) {
    return parseInteger<int32_t, true>(text, 10, out);
}

bool parseUInt32(const std::string& text, uint32_t& out) {
    return parseInteger<uint32_t, false>(text, 10, out);
}

bool parseHex32(const std::string& text, uint32_t& out) {
    return parseInteger<uint32_t, false>(text, 16, out);
}

bool parseInt64(const std::string& text, int64_t& out) {
    return parseInteger<int64_t, true>(text, 10, out);
}

bool parseUInt64(const std::string& text, uint64_t& out) {
    return parseInteger<uint64_t, false>(text, 10, out);
}

bool parseHex64(const std::string& text, uint64_t& out) {
    return parseInteger<uint64_t, false>(text, 16, out);
}

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isHexDigit(char c) {
    const char l = asciiLower(c);
    return (c >= '0' && c <= '9') || (l >= 'a' && l <= 'f');
}

// Configuration values are read the way "%lf" of scanf reads them. scanf
// consumes greedily and fails when what it took is only the start of a
// number, where strtod backs off to the longest number before it: "0x"
// without a hexadecimal digit or point after it, and "inf" followed by a
// cut "inity" ("infi" .. "infinit"), convert nothing.
bool scanfRefuses(const char* p) {
    while (isAsciiSpace(*p)) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (p[0] == '0' && asciiLower(p[1]) == 'x') {
        return !(isHexDigit(p[2]) || p[2] == '.');
    }
    static const char kInfinity[] = "infinity";
    for (size_t i = 0; i < 3; ++i) {
        if (asciiLower(p[i]) != kInfinity[i]) {
            return false;
        }
    }
    if (asciiLower(p[3]) != 'i') {
        return false;
    }
    for (size_t i = 4; i < 8; ++i) {
        if (asciiLower(p[i]) != kInfinity[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool parseDouble(const std::string& text, double& out) {
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, locale);
    if (end == begin || scanfRefuses(begin)) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace ze::base::strings
