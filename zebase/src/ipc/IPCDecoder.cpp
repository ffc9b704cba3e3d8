/*
 * Turns a byte stream, cut anywhere into reads, back into packets and hands them to the server or
 * the client by their nature. The decode loop is a state machine over the two start bytes, a
 * varint header length, the header and the payload; its state and any partial bytes last from one
 * call to the next. During the callback the handler pulls the items of the payload in order with
 * the read methods, which share one cursor: takeItem claims an item and consumed moves on past it.
 * Outside a callback item reads answer false.
 */
#include "ipc/IPCDecoder.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cstring>

#include "ipc/IPCClient.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"

namespace ze::base::ipc {

namespace {

constexpr char kFrameStart = '[';
constexpr char kFrameSecond = '&';
// A varint of 32-bit value uses at most 5 bytes; a reader looks at 10, as
// the protobuf runtime does for 64-bit ones.
constexpr size_t kMaxVarintBytes = 10;

// A header as our encoder and every plain writer lays it out: each field
// once, in field-number order, known fields only, values within their
// types. Read straight into the packet, which is what the protobuf runtime
// would make of those bytes; anything else answers false and is left to the
// runtime.
class CanonicalHeader {
public:
    // Views the bytes without a copy, so they must outlive the reader.
    CanonicalHeader(const char* data, size_t length)
        : m_Pos(reinterpret_cast<const uint8_t*>(data)), m_End(m_Pos + length) {}

    // A tag byte is the field number times 8 plus the wire type: 0x08 is field 1 as a varint, 0x32
    // is field 6 with a length. Nature and id must be there, the next three may be missing. On
    // false the packet can be half filled; that does no harm, because ParseFromArray clears it
    // before parsing.
    bool readInto(IPC::Packet& packet) {
        packet.Clear();
        uint32_t value = 0;
        if (!field(0x08, value) || value > IPC::Packet::Nature_MAX) {
            return false;
        }
        packet.set_nature(static_cast<IPC::Packet::Nature>(value));
        if (!field(0x10, value)) {
            return false;
        }
        packet.set_id(value);
        if (optionalField(0x18, value)) {
            packet.set_session(value);
        }
        if (optionalField(0x20, value)) {
            packet.set_payload_size(value);
        }
        if (optionalField(0x28, value)) {
            packet.set_item_count(value);
        }
        // From here on only descriptions may follow. Any other tag, such as a scalar that is
        // repeated or out of order, answers false.
        while (m_Pos < m_End) {
            uint32_t length = 0;
            if (!field(0x32, length) || length > static_cast<size_t>(m_End - m_Pos)) {
                return false;
            }
            // The nested reader ends where the entry ends, so a broken entry cannot read into the
            // next one.
            CanonicalHeader entry(reinterpret_cast<const char*>(m_Pos), length);
            m_Pos += length;
            if (!entry.readDescription(*packet.add_data_description())) {
                return false;
            }
        }
        // A broken optional varint does not stop the reading at once; the flag makes the answer
        // false here at the latest.
        return !m_Failed;
    }

private:
    // Every field may be missing, but the entry must be used up exactly: a byte left over means a
    // field that is unknown or out of order.
    bool readDescription(IPC::DataDescription& description) {
        uint32_t value = 0;
        if (optionalField(0x08, value)) {
            description.set_index(value);
        }
        if (optionalField(0x10, value)) {
            if (value > IPC::DataDescription::Type_MAX) {
                return false;
            }
            description.set_type(static_cast<IPC::DataDescription::Type>(value));
        }
        if (optionalField(0x18, value)) {
            description.set_count(value);
        }
        if (optionalField(0x20, value)) {
            description.set_size(value);
        }
        return !m_Failed && m_Pos == m_End;
    }

    // The field with the tag, which must come next.
    bool field(uint8_t tag, uint32_t& value) {
        if (m_Pos >= m_End || *m_Pos != tag) {
            return false;
        }
        ++m_Pos;
        return varint(value);
    }
    // The field when it comes next; a broken one fails the whole header.
    bool optionalField(uint8_t tag, uint32_t& value) {
        // Once a varint was broken the position is no longer at a field boundary, so no further
        // optional field is tried.
        if (m_Failed || m_Pos >= m_End || *m_Pos != tag) {
            return false;
        }
        ++m_Pos;
        if (!varint(value)) {
            m_Failed = true;
            return false;
        }
        return true;
    }
    // At most five bytes and 32 bits; longer forms are the runtime's.
    bool varint(uint32_t& value) {
        value = 0;
        for (unsigned i = 0; i < 5 && m_Pos < m_End; ++i) {
            const uint8_t byte = *m_Pos++;
            // The fifth byte holds bits 28 to 31, so nothing above its low four bits may be set;
            // this also refuses a continuation bit there. A shorter example: AC 02 gives 0x2C + (2
            // << 7) = 300.
            if (i == 4 && byte > 0x0F) {
                return false;
            }
            value |= static_cast<uint32_t>(byte & 0x7Fu) << (7 * i);
            if ((byte & 0x80u) == 0) {
                return true;
            }
        }
        return false;
    }

