// Cost of the IPC layer against what it stands on, side by side in one run:
//   1. encode + decode of an event frame carrying one result-sized message,
//      against bare protobuf serialise + parse of the same message;
//   2. a request/response round trip over loopback TCP through the stream
//      client and server and their adapters, against a bare Asio echo of
//      the same byte counts.
// Build in release and run; prints microseconds per operation and ratios.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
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

using namespace ze::base;
using namespace ze::base::ipc;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

class NullLogger : public log::IMessageLogger {
public:
    void registerApplication(const boost::shared_ptr<log::Anchor>&, int, int) override {}
    bool registerContext(const boost::shared_ptr<log::Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        return true;
    }
    void logText(const boost::shared_ptr<log::Anchor>&, const std::string&, const std::string&, int, uint32_t,
                 NDltTender::DltTender*) override {}
    void logMessage(const boost::shared_ptr<log::Anchor>&, int, const google::protobuf::MessageLite&,
                    NDltTender::DltTender*) override {}
    void logBinary(const boost::shared_ptr<log::Anchor>&, uint32_t, const std::string&, int, uint32_t,
                   NDltTender::DltTender*) override {}
};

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

class FrameSink : public IIPCClient {
public:
    void onEvent(IPCDecoder& d) override { m_Ok += d.readMessage(m_Parsed) ? 1 : 0; }
    void onAttached(IPCDecoder&) override {}
    void onAttachError(IPCDecoder&) override {}
    void onEmptyResponse(IPCDecoder&) override {}
    void onResponse(IPCDecoder&) override {}
    IPC::InterfaceDescription m_Parsed;
    long m_Ok = 0;
};

void codecFigures() {
    const IPC::InterfaceDescription message = resultSizedMessage();
    const EventDescription event("eventPosResult", 0);
    const long n = 300000;

    // Warm-up and check.
    FrameSink sink;
    IPCDecoder decoder(nullptr, &sink);
    std::vector<char> frame;
    long encodeFailures = 0;
    for (long i = 0; i < n / 10; ++i) {
        frame.clear();
        IPCEncoder encoder(event);
        encoder.addMessage(message);
        encodeFailures += encoder.encode(frame) ? 0 : 1;
        decoder.decode(frame.data(), frame.size());
    }
    sink.m_Ok = 0;

    auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        frame.clear();
        IPCEncoder encoder(event);
        encoder.addMessage(message);
        encodeFailures += encoder.encode(frame) ? 0 : 1;
        decoder.decode(frame.data(), frame.size());
    }
    const double ipc = usSince(start, n);

    std::string bytes;
    IPC::InterfaceDescription parsed;
    long parsedOk = 0;
    start = Clock::now();
    for (long i = 0; i < n; ++i) {
        bytes.clear();
        message.SerializeToString(&bytes);
        parsedOk += parsed.ParseFromString(bytes) ? 1 : 0;
    }
    const double bare = usSince(start, n);

    std::printf("codec: message %zu bytes, frame %zu bytes, %ld round trips each\n", message.ByteSizeLong(),
                frame.size(), n);
    std::printf("  IPC encode+decode          %8.3f us\n", ipc);
    std::printf("  protobuf serialise+parse   %8.3f us\n", bare);
    std::printf("  ratio IPC / protobuf       %8.2f   (%ld and %ld parsed, %ld not encoded)\n", ipc / bare, sink.m_Ok,
                parsedOk, encodeFailures);
}

// --- round trips ---------------------------------------------------------

class Interface : public IPCDescription {
public:
    Interface() : m_Lookup("Lookup", 0) {
        m_Lookup.addParameter(IPC::DataDescription::TYPE_STRING);
        addRequest(m_Lookup);
    }
    RequestDescription m_Lookup;
};

class EchoServer : public IPCStreamServer {
public:
    explicit EchoServer(const Interface& description) : IPCStreamServer(&description, typeid(EchoServer)) {}
    ~EchoServer() override { stop(); }
    bool handleRequest(uint32_t clientId, IPCDecoder& decoder) override {
        std::string text;
        if (!decoder.readString(text)) {
            return false;
        }
        IPCEncoder response(decoder);
        response.addUInt32(static_cast<uint32_t>(text.size()));
        sendTo(clientId, response);
        return true;
    }
    bool onClientAttached(uint32_t, IPCDecoder&) override { return true; }
};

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
        m_Answered = d.getPacket().session();
        m_Changed.notify_one();
    }
    void onConnected() override {
        IPCStreamClient::onConnected();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_one();
    }
    bool waitFor(uint32_t session) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Answered == session; });
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return isConnected(); });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint32_t m_Answered = 0;
};

