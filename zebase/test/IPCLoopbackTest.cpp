// An IPC stream server and its clients over real TCP adapters on the
// loopback address; a peer that is not our code; a peer sending random bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/pointer_cast.hpp>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"
#include "os/BoostSocketClientAdapter.h"
#include "os/BoostSocketServerAdapter.h"
#include "os/Clock.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "os/SocketStreamServer.h"
#include "test/ChildProcess.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/RawSocket.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"

using namespace ze::base::ipc;
using namespace ze::base::os;
using ze::base::os::Clock;
using ze::test::DemoInterface;
using ze::test::LookupServer;
using ze::test::RunningServer;
using ze::test::RawSocket;
using ze::test::waitFor;

namespace {

// Attaches to its events at every connection and keeps what arrives.
class LoopbackClient : public IPCStreamClient {
public:
    struct Answer {
        int nature;
        uint32_t id;
        uint32_t session;
        std::string value;  // the first item, as text
    };

    LoopbackClient(const DemoInterface& description, std::vector<uint32_t> events)
        : IPCStreamClient(typeid(LoopbackClient)), m_Interface(description), m_Events(std::move(events)) {}

    ~LoopbackClient() override { stop(); }

    // The sender keeps the adapter; the client's stop stops it. The
    // adapter's pauses run on the clock.
    void connectTo(uint16_t port, Clock& clock = Clock::current()) {
        const auto adapter = BoostSocketClientAdapter::create(typeid(LoopbackClient), "127.0.0.1", port,
                                                              BoostSocketClientAdapter::kDefaultMaxPendingWrites, clock);
        setStreamSender(boost::make_shared<SocketStreamClient>(adapter, this));
        adapter->start();
    }

    void onConnected() override {
        IPCStreamClient::onConnected();
        ++m_Connections;
        for (uint32_t id : m_Events) {
            attach(EventDescription("event", id));
        }
    }
    void onEvent(IPCDecoder& d) override {
        ++m_EventCount;
        double value = 0;
        record(d, d.readDouble(value) ? std::to_string(value) : "unreadable");
    }
    void onAttached(IPCDecoder& d) override { record(d, ""); }
    void onAttachError(IPCDecoder& d) override { record(d, ""); }
    void onEmptyResponse(IPCDecoder& d) override { record(d, ""); }
    void onResponse(IPCDecoder& d) override {
        uint32_t value = 0;
        record(d, d.readUInt32(value) ? std::to_string(value) : "unreadable");
    }

    std::vector<Answer> answers() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Answers;
    }
    size_t count(int nature) {
        size_t n = 0;
        for (const Answer& a : answers()) {
            n += a.nature == nature ? 1 : 0;
        }
        return n;
    }
    bool has(int nature, uint32_t id, uint32_t session = 0, const std::string& value = "") {
        for (const Answer& a : answers()) {
            if (a.nature == nature && a.id == id && a.session == session && a.value == value) {
                return true;
            }
        }
        return false;
    }

    std::atomic<int> m_Connections{0};
    std::atomic<long> m_EventCount{0};

private:
    void record(IPCDecoder& d, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answers.push_back({d.getPacket().nature(), d.getPacket().id(), d.getPacket().session(), value});
    }

    const DemoInterface& m_Interface;
    const std::vector<uint32_t> m_Events;
    std::mutex m_Lock;
    std::vector<Answer> m_Answers;
};

class IPCLoopback : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        ze::base::config::Configuration::clear();
    }

    DemoInterface m_Interface;
};

