// The IPC stream client and server over in-memory byte streams: attaches,
// requests and their answers, broadcasts to attached connections only, and
// the connection table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <map>
#include <string>
#include <vector>

#include "ipc/IPCClient.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"

using namespace ze::base::ipc;
using ze::test::DemoInterface;
using ze::test::LookupServer;
using ze::test::PacketRecorder;
using ze::test::str;

namespace {

// Keeps what the server sends, per connection.
class RecordingServerSender : public ze::base::os::IServerStreamSender {
public:
    // Pieces for one connection are joined in the order sent, so the stored string is that
    // connection's byte stream and may hold several frames back to back.
    void send(uint32_t clientId, const char* data, size_t length) override { m_Sent[clientId].append(data, length); }
    void stop() override { ++m_Stops; }
    std::map<uint32_t, std::string> m_Sent;
    int m_Stops = 0;
};

// The packets one connection received, decoded by a client-side decoder.
std::vector<PacketRecorder::Packet> received(const std::string& bytes, PacketRecorder::Reader reader = nullptr) {
    PacketRecorder recorder;
    recorder.setReader(std::move(reader));
    // With no server and the recorder as client, the decoder delivers the packet kinds a client
    // receives. It is new on each call and starts at the first stored byte, so a test that wants
    // later traffic alone clears m_Sent first.
    IPCDecoder decoder(nullptr, &recorder);
    decoder.decode(bytes.data(), bytes.size());
    return recorder.packets();
}

std::string attachFrame(uint32_t eventId) {
    std::vector<char> frame;
    EXPECT_TRUE(IPCEncoder::encodeAttach(eventId, frame));
    return str(frame);
}

class IPCStream : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Sender = boost::make_shared<RecordingServerSender>();
        m_Server.setStreamSender(m_Sender);
    }

    // Plays the transport's part by calling the server directly. Answers are in m_Sent by the time
    // it returns, so the tests need no waiting.
    void feed(uint32_t clientId, const std::string& bytes) { m_Server.onReceive(clientId, bytes.data(), bytes.size()); }

    // Declared before m_Server because members are constructed in declaration order and m_Server
    // takes it in its initializer.
    DemoInterface m_Interface;
    LookupServer m_Server{m_Interface};
    boost::shared_ptr<RecordingServerSender> m_Sender;
};

TEST_F(IPCStream, AttachesAreAnsweredFromTheDescription) {
    m_Server.onClientConnected(4);
    // Three frames in one read: event 1 exists, event 9 does not, and event 1 comes again. The
    // repeat is answered and listed a second time in attached(), while the failed attach is not
    // listed.
    feed(4, attachFrame(1) + attachFrame(9) + attachFrame(1));
    const auto answers = received(m_Sender->m_Sent[4]);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].nature, IPC::Packet::NATURE_ATTACHED);
    EXPECT_EQ(answers[0].id, 1u);
    EXPECT_EQ(answers[1].nature, IPC::Packet::NATURE_ATTACH_ERROR);
    EXPECT_EQ(answers[1].id, 9u);
    EXPECT_EQ(answers[2].nature, IPC::Packet::NATURE_ATTACHED);  // answered again
    EXPECT_EQ(m_Server.attached(), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {4, 1}}));
    const auto texts = m_Recorder->textsOf("ze::test::LookupServer::IPCStreamServer::IPCServerClient");
    EXPECT_EQ(texts, (std::vector<std::string>{"Client 4 attached eventStatus:1", "Client 4 attachError 9",
                                               "Client 4 attached eventStatus:1"}));
}

