#pragma once

#include <initializer_list>
#include <string>

namespace ze::test {

// A byte string from numbers, for golden byte sequences in tests.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Bytes as lower-case hexadecimal pairs separated by blanks, for readable
// failure messages and golden strings.
inline std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

}  // namespace ze::test
