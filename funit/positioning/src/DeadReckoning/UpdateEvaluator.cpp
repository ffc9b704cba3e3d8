/*
 * Queues pairs of a dead-reckoning result and the satellite fix taken with it, and later turns the
 * oldest pair into a position and heading offset. addRecord appends at the back with a running
 * distance; evaluate takes from the front once the queue is long enough by distance or by count,
 * dropping pairs it does not accept. When the caller corrects its pose, beginCorrection has to
 * store the old pose before applyCorrection shifts the pairs still waiting. reset has to run
 * before the first use, since it reads the limits from the calibration.
 */
#include "DeadReckoning/UpdateEvaluator.h"

#include <algorithm>
#include <cmath>

#include "DeadReckoning/DeadReckoningBase.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

constexpr uint32_t kMaxMileageLimit = 1000;  // metres
constexpr double kMaxStep = 100.0;           // metres between two fixes
constexpr double kSizeLimitStep = 0.1;
constexpr double kSteadyHeading = 2.5;  // degrees between evaluated fixes
constexpr double kMinSpeed = 5.0;       // km/h

// Exactly 0/0 counts as "no position": evaluate refuses such a record and applyCorrection leaves
// it where it is.
bool isZero(const Base::Position& p) {
    return p.latitude() == 0.0 && p.longitude() == 0.0;
}

ze::nav::geo::Wgs84 toWgs84(const Base::Position& p) {
    ze::nav::geo::Wgs84 w;
    w.m_Longitude = p.longitude();
    w.m_Latitude = p.latitude();
    w.m_Altitude = p.altitude();
    return w;
}

}  // namespace

// The engine is dereferenced without a check in reset and evaluate, so it must be non-null and
// stay alive as long as those are called.
UpdateEvaluator::UpdateEvaluator(const DeadReckoningBase* engine)
    : m_Engine(engine), m_Log(typeid(UpdateEvaluator)) {}

UpdateEvaluator::~UpdateEvaluator() = default;

void UpdateEvaluator::reset() {
    m_Records.clear();
    m_HeadingStability.update(0.0, FuzzyValue::kUnlimited);
    // Headings are not negative, so -1 marks that no fix has been evaluated yet.
    m_PreviousFixHeading = -1.0;
    // The count limit starts at 1, so the first record after a reset can be evaluated at once;
    // evaluate raises it with each accepted record.
    m_CurrentSizeLimit = 1.0;
    m_CurrentSizeLimitWhole = 1;
    const Positioning::Calibration& calibration = m_Engine->getCurrentCalibration();
    // Zero in the calibration means "not given": the limit then keeps the value it had. The
    // running total is not cleared either, because only differences of it are used.
    if (calibration.update_queue_milage() != 0) {
        m_MileageLimit = std::min(calibration.update_queue_milage(), kMaxMileageLimit);
    }
    if (calibration.update_queue_size() != 0) {
        m_SizeLimit = calibration.update_queue_size();
    }
    m_Log.debug("MilageLimit=%u SizeLimit=%u", m_MileageLimit, m_SizeLimit);
}

void UpdateEvaluator::addRecord(bool forward, const Positioning::DeadReckoning& result, const Sensors::Gps& fix,
                                bool usable) {
    double step = result.mileage() - m_LastMileage;
    const Sensors::GpsBase& base = fix.gps_base();
    if (base.fix_type() == Sensors::GpsBase::FIX_TYPE_3D && base.speed() >= kMinSpeed) {
        // Unsigned difference: a fix from before the last one gives a huge dt.
        const double dt = static_cast<uint32_t>(fix.header().timestamp() - m_LastFixTime) / 1000.0;
        // Within two seconds the fix's own speed replaces the mileage difference: 36 km/h over 500
        // ms gives 36 / 3.6 * 0.5 = 5 m.
        if (dt > 0.0 && dt < 2.0) {
            step = base.speed() / 3.6 * dt;
        }
    }
    // A jump is no distance travelled; NaN fails the test too.
    if (!(step <= kMaxStep)) {
        step = 0.0;
    }
    m_Total += step;
    UpdateRecord& record = m_Records.emplace_back();
    record.m_Total = m_Total;
    record.m_Step = step;
    record.m_Forward = forward;
    record.m_Result = result;
    record.m_Fix = fix;
    record.m_Usable = usable;
    m_LastFixTime = fix.header().timestamp();
    m_LastMileage = result.mileage();
}

// Distance from the oldest to the newest record. The first record's own step lies before that
// stretch and counts only when it stands alone.
double UpdateEvaluator::getSpan() const {
    if (m_Records.empty()) {
        return 0.0;
    }
    if (m_Records.size() == 1) {
        return m_Records.front().m_Step;
    }
    return m_Records.back().m_Total - m_Records.front().m_Total;
}

// Prefers the corrected fix over the raw one. The reference points into the record and is valid
// only while the record stays in the queue.
const Base::Position& UpdateEvaluator::getGnssPosition(const UpdateRecord& record) {
    return record.m_Fix.has_gps_correction() ? record.m_Fix.gps_correction().position()
                                             : record.m_Fix.gps_base().position();
}

double UpdateEvaluator::getGnssHeading(const UpdateRecord& record) {
    return record.m_Fix.has_gps_correction() ? record.m_Fix.gps_correction().heading()
                                             : record.m_Fix.gps_base().heading();
}

