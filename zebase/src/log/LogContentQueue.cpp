#include "log/LogContentQueue.h"

#include "log/LogAssertions.h"

namespace ze::base::log {

LogContentQueue::LogContentQueue(uint32_t capacity) : m_Log(typeid(LogContentQueue)), m_Capacity(capacity) {}

LogContentQueue::~LogContentQueue() = default;

void LogContentQueue::keep(const char* data, int length) {
    if (m_Capacity == 0) {
        ++m_Lost;
        return;
    }
    if (m_Records.size() >= m_Capacity) {
        m_Records.pop_front();
        ++m_Lost;
    }
    m_Records.emplace_back(data, static_cast<std::size_t>(length));
}

void LogContentQueue::write(const char* data, int length) {
    if (data == nullptr || length < 0) {
        return;
    }
    os::MutexLocker lock(m_Mutex);
    if (m_LogStream != nullptr && m_LogStream->isConnected()) {
        // A stream that has just connected asks for the backlog a moment
        // later: until that hand-over is through, what others log joins the
        // end of the backlog instead of overtaking it. Only the summary line
        // of the hand-over itself, logged on the handing thread, goes ahead.
        const bool handingOver = m_Flushing || !m_Records.empty();
        if (!handingOver || (m_Flushing && pthread_equal(m_FlushingThread, pthread_self()))) {
            m_LogStream->write(data, length);
            return;
        }
    }
    keep(data, length);
}

int LogContentQueue::getQueuedCount() {
    os::MutexLocker lock(m_Mutex);
    return static_cast<int>(m_Records.size());
}

void LogContentQueue::flushQueue() {
    std::size_t saved = 0;
    uint32_t lost = 0;
    {
        os::MutexLocker lock(m_Mutex);
        saved = m_Records.size();
        lost = m_Lost;
        m_Flushing = true;
        m_FlushingThread = pthread_self();
    }
    // Outside the mutex: the line travels the ordinary logging path, which
    // takes the logging lock first and may end in this queue.
    m_Log.debug("Queue saved:%zu lost:%u", saved, lost);
    os::MutexLocker lock(m_Mutex);
    m_Flushing = false;
    drain();
}

void LogContentQueue::writeQueued(const char* data, int length) {
    if (data == nullptr || length < 0) {
        return;
    }
    os::MutexLocker lock(m_Mutex);
    if (m_LogStream == nullptr) {
        keep(data, length);
        return;
    }
    m_LogStream->writeQueued(data, length);
}

void LogContentQueue::drain() {
    os::MutexLocker lock(m_Mutex);
    ZE_ASSERT_FATAL(m_LogStream != 0);
    while (!m_Records.empty()) {
        // Taken off first: a stream that logs while it writes may reach this
        // queue again.
        const std::string record = std::move(m_Records.front());
        m_Records.pop_front();
        m_LogStream->writeQueued(record.data(), static_cast<int>(record.size()));
    }
    m_Lost = 0;
}

void LogContentQueue::setStream(ILogStream* stream) {
    os::MutexLocker lock(m_Mutex);
    m_LogStream = stream;
}

void LogContentQueue::detachStream(ILogStream* stream) {
    os::MutexLocker lock(m_Mutex);
    if (m_LogStream == stream) {
        m_LogStream = nullptr;
    }
}

void LogContentQueue::handOverBacklog() {
    bool waiting = false;
    {
        os::MutexLocker lock(m_Mutex);
        waiting = !m_Records.empty() || m_Lost != 0;
    }
    if (waiting) {
        flushQueue();
    }
}

uint32_t LogContentQueue::getLostCount() const {
    os::MutexLocker lock(m_Mutex);
    return m_Lost;
}

}  // namespace ze::base::log