    const uint8_t* m_Pos;
    const uint8_t* const m_End;
    // Once set it stays set, and the whole header is refused.
    bool m_Failed = false;
};

}  // namespace

// Either handler may be null, as the server is for IPCStreamClient; packets for the side that is
// null are dropped in deliver. The one packet object is reused for each header.
IPCDecoder::IPCDecoder(IIPCServer* server, IIPCClient* client)
    : m_Log(typeid(IPCDecoder)), m_Server(server), m_Client(client), m_Packet(std::make_unique<IPC::Packet>()) {}

IPCDecoder::~IPCDecoder() = default;

// A call may bring part of a frame or several frames. Each pass of the loop either returns or
// consumes at least one byte; this holds because the kHeader and kPayload states are not left
// standing with a length of 0.
void IPCDecoder::decode(const char* data, size_t length) {
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        switch (m_State) {
            case kSeekBracket: {
                // Bytes ahead of a frame start are skipped without being kept.
                const void* found = std::memchr(p, kFrameStart, static_cast<size_t>(end - p));
                if (found == nullptr) {
                    return;
                }
                p = static_cast<const char*>(found) + 1;
                m_State = kSeekAmpersand;
                break;
            }
            case kSeekAmpersand:
                // Consumed either way: in "[[&" no frame starts at the second '['.
                if (*p++ == kFrameSecond) {
                    m_HeaderLength = 0;
                    m_HeaderLengthBytes = 0;
                    m_HeaderLengthTooLong = false;
                    m_State = kHeaderLength;
                } else {
                    m_State = kSeekBracket;
                }
                break;
            case kHeaderLength: {
                const uint8_t byte = static_cast<uint8_t>(*p++);
                // Seven bits per byte, the lowest first: 96 01 gives 0x16 + (1 << 7) = 150. Zero
                // bits pass at any position, so a padded varint is accepted.
                const uint32_t bits = byte & 0x7Fu;
                const unsigned shift = 7u * m_HeaderLengthBytes;
                if (bits != 0) {
                    // Anything at or beyond bit 32 is out of bounds anyway.
                    if (shift >= 32 || (static_cast<uint64_t>(bits) << shift) > UINT32_MAX) {
                        // Just marked here. The varint is still read to its last byte, so that the
                        // frame is rejected once and its remaining length bytes are not searched
                        // for a frame start.
                        m_HeaderLengthTooLong = true;
                    } else {
                        m_HeaderLength |= bits << shift;
                    }
                }
                // Stops at the maximum instead of wrapping: a count back at 0 would give small
                // shifts again, and late bytes could change the length.
                if (m_HeaderLengthBytes < UINT16_MAX) {
                    ++m_HeaderLengthBytes;
                }
                if ((byte & 0x80u) == 0) {
                    headerLengthEnded();
                }
                break;
            }
            case kHeader: {
                const size_t available = static_cast<size_t>(end - p);
                // Whole in this read with nothing collected before: parsed from the caller's
                // bytes, without a copy.
                if (m_Buffer.empty() && available >= m_HeaderLength) {
                    const char* header = p;
                    p += m_HeaderLength;
                    headerComplete(header, m_HeaderLength);
                    break;
                }
                // Takes no more than the header still lacks; the payload bytes behind it stay in
                // the input for the next state.
                const size_t take = std::min(available, m_HeaderLength - m_Buffer.size());
                m_Buffer.insert(m_Buffer.end(), p, p + take);
                p += take;
                if (m_Buffer.size() == m_HeaderLength) {
                    headerComplete(m_Buffer.data(), m_Buffer.size());
                }
                break;
            }
            case kPayload: {
                const size_t available = static_cast<size_t>(end - p);
                if (m_Buffer.empty() && available >= m_PayloadSize) {
                    // Whole in this read: delivered from the caller's bytes.
                    const char* payload = p;
                    p += m_PayloadSize;
                    // Set before the callback, so that a handler that throws still leaves the
                    // decoder looking for the next frame.
                    m_State = kSeekBracket;
                    deliver(payload, m_PayloadSize);
                    break;
                }
                const size_t take = std::min(available, m_PayloadSize - m_Buffer.size());
                m_Buffer.insert(m_Buffer.end(), p, p + take);
                p += take;
                if (m_Buffer.size() == m_PayloadSize) {
                    m_State = kSeekBracket;
                    deliver(m_Buffer.data(), m_Buffer.size());
                    // Cleared only after the callback, since the handler reads its items from this
                    // buffer. If the handler throws, the next header length clears it instead.
                    m_Buffer.clear();
                }
                break;
            }
        }
    }
}

