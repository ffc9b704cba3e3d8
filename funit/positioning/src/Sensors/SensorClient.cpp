/*
 * Receives sensor samples from a server over a socket and hands each one to the matching setter of
 * an ISensorResult. The transport's thread drives it: once connected, it attaches to the sensor
 * event, and from then on onEvent() decodes the samples and eventSensor() distributes them. If the
 * server refuses the attach, a second thread repeats it after growing delays. Both threads share
 * the retry state, which m_RetryMutex guards. The retry thread must therefore start before the
 * transport and stop after it.
 */
#include "Sensors/SensorClient.h"

#include <boost/make_shared.hpp>

#include <algorithm>

#include "Sensors/SensorIPCDescription.h"
#include "basics/Fatal.h"
#include "ipc/IPCDecoder.h"
#include "os/BoostSocketClientAdapter.h"
#include "os/IThread.h"
#include "os/SocketStreamClient.h"
#include "os/Timer.h"

namespace ze::funit::positioning {

using ze::base::ipc::IPCDecoder;

namespace {

// Fatal and errors only until a level rule says more: a sample stream is
// noisy.
constexpr unsigned kSensorClientMask = 3336;

const ze::base::ipc::EventDescription& sensorEvent() { return SensorIPCDescription::instance().m_EventSensor; }

}  // namespace

// The receiver is a plain pointer that must outlive this object. It may be null, in which case the
// samples are dropped.
SensorClient::SensorClient(const std::string& host, uint16_t port, ISensorResult* receiver,
                           ze::base::os::Clock& clock)
    : IPCStreamClient(typeid(SensorClient)),
      m_ClientLog("ze::funit::positioning::SensorClient", kSensorClientMask),
      m_Receiver(receiver),
      m_Clock(clock) {
    m_ClientLog.debug("Start SensorClient");
    m_RetryThread = ze::base::os::IThread::create("SensorRetry", clock);
    // Started before there is a connection, so that a refused attach finds a thread waiting for
    // its schedule.
    m_RetryThread->start([this] { return runRetry(); }, [this] { stopRetry(); });

    const boost::shared_ptr<ze::base::os::SocketClientAdapter> adapter =
        ze::base::os::BoostSocketClientAdapter::create(typeid(SensorClient), host.c_str(), port,
                                                       ze::base::os::BoostSocketClientAdapter::kDefaultMaxPendingWrites,
                                                       clock);
    if (!adapter) {
        m_ClientLog.error("ERROR opening sensors SocketClientAdapter %s:%d - ABORT!", host.c_str(),
                          static_cast<int>(port));
        clock.sleepForMs(1000);
        ZE_ASSERT_FATAL_AS(adapter, "m_SocketClientAdapter != 0");
    }
    setStreamSender(boost::make_shared<ze::base::os::SocketStreamClient>(adapter, this));
    // Last: from here on the transport's thread calls this object.
    adapter->start();
}

SensorClient::~SensorClient() {
    // No callback after the transport has stopped, so nothing schedules an
    // attach while the retry thread ends.
    stop();
    m_RetryThread->stop();
}

// ------------------------------------------------------------------ dispatch

void SensorClient::eventSensor(const Positioning::SensorData& data) {
    if (m_Receiver == nullptr) {
        return;
    }
    ISensorResult& r = *m_Receiver;
    // One call per sample: the first kind found in this order wins, and anything else the sample
    // might hold is not passed on.
    if (data.has_angular_velocity()) {
        r.setAngularVelocity(data.angular_velocity());
    } else if (data.has_odometer()) {
        r.setOdometer(data.odometer());
    } else if (data.has_gps()) {
        r.setGps(data.gps());
    } else if (data.has_acceleration()) {
        r.setAcceleration(data.acceleration());
    } else if (data.has_magnetic_field()) {
        r.setMagneticField(data.magnetic_field());
    } else if (data.has_barometer()) {
        r.setBarometer(data.barometer());
    } else if (data.has_temperatur()) {
        r.setTemperatur(data.temperatur());
    } else if (data.has_can()) {
        r.setCan(data.can());
    } else if (data.has_installation_position()) {
        r.setInstallationPosition(data.installation_position());
    } else if (data.has_ext_speed()) {
        r.setExtSpeed(data.ext_speed());
    } else if (data.has_control()) {
        r.setControl(data.control());
    } else if (data.has_calibration()) {
        // A calibration is no sample: dropped, whatever follows it.
    } else if (data.has_ublox_adr_info()) {
        r.setUBloxADRInfo(data.ublox_adr_info());
    } else if (data.has_clamps()) {
        r.setClamps(data.clamps());
    } else if (data.has_seats()) {
        r.setSeats(data.seats());
    } else if (data.has_lights()) {
        r.setLights(data.lights());
    } else if (data.has_wipers()) {
        r.setWipers(data.wipers());
    } else if (data.has_fuel()) {
        r.setFuel(data.fuel());
    } else if (data.has_steering()) {
        r.setSteering(data.steering());
    } else if (data.has_environment()) {
        r.setEnvironment(data.environment());
    } else {
        m_ClientLog.error("ERROR! received unknown message");
    }
}

// ------------------------------------------------------------------ transport

void SensorClient::onConnected() {
    // Drops a retry left over from an earlier connection, which would otherwise attach a second
    // time on this one.
    resetRetries();
    m_ClientLog.debug("Connected to server, attach events");
    // A false result means that the request could not be sent, and it is tried once more right
    // away. A refusal by the server arrives later, in onAttachError(). The base class hears of the
    // connection only after a request has gone out.
    if (attach(sensorEvent())) {
        IPCStreamClient::onConnected();
        return;
    }
    m_ClientLog.error("couldn't attach to SensorDataEvents!");
    if (attach(sensorEvent())) {
        IPCStreamClient::onConnected();
        return;
    }
    m_ClientLog.error("finally couldn't attach to SensorDataEvents!");
}

void SensorClient::onDisconnected() {
    m_ClientLog.warning("Connection to SensorServer disconnected! Trying to reconnect ...");
    IPCStreamClient::onDisconnected();
    // The next connection attaches by itself.
    resetRetries();
}

void SensorClient::onEvent(IPCDecoder& decoder) {
    if (!decoder.isEvent(sensorEvent())) {
        return;
    }
    Positioning::SensorData data;
    // An event without items or with an unreadable message is dropped without a call to the
    // receiver.
    if (decoder.getPacket().item_count() >= 1 && decoder.readMessage(data)) {
        eventSensor(data);
    }
}

void SensorClient::onAttached(IPCDecoder& decoder) {
    if (!decoder.isEvent(sensorEvent())) {
        return;
    }
    m_ClientLog.debug("SensorClient: attachedSensorDataEvent");
    // The next refusal then starts again with an immediate attempt instead of the delay reached so
    // far.
    resetRetries();
}

// The first refusal is answered at once, later ones after a delay that doubles up to a limit. With
// a first delay of F the waits are 0, F, 2F, 4F and so on, capped at kMaxRetryDelayMs.
void SensorClient::onAttachError(IPCDecoder& decoder) {
    if (!decoder.isEvent(sensorEvent())) {
        return;
    }
    uint64_t delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_RetryMutex);
        delayMs = m_RetryDelayMs;
        // delayMs keeps the wait for this refusal, while the member already holds the one for the
        // next. Both change together with the schedule under the lock, because the retry thread
        // reads the schedule.
        m_RetryDelayMs = delayMs == 0 ? kFirstRetryDelayMs : std::min(2 * delayMs, kMaxRetryDelayMs);
        if (delayMs != 0) {
            m_RetryScheduled = true;
            m_RetryAtTicks = m_Clock.nowTicks() + delayMs * ze::base::os::Timer::kTicksPerMs;
        }
    }
    if (delayMs == 0) {
        m_ClientLog.debug("attach to eventSensor refused, asking again");
        // Sent from this thread and after the lock has been released. If sending fails, nothing is
        // scheduled.
        if (!attach(sensorEvent())) {
            m_ClientLog.error("couldn't attach to SensorDataEvents!");
        }
        return;
    }
    m_ClientLog.debug("attach to eventSensor refused, asking again in %llu ms",
                      static_cast<unsigned long long>(delayMs));
    // Gets the retry thread out of its open-ended wait, so that it sees the new schedule and waits
    // for the set time instead.
    m_RetryWake.notify_all();
}

