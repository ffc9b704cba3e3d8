// The TCP adapters against plain POSIX peers on the loopback address:
// connection numbering and reporting, transfer modes and their bounds, the
// bind address, connecting, reconnecting, bounded writes, and stop in every
// state, with writers on several threads.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/Limiter.h"
#include "log/LogHelper.h"
#include "os/BoostSocketClientAdapter.h"
#include "os/BoostSocketServerAdapter.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/RawSocket.h"
#include "test/WaitFor.h"

using namespace ze::base::os;
using ze::base::config::Configuration;
using ze::test::ManualClock;
using ze::test::RawSocket;
using ze::test::waitFor;

namespace {

struct Owner {};

// Returns once the adapter's thread has read the manual clock again after
// the test moved it: an adapter's timed waits poll their clock each slice.
bool settle(const ManualClock& clock) {
    const uint64_t start = clock.polls();
    return waitFor([&] { return clock.polls() >= start + 2; });
}

boost::shared_ptr<SocketClientAdapter> clientOn(ManualClock& clock, uint16_t port) {
    return BoostSocketClientAdapter::create(typeid(Owner), "127.0.0.1", port,
                                            BoostSocketClientAdapter::kDefaultMaxPendingWrites, clock);
}

// Records what a server adapter reports.
class ServerEvents : public SocketServer {
public:
    explicit ServerEvents(const boost::shared_ptr<SocketServerAdapter>& adapter) : SocketServer(adapter) {}
    ~ServerEvents() override {
        if (m_Adapter) {
            m_Adapter->stop();
        }
    }
    void onReceive(int clientId, const char* data, size_t length) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Bytes[clientId].append(data, length);
    }
    void onClientConnected(int clientId) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back("+" + std::to_string(clientId));
        m_Last = clientId;
    }
    void onClientDisconnected(int clientId) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back("-" + std::to_string(clientId));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Events;
    }
    size_t eventCount() { return events().size(); }
    int last() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Last;
    }
    std::string bytes(int clientId) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Bytes[clientId];
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Events;
    std::map<int, std::string> m_Bytes;
    int m_Last = -1;
};

// Records what a client adapter reports.
class ClientEvents : public SocketClient {
public:
    explicit ClientEvents(const boost::shared_ptr<SocketClientAdapter>& adapter) : SocketClient(adapter) {}
    ~ClientEvents() override {
        if (m_Adapter) {
            m_Adapter->setListener(nullptr);
        }
    }
    void onReceive(const char* data, size_t length) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Bytes.append(data, length);
    }
    void onConnected() override { ++m_Connected; }
    void onDisconnected() override { ++m_Disconnected; }
    std::string bytes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Bytes;
    }
    std::atomic<int> m_Connected{0};
    std::atomic<int> m_Disconnected{0};

private:
    std::mutex m_Lock;
    std::string m_Bytes;
};

class SocketAdapters : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
    }
    void TearDown() override {
        Configuration::clear();
        RecordedLogTest::TearDown();
    }

    void configure(const std::string& mainSection) { Configuration::loadString("[main]\n" + mainSection); }

    boost::shared_ptr<SocketServerAdapter> server(int queueLimit = 100) {
        auto adapter = SocketServerAdapter::create(typeid(Owner), 0, queueLimit);
        EXPECT_TRUE(adapter);
        return adapter;
    }
    static uint16_t portOf(const boost::shared_ptr<SocketServerAdapter>& adapter) { return adapter->getLocalPort(); }

    std::vector<std::string> texts(const std::string& context) { return m_Recorder->textsOf(context); }
};

// The connected TCP sockets of this process with an end on the port: the
// option TCP_NODELAY of each, by which end it is (local or peer port).
struct ConnectedEnd {
    bool localIsPort;
    bool noDelay;
};
std::vector<ConnectedEnd> connectedEndsOn(uint16_t port) {
    std::vector<ConnectedEnd> ends;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return ends;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (entry->d_name[0] == '.' || fd == ::dirfd(dir) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;  // not a socket, or the listening one
        }
        if (ntohs(local.sin_port) != port && ntohs(peer.sin_port) != port) {
            continue;
        }
        int value = 0;
        socklen_t length = sizeof value;
        const bool read = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0;
        ends.push_back({ntohs(local.sin_port) == port, read && value != 0});
    }
    ::closedir(dir);
    return ends;
}

// --- server adapter --------------------------------------------------------

