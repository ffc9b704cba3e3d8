/*
 * Turns one request text into one reply text for the positioning manager's command files. A
 * request passes through parsing, then the lookup of its command object and name, then a chain of
 * name comparisons that calls the worker. Each stage either hands on or returns an error object,
 * and whatever comes back is stored under "Result" in the same document that was parsed. That
 * document is therefore shared by all stages: what the parser or the lookup left in it shows up in
 * the reply. The two report builders only read a state message and can be used without a worker.
 */
#include "mgr/pos/PosPhysicalCommands.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "Positioning/PositioningWorker.h"
#include "application/JsonCommand.h"

namespace ze::mgr::pos {

namespace {

using ze::funit::positioning::PositioningWorker;

// Metres; the bound is inclusive, so 250 still counts as state 2 and 251 is judged by the gear
// polarity.
constexpr uint32_t kCalibratingMileage = 250;

Json::Value errorResult(const char* text) {
    Json::Value result(Json::objectValue);
    result["Success"] = false;
    result["Error"] = text;
    return result;
}

Json::Value successResult() {
    Json::Value result(Json::objectValue);
    result["Success"] = true;
    return result;
}

// Whole metres, as the target's conversion gives them: the fraction dropped,
// negative and NaN 0, beyond the range the largest value.
uint32_t wholeMetres(float mileage) {
    // The negated comparison also catches NaN, for which every comparison is false; converting NaN
    // to an integer would be undefined.
    if (!(mileage > 0.0f)) {
        return 0;
    }
    // This is 2 to the power 32, which a float holds exactly, whereas UINT32_MAX would be rounded
    // up to it. From here on the cast below would be undefined.
    if (mileage >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(mileage);
}

// Takes the metres already rounded, so that a mileage of 0.7 counts as 0 and gives state 1, in
// step with the figure reported beside it.
int calibrationState(const Positioning::DeadReckoningState& state, uint32_t metres) {
    if (state.initialized() == 0) {
        return 0;
    }
    if (metres == 0) {
        return 1;
    }
    if (metres <= kCalibratingMileage) {
        return 2;
    }
    // Widened before the sign is dropped, since the magnitude of the smallest 32-bit value does
    // not fit 32 bits. A polarity of -6 gives 6 and so state 4.
    const int64_t polarity = std::llabs(static_cast<int64_t>(state.gear_polarity()));
    return polarity <= 4 ? 3 : polarity <= 8 ? 4 : 5;
}

// The prefix is joined to the angle's name: "Gyro" yields "GyroYaw", "GyroPitch" and "GyroRoll".
void putAngles(Json::Value& out, const char* prefix, const Sensors::InstAngles& angles) {
    const std::string p(prefix);
    out[p + "Yaw"] = static_cast<double>(angles.yaw());
    out[p + "Pitch"] = static_cast<double>(angles.pitch());
    out[p + "Roll"] = static_cast<double>(angles.roll());
}

// Names are compared exactly, case included; an empty name matches none and ends at the error on
// the last line.
Json::Value runCommand(PositioningWorker& worker, const std::string& name) {
    if (name == "ResetCalibration") {
        worker.resetCalibration();
        return successResult();
    }
    if (name == "GetCalibrationStatus") {
        return calibrationStatus(worker.getDeadReckoningState());
    }
    if (name == "GetSensorsInstPos") {
        return sensorsInstPos(worker.getDeadReckoningState());
    }
    if (name == "ResetPositioning") {
        worker.resetPositioning();
        return successResult();
    }
    if (name == "ResetLocalMap") {
        worker.dbChanged();
        return successResult();
    }
    if (name == "GetDbFingerprint") {
        Json::Value result = successResult();
        result["DbFingerprint"] = worker.getDbFingerprint();
        return result;
    }
    if (name == "CheckDbFingerprint") {
        worker.requestDbFingerprint();
        return successResult();
    }
    if (name == "SetSensorsInstPos") {
        worker.setInstallationPosition(fixedInstallationPitch());
        return successResult();
    }
    return errorResult("unknown command");
}

// The result of the request; the document is left as the reply carries it.
Json::Value resultOf(PositioningWorker* worker, const std::string& request, Json::Value& document) {
    if (worker == nullptr) {
        return errorResult("positioning not initialized");
    }
    if (!ze::app::manager::readJsonCommand(request, document)) {
        return errorResult("wrong json");
    }
    // An absent "Command" joins the document as null (a null document
    // becomes an object that way); a document of another kind has none.
    const Json::Value* command = nullptr;
    if (document.isObject() || document.isNull()) {
        // The non-const subscript inserts the missing member, which is how it gets into the reply.
        command = &document["Command"];
    }
    if (command == nullptr || !command->isObject()) {
        return errorResult("\"Command\" does not denote an object");
    }
    static const char kName[] = "Name";
    // The lookup takes the key as a character range, hence the length without the terminating
    // null. Unlike the subscript above it inserts nothing, so a missing "Name" stays missing in
    // the reply.
    const Json::Value* name = command->find(kName, kName + sizeof(kName) - 1);
    if (name != nullptr && !name->isString()) {
        return errorResult("parse error");
    }
    return runCommand(*worker, name != nullptr ? name->asString() : std::string());
}

std::string replyOf(Json::Value& document, const Json::Value& result) {
    // A member can only be set on an object; jsoncpp raises an error for an array, number or
    // string, so such a document is replaced first.
    if (!document.isObject()) {
        document = Json::Value(Json::objectValue);
    }
    document["Result"] = result;
    return document.toStyledString();
}

}  // namespace

std::string answerCommand(PositioningWorker* worker, const std::string& request) {
    try {
        Json::Value document;
        const Json::Value result = resultOf(worker, request, document);
        return replyOf(document, result);
    } catch (const std::exception&) {
        // The document of the try block is gone here, so this reply starts empty and carries
        // "Result" alone.
        Json::Value document;
        return replyOf(document, errorResult("internal error"));
    }
}

Json::Value calibrationStatus(const Positioning::DeadReckoningState& state) {
    const uint32_t metres = wholeMetres(state.mileage());
    Json::Value result = successResult();
    result["CalibrationState"] = calibrationState(state, metres);
    result["Milage"] = Json::UInt(metres);
    result["GearPolarity"] = Json::Int(state.gear_polarity());
    result["Latitude"] = state.position().latitude();
    result["Longitude"] = state.position().longitude();
    result["Heading"] = static_cast<double>(state.heading());
    return result;
}

Json::Value sensorsInstPos(const Positioning::DeadReckoningState& state) {
    // Protobuf getters return a default message for an unset part, so the chains below need no
    // presence checks.
    const Sensors::InstallationPosition& position = state.calibration().installation_position();
    Json::Value result(Json::objectValue);
    putAngles(result, "Gyro", position.inst_gyro().inst_angles());
    putAngles(result, "Acc3d", position.inst_acc_3d().inst_angles());
    const Sensors::InstPosition& at = position.inst_acc_3d().inst_position();
    result["Acc3dPosX"] = Json::Int(at.x());
    result["Acc3dPosY"] = Json::Int(at.y());
    result["Acc3dPosZ"] = Json::Int(at.z());
    return result;
}

Sensors::InstallationPosition fixedInstallationPitch() {
    constexpr float kPitch = -11.0f;
    Sensors::InstallationPosition position;
    // The mutable accessors create the nested messages on the way; yaw, roll and the position stay
    // unset.
    position.mutable_inst_acc_3d()->mutable_inst_angles()->set_pitch(kPitch);
    position.mutable_inst_gyro()->mutable_inst_angles()->set_pitch(kPitch);
    return position;
}

}  // namespace ze::mgr::pos
