#pragma once

#include <cstdint>
#include <string>

#include "geo/GeoRect.h"

namespace ze::nav::geo {

// A geographic position in degrees (east and north positive) and metres, and
// the geodesy on it. Every operation treats the earth as locally flat: the
// longitude difference is scaled by the cosine of the mean latitude and both
// differences become metres on one mean radius. Nothing iterates and nothing
// wraps longitudes at 180 degrees. Headings and bearings are degrees from
// north, clockwise.
class LLA {
public:
    virtual ~LLA();

    // The earth radius every distance uses.
    virtual double getRadius() const = 0;
    virtual double getDatumShiftX() const = 0;
    virtual double getDatumShiftY() const = 0;
    virtual double getDatumShiftZ() const = 0;
    virtual double getSemiMajorAxis() const = 0;
    virtual double getSemiMinorAxis() const = 0;
    virtual double getEccentricity() const = 0;

    // Metres to the other position.
    double distance(const LLA& other) const;
    // The other position's offset from this one in metres.
    void offsetTo(const LLA& other, double& east, double& north) const;
    // The same offset in the frame of a heading: lateral positive to the
    // right of it, longitudinal positive ahead.
    void offsetInHeadingFrame(const LLA& other, double heading, double& lateral, double& longitudinal) const;
    void moveBy(double east, double north);
    void move(double distance, double heading);
    // Towards the other position, 0 to below 2 pi, and 0 to below 360.
    double bearingRad(const LLA& other) const;
    double bearing(const LLA& other) const;

    // This is the segment start. The point is projected onto the line through
    // the segment (not clamped to it); the result is the offset along the
    // segment in metres, negative before the start. With a heading (>= 0) the
    // projection moves along the line to where a vehicle at the point with
    // that heading would be abeam. distanceToFoot is the point's distance to
    // the perpendicular foot.
    double projectOnSegment(const LLA& end, const LLA& point, double heading, LLA& projected,
                            double& distanceToFoot) const;

    // "%f %f" of longitude and latitude.
    std::string toString() const;
    // The map-unit box whose corners lie at this distance on the diagonals:
    // its half-side is distance / sqrt(2).
    GeoRect boundingRect(double distance) const;

    // Dead-reckons the position forward in steps of at most 200 ms.
    void extrapolate(uint32_t durationMs, float heading, float yawRate, float speed, float acceleration,
                     float* outHeading = nullptr, float* outSpeed = nullptr);

    double m_Longitude = 0.0;
    double m_Latitude = 0.0;
    double m_Altitude = 0.0;

protected:
    LLA() = default;
    LLA(const LLA&) = default;
    LLA& operator=(const LLA&) = default;
};

// Positions on the WGS84 ellipsoid, measured on its mean radius (a + b) / 2.
class Wgs84 : public LLA {
public:
    static constexpr double kSemiMajorAxis = 6378137.0;
    static constexpr double kSemiMinorAxis = 6356752.314;
    // Constant data, so positions are usable from any static initialiser.
    static constexpr double kMeanRadius = (kSemiMajorAxis + kSemiMinorAxis) * 0.5;

    Wgs84() = default;
    Wgs84(const LLA& other) : LLA(other) {}  // NOLINT: any position converts
    // From map units, at altitude 0.
    explicit Wgs84(const GeoPos& point) {
        m_Longitude = point.getLongitude();
        m_Latitude = point.getLatitude();
    }
    Wgs84(const Wgs84& other) = default;
    Wgs84& operator=(const LLA& other) {
        LLA::operator=(other);
        return *this;
    }
    Wgs84& operator=(const Wgs84& other) = default;
    ~Wgs84() override;

    double getRadius() const override { return kMeanRadius; }
    double getDatumShiftX() const override { return 0.0; }
    double getDatumShiftY() const override { return 0.0; }
    double getDatumShiftZ() const override { return 0.0; }
    double getSemiMajorAxis() const override { return kSemiMajorAxis; }
    double getSemiMinorAxis() const override { return kSemiMinorAxis; }
    // First eccentricity, sqrt((a^2 - b^2) / a^2).
    double getEccentricity() const override;
};

}  // namespace ze::nav::geo
