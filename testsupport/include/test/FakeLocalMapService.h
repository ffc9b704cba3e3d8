#pragma once

// FakeLocalMapService: a local-map service as tests need it, an IPC server
// on a loopback port speaking the local-map service's description and
// answering from a MapStore (test/LocalMapFakes.h): the ids in the box of
// the radius, the elements asked for that it holds, the off-map flag and
// the fingerprint, each under the request's session. It keeps every request
// it received. Needs the positioning library (link
// ze_testsupport_positioning).
//
// Threads: the server answers on its transport's thread; every operation
// may be called from any thread.
//
// Example:
//   ze::test::MapStore store;
//   ze::test::FakeLocalMapService service(store);
//   auto client = boost::make_shared<LocalMapClient>();
//   ASSERT_TRUE(client->connect("127.0.0.1", service.port()));

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "test/LocalMapFakes.h"

namespace ze::base::os {
class SocketStreamServer;
}

namespace ze::test {

class FakeLocalMapService {
public:
    // One request as it arrived.
    struct Request {
        uint32_t id = 0;
        uint32_t session = 0;
        uint32_t itemCount = 0;
        double longitude = 0.0;  // of the position, where the request has one
        double latitude = 0.0;
        float altitude = 0.0f;
        uint32_t radius = 0;  // where the request has one
        size_t ids = 0;       // ids asked for
    };

    // Port 0: a free one. When the port cannot be bound, listening() is false.
    explicit FakeLocalMapService(MapStore& store, uint16_t port = 0);
    ~FakeLocalMapService();
    FakeLocalMapService(const FakeLocalMapService&) = delete;
    FakeLocalMapService& operator=(const FakeLocalMapService&) = delete;

    bool listening() const { return static_cast<bool>(m_Listener); }
    uint16_t port() const { return m_Port; }

    std::vector<Request> requests() const;
    std::vector<Request> requestsOf(uint32_t id) const;
    // Waits (real time) until that many requests of the id have come.
    [[nodiscard]] bool waitForRequests(uint32_t id, size_t count) const;
    int clientCount() const;
    [[nodiscard]] bool clientsAt(int count) const;

private:
    class Server;
    std::unique_ptr<Server> m_Server;
    boost::shared_ptr<ze::base::os::SocketStreamServer> m_Listener;
    uint16_t m_Port = 0;
};

}  // namespace ze::test
