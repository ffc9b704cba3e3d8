/*
 * Corrects the engine's heading, position and sensor calibration with a six-state Kalman filter
 * over gyro scale, gyro bias, wheel scale, heading offset and the two position offsets. Each
 * measure method stores its values in m_Measurement and calls update, which predicts the
 * covariance over the motion accumulated since the last step, takes in the measurements one by one
 * and writes the corrections to the shared EngineState. applyCalibration loads the noise and
 * covariance that update works with, and getCalibration exports the learnt covariance again.
 * Angles are radians inside the filter but degrees in the stored messages, so they are converted
 * on the way in and out.
 */
#include "DeadReckoning/DeadReckoningCalibrationA.h"

#include <cmath>
#include <utility>

#include "DeadReckoning/EngineState.h"
#include "DeadReckoning/KalmanMath.h"
#include "DeadReckoning/SixStateFilter.h"
#include "basics/Fatal.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;

constexpr unsigned kStates = SixStateFilter::kStates;
// Six rows of six values. A stored covariance of another length is not loaded.
constexpr unsigned kCovarianceValues = 36;
// Below it a GNSS heading offset may teach the scales as well (15 degrees).
constexpr double kScaleHeadingOffset = 0.2617993877991494;

// The built-in sigmas, for a stored one that is not finite.
constexpr double kBuiltInSigmas[] = {0.01, 0.1, 1.0, 1.0, 50.0, 50.0};

double squared(double x) {
    return x * x;
}

}  // namespace

DeadReckoningCalibrationA::DeadReckoningCalibrationA(PersistencyRecommendationCallback callback)
    : DeadReckoningCalibrationA(std::move(callback), ze::base::os::Clock::current()) {}

DeadReckoningCalibrationA::DeadReckoningCalibrationA(PersistencyRecommendationCallback callback,
                                                     ze::base::os::Clock& clock)
    : DeadReckoningBase(std::move(callback), clock), m_Filter(std::make_unique<SixStateFilter>()) {
    // Armadillo's at() does no bounds check, so a matrix without storage has to be caught here,
    // before the first element access.
    ZE_ASSERT_FATAL_AS(m_Filter->m_SystemNoise.memptr() != nullptr, "m_SystemNoise.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_MeasurementNoise.memptr() != nullptr, "m_MeasurementNoise.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_Measurement.memptr() != nullptr, "m_Measurement.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_Covariance.memptr() != nullptr, "m_Covariance.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_Transition.memptr() != nullptr, "m_Transition.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_TmpSystemNoise.memptr() != nullptr, "m_TmpSystemNoise.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_Weighting.memptr() != nullptr, "m_Weighting.mem");
    ZE_ASSERT_FATAL_AS(m_Filter->m_Correction.memptr() != nullptr, "m_Correction.mem");
}

// Defined in this file because unique_ptr needs the complete SixStateFilter type to delete it.
DeadReckoningCalibrationA::~DeadReckoningCalibrationA() = default;

// Builds a purely diagonal covariance from the sigmas of the current calibration. applyCalibration
// uses it as the starting point, and update falls back to it when the filter has become
// non-finite.
void DeadReckoningCalibrationA::initCovariance() {
    const Positioning::Calibration& c = state().m_Calibration.m_Current;
    SixStateFilter& f = *m_Filter;
    // The order must match the state indices, since the loop below writes entry k to diagonal
    // element k. Only the three angular sigmas are converted.
    const double sigmas[kStates] = {
        c.gyro_scale_sigma() * kDegToRad,     c.gyro_bias_sigma() * kDegToRad, c.wheel_scale_sigma(),
        c.heading_offset_sigma() * kDegToRad, c.position_offset_x_sigma(),     c.position_offset_y_sigma()};
    // Clears correlations as well, so no NaN off the diagonal survives a reset.
    f.m_Covariance.zeros();
    for (unsigned k = 0; k < kStates; ++k) {
        // A stored sigma that is not a number would leave the filter unable
        // to ever recover from a reset.
        const double builtIn = (k == 0 || k == 1 || k == 3) ? kBuiltInSigmas[k] * kDegToRad : kBuiltInSigmas[k];
        // A NaN sigma for position X becomes 50 * 50 = 2500. For the gyro bias the built-in 0.1
        // degrees is first converted to about 0.00175 rad and then squared.
        f.m_Covariance.at(k, k) = squared(std::isfinite(sigmas[k]) ? sigmas[k] : builtIn);
    }
}

