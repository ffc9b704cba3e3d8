/*
 * Completes dead-reckoning samples that arrive from outside: a distance, heading or mileage of 0
 * is taken as not given and derived from the previous sample. The order matters, since the heading
 * step tests the distance just filled in and the mileage step adds it up. Each sample then becomes
 * the previous one for the next call.
 */
#include "DeadReckoning/ExternalDeadReckoning.h"

#include <cmath>

#include "DeadReckoning/FilterMath.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

constexpr double kMaxStep = 10.0;            // metres between two samples
constexpr double kMinDistanceSpeed = 1.0;    // km/h
constexpr double kMinHeadingSpeed = 5.0;     // km/h
constexpr double kMinHeadingDistance = 1.0;  // metres
constexpr double kBackwardsWeight = 0.5;

}  // namespace

ExternalDeadReckoning::ExternalDeadReckoning() : m_Log(typeid(ExternalDeadReckoning)) {}

ExternalDeadReckoning::~ExternalDeadReckoning() = default;

void ExternalDeadReckoning::update(Positioning::DeadReckoning& sample) {
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = sample.position().longitude();
    position.m_Latitude = sample.position().latitude();
    position.m_Altitude = sample.position().altitude();
    const bool previous = m_PreviousPosition.m_Latitude != 0.0 || m_PreviousPosition.m_Longitude != 0.0;
    const double speed = sample.speed();

    if (sample.distance() == 0.0f && speed > kMinDistanceSpeed && previous) {
        double step = position.distance(m_PreviousPosition);
        if (step < kMaxStep) {
            // The step is projected onto the previous heading, so that sideways scatter adds
            // little and a move backwards comes out negative. A step of 4 m at 60 degrees gives 2
            // m; at 120 degrees it is also halved and gives -1 m.
            if (m_PreviousHeading > 0.0) {
                const double d =
                    ze::nav::geo::absAngleDifference(m_PreviousPosition.bearing(position), m_PreviousHeading);
                const double along = std::cos(d * ze::nav::geo::kDegToRad);
                step = d < 90.0 ? step * along : step * kBackwardsWeight * along;
            }
            sample.set_distance(saturateToFloat(step));
        } else {
            // The distance stays 0 after such a jump, so it does not enter the running mileage
            // either.
            m_Log.warning("extDR: skip offset (%.2f) > 10", step);
        }
    }

    if (sample.heading() == 0.0f) {
        double heading = m_PreviousHeading;
        // A negative distance fails this test too, so a vehicle that moves backwards keeps its
        // previous heading instead of taking the course of the movement.
        if (previous && speed > kMinHeadingSpeed && sample.distance() > kMinHeadingDistance) {
            double course = m_PreviousPosition.bearing(position);
            if (course != 0.0) {
                if (m_PreviousHeading == 0.0) {
                    m_Log.debug("extDR: heading was 0, recalculated to %.2f", course);
                    heading = course;
                } else {
                    course = ze::nav::geo::normalizeDegrees(
                        course + 0.5 * ze::nav::geo::angleDifference(course, m_PreviousHeading));
                    if (course > 0.0) {
                        heading = course;
                    }
                }
            }
        }
        sample.set_heading(static_cast<float>(heading));
    }

    if (sample.mileage() != 0.0) {
        // A mileage that the sample brings replaces the running sum, and later samples without one
        // count on from it.
        m_Mileage = sample.mileage();
    } else {
        m_Mileage += sample.distance();
        sample.set_mileage(m_Mileage);
    }

    m_PreviousPosition = position;
    m_PreviousHeading = sample.heading();
}

void ExternalDeadReckoning::reset() {
    // Without a previous position the next sample gets neither a derived distance nor a course.
    // m_Mileage is kept, so the running mileage goes on.
    m_PreviousPosition = ze::nav::geo::Wgs84();
    m_PreviousHeading = 0.0;
}

}  // namespace ze::funit::positioning
