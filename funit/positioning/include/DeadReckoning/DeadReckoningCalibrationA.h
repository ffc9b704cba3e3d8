#pragma once

// DeadReckoningCalibrationA: the dead-reckoning engine that learns its
// calibration while driving, with a six-state error-state Kalman filter:
// gyroscope scale (0), gyroscope bias (1), wheel scale (2), heading (3),
// position along (4) and across (5, positive to the right) the direction
// of travel. GNSS fixes, map feedback and standstill bias measurements
// arrive through the base's hooks; each step predicts the covariance over
// the motion since the last step (the base's accumulators), makes scalar
// measurements of the listed states and applies the corrections at once,
// so the estimated state is zero again afterwards and only the covariance
// carries over. Sigmas and noise of states 0, 1 and 3 are configured in
// degrees and held in radians; the corrections of states 0 and 1 return to
// the gyroscope scale and bias in degrees.
//
// The covariance travels in the calibration: its diagonal as the sigma
// fields, the whole matrix as 36 values row by row; a stored list of any
// other length restores the diagonal only. A sigma that is not finite
// starts its state with the built-in sigma instead.
//
// Failure paths: a negative variance after a measurement is set to 0 and
// logged; a covariance or correction that is not finite resets the
// covariance to its initial value (error "Covariance not finite, filter
// reset") and applies nothing; a matrix without storage at construction is
// a fatal assertion.
//
// The matrices live in the filter's sources (src/DeadReckoning/
// SixStateFilter.h, on Armadillo), out of this header.
//
// Threads: none; the caller's, under the positioning worker's mutex.
//
// Example:
//   DeadReckoningCalibrationA engine(callback);
//   engine.start(storedState, false);
//   engine.measureGnss(lateral, longitudinal, headingOffsetRad, noiseFactor, false);

#include <memory>

#include "DeadReckoning/DeadReckoningBase.h"
#include "DeadReckoning/IKalmanMeasurement.h"

namespace ze::funit::positioning {

struct SixStateFilter;

class DeadReckoningCalibrationA : public DeadReckoningBase, public IKalmanMeasurement {
public:
    // Bits of update's flags.
    static constexpr unsigned kNoCalibration = 1;     // no bias, scale or wheel correction
    static constexpr unsigned kNoPosition = 2;        // and no position correction
    static constexpr unsigned kWheelScale = 4;        // the wheel scale may change
    static constexpr unsigned kGyroScale = 8;         // the gyroscope scale may change
    static constexpr unsigned kTowardReference = 16;  // heading only toward the reference; no along-track

    explicit DeadReckoningCalibrationA(PersistencyRecommendationCallback callback);
    DeadReckoningCalibrationA(PersistencyRecommendationCallback callback, ze::base::os::Clock& clock);
    ~DeadReckoningCalibrationA() override;

    void getCalibration(Positioning::Calibration& out) override;
    void getCalibrationNoise(Positioning::CalibrationNoise& out) override;
    bool isCalibrationValid(const Positioning::Calibration& calibration) const override;
    void applyCalibration() override;
    void initCovariance() override;
    void measureGnss(double offsetY, double offsetX, double headingOffset, double noiseFactor,
                     bool holdCalibration) override;
    void measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) override;
    void measureHeading(double headingOffset, double noiseFactor) override;
    void measureGyroBias(double bias, double noiseFactor) override;

    void update(const unsigned* indices, unsigned count, double noiseFactor, unsigned flags,
                double referenceHeading) override;

protected:
    // The filter's matrices, for the probe of the tests.
    SixStateFilter& filter() { return *m_Filter; }
    const SixStateFilter& filter() const { return *m_Filter; }

private:
    const std::unique_ptr<SixStateFilter> m_Filter;
};

}  // namespace ze::funit::positioning
