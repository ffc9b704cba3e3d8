#pragma once

// LogSocketServer: a log stream to every client of a TCP server adapter.
// The first client to connect gets the backlog of the content queue (after
// its "Queue saved" line) and everything after; a client that connects
// while another is connected (a companion) gets only what is logged from
// then on, starting with a warning that says so. While no client is
// connected, records wait in the queue again.
//
// Anyone who can reach the port reads every record: the adapter listens on
// the loopback address unless section "main", key "socket_bind_address"
// says otherwise.
//
// Threads: records come from the content queue under its mutex; connection
// events from the adapter's event loop. The client list is guarded by the
// server base's mutex, taken after the queue's and never held while asking
// the queue for anything. Each record is framed once (counter included)
// and the same bytes go to every client.
//
// Example:
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   auto adapter = os::SocketServerAdapter::create(typeid(Logger), 3490, 11000);
//   auto stream = boost::make_shared<LogSocketServer>(queue, adapter, false);
//   adapter->start(stream.get(), true);

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "log/Context.h"
#include "log/LogContentQueue.h"
#include "log/LogStream.h"
#include "os/SocketServerAdapter.h"

namespace ze::base::log {

class LogSocketServer : public LogStream, public os::SocketServer {
public:
    // Attaches itself to the queue; the owner starts the adapter with this
    // stream as its listener.
    LogSocketServer(const boost::shared_ptr<LogContentQueue>& queue,
                    const boost::shared_ptr<os::SocketServerAdapter>& adapter, bool withStorageHeader,
                    os::Clock& clock = os::Clock::current());
    // Stops the adapter first, so that its loop never calls a stream that is
    // gone.
    ~LogSocketServer() override;

    bool isConnected() override;
    void write(const char* data, int length) override;
    int getQueuedCount() override;
    // Nothing: a first client's arrival asks for the backlog.
    void flushQueue() override {}
    void writeQueued(const char* data, int length) override;

    void onReceive(int clientId, const char* data, std::size_t length) override;
    void onClientConnected(int clientId) override;
    void onClientDisconnected(int clientId) override;

private:
    ContextStandard m_Log;
    boost::shared_ptr<LogContentQueue> m_Queue;
    // In the order they connected; guarded by the base's mutex.
    std::vector<int> m_Clients;
    const bool m_WithStorageHeader;
    bool m_HasClients = false;
};

}  // namespace ze::base::log
