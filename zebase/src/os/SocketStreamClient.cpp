/*
 * Links a client adapter to a stream receiver: adapter events go to the receiver, and send goes to
 * the adapter. Both may be null, and calls then do nothing or return false.
 */
#include "os/SocketStreamClient.h"

namespace ze::base::os {

SocketStreamClient::SocketStreamClient(const boost::shared_ptr<SocketClientAdapter>& adapter,
                                       IClientStreamReceiver* receiver)
    : SocketClient(adapter), m_Receiver(receiver) {
    // An adapter that connected before this listener was set has already reported it, so the
    // receiver is told here.
    if (m_Adapter && m_Adapter->isConnected() && m_Receiver != nullptr) {
        m_Receiver->onConnected();
    }
}

SocketStreamClient::~SocketStreamClient() {
    // After this no call of the adapter reaches the half-destroyed listener.
    if (m_Adapter) {
        m_Adapter->setListener(nullptr);
    }
}

void SocketStreamClient::onReceive(const char* data, size_t length) {
    if (m_Receiver != nullptr) {
        m_Receiver->onReceive(data, length);
    }
}

void SocketStreamClient::onConnected() {
    if (m_Receiver != nullptr) {
        m_Receiver->onConnected();
    }
}

void SocketStreamClient::onDisconnected() {
    if (m_Receiver != nullptr) {
        m_Receiver->onDisconnected();
    }
}

bool SocketStreamClient::send(const char* data, size_t length) {
    return m_Adapter ? m_Adapter->write(data, length) : false;
}

void SocketStreamClient::stop() {
    if (!m_Adapter) {
        return;
    }
    // Stopped first, so that the receiver still hears of the disconnection.
    if (m_Adapter->isStarted()) {
        m_Adapter->stop();
    }
    // From here on the adapter has no listener, so later events no longer reach the receiver.
    m_Adapter->setListener(nullptr);
}

}  // namespace ze::base::os
