/*
 * Measures the metres per wheel pulse by setting the GNSS distance of a steady drive against the
 * pulses counted meanwhile. update opens a window at a suitable speed, extends it with each fix
 * and drops it on an invalid fix, a speed change or a time gap. A full window counts if GNSS speed
 * and GNSS positions agree on the distance, and is then averaged into the scale.
 */
#include "DeadReckoning/AuditWheelScale.h"

#include <algorithm>
#include <cmath>

#include "common/BaseConverter.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {

AuditWheelScale::AuditWheelScale() : m_Log(typeid(AuditWheelScale)) {}

AuditWheelScale::~AuditWheelScale() = default;

// For a ratio of at most 1 this asks for more than 0.99: 0.995 passes and 0.985 fails. Callers
// pass the smaller of both quotients.
bool AuditWheelScale::agrees(double ratio) {
    return 100.0 - std::fabs(100.0 - 100.0 * ratio) > 99.0;
}

bool AuditWheelScale::update(const Sensors::Gps& fix, bool acceptAtOnce) {
    if (!fix.gps_appraise().valid()) {
        m_Measuring = false;
        return false;
    }
    const float speed = fix.gps_base().speed();
    const uint32_t time = fix.header().timestamp();
    const ze::nav::geo::Wgs84 position = BaseConverter::fromPosition(fix.gps_base().position());
    if (!m_Measuring) {
        if (speed >= m_MinSpeed && speed <= m_MaxSpeed) {
            m_Measuring = true;
            m_StartSpeed = speed;
            m_WindowTime = 0.0;
            m_MeanSpeed = speed;
            m_LastFixTime = time;
            m_GnssDistance = 0.0;
            m_LastPosition = position;
            m_Pulses = 0.0;
        }
        return false;
    }
    if (std::fabs(speed - m_StartSpeed) > m_MaxSpeedChange) {
        m_Measuring = false;
        return false;
    }
    m_GnssDistance += position.distance(m_LastPosition);
    m_LastPosition = position;
    const double dt = static_cast<uint32_t>(time - m_LastFixTime) / 1000.0;
    m_LastFixTime = time;
    if (!(dt > 0 && dt < 2)) {
        m_Measuring = false;
        return false;
    }
    // Mean weighted by time: 50 km/h over 4 s, then 60 km/h for 1 s, gives 52 km/h.
    m_MeanSpeed = (m_MeanSpeed * m_WindowTime + speed * dt) / (m_WindowTime + dt);
    m_WindowTime += dt;
    if (m_WindowTime <= m_MinWindowTime) {
        return false;
    }
    const double expected = m_MeanSpeed / 3.6 * m_WindowTime;
    const double measured = m_GnssDistance;
    if (expected != 0 && measured != 0 && agrees(std::min(expected / measured, measured / expected)) &&
        m_Pulses > 0) {
        const double perPulse = measured / m_Pulses;
        if (perPulse == 0 || m_Scale == 0 || !agrees(std::min(perPulse / m_Scale, m_Scale / perPulse))) {
            // With the count at 0 the next line takes perPulse alone, so a changed scale replaces
            // the old mean at once.
            m_Measurements = 0;
        }
        m_Scale = (perPulse + m_Scale * m_Measurements) / (m_Measurements + 1);
        if (m_Measurements >= m_MaxMeasurements || acceptAtOnce) {
            m_Measuring = false;
            return true;
        }
        ++m_Measurements;
    }
    m_Measuring = false;
    return false;
}

double AuditWheelScale::getScale() const {
    ZE_ASSERT(m_Measurements == m_MaxMeasurements);
    return m_Scale;
}

}  // namespace ze::funit::positioning