TEST_F(IPCLoopback, ServerAndTwoClients) {
    auto running = std::make_unique<RunningServer>(m_Interface, 0);
    ASSERT_TRUE(running->listener);
    const uint16_t port = running->port;
    ze::test::ManualClock clock;
    LoopbackClient a(m_Interface, {0, 9});  // event 9 does not exist
    LoopbackClient b(m_Interface, {1});
    a.connectTo(port, clock);
    b.connectTo(port, clock);
    ASSERT_TRUE(waitFor([&] { return a.answers().size() == 2 && b.answers().size() == 1; }));
    EXPECT_TRUE(a.has(IPC::Packet::NATURE_ATTACHED, 0));
    EXPECT_TRUE(a.has(IPC::Packet::NATURE_ATTACH_ERROR, 9));
    EXPECT_TRUE(b.has(IPC::Packet::NATURE_ATTACHED, 1));
    EXPECT_TRUE(a.isConnected());
    EXPECT_EQ(running->server.getClientCount(), 2);

    IPCEncoder lookup(m_Interface.m_Lookup, 5);
    lookup.addString("abcd");
    a.send(lookup);
    IPCEncoder other(m_Interface.m_Other, 6);
    b.send(other);
    ASSERT_TRUE(waitFor([&] { return a.answers().size() == 3 && b.answers().size() == 2; }));
    EXPECT_TRUE(a.has(IPC::Packet::NATURE_RESPONSE, 0, 5, "4"));
    EXPECT_TRUE(b.has(IPC::Packet::NATURE_EMPTY_RESPONSE, 1, 6));

    IPCEncoder position(m_Interface.m_Position);
    position.addDouble(2.5);
    running->server.broadcast(position);
    ASSERT_TRUE(waitFor([&] { return a.count(IPC::Packet::NATURE_EVENT) == 1; }));
    IPCEncoder status(m_Interface.m_Status);
    running->server.broadcast(status);
    ASSERT_TRUE(waitFor([&] { return b.count(IPC::Packet::NATURE_EVENT) == 1; }));
    // Events reach only the attached client; the round trip of the second
    // event to b has passed, so a would have had the first one by now.
    EXPECT_EQ(a.count(IPC::Packet::NATURE_EVENT), 1u);
    EXPECT_EQ(b.count(IPC::Packet::NATURE_EVENT), 1u);
    EXPECT_TRUE(a.has(IPC::Packet::NATURE_EVENT, 0, 0, std::to_string(2.5)));

    // The server goes and comes back on the same port: after their pause the
    // clients reconnect and attach again by themselves.
    running.reset();
    ASSERT_TRUE(waitFor([&] { return !a.isConnected() && !b.isConnected(); }));
    running = std::make_unique<RunningServer>(m_Interface, port);
    ASSERT_TRUE(running->listener);
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return a.count(IPC::Packet::NATURE_ATTACHED) == 2 && b.count(IPC::Packet::NATURE_ATTACHED) == 2; }, 100,
        20000));
    EXPECT_EQ(a.m_Connections, 2);
    running->server.broadcast(position);
    ASSERT_TRUE(waitFor([&] { return a.count(IPC::Packet::NATURE_EVENT) == 2; }));

    a.stop();
    b.stop();
    EXPECT_TRUE(running->clientsAt(0));
}

// Several threads send requests and the server broadcasts while clients
// connect, disconnect and the server stops.
TEST_F(IPCLoopback, WritersDuringConnectDisconnectAndStop) {
    auto running = std::make_unique<RunningServer>(m_Interface, 0);
    ASSERT_TRUE(running->listener);
    LoopbackClient a(m_Interface, {0});
    a.connectTo(running->port);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            uint32_t session = 0;
            while (!done) {
                IPCEncoder lookup(m_Interface.m_Lookup, ++session);
                lookup.addString(std::string(static_cast<size_t>(t) * 10, 'x'));
                a.send(lookup);
                IPCEncoder position(m_Interface.m_Position);
                position.addDouble(1.0);
                running->server.broadcast(position);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Clients come and go meanwhile.
    for (int i = 0; i < 5; ++i) {
        LoopbackClient passing(m_Interface, {0, 1});
        passing.connectTo(running->port);
        EXPECT_TRUE(waitFor([&] { return passing.count(IPC::Packet::NATURE_ATTACHED) == 2; }));
        passing.stop();
    }
    EXPECT_TRUE(waitFor([&] { return a.count(IPC::Packet::NATURE_RESPONSE) > 10; }));
    running->listener->stop();
    done = true;
    for (auto& t : threads) {
        t.join();
    }
    a.stop();
    EXPECT_GT(a.count(IPC::Packet::NATURE_EVENT), 0u);
}

// A peer streams attaches while the server goes; the server holds the only
// reference to its listener, so the last one goes with the server. Answers
// what went wrong, or "" when nothing did.
std::string destroyServersDuringTraffic(const DemoInterface& description) {
    std::vector<char> attach;
    if (!IPCEncoder::encodeAttach(0, attach)) {
        return "no attach frame";
    }
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        burst.append(attach.begin(), attach.end());
    }
    for (int round = 0; round < 5; ++round) {
        auto server = std::make_unique<LookupServer>(description);
        uint16_t port = 0;
        {
            const auto adapter = SocketServerAdapter::create(typeid(LookupServer), 0, 100);
            if (!adapter) {
                return "no adapter";
            }
            port = adapter->getLocalPort();
            server->setStreamSender(SocketStreamServer::create(adapter, server.get()));
        }
        RawSocket peer = RawSocket::connectTo(port);
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            while (!done && peer.sendAll(burst)) {
                peer.read(1 << 20, 0);
            }
        });
        // The adapter's thread is busy answering when the server goes.
        const bool busy = waitFor([&] { return server->m_Attaches > 1000; });
        server.reset();
        done = true;
        feeder.join();
        if (!busy) {
            return "no attaches arrived";
        }
    }
    return "";
}

