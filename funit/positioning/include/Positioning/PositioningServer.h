#pragma once

// PositioningServer: the server side of the positioning service
// (PositioningIPCDescription), embedded in the positioning worker. It hands
// every request whose items are all there, decode and are finite to the
// worker (IPositioningService) and sends no reply; any other request (an
// unknown id, an item missing, short, undecodable or not finite) is not
// handled, and the base layer answers it with an empty response. A client
// attaching to "eventPosResult" makes the worker publish at its next step;
// sendPosResult sends a result to every client attached to it.
//
// Threads: requests and attaches arrive on the transport's thread;
// sendPosResult and getClientCount may be called from any thread (the
// worker's step). The worker pointer is fixed at construction; an owner
// that embeds the server calls stop() first in its own destructor, before
// the state the service operations touch goes.
//
// Failure path: listen answers false (the adapter logs why) when the port
// cannot be opened; bad frames are dropped by the base layer's decoder
// without ending the connection's neighbours.
//
// Example:
//   PositioningServer server(&worker);
//   if (!server.listen(port)) { /* "- ABORT!" */ }
//   server.sendPosResult(result);

#include <atomic>
#include <cstdint>

#include "Positioning/IPositioningService.h"
#include "ipc/IPCServer.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

class PositioningServer final : public ze::base::ipc::IPCStreamServer {
public:
    // The queue limit of every connection of the service's adapter.
    static constexpr int kQueueLimit = 100;

    // The service may be null: requests are then read and dropped.
    explicit PositioningServer(IPositioningService* service);
    // Stops the transport: no request reaches the service after it.
    ~PositioningServer() override;

    // Opens the port (0: a free one) on the configured bind address
    // (section "main", "socket_bind_address", loopback by default) and
    // serves it. Once per server.
    [[nodiscard]] bool listen(uint16_t port);
    // The port bound by listen, 0 before.
    uint16_t getPort() const { return m_Port.load(); }

    void sendPosResult(const Positioning::PosResult& result);

    bool handleRequest(uint32_t clientId, ze::base::ipc::IPCDecoder& decoder) override;
    bool onClientAttached(uint32_t clientId, ze::base::ipc::IPCDecoder& decoder) override;

private:
    // Which request a packet is, read and passed on; false: not handled.
    bool dispatch(ze::base::ipc::IPCDecoder& decoder);
    // A request whose one item is the operation's message.
    template <class Message>
    bool forward(ze::base::ipc::IPCDecoder& decoder, void (IPositioningService::*operation)(const Message&));

    ze::base::log::ContextStandard m_ServerLog;
    IPositioningService* const m_Service;
    std::atomic<uint16_t> m_Port{0};
    ze::base::log::LimitExponentially m_RefusedLimiter;
};

}  // namespace ze::funit::positioning
