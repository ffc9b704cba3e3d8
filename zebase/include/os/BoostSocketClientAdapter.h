#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "os/Clock.h"
#include "os/SocketClientAdapter.h"

namespace ze::base::os {

// The client adapter on Boost.Asio. Its thread resolves the host (a name or
// a numeric address, IPv4 or IPv6), tries the addresses in turn, one attempt
// a second, and after a lost connection starts again a second later.
//
// A write that finds nothing waiting is sent at once from the caller's
// thread (a non-blocking send under the connection's lock); what the socket
// does not take then is copied and left to the adapter's thread, which
// sends all that waits in one write. Frames from several writers never
// interleave and keep their order. Writes accepted and not yet sent are
// bounded; bytes accepted for one connection never reach the next one.
//
// Pauses and the connect time-out run on the clock given at construction.
//
// A connection attempt gives up after kConnectTimeoutMs; stop returns at once
// from any state (connecting, connected or waiting for the next attempt)
// but one: while a host name is being resolved. The system's resolver cannot
// be interrupted, so stop then waits until it answers or gives up (with an
// unresponsive name server, its own time-out). Numeric addresses resolve at
// once.
class BoostSocketClientAdapter : public SocketClientAdapter {
public:
    static constexpr int kDefaultMaxPendingWrites = 5000;
    static constexpr unsigned kConnectTimeoutMs = 5000;
    static constexpr unsigned kRetryPauseMs = 1000;
    static constexpr size_t kReadBufferSize = 2048;

    // The addresses to try for a host, in order, as numeric text
    // ("127.0.0.1", "::1"); empty when the host does not resolve. Empty
    // function: the system's resolver. A seam for tests, which cannot make
    // the system resolve one name to several addresses.
    using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

    // An empty pointer when the construction fails (logged).
    static boost::shared_ptr<SocketClientAdapter> create(const std::type_info& owner, const char* host, uint16_t port,
                                                         int maxPendingWrites, Clock& clock = Clock::current(),
                                                         Resolver resolver = Resolver());

    // Throws boost::system::system_error when the socket cannot be set up.
    BoostSocketClientAdapter(const std::type_info& owner, const std::string& host, uint16_t port, int maxPendingWrites,
                             Clock& clock, Resolver resolver = Resolver());
    ~BoostSocketClientAdapter() override;
    BoostSocketClientAdapter(const BoostSocketClientAdapter&) = delete;
    BoostSocketClientAdapter& operator=(const BoostSocketClientAdapter&) = delete;

    void start() override;
    void stop() override;
    void setListener(SocketClient* listener) override;
    bool isConnected() override;
    bool write(const char* data, size_t length) override;
    bool isStarted() override;

    // The full name of the adapter's log context (also its thread's name).
    const std::string& getName() const;

private:
    struct Impl;
    // Shared with the thread's body and the completions that refer to it.
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ze::base::os
