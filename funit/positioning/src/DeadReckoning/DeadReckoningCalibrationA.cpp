#include "DeadReckoning/DeadReckoningCalibrationA.h"

#include <cmath>
#include <utility>

#include "DeadReckoning/KalmanMath.h"
#include "basics/Fatal.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;

constexpr unsigned kCovarianceValues = 36;
// Below it a GNSS heading offset may teach the scales as well (15 degrees).
constexpr double kScaleHeadingOffset = 0.2617993877991494;

// The built-in sigmas, for a stored one that is not finite.
constexpr double kBuiltInSigmas[] = {0.01, 0.1, 1.0, 1.0, 50.0, 50.0};

double squared(double x) {
    return x * x;
}

}  // namespace

DeadReckoningCalibrationA::DeadReckoningCalibrationA(PersistencyRecommendationCallback callback,
                                                     ze::base::os::Clock& clock)
    : DeadReckoningBase(std::move(callback), clock),
      m_SystemNoise(kStates, kStates, arma::fill::zeros),
      m_MeasurementNoise(kStates, 1, arma::fill::zeros),
      m_Measurement(kStates, 1, arma::fill::zeros),
      m_Covariance(kStates, kStates, arma::fill::zeros),
      m_Transition(kStates, kStates, arma::fill::eye),
      m_TmpSystemNoise(kStates, kStates, arma::fill::zeros),
      m_Weighting(kStates, kStates, arma::fill::zeros),
      m_Correction(kStates, arma::fill::zeros) {
    ZE_ASSERT_FATAL_AS(m_SystemNoise.memptr() != nullptr, "m_SystemNoise.mem");
    ZE_ASSERT_FATAL_AS(m_MeasurementNoise.memptr() != nullptr, "m_MeasurementNoise.mem");
    ZE_ASSERT_FATAL_AS(m_Measurement.memptr() != nullptr, "m_Measurement.mem");
    ZE_ASSERT_FATAL_AS(m_Covariance.memptr() != nullptr, "m_Covariance.mem");
    ZE_ASSERT_FATAL_AS(m_Transition.memptr() != nullptr, "m_Transition.mem");
    ZE_ASSERT_FATAL_AS(m_TmpSystemNoise.memptr() != nullptr, "m_TmpSystemNoise.mem");
    ZE_ASSERT_FATAL_AS(m_Weighting.memptr() != nullptr, "m_Weighting.mem");
    ZE_ASSERT_FATAL_AS(m_Correction.memptr() != nullptr, "m_Correction.mem");
}

DeadReckoningCalibrationA::~DeadReckoningCalibrationA() = default;

void DeadReckoningCalibrationA::initCovariance() {
    const double sigmas[kStates] = {
        m_Calibration.gyro_scale_sigma() * kDegToRad,  m_Calibration.gyro_bias_sigma() * kDegToRad,
        m_Calibration.wheel_scale_sigma(),             m_Calibration.heading_offset_sigma() * kDegToRad,
        m_Calibration.position_offset_x_sigma(),       m_Calibration.position_offset_y_sigma()};
    m_Covariance.zeros();
    for (unsigned k = 0; k < kStates; ++k) {
        // A stored sigma that is not a number would leave the filter unable
        // to ever recover from a reset.
        const double builtIn = (k == 0 || k == 1 || k == 3) ? kBuiltInSigmas[k] * kDegToRad : kBuiltInSigmas[k];
        m_Covariance.at(k, k) = squared(std::isfinite(sigmas[k]) ? sigmas[k] : builtIn);
    }
}

void DeadReckoningCalibrationA::applyCalibration() {
    DeadReckoningBase::applyCalibration();
    const Positioning::CalibrationNoise& noise = m_CalibrationNoise;
    const double system[kStates] = {noise.gyro_scale_sigma() * kDegToRad,     noise.gyro_bias_sigma() * kDegToRad,
                                    noise.wheel_scale_sigma(),                noise.heading_offset_sigma() * kDegToRad,
                                    noise.position_offset_x_sigma(),          noise.position_offset_y_sigma()};
    for (unsigned k = 0; k < kStates; ++k) {
        m_SystemNoise.at(k, k) = squared(system[k]);
    }
    m_MeasurementNoise.at(m_GyroScaleIndex) = 0.0;
    m_MeasurementNoise.at(m_GyroBiasIndex) = squared(noise.gyro_bias_noise() * kDegToRad);
    m_MeasurementNoise.at(m_WheelScaleIndex) = 0.0;
    m_MeasurementNoise.at(m_HeadingIndex) = squared(noise.heading_offset_noise() * kDegToRad);
    // Field 15 belongs to state 4 and field 14 to state 5.
    m_MeasurementNoise.at(m_PositionXIndex) = squared(noise.position_offset_x_noise());
    m_MeasurementNoise.at(m_PositionYIndex) = squared(noise.position_offset_y_noise());

    initCovariance();
    if (static_cast<unsigned>(m_Calibration.covariance_size()) == kCovarianceValues) {
        for (unsigned i = 0; i < kStates; ++i) {
            for (unsigned k = 0; k < kStates; ++k) {
                m_Covariance.at(i, k) = m_Calibration.covariance(static_cast<int>(kStates * i + k));
            }
        }
    }
}

