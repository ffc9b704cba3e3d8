#pragma once

// SimpleDeadReckoning: the dead-reckoning engine without a filter. It
// integrates the sensors with the calibration it is given and learns
// nothing: the measurement hooks do nothing.
//
// Threads: none; the caller's, under the positioning worker's mutex.
//
// Example:
//   SimpleDeadReckoning engine(callback);
//   engine.start(storedState, false);

#include "DeadReckoning/DeadReckoningBase.h"

namespace ze::funit::positioning {

class SimpleDeadReckoning : public DeadReckoningBase {
public:
    explicit SimpleDeadReckoning(PersistencyRecommendationCallback callback);
    SimpleDeadReckoning(PersistencyRecommendationCallback callback, ze::base::os::Clock& clock);
    ~SimpleDeadReckoning() override;

    void getCalibration(Positioning::Calibration& out) override;
    void applyCalibration() override;
    void measureGnss(double offsetY, double offsetX, double headingOffset, double noiseFactor,
                     bool holdCalibration) override;
    void measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) override;
    void measureHeading(double headingOffset, double noiseFactor) override;
    void measureGyroBias(double bias, double noiseFactor) override;
};

}  // namespace ze::funit::positioning
