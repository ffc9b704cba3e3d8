#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/IPC.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace ze::base::ipc {

class EventDescription;
class RequestDescription;
class IPCDecoder;

// Builds one IPC frame: '[' '&', the header length as a varint, the
// IPC.Packet header and the payload items in the order they were added.
//
//     IPCEncoder encoder(m_Description.m_GetPosition, ++m_Session);
//     encoder.addString(name);
//     encoder.addUInt32(300);
//     std::string_view frame;
//     if (encoder.encodeInPlace(frame)) { sender.send(frame.data(), frame.size()); }
//
// A short-lived local object, built, filled and encoded by one thread. The
// items are written straight into the frame's buffer, behind room for the
// header, which encoding writes in front of them; the buffers come from a
// small reserve of the thread and go back to it, so that a thread that
// sends many frames allocates for none of them. An item that cannot be
// encoded poisons the encoder: encode then logs why and refuses, so that no
// half-built packet is ever sent.
class IPCEncoder {
public:
    // The longest header any sender writes; receivers reject longer ones.
    static constexpr size_t kMaxHeaderSize = 1000;

    IPCEncoder(uint32_t id, IPC::Packet::Nature nature, uint32_t session);
    // An event.
    explicit IPCEncoder(const EventDescription& event);
    // A request.
    IPCEncoder(const RequestDescription& request, uint32_t session);
    // A response.
    IPCEncoder(uint32_t id, uint32_t session);
    // The response to the packet the decoder is delivering (its id and session).
    explicit IPCEncoder(const IPCDecoder& request);
    virtual ~IPCEncoder();

    IPCEncoder(const IPCEncoder&) = delete;
    IPCEncoder& operator=(const IPCEncoder&) = delete;

    void addMessage(const google::protobuf::MessageLite& message);
    void addBytes(const char* data, size_t length);
    // The text must not contain a 0x00: the reader ends a string at the
    // first one. A text that does poisons the encoder.
    void addString(const std::string& text);
    void addCString(const char* text);
    void addBool(bool value);
    void addByte(char value);
    void addInt32(int32_t value);
    void addUInt32(uint32_t value);
    void addUInt32Array(const std::vector<uint32_t>& values);
    void addDouble(double value);

    // The finished frame where the encoder built it, without a copy; it stays
    // valid until the encoder is changed or destroyed. False (frame
    // untouched) when an item failed or the header exceeds kMaxHeaderSize.
    [[nodiscard]] bool encodeInPlace(std::string_view& frame) const;
    // Appends one frame to out (which is not cleared); false, with nothing
    // appended, when encodeInPlace fails.
    [[nodiscard]] bool encode(std::vector<char>& out) const;

    uint32_t getId() const { return m_Id; }
    // The header as the frame carries it.
    IPC::Packet getPacket() const;

    [[nodiscard]] static bool encodeAttach(uint32_t eventId, std::vector<char>& out);
    [[nodiscard]] static bool encodeAttached(uint32_t eventId, std::vector<char>& out);
    [[nodiscard]] static bool encodeAttachError(uint32_t eventId, std::vector<char>& out);
    [[nodiscard]] static bool encodeEmptyResponse(uint32_t id, uint32_t session, std::vector<char>& out);
    // A response with the message as its one item, or none when null.
    [[nodiscard]] static bool encodeResponse(uint32_t id, uint32_t session, const google::protobuf::MessageLite* message,
                               std::vector<char>& out);

    // A byte that growing the frame buffer leaves as it is: what the encoder
    // writes into the buffer is not zeroed first. (The thread's reserve of
    // buffers holds them too.)
    struct Byte {
        Byte() {}
        explicit Byte(char c) : value(c) {}
        char value;
    };

private:
    // Counts the item; describes it with its size or count when it needs
    // one (field number 4 or 3 of IPC.DataDescription).
    void countItem();
    void describeItem(uint32_t field, uint32_t value);
    void appendVarint(uint32_t value);
    // The end of the buffer grown by n bytes, to be written.
    char* grow(size_t n);
    char* bytes() const { return reinterpret_cast<char*>(m_Buffer.data()); }
    // The header's serialised length and the header itself, in the field
    // order of IPC.Packet.
    size_t headerSize() const;
    char* writeHeader(char* out) const;
    size_t payloadSize() const;

    const uint32_t m_Nature;
    const uint32_t m_Id;
    const uint32_t m_Session;
    uint32_t m_ItemCount = 0;
    // The header's data_description entries, serialised, in item order.
    std::string m_Descriptions;
    // Room for the frame's start, then the payload; the header goes in
    // front of the payload when encoding.
    mutable std::vector<Byte> m_Buffer;
    mutable size_t m_Headroom;
    // A failure found while encoding poisons the encoder too.
    mutable bool m_Ok = true;
};

}  // namespace ze::base::ipc
