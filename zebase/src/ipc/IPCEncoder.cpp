#include "ipc/IPCEncoder.h"

#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "ipc/IPCDecoder.h"
#include "ipc/IPCDescription.h"
#include "log/Context.h"

namespace ze::base::ipc {

namespace {

log::ContextStandard& encoderLog() {
    // Never destroyed: encoders may still run in static destructors of other
    // files.
    static log::ContextStandard* s_Log = new log::ContextStandard(typeid(IPCEncoder));
    return *s_Log;
}

// Created at load, as the other process-wide contexts are.
[[maybe_unused]] const log::ContextStandard& s_LoadLog = encoderLog();

// Room for '[', '&', the header length and a header with a few described
// items; more is made when a frame needs it.
constexpr size_t kHeadroom = 64;
constexpr size_t kMaxVarint = 5;

constexpr uint8_t tag(uint32_t field) { return static_cast<uint8_t>(field << 3); }
constexpr uint8_t lengthDelimited(uint32_t field) { return static_cast<uint8_t>((field << 3) | 2u); }

size_t varintSize(uint32_t value) {
    size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

char* putVarint(char* out, uint32_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

// The frame buffers of the encoders of one thread. An encoder is a local
// that lives for one frame, and the frames of a thread are much alike, so a
// buffer handed back is taken again by the next encoder. A buffer grown
// large by an exceptional frame is not kept.
using Buffer = std::vector<IPCEncoder::Byte>;
static_assert(sizeof(IPCEncoder::Byte) == 1, "the buffer's bytes lie back to back");

class BufferReserve {
public:
    Buffer take() {
        if (m_Count == 0) {
            return Buffer();
        }
        return std::move(m_Spare[--m_Count]);
    }
    void give(Buffer&& buffer) {
        if (m_Count < kSpares && buffer.capacity() <= kKeptCapacity) {
            buffer.clear();
            m_Spare[m_Count++] = std::move(buffer);
        }
    }

private:
    // Encoders alive at once on one thread: a response built while a
    // request's encoder still exists, and the static helpers.
    static constexpr size_t kSpares = 4;
    static constexpr size_t kKeptCapacity = 64 * 1024;
    Buffer m_Spare[kSpares];
    size_t m_Count = 0;
};

// Set when the thread's reserve is destroyed: an encoder built later (by a
// static destructor at exit) makes do without it.
thread_local bool t_ReserveGone = false;

struct ThreadReserve : BufferReserve {
    ~ThreadReserve() { t_ReserveGone = true; }
};

// The thread's reserve; null once it is gone.
BufferReserve* reserve() {
    if (t_ReserveGone) {
        return nullptr;
    }
    thread_local ThreadReserve t_Reserve;
    return &t_Reserve;
}

Buffer takeBuffer() {
    BufferReserve* buffers = reserve();
    return buffers != nullptr ? buffers->take() : Buffer();
}

void giveBuffer(Buffer&& buffer) {
    if (BufferReserve* buffers = reserve()) {
        buffers->give(std::move(buffer));
    }
}

}  // namespace

IPCEncoder::IPCEncoder(uint32_t id, IPC::Packet::Nature nature, uint32_t session)
    : m_Nature(static_cast<uint32_t>(nature)), m_Id(id), m_Session(session), m_Buffer(takeBuffer()) {
    m_Buffer.resize(kHeadroom);
    m_Headroom = kHeadroom;
}

IPCEncoder::IPCEncoder(const EventDescription& event) : IPCEncoder(event.getId(), IPC::Packet::NATURE_EVENT, 0) {}

IPCEncoder::IPCEncoder(const RequestDescription& request, uint32_t session)
    : IPCEncoder(request.getId(), IPC::Packet::NATURE_REQUEST, session) {}

IPCEncoder::IPCEncoder(uint32_t id, uint32_t session) : IPCEncoder(id, IPC::Packet::NATURE_RESPONSE, session) {}

IPCEncoder::IPCEncoder(const IPCDecoder& request)
    : IPCEncoder(request.getPacket().id(), IPC::Packet::NATURE_RESPONSE, request.getPacket().session()) {}

IPCEncoder::~IPCEncoder() { giveBuffer(std::move(m_Buffer)); }

size_t IPCEncoder::payloadSize() const { return m_Buffer.size() - m_Headroom; }

char* IPCEncoder::grow(size_t n) {
    const size_t at = m_Buffer.size();
    m_Buffer.resize(at + n);
    return bytes() + at;
}

void IPCEncoder::countItem() { ++m_ItemCount; }

void IPCEncoder::describeItem(uint32_t field, uint32_t value) {
    // data_description (6): index (1), then the size (4) or count (3). No
    // entry reaches 128 bytes, so its length is one byte.
    char entry[2 + 1 + kMaxVarint + 1 + kMaxVarint];
    char* p = entry + 2;
    *p++ = static_cast<char>(tag(1));
    p = putVarint(p, m_ItemCount);
    *p++ = static_cast<char>(tag(field));
    p = putVarint(p, value);
    entry[0] = static_cast<char>(lengthDelimited(6));
    entry[1] = static_cast<char>(p - entry - 2);
    m_Descriptions.append(entry, static_cast<size_t>(p - entry));
}

void IPCEncoder::appendVarint(uint32_t value) {
    char bytes[kMaxVarint];
    const size_t length = static_cast<size_t>(putVarint(bytes, value) - bytes);
    std::memcpy(grow(length), bytes, length);
}

void IPCEncoder::addMessage(const google::protobuf::MessageLite& message) {
    const size_t size = message.ByteSizeLong();
    // The runtime refuses to serialise anything of 2 GiB or more.
    if (size > static_cast<size_t>(INT_MAX)) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return;
    }
    char* out = nullptr;
    try {
        out = grow(size);
    } catch (const std::bad_alloc&) {
        m_Ok = false;
        encoderLog().error("Buffer to small, need %zu, but can't allocate", size);
        return;
    }
    if (size > 0) {
        // Once, straight into the frame: the sizes are cached by ByteSizeLong.
        message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out));
    }
    describeItem(4, static_cast<uint32_t>(size));
    countItem();
}