// Answers: microseconds per round trip, the request and response sizes.
double ipcRoundTrip(long n, size_t& requestSize, size_t& responseSize) {
    Interface description;
    EchoServer server(description);
    auto serverAdapter = os::SocketServerAdapter::create(typeid(EchoServer), 0, 100);
    auto listener = os::SocketStreamServer::create(serverAdapter, &server);
    server.setStreamSender(listener);

    WaitingClient client;
    auto clientAdapter =
        os::SocketClientAdapter::create(typeid(WaitingClient), "127.0.0.1", serverAdapter->getLocalPort());
    client.setStreamSender(boost::make_shared<os::SocketStreamClient>(clientAdapter, &client));
    clientAdapter->start();
    if (!client.waitConnected()) {
        std::printf("  no connection\n");
        return 0;
    }
    const std::string text = "a request of some forty bytes of text...";
    {
        IPCEncoder probe(description.m_Lookup, 1);
        probe.addString(text);
        std::vector<char> frame;
        std::vector<char> answer;
        IPCEncoder response(0, 1);
        response.addUInt32(static_cast<uint32_t>(text.size()));
        if (!probe.encode(frame) || !response.encode(answer)) {
            std::printf("  cannot encode\n");
            return 0;
        }
        requestSize = frame.size();
        responseSize = answer.size();
    }
    auto once = [&](uint32_t session) {
        IPCEncoder request(description.m_Lookup, session);
        request.addString(text);
        client.send(request);
        return client.waitFor(session);
    };
    uint32_t session = 0;
    for (long i = 0; i < n / 10; ++i) {
        once(++session);
    }
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        if (!once(++session)) {
            std::printf("  lost answer %u\n", session);
            break;
        }
    }
    const double us = usSince(start, n);
    client.stop();
    server.stop();
    return us;
}

// An Asio echo server answering each request of requestSize bytes with
// responseSize bytes, and a blocking client.
double asioEcho(long n, size_t requestSize, size_t responseSize) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = acceptor.local_endpoint().port();
    std::thread serverThread([&] {
        tcp::socket peer(io);
        acceptor.accept(peer);
        std::vector<char> in(requestSize);
        std::vector<char> out(responseSize, 'r');
        boost::system::error_code error;
        while (true) {
            boost::asio::read(peer, boost::asio::buffer(in), error);
            if (error) {
                return;
            }
            boost::asio::write(peer, boost::asio::buffer(out), error);
            if (error) {
                return;
            }
        }
    });
    boost::asio::io_context clientIo;
    tcp::socket socket(clientIo);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    std::vector<char> request(requestSize, 'q');
    std::vector<char> response(responseSize);
    auto once = [&] {
        boost::asio::write(socket, boost::asio::buffer(request));
        boost::asio::read(socket, boost::asio::buffer(response));
    };
    for (long i = 0; i < n / 10; ++i) {
        once();
    }
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        once();
    }
    const double us = usSince(start, n);
    socket.close();
    serverThread.join();
    return us;
}

void roundTripFigures() {
    const long n = 20000;
    size_t requestSize = 0;
    size_t responseSize = 0;
    const double ipc = ipcRoundTrip(n, requestSize, responseSize);
    const double echo = asioEcho(n, requestSize, responseSize);
    std::printf("loopback round trip: request %zu bytes, response %zu bytes, %ld each\n", requestSize, responseSize, n);
    std::printf("  IPC client/server          %8.2f us\n", ipc);
    std::printf("  bare Asio echo             %8.2f us\n", echo);
    std::printf("  ratio IPC / echo           %8.2f\n", ipc / echo);
}

}  // namespace

int main() {
    log::Context::setContextLogging(boost::make_shared<log::GlobalContextLogging>());
    log::LogHelper::setMessageLogger(boost::make_shared<NullLogger>());
    log::LogHelper::setOutput(0);
    codecFigures();
    roundTripFigures();
    return 0;
}
