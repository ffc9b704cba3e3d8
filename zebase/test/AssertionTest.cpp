#include "log/LogAssertions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "log/Context.h"
#include "log/LogHelper.h"
#include "test/LogRecording.h"

using namespace ze::base::log;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::KilledBySignal;
using ::testing::Not;

namespace {

// Writes every text it receives to standard error, where a death test looks.
class StderrLogger : public ze::test::RecordingLogger {
public:
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t, NDltTender::DltTender*) override {
        std::cerr << "[" << context->m_Name << "|" << level << "|" << text << "|" << argument << "]" << std::endl;
    }
};

class Assertions : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the dying process: the console line goes to standard error too.
void consoleToStderr() { dup2(2, 1); }

}  // namespace

TEST_F(Assertions, FatalReportsTheLineAndAborts) {
    EXPECT_EXIT(
        {
            consoleToStderr();
            reportFatalAssertion("src/ipc/Packet.cpp", 42, "m_Packet != 0", nullptr);
        },
        KilledBySignal(SIGABRT),
        "----::----::ze::base::log::FATAL::FATAL \"ASSERTION FAILED in src/ipc/Packet.cpp\\(42\\) expression: "
        "m_Packet != 0 \" \n");

    EXPECT_EXIT(
        {
            consoleToStderr();
            reportFatalAssertion("f.cpp", 7, "false", "not implemented");
        },
        KilledBySignal(SIGABRT), "ASSERTION FAILED in f.cpp\\(7\\) expression: false \\(not implemented\\)\" \n");

    // The record itself: level 1, through the assertion limiter.
    EXPECT_EXIT(
        {
            LogHelper::setMessageLogger(boost::make_shared<StderrLogger>());
            ZE_ASSERT_FATAL(1 + 1 == 3);
        },
        KilledBySignal(SIGABRT),
        "\\[ze::base::log::FATAL\\|1\\|ASSERTION FAILED in zebase/test/AssertionTest.cpp\\([0-9]+\\) expression: "
        "1 \\+ 1 == 3 \\|\\]");
}

// The layers below logging report through the hook that logging installs;
// without it the same line goes to standard error.
TEST_F(Assertions, ReportsBelowLoggingGoThroughTheInstalledReporter) {
    EXPECT_EXIT(
        {
            consoleToStderr();
            ZE_ASSERT_FATAL_AS(2 > 3, "two > three", "core");
        },
        KilledBySignal(SIGABRT),
        "ze::base::log::FATAL::FATAL \"ASSERTION FAILED in .*AssertionTest.cpp\\([0-9]+\\) expression: two > three "
        "\\(core\\)\" \n");
    EXPECT_EXIT(
        {
            ze::base::basics::setFatalReporter(nullptr);
            ze::base::basics::reportFatal("core.cpp", 9, "plain", nullptr);
        },
        KilledBySignal(SIGABRT), AllOf(HasSubstr("ASSERTION FAILED in core.cpp(9) expression: plain \n"),
                                       Not(HasSubstr("FATAL"))));
    EXPECT_EXIT(
        {
            ze::base::basics::setFatalReporter(nullptr);
            ze::base::basics::reportFatal("core.cpp", 9, "plain", "why");
        },
        KilledBySignal(SIGABRT), HasSubstr("ASSERTION FAILED in core.cpp(9) expression: plain (why)\n"));
}

TEST_F(Assertions, FatalDetailsEndWithTheCallStackWhenAsked) {
    EXPECT_EXIT(
        {
            consoleToStderr();
            setDumpCallStackOnAssertion(true);
            reportFatalAssertion("f.cpp", 1, "x", "why");
        },
        KilledBySignal(SIGABRT),
        "expression: x \\(why\\) \nCreating callstack dump not implemented\n\" \n");
}

TEST_F(Assertions, SilencedFatalAssertionsStillAbort) {
    EXPECT_EXIT(
        {
            consoleToStderr();
            ContextStandard("t.make.registry").debug("registry");
            Context::setEnableValues("ze::base::log::FATAL = 0x100");
            reportFatalAssertion("f.cpp", 1, "silenced", nullptr);
        },
        KilledBySignal(SIGABRT), Not(HasSubstr("ASSERTION FAILED")));
}

// A fatal report that finds another one in progress never returns to run on
// past its broken invariant.
TEST_F(Assertions, ASecondFatalReportNeverReturns) {
    class SecondReporter : public ze::test::RecordingLogger {
    public:
        void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string&, int,
                     uint32_t, NDltTender::DltTender*) override {
            std::cerr << context->m_Name << ": " << text << std::endl;
            if (m_Started) {
                return;
            }
            m_Started = true;
            std::thread([] {
                reportFatalAssertion("second.cpp", 2, "second", nullptr);
                std::cerr << "second report returned" << std::endl;
                _exit(3);
            }).detach();
            // The first report goes on and aborts a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }

    private:
        bool m_Started = false;
    };
    EXPECT_EXIT(
        {
            LogHelper::setMessageLogger(boost::make_shared<SecondReporter>());
            reportFatalAssertion("first.cpp", 1, "first", nullptr);
        },
        KilledBySignal(SIGABRT), Not(HasSubstr("second")));
}

// A fatal report whose own logging breaks an invariant on the same thread
// ends the process at once.
TEST_F(Assertions, AFatalReportInsideAFatalReportAborts) {
    class Reentering : public ze::test::RecordingLogger {
    public:
        void logText(const boost::shared_ptr<Anchor>&, const std::string& text, const std::string&, int, uint32_t,
                     NDltTender::DltTender*) override {
            std::cerr << text << std::endl;
            reportFatalAssertion("inner.cpp", 3, "inner", nullptr);
        }
    };
    EXPECT_EXIT(
        {
            LogHelper::setMessageLogger(boost::make_shared<Reentering>());
            reportFatalAssertion("outer.cpp", 1, "outer", nullptr);
        },
        KilledBySignal(SIGABRT), "ASSERTION FAILED in outer.cpp");
}

// The reports of this process so far share the limiter: this test must be the
// first in its process to report (CTest runs each test in a process of its own).
TEST_F(Assertions, NonFatalReportsPassTheLimiterAndReturn) {
    const auto recorder = boost::make_shared<ze::test::RecordingLogger>();
    LogHelper::setMessageLogger(recorder);
    LogHelper::setOutput(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reportAssertion("a.cpp", 10, "same", nullptr), 0);
    }
    setDumpCallStackOnAssertion(true);
    EXPECT_EQ(reportAssertion("a.cpp", 11, "other", "msg"), 0);
    setDumpCallStackOnAssertion(false);

    const auto records = recorder->textRecordsOf("ze::base::log::ASSERTION");
    ASSERT_EQ(records.size(), 4u);
    const std::string same = "ASSERTION FAILED in a.cpp(10) expression: same ";
    EXPECT_EQ(records[0].text, same);
    EXPECT_EQ(records[0].argument, "");
    EXPECT_EQ(records[0].level, kLevelFatal);
    EXPECT_EQ(records[1].text, same);
    // The third was held back; the fourth tells of it.
    EXPECT_EQ(records[2].text, same);
    EXPECT_EQ(records[2].argument, "LimitExponentially 2/3");
    EXPECT_EQ(records[3].text,
              "ASSERTION FAILED in a.cpp(11) expression: other (msg)\nCreating callstack dump not implemented\n");
}
