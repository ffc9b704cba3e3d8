#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "os/SocketServerAdapter.h"

namespace ze::base::os {

// The server adapter on Boost.Asio. Its options come from section "main" of
// the configuration when SocketServerAdapter::create builds it:
//
//   socket_transfer_mode  how a write is carried out (case ignored):
//       "sync"          written completely before write returns (blocking)
//       "async"         at most the queue limit of frames per connection
//                       accepted and not yet sent
//       "async_queue"   (default) the same with one frame more: one in
//                       flight and at most the queue limit waiting behind it
//       "async_thread"  not implemented: fatal
//     any other text logs "Unknown value for socket_transfer_mode: ...".
//     In both asynchronous modes a write that finds nothing waiting on its
//     connection is sent at once from the caller's thread; what the socket
//     does not take then waits, and the event loop sends all that waits in
//     one write. What is written to a connection while the event loop
//     handles a read of it (the answers to the requests in those bytes, and
//     whatever other threads write meanwhile) is gathered and sent in one
//     write once the listener's onReceive has returned. The bytes of one
//     connection go out in the order written, one frame after the other.
//
//     At the bound, write drops the frame (an event a slow reader may
//     miss): counted per connection (getWriteStats) and logged through a
//     limiter. writeAnswer never drops: the answer joins the queue past the
//     bound, and the connection stops reading until its queue has drained
//     below the bound, so that a peer that sends faster than it reads holds
//     back only itself and the memory it ties up stays bounded (the bound
//     plus the answers to one read).
//
//   socket_bind_address   the local address to listen on, numeric IPv4 or
//       IPv6; "127.0.0.1" (loopback only) when not set. "0.0.0.0" listens on
//       every IPv4 address: the servers check no peer, so that is a choice
//       for the deployment to make. An address that does not parse or bind
//       fails the adapter's creation (logged).
//
// Connection ids count up from 0, one per accept, never reused. Every read
// error ends its connection and is reported as a disconnection. After an
// accept error (for instance no descriptor left, which peers can bring about
// by holding connections) the next accept follows kAcceptRetryPauseMs later;
// the errors of one run are logged 1, 2, 4, 8, ... times. That pause runs on
// the options' clock.
class BoostSocketServerAdapter : public SocketServerAdapter {
public:
    enum TransferMode { STM_SYNC = 0, STM_ASYNC = 1, STM_ASYNC_QUEUE = 2, STM_ASYNC_THREAD = 3 };

    static constexpr const char* kBindAddressKey = "socket_bind_address";
    static constexpr const char* kDefaultBindAddress = "127.0.0.1";
    static constexpr const char* kTransferModeKey = "socket_transfer_mode";
    static constexpr size_t kReadBufferSize = 2048;
    static constexpr unsigned kAcceptRetryPauseMs = 100;

    // An empty pointer when the port cannot be bound (logged).
    static boost::shared_ptr<SocketServerAdapter> create(const std::type_info& owner, uint16_t port, int queueLimit,
                                                         const SocketServerOptions& options);

    // Throws boost::system::system_error when the address cannot be bound.
    BoostSocketServerAdapter(const std::type_info& owner, uint16_t port, int queueLimit,
                             const SocketServerOptions& options);
    ~BoostSocketServerAdapter() override;
    BoostSocketServerAdapter(const BoostSocketServerAdapter&) = delete;
    BoostSocketServerAdapter& operator=(const BoostSocketServerAdapter&) = delete;

    void start(SocketServer* listener, bool run) override;
    void run() override;
    void stop() override;
    int getClientCount() override;
    void write(int clientId, const char* data, size_t length) override;
    void writeAnswer(int clientId, const char* data, size_t length) override;
    uint16_t getLocalPort() override;

    // The writes of one connection as they stand.
    struct WriteStats {
        size_t pendingFrames = 0;  // accepted and not yet sent completely
        size_t pendingBytes = 0;   // their bytes still to send
        size_t peakFrames = 0;     // the most pending frames so far
        uint64_t droppedFrames = 0;
        // Writes handed to the socket: each direct send it took bytes of,
        // each blocking write and each write of the event loop.
        uint64_t sends = 0;
        bool readingPaused = false;  // until the pending frames drain
    };
    // False for an unknown connection.
    [[nodiscard]] bool getWriteStats(int clientId, WriteStats& stats);

    TransferMode getTransferMode() const;
    // The full name of the adapter's log context (also its thread's name).
    const std::string& getName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ze::base::os
