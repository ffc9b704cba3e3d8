#pragma once

#include <string>

namespace ze::base::strings {

// The order of configuration sections and keys: byte-wise with the ASCII
// letters folded to lower case (as strcasecmp in the "C" locale), whatever
// locale the process runs in. Bytes compare as unsigned values. Unlike
// strcasecmp the whole string takes part, so keys that differ only after an
// embedded NUL stay distinct.
struct CaseInsensitiveComparer {
    bool operator()(const std::string& a, const std::string& b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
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