TEST_F(IPCStream, BroadcastReachesAttachedConnectionsOnceEach) {
    for (uint32_t id : {1u, 2u, 3u}) {
        m_Server.onClientConnected(id);
    }
    feed(1, attachFrame(0) + attachFrame(0));  // twice: still one copy per event
    feed(2, attachFrame(0));
    feed(3, attachFrame(1));
    feed(3, attachFrame(7));  // unknown: never gets event 7
    m_Sender->m_Sent.clear();

    IPCEncoder position(m_Interface.m_Position);
    position.addDouble(48.5);
    m_Server.broadcast(position);
    // Connection 3 asked for event 7 and was refused, so this broadcast must find no receiver. A
    // refused attach that left an entry behind would show up in events(3).
    IPCEncoder unknown(7, IPC::Packet::NATURE_EVENT, 0);
    m_Server.broadcast(unknown);

    auto events = [&](uint32_t id) {
        return received(m_Sender->m_Sent[id], [](IPCDecoder& d) {
            double value = 0;
            return d.readDouble(value) && value == 48.5;
        });
    };
    for (uint32_t id : {1u, 2u}) {
        const auto got = events(id);
        ASSERT_EQ(got.size(), 1u) << id;
        EXPECT_EQ(got[0].nature, IPC::Packet::NATURE_EVENT);
        EXPECT_EQ(got[0].id, 0u);
        EXPECT_TRUE(got[0].readOk);
    }
    EXPECT_TRUE(events(3).empty());
}

TEST_F(IPCStream, RequestsGetOneAnswerWithTheirIdAndSession) {
    m_Server.onClientConnected(0);
    // encode appends to the vector, so the three requests arrive as one run of bytes and are
    // answered in that order.
    std::vector<char> frames;
    IPCEncoder lookup(m_Interface.m_Lookup, 41);
    lookup.addString("abcd");
    ASSERT_TRUE(lookup.encode(frames));
    IPCEncoder other(m_Interface.m_Other, 42);
    ASSERT_TRUE(other.encode(frames));
    IPCEncoder noSession(m_Interface.m_Other, 0);
    ASSERT_TRUE(noSession.encode(frames));
    feed(0, str(frames));

    const auto answers = received(m_Sender->m_Sent[0], [](IPCDecoder& d) {
        uint32_t length = 0;
        // The lookup is answered with a number, here 4 for "abcd". Empty responses have nothing to
        // read and pass.
        return d.getPacket().nature() != IPC::Packet::NATURE_RESPONSE || (d.readUInt32(length) && length == 4);
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].nature, IPC::Packet::NATURE_RESPONSE);
    EXPECT_EQ(answers[0].id, 0u);
    EXPECT_EQ(answers[0].session, 41u);
    EXPECT_TRUE(answers[0].readOk);
    EXPECT_EQ(answers[1].nature, IPC::Packet::NATURE_EMPTY_RESPONSE);
    EXPECT_EQ(answers[1].id, 1u);
    EXPECT_EQ(answers[1].session, 42u);
    EXPECT_EQ(answers[2].nature, IPC::Packet::NATURE_EMPTY_RESPONSE);
    EXPECT_EQ(answers[2].session, 0u);
    // A session of 0 stays absent in the answer.
    EXPECT_EQ(m_Sender->m_Sent[0].substr(m_Sender->m_Sent[0].size() - 7), std::string("[&\x04\x08\x02\x10\x01", 7));
}

TEST_F(IPCStream, ConnectionsComeAndGo) {
    m_Server.onClientConnected(10);
    EXPECT_EQ(m_Server.getClientCount(), 1);
    feed(10, attachFrame(0));
    // Half a frame, then the connection ends: the rest goes with it.
    const std::string attach = attachFrame(1);
    // These are the two marker bytes and the header length, so the decoder is left waiting for the
    // header itself.
    feed(10, attach.substr(0, 3));
    m_Server.onClientDisconnected(10);
    EXPECT_EQ(m_Server.getClientCount(), 0);
    feed(10, attach.substr(3));  // bytes for an unknown connection are dropped

    // The same peer comes back under a new id: no events until it attaches.
    m_Server.onClientConnected(11);
    m_Sender->m_Sent.clear();
    IPCEncoder position(m_Interface.m_Position);
    m_Server.broadcast(position);
    EXPECT_TRUE(m_Sender->m_Sent.empty());
    feed(11, attachFrame(0));
    m_Server.broadcast(position);
    EXPECT_EQ(received(m_Sender->m_Sent[11]).size(), 2u);  // attached, event
    m_Server.onClientDisconnected(11);
    m_Server.onClientDisconnected(12);  // never known

    // Ids are logged in hexadecimal: 10, 11 and 12 appear as a, b and c. Disconnecting an id the
    // server does not know is still logged, with 0 in the brackets.
    EXPECT_EQ(m_Recorder->textsOf("ze::test::LookupServer::IPCStreamServer"),
              (std::vector<std::string>{"Client a connected (1)", "Client a disconnected (1)", "Client b connected (1)",
                                        "Client b disconnected (1)", "Client c disconnected (0)"}));
}

