#include "log/LogCallbackStream.h"

#include <string>

namespace ze::base::log {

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
    // A buffer of this call's own: a callback that logs comes back here
    // before it has finished with its bytes.
    std::string record;
    if (m_Callback != nullptr && buildRecord(data, length, false, record)) {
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
