// A whole deployment from a deploy script: the file persistence manager,
// the virtual-file router and provider manager, the system information and
// a toy manager that stores, reads back and clears a key, offers pages and
// the information pages; a tool reads, writes, delegates to and browses
// them over loopback TCP.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "MpdTestSupport.h"
#include "application/Deploy.h"
#include "application/ManagerFactory.h"
#include "application/SystemInformation.h"
#include "comm/Callback.h"
#include "config/Configuration.h"
#include "mpd/MpdInformation.h"
#include "os/File.h"
#include "persistence/Persistence.h"
#include "test/ChildProcess.h"
#include "test/ClockTicker.h"
#include "test/Journal.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/RawSocket.h"
#include "test/TempDir.h"
#include "version/Version.h"

using namespace ze::test::mpd;
using Persistence = ze::iface::mgr::com::vossen::druvel::common::Persistence;
using ze::app::deploy::Deploy;
using ze::app::manager::SystemInformationInterface;
using ze::mgr::mpd::MpdInformation;

namespace {

// The deployment creates the toy itself, so test and toy have no object to hand to each other and
// share this one. As a local static it is built at first use, whichever side comes first.
ze::test::Journal& journal() {
    static ze::test::Journal s_Journal;
    return s_Journal;
}

// Publishes the router's configuration; stores, reads back and clears a
// key; offers three pages and the information pages under "/ve_duz".
class MpdToy : public ze::comm::Callback<MpdToy, ze::app::manager::Common> {
public:
    // Carries the port from the test to the toy, whose constructor gets nothing but resources. It
    // has to be set before the deployment starts, because the constructor copies it once.
    static std::atomic<uint16_t> s_ServerPort;

    explicit MpdToy(const ze::core::ResourcesBinder& resources)
        : Callback(resources), m_Configuration(boost::make_shared<MpdConfiguration>()) {
        m_Configuration->serverPort = s_ServerPort.load();
    }

    // The port was filled in by the constructor, so whoever receives this pointer finds a complete
    // configuration.
    void publish(PublicationList& publications) override {
        ze::app::manager::publishConjunction(
            publications,
            boost::make_shared<ze::app::manager::PointerConjunction<MpdConfiguration>>(m_Configuration, ""));
    }
    void desires(DesireList& desires) override {
        ze::app::manager::Desire::addProxy<Persistence>(desires);
        ze::app::manager::Desire::addPointer<MpdProviderApi>(desires);
        ze::app::manager::Desire::addProxy<SystemInformationInterface>(desires);
    }
    // Succeeds only when all three services were found. The pointer to the page API has to be
    // picked out by type: the cast gives null for assignments of another kind, which are passed
    // over.
    bool assign(const AssignmentList& assignments) override {
        m_Persistence = ze::app::manager::findProxy<Persistence>(assignments);
        m_System = ze::app::manager::findProxy<SystemInformationInterface>(assignments);
        for (const auto& entry : assignments) {
            if (const auto* api = dynamic_cast<const ze::app::manager::PointerConjunction<MpdProviderApi>*>(
                    entry.conjunction.get())) {
                m_Api = api->controlled();
            }
        }
        return m_Persistence && m_System && m_Api;
    }
    // Registers the pages and starts a chain that the result handlers carry on: write, read with
    // tag 1, clear, read with tag 2. Each step is sent when the one before has succeeded, so the
    // journal shows them in order.
    void boot() override {
        if (send<WriteRequest>(m_Persistence->localProxy(), Persistence::WriteArg{"ToyKey", bytes("toy state")}) ==
            nullptr) {
            journal().add("write not sent");
        }
        std::string path = "/toy/read.txt";
        m_Api->registerRead(path, "text/plain", [](Data& out) { out = bytes("toy page"); });
        path = "/toy/write.txt";
        m_Api->registerWrite(path, "text/plain", [](const Data& in) {
            journal().add("written " + text(in));
            return true;
        });
        // Written with backslashes on purpose: registration rewrites the string it is given to
        // "/toy/echo.json", and the journal entry below records the path after the call.
        path = "\\toy\\echo.json";
        // Captures a copy of the API pointer instead of this, so the handler does not reach into
        // the toy.
        m_Api->registerDelegate(path, "application/json", [api = m_Api](uint32_t id, const Data& in) {
            api->responseDelegate(id, Data(in.rbegin(), in.rend()));
        });
        journal().add("registered " + path);
        // Gives the information pages the toy's own model and agent, the API to register with, and
        // the system information proxy that commands are forwarded to.
        m_Pages = std::make_unique<MpdInformation>(ze::core::ResourcesBinder(getModel(), getAgent()), m_Api,
                                                   m_System->localProxy(), "/ve_duz");
    }

private:
    // The base class calls the private handlers below, so it needs access to them.
    friend class ze::comm::Callback<MpdToy, ze::app::manager::Common>;
    using WriteRequest = Request<Persistence::WriteOp>;
    using ReadRequest = Request<Persistence::ReadOp, int>;
    using ClearRequest = Request<Persistence::ClearOp>;