TEST_F(SocketAdapters, TransferModeFromConfiguration) {
    struct Case {
        const char* setting;
        BoostSocketServerAdapter::TransferMode mode;
        bool unknown;
    };
    const std::vector<Case> cases = {
        {nullptr, BoostSocketServerAdapter::STM_ASYNC_QUEUE, false},
        {"ASYNC", BoostSocketServerAdapter::STM_ASYNC, false},
        {"sync", BoostSocketServerAdapter::STM_SYNC, false},
        {"Async_Queue", BoostSocketServerAdapter::STM_ASYNC_QUEUE, false},
        {"fast", BoostSocketServerAdapter::STM_ASYNC_QUEUE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(none)");
        Configuration::clear();
        if (c.setting != nullptr) {
            configure(std::string("socket_transfer_mode = ") + c.setting + "\n");
        }
        m_Recorder = boost::make_shared<ze::test::RecordingLogger>();
        ze::base::log::LogHelper::setMessageLogger(m_Recorder);
        const auto adapter = boost::dynamic_pointer_cast<BoostSocketServerAdapter>(server());
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->getTransferMode(), c.mode);
        const auto logged = texts(adapter->getName());
        ASSERT_GE(logged.size(), 2u);
        const size_t first = c.unknown ? 1 : 0;
        if (c.unknown) {
            EXPECT_EQ(logged[0], "Unknown value for socket_transfer_mode: fast");
        }
        EXPECT_EQ(logged[first],
                  "Start BoostSocketServerAdapter on port 0 transfer mode " + std::to_string(static_cast<int>(c.mode)));
    }
}

TEST_F(SocketAdapters, ThreadTransferModeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    configure("socket_transfer_mode = async_thread\n");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            SocketServerAdapter::create(typeid(Owner), 0, 100);
        },
        "expression: m_TransferMode != STM_ASYNC_THREAD \\(not implemented\\)");
}

TEST_F(SocketAdapters, ListensOnLoopbackUnlessConfiguredOtherwise) {
    {
        const auto adapter = server();
        ServerEvents listener(adapter);
        adapter->start(&listener, true);
        const uint16_t port = portOf(adapter);
        ASSERT_NE(port, 0);
        EXPECT_EQ(ze::test::listeningAddress(port), "0100007F");  // 127.0.0.1
        const auto name = boost::dynamic_pointer_cast<BoostSocketServerAdapter>(adapter)->getName();
        const auto logged = texts(name);
        EXPECT_NE(std::find(logged.begin(), logged.end(),
                            "Start BoostSocketServerAdapter Server on port " + std::to_string(port)),
                  logged.end());
        EXPECT_EQ(name, "Owner::BoostSocketServerAdapter|0");
    }
    configure("socket_bind_address = 127.0.0.2\n");
    {
        const auto adapter = server();
        ASSERT_TRUE(adapter);
        EXPECT_EQ(ze::test::listeningAddress(portOf(adapter)), "0200007F");
    }
    Configuration::clear();
    configure("socket_bind_address = somewhere\n");
    EXPECT_FALSE(SocketServerAdapter::create(typeid(Owner), 0, 100));
    const auto failures = texts("Owner::BoostSocketServerAdapter|0");
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().rfind("Error opening tcp socket! port=0, err=", 0), 0u) << failures.back();
}

// Options handed over directly are all the adapter reads: the configuration
// is read only by the factory that takes none.
TEST_F(SocketAdapters, HandedOverOptionsNeedNoConfiguration) {
    configure("socket_bind_address = 127.0.0.3\nsocket_transfer_mode = async\n");
    SocketServerOptions options;
    options.bindAddress = "127.0.0.2";
    options.transferMode = "SYNC";
    const auto adapter =
        boost::dynamic_pointer_cast<BoostSocketServerAdapter>(SocketServerAdapter::create(typeid(Owner), 0, 100, options));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(ze::test::listeningAddress(adapter->getLocalPort()), "0200007F");
    EXPECT_EQ(adapter->getTransferMode(), BoostSocketServerAdapter::STM_SYNC);

    const SocketServerOptions configured = SocketServerOptions::fromConfiguration();
    EXPECT_EQ(configured.bindAddress, "127.0.0.3");
    EXPECT_EQ(configured.transferMode, "async");
    Configuration::clear();
    const SocketServerOptions defaults = SocketServerOptions::fromConfiguration();
    EXPECT_EQ(defaults.bindAddress, "127.0.0.1");
    EXPECT_EQ(defaults.transferMode, "async_queue");
    EXPECT_EQ(defaults.clock, nullptr);
}

TEST_F(SocketAdapters, PortInUseFailsTheCreation) {
    uint16_t port = 0;
    RawSocket taken = RawSocket::bound(4, port);
    EXPECT_FALSE(SocketServerAdapter::create(typeid(Owner), port, 100));
}

