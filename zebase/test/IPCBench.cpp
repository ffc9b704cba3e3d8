// Cost of the IPC layer against what it stands on, side by side in one run,
// min and median over several rounds:
//   1. encode (the frame built in place, as the servers and clients send it)
//      + decode of an event frame carrying one result-sized message, against
//      bare protobuf serialise + parse of the same message;
//   2. a request/response round trip over loopback TCP through the stream
//      client and server and their adapters, with one frame per answer and
//      with two (an event, then the response); against an Asio program of
//      the same threads as ours (the caller writes, an event loop on each
//      side reads, the answer reaches the caller from the client's loop);
//      and against a blocking echo over plain sockets (one thread a side),
//      all with the same byte counts;
//   3. pipelined answers: 8 clients, each with 20,000 requests under way
//      as fast as the server takes them, against our server in each queued
//      transfer mode and against an Asio server of the same shape (one
//      event loop, 2048-byte reads, the answers to one read sent in one
//      write), and the same Asio server with 64 KiB reads.
// Build in release and run; prints microseconds per operation, answers per
// second and ratios. An argument "codec", "roundtrip" or "pipelined" runs
// that part alone; a second one sets the number of rounds (7).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/IPC.pb.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/IMessageLogger.h"
#include "log/LogHelper.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "os/SocketStreamServer.h"
#include "test/BenchRounds.h"

using namespace ze::base;
using namespace ze::base::ipc;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ze::test::BenchRounds;

