#pragma once

// GpsCorrection: estimates how late a GNSS fix arrives against the wheel and
// speed samples already taken, and attaches to the fix (its gps_correction)
// the position moved forward along the direction of travel by the distance
// covered in that delay. The turn of the last fix interval, taken as one
// second, is extrapolated over the delay for that direction.
//
// A correction needs two 3D fixes in a row and a delay below 1000 ms
// (configuration "DR", "time_offset" plus the newer of the two sensor
// timestamps, minus the fix timestamp, unsigned: a fix from the future
// wraps and gets none). Otherwise the fix keeps whatever it carried. The
// correction's heading is the extrapolated one, brought into [0, 360): the
// direction the corrected position was moved along.
//
// No lock: the engine's thread. The time offset is read once, at
// construction.
//
// Example:
//   GpsCorrection correction;          // reads "DR", "time_offset"
//   correction.correct(fix, newestOdometerMs, newestExtSpeedMs);
//   if (fix.has_gps_correction()) { use(fix.gps_correction().position()); }

#include <cstdint>

#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class GpsCorrection {
public:
    static constexpr uint32_t kMaxDelayMs = 1000;

    // Time offset from configuration "DR", "time_offset" (default 0).
    GpsCorrection();
    explicit GpsCorrection(uint32_t timeOffsetMs);
    GpsCorrection(const GpsCorrection&) = default;
    GpsCorrection& operator=(const GpsCorrection&) = default;
    virtual ~GpsCorrection();

    // Attaches the correction when it can, then keeps the fix, as it now
    // stands, as the previous one.
    void correct(Sensors::Gps& fix, uint32_t odometerTime, uint32_t extSpeedTime);

    uint32_t getTimeOffset() const { return m_TimeOffset; }

    // The mean of two headings in degrees, in [0, 360).
    static double meanHeading(double first, double second);

private:
    Sensors::Gps m_PreviousFix;
    uint32_t m_TimeOffset;
};

}  // namespace ze::funit::positioning
