/*
 * Projects a GNSS fix forward to the time of the newest speed sample, to make up for its delay. It
 * keeps the previous fix to estimate the turn, and leaves the fix without a correction unless both
 * are 3D and the delay is below the limit.
 */
#include "DeadReckoning/GpsCorrection.h"

#include <algorithm>

#include "common/BaseConverter.h"
#include "config/Configuration.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

bool is3D(const Sensors::Gps& fix) {
    return fix.gps_base().fix_type() == Sensors::GpsBase::FIX_TYPE_3D;
}

}  // namespace

GpsCorrection::GpsCorrection()
    : GpsCorrection(ze::base::config::Configuration::getSection("DR").getUInt("time_offset", 0)) {}

GpsCorrection::GpsCorrection(uint32_t timeOffsetMs) : m_TimeOffset(timeOffsetMs) {}

GpsCorrection::~GpsCorrection() = default;

void GpsCorrection::correct(Sensors::Gps& fix, uint32_t odometerTime, uint32_t extSpeedTime) {
    if (m_PreviousFix.has_header() && is3D(m_PreviousFix) && is3D(fix)) {
        const Sensors::GpsBase& now = fix.gps_base();
        const Sensors::GpsBase& before = m_PreviousFix.gps_base();
        // The subtraction is unsigned: a fix newer than the speed samples wraps to a huge delay,
        // which the limit then rejects.
        const uint32_t delay = m_TimeOffset + std::max(odometerTime, extSpeedTime) - now.fix_timestamp();
        if (delay < kMaxDelayMs) {
            const double seconds = delay / 1000.0;
            const double turn = ze::nav::geo::angleDifference(now.heading(), before.heading());
            // The heading change between the two fixes serves as a rate per second, which fits
            // fixes one second apart.
            const double heading = now.heading() + turn * seconds;
            // Speed is in km/h; at 36 km/h a delay of 200 ms gives 2 m.
            const double distance = now.speed() / 3.6 * seconds;
            ze::nav::geo::Wgs84 position = BaseConverter::fromPosition(now.position());
            position.move(distance, heading);
            Sensors::GpsCorrection& correction = *fix.mutable_gps_correction();
            correction.set_delay(delay);
            BaseConverter::toPosition(position, *correction.mutable_position(), true);
            correction.set_heading(static_cast<float>(ze::nav::geo::normalizeDegrees(heading)));
        }
    }
    // Stored even when nothing was corrected, so the next turn is measured from the directly
    // preceding fix.
    m_PreviousFix = fix;
}

double GpsCorrection::meanHeading(double first, double second) {
    // Works from the angle difference, because a plain average of 350 and 10 would give 180.
    return ze::nav::geo::normalizeDegrees(second + ze::nav::geo::angleDifference(first, second) * 0.5);
}

}  // namespace ze::funit::positioning
