// The socket log streams against raw loopback sockets: the client stream's
// hand-over of its backlog at each connection and its bound when the peer
// does not read, the server stream's first client, companions and the wait
// while nobody listens. Each case expects the logging state of a fresh
// process: the records of the process travel a DLT stream sink into the
// queue under test.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "log/Context.h"
#include "log/DltStreamLogger.h"
#include "log/GlobalContextLogging.h"
#include "log/LogBag.h"
#include "log/LogContentQueue.h"
#include "log/LogHelper.h"
#include "logging/LogSocketClient.h"
#include "logging/LogSocketServer.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/RawSocket.h"
#include "test/RecordingLogStream.h"
#include "test/WaitFor.h"

using namespace ze::base::log;
using ze::base::os::SocketClientAdapter;
using ze::base::os::SocketServerAdapter;
using ze::test::RawSocket;
using ze::test::waitFor;

namespace {

struct Owner {};

// One record as a stream frames it.
struct Frame {
    std::string storage;  // the 16 bytes of the storage header, when asked for
    int counter = -1;
    std::string body;

    bool has(const char* text) const { return body.find(text) != std::string::npos; }
};

bool readFrame(RawSocket& socket, bool withStorageHeader, Frame& frame) {
    frame = Frame();
    if (withStorageHeader) {
        frame.storage = socket.read(16, 10000);
        if (frame.storage.size() != 16) {
            return false;
        }
    }
    const std::string head = socket.read(4, 10000);
    if (head.size() != 4 || static_cast<unsigned char>(head[0]) != 0x15) {
        return false;
    }
    frame.counter = static_cast<unsigned char>(head[1]);
    const size_t length = (static_cast<unsigned char>(head[2]) << 8 | static_cast<unsigned char>(head[3])) - 4u;
    frame.body = socket.read(length, 10000);
    return frame.body.size() == length;
}

void put(LogContentQueue& queue, const std::string& text) { queue.write(text.data(), static_cast<int>(text.size())); }

class SocketStreams : public ::testing::Test {
protected:
    void SetUp() override {
        Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
        LogHelper::setOutput(0);
        // Only the queue's summary and the streams' own lines are logged, so
        // that the queue holds exactly what a test puts there.
        ASSERT_TRUE(Context::setEnableValues(".* = 0\n"
                                             "ze::base::log::LogContentQueue = d0f\n"
                                             "ze::base::log::LogSocketServer = d0f\n"));
        // The start-up queue's records go elsewhere.
        LogHelper::setMessageLogger(boost::make_shared<ze::test::RecordingLogger>());
        m_Queue = boost::make_shared<LogContentQueue>(10000);
        LogHelper::setMessageLogger(boost::make_shared<ze::test::RecordsOnlySink>(m_Queue));
    }

    boost::shared_ptr<LogContentQueue> m_Queue;
};

}  // namespace

TEST_F(SocketStreams, AClientHandsItsBacklogOverAtEveryConnection) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);
    auto adapter = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    ASSERT_TRUE(adapter);
    auto stream = boost::make_shared<LogSocketClient>(m_Queue, adapter, false);
    for (int i = 0; i < 10005; ++i) {
        put(*m_Queue, "m" + std::to_string(i));
    }
    EXPECT_EQ(stream->getQueuedCount(), 10000);
    adapter->start();

    RawSocket peer = listening.accept(10000);
    ASSERT_TRUE(peer.valid());
    Frame frame;
    // The summary goes out first, ahead of the backlog it describes.
    ASSERT_TRUE(readFrame(peer, false, frame));
    EXPECT_TRUE(frame.has("Queue saved:10000 lost:5")) << frame.body;
    int counter = frame.counter;
    for (int i = 5; i < 10005; ++i) {
        ASSERT_TRUE(readFrame(peer, false, frame)) << i;
        ASSERT_EQ(frame.body, "m" + std::to_string(i));
        // One counter per record, wrapping after 255.
        ASSERT_EQ(frame.counter, (counter + 1) & 0xff);
        counter = frame.counter;
    }
    put(*m_Queue, "after");
    ASSERT_TRUE(readFrame(peer, false, frame));
    EXPECT_EQ(frame.body, "after");
    EXPECT_EQ(stream->getQueuedCount(), 0);

    // The peer goes; what is logged meanwhile waits, and the adapter's next
    // connection takes it.
    peer.close();
    ASSERT_TRUE(waitFor([&] { return !stream->isConnected(); }));
    for (int i = 0; i < 3; ++i) {
        put(*m_Queue, "down " + std::to_string(i));
    }
    RawSocket again = listening.accept(10000);
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(readFrame(again, false, frame));
    EXPECT_TRUE(frame.has("Queue saved:3 lost:0")) << frame.body;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(readFrame(again, false, frame));
        EXPECT_EQ(frame.body, "down " + std::to_string(i));
    }
    stream.reset();  // stops its adapter
    EXPECT_FALSE(adapter->isStarted());
}