void DeadReckoningCalibrationA::getCalibration(Positioning::Calibration& out) {
    DeadReckoningBase::getCalibration(out);
    const arma::mat& p = m_Covariance;
    out.set_gyro_scale_sigma(std::sqrt(p.at(m_GyroScaleIndex, m_GyroScaleIndex)) * kRadToDeg);
    out.set_gyro_bias_sigma(std::sqrt(p.at(m_GyroBiasIndex, m_GyroBiasIndex)) * kRadToDeg);
    out.set_wheel_scale_sigma(std::sqrt(p.at(m_WheelScaleIndex, m_WheelScaleIndex)));
    out.set_heading_offset_sigma(std::sqrt(p.at(m_HeadingIndex, m_HeadingIndex)) * kRadToDeg);
    out.set_position_offset_x_sigma(std::sqrt(p.at(m_PositionXIndex, m_PositionXIndex)));
    out.set_position_offset_y_sigma(std::sqrt(p.at(m_PositionYIndex, m_PositionYIndex)));
    for (unsigned i = 0; i < kStates; ++i) {
        for (unsigned k = 0; k < kStates; ++k) {
            out.add_covariance(p.at(i, k));
        }
    }
}

void DeadReckoningCalibrationA::getCalibrationNoise(Positioning::CalibrationNoise& out) {
    DeadReckoningBase::getCalibrationNoise(out);
    const arma::mat& q = m_SystemNoise;
    out.set_gyro_scale_sigma(std::sqrt(q.at(0, 0)) * kRadToDeg);
    out.set_gyro_bias_sigma(std::sqrt(q.at(1, 1)) * kRadToDeg);
    out.set_wheel_scale_sigma(std::sqrt(q.at(2, 2)));
    out.set_heading_offset_sigma(std::sqrt(q.at(3, 3)) * kRadToDeg);
    out.set_position_offset_x_sigma(std::sqrt(q.at(4, 4)));
    out.set_position_offset_y_sigma(std::sqrt(q.at(5, 5)));
    out.set_gyro_bias_noise(std::sqrt(m_MeasurementNoise.at(m_GyroBiasIndex)) * kRadToDeg);
    out.set_heading_offset_noise(std::sqrt(m_MeasurementNoise.at(m_HeadingIndex)) * kRadToDeg);
    out.set_position_offset_x_noise(std::sqrt(m_MeasurementNoise.at(m_PositionXIndex)));
    out.set_position_offset_y_noise(std::sqrt(m_MeasurementNoise.at(m_PositionYIndex)));
}

bool DeadReckoningCalibrationA::isCalibrationValid(const Positioning::Calibration& calibration) const {
    if (!DeadReckoningBase::isCalibrationValid(calibration)) {
        return false;
    }
    if (static_cast<unsigned>(calibration.covariance_size()) != kCovarianceValues) {
        return true;
    }
    for (const double value : calibration.covariance()) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

void DeadReckoningCalibrationA::measureGnss(double offsetY, double offsetX, double headingOffset,
                                            double noiseFactor, bool holdCalibration) {
    m_Measurement.at(m_PositionYIndex) = offsetY;
    m_Measurement.at(m_PositionXIndex) = offsetX;
    m_Measurement.at(m_HeadingIndex) = headingOffset;
    const unsigned states[] = {m_PositionXIndex, m_PositionYIndex, m_HeadingIndex};
    unsigned flags = std::fabs(headingOffset) < kScaleHeadingOffset ? kWheelScale | kGyroScale : 0;
    if (holdCalibration) {
        flags |= kNoCalibration;
    }
    update(states, headingOffset == 0.0 ? 2 : 3, noiseFactor, flags, 0.0);
}

void DeadReckoningCalibrationA::measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) {
    m_Measurement.at(m_PositionYIndex) = offsetY;
    const unsigned states[] = {m_PositionYIndex};
    update(states, 1, noiseFactor, kNoCalibration | kTowardReference, referenceHeading);
}

void DeadReckoningCalibrationA::measureHeading(double headingOffset, double noiseFactor) {
    m_Measurement.at(m_HeadingIndex) = headingOffset;
    const unsigned states[] = {m_HeadingIndex};
    update(states, 1, noiseFactor, kNoCalibration | kNoPosition, 0.0);
}

void DeadReckoningCalibrationA::measureGyroBias(double bias, double noiseFactor) {
    m_Measurement.at(m_GyroBiasIndex) = bias;
    const unsigned states[] = {m_GyroBiasIndex};
    update(states, 1, noiseFactor, 0, 0.0);
}

