#include "ipc/IPCServer.h"

#include <boost/make_shared.hpp>

#include <string_view>
#include <vector>

#include "basics/Fatal.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"

namespace ze::base::ipc {

IPCServerClient::IPCServerClient(const IPCDescription* description, uint32_t clientId,
                                 const std::string& serverContextName, IIPCServerInterface* server,
                                 uint32_t maxPayloadSize)
    : m_Description(description),
      m_ClientId(clientId),
      m_Server(server),
      m_Log(serverContextName.c_str(), log::kDefaultMask, "IPCServerClient"),
      m_Decoder(this, nullptr) {
    m_Decoder.setMaxPayloadSize(maxPayloadSize);
}

IPCServerClient::~IPCServerClient() = default;

void IPCServerClient::onAttach(IPCDecoder& decoder) {
    const uint32_t eventId = decoder.getPacket().id();
    const EventDescription* event = m_Description != nullptr ? m_Description->findEvent(eventId) : nullptr;
    if (event == nullptr) {
        m_Log.debug("Client %x attachError %x", m_ClientId, eventId);
        m_Server->sendTo(m_ClientId, IPCEncoder(eventId, IPC::Packet::NATURE_ATTACH_ERROR, 0));
        return;
    }
    {
        os::MutexLocker lock(m_AttachedMutex);
        m_AttachedIds.insert(eventId);
    }
    m_Log.debug("Client %x attached %s:%x", m_ClientId, event->getName().c_str(), eventId);
    m_Server->sendTo(m_ClientId, IPCEncoder(eventId, IPC::Packet::NATURE_ATTACHED, 0));
    m_Server->onClientAttached(m_ClientId, decoder);
}

void IPCServerClient::onRequest(IPCDecoder& decoder) {
    if (m_Server->handleRequest(m_ClientId, decoder)) {
        return;
    }
    m_Server->sendTo(m_ClientId, IPCEncoder(decoder.getPacket().id(), IPC::Packet::NATURE_EMPTY_RESPONSE,
                                            decoder.getPacket().session()));
}

bool IPCServerClient::isAttached(uint32_t eventId) const {
    os::MutexLocker lock(m_AttachedMutex);
    return m_AttachedIds.count(eventId) != 0;
}

IPCStreamServer::IPCStreamServer(const IPCDescription* description, const std::type_info& owner)
    : m_Description(description),
      m_Log(owner, "IPCStreamServer"),
      m_MaxPayloadSize(IPCDecoder::kDefaultMaxPayloadSize) {}

IPCStreamServer::~IPCStreamServer() {
    // Too late for the subclass, which has stopped already; the members here
    // are still safe.
    stop();
    // Released outside the lock: the last reference to the listener stops
    // its adapter, whose thread may be waiting for the lock.
    std::map<uint32_t, boost::shared_ptr<IPCServerClient>> clients;
    boost::shared_ptr<os::IServerStreamSender> sender;
    {
        os::MutexLocker lock(m_ClientsMutex);
        clients.swap(m_Clients);
        sender.swap(m_StreamSender);
    }
}

void IPCStreamServer::stop() {
    boost::shared_ptr<os::IServerStreamSender> sender;
    {
        os::MutexLocker lock(m_ClientsMutex);
        sender = m_StreamSender;
    }
    // Without the lock: the transport's thread, joined here, may need it.
    if (sender) {
        sender->stop();
    }
    // The transport reports no ends when it stops.
    std::map<uint32_t, boost::shared_ptr<IPCServerClient>> clients;
    os::MutexLocker lock(m_ClientsMutex);
    clients.swap(m_Clients);
}

void IPCStreamServer::setStreamSender(const boost::shared_ptr<os::IServerStreamSender>& sender) {
    bool wasSet = false;
    {
        os::MutexLocker lock(m_ClientsMutex);
        wasSet = static_cast<bool>(m_StreamSender);
        if (!wasSet) {
            m_StreamSender = sender;
        }
    }
    // Reported outside the lock, as everything that logs.
    ZE_ASSERT_FATAL_AS(!wasSet, "!m_StreamSender");
}

void IPCStreamServer::setMaxPayloadSize(uint32_t size) {
    os::MutexLocker lock(m_ClientsMutex);
    m_MaxPayloadSize = size;
}

void IPCStreamServer::onReceive(uint32_t clientId, const char* data, size_t length) { receive(clientId, data, length); }

void IPCStreamServer::onClientConnected(uint32_t clientId) {
    uint32_t maxPayloadSize = 0;
    {
        os::MutexLocker lock(m_ClientsMutex);
        maxPayloadSize = m_MaxPayloadSize;
    }
    // Built and logged outside the lock: a log sink may itself be an IPC
    // server that broadcasts under the logging lock.
    auto client = boost::make_shared<IPCServerClient>(m_Description, clientId, m_Log.getName(), this, maxPayloadSize);
    bool known = false;
    size_t count = 0;
    {
        os::MutexLocker lock(m_ClientsMutex);
        const auto it = m_Clients.find(clientId);
        known = it != m_Clients.end();
        if (!known) {
            m_Clients.emplace(clientId, client);
        }
        count = known ? m_Clients.size() + 1 : m_Clients.size();
    }
    m_Log.debug("Client %x connected (%d)", clientId, static_cast<int>(count));
    ZE_ASSERT_FATAL_AS(!known, "it == m_Clients.end()");
}

void IPCStreamServer::onClientDisconnected(uint32_t clientId) {
    boost::shared_ptr<IPCServerClient> gone;
    size_t count = 0;
    {
        os::MutexLocker lock(m_ClientsMutex);
        count = m_Clients.size();
        const auto it = m_Clients.find(clientId);
        if (it != m_Clients.end()) {
            gone = it->second;
            m_Clients.erase(it);
        }
    }
    m_Log.debug("Client %x disconnected (%d)", clientId, static_cast<int>(count));
    // The entry ends here, with its subscriptions and any partly received
    // frame.
}

boost::shared_ptr<IPCServerClient> IPCStreamServer::findClient(uint32_t clientId) {
    os::MutexLocker lock(m_ClientsMutex);
    const auto it = m_Clients.find(clientId);
    return it == m_Clients.end() ? boost::shared_ptr<IPCServerClient>() : it->second;
}

void IPCStreamServer::receive(uint32_t clientId, const char* data, size_t length) {
    // Decoded without the lock: the requests it delivers send answers.
    const boost::shared_ptr<IPCServerClient> client = findClient(clientId);
    if (client) {
        client->receive(data, length);
    }
}

void IPCStreamServer::sendTo(uint32_t clientId, const IPCEncoder& encoder) {
    // The encoder's own buffer goes to the socket: no copy.
    std::string_view frame;
    if (encoder.encodeInPlace(frame)) {
        sendRaw(clientId, frame.data(), frame.size());
    }
}

void IPCStreamServer::sendRaw(uint32_t clientId, const char* data, size_t length) {
    boost::shared_ptr<os::IServerStreamSender> sender;
    {
        os::MutexLocker lock(m_ClientsMutex);
        sender = m_StreamSender;
    }
    if (sender) {
        sender->sendAnswer(clientId, data, length);
    }
}

void IPCStreamServer::broadcast(const IPCEncoder& encoder) {
    std::string_view frame;
    if (!encoder.encodeInPlace(frame)) {
        return;
    }
    const uint32_t eventId = encoder.getId();
    std::vector<uint32_t> targets;
    boost::shared_ptr<os::IServerStreamSender> sender;
    {
        os::MutexLocker lock(m_ClientsMutex);
        sender = m_StreamSender;
        for (const auto& entry : m_Clients) {
            if (entry.second->isAttached(eventId)) {
                targets.push_back(entry.first);
            }
        }
    }
    if (!sender) {
        return;
    }
    // A connection that ends meanwhile is unknown to the sender, which then
    // drops its bytes.
    for (uint32_t clientId : targets) {
        sender->send(clientId, frame.data(), frame.size());
    }
}

int IPCStreamServer::getClientCount() {
    os::MutexLocker lock(m_ClientsMutex);
    return static_cast<int>(m_Clients.size());
}

}  // namespace ze::base::ipc
