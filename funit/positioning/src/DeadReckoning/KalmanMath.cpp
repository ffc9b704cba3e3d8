#include "DeadReckoning/KalmanMath.h"

#include "basics/Fatal.h"

namespace ze::funit::positioning {

namespace {

// The largest state count measureState keeps a column of on the stack.
constexpr arma::uword kMaxStates = 16;

}  // namespace

void predictCovariance(arma::mat& covariance, const arma::mat& transition, const arma::mat& processNoise,
                       arma::mat& scratch) {
    const arma::uword n = covariance.n_rows;
    ZE_ASSERT_FATAL_AS(covariance.n_cols == n && transition.n_rows == n && transition.n_cols == n &&
                           processNoise.n_rows == n && processNoise.n_cols == n && scratch.n_rows == n &&
                           scratch.n_cols == n,
                       "predictCovariance: square matrices of one size");
    // scratch := F P, row by row over the non-zero entries of F.
    scratch.zeros();
    for (arma::uword i = 0; i < n; ++i) {
        for (arma::uword k = 0; k < n; ++k) {
            const double f = transition.at(i, k);
            if (f == 0.0) {
                continue;
            }
            for (arma::uword j = 0; j < n; ++j) {
                scratch.at(i, j) += f * covariance.at(k, j);
            }
        }
    }
    // P := (F P) F' + Q.
    for (arma::uword i = 0; i < n; ++i) {
        for (arma::uword j = 0; j < n; ++j) {
            covariance.at(i, j) = 0.0;
        }
    }
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword k = 0; k < n; ++k) {
            const double f = transition.at(j, k);
            if (f == 0.0) {
                continue;
            }
            for (arma::uword i = 0; i < n; ++i) {
                covariance.at(i, j) += scratch.at(i, k) * f;
            }
        }
    }
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            covariance.at(i, j) += processNoise.at(i, j);
        }
    }
}

void measureState(arma::mat& covariance, arma::uword state, double innovationVariance, double measurement,
                  arma::mat& gains, arma::vec& correction) {
    const arma::uword n = covariance.n_rows;
    ZE_ASSERT_FATAL_AS(covariance.n_cols == n && n <= kMaxStates && state < n && gains.n_rows == n &&
                           gains.n_cols == n && correction.n_elem == n,
                       "measureState: state, gains and correction fit the covariance");
    for (arma::uword k = 0; k < n; ++k) {
        const double gain = innovationVariance == 0.0 ? 0.0 : covariance.at(state, k) / innovationVariance;
        gains.at(state, k) = gain;
        correction.at(k) += gain * measurement;
    }
    // The column before it changes under the update.
    double column[kMaxStates];
    for (arma::uword i = 0; i < n; ++i) {
        column[i] = covariance.at(i, state);
    }
    for (arma::uword j = 0; j < n; ++j) {
        const double gain = gains.at(state, j);
        for (arma::uword i = 0; i < n; ++i) {
            covariance.at(i, j) -= column[i] * gain;
        }
    }
}

}  // namespace ze::funit::positioning
