/*
 * Writes DLT record bodies to an ILogStream. The public methods check that there is a stream and a
 * context, have the DltRecord functions build the record, and pass it to send(). No lock is taken
 * here, so calls from several threads reach the stream unserialized.
 */
#include "log/DltStreamLogger.h"

#include <google/protobuf/message_lite.h>

#include "log/Context.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/ILogStream.h"

namespace ze::base::log {

namespace {

uint32_t now() { return static_cast<uint32_t>(Context::getTimestamp()); }

}  // namespace

DltStreamLogger::DltStreamLogger(const boost::shared_ptr<ILogStream>& stream) : m_Stream(stream) {}

// Writes the body without the standard prefix, so frame() is not needed and no message counter is
// kept. The callers pass temporary records, whose bytes are gone once the call returns. m_Stream
// must not be null here; the public methods test it.
void DltStreamLogger::send(const DltRecord& record) {
    m_Stream->write(record.body(), static_cast<int>(record.bodySize()));
}

void DltStreamLogger::registerApplication(const boost::shared_ptr<Anchor>&, int, int) {}

// False means that there was no stream or no context; the result of the write itself is not looked
// at.
bool DltStreamLogger::registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                      const std::string& description, uint32_t timestamp,
                                      NDltTender::DltTender* tender) {
    if (!m_Stream || !context) {
        return false;
    }
    send(makeAnnouncement(*context, flags, description, timestamp, tender));
    return true;
}

void DltStreamLogger::logText(const boost::shared_ptr<Anchor>& context, const std::string& text,
                              const std::string& argument, int level, uint32_t timestamp,
                              NDltTender::DltTender* tender) {
    if (!m_Stream || !context) {
        return;
    }
    send(makeTextRecord(*context, text, argument, level, timestamp, tender));
}

void DltStreamLogger::logMessage(const boost::shared_ptr<Anchor>& context, int level,
                                 const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) {
    if (!m_Stream || !context) {
        return;
    }
    // Tested first because splitProtobufRecord() would serialize a message with missing required
    // fields without complaint.
    if (!message.IsInitialized()) {
        logText(context, missingFieldsText(message.GetTypeName()), std::string(), lowerToWarn(level), now(), tender);
        return;
    }
    const bool serialized = splitProtobufRecord(message, tender, [&](const ProtobufChunk& chunk) {
        // Each chunk is stamped with its own time, so the parts of one message may differ in
        // timestamp.
        send(makeProtobufChunk(*context, level, chunk.typeHash, chunk.data, chunk.size, now(), chunk.tender));
        return true;
    });
    if (!serialized) {
        logText(context, serializeFailedText(message.GetTypeName()), std::string(), lowerToWarn(level), now(),
                tender);
    }
}

void DltStreamLogger::logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes,
                                int level, uint32_t timestamp, NDltTender::DltTender* tender) {
    if (!m_Stream || !context) {
        return;
    }
    // Sent as one record whatever its size; only logMessage() splits.
    send(makeProtobufChunk(*context, level, typeHash, bytes.data(), bytes.size(), timestamp, tender));
}

}  // namespace ze::base::log