void IPCEncoder::addBytes(const char* data, size_t length) {
    if (length > UINT32_MAX) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return;
    }
    if (length > 0) {
        std::memcpy(grow(length), data, length);
    }
    describeItem(4, static_cast<uint32_t>(length));
    countItem();
}

void IPCEncoder::addString(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        // A reader would end the text at the 0x00 and take the rest for the
        // next items.
        m_Ok = false;
        encoderLog().error("Can't add a string with 0x00 inside");
        return;
    }
    std::memcpy(grow(text.size() + 1), text.c_str(), text.size() + 1);
    countItem();
}

void IPCEncoder::addCString(const char* text) {
    if (text == nullptr) {
        m_Ok = false;
        encoderLog().error("Can't add a null string");
        return;
    }
    const size_t length = std::strlen(text) + 1;
    std::memcpy(grow(length), text, length);
    countItem();
}

void IPCEncoder::addBool(bool value) {
    *grow(1) = value ? 1 : 0;
    countItem();
}

void IPCEncoder::addByte(char value) {
    *grow(1) = value;
    countItem();
}

void IPCEncoder::addInt32(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    appendVarint((bits << 1) ^ (value < 0 ? 0xFFFFFFFFu : 0u));
    countItem();
}

void IPCEncoder::addUInt32(uint32_t value) {
    appendVarint(value);
    countItem();
}

void IPCEncoder::addUInt32Array(const std::vector<uint32_t>& values) {
    if (values.size() > UINT32_MAX) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return;
    }
    for (uint32_t value : values) {
        appendVarint(value);
    }
    describeItem(3, static_cast<uint32_t>(values.size()));
    countItem();
}

void IPCEncoder::addDouble(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(bits >> (8 * i));
    }
    std::memcpy(grow(8), bytes, 8);
    countItem();
}

