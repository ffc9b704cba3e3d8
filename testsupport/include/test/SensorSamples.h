#pragma once

// Sensor samples written in one expression, for the tests of whatever takes
// them: a header with the time stamp and the valid status, and the sample's
// own values in the units of its message (milli-g, milli-degrees per second,
// m/s, pulses). Needs the Sensors schema (link a library that carries it).
//
// Threads: none of its own.
//
// Example:
//   filter.setAcceleration(ze::test::accelerationSample(1000, 0, 0, 1000));
//   filter.setAngularVelocity(ze::test::angularVelocitySample(1000, 0, 0, 5000));

#include <cstdint>

#include "positioning/Sensors.pb.h"

namespace ze::test {

inline Base::Header validHeader(uint32_t ms) {
    Base::Header header;
    header.set_timestamp(ms);
    header.set_status(Base::STATUS_VALID);
    return header;
}

inline Sensors::Acceleration accelerationSample(uint32_t ms, int32_t x, int32_t y, int32_t z) {
    Sensors::Acceleration sample;
    *sample.mutable_header() = validHeader(ms);
    sample.set_x(x);
    sample.set_y(y);
    sample.set_z(z);
    return sample;
}

inline Sensors::AngularVelocity angularVelocitySample(uint32_t ms, int32_t x, int32_t y, int32_t z) {
    Sensors::AngularVelocity sample;
    *sample.mutable_header() = validHeader(ms);
    sample.set_x(x);
    sample.set_y(y);
    sample.set_z(z);
    return sample;
}

inline Sensors::ExtSpeed extSpeedSample(uint32_t ms, float speed, bool reverse = false) {
    Sensors::ExtSpeed sample;
    *sample.mutable_header() = validHeader(ms);
    sample.set_speed(speed);
    sample.set_reverse(reverse);
    return sample;
}

// wheel_1, the wheel the dead reckoning counts.
inline Sensors::Odometer odometerSample(uint32_t ms, uint32_t pulses, bool reverse = false) {
    Sensors::Odometer sample;
    *sample.mutable_header() = validHeader(ms);
    sample.mutable_wheel_1()->set_pulses(pulses);
    sample.mutable_wheel_1()->set_reverse(reverse);
    return sample;
}

}  // namespace ze::test