TEST_F(SocketAdapters, ConnectionsAreNumberedAndReported) {
    const auto adapter = server();
    ServerEvents listener(adapter);
    adapter->start(&listener, true);
    const uint16_t port = portOf(adapter);

    // Connects and closes at once; then one that resets; then one that stays.
    RawSocket first = RawSocket::connectTo(port);
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 1; }));
    first.close();
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 2; }));
    RawSocket second = RawSocket::connectTo(port);
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 3; }));
    second.resetClose();
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 4; }));
    RawSocket third = RawSocket::connectTo(port);
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 5; }));
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"+0", "-0", "+1", "-1", "+2"}));
    EXPECT_EQ(adapter->getClientCount(), 1);

    ASSERT_TRUE(third.sendAll("hello"));
    ASSERT_TRUE(waitFor([&] { return listener.bytes(2) == "hello"; }));
    adapter->write(2, "back", 4);
    adapter->write(7, "nobody", 6);  // never given: nothing happens
    adapter->write(0, "gone", 4);    // ended
    EXPECT_EQ(third.read(4, 5000), "back");

    adapter->stop();
    EXPECT_EQ(adapter->getClientCount(), 0);
    // Stopped: the connection is closed and the port no longer accepts.
    EXPECT_EQ(third.read(1, 5000), "");
    EXPECT_TRUE(third.peerClosed());
    EXPECT_EQ(ze::test::listeningAddress(port), "");
    EXPECT_EQ(listener.events().size(), 5u);  // stop reports nothing
}

// A peer that does not read: a large frame's write cannot complete, so the
// frames behind it stay accepted and the bound shows. Frames beyond it are
// dropped and counted; an answer is never dropped.
void expectBound(const boost::shared_ptr<SocketServerAdapter>& adapter, ServerEvents& listener, size_t accepted) {
    RawSocket peer = RawSocket::connectTo(adapter->getLocalPort(), 4096);
    ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 1; }));
    const int id = listener.last();
    const std::string big(16 * 1024 * 1024, 'B');
    adapter->write(id, big.data(), big.size());
    constexpr size_t kWrites = 150;
    for (size_t i = 0; i < kWrites; ++i) {
        const std::string small = "<" + std::to_string(1000 + i) + ">";
        adapter->write(id, small.data(), small.size());
    }
    adapter->writeAnswer(id, "<answer>", 8);
    BoostSocketServerAdapter::WriteStats stats;
    ASSERT_TRUE(boost::dynamic_pointer_cast<BoostSocketServerAdapter>(adapter)->getWriteStats(id, stats));
    EXPECT_EQ(stats.droppedFrames, kWrites + 1 - accepted);
    EXPECT_EQ(stats.pendingFrames, accepted + 1);
    std::string expected = big;
    for (size_t i = 0; i + 1 < accepted; ++i) {
        expected += "<" + std::to_string(1000 + i) + ">";
    }
    expected += "<answer>";
    const std::string got = peer.read(expected.size(), 5000);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(peer.read(1, 200), "");  // the rest was dropped
    // Drained: accepted again.
    adapter->write(id, "<again>", 7);
    EXPECT_EQ(peer.read(7, 5000), "<again>");
}

TEST_F(SocketAdapters, QueuedModeHoldsOneInFlightAndTheLimitWaiting) {
    const auto adapter = server(100);
    ServerEvents listener(adapter);
    adapter->start(&listener, true);
    expectBound(adapter, listener, 101);
}

TEST_F(SocketAdapters, AsyncModeBoundsTheWritesNotYetSent) {
    configure("socket_transfer_mode = async\n");
    const auto adapter = server(100);
    ServerEvents listener(adapter);
    adapter->start(&listener, true);
    expectBound(adapter, listener, 100);
}

