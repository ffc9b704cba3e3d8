// The JSON commands of the system-information server, answered against an
// agent registry whose agents never start.

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "application/SystemInformationServer.h"
#include "core/Agents.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"

using ze::app::deploy::SystemInformationServer;

namespace {

// Holds a registry with one agent, which is enough for the commands because they act on its
// recorder and not on its threads. RecordedLogTest::SetUp() runs before the agent is made.
class SystemCommand : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        (void)m_Agents.getAgent("PosPhysicalTracking", 0, 1);
    }

    // The reply, parsed; a reply that is no JSON object fails the test.
    Json::Value ask(const std::string& request) {
        // The reply is a static function of registry and request, so no server object is needed.
        // The final newline is expected on error replies too.
        const std::string reply = SystemInformationServer::reply(m_Agents, request);
        EXPECT_EQ(reply.back(), '\n');
        Json::Value parsed;
        EXPECT_TRUE(Json::Reader().parse(reply, parsed)) << reply;
        EXPECT_TRUE(parsed.isObject()) << reply;
        return parsed;
    }
    // Asking for a known name returns the agent that is already there; the registry's size stays 1
    // however often this is called.
    ze::core::AgentRecorder& tracking() { return m_Agents.getAgent("PosPhysicalTracking", 0, 1).recorder(); }

    // Declared before the registry that is built on it, so it is constructed first and destroyed
    // last.
    ze::test::ManualClock m_Clock;
    ze::core::Agents m_Agents{m_Clock};
};

}  // namespace

TEST_F(SystemCommand, TheTwoCommandsSetTheNamedAgentWhateverTheCaseOfTheirName) {
    Json::Value reply = ask(R"({"Command": "agentlogthreshold", "Params": {"Agent": "PosPhysicalTracking", "Time": 50}})");
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    EXPECT_EQ(reply["Result"]["Error"].asString(), "");
    // The two commands write separate values of the recorder: this one the log threshold, the next
    // one the timeout.
    EXPECT_EQ(tracking().logThresholdMs(), 50u);

    reply = ask(R"({"Command": "WatchdogTimeout", "Params": {"Agent": "PosPhysicalTracking", "Time": 500.9}})");
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    // The fraction is dropped, not rounded: 500.9 becomes 500.
    EXPECT_EQ(tracking().timeoutMs(), 500u);

    // No "Time" reads as 0.
    reply = ask(R"({"Command": "WATCHDOGTIMEOUT", "Params": {"Agent": "PosPhysicalTracking"}})");
    EXPECT_TRUE(reply["Result"]["Success"].asBool());
    // The earlier 500 is overwritten, so leaving out the time is not the same as leaving the
    // timeout alone.
    EXPECT_EQ(tracking().timeoutMs(), 0u);
}

TEST_F(SystemCommand, ARequestThatCannotBeCarriedOutIsAnsweredWithItsError) {
    struct Case {
        const char* request;
        const char* error;
    };
    // Deeper than the JSON reader's stack limit: it throws rather than fail.
    const std::string tooDeep = R"({"Command": "WatchdogTimeout", "Params": )" + std::string(1001, '[');
    // The error texts are compared whole, including the newline that ends the unknown-command
    // text. Text that does not parse, the empty request among it, gives "wrong json", while a bare
    // 42 or null parses and fails only for not being an object. A missing "Command" is answered
    // like one of the wrong type. The name with %1% and %s must come back unchanged, so it may not
    // be used as a format string.
    const Case cases[] = {
        {R"({"Command": "WatchdogTimeout", "Params": {"Agent": "Nobody", "Time": 5}})", "failure"},
        {tooDeep.c_str(), "wrong json"},
        {R"({"Command": "AgentLogThreshold", "Params": {"Agent": ["PosPhysicalTracking"], "Time": 5}})", "failure"},
        {R"({"Command": "Reboot", "Params": {}})", "unknown command 'Reboot'\n"},
        {R"({"Command": "Reboot %1% %s", "Params": {}})", "unknown command 'Reboot %1% %s'\n"},
        {R"({"Command": "AgentLogThreshold"})", "\"Params\" does not denote an object"},
        {R"({"Command": "AgentLogThreshold", "Params": [1]})", "\"Params\" does not denote an object"},
        {R"({"Command": 5, "Params": {}})", "\"Command\" does not denote a string"},
        {R"({"Params": {}})", "\"Command\" does not denote a string"},
        {R"({"Command": "AgentLogThreshold", "Params": {"Agent": "PosPhysicalTracking"})", "wrong json"},
        {"", "wrong json"},
        {"[1, 2]", "the request is not a JSON object"},
        {"42", "the request is not a JSON object"},
        {"\"WatchdogTimeout\"", "the request is not a JSON object"},
        {"null", "the request is not a JSON object"},
    };
    // A value that none of the requests carries, so a timeout written by any of them would show in
    // the check after the loop.
    tracking().setTimeout(77);
    for (const Case& c : cases) {
        Json::Value reply = ask(c.request);
        EXPECT_FALSE(reply["Result"]["Success"].asBool()) << c.request;
        EXPECT_EQ(reply["Result"]["Error"].asString(), c.error) << c.request;
    }
    // Nothing was changed, and no agent made.
    EXPECT_EQ(tracking().timeoutMs(), 77u);
    // The request for "Nobody" must look the agent up without creating it, unlike getAgent(),
    // which makes an agent for a new name.
    EXPECT_EQ(m_Agents.size(), 1u);
}

