/*
 * Lets tests speak the IPC protocol by hand and against a small real server. A frame is the marker
 * "[&", the length of the header in groups of seven bits, the serialized header and then a payload
 * whose size the header states. handFrame writes such frames and readFrame takes them off a raw
 * socket. On the server side, DemoInterface describes the events and requests, LookupServer
 * answers one of those requests, and RunningServer puts that server on a socket for as long as it
 * lives.
 */
#include "test/IpcTestSupport.h"

#include <boost/make_shared.hpp>

#include "ipc/IPCEncoder.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamServer.h"
#include "test/RawSocket.h"
#include "test/WaitFor.h"

namespace ze::test {

using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCEncoder;

std::string handFrame(const IPC::Packet& header, const std::string& payload) {
    return handFrame(header.SerializeAsString(), payload);
}

// Takes the header as plain bytes and checks nothing, so a test can also build frames with a
// broken header or a payload of the wrong size.
std::string handFrame(const std::string& h, const std::string& payload) {
    std::string out = "[&";
    uint32_t length = static_cast<uint32_t>(h.size());
    // Lowest seven bits first, with the top bit set while more follow: 300 becomes 0xAC 0x02. A
    // length of 0 still gives one byte.
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
    return out + h + payload;
}

// The timeout applies to each read, so a whole frame may take several times as long. After a false
// result the bytes read are gone and the frame may be partly filled.
bool readFrame(RawSocket& socket, WireFrame& frame, int timeoutMs) {
    if (socket.read(2, timeoutMs) != "[&") {
        return false;
    }
    uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        const std::string byte = socket.read(1, timeoutMs);
        // Five bytes, with shifts 0 to 28, are enough for 32 bits. A sixth is refused before it
        // could shift past the width of the type.
        if (byte.size() != 1 || shift > 28) {
            return false;
        }
        const auto b = static_cast<uint8_t>(byte[0]);
        length |= static_cast<uint32_t>(b & 0x7Fu) << shift;
        if ((b & 0x80u) == 0) {
            break;
        }
    }
    frame.header = socket.read(length, timeoutMs);
    // The header must arrive whole and parse first, since only it tells how many payload bytes to
    // read.
    if (frame.header.size() != length || !frame.packet.ParseFromString(frame.header)) {
        return false;
    }
    frame.payload = socket.read(frame.packet.payload_size(), timeoutMs);
    return frame.payload.size() == frame.packet.payload_size();
}

// Without a reader a packet counts as ok; with one, the entry holds whether the reader accepted
// it.
void PacketRecorder::record(IPCDecoder& d) {
    const bool ok = m_Reader ? m_Reader(d) : true;
    m_Packets.push_back({d.getPacket().nature(), d.getPacket().id(), d.getPacket().session(), ok});
}

// Events and requests are numbered separately, both from 0, so an id alone does not tell which of
// them is meant.
DemoInterface::DemoInterface()
    : m_Position("eventPosition", 0), m_Status("eventStatus", 1), m_Lookup("Lookup", 0), m_Other("Other", 1) {
    m_Position.addParameter(IPC::DataDescription::TYPE_DOUBLE);
    m_Lookup.addParameter(IPC::DataDescription::TYPE_STRING);
    m_Lookup.addResult(IPC::DataDescription::TYPE_UINT32);
    addEvent(m_Position);
    addEvent(m_Status);
    addRequest(m_Lookup);
    addRequest(m_Other);
}

LookupServer::LookupServer(const DemoInterface& description)
    : IPCStreamServer(&description, typeid(LookupServer)), m_Interface(description) {}

LookupServer::~LookupServer() { stop(); }

// Counts the refused requests too. Only Lookup is answered, with the length of its text in bytes:
// "abc" gives 3.
bool LookupServer::handleRequest(uint32_t clientId, IPCDecoder& decoder) {
    ++m_Requests;
    std::string text;
    if (!decoder.isRequest(m_Interface.m_Lookup) || !decoder.readString(text)) {
        return false;
    }
    IPCEncoder response(decoder);
    response.addUInt32(static_cast<uint32_t>(text.size()));
    sendTo(clientId, response);
    return true;
}

// The counter goes up before the entry is added, so a test that needs the entry itself should look
// at attached().
bool LookupServer::onClientAttached(uint32_t clientId, IPCDecoder& decoder) {
    ++m_Attaches;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Attached.emplace_back(clientId, decoder.getPacket().id());
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> LookupServer::attached() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Attached;
}

// Without an adapter, port and listener stay as they were and nothing listens. Otherwise port is
// read back from the adapter and not taken from wantedPort.
RunningServer::RunningServer(const DemoInterface& description, uint16_t wantedPort) : server(description) {
    auto adapter = ze::base::os::SocketServerAdapter::create(typeid(LookupServer), wantedPort, 100);
    if (!adapter) {
        return;
    }
    port = adapter->getLocalPort();
    // The sender first: what the server answers before it would be lost.
    listener = boost::make_shared<ze::base::os::SocketStreamServer>(adapter, &server);
    server.setStreamSender(listener);
    adapter->start(listener.get(), true);
}

// Stopped before any member is destroyed, so the listener still exists at that point.
RunningServer::~RunningServer() { server.stop(); }

bool RunningServer::clientsAt(int count) {
    return waitFor([&] { return server.getClientCount() == count; });
}

}  // namespace ze::test
