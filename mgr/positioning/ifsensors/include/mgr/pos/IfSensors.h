#pragma once

// The conversion of the host's sensor samples (the SDK records of
// sdk/com/vossen/druvel/pos/SensorDataTypes.h) into the positioning
// messages the worker takes: GNSS, odometer, angular-velocity and
// acceleration samples into their sub-message of a Positioning.SensorData,
// the host's own dead-reckoning solution into a Positioning.DeadReckoning.
// Every Sensors sample made here carries the origin ORIGIN_HOST_SDK (23).
//
// The host's values are taken as they are, except where a field has only a
// few meaningful values: a status outside 1 to 4 and a fix type outside 1 to
// 3 become 0 (unset), so a garbage code never reads as valid. Altitudes are
// narrowed to the nearest float (beyond the float range: infinity, as the
// hardware rounds).
//
// Each converter creates the sub-messages it writes when they are not there
// yet and leaves every other field of the target as it was.
//
// Failure: false only when a sub-message cannot be allocated; the target is
// then partly filled and must be dropped.
//
// Threads: free functions, no state.
//
// Example:
//   Positioning::SensorData message;
//   if (ze::mgr::pos::convertGps(sample, message)) { worker.setSensorData(message); }

#include "positioning/Base.pb.h"
#include "positioning/Positioning.pb.h"
#include "sdk/com/vossen/druvel/pos/SensorDataTypes.h"

namespace ze::mgr::pos {

[[nodiscard]] bool convertHeader(const ze::sdk::com::vossen::druvel::pos::SampleHeader& header, Base::Header& target);
[[nodiscard]] bool convertPosition(const ze::sdk::com::vossen::druvel::pos::SamplePosition& position,
                                   Base::Position& target);

// Into target.acceleration, target.angular_velocity, target.odometer and
// target.gps.
[[nodiscard]] bool convertAcceleration(const ze::sdk::com::vossen::druvel::pos::AccelerationSample& sample,
                                       Positioning::SensorData& target);
// The record's first rate (the yaw rate) goes to Sensors.AngularVelocity.z.
[[nodiscard]] bool convertAngularVelocity(const ze::sdk::com::vossen::druvel::pos::AngularVelocitySample& sample,
                                          Positioning::SensorData& target);
// All four wheels, also when their values are 0.
[[nodiscard]] bool convertOdometer(const ze::sdk::com::vossen::druvel::pos::OdometerSample& sample,
                                   Positioning::SensorData& target);
// The fix (header, GpsBase); what the record carries after the velocities
// is not read.
[[nodiscard]] bool convertGps(const ze::sdk::com::vossen::druvel::pos::GpsSample& sample,
                              Positioning::SensorData& target);
[[nodiscard]] bool convertDeadReckoning(const ze::sdk::com::vossen::druvel::pos::DeadReckoningSample& sample,
                                        Positioning::DeadReckoning& target);

// The float nearest to value under round-to-nearest: the largest float for
// values that round to it, infinity beyond, NaN for NaN. Defined for every
// double (a plain cast of an out-of-range value is not).
float narrowToFloat(double value);

}  // namespace ze::mgr::pos
