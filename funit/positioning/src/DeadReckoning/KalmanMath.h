#pragma once

// KalmanMath: the two steps of a Kalman filter with scalar measurements
// of single states, on Armadillo matrices of doubles, without allocating.
//
//   predictCovariance  P := F P F' + Q: for any F, dense, each entry summed
//                      in ascending order (unrolled for six states); or for
//                      F = I + E with a few couplings E (a dead reckoning's:
//                      what the motion couples into heading and position),
//                      P + E P and then S + S E', which touch only the rows
//                      and columns of the couplings: the dense product's
//                      terms less its products by 0 and 1, summed in
//                      another order (the same result to rounding), at a
//                      fraction of its cost
//   measureState       one scalar measurement z of state L with innovation
//                      variance s: gain row W(L, .) := P(L, .) / s (0 when
//                      s is exactly 0), correction c += W(L, .)' z, and
//                      P := P - P(., L) W(L, .)
//
// Pure functions: no state, no lock, no log. Square n x n matrices and
// n x 1 vectors with n <= 16 and L < n; a size that does not fit is a fatal
// assertion.
//
// Example:
//   predictCovariance(P, F, Q, scratch);
//   const Coupling couplings[] = {{3, 0, headingOverScale}, {4, 2, distance}};
//   predictCovariance(P, couplings, 2, Q);
//   for (unsigned L : states) {
//       measureState(P, L, P.at(L, L) + noise(L), z(L), W, c);
//   }

#include <armadillo>

namespace ze::funit::positioning {

// scratch: n x n, overwritten.
void predictCovariance(arma::mat& covariance, const arma::mat& transition, const arma::mat& processNoise,
                       arma::mat& scratch);

// An entry that a transition adds to the identity: F(row, column) =
// [row == column] + value.
struct Coupling {
    arma::uword m_Row;
    arma::uword m_Column;
    double m_Value;
};

// F is the identity plus `count` couplings, in any order; two at one place
// add up. A coupling outside the covariance is a fatal assertion.
void predictCovariance(arma::mat& covariance, const Coupling* couplings, arma::uword count,
                       const arma::mat& processNoise);

void measureState(arma::mat& covariance, arma::uword state, double innovationVariance, double measurement,
                  arma::mat& gains, arma::vec& correction);

}  // namespace ze::funit::positioning
