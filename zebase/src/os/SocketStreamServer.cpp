/*
 * Links a server adapter to a stream receiver. create builds the server and starts the adapter
 * with it as listener; client events then go to the receiver, and send and sendAnswer go back
 * through the adapter. After stop, received data and outgoing writes are dropped.
 */
#include "os/SocketStreamServer.h"

#include <boost/make_shared.hpp>

namespace ze::base::os {

boost::shared_ptr<SocketStreamServer> SocketStreamServer::create(const boost::shared_ptr<SocketServerAdapter>& adapter,
                                                                 IServerStreamReceiver* receiver) {
    if (!adapter) {
        return boost::shared_ptr<SocketStreamServer>();
    }
    const auto listener = boost::make_shared<SocketStreamServer>(adapter, receiver);
    // The adapter gets a plain pointer that does not keep the server alive, hence the stop in the
    // destructor.
    adapter->start(listener.get(), true);
    return listener;
}

SocketStreamServer::SocketStreamServer(const boost::shared_ptr<SocketServerAdapter>& adapter,
                                       IServerStreamReceiver* receiver)
    : SocketServer(adapter), m_Receiver(receiver) {}

SocketStreamServer::~SocketStreamServer() {
    if (m_Adapter) {
        m_Adapter->stop();
    }
}

void SocketStreamServer::onReceive(int clientId, const char* data, size_t length) {
    if (!m_Stopped && m_Receiver != nullptr) {
        m_Receiver->onReceive(static_cast<uint32_t>(clientId), data, length);
    }
}

void SocketStreamServer::onClientConnected(int clientId) {
    // Not guarded by m_Stopped, unlike onReceive, so connection changes are still passed on during
    // and after a stop.
    if (m_Receiver != nullptr) {
        m_Receiver->onClientConnected(static_cast<uint32_t>(clientId));
    }
}

void SocketStreamServer::onClientDisconnected(int clientId) {
    if (m_Receiver != nullptr) {
        m_Receiver->onClientDisconnected(static_cast<uint32_t>(clientId));
    }
}

void SocketStreamServer::stop() {
    // Set before the adapter stops, so data that arrives meanwhile is already dropped.
    m_Stopped = true;
    if (m_Adapter) {
        m_Adapter->stop();
    }
}

void SocketStreamServer::send(uint32_t clientId, const char* data, size_t length) {
    if (m_Stopped || !m_Adapter) {
        return;
    }
    m_Adapter->write(static_cast<int>(clientId), data, length);
}

void SocketStreamServer::sendAnswer(uint32_t clientId, const char* data, size_t length) {
    if (m_Stopped || !m_Adapter) {
        return;
    }
    m_Adapter->writeAnswer(static_cast<int>(clientId), data, length);
}

}  // namespace ze::base::os
