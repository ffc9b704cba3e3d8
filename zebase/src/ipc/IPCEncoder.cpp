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

}  // namespace

IPCEncoder::IPCEncoder(uint32_t id, IPC::Packet::Nature nature, uint32_t session) {
    m_Packet.set_nature(nature);
    m_Packet.set_id(id);
    if (session != 0) {
        m_Packet.set_session(session);
    }
}

IPCEncoder::IPCEncoder(const EventDescription& event) : IPCEncoder(event.getId(), IPC::Packet::NATURE_EVENT, 0) {}

IPCEncoder::IPCEncoder(const RequestDescription& request, uint32_t session)
    : IPCEncoder(request.getId(), IPC::Packet::NATURE_REQUEST, session) {}

IPCEncoder::IPCEncoder(uint32_t id, uint32_t session) : IPCEncoder(id, IPC::Packet::NATURE_RESPONSE, session) {}

IPCEncoder::IPCEncoder(const IPCDecoder& request)
    : IPCEncoder(request.getPacket().id(), IPC::Packet::NATURE_RESPONSE, request.getPacket().session()) {}

IPCEncoder::~IPCEncoder() = default;

void IPCEncoder::countItem() {
    m_Packet.set_item_count(m_Packet.item_count() + 1);
    // Kept up to date here, so that encoding changes nothing; a payload too
    // large for the field is refused by encode.
    if (!m_Payload.empty() && m_Payload.size() <= UINT32_MAX) {
        m_Packet.set_payload_size(static_cast<uint32_t>(m_Payload.size()));
    }
}

IPC::DataDescription* IPCEncoder::describeItem() {
    IPC::DataDescription* description = m_Packet.add_data_description();
    description->set_index(m_Packet.item_count());
    return description;
}

void IPCEncoder::appendVarint(uint32_t value) {
    while (value >= 0x80) {
        m_Payload.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    m_Payload.push_back(static_cast<char>(value));
}

void IPCEncoder::addMessage(const google::protobuf::MessageLite& message) {
    const size_t size = message.ByteSizeLong();
    // The runtime refuses to serialise anything of 2 GiB or more.
    if (size > static_cast<size_t>(INT_MAX)) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return;
    }
    const size_t offset = m_Payload.size();
    try {
        m_Payload.resize(offset + size);
    } catch (const std::bad_alloc&) {
        m_Ok = false;
        encoderLog().error("Buffer to small, need %zu, but can't allocate", size);
        return;
    }
    if (size > 0) {
        // Straight into the payload: the sizes are cached by ByteSizeLong.
        message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(m_Payload.data() + offset));
    }
    describeItem()->set_size(static_cast<uint32_t>(size));
    countItem();
}

void IPCEncoder::addBytes(const char* data, size_t length) {
    if (length > UINT32_MAX) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return;
    }
    if (length > 0) {
        m_Payload.insert(m_Payload.end(), data, data + length);
    }
    describeItem()->set_size(static_cast<uint32_t>(length));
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
    m_Payload.insert(m_Payload.end(), text.begin(), text.end());
    m_Payload.push_back('\0');
    countItem();
}

void IPCEncoder::addCString(const char* text) {
    if (text == nullptr) {
        m_Ok = false;
        encoderLog().error("Can't add a null string");
        return;
    }
    m_Payload.insert(m_Payload.end(), text, text + std::strlen(text) + 1);
    countItem();
}

void IPCEncoder::addBool(bool value) {
    m_Payload.push_back(value ? 1 : 0);
    countItem();
}

void IPCEncoder::addByte(char value) {
    m_Payload.push_back(value);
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
    describeItem()->set_count(static_cast<uint32_t>(values.size()));
    countItem();
}

void IPCEncoder::addDouble(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        m_Payload.push_back(static_cast<char>(bits >> (8 * i)));
    }
    countItem();
}

bool IPCEncoder::encode(std::vector<char>& out) const {
    if (!m_Ok) {
        encoderLog().error("Can't create because of encoding issues");
        return false;
    }
    if (m_Payload.size() > UINT32_MAX) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return false;
    }
    const size_t headerSize = m_Packet.ByteSizeLong();
    if (headerSize > kMaxHeaderSize) {
        m_Ok = false;
        encoderLog().error("Can't serialize");
        return false;
    }
    const size_t start = out.size();
    out.reserve(start + 4 + headerSize + m_Payload.size());
    out.push_back('[');
    out.push_back('&');
    uint32_t length = static_cast<uint32_t>(headerSize);
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
    const size_t headerStart = out.size();
    out.resize(headerStart + headerSize);
    if (headerSize > 0) {
        m_Packet.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data() + headerStart));
    }
    out.insert(out.end(), m_Payload.begin(), m_Payload.end());
    return true;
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
