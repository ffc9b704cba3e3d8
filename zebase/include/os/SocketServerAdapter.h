#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "os/Mutex.h"

namespace ze::base::os {

class Clock;
class SocketServer;

// How a server adapter is set up. The factory below reads them from section
// "main" of the configuration (keys and meanings in
// BoostSocketServerAdapter.h); an owner may build them itself.
struct SocketServerOptions {
    // The local address to listen on, numeric IPv4 or IPv6.
    std::string bindAddress = "127.0.0.1";
    // How writes are carried out: "sync", "async", "async_queue" or
    // "async_thread" (case ignored); the adapter reports any other text.
    std::string transferMode = "async_queue";
    // The clock of the adapter's pauses; null: Clock::current() at creation.
    Clock* clock = nullptr;

    // The options of section "main" of the process's configuration.
    static SocketServerOptions fromConfiguration();
};

// The server end of TCP connections on one port: accepts any number of
// connections, numbers them, reads from all and writes to any one by id, on
// one event-loop thread of its own.
class SocketServerAdapter {
public:
    virtual ~SocketServerAdapter();

    // Attaches the listener (once; a second start is a fatal assertion),
    // creates the event-loop thread and, when run is set, starts it. Throws
    // boost::system::system_error ("local_endpoint") when the bound address
    // cannot be read back from the socket.
    virtual void start(SocketServer* listener, bool run) = 0;
    // Starts the event-loop thread unless it is started.
    virtual void run() = 0;
    // Closes every connection and ends the thread.
    virtual void stop() = 0;
    virtual int getClientCount() = 0;
    // From any thread; bytes for an unknown connection are dropped, and so
    // are those beyond the connection's queue limit (events, which a slow
    // reader may miss).
    virtual void write(int clientId, const char* data, size_t length) = 0;
    // An answer to what the connection sent: never dropped while the
    // connection lasts; a connection whose answers pile up stops being read
    // until they have gone out.
    virtual void writeAnswer(int clientId, const char* data, size_t length) = 0;
    // The port actually bound (a port of 0 binds a free one).
    virtual uint16_t getLocalPort() = 0;

    // The adapter every component uses, set up from the configuration; an
    // empty pointer when the port cannot be bound (logged). The IPC servers
    // pass a queue limit of 100.
    static boost::shared_ptr<SocketServerAdapter> create(const std::type_info& owner, uint16_t port, int queueLimit);
    static boost::shared_ptr<SocketServerAdapter> create(const std::type_info& owner, uint16_t port, int queueLimit,
                                                         const SocketServerOptions& options);
};

// What a server adapter reports to, on its event-loop thread, one call at a
// time. The listener must outlive the adapter's event loop.
class SocketServer {
public:
    explicit SocketServer(const boost::shared_ptr<SocketServerAdapter>& adapter);
    virtual ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // The bytes are valid during the call only.
    virtual void onReceive(int clientId, const char* data, size_t length) = 0;
    virtual void onClientConnected(int clientId) = 0;
    virtual void onClientDisconnected(int clientId) = 0;
    virtual void stop();

    // For the subclass's own state. The adapter holds no lock while it calls
    // the listener, so this one may be held while writing.
    Mutex& getMutex() { return m_Mutex; }
    bool isStopped() const { return m_Stopped; }
    const boost::shared_ptr<SocketServerAdapter>& getAdapter() const { return m_Adapter; }

protected:
    Mutex m_Mutex;
    boost::shared_ptr<SocketServerAdapter> m_Adapter;
    std::atomic<bool> m_Stopped{false};
};

}  // namespace ze::base::os
