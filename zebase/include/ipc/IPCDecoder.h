#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/Context.h"
#include "log/Limiter.h"

namespace google::protobuf {
class MessageLite;
}
namespace IPC {
class Packet;
}

namespace ze::base::ipc {

class IIPCServer;
class IIPCClient;
class EventDescription;
class RequestDescription;

// Finds the IPC frames in one connection's byte stream, fed in pieces of any
// size, and hands each complete packet to the side its nature belongs to:
// requests and attaches to the server side, answers and events to the client
// side. During that call the side reads the items, one per reader call in
// item order:
//
//     void onRequest(IPCDecoder& decoder) override {
//         std::string name;
//         uint32_t count = 0;
//         if (decoder.isRequest(m_Interface.m_Lookup) && decoder.readString(name) && decoder.readUInt32(count)) ...
//     }
//
// Bytes outside frames are skipped: the search for a frame resumes at the
// next '[' followed by '&'. A header that does not parse, a header longer
// than IPCEncoder::kMaxHeaderSize and a payload above the maximum payload size
// drop their frame (the last two logged through a limiter) and the search
// resumes right after what was read of it, so a declared length is never
// allocated before its bytes have arrived and lie within the bounds. A
// packet of a nature neither side handles is dropped and logged through the
// same limiter.
//
// Fed by one thread; the sides run on that thread inside decode. No lock.
// Nothing here throws or fails the caller: bad frames are dropped as above,
// and a reader that cannot read its item answers false without a log line.
class IPCDecoder {
public:
    static constexpr uint32_t kDefaultMaxPayloadSize = 4u * 1024u * 1024u;

    // Either side may be null: packets for it are then dropped silently.
    IPCDecoder(IIPCServer* server, IIPCClient* client);
    ~IPCDecoder();
    IPCDecoder(const IPCDecoder&) = delete;
    IPCDecoder& operator=(const IPCDecoder&) = delete;

    // Consumes all bytes, delivering every packet completed in them, in order.
    void decode(const char* data, size_t length);

    // The header of the packet being delivered (after delivery: the last one).
    // (Include "ipc/IPC.pb.h" to read it.)
    const IPC::Packet& getPacket() const { return *m_Packet; }

    // Frames declaring a larger payload are dropped. Applies from the next
    // header on.
    void setMaxPayloadSize(uint32_t size) { m_MaxPayloadSize = size; }
    uint32_t getMaxPayloadSize() const { return m_MaxPayloadSize; }

    // The typed readers, valid while a packet is delivered; each takes the
    // next item and answers false when it cannot be read as that kind.
    // A packet without payload leaves the message untouched and answers true;
    // so does an item of size 0. Once an item reached past the payload, every
    // later item of the packet fails, one of size 0 too.
    [[nodiscard]] bool readMessage(google::protobuf::MessageLite& message);
    // Replaces the text.
    [[nodiscard]] bool readString(std::string& text);
    // Appends.
    [[nodiscard]] bool readBytes(std::vector<char>& bytes);
    [[nodiscard]] bool readBool(bool& value);
    // Single bytes are written with type code 16 and read as code 3 by older
    // peers; both are accepted.
    [[nodiscard]] bool readChar(char& value);
    [[nodiscard]] bool readInt32(int32_t& value);
    [[nodiscard]] bool readUInt32(uint32_t& value);
    // Appends; the elements read before a failing one stay.
    [[nodiscard]] bool readUInt32Array(std::vector<uint32_t>& values);
    [[nodiscard]] bool readDouble(double& value);

    // The header's id equals the description's (the nature is not compared).
    bool isEvent(const EventDescription& event) const;
    bool isRequest(const RequestDescription& request) const;

private:
    enum State { kSeekBracket, kSeekAmpersand, kHeaderLength, kHeader, kPayload };

    // One item as the readers see it.
    struct Item {
        const char* data = nullptr;
        size_t available = 0;  // bytes the reader may use
        bool sized = false;    // length from the description; position already moved
        uint32_t count = 1;    // elements of an array
    };

    void headerLengthEnded();
    void headerComplete(const char* data, size_t length);
    void deliver(const char* payload, size_t length);
    // Takes the next item expecting type code type (or alsoType); false when
    // there is none, the description's type differs, or the item starts or
    // ends beyond the payload.
    bool takeItem(int type, int alsoType, Item& item);
    // Moves the read position over what an item without size consumed.
    void consumed(const Item& item, size_t bytes);
    static bool readVarint(const char* data, size_t available, uint64_t& value, size_t& length);

    log::ContextStandard m_Log;
    IIPCServer* m_Server;
    IIPCClient* m_Client;
    State m_State = kSeekBracket;
    uint32_t m_HeaderLength = 0;
    uint16_t m_HeaderLengthBytes = 0;
    bool m_HeaderLengthTooLong = false;
    uint32_t m_PayloadSize = 0;
    uint32_t m_MaxPayloadSize = kDefaultMaxPayloadSize;
    // Behind a pointer, so that the users of this header do not compile the
    // generated schema code.
    std::unique_ptr<IPC::Packet> m_Packet;
    std::vector<char> m_Buffer;
    log::LimitExponentially m_RejectLimiter;

    // The readers' view of the packet being delivered.
    const char* m_PayloadData = nullptr;
    size_t m_PayloadLength = 0;
    bool m_Delivering = false;
    uint32_t m_ItemIndex = 0;
    int m_DescriptionIndex = 0;
    size_t m_ReadPos = 0;
    // A sized item reached past the payload: the read position lies beyond
    // it (m_ReadPos stays at its end), so no later item can be read.
    bool m_PastPayload = false;
};

}  // namespace ze::base::ipc
