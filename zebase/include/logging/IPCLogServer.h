#pragma once

// IPCLogServer: takes in the log records that IPC log clients of other
// processes send ("LogMessage", LogMessageInterface) and writes each, byte
// for byte, into this process's content queue, so that its own log stream
// frames and writes them (with its own counter and storage header). Any
// other request is answered with an empty response; a taken record with
// nothing.
//
// Whoever reaches the port can write into this process's log: the server
// adapter listens on the loopback address unless section "main", key
// "socket_bind_address" says otherwise.
//
// Threads: requests arrive on the server adapter's event loop; the queue
// locks. Records of several clients are written in the order they arrive.
//
// Example:
//   auto adapter = os::SocketServerAdapter::create(typeid(Logger), port, 100);
//   auto server = boost::make_shared<IPCLogServer>(queue);
//   auto channel = os::SocketStreamServer::create(adapter, server.get());
//   server->setStreamSender(channel);

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

#include "ipc/IPCServer.h"

namespace ze::base::log {

class LogContentQueue;

class IPCLogServerBase : public ipc::IPCStreamServer {
public:
    IPCLogServerBase();
    ~IPCLogServerBase() override;

    // One record as it arrived.
    virtual void onLogMessage(const std::vector<char>& bytes) = 0;

    // A readable "LogMessage" goes to onLogMessage (true: no answer); false
    // for anything else (the base answers with an empty response).
    bool handleRequest(uint32_t clientId, ipc::IPCDecoder& decoder) override;
    bool onClientAttached(uint32_t clientId, ipc::IPCDecoder& decoder) override;
};

class IPCLogServer : public IPCLogServerBase {
public:
    // Nothing is attached to the queue.
    explicit IPCLogServer(const boost::shared_ptr<LogContentQueue>& queue);
    // Stops the transport: no request reaches a server that is gone.
    ~IPCLogServer() override;

    void onLogMessage(const std::vector<char>& bytes) override;

private:
    boost::shared_ptr<LogContentQueue> m_Queue;
};

}  // namespace ze::base::log
