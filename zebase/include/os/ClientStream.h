#pragma once

#include <cstddef>

namespace ze::base::os {

// What one end of a client byte stream is told: bytes as they arrive (valid
// only during the call) and the connection's changes, all on the transport's
// one thread, never concurrently.
class IClientStreamReceiver {
public:
    virtual void onReceive(const char* data, size_t length) = 0;
    virtual void onConnected() = 0;
    virtual void onDisconnected() = 0;

    virtual ~IClientStreamReceiver() = default;
};

// How a client end writes to its stream, from any thread. False when the
// bytes were refused (not connected, too many writes in flight); they are
// then dropped.
class IClientStreamSender {
public:
    virtual ~IClientStreamSender() = default;
    virtual bool send(const char* data, size_t length) = 0;
    // Ends the transport: once it returns, the receiver is called no more.
    // Not from one of the receiver's calls.
    virtual void stop() = 0;
};

}  // namespace ze::base::os