namespace {

// Rounds of each figure; a second argument sets another number.
int g_Rounds = 7;

// Accepts each log call and drops it, so that formatting and output of messages by a logger stay
// out of the figures.
class NullLogger : public log::IMessageLogger {
public:
    void registerApplication(const boost::shared_ptr<log::Anchor>&, int, int) override {}
    bool registerContext(const boost::shared_ptr<log::Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        // Reports success, so a caller sees the context as registered.
        return true;
    }
    void logText(const boost::shared_ptr<log::Anchor>&, const std::string&, const std::string&, int, uint32_t,
                 NDltTender::DltTender*) override {}
    void logMessage(const boost::shared_ptr<log::Anchor>&, int, const google::protobuf::MessageLite&,
                    NDltTender::DltTender*) override {}
    void logBinary(const boost::shared_ptr<log::Anchor>&, uint32_t, const std::string&, int, uint32_t,
                   NDltTender::DltTender*) override {}
};

// Mean microseconds per operation since start: 200,000 operations in 0.5 s give 2.5. The count
// must not be 0.
double usSince(Clock::time_point start, long count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(count);
}

// About the size of a positioning result: a few hundred bytes of nested
// fields, numbers and short texts.
IPC::InterfaceDescription resultSizedMessage() {
    IPC::InterfaceDescription m;
    m.set_name("PosResult");
    m.set_description("position, heading, speed, qualities, matched link and offset");
    IPC::InterfaceDescription::Version* version = m.mutable_version();
    version->set_version_part_1(1000);
    version->set_version_part_2(2000);
    version->set_version_part_3(300000);
    version->set_version_part_4(4);
    version->set_version_part_5(50000000);
    version->set_version_part_6(6);
    // Three events with four descriptions each put twelve messages at the second level of nesting,
    // so the parser has real nested work to do.
    for (int e = 0; e < 3; ++e) {
        IPC::InterfaceDescription::Event* event = m.add_event();
        event->set_name("event" + std::to_string(e));
        event->set_id(static_cast<uint32_t>(e));
        for (int d = 0; d < 4; ++d) {
            IPC::DataDescription* description = event->add_data_description();
            description->set_index(static_cast<uint32_t>(d));
            description->set_type(IPC::DataDescription::TYPE_DOUBLE);
            description->set_size(123456u + static_cast<uint32_t>(d));
        }
    }
    IPC::InterfaceDescription::Request* request = m.add_request();
    request->set_name("matchedLink");
    request->set_id(77);
    return m;
}

// Receives what the decoder makes of an event frame. Parsing goes into one reused message, as the
// bare protobuf side does with its own, so both sides save the same allocations.
class FrameSink : public IIPCClient {
public:
    // Called from within decode() on the same thread, so the plain counter needs no lock.
    void onEvent(IPCDecoder& d) override { m_Ok += d.readMessage(m_Parsed) ? 1 : 0; }
    void onAttached(IPCDecoder&) override {}
    void onAttachError(IPCDecoder&) override {}
    void onEmptyResponse(IPCDecoder&) override {}
    void onResponse(IPCDecoder&) override {}
    IPC::InterfaceDescription m_Parsed;
    long m_Ok = 0;
};

// Times two lambdas over the same message: one builds an event frame and decodes it into the sink,
// the other serialises and parses with protobuf directly. Neither touches a socket.
void codecFigures() {
    const IPC::InterfaceDescription message = resultSizedMessage();
    const EventDescription event("eventPosResult", 0);
    const long n = 200000;

    // Declared before the decoder, which holds a pointer to it, and so destroyed after it.
    FrameSink sink;
    IPCDecoder decoder(nullptr, &sink);
    long encodeFailures = 0;
    size_t frameSize = 0;
    auto ipcOnce = [&] {
        // A new encoder for each frame, so its construction is part of the measured cost.
        IPCEncoder encoder(event);
        encoder.addMessage(message);
        std::string_view frame;
        if (!encoder.encodeInPlace(frame)) {
            ++encodeFailures;
            return;
        }
        frameSize = frame.size();
        // The string_view owns nothing, so the frame is decoded here, while the encoder, a local
        // of this call, still exists.
        decoder.decode(frame.data(), frame.size());
    };
    std::string bytes;
    IPC::InterfaceDescription parsed;
    long parsedOk = 0;
    auto bareOnce = [&] {
        // The string keeps its buffer from call to call, so after the first pass the serialising
        // side does not have to allocate it again.
        bytes.clear();
        message.SerializeToString(&bytes);
        // Counting the successes gives the parse a result that is used after the loop.
        parsedOk += parsed.ParseFromString(bytes) ? 1 : 0;
    };
    // 20,000 runs of each side let buffers grow and caches fill before timing. They still add to
    // the success and failure counts.
    for (long i = 0; i < n / 10; ++i) {  // warm-up
        ipcOnce();
        bareOnce();
    }
    BenchRounds ipc("IPC encode (in place) + decode");
    BenchRounds bare("protobuf serialise + parse");
    // Both sides are timed in each round, so a slow spell of the machine tends to hit both and
    // distorts the ratio less.
    for (int round = 0; round < g_Rounds; ++round) {
        auto start = Clock::now();
        for (long i = 0; i < n; ++i) {
            ipcOnce();
        }
        ipc.add(usSince(start, n));
        start = Clock::now();
        for (long i = 0; i < n; ++i) {
            bareOnce();
        }
        bare.add(usSince(start, n));
    }
    std::printf("codec: message %zu bytes, frame %zu bytes, %ld per round, %d rounds: min / median us\n",
                message.ByteSizeLong(), frameSize, n, g_Rounds);
    ze::test::printRow(ipc);
    ze::test::printRow(bare);
    ze::test::printRatio("ratio IPC / protobuf", ipc, bare, "at most 1.25");
    // Prints the counts when any frame failed to encode or when one side parsed nothing at all, as
    // the times above would then mean little.
    if (encodeFailures != 0 || sink.m_Ok == 0 || parsedOk == 0) {
        std::printf("  %ld not encoded, %ld and %ld parsed\n", encodeFailures, sink.m_Ok, parsedOk);
    }
}

// --- round trips ---------------------------------------------------------

class Interface : public IPCDescription {
public:
    // The descriptions are members and exist only after the base is built, so they are registered
    // in the body. The parameter is added first, so the request is complete when it is registered.
    Interface() : m_Lookup("Lookup", 0), m_Progress("progress", 0) {
        m_Lookup.addParameter(IPC::DataDescription::TYPE_STRING);
        addRequest(m_Lookup);
        addEvent(m_Progress);
    }
    RequestDescription m_Lookup;
    EventDescription m_Progress;
};

// 40 characters, so the number that comes back in each answer is 40.
const std::string kRequestText = "a request of some forty bytes of text...";

// Answers a lookup with the length of its text, after an event frame when
// asked for two frames per answer.
class EchoServer : public IPCStreamServer {
public:
    // Keeps a reference to the description, which must outlive the server; the owners declare it
    // first for that reason.
    explicit EchoServer(const Interface& description)
        : IPCStreamServer(&description, typeid(EchoServer)), m_Interface(description) {}
    // Stops while this class is still whole. Once its destructor has ended, a late request could
    // no longer reach handleRequest.
    ~EchoServer() override { stop(); }
    bool handleRequest(uint32_t clientId, IPCDecoder& decoder) override {
        std::string text;
        if (!decoder.readString(text)) {
            // The text did not decode: returns false before anything is sent, so the client gets
            // no answer from here.
            return false;
        }
        if (m_TwoFrames) {
            // The event goes out before the response. The client ignores events and wakes on the
            // response, so a trip in this mode includes the work for both frames.
            IPCEncoder progress(m_Interface.m_Progress);
            progress.addUInt32(1);
            sendTo(clientId, progress);
        }
        // Built from the request's decoder, since the client waits for an answer that bears the
        // session number of its request.
        IPCEncoder response(decoder);
        response.addUInt32(static_cast<uint32_t>(text.size()));
        sendTo(clientId, response);
        return true;
    }
    bool onClientAttached(uint32_t, IPCDecoder&) override { return true; }

