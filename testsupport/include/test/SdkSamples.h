#pragma once

// SdkSamples: a recorded or simulated sensor sample (Positioning.SensorData
// with a GNSS fix, odometer, gyroscope or accelerometer reading) turned into
// the host's SDK record and sent through an SDK sensor-data object, as a
// host with those sensors does. The opposite way of the positioning
// manager's converters: every field the converter reads is filled.
//
// Needs the positioning schemas and the SDK headers (link
// ze_testsupport_demo).
//
// Threads: plain functions; the SDK object may be called from any thread.
//
// Example:
//   for (const Positioning::SensorData& sample : drive.samplesUntil(ms)) {
//       if (!ze::test::sendToSdk(sample, *sensors, &token)) { ... }   // a kind the SDK has no operation for
//   }

#include "positioning/Positioning.pb.h"
#include "sdk/com/vossen/druvel/pos/SensorDataTypes.h"

namespace ze::sdk::com::vossen::druvel::pos {
class SensorData;
}

namespace ze::test {

ze::sdk::com::vossen::druvel::pos::GpsSample toSdkGps(const Sensors::Gps& fix);
ze::sdk::com::vossen::druvel::pos::OdometerSample toSdkOdometer(const Sensors::Odometer& sample);
ze::sdk::com::vossen::druvel::pos::AngularVelocitySample toSdkAngularVelocity(const Sensors::AngularVelocity& sample);
ze::sdk::com::vossen::druvel::pos::AccelerationSample toSdkAcceleration(const Sensors::Acceleration& sample);

// Sends the first kind the sample holds of GNSS, odometer, gyroscope and
// accelerometer through its SDK operation with the token; false (nothing
// sent) for a sample of none of them.
[[nodiscard]] bool sendToSdk(const Positioning::SensorData& sample, ze::sdk::com::vossen::druvel::pos::SensorData& sdk,
                             void* token);

}  // namespace ze::test