// A peer streams events while the client goes; the sender holds the only
// reference to the adapter.
std::string destroyClientsDuringTraffic(const DemoInterface& description) {
    std::vector<char> event;
    if (!IPCEncoder(0, IPC::Packet::NATURE_EVENT, 0).encode(event)) {
        return "no event frame";
    }
    std::string burst;
    for (int i = 0; i < 500; ++i) {
        burst.append(event.begin(), event.end());
    }
    for (int round = 0; round < 5; ++round) {
        uint16_t port = 0;
        RawSocket listening = RawSocket::bound(4, port);
        auto client = std::make_unique<LoopbackClient>(description, std::vector<uint32_t>{});
        client->connectTo(port);
        RawSocket peer = listening.accept(5000);
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            while (!done && peer.sendAll(burst)) {
            }
        });
        const bool busy = waitFor([&] { return client->m_EventCount > 1000; });
        // The client's end closes: the feeder's send fails, if it waits.
        client.reset();
        done = true;
        feeder.join();
        if (!busy) {
            return "no events arrived";
        }
    }
    return "";
}

// Each in a process of its own, so that a hang (ended by the alarm) or an
// abort fails the test and nothing else.
TEST_F(IPCLoopback, DestructionDuringTrafficStopsTheTransportFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            const std::string failure = destroyServersDuringTraffic(m_Interface);
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            alarm(30);
            const std::string failure = destroyClientsDuringTraffic(m_Interface);
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Random bytes, and frame-like garbage, from several peers for a few
// seconds: the server survives and still answers.
TEST_F(IPCLoopback, RandomBytesCannotBreakTheServer) {
    RunningServer running(m_Interface, 0);
    ASSERT_TRUE(running.listener);
    std::mt19937 random(20240601);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        RawSocket peer = RawSocket::connectTo(running.port);
        ASSERT_TRUE(peer.valid());
        for (int burst = 0; burst < 50; ++burst) {
            std::string bytes;
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) {
                // A frame start with a random header length and header.
                bytes = "[&";
                const uint32_t length = random() % 2 == 0 ? random() % 200 : random();
                uint32_t l = length;
                while (l >= 0x80) {
                    bytes.push_back(static_cast<char>((l & 0x7F) | 0x80));
                    l >>= 7;
                }
                bytes.push_back(static_cast<char>(l));
            } else if (kind == 1) {
                // A valid header with random items behind it.
                IPC::Packet header;
                header.set_nature(static_cast<IPC::Packet::Nature>(random() % 13));
                header.set_id(random() % 3);
                header.set_payload_size(random() % 64);
                header.set_item_count(random() % 8);
                for (uint32_t i = 0; i < random() % 4; ++i) {
                    IPC::DataDescription* d = header.add_data_description();
                    d->set_index(random() % 8);
                    if (random() % 2 == 0) {
                        d->set_size(random() % 80);
                    }
                    if (random() % 3 == 0) {
                        d->set_count(random());
                    }
                    if (random() % 3 == 0) {
                        d->set_type(static_cast<IPC::DataDescription::Type>(random() % 17));
                    }
                }
                bytes = ze::test::handFrame(header);
            }
            const size_t noise = random() % 300;
            for (size_t i = 0; i < noise; ++i) {
                bytes.push_back(static_cast<char>(random()));
            }
            if (!peer.sendAll(bytes)) {
                break;
            }
            sent += static_cast<long>(bytes.size());
            peer.read(65536, 0);  // whatever came back
        }
        if (random() % 2 == 0) {
            peer.resetClose();
        }
    }
    EXPECT_GT(sent, 0);

    LoopbackClient client(m_Interface, {0});
    client.connectTo(running.port);
    IPCEncoder lookup(m_Interface.m_Lookup, 77);
    lookup.addString("ok");
    ASSERT_TRUE(waitFor([&] { return client.count(IPC::Packet::NATURE_ATTACHED) == 1; }));
    client.send(lookup);
    EXPECT_TRUE(waitFor([&] { return client.has(IPC::Packet::NATURE_RESPONSE, 0, 77, "2"); }));
    client.stop();
}

// --- pipelining and slow readers ------------------------------------------

// Sends its requests as fast as the transport takes them and checks each
// answer against the next session it waits for; the adapter's thread reads.
class PipelinedClient : public IPCStreamClient {
public:
    PipelinedClient() : IPCStreamClient(typeid(PipelinedClient)) {}
    ~PipelinedClient() override { stop(); }

