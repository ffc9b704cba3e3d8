#pragma once

// MpdConfiguration: how the virtual-file manager (MpdManager.h) reaches its
// consumers and the virtual-file services of other processes on this
// machine. Its owner publishes it as a pointer conjunction, filled before
// the manager is assigned; the manager reads it once, at assign.
//
// Threads: filled on the deployment's thread, read there.
//
// Example:
//   MpdConfiguration configuration;
//   configuration.serverPort = 32098;   // consumers connect here (loopback unless "socket_bind_address")
//   configuration.proxyPorts = {32100}; // another process's service, over 127.0.0.1

#include <cstdint>
#include <vector>

namespace ze::mgr::mpd {

struct MpdConfiguration {
    static constexpr uint32_t kDefaultRequestTimeoutMs = 30000;

    // TCP port of the consumer server; 0: no server.
    uint16_t serverPort = 0;
    // One proxy per port, asked in this order for paths this process does
    // not serve.
    std::vector<uint16_t> proxyPorts;
    // How long a request may wait for its provider or proxies before it is
    // answered with status 2, on the manager's clock; 0: without end.
    uint32_t requestTimeoutMs = kDefaultRequestTimeoutMs;
};

}  // namespace ze::mgr::mpd
