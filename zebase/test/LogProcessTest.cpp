// Process-wide logging state: the start-up queue, the pending list, the
// registry hand-over and shutdown at exit. Each test expects the logging state
// of a fresh process, as CTest gives it (one process per test case); the exit
// test runs in a process of its own in any case.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/FileLog.pb.h"
#include "log/GlobalContextLogging.h"
#include "log/LogAssertions.h"
#include "log/LogHelper.h"
#include "log/StartupLogger.h"
#include "strings/Hash.h"

using namespace ze::base::log;
using ze::test::RecordingLogger;

namespace {

constexpr const char* kStartupName = "ze::base::log::StartupLogger";

}  // namespace

TEST(StartupQueue, KeepsTheFirstThousandAndCountsTheRest) {
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    // Neither echoed nor announced: only its registration and its texts queue.
    ContextStandard context("t.startup", kMaskDebug);
    for (int i = 0; i < 1000; ++i) {
        context.debug("record %d", i);
    }
    // 1001 records: the context's registration (at its first record) and 1000
    // texts; the last text finds the queue full.
    const auto recorder = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(recorder);

    const std::vector<RecordingLogger::Record> records = recorder->records();
    ASSERT_EQ(records.size(), 1001u);
    EXPECT_EQ(records[0].kind, RecordingLogger::Text);
    EXPECT_EQ(records[0].name, kStartupName);
    EXPECT_EQ(records[0].text, "Queue saved:1000 lost:1 (startup)");
    EXPECT_EQ(records[0].argument, "");
    EXPECT_EQ(records[0].level, kLevelDebug);
    EXPECT_EQ(records[1].kind, RecordingLogger::Registration);
    EXPECT_EQ(records[1].name, "t.startup");
    EXPECT_EQ(records[1].flags, kMaskDebug);  // the low 16 bits
    for (int i = 0; i < 999; ++i) {
        const RecordingLogger::Record& r = records[2 + i];
        ASSERT_EQ(r.kind, RecordingLogger::Text);
        ASSERT_EQ(r.name, "t.startup");
        ASSERT_EQ(r.text, "record " + std::to_string(i));
        ASSERT_EQ(r.level, kLevelDebug);
    }

    // Records now go straight to the logger.
    context.debug("direct");
    EXPECT_EQ(recorder->textsOf("t.startup").back(), "direct");

    // A later sink gets the summary with nothing saved and the same loss.
    const auto second = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(second);
    const auto secondRecords = second->records();
    ASSERT_EQ(secondRecords.size(), 1u);
    EXPECT_EQ(secondRecords[0].text, "Queue saved:0 lost:1 (startup)");
}

TEST(StartupQueue, ARegistrationBeforeAnyRecordReachesNoSink) {
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    LogHelper::setOutput(0);
    // Resolved and announced at once, before any record made a queue.
    ContextStandard early("t.early");
    EXPECT_FALSE(LogHelper::hasMessageLogger());
    ContextStandard other("t.other", kMaskDebug);
    other.debug("first record");
    EXPECT_TRUE(LogHelper::hasMessageLogger());
    const auto recorder = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(recorder);
    for (const auto& r : recorder->records()) {
        EXPECT_NE(r.name, "t.early");
    }
    EXPECT_EQ(recorder->textsOf("t.other"), (std::vector<std::string>{"first record"}));
}

TEST(StartupQueue, MessagesAreSerialisedOrReplacedByTheirSizeError) {
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    LogHelper::setOutput(0);
    ContextStandard context("t.messages", 0x1f);
    NFileLog::FileLog small;
    small.set_name("small");
    NFileLog::FileLog big;
    big.set_data(std::string(1021, 'x'));  // 1024 bytes with its tag and length
    ASSERT_EQ(big.ByteSizeLong(), 1024u);
    context.debugMessage(small);
    context.debugMessage(big);
    context.errorMessage(big);
    context.logMessage(kLevelFatal, big);

    const auto recorder = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(recorder);
    std::vector<RecordingLogger::Record> mine;
    for (const auto& r : recorder->records()) {
        if (r.name == "t.messages" && r.kind != RecordingLogger::Registration) {
            mine.push_back(r);
        }
    }
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(mine[0].kind, RecordingLogger::Binary);
    EXPECT_EQ(mine[0].typeHash, ze::base::strings::hashString("NFileLog.FileLog", 0));
    EXPECT_EQ(mine[0].text, small.SerializeAsString());
    EXPECT_EQ(mine[0].level, kLevelDebug);
    const std::string sizeError = "Can't serialize message of type \"NFileLog.FileLog\", size error:1024";
    const int levels[] = {kLevelWarn, kLevelError, kLevelFatal};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mine[1 + i].kind, RecordingLogger::Text);
        EXPECT_EQ(mine[1 + i].text, sizeError);
        EXPECT_EQ(mine[1 + i].level, levels[i]);
    }
}

