#pragma once

// DeadReckoningConverter: a Positioning.DeadReckoning result as the flat
// DeadReckoningData record. Every field of the record is written: header
// timestamp (0 without header), longitude and latitude (0 without
// position), heading, speed, yaw rate and the two accelerations as they are
// (floats widened to double, the speed kept a float), the altitude, or
// kNotSupplied when it is 0 or there is no position; value_7, value_8 and
// value_12 always kNotSupplied, value_13 and value_14 always 0.
//
// Stateless; any thread.
//
// Example:
//   DeadReckoningData record;
//   DeadReckoningConverter::toDeadReckoningData(message, record);

#include "Positioning/DeadReckoningData.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

class DeadReckoningConverter {
public:
    DeadReckoningConverter() = delete;

    static void toDeadReckoningData(const Positioning::DeadReckoning& message, DeadReckoningData& record);
};

}  // namespace ze::funit::positioning
