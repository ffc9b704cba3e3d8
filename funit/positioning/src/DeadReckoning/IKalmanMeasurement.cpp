/*
 * Defines the IKalmanMeasurement destructor out of line, in this one translation unit.
 */
#include "DeadReckoning/IKalmanMeasurement.h"

namespace ze::funit::positioning {

IKalmanMeasurement::~IKalmanMeasurement() = default;

}  // namespace ze::funit::positioning
