#include "log/LogSocketClient.h"

namespace ze::base::log {

LogSocketClient::LogSocketClient(const boost::shared_ptr<LogContentQueue>& queue,
                                 const boost::shared_ptr<os::SocketClientAdapter>& adapter, bool withStorageHeader,
                                 os::Clock& clock)
    : LogStream(clock),
      os::SocketClient(adapter),
      m_Log(typeid(LogSocketClient)),
      m_Queue(queue),
      m_WithStorageHeader(withStorageHeader) {
    if (m_Queue) {
        m_Queue->setStream(this);
    }
}

LogSocketClient::~LogSocketClient() {
    // The adapter's thread calls into this stream: it ends first.
    if (m_Adapter) {
        if (m_Adapter->isStarted()) {
            m_Adapter->stop();
        }
        m_Adapter->setListener(nullptr);
    }
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

void LogSocketClient::write(const char* data, int length) {
    if (!m_Adapter) {
        return;
    }
    (void)withRecord(data, length, m_WithStorageHeader, [this](const char* record, std::size_t size) {
        if (!m_Adapter->write(record, size)) {
            m_Dropped.fetch_add(1);
        }
    });
}

int LogSocketClient::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogSocketClient::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
}

void LogSocketClient::onReceive(const char* /*data*/, std::size_t /*length*/) {}

void LogSocketClient::reportDropped() {
    // Here, on the adapter's thread, rather than where the drop happens:
    // there the queue's mutex is held, and logging would take the logging
    // lock after it.
    const uint32_t dropped = m_Dropped.exchange(0);
    if (dropped != 0) {
        m_Log.warning("%u records dropped: the connection did not take them in time", dropped);
    }
}

void LogSocketClient::onConnected() {
    m_Connected = true;
    reportDropped();
    flushQueue();
}

void LogSocketClient::onDisconnected() {
    m_Connected = false;
    reportDropped();
}

}  // namespace ze::base::log
