/*
 * Folds angle differences by at most one turn, and brings larger or negative angles into one full
 * turn by means of a remainder.
 */
#include "geo/Angles.h"

#include <cmath>

namespace ze::nav::geo {

double angleDifference(double a, double b) {
    double d = a - b;
    if (d > 180.0) {
        d -= 360.0;
    } else if (d < -180.0) {
        d += 360.0;
    }
    return d;
}

double absAngleDifference(double a, double b) {
    double d = std::fabs(b - a);
    if (d > 180.0) {
        d = 360.0 - d;
    }
    return d;
}

double floatModulo(double a, double b) {
    double whole = 0;
    const double r = std::modf(std::fabs(a / b), &whole) * std::fabs(b);
    return a < 0 ? -r : r;
}

namespace {

double normalize(double angle, double full) {
    if (angle >= 0 && angle < full) {
        return angle;
    }
    if (angle > 0) {
        return floatModulo(angle, full);
    }
    // Negative angles count back from a full turn: -30 gives 360 - 30 = 330. For -720, or an angle
    // too tiny to change full, r equals full and must become 0.
    const double r = full - floatModulo(-angle, full);
    return r == full ? 0.0 : r;
}

}  // namespace

double normalizeDegrees(double angle) {
    return normalize(angle, 360.0);
}

double normalizeRadians(double angle) {
    return normalize(angle, kTwoPi);
}

}  // namespace ze::nav::geo