TEST_F(SystemCommand, TheReplyKeepsTheRequestAndReplacesItsResult) {
    // The reply is const, so looking up a member that is missing yields null instead of inserting
    // it.
    const Json::Value reply = ask(R"({"Command": "Reboot", "Params": {"Agent": "x"}, "Extra": [1, 2],
                                      "Result": {"Stale": true}})");
    EXPECT_EQ(reply["Command"].asString(), "Reboot");
    EXPECT_EQ(reply["Params"]["Agent"].asString(), "x");
    EXPECT_EQ(reply["Extra"].size(), 2u);
    // getMemberNames() returns the names sorted, hence "Error" first. Comparing the whole list
    // also proves that "Stale" is gone: the old result is replaced, not merged.
    EXPECT_EQ(reply["Result"].getMemberNames(), (std::vector<std::string>{"Error", "Success"}));

    // The reader's partial value of a request it could not parse is kept.
    const Json::Value partial = ask(R"({"Command": "AgentLogThreshold", "Params": )");
    // The request breaks off after "Params", yet ask() still requires an object, so the result has
    // to be attached to whatever was read.
    EXPECT_EQ(partial["Result"]["Error"].asString(), "wrong json");

    // Pins the exact text: members in sorted order, three blanks for each level, and the newline
    // of the error written as an escape inside the string.
    EXPECT_EQ(SystemInformationServer::reply(m_Agents, R"({"Command": "X", "Params": {}})"),
              "{\n"
              "   \"Command\" : \"X\",\n"
              "   \"Params\" : {},\n"
              "   \"Result\" : {\n"
              "      \"Error\" : \"unknown command 'X'\\n\",\n"
              "      \"Success\" : false\n"
              "   }\n"
              "}\n");
}

// What a request carries comes back, so nothing in it may forge the result or
// make the answer unreadable: a member name with NUL would be written cut
// short, as a second "Result" that a reader keeping the last one believes,
// and echoed comments (one left open above all) are no JSON.
TEST_F(SystemCommand, NoRequestForgesTheResultOrBreaksTheAnswer) {
    // The name labels a failing case. A null error means that the text is left open; the request
    // must still be answered as failed.
    struct Case {
        const char* name;
        std::string request;
        const char* error;
    };
    const Case cases[] = {
        {"a top-level name with NUL",
         R"({"Command": "Reboot", "Params": {}, "Result\u0000": {"Success": true, "Error": ""}})", "wrong json"},
        {"a nested name with NUL", R"({"Command": "WatchdogTimeout", "Params": {"Agent\u0000": "x", "Time": 5}})",
         "wrong json"},
        {"a name with NUL in a request that does not parse", R"({"Result\u0000": {"Success": true}, "Command": )",
         "wrong json"},
        {"comments", "// who\n{\"Command\": \"Reboot\", /* why */ \"Params\": {}} // end", "unknown command 'Reboot'\n"},
        {"a comment left open", R"({"Command": "Reboot", "Params": {}} /* open)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = SystemInformationServer::reply(m_Agents, c.request);
        // Searched in the raw text because Json::Reader accepts comments by default, so parsing
        // the reply would not reveal them.
        EXPECT_EQ(raw.find("/*"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("//"), std::string::npos) << raw;
        size_t results = 0;
        for (size_t at = raw.find("\"Result\""); at != std::string::npos; at = raw.find("\"Result\"", at + 1)) {
            ++results;
        }
        EXPECT_EQ(results, 1u) << raw;
        // Sends the same request a second time, now to examine the parsed reply.
        Json::Value reply = ask(c.request);
        EXPECT_FALSE(reply["Result"]["Success"].asBool()) << raw;
        if (c.error != nullptr) {
            EXPECT_EQ(reply["Result"]["Error"].asString(), c.error) << raw;
        }
    }
}

TEST_F(SystemCommand, TheServerFailsEveryCallUntilItBelongsToADeployment) {
    // Built with default resources and attached to no deployment.
    SystemInformationServer server{ze::core::ResourcesBinder()};
    using Interface = ze::app::manager::SystemInformationInterface;
    // The operation's object lives on the test's stack and the Call only gets its address, so it
    // has to outlive the call. The status is read right after the method returns, with no agent
    // running, so the server must settle the call before returning.
    Interface::CommandOp::Object command(Interface::CommandArg{R"({"Command": "X", "Params": {}})"});
    server.Command(Interface::Call<Interface::CommandOp>(&command));
    EXPECT_EQ(command.status(), 2);
    Interface::SavePersistencyOp::Object save(Interface::SavePersistencyArg{});
    server.SavePersistency(Interface::Call<Interface::SavePersistencyOp>(&save));
    EXPECT_EQ(save.status(), 2);
}