TEST_F(IPCStream, ServerWithoutSenderSendsNothing) {
    LookupServer lonely(m_Interface);
    lonely.onClientConnected(1);
    const std::string attach = attachFrame(0);
    lonely.onReceive(1, attach.data(), attach.size());  // answered into nowhere
    IPCEncoder position(m_Interface.m_Position);
    lonely.broadcast(position);
    EXPECT_EQ(lonely.attached().size(), 1u);
}

TEST_F(IPCStream, PayloadBoundAppliesToNewConnections) {
    m_Server.setMaxPayloadSize(8);
    m_Server.onClientConnected(1);
    std::vector<char> frames;
    IPCEncoder big(m_Interface.m_Lookup, 1);
    // A string takes its characters plus a closing zero byte, so this payload has 10 bytes, above
    // the bound of 8, while "1234" takes 5. The oversized request is skipped without an answer,
    // and decoding goes on with the next frame.
    big.addString("123456789");
    ASSERT_TRUE(big.encode(frames));
    IPCEncoder small(m_Interface.m_Lookup, 2);
    small.addString("1234");
    ASSERT_TRUE(small.encode(frames));
    feed(1, str(frames));
    const auto answers = received(m_Sender->m_Sent[1]);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].session, 2u);
}

// --- client ----------------------------------------------------------------

class RecordingClientSender : public ze::base::os::IClientStreamSender {
public:
    bool send(const char* data, size_t length) override {
        m_Sent.append(data, length);
        return m_Accept;
    }
    void stop() override { ++m_Stops; }
    std::string m_Sent;
    bool m_Accept = true;
    int m_Stops = 0;
};

class DemoClient : public IPCStreamClient {
public:
    DemoClient() : IPCStreamClient(typeid(DemoClient)) {}
    // Stopping here happens while m_Packets and the overrides of this class still exist. Once the
    // base destructor runs, virtual calls no longer reach DemoClient.
    ~DemoClient() override { stop(); }
    void onEvent(IPCDecoder& d) override { m_Packets.record(d); }
    void onAttached(IPCDecoder& d) override { m_Packets.record(d); }
    void onAttachError(IPCDecoder& d) override { m_Packets.record(d); }
    void onEmptyResponse(IPCDecoder& d) override { m_Packets.record(d); }
    void onResponse(IPCDecoder& d) override { m_Packets.record(d); }

    struct Log {
        void record(IPCDecoder& d) { natures.push_back(d.getPacket().nature()); }
        std::vector<int> natures;
    } m_Packets;
};

