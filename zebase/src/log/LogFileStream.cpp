/*
 * Writes log records to a binary file that is emptied on opening. The constructor ties the stream
 * to the queue, write frames a body through LogStream::writeRecord, and the destructor detaches
 * from the queue while m_File still exists.
 */
#include "log/LogFileStream.h"

namespace ze::base::log {

LogFileStream::LogFileStream(const boost::shared_ptr<LogContentQueue>& queue, const std::string& path,
                             bool withStorageHeader, os::Clock& clock)
    : LogStream(clock),
      m_Log(typeid(LogFileStream)),
      m_Queue(queue),
      m_File(path, std::ios::out | std::ios::binary | std::ios::trunc),
      m_WithStorageHeader(withStorageHeader) {
    // Attached only now that the stream is whole: another thread's record
    // may reach it at once.
    if (m_Queue) {
        m_Queue->setStream(this);
        m_Queue->handOverBacklog();
    }
}

LogFileStream::~LogFileStream() {
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

void LogFileStream::write(const char* data, int length) {
    // A failed open throws nothing here; the records are then dropped silently.
    if (!m_File.is_open()) {
        return;
    }
    writeRecord(data, length, m_File, m_WithStorageHeader);
}

int LogFileStream::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogFileStream::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
}

}  // namespace ze::base::log