    // The overload is chosen by the type of the request, so each operation has its own handler.
    // The number at the end of the read request is its tag.
    void onResult(const WriteRequest&, const Persistence::WriteRes&) {
        (void)send<ReadRequest>(m_Persistence->localProxy(), Persistence::ReadArg{"ToyKey"}, 1);
    }
    // The tag tells the two reads apart in the journal: the first gives "read 1: toy state". The
    // clear follows only after the stored value has come back.
    void onResult(const ReadRequest& request, const Persistence::ReadRes& result) {
        journal().add("read " + std::to_string(request.tag()) + ": " + text(result.data));
        (void)send<ClearRequest>(m_Persistence->localProxy(), Persistence::ClearArg{"ToyKey", false});
    }
    void onResult(const ClearRequest&, const Persistence::ClearRes&) {
        journal().add("cleared");
        (void)send<ReadRequest>(m_Persistence->localProxy(), Persistence::ReadArg{"ToyKey"}, 2);
    }
    // One handler for failures of all three requests. It records the status of the request, not
    // its tag: in the expected "failed 2" the 2 is the status, though the failing read happens to
    // have tag 2 as well.
    template <class Req>
    void onFailure(const Req& request) {
        journal().add("failed " + std::to_string(request.status()));
    }
    template <class Req>
    void onCancel(const Req&) {
        journal().add("cancelled");
    }

    boost::shared_ptr<MpdConfiguration> m_Configuration;
    boost::shared_ptr<ze::app::manager::ProxyConjunction<Persistence>> m_Persistence;
    boost::shared_ptr<ze::app::manager::ProxyConjunction<SystemInformationInterface>> m_System;
    ze::core::memory::ControlledPtr<MpdProviderApi> m_Api;
    // Declared last and so destroyed first, while the API and the proxy it was given still exist.
    std::unique_ptr<MpdInformation> m_Pages;
};
std::atomic<uint16_t> MpdToy::s_ServerPort{0};

// The name returned here is the one the deploy script uses to ask for an instance; the two have to
// stay the same.
class ManagerFactoryMpdToy final : public ze::app::manager::FullManagerFactory<MpdToy> {
public:
    std::string name() const override { return "MpdToy"; }
};
// Built before main, so the toy's factory is in place when the script is started; no other code
// refers to the object.
const ze::app::deploy::ManagerFactory s_Toy(boost::make_shared<ManagerFactoryMpdToy>());

const char* const kScript = R"({"Instances": [
    {"Name": "SystemInformationServer"}, {"Name": "FilePersistenceManager"}, {"Name": "MpdManager"},
    {"Name": "MpdProviderManager"}, {"Name": "MpdToy"}]})";

