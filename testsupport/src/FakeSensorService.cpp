/*
 * Plays a sensor service that either confirms or refuses its clients, broadcasts the samples a
 * test gives it and notes when each attach was answered. Confirming or refusing is settled at
 * construction by the description handed to the server, not by a check at attach time. Attach
 * answers pass through the sendTo override, which stamps them with the given clock before they go
 * out. Tests read these notes as copies under a mutex or poll for them.
 */
#include "test/FakeSensorService.h"

#include <boost/make_shared.hpp>

#include <mutex>

#include "Sensors/SensorIPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamServer.h"
#include "test/WaitFor.h"

namespace ze::test {

using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCDescription;
using ze::base::ipc::IPCEncoder;
using ze::funit::positioning::SensorIPCDescription;

namespace {

// No event at all: the base layer refuses every attach.
const IPCDescription& refusingDescription() {
    // Created on first use and never deleted, so the pointer the server keeps stays valid even
    // while other statics are being destroyed.
    static const IPCDescription* const s_Description = new IPCDescription();
    return *s_Description;
}

}  // namespace

class FakeSensorService::Server : public ze::base::ipc::IPCStreamServer {
public:
    Server(const IPCDescription& description, ze::base::os::Clock& clock)
        : IPCStreamServer(&description, typeid(FakeSensorService)), m_Clock(clock) {}
    // Has to stop here, while the members used by sendTo still exist.
    ~Server() override { stop(); }

    // Requests are turned down in both modes; samples go out by broadcast alone.
    bool handleRequest(uint32_t, IPCDecoder&) override { return false; }
    bool onClientAttached(uint32_t, IPCDecoder&) override { return true; }

    // The base answers attaches through here: noted before they leave, so
    // that a client that has its answer finds it noted.
    void sendTo(uint32_t clientId, const IPCEncoder& encoder) override {
        const IPC::Packet::Nature nature = encoder.getPacket().nature();
        if (nature == IPC::Packet::NATURE_ATTACHED || nature == IPC::Packet::NATURE_ATTACH_ERROR) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The clock is read under the lock, so the entries stand in the order in which their
            // times were taken.
            m_Answers.push_back({nature == IPC::Packet::NATURE_ATTACHED, m_Clock.nowMs()});
        }
        // Outside the lock, so that a slow send does not hold up answers().
        IPCStreamServer::sendTo(clientId, encoder);
    }

    std::vector<AttachAnswer> answers() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Answers;
    }

private:
    // Held by reference: the clock has to outlive the service.
    ze::base::os::Clock& m_Clock;
    mutable std::mutex m_Mutex;
    std::vector<AttachAnswer> m_Answers;
};

// The cast gives both arms one type, so the server receives the address of the description itself
// and not of a copy. Without an adapter the constructor stops early, with m_Port and m_Listener
// left as they were.
FakeSensorService::FakeSensorService(uint16_t port, Attach attach, ze::base::os::Clock& clock)
    : m_Server(std::make_unique<Server>(attach == Attach::Confirm ? static_cast<const IPCDescription&>(
                                                                        SensorIPCDescription::instance())
                                                                  : refusingDescription(),
                                        clock)) {
    const auto adapter = ze::base::os::SocketServerAdapter::create(typeid(FakeSensorService), port, 100);
    if (!adapter) {
        return;
    }
    m_Port = adapter->getLocalPort();
    // The sender first: what the server answers before it would be lost.
    m_Listener = boost::make_shared<ze::base::os::SocketStreamServer>(adapter, m_Server.get());
    m_Server->setStreamSender(m_Listener);
    adapter->start(m_Listener.get(), true);
}

FakeSensorService::~FakeSensorService() { m_Server->stop(); }

// Encoded with the real sensor description in both modes, even when the server itself runs on the
// refusing one.
void FakeSensorService::broadcast(const Positioning::SensorData& sample) {
    IPCEncoder event(SensorIPCDescription::instance().m_EventSensor);
    event.addMessage(sample);
    m_Server->broadcast(event);
}

std::vector<FakeSensorService::AttachAnswer> FakeSensorService::attachAnswers() const { return m_Server->answers(); }

// Refusals count as well as confirmations, from the start of the service on.
bool FakeSensorService::waitForAttachAnswers(size_t count) const {
    return waitFor([&] { return m_Server->answers().size() >= count; });
}

int FakeSensorService::clientCount() const { return m_Server->getClientCount(); }

bool FakeSensorService::clientsAt(int count) const {
    return waitFor([&] { return m_Server->getClientCount() == count; });
}

}  // namespace ze::test
