#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace ze::base::os {

class SocketClient;

// The client end of a TCP connection to one host and port. Once started it
// connects, reads and reconnects every second on a thread of its own for as
// long as it runs; bytes and connection changes go to one listener, writes
// come from any thread.
class SocketClientAdapter {
public:
    virtual ~SocketClientAdapter();

    // Starts the connection thread; starting a started adapter is a fatal
    // assertion. An adapter may be started again after stop. Connection
    // failures are logged (through limiters) and retried, never thrown.
    virtual void start() = 0;
    // Ends the connection and the thread; stopping an adapter that is not
    // started is a fatal assertion.
    virtual void stop() = 0;
    // The one listener; null detaches it (no call reaches it after this
    // returns).
    virtual void setListener(SocketClient* listener) = 0;
    virtual bool isConnected() = 0;
    // Queues the bytes for sending, in order; false (bytes dropped) while not
    // connected or when the bound of writes in flight is reached.
    virtual bool write(const char* data, size_t length) = 0;
    // Started and not stopped since.
    virtual bool isStarted() = 0;

    // The adapter every component uses: at most 5000 writes in flight. An
    // empty pointer when it cannot be built (logged).
    static boost::shared_ptr<SocketClientAdapter> create(const std::type_info& owner, const char* host, uint16_t port);
};

// What a client adapter reports to, all on its thread, one call at a time.
// Registers itself with the adapter it is given.
class SocketClient {
public:
    explicit SocketClient(const boost::shared_ptr<SocketClientAdapter>& adapter);
    virtual ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // The bytes are valid during the call only.
    virtual void onReceive(const char* data, size_t length) = 0;
    virtual void onConnected() = 0;
    virtual void onDisconnected() = 0;

    const boost::shared_ptr<SocketClientAdapter>& getAdapter() const { return m_Adapter; }

protected:
    boost::shared_ptr<SocketClientAdapter> m_Adapter;
};

}  // namespace ze::base::os
