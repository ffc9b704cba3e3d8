// The IPC log client and server over loopback sockets: a client that starts
// before its server, the requests it sends, the server's answers to what it
// does not take, and a server whose queue has no stream. Each case expects
// the logging state of a fresh process.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "log/Context.h"
#include "log/DltStreamLogger.h"
#include "log/GlobalContextLogging.h"
#include "logging/IPCLogClient.h"
#include "logging/IPCLogServer.h"
#include "log/LogContentQueue.h"
#include "log/LogHelper.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "os/SocketStreamServer.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"
#include "test/RawSocket.h"
#include "test/RecordingLogStream.h"
#include "test/WaitFor.h"

using namespace ze::base::log;
using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCEncoder;
using ze::test::RawSocket;
using ze::test::waitFor;

namespace {

struct Owner {};

// What a server's queue passes on, as it arrives (on the server's thread).
class CollectingStream : public ILogStream {
public:
    bool isConnected() override { return true; }
    void write(const char* data, int length) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Built from pointer and length, so zero bytes inside a record and empty records are kept
        // as they are.
        m_Records.emplace_back(data, static_cast<size_t>(length));
    }
    // write() stores at once, so nothing is ever pending here and flushQueue() has nothing to do.
    int getQueuedCount() override { return 0; }
    void flushQueue() override {}

    // Hands out a copy made under the lock, so a test can index it while the server's thread goes
    // on adding.
    std::vector<std::string> records() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }
    size_t count() { return records().size(); }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Records;
};

void put(LogContentQueue& queue, const std::string& text) { queue.write(text.data(), static_cast<int>(text.size())); }

// An IPC log server on the port (0: a free one), wired as the back end does.
struct RunningLogServer {
    // When no adapter can be made, for example because the port is taken, server stays null and
    // port stays 0; the tests check server before going on.
    RunningLogServer(const boost::shared_ptr<LogContentQueue>& queue, uint16_t wantedPort)
        : adapter(ze::base::os::SocketServerAdapter::create(typeid(Owner), wantedPort, 100)) {
        if (adapter) {
            server = boost::make_shared<IPCLogServer>(queue);
            // The channel gets the server's plain pointer and the server then gets the channel, so
            // the server has to exist first and is wired in a second step.
            channel = ze::base::os::SocketStreamServer::create(adapter, server.get());
            server->setStreamSender(channel);
            port = adapter->getLocalPort();
        }
    }
    // Drops the server while channel and adapter are still held. Left to the members' reverse
    // order of destruction, the channel reference would go first.
    ~RunningLogServer() { server.reset(); }

    boost::shared_ptr<ze::base::os::SocketServerAdapter> adapter;
    boost::shared_ptr<IPCLogServer> server;
    boost::shared_ptr<ze::base::os::SocketStreamServer> channel;
    uint16_t port = 0;
};

class IPCLog : public ::testing::Test {
protected:
    void SetUp() override {
        // This state is static and shared by the process, so each case starts by replacing it.
        Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
        LogHelper::setOutput(0);
        // A failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(Context::setEnableValues(".* = 0\nze::base::log::LogContentQueue = d0f\n"));
        LogHelper::setMessageLogger(boost::make_shared<ze::test::RecordingLogger>());
    }
};

}  // namespace

