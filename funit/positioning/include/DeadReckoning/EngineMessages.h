#pragma once

// EngineMessages: the schema messages that the dead-reckoning engine's
// interface names, declared without their definitions, so that including
// the interface costs little. Whoever builds or reads such a message
// includes its schema's header ("positioning/Positioning.pb.h",
// "positioning/Sensors.pb.h", "positioning/Base.pb.h").
//
// Threads: declarations only.
//
// Example:
//   #include "DeadReckoning/EngineMessages.h"
//   void feed(const Sensors::Gps& fix);   // a reference needs no definition

namespace Base {
class Position;
}  // namespace Base

namespace Sensors {
class Acceleration;
class AngularVelocity;
class Control;
class ExtSpeed;
class Gps;
class InstallationPosition;
class Odometer;
}  // namespace Sensors

namespace Positioning {
class Calibration;
class CalibrationNoise;
class DeadReckoning;
class DeadReckoningState;
class MapMatched;
class SpatialDeadReckoning;
}  // namespace Positioning
