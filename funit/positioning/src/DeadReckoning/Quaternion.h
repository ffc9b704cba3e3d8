#pragma once

// Quaternion: an orientation, or a rotation to compose, as four doubles
// (w scalar, x y z vector). Euler angles are degrees, yaw about z, pitch
// about y, roll about x, applied z, then the new y, then the new x (the
// intrinsic z-y-x, aerospace sequence): Quaternion(yaw, pitch, roll) equals
// q_z(yaw) * q_y(pitch) * q_x(roll).
//
// Only normalize() scales: every other operation takes the four numbers as
// they are. The rotation matrix turns a vector given in the rotated frame
// into the reference frame (its transpose turns it back); it is a proper
// rotation only for a unit quaternion. toEuler holds the pitch sine within
// [-1, 1], so a unit quaternion that rounding puts a hair past +-90 degrees
// of pitch still gives finite angles.
//
// Plain value, no heap memory, no lock, no log. The matrices are Armadillo's;
// a rotate() operand without 3 rows is Armadillo's size error (thrown).
//
// Example:
//   const Quaternion mount(90.0, 0.0, 0.0);         // yaw 90 degrees
//   const Quaternion vehicle = heading * mount;
//   const arma::mat r = vehicle.toRotationMatrix();
//   const Quaternion::EulerAngles e = vehicle.toEuler();   // e.m_Yaw ...

#include <armadillo>

namespace ze::funit::positioning {

class Quaternion {
public:
    struct EulerAngles {
        double m_Yaw = 0.0;
        double m_Pitch = 0.0;
        double m_Roll = 0.0;
    };

    // The identity.
    Quaternion() = default;
    Quaternion(double w, double x, double y, double z) : m_W(w), m_X(x), m_Y(y), m_Z(z) {}
    // From Euler angles in degrees.
    Quaternion(double yaw, double pitch, double roll);

    // Component-wise.
    Quaternion operator+(const Quaternion& other) const;
    // Hamilton product: this, then the right-hand rotation in its frame.
    Quaternion operator*(const Quaternion& right) const;
    Quaternion conjugate() const { return Quaternion(m_W, -m_X, -m_Y, -m_Z); }
    // Scales to unit length; a squared norm of 1e-8 or less (or NaN) leaves
    // the quaternion as it is.
    void normalize();

    EulerAngles toEuler() const;
    arma::mat toRotationMatrix() const;
    // toRotationMatrix() * v.
    arma::mat rotate(const arma::mat& v) const;

    double m_W = 1.0;
    double m_X = 0.0;
    double m_Y = 0.0;
    double m_Z = 0.0;
};

}  // namespace ze::funit::positioning
