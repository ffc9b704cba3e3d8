/*
 * Provides the matrix and number helpers of the filters as functions without state. The matrices
 * are built element by element or by row operations on local copies, so an operand is not changed
 * while it is still being read.
 */
#include "DeadReckoning/FilterMath.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "geo/Angles.h"

namespace ze::funit::positioning {

arma::mat skewMatrix(const arma::mat& v) {
    if (v.n_elem != 3) {
        throw std::logic_error("skewMatrix(): the operand needs three elements");
    }
    // Indexing with a single number accepts a row vector as well as a column vector.
    const double a = v(0);
    const double b = v(1);
    const double c = v(2);
    arma::mat s(3, 3);
    s(0, 0) = 0.0;
    s(0, 1) = -c;
    s(0, 2) = b;
    s(1, 0) = c;
    s(1, 1) = 0.0;
    s(1, 2) = -a;
    s(2, 0) = -b;
    s(2, 1) = a;
    s(2, 2) = 0.0;
    return s;
}

arma::mat rotationZyx(double yaw, double pitch, double roll) {
    using ze::nav::geo::kDegToRad;
    const double cy = std::cos(yaw * kDegToRad);
    const double sy = std::sin(yaw * kDegToRad);
    const double cp = std::cos(pitch * kDegToRad);
    const double sp = std::sin(pitch * kDegToRad);
    const double cr = std::cos(roll * kDegToRad);
    const double sr = std::sin(roll * kDegToRad);
    arma::mat r(3, 3);
    // Each column is the image of one sensor axis. With yaw 90 and no pitch or roll, the first
    // column is (0, 1, 0): the x axis turns onto y.
    r(0, 0) = cp * cy;
    r(1, 0) = cp * sy;
    r(2, 0) = -sp;
    r(0, 1) = sp * sr * cy - cr * sy;
    r(1, 1) = cr * cy + sp * sr * sy;
    r(2, 1) = cp * sr;
    r(0, 2) = sp * cr * cy + sr * sy;
    r(1, 2) = sp * cr * sy - sr * cy;
    r(2, 2) = cp * cr;
    return r;
}

bool invertGaussJordan(const arma::mat& s, arma::mat& inverse) {
    if (s.is_empty() || s.n_rows != s.n_cols || !s.is_finite()) {
        return false;
    }
    const arma::uword n = s.n_rows;
    arma::mat a = s;
    // Each row operation on a is repeated on b. Once a has become the identity, b holds the
    // inverse; after each pass the columns up to col are already those of the identity.
    arma::mat b(n, n, arma::fill::eye);
    for (arma::uword col = 0; col < n; ++col) {
        if (a(col, col) == 0.0) {
            // Only rows below are candidates, since exchanging with one above would undo a
            // finished column. For rows (0, 1) and (1, 0) the first pass swaps the two.
            arma::uword row = col + 1;
            while (row < n && a(row, col) == 0.0) {
                ++row;
            }
            if (row == n) {
                return false;
            }
            a.swap_rows(col, row);
            b.swap_rows(col, row);
        }
        // Pivot and factor are copied first, because the operation on a overwrites the element
        // they come from before b needs the same value.
        const double pivot = a(col, col);
        a.row(col) /= pivot;
        b.row(col) /= pivot;
        for (arma::uword row = 0; row < n; ++row) {
            if (row != col) {
                const double factor = a(row, col);
                if (factor != 0.0) {
                    a.row(row) -= factor * a.row(col);
                    b.row(row) -= factor * b.row(col);
                }
            }
        }
    }
    // A pivot near the underflow limit leaves a regular-looking matrix with
    // an inverse of infinities.
    if (!b.is_finite()) {
        return false;
    }
    inverse = b;
    return true;
}

float saturateToFloat(double value) {
    // NaN fails both comparisons and reaches the plain conversion, while an infinity is cut to the
    // largest float.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) {
        return std::numeric_limits<float>::max();
    }
    if (value < -kMax) {
        return -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

}  // namespace ze::funit::positioning
