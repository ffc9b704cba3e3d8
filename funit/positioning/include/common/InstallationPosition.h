#pragma once

// Helpers for the sensors' installation position (Sensors.InstallationPosition):
// the one debug line that shows it, and the test that its mounting angles
// are numbers at all before a filter builds a rotation from them.
//
// Threads: the caller's; the context locks for itself.
//
// Example:
//   logInstallationPosition(m_Log, position, "instPos, before set defaults");
//   // instPos, before set defaults gyro yaw/pitch/roll 0.000000/0.000000/0.000000
//   //     acc yaw/pitch/roll/x/y/z 0.000000/-8.000000/0.000000/0/0/0   (one line)
//   if (!hasFiniteAngles(position)) { ...refuse it... }

#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

// One DEBUG record: the label, the gyroscope's mounting angles, then the
// accelerometer's angles and its offsets (centimetres); absent parts print
// as 0. Angles are written "%f", or with angleDigits significant digits
// when that is above 0. Nothing is formatted while DEBUG is off.
void logInstallationPosition(ze::base::log::Context& log, const Sensors::InstallationPosition& position,
                             const char* label, int angleDigits = 0);

// False when a mounting angle of the gyroscope or the accelerometer is NaN or
// infinite (absent angles read as 0).
bool hasFiniteAngles(const Sensors::InstallationPosition& position);

}  // namespace ze::funit::positioning
