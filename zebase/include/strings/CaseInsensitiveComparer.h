#pragma once

#include <string>
#include <string_view>

namespace ze::base::strings {

// The order of configuration sections and keys: byte-wise with the ASCII
// letters folded to lower case (as strcasecmp in the "C" locale), whatever
// locale the process runs in. Bytes compare as unsigned values. Unlike
// strcasecmp the whole string takes part, so keys that differ only after an
// embedded NUL stay distinct.
//
// Transparent: a map with it finds a key from a string_view without making a
// string of it first.
struct CaseInsensitiveComparer {
    using is_transparent = void;

    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            // Keys of one section share long prefixes: equal bytes need no fold.
            if (a[i] == b[i]) {
                continue;
            }
            const int ca = fold(static_cast<unsigned char>(a[i]));
            const int cb = fold(static_cast<unsigned char>(b[i]));
            if (ca != cb) {
                return ca < cb;
            }
        }
        return a.size() < b.size();
    }

private:
    static int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
};

}  // namespace ze::base::strings
