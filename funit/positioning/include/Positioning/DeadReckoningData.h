#pragma once

// DeadReckoningData: the flat record of one published positioning result,
// plain numbers for the positioning manager's subscribers (its
// DeadReckoning interface names this type as its DeadReckoningData).
// Values the positioning does not supply carry kNotSupplied. A
// default-constructed record is all zeros, what a subscriber receives
// before the first result. DeadReckoningConverter fills it.
//
// Threads: a value; copied freely.
//
// Example:
//   DeadReckoningData record;
//   DeadReckoningConverter::toDeadReckoningData(result.dead_reckoning(), record);

#include <cstdint>

namespace ze::funit::positioning {

struct DeadReckoningData {
    static constexpr double kNotSupplied = -999.0;

    uint32_t timestamp = 0;  // ms
    double longitude = 0.0;  // degrees
    double latitude = 0.0;   // degrees
    double heading = 0.0;    // degrees
    float speed = 0.0f;      // km/h
    double altitude = 0.0;   // m
    double value_7 = 0.0;
    double value_8 = 0.0;
    double yaw_rate = 0.0;  // degrees per second
    double longitudinal_acceleration = 0.0;
    double lateral_acceleration = 0.0;
    double value_12 = 0.0;
    uint64_t value_13 = 0;
    uint64_t value_14 = 0;
};

}  // namespace ze::funit::positioning
