/*
 * Converts orientations between Euler angles in degrees, quaternions and rotation matrices, and
 * composes them. Angles enter through the three-argument constructor, are combined by the product,
 * and leave through toEuler() or the matrix, which rotate() builds anew on each call. The
 * conversions do not normalise, so after sums or long chains of products the caller has to do it
 * first.
 */
#include "DeadReckoning/Quaternion.h"

#include <cmath>

#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {
using ze::nav::geo::kRadToDeg;
// Half the angle, in radians.
constexpr double kHalfDegToRad = ze::nav::geo::kDegToRad * 0.5;
}  // namespace

// Multiplies out q_z * q_y * q_x, which gives unit length up to rounding. Yaw 90 with no pitch or
// roll gives w = z = 0.7071 and x = y = 0.
Quaternion::Quaternion(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw * kHalfDegToRad);
    const double sy = std::sin(yaw * kHalfDegToRad);
    const double cp = std::cos(pitch * kHalfDegToRad);
    const double sp = std::sin(pitch * kHalfDegToRad);
    const double cr = std::cos(roll * kHalfDegToRad);
    const double sr = std::sin(roll * kHalfDegToRad);
    m_W = cr * cp * cy + sr * sp * sy;
    m_X = sr * cp * cy - cr * sp * sy;
    m_Y = cr * sp * cy + sr * cp * sy;
    m_Z = cr * cp * sy - sr * sp * cy;
}

Quaternion Quaternion::operator+(const Quaternion& other) const {
    return Quaternion(m_W + other.m_W, m_X + other.m_X, m_Y + other.m_Y, m_Z + other.m_Z);
}

// The order of the operands matters: swapping them flips the sign of the cross terms in x, y and
// z.
Quaternion Quaternion::operator*(const Quaternion& b) const {
    return Quaternion(m_W * b.m_W - m_X * b.m_X - m_Y * b.m_Y - m_Z * b.m_Z,
                      m_W * b.m_X + m_X * b.m_W + m_Y * b.m_Z - m_Z * b.m_Y,
                      m_W * b.m_Y - m_X * b.m_Z + m_Y * b.m_W + m_Z * b.m_X,
                      m_W * b.m_Z + m_X * b.m_Y - m_Y * b.m_X + m_Z * b.m_W);
}

void Quaternion::normalize() {
    const double s = m_W * m_W + m_X * m_X + m_Y * m_Y + m_Z * m_Z;
    // The limit applies to the squared length, so it means a length of 0.0001.
    if (s > 1e-8) {
        const double f = 1.0 / std::sqrt(s);
        m_W *= f;
        m_X *= f;
        m_Y *= f;
        m_Z *= f;
    }
}

Quaternion::EulerAngles Quaternion::toEuler() const {
    // Rounding takes the sine a hair past +-1 near +-90 degrees of pitch;
    // asin would answer NaN there, and NaN spreads into heading and position.
    double sinPitch = 2.0 * (m_W * m_Y - m_X * m_Z);
    if (sinPitch > 1.0) {
        sinPitch = 1.0;
    } else if (sinPitch < -1.0) {
        sinPitch = -1.0;
    }
    EulerAngles e;
    // Both arguments grow with the squared length, so yaw and roll do not depend on it, while the
    // pitch sine does. Near +-90 degrees of pitch both arguments approach 0, and yaw and roll can
    // no longer be told apart.
    e.m_Yaw = std::atan2(2.0 * (m_X * m_Y + m_W * m_Z), m_W * m_W + m_X * m_X - m_Y * m_Y - m_Z * m_Z) * kRadToDeg;
    e.m_Pitch = std::asin(sinPitch) * kRadToDeg;
    e.m_Roll = std::atan2(2.0 * (m_W * m_X + m_Y * m_Z), m_W * m_W - m_X * m_X - m_Y * m_Y + m_Z * m_Z) * kRadToDeg;
    return e;
}

arma::mat Quaternion::toRotationMatrix() const {
    const double ww = m_W * m_W;
    const double xx = m_X * m_X;
    const double yy = m_Y * m_Y;
    const double zz = m_Z * m_Z;
    arma::mat r(3, 3);
    // The diagonal uses all four squares instead of assuming that they sum to 1, so a quaternion
    // of length 2 gives a matrix that also scales by 4.
    r(0, 0) = ww + xx - yy - zz;
    r(0, 1) = 2.0 * (m_X * m_Y - m_W * m_Z);
    r(0, 2) = 2.0 * (m_X * m_Z + m_W * m_Y);
    r(1, 0) = 2.0 * (m_X * m_Y + m_W * m_Z);
    r(1, 1) = ww - xx + yy - zz;
    r(1, 2) = 2.0 * (m_Y * m_Z - m_W * m_X);
    r(2, 0) = 2.0 * (m_X * m_Z - m_W * m_Y);
    r(2, 1) = 2.0 * (m_Y * m_Z + m_W * m_X);
    r(2, 2) = ww - xx - yy + zz;
    return r;
}

arma::mat Quaternion::rotate(const arma::mat& v) const {
    return toRotationMatrix() * v;
}

}  // namespace ze::funit::positioning
