#pragma once

#include <vector>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"

namespace ze::nav::geo {

// Planar measures on map units: a longitude difference is scaled by the
// cosine of the latitude, and units become metres on a circumference of
// 40,000 km. x differences wrap at 180 degrees.

// In squared map units, over the mean absolute latitude.
double flatDistanceSquared(const GeoPos& a, const GeoPos& b);
// In map units.
double flatDistance(const GeoPos& a, const GeoPos& b);
// In metres.
double distance(const GeoPos& a, const GeoPos& b);

// Metres from the point to the rectangle, 0 inside (the nearest point is then
// (0, 0)).
double distanceToRect(const GeoPos& point, const GeoRect& rect, GeoPos* nearest = nullptr);
// Metres from the point to the rectangle's farthest corner.
double maxDistanceToRect(const GeoPos& point, const GeoRect& rect, GeoPos* farthest = nullptr);
// Metres from the point to the segment from a to b; the point becomes the
// nearest point of the segment.
double distanceToSegment(const GeoPos& a, const GeoPos& b, GeoPos& point);
// The box of the segment, grown to cover the ellipse with foci a and b whose
// major axis is the margin in metres (nothing grows while the margin does not
// exceed the segment's length).
GeoRect segmentBoundingRect(const GeoPos& a, const GeoPos& b, double margin);
// The point moved by metres east and north; latitude stops at the poles.
GeoPos movePoint(const GeoPos& point, float east, float north);

// Counter-clockwise with x east and y north; rings of fewer than three points
// count as counter-clockwise. The ring may or may not repeat its first point.
bool isCounterClockwise(const std::vector<GeoPos>& ring);
// The point lies left of the line from a to b; collinear points give the
// given answer. Exact for any int32 coordinates.
bool isLeftOf(const GeoPos& a, const GeoPos& b, const GeoPos& point, bool collinear);

}  // namespace ze::nav::geo
