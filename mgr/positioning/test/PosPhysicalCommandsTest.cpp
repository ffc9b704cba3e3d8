/*
 * Checks how positioning answers JSON commands given as text, and how it turns a dead-reckoning
 * state into JSON. The command tests call answerCommand with a worker built anew by the fixture,
 * or with a null one, then compare the reply or look at what reached the recording engine and how
 * many saves followed. Expected replies come from failure and replyOf, so they share jsoncpp's
 * layout. The calibration-status and installation-position tests need no worker: they fill a
 * protobuf state and check the JSON made from it.
 */
#include "mgr/pos/PosPhysicalCommands.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "test/WorkerHarness.h"

using ze::mgr::pos::answerCommand;

namespace {

// A text that does not parse records a non-fatal failure showing that text, and the test goes on
// with whatever the reader left in the value.
Json::Value parsed(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// jsoncpp keeps members sorted by name, so "Error" is written before "Success" although it is set
// second.
Json::Value failure(const char* text) {
    Json::Value result(Json::objectValue);
    result["Success"] = false;
    result["Error"] = text;
    return result;
}

// The reply a request must get: the document given with "Result" set, in
// jsoncpp's own styled form.
std::string replyOf(Json::Value document, const Json::Value& result) {
    // Replaces a "Result" the document already has. The document is taken by value, so the
    // caller's copy keeps its own.
    document["Result"] = result;
    return document.toStyledString();
}

class PosPhysicalCommands : public ::testing::Test {
protected:
    // The configuration and the recording engine are set before create(). A fatal failure here
    // keeps the test body from running, so the tests can use the worker without a null check.
    void SetUp() override {
        m_Harness.configure(ze::test::WorkerHarness::standardConfiguration());
        m_Harness.useRecordingEngine();
        m_Worker = m_Harness.create();
        ASSERT_TRUE(m_Worker) << m_Harness.error();
    }

    ze::test::WorkerHarness m_Harness;
    // Declared after the harness, so this reference is released before the harness is destroyed.
    std::shared_ptr<ze::funit::positioning::PositioningWorker> m_Worker;
};

}  // namespace

// The error depends on how far a request gets: text that does not parse, then a "Command" that is
// no object, then a "Name" that is no string, then a name that is absent or not known.
TEST_F(PosPhysicalCommands, ErrorsAreAnsweredWithTheirTextsAndTheRequestAsRead) {
    struct Case {
        const char* request;
        Json::Value document;  // what the reply carries besides "Result"
        const char* error;
    };
    Json::Value commandText(Json::objectValue);
    commandText["Command"] = "ResetCalibration";
    // A missing "Command" is expected back as an explicit null member, for {} and for null alike.
    // The replies are compared as text, so leaving the member out would fail.
    Json::Value commandNull(Json::objectValue);
    commandNull["Command"] = Json::Value();
    // A top-level array, string, number or boolean comes back as an object holding only "Result".
    // Names match exactly: lower case or a trailing space makes a command unknown. The last
    // request's own "Result" of 7 must give way to the error.
    const std::vector<Case> cases{
        {"{", Json::Value(Json::objectValue), "wrong json"},
        {"", Json::Value(Json::objectValue), "wrong json"},
        {R"({"Command": "ResetCalibration"})", commandText, "\"Command\" does not denote an object"},
        {"{}", commandNull, "\"Command\" does not denote an object"},
        {"null", commandNull, "\"Command\" does not denote an object"},
        {R"([{"Command": {"Name": "ResetCalibration"}}])", Json::Value(Json::objectValue),
         "\"Command\" does not denote an object"},
        {R"("ResetCalibration")", Json::Value(Json::objectValue), "\"Command\" does not denote an object"},
        {"-5", Json::Value(Json::objectValue), "\"Command\" does not denote an object"},
        {"true", Json::Value(Json::objectValue), "\"Command\" does not denote an object"},
        {R"({"Command": {"Name": 5}})", parsed(R"({"Command": {"Name": 5}})"), "parse error"},
        {R"({"Command": {"Name": -1}})", parsed(R"({"Command": {"Name": -1}})"), "parse error"},
        {R"({"Command": {"Name": ["ResetLocalMap"]}})", parsed(R"({"Command": {"Name": ["ResetLocalMap"]}})"),
         "parse error"},
        {R"({"Command": {}})", parsed(R"({"Command": {}})"), "unknown command"},
        {R"({"Command": {"Name": "resetlocalmap"}})", parsed(R"({"Command": {"Name": "resetlocalmap"}})"),
         "unknown command"},
        {R"({"Command": {"Name": "ResetLocalMap "}, "Result": 7})",
         parsed(R"({"Command": {"Name": "ResetLocalMap "}})"), "unknown command"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answerCommand(m_Worker.get(), c.request), replyOf(c.document, failure(c.error))) << c.request;
    }
    // The calibration was left alone by every one of them.
    EXPECT_EQ(m_Harness.saves(), 0);
}

// The missing worker is reported ahead of any parsing error: "{" and the empty text get the same
// answer as a valid request, and "Extra" is not returned.
TEST_F(PosPhysicalCommands, WithoutAWorkerNothingIsReadAndTheReplyHoldsOnlyTheResult) {
    for (const char* request : {R"({"Command": {"Name": "ResetLocalMap"}, "Extra": 1})", "{", ""}) {
        const std::string reply = answerCommand(nullptr, request);
        EXPECT_EQ(reply, replyOf(Json::Value(Json::objectValue), failure("positioning not initialized")));
        // Pins the exact bytes. The comparison above builds its expectation with the same jsoncpp
        // writer, so it would follow a change in that writer's layout unnoticed.
        EXPECT_EQ(reply, "{\n\t\"Result\" : \n\t{\n\t\t\"Error\" : \"positioning not initialized\",\n"
                         "\t\t\"Success\" : false\n\t}\n}\n");
    }
}

TEST_F(PosPhysicalCommands, TheReplyCarriesEveryOtherMemberOfTheRequestUnchanged) {
    // The request brings a failed "Result" of its own, which must be replaced by the successful
    // one, while nested arrays, null, negative and very small numbers survive the round trip.
    const std::string request =
        R"({"Id": -3, "Command": {"Name": "ResetLocalMap", "Params": {"Deep": [1, 2.5, "x", null]}},)"
        R"( "Result": {"Success": false}, "Tool": {"Name": "diag", "Version": 1.25e-7}})";
    const std::string reply = answerCommand(m_Worker.get(), request);
    Json::Value result(Json::objectValue);
    result["Success"] = true;
    EXPECT_EQ(reply, replyOf(parsed(request), result));
}

// The commands run in sequence on one worker, so later ones see what earlier ones left behind.
TEST_F(PosPhysicalCommands, CommandsReachTheWorker) {
    // The fixed installation pitch, whatever else the request carries.
    Json::Value reply = parsed(answerCommand(
        m_Worker.get(), R"({"Command": {"Name": "SetSensorsInstPos", "GyroPitch": 3, "Acc3dYaw": 4}, "Pitch": 5})"));
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    const Sensors::InstallationPosition taken = m_Harness.engine().lastInstallationPosition();
    // Both sensors get the pitch of -11 and not the 3 or 5 of the request; the yaw of 4 is ignored
    // as well.
    EXPECT_EQ(taken.inst_gyro().inst_angles().pitch(), -11.0f);
    EXPECT_EQ(taken.inst_acc_3d().inst_angles().pitch(), -11.0f);
    EXPECT_EQ(taken.inst_gyro().inst_angles().yaw(), 0.0f);
    EXPECT_EQ(taken.inst_acc_3d().inst_angles().roll(), 0.0f);
    // Parts that are not fixed must be absent from the message, not present with zeros.
    EXPECT_FALSE(taken.inst_acc_3d().has_inst_position());
    EXPECT_FALSE(taken.has_inst_gps());
    const Sensors::InstallationPosition fixed = ze::mgr::pos::fixedInstallationPitch();
    EXPECT_FALSE(fixed.has_header() || fixed.inst_gyro().status() != 0 || fixed.inst_acc_3d().status() != 0);

    // Counted afresh here because the command before may have saved too; the reset must add
    // exactly one.
    const int saves = m_Harness.saves();
    reply = parsed(answerCommand(m_Worker.get(), R"({"Command": {"Name": "ResetCalibration"}})"));
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    EXPECT_EQ(m_Harness.saves(), saves + 1) << "a reset recommends a save";

    reply = parsed(answerCommand(m_Worker.get(), R"({"Command": {"Name": "GetSensorsInstPos"}})"));
    // This reply is told apart by having no "Success". Member names come back sorted, hence the
    // alphabetical list, and comparing the whole list also catches an added member.
    EXPECT_FALSE(reply["Result"].isMember("Success"));
    EXPECT_EQ(reply["Result"].getMemberNames(),
              (std::vector<std::string>{"Acc3dPitch", "Acc3dPosX", "Acc3dPosY", "Acc3dPosZ", "Acc3dRoll", "Acc3dYaw",
                                        "GyroPitch", "GyroRoll", "GyroYaw"}));

    reply = parsed(answerCommand(m_Worker.get(), R"({"Command": {"Name": "GetDbFingerprint"}})"));
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    EXPECT_EQ(reply["Result"]["DbFingerprint"].asString(), m_Worker->getDbFingerprint());
    for (const char* name : {"GetCalibrationStatus", "ResetPositioning", "ResetLocalMap", "CheckDbFingerprint"}) {
        reply = parsed(answerCommand(m_Worker.get(), std::string(R"({"Command": {"Name": ")") + name + "\"}}"));
        EXPECT_TRUE(reply["Result"]["Success"].asBool()) << name;
    }
}

// Uninitialized gives state 0 whatever the mileage; any nonzero flag, such as 7, counts as
// initialized. Below 1 m the state is 1, and below 251 m it is 2 whatever the polarity. From 251 m
// on the polarity's magnitude decides: up to 4 gives 3, 5 to 8 gives 4, and 9 or more gives 5.
TEST(PosPhysicalCalibrationStatus, BandsOfMileageAndGearPolarity) {
    struct Case {
        uint32_t initialized;
        float mileage;
        int32_t polarity;
        int state;
        uint32_t milage;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // "Milage" is cut to whole metres, so 250.9 gives 250. Negative and NaN mileages give 0 and
    // 1e20 gives UINT32_MAX, since converting such floats directly is undefined in C++. INT32_MIN
    // has no positive int32 counterpart, yet must count as a large magnitude.
    const std::vector<Case> cases{
        {0, 300.0f, 9, 0, 300},       {1, 0.0f, 9, 1, 0},           {1, 0.9f, 9, 1, 0},
        {1, -5.0f, 9, 1, 0},          {1, kNaN, 9, 1, 0},           {1, 1.0f, 9, 2, 1},
        {1, 250.9f, -6, 2, 250},      {1, 251.0f, 4, 3, 251},       {1, 300.0f, -4, 3, 300},
        {1, 300.0f, 5, 4, 300},       {1, 300.0f, -6, 4, 300},      {1, 300.0f, 8, 4, 300},
        {1, 300.0f, 9, 5, 300},       {1, 300.0f, -9, 5, 300},      {1, 300.0f, INT32_MIN, 5, 300},
        {1, 1e20f, 0, 3, UINT32_MAX}, {7, 251.0f, 0, 3, 251},
    };
    for (const Case& c : cases) {
        Positioning::DeadReckoningState state;
        state.set_initialized(c.initialized);
        state.set_mileage(c.mileage);
        state.set_gear_polarity(c.polarity);
        const Json::Value status = ze::mgr::pos::calibrationStatus(state);
        const std::string what = std::to_string(c.mileage) + " m, polarity " + std::to_string(c.polarity);
        EXPECT_EQ(status["CalibrationState"].asInt(), c.state) << what;
        // UINT32_MAX does not fit a signed int, so the value must be readable as unsigned.
        EXPECT_TRUE(status["Milage"].isUInt()) << what;
        EXPECT_EQ(status["Milage"].asUInt(), c.milage) << what;
        EXPECT_EQ(status["GearPolarity"].asInt(), c.polarity) << what;
        EXPECT_TRUE(status["Success"].asBool());
    }

    Positioning::DeadReckoningState state;
    // With no position set, the protobuf default of zero is reported.
    EXPECT_EQ(ze::mgr::pos::calibrationStatus(state)["Latitude"].asDouble(), 0.0);
    state.mutable_position()->set_latitude(52.5);
    state.mutable_position()->set_longitude(13.25);
    // 271.5, like the two coordinates, is exact in binary, so widening the float to double allows
    // an exact comparison.
    state.set_heading(271.5f);
    const Json::Value status = ze::mgr::pos::calibrationStatus(state);
    EXPECT_EQ(status["Latitude"].asDouble(), 52.5);
    EXPECT_EQ(status["Longitude"].asDouble(), 13.25);
    EXPECT_EQ(status["Heading"].asDouble(), 271.5);
}

TEST(PosPhysicalSensorsInstPos, ReadsTheCalibrationsInstallationAndZerosForWhatIsAbsent) {
    Positioning::DeadReckoningState state;
    Json::Value position = ze::mgr::pos::sensorsInstPos(state);
    for (const std::string& key : position.getMemberNames()) {
        EXPECT_EQ(position[key].asDouble(), 0.0) << key;
    }
    // The mutable accessors create the nested messages on the way; the reference stays owned by
    // the state, so the writes below land in it.
    Sensors::InstallationPosition& at = *state.mutable_calibration()->mutable_installation_position();
    // The nine values differ from each other, so a swapped axis or sensor shows up as a wrong
    // number.
    at.mutable_inst_gyro()->mutable_inst_angles()->set_yaw(1.5f);
    at.mutable_inst_gyro()->mutable_inst_angles()->set_pitch(-2.25f);
    at.mutable_inst_gyro()->mutable_inst_angles()->set_roll(3.0f);
    at.mutable_inst_acc_3d()->mutable_inst_angles()->set_yaw(-4.0f);
    at.mutable_inst_acc_3d()->mutable_inst_angles()->set_pitch(5.5f);
    at.mutable_inst_acc_3d()->mutable_inst_angles()->set_roll(-6.75f);
    at.mutable_inst_acc_3d()->mutable_inst_position()->set_x(-120);
    at.mutable_inst_acc_3d()->mutable_inst_position()->set_y(35);
    // The lowest int32 must come through unchanged, as a check of the range's edge.
    at.mutable_inst_acc_3d()->mutable_inst_position()->set_z(INT32_MIN);
    position = ze::mgr::pos::sensorsInstPos(state);
    EXPECT_EQ(position["GyroYaw"].asDouble(), 1.5);
    EXPECT_EQ(position["GyroPitch"].asDouble(), -2.25);
    EXPECT_EQ(position["GyroRoll"].asDouble(), 3.0);
    EXPECT_EQ(position["Acc3dYaw"].asDouble(), -4.0);
    EXPECT_EQ(position["Acc3dPitch"].asDouble(), 5.5);
    EXPECT_EQ(position["Acc3dRoll"].asDouble(), -6.75);
    // Positions are integers in the reply, while the angles are read as doubles.
    EXPECT_TRUE(position["Acc3dPosX"].isInt());
    EXPECT_EQ(position["Acc3dPosX"].asInt(), -120);
    EXPECT_EQ(position["Acc3dPosY"].asInt(), 35);
    EXPECT_EQ(position["Acc3dPosZ"].asInt(), INT32_MIN);
}
