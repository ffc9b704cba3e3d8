#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <typeinfo>

#include "ipc/IPCDecoder.h"
#include "log/Context.h"
#include "os/Mutex.h"
#include "os/ServerStream.h"

namespace ze::base::ipc {

class IPCDescription;
class IPCEncoder;

// The packets of one connection that a server handles, called by its decoder.
class IIPCServer {
public:
    virtual void onAttach(IPCDecoder& decoder) = 0;
    virtual void onRequest(IPCDecoder& decoder) = 0;

    virtual ~IIPCServer() = default;
};

// The server as its connections and its subclass see it. Sending drops
// what does not encode (the encoder logs why) or what the transport refuses;
// nothing here throws. A connection id reported twice is a broken invariant
// (fatal assertion).
class IIPCServerInterface {
public:
    virtual ~IIPCServerInterface() = default;

    // The subclass answers a request (sendTo with IPCEncoder(decoder)); false
    // makes the server send an empty response instead.
    virtual bool handleRequest(uint32_t clientId, IPCDecoder& decoder) = 0;
    // Answers (responses, attach answers): never dropped by the transport;
    // a connection whose answers pile up is not read until they went out.
    virtual void sendTo(uint32_t clientId, const IPCEncoder& encoder) = 0;
    virtual void sendRaw(uint32_t clientId, const char* data, size_t length) = 0;
    // Told after a connection attached to an event, e.g. to send the current
    // state at once; the result is not used.
    virtual bool onClientAttached(uint32_t clientId, IPCDecoder& decoder) = 0;
    // To every connection attached to the packet's id, once each; a
    // connection whose queue is full misses the event (the transport counts
    // and logs that).
    virtual void broadcast(const IPCEncoder& encoder) = 0;
    virtual void receive(uint32_t clientId, const char* data, size_t length) = 0;
    virtual void onClientConnected(uint32_t clientId) = 0;
    virtual void onClientDisconnected(uint32_t clientId) = 0;
    virtual int getClientCount() = 0;
};

// The state of one connection of a server: its decoder and the events it
// attached to.
class IPCServerClient : public IIPCServer {
public:
    IPCServerClient(const IPCDescription* description, uint32_t clientId, const std::string& serverContextName,
                    IIPCServerInterface* server, uint32_t maxPayloadSize);
    virtual ~IPCServerClient();
    IPCServerClient(const IPCServerClient&) = delete;
    IPCServerClient& operator=(const IPCServerClient&) = delete;

    void onAttach(IPCDecoder& decoder) override;
    void onRequest(IPCDecoder& decoder) override;

    void receive(const char* data, size_t length) { m_Decoder.decode(data, length); }
    bool isAttached(uint32_t eventId) const;
    uint32_t getClientId() const { return m_ClientId; }

private:
    const IPCDescription* m_Description;
    const uint32_t m_ClientId;
    IIPCServerInterface* m_Server;
    log::ContextStandard m_Log;
    IPCDecoder m_Decoder;
    // A set: attaching again is answered again but costs nothing. Read by
    // broadcasts on other threads.
    std::set<uint32_t> m_AttachedIds;
    mutable os::Mutex m_AttachedMutex;
};

// The base of every IPC server: one IPCServerClient per connection, attaches
// answered from the interface's description, requests passed to the
// subclass (and answered with an empty response when it does not), events
// broadcast to the connections that attached to them. Wiring, by the owner:
//
//     auto adapter = os::SocketServerAdapter::create(typeid(*this), port, 100);
//     auto listener = os::SocketStreamServer::create(adapter, &server);
//     server.setStreamSender(listener);
//     ...
//     server.stop();  // stops the listener and its adapter
//
// Every concrete server calls stop() in its own destructor: the transport's
// thread calls the subclass's handleRequest and onClientAttached, and by the
// time this base's destructor runs the subclass is gone.
//
// Connections arrive, end and deliver requests on the transport's thread;
// sendTo and broadcast may be called from any thread. The connection table
// has a lock of its own; nothing outside this class is called while it is
// held, so it nests under any lock the transport holds while reporting.
class IPCStreamServer : public os::IServerStreamReceiver, public IIPCServerInterface {
public:
    // The description is not owned and must outlive the server.
    IPCStreamServer(const IPCDescription* description, const std::type_info& owner);
    ~IPCStreamServer() override;
    IPCStreamServer(const IPCStreamServer&) = delete;
    IPCStreamServer& operator=(const IPCStreamServer&) = delete;

    // Set once; a second call is fatal.
    void setStreamSender(const boost::shared_ptr<os::IServerStreamSender>& sender);
    // The bound of the payload a received frame may declare, for connections
    // arriving afterwards.
    void setMaxPayloadSize(uint32_t size);
    // Ends the transport through the sender and forgets the connections: no
    // callback comes after it returns. From the owner's thread, not from a
    // callback; again does no harm.
    void stop();

    // The receiver side.
    void onReceive(uint32_t clientId, const char* data, size_t length) override;
    // Both the receiver's and the server interface's.
    void onClientConnected(uint32_t clientId) override;
    void onClientDisconnected(uint32_t clientId) override;

    void sendTo(uint32_t clientId, const IPCEncoder& encoder) override;
    void sendRaw(uint32_t clientId, const char* data, size_t length) override;
    void broadcast(const IPCEncoder& encoder) override;
    void receive(uint32_t clientId, const char* data, size_t length) override;
    int getClientCount() override;

    const IPCDescription* getDescription() const { return m_Description; }

protected:
    const IPCDescription* m_Description;
    log::ContextStandard m_Log;

private:
    boost::shared_ptr<IPCServerClient> findClient(uint32_t clientId);

    std::map<uint32_t, boost::shared_ptr<IPCServerClient>> m_Clients;
    uint32_t m_MaxPayloadSize;
    os::Mutex m_ClientsMutex;
    boost::shared_ptr<os::IServerStreamSender> m_StreamSender;
};

}  // namespace ze::base::ipc
