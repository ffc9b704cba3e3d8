/*
 * Copies host samples field by field into protobuf messages. Each public converter passes one
 * lambda to converted, which runs it and turns an allocation failure into false. The lambdas
 * obtain sub-messages through the mutable_ accessors and leave the repeated parts to fillHeader,
 * fillPosition and fillWheel, so the filtering of status codes and the narrowing of altitudes each
 * sit in one place. Nothing is cleared first and nothing is rolled back.
 */
#include "mgr/pos/IfSensors.h"

#include <cmath>
#include <limits>
#include <new>

#include "positioning/Sensors.pb.h"

namespace ze::mgr::pos {

namespace sdk = ze::sdk::com::vossen::druvel::pos;

namespace {

// Both bounds are tested on the plain integer before the cast, so no enum value outside the named
// range is ever formed: 4 stays 4, while 5 and -1 become unset.
Base::Status statusOf(int32_t status) {
    return status >= Base::STATUS_VALID && status <= Base::STATUS_HOST_4 ? static_cast<Base::Status>(status)
                                                                         : Base::STATUS_UNSET;
}

// The same filter for fix types, with 3 as the upper bound: 3 is a 3D fix, 4 becomes unset.
Sensors::GpsBase::FixType fixTypeOf(int32_t fixType) {
    return fixType >= Sensors::GpsBase::FIX_TYPE_NO_FIX && fixType <= Sensors::GpsBase::FIX_TYPE_3D
               ? static_cast<Sensors::GpsBase::FixType>(fixType)
               : Sensors::GpsBase::FIX_TYPE_UNSET;
}

// Timestamp and counter pass unchanged; only the status is filtered. The header itself is created
// by the caller, through mutable_header where it is a sub-message.
void fillHeader(const sdk::SampleHeader& header, Base::Header& target) {
    target.set_timestamp(header.timestamp);
    target.set_counter(header.counter);
    target.set_status(statusOf(header.status));
}

void fillPosition(const sdk::SamplePosition& position, Base::Position& target) {
    target.set_latitude(position.latitude);
    target.set_longitude(position.longitude);
    // Latitude and longitude keep double precision; altitude is the one coordinate the message
    // holds as a float.
    target.set_altitude(narrowToFloat(position.altitude));
}

void fillWheel(const sdk::WheelSample& wheel, Sensors::Wheel& target) {
    target.set_pulses(wheel.pulses);
    target.set_reverse(wheel.reverse);
}

// The messages allocate their sub-messages with new: running out of memory
// is the one way a conversion fails.
template <class Fill>
bool converted(Fill&& fill) {
    // Only std::bad_alloc becomes false. Any other exception passes through to the caller.
    try {
        fill();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

float narrowToFloat(double value) {
    // Half a unit in the last place above the largest float: from here on
    // round-to-nearest gives infinity, below it the largest float.
    constexpr double kRoundsToInfinity = 0x1p128 - 0x1p103;
    constexpr float kLargest = std::numeric_limits<float>::max();
    // Must come first: every comparison with NaN is false, so it would otherwise fall through to
    // the cast. The result is a fixed quiet NaN; sign and payload of the input are not kept.
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (value > kLargest) {
        return value >= kRoundsToInfinity ? std::numeric_limits<float>::infinity() : kLargest;
    }
    if (value < -kLargest) {
        return value <= -kRoundsToInfinity ? -std::numeric_limits<float>::infinity() : -kLargest;
    }
    // Here the value lies within the float range, both ends included, so the cast is defined. It
    // also keeps the sign of -0.0 and handles values too small for a normal float.
    return static_cast<float>(value);
}

bool convertHeader(const sdk::SampleHeader& header, Base::Header& target) {
    return converted([&] { fillHeader(header, target); });
}

bool convertPosition(const sdk::SamplePosition& position, Base::Position& target) {
    return converted([&] { fillPosition(position, target); });
}

bool convertAcceleration(const sdk::AccelerationSample& sample, Positioning::SensorData& target) {
    return converted([&] {
        Sensors::Acceleration& out = *target.mutable_acceleration();
        fillHeader(sample.header, *out.mutable_header());
        out.set_x(sample.x);
        out.set_y(sample.y);
        out.set_z(sample.z);
        out.set_value_5(sample.value_5);
        out.set_origin(Sensors::ORIGIN_HOST_SDK);
    });
}

bool convertAngularVelocity(const sdk::AngularVelocitySample& sample, Positioning::SensorData& target) {
    return converted([&] {
        Sensors::AngularVelocity& out = *target.mutable_angular_velocity();
        fillHeader(sample.header, *out.mutable_header());
        // The setters go by name, so their order has no effect; it follows the host's record,
        // which has the z rate first.
        out.set_z(sample.z);
        out.set_x(sample.x);
        out.set_y(sample.y);
        out.set_value_5(sample.value_5);
        out.set_origin(Sensors::ORIGIN_HOST_SDK);
    });
}

bool convertOdometer(const sdk::OdometerSample& sample, Positioning::SensorData& target) {
    return converted([&] {
        Sensors::Odometer& out = *target.mutable_odometer();
        fillHeader(sample.header, *out.mutable_header());
        // Calling mutable_wheel_1 makes the wheel present even if both its values are zero.
        // Skipping wheels at rest would make them look absent to a reader of the message.
        fillWheel(sample.wheel_1, *out.mutable_wheel_1());
        fillWheel(sample.wheel_2, *out.mutable_wheel_2());
        fillWheel(sample.wheel_3, *out.mutable_wheel_3());
        fillWheel(sample.wheel_4, *out.mutable_wheel_4());
        out.set_origin(Sensors::ORIGIN_HOST_SDK);
    });
}

bool convertGps(const sdk::GpsSample& sample, Positioning::SensorData& target) {
    return converted([&] {
        Sensors::Gps& out = *target.mutable_gps();
        fillHeader(sample.header, *out.mutable_header());
        Sensors::GpsBase& base = *out.mutable_gps_base();
        base.set_fix_type(fixTypeOf(sample.fix_type));
        // The date and time are created and copied without a range check, so a sample without a
        // time still yields a present date_time, with zeros.
        Base::DateTime& time = *base.mutable_date_time();
        time.set_year(sample.year);
        time.set_month(sample.month);
        time.set_day(sample.day);
        time.set_hour(sample.hour);
        time.set_minute(sample.minute);
        time.set_second(sample.second);
        time.set_millisecond(sample.millisecond);
        fillPosition(sample.position, *base.mutable_position());
        base.set_value_3(sample.value_3);
        base.set_value_4(sample.value_4);
        base.set_fix_timestamp(sample.fix_timestamp);
        base.set_speed(sample.speed);
        base.set_heading(sample.heading);
        base.set_velocity_north(sample.velocity_north);
        base.set_velocity_east(sample.velocity_east);
        base.set_velocity_down(sample.velocity_down);
        // Written explicitly, so a target that is filled again does not keep an earlier value in
        // this field.
        base.set_enum_15(Sensors::GpsBase::ENUM_15_UNSET);
        out.set_origin(Sensors::ORIGIN_HOST_SDK);
    });
}

// Writes straight into the target, which is itself the dead-reckoning message. Unlike the sensor
// converters it sets no origin.
bool convertDeadReckoning(const sdk::DeadReckoningSample& sample, Positioning::DeadReckoning& target) {
    return converted([&] {
        fillHeader(sample.header, *target.mutable_header());
        fillPosition(sample.position, *target.mutable_position());
        target.set_speed(sample.speed);
        target.set_heading(sample.heading);
        target.set_distance(sample.distance);
        target.set_pitch(sample.pitch);
        target.set_longitudinal_acceleration(sample.longitudinal_acceleration);
        target.set_yaw_rate(sample.yaw_rate);
        target.set_lateral_acceleration(sample.lateral_acceleration);
    });
}

}  // namespace ze::mgr::pos
