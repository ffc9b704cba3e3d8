#pragma once

#include <cstdint>
#include <string>

#include "geo/MapUnits.h"

namespace ze::nav::geo {

// A point in integer map units.
struct GeoPos {
    GeoPos() = default;
    constexpr GeoPos(int32_t px, int32_t py) : m_X(px), m_Y(py) {}
    // From degrees by degreesToUnits: saturating, so +180 is 2^31 - 1; NaN
    // gives 0.
    GeoPos(double longitude, double latitude);

    double getLongitude() const { return unitsToDegrees(m_X); }
    double getLatitude() const { return unitsToDegrees(m_Y); }
    double getLongitudeRad() const { return unitsToRadians(m_X); }
    double getLatitudeRad() const { return unitsToRadians(m_Y); }

    // "139.767100 35.681200"
    std::string toString() const;
    // "139°46'2\"E, 35°40'52\"N"
    std::string toDmsString() const;

    static GeoPos fromTokyo(double longitude, double latitude);
    void toTokyo(double& longitude, double& latitude) const;
    static GeoPos fromMeshCode(uint32_t code, uint32_t offsetX, uint32_t offsetY);
    void toMeshCode(uint32_t& code, uint16_t& offsetX, uint16_t& offsetY) const;

    bool operator==(const GeoPos& other) const { return m_X == other.m_X && m_Y == other.m_Y; }
    bool operator!=(const GeoPos& other) const { return !(*this == other); }

    int32_t m_X = 0;
    int32_t m_Y = 0;

    static const GeoPos ZERO;
};

// A point with an altitude in centimetres.
struct GeoPos3D {
    GeoPos3D() = default;
    GeoPos3D(double longitude, double latitude, double altitudeMetres);

    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_Altitude = 0;

    static const GeoPos3D ZERO;
};

// Degrees, minutes and whole seconds, rounded to the nearest second, then the
// hemisphere letter: 35°40'52"N.
void appendDms(std::string& text, char positive, char negative, double degrees);

// The published linear approximation between the Tokyo datum and WGS84 for
// Japan; each is the exact inverse of the other.
void tokyoToWgs84(double longitude, double latitude, double& outLongitude, double& outLatitude);
void wgs84ToTokyo(double longitude, double latitude, double& outLongitude, double& outLatitude);

// Six-digit second-level grid squares of the Japanese standard grid on the
// Tokyo datum, with offsets in 1/10000 of the square from its south-west
// corner. Places west of 100 degrees east or south of the equator have no code.
void meshCodeToWgs84(uint32_t code, uint32_t offsetX, uint32_t offsetY, double& outLongitude,
                     double& outLatitude);
void wgs84ToMeshCode(double longitude, double latitude, uint32_t& code, uint16_t& offsetX,
                     uint16_t& offsetY);

}  // namespace ze::nav::geo
