#pragma once

namespace ze::nav::geo {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// a - b folded once into -180 to 180; meant for inputs in 0 to 360.
double angleDifference(double a, double b);
// |a - b| folded into 0 to 180; meant for inputs in 0 to 360.
double absAngleDifference(double a, double b);
// Into 0 to below 360 degrees, or 0 to below 2 pi.
double normalizeDegrees(double angle);
double normalizeRadians(double angle);
// The remainder of a / b with the sign of a.
double floatModulo(double a, double b);

}  // namespace ze::nav::geo