TEST_F(IPCStream, ClientSendsThroughItsSenderAndDecodesWhatArrives) {
    DemoClient client;
    EXPECT_FALSE(client.attach(m_Interface.m_Position));  // no sender yet
    const auto sender = boost::make_shared<RecordingClientSender>();
    client.setStreamSender(sender);
    EXPECT_FALSE(client.isConnected());
    client.onConnected();
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(client.attach(m_Interface.m_Status));
    IPCEncoder request(m_Interface.m_Lookup, 3);
    request.addString("x");
    client.send(request);
    // The expected request holds zero bytes, hence the explicit length of 15: two marker bytes,
    // the length byte 0x0a, ten header bytes, then "x" with its closing zero.
    EXPECT_EQ(sender->m_Sent, attachFrame(1) + std::string("[&\x0a\x08\x01\x10\x00\x18\x03\x20\x02\x28\x01x\x00", 15));
    sender->m_Accept = false;
    EXPECT_FALSE(client.attach(m_Interface.m_Status));

    // What a server sends, in two pieces, reaches the callbacks; a request
    // (a server's packet kind) does not.
    std::vector<char> frames;
    ASSERT_TRUE(IPCEncoder::encodeAttached(1, frames));
    ASSERT_TRUE(IPCEncoder::encodeEmptyResponse(0, 3, frames));
    ASSERT_TRUE(IPCEncoder(0, IPC::Packet::NATURE_REQUEST, 0).encode(frames));
    ASSERT_TRUE(IPCEncoder(m_Interface.m_Position).encode(frames));
    // Five bytes hold the markers, the length and two header bytes, too few for both a nature and
    // an id. onReceive and receive must feed the same decoder for the first packet to be
    // completed.
    client.onReceive(frames.data(), 5);
    client.receive(frames.data() + 5, frames.size() - 5);
    // 6, 2 and 4 are the attached packet, the empty response and the event. The request sent
    // between the last two leaves no entry.
    EXPECT_EQ(client.m_Packets.natures, (std::vector<int>{6, 2, 4}));
    client.onDisconnected();
    EXPECT_FALSE(client.isConnected());
    // The attach made without a sender and the one the sender refused are logged as well: the line
    // tells of the attempt, not of its success.
    EXPECT_EQ(m_Recorder->textsOf("DemoClient::IPCStreamClient"),
              (std::vector<std::string>{"Start", "attach eventPosition", "attach eventStatus", "attach eventStatus"}));
}

// The transport is stopped through the sender, by the owner and again by
// the destructors; the connections go with it.
TEST_F(IPCStream, StopGoesThroughTheSender) {
    m_Server.onClientConnected(1);
    feed(1, attachFrame(0));
    m_Server.stop();
    EXPECT_EQ(m_Sender->m_Stops, 1);
    EXPECT_EQ(m_Server.getClientCount(), 0);
    m_Sender->m_Sent.clear();
    IPCEncoder position(m_Interface.m_Position);
    m_Server.broadcast(position);
    EXPECT_TRUE(m_Sender->m_Sent.empty());

    const auto sender = boost::make_shared<RecordingClientSender>();
    {
        DemoClient client;
        client.stop();  // no sender yet
        client.setStreamSender(sender);
        client.stop();
        EXPECT_EQ(sender->m_Stops, 1);
    }
    // One stop by the test, one by ~DemoClient and one more by the base class destructor, so a
    // sender has to bear repeated calls.
    EXPECT_EQ(sender->m_Stops, 3);
}

TEST(IPCStreamDeathTest, MisuseIsFatal) {
    // The threadsafe style runs the test again in a new process for each death check. EXPECT_DEATH
    // matches against standard error, so dup2(2, 1) sends standard output there too, and a message
    // written to either stream is seen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DemoInterface description;
    // Connecting an id that is still in the table is fatal, unlike the disconnect of an unknown
    // id. The brackets in the pattern are escaped because it is a regular expression.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            LookupServer server(description);
            server.onClientConnected(1);
            server.onClientConnected(1);
        },
        "expression: it == m_Clients.end\\(\\)");
    // A second sender does not replace the first: the server ends the process, and the client
    // below keeps the same rule.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            LookupServer server(description);
            server.setStreamSender(boost::make_shared<RecordingServerSender>());
            server.setStreamSender(boost::make_shared<RecordingServerSender>());
        },
        "expression: !m_StreamSender");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            DemoClient client;
            client.setStreamSender(boost::make_shared<RecordingClientSender>());
            client.setStreamSender(boost::make_shared<RecordingClientSender>());
        },
        "expression: !m_StreamSender");
}

}  // namespace