TEST_F(IPCLog, AClientStartedBeforeItsServerSendsItsBacklogOnceConnected) {
    auto clientQueue = boost::make_shared<LogContentQueue>(10000);
    // Takes the place of the fixture's logger, so the client's queue can also receive a record the
    // test did not put there: the summary checked below.
    LogHelper::setMessageLogger(boost::make_shared<ze::test::RecordsOnlySink>(clientQueue));
    // Nothing holds the port from here until the server binds it, hence the message on the
    // assertion below.
    const uint16_t port = ze::test::RawSocket::freePort();
    auto client = boost::make_shared<IPCLogClient>(clientQueue);
    auto adapter = ze::base::os::SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    auto channel = boost::make_shared<ze::base::os::SocketStreamClient>(adapter, client.get());
    client->setStreamSender(channel);
    // Started last, when client and channel already know each other, so a connection finds both
    // wired.
    adapter->start();
    // More than the adapter holds writes: the backlog goes out in batches.
    const int kWaiting = 6000;
    for (int i = 0; i < kWaiting; ++i) {
        put(*clientQueue, "c" + std::to_string(i));
    }
    EXPECT_FALSE(client->isConnected());
    // 6000 records fit the queue's 10000, so all are still waiting and none is lost.
    EXPECT_EQ(client->getQueuedCount(), kWaiting);

    auto serverQueue = boost::make_shared<LogContentQueue>(10000);
    CollectingStream received;
    // Set before the server exists, so the first record to arrive already finds a stream.
    serverQueue->setStream(&received);
    RunningLogServer running(serverQueue, port);
    ASSERT_TRUE(running.server) << "port " << port << " was taken meanwhile";
    // 6000 records and the summary make 6001.
    ASSERT_TRUE(waitFor([&] { return received.count() == kWaiting + 1u; }));
    std::vector<std::string> records = received.records();
    // The summary, as a DLT record of the client's queue, comes first.
    EXPECT_NE(records[0].find("Queue saved:6000 lost:0"), std::string::npos);
    for (int i = 0; i < kWaiting; ++i) {
        // The summary shifts everything by one: "c0" is at index 1 and "c5999" at index 6000.
        ASSERT_EQ(records[static_cast<size_t>(i) + 1], "c" + std::to_string(i));
    }
    EXPECT_EQ(client->getQueuedCount(), 0);

    put(*clientQueue, "live");
    ASSERT_TRUE(waitFor([&] { return received.count() == kWaiting + 2u; }));
    EXPECT_EQ(received.records().back(), "live");
    client.reset();  // stops its adapter
    // The stream is declared after the queue and so destroyed before it; the queue must let go of
    // it first.
    serverQueue->detachStream(&received);
}

TEST_F(IPCLog, RequestsCarryTheRecordAndCountTheirSessions) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);
    auto queue = boost::make_shared<LogContentQueue>(100);
    auto client = boost::make_shared<IPCLogClient>(queue);
    auto adapter = ze::base::os::SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    auto channel = boost::make_shared<ze::base::os::SocketStreamClient>(adapter, client.get());
    client->setStreamSender(channel);
    adapter->start();
    RawSocket peer = listening.accept(10000);
    // The peer's accept can return before the client has noticed its connection, so the client's
    // own view is awaited too.
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));

    // A plain text, one with a zero byte inside, whose length of 3 must be given, and an empty
    // one.
    const std::vector<std::string> texts = {"one", std::string("t\0o", 3), ""};
    for (const std::string& text : texts) {
        put(*queue, text);
    }
    ze::test::PacketRecorder recorder;
    std::vector<std::string> carried;
    // Takes the item out of each packet as it is decoded, so carried[i] belongs to packets()[i].
    recorder.setReader([&](IPCDecoder& decoder) {
        std::vector<char> bytes;
        const bool ok = decoder.readBytes(bytes);
        carried.emplace_back(bytes.begin(), bytes.end());
        return ok;
    });
    IPCDecoder decoder(&recorder, nullptr);
    // TCP keeps no frame boundaries: a read may bring part of a frame or several, so decoding goes
    // on until three packets are complete.
    while (recorder.packets().size() < texts.size()) {
        const std::string bytes = peer.read(1, 10000);
        ASSERT_FALSE(bytes.empty());
        decoder.decode(bytes.data(), bytes.size());
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& packet = recorder.packets()[i];
        EXPECT_EQ(packet.nature, IPC::Packet::NATURE_REQUEST);
        EXPECT_EQ(packet.id, 0u);
        // Sessions count from 1, so the three texts carry 1, 2 and 3.
        EXPECT_EQ(packet.session, i + 1);
        EXPECT_TRUE(packet.readOk);
        EXPECT_EQ(carried[i], texts[i]);
    }

    // Answers of any kind are ignored.
    std::vector<char> answers;
    // The encoders append to the same buffer, so all three answers go out in one send.
    ASSERT_TRUE(IPCEncoder::encodeEmptyResponse(0, 1, answers));
    ASSERT_TRUE(IPCEncoder::encodeResponse(0, 2, nullptr, answers));
    ASSERT_TRUE(IPCEncoder::encodeAttachError(3, answers));
    ASSERT_TRUE(peer.sendAll(std::string(answers.begin(), answers.end())));
    put(*queue, "still going");
    const std::string more = peer.read(1, 10000);
    // A further request after the answers shows that they did not stop the client.
    EXPECT_FALSE(more.empty());
    EXPECT_TRUE(client->isConnected());
}

