#pragma once

// FakeSensorService: the sensor service as tests need it, an IPC server on
// a loopback port speaking the sensor service's description. It confirms
// every attach to "eventSensor" (or, made so, refuses every attach) and
// broadcasts whatever Positioning.SensorData it is given to the clients
// attached, so that a test, or a replay of a recorded drive, feeds a sensor
// client sample by sample. It notes each attach answer with the time of the
// clock given. Needs the positioning library (link
// ze_testsupport_positioning).
//
// Threads: the server runs on its transport's thread; every operation may be
// called from any thread.
//
// Example:
//   ze::test::FakeSensorService service;
//   SensorClient client("127.0.0.1", service.port(), &receiver);
//   ASSERT_TRUE(service.waitForAttachAnswers(1));
//   service.broadcast(sample);

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "os/Clock.h"
#include "positioning/Positioning.pb.h"

namespace ze::base::os {
class SocketStreamServer;
}

namespace ze::test {

class FakeSensorService {
public:
    enum class Attach { Confirm, Refuse };
    // Both kinds of answer, in the order given.
    struct AttachAnswer {
        bool confirmed;
        uint64_t atMs;  // on the clock
    };

    // Port 0: a free one. When the port cannot be bound, listening() is false.
    explicit FakeSensorService(uint16_t port = 0, Attach attach = Attach::Confirm,
                               ze::base::os::Clock& clock = ze::base::os::Clock::current());
    ~FakeSensorService();
    FakeSensorService(const FakeSensorService&) = delete;
    FakeSensorService& operator=(const FakeSensorService&) = delete;

    bool listening() const { return static_cast<bool>(m_Listener); }
    uint16_t port() const { return m_Port; }

    // The sample as "eventSensor" to every client attached.
    void broadcast(const Positioning::SensorData& sample);

    std::vector<AttachAnswer> attachAnswers() const;
    // Waits (real time) until that many attaches have been answered.
    [[nodiscard]] bool waitForAttachAnswers(size_t count) const;
    int clientCount() const;
    // Waits (real time) until the server counts that many connections.
    [[nodiscard]] bool clientsAt(int count) const;

private:
    class Server;
    std::unique_ptr<Server> m_Server;
    boost::shared_ptr<ze::base::os::SocketStreamServer> m_Listener;
    uint16_t m_Port = 0;
};

}  // namespace ze::test