// Loads the filter in a fixed order: base calibration, noise, diagonal covariance, then the full
// stored covariance if there is one.
void DeadReckoningCalibrationA::applyCalibration() {
    DeadReckoningBase::applyCalibration();
    const EngineCalibration& calibration = state().m_Calibration;
    SixStateFilter& f = *m_Filter;
    const Positioning::CalibrationNoise& noise = calibration.m_Noise;
    const double system[kStates] = {noise.gyro_scale_sigma() * kDegToRad,     noise.gyro_bias_sigma() * kDegToRad,
                                    noise.wheel_scale_sigma(),                noise.heading_offset_sigma() * kDegToRad,
                                    noise.position_offset_x_sigma(),          noise.position_offset_y_sigma()};
    for (unsigned k = 0; k < kStates; ++k) {
        f.m_SystemNoise.at(k, k) = squared(system[k]);
    }
    // Gyro scale and wheel scale are never measured directly, so their noise is zero. They are
    // learnt only through their correlation with heading and position.
    f.m_MeasurementNoise.at(kGyroScaleIndex) = 0.0;
    f.m_MeasurementNoise.at(kGyroBiasIndex) = squared(noise.gyro_bias_noise() * kDegToRad);
    f.m_MeasurementNoise.at(kWheelScaleIndex) = 0.0;
    f.m_MeasurementNoise.at(kHeadingIndex) = squared(noise.heading_offset_noise() * kDegToRad);
    // Field 15 belongs to state 4 and field 14 to state 5.
    f.m_MeasurementNoise.at(kPositionXIndex) = squared(noise.position_offset_x_noise());
    f.m_MeasurementNoise.at(kPositionYIndex) = squared(noise.position_offset_y_noise());

    // Must come before the full matrix is read: it leaves a usable covariance when no complete one
    // is stored, and would wipe the stored one if it ran afterwards.
    initCovariance();
    if (static_cast<unsigned>(calibration.m_Current.covariance_size()) == kCovarianceValues) {
        for (unsigned i = 0; i < kStates; ++i) {
            for (unsigned k = 0; k < kStates; ++k) {
                // Row by row, in the order getCalibration writes: row 3, column 1 is value 6 * 3 +
                // 1 = 19.
                f.m_Covariance.at(i, k) = calibration.m_Current.covariance(static_cast<int>(kStates * i + k));
            }
        }
    }
}

// Reports sigmas as roots of the variances. These roots are real because update raises negative
// diagonal values to zero.
void DeadReckoningCalibrationA::getCalibration(Positioning::Calibration& out) {
    DeadReckoningBase::getCalibration(out);
    const arma::mat& p = m_Filter->m_Covariance;
    out.set_gyro_scale_sigma(std::sqrt(p.at(kGyroScaleIndex, kGyroScaleIndex)) * kRadToDeg);
    out.set_gyro_bias_sigma(std::sqrt(p.at(kGyroBiasIndex, kGyroBiasIndex)) * kRadToDeg);
    out.set_wheel_scale_sigma(std::sqrt(p.at(kWheelScaleIndex, kWheelScaleIndex)));
    out.set_heading_offset_sigma(std::sqrt(p.at(kHeadingIndex, kHeadingIndex)) * kRadToDeg);
    out.set_position_offset_x_sigma(std::sqrt(p.at(kPositionXIndex, kPositionXIndex)));
    out.set_position_offset_y_sigma(std::sqrt(p.at(kPositionYIndex, kPositionYIndex)));
    for (unsigned i = 0; i < kStates; ++i) {
        for (unsigned k = 0; k < kStates; ++k) {
            // This appends. If the list already held values here, it would grow past 36 and
            // applyCalibration would then ignore it.
            out.add_covariance(p.at(i, k));
        }
    }
}

