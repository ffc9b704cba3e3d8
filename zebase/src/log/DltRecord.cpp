/*
 * Builds DLT records byte by byte in memory and cuts protobuf messages into chunks that fit one
 * record. The make functions start a record with the process-wide ids, append arguments in a fixed
 * order and end with the tender. The constructor leaves the standard prefix zeroed, and frame()
 * fills it in last, when the size is known; a user that needs only the body can skip that step.
 * splitProtobufRecord() serializes a message and hands each piece to a callback, so each sink
 * decides how a chunk is sent.
 */
#include "log/DltRecord.h"

#include <google/protobuf/message_lite.h>

#include <cstring>

#include "log/SafeFormat.h"
#include "log/Argument.h"
#include "log/Context.h"
#include "log/DltTender.pb.h"
#include "log/ExtendedHeader.h"
#include "log/Header.h"
#include "log/Helper.h"
#include "log/IMessageLogger.h"
#include "log/LogBag.h"
#include "os/Clock.h"
#include "strings/Hash.h"

namespace ze::base::log {

namespace {

// Offsets in the record (the prefix included).
constexpr std::size_t kMessageInfoAt = kStandardPrefixSize + 8;
// After the prefix come 4 bytes of ECU id and 4 of timestamp, then the 10 counted here: message
// info, argument count, and two ids of 4 bytes each. The fixed body is thus 18 bytes.
constexpr std::size_t kArgumentsAt = kMessageInfoAt + 10;

// The body without any argument, and what each argument adds besides its
// value.
constexpr std::size_t kFixedBody = kArgumentsAt - kStandardPrefixSize;
// A type word of 4 bytes and a 16-bit length; the integer argument below has a type word and a
// 4-byte value.
constexpr std::size_t kLengthArgument = 4 + 2;
constexpr std::size_t kIntegerArgument = 4 + 4;

// A chunk record's body besides the chunk and the tender: marker, type hash,
// the chunk's own type and length, the tender tag and the tender's type and
// length; and room for the largest tender the sinks make.
constexpr std::size_t kChunkOverhead = kFixedBody + 3 * kIntegerArgument + 2 * kLengthArgument;
constexpr std::size_t kTenderRoom = 64;
// The overhead is 18 + 3 * 8 + 2 * 6 = 54 bytes, so a chunk may have kMaxBodySize less 118. A new
// argument in makeProtobufChunk() must be added to the overhead too.
constexpr std::size_t kMaxChunkSize = kMaxBodySize - kChunkOverhead - kTenderRoom;
// The maximum message size leaves this much for everything but the chunk.
constexpr unsigned kChunkMargin = 100;

// ByteSizeLong() also stores the sizes inside the message, which addTender() relies on when it
// serializes.
std::size_t tenderSize(const NDltTender::DltTender* tender) {
    return tender != nullptr ? tender->ByteSizeLong() : 0;
}

void putLe16(char* at, uint16_t value) {
    at[0] = static_cast<char>(value & 0xff);
    at[1] = static_cast<char>(value >> 8);
}

// Arguments are written low byte first, unlike the header fields, which go high byte first through
// putBe32() and frame().
void putLe32(char* at, uint32_t value) {
    at[0] = static_cast<char>(value & 0xff);
    at[1] = static_cast<char>((value >> 8) & 0xff);
    at[2] = static_cast<char>((value >> 16) & 0xff);
    at[3] = static_cast<char>(value >> 24);
}

void putBe32(char* at, uint32_t value) {
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>((value >> 16) & 0xff);
    at[2] = static_cast<char>((value >> 8) & 0xff);
    at[3] = static_cast<char>(value & 0xff);
}

// Ids fill exactly 4 bytes: "AB" is padded with two zeros and "ABCDE" is cut to "ABCD".
void putId(char* at, const std::string& id) {
    const std::size_t taken = id.size() < 4 ? id.size() : 4;
    std::memcpy(at, id.data(), taken);
    std::memset(at + taken, 0, 4 - taken);
}

}  // namespace

DltRecord::DltRecord(const std::string& ecu, uint32_t timestamp, int level, const std::string& application,
                     const std::string& context) {
    char* at = extend(kArgumentsAt);
    // extend() does not clear what it returns, so the prefix is zeroed here until frame() writes
    // it.
    std::memset(at, 0, kStandardPrefixSize);
    putId(at + kStandardPrefixSize, ecu);
    putBe32(at + kStandardPrefixSize + 4, timestamp);
    at[kMessageInfoAt] = static_cast<char>(setBits(static_cast<uint32_t>(level), 0x01, 4, 4));
    at[kMessageInfoAt + 1] = 0;  // no argument yet
    putId(at + kMessageInfoAt + 2, application);
    putId(at + kMessageInfoAt + 6, context);
}

DltRecord::DltRecord(DltRecord&& other) noexcept
    : m_Heap(std::move(other.m_Heap)), m_Size(other.m_Size), m_Capacity(other.m_Capacity) {
    // A heap buffer changes owner and keeps its address. Inline bytes lie inside the object, so
    // they have to be copied; taking over the pointer would leave it aimed at the other record.
    if (m_Heap) {
        m_Data = m_Heap.get();
    } else {
        std::memcpy(m_Inline, other.m_Inline, m_Size);
    }
    // Leaves the source an empty record on its own inline buffer, not pointing into memory that
    // now belongs to this one.
    other.m_Data = other.m_Inline;
    other.m_Size = 0;
    other.m_Capacity = kInlineSize;
}

// Makes room for n more bytes and answers where they start; the caller must fill them. The next
// call may move the buffer, so the pointer is good only until then. Capacity doubles until it
// fits: with 256 bytes of capacity, 250 used and 600 wanted, it goes to 512 and then 1024.
char* DltRecord::extend(std::size_t n) {
    if (m_Size + n > m_Capacity) {
        std::size_t capacity = m_Capacity * 2;
        while (capacity < m_Size + n) {
            capacity *= 2;
        }
        std::unique_ptr<char[]> heap(new char[capacity]);
        // Copied before m_Heap is replaced, since m_Data may point into the old heap buffer, which
        // the assignment frees.
        std::memcpy(heap.get(), m_Data, m_Size);
        m_Heap = std::move(heap);
        m_Data = m_Heap.get();
        m_Capacity = capacity;
    }
    char* at = m_Data + m_Size;
    m_Size += n;
    return at;
}

void DltRecord::addString(const char* text, std::size_t length) {
    // The length that is stored and the bytes that are copied both use the shortened value, so
    // they cannot disagree.
    const std::size_t saved = savedArgumentLength(length);
    char* at = extend(kLengthArgument + saved);
    putLe32(at, kTypeInfoString);
    putLe16(at + 4, static_cast<uint16_t>(saved));
    std::memcpy(at + kLengthArgument, text, saved);
    counted();
}

void DltRecord::addRaw(const void* data, std::size_t length) {
    const std::size_t saved = savedArgumentLength(length);
    char* at = extend(kLengthArgument + saved);
    putLe32(at, kTypeInfoRaw);
    putLe16(at + 4, static_cast<uint16_t>(saved));
    // An empty argument may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (saved > 0) {
        std::memcpy(at + kLengthArgument, data, saved);
    }
    counted();
}