void SensorClient::onEmptyResponse(IPCDecoder&) {}
void SensorClient::onResponse(IPCDecoder&) {}

// ------------------------------------------------------------------ retries

void SensorClient::resetRetries() {
    std::lock_guard<std::mutex> lock(m_RetryMutex);
    m_RetryDelayMs = 0;
    m_RetryScheduled = false;
}

// One pass of the retry thread: waits for a scheduled time, attaches once and returns true for the
// next pass. Only a stop request returns false.
bool SensorClient::runRetry() {
    {
        std::unique_lock<std::mutex> lock(m_RetryMutex);
        // All conditions are tested again after every wake-up, since the thread may have been
        // woken by a stop, a new schedule or nothing at all, and the schedule may have been
        // cancelled meanwhile.
        for (;;) {
            if (m_RetryStopping) {
                return false;
            }
            if (m_RetryScheduled && m_Clock.nowTicks() >= m_RetryAtTicks) {
                break;
            }
            if (m_RetryScheduled) {
                m_Clock.waitUntilTicks(lock, m_RetryWake, m_RetryAtTicks);
            } else {
                m_RetryWake.wait(lock);
            }
        }
        // Cleared before the attach is sent: a refusal of this very attempt may schedule the next
        // one, and clearing it afterwards would lose that.
        m_RetryScheduled = false;
    }
    // A connection lost meanwhile refuses the bytes; the next one attaches
    // by itself.
    if (!attach(sensorEvent())) {
        m_ClientLog.debug("delayed attach to eventSensor not sent");
    }
    return true;
}

void SensorClient::stopRetry() {
    {
        std::lock_guard<std::mutex> lock(m_RetryMutex);
        // Set under the mutex so that it cannot fall between the thread's test of the flag and its
        // wait, where the notification would be missed.
        m_RetryStopping = true;
    }
    m_RetryWake.notify_all();
}

}  // namespace ze::funit::positioning