TEST(StartupQueue, AQueuedRecordKeepsItsIdOfThen) {
    LogHelper::setOutput(0);
    // Built before any registry: it waits, unresolved, with the first four
    // characters of its name as id.
    ContextStandard context("ze::t.keep", kMaskDebug);
    EXPECT_EQ(context.getId(), "ze::");
    context.debug("queued before resolution");  // creates the registry
    EXPECT_TRUE(context.isDebugEnabled());       // resolves
    EXPECT_NE(context.getId(), "ze::");

    const auto recorder = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(recorder);
    const auto texts = recorder->textRecordsOf("ze::t.keep");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].id, "ze::");
}

TEST(PendingContexts, ResolveWhenTheHashSwitchIsSet) {
    ContextStandard waiting("t.pending");
    {
        // Destroyed while pending: it must leave the list.
        ContextStandard gone("t.pending.gone");
    }
    EXPECT_EQ(waiting.getFlags() & kFlagResolved, 0u);
    EXPECT_FALSE(Context::setEnableValues("t\\.pending = 0x11"));  // no registry yet

    const auto registry = boost::make_shared<GlobalContextLogging>();
    Context::setContextLogging(registry);
    registry->setEnableValue("t\\.pending", 0x11);
    EXPECT_EQ(waiting.getFlags() & kFlagResolved, 0u);
    ContextImplementation::setLogContextHash(true);
    EXPECT_EQ(waiting.getFlags(), 0x11u | kFlagResolved);
    std::vector<ContextImplementation*> instances;
    registry->getInstances(instances);
    EXPECT_EQ(std::count(instances.begin(), instances.end(), waiting.getImplementation()), 1);
    for (ContextImplementation* listed : instances) {
        EXPECT_NE(listed->getName(), "t.pending.gone");
    }
}

TEST(RegistryHandOver, TheReplacedRegistrySilencesItsContexts) {
    LogHelper::setOutput(0);
    ContextStandard context("t.handover", kMaskDebug);
    context.debug("through our own registry");
    ASSERT_TRUE(Context::getContextLogging());
    EXPECT_TRUE(context.isDebugEnabled());

    // A host's registry: the previous one, held by nobody else, goes.
    const auto host = boost::make_shared<GlobalContextLogging>();
    Context::setContextLogging(host);
    EXPECT_EQ(Context::getContextLogging(), host);
    EXPECT_FALSE(context.isActive());
    EXPECT_FALSE(context.isDebugEnabled());

    // A context built now lives in the host's registry.
    ContextStandard fresh("t.handover.fresh", kMaskDebug);
    EXPECT_TRUE(fresh.isDebugEnabled());
    std::vector<ContextImplementation*> instances;
    host->getInstances(instances);
    EXPECT_EQ(instances, (std::vector<ContextImplementation*>{fresh.getImplementation()}));

    Context::resetContextLogging();
    EXPECT_FALSE(Context::getContextLogging());
}

// A registry replaced while someone still holds it keeps its contexts listed
// and active; destroying such a context must unlist it there too.
TEST(RegistryHandOver, AContextLeavesEveryRegistryThatListsIt) {
    const auto first = boost::make_shared<GlobalContextLogging>();
    Context::setContextLogging(first);
    auto context = std::make_unique<ContextStandard>("t.two.registries");
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    std::vector<ContextImplementation*> instances;
    first->getInstances(instances);
    ASSERT_EQ(instances.size(), 1u);
    context.reset();
    instances.clear();
    first->getInstances(instances);
    EXPECT_TRUE(instances.empty());
    first->reapplyEnableValues();  // would touch a destroyed context otherwise
}

namespace {

Context* g_LateContext = nullptr;
bool g_LateArmed = false;

void logAfterShutdown() {
    // Static destructors that run after the logging globals went: every
    // operation does nothing, level tests answer from the flags.
    g_LateContext->debug("after shutdown");
    ContextStandard late("t.late");
    late.debug("late context");
    Context::setLogContainerMaxSize(10);
    LogHelper::setMessageLogger(boost::make_shared<RecordingLogger>());
    const bool enabled = g_LateContext->isDebugEnabled();
    std::cerr << "late done " << reportAssertion(__FILE__, __LINE__, "late", nullptr) << ' ' << enabled << ' '
              << Context::getLogContainerMaxSize() << std::endl;
}

// Built during static initialisation before the library's own statics (this
// file links first), so destroyed after the logging globals.
struct LateLogger {
    ~LateLogger() {
        if (g_LateArmed) {
            logAfterShutdown();
        }
    }
} g_LateLogger;

}  // namespace

TEST(Shutdown, LoggingAtExitDoesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_LateContext = new ContextStandard("t.exit", kMaskDebug);
            g_LateContext->debug("before exit");
            g_LateArmed = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "late done 1 1 1024");
}
