#pragma once

#include <cstdint>
#include <vector>

#include "geo/Wgs84.h"

namespace ze::nav::geo {

// Segment i of a polyline runs from point i to point i + 1. Segments shorter
// than 0.1 mm are skipped by the walks below and add no length.
using Polyline = std::vector<Wgs84>;

// The point of the polyline nearest to the given point, weighing the heading
// difference (degrees, when the heading is >= 0) against the distance (metres)
// one to one, and penalising feet beyond a segment's ends. Outputs: the
// nearest point, its offset along the polyline, the distance to the
// perpendicular foot, the distance to the nearest point and the segment's
// bearing (-1 while none was found). The result is the best cost, 9.9e100 for
// fewer than two points.
double nearestPointOnPolyline(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                              double& offset, double& footDistance, double& distance, double& bearing);
double nearestPointOnPolyline(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                              double& offset, double& footDistance, double& distance);
// The same, looking only at segments within window metres of the offset
// around (both > 0; otherwise at all).
double nearestPointOnPolylineAround(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                                    double& offset, double& footDistance, double& distance, int32_t window,
                                    double around);

// The point at a distance along the polyline and the bearing of its segment.
// Before the start and beyond the end the first and last segment extend. False,
// with the outputs untouched, when there is no segment to take.
bool pointOnPolyline(const Polyline& polyline, double distance, Wgs84& point, double& bearing);

// Metres over every segment.
double polylineLength(const Polyline& polyline);

}  // namespace ze::nav::geo
