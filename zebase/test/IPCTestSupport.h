#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ipc/IPC.pb.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCServer.h"
#include "test/Bytes.h"

namespace ze::base::ipc::test {

using ze::test::bytes;

inline std::string str(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// A frame built by hand: '[' '&', the header's length and the header, then
// the payload, for peers that write what our encoder never would.
inline std::string handFrame(const IPC::Packet& header, const std::string& payload = std::string()) {
    const std::string h = header.SerializeAsString();
    std::string out = "[&";
    uint32_t length = static_cast<uint32_t>(h.size());
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
    return out + h + payload;
}

// Both sides of a decoder: records every packet delivered (nature, id,
// session) and lets a test read the items during delivery.
class PacketRecorder : public IIPCServer, public IIPCClient {
public:
    struct Packet {
        int nature;
        uint32_t id;
        uint32_t session;
        bool readOk;  // what the reader function answered
    };
    using Reader = std::function<bool(IPCDecoder&)>;

    void setReader(Reader reader) { m_Reader = std::move(reader); }
    const std::vector<Packet>& packets() const { return m_Packets; }

    void onAttach(IPCDecoder& d) override { record(d); }
    void onRequest(IPCDecoder& d) override { record(d); }
    void onEvent(IPCDecoder& d) override { record(d); }
    void onAttached(IPCDecoder& d) override { record(d); }
    void onAttachError(IPCDecoder& d) override { record(d); }
    void onEmptyResponse(IPCDecoder& d) override { record(d); }
    void onResponse(IPCDecoder& d) override { record(d); }

private:
    void record(IPCDecoder& d) {
        const bool ok = m_Reader ? m_Reader(d) : true;
        m_Packets.push_back({d.getPacket().nature(), d.getPacket().id(), d.getPacket().session(), ok});
    }

    Reader m_Reader;
    std::vector<Packet> m_Packets;
};

// A small interface: events 0 and 1, requests 0 (a string, answered with a
// uint32) and 1.
class DemoInterface : public IPCDescription {
public:
    DemoInterface()
        : m_Position("eventPosition", 0), m_Status("eventStatus", 1), m_Lookup("Lookup", 0), m_Other("Other", 1) {
        m_Position.addParameter(IPC::DataDescription::TYPE_DOUBLE);
        m_Lookup.addParameter(IPC::DataDescription::TYPE_STRING);
        m_Lookup.addResult(IPC::DataDescription::TYPE_UINT32);
        addEvent(m_Position);
        addEvent(m_Status);
        addRequest(m_Lookup);
        addRequest(m_Other);
    }
    EventDescription m_Position;
    EventDescription m_Status;
    RequestDescription m_Lookup;
    RequestDescription m_Other;
};

}  // namespace ze::base::ipc::test
