/*
 * Does flat-earth geometry on longitude and latitude in degrees: offsets, distances, bearings,
 * moves and projections. Small areas are treated as a plane whose east-west scale is the cosine of
 * the latitude. offsetTo() underlies the distance and heading-frame queries, and moveBy()
 * underlies the methods that change or derive a position. Headings are degrees clockwise from
 * north, and a negative heading tells projectOnSegment to ignore it.
 */
#include "geo/Wgs84.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geo/Angles.h"
#include "version/Tag.h"

namespace ze::nav::geo {
namespace {

// In the object file of the positions, which every user of the geodesy links.
const ze::base::version::Tag s_DozerTag(
    ze::base::version::TagInfo(ze::base::version::KIND_LIBRARY, "dozer", "0000000", "dummy-dirty"));

}  // namespace

LLA::~LLA() = default;

Wgs84::~Wgs84() = default;

double Wgs84::getEccentricity() const {
    static const double eccentricity = std::sqrt(
        (kSemiMajorAxis * kSemiMajorAxis - kSemiMinorAxis * kSemiMinorAxis) / (kSemiMajorAxis * kSemiMajorAxis));
    return eccentricity;
}

void LLA::offsetTo(const LLA& other, double& east, double& north) const {
    const double r = getRadius();
    // The cosine at the mean latitude makes the offset the same size in both directions, so
    // distance() is symmetric.
    east = ((other.m_Longitude - m_Longitude) * kPi / 180) * r *
           std::cos((m_Latitude + other.m_Latitude) * kPi / 180 * 0.5);
    north = ((other.m_Latitude - m_Latitude) * kPi / 180) * r;
}

double LLA::distance(const LLA& other) const {
    double x = 0;
    double y = 0;
    offsetTo(other, x, y);
    return std::sqrt(y * y + x * x);
}

void LLA::offsetInHeadingFrame(const LLA& other, double heading, double& lateral, double& longitudinal) const {
    double east = 0;
    double north = 0;
    offsetTo(other, east, north);
    const double h = heading * kDegToRad;
    // Rotates the offset so that longitudinal points along the heading and lateral to its right.
    // For heading 90, a point 10 east and 5 north is 10 ahead and 5 to the left, so lateral is -5.
    lateral = east * std::cos(h) - north * std::sin(h);
    longitudinal = east * std::sin(h) + north * std::cos(h);
}

void LLA::moveBy(double east, double north) {
    const double r = getRadius();
    // Near the poles the cosine is tiny (not zero: about 6.1e-17 at 90
    // degrees) and the longitude changes by huge amounts.
    const double c = std::cos(m_Latitude * kDegToRad);
    // The scale comes from the starting latitude, not the mean that offsetTo() uses, so moving by
    // its result lands close to the target but not exactly on it.
    m_Longitude += east / r / c * kRadToDeg;
    m_Latitude += north / r * kRadToDeg;
}

void LLA::move(double distance, double heading) {
    const double h = heading * kDegToRad;
    moveBy(distance * std::sin(h), distance * std::cos(h));
}

double LLA::bearingRad(const LLA& other) const {
    const double dLon = other.m_Longitude - m_Longitude;
    const double dLat = other.m_Latitude - m_Latitude;
    if (dLon == 0 && dLat == 0) {
        return 0.0;
    }
    if (dLat == 0) {
        return dLon > 0 ? 1.5707963267948966 : 4.71238898038469;
    }
    if (dLon == 0) {
        return dLat > 0 ? 0.0 : kPi;
    }
    // The arctangent covers only half a turn, so the signs pick the quadrant. Near the equator,
    // equal steps west and south give 45 degrees, then -135, then 225. The returns above keep a
    // zero dLat out of the division.
    double theta = std::atan(dLon / dLat * std::cos((m_Latitude + other.m_Latitude) * kPi / 180 * 0.5));
    if (dLat < 0) {
        theta += dLon < 0 ? -kPi : kPi;
    }
    if (theta < 0) {
        theta += kTwoPi;
    }
    return theta;
}

double LLA::bearing(const LLA& other) const {
    return bearingRad(other) * 180 / kPi;
}

double LLA::projectOnSegment(const LLA& end, const LLA& point, double heading, LLA& projected,
                             double& distanceToFoot) const {
    const double c = std::cos((m_Latitude + end.m_Latitude) * kPi / 180 * 0.5);
    const double ux = c * (m_Longitude - end.m_Longitude);
    const double uy = m_Latitude - end.m_Latitude;
    const double lengthSquared = ux * ux + uy * uy;
    // A segment without length has no direction: the point itself is returned as its projection,
    // with both distances 0.
    if (lengthSquared <= 0 || c == 0) {
        projected = point;
        distanceToFoot = 0.0;
        return 0.0;
    }
    // The fraction along the segment is 0 at this position and 1 at the end. It is not clamped, so
    // the foot may lie on the extended line.
    const double t = ((c * (m_Longitude - point.m_Longitude)) * ux + (m_Latitude - point.m_Latitude) * uy) /
                     lengthSquared;
    projected.m_Longitude = m_Longitude - t * (m_Longitude - end.m_Longitude);
    projected.m_Latitude = m_Latitude - t * (m_Latitude - end.m_Latitude);
    projected.m_Altitude = 0.0;
    distanceToFoot = point.distance(projected);
    double offset = t * std::sqrt(lengthSquared) * kPi / 180 * getRadius();
    if (heading >= 0) {
        const double beta = bearing(end);
        // Shifts the foot until the line from the point to it is square to the heading instead of
        // the segment. For a segment due north, a point 10 to its right and heading 45, the foot
        // moves 10 forward; for a point on the left, 10 back. distanceToFoot keeps the unshifted
        // value.
        const double w = std::tan((heading - beta) * kPi / 180) * distanceToFoot;
        const double side = angleDifference(bearing(point), beta);
        offset += side >= 0 ? w : -w;
        projected = *this;
        projected.move(offset, beta);
    }
    return offset;
}

std::string LLA::toString() const {
    // Ordinary degrees need at most 22 characters and the terminator. Longer numbers, such as the
    // longitudes moveBy() can produce near a pole, are cut off by snprintf.
    char buffer[30];
    std::snprintf(buffer, sizeof(buffer), "%f %f", m_Longitude, m_Latitude);
    return buffer;
}

GeoRect LLA::boundingRect(double distance) const {
    Wgs84 southWest(*this);
    Wgs84 northEast(*this);
    // The distance is measured to the corners, so each side lies only about 0.707 of it away: 100
    // gives roughly 70.7 in each direction.
    southWest.move(distance, 225.0);
    northEast.move(distance, 45.0);
    return GeoRect(degreesToUnits(southWest.m_Longitude), degreesToUnits(southWest.m_Latitude),
                   degreesToUnits(northEast.m_Longitude), degreesToUnits(northEast.m_Latitude));
}

// Moves this position in place in steps of at most 200 ms, so 450 ms runs as 200, 200 and 50. Each
// step goes straight along the heading it started with and turns afterwards, and the loop ends
// early once the speed drops to zero.
void LLA::extrapolate(uint32_t durationMs, float heading, float yawRate, float speed, float acceleration,
                      float* outHeading, float* outSpeed) {
    double h = heading;
    double v = speed;
    uint32_t remaining = durationMs;
    while (remaining > 0) {
        const uint32_t step = std::min<uint32_t>(remaining, 200);
        remaining -= step;
        const double dt = step / 1000.0;
        // Slow vehicles accelerate less: from standstill not at all.
        const double a = v < 4.0 ? acceleration * v * 0.25 : acceleration;
        move(v * dt + a * 0.5 * dt * dt, h);
        h = normalizeDegrees(h + yawRate * dt);
        v += a * dt;
        if (v <= 0) {
            v = 0;
            break;
        }
    }
    if (outHeading != nullptr) {
        *outHeading = static_cast<float>(h);
    }
    if (outSpeed != nullptr) {
        *outSpeed = static_cast<float>(v);
    }
}

}  // namespace ze::nav::geo
