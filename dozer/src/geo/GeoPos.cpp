/*
 * Converts positions between map units, degrees, text, the Tokyo datum and grid square codes.
 * Degrees in doubles are the common form: the GeoPos methods turn units into degrees, call the
 * free functions, and build a new GeoPos from the result. Grid codes are defined on the Tokyo
 * datum, so coding shifts the datum first and decoding shifts it last.
 */
#include "geo/GeoPos.h"

#include <cmath>
#include <cstdio>

namespace ze::nav::geo {

const GeoPos GeoPos::ZERO(0, 0);
const GeoPos3D GeoPos3D::ZERO;

// Chosen for double arguments only; two integers select the map-unit constructor, so GeoPos(139,
// 35) means units, not degrees.
GeoPos::GeoPos(double longitude, double latitude)
    : m_X(degreesToUnits(longitude)), m_Y(degreesToUnits(latitude)) {}

GeoPos3D::GeoPos3D(double longitude, double latitude, double altitudeMetres)
    : m_X(degreesToUnits(longitude)),
      m_Y(degreesToUnits(latitude)),
      m_Altitude(saturateToInt32(altitudeMetres * 100.0)) {}

std::string GeoPos::toString() const {
    // Any int32 is within 180 degrees either way, so the longest text is 23 characters plus the
    // terminator.
    char buffer[30];
    std::snprintf(buffer, sizeof(buffer), "%f %f", getLongitude(), getLatitude());
    return buffer;
}

void appendDms(std::string& text, char positive, char negative, double degrees) {
    char letter = positive;
    if (degrees < 0) {
        letter = negative;
        degrees = -degrees;
    }
    // Whole seconds in the range of the target's 32-bit long.
    const int32_t seconds = saturateToInt32(std::round(degrees * 3600.0));
    text += std::to_string(seconds / 3600);
    text += "\u00b0";
    text += std::to_string(seconds / 60 % 60);
    text += '\'';
    text += std::to_string(seconds % 60);
    text += '"';
    text += letter;
}

std::string GeoPos::toDmsString() const {
    std::string text;
    appendDms(text, 'E', 'W', getLongitude());
    text += ", ";
    appendDms(text, 'N', 'S', getLatitude());
    return text;
}

void tokyoToWgs84(double longitude, double latitude, double& outLongitude, double& outLatitude) {
    outLongitude = longitude * 0.999916957 + latitude * (-4.6038e-05) + 0.01004;
    outLatitude = latitude * 0.99989305 + longitude * 1.7464e-05 + 0.0046017;
}

// Undoes the offsets, then applies the inverse matrix. The coefficients and the determinant must
// change together with those in tokyoToWgs84, or the two stop being inverses.
void wgs84ToTokyo(double longitude, double latitude, double& outLongitude, double& outLatitude) {
    const double a = longitude - 0.01004;
    const double b = latitude - 0.0046017;
    // The determinant of the forward matrix.
    const double determinant = 0.9998100166854564;
    outLongitude = (a * 0.99989305 + b * 4.6038e-05) / determinant;
    outLatitude = (a * (-1.7464e-05) + b * 0.999916957) / determinant;
}

GeoPos GeoPos::fromTokyo(double longitude, double latitude) {
    double lon = 0;
    double lat = 0;
    tokyoToWgs84(longitude, latitude, lon, lat);
    return GeoPos(lon, lat);
}

void GeoPos::toTokyo(double& longitude, double& latitude) const {
    wgs84ToTokyo(getLongitude(), getLatitude(), longitude, latitude);
}

void meshCodeToWgs84(uint32_t code, uint32_t offsetX, uint32_t offsetY, double& outLongitude,
                     double& outLatitude) {
    // Code 533946 splits into 53, 39, 4 and 6: longitude 100 + 39 + 6 * 0.125 = 139.75, latitude
    // 53 * 2 / 3 + 4 / 12 = 35.6667, both on the Tokyo datum.
    const double longitude = (code / 100) % 100 + 100.0 + (code % 10) * 0.125 + offsetX * 0.125 / 10000;
    const double latitude = 2.0 * (code / 10000) / 3.0 + ((code % 100) / 10) * 0.08333333333333333 +
                            offsetY * 0.08333333333333333 / 10000;
    tokyoToWgs84(longitude, latitude, outLongitude, outLatitude);
}

namespace {

// One axis of the grid: the whole part in `major` steps of the finer unit,
// the cell (0 to 7) in `minor` steps, and the offset in 1/10000 of a cell
// (offsetScale120 / 120 per step).
// Negative values have no square and give 0, as unsigned truncation does.
void splitAxis(double value, uint32_t major, uint32_t minor, double offsetScale120, uint32_t& whole,
               uint32_t& cell, uint32_t& offset) {
    // For a longitude of 139.76, value is 39.76 * 120 = 4771.2: whole is 39, leaving 91.2, cell is
    // 6, leaving 1.2, and offset is 1.2 * 80000 / 120 = 800.
    whole = saturateToUInt32(value) / major;
    value -= static_cast<double>(major) * whole;
    cell = saturateToUInt32(value) / minor;
    offset = saturateToUInt32((value - static_cast<double>(minor) * cell) * offsetScale120 / 120 + 0.5);
    if (offset == 10000) {
        // Rounded onto the next cell's south-west corner.
        offset = 0;
        // Eight cells fill one whole step (8 * 15 = 120, 8 * 10 = 80), so the carry moves on and
        // the cell stays a digit from 0 to 7.
        if (++cell == 8) {
            cell = 0;
            ++whole;
        }
    }
}

}  // namespace

void wgs84ToMeshCode(double longitude, double latitude, uint32_t& code, uint16_t& offsetX,
                     uint16_t& offsetY) {
    double lonTokyo = 0;
    double latTokyo = 0;
    wgs84ToTokyo(longitude, latitude, lonTokyo, latTokyo);
    // In units of 30 seconds of arc.
    const double a = (lonTokyo - 100) * 120;
    const double b = latTokyo * 120;
    uint32_t c = 0, d = 0, ox = 0;
    uint32_t e = 0, f = 0, oy = 0;
    splitAxis(a, 120, 15, 80000.0, c, d, ox);
    splitAxis(b, 80, 10, 120000.0, e, f, oy);
    // Latitude and longitude parts alternate, in the order meshCodeToWgs84 takes them apart.
    code = 10000 * e + 100 * c + 10 * f + d;
    offsetX = static_cast<uint16_t>(ox);
    offsetY = static_cast<uint16_t>(oy);
}

// The result is truncated to whole map units. These are far finer than an offset step, so the
// rounding in splitAxis recovers the same offsets on the way back.
GeoPos GeoPos::fromMeshCode(uint32_t code, uint32_t offsetX, uint32_t offsetY) {
    double lon = 0;
    double lat = 0;
    meshCodeToWgs84(code, offsetX, offsetY, lon, lat);
    return GeoPos(lon, lat);
}

void GeoPos::toMeshCode(uint32_t& code, uint16_t& offsetX, uint16_t& offsetY) const {
    wgs84ToMeshCode(getLongitude(), getLatitude(), code, offsetX, offsetY);
}

}  // namespace ze::nav::geo
