/*
 * Checks the quaternion class against Eigen on seeded random attitudes, then against values worked
 * out by hand. Angles go in as degrees in the order yaw, pitch, roll; the helpers build the same
 * rotation with Eigen and compare component by component, so the sign of a quaternion counts as
 * well as its rotation. The random test carries one attitude through Euler angles, product, matrix
 * and vector rotation, and the later tests take the edges: identity, operand order, unusable
 * norms, vertical pitch and wrong matrix sizes.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <stdexcept>

#include "DeadReckoning/Quaternion.h"

using ze::funit::positioning::Quaternion;

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
// An absolute bound, which suits unit quaternions and rotation matrices, whose entries never
// exceed 1 in size.
constexpr double kTolerance = 1e-12;

// The independent reference: the same z-y-x sequence from Eigen's
// elementary rotations.
Eigen::Quaterniond reference(double yaw, double pitch, double roll) {
    // The rightmost factor acts first: roll about x, then pitch about y, then yaw about z, all on
    // fixed axes.
    return Eigen::AngleAxisd(yaw * kDegToRad, Eigen::Vector3d::UnitZ()) *
           Eigen::AngleAxisd(pitch * kDegToRad, Eigen::Vector3d::UnitY()) *
           Eigen::AngleAxisd(roll * kDegToRad, Eigen::Vector3d::UnitX());
}

// q and -q are the same rotation but fail here against each other, so the angle constructor has to
// give Eigen's sign too.
void expectSame(const Quaternion& q, const Eigen::Quaterniond& e) {
    EXPECT_NEAR(q.m_W, e.w(), kTolerance);
    EXPECT_NEAR(q.m_X, e.x(), kTolerance);
    EXPECT_NEAR(q.m_Y, e.y(), kTolerance);
    EXPECT_NEAR(q.m_Z, e.z(), kTolerance);
}

void expectSame(const arma::mat& a, const Eigen::Matrix3d& e) {
    // A failed ASSERT leaves only this helper; it keeps the loop from indexing a matrix of another
    // size.
    ASSERT_EQ(a.n_rows, 3u);
    ASSERT_EQ(a.n_cols, 3u);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(a(r, c), e(r, c), kTolerance) << r << "," << c;
        }
    }
}

// Degrees, in the argument order of the Quaternion constructor.
struct Angles {
    double yaw, pitch, roll;
};

// Yaw and roll in (-180, 180], pitch away from +-90 where the sine is too
// flat for the angle to come back to 1e-12.
Angles randomAngles(std::mt19937_64& rng) {
    // The distribution yields [-180, 180); the minus signs in the return turn that into (-180,
    // 180], so 180 can occur and -180 cannot.
    std::uniform_real_distribution<double> around(-180.0, 180.0);
    std::uniform_real_distribution<double> pitch(-89.0, 89.0);
    return {-around(rng), pitch(rng), -around(rng)};
}

}  // namespace

TEST(Quaternion, AgreesWithEigenOnRandomAngles) {
    // The fixed seed repeats the same angles on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> component(-10.0, 10.0);
    for (int i = 0; i < 10000; ++i) {
        const Angles a = randomAngles(rng);
        const Angles b = randomAngles(rng);
        SCOPED_TRACE(testing::Message() << a.yaw << " " << a.pitch << " " << a.roll);
        const Quaternion q(a.yaw, a.pitch, a.roll);
        const Eigen::Quaterniond e = reference(a.yaw, a.pitch, a.roll);
        expectSame(q, e);

        // Euler angles out: back to the same angles, and the Eigen rotation
        // of those angles is the original one.
        const Quaternion fromEigen(e.w(), e.x(), e.y(), e.z());
        // Starts from Eigen's components, so toEuler is judged apart from our own angle
        // constructor.
        const Quaternion::EulerAngles out = fromEigen.toEuler();
        EXPECT_NEAR(out.m_Yaw, a.yaw, kTolerance);
        EXPECT_NEAR(out.m_Pitch, a.pitch, kTolerance);
        EXPECT_NEAR(out.m_Roll, a.roll, kTolerance);
        const Eigen::Matrix3d back = reference(out.m_Yaw, out.m_Pitch, out.m_Roll).toRotationMatrix();
        EXPECT_TRUE(back.isApprox(e.toRotationMatrix(), kTolerance)) << back;

        const Quaternion p(b.yaw, b.pitch, b.roll);
        const Eigen::Quaterniond f = reference(b.yaw, b.pitch, b.roll);
        // Pins the operand order as well: like e * f, q * p turns by p first and then by q.
        expectSame(q * p, e * f);
        expectSame(q.toRotationMatrix(), e.toRotationMatrix());

        const Eigen::Vector3d v(component(rng), component(rng), component(rng));
        arma::mat column(3, 1);
        column(0, 0) = v.x();
        column(1, 0) = v.y();
        column(2, 0) = v.z();
        const arma::mat rotated = q.rotate(column);
        const Eigen::Vector3d expected = e * v;
        ASSERT_EQ(rotated.n_rows, 3u);
        for (int r = 0; r < 3; ++r) {
            // Components reach 10 in size, so rounding errors grow by about that factor over those
            // of a unit quaternion.
            EXPECT_NEAR(rotated(r, 0), expected(r), kTolerance * 10);
        }
        // One bad attitude is enough; without the break a broken formula could report up to 10000
        // times.
        if (HasFailure()) {
            break;
        }
    }
}

TEST(Quaternion, IdentityAndAQuarterTurnOfYaw) {
    const Quaternion identity;
    EXPECT_EQ(identity.m_W, 1.0);
    const Quaternion::EulerAngles zero = identity.toEuler();
    EXPECT_EQ(zero.m_Yaw, 0.0);
    EXPECT_EQ(zero.m_Pitch, 0.0);
    EXPECT_EQ(zero.m_Roll, 0.0);
    EXPECT_TRUE(arma::approx_equal(identity.toRotationMatrix(), arma::mat(3, 3, arma::fill::eye), "absdiff", 0.0));

    // A quaternion holds half the angle: 90 degrees of yaw gives W = cos 45 and Z = sin 45, both
    // about 0.7071, and carries the x axis onto the y axis.
    const Quaternion yaw90(90.0, 0.0, 0.0);
    EXPECT_NEAR(yaw90.m_W, std::cos(45 * kDegToRad), kTolerance);
    EXPECT_NEAR(yaw90.m_X, 0.0, kTolerance);
    EXPECT_NEAR(yaw90.m_Y, 0.0, kTolerance);
    EXPECT_NEAR(yaw90.m_Z, std::sin(45 * kDegToRad), kTolerance);
    arma::mat x(3, 1, arma::fill::zeros);
    x(0, 0) = 1.0;
    const arma::mat y = yaw90.rotate(x);
    EXPECT_NEAR(y(0, 0), 0.0, kTolerance);
    EXPECT_NEAR(y(1, 0), 1.0, kTolerance);
    EXPECT_NEAR(y(2, 0), 0.0, kTolerance);
}

TEST(Quaternion, ProductConjugateAndOrder) {
    const Quaternion q(33.0, -12.0, 71.0);
    // The product with the conjugate has the squared norm in W, so 1 also shows that the angle
    // constructor gives a unit quaternion.
    const Quaternion one = q * q.conjugate();
    EXPECT_NEAR(one.m_W, 1.0, kTolerance);
    EXPECT_NEAR(one.m_X, 0.0, kTolerance);
    EXPECT_NEAR(one.m_Y, 0.0, kTolerance);
    EXPECT_NEAR(one.m_Z, 0.0, kTolerance);

    const Quaternion yaw(90.0, 0.0, 0.0);
    const Quaternion roll(0.0, 0.0, 90.0);
    const Quaternion yawThenRoll = yaw * roll;
    const Quaternion rollThenYaw = roll * yaw;
    // Y tells the orders apart: with c = s = 0.7071, yaw * roll has Y = +0.5 and roll * yaw has Y
    // = -0.5, while W, X and Z are 0.5 both ways.
    EXPECT_GT(std::fabs(yawThenRoll.m_Y - rollThenYaw.m_Y), 0.5);
    // yaw * roll is the (90, 0, 90) attitude.
    const Quaternion both(90.0, 0.0, 90.0);
    EXPECT_NEAR(yawThenRoll.m_W, both.m_W, kTolerance);
    EXPECT_NEAR(yawThenRoll.m_Y, both.m_Y, kTolerance);

    const Quaternion sum = Quaternion(1, 2, 3, 4) + Quaternion(0.5, -2, 1, 0);
    EXPECT_EQ(sum.m_W, 1.5);
    EXPECT_EQ(sum.m_X, 0.0);
    EXPECT_EQ(sum.m_Y, 4.0);
    EXPECT_EQ(sum.m_Z, 4.0);
}

// A zero or tiny quaternion stays as it is instead of being blown up by the division; (0, -3, 0,
// 4) has norm 5 and becomes (0, -0.6, 0, 0.8).
TEST(Quaternion, NormalizeScalesOnlyAUsableNorm) {
    struct Case {
        Quaternion in, out;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{1e-4, 0, 0, 0}, {1e-4, 0, 0, 0}},  // squared norm 1e-8: kept
        {{2, 0, 0, 0}, {1, 0, 0, 0}},
        {{1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}},
        {{0, -3, 0, 4}, {0, -0.6, 0, 0.8}},
    };
    for (const Case& c : cases) {
        Quaternion q = c.in;
        q.normalize();
        EXPECT_DOUBLE_EQ(q.m_W, c.out.m_W);
        EXPECT_DOUBLE_EQ(q.m_X, c.out.m_X);
        EXPECT_DOUBLE_EQ(q.m_Y, c.out.m_Y);
        EXPECT_DOUBLE_EQ(q.m_Z, c.out.m_Z);
    }
    // Dividing by a NaN norm would make X NaN too; X still being 1 shows that nothing was scaled.
    Quaternion notANumber(nan, 1, 0, 0);
    notANumber.normalize();
    EXPECT_TRUE(std::isnan(notANumber.m_W));
    EXPECT_EQ(notANumber.m_X, 1.0);
}

// With the pitch at +-90, yaw and roll turn about the same line and only their combination is
// determined, so they are checked for being finite and not for their values.
TEST(Quaternion, EulerAnglesStayFiniteAtStraightUpAndDown) {
    for (const double pitch : {90.0, -90.0}) {
        for (const double yaw : {0.0, 30.0, -150.0, 180.0}) {
            for (const double roll : {0.0, 45.0, -90.0}) {
                const Quaternion::EulerAngles e = Quaternion(yaw, pitch, roll).toEuler();
                EXPECT_TRUE(std::isfinite(e.m_Yaw) && std::isfinite(e.m_Pitch) && std::isfinite(e.m_Roll))
                    << yaw << " " << pitch << " " << roll;
                // Near a sine of 1 an error of 1e-16 moves the angle by about 1.4e-8 rad, or 8e-7
                // degrees, hence the wider bound.
                EXPECT_NEAR(e.m_Pitch, pitch, 1e-5);
            }
        }
    }
    // A hair longer than unit: the pitch sine is 1 + 4e-12.
    const double h = std::sqrt(0.5) * (1 + 2e-12);
    // The arcsine of anything above 1 is NaN, so exactly +-90 comes out only if the sine is
    // limited first.
    for (const double sign : {1.0, -1.0}) {
        const Quaternion::EulerAngles e = Quaternion(h, 0, sign * h, 0).toEuler();
        EXPECT_EQ(e.m_Pitch, sign * 90.0);
        EXPECT_TRUE(std::isfinite(e.m_Yaw));
        EXPECT_TRUE(std::isfinite(e.m_Roll));
    }
}

TEST(Quaternion, RotateNeedsThreeRows) {
    const Quaternion q(10.0, 20.0, 30.0);
    EXPECT_THROW(static_cast<void>(q.rotate(arma::mat(2, 1, arma::fill::zeros))), std::logic_error);
    // Each column is a vector of its own, so one call can turn several.
    const arma::mat two = q.rotate(arma::mat(3, 2, arma::fill::ones));
    EXPECT_EQ(two.n_cols, 2u);
}
