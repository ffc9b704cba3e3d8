#include "log/DltRecord.h"

#include <google/protobuf/message_lite.h>

#include "SafeFormat.h"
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
constexpr std::size_t kArgumentCountAt = kMessageInfoAt + 1;
constexpr std::size_t kArgumentsAt = kArgumentCountAt + 9;

// The body without any argument, and what each argument adds besides its
// value.
constexpr std::size_t kFixedBody = kArgumentsAt - kStandardPrefixSize;
constexpr std::size_t kLengthArgument = 4 + 2;
constexpr std::size_t kIntegerArgument = 4 + 4;

// A chunk record's body besides the chunk and the tender: marker, type hash,
// the chunk's own type and length, the tender tag and the tender's type and
// length; and room for the largest tender the sinks make.
constexpr std::size_t kChunkOverhead = kFixedBody + 3 * kIntegerArgument + 2 * kLengthArgument;
constexpr std::size_t kTenderRoom = 64;
constexpr std::size_t kMaxChunkSize = kMaxBodySize - kChunkOverhead - kTenderRoom;
// The maximum message size leaves this much for everything but the chunk.
constexpr unsigned kChunkMargin = 100;

void bump(std::string& bytes) { bytes[kArgumentCountAt] = static_cast<char>(bytes[kArgumentCountAt] + 1); }

std::size_t tenderSize(const NDltTender::DltTender* tender) {
    return tender != nullptr ? tender->ByteSizeLong() : 0;
}

}  // namespace

DltRecord::DltRecord(const std::string& ecu, uint32_t timestamp, int level, const std::string& application,
                     const std::string& context) {
    m_Bytes.reserve(128);
    m_Bytes.assign(kStandardPrefixSize, '\0');
    appendId(m_Bytes, ecu);
    appendBe32(m_Bytes, timestamp);
    m_Bytes.push_back(static_cast<char>(setBits(static_cast<uint32_t>(level), 0x01, 4, 4)));
    m_Bytes.push_back('\0');
    appendId(m_Bytes, application);
    appendId(m_Bytes, context);
}

void DltRecord::addString(const char* text, std::size_t length) {
    const std::size_t saved = savedArgumentLength(length);
    appendLe32(m_Bytes, kTypeInfoString);
    appendLe16(m_Bytes, static_cast<uint16_t>(saved));
    m_Bytes.append(text, saved);
    bump(m_Bytes);
}

void DltRecord::addRaw(const void* data, std::size_t length) {
    const std::size_t saved = savedArgumentLength(length);
    appendLe32(m_Bytes, kTypeInfoRaw);
    appendLe16(m_Bytes, static_cast<uint16_t>(saved));
    m_Bytes.append(static_cast<const char*>(data), saved);
    bump(m_Bytes);
}

void DltRecord::addInt32(int32_t value) {
    appendLe32(m_Bytes, kTypeInfoInt32);
    appendLe32(m_Bytes, static_cast<uint32_t>(value));
    bump(m_Bytes);
}

void DltRecord::addUint32(uint32_t value) {
    appendLe32(m_Bytes, kTypeInfoUint32);
    appendLe32(m_Bytes, value);
    bump(m_Bytes);
}

void DltRecord::addTender(const NDltTender::DltTender* tender) {
    addUint32(dltTenderTag());
    // Serialized in place: the size is computed once and cached in the tender.
    const std::size_t size = savedArgumentLength(tenderSize(tender));
    appendLe32(m_Bytes, kTypeInfoRaw);
    appendLe16(m_Bytes, static_cast<uint16_t>(size));
    const std::size_t at = m_Bytes.size();
    m_Bytes.resize(at + size);
    if (size > 0) {
        tender->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(&m_Bytes[at]));
    }
    bump(m_Bytes);
}

uint8_t DltRecord::argumentCount() const { return static_cast<uint8_t>(m_Bytes[kArgumentCountAt]); }

bool DltRecord::frame(uint8_t counter) {
    if (bodySize() > kMaxBodySize) {
        return false;
    }
    m_Bytes[0] = static_cast<char>(kSinkHeaderType);
    m_Bytes[1] = static_cast<char>(counter);
    const uint16_t length = static_cast<uint16_t>(m_Bytes.size());
    m_Bytes[2] = static_cast<char>(length >> 8);
    m_Bytes[3] = static_cast<char>(length & 0xff);
    return true;
}

DltRecord makeTextRecord(const Anchor& context, const std::string& text, const std::string& argument, int level,
                         uint32_t timestamp, const NDltTender::DltTender* tender) {
    DltRecord record(LogBag::getEcuId(), timestamp, level, LogBag::getApplicationId(), context.m_Id);
    const std::size_t others = kFixedBody + kLengthArgument +
                               (argument.empty() ? 0 : kLengthArgument + argument.size()) + kIntegerArgument +
                               kLengthArgument + tenderSize(tender);
    if (others + text.size() <= kMaxBodySize) {
        record.addString(text);
    } else {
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

DltRecord makeAnnouncement(const Anchor& context, uint32_t flags, const std::string& rule, uint32_t timestamp,
                           const NDltTender::DltTender* tender) {
    DltRecord record(LogBag::getEcuId(), timestamp, kLevelInfo, LogBag::getApplicationId(), "CTXT");
    record.addString(context.m_Name);
    record.addString(context.m_Id);
    record.addInt32(static_cast<int32_t>(flags));
    record.addString(rule);
    record.addTender(tender);
    return record;
}

DltRecord makeProtobufChunk(const Anchor& context, int level, uint32_t typeHash, const char* data, std::size_t size,
                            uint32_t timestamp, const NDltTender::DltTender* tender) {
    DltRecord record(LogBag::getEcuId(), timestamp, level, LogBag::getApplicationId(), context.m_Id);
    record.addInt32(kProtobufMarker);
    record.addInt32(static_cast<int32_t>(typeHash));
    record.addRaw(data, size);
    record.addTender(tender);
    return record;
}

std::size_t protobufChunkSize(unsigned containerSize) {
    if (containerSize <= kChunkMargin) {
        return 1;
    }
    const std::size_t size = containerSize - kChunkMargin;
    return size < kMaxChunkSize ? size : kMaxChunkSize;
}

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
    const std::size_t count = (payload.size() + chunkSize - 1) / chunkSize;
    NDltTender::DltTender chunkTender;
    if (tender != nullptr) {
        chunkTender = *tender;
    }
    if (compressed) {
        chunkTender.set_compression(NDltTender::DltTender::COMPRESSION_ZLIB);
    }
    if (count < 2) {
        send({typeHash, payload.data(), payload.size(), &chunkTender});
        return true;
    }
    const uint32_t messageId =
        strings::hashString(typeName, static_cast<uint32_t>(os::Clock::current().nowTicks()));
    chunkTender.set_chunk_count(static_cast<uint32_t>(count));
    chunkTender.set_message_id(messageId);
    for (std::size_t i = 0; i < count; ++i) {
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
