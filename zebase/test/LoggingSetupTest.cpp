// The logging set-up from section "DLT": which sink each "Logger" value
// makes, the process-wide values it sets, what a second set-up does, the
// level rules it applies, the host's registry hand-over and the context
// handles. Each case expects the logging state of a fresh process (the
// set-up runs once per process).
#include <dlt/dlt.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "log/Context.h"
#include "log/DltDaemonLogger.h"
#include "log/DltLibraryLogger.h"
#include "log/DltStreamLogger.h"
#include "log/GlobalContextLogging.h"
#include "log/LogAssertions.h"
#include "log/LogBag.h"
#include "log/LogFileStream.h"
#include "log/LogHelper.h"
#include "logging/IPCLogClient.h"
#include "logging/LogSocketClient.h"
#include "logging/LogSocketServer.h"
#include "logging/Logger.h"
#include "logging/LoggerImplementation.h"
#include "logging/LoggingSetup.h"
#include "os/IThread.h"
#include "strings/Hash.h"
#include "test/ChildProcess.h"
#include "test/DltTools.h"
#include "test/LogRecording.h"
#include "test/RawSocket.h"
#include "test/TempDir.h"

using namespace ze::base::log;
using ze::base::config::Configuration;
using ze::base::config::Section;
using ze::test::RawSocket;

namespace {

// Passes the text through a Section, so the parser gets the value in the form a configuration
// would deliver it.
LoggerTarget targetOf(const std::string& text) {
    Section section = Section::create("DLT");
    section.set("Logger", text, true);
    return parseLoggerTarget(section.getValue("Logger"));
}

// The texts of a DLT storage file, as the DLT tools read them.
std::vector<std::string> textsIn(const std::string& path, const std::string& scratch) {
    // Converts the file from its beginning at each call and keeps the payloads in the order the
    // converter lists them.
    std::vector<std::string> texts;
    for (const ze::test::DltLine& line : ze::test::dltConvert(path, scratch)) {
        texts.push_back(line.payload);
    }
    return texts;
}

// Looks for part anywhere within a text, so callers need not know what surrounds it; an empty list
// gives false.
bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Set up from a configuration text; the threads a sink started end with
// the back end at the end of the test.
class Setup : public ::testing::Test {
protected:
    // Only the back end is released here. Other process-wide values, such as the ids and the
    // output switch, are not reset by this fixture, one reason for running each case in a process
    // of its own.
    void TearDown() override { Logger::release(); }

    // Not the SetUp() of the test framework, which differs in its capital: a case calls this
    // itself, with its own configuration and at the moment it chooses. The configuration must be
    // loaded first, since initializeLogging() gets only the name.
    void setUp(const std::string& text) {
        Configuration::loadString(text);
        initializeLogging("setup.test");
    }
    std::string path(const char* name) const { return m_Temp.path(name); }

    ze::test::TempDir m_Temp;
};

}  // namespace

namespace {

// A host's registry: every record of a context it lists passes here.
// A host that keeps the records to itself passes nothing on.
class HostRegistry : public GlobalContextLogging {
public:
    // With passOn false the records end here, which lets a case show that a host may withhold
    // them.
    explicit HostRegistry(bool passOn = true) : m_PassOn(passOn) {}

    void logFormat(ContextImplementation* context, Limiter* limiter, int level, const char* fmt,
                   va_list args) override {
        // Noted before the record is passed on, and also when it is not, so seen() does not depend
        // on m_PassOn.
        remember(context);
        if (m_PassOn) {
            GlobalContextLogging::logFormat(context, limiter, level, fmt, args);
        }
    }
    void logText(ContextImplementation* context, const char* text, Limiter* limiter, int level) override {
        remember(context);
        if (m_PassOn) {
            GlobalContextLogging::logText(context, text, limiter, level);
        }
    }
    void logMessage(ContextImplementation* context, int level, const google::protobuf::MessageLite& message) override {
        // Messages are passed on without being noted; seen() covers formatted and plain texts.
        if (m_PassOn) {
            GlobalContextLogging::logMessage(context, level, message);
        }
    }
    std::vector<std::string> seen() {
        // Returns a copy made under the lock, so a caller can compare it while other threads go on
        // logging.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    void remember(ContextImplementation* context) {
        // Records may come from several threads, so the list is guarded; the lock is released
        // before the base class is called.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(context->getName());
    }
    const bool m_PassOn;
    std::mutex m_Mutex;
    std::vector<std::string> m_Seen;
};

}  // namespace

