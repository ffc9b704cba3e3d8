/*
 * Computes a seeded 32-bit hash of a byte range; the variants for C strings, std::string and
 * integers all end in hashBuffer. Input is added to three words, twelve bytes at a time, and mix
 * scrambles the words after each block. The last word is the result, so it can serve as the seed
 * of a further call to chain several values.
 */
#include "strings/Hash.h"

#include <cstring>

namespace ze::base::strings {
namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

// Assembling the bytes by shifts makes the result independent of the host's byte order and of the
// alignment of k.
inline uint32_t le32(const uint8_t* k) {
    return uint32_t{k[0]} | uint32_t{k[1]} << 8 | uint32_t{k[2]} << 16 | uint32_t{k[3]} << 24;
}

}  // namespace

uint32_t hashBuffer(const void* data, uint32_t length, uint32_t seed) {
    uint32_t a = 0x9e3779b9u;
    uint32_t b = 0x9e3779b9u;
    uint32_t c = seed;
    // Null hashes like an empty buffer: length is ignored and the seed alone decides the result.
    if (data == nullptr) {
        mix(a, b, c);
        return c;
    }
    const auto* k = static_cast<const uint8_t*>(data);
    uint32_t remaining = length;
    while (remaining >= 12) {
        a += le32(k);
        b += le32(k + 4);
        c += le32(k + 8);
        mix(a, b, c);
        k += 12;
        remaining -= 12;
    }
    // The length enters at the low end of c, so the tail bytes for c start at bit 8, while a and b
    // take theirs from bit 0.
    c += length;
    switch (remaining) {
        case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
        case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
        case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
        case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
        case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
        case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
        case 5: b += k[4]; [[fallthrough]];
        case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
        case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
        case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
        case 1: a += k[0]; [[fallthrough]];
        default: break;
    }
    mix(a, b, c);
    return c;
}

uint32_t hashCString(const char* text, uint32_t seed) {
    if (text == nullptr) {
        return hashBuffer(nullptr, 0, seed);
    }
    return hashBuffer(text, static_cast<uint32_t>(std::strlen(text)), seed);
}

uint32_t hashString(const std::string& text, uint32_t seed) {
    return hashBuffer(text.data(), static_cast<uint32_t>(text.size()), seed);
}

uint32_t hashUInt32(uint32_t value, uint32_t seed) {
    uint8_t bytes[4];
    // The copy keeps the host's byte order, so little-endian and big-endian machines hash the same
    // value differently.
    std::memcpy(bytes, &value, sizeof bytes);
    return hashBuffer(bytes, sizeof bytes, seed);
}

}  // namespace ze::base::strings
