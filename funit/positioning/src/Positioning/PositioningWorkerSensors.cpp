// The worker's sensor inputs: the sensor service's samples (ISensorResult),
// the host's (setSensorData), and the timestamp test that asks for a result
// after a gap or, in simulation mode, drives the engine.
#include "Positioning/PositioningWorker.h"

namespace ze::funit::positioning {

using ze::base::os::MutexLocker;

namespace {

// Status of an installation-position entry received from a sample.
constexpr uint32_t kReceived = 2;

// A sample without a header counts as time 0, and handleSensorTimestamp() gets that 0 like any
// other time.
template <class Sample>
uint32_t timestampOf(const Sample& sample) {
    return sample.has_header() ? sample.header().timestamp() : 0;
}

}  // namespace

// Appends an empty entry to the pending m_Result and returns it for the caller to fill. The caller
// must hold m_Mutex. The entries stay until processDeadReckoningResult() clears m_Result after
// publishing, so the reference must not be used past a call that can make a result.
Positioning::SensorData& PositioningWorker::addSample() {
    google::protobuf::RepeatedPtrField<Positioning::SensorData>& samples = *m_Result.mutable_sensor_data();
    if (samples.size() >= kMaxPendingSamples) {
        // Only kinds that never make a result have been arriving (or
        // external solutions stopped while the engine's are held back).
        m_Log.warningLimited(&m_DroppedSampleLimiter, "%d samples wait for a result: dropping the oldest",
                             samples.size());
        // Removing one entry before adding one keeps the list at kMaxPendingSamples at most, with
        // the remaining samples still in order of arrival.
        samples.DeleteSubrange(0, 1);
    }
    return *samples.Add();
}

// Runs with m_Mutex held by the calling setter. In live mode it only raises m_PublishRequest, and
// the next oneStep() makes the result. In simulation mode the results are made inside this call,
// and m_LatestSensorTime is left untouched.
void PositioningWorker::handleSensorTimestamp(uint32_t sensorTime) {
    if (m_Simulation) {
        runSimulation(sensorTime);
        return;
    }
    // This test has to come before the subtraction below, which is unsigned: with a last result at
    // 5000 and a sample at 4990 the difference would wrap to 4294967286 and pass for a huge gap.
    if (sensorTime < m_LastResultTime) {
        m_Log.error("Sensor TS error: cur:%d < last:%d", static_cast<int>(sensorTime),
                    static_cast<int>(m_LastResultTime));
    } else if (!m_PublishRequest.load() && sensorTime - m_LastResultTime > kSensorGapMs) {
        m_Log.debug("PositioningWorker - triggered Sensor ts diff/cur/last=%d/%d/%d",
                    static_cast<int>(sensorTime - m_LastResultTime), static_cast<int>(sensorTime),
                    static_cast<int>(m_LastResultTime));
        // Stays set until a result has been published, so further samples after the same gap
        // neither log nor ask again.
        m_PublishRequest.store(true);
    }
    // An earlier time is taken over too. The next result copies it to m_LastResultTime, so after a
    // sensor clock has started over the error ends with that result.
    m_LatestSensorTime = sensorTime;
}

// Takes the lock because the setters write the value from other calls while holding it.
uint32_t PositioningWorker::latestSensorTime() const {
    const MutexLocker lock(m_Mutex);
    return m_LatestSensorTime;
}

void PositioningWorker::setGps(const Sensors::Gps& gps) {
    const MutexLocker lock(m_Mutex);
    // The matcher's appraisal goes into the kept copy, so that the engine
    // sees it and the published result carries it.
    Sensors::Gps& kept = *addSample().mutable_gps() = gps;
    if (m_MapMatch) {
        m_MapMatch->setGps(kept);
    }
    m_DeadReckoning->setGps(kept);
    // In simulation mode this call can publish a result and clear m_Result, which empties the
    // entry behind kept. From here on only the caller's gps may be read, as the clock setting
    // below does.
    handleSensorTimestamp(timestampOf(kept));
    if (!m_SystemTime.isDone()) {
        m_SystemTime.handleGps(gps.gps_base());
    }
}

void PositioningWorker::setOdometer(const Sensors::Odometer& odometer) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_odometer() = odometer;
    m_DeadReckoning->setOdometer(odometer);
    // The timestamp comes last, here and in the other setters that pass it on: in simulation mode
    // it steps the engine at once, and the steps must already find this sample.
    handleSensorTimestamp(timestampOf(odometer));
}

