#pragma once

// The JSON commands of the positioning manager's command files: one request
// document in, one reply document out. A request is an object whose member
// "Command" is an object naming the command in "Name"; nothing else is
// read, and no command takes parameters. The reply is the request as
// parsed with "Result" set to the command's result (every other member
// comes back unchanged), in jsoncpp's styled form of its default stream
// writer (members sorted, tab indentation, a final newline), as
// Json::Value::toStyledString writes it. The request is read as every
// command server of the service reads one (application/JsonCommand.h):
// its comments are not echoed.
//
// Commands, by exact name, on the worker:
//   "ResetCalibration"     resetCalibration                    {"Success": true}
//   "GetCalibrationStatus" getDeadReckoningState               calibrationStatus() below
//   "GetSensorsInstPos"    getDeadReckoningState               sensorsInstPos() below (no "Success")
//   "ResetPositioning"     resetPositioning                    {"Success": true}
//   "ResetLocalMap"        dbChanged (applied at the next step) {"Success": true}
//   "GetDbFingerprint"     getDbFingerprint                    {"Success": true, "DbFingerprint": text}
//   "CheckDbFingerprint"   requestDbFingerprint                {"Success": true}
//   "SetSensorsInstPos"    setInstallationPosition(fixedInstallationPitch())  {"Success": true}
//
// Failure: every error is a reply {"Success": false, "Error": text} in
// "Result": "positioning not initialized" (no worker; the request is not
// read, the reply holds "Result" only), "wrong json" (what the reader had
// filled in comes back), "\"Command\" does not denote an object" (an
// absent "Command" comes back as null; a request whose top level is no
// object gets a reply of "Result" alone), "parse error" ("Name" is no
// string), "unknown command" (absent or unknown "Name"), and "internal
// error" for anything that throws on the way. Nothing ends the caller.
//
// Threads: the worker's operations take its own mutex; the functions keep
// no state.
//
// Example:
//   const std::string reply = ze::mgr::pos::answerCommand(worker, R"({"Command": {"Name": "ResetLocalMap"}})");

#include <json/value.h>

#include <string>

#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {
class PositioningWorker;
}

namespace ze::mgr::pos {

// The reply to one request; worker null: not initialised.
std::string answerCommand(ze::funit::positioning::PositioningWorker* worker, const std::string& request);

// {"Success": true, "CalibrationState", "Milage", "GearPolarity", "Latitude",
// "Longitude", "Heading"}: the state 0 while not initialised, else by the
// mileage m (whole metres, fraction dropped, at least 0) 1 at 0, 2 up to
// 250, and beyond by the gear polarity's magnitude 3 up to 4, 4 up to 8,
// 5 above.
Json::Value calibrationStatus(const Positioning::DeadReckoningState& state);
// The installation angles of the gyroscope and the accelerometer and the
// accelerometer's position in the state's calibration; absent parts read 0.
Json::Value sensorsInstPos(const Positioning::DeadReckoningState& state);
// What "SetSensorsInstPos" sets: the pitch of the gyroscope and of the
// accelerometer -11 degrees, nothing else.
Sensors::InstallationPosition fixedInstallationPitch();

}  // namespace ze::mgr::pos
