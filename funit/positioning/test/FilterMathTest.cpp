/*
 * Checks the filter's matrix and conversion helpers against references worked out another way:
 * Armadillo's cross product, the quaternion's own matrix and Eigen's inverse. Each test stands
 * alone and shares only the constants and the copy into Eigen. The random inputs come from
 * generators with fixed seeds, so a failing case comes back on the next run. Refused input counts
 * as much as results: a wrong vector length throws, while a matrix that cannot be inverted gives
 * false.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeadReckoning/FilterMath.h"
#include "DeadReckoning/Quaternion.h"

using ze::funit::positioning::invertGaussJordan;
using ze::funit::positioning::Quaternion;
using ze::funit::positioning::rotationZyx;
using ze::funit::positioning::saturateToFloat;
using ze::funit::positioning::skewMatrix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies by row and column index, so the storage order of the two libraries does not matter.
Eigen::MatrixXd toEigen(const arma::mat& m) {
    Eigen::MatrixXd e(m.n_rows, m.n_cols);
    for (arma::uword r = 0; r < m.n_rows; ++r) {
        for (arma::uword c = 0; c < m.n_cols; ++c) {
            e(r, c) = m(r, c);
        }
    }
    return e;
}

}  // namespace

TEST(FilterMath, SkewMatrixIsTheCrossProduct) {
    const arma::vec v = {0.3, -1.2, 2.5};
    for (const arma::vec& w : {arma::vec{1.0, 0.0, 0.0}, arma::vec{-0.7, 4.0, 0.25}, arma::vec{0.0, 0.0, 0.0}}) {
        const arma::vec expected = arma::cross(v, w);
        const arma::vec product = skewMatrix(v) * w;
        for (arma::uword i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(product(i), expected(i));
        }
    }
    const arma::mat s = skewMatrix(v);
    // Antisymmetry has to hold exactly, hence the tolerance of 0; it also forces the diagonal to
    // zero.
    EXPECT_TRUE(arma::approx_equal(s.t(), arma::mat(-s), "absdiff", 0.0));
    EXPECT_THROW(skewMatrix(arma::vec{1.0, 2.0}), std::logic_error);
}

TEST(FilterMath, MountingRotationIsTheQuaternionsMatrix) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int i = 0; i < 200; ++i) {
        const double yaw = angle(rng);
        // Halved to keep the pitch within -90 to 90 degrees, while yaw and roll cover the full
        // circle.
        const double pitch = angle(rng) / 2.0;
        const double roll = angle(rng);
        const arma::mat r = rotationZyx(yaw, pitch, roll);
        EXPECT_TRUE(arma::approx_equal(r, Quaternion(yaw, pitch, roll).toRotationMatrix(), "absdiff", 1e-12));
        // The columns must be orthonormal, so that the transpose can serve as the inverse
        // rotation.
        EXPECT_TRUE(arma::approx_equal(r.t() * r, arma::mat(3, 3, arma::fill::eye), "absdiff", 1e-12));
    }
    // A sensor mounted turned left by 90 degrees: its x axis is the vehicle's y.
    const arma::vec x = rotationZyx(90.0, 0.0, 0.0) * arma::vec{1.0, 0.0, 0.0};
    // The cosine of 90 degrees in doubles is about 6e-17 rather than 0, so an exact comparison
    // would fail.
    EXPECT_NEAR(x(0), 0.0, 1e-15);
    EXPECT_NEAR(x(1), 1.0, 1e-15);
}

TEST(FilterMath, GaussJordanInvertsRegularMatricesLikeEigen) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> element(0.0, 3.0);
    // In the second matrix, taking twice row one from row two leaves {0, 0, 1}: the middle pivot
    // is zero although the matrix is regular, and only an exchange with row three can continue.
    std::vector<arma::mat> cases = {
        // Zero pivots that need a row exchange, first and in the middle.
        {{0.0, 1.0, 2.0}, {1.0, 0.0, 3.0}, {4.0, -3.0, 8.0}},
        {{1.0, 2.0, 3.0}, {2.0, 4.0, 7.0}, {1.0, 3.0, 2.0}},
        // An innovation covariance as the attitude filter forms it.
        arma::mat{{10000.0, 3.0, -1.0}, {3.0, 9000.0, 2.0}, {-1.0, 2.0, 8000.0}} + 1e-4 * arma::eye(3, 3),
        arma::mat(1, 1, arma::fill::value(4.0)),
    };
    for (int i = 0; i < 50; ++i) {
        arma::mat m(6, 6);
        m.imbue([&]() { return element(rng); });
        cases.push_back(m);
    }
    for (const arma::mat& m : cases) {
        arma::mat inverse;
        ASSERT_TRUE(invertGaussJordan(m, inverse)) << m;
        const Eigen::MatrixXd expected = toEigen(m).inverse();
        ASSERT_EQ(inverse.n_rows, m.n_rows);
        ASSERT_EQ(inverse.n_cols, m.n_cols);
        for (arma::uword r = 0; r < m.n_rows; ++r) {
            for (arma::uword c = 0; c < m.n_cols; ++c) {
                // The tolerance is absolute near zero and relative for large elements: 1e-9 for an
                // expected 0, about 1e-6 for an expected 1000.
                EXPECT_NEAR(inverse(r, c), expected(r, c), 1e-9 * (1.0 + std::fabs(expected(r, c))));
            }
        }
    }
}

TEST(FilterMath, GaussJordanRefusesSingularAndBrokenMatrices) {
    struct Case {
        std::string name;
        arma::mat m;
    };
    // The NaN stands off the diagonal, where both pivots are still 1, so looking at pivots alone
    // would not find it. The pivot 1e-320 is not zero, but its reciprocal exceeds the double range
    // and becomes infinite.
    const std::vector<Case> cases = {
        {"zero", arma::mat(3, 3, arma::fill::zeros)},
        {"zero column", {{1.0, 0.0, 2.0}, {3.0, 0.0, 4.0}, {5.0, 0.0, 6.0}}},
        {"equal rows", {{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}, {0.0, 1.0, 5.0}}},
        {"dependent rows", {{1.0, 2.0}, {2.0, 4.0}}},
        {"NaN", {{1.0, kNaN}, {0.0, 1.0}}},
        {"infinity", {{kInf, 0.0}, {0.0, 1.0}}},
        {"not square", arma::mat(2, 3, arma::fill::ones)},
        {"empty", arma::mat()},
        {"underflowing pivot", {{1e-320, 0.0}, {0.0, 1.0}}},
    };
    for (const Case& c : cases) {
        // Filled with a marker beforehand: a refusal must leave the caller's matrix as it was, in
        // size and in value.
        arma::mat inverse(1, 1, arma::fill::value(7.0));
        EXPECT_FALSE(invertGaussJordan(c.m, inverse)) << c.name;
        ASSERT_EQ(inverse.n_elem, 1u) << c.name;
        EXPECT_EQ(inverse(0, 0), 7.0) << c.name;
    }
}

TEST(FilterMath, SaturateToFloatKeepsTheFloatRange) {
    constexpr float kMax = std::numeric_limits<float>::max();
    // The largest float is about 3.4e38, so 1e39 is cut to it, whereas 1e-50 lies below the
    // smallest float and becomes 0.
    const struct {
        double in;
        float out;
    } cases[] = {
        {0.0, 0.0f},          {1.5, 1.5f},        {-2.25, -2.25f},     {1e39, kMax}, {-1e39, -kMax},
        {kInf, kMax},         {-kInf, -kMax},     {double(kMax), kMax}, {1e-50, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturateToFloat(c.in), c.out) << c.in;
    }
    // Kept out of the table because NaN compares unequal even to itself; it passes through and is
    // not saturated.
    EXPECT_TRUE(std::isnan(saturateToFloat(kNaN)));
}
