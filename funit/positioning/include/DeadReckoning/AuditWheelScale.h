#pragma once

// AuditWheelScale: measures the distance per odometer pulse from GNSS while
// the wheel calibration is in doubt. A measurement window opens at a valid
// fix between 30 and 200 km/h and runs over fixes less than 2 s apart while
// the speed stays within 10 km/h of where it began; after more than 10 s it
// is evaluated: when the GNSS track and the mean speed times the time agree
// within 1 % and pulses were counted, the track over the pulses is one
// metres-per-pulse value. Values that agree within 1 % with the running
// scale are averaged into it; one that does not restarts the count from it.
// Four agreeing windows in a row (or the first one, with accept at once)
// make update() answer true. Unsteady conditions close the window silently.
//
// getScale() before the count is complete reports the non-fatal assertion
// "m_Measurements == m_MaxMeasurements" and answers the scale all the same.
// No lock: the engine's thread.
//
// Example:
//   AuditWheelScale audit;
//   audit.addPulses(pulseIncrement);                    // every odometer sample
//   if (audit.update(fix, wheelScale > 1.5)) {          // every accepted fix
//       const double metresPerPulse = audit.getScale();
//   }

#include <cstdint>

#include "geo/Wgs84.h"
#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class AuditWheelScale {
public:
    AuditWheelScale();
    AuditWheelScale(const AuditWheelScale&) = delete;
    AuditWheelScale& operator=(const AuditWheelScale&) = delete;
    virtual ~AuditWheelScale();

    void addPulses(uint32_t pulses) { m_Pulses += pulses; }
    // True when a scale is ready.
    [[nodiscard]] bool update(const Sensors::Gps& fix, bool acceptAtOnce);
    double getScale() const;

    // The running scale, without the completeness check (for logs).
    double getRunningScale() const { return m_Scale; }
    bool isMeasuring() const { return m_Measuring; }
    int getMeasurements() const { return m_Measurements; }

private:
    // 100 - |100 - 100 r| > 99: r within 1 % of 1.
    static bool agrees(double ratio);

    ze::base::log::ContextStandard m_Log;
    bool m_Measuring = false;
    float m_StartSpeed = 0.0f;
    uint32_t m_LastFixTime = 0;
    double m_WindowTime = 0.0;
    double m_MeanSpeed = 0.0;
    ze::nav::geo::Wgs84 m_LastPosition;
    double m_GnssDistance = 0.0;
    double m_Pulses = 0.0;
    double m_Scale = 0.0;
    int m_Measurements = 0;
    int m_MaxMeasurements = 3;
    int m_MinWindowTime = 10;
    int m_MinSpeed = 30;
    int m_MaxSpeed = 200;
    int m_MaxSpeedChange = 10;
};

}  // namespace ze::funit::positioning
