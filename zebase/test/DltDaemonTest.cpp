// The DLT sinks against a real dlt-daemon of this machine, started privately
// by each test and read back through dlt-receive.
#include <dlt/dlt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/DltDaemonLogger.h"
#include "log/DltLibraryLogger.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/FileLog.pb.h"
#include "log/LogBag.h"
#include "test/DltTools.h"
#include "test/ManualClock.h"

using namespace ze::base::log;
using ze::test::DltLine;

namespace {

constexpr auto kArrival = std::chrono::seconds(20);

class RealDaemon : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        LogBag::setEcuId("ZTST");
        LogBag::setApplicationId(m_Application);
        Context::setLogContainerMaxSize(10024);
        m_Anchor->m_Name = "real.daemon.context";
        m_Anchor->m_Id = "RD01";
        m_Tender.set_pid(static_cast<uint32_t>(getpid()));
        ASSERT_TRUE(m_Daemon.start());
        ASSERT_TRUE(m_Daemon.startReceiver());
    }
    void TearDown() override {
        LogBag::setEcuId("----");
        LogBag::setApplicationId("----");
        Context::setLogContainerMaxSize(1024);
        RecordedLogTest::TearDown();
    }

    // The texts of our application's records, in arrival order, once
    // `last` has arrived.
    std::vector<std::string> textsUntil(const std::string& last) const {
        std::vector<std::string> texts;
        for (const DltLine& line : m_Daemon.waitForText(last, kArrival)) {
            if (line.application == m_Application && line.context == m_Anchor->m_Id) {
                texts.push_back(line.payload.substr(0, line.payload.find(' ', line.payload.find(' ') + 1)));
            }
        }
        return texts;
    }

    // Bursts of records at a steady rate: each burst once the one before
    // has arrived.
    template <typename Log>
    std::vector<std::string> sendSteadily(const std::string& prefix, int bursts, int perBurst, Log log) {
        std::vector<std::string> expected;
        for (int b = 0; b < bursts; ++b) {
            for (int i = 0; i < perBurst; ++i) {
                expected.push_back(prefix + " " + std::to_string(b * perBurst + i));
                log(expected.back());
            }
            textsUntil(expected.back() + " ");
        }
        return expected;
    }

    // Four characters, as dlt-convert prints them.
    // Steady text records, a protobuf record, an announcement, what `more`
    // logs, and a last record; all of it must arrive, the texts in order.
    // Answers the lines of this application for further checks.
    template <typename More>
    std::vector<DltLine> sendAll(IMessageLogger& sink, const std::string& prefix, More more) {
        const std::vector<std::string> expected = sendSteadily(prefix, 10, 50, [&](const std::string& text) {
            sink.logText(m_Anchor, text, "", kLevelWarn, 5, &m_Tender);
        });
        NFileLog::FileLog message;
        message.set_name("through " + prefix);
        sink.logMessage(m_Anchor, kLevelDebug, message, &m_Tender);
        EXPECT_TRUE(sink.registerContext(m_Anchor, 3343, prefix + ".*", 6, &m_Tender));
        more();
        sink.logText(m_Anchor, "end of " + prefix, "", kLevelWarn, 7, &m_Tender);

        std::vector<DltLine> ours;
        std::vector<std::string> texts;
        bool protobuf = false;
        bool announcement = false;
        for (const DltLine& line : m_Daemon.waitForText("end of " + prefix, kArrival)) {
            if (line.application != m_Application) {
                continue;
            }
            ours.push_back(line);
            if (line.context == "CTXT") {
                announcement = line.payload.rfind("real.daemon.context RD01 3343 " + prefix + ".* ", 0) == 0;
            } else if (line.payload.rfind(std::to_string(kProtobufMarker) + " ", 0) == 0) {
                protobuf = line.argumentCount == 5 && line.level == "debug";
            } else if (line.payload.rfind(prefix + " ", 0) == 0) {
                EXPECT_EQ(line.level, "warn");
                EXPECT_EQ(line.context, "RD01");
                texts.push_back(line.payload.substr(0, line.payload.find(' ', line.payload.find(' ') + 1)));
            }
        }
        EXPECT_EQ(texts, expected);
        EXPECT_TRUE(protobuf);
        EXPECT_TRUE(announcement);
        return ours;
    }

    std::string m_Application = "Z" + std::to_string(100 + getpid() % 900);
    ze::test::DltDaemon m_Daemon;
    boost::shared_ptr<Anchor> m_Anchor = boost::make_shared<Anchor>();
    NDltTender::DltTender m_Tender;
};

}  // namespace

