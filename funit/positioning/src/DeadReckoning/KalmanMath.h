#pragma once

// KalmanMath: the two steps of a Kalman filter with scalar measurements
// of single states, on Armadillo matrices of doubles, without allocating.
//
//   predictCovariance  P := F P F' + Q, dense, each entry summed in
//                      ascending order (fastest for the six states, whose
//                      size the compiler knows)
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
//   for (unsigned L : states) {
//       measureState(P, L, P.at(L, L) + noise(L), z(L), W, c);
//   }

#include <armadillo>

namespace ze::funit::positioning {

// scratch: n x n, overwritten.
void predictCovariance(arma::mat& covariance, const arma::mat& transition, const arma::mat& processNoise,
                       arma::mat& scratch);

void measureState(arma::mat& covariance, arma::uword state, double innovationVariance, double measurement,
                  arma::mat& gains, arma::vec& correction);

}  // namespace ze::funit::positioning
