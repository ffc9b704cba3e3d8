#pragma once

// IKalmanMeasurement: one step of a Kalman filter: a time update followed
// by scalar measurements of the listed states, in list order, whose
// corrections are applied at once.
//
// Threads: the owner's.
//
// Example:
//   const unsigned states[] = {4, 5, 3};
//   filter.update(states, 3, noiseFactor, 0, 0.0);

namespace ze::funit::positioning {

class IKalmanMeasurement {
public:
    virtual ~IKalmanMeasurement();

    // noiseFactor scales the base measurement variance; flags and the
    // reference heading (degrees) steer which corrections are applied.
    virtual void update(const unsigned* indices, unsigned count, double noiseFactor, unsigned flags,
                        double referenceHeading) = 0;
};

}  // namespace ze::funit::positioning
