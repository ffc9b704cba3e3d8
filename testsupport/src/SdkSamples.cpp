/*
 * Copies sensor messages field by field into the SDK's plain sample structs and hands them to an
 * SDK sensor target. Values are passed on without scaling or range checks, and enum values become
 * plain integers. One function per sensor kind does the copying, and sendToSdk() picks the one
 * that fits the message.
 */
#include "test/SdkSamples.h"

#include "sdk/com/vossen/druvel/pos/SensorData.h"

namespace ze::test {

namespace sdk = ze::sdk::com::vossen::druvel::pos;

namespace {

// The braces fill the struct by position, so timestamp, counter and status must stay in the order
// in which the struct declares them.
sdk::SampleHeader headerOf(const Base::Header& header) {
    return sdk::SampleHeader{header.timestamp(), header.counter(), static_cast<int32_t>(header.status())};
}

// Filled by position too: pulses first, then the reverse flag.
sdk::WheelSample wheelOf(const Sensors::Wheel& wheel) { return sdk::WheelSample{wheel.pulses(), wheel.reverse()}; }

}  // namespace

sdk::GpsSample toSdkGps(const Sensors::Gps& fix) {
    const Sensors::GpsBase& base = fix.gps_base();
    sdk::GpsSample out;
    out.header = headerOf(fix.header());
    out.fix_type = static_cast<int32_t>(base.fix_type());
    out.year = base.date_time().year();
    out.month = base.date_time().month();
    out.day = base.date_time().day();
    out.hour = base.date_time().hour();
    out.minute = base.date_time().minute();
    out.second = base.date_time().second();
    out.millisecond = base.date_time().millisecond();
    out.value_3 = base.value_3();
    out.value_4 = base.value_4();
    out.fix_timestamp = base.fix_timestamp();
    // Latitude goes before longitude here, the opposite of the longitude-first pairs used for map
    // shapes.
    out.position = sdk::SamplePosition{base.position().latitude(), base.position().longitude(),
                                       base.position().altitude()};
    out.speed = base.speed();
    out.heading = base.heading();
    out.velocity_north = base.velocity_north();
    out.velocity_east = base.velocity_east();
    out.velocity_down = base.velocity_down();
    return out;
}

sdk::OdometerSample toSdkOdometer(const Sensors::Odometer& sample) {
    sdk::OdometerSample out;
    out.header = headerOf(sample.header());
    out.wheel_1 = wheelOf(sample.wheel_1());
    out.wheel_2 = wheelOf(sample.wheel_2());
    out.wheel_3 = wheelOf(sample.wheel_3());
    out.wheel_4 = wheelOf(sample.wheel_4());
    return out;
}

// The fields are set by name, so z coming first has no effect on the result.
sdk::AngularVelocitySample toSdkAngularVelocity(const Sensors::AngularVelocity& sample) {
    sdk::AngularVelocitySample out;
    out.header = headerOf(sample.header());
    out.z = sample.z();
    out.x = sample.x();
    out.y = sample.y();
    out.value_5 = sample.value_5();
    return out;
}

sdk::AccelerationSample toSdkAcceleration(const Sensors::Acceleration& sample) {
    sdk::AccelerationSample out;
    out.header = headerOf(sample.header());
    out.x = sample.x();
    out.y = sample.y();
    out.z = sample.z();
    out.value_5 = sample.value_5();
    return out;
}

// Sends at most one sample per call: the first kind present in the order GPS, odometer, angular
// velocity, acceleration. A message with none of them returns false and leaves the target
// untouched. The token is handed through unchanged.
bool sendToSdk(const Positioning::SensorData& sample, sdk::SensorData& target, void* token) {
    if (sample.has_gps()) {
        target.SetGps(toSdkGps(sample.gps()), token);
    } else if (sample.has_odometer()) {
        target.SetOdometer(toSdkOdometer(sample.odometer()), token);
    } else if (sample.has_angular_velocity()) {
        target.SetAngularVelocity(toSdkAngularVelocity(sample.angular_velocity()), token);
    } else if (sample.has_acceleration()) {
        target.SetAcceleration(toSdkAcceleration(sample.acceleration()), token);
    } else {
        return false;
    }
    return true;
}

}  // namespace ze::test
