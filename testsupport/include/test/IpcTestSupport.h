#pragma once

// IPC test helpers: a small interface (DemoInterface), frames built by hand
// for peers that write what our encoder never would, a recorder of what a
// decoder delivers, and LookupServer, the IPC server of the tests, with
// RunningServer, that server on a real adapter on the loopback address.
//
// Threads: PacketRecorder is fed by one decoder's thread. LookupServer runs
// on its transport's thread like any server; its counters and the attached
// list may be read from any thread.
//
// Example:
//   ze::test::DemoInterface interface;
//   ze::test::RunningServer running(interface, 0);   // a free port
//   ... a client connects to running.port ...
//   EXPECT_TRUE(running.clientsAt(1));

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/IPC.pb.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCServer.h"

namespace ze::base::os {
class SocketStreamServer;
}

namespace ze::test {

inline std::string str(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

class RawSocket;

// '[' '&', the header's length and the header, then the payload.
std::string handFrame(const IPC::Packet& header, const std::string& payload = std::string());
// The same around a header already serialised (by protoc, say).
std::string handFrame(const std::string& headerBytes, const std::string& payload);

// One frame as it travelled: the header's bytes (for protoc), the header
// parsed, and the payload.
struct WireFrame {
    std::string header;
    IPC::Packet packet;
    std::string payload;
};

// Reads one whole frame from the socket, the first byte being its '['.
// False when the bytes are no frame, or the frame did not come whole within
// timeoutMs.
[[nodiscard]] bool readFrame(RawSocket& socket, WireFrame& frame, int timeoutMs = 10000);

// Both sides of a decoder: records every packet delivered (nature, id,
// session) and lets a test read the items during delivery.
class PacketRecorder : public ze::base::ipc::IIPCServer, public ze::base::ipc::IIPCClient {
public:
    struct Packet {
        int nature;
        uint32_t id;
        uint32_t session;
        bool readOk;  // what the reader function answered
    };
    using Reader = std::function<bool(ze::base::ipc::IPCDecoder&)>;

    void setReader(Reader reader) { m_Reader = std::move(reader); }
    const std::vector<Packet>& packets() const { return m_Packets; }

    void onAttach(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onRequest(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onEvent(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onAttached(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onAttachError(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onEmptyResponse(ze::base::ipc::IPCDecoder& d) override { record(d); }
    void onResponse(ze::base::ipc::IPCDecoder& d) override { record(d); }

private:
    void record(ze::base::ipc::IPCDecoder& d);

    Reader m_Reader;
    std::vector<Packet> m_Packets;
};

// Events 0 ("eventPosition", a double) and 1 ("eventStatus"); requests 0
// ("Lookup", a string, answered with a uint32) and 1 ("Other").
class DemoInterface : public ze::base::ipc::IPCDescription {
public:
    DemoInterface();
    ze::base::ipc::EventDescription m_Position;
    ze::base::ipc::EventDescription m_Status;
    ze::base::ipc::RequestDescription m_Lookup;
    ze::base::ipc::RequestDescription m_Other;
};

// Answers Lookup with the length of its text and leaves Other unanswered (so
// that the base sends the empty response); counts requests and keeps every
// attach (connection, event id).
class LookupServer : public ze::base::ipc::IPCStreamServer {
public:
    explicit LookupServer(const DemoInterface& description);
    ~LookupServer() override;

    bool handleRequest(uint32_t clientId, ze::base::ipc::IPCDecoder& decoder) override;
    bool onClientAttached(uint32_t clientId, ze::base::ipc::IPCDecoder& decoder) override;

    std::vector<std::pair<uint32_t, uint32_t>> attached() const;

    std::atomic<int> m_Requests{0};
    std::atomic<long> m_Attaches{0};

private:
    const DemoInterface& m_Interface;
    mutable std::mutex m_Mutex;
    std::vector<std::pair<uint32_t, uint32_t>> m_Attached;
};

// A LookupServer on a server adapter, wired as every owner wires one. When
// the port cannot be bound, listener stays empty.
struct RunningServer {
    RunningServer(const DemoInterface& description, uint16_t wantedPort);
    ~RunningServer();
    // Waits (real time) until the server counts that many connections.
    [[nodiscard]] bool clientsAt(int count);

    LookupServer server;
    boost::shared_ptr<ze::base::os::SocketStreamServer> listener;
    uint16_t port = 0;
};

}  // namespace ze::test
