#include "DeadReckoning/KalmanMath.h"

#include "basics/Fatal.h"

namespace ze::funit::positioning {

namespace {

// The largest state count whose columns the steps keep on the stack.
constexpr arma::uword kMaxStates = 16;

// Column-major storage: element (i, j) at i + n j. Both products run down
// the columns (contiguous), summing over k in ascending order; with the
// size known at compile time the compiler unrolls and vectorises them.
template <arma::uword kN>
void predict(arma::uword runtimeN, double* __restrict p, const double* __restrict f, const double* __restrict q,
             double* __restrict s) {
    const arma::uword n = kN != 0 ? kN : runtimeN;
    // Partial sums stay in a local column (in registers).
    double column[kMaxStates];
    // S := F P: column j of S is the columns of F weighted by column j of P.
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            column[i] = 0.0;
        }
        for (arma::uword k = 0; k < n; ++k) {
            const double weight = p[k + n * j];
            const double* const in = f + n * k;
            for (arma::uword i = 0; i < n; ++i) {
                column[i] += in[i] * weight;
            }
        }
        for (arma::uword i = 0; i < n; ++i) {
            s[i + n * j] = column[i];
        }
    }
    // P := S F' + Q: column j of S F' is the columns of S weighted by row j
    // of F.
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            column[i] = 0.0;
        }
        for (arma::uword k = 0; k < n; ++k) {
            const double weight = f[j + n * k];
            const double* const in = s + n * k;
            for (arma::uword i = 0; i < n; ++i) {
                column[i] += in[i] * weight;
            }
        }
        for (arma::uword i = 0; i < n; ++i) {
            p[i + n * j] = column[i] + q[i + n * j];
        }
    }
}

}  // namespace

void predictCovariance(arma::mat& covariance, const arma::mat& transition, const arma::mat& processNoise,
                       arma::mat& scratch) {
    const arma::uword n = covariance.n_rows;
    ZE_ASSERT_FATAL_AS(covariance.n_cols == n && n <= kMaxStates && transition.n_rows == n &&
                           transition.n_cols == n && processNoise.n_rows == n && processNoise.n_cols == n && scratch.n_rows == n &&
                           scratch.n_cols == n,
                       "predictCovariance: square matrices of one size");
    if (n == 6) {
        predict<6>(n, covariance.memptr(), transition.memptr(), processNoise.memptr(), scratch.memptr());
    } else {
        predict<0>(n, covariance.memptr(), transition.memptr(), processNoise.memptr(), scratch.memptr());
    }
}

namespace {

// F = I + E: S := F P = P + E P, each coupling adding a scaled row of P as
// it was; then F P F' = S + S E', each coupling adding a scaled column of S
// as it was. Columns are contiguous: the second half vectorises.
template <arma::uword kN>
void predictSparse(arma::uword runtimeN, double* __restrict p, const Coupling* couplings, arma::uword count,
                   const double* __restrict q) {
    const arma::uword n = kN != 0 ? kN : runtimeN;
    double before[kMaxStates * kMaxStates];
    for (arma::uword k = 0; k < n * n; ++k) {
        before[k] = p[k];
    }
    for (arma::uword c = 0; c < count; ++c) {
        const double value = couplings[c].m_Value;
        double* const out = p + couplings[c].m_Row;
        const double* const in = before + couplings[c].m_Column;
        for (arma::uword j = 0; j < n; ++j) {
            out[n * j] += value * in[n * j];
        }
    }
    for (arma::uword k = 0; k < n * n; ++k) {
        before[k] = p[k];
    }
    for (arma::uword c = 0; c < count; ++c) {
        const double value = couplings[c].m_Value;
        double* const out = p + n * couplings[c].m_Row;
        const double* const in = before + n * couplings[c].m_Column;
        for (arma::uword i = 0; i < n; ++i) {
            out[i] += in[i] * value;
        }
    }
    for (arma::uword k = 0; k < n * n; ++k) {
        p[k] += q[k];
    }
}

}  // namespace

void predictCovariance(arma::mat& covariance, const Coupling* couplings, arma::uword count,
                       const arma::mat& processNoise) {
    const arma::uword n = covariance.n_rows;
    ZE_ASSERT_FATAL_AS(covariance.n_cols == n && n <= kMaxStates && processNoise.n_rows == n &&
                           processNoise.n_cols == n && (count == 0 || couplings != nullptr),
                       "predictCovariance: square matrices of one size");
    for (arma::uword c = 0; c < count; ++c) {
        ZE_ASSERT_FATAL_AS(couplings[c].m_Row < n && couplings[c].m_Column < n,
                           "predictCovariance: couplings inside the covariance");
    }
    if (n == 6) {
        predictSparse<6>(n, covariance.memptr(), couplings, count, processNoise.memptr());
    } else {
        predictSparse<0>(n, covariance.memptr(), couplings, count, processNoise.memptr());
    }
}

void measureState(arma::mat& covariance, arma::uword state, double innovationVariance, double measurement,
                  arma::mat& gains, arma::vec& correction) {
    const arma::uword n = covariance.n_rows;
    ZE_ASSERT_FATAL_AS(covariance.n_cols == n && n <= kMaxStates && state < n && gains.n_rows == n &&
                           gains.n_cols == n && correction.n_elem == n,
                       "measureState: state, gains and correction fit the covariance");
    double* const p = covariance.memptr();
    double* const w = gains.memptr();
    double* const c = correction.memptr();
    // The column and row of the state before the update changes them.
    double columnBefore[kMaxStates];
    double gain[kMaxStates];
    for (arma::uword k = 0; k < n; ++k) {
        columnBefore[k] = p[k + n * state];
        gain[k] = innovationVariance == 0.0 ? 0.0 : p[state + n * k] / innovationVariance;
        w[state + n * k] = gain[k];
        c[k] += gain[k] * measurement;
    }
    for (arma::uword j = 0; j < n; ++j) {
        double* const out = p + n * j;
        const double g = gain[j];
        for (arma::uword i = 0; i < n; ++i) {
            out[i] -= columnBefore[i] * g;
        }
    }
}

}  // namespace ze::funit::positioning
