#include "geo/MapUnits.h"

#include <cmath>

namespace ze::nav::geo {

int32_t saturateToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Both bounds are exact doubles; anything strictly between them truncates
    // into range.
    if (value >= 2147483648.0) {
        return INT32_MAX;
    }
    if (value <= -2147483649.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

uint32_t saturateToUInt32(double value) {
    if (std::isnan(value) || value <= -1.0) {
        return 0;
    }
    if (value >= 4294967296.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

int32_t wrapToInt32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    // fmod is exact, and its result is below 2^32 in magnitude, so the int64
    // conversion is in range.
    const double turns = std::fmod(std::trunc(value), 4294967296.0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(turns)));
}

int32_t clampToInt32(int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

}  // namespace ze::nav::geo