void DltRecord::addInt32(int32_t value) {
    char* at = extend(kIntegerArgument);
    putLe32(at, kTypeInfoInt32);
    putLe32(at + 4, static_cast<uint32_t>(value));
    counted();
}

void DltRecord::addUint32(uint32_t value) {
    char* at = extend(kIntegerArgument);
    putLe32(at, kTypeInfoUint32);
    putLe32(at + 4, value);
    counted();
}

// The tender must not change between the size call and the serialization, as the cached sizes
// would no longer match its fields. A null tender becomes an empty raw argument after the tag.
void DltRecord::addTender(const NDltTender::DltTender* tender) {
    addUint32(dltTenderTag());
    // Serialized in place: the size is computed once and cached in the tender.
    const std::size_t size = savedArgumentLength(tenderSize(tender));
    char* at = extend(kLengthArgument + size);
    putLe32(at, kTypeInfoRaw);
    putLe16(at + 4, static_cast<uint16_t>(size));
    if (size > 0) {
        tender->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(at + kLengthArgument));
    }
    counted();
}

uint8_t DltRecord::argumentCount() const { return static_cast<uint8_t>(m_Data[kArgumentCountAt]); }

// Writes the prefix with the total size, high byte first: 300 is stored as 0x01 0x2C. The body
// limit is tested before the size is narrowed to 16 bits. Call it after the last argument, because
// a later one would not be in the length.
bool DltRecord::frame(uint8_t counter) {
    if (bodySize() > kMaxBodySize) {
        return false;
    }
    m_Data[0] = static_cast<char>(kSinkHeaderType);
    m_Data[1] = static_cast<char>(counter);
    const uint16_t length = static_cast<uint16_t>(m_Size);
    m_Data[2] = static_cast<char>(length >> 8);
    m_Data[3] = static_cast<char>(length & 0xff);
    return true;
}

namespace {

// A record with the process-wide ids of the logging set-up.
DltRecord startRecord(uint32_t timestamp, int level, const std::string& context) {
    std::string ecu;
    std::string application;
    LogBag::getIds(ecu, application);
    return DltRecord(ecu, timestamp, level, application, context);
}

}  // namespace