TEST(LoggerTargets, EveryWordOfTheTableAndAnyOther) {
    // Each row gives a value and the fields expected from it. Words are matched without regard to
    // case and surplus blanks are skipped. A missing or unreadable port becomes 0, as for "server
    // lots". The storage header is off for server and client unless "true" follows, but on for
    // file unless "false" follows. An unknown word such as "syslog" selects Genivi with the
    // fallback mark, while an empty or blank value selects nothing.
    const struct {
        const char* value;
        LoggerTarget::Kind kind;
        bool fallback;
        const char* host;
        uint16_t port;
        const char* path;
        bool storage;
    } cases[] = {
        {"server 3490", LoggerTarget::Server, false, "", 3490, "", false},
        {"SERVER 3490 true", LoggerTarget::Server, false, "", 3490, "", true},
        {"server lots", LoggerTarget::Server, false, "", 0, "", false},
        {"client 10.0.0.2:3490", LoggerTarget::Client, false, "10.0.0.2", 3490, "", false},
        {"Client logs.local:3490 true", LoggerTarget::Client, false, "logs.local", 3490, "", true},
        {"client logs.local", LoggerTarget::Client, false, "logs.local", 0, "", false},
        {"file /var/log/pos.dlt", LoggerTarget::File, false, "", 0, "/var/log/pos.dlt", true},
        {"  file   /var/log/pos.dlt   false ", LoggerTarget::File, false, "", 0, "/var/log/pos.dlt", false},
        {"file", LoggerTarget::File, false, "", 0, "", true},
        {"ipc-client 127.0.0.1:3491", LoggerTarget::IpcClient, false, "127.0.0.1", 3491, "", false},
        {"daemon", LoggerTarget::Daemon, false, "", 0, "", false},
        {"daemon /run/dlt", LoggerTarget::Daemon, false, "", 0, "/run/dlt", false},
        {"genivi", LoggerTarget::Genivi, false, "", 0, "", false},
        {"GENIVI extra", LoggerTarget::Genivi, false, "", 0, "", false},
        {"syslog", LoggerTarget::Genivi, true, "", 0, "", false},
        {"", LoggerTarget::None, false, "", 0, "", false},
        {"    ", LoggerTarget::None, false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        const LoggerTarget t = targetOf(c.value);
        // The value is printed in quotes with each failure, since some rows differ only in their
        // blanks.
        EXPECT_EQ(t.m_Kind, c.kind) << '"' << c.value << '"';
        EXPECT_EQ(t.m_Fallback, c.fallback) << '"' << c.value << '"';
        EXPECT_EQ(t.m_Host, c.host) << '"' << c.value << '"';
        EXPECT_EQ(t.m_Port, c.port) << '"' << c.value << '"';
        EXPECT_EQ(t.m_Path, c.path) << '"' << c.value << '"';
        EXPECT_EQ(t.m_StorageHeader, c.storage) << '"' << c.value << '"';
    }
}

TEST(LoggerTargets, AssertionModes) {
    // "all" and "true" give 2, "none" and "false" give 0, in either case of letters. The rest,
    // "maybe" and the empty value included, give 1, so a misspelt setting behaves like "once".
    const std::pair<const char*, int> cases[] = {{"all", 2}, {"TRUE", 2},  {"none", 0}, {"False", 0},
                                                 {"once", 1}, {"maybe", 1}, {"", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(assertionModeOf(c.first), c.second) << c.first;
    }
}

// One set-up per process: each value of the table, as a case of its own.
struct SinkCase {
    // Also becomes the name of the generated test, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    // A function and not a text, because the directory and the free port are known only when the
    // case runs, while the table is built at program start.
    std::string (*logger)(const std::string& dir);
    // The two checks get plain pointers, possibly null, and decide whether the logger and the
    // stream are of the expected kind.
    bool (*isMessageLogger)(IMessageLogger*);
    bool (*isStream)(ILogStream*);
    // The expected beginning of standard error; empty if the set-up should not complain about the
    // target.
    const char* stderrText;
};

template <class T>
bool is(IMessageLogger* p) {
    // A dynamic_cast of a null pointer gives null, so a missing logger counts as the wrong type
    // and does not crash.
    return dynamic_cast<T*>(p) != nullptr;
}
template <class T>
bool isStream(ILogStream* p) {
    return dynamic_cast<T*>(p) != nullptr;
}
// For sinks that write without a stream of ours, and for values that make no sink at all.
bool none(ILogStream* p) { return p == nullptr; }
bool noLogger(IMessageLogger* p) { return p == nullptr; }

// Asked for at the moment of use, so the port was free shortly before the sink takes it.
std::string freePortText() { return std::to_string(RawSocket::freePort()); }

// One row for each kind of target, then the special values: an unknown word falls back to the
// library with a message, while an empty value and a server without a port both leave the process
// without a logger.
const SinkCase kSinkCases[] = {
    {"server", [](const std::string&) { return "server " + freePortText(); }, &is<DltStreamLogger>,
     &isStream<LogSocketServer>, ""},
    {"client", [](const std::string&) { return "client 127.0.0.1:" + freePortText() + " true"; },
     &is<DltStreamLogger>, &isStream<LogSocketClient>, ""},
    {"file", [](const std::string& dir) { return "file " + dir + "/out.dlt"; }, &is<DltStreamLogger>,
     &isStream<LogFileStream>, ""},
    {"ipc_client", [](const std::string&) { return "ipc-client 127.0.0.1:" + freePortText(); },
     &is<DltStreamLogger>, &isStream<IPCLogClient>, ""},
    {"daemon", [](const std::string& dir) { return "daemon " + dir + "/no-fifo"; }, &is<DltDaemonLogger>, &none, ""},
    {"genivi", [](const std::string&) { return std::string("genivi"); }, &is<DltLibraryLogger>, &none, ""},
    {"unknown_word", [](const std::string&) { return std::string("syslog 514"); }, &is<DltLibraryLogger>, &none,
     "given logger target not legal, use implicit the genivi dlt library as fallback\n"},
    {"empty", [](const std::string&) { return std::string(""); }, &noLogger, &none, ""},
    {"server_without_port", [](const std::string&) { return std::string("server"); }, &noLogger, &none, ""},
};

// Runs the cases of the table on top of Setup and looks after the state of the DLT library, which
// Logger::release() does not cover in full.
class SinkSelection : public Setup, public ::testing::WithParamInterface<SinkCase> {
protected:
    void SetUp() override {
        // The DLT library's own lines go to standard error, not into the
        // output a case compares.
        dlt_log_init(DLT_LOG_TO_STDERR);
    }
    void TearDown() override {
        // Must be asked before the base class releases the back end; afterwards the logger is gone
        // and its type cannot be told.
        const bool library = dynamic_cast<DltLibraryLogger*>(Logger::getMessageLogger().get()) != nullptr;
        // The back end goes first, so the logger has been released by the time the library under
        // it is freed.
        Setup::TearDown();
        if (library) {
            // Without a daemon the library would retry its buffer for ten
            // seconds at exit, on a thread of its own.
            dlt_free();
        }
    }
};

TEST_P(SinkSelection, TheLoggerValueMakesItsSink) {
    const SinkCase& c = GetParam();
    // The capture spans the set-up alone, so lines from the fixture or from the checks do not mix
    // with the compared text.
    testing::internal::CaptureStderr();
    setUp("[DLT]\nLogger=" + c.logger(m_Temp.path()) + "\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    if (*c.stderrText != '\0') {
        // rfind() with position 0 tests for a beginning: the message must come first, but lines of
        // the DLT library may follow it.
        EXPECT_EQ(errors.rfind(c.stderrText, 0), 0u) << errors;
    } else if (!dynamic_cast<DltLibraryLogger*>(Logger::getMessageLogger().get())) {
        EXPECT_EQ(errors, "");  // the DLT library may say things of its own
    } else {
        // The library was chosen by name here, so the fallback message would be wrong, whatever
        // else the library prints.
        EXPECT_EQ(errors.find("given logger target not legal"), std::string::npos) << errors;
    }
    const auto backEnd = Logger::getImplementation();
    // A back end exists in every row, even where no logger was made; without it getStream() below
    // would dereference null.
    ASSERT_TRUE(backEnd);
    EXPECT_TRUE(c.isMessageLogger(Logger::getMessageLogger().get()));
    EXPECT_TRUE(c.isStream(backEnd->getStream().get()));
    // The set-up must be complete also for the rows that end without a sink.
    EXPECT_TRUE(backEnd->isFinished());
}

INSTANTIATE_TEST_SUITE_P(Targets, SinkSelection, ::testing::ValuesIn(kSinkCases),
                         [](const ::testing::TestParamInfo<SinkCase>& param) { return std::string(param.param.name); });

// Both log servers hand records to, or take them from, whoever connects:
// loopback unless the deployment names another address.
TEST_F(Setup, TheLogServersListenOnLoopback) {
    const uint16_t server = RawSocket::freePort();
    const uint16_t ipcServer = RawSocket::freePort();
    setUp("[DLT]\nLogger=server " + std::to_string(server) + "\nLogger-IPC-Server=" + std::to_string(ipcServer) +
          "\n");
    EXPECT_EQ(ze::test::listeningAddress(server), "0100007F");
    EXPECT_EQ(ze::test::listeningAddress(ipcServer), "0100007F");
}

TEST_F(Setup, TheLogServersListenWhereTheDeploymentSays) {
    const uint16_t server = RawSocket::freePort();
    const uint16_t ipcServer = RawSocket::freePort();
    setUp("[main]\nsocket_bind_address=127.0.0.2\n[DLT]\nLogger=server " + std::to_string(server) +
          "\nLogger-IPC-Server=" + std::to_string(ipcServer) + "\n");
    EXPECT_EQ(ze::test::listeningAddress(server), "0200007F");
    EXPECT_EQ(ze::test::listeningAddress(ipcServer), "0200007F");
}

TEST_F(Setup, ACallbackKeyLeavesTheSinkToTheHost) {
    // Both keys are given on purpose: LogCallback wins over a valid file target, and the file must
    // not even be created.
    setUp("[DLT]\nLogCallback=1\nLogger=file " + path("unused.dlt") + "\n");
    ASSERT_TRUE(Logger::getImplementation());
    // The back end exists but has no logger.
    EXPECT_FALSE(Logger::getMessageLogger());
    EXPECT_FALSE(std::ifstream(path("unused.dlt")).good());
}

TEST_F(Setup, WithoutSectionDltTheDefaultsHold) {
    ContextStandard early("t.early");
    early.warning("before the set-up");  // the start-up queue keeps it
    // An empty text means that neither section "DLT" nor any of its keys is present.
    setUp("");
    const auto backEnd = Logger::getImplementation();
    ASSERT_TRUE(backEnd);
    EXPECT_EQ(backEnd->getApplication(), "?");
    EXPECT_EQ(backEnd->getDescription(), "-?-");
    EXPECT_EQ(backEnd->getBuffer(), 10000u);
    EXPECT_EQ(LogBag::getEcuId(), "ECU?");
    EXPECT_EQ(LogBag::getApplicationId(), "?");
    // The hash seed is derived from the application id, so the default id "?" determines it as
    // well.
    EXPECT_EQ(LogBag::getHashSeed(), ze::base::strings::hashCString("?", 0));
    EXPECT_EQ(LogHelper::getOutput(), 0u);
    EXPECT_EQ(Context::getLogContainerMaxSize(), 10024u);
    EXPECT_FALSE(DltLibraryLogger::getExternalConfiguration());
    EXPECT_EQ(getAssertionMode(), 1);
    // No sink: the start-up queue keeps its records.
    EXPECT_FALSE(Logger::getMessageLogger());
    EXPECT_FALSE(backEnd->getStream());
    // No contradiction to the missing logger above: LogHelper still holds the start-up queue,
    // whereas Logger reports the sink's logger, and there is none.
    EXPECT_TRUE(LogHelper::hasMessageLogger());
    EXPECT_FALSE(Logger::isStreamConnected());
    // The calling thread carries the application's name.
    std::string name;
    // The name given to initializeLogging() is set on the thread that calls it. Linux keeps at
    // most 15 characters of a thread name, and "setup.test" has 10.
    EXPECT_TRUE(ze::base::os::IThread::getThreadName(static_cast<unsigned long>(pthread_self()), name));
    EXPECT_EQ(name, "setup.test");
}

TEST_F(Setup, TheValuesOfSectionDltReachTheProcess) {
    // The values differ from the defaults of the case above, for example 2048 against 10024 and 17
    // against 10000, so a key that was not read would show.
    setUp("[DLT]\nECU=ECU7\nApplication=POS\nAppDescription=positioning\nOutput=0x500\nContainerSize=2048\n"
          "Buffer=17\nEnableExternalDltConfiguration=true\nDebugAssertions=ALL\nDumpCallStackOnAssertion=1\n");
    const auto backEnd = Logger::getImplementation();
    ASSERT_TRUE(backEnd);
    EXPECT_EQ(LogBag::getEcuId(), "ECU7");
    EXPECT_EQ(LogBag::getApplicationId(), "POS");
    EXPECT_EQ(backEnd->getDescription(), "positioning");
    // The seed follows the configured application: it is the hash of "POS" and no longer that of
    // "?".
    EXPECT_EQ(LogBag::getHashSeed(), ze::base::strings::hashCString("POS", 0));
    EXPECT_EQ(LogHelper::getOutput(), 0x500u);
    EXPECT_EQ(Context::getLogContainerMaxSize(), 2048u);
    EXPECT_EQ(backEnd->getBuffer(), 17u);
    EXPECT_TRUE(DltLibraryLogger::getExternalConfiguration());
    // "ALL" in capitals gives mode 2, just as "all" does.
    EXPECT_EQ(getAssertionMode(), 2);
    EXPECT_TRUE(getDumpCallStackOnAssertion());
}

TEST(SetupOutput, TheOutputSwitchIsHexadecimal) {
    // "100" has to become 0x100, which is 256, and not one hundred; the prefix "0x" is optional.
    const std::pair<const char*, uint32_t> cases[] = {{"100", 0x100}, {"500", 0x500}, {"0x500", 0x500}, {"", 0}};
    for (const auto& c : cases) {
        Section section = Section::create("DLT");
        // The empty entry stands for a section without the key, which gives 0.
        if (*c.first != '\0') {
            section.set("Output", c.first, true);
        }
        // Makes the back end straight from a section, without initializeLogging(). Together with
        // the release at the end of each round, this lets one process go through all the values.
        ASSERT_TRUE(Logger::createFromSection(section));
        EXPECT_EQ(LogHelper::getOutput(), c.second) << c.first;
        Logger::release();
    }
}

TEST_F(Setup, ASecondSetUpOnlyWarns) {
    const std::string file = path("first.dlt");
    setUp("[DLT]\nLogger=file " + file + "\n");
    // Kept to compare identity later: the second set-up must leave this very object in place, not
    // make an equal one.
    const auto logger = Logger::getMessageLogger();
    ASSERT_TRUE(logger);
    // A different kind of target, so a set-up wrongly carried out would show in the type of the
    // stream.
    Configuration::loadString("[DLT]\nLogger=server " + freePortText() + "\n");
    initializeLogging("again");
    EXPECT_EQ(Logger::getMessageLogger(), logger);
    EXPECT_TRUE(dynamic_cast<LogFileStream*>(Logger::getImplementation()->getStream().get()));
    // The warning goes to the sink of the first set-up. The text is matched letter by letter,
    // including its spelling of "initilized".
    EXPECT_TRUE(anyContains(textsIn(file, m_Temp.path()), "initializeLogging() ignored, already initilized (fully)"));
}

TEST_F(Setup, AHostsOwnRegistryIsLeftAlone) {
    // A host that handed its registry over before anything was logged, and
    // keeps the records of our contexts to itself.
    ASSERT_FALSE(LogHelper::hasMessageLogger());
    const auto host = boost::make_shared<HostRegistry>(false);
    Logger::setContextLogging(host);
    Configuration::loadString("[DLT]\nLogger=file " + path("never.dlt") + "\n");
    // Loading a configuration logs too; with a host's registry in place this must not bring in a
    // message logger of our own.
    EXPECT_FALSE(LogHelper::hasMessageLogger()) << "after load";
    initializeLogging("setup.test");
    // The set-up still runs, but it makes no back end, and so the configured file is not created
    // either.
    EXPECT_FALSE(Logger::getImplementation());
    EXPECT_FALSE(std::ifstream(path("never.dlt")).good());
    const std::vector<std::string> seen = host->seen();
    // The host did receive records from the logging library's own context, so they were handed
    // over and not just dropped.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "ze::base::log::LogHelper"), seen.end());
}

TEST_F(Setup, LevelRulesApplyWhenTheSetUpFinishes) {
    const std::string file = path("rules.dlt");
    // A rule is a pattern and a mask, separated by a blank or a tab. The mask "10" is hexadecimal,
    // and "on" stands for 3343, which is 0xd0f. The third rule has no mask, so it is reported and
    // not applied.
    setUp("[DLT]\nLogger=file " + file + "\nContext+=t\\.rules\\.hex 10\nContext+=t\\.rules\\.word\ton\n"
          "Context+=t.invalid\nLogContextHash=true\n");
    ContextStandard hex("t.rules.hex");
    // Created with mask 0x1, so the value checked below shows that the rule replaces a context's
    // own mask.
    ContextStandard word("t.rules.word", 0x1);
    // Only the lower 16 bits are compared; the rest of the flags is not subject of this case.
    EXPECT_EQ(hex.getFlags() & 0xffffu, 0x10u);
    EXPECT_EQ(word.getFlags() & 0xffffu, 3343u);
    EXPECT_TRUE(anyContains(textsIn(file, m_Temp.path()), "Invalid 'Context' definition: t.invalid"));
}

TEST_F(Setup, VersionsAndConfigurationAreLoggedWhenAsked) {
    const std::string file = path("print.dlt");
    // PrintVersion belongs to section "main" and PrintConfig to "DLT". Marker is there for its
    // value alone, which can reach the log only if the configuration is printed.
    setUp("[main]\nPrintVersion=true\n[DLT]\nLogger=file " + file + "\nPrintConfig=true\nMarker=printed\n");
    const std::vector<std::string> texts = textsIn(file, m_Temp.path());
    EXPECT_TRUE(anyContains(texts, "VERSION [1/")) << texts.size();
    EXPECT_TRUE(anyContains(texts, "printed"));
}

// The stand-alone program's set-up cannot make a back end once logging has
// shut down. The child case below arms an object that runs the set-up from
// its destructor, after the logging globals went at exit; the set-up then
// exits a second time, with its failure status (the C library finishes the
// remaining exit handlers and takes the later status).
namespace {

// Stays false in ordinary runs, where the destructor below runs at exit as well and must do
// nothing.
bool g_LateSetUpArmed = false;

struct LateSetUp {
    ~LateSetUp() {
        if (g_LateSetUpArmed) {
            initializeLogging("late");
        }
    }
} g_LateSetUp;  // built before the library's statics (this file links first), so destroyed after them

}  // namespace

// Passes at once. What matters happens when the process exits and g_LateSetUp is destroyed.
TEST(SetupFailure, DISABLED_ArmsALateSetUp) { g_LateSetUpArmed = true; }

TEST(SetupFailure, NoBackEndEndsTheProgramWithAFailureStatus) {
    const ze::test::TempDir scratch;
    // The child is this same program with a filter for the arming case. It needs a process of its
    // own, since the outcome is the status with which that process ends.
    const ze::test::ChildOutcome outcome =
        ze::test::runProgram({"/proc/self/exe", "--gtest_filter=SetupFailure.DISABLED_ArmsALateSetUp",
                              "--gtest_also_run_disabled_tests"},
                             "", scratch.path());
    // The child's single case passes, so the status would be 0 if the late set-up did not end the
    // program itself.
    EXPECT_EQ(outcome.exitStatus, EXIT_FAILURE) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("can't create logger with given DLT configuration\n"), std::string::npos)
        << outcome.err;
}

TEST(HostRegistryHandOver, TheHostSeesEveryRecordOfTheLibrarysContexts) {
    LogHelper::setOutput(0);
    // Created while our own registry is in charge; the hand-over below has to move it to the host.
    ContextStandard before("t.before", kMaskDebug);
    before.debug("through our own registry");
    ASSERT_TRUE(Logger::getContextLogging());
    ASSERT_TRUE(before.isDebugEnabled());

    const auto host = boost::make_shared<HostRegistry>();
    // The rule exists before the hand-over, so it must take effect on a context that joins the
    // host later.
    host->setEnableValue("t\\.quiet", 0);
    // Asks for debug output itself, so its silence below can come only from the host's rule.
    ContextStandard quiet("t.quiet", kMaskDebug);
    Logger::setContextLogging(host);
    EXPECT_EQ(Logger::getContextLogging(), host);
    ContextStandard after("t.after", kMaskDebug);
    before.debug("through the host's");
    after.debug("through the host's");
    quiet.debug("silenced by the host's rule");
    // The whole list is compared: the first record of t.before went through our own registry and
    // is missing, as is that of t.quiet, while t.after was created after the hand-over and is
    // present.
    EXPECT_EQ(host->seen(), (std::vector<std::string>{"t.before", "t.after"}));

    // The moved context is the host's now: its rules reach it too.
    host->setEnableValue("t\\.before", 0);
    // The new rule concerns a context that is already registered, so the rules are applied once
    // more.
    host->reapplyEnableValues();
    EXPECT_FALSE(before.isDebugEnabled());
    // A null registry is accepted and leaves the process without one, so nothing refers to the
    // host once the case ends.
    Logger::setContextLogging(boost::shared_ptr<IContextLogging>());
    EXPECT_FALSE(Logger::getContextLogging());
}

TEST(ContextHandles, LogThroughAHandle) {
    // Must exist before the handles are used, so that their records reach the recorder.
    ze::test::LogRecording recording;
    // The last argument is appended to the name with "::", giving "t.handle::part". The handle
    // below takes the name of a C++ type in place of a text and gives
    // "ze::test::LogRecording::sub".
    IContext::Handle named = IContext::createHandle("t.handle", kDefaultMask, "part");
    IContext::Handle typed = IContext::createHandle(typeid(ze::test::LogRecording), "sub", kDefaultMask);
    ASSERT_NE(named, nullptr);
    IContext::logTo(named, kMaskWarn, "value %d", 7);
    IContext::logTo(typed, kMaskDebug, "%s", "typed");
    // Logging to a null handle has to be harmless, so callers need not check a handle they failed
    // to get.
    IContext::logTo(nullptr, kMaskWarn, "nowhere %d", 1);
    EXPECT_EQ(recording.recorder()->count("t.handle::part", kLevelWarn, "value 7"), 1);
    EXPECT_EQ(recording.recorder()->count("ze::test::LogRecording::sub", kLevelDebug, "typed"), 1);
    // The handles belong to the caller and are given back one by one; null is accepted here too.
    IContext::destroyHandle(named);
    IContext::destroyHandle(typed);
    IContext::destroyHandle(nullptr);
}

TEST(EnableValues, LinesOfPatternAndMask) {
    ze::test::LogRecording recording;
    // Covers the forms a line may take: a comment, an empty line, a blank or a tab as separator, a
    // carriage return before the line end, surrounding blanks and the word "on". The last line has
    // a pattern without a mask and adds no rule.
    LogHelper::addEnableValues("# a comment line\n"
                               "\n"
                               "t\\.ev\\.hex 10\n"
                               "t\\.ev\\.tab\t1f\r\n"
                               "  t\\.ev\\.padded    4  \n"
                               "t\\.ev\\.word on\n"
                               "t.ev.alone\n");
    std::vector<std::pair<std::string, unsigned>> rules;
    recording.registry()->getEnableValues(rules);
    // The rules come back in the order of their lines. Masks are read as hexadecimal, so "1f"
    // gives 31, and "on" gives 3343 or 0xd0f, the same value as in a Context rule of the
    // configuration.
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"t\\.ev\\.hex", 0x10}, {"t\\.ev\\.tab", 0x1f}, {"t\\.ev\\.padded", 0x4}, {"t\\.ev\\.word", 3343}};
    EXPECT_EQ(rules, expected);
    // Created after the rules were added, without a mask of its own, and takes 0x10 from the rule
    // for its name.
    ContextStandard hex("t.ev.hex");
    EXPECT_EQ(hex.getFlags() & 0xffffu, 0x10u);
}