class MpdDeployTest : public ze::test::RecordedLogTest {
protected:
    // The configuration and the port are set before the deployment is started, since the managers
    // take them up as they are created. The store lies in a temporary directory that belongs to
    // this test.
    void SetUp() override {
        RecordedLogTest::SetUp();
        journal().clear();
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString("[main]\nPersistencyPath=" + m_Temp.path("store") + "\n");
        MpdToy::s_ServerPort = ze::test::RawSocket::freePort();
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    }
    void TearDown() override {
        {
            // The clock is manual and stands still unless it is moved, so a ticker keeps time
            // running while the deployment goes down. It ends with the inner block, before the
            // configuration is cleared.
            ze::test::ClockTicker ticking(m_Clock, 1);
            m_Deploy.reset();
        }
        ze::base::config::Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // Asks until the answer holds (the pages register while the tool asks).
    template <class Holds>
    bool browseUntil(ConsumerTool& tool, const std::string& path, Holds holds) {
        // Sends a new browse on each round instead of waiting on an old one, because an answer
        // shows the pages as they were when it was made. A round without an answer counts as not
        // ready yet.
        return ze::test::waitFor([&] {
            ConsumerTool::Answer answer;
            return tool.answerOf(tool.requestBrowse(path), answer) && holds(answer.files);
        });
    }
    std::string read(ConsumerTool& tool, const std::string& path) {
        ConsumerTool::Answer answer;
        EXPECT_TRUE(tool.answerOf(tool.requestRead(path), answer)) << path;
        return text(answer.data);
    }
    // Takes the number that a request call returns, so that sending and waiting fit in one
    // expression. On a timeout it reports a failure and returns an empty answer, and the test goes
    // on.
    ConsumerTool::Answer ask(ConsumerTool& tool, uint32_t number) {
        ConsumerTool::Answer answer;
        EXPECT_TRUE(tool.answerOf(number, answer));
        return answer;
    }

    // The order matters at the end of the test: the deployment goes first, then the installed
    // clock, and the clock they both refer to after them.
    ze::test::TempDir m_Temp;
    ze::test::ManualClock m_Clock;
    ze::base::os::ScopedClock m_Installed{m_Clock};
    boost::shared_ptr<Deploy> m_Deploy;
};

}  // namespace