// Returns true with the offsets of one accepted record, or false when too few records wait. One
// call may use up several records, and each overwrites the output values, so these mean something
// only after true. The heading is in radians, while the headings in the records are in degrees.
bool UpdateEvaluator::evaluate(double heading, double& distance, double& headingOffset, double& lateral,
                               double& longitudinal) {
    using ze::nav::geo::angleDifference;
    const double speedThreshold = m_Engine->getCurrentCalibration().gps_update_speed_threshold();
    while (true) {
        // Both limits must be unmet to wait: a long enough distance releases the oldest record
        // even when few are queued, and enough records release it even when the vehicle stands
        // still.
        if (getSpan() <= m_MileageLimit && m_Records.size() < m_CurrentSizeLimitWhole) {
            return false;
        }
        if (m_Records.empty()) {
            return false;
        }
        const UpdateRecord& oldest = m_Records.front();
        distance = m_Records.size() == 1 ? oldest.m_Step : m_Records[1].m_Total - oldest.m_Total;
        m_LastUsable = oldest.m_Usable;

        bool accepted = false;
        double speed = 0.0;
        const Base::Position& gnss = getGnssPosition(oldest);
        const Base::Position& dr = oldest.m_Result.position();
        if (oldest.m_Fix.gps_base().fix_type() == Sensors::GpsBase::FIX_TYPE_3D && !isZero(gnss) && !isZero(dr)) {
            headingOffset = 0.0;
            double east = 0.0;
            double north = 0.0;
            toWgs84(dr).offsetTo(toWgs84(gnss), east, north);
            // Turns the east/north offset into the vehicle's axes. With heading pi/2, east 0 and
            // north 3 this gives lateral -3 and longitudinal 0.
            lateral = east * std::cos(heading) - north * std::sin(heading);
            longitudinal = north * std::cos(heading) + east * std::sin(heading);
            const double m = std::hypot(lateral, longitudinal);

            double fixHeading = getGnssHeading(oldest);
            // In reverse the course of the fix points opposite to the vehicle's front, so it is
            // flipped before it is compared with the dead-reckoning heading.
            if (!oldest.m_Forward) {
                fixHeading = ze::nav::geo::normalizeDegrees(fixHeading + 180.0);
            }
            const double fixSpeed = oldest.m_Fix.gps_base().speed();
            // Stays 0 when there is no previous heading, so the first record after a reset is
            // refused if its offset exceeds 50 m.
            double change = 0.0;
            if (m_PreviousFixHeading >= 0.0) {
                change = angleDifference(m_PreviousFixHeading, fixHeading);
                const bool steady = std::fabs(change) < kSteadyHeading && fixSpeed >= kMinSpeed;
                m_HeadingStability.update(steady ? 1.0 : 0.0, 1.0);
                // The heading offset is reported only after the course has been steady; until then
                // it stays 0 and the position offset alone is given.
                if (m_HeadingStability.isTrue()) {
                    headingOffset = angleDifference(fixHeading, oldest.m_Result.heading());
                }
            }
            m_PreviousFixHeading = fixHeading;
            speed = fixSpeed;
            // A large offset with exactly no heading change is a fix that
            // repeats itself, not a vehicle that drifted.
            accepted = m_Engine->isPlausibleDeviation(m, change) && !(m > 50.0 && change == 0.0);
        }
        // oldest, gnss and dr refer into this record, so nothing below may use them.
        m_Records.pop_front();

        if (accepted && speed >= speedThreshold) {
            // The queue lengthens slowly while records are accepted: ten steps of 0.1 take the
            // limit from 1 to 2.
            if (m_CurrentSizeLimit < m_SizeLimit) {
                m_CurrentSizeLimit += kSizeLimitStep;
                const uint32_t whole = static_cast<uint32_t>(m_CurrentSizeLimit);
                if (whole != m_CurrentSizeLimitWhole) {
                    m_CurrentSizeLimitWhole = whole;
                    m_Log.debug("CurrentSizeLimit=%u", whole);
                }
            }
            return true;
        }
    }
}

void UpdateEvaluator::beginCorrection(const ze::nav::geo::Wgs84& position, double heading) {
    m_PositionBeforeCorrection = position;
    m_HeadingBeforeCorrection = heading;
}

// Waiting records were made with the old pose. Without this shift, evaluate would find the offset
// just corrected in them again and report it a second time.
void UpdateEvaluator::applyCorrection(const ze::nav::geo::Wgs84& position, double heading) {
    using ze::nav::geo::kRadToDeg;
    if (m_Records.empty()) {
        return;
    }
    const double turn =
        ze::nav::geo::angleDifference(m_HeadingBeforeCorrection * kRadToDeg, heading * kRadToDeg);
    double east = 0.0;
    double north = 0.0;
    m_PositionBeforeCorrection.offsetTo(position, east, north);
    for (UpdateRecord& record : m_Records) {
        double h = record.m_Result.heading() - turn;
        // One wrap is enough for a heading in 0 to 360 and a turn of less than a full circle: 350
        // with a turn of -20 gives 370, stored as 10.
        if (h < 0.0) {
            h += 360.0;
        } else if (h >= 360.0) {
            h -= 360.0;
        }
        record.m_Result.set_heading(static_cast<float>(h));
        Base::Position& p = *record.m_Result.mutable_position();
        // Moving a missing position away from 0/0 would make it look like a real one to evaluate.
        if (!isZero(p)) {
            ze::nav::geo::Wgs84 moved = toWgs84(p);
            moved.moveBy(east, north);
            p.set_longitude(moved.m_Longitude);
            p.set_latitude(moved.m_Latitude);
            p.set_altitude(static_cast<float>(moved.m_Altitude));
        }
    }
}

}  // namespace ze::funit::positioning
