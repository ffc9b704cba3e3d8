/*
 * Matches a position to a line of points and converts between places on the line and lengths along
 * it. The matching functions share walk(), which scores each usable segment and keeps the
 * cheapest, while pointOnPolyline goes the other way, from a length to a place. Both add up
 * segment lengths from the first point, and both pass over segments too short to have a usable
 * direction.
 */
#include "geo/Polyline.h"

#include "geo/Angles.h"

namespace ze::nav::geo {
namespace {

constexpr double kNoMatch = 9.9e100;
constexpr double kShortestSegment = 0.0001;
// Below this length a segment's direction says too little to compare headings.
constexpr double kHeadingSegment = 2.0;

// The result is the cost of the best segment, a sum of squares and not a distance, or kNoMatch
// when no segment was scored. In that case bearing stays -1.
double walk(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest, double& offset,
            double& footDistance, double& distance, double& bearing, int32_t window, double around) {
    nearest = Wgs84();
    offset = 0.0;
    footDistance = 0.0;
    distance = 0.0;
    bearing = -1.0;
    double best = kNoMatch;
    if (polyline.size() < 2) {
        return best;
    }
    // The window applies only if both values are positive, so a place of 0 searches the whole
    // line.
    const bool windowed = window > 0 && around > 0;
    double cum = 0.0;
    for (size_t i = 0; i + 1 < polyline.size(); ++i) {
        const Wgs84& start = polyline[i];
        const Wgs84& end = polyline[i + 1];
        const double length = start.distance(end);
        if (length < kShortestSegment) {
            continue;
        }
        if (windowed) {
            // With a place of 500 and a window of 100, segments ending before 400 are skipped,
            // though their length still counts, and the first one starting beyond 600 ends the
            // search.
            if (cum + length < around - window) {
                cum += length;
                continue;
            }
            if (cum > around + window) {
                break;
            }
        }
        Wgs84 projected;
        double foot = 0.0;
        const double along =
            start.projectOnSegment(end, point, length > kHeadingSegment ? heading : -1.0, projected, foot);
        const double beta = start.bearing(end);
        const double turn = heading >= 0 ? absAngleDifference(beta, heading) : 0.0;
        const double off = point.distance(projected);
        // One degree of turn weighs as much as one unit of distance. A segment 10 away but turned
        // by 30 costs 1000 and loses to a parallel one 25 away, which costs 625.
        double cost = turn * turn + off * off;
        // projectOnSegment does not clamp, so its foot may lie before the start or past the end.
        // The overshoot is charged here, and the stored offset and nearest point keep it.
        if (along < 0) {
            cost += along * along;
        } else if (along > length) {
            cost += (along - length) * (along - length);
        }
        if (i == 0 || cost < best) {
            best = cost;
            nearest = projected;
            offset = along + cum;
            footDistance = foot;
            distance = off;
            bearing = beta;
        }
        cum += length;
    }
    return best;
}

}  // namespace

double nearestPointOnPolyline(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                              double& offset, double& footDistance, double& distance, double& bearing) {
    return walk(polyline, point, heading, nearest, offset, footDistance, distance, bearing, 0, 0.0);
}

double nearestPointOnPolyline(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                              double& offset, double& footDistance, double& distance) {
    double bearing = 0.0;
    return walk(polyline, point, heading, nearest, offset, footDistance, distance, bearing, 0, 0.0);
}

double nearestPointOnPolylineAround(const Polyline& polyline, const LLA& point, double heading, Wgs84& nearest,
                                    double& offset, double& footDistance, double& distance, int32_t window,
                                    double around) {
    double bearing = 0.0;
    return walk(polyline, point, heading, nearest, offset, footDistance, distance, bearing, window, around);
}

// A length past the end continues along the last segment, and a negative one runs back from the
// first. With segments of 100 and 50, a length of 170 lands 20 beyond the last point. False leaves
// both outputs untouched.
bool pointOnPolyline(const Polyline& polyline, double distance, Wgs84& point, double& bearing) {
    double cum = 0.0;
    for (size_t i = 0; i + 1 < polyline.size(); ++i) {
        const Wgs84& start = polyline[i];
        const Wgs84& end = polyline[i + 1];
        const double length = start.distance(end);
        if (length < kShortestSegment) {
            continue;
        }
        if (distance <= cum + length || i + 2 == polyline.size()) {
            bearing = start.bearing(end);
            point = start;
            point.move(distance - cum, bearing);
            return true;
        }
        cum += length;
    }
    return false;
}

double polylineLength(const Polyline& polyline) {
    double length = 0.0;
    // Adding one to the index, instead of subtracting from the unsigned size, keeps an empty line
    // from wrapping round. Fewer than two points give 0.
    for (size_t i = 0; i + 1 < polyline.size(); ++i) {
        length += polyline[i].distance(polyline[i + 1]);
    }
    return length;
}

}  // namespace ze::nav::geo
