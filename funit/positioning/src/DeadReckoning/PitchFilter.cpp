/*
 * Runs a two-component Kalman filter one scalar measurement at a time, so a correction divides by
 * a single number and needs no matrix inverse. Predictions widen the covariance and corrections
 * narrow it, both working on the state and covariance kept in the object. A stored calibration can
 * replace either; the plausibility check only reads the variances and leaves the reset to the
 * caller.
 */
#include "DeadReckoning/PitchFilter.h"

#include <cmath>

namespace ze::funit::positioning {

namespace {
// With one correction per prediction, the ratio of this noise to kPitchVariance sets the settled
// gain: 0.001 to 1 gives about 0.031. The bias pair gives about 0.00003, so the bias follows its
// measurements far more slowly.
constexpr double kPitchNoise = 0.001;
constexpr double kBiasNoise = 1e-6;
constexpr double kPitchVariance = 1.0;
constexpr double kBiasVariance = 1000.0;
constexpr double kPitchLimit = 90.0;
}  // namespace

PitchFilter::PitchFilter()
    : m_Log(typeid(PitchFilter)),
      m_X(2),
      m_F(2, 2),
      m_P(2, 2),
      m_Q(2, 2),
      m_R(2, 2),
      m_G(2, 2),
      m_C(2),
      m_Gain(2) {
    reset();
}

PitchFilter::~PitchFilter() = default;

void PitchFilter::reset() {
    m_X.zeros();
    m_F.eye();
    m_P.eye();
    m_Q.zeros();
    m_Q(0, 0) = kPitchNoise;
    m_Q(1, 1) = kBiasNoise;
    m_R.zeros();
    m_R(0, 0) = kPitchVariance;
    m_R(1, 1) = kBiasVariance;
    m_G.zeros();
    m_C.zeros();
    m_Gain.zeros();
}

arma::vec PitchFilter::predict() {
    m_X = m_F * m_X;
    m_P = m_F * m_P * m_F.t() + m_Q;
    return m_X;
}

arma::vec PitchFilter::update(double value, unsigned index) {
    m_G.zeros();
    const double s = m_P(index, index) + m_R(index, index);
    // Only a covariance that already failed (a negative variance as large as
    // the measurement's, or a NaN) gives this; dividing by it would spread
    // infinities into the state.
    if (s == 0.0 || !std::isfinite(s)) {
        m_Log.debug("PitchFilter::update(): singular innovation variance %f, correction skipped", s);
        return m_X;
    }
    for (unsigned j = 0; j < 2; ++j) {
        m_G(index, j) = m_P(index, j) / s;
    }
    m_C = m_P.col(index);
    m_Gain = m_G.row(index);
    // The value is estimate minus measurement, hence the minus sign. After reset() and one
    // predict() the pitch gain is 1.001 / 2.001 = 0.50025, so a value of 2 lowers the pitch by
    // 1.0005.
    m_X(index) = m_X(index) - value * m_G(index, index);
    // From a diagonal covariance this stays diagonal; the two components become linked only
    // through off-diagonal entries loaded by setCalibration().
    m_P = m_P - m_C * m_Gain;
    return m_X;
}

bool PitchFilter::checkPlausibility() {
    bool ok = true;
    for (unsigned i = 0; i < 2; ++i) {
        const double variance = m_P(i, i);
        if (variance < 0.0) {
            m_Log.debug("PitchFilter::checkPlausibility(): Negative variance");
            ok = false;
        } else if (!std::isfinite(variance)) {
            m_Log.debug("PitchFilter::checkPlausibility(): Non-finite variance");
            ok = false;
        }
    }
    return ok;
}

void PitchFilter::setCalibration(const Positioning::SpatialDRCalibration& calibration) {
    // A damaged store must not plant a NaN that every later step carries on.
    bool finite = true;
    const double pitch = calibration.pitch();
    if (!std::isfinite(pitch)) {
        finite = false;
    } else if (pitch < kPitchLimit && pitch != 0.0) {
        m_X(0) = pitch;
    }
    const double bias = calibration.acc_x_bias();
    if (!std::isfinite(bias)) {
        finite = false;
    } else if (bias != 0.0) {
        m_X(1) = bias;
    }
    const auto& covariance = calibration.covariance();
    if (covariance.size() == 4) {
        const arma::mat stored = {{covariance.Get(0), covariance.Get(1)}, {covariance.Get(2), covariance.Get(3)}};
        if (stored.is_finite()) {
            m_P = stored;
        } else {
            finite = false;
        }
    }
    if (!finite) {
        m_Log.warning("PitchFilter::setCalibration(): non-finite stored values ignored");
    }
}

void PitchFilter::getCalibration(Positioning::Calibration& calibration) {
    Positioning::SpatialDRCalibration& stored = *calibration.mutable_spatial_dr_calibration();
    // Entries are appended, not replaced: a second call on the same message leaves eight, and
    // setCalibration() then ignores the covariance.
    stored.add_covariance(m_P(0, 0));
    stored.add_covariance(m_P(0, 1));
    stored.add_covariance(m_P(1, 0));
    stored.add_covariance(m_P(1, 1));
}

}  // namespace ze::funit::positioning