void PositioningWorker::setAngularVelocity(const Sensors::AngularVelocity& angularVelocity) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_angular_velocity() = angularVelocity;
    m_DeadReckoning->setAngularVelocity(angularVelocity);
    handleSensorTimestamp(timestampOf(angularVelocity));
}

void PositioningWorker::setAcceleration(const Sensors::Acceleration& acceleration) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_acceleration() = acceleration;
    m_DeadReckoning->setAcceleration(acceleration);
    handleSensorTimestamp(timestampOf(acceleration));
}

// Barometer, temperature and magnetic field samples go into the result and take part in the
// timestamp test, but are not given to the engine.
void PositioningWorker::setBarometer(const Sensors::Barometer& barometer) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_barometer() = barometer;
    handleSensorTimestamp(timestampOf(barometer));
}

void PositioningWorker::setTemperatur(const Sensors::Temperatur& temperatur) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_temperatur() = temperatur;
    handleSensorTimestamp(timestampOf(temperatur));
}

void PositioningWorker::setMagneticField(const Sensors::MagneticField& magneticField) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_magnetic_field() = magneticField;
    handleSensorTimestamp(timestampOf(magneticField));
}

// Kept for the next result only. Without the timestamp test, CAN samples alone neither ask for a
// result nor move the simulation on.
void PositioningWorker::setCan(const Sensors::Can& can) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_can() = can;
}

void PositioningWorker::setInstallationPosition(const Sensors::InstallationPosition& installationPosition) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_installation_position() = installationPosition;
    // The published entry stays as it was received. Only the engine's copy gets the status, and
    // only for the parts that are present, so an absent part is not created by marking it.
    Sensors::InstallationPosition marked = installationPosition;
    if (marked.has_inst_acc_3d()) {
        marked.mutable_inst_acc_3d()->set_status(kReceived);
    }
    if (marked.has_inst_gyro()) {
        marked.mutable_inst_gyro()->set_status(kReceived);
    }
    if (marked.has_inst_gps()) {
        marked.mutable_inst_gps()->set_status(kReceived);
    }
    m_DeadReckoning->setInstallationPosition(marked);
}

// Reaches the engine but skips the timestamp test, so the speed is used by whichever step comes
// next, as with setControl().
void PositioningWorker::setExtSpeed(const Sensors::ExtSpeed& extSpeed) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_ext_speed() = extSpeed;
    m_DeadReckoning->setExtSpeed(extSpeed);
}

void PositioningWorker::setControl(const Sensors::Control& control) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_control() = control;
    m_DeadReckoning->setControl(control);
}

// From here to setEnvironment() the samples are merely passed through: they wait in m_Result and
// leave with the next published result.
void PositioningWorker::setUBloxADRInfo(const Sensors::UBloxADRInfo& info) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_ublox_adr_info() = info;
}

void PositioningWorker::setClamps(const Sensors::Clamps& clamps) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_clamps() = clamps;
}

void PositioningWorker::setSeats(const Sensors::Seats& seats) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_seats() = seats;
}

void PositioningWorker::setLights(const Sensors::Lights& lights) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_lights() = lights;
}

void PositioningWorker::setWipers(const Sensors::Wipers& wipers) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_wipers() = wipers;
}

void PositioningWorker::setFuel(const Sensors::Fuel& fuel) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_fuel() = fuel;
}

void PositioningWorker::setSteering(const Sensors::Steering& steering) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_steering() = steering;
}

void PositioningWorker::setEnvironment(const Sensors::Environment& environment) {
    const MutexLocker lock(m_Mutex);
    *addSample().mutable_environment() = environment;
}

// The host's way in. The whole sample is kept for the result whatever its kind, but only four
// kinds reach the engine. No timestamp is tested here, so host samples neither request a result
// nor drive the simulation.
void PositioningWorker::setSensorData(const Positioning::SensorData& sample) {
    const MutexLocker lock(m_Mutex);
    addSample() = sample;
    if (sample.has_acceleration()) {
        m_DeadReckoning->setAcceleration(sample.acceleration());
    } else if (sample.has_angular_velocity()) {
        m_DeadReckoning->setAngularVelocity(sample.angular_velocity());
    } else if (sample.has_odometer()) {
        m_DeadReckoning->setOdometer(sample.odometer());
    } else if (sample.has_gps()) {
        // The engine works on a local copy, apart from the entry kept for the result. Unlike
        // setGps(), this path involves neither the matcher nor the system time.
        Sensors::Gps gps = sample.gps();
        m_DeadReckoning->setGps(gps);
    }
}

}  // namespace ze::funit::positioning