    // Atomic because the benchmark's thread switches it while the server's event loop reads it.
    std::atomic<bool> m_TwoFrames{false};

private:
    const Interface& m_Interface;
};

// Turns the asynchronous client into a blocking one: the caller sleeps on the condition variable
// and the callbacks, which come from the client's event loop, wake it.
class WaitingClient : public IPCStreamClient {
public:
    WaitingClient() : IPCStreamClient(typeid(WaitingClient)) {}
    ~WaitingClient() override { stop(); }
    void onEvent(IPCDecoder&) override {}
    void onAttached(IPCDecoder&) override {}
    void onAttachError(IPCDecoder&) override {}
    void onEmptyResponse(IPCDecoder&) override {}
    void onResponse(IPCDecoder& d) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Stored under the lock that waitFor holds while it checks, so the wake-up cannot fall
        // between its check and its sleep.
        m_Answered = d.getPacket().session();
        m_Changed.notify_one();
    }
    void onConnected() override {
        IPCStreamClient::onConnected();
        // The base call comes first, so its effect on the connection state is in place before the
        // waiter wakes. That state is not guarded by m_Lock; taking the lock here keeps the
        // notification from slipping in between waitConnected's check and its sleep.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_one();
    }
    // True once the answer to this session is in, even if it came before the call, as the
    // condition is checked before sleeping. A lost answer gives false after 5 seconds. It compares
    // with the latest answer alone, so one request may be under way at a time.
    bool waitFor(uint32_t session) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Answered == session; });
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The condition is checked first, so a connection made before this call returns true at
        // once.
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return isConnected(); });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint32_t m_Answered = 0;
};

// Our client and server, connected; round trips on demand.
class IpcPair {
public:
    IpcPair() : m_Server(m_Description) {
        // Port 0 lets the system pick a free port, which the client's adapter asks for below.
        auto serverAdapter = os::SocketServerAdapter::create(typeid(EchoServer), 0, 100);
        m_Listener = os::SocketStreamServer::create(serverAdapter, &m_Server);
        // Set before any client exists, so the server has its way to answer when the first request
        // arrives.
        m_Server.setStreamSender(m_Listener);
        auto clientAdapter =
            os::SocketClientAdapter::create(typeid(WaitingClient), "127.0.0.1", serverAdapter->getLocalPort());
        m_Client.setStreamSender(boost::make_shared<os::SocketStreamClient>(clientAdapter, &m_Client));
        // Started after the client has its stream, so no callback finds it half set up.
        clientAdapter->start();
        // The connection is made in the background. After 5 seconds without one the flag stays
        // false and the caller gives up.
        m_Connected = m_Client.waitConnected();
    }
    // Both ends are stopped before the members go away, the client first, so the server does not
    // vanish from under a connected client.
    ~IpcPair() {
        m_Client.stop();
        m_Server.stop();
    }
    bool connected() const { return m_Connected; }
    void setTwoFrames(bool two) { m_Server.m_TwoFrames = two; }
    // One round trip: encodes, sends and sleeps until the answer with this session arrives.
    // Sessions start at 1, so the initial 0 in the client cannot pass for an answer. Encoding is
    // part of the measured time.
    bool once() {
        IPCEncoder request(m_Description.m_Lookup, ++m_Session);
        request.addString(kRequestText);
        m_Client.send(request);
        return m_Client.waitFor(m_Session);
    }
    // Encodes the request that once() sends, just to learn its size, so the other programs can
    // move as many bytes. Gives 0 if encoding fails.
    size_t requestSize() const {
        std::vector<char> frame;
        IPCEncoder request(m_Description.m_Lookup, 1);
        request.addString(kRequestText);
        return request.encode(frame) ? frame.size() : 0;
    }
    size_t responseSize() const {
        std::vector<char> frame;
        // No request is at hand to answer, so the encoder is built from numbers; the payload is
        // the same text length that EchoServer returns.
        IPCEncoder response(0, 1);
        response.addUInt32(static_cast<uint32_t>(kRequestText.size()));
        return response.encode(frame) ? frame.size() : 0;
    }

private:
    // The server refers to this description and must be destroyed before it, hence the order of
    // the members.
    Interface m_Description;
    EchoServer m_Server;
    boost::shared_ptr<os::SocketStreamServer> m_Listener;
    WaitingClient m_Client;
    uint32_t m_Session = 0;
    bool m_Connected = false;
};

