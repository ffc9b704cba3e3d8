/*
 * Client end of a framed byte stream. Received bytes go into the decoder, which calls back into
 * this object for complete packets, and outgoing frames go to the stream sender. Until a sender is
 * set, sending answers false. The connected flag just records the last connect or disconnect
 * callback and does not hold back sending.
 */
#include "ipc/IPCClient.h"

#include <string_view>

#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "log/LogAssertions.h"

namespace ze::base::ipc {

IPCStreamClient::IPCStreamClient(const std::type_info& owner)
    : m_Log(owner, "IPCStreamClient"), m_Decoder(nullptr, this) {
    m_Log.debug("Start");
}

IPCStreamClient::~IPCStreamClient() {
    // Too late for the subclass, which has stopped already; the members here
    // are still safe.
    stop();
    m_StreamSender.reset();
}

void IPCStreamClient::stop() {
    // A client that never got a sender can still be stopped and destroyed.
    if (m_StreamSender) {
        m_StreamSender->stop();
    }
}

void IPCStreamClient::setStreamSender(const boost::shared_ptr<os::IClientStreamSender>& sender) {
    ZE_ASSERT_FATAL(!m_StreamSender);
    m_StreamSender = sender;
}

void IPCStreamClient::onReceive(const char* data, size_t length) { m_Decoder.decode(data, length); }

void IPCStreamClient::receive(const char* data, size_t length) { m_Decoder.decode(data, length); }

void IPCStreamClient::onConnected() { m_Connected = true; }

void IPCStreamClient::onDisconnected() { m_Connected = false; }

bool IPCStreamClient::isConnected() const { return m_Connected; }

bool IPCStreamClient::attach(const EventDescription& event) {
    m_Log.debug("attach %s", event.getName().c_str());
    const IPCEncoder encoder(event.getId(), IPC::Packet::NATURE_ATTACH, 0);
    // The frame is a view into the encoder's buffer, so the encoder must live until sendRaw
    // returns.
    std::string_view frame;
    if (!encoder.encodeInPlace(frame)) {
        return false;
    }
    return sendRaw(frame.data(), frame.size());
}

void IPCStreamClient::send(const IPCEncoder& encoder) {
    // The encoder's own buffer goes to the socket: no copy.
    std::string_view frame;
    if (encoder.encodeInPlace(frame)) {
        sendRaw(frame.data(), frame.size());
    }
}

bool IPCStreamClient::sendRaw(const char* data, size_t length) {
    return m_StreamSender ? m_StreamSender->send(data, length) : false;
}

}  // namespace ze::base::ipc