// Frames of two writing threads arrive whole and each thread's in order.
TEST_F(SocketAdapters, FramesFromTwoThreadsArriveWholeAndInOrder) {
    for (const char* mode : {"sync", "async", "async_queue"}) {
        SCOPED_TRACE(mode);
        Configuration::clear();
        configure(std::string("socket_transfer_mode = ") + mode + "\n");
        const auto adapter = server(100000);
        ServerEvents listener(adapter);
        adapter->start(&listener, true);
        RawSocket peer = RawSocket::connectTo(adapter->getLocalPort());
        ASSERT_TRUE(waitFor([&] { return listener.eventCount() == 1; }));
        const int id = listener.last();
        constexpr int kFrames = 300;
        // A frame: its thread's letter, its number, and a body of that many
        // letters that a torn write would break.
        auto frame = [](char thread, int n) {
            return std::string(1, thread) + std::to_string(100000 + n) +
                   std::string(static_cast<size_t>(n % 97) * 50, thread) + ";";
        };
        size_t total = 0;
        for (int n = 0; n < kFrames; ++n) {
            total += 2 * frame('a', n).size();
        }
        std::string got;
        std::thread reader([&] { got = peer.read(total, 5000); });
        std::vector<std::thread> writers;
        for (char thread : {'a', 'b'}) {
            writers.emplace_back([&, thread] {
                for (int n = 0; n < kFrames; ++n) {
                    const std::string f = frame(thread, n);
                    adapter->write(id, f.data(), f.size());
                }
            });
        }
        for (auto& w : writers) {
            w.join();
        }
        reader.join();
        ASSERT_EQ(got.size(), total);
        int next[2] = {0, 0};
        size_t pos = 0;
        while (pos < got.size()) {
            const char thread = got[pos];
            ASSERT_TRUE(thread == 'a' || thread == 'b') << pos;
            const int n = next[thread - 'a']++;
            const std::string f = frame(thread, n);
            ASSERT_EQ(got.compare(pos, f.size(), f), 0) << "frame " << n << " of " << thread << " at " << pos;
            pos += f.size();
        }
        EXPECT_EQ(next[0], kFrames);
        EXPECT_EQ(next[1], kFrames);
    }
}

// Answers each byte it reads with `count` frames of `size` bytes, each
// frame its number and filler, written while the read is handled.
class Answerer : public SocketServer {
public:
    Answerer(const boost::shared_ptr<SocketServerAdapter>& adapter, int count, size_t size)
        : SocketServer(adapter), m_Count(count), m_Size(size) {}
    ~Answerer() override { m_Adapter->stop(); }
    static std::string frame(int n, size_t size) {
        std::string f = "<" + std::to_string(100000 + n);
        f.resize(size - 1, 'a' + static_cast<char>(n % 26));
        return f + ">";
    }
    void onReceive(int clientId, const char*, size_t length) override {
        for (size_t byte = 0; byte < length; ++byte) {
            for (int n = 0; n < m_Count; ++n) {
                const std::string f = frame(m_Next++, m_Size);
                m_Adapter->writeAnswer(clientId, f.data(), f.size());
            }
        }
    }
    void onClientConnected(int clientId) override { m_Id = clientId; }
    void onClientDisconnected(int) override {}
    std::atomic<int> m_Id{-1};

private:
    const int m_Count;
    const size_t m_Size;
    int m_Next = 0;  // the event loop's
};

// In the queued modes the answers to what one read brought leave in one
// write, or in two when the socket takes only part at once (the rest then
// goes from the event loop); in sync mode each answer is a write of its own.
// Complete and in order either way.
TEST_F(SocketAdapters, AnswersToOneReadLeaveTogether) {
    const struct {
        const char* mode;
        int answers;
        size_t size;
        uint64_t sends;  // at most
    } cases[] = {
        {"async_queue", 20, 30, 1},    {"async", 20, 30, 1},         {"sync", 20, 30, 20},
        {"async_queue", 256, 65536, 2}, {"async", 256, 65536, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ", " << c.answers << " answers of " << c.size);
        Configuration::clear();
        configure(std::string("socket_transfer_mode = ") + c.mode + "\n");
        const auto adapter = server(100);
        Answerer answerer(adapter, c.answers, c.size);
        adapter->start(&answerer, true);
        RawSocket peer = RawSocket::connectTo(adapter->getLocalPort());
        ASSERT_TRUE(waitFor([&] { return answerer.m_Id >= 0; }));
        const auto boost = boost::dynamic_pointer_cast<BoostSocketServerAdapter>(adapter);
        BoostSocketServerAdapter::WriteStats before;
        ASSERT_TRUE(boost->getWriteStats(answerer.m_Id, before));

        ASSERT_TRUE(peer.sendAll("?"));
        std::string expected;
        for (int n = 0; n < c.answers; ++n) {
            expected += Answerer::frame(n, c.size);
        }
        const std::string got = peer.read(expected.size(), 10000);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        BoostSocketServerAdapter::WriteStats after;
        ASSERT_TRUE(waitFor([&] {
            return boost->getWriteStats(answerer.m_Id, after) && after.pendingFrames == 0;
        }));
        EXPECT_GE(after.sends - before.sends, 1u);
        EXPECT_LE(after.sends - before.sends, c.sends);
    }
}