TEST_F(IPCLog, TheServerAnswersWhatItDoesNotTakeWithAnEmptyResponse) {
    auto queue = boost::make_shared<LogContentQueue>(100);
    CollectingStream received;
    queue->setStream(&received);
    RunningLogServer running(queue, 0);
    ASSERT_TRUE(running.server);
    RawSocket peer = RawSocket::connectTo(running.port);
    ASSERT_TRUE(peer.valid());

    std::vector<char> frames;
    // Differs from an accepted record only by its id, 7 instead of 0; the next one has the right
    // id but no item.
    IPCEncoder otherId(7, IPC::Packet::NATURE_REQUEST, 41);
    otherId.addBytes("x", 1);
    ASSERT_TRUE(otherId.encode(frames));
    IPCEncoder noItem(0, IPC::Packet::NATURE_REQUEST, 42);
    ASSERT_TRUE(noItem.encode(frames));
    IPCEncoder taken(0, IPC::Packet::NATURE_REQUEST, 43);
    taken.addBytes("record", 6);
    ASSERT_TRUE(taken.encode(frames));
    ASSERT_TRUE(peer.sendAll(std::string(frames.begin(), frames.end())));

    // The accepted record is the last of the three frames, so its arrival also shows that the two
    // before it did not end the connection.
    ASSERT_TRUE(waitFor([&] { return received.count() == 1; }));
    EXPECT_EQ(received.records()[0], "record");
    ze::test::PacketRecorder answers;
    // Here the decoder gets its handler for responses and none for requests, the reverse of the
    // client's case.
    IPCDecoder decoder(nullptr, &answers);
    while (answers.packets().size() < 2) {
        const std::string bytes = peer.read(1, 10000);
        ASSERT_FALSE(bytes.empty());
        decoder.decode(bytes.data(), bytes.size());
    }
    ASSERT_EQ(answers.packets().size(), 2u);
    EXPECT_EQ(answers.packets()[0].nature, IPC::Packet::NATURE_EMPTY_RESPONSE);
    EXPECT_EQ(answers.packets()[0].id, 7u);
    EXPECT_EQ(answers.packets()[0].session, 41u);
    EXPECT_EQ(answers.packets()[1].nature, IPC::Packet::NATURE_EMPTY_RESPONSE);
    EXPECT_EQ(answers.packets()[1].session, 42u);
    // The taken record is not answered.
    EXPECT_TRUE(peer.read(1, 200).empty());
    queue->detachStream(&received);
}

TEST_F(IPCLog, AServerWithoutAStreamKeepsTheNewestRecords) {
    auto queue = boost::make_shared<LogContentQueue>(3);
    RunningLogServer running(queue, 0);
    ASSERT_TRUE(running.server);
    RawSocket peer = RawSocket::connectTo(running.port);
    std::vector<char> frames;
    for (uint32_t i = 0; i < 5; ++i) {
        IPCEncoder request(0, IPC::Packet::NATURE_REQUEST, i + 1);
        const std::string text = "r" + std::to_string(i);
        request.addBytes(text.data(), text.size());
        ASSERT_TRUE(request.encode(frames));
    }
    ASSERT_TRUE(peer.sendAll(std::string(frames.begin(), frames.end())));
    // Five records into a queue of three lose two, so a lost count of 2 means that the fifth has
    // arrived.
    ASSERT_TRUE(waitFor([&] { return queue->getLostCount() == 2; }));
    EXPECT_EQ(queue->getQueuedCount(), 3);
    CollectingStream late;
    queue->setStream(&late);
    queue->drain();
    // "r0" and "r1" gave way to later records; the remaining three come out oldest first.
    EXPECT_EQ(late.records(), (std::vector<std::string>{"r2", "r3", "r4"}));
    queue->detachStream(&late);
}
