/*
 * Copies a dead-reckoning message into a flat record, filling the fields that have no source in
 * the message with kNotSupplied or zero.
 */
#include "Positioning/DeadReckoningConverter.h"

namespace ze::funit::positioning {

void DeadReckoningConverter::toDeadReckoningData(const Positioning::DeadReckoning& message, DeadReckoningData& record) {
    // A missing header or position reads as its default instance: zeros.
    const Base::Position& position = message.position();
    record.timestamp = message.header().timestamp();
    record.longitude = position.longitude();
    record.latitude = position.latitude();
    record.heading = message.heading();
    record.speed = message.speed();
    // An absent altitude reads as 0.0, so exactly 0.0 is recorded as kNotSupplied, while 0.5 or
    // -3.0 passes through.
    record.altitude = position.altitude() == 0.0f ? DeadReckoningData::kNotSupplied : position.altitude();
    record.value_7 = DeadReckoningData::kNotSupplied;
    record.value_8 = DeadReckoningData::kNotSupplied;
    record.yaw_rate = message.yaw_rate();
    record.longitudinal_acceleration = message.longitudinal_acceleration();
    record.lateral_acceleration = message.lateral_acceleration();
    record.value_12 = DeadReckoningData::kNotSupplied;
    record.value_13 = 0;
    record.value_14 = 0;
}

}  // namespace ze::funit::positioning