size_t IPCEncoder::headerSize() const {
    // nature (1) and id (2) always; session (3) when not 0; payload_size (4)
    // with a payload; item_count (5) from the first item on; then the
    // descriptions (6). As the protobuf runtime writes IPC.Packet.
    size_t size = 2 + varintSize(m_Nature) + varintSize(m_Id);
    if (m_Session != 0) {
        size += 1 + varintSize(m_Session);
    }
    const size_t payload = payloadSize();
    if (payload != 0) {
        size += 1 + varintSize(static_cast<uint32_t>(payload));
    }
    if (m_ItemCount != 0) {
        size += 1 + varintSize(m_ItemCount);
    }
    return size + m_Descriptions.size();
}

char* IPCEncoder::writeHeader(char* out) const {
    *out++ = static_cast<char>(tag(1));
    out = putVarint(out, m_Nature);
    *out++ = static_cast<char>(tag(2));
    out = putVarint(out, m_Id);
    if (m_Session != 0) {
        *out++ = static_cast<char>(tag(3));
        out = putVarint(out, m_Session);
    }
    const size_t payload = payloadSize();
    if (payload != 0) {
        *out++ = static_cast<char>(tag(4));
        out = putVarint(out, static_cast<uint32_t>(payload));
    }
    if (m_ItemCount != 0) {
        *out++ = static_cast<char>(tag(5));
        out = putVarint(out, m_ItemCount);
    }
    std::memcpy(out, m_Descriptions.data(), m_Descriptions.size());
    return out + m_Descriptions.size();
}

bool IPCEncoder::encodeInPlace(std::string_view& frame) const {
    if (!m_Ok) {
        encoderLog().error("Can't create because of encoding issues");
        return false;
    }
    if (payloadSize() > UINT32_MAX) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return false;
    }
    const size_t header = headerSize();
    if (header > kMaxHeaderSize) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return false;
    }
    const size_t prefix = 2 + varintSize(static_cast<uint32_t>(header));
    if (prefix + header > m_Headroom) {
        // Many described items: more room in front (once; encoding again
        // finds it).
        const size_t more = prefix + header - m_Headroom;
        m_Buffer.insert(m_Buffer.begin(), more, Byte('\0'));
        m_Headroom += more;
    }
    char* const start = bytes() + m_Headroom - prefix - header;
    start[0] = '[';
    start[1] = '&';
    writeHeader(putVarint(start + 2, static_cast<uint32_t>(header)));
    frame = std::string_view(start, m_Buffer.size() - static_cast<size_t>(start - bytes()));
    return true;
}

bool IPCEncoder::encode(std::vector<char>& out) const {
    std::string_view frame;
    if (!encodeInPlace(frame)) {
        return false;
    }
    out.insert(out.end(), frame.begin(), frame.end());
    return true;
}

IPC::Packet IPCEncoder::getPacket() const {
    std::vector<char> header(headerSize());
    writeHeader(header.data());
    IPC::Packet packet;
    if (!packet.ParseFromArray(header.data(), static_cast<int>(header.size()))) {
        packet.Clear();
    }
    return packet;
}

bool IPCEncoder::encodeAttach(uint32_t eventId, std::vector<char>& out) {
    return IPCEncoder(eventId, IPC::Packet::NATURE_ATTACH, 0).encode(out);
}

bool IPCEncoder::encodeAttached(uint32_t eventId, std::vector<char>& out) {
    return IPCEncoder(eventId, IPC::Packet::NATURE_ATTACHED, 0).encode(out);
}

bool IPCEncoder::encodeAttachError(uint32_t eventId, std::vector<char>& out) {
    return IPCEncoder(eventId, IPC::Packet::NATURE_ATTACH_ERROR, 0).encode(out);
}

bool IPCEncoder::encodeEmptyResponse(uint32_t id, uint32_t session, std::vector<char>& out) {
    return IPCEncoder(id, IPC::Packet::NATURE_EMPTY_RESPONSE, session).encode(out);
}

bool IPCEncoder::encodeResponse(uint32_t id, uint32_t session, const google::protobuf::MessageLite* message,
                                std::vector<char>& out) {
    IPCEncoder encoder(id, session);
    if (message != nullptr) {
        encoder.addMessage(*message);
    }
    return encoder.encode(out);
}

}  // namespace ze::base::ipc