// Writers on several threads while connections come and go and the adapter
// stops: nothing deadlocks (stop joins without holding what completions need).
TEST_F(SocketAdapters, ServerStopsWhileWritersRun) {
    for (const char* mode : {"sync", "async", "async_queue"}) {
        SCOPED_TRACE(mode);
        Configuration::clear();
        configure(std::string("socket_transfer_mode = ") + mode + "\n");
        const auto adapter = server(50);
        ServerEvents listener(adapter);
        adapter->start(&listener, true);
        const uint16_t port = adapter->getLocalPort();
        std::atomic<bool> done{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&] {
                const std::string frame(300, 'w');
                while (!done) {
                    adapter->write(listener.last(), frame.data(), frame.size());
                    adapter->getClientCount();
                }
            });
        }
        std::thread peers([&] {
            for (int i = 0; i < 20 && !done; ++i) {
                RawSocket peer = RawSocket::connectTo(port);
                peer.read(2000, 5);
                if (i % 2 == 0) {
                    peer.resetClose();
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RawSocket stays = RawSocket::connectTo(port);
        static_cast<void>(waitFor([&] { return adapter->getClientCount() > 0; }, std::chrono::milliseconds(2000)));
        const auto start = std::chrono::steady_clock::now();
        adapter->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        done = true;
        peers.join();
        for (auto& w : writers) {
            w.join();
        }
        EXPECT_EQ(adapter->getClientCount(), 0);
    }
}

// The accept of a connection that the process has no descriptor for fails
// for as long as the shortage lasts, while the connection stays queued.
// Answers what went wrong, or "" when nothing did.
std::string acceptWithoutDescriptors(ze::test::RecordingLogger& recorder) {
    ManualClock clock;
    SocketServerOptions options = SocketServerOptions::fromConfiguration();
    options.clock = &clock;
    const auto adapter = SocketServerAdapter::create(typeid(Owner), 0, 100, options);
    if (!adapter) {
        return "no adapter";
    }
    ServerEvents listener(adapter);
    adapter->start(&listener, true);
    const uint16_t port = adapter->getLocalPort();

    // Every descriptor below a lowered limit is taken, but one for the peer.
    struct Fillers {
        ~Fillers() {
            for (int fd : fds) {
                ::close(fd);
            }
        }
        void release(size_t n) {
            for (; n > 0 && !fds.empty(); --n) {
                ::close(fds.back());
                fds.pop_back();
            }
        }
        std::vector<int> fds;
    } fillers;
    // The undefined-behaviour checker needs a descriptor to check a virtual
    // call on a type it has not met yet: the error path's types are met now.
    {
        ze::base::log::LimitExponentially limiter;
        static_cast<ze::base::log::Limiter&>(limiter).isLimited("");
        const Clock& base = clock;
        static_cast<void>(base.realWaitTicks(base.nowTicks()));
        boost::system::error_code(EMFILE, boost::system::system_category()).message();
        // On 32-bit targets Asio's executor outgrows its in-place buffer and
        // is shared, so the shared count's type is met on the error path too.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
    }
    const int source = ::open("/dev/null", O_RDONLY);
    if (source < 0) {
        return "no /dev/null";
    }
    fillers.fds.push_back(source);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(source) + 32;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return "setrlimit failed";
    }
    for (int fd = ::dup(source); fd >= 0; fd = ::dup(source)) {
        fillers.fds.push_back(fd);
    }
    if (errno != EMFILE) {
        return "descriptors not used up";
    }
    fillers.release(1);
    RawSocket peer = RawSocket::connectTo(port);
    if (!peer.valid()) {
        return "the peer cannot connect";
    }

    auto acceptErrors = [&] {
        size_t n = 0;
        for (const std::string& text : recorder.textsOf("Owner::BoostSocketServerAdapter|0")) {
            n += text.rfind("handleAccept() for client ", 0) == 0 && text.find('\'') != std::string::npos ? 1 : 0;
        }
        return n;
    };
    if (!waitFor([&] { return acceptErrors() > 0; })) {
        return "no accept error logged";
    }
    // The clock stands still: the adapter waits and tries nothing more.
    if (!settle(clock) || acceptErrors() != 1) {
        return "accept retried without a pause";
    }
    // One attempt per pause, logged 1, 2, 4, 8, ... times: eleven more
    // pauses make twelve attempts, of which four are logged.
    for (int pause = 0; pause < 11; ++pause) {
        clock.advanceMs(BoostSocketServerAdapter::kAcceptRetryPauseMs - 1);
        if (!settle(clock)) {
            return "the adapter stopped waiting";
        }
        clock.advanceMs(1);
        if (!settle(clock)) {
            return "the adapter stopped waiting";
        }
    }
    if (acceptErrors() != 4) {
        return std::to_string(acceptErrors()) + " accept errors logged";
    }
    if (listener.eventCount() != 0) {
        return "accepted without a descriptor";
    }

    // Descriptors free again: the queued connection is served at the next
    // attempt.
    fillers.release(fillers.fds.size());
    clock.advanceMs(BoostSocketServerAdapter::kAcceptRetryPauseMs);
    if (!waitFor([&] { return listener.eventCount() == 1; })) {
        return "not accepted once descriptors were free";
    }
    if (!peer.sendAll("again") || !waitFor([&] { return listener.bytes(listener.last()) == "again"; })) {
        return "the connection does not work";
    }
    adapter->write(listener.last(), "back", 4);
    if (peer.read(4, 5000) != "back") {
        return "no answer";
    }
    return "";
}

TEST_F(SocketAdapters, AcceptErrorsPauseAndAreLimited) {
    // In a process of its own: the lowered limit must not reach other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = acceptWithoutDescriptors(*m_Recorder);
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Both ends of a connection from our client adapter to our server adapter
// send each write at once.
TEST_F(SocketAdapters, EveryConnectionSendsWithoutDelay) {
    const auto adapter = server();
    ServerEvents serverListener(adapter);
    adapter->start(&serverListener, true);
    const uint16_t port = portOf(adapter);
    const auto client = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    ClientEvents clientListener(client);
    client->start();
    ASSERT_TRUE(waitFor([&] { return client->isConnected() && serverListener.eventCount() == 1; }));

    const std::vector<ConnectedEnd> ends = connectedEndsOn(port);
    ASSERT_EQ(ends.size(), 2u);
    for (const ConnectedEnd& end : ends) {
        SCOPED_TRACE(end.localIsPort ? "server end" : "client end");
        EXPECT_TRUE(end.noDelay);
    }
    EXPECT_NE(ends[0].localIsPort, ends[1].localIsPort);
    client->stop();
}

// --- client adapter --------------------------------------------------------

TEST_F(SocketAdapters, ClientBeforeStart) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);
    const auto adapter = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    ASSERT_TRUE(adapter);
    EXPECT_FALSE(adapter->write("x", 1));
    EXPECT_FALSE(adapter->isConnected());

    struct Receiver : IClientStreamReceiver {
        void onReceive(const char*, size_t) override {}
        void onConnected() override { ++connected; }
        void onDisconnected() override {}
        int connected = 0;
    } receiver;
    SocketStreamClient stream(adapter, &receiver);
    EXPECT_EQ(receiver.connected, 0);
    EXPECT_FALSE(stream.send("x", 1));
    SocketStreamClient none(boost::shared_ptr<SocketClientAdapter>(), &receiver);
    EXPECT_FALSE(none.send("x", 1));
}