void IPCDecoder::headerLengthEnded() {
    // Checked before any header byte is collected, which keeps the buffer within kMaxHeaderSize
    // during the header.
    if (m_HeaderLengthTooLong || m_HeaderLength > IPCEncoder::kMaxHeaderSize) {
        m_Log.errorLimited(&m_RejectLimiter, "Frame dropped: header length above %zu bytes",
                           IPCEncoder::kMaxHeaderSize);
        m_State = kSeekBracket;
        return;
    }
    m_Buffer.clear();
    m_State = kHeader;
    if (m_HeaderLength == 0) {
        // Complete without a byte more.
        headerComplete(nullptr, 0);
    }
}

void IPCDecoder::headerComplete(const char* data, size_t length) {
    // An empty header arrives as a null pointer. It is pointed at a real byte, so that neither
    // parser is given null, while the length stays 0.
    static const char kNothing = 0;
    if (data == nullptr) {
        data = &kNothing;
    }
    // The runtime parses only what the quick reader refused. A header that fails in both is
    // dropped without a log line.
    const bool parsed = CanonicalHeader(data, length).readInto(*m_Packet) ||
                        m_Packet->ParseFromArray(data, static_cast<int>(length));
    // Not earlier, because data may point into this buffer. It must be empty before the payload,
    // whose state takes a filled buffer as payload already collected.
    m_Buffer.clear();
    // Holds for each exit below except the last. After a rejected payload size the payload's bytes
    // are not skipped by count but searched like any others for a frame start.
    m_State = kSeekBracket;
    if (!parsed) {
        return;
    }
    m_PayloadSize = m_Packet->payload_size();
    // No payload state for size 0: it would wait for a byte that belongs to the next frame.
    if (m_PayloadSize == 0) {
        deliver(nullptr, 0);
        return;
    }
    // Checked before collecting, so a size announced by the peer cannot make the buffer grow past
    // the limit.
    if (m_PayloadSize > m_MaxPayloadSize) {
        m_Log.errorLimited(&m_RejectLimiter, "Frame dropped: payload size %u above %u bytes", m_PayloadSize,
                           m_MaxPayloadSize);
        return;
    }
    m_State = kPayload;
}

// Rewinds the item cursor and calls the one handler method that fits the nature. The payload is
// borrowed from the caller's bytes or from m_Buffer, so a handler must copy what it wants to keep.
void IPCDecoder::deliver(const char* payload, size_t length) {
    m_PayloadData = payload;
    m_PayloadLength = length;
    m_ItemIndex = 0;
    m_DescriptionIndex = 0;
    m_ReadPos = 0;
    m_PastPayload = false;
    m_Delivering = true;
    // Done in a destructor so that the borrowed pointer is dropped also when a handler throws.
    struct EndDelivery {
        IPCDecoder* decoder;
        ~EndDelivery() {
            decoder->m_Delivering = false;
            decoder->m_PayloadData = nullptr;
            decoder->m_PayloadLength = 0;
        }
    } endDelivery{this};

    const int nature = m_Packet->nature();
    switch (nature) {
        case IPC::Packet::NATURE_REQUEST:
            if (m_Server != nullptr) {
                m_Server->onRequest(*this);
            }
            break;
        case IPC::Packet::NATURE_ATTACH:
            if (m_Server != nullptr) {
                m_Server->onAttach(*this);
            }
            break;
        case IPC::Packet::NATURE_EMPTY_RESPONSE:
            if (m_Client != nullptr) {
                m_Client->onEmptyResponse(*this);
            }
            break;
        case IPC::Packet::NATURE_RESPONSE:
            if (m_Client != nullptr) {
                m_Client->onResponse(*this);
            }
            break;
        case IPC::Packet::NATURE_EVENT:
            if (m_Client != nullptr) {
                m_Client->onEvent(*this);
            }
            break;
        case IPC::Packet::NATURE_ATTACHED:
            if (m_Client != nullptr) {
                m_Client->onAttached(*this);
            }
            break;
        case IPC::Packet::NATURE_ATTACH_ERROR:
            if (m_Client != nullptr) {
                m_Client->onAttachError(*this);
            }
            break;
        default:
            // A peer decides how often this comes: limited like the
            // rejections, so that a flood of tiny frames cannot flood the log.
            m_Log.errorLimited(&m_RejectLimiter, "not supported nature=%d", nature);
            break;
    }
}