TEST_F(RealDaemon, TheDaemonSinksRecordsArriveInOrderAndComplete) {
    DltDaemonLogger sink("");
    ASSERT_EQ(sink.getPath(), m_Daemon.fifo());
    ASSERT_TRUE(sink.isOpen());
    for (const DltLine& line : sendAll(sink, "daemon", [] {})) {
        EXPECT_EQ(line.ecu, "ZTST");  // the sink's own, not the daemon's
    }
    EXPECT_EQ(sink.getLostCount(), 0u);
}

TEST_F(RealDaemon, ADaemonThatGoesAwayAndComesBack) {
    ze::test::ManualClock clock;
    DltDaemonLogger sink("", clock);
    ASSERT_TRUE(sink.isOpen());
    for (int i = 0; i < 5; ++i) {
        sink.logText(m_Anchor, "before " + std::to_string(i), "", kLevelWarn, 1, &m_Tender);
    }
    EXPECT_EQ(textsUntil("before 4 ").size(), 5u);

    m_Daemon.stopReceiver();
    m_Daemon.stop();
    for (int i = 0; i < 5; ++i) {
        // A write to a FIFO without reader: the process must live on.
        sink.logText(m_Anchor, "while gone " + std::to_string(i), "", kLevelWarn, 1, &m_Tender);
    }
    EXPECT_FALSE(sink.isOpen());
    EXPECT_EQ(sink.getLostCount(), 5u);

    ASSERT_TRUE(m_Daemon.start());
    ASSERT_TRUE(m_Daemon.startReceiver());
    clock.advanceMs(DltDaemonLogger::kReopenIntervalMs);
    for (int i = 0; i < 5; ++i) {
        sink.logText(m_Anchor, "after " + std::to_string(i), "", kLevelWarn, 1, &m_Tender);
    }
    EXPECT_TRUE(sink.isOpen());
    const std::vector<std::string> after = textsUntil("after 4 ");
    EXPECT_EQ(after, (std::vector<std::string>{"after 0", "after 1", "after 2", "after 3", "after 4"}));
    EXPECT_EQ(sink.getLostCount(), 5u);
    EXPECT_EQ(m_Recorder->count("ze::base::log::DltDaemonLogger", kLevelWarn,
                                "Logging to the DLT daemon resumed on " + m_Daemon.fifo() + ", 5 records lost"),
              1);
}

TEST_F(RealDaemon, TheLibrarySinksRecordsArriveInOrderAndComplete) {
    // Keeps the library's messages off standard output and its exit short.
    dlt_log_init(DLT_LOG_TO_STDERR);
    {
        DltLibraryLogger sink(m_Application, "library sink test");
        sink.registerApplication(m_Anchor, kLevelVerbose, 1);
        // A second context with the same id shares the first one's DLT context.
        auto twin = boost::make_shared<Anchor>(Anchor{"real.daemon.twin", m_Anchor->m_Id, {}});
        const std::vector<DltLine> lines = sendAll(sink, "library", [&] {
            // Binary records are not carried; a text says so.
            sink.logBinary(m_Anchor, 12345, "bytes", kLevelWarn, 7, &m_Tender);
            sink.registerApplication(twin, kLevelVerbose, 1);
            sink.logText(twin, "from the twin", "", kLevelWarn, 7, &m_Tender);
        });
        bool binary = false;
        bool twinArrived = false;
        for (const DltLine& line : lines) {
            binary = binary ||
                     line.payload.rfind("DltLibraryLogger BinMessage not implemented: discard message hash=12345 ", 0) == 0;
            twinArrived = twinArrived || (line.payload.rfind("from the twin ", 0) == 0 && line.context == "RD01");
        }
        EXPECT_TRUE(binary);
        EXPECT_TRUE(twinArrived);
    }
    dlt_free();
}
