#pragma once

// PitchFilter: a two-state Kalman filter of the road pitch (state 0, degrees,
// positive nose down) and the accelerometer's longitudinal bias (state 1,
// m/s^2). It knows no sensors: its owner (the pitch calculator) predicts it
// once per accelerometer sample and hands it innovations, each the current
// estimate of one component minus a measurement of it.
//
// Both states are a random walk (the transition stays the identity): each
// prediction adds 0.001 to the pitch variance and 1e-6 to the bias variance.
// A correction moves only the measured component, while the covariance takes
// the full update. Pitch measurements weigh with variance 1, bias
// measurements with 1000.
//
// Failure paths: checkPlausibility() answers false (with a DEBUG line per
// bad entry) for a negative or non-finite variance, and the owner resets the
// filter. A correction whose innovation variance is 0 or not finite (only a
// broken covariance gives one) is skipped, state and covariance unchanged,
// with a DEBUG line; the plausibility check then sees the broken variance.
// A component index beyond 1 is Armadillo's out-of-bounds error (thrown).
//
// Threads: none; the owner's thread, no lock.
//
// Example:
//   PitchFilter filter;
//   filter.predict();
//   const arma::vec state = filter.update(pitch - measuredPitch, PitchFilter::kPitch);
//   if (!filter.checkPlausibility()) { filter.reset(); }

#include <armadillo>

#include "basics/NoCopy.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

class PitchFilter : private ze::base::basics::NoCopy {
public:
    static constexpr unsigned kPitch = 0;
    static constexpr unsigned kBias = 1;

    PitchFilter();
    virtual ~PitchFilter();

    virtual void reset();
    // The state after one prediction step.
    virtual arma::vec predict();
    // `value` = current estimate of component `index` minus its measurement;
    // answers the corrected state.
    virtual arma::vec update(double value, unsigned index);
    virtual bool checkPlausibility();
    // Takes a stored pitch below 90 degrees and not 0, a stored bias not 0,
    // and a covariance of exactly four entries (row order) that are all
    // finite; each value that fails stays as it was.
    virtual void setCalibration(const Positioning::SpatialDRCalibration& calibration);
    // Appends the covariance in row order to spatial_dr_calibration (created
    // when absent); pitch and bias are the owner's to write.
    virtual void getCalibration(Positioning::Calibration& calibration);

    const arma::vec& getState() const { return m_X; }
    const arma::mat& getCovariance() const { return m_P; }

private:
    ze::base::log::ContextStandard m_Log;
    arma::vec m_X;  // 2x1
    arma::mat m_F;  // 2x2
    arma::mat m_P;  // 2x2
    arma::mat m_Q;  // 2x2
    arma::mat m_R;  // 2x2, diagonal used
    arma::mat m_G;  // 2x2, gain rows
    arma::vec m_C;  // 2x1, covariance column
    arma::rowvec m_Gain;  // 1x2
};

}  // namespace ze::funit::positioning
