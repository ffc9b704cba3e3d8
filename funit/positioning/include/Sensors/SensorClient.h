#pragma once

// SensorClient: the client of the sensor service (SensorIPCDescription). It
// connects to host and port, attaches to "eventSensor" on every connection,
// and hands each received sample to its receiver (the positioning worker):
// of a Positioning.SensorData only the first present field, in the order
// angular velocity, odometer, GNSS, acceleration, magnetic field, barometer,
// temperature, CAN, installation position, external speed, control, (a
// calibration: dropped), u-blox ADR information, clamps, seats, lights,
// wipers, fuel, steering, environment. A message holding none of them is
// logged ("ERROR! received unknown message").
//
// A refused attach is asked again at once, then after 1 s, 2 s, 4 s, ...
// up to kMaxRetryDelayMs between attempts, timed on the clock given; a
// confirmed attach or a new connection starts the sequence again. The
// transport reconnects by itself, every second after a failure or a loss.
//
// Threads: the transport's thread delivers samples and connection changes;
// a thread of the client's own ("SensorRetry") waits for the delayed
// attaches. The receiver is called on the transport's thread only. Stopping
// (the destructor) ends the transport first, then the retry thread.
//
// Failure path: a transport that cannot be built is a fatal stop after the
// "- ABORT!" line and one second's pause (a required socket); an unreachable
// service is retried for ever.
//
// Example:
//   SensorClient client(section.getString("host", ""), port, &worker);

#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "Sensors/ISensorResult.h"
#include "ipc/IPCClient.h"
#include "log/Context.h"
#include "os/Clock.h"
#include "positioning/Positioning.pb.h"

namespace ze::base::os {
class IThread;
}

namespace ze::funit::positioning {

class SensorClient final : public ze::base::ipc::IPCStreamClient {
public:
    static constexpr uint64_t kFirstRetryDelayMs = 1000;
    static constexpr uint64_t kMaxRetryDelayMs = 30000;

    // Starts connecting at once. The receiver may be null (samples are then
    // dropped); it is not owned and must outlive the client.
    SensorClient(const std::string& host, uint16_t port, ISensorResult* receiver,
                 ze::base::os::Clock& clock = ze::base::os::Clock::current());
    ~SensorClient() override;

    // One received sample, dispatched as described above.
    void eventSensor(const Positioning::SensorData& data);

    // The transport's side.
    void onConnected() override;
    void onDisconnected() override;
    void onEvent(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttached(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttachError(ze::base::ipc::IPCDecoder& decoder) override;
    void onEmptyResponse(ze::base::ipc::IPCDecoder& decoder) override;
    void onResponse(ze::base::ipc::IPCDecoder& decoder) override;

private:
    // Forgets a scheduled attach and starts the refusal sequence again.
    void resetRetries();
    // One turn of the retry thread: waits for the next scheduled attach and
    // sends it; false once stopping.
    bool runRetry();
    void stopRetry();

    ze::base::log::ContextStandard m_ClientLog;
    ISensorResult* const m_Receiver;
    ze::base::os::Clock& m_Clock;

    // The delayed attaches; guarded by m_RetryMutex.
    std::mutex m_RetryMutex;
    std::condition_variable m_RetryWake;
    // 0: the next refusal is asked again at once; else the pause before the
    // attach that follows it.
    uint64_t m_RetryDelayMs = 0;
    bool m_RetryScheduled = false;
    uint64_t m_RetryAtTicks = 0;
    bool m_RetryStopping = false;
    boost::shared_ptr<ze::base::os::IThread> m_RetryThread;
};

}  // namespace ze::funit::positioning