// Reverses the conversions of applyCalibration: variances become sigmas and radians become
// degrees.
void DeadReckoningCalibrationA::getCalibrationNoise(Positioning::CalibrationNoise& out) {
    DeadReckoningBase::getCalibrationNoise(out);
    const SixStateFilter& f = *m_Filter;
    const arma::mat& q = f.m_SystemNoise;
    out.set_gyro_scale_sigma(std::sqrt(q.at(0, 0)) * kRadToDeg);
    out.set_gyro_bias_sigma(std::sqrt(q.at(1, 1)) * kRadToDeg);
    out.set_wheel_scale_sigma(std::sqrt(q.at(2, 2)));
    out.set_heading_offset_sigma(std::sqrt(q.at(3, 3)) * kRadToDeg);
    out.set_position_offset_x_sigma(std::sqrt(q.at(4, 4)));
    out.set_position_offset_y_sigma(std::sqrt(q.at(5, 5)));
    out.set_gyro_bias_noise(std::sqrt(f.m_MeasurementNoise.at(kGyroBiasIndex)) * kRadToDeg);
    out.set_heading_offset_noise(std::sqrt(f.m_MeasurementNoise.at(kHeadingIndex)) * kRadToDeg);
    out.set_position_offset_x_noise(std::sqrt(f.m_MeasurementNoise.at(kPositionXIndex)));
    out.set_position_offset_y_noise(std::sqrt(f.m_MeasurementNoise.at(kPositionYIndex)));
}

bool DeadReckoningCalibrationA::isCalibrationValid(const Positioning::Calibration& calibration) const {
    if (!DeadReckoningBase::isCalibrationValid(calibration)) {
        return false;
    }
    // An incomplete covariance does not make the calibration invalid, since applyCalibration then
    // keeps the diagonal one. Only a full set is checked, and a single non-finite value in it
    // rejects the whole calibration.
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

// Takes the heading offset in radians. An offset of exactly zero means that no heading is
// measured.
void DeadReckoningCalibrationA::measureGnss(double offsetY, double offsetX, double headingOffset,
                                            double noiseFactor, bool holdCalibration) {
    SixStateFilter& f = *m_Filter;
    f.m_Measurement.at(kPositionYIndex) = offsetY;
    f.m_Measurement.at(kPositionXIndex) = offsetX;
    f.m_Measurement.at(kHeadingIndex) = headingOffset;
    // Heading must stay last, because a count of 2 is how it is left out.
    const unsigned states[] = {kPositionXIndex, kPositionYIndex, kHeadingIndex};
    // An offset of 0.1 rad, about 5.7 degrees, lets the scales learn. With 0.3 rad, about 17
    // degrees, they stay as they are, while the gyro bias may still change.
    unsigned flags = std::fabs(headingOffset) < kScaleHeadingOffset ? kWheelScale | kGyroScale : 0;
    if (holdCalibration) {
        flags |= kNoCalibration;
    }
    update(states, headingOffset == 0.0 ? 2 : 3, noiseFactor, flags, 0.0);
}

// Corrects the Y offset only. Calibration stays frozen, the X correction is dropped, and the
// heading moves only if that brings it closer to referenceHeading, which is in degrees.
void DeadReckoningCalibrationA::measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) {
    SixStateFilter& f = *m_Filter;
    f.m_Measurement.at(kPositionYIndex) = offsetY;
    const unsigned states[] = {kPositionYIndex};
    update(states, 1, noiseFactor, kNoCalibration | kTowardReference, referenceHeading);
}

// Takes radians and leaves position and calibration alone. As update changes the heading only
// while moving, a call at standstill leaves the engine's heading as it was.
void DeadReckoningCalibrationA::measureHeading(double headingOffset, double noiseFactor) {
    SixStateFilter& f = *m_Filter;
    f.m_Measurement.at(kHeadingIndex) = headingOffset;
    const unsigned states[] = {kHeadingIndex};
    update(states, 1, noiseFactor, kNoCalibration | kNoPosition, 0.0);
}