TEST_F(SocketStreams, APeerThatDoesNotReadCostsBoundedMemoryAndDropsAreCounted) {
    const auto recorder = boost::make_shared<ze::test::RecordingLogger>();
    ASSERT_TRUE(Context::setEnableValues(".* = 0\nze::base::log::LogSocketClient = d0f\n"));
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port, 4096);
    auto adapter = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    auto stream = boost::make_shared<LogSocketClient>(m_Queue, adapter, false);
    adapter->start();
    RawSocket peer = listening.accept(10000);
    ASSERT_TRUE(waitFor([&] { return stream->isConnected(); }));
    LogHelper::setMessageLogger(recorder);

    // 60 MB for a peer that reads nothing: beyond the socket buffers the
    // adapter holds at most its bound of writes, and refuses the rest.
    const std::string record(2000, 'x');
    for (int i = 0; i < 30000; ++i) {
        put(*m_Queue, record);
    }
    const uint32_t dropped = stream->getDroppedCount();
    EXPECT_GT(dropped, 20000u);
    EXPECT_EQ(m_Queue->getQueuedCount(), 0);  // nothing piles up in the queue either

    // The count is reported when the connection goes.
    peer.resetClose();
    ASSERT_TRUE(waitFor([&] { return !stream->isConnected(); }));
    ASSERT_TRUE(waitFor([&] { return recorder->count("ze::base::log::LogSocketClient", kLevelWarn) == 1; }));
    const std::vector<std::string> texts = recorder->textsOf("ze::base::log::LogSocketClient");
    ASSERT_EQ(texts.size(), 1u);
    const uint32_t reported = static_cast<uint32_t>(std::stoul(texts[0]));
    EXPECT_GE(reported, dropped);
    EXPECT_EQ(texts[0], std::to_string(reported) + " records dropped: the connection did not take them in time");
    EXPECT_EQ(stream->getDroppedCount(), 0u);
}

TEST_F(SocketStreams, AServerFeedsItsFirstClientTheBacklogAndCompanionsWhatFollows) {
    LogBag::setEcuId("EC1");
    ze::test::ManualClock clock(1234567);
    auto adapter = SocketServerAdapter::create(typeid(Owner), 0, 11000);
    ASSERT_TRUE(adapter);
    auto stream = boost::make_shared<LogSocketServer>(m_Queue, adapter, true, clock);
    adapter->start(stream.get(), true);
    const uint16_t port = adapter->getLocalPort();
    for (int i = 0; i < 3; ++i) {
        put(*m_Queue, "early " + std::to_string(i));
    }
    EXPECT_FALSE(stream->isConnected());

    RawSocket first = RawSocket::connectTo(port);
    ASSERT_TRUE(first.valid());
    Frame frame;
    ASSERT_TRUE(readFrame(first, true, frame));
    EXPECT_TRUE(frame.has("Queue saved:3 lost:0")) << frame.body;
    // Storage headers: pattern, the monotonic clock as seconds and
    // microseconds in host order, the ECU id padded to four bytes.
    uint32_t seconds = 0;
    uint32_t micros = 0;
    std::memcpy(&seconds, frame.storage.data() + 4, 4);
    std::memcpy(&micros, frame.storage.data() + 8, 4);
    EXPECT_EQ(frame.storage.substr(0, 4), std::string("DLT\x01", 4));
    EXPECT_EQ(seconds, 1234u);
    EXPECT_EQ(micros, 567000u);
    EXPECT_EQ(frame.storage.substr(12), std::string("EC1\0", 4));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(readFrame(first, true, frame));
        EXPECT_EQ(frame.body, "early " + std::to_string(i));
    }

    put(*m_Queue, "for the first only");
    RawSocket companion = RawSocket::connectTo(port);
    ASSERT_TRUE(companion.valid());
    // The companion's first record is its warning; both get it and what
    // follows, the same bytes.
    ASSERT_TRUE(readFrame(companion, true, frame));
    EXPECT_TRUE(frame.has("Connected as companion logger, previous log output done to first logger only"));
    put(*m_Queue, "for both");
    Frame fromCompanion;
    ASSERT_TRUE(readFrame(companion, true, fromCompanion));
    EXPECT_EQ(fromCompanion.body, "for both");
    ASSERT_TRUE(readFrame(first, true, frame));
    EXPECT_EQ(frame.body, "for the first only");
    ASSERT_TRUE(readFrame(first, true, frame));
    EXPECT_TRUE(frame.has("Connected as companion logger"));
    ASSERT_TRUE(readFrame(first, true, frame));
    EXPECT_EQ(frame.body, "for both");
    EXPECT_EQ(frame.counter, fromCompanion.counter);
    EXPECT_EQ(frame.storage, fromCompanion.storage);

    // Nobody left: records wait again, for the next first client.
    first.close();
    companion.close();
    ASSERT_TRUE(waitFor([&] { return !stream->isConnected(); }));
    put(*m_Queue, "while nobody listens");
    EXPECT_EQ(m_Queue->getQueuedCount(), 1);
    RawSocket next = RawSocket::connectTo(port);
    ASSERT_TRUE(readFrame(next, true, frame));
    EXPECT_TRUE(frame.has("Queue saved:1 lost:0")) << frame.body;
    ASSERT_TRUE(readFrame(next, true, frame));
    EXPECT_EQ(frame.body, "while nobody listens");
}
