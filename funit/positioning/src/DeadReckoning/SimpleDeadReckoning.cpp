/*
 * Provides a dead reckoning variant that takes no corrections from measurements: construction and
 * calibration handling go straight to DeadReckoningBase, and the measure methods do nothing.
 */
#include "DeadReckoning/SimpleDeadReckoning.h"

#include <utility>

namespace ze::funit::positioning {

SimpleDeadReckoning::SimpleDeadReckoning(PersistencyRecommendationCallback callback)
    : DeadReckoningBase(std::move(callback)) {}

SimpleDeadReckoning::SimpleDeadReckoning(PersistencyRecommendationCallback callback, ze::base::os::Clock& clock)
    : DeadReckoningBase(std::move(callback), clock) {}

SimpleDeadReckoning::~SimpleDeadReckoning() = default;

void SimpleDeadReckoning::getCalibration(Positioning::Calibration& out) {
    DeadReckoningBase::getCalibration(out);
}

void SimpleDeadReckoning::applyCalibration() {
    DeadReckoningBase::applyCalibration();
}

// The parameters are unnamed because this and the three methods below discard them; a call changes
// no state and reports nothing.
void SimpleDeadReckoning::measureGnss(double, double, double, double, bool) {}

void SimpleDeadReckoning::measurePositionOffsetY(double, double, double) {}

void SimpleDeadReckoning::measureHeading(double, double) {}

void SimpleDeadReckoning::measureGyroBias(double, double) {}

}  // namespace ze::funit::positioning
