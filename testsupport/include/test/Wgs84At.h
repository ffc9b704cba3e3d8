#pragma once

// A WGS84 position written in one expression, for test tables.
//
// Threads: none of its own.
//
// Example:
//   EXPECT_NEAR(ze::test::at(10, 50).distance(ze::test::at(10, 51)), 111132.87, 0.01);

#include "geo/Wgs84.h"

namespace ze::test {

inline ze::nav::geo::Wgs84 at(double longitude, double latitude, double altitude = 0.0) {
    ze::nav::geo::Wgs84 p;
    p.m_Longitude = longitude;
    p.m_Latitude = latitude;
    p.m_Altitude = altitude;
    return p;
}

}  // namespace ze::test