// Claims the next item for a read method and fills in where its bytes start and how many may be
// used. A reader that accepts a single type passes it twice. Past the first check the item counts
// as taken even when the answer is false, so a reader cannot retry it with another type.
bool IPCDecoder::takeItem(int type, int alsoType, Item& item) {
    if (!m_Delivering || m_ItemIndex >= m_Packet->item_count()) {
        return false;
    }
    // The comparison keeps the subtraction from wrapping below zero.
    const size_t rest = m_ReadPos < m_PayloadLength ? m_PayloadLength - m_ReadPos : 0;
    item = Item();
    item.data = m_PayloadData != nullptr ? m_PayloadData + m_ReadPos : nullptr;
    item.available = rest;
    // Descriptions may be sparse: with three items and one description of index 2, items 0 and 1
    // go undescribed and item 2 matches here. They must come in rising index order, because one
    // whose item has passed never matches and holds back those behind it.
    if (m_DescriptionIndex < m_Packet->data_description_size() &&
        m_Packet->data_description(m_DescriptionIndex).index() == m_ItemIndex) {
        const IPC::DataDescription& description = m_Packet->data_description(m_DescriptionIndex);
        ++m_ItemIndex;
        ++m_DescriptionIndex;
        // A description without a type fits any reader.
        if (description.has_type() && description.type() != type && description.type() != alsoType) {
            return false;
        }
        // A described array without count has no elements.
        item.count = description.count();
        if (description.has_size()) {
            if (m_PastPayload || description.size() > rest) {
                // The item is skipped all the same, so that the next reader
                // does not read the bytes of this one. The position is past
                // the payload now, and every later item starts there, also
                // one of size 0. Marked rather than moved by the size, which
                // could wrap a 32-bit size_t.
                m_ReadPos = m_PayloadLength;
                m_PastPayload = true;
                return false;
            }
            // The cursor moves by the full size now, however much the reader uses. With 10 bytes
            // left and a size of 4, the reader sees 4 bytes and the next item starts 4 further on.
            item.available = description.size();
            item.sized = true;
            m_ReadPos += description.size();
        }
        return !m_PastPayload;
    }
    // Without a description the reader sees all the bytes left and reports through consumed how
    // many it used.
    ++m_ItemIndex;
    return !m_PastPayload;
}

// For a sized item takeItem has moved the cursor already; adding the bytes again would skip part
// of the next item.
void IPCDecoder::consumed(const Item& item, size_t bytes) {
    if (!item.sized) {
        m_ReadPos += bytes;
    }
}

// Answers false when the bytes run out, or ten have gone by, before one without the continuation
// bit. The value is then partial and the length is not set. At the tenth byte the shift is 63, so
// just its lowest bit is kept.
bool IPCDecoder::readVarint(const char* data, size_t available, uint64_t& value, size_t& length) {
    value = 0;
    const size_t limit = std::min(available, kMaxVarintBytes);
    for (size_t i = 0; i < limit; ++i) {
        const uint8_t byte = static_cast<uint8_t>(data[i]);
        value |= static_cast<uint64_t>(byte & 0x7Fu) << (7 * i);
        if ((byte & 0x80u) == 0) {
            length = i + 1;
            return true;
        }
    }
    return false;
}

bool IPCDecoder::readMessage(google::protobuf::MessageLite& message) {
    // An empty payload counts as a message with nothing in it: the answer is true, the message
    // keeps its contents and no item is taken.
    if (m_Delivering && m_Packet->payload_size() == 0) {
        return true;
    }
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_MESSAGE, IPC::DataDescription::TYPE_MESSAGE, item)) {
        return false;
    }
    if (item.available == 0) {
        // A described item of size 0 leaves the message as it is; an item
        // without a description is parsed from what is left, here nothing,
        // which clears it.
        if (!item.sized) {
            message.Clear();
        }
        return true;
    }
    // Without a description the message takes all that is left.
    consumed(item, item.available);
    // Partial parsing accepts a message that lacks required fields. The cursor has moved already,
    // so a message that fails to parse does not leave its bytes to the next reader.
    return message.ParsePartialFromArray(item.data, static_cast<int>(item.available));
}

