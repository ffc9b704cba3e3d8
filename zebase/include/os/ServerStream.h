#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::base::os {

// What the server end of byte streams is told, per connection id: bytes as
// they arrive (valid only during the call), arrivals and ends. All calls come
// from the transport's one event-loop thread, never concurrently.
class IServerStreamReceiver {
public:
    virtual void onReceive(uint32_t clientId, const char* data, size_t length) = 0;
    virtual void onClientConnected(uint32_t clientId) = 0;
    virtual void onClientDisconnected(uint32_t clientId) = 0;

    virtual ~IServerStreamReceiver() = default;
};

// How the server end writes to one connection, from any thread. Bytes for
// an unknown or closed connection are dropped; so are those of send beyond
// the transport's queue limit (events, which a slow reader may miss).
class IServerStreamSender {
public:
    virtual ~IServerStreamSender() = default;
    virtual void send(uint32_t clientId, const char* data, size_t length) = 0;
    // An answer to what the connection sent: never dropped while it lasts
    // (the transport stops reading a connection whose answers pile up
    // instead). A sender without that distinction sends it as any bytes.
    virtual void sendAnswer(uint32_t clientId, const char* data, size_t length) { send(clientId, data, length); }
    // Ends the transport: once it returns, the receiver is called no more and
    // nothing is sent. Not from one of the receiver's calls.
    virtual void stop() = 0;
};

}  // namespace ze::base::os
