#include "log/LogCallbackStream.h"

#include <cstring>
#include <string>

#include "log/DltRecord.h"

namespace ze::base::log {

namespace {

constexpr std::size_t kShortRecord = 512;

}  // namespace

LogCallbackStream::LogCallbackStream(const boost::shared_ptr<LogContentQueue>& queue, LogCallback callback,
                                     os::Clock& clock)
    : LogStream(clock), m_Log(typeid(LogCallbackStream)), m_Queue(queue), m_Callback(callback) {
    if (m_Queue) {
        m_Queue->setStream(this);
        m_Queue->handOverBacklog();
    }
}

LogCallbackStream::~LogCallbackStream() {
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

void LogCallbackStream::write(const char* data, int length) {
    if (m_Callback == nullptr) {
        return;
    }
    // A buffer of this call's own (a callback that logs comes back here
    // before it has finished with its bytes), on the stack when short.
    char buffer[kShortRecord];
    if (length >= 0 && static_cast<std::size_t>(length) <= kShortRecord - kStandardPrefixSize) {
        const std::size_t prefix = framePrefix(length, false, buffer);
        if (prefix != 0) {
            std::memcpy(buffer + prefix, data, static_cast<std::size_t>(length));
            m_Callback(buffer, static_cast<int>(prefix) + length);
        }
        return;
    }
    std::string record;
    if (buildRecord(data, length, false, record)) {
        m_Callback(record.data(), static_cast<int>(record.size()));
    }
}

int LogCallbackStream::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogCallbackStream::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
}

}  // namespace ze::base::log