// The same threads as ours on bare Asio: the server's event loop reads a
// request and answers it at once; the client's event loop reads the answer
// and hands it to the caller, which wrote the request itself.
class AsioPair {
public:
    AsioPair(size_t requestSize, size_t responseSize)
        : m_Acceptor(m_ServerIo, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          m_Peer(m_ServerIo),
          m_Socket(m_ClientIo),
          m_Request(requestSize, 'q'),
          m_ServerIn(requestSize),
          m_Response(responseSize, 'r'),
          m_ClientIn(responseSize) {
        // connect() succeeds before accept() is called, as the system completes the handshake for
        // a listening socket. One thread can therefore do both in turn.
        m_Socket.connect(m_Acceptor.local_endpoint());
        m_Acceptor.accept(m_Peer);
        // Without this, Nagle's algorithm may hold back small writes, and the figure would show
        // waiting instead of work.
        m_Socket.set_option(tcp::no_delay(true));
        m_Peer.set_option(tcp::no_delay(true));
        // Both reads are started before the threads, because run() returns at once when an
        // io_context has nothing to do.
        serverRead();
        clientRead();
        m_ServerThread = std::thread([this] { m_ServerIo.run(); });
        m_ClientThread = std::thread([this] { m_ClientIo.run(); });
    }
    ~AsioPair() {
        // The pending reads would keep run() going, so stop() has to end it before the threads can
        // be joined.
        m_ServerIo.stop();
        m_ClientIo.stop();
        m_ServerThread.join();
        m_ClientThread.join();
    }
    // Writes from the calling thread, then waits for the client's loop to count the answer.
    // Answers carry no number, so the count stands in for a session: the third call waits until
    // three have arrived.
    bool once() {
        const long expected = m_Sent + 1;
        {
            // Uncontended here, as one thread calls once(); its small cost is still part of the
            // figure.
            std::lock_guard<std::mutex> lock(m_WriteLock);
            boost::asio::write(m_Socket, boost::asio::buffer(m_Request));
        }
        m_Sent = expected;
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Answered == expected; });
    }

private:
    void serverRead() {
        // Completes when the buffer is full, which is exactly one request, however TCP splits the
        // bytes. An error ends the chain, as no new read is started.
        boost::asio::async_read(m_Peer, boost::asio::buffer(m_ServerIn),
                                [this](const boost::system::error_code& error, size_t) {
                                    if (error) {
                                        return;
                                    }
                                    // The response does not change after construction, so the
                                    // buffer stays valid while the write runs. Two answers cannot
                                    // mix, since the caller sends the next request after it has
                                    // received this answer in full.
                                    boost::asio::async_write(m_Peer, boost::asio::buffer(m_Response),
                                                             [](const boost::system::error_code&, size_t) {});
                                    serverRead();
                                });
    }
    void clientRead() {
        boost::asio::async_read(m_Socket, boost::asio::buffer(m_ClientIn),
                                [this](const boost::system::error_code& error, size_t) {
                                    if (error) {
                                        return;
                                    }
                                    {
                                        std::lock_guard<std::mutex> lock(m_Lock);
                                        // Counted under the lock that once() checks with; the
                                        // notification follows after the release, so the woken
                                        // thread does not run straight into a held lock.
                                        ++m_Answered;
                                    }
                                    m_Changed.notify_one();
                                    clientRead();
                                });
    }

    // One context for each side and one thread for each context, so handlers of one side do not
    // run at the same time. Declared before the sockets, which must be destroyed first.
    boost::asio::io_context m_ServerIo;
    boost::asio::io_context m_ClientIo;
    tcp::acceptor m_Acceptor;
    tcp::socket m_Peer;
    tcp::socket m_Socket;
    std::vector<char> m_Request;
    std::vector<char> m_ServerIn;
    std::vector<char> m_Response;
    std::vector<char> m_ClientIn;
    std::thread m_ServerThread;
    std::thread m_ClientThread;
    std::mutex m_WriteLock;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    long m_Answered = 0;
    long m_Sent = 0;
};