void DeadReckoningCalibrationA::update(const unsigned* indices, unsigned count, double noiseFactor, unsigned flags,
                                       double referenceHeading) {
    ZE_ASSERT_FATAL_AS(count <= kStates && (count == 0 || indices != nullptr), "count <= 6");
    m_UpdateEvaluator.beginCorrection(m_Position, m_Heading);

    // Transition over the motion since the last step.
    m_Transition.eye();
    const double turn = std::sin(m_Accumulators.m_HeadingChange * kDegToRad);
    m_Transition.at(m_HeadingIndex, m_GyroScaleIndex) = m_Accumulators.m_RawHeadingChange;
    m_Transition.at(m_HeadingIndex, m_GyroBiasIndex) = m_Accumulators.m_GyroBiasWeight;
    m_Transition.at(m_PositionXIndex, m_WheelScaleIndex) = m_Accumulators.m_RawWheelDistance;
    m_Transition.at(m_PositionXIndex, m_PositionYIndex) = turn;
    m_Transition.at(m_PositionYIndex, m_HeadingIndex) = m_Accumulators.m_UnsignedDistance;
    m_Transition.at(m_PositionYIndex, m_PositionXIndex) = -turn;
    m_Accumulators = Accumulators();

    // Heading and position only drift while driving.
    m_TmpSystemNoise.zeros();
    for (unsigned k = 0; k < kStates; ++k) {
        if (k < m_HeadingIndex || m_Moving) {
            m_TmpSystemNoise.at(k, k) = m_SystemNoise.at(k, k);
        }
    }
    arma::mat::fixed<kStates, kStates> scratch;
    predictCovariance(m_Covariance, m_Transition, m_TmpSystemNoise, scratch);

    m_Weighting.zeros();
    m_Correction.zeros();
    int corrected = 0;
    for (unsigned m = 0; m < count; ++m) {
        const unsigned state = indices[m];
        ZE_ASSERT_FATAL_AS(state < kStates, "state < 6");
        const double variance = m_Covariance.at(state, state) + noiseFactor * m_MeasurementNoise.at(state);
        measureState(m_Covariance, state, variance, m_Measurement.at(state), m_Weighting, m_Correction);
        for (unsigned j = 0; j < kStates; ++j) {
            if (m_Covariance.at(j, j) < 0.0) {
                m_Log.error("negative Covariance, j=%d, value=%f", static_cast<int>(j), m_Covariance.at(j, j));
                m_Covariance.at(j, j) = 0.0;
                ++corrected;
            }
        }
    }
    if (corrected != 0) {
        m_Log.warning("Negative variances corrected (%d)", corrected);
    }

    if (!m_Covariance.is_finite() || !m_Correction.is_finite()) {
        // One overflow or NaN would stay in P, and in everything the
        // corrections touch, for good.
        m_Log.error("Covariance not finite, filter reset");
        initCovariance();
        m_UpdateEvaluator.applyCorrection(m_Position, m_Heading);
        return;
    }

    const bool noCalibration = (flags & (kNoCalibration | kNoPosition)) != 0;
    if (m_AngularVelocitySensorValid && !noCalibration) {
        m_GyroBias += m_Correction.at(m_GyroBiasIndex);
    }
    if (m_Moving) {
        if (!noCalibration) {
            if (m_AngularVelocitySensorValid && (flags & kGyroScale) != 0) {
                m_GyroScale += m_Correction.at(m_GyroScaleIndex);
            }
            if ((flags & kWheelScale) != 0 && ((m_OdoSensorValid && m_OdoPulseValid) || m_ExtSpeedValid)) {
                m_WheelScaleValue += m_Correction.at(m_WheelScaleIndex);
            }
        }
        const double heading = ze::nav::geo::normalizeRadians(m_Heading + m_Correction.at(m_HeadingIndex));
        if ((flags & kTowardReference) == 0) {
            m_Heading = heading;
        } else {
            const double toNew = std::fabs(ze::nav::geo::angleDifference(referenceHeading, heading * kRadToDeg));
            const double toOld = std::fabs(ze::nav::geo::angleDifference(referenceHeading, m_Heading * kRadToDeg));
            if (toNew < toOld) {
                m_Heading = heading;
            }
        }
        if ((flags & kNoPosition) == 0) {
            const double dx = (flags & kTowardReference) != 0 ? 0.0 : m_Correction.at(m_PositionXIndex);
            const double dy = m_Correction.at(m_PositionYIndex);
            const double c = std::cos(m_Heading);
            const double s = std::sin(m_Heading);
            m_Position.moveBy(dy * c + dx * s, dx * c - dy * s);
        }
    }
    m_UpdateEvaluator.applyCorrection(m_Position, m_Heading);
}

}  // namespace ze::funit::positioning