TEST_F(SocketAdapters, ClientConnectsReceivesAndReconnects) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);
    ManualClock clock;
    const auto adapter = clientOn(clock, port);
    ClientEvents listener(adapter);
    adapter->start();
    RawSocket peer = listening.accept(5000);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(waitFor([&] { return adapter->isConnected() && listener.m_Connected == 1; }));
    ASSERT_TRUE(peer.sendAll("from the peer"));
    ASSERT_TRUE(waitFor([&] { return listener.bytes() == "from the peer"; }));
    EXPECT_TRUE(adapter->write("from the client", 15));
    EXPECT_EQ(peer.read(15, 5000), "from the client");

    // The peer ends the connection: reported at once, a new one a second
    // (of the adapter's clock) later.
    peer.close();
    ASSERT_TRUE(waitFor([&] { return listener.m_Disconnected == 1; }));
    EXPECT_FALSE(adapter->isConnected());
    EXPECT_FALSE(adapter->write("lost", 4));
    ASSERT_TRUE(settle(clock));  // pausing now
    clock.advanceMs(BoostSocketClientAdapter::kRetryPauseMs - 1);
    ASSERT_TRUE(settle(clock));
    EXPECT_FALSE(listening.accept(0).valid()) << "reconnected before the pause was over";
    clock.advanceMs(1);
    RawSocket again = listening.accept(5000);
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(waitFor([&] { return listener.m_Connected == 2; }));
    // Nothing of the first connection reaches the second.
    EXPECT_TRUE(adapter->write("second", 6));
    EXPECT_EQ(again.read(6, 5000), "second");

    adapter->stop();
    EXPECT_FALSE(adapter->isConnected());
    EXPECT_EQ(listener.m_Disconnected, 2);
    EXPECT_EQ(again.read(1, 5000), "");
    EXPECT_TRUE(again.peerClosed());

    const std::string name = "Owner::BoostSocketClientAdapter|127.0.0.1|" + std::to_string(port);
    const auto logged = texts(name);
    auto count = [&](const std::string& text) { return std::count(logged.begin(), logged.end(), text); };
    EXPECT_EQ(count("Start"), 1);
    EXPECT_EQ(count("Connected to 127.0.0.1:" + std::to_string(port)), 2);
    // The limiters start afresh after each connection: both attempts logged.
    EXPECT_EQ(count("Try connect 127.0.0.1:" + std::to_string(port)), 2);
}