// Sends the whole length, as send() may take just a part: of 100 bytes it may take 60, and the
// next turn sends the remaining 40 from 60 bytes further on.
bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL makes a closed connection an error result here; otherwise SIGPIPE would end
        // the program.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the full length is there, since TCP keeps no message boundaries. A result of 0 means
// that the other side has closed, which is how the blocking server's loop ends.
bool receiveAll(int fd, char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One thread a side, plain blocking sockets: the client writes and reads,
// the server reads and writes.
class BlockingPair {
public:
    BlockingPair(size_t requestSize, size_t responseSize)
        : m_Request(requestSize, 'q'), m_Response(responseSize) {
        const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then writes the
        // chosen port into the same structure for connect().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() reads the size of the structure from this variable and writes the size
        // used back into it.
        socklen_t length = sizeof address;
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listening, 1);
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
        m_Client = ::socket(AF_INET, SOCK_STREAM, 0);
        // Returns before accept() runs, as the backlog of the listening socket takes the
        // connection.
        m_Connected = ::connect(m_Client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int peer = ::accept(listening, nullptr, nullptr);
        ::close(listening);
        const int one = 1;
        ::setsockopt(m_Client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Captures the descriptor and the sizes by value, so the thread touches no member. It owns
        // the accepted socket and closes it when its loop ends.
        m_Server = std::thread([peer, requestSize, responseSize] {
            std::vector<char> in(requestSize);
            const std::vector<char> out(responseSize, 'r');
            // The exchange is the loop's condition, so the body is empty. It ends when the
            // client's side is shut down or a call fails.
            while (receiveAll(peer, in.data(), in.size()) && sendAll(peer, out.data(), out.size())) {
            }
            ::close(peer);
        });
    }
    ~BlockingPair() {
        ::shutdown(m_Client, SHUT_RDWR);
        // The shutdown above makes the server's recv() return 0, which lets its thread finish.
        // Without it the join would wait for good. The client's descriptor is closed after that.
        m_Server.join();
        ::close(m_Client);
    }
    // The calling thread both writes and reads, so no wake-up of a second client thread is
    // involved. A failed connection gives false without touching the socket.
    bool once() {
        return m_Connected && sendAll(m_Client, m_Request.data(), m_Request.size()) &&
               receiveAll(m_Client, m_Response.data(), m_Response.size());
    }

private:
    std::vector<char> m_Request;
    std::vector<char> m_Response;
    int m_Client = -1;
    bool m_Connected = false;
    std::thread m_Server;
};

// --- pipelined answers ---------------------------------------------------

constexpr int kPipelinedClients = 8;
// Requests per client: 8 times 20,000 makes 160,000 answers in one measurement.
constexpr long kPipelinedRequests = 20000;

// Returns a connected socket, or -1 with nothing left open. The caller still starts a thread for a
// -1, which then counts as a failed client.
int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One client: writes its requests as fast as the socket takes them and
// reads the answers meanwhile, on one thread with poll. True once every
// answer's bytes have arrived.
bool pipelinedClient(int fd, const std::vector<char>& requests, size_t requestSize, size_t responseSize) {
    // The clients count bytes and do not look into the answers, so each answer must have exactly
    // the expected size.
    const size_t toSend = requestSize * kPipelinedRequests;
    const size_t toReceive = responseSize * kPipelinedRequests;
    size_t sent = 0;
    size_t received = 0;
    std::vector<char> in(64 * 1024);
    while (received < toReceive) {
        // Asks for POLLOUT only while something is left to send. An idle socket is writable nearly
        // all the time, and poll would otherwise return at once, over and over, while the last
        // answers are awaited.
        pollfd p{fd, static_cast<short>(POLLIN | (sent < toSend ? POLLOUT : 0)), 0};
        // An error, or 5 seconds in which the socket became neither readable nor writable, ends
        // the client with false.
        if (::poll(&p, 1, 5000) <= 0) {
            return false;
        }
        if ((p.revents & POLLOUT) != 0 && sent < toSend) {
            // The buffer holds whole requests; any piece of the stream is the
            // same bytes at the same offset modulo its size.
            const size_t offset = sent % requests.size();
            // Stops at the end of the buffer or of the work. 20,000 requests are 19 full passes of
            // 1024 and a last one of 544.
            const size_t length = std::min(requests.size() - offset, toSend - sent);
            // Must not block: if both sides sat in a full send, neither would read and the
            // exchange would stand still.
            const ssize_t n = ::send(fd, requests.data() + offset, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            // On an error nothing is added, and the same piece is tried again after the next poll.
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
        }
        // A hang-up or an error also leads to recv(), which still delivers bytes that arrived
        // before it.
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT);
            // The server closed the connection before all the answers had come.
            if (n == 0) {
                return false;
            }
            if (n > 0) {
                received += static_cast<size_t>(n);
            }
        }
    }
    return true;
}

// Answers per second of kPipelinedClients clients at once; 0 when one failed.
double pipelinedRate(uint16_t port, const std::vector<char>& requests, size_t requestSize, size_t responseSize) {
    std::vector<int> fds;
    // The connections are made before the clock starts, so setting them up is not measured.
    for (int c = 0; c < kPipelinedClients; ++c) {
        fds.push_back(connectLoopback(port));
    }
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int fd : fds) {
        // The descriptor is captured by value, as it changes with each turn of the loop. The rest
        // is captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, fd] {
            ready.fetch_add(1);
            // Held at the gate until all threads are up, so that the clients load the server
            // together.
            while (!go.load()) {
                std::this_thread::yield();
            }
            if (fd < 0 || !pipelinedClient(fd, requests, requestSize, responseSize)) {
                failed.fetch_add(1);
            }
        });
    }
    // Waits until each thread has reached the gate, which keeps thread creation out of the time.
    while (ready.load() != kPipelinedClients) {
        std::this_thread::yield();
    }
    // Taken just before the gate opens, so no client can begin ahead of the clock.
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& client : clients) {
        client.join();
    }
    // Measured after the last join, so the slowest client sets the rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (failed.load() != 0) {
        std::printf("  %d pipelined client(s) failed\n", failed.load());
        return 0;
    }
    // 160,000 answers in 0.2 s, for instance, give 800,000 per second.
    return static_cast<double>(kPipelinedClients * kPipelinedRequests) / elapsed;
}

