/*
 * Drives LogContentQueue with a fake stream, a callback stream and a file stream, and checks which
 * records are kept, counted as lost and handed over, and the bytes they are framed with. A record
 * put into the queue waits there, up to the capacity, until a stream is connected and has called
 * flushQueue; later ones go straight to the stream. The fake stream's connection flag is set by
 * hand, so a test can act between connecting and flushing. Records from the callback gather in one
 * global list, which the fixture empties before each test, while the file's records are read back
 * from disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/DltStreamLogger.h"
#include "log/DltTender.pb.h"
#include "log/Header.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"
#include "log/LogCallbackStream.h"
#include "log/LogContentQueue.h"
#include "log/LogFileStream.h"
#include "test/Bytes.h"
#include "test/ManualClock.h"
#include "test/RecordingLogStream.h"

using namespace ze::base::log;
using ze::test::hex;

namespace {

const char* const kQueueContext = "ze::base::log::LogContentQueue";

// A stream of the queue that asks it for the backlog, as a connecting
// stream does.
class FakeStream : public ze::test::RecordingLogStream {
public:
    // Starts disconnected, so that records put before a test sets m_Connected wait in the queue.
    explicit FakeStream(LogContentQueue& queue) : m_Queue(queue) { m_Connected = false; }
    int getQueuedCount() override { return m_Queue.getQueuedCount(); }
    // The queue answers by handing its backlog back to this stream, where it shows up in m_Queued;
    // records that did not wait land in m_Direct.
    void flushQueue() override { m_Queue.flushQueue(); }

private:
    // Not owned: the queue must outlive the stream, so tests declare it first.
    LogContentQueue& m_Queue;
};

void put(LogContentQueue& queue, const std::string& message) {
    queue.write(message.data(), static_cast<int>(message.size()));
}

std::vector<std::string> g_Records;
// The explicit length keeps zero bytes, which frame headers contain.
void collect(const char* data, int length) { g_Records.emplace_back(data, length); }

// Opens the file anew, so it sees only what the writing stream has already passed on to the
// system. A missing file gives an empty string.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The context id and text of a framed record without storage header.
std::pair<std::string, std::string> textOf(const std::string& record) {
    std::istringstream in(std::string(12, '\0') + record);
    Header header;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(header.read(in, true));
    std::string text;
    EXPECT_TRUE(header.extended().toText(text));
    return {header.extended().m_ContextId, text};
}

class LogStreams : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        // The list is global and would otherwise carry records over from an earlier test in the
        // same process.
        g_Records.clear();
    }
    std::string scratch(const char* name) const { return std::string(ZE_TEST_BINARY_DIR) + "/" + name; }
};

}  // namespace

TEST_F(LogStreams, TheQueueKeepsTheNewestAndReportsTheRestAtHandOver) {
    LogContentQueue queue(10000);
    FakeStream stream(queue);
    queue.setStream(&stream);
    for (int i = 0; i < 10005; ++i) {
        put(queue, std::to_string(i));
    }
    EXPECT_EQ(queue.getQueuedCount(), 10000);
    EXPECT_EQ(queue.getLostCount(), 5u);
    EXPECT_TRUE(stream.m_Direct.empty());

    stream.m_Connected = true;
    stream.flushQueue();
    EXPECT_EQ(m_Recorder->count(kQueueContext, kLevelDebug, "Queue saved:10000 lost:5"), 1);
    ASSERT_EQ(stream.m_Queued.size(), 10000u);
    // With 10005 records for 10000 places, the oldest five, 0 to 4, are gone.
    EXPECT_EQ(stream.m_Queued.front(), "5");
    EXPECT_EQ(stream.m_Queued.back(), "10004");
    put(queue, "new");
    EXPECT_EQ(stream.m_Direct, std::vector<std::string>{"new"});

    // The first hand-over reset the lost count, so a second one straight after reports zero for
    // both numbers.
    stream.flushQueue();
    EXPECT_EQ(m_Recorder->count(kQueueContext, kLevelDebug, "Queue saved:0 lost:0"), 1);
    EXPECT_EQ(queue.getQueuedCount(), 0);
}

// A stream reports itself connected a moment before it asks for the
// backlog: what is logged in between joins the backlog's end instead of
// overtaking it.
TEST_F(LogStreams, NothingOvertakesTheBacklogOfAStreamThatHasJustConnected) {
    LogContentQueue queue(100);
    FakeStream stream(queue);
    queue.setStream(&stream);
    put(queue, "queued 1");
    put(queue, "queued 2");
    // Connected but not yet flushed: this is the gap in which "between" is put.
    stream.m_Connected = true;
    put(queue, "between");
    EXPECT_TRUE(stream.m_Direct.empty());
    stream.flushQueue();
    EXPECT_EQ(m_Recorder->count(kQueueContext, kLevelDebug, "Queue saved:3 lost:0"), 1);
    EXPECT_EQ(stream.m_Queued, (std::vector<std::string>{"queued 1", "queued 2", "between"}));
    put(queue, "after");
    EXPECT_EQ(stream.m_Direct, std::vector<std::string>{"after"});
}

TEST_F(LogStreams, ACapacityOfZeroKeepsNothing) {
    LogContentQueue queue(0);
    put(queue, "a");
    put(queue, "b");
    EXPECT_EQ(queue.getQueuedCount(), 0);
    EXPECT_EQ(queue.getLostCount(), 2u);

    FakeStream stream(queue);
    stream.m_Connected = true;
    queue.setStream(&stream);
    // There is no backlog to overtake, so the record goes straight through even before a flush.
    // The two losses stay counted until the flush reports them.
    put(queue, "c");
    EXPECT_EQ(stream.m_Direct, std::vector<std::string>{"c"});
    stream.flushQueue();
    EXPECT_EQ(m_Recorder->count(kQueueContext, kLevelDebug, "Queue saved:0 lost:2"), 1);
    EXPECT_EQ(queue.getLostCount(), 0u);
}

TEST_F(LogStreams, AQueueWithoutStreamKeepsHandedOverMessagesAndCannotDrain) {
    LogContentQueue queue(5);
    queue.writeQueued("x", 1);
    EXPECT_EQ(queue.getQueuedCount(), 1);

    FakeStream stream(queue);
    queue.setStream(&stream);
    queue.detachStream(nullptr);  // not the one attached: stays
    queue.detachStream(&stream);
    put(queue, "y");
    EXPECT_EQ(queue.getQueuedCount(), 2);
    // EXPECT_DEATH matches only what the child process writes to stderr, so stdout is redirected
    // there first and the assertion text is found on either.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            queue.drain();
        },
        "m_LogStream != 0");
}

TEST_F(LogStreams, RecordsAreFramedWithTheStreamsCounter) {
    auto queue = boost::make_shared<LogContentQueue>(10);
    LogCallbackStream stream(queue, &collect);
    // 258 records take the one-byte counter past its wrap: record 255 carries 255, record 256
    // carries 0 and record 257 carries 1.
    for (int i = 0; i < 258; ++i) {
        put(*queue, "0123456789");
    }
    ASSERT_EQ(g_Records.size(), 258u);
    // The two length bytes, high byte first, include the four header bytes: 4 + 10 = 14 = 0x0e.
    EXPECT_EQ(hex(g_Records[0]), "15 00 00 0e 30 31 32 33 34 35 36 37 38 39");
    EXPECT_EQ(static_cast<unsigned char>(g_Records[1][1]), 1);
    EXPECT_EQ(static_cast<unsigned char>(g_Records[255][1]), 255);
    EXPECT_EQ(static_cast<unsigned char>(g_Records[256][1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(g_Records[257][1]), 1);
}

TEST_F(LogStreams, ABodyTheLengthCannotFrameIsDropped) {
    auto queue = boost::make_shared<LogContentQueue>(10);
    LogCallbackStream stream(queue, &collect);
    // 65532 + 4 = 65536 does not fit the 16-bit length, while 65531 + 4 = 65535 just does. The
    // dropped record uses up no counter value, so the next frame still carries 0.
    put(*queue, std::string(65532, 'x'));
    EXPECT_TRUE(g_Records.empty());
    EXPECT_EQ(stream.getCounter(), 0);
    put(*queue, std::string(65531, 'x'));
    ASSERT_EQ(g_Records.size(), 1u);
    EXPECT_EQ(hex(g_Records[0].substr(0, 4)), "15 00 ff ff");
}

TEST_F(LogStreams, TheFileHasEveryRecordAsSoonAsItIsWritten) {
    ze::test::ManualClock clock(3723456);  // 3723 s 456 ms
    LogBag::setEcuId("EC");
    const std::string path = scratch("stream_with_storage.dlt");
    auto queue = boost::make_shared<LogContentQueue>(10);
    LogFileStream file(queue, path, true, clock);
    // Changed after construction but before any record: the file still shows "EC", so the stream
    // takes the id when it is built.
    LogBag::setEcuId("----");
    ASSERT_TRUE(file.isOpen());
    put(*queue, "ab");
    // Seconds and microseconds are expected low byte first: 3723 = 0x0e8b gives 8b 0e 00 00, and
    // 456000 = 0x06f540 gives 40 f5 06 00.
    EXPECT_EQ(hex(fileContent(path)),
              "44 4c 54 01 8b 0e 00 00 40 f5 06 00 45 43 00 00 15 00 00 06 61 62");
    clock.advanceMs(1);
    put(*queue, "c");
    const std::string content = fileContent(path);
    // Each record is 16 bytes of storage header, 4 of frame header and the body: 22 for "ab", 21
    // for "c". The second frame therefore starts at 22 + 16 = 38.
    ASSERT_EQ(content.size(), 22u + 21u);
    EXPECT_EQ(hex(content.substr(22, 12)), "44 4c 54 01 8b 0e 00 00 28 f9 06 00");
    EXPECT_EQ(hex(content.substr(38)), "15 01 00 05 63");
}

TEST_F(LogStreams, AFileThatCannotBeOpenedTakesNothing) {
    auto queue = boost::make_shared<LogContentQueue>(10);
    LogFileStream file(queue, scratch("no/such/dir/out.dlt"), false);
    EXPECT_FALSE(file.isOpen());
    put(*queue, "lost");
    // The record does not wait in the queue either, so a file that failed to open builds up no
    // backlog.
    EXPECT_EQ(queue->getQueuedCount(), 0);
    EXPECT_EQ(file.getQueuedCount(), 0);
}

TEST_F(LogStreams, ACallbackGetsEachRecordOnceInOrderAndHearsOfDrops) {
    // The contexts of a queue and a stream announce themselves once when
    // first used; that happens here, not in the queue under test.
    {
        auto warmUp = boost::make_shared<LogContentQueue>(1);
        LogCallbackStream stream(warmUp, nullptr);
        warmUp->flushQueue();
    }
    // The records of the process go through a stream sink into this queue,
    // the start-up queue's summary first.
    auto queue = boost::make_shared<LogContentQueue>(3);
    // This sink carries the process's own records, such as the queue summary, into the queue; the
    // local one below writes the test's texts.
    LogHelper::setMessageLogger(boost::make_shared<DltStreamLogger>(queue));
    DltStreamLogger sink(queue);
    auto anchor = boost::make_shared<Anchor>();
    anchor->m_Name = "callback.test";
    anchor->m_Id = "CBT1";
    for (int i = 0; i < 5; ++i) {
        sink.logText(anchor, "early " + std::to_string(i), "", kLevelWarn, 1, nullptr);
    }
    EXPECT_EQ(queue->getQueuedCount(), 3);
    // Read before a stream attaches, because the hand-over resets the count. Two early records are
    // lost for certain, and start-up records pushed out add to that.
    const uint32_t lost = queue->getLostCount();
    EXPECT_GE(lost, 2u);
    {
        // Constructing the stream is enough to get the backlog; no explicit flush is needed.
        LogCallbackStream stream(queue, &collect);
        for (int i = 0; i < 3; ++i) {
            sink.logText(anchor, "later " + std::to_string(i), "", kLevelWarn, 2, nullptr);
        }
        // Announcements of the queue's own context may come in between.
        std::vector<std::string> texts;
        for (const std::string& record : g_Records) {
            const auto [context, text] = textOf(record);
            if (context != "CTXT") {
                texts.push_back(text);
            }
        }
        // The summary, then the three newest early records, then the later
        // ones; each text is followed by tender tag and tender.
        ASSERT_EQ(texts.size(), 7u);
        const std::vector<std::string> expected = {"Queue saved:3 lost:" + std::to_string(lost),
                                                   "early 2", "early 3", "early 4", "later 0", "later 1", "later 2"};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // rfind with position 0 tests for a prefix, so the tender part after the quoted text
            // is ignored.
            EXPECT_EQ(texts[i].rfind("\"" + expected[i] + "\" ", 0), 0u) << texts[i];
        }
        // Checks all records, the skipped announcements included, so a gap or a swap in the
        // counter would show.
        for (std::size_t i = 0; i < g_Records.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned char>(g_Records[i][1]), i);
        }
    }
    // Detached: records wait in the queue again.
    sink.logText(anchor, "after", "", kLevelWarn, 3, nullptr);
    EXPECT_EQ(queue->getQueuedCount(), 1);
}