TEST_F(MpdDeployTest, ADeployedServiceStoresStateAndServesItsPagesToATool) {
    ASSERT_TRUE(m_Deploy->start("deploy.json", kScript));

    // Stored, read back, cleared: the file stays, empty, and reads as nothing.
    ASSERT_TRUE(ze::test::waitFor([] { return journal().has("failed 2"); })) << ::testing::PrintToString(journal().entries());
    // The whole journal is compared, so a cancelled request or a write that was not sent would
    // show up too. The registration comes first because results are handled after boot() has
    // returned.
    EXPECT_EQ(journal().entries(),
              (std::vector<std::string>{"registered /toy/echo.json", "read 1: toy state", "cleared", "failed 2"}));
    // The key "ToyKey" is part of the file name, below the directory set in SetUp.
    const std::string file = m_Temp.path("store") + "/ByteVector.DataVector-ToyKey.persistency.bin";
    EXPECT_TRUE(ze::base::os::File::exists(file));
    EXPECT_EQ(ze::test::readWholeFile(file), "");

    ConsumerTool tool(MpdToy::s_ServerPort.load());
    ASSERT_TRUE(tool.waitConnected());
    ASSERT_TRUE(browseUntil(tool, "/toy", [](const std::vector<FileDescription>& files) { return files.size() == 3; }));
    // The command page is the last one that the information pages register, so once it is listed
    // the pages under info and logging are there too.
    ASSERT_TRUE(browseUntil(tool, "/ve_duz/deploy", [](const auto& files) { return files.size() == 1; }));

    // The toy's pages.
    EXPECT_EQ(read(tool, "/toy/read.txt"), "toy page");
    EXPECT_TRUE(ask(tool, tool.requestWrite("/toy/write.txt", bytes("hello"))).success);
    // The journal can be checked without waiting: the write answer carries the handler's result,
    // so the handler has already run.
    EXPECT_TRUE(journal().has("written hello"));
    EXPECT_EQ(text(ask(tool, tool.requestDelegate("/toy/echo.json", bytes("abc"))).data), "cba");
    // Sorted by path, although echo.json was registered last. The access numbers are 4 for
    // delegate, 1 for read and 2 for write.
    EXPECT_EQ(ask(tool, tool.requestBrowse("/toy")).files,
              (std::vector<FileDescription>{{"/toy/echo.json", "application/json", 4},
                                            {"/toy/read.txt", "text/plain", 1},
                                            {"/toy/write.txt", "text/plain", 2}}));
    EXPECT_EQ(pathsOf(ask(tool, tool.requestBrowse("/")).files), (std::vector<std::string>{"/toy", "/ve_duz"}));
    EXPECT_EQ(pathsOf(ask(tool, tool.requestBrowse("/ve_duz")).files),
              (std::vector<std::string>{"/ve_duz/deploy", "/ve_duz/info", "/ve_duz/logging"}));

    // The information pages.
    Json::Value tags;
    ASSERT_TRUE(Json::Reader().parse(read(tool, "/ve_duz/info/versiontags.json"), tags));
    EXPECT_TRUE(tags["Tags"]["Manager"].isArray());
    Json::Value configuration;
    ASSERT_TRUE(Json::Reader().parse(read(tool, "/ve_duz/info/config.json"), configuration));
    // An entry can hold several values and is therefore an array in the JSON page, even with one
    // value as here.
    EXPECT_EQ(configuration["Configuration"]["main"]["PersistencyPath"][0].asString(), m_Temp.path("store"));
    EXPECT_EQ(read(tool, "/ve_duz/info/config/main/PersistencyPath.txt"), "\"" + m_Temp.path("store") + "\"");
    // A result of 0 from rfind with start 0 means that the page begins with this header line; the
    // rows below it depend on what the process has registered.
    EXPECT_EQ(read(tool, "/ve_duz/logging/getContextNames.tsv").rfind("index\tname\thash\n", 0), 0u);
    EXPECT_TRUE(ask(tool, tool.requestWrite("/ve_duz/logging/setContextEnableValues.txt", bytes("ze::mgr::.* = d1f")))
                    .success);
    // Levels are read as hexadecimal without needing a prefix and are listed with one: "d1f" comes
    // back as 0xd1f.
    EXPECT_EQ(read(tool, "/ve_duz/logging/getContextEnableValues.txt"), "ze::mgr::.* = 0xd1f\n");
    // An empty write is accepted and removes every rule, which also takes back the level set
    // above.
    EXPECT_TRUE(ask(tool, tool.requestWrite("/ve_duz/logging/setContextEnableValues.txt", Data())).success);
    EXPECT_EQ(read(tool, "/ve_duz/logging/getContextEnableValues.txt"), "");

    // A command goes to the system information; its reply comes back.
    const std::string command = R"({"Command": "AgentLogThreshold", "Params": {"Agent": "MpdToy", "Time": 50}})";
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(
        text(ask(tool, tool.requestDelegate("/ve_duz/deploy/command.json", bytes(command))).data), reply));
    EXPECT_TRUE(reply["Result"]["Success"].asBool()) << reply.toStyledString();
    // Looks at the agent itself, so the command is shown to have had its effect and not just a
    // friendly reply: Time 50 has become a threshold of 50 ms.
    EXPECT_EQ(m_Deploy->agents().getAgent("MpdToy", 0, 1).recorder().logThresholdMs(), 50u);
    // A plain write to the command page has no handler to take it.
    EXPECT_FALSE(ask(tool, tool.requestWrite("/ve_duz/deploy/command.json", bytes(command))).success);

    {
        // Stopping needs moving time for the same reason as in TearDown.
        ze::test::ClockTicker ticking(m_Clock, 1);
        m_Deploy->stop();
    }
    // The tool learns of the closed connection on its own schedule, so the loss is waited for and
    // not tested at once.
    EXPECT_TRUE(ze::test::waitFor([&] { return !tool.isConnected(); }));
}