DltRecord makeTextRecord(const Anchor& context, const std::string& text, const std::string& argument, int level,
                         uint32_t timestamp, const NDltTender::DltTender* tender) {
    DltRecord record = startRecord(timestamp, level, context.m_Id);
    // Everything but the text itself: with no argument and no tender this is 18 + 6 + 8 + 6 = 38
    // bytes.
    const std::size_t others = kFixedBody + kLengthArgument +
                               (argument.empty() ? 0 : kLengthArgument + argument.size()) + kIntegerArgument +
                               kLengthArgument + tenderSize(tender);
    if (others + text.size() <= kMaxBodySize) {
        record.addString(text);
    } else {
        // Only the text gives way. For 70000 bytes the marker is "...size error:70000", 19 bytes
        // long, and the text keeps kMaxBodySize - others - 19. If the rest leaves no room the text
        // is the marker alone, and frame() still refuses a body that is too big.
        const std::string marker = "...size error:" + std::to_string(text.size());
        const std::size_t room = others + marker.size() < kMaxBodySize ? kMaxBodySize - others - marker.size() : 0;
        record.addString(text.substr(0, room) + marker);
    }
    if (!argument.empty()) {
        record.addString(argument);
    }
    record.addTender(tender);
    return record;
}

// Nothing is shortened to fit the body here, so an oversized announcement is left for frame() to
// refuse.
DltRecord makeAnnouncement(const Anchor& context, uint32_t flags, const std::string& rule, uint32_t timestamp,
                           const NDltTender::DltTender* tender) {
    DltRecord record = startRecord(timestamp, kLevelInfo, "CTXT");
    record.addString(context.m_Name);
    record.addString(context.m_Id);
    record.addInt32(static_cast<int32_t>(flags));
    record.addString(rule);
    record.addTender(tender);
    return record;
}

DltRecord makeProtobufChunk(const Anchor& context, int level, uint32_t typeHash, const char* data, std::size_t size,
                            uint32_t timestamp, const NDltTender::DltTender* tender) {
    DltRecord record = startRecord(timestamp, level, context.m_Id);
    record.addInt32(kProtobufMarker);
    // The hash keeps its bit pattern through the signed type, so a reader has to turn it back to
    // unsigned.
    record.addInt32(static_cast<int32_t>(typeHash));
    record.addRaw(data, size);
    record.addTender(tender);
    return record;
}

std::size_t protobufChunkSize(unsigned containerSize) {
    // The result is used as a divisor and must not be 0, and the subtraction below would wrap for
    // a smaller container. 100 and 101 both give 1; 1000 gives 900.
    if (containerSize <= kChunkMargin) {
        return 1;
    }
    const std::size_t size = containerSize - kChunkMargin;
    return size < kMaxChunkSize ? size : kMaxChunkSize;
}

// Answers false only if serializing fails; a callback that stops the split early still gives true.
// The chunk's data and tender belong to this function, so the callback must be done with them when
// it returns.
bool splitProtobufRecord(const google::protobuf::MessageLite& message, const NDltTender::DltTender* tender,
                         const std::function<bool(const ProtobufChunk&)>& send) {
    const std::string typeName = message.GetTypeName();
    const uint32_t typeHash = strings::hashString(typeName, 0);
    std::string payload;
    try {
        if (!message.SerializePartialToString(&payload)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    const bool compressed = IMessageLogger::compressPayload(payload, 100);

    const std::size_t chunkSize = protobufChunkSize(Context::getLogContainerMaxSize());
    // Rounds up: 2000 bytes in chunks of 900 give 3, of 900, 900 and 200 bytes. An empty payload
    // gives 0 and is sent below as one empty chunk.
    const std::size_t count = (payload.size() + chunkSize - 1) / chunkSize;
    NDltTender::DltTender chunkTender;
    if (tender != nullptr) {
        // The chunk fields are set on a copy, so the caller's tender stays as it was.
        chunkTender = *tender;
    }
    if (compressed) {
        chunkTender.set_compression(NDltTender::DltTender::COMPRESSION_ZLIB);
    }
    // A message that fits one record gets no chunk count, index or message id.
    if (count < 2) {
        send({typeHash, payload.data(), payload.size(), &chunkTender});
        return true;
    }
    // The same id goes into each chunk to tie them together; the clock ticks as seed let two
    // messages of one type get different ids.
    const uint32_t messageId =
        strings::hashString(typeName, static_cast<uint32_t>(os::Clock::current().nowTicks()));
    chunkTender.set_chunk_count(static_cast<uint32_t>(count));
    chunkTender.set_message_id(messageId);
    for (std::size_t i = 0; i < count; ++i) {
        // One tender serves all chunks, and only its index changes, starting at 0.
        chunkTender.set_chunk_index(static_cast<uint32_t>(i));
        const std::size_t at = i * chunkSize;
        const std::size_t size = payload.size() - at < chunkSize ? payload.size() - at : chunkSize;
        if (!send({typeHash, payload.data() + at, size, &chunkTender})) {
            break;
        }
    }
    return true;
}

std::string missingFieldsText(const std::string& typeName) {
    const char* pattern = "Can't serialize message of type \"%1%\" because it is missing required fields";
    return formatOr(pattern, pattern, typeName);
}

std::string serializeFailedText(const std::string& typeName) {
    const char* pattern =
        "try/catch: Serialize message of type \"%1%\" failed - message probably modified concurrently during "
        "serialization";
    return formatOr(pattern, pattern, typeName);
}

}  // namespace ze::base::log
