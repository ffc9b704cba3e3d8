#pragma once

// DltRecord: one DLT verbose message as the DLT sinks build it, and the
// record kinds every DLT sink sends (text records, context announcements,
// protobuf chunks) with the split of a protobuf record into chunks.
//
// A record holds the complete message without storage header: four bytes
// for header type, counter and length, then the body (ECU id, timestamp,
// extended header, arguments). The stream sink hands the body to its stream,
// which frames it with its own counter; the daemon sink frames it in place.
// The bytes are those of Header::write, built without streams or per-argument
// objects because every log record of the process passes here.
//
// Threads: records are local values; the functions keep no state and may
// run on any number of threads at once.
//
// Example:
//   DltRecord record = makeTextRecord(*anchor, "hi", "", kLevelInfo, timestamp, &tender);
//   stream.write(record.body(), static_cast<int>(record.bodySize()));
//   // or, as a whole message:
//   if (record.frame(counter)) { send(record.message(), record.messageSize()); }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/Anchor.h"

namespace google::protobuf {
class MessageLite;
}
namespace NDltTender {
class DltTender;
}

namespace ze::base::log {

// Opens every protobuf record; a signed 32-bit argument (54 4f 52 50).
constexpr int32_t kProtobufMarker = 0x50524F54;
// Header type, counter and the 16-bit length in front of every body.
constexpr std::size_t kStandardPrefixSize = 4;
// The longest body the 16-bit length can frame.
constexpr std::size_t kMaxBodySize = 65535 - kStandardPrefixSize;

class DltRecord {
public:
    // The body up to the arguments: ECU id, timestamp (0.1 ms, big-endian),
    // message info of a verbose log at level, argument count, application
    // and context ids (each cut or NUL-padded to four bytes).
    DltRecord(const std::string& ecu, uint32_t timestamp, int level, const std::string& application,
              const std::string& context);
    DltRecord(DltRecord&& other) noexcept;
    DltRecord(const DltRecord&) = delete;
    DltRecord& operator=(const DltRecord&) = delete;
    DltRecord& operator=(DltRecord&&) = delete;

    // One argument each; strings and raws longer than 65535 bytes are cut.
    void addString(const char* text, std::size_t length);
    void addString(const std::string& text) { addString(text.data(), text.size()); }
    void addRaw(const void* data, std::size_t length);
    void addInt32(int32_t value);
    void addUint32(uint32_t value);
    // The tender tag and the serialized tender (an empty one for null).
    void addTender(const NDltTender::DltTender* tender);

    const char* body() const { return m_Data + kStandardPrefixSize; }
    std::size_t bodySize() const { return m_Size - kStandardPrefixSize; }
    uint8_t argumentCount() const;

    // Fills in header type 0x15, counter and length: message() is then the
    // whole message. False, and nothing filled in, when the body is longer
    // than kMaxBodySize.
    [[nodiscard]] bool frame(uint8_t counter);
    const char* message() const { return m_Data; }
    std::size_t messageSize() const { return m_Size; }

private:
    // Room for n more bytes; answers where they go.
    char* extend(std::size_t n);
    // Where the argument count lies: behind prefix, ECU id, timestamp and
    // message info.
    static constexpr std::size_t kArgumentCountAt = kStandardPrefixSize + 9;
    void counted() { ++m_Data[kArgumentCountAt]; }

    // A short record, the common case, needs no allocation.
    static constexpr std::size_t kInlineSize = 256;
    char m_Inline[kInlineSize];
    std::unique_ptr<char[]> m_Heap;
    char* m_Data = m_Inline;
    std::size_t m_Size = 0;
    std::size_t m_Capacity = kInlineSize;
};

// The process-wide ids of the logging set-up go into every record. A text
// too long for one message is cut to fit and marked "...size error:" with its
// full length.
DltRecord makeTextRecord(const Anchor& context, const std::string& text, const std::string& argument, int level,
                         uint32_t timestamp, const NDltTender::DltTender* tender);
// On "CTXT" at INFO: name, id, flags (signed 32 bits), rule text, tender.
DltRecord makeAnnouncement(const Anchor& context, uint32_t flags, const std::string& rule, uint32_t timestamp,
                           const NDltTender::DltTender* tender);
// Marker, type hash (signed 32 bits), the chunk bytes, tender.
DltRecord makeProtobufChunk(const Anchor& context, int level, uint32_t typeHash, const char* data, std::size_t size,
                            uint32_t timestamp, const NDltTender::DltTender* tender);

// The bytes of a protobuf record that go into one message: the maximum
// message size less 100, and never so many that the message outgrows its
// 16-bit length (nor fewer than one).
std::size_t protobufChunkSize(unsigned containerSize);

// One chunk of a protobuf record: its bytes and the tender it travels with.
struct ProtobufChunk {
    uint32_t typeHash;
    const char* data;
    std::size_t size;
    const NDltTender::DltTender* tender;
};

// The steps every DLT sink takes with a protobuf message: type hash,
// serialization (partial: whether required fields are set is the caller's
// check), compression, and the split into chunks of protobufChunkSize of the
// current maximum message size; a split record's tenders carry chunk count,
// index and one message id. Calls send for each chunk in order (once for an
// empty message) until it answers false. False when the message could not be
// serialized; nothing was sent then.
[[nodiscard]] bool splitProtobufRecord(const google::protobuf::MessageLite& message,
                                       const NDltTender::DltTender* tender,
                                       const std::function<bool(const ProtobufChunk&)>& send);

// The texts that stand in for a protobuf record that cannot go out.
std::string missingFieldsText(const std::string& typeName);
std::string serializeFailedText(const std::string& typeName);
// Such a text goes out at WARN, or at the record's level when more severe.
inline int lowerToWarn(int level) { return level > 3 ? 3 : level; }

}  // namespace ze::base::log
