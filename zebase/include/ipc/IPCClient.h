#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "ipc/IPCDecoder.h"
#include "log/Context.h"
#include "os/ClientStream.h"

namespace ze::base::ipc {

class EventDescription;
class IPCEncoder;

// The answers and events a client receives, called by its decoder; the
// readers of the decoder give the items.
class IIPCClient {
public:
    virtual void onEvent(IPCDecoder& decoder) = 0;
    virtual void onAttached(IPCDecoder& decoder) = 0;
    virtual void onAttachError(IPCDecoder& decoder) = 0;
    virtual void onEmptyResponse(IPCDecoder& decoder) = 0;
    virtual void onResponse(IPCDecoder& decoder) = 0;

    virtual ~IIPCClient() = default;
};

// What a client offers its users. Sending never blocks and never throws:
// attach and sendRaw answer false when the bytes were refused (not
// connected, too many writes in flight); send drops a frame that does not
// encode (the encoder logs why) or is refused.
class IIPCClientInterface {
public:
    virtual ~IIPCClientInterface() = default;
    virtual bool isConnected() const = 0;
    virtual bool attach(const EventDescription& event) = 0;
    virtual void send(const IPCEncoder& encoder) = 0;
    virtual void receive(const char* data, size_t length) = 0;
    virtual bool sendRaw(const char* data, size_t length) = 0;
};

// The base of every IPC client: the bytes of one connection become the
// IIPCClient callbacks (left to the subclass), and requests, attaches and
// finished frames go out through the stream sender. Wiring, by the owner:
//
//     auto adapter = os::SocketClientAdapter::create(typeid(*this), "127.0.0.1", port);
//     auto listener = boost::make_shared<os::SocketStreamClient>(adapter, &client);
//     client.setStreamSender(listener);
//     adapter->start();
//     ...
//     client.stop();  // stops the adapter
//
// Every concrete client calls stop() in its own destructor: the transport's
// thread calls the subclass's callbacks, and by the time this base's
// destructor runs the subclass is gone.
//
// Callbacks run on the transport's thread; attach, send and sendRaw may be
// called from any thread. Subscriptions end with every connection: attach
// again from an override of onConnected (which then calls this class's).
class IPCStreamClient : public os::IClientStreamReceiver, public IIPCClient, public IIPCClientInterface {
public:
    explicit IPCStreamClient(const std::type_info& owner);
    ~IPCStreamClient() override;
    IPCStreamClient(const IPCStreamClient&) = delete;
    IPCStreamClient& operator=(const IPCStreamClient&) = delete;

    // Set once, before the transport starts; a second call is fatal.
    void setStreamSender(const boost::shared_ptr<os::IClientStreamSender>& sender);
    // The bound of the payload a received frame may declare.
    void setMaxPayloadSize(uint32_t size) { m_Decoder.setMaxPayloadSize(size); }
    // Ends the transport through the sender: no callback comes after it
    // returns. From the owner's thread, not from a callback; again does no
    // harm.
    void stop();

    void onReceive(const char* data, size_t length) override;
    void onConnected() override;
    void onDisconnected() override;

    bool attach(const EventDescription& event) override;
    void send(const IPCEncoder& encoder) override;
    bool isConnected() const override;
    void receive(const char* data, size_t length) override;
    bool sendRaw(const char* data, size_t length) override;

protected:
    log::ContextStandard m_Log;

private:
    IPCDecoder m_Decoder;
    boost::shared_ptr<os::IClientStreamSender> m_StreamSender;
    // Written on the transport's thread, read on any.
    std::atomic<bool> m_Connected{false};
};

}  // namespace ze::base::ipc
