// The geodesy against an independent reference: GeographicLib's exact
// geodesics on the WGS84 ellipsoid.
//
// Our model is a locally flat earth on one mean radius R = (a + b) / 2, so it
// differs from the ellipsoid by two effects, and each tolerance below is the
// sum of their bounds:
//
// 1. Scale. The ellipsoid's radius of curvature runs from M = 6335439 m (the
//    meridian at the equator) to N = 6399594 m (at the poles); R / M - 1 is
//    0.5052 % of the distance, at any length. Bearings: the ratio of
//    the two principal curvatures is N / M = 1 + e'^2 cos^2(lat), which turns
//    a diagonal direction by up to e'^2 / 2 cos^2(lat) radians, 0.193 degrees
//    at the equator.
// 2. Flatness. Scaling the longitude difference by the cosine of the mean
//    latitude ignores the convergence of the meridians: its leading error is
//    (d / R)^2 tan^2(lat) / 24 of the distance. We allow twice the bound
//    (d / R)^2 / (24 cos^2(lat)) at the higher latitude of the two ends. The
//    bearing is the direction of the chord at the mean latitude, so it is
//    compared with the geodesic's azimuth at its midpoint (the initial
//    azimuth differs by the meridian convergence, 2.5 degrees over 100 km at
//    80 degrees); its flat error stays below (d / R)^2 / (8 cos^2(lat))
//    radians, and we allow (d / R)^2 / (6 cos^2(lat)).
//
// So at 1 km anywhere the distance agrees within 0.506 % and the bearing
// within 0.2 degrees, while at 500 km and 70 degrees the flat term alone is
// 4.4 % of the distance and 5 degrees of bearing.
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geo/Angles.h"
#include "geo/Wgs84.h"
#include "test/Wgs84At.h"

using namespace ze::nav::geo;
using ze::test::at;

namespace {

const double kR = Wgs84::kMeanRadius;
const double kScale = 0.00506;  // R / M - 1 at the equator, M = a (1 - e^2)
const double kSecondEccentricitySquared = 0.00673949674227643;

struct Case {
    const char* what;
    double longitude;
    double latitude;
    double distance;
};

// For every case the far end lies at the given distance in 24 directions.
void checkAgainstGeodesics(const Case& c) {
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    double worstDistance = 0;
    double worstBearing = 0;
    for (double azimuth = 0; azimuth < 360; azimuth += 15) {
        const GeographicLib::GeodesicLine line = wgs84.Line(c.latitude, c.longitude, azimuth);
        double lat2 = 0, lon2 = 0, azi2 = 0;
        line.Position(c.distance, lat2, lon2, azi2);
        double midLat = 0, midLon = 0, midAzimuth = 0;
        line.Position(c.distance / 2, midLat, midLon, midAzimuth);
        // The reference, the other way round: the inverse problem.
        double s12 = 0;
        wgs84.Inverse(c.latitude, c.longitude, lat2, lon2, s12);
        ASSERT_NEAR(s12, c.distance, 1e-6);

        const Wgs84 from = at(c.longitude, c.latitude);
        const Wgs84 to = at(lon2, lat2);
        const double high = std::max(std::fabs(c.latitude), std::fabs(lat2)) * kDegToRad;
        const double low = std::min(std::fabs(c.latitude), std::fabs(lat2)) * kDegToRad;
        const double flat = (c.distance / kR) * (c.distance / kR) / (std::cos(high) * std::cos(high));
        const double distanceTolerance = c.distance * (kScale + flat / 12);
        const double bearingTolerance =
            (kSecondEccentricitySquared / 2 * std::cos(low) * std::cos(low) + flat / 6) * kRadToDeg;

        const double distanceError = std::fabs(from.distance(to) - c.distance);
        const double bearingError = absAngleDifference(from.bearing(to), normalizeDegrees(midAzimuth));
        EXPECT_LE(distanceError, distanceTolerance) << c.what << ", azimuth " << azimuth;
        EXPECT_LE(bearingError, bearingTolerance) << c.what << ", azimuth " << azimuth;
        worstDistance = std::max(worstDistance, distanceError / distanceTolerance);
        worstBearing = std::max(worstBearing, bearingError / bearingTolerance);
    }
    // The bounds are near the real errors, not loose by orders of magnitude.
    EXPECT_GT(worstDistance, 0.05) << c.what;
    EXPECT_GT(worstBearing, 0.05) << c.what;
}

}  // namespace

TEST(Wgs84Reference, ShortDistances) {
    const Case cases[] = {
        {"100 m at the equator", 10, 0, 100},
        {"1 km at the equator", 179.9, 0, 1000},
        {"1 km at 30 N", 10, 30, 1000},
        {"10 km at 45 N", -70, 45, 10000},
        {"1 km at 60 S", 150, -60, 1000},
        {"10 km at 70 N", 20, 70, 10000},
        {"1 km at 80 N", 10, 80, 1000},
        {"10 km at 80 S", 10, -80, 10000},
    };
    for (const Case& c : cases) {
        checkAgainstGeodesics(c);
    }
}

TEST(Wgs84Reference, LongDistances) {
    const Case cases[] = {
        {"100 km at the equator", 10, 0, 100000},
        {"500 km at the equator", 10, 0, 500000},
        {"500 km at 30 N", 10, 30, 500000},
        {"100 km at 60 N", 10, 60, 100000},
        {"300 km at 60 S", 10, -60, 300000},
        {"500 km at 70 N", 10, 70, 500000},
        {"100 km at 80 N", 10, 80, 100000},
    };
    for (const Case& c : cases) {
        checkAgainstGeodesics(c);
    }
}

TEST(Wgs84Reference, WorkedNumbersAgainstTheEllipsoid) {
    // One degree of latitude at the equator is 110574 m on the ellipsoid,
    // 111133 m on the mean radius: inside the scale bound.
    double s12 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(0, 0, 1, 0, s12);
    EXPECT_NEAR(s12, 110574.389, 0.01);
    EXPECT_NEAR(at(0, 0).distance(at(0, 1)), 111132.874203171, 1e-6);
    EXPECT_LT(std::fabs(at(0, 0).distance(at(0, 1)) - s12), kScale * s12);
    // (10, 50) to (10.001, 50.001): 132.1111 m here.
    GeographicLib::Geodesic::WGS84().Inverse(50, 10, 50.001, 10.001, s12);
    EXPECT_NEAR(at(10, 50).distance(at(10.001, 50.001)), 132.1111, 1e-4);
    EXPECT_LT(std::fabs(132.1111 - s12), kScale * s12);
}