    void onEvent(IPCDecoder&) override {}
    void onAttached(IPCDecoder&) override {}
    void onAttachError(IPCDecoder&) override {}
    void onEmptyResponse(IPCDecoder&) override { m_OutOfOrder.fetch_add(1, std::memory_order_relaxed); }
    void onResponse(IPCDecoder& d) override {
        uint32_t length = 0;
        const uint32_t expected = m_Answered.load(std::memory_order_relaxed) + 1;
        if (d.getPacket().session() != expected || !d.readUInt32(length) || length != 4) {
            m_OutOfOrder.fetch_add(1, std::memory_order_relaxed);
        }
        m_Answered.store(expected, std::memory_order_release);
    }

    std::atomic<uint32_t> m_Answered{0};
    std::atomic<uint32_t> m_OutOfOrder{0};
};

// Clients far ahead of their answers, each reading on its adapter's thread
// as fast as it can: the server holds their answers back by reading them
// more slowly, and loses none.
TEST_F(IPCLoopback, PipelinedRequestsAreAllAnsweredInOrder) {
    RunningServer running(m_Interface, 0);
    ASSERT_TRUE(running.listener);
    constexpr int kClients = 8;
    constexpr uint32_t kRequests = 20000;
    std::vector<std::unique_ptr<PipelinedClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<PipelinedClient>());
        const auto adapter = SocketClientAdapter::create(typeid(PipelinedClient), "127.0.0.1", running.port);
        clients.back()->setStreamSender(boost::make_shared<SocketStreamClient>(adapter, clients.back().get()));
        adapter->start();
    }
    ASSERT_TRUE(running.clientsAt(kClients));
    for (const auto& client : clients) {
        ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    }
    std::atomic<long> refusals{0};
    std::vector<std::thread> senders;
    for (const auto& client : clients) {
        senders.emplace_back([&, c = client.get()] {
            std::vector<char> frame;
            for (uint32_t session = 1; session <= kRequests; ++session) {
                frame.clear();
                IPCEncoder request(m_Interface.m_Lookup, session);
                request.addString("abcd");
                if (!request.encode(frame)) {
                    return;
                }
                // A refusal (the client's own bound of writes not yet sent)
                // is the sender's to wait out; nothing is lost silently.
                while (!c->sendRaw(frame.data(), frame.size())) {
                    refusals.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    for (const auto& client : clients) {
        EXPECT_TRUE(waitFor([&] { return client->m_Answered.load(std::memory_order_acquire) == kRequests; },
                            std::chrono::milliseconds(60000)))
            << client->m_Answered.load();
        EXPECT_EQ(client->m_OutOfOrder.load(), 0u);
    }
    EXPECT_EQ(running.server.m_Requests, kClients * static_cast<int>(kRequests));
    for (const auto& client : clients) {
        client->stop();
    }
}

// A peer that sends requests and attaches but never reads, while the server
// broadcasts: what the server holds for it stays bounded (the queue limit
// plus the answers to one read), its events are dropped and counted, and a
// client that reads is served all along.
TEST_F(IPCLoopback, AReaderThatStallsHoldsBackOnlyItself) {
    RunningServer running(m_Interface, 0);
    ASSERT_TRUE(running.listener);
    const auto adapter = boost::dynamic_pointer_cast<BoostSocketServerAdapter>(running.listener->getAdapter());
    ASSERT_TRUE(adapter);

    std::vector<char> attach;
    ASSERT_TRUE(IPCEncoder::encodeAttach(m_Interface.m_Position.getId(), attach));
    std::vector<char> requests;
    size_t shortestRequest = SIZE_MAX;
    for (uint32_t session = 1; session <= 20000; ++session) {
        const size_t before = requests.size();
        IPCEncoder request(m_Interface.m_Lookup, session);
        request.addString("ab");
        ASSERT_TRUE(request.encode(requests));
        shortestRequest = std::min(shortestRequest, requests.size() - before);
    }
    RawSocket stalled = RawSocket::connectTo(running.port, 4096);
    ASSERT_TRUE(stalled.valid());
    ASSERT_TRUE(running.clientsAt(1));
    const int stalledId = 0;  // the first connection
    ASSERT_TRUE(stalled.sendAll(std::string(attach.begin(), attach.end())));
    ASSERT_TRUE(waitFor([&] { return running.server.m_Attaches == 1; }));

    std::atomic<bool> done{false};
    std::thread broadcaster([&] {
        // Large events fill the sockets' buffers soon.
        const std::string filler(1000, 'f');
        while (!done.load(std::memory_order_relaxed)) {
            IPCEncoder position(m_Interface.m_Position);
            position.addDouble(1.5);
            position.addBytes(filler.data(), filler.size());
            running.server.broadcast(position);
        }
    });
    struct Join {
        ~Join() {
            done = true;
            thread.join();
        }
        std::atomic<bool>& done;
        std::thread& thread;
    } join{done, broadcaster};
    auto statsOfStalled = [&] {
        BoostSocketServerAdapter::WriteStats stats;
        EXPECT_TRUE(adapter->getWriteStats(stalledId, stats));
        return stats;
    };
    // Events fill the peer's window, the server's socket and then its queue.
    ASSERT_TRUE(waitFor([&] { return statsOfStalled().droppedFrames > 0; }));
    // Requests now: their answers join the full queue, and the server stops
    // reading the peer. Sent as far as the sockets take them.
    const int flags = ::fcntl(stalled.fd(), F_GETFL);
    ASSERT_EQ(::fcntl(stalled.fd(), F_SETFL, flags | O_NONBLOCK), 0);
    size_t offered = 0;
    ASSERT_TRUE(waitFor([&] {
        const ssize_t n = ::send(stalled.fd(), requests.data() + offered, requests.size() - offered, MSG_NOSIGNAL);
        if (n > 0) {
            offered += static_cast<size_t>(n);
        }
        return statsOfStalled().readingPaused;
    }));

    // Meanwhile another client is answered, events included.
    LoopbackClient reader(m_Interface, {0});
    reader.connectTo(running.port);
    ASSERT_TRUE(waitFor([&] { return reader.count(IPC::Packet::NATURE_ATTACHED) == 1; }));
    for (uint32_t session = 1; session <= 200; ++session) {
        IPCEncoder lookup(m_Interface.m_Lookup, session);
        lookup.addString("abc");
        reader.send(lookup);
    }
    EXPECT_TRUE(waitFor([&] { return reader.count(IPC::Packet::NATURE_RESPONSE) == 200; }));
    EXPECT_TRUE(waitFor([&] { return reader.m_EventCount > 100; }));

    const BoostSocketServerAdapter::WriteStats stats = statsOfStalled();
    // The queue limit of the IPC servers (100, one frame more in flight),
    // and the answers to the requests of one read at most.
    const size_t bound = 101 + BoostSocketServerAdapter::kReadBufferSize / shortestRequest + 1;
    EXPECT_LE(stats.peakFrames, bound);
    EXPECT_LE(stats.pendingFrames, bound);
    EXPECT_GT(stats.droppedFrames, 0u);
    EXPECT_TRUE(stats.readingPaused);
    EXPECT_LT(running.server.m_Requests, 20000 + 200);
    reader.stop();
}

// --- a peer that is not our code ------------------------------------------

TEST_F(IPCLoopback, RawPeerWrittenFromTheFrameLayout) {
    const std::string python = ZE_PYTHON;
    if (python.empty() || access(python.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    RunningServer running(m_Interface, 0);
    ASSERT_TRUE(running.listener);
    const ze::test::TempDir scratch(ZE_TEST_BINARY_DIR, "rawpeer.");
    ASSERT_TRUE(scratch.valid());
    const std::string& dir = scratch.path();
    const std::string headerPath = scratch.path("header.bin");
    const ze::test::ChildOutcome peer = ze::test::runProgram(
        {python, std::string(ZE_TEST_SOURCE_DIR) + "/ipc_raw_peer.py", std::to_string(running.port), headerPath}, "",
        dir);
    EXPECT_EQ(peer.exitStatus, 0) << peer.err;
    EXPECT_EQ(peer.out,
              "nature=6 id=0 session=0 items=0 descriptions=0 payload=\n"
              "nature=7 id=9 session=0 items=0 descriptions=0 payload=\n"
              "nature=3 id=0 session=7 items=1 descriptions=0 payload=03\n"
              "nature=2 id=1 session=8 items=0 descriptions=0 payload=\n");
    EXPECT_EQ(running.server.m_Requests, 2);

    // The captured header, read by the schema compiler itself.
    const ze::test::ChildOutcome decoded = ze::test::runProgram(
        {ZE_PROTOC, "--decode=IPC.Packet", std::string("--proto_path=") + ZE_PROTO_PATH, "ipc/IPC.proto"},
        ze::test::readWholeFile(headerPath), dir);
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "nature: NATURE_RESPONSE\nid: 0\nsession: 7\npayload_size: 1\nitem_count: 1\n");
}

}  // namespace
