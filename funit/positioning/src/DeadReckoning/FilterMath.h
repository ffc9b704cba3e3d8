#pragma once

// FilterMath: the small matrix operations that the pitch and attitude
// filters share, as free functions on Armadillo matrices of doubles.
//
//   skewMatrix       the cross-product matrix: skewMatrix(v) * w == v x w
//   rotationZyx      Rz(yaw) * Ry(pitch) * Rx(roll) from degrees, the
//                    mounting rotation from a sensor frame into the vehicle
//                    frame (the same matrix as Quaternion(yaw, pitch, roll))
//   invertGaussJordan  the inverse of a square matrix by Gauss-Jordan
//                    elimination; false for a singular or non-finite one
//   saturateToFloat  a double narrowed to float without overflowing
//   kGravity, kMilliGToMs2  the units of the accelerometer samples
//
// Pure functions: no state, no lock, no log. A skewMatrix operand without
// three elements throws std::logic_error, as Armadillo's size errors do.
//
// Example:
//   const arma::mat r = rotationZyx(mount.yaw(), mount.pitch(), mount.roll());
//   arma::mat sInverse;
//   if (!invertGaussJordan(s, sInverse)) { ...skip the correction... }

#include <armadillo>

namespace ze::funit::positioning {

// Standard gravity, m/s^2; accelerometer samples are in milli-g.
constexpr double kGravity = 9.80665;
constexpr double kMilliGToMs2 = kGravity / 1000.0;

// Rows (0, -c, b), (c, 0, -a), (-b, a, 0) of v = (a, b, c).
arma::mat skewMatrix(const arma::mat& v);

// Degrees in; the z-y-x (yaw, pitch, roll) rotation.
arma::mat rotationZyx(double yaw, double pitch, double roll);

// Eliminates [s | I]. A column's pivot row is used as it is unless its pivot
// is exactly 0; then it is exchanged with the first row below whose entry
// in that column is not 0. Answers false, leaving `inverse` untouched, when
// no such row exists (s singular), when s is empty, not square or holds a
// NaN or an infinity, or when the inverse overflows.
[[nodiscard]] bool invertGaussJordan(const arma::mat& s, arma::mat& inverse);

// Values beyond the float range become the largest float of their sign (a
// plain conversion of such a double is undefined); NaN stays NaN.
float saturateToFloat(double value);

}  // namespace ze::funit::positioning