TEST_F(SocketAdapters, ClientKeepsTryingAPeerThatRefuses) {
    uint16_t port = 0;
    RawSocket refusing = RawSocket::bound(-1, port);  // bound, not listening
    ManualClock clock;
    const auto adapter = clientOn(clock, port);
    ClientEvents listener(adapter);
    adapter->start();
    const std::string name = "Owner::BoostSocketClientAdapter|127.0.0.1|" + std::to_string(port);
    const std::string failure = "failed to connect to 127.0.0.1:" + std::to_string(port) + " (Connection refused)";
    const std::string attempt = "Try connect 127.0.0.1:" + std::to_string(port);
    auto count = [&](const std::string& text) {
        const auto logged = texts(name);
        return std::count(logged.begin(), logged.end(), text);
    };
    // Attempts 1, 2 and 4 of each message pass their limiter; the fourth
    // follows three pauses.
    ASSERT_TRUE(clock.advanceUntil([&] { return count(failure) == 3; }, 100, 10000));
    EXPECT_EQ(count(attempt), 3);
    // Waiting for the next attempt now: stop does not wait for the pause.
    ASSERT_TRUE(settle(clock));
    const auto start = std::chrono::steady_clock::now();
    adapter->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(listener.m_Connected, 0);
    EXPECT_EQ(count(failure), 3);

    // Started again after a stop.
    RawSocket listening = RawSocket::bound(4, port);
    const auto second = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    ClientEvents secondListener(second);
    second->start();
    RawSocket peer = listening.accept(5000);
    ASSERT_TRUE(waitFor([&] { return secondListener.m_Connected == 1; }));
    second->stop();
    second->start();
    RawSocket peerAgain = listening.accept(5000);
    EXPECT_TRUE(peerAgain.valid());
    ASSERT_TRUE(waitFor([&] { return secondListener.m_Connected == 2; }));
    second->stop();
}

// A peer whose accept queue is full never answers the connection request.
TEST_F(SocketAdapters, ClientConnectTimesOutAndStopDoesNotWait) {
    uint16_t port = 0;
    RawSocket full = RawSocket::bound(0, port);
    RawSocket filler = RawSocket::connectTo(port);  // takes the one place
    ManualClock clock;
    const auto adapter = clientOn(clock, port);
    ClientEvents listener(adapter);
    adapter->start();
    ASSERT_TRUE(settle(clock));  // connecting now, with the time-out running
    auto start = std::chrono::steady_clock::now();
    adapter->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    adapter->start();
    const std::string name = "Owner::BoostSocketClientAdapter|127.0.0.1|" + std::to_string(port);
    const std::string timedOut = "failed to connect to 127.0.0.1:" + std::to_string(port) + " (connect timed out)";
    auto logged = [&] {
        const auto lines = texts(name);
        return std::find(lines.begin(), lines.end(), timedOut) != lines.end();
    };
    ASSERT_TRUE(settle(clock));
    clock.advanceMs(BoostSocketClientAdapter::kConnectTimeoutMs - 1);
    ASSERT_TRUE(settle(clock));
    EXPECT_FALSE(logged()) << "timed out early";
    clock.advanceMs(1);
    EXPECT_TRUE(waitFor(logged));
    adapter->stop();
    EXPECT_EQ(listener.m_Connected, 0);
}

TEST_F(SocketAdapters, ClientBoundsWritesNotYetSent) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port, 4096);  // a small receive window
    const auto adapter = BoostSocketClientAdapter::create(typeid(Owner), "127.0.0.1", port, 10);
    ClientEvents listener(adapter);
    adapter->start();
    RawSocket peer = listening.accept(5000);
    ASSERT_TRUE(waitFor([&] { return adapter->isConnected(); }));
    // Twice the same: refusals must leave no trace in the count of writes
    // in flight, or the second round accepts fewer.
    const std::string big(16 * 1024 * 1024, 'B');
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(adapter->write(big.data(), big.size()));
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(adapter->write("s", 1)) << i;
        }
        for (int i = 0; i < 25; ++i) {
            EXPECT_FALSE(adapter->write("dropped", 7)) << i;
        }
        const std::string got = peer.read(big.size() + 9, 5000);
        ASSERT_EQ(got.size(), big.size() + 9);
        EXPECT_EQ(got.substr(big.size()), std::string(9, 's'));
        EXPECT_EQ(peer.read(1, 200), "");
        EXPECT_TRUE(waitFor([&] { return adapter->write("ok", 2); }));
        EXPECT_EQ(peer.read(2, 5000), "ok");
    }
    adapter->stop();
}