// Our server, one transfer mode.
class IpcServerOnly {
public:
    // Sets up the listening side alone, since the load comes from plain sockets. The mode is put
    // into the options before the adapter is created from them.
    explicit IpcServerOnly(const char* transferMode) : m_Server(m_Description) {
        os::SocketServerOptions options;
        options.transferMode = transferMode;
        auto adapter = os::SocketServerAdapter::create(typeid(EchoServer), 0, 100, options);
        m_Port = adapter->getLocalPort();
        m_Listener = os::SocketStreamServer::create(adapter, &m_Server);
        m_Server.setStreamSender(m_Listener);
    }
    // Stops the server while the description and the listener still exist.
    ~IpcServerOnly() { m_Server.stop(); }
    uint16_t port() const { return m_Port; }

private:
    Interface m_Description;
    EchoServer m_Server;
    boost::shared_ptr<os::SocketStreamServer> m_Listener;
    uint16_t m_Port = 0;
};

// An Asio server of our server's shape: one event loop; each read of a
// connection answers every request completed in it, all the answers of one
// read in one write (queued behind a write still in flight). Requests are
// counted by their size, as the clients send one kind only: the transport
// alone, without decoding.
class AsioPipelinedServer {
public:
    AsioPipelinedServer(size_t requestSize, const std::vector<char>& response, size_t readSize)
        : m_Acceptor(m_Io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          m_RequestSize(requestSize),
          m_Response(response),
          m_ReadSize(readSize) {
        // The first accept is queued before the thread starts, or run() would return for lack of
        // work.
        accept();
        m_Thread = std::thread([this] { m_Io.run(); });
    }
    ~AsioPipelinedServer() {
        m_Io.stop();
        m_Thread.join();
    }
    uint16_t port() const { return m_Acceptor.local_endpoint().port(); }

private:
    // Held by the handlers of its pending operations: each captures the shared pointer, so the
    // connection lives until its last read or write has ended. The single event loop runs these
    // handlers, so the fields need no lock.
    struct Connection {
        explicit Connection(boost::asio::io_context& io, size_t readSize) : socket(io), in(readSize) {}
        tcp::socket socket;
        std::vector<char> in;
        size_t partial = 0;  // bytes of a request begun in an earlier read
        // Answers gather here while a write is under way.
        std::vector<char> waiting;
        // The bytes of the write under way; they must not change or move until its handler runs.
        std::vector<char> sending;
        // Allows one write at a time, as two overlapping ones could mix their bytes in the stream.
        bool writing = false;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void accept() {
        auto connection = std::make_shared<Connection>(m_Io, m_ReadSize);
        m_Acceptor.async_accept(connection->socket, [this, connection](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            connection->socket.set_option(tcp::no_delay(true));
            read(connection);
            // Each accept starts the next one, so one is pending at a time; an error ends
            // accepting.
            accept();
        });
    }
    void read(const ConnectionPtr& c) {
        c->socket.async_read_some(boost::asio::buffer(c->in),
                                  [this, c](const boost::system::error_code& error, size_t n) {
                                      if (error) {
                                          return;
                                      }
                                      // With 100-byte requests, 30 bytes left over and 2048 read,
                                      // 2078 bytes complete 20 requests and leave 78 for the next
                                      // read.
                                      const size_t bytes = c->partial + n;
                                      for (size_t k = bytes / m_RequestSize; k > 0; --k) {
                                          c->waiting.insert(c->waiting.end(), m_Response.begin(), m_Response.end());
                                      }
                                      c->partial = bytes % m_RequestSize;
                                      // Sends at once if the connection is idle; otherwise the
                                      // answers stay in waiting until the current write has
                                      // finished.
                                      write(c);
                                      read(c);
                                  });
    }
    void write(const ConnectionPtr& c) {
        // Called after each read and after each successful write, so it often has nothing to do: a
        // write is under way or no request was completed.
        if (c->writing || c->waiting.empty()) {
            return;
        }
        // sending is empty here, so the swap hands over all the gathered answers without copying
        // and leaves waiting empty for the next ones.
        c->sending.swap(c->waiting);
        c->writing = true;
        boost::asio::async_write(c->socket, boost::asio::buffer(c->sending),
                                 [this, c](const boost::system::error_code& error, size_t) {
                                     c->writing = false;
                                     c->sending.clear();
                                     if (!error) {
                                         // Sends whatever gathered during this write as one piece.
                                         // After an error nothing more is started from here.
                                         write(c);
                                     }
                                 });
    }

    // Declared before the acceptor, which is built on it and has to be destroyed first.
    boost::asio::io_context m_Io;
    tcp::acceptor m_Acceptor;
    const size_t m_RequestSize;
    const std::vector<char> m_Response;
    const size_t m_ReadSize;
    std::thread m_Thread;
};

// Encodes one request and one answer, then loads four servers in turn with the same bytes and
// compares their rates.
void pipelinedFigures() {
    std::vector<char> request;
    std::vector<char> response;
    {
        const Interface description;
        // The copies of this request all carry session 1. The clients count bytes and do not match
        // sessions, so that does no harm here.
        IPCEncoder r(description.m_Lookup, 1);
        r.addString(kRequestText);
        IPCEncoder a(0, 1);
        a.addUInt32(static_cast<uint32_t>(kRequestText.size()));
        if (!r.encode(request) || !a.encode(response)) {
            std::printf("  frames not encoded\n");
            return;
        }
    }
    // Many requests back to back, so that the clients send large pieces.
    std::vector<char> requests;
    // 1024 whole requests; pipelinedClient relies on the buffer ending at the boundary of a
    // request when it wraps around.
    for (int i = 0; i < 1024; ++i) {
        requests.insert(requests.end(), request.begin(), request.end());
    }
    // All four servers stay up for the whole run, but one is loaded at a time; the others wait for
    // connections.
    IpcServerOnly queued("async_queue");
    IpcServerOnly async("async");
    AsioPipelinedServer asio(request.size(), response, 2048);
    AsioPipelinedServer asioLarge(request.size(), response, 64 * 1024);
    auto rate = [&](uint16_t port) { return pipelinedRate(port, requests, request.size(), response.size()); };
    // The results of these runs are dropped; they warm up one server of each kind.
    rate(queued.port());  // warm-up
    rate(asio.port());

    BenchRounds oursQueued("our server, async_queue");
    BenchRounds oursAsync("our server, async");
    BenchRounds sameShape("Asio of the same shape, 2048-byte reads");
    BenchRounds large("the same Asio with 64 KiB reads");
    // Each round measures all four, so that changes in the machine's speed spread over them.
    for (int round = 0; round < g_Rounds; ++round) {
        // Divided by 1000 to match the heading, which speaks of thousand answers per second.
        oursQueued.add(rate(queued.port()) / 1000.0);
        oursAsync.add(rate(async.port()) / 1000.0);
        sameShape.add(rate(asio.port()) / 1000.0);
        large.add(rate(asioLarge.port()) / 1000.0);
    }
    std::printf("pipelined answers: %d clients x %ld requests of %zu bytes, answers of %zu bytes, %d rounds: "
                "min / median thousand answers per second\n",
                kPipelinedClients, kPipelinedRequests, request.size(), response.size(), g_Rounds);
    ze::test::printRow(oursQueued);
    ze::test::printRow(oursAsync);
    ze::test::printRow(sameShape);
    ze::test::printRow(large);
    // These are rates, where more is better, so the target is a lower bound; the ratios of times
    // elsewhere have upper bounds.
    ze::test::printRatio("ratio async_queue / same-shape Asio", oursQueued, sameShape, "at least 0.6");
    ze::test::printRatio("ratio async / same-shape Asio", oursAsync, sameShape, "at least 0.6");
    ze::test::printRatio("ratio async_queue / Asio with 64 KiB reads", oursQueued, large, "none");
}

// Microseconds per round trip of n, or 0 when one was lost.
double roundTrips(long n, const std::function<bool()>& once) {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        // Gives up at the first failure. A lost answer takes 5 seconds to notice, and waiting for
        // thousands of them would take hours.
        if (!once()) {
            std::printf("  a round trip failed\n");
            return 0;
        }
    }
    return usSince(start, n);
}

// Builds the three pairs once and sends the same number of trips through each. The IPC pair comes
// first, since the other two take their byte counts from its frames.
void roundTripFigures() {
    const long n = 5000;
    IpcPair ipc;
    if (!ipc.connected()) {
        std::printf("  no connection\n");
        return;
    }
    const size_t requestSize = ipc.requestSize();
    const size_t responseSize = ipc.responseSize();
    // Sized by the single-frame answer; the runs with two frames move the event's bytes on top of
    // that.
    AsioPair asio(requestSize, responseSize);
    BlockingPair blocking(requestSize, responseSize);

    BenchRounds oneFrame("IPC client/server, one frame per answer");
    BenchRounds twoFrames("IPC client/server, two frames per answer");
    BenchRounds sameShape("Asio with the same threads as ours");
    BenchRounds echo("blocking echo, plain sockets, a thread a side");
    auto ipcOnce = [&] { return ipc.once(); };
    auto asioOnce = [&] { return asio.once(); };
    auto echoOnce = [&] { return blocking.once(); };
    // 1000 trips for each pair. The IPC pair warms up with one frame per answer, the initial
    // setting.
    roundTrips(n / 5, ipcOnce);  // warm-up
    roundTrips(n / 5, asioOnce);
    roundTrips(n / 5, echoOnce);
    for (int round = 0; round < g_Rounds; ++round) {
        // Switched between two runs, when no request is under way, so each run has one mode
        // throughout.
        ipc.setTwoFrames(false);
        oneFrame.add(roundTrips(n, ipcOnce));
        ipc.setTwoFrames(true);
        twoFrames.add(roundTrips(n, ipcOnce));
        sameShape.add(roundTrips(n, asioOnce));
        echo.add(roundTrips(n, echoOnce));
    }
    std::printf("loopback round trip: request %zu bytes, response %zu bytes, %ld per round, %d rounds: min / median us\n",
                requestSize, responseSize, n, g_Rounds);
    ze::test::printRow(oneFrame);
    ze::test::printRow(twoFrames);
    ze::test::printRow(sameShape);
    ze::test::printRow(echo);
    ze::test::printRatio("ratio IPC / blocking echo", oneFrame, echo, "none: the thread shape's floor is below");
    ze::test::printRatio("ratio same-shape Asio / blocking echo", sameShape, echo, "none");
    ze::test::printRatio("ratio IPC / same-shape Asio", oneFrame, sameShape, "at most 1.05");
    ze::test::printRatio("ratio two frames / one frame per answer", twoFrames, oneFrame, "at most 1.2");
}

}  // namespace

int main(int argc, char** argv) {
    // Logging is set up before any of the parts, as these create the servers and clients that may
    // log.
    log::Context::setContextLogging(boost::make_shared<log::GlobalContextLogging>());
    log::LogHelper::setMessageLogger(boost::make_shared<NullLogger>());
    log::LogHelper::setOutput(0);
    // An empty name runs all three parts; a name that matches none of them runs nothing.
    const std::string only = argc > 1 ? argv[1] : "";
    if (argc > 2) {
        // atoi gives 0 for text that is not a number, and max turns 0 and negative values into a
        // single round.
        g_Rounds = std::max(1, std::atoi(argv[2]));
    }
    if (only.empty() || only == "codec") {
        codecFigures();
    }
    if (only.empty() || only == "roundtrip") {
        roundTripFigures();
    }
    if (only.empty() || only == "pipelined") {
        pipelinedFigures();
    }
    return 0;
}