bool IPCDecoder::readString(std::string& text) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_STRING, IPC::DataDescription::TYPE_STRING, item) || item.available == 0) {
        return false;
    }
    // The text must end with a NUL inside the item. The NUL is consumed but not stored: "abc"
    // moves the cursor of an unsized item by 4. Without one the caller's text stays unchanged.
    const void* nul = std::memchr(item.data, 0, item.available);
    if (nul == nullptr) {
        return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - item.data);
    text.assign(item.data, length);
    consumed(item, length + 1);
    return true;
}

// Appends to what the vector holds. An item without a size takes the whole rest of the payload, so
// it leaves no bytes for items after it.
bool IPCDecoder::readBytes(std::vector<char>& bytes) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_BYTES, IPC::DataDescription::TYPE_BYTES, item)) {
        return false;
    }
    if (item.available > 0) {
        bytes.insert(bytes.end(), item.data, item.data + item.available);
    }
    consumed(item, item.available);
    return true;
}

bool IPCDecoder::readBool(bool& value) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_BYTES, IPC::DataDescription::TYPE_BYTES, item) || item.available == 0) {
        return false;
    }
    // Any byte other than 0 reads as true.
    value = item.data[0] != 0;
    consumed(item, 1);
    return true;
}

bool IPCDecoder::readChar(char& value) {
    Item item;
    // A single character may be described as TYPE_BYTES or as TYPE_BYTE.
    if (!takeItem(IPC::DataDescription::TYPE_BYTES, IPC::DataDescription::TYPE_BYTE, item) || item.available == 0) {
        return false;
    }
    value = item.data[0];
    consumed(item, 1);
    return true;
}

bool IPCDecoder::readInt32(int32_t& value) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_SINT32, IPC::DataDescription::TYPE_SINT32, item)) {
        return false;
    }
    uint64_t raw = 0;
    size_t length = 0;
    if (!readVarint(item.data, item.available, raw, length)) {
        return false;
    }
    const uint32_t bits = static_cast<uint32_t>(raw);
    // Undoes the zigzag form, in which small negative numbers stay short: 0, 1, 2, 3 stand for 0,
    // -1, 1, -2. For 3, the shift gives 1, and the XOR with all ones turns it into -2.
    value = static_cast<int32_t>((bits >> 1) ^ (0u - (bits & 1u)));
    consumed(item, length);
    return true;
}

bool IPCDecoder::readUInt32(uint32_t& value) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_UINT32, IPC::DataDescription::TYPE_UINT32, item)) {
        return false;
    }
    uint64_t raw = 0;
    size_t length = 0;
    if (!readVarint(item.data, item.available, raw, length)) {
        return false;
    }
    // Keeps the low 32 bits of a longer varint, which is not treated as an error.
    value = static_cast<uint32_t>(raw);
    consumed(item, length);
    return true;
}

bool IPCDecoder::readUInt32Array(std::vector<uint32_t>& values) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_UINT32, IPC::DataDescription::TYPE_UINT32, item)) {
        return false;
    }
    // A count from a peer is not trusted for a reservation: every element
    // takes at least one byte of the payload, which bounds the loop.
    size_t offset = 0;
    // On a short or broken array the elements read so far stay in the vector and the cursor moves
    // past them. With a count of 3 and the bytes 05 AC 02, the values 5 and 300 are appended, then
    // the offset meets the end and the answer is false.
    bool ok = true;
    for (uint32_t i = 0; i < item.count; ++i) {
        uint64_t raw = 0;
        size_t length = 0;
        if (offset == item.available || !readVarint(item.data + offset, item.available - offset, raw, length)) {
            ok = false;
            break;
        }
        values.push_back(static_cast<uint32_t>(raw));
        offset += length;
    }
    consumed(item, offset);
    return ok;
}

bool IPCDecoder::readDouble(double& value) {
    Item item;
    if (!takeItem(IPC::DataDescription::TYPE_DOUBLE, IPC::DataDescription::TYPE_DOUBLE, item) || item.available < 8) {
        return false;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        // Puts the bytes together lowest first, whatever the byte order of the machine: six zero
        // bytes, then F0 3F, give 0x3FF0000000000000, which is 1.0.
        bits |= static_cast<uint64_t>(static_cast<uint8_t>(item.data[i])) << (8 * i);
    }
    // Copied as bytes, since reading the integer through a double pointer would break the aliasing
    // rules.
    std::memcpy(&value, &bits, sizeof value);
    consumed(item, 8);
    return true;
}

// Compares the id alone and not the nature, so the caller must know from the callback that the
// packet concerns an event.
bool IPCDecoder::isEvent(const EventDescription& event) const { return m_Packet->id() == event.getId(); }

bool IPCDecoder::isRequest(const RequestDescription& request) const { return m_Packet->id() == request.getId(); }

}  // namespace ze::base::ipc
