#include "log/LogCallbackStream.h"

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
    if (m_Callback == nullptr) {
        return;
    }
    // A callback that logs comes back here before it has finished with its
    // bytes: each call frames into a buffer of its own.
    (void)withRecord(data, length, false,
                     [this](const char* record, std::size_t size) { m_Callback(record, static_cast<int>(size)); });
}

int LogCallbackStream::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogCallbackStream::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
}

}  // namespace ze::base::log
