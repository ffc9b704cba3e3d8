#pragma once

#include <cmath>
#include <cstdint>

namespace ze::nav::geo {

// Integer map units: the full circle of 360 degrees is 2^32 units, so x
// (longitude) runs from -2^31 at -180 degrees to 2^31 - 1 just below +180 and
// y (latitude) from -2^30 to 2^30.
//
// Longitude arithmetic is modulo 2^32: the difference of two x values read as
// a signed number makes points either side of 180 degrees close. Latitude does
// not wrap. The helpers below give that arithmetic without signed overflow,
// and every conversion from double is defined for any input: the target CPU
// and this one disagree on out-of-range float-to-int conversions, so none is
// left to the hardware.

constexpr double kUnitsPerDegree = 11930464.711111112;      // 2^32 / 360
constexpr double kDegreesPerUnit = 8.381903171539307e-08;   // 360 / 2^32
constexpr double kRadiansPerUnit = 1.4629180792671596e-09;  // 2 pi / 2^32
constexpr double kMetresPerUnit = 0.009313225746154785;     // 40,000 km / 2^32
constexpr double kUnitsPerMetre = 107.3741824;
// pi / 2^32: half a radian per unit, for the mean of two latitudes.
constexpr double kHalfRadiansPerUnit = 7.314590396335798e-10;

constexpr int32_t kMinX = INT32_MIN;
constexpr int32_t kMaxX = INT32_MAX;
constexpr int32_t kMinY = -(1 << 30);
constexpr int32_t kMaxY = 1 << 30;

// a + b and a - b modulo 2^32, read as signed.
constexpr int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Truncation toward zero, saturating at the int32 limits; NaN gives 0.
int32_t saturateToInt32(double value);
// Truncation toward zero, saturating at 0 and the uint32 limit; NaN gives 0.
uint32_t saturateToUInt32(double value);
// Truncation toward zero, then modulo 2^32 read as signed: an x offset that
// goes round the world more than once lands where the turns end. NaN and the
// infinities give 0.
int32_t wrapToInt32(double value);
// An exact 64-bit result narrowed to int32, saturating.
int32_t clampToInt32(int64_t value);

// Degrees to units, the one conversion every caller uses: the product
// truncated toward zero to int32, saturating at the int32 limits (what the
// target CPU's conversion does). So +180 degrees is 2^31 - 1, just west of
// the meridian of -180 (-2^31): a position or box edge beyond +-180 degrees
// stops at the meridian instead of landing on the far side of the world.
// Only offsets in units wrap (wrapToInt32, wrapAdd).
// Not a number and the infinities are no position: false, units untouched.
[[nodiscard]] inline bool degreesToUnits(double degrees, int32_t& units) {
    if (!std::isfinite(degrees)) {
        return false;
    }
    units = saturateToInt32(degrees * kUnitsPerDegree);
    return true;
}
// The same for callers that cannot fail: NaN gives 0, the infinities the
// int32 limits.
inline int32_t degreesToUnits(double degrees) {
    return saturateToInt32(degrees * kUnitsPerDegree);
}
inline double unitsToDegrees(int32_t units) {
    return units * kDegreesPerUnit;
}
inline double unitsToRadians(int32_t units) {
    return units * kRadiansPerUnit;
}

}  // namespace ze::nav::geo
