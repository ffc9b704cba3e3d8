/*
 * Sends log records through a socket client and counts those that are lost. Live records go out at
 * once through write, while backlog records are gathered into batches by writeQueued. Losses on
 * both paths only raise an atomic counter, which the connect and disconnect callbacks turn into a
 * single warning. A new connection also starts the handover of the queue's backlog.
 */
#include "logging/LogSocketClient.h"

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
        // The adapter is shared and may outlive this stream, so it must not keep a pointer to it.
        m_Adapter->setListener(nullptr);
    }
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

// A missing adapter counts as a failed send, so write adds the record to the dropped ones.
bool LogSocketClient::send(const char* data, std::size_t size) { return m_Adapter && m_Adapter->write(data, size); }

void LogSocketClient::flushBatch() {
    m_Dropped.fetch_add(m_Batch.flush([this](const char* d, std::size_t n) { return send(d, n); }));
}

void LogSocketClient::write(const char* data, int length) {
    // Records still in the batch are older than this one and go first.
    flushBatch();
    (void)withRecord(data, length, m_WithStorageHeader, [this](const char* record, std::size_t size) {
        if (!send(record, size)) {
            m_Dropped.fetch_add(1);
        }
    });
}

void LogSocketClient::writeQueued(const char* data, int length) {
    (void)withRecord(data, length, m_WithStorageHeader, [this](const char* record, std::size_t size) {
        m_Dropped.fetch_add(m_Batch.add(record, size, [this](const char* d, std::size_t n) { return send(d, n); }));
    });
}

int LogSocketClient::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogSocketClient::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
    // The handover can end with a partly filled batch; without this flush its last records would
    // wait for the next write.
    flushBatch();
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
