#pragma once

// MortonCode: bit interleaving (Morton order) of two numbers into one, the
// first in the even bits and the second in the odd bits, and back. NDS
// points interleave longitude x with the 31-bit latitude y into a 63-bit
// code whose unsigned order is the Morton order of the points.
//
// Every operation works a byte (or seven bits) at a time through constant
// tables. Stateless; any thread.
//
// Example:
//   MortonCode::interleave32(3, 0);                 // 5
//   const uint64_t code = MortonCode::encode(point);
//   const ze::nav::geo::GeoPos back = MortonCode::decode(code);   // == point

#include <cstdint>

#include "geo/GeoPos.h"
#include "geo/Wgs84.h"

namespace ze::funit::NdsLib {

class MortonCode {
public:
    MortonCode() = delete;

    static uint16_t interleave8(uint8_t even, uint8_t odd);
    static uint32_t interleave16(uint16_t even, uint16_t odd);
    static uint64_t interleave32(uint32_t even, uint32_t odd);
    static void deinterleave16(uint16_t code, uint8_t& even, uint8_t& odd);
    static void deinterleave32(uint32_t code, uint16_t& even, uint16_t& odd);
    static void deinterleave64(uint64_t code, uint32_t& even, uint32_t& odd);

    // x and the low 31 bits of y: bit 63 is always clear.
    static uint64_t encode(const ze::nav::geo::GeoPos& point);
    // The latitude's bit 30 sign-extended into bit 31.
    static ze::nav::geo::GeoPos decode(uint64_t code);
    // Morton order of two points.
    static bool less(const ze::nav::geo::GeoPos& a, const ze::nav::geo::GeoPos& b);

    // Degrees of a point code and back, with the points' signs: western and
    // southern positions keep their negative degrees both ways (through
    // ze::nav::geo::degreesToUnits, saturating at the int32 limits; NaN is 0).
    static ze::nav::geo::Wgs84 toWgs84(uint64_t code, double altitude);
    static uint64_t fromLLA(const ze::nav::geo::LLA& position);

    // Identifies this coding.
    static constexpr uint32_t kSignature = 1138323528u;  // 0x43D97048
    static uint32_t getSignature() { return kSignature; }
};

}  // namespace ze::funit::NdsLib
