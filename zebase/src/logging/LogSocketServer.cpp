#include "logging/LogSocketServer.h"

#include <algorithm>

namespace ze::base::log {

LogSocketServer::LogSocketServer(const boost::shared_ptr<LogContentQueue>& queue,
                                 const boost::shared_ptr<os::SocketServerAdapter>& adapter, bool withStorageHeader,
                                 os::Clock& clock)
    : LogStream(clock),
      os::SocketServer(adapter),
      m_Log(typeid(LogSocketServer)),
      m_Queue(queue),
      m_WithStorageHeader(withStorageHeader) {
    if (m_Queue) {
        m_Queue->setStream(this);
    }
}

LogSocketServer::~LogSocketServer() {
    if (m_Adapter) {
        m_Adapter->stop();
    }
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

bool LogSocketServer::isConnected() {
    os::MutexLocker lock(m_Mutex);
    return m_HasClients;
}

void LogSocketServer::write(const char* data, int length) {
    if (isConnected()) {
        writeQueued(data, length);
    }
}

int LogSocketServer::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void LogSocketServer::writeQueued(const char* data, int length) {
    if (!m_Adapter) {
        return;
    }
    // Framed before the lock (the counter advances once per record), then
    // the same bytes to every client.
    std::string record;
    if (!buildRecord(data, length, m_WithStorageHeader, record)) {
        return;
    }
    os::MutexLocker lock(m_Mutex);
    for (const int client : m_Clients) {
        m_Adapter->write(client, record.data(), record.size());
    }
}

void LogSocketServer::onReceive(int /*clientId*/, const char* /*data*/, std::size_t /*length*/) {}

void LogSocketServer::onClientConnected(int clientId) {
    bool first = false;
    {
        os::MutexLocker lock(m_Mutex);
        first = m_Clients.empty();
        m_Clients.push_back(clientId);
        // Connected before the backlog is asked for: a record written while
        // the queue hands it over then reaches this client as well, instead
        // of staying in the queue until some later client comes.
        m_HasClients = true;
    }
    if (!first) {
        m_Log.warning("Connected as companion logger, previous log output done to first logger only");
    } else if (m_Queue) {
        m_Queue->flushQueue();
    }
}

void LogSocketServer::onClientDisconnected(int clientId) {
    os::MutexLocker lock(m_Mutex);
    m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), clientId), m_Clients.end());
    m_HasClients = !m_Clients.empty();
}

}  // namespace ze::base::log