// Passes no flags, so the scales stay fixed. The bias can be learnt at standstill too, and while
// moving the heading and position follow through their correlations.
void DeadReckoningCalibrationA::measureGyroBias(double bias, double noiseFactor) {
    SixStateFilter& f = *m_Filter;
    // The mean rotation per sample, in the state's radians.
    f.m_Measurement.at(kGyroBiasIndex) = bias * kDegToRad;
    const unsigned states[] = {kGyroBiasIndex};
    update(states, 1, noiseFactor, 0, 0.0);
}

// Runs one predict and correct step for the states listed in indices. The matching m_Measurement
// entries must be set beforehand. A count of zero is allowed, even with a null pointer, and leaves
// only the prediction.
void DeadReckoningCalibrationA::update(const unsigned* indices, unsigned count, double noiseFactor, unsigned flags,
                                       double referenceHeading) {
    ZE_ASSERT_FATAL_AS(count <= kStates && (count == 0 || indices != nullptr), "count <= 6");
    EngineState& engine = state();
    EngineCalibration& calibration = engine.m_Calibration;
    MotionState& motion = engine.m_Motion;
    const SensorIntake& sensors = engine.m_Sensors;
    UpdateEvaluator& evaluator = engine.m_Gnss.m_UpdateEvaluator;
    ze::base::log::Context& log = engine.m_Log;
    SixStateFilter& f = *m_Filter;
    // Opens a bracket around the pose before the correction. Every return below has to close it
    // with applyCorrection.
    evaluator.beginCorrection(motion.m_Position, motion.m_Heading);

    // Transition over the motion since the last step: the identity but for
    // what the motion couples into heading and position.
    const double turn = std::sin(motion.m_Accumulators.m_HeadingChange * kDegToRad);
    // X lies along the direction of travel, where a wheel scale error grows with distance. Y lies
    // across it, where a heading error does. The turn entries carry one offset into the other:
    // after a turn of 2 degrees, sin is about 0.035, so 10 m in Y add about 0.35 m to X.
    const Coupling couplings[] = {
        {kHeadingIndex, kGyroScaleIndex, motion.m_Accumulators.m_RawHeadingChange},
        {kHeadingIndex, kGyroBiasIndex, motion.m_Accumulators.m_GyroBiasWeight},
        {kPositionXIndex, kWheelScaleIndex, motion.m_Accumulators.m_RawWheelDistance},
        {kPositionXIndex, kPositionYIndex, turn},
        {kPositionYIndex, kHeadingIndex, motion.m_Accumulators.m_UnsignedDistance},
        {kPositionYIndex, kPositionXIndex, -turn},
    };
    f.m_Transition.eye();
    for (const Coupling& c : couplings) {
        f.m_Transition.at(c.m_Row, c.m_Column) = c.m_Value;
    }
    // Cleared only after the couplings have taken their values. Earlier, the motion would be lost;
    // without it, the next step would count the same motion twice.
    motion.m_Accumulators = MotionState::Accumulators();

    // Heading and position only drift while driving.
    f.m_TmpSystemNoise.zeros();
    for (unsigned k = 0; k < kStates; ++k) {
        // The first three states, the scales and the bias, receive their noise even at standstill.
        if (k < kHeadingIndex || motion.m_Moving) {
            f.m_TmpSystemNoise.at(k, k) = f.m_SystemNoise.at(k, k);
        }
    }
    predictCovariance(f.m_Covariance, couplings, sizeof(couplings) / sizeof(couplings[0]), f.m_TmpSystemNoise);

    f.m_Weighting.zeros();
    f.m_Correction.zeros();
    int corrected = 0;
    for (unsigned m = 0; m < count; ++m) {
        const unsigned state = indices[m];
        ZE_ASSERT_FATAL_AS(state < kStates, "state < 6");
        // Read afresh for each measurement, because the one before has already changed the
        // covariance. A variance of 25 with noise 9 and factor 4 gives 25 + 36 = 61, so a larger
        // factor makes the measurement count for less.
        const double variance = f.m_Covariance.at(state, state) + noiseFactor * f.m_MeasurementNoise.at(state);
        measureState(f.m_Covariance, state, variance, f.m_Measurement.at(state), f.m_Weighting, f.m_Correction);
        for (unsigned j = 0; j < kStates; ++j) {
            // Checked after each measurement, since the next one reads this diagonal. A NaN is not
            // below zero and passes on to the finite check after the loop.
            if (f.m_Covariance.at(j, j) < 0.0) {
                log.error("negative Covariance, j=%d, value=%f", static_cast<int>(j), f.m_Covariance.at(j, j));
                f.m_Covariance.at(j, j) = 0.0;
                ++corrected;
            }
        }
    }
    if (corrected != 0) {
        log.warning("Negative variances corrected (%d)", corrected);
    }

    // Stands before the first write to the engine, so a bad step changes neither pose nor
    // calibration. The accumulated motion is used up all the same.
    if (!f.m_Covariance.is_finite() || !f.m_Correction.is_finite()) {
        // One overflow or NaN would stay in P, and in everything the
        // corrections touch, for good.
        log.error("Covariance not finite, filter reset");
        initCovariance();
        evaluator.applyCorrection(motion.m_Position, motion.m_Heading);
        return;
    }

    const bool noCalibration = (flags & (kNoCalibration | kNoPosition)) != 0;
    // Outside the moving test, so the bias can also be corrected while the vehicle stands.
    if (sensors.m_AngularVelocitySensorValid && !noCalibration) {
        calibration.m_GyroBias += f.m_Correction.at(kGyroBiasIndex) * kGyroBiasPerState;
    }
    if (motion.m_Moving) {
        if (!noCalibration) {
            if (sensors.m_AngularVelocitySensorValid && (flags & kGyroScale) != 0) {
                calibration.m_GyroScale += f.m_Correction.at(kGyroScaleIndex) * kGyroScalePerState;
            }
            // The wheel scale learns only with a working speed source: either sensor and pulses
            // both valid, or a valid external speed.
            if ((flags & kWheelScale) != 0 &&
                ((sensors.m_OdoSensorValid && sensors.m_OdoPulseValid) || sensors.m_ExtSpeedValid)) {
                calibration.m_WheelScaleValue += f.m_Correction.at(kWheelScaleIndex);
            }
        }
        const double heading = ze::nav::geo::normalizeRadians(motion.m_Heading + f.m_Correction.at(kHeadingIndex));
        if ((flags & kTowardReference) == 0) {
            motion.m_Heading = heading;
        } else {
            const double toNew = std::fabs(ze::nav::geo::angleDifference(referenceHeading, heading * kRadToDeg));
            const double toOld =
                std::fabs(ze::nav::geo::angleDifference(referenceHeading, motion.m_Heading * kRadToDeg));
            // With reference 90 and current heading 85, a new heading of 88 is taken, as 2 is less
            // than 5. A new one of 96 is 6 away, so 85 stays. A tie keeps the old heading too.
            if (toNew < toOld) {
                motion.m_Heading = heading;
            }
        }
        if ((flags & kNoPosition) == 0) {
            const double dx = (flags & kTowardReference) != 0 ? 0.0 : f.m_Correction.at(kPositionXIndex);
            const double dy = f.m_Correction.at(kPositionYIndex);
            // Uses the heading just corrected, so the offsets are turned by the new direction. At
            // heading 0 moveBy receives (dy, dx), at 90 degrees (dx, -dy).
            const double c = std::cos(motion.m_Heading);
            const double s = std::sin(motion.m_Heading);
            motion.m_Position.moveBy(dy * c + dx * s, dx * c - dy * s);
        }
    }
    evaluator.applyCorrection(motion.m_Position, motion.m_Heading);
}

}  // namespace ze::funit::positioning