// Of the addresses a host resolves to, the next is tried when one fails.
TEST_F(SocketAdapters, ClientTriesTheNextResolvedAddress) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);  // 127.0.0.1 only
    ManualClock clock;
    std::atomic<int> resolved{0};
    const auto adapter = BoostSocketClientAdapter::create(
        typeid(Owner), "two.addresses", port, BoostSocketClientAdapter::kDefaultMaxPendingWrites, clock,
        [&](const std::string& host) {
            ++resolved;
            EXPECT_EQ(host, "two.addresses");
            return std::vector<std::string>{"::1", "not-an-address", "127.0.0.1"};
        });
    ClientEvents listener(adapter);
    adapter->start();
    RawSocket peer;
    ASSERT_TRUE(clock.advanceUntil(
        [&] {
            peer = listening.accept(0);
            return peer.valid();
        },
        100, 10000));
    ASSERT_TRUE(waitFor([&] { return listener.m_Connected == 1; }));
    EXPECT_TRUE(adapter->write("via the second", 14));
    EXPECT_EQ(peer.read(14, 5000), "via the second");
    adapter->stop();
    EXPECT_EQ(resolved, 1);
    const std::string name = "Owner::BoostSocketClientAdapter|two.addresses|" + std::to_string(port);
    const auto logged = texts(name);
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "failed to connect to two.addresses:" + std::to_string(port) + " (Connection refused)"),
              1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "resolver.resolve(): not an address: not-an-address"), 1);
}

// A client detached from its listener, and then destroyed, while a peer
// keeps sending: the listener hears nothing after the detach, and nothing
// touches it or the adapter after they are gone.
TEST_F(SocketAdapters, ClientDetachedAndDestroyedWhileBytesArrive) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(4, port);
    auto adapter = SocketClientAdapter::create(typeid(Owner), "127.0.0.1", port);
    auto listener = std::make_unique<ClientEvents>(adapter);
    adapter->start();
    RawSocket peer = listening.accept(5000);
    ASSERT_TRUE(peer.valid());
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        const std::string chunk(512, 'p');
        while (!stop && peer.sendAll(chunk)) {
            sent += static_cast<long>(chunk.size());
        }
    });
    ASSERT_TRUE(waitFor([&] { return listener->bytes().size() >= 64 * 1024; }));
    adapter->setListener(nullptr);
    const size_t heard = listener->bytes().size();
    const long mark = sent;
    ASSERT_TRUE(waitFor([&] { return sent >= mark + 256 * 1024; }));
    EXPECT_EQ(listener->bytes().size(), heard);
    listener.reset();

    const long beforeDrop = sent;
    ASSERT_TRUE(waitFor([&] { return sent >= beforeDrop + 64 * 1024; }));
    adapter.reset();  // its thread ends while bytes keep coming
    stop = true;
    sender.join();
}

// Writers on several threads while the client connects, loses the
// connection, reconnects and stops.
TEST_F(SocketAdapters, ClientWritersDuringConnectDisconnectAndStop) {
    uint16_t port = 0;
    RawSocket listening = RawSocket::bound(8, port);
    ManualClock clock;
    const auto adapter = clientOn(clock, port);
    ClientEvents listener(adapter);
    std::atomic<bool> done{false};
    std::atomic<long> accepted{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            const std::string frame(200, 'c');
            while (!done) {
                if (adapter->write(frame.data(), frame.size())) {
                    ++accepted;
                }
                adapter->isConnected();
            }
        });
    }
    adapter->start();
    // The next connection, once the pause after the last one has passed.
    auto next = [&](RawSocket& peer) {
        return clock.advanceUntil(
            [&] {
                if (!peer.valid()) {
                    peer = listening.accept(0);
                }
                return peer.valid();
            },
            100, 60000);
    };
    for (int round = 0; round < 3; ++round) {
        RawSocket peer;
        ASSERT_TRUE(next(peer));
        peer.read(100000, 50);
        if (round % 2 == 0) {
            peer.resetClose();
        }
    }
    RawSocket last;
    ASSERT_TRUE(next(last));
    ASSERT_TRUE(waitFor([&] { return listener.m_Connected == 4; }));
    last.read(100000, 50);
    adapter->stop();
    done = true;
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(listener.m_Connected.load(), listener.m_Disconnected.load());
}

}  // namespace
