/*
 * Interleaves two integers bit by bit into a Morton code, the first on the even bits and the
 * second on the odd ones, and splits such codes again. Both directions rest on byte tables built
 * at compile time: each wider step halves its operands, calls the next narrower one and joins the
 * results. Positions pass through encode and decode, which give x 32 bits and y 31, so a code
 * stays below 2^63.
 */
#include "nds/MortonCode.h"

#include <array>

#include "geo/MapUnits.h"

namespace ze::funit::NdsLib {

namespace {

// Entry i: bit b of i at bit 2b.
constexpr std::array<uint16_t, 256> makeSpread() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) {
            // 5 (101b) becomes 17 (10001b).
            v |= ((i >> b) & 1u) << (2 * b);
        }
        table[i] = static_cast<uint16_t>(v);
    }
    return table;
}

// Entry i: bits 0, 2, 4 and 6 of i at bits 0 to 3.
constexpr std::array<uint8_t, 128> makeCompact() {
    std::array<uint8_t, 128> table{};
    // 128 entries are enough: callers mask or shift away bit 7, which belongs to the other
    // operand. 81 (1010001b) gives 13 (1101b).
    for (unsigned i = 0; i < 128; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 4; ++b) {
            v |= ((i >> (2 * b)) & 1u) << b;
        }
        table[i] = static_cast<uint8_t>(v);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kSpread = makeSpread();
constexpr std::array<uint8_t, 128> kCompact = makeCompact();

}  // namespace

uint16_t MortonCode::interleave8(uint8_t even, uint8_t odd) {
    // A spread byte is at most 0x5555, so the odd one still fits 16 bits after the shift. Even 2
    // and odd 1 give 4 | 2 = 6.
    return static_cast<uint16_t>(kSpread[even] | (kSpread[odd] << 1));
}

uint32_t MortonCode::interleave16(uint16_t even, uint16_t odd) {
    const uint32_t low = interleave8(static_cast<uint8_t>(even), static_cast<uint8_t>(odd));
    const uint32_t high = interleave8(static_cast<uint8_t>(even >> 8), static_cast<uint8_t>(odd >> 8));
    return low | (high << 16);
}

uint64_t MortonCode::interleave32(uint32_t even, uint32_t odd) {
    const uint64_t low = interleave16(static_cast<uint16_t>(even), static_cast<uint16_t>(odd));
    const uint64_t high = interleave16(static_cast<uint16_t>(even >> 16), static_cast<uint16_t>(odd >> 16));
    return low | (high << 32);
}

void MortonCode::deinterleave16(uint16_t code, uint8_t& even, uint8_t& odd) {
    even = static_cast<uint8_t>(kCompact[code & 127u] | (kCompact[(code >> 8) & 127u] << 4));
    // code >> 9 leaves just 7 bits, so it needs no mask to stay within the table.
    odd = static_cast<uint8_t>(kCompact[(code >> 1) & 127u] | (kCompact[code >> 9] << 4));
}

void MortonCode::deinterleave32(uint32_t code, uint16_t& even, uint16_t& odd) {
    uint8_t evenLow = 0;
    uint8_t oddLow = 0;
    uint8_t evenHigh = 0;
    uint8_t oddHigh = 0;
    deinterleave16(static_cast<uint16_t>(code), evenLow, oddLow);
    deinterleave16(static_cast<uint16_t>(code >> 16), evenHigh, oddHigh);
    even = static_cast<uint16_t>(evenLow | (evenHigh << 8));
    odd = static_cast<uint16_t>(oddLow | (oddHigh << 8));
}

void MortonCode::deinterleave64(uint64_t code, uint32_t& even, uint32_t& odd) {
    uint16_t evenLow = 0;
    uint16_t oddLow = 0;
    uint16_t evenHigh = 0;
    uint16_t oddHigh = 0;
    deinterleave32(static_cast<uint32_t>(code), evenLow, oddLow);
    deinterleave32(static_cast<uint32_t>(code >> 32), evenHigh, oddHigh);
    even = evenLow | (static_cast<uint32_t>(evenHigh) << 16);
    odd = oddLow | (static_cast<uint32_t>(oddHigh) << 16);
}

uint64_t MortonCode::encode(const ze::nav::geo::GeoPos& point) {
    // For y from -2^30 to 2^30 - 1, bit 30 equals the sign bit, so dropping bit 31 loses nothing.
    return interleave32(static_cast<uint32_t>(point.m_X), static_cast<uint32_t>(point.m_Y) & 0x7fffffffu);
}

ze::nav::geo::GeoPos MortonCode::decode(uint64_t code) {
    uint32_t x = 0;
    uint32_t y = 0;
    deinterleave64(code, x, y);
    // Copies bit 30 back into the sign bit: -1 was stored as 0x7fffffff and becomes 0xffffffff
    // again.
    if ((y & 0x40000000u) != 0) {
        y |= 0x80000000u;
    }
    return ze::nav::geo::GeoPos(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// Codes compare unsigned, so at equal y a negative x sorts after a positive one.
bool MortonCode::less(const ze::nav::geo::GeoPos& a, const ze::nav::geo::GeoPos& b) {
    return encode(a) < encode(b);
}

ze::nav::geo::Wgs84 MortonCode::toWgs84(uint64_t code, double altitude) {
    ze::nav::geo::Wgs84 position(decode(code));
    position.m_Altitude = altitude;
    return position;
}

uint64_t MortonCode::fromLLA(const ze::nav::geo::LLA& position) {
    // Longitude is x and latitude y; the altitude has no place in the code.
    return encode(ze::nav::geo::GeoPos(position.m_Longitude, position.m_Latitude));
}

}  // namespace ze::funit::NdsLib
