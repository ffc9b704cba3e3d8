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
//       "async"         handed to the event loop; at most the queue limit of
//                       writes per connection accepted and not yet sent
//       "async_queue"   (default) handed to the event loop; one write in
//                       flight per connection and at most the queue limit
//                       waiting behind it
//       "async_thread"  not implemented: fatal
//     any other text logs "Unknown value for socket_transfer_mode: ..." and
//     gives "async_queue". Writes over a limit are dropped silently; the
//     bytes of one connection always go out in the order written, one frame
//     after the other.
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
    uint16_t getLocalPort() override;

    TransferMode getTransferMode() const;
    // The full name of the adapter's log context (also its thread's name).
    const std::string& getName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ze::base::os
