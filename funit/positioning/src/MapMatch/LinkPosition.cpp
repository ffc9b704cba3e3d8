/*
 * Holds the state of one candidate on one link: its place, its deviations from the vehicle and the
 * filtered values that rate it. advance moves the offset and sets m_LastAdvance, which the updates
 * of quality, heading gain and slope then use as their fading distance, so it must run before
 * them; with an advance of zero they leave the ratings alone. When a candidate passes onto another
 * link, createFrom makes a new object there and hands on the filters and history of its parent.
 */
#include "MapMatch/LinkPosition.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <new>

#include "basics/Fatal.h"
#include "geo/Angles.h"
#include "log/Context.h"

namespace ze::funit::positioning {

namespace {

// One delay for all candidates. Relaxed access is enough, since no other data is published through
// it.
std::atomic<uint32_t> s_PitchDelay{LinkPosition::kDefaultPitchDelay};

ze::base::log::ContextStandard& candidateLog() {
    // Allocated once and not deleted, so the log can still be used while static objects are
    // destroyed at exit.
    static ze::base::log::ContextStandard* const s_Log = new ze::base::log::ContextStandard(typeid(LinkPosition));
    return *s_Log;
}

}  // namespace

// The initializers read through link, so it must not be null; make() asserts this first.
LinkPosition::LinkPosition(Key, uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset)
    : m_Sequence(sequence),
      m_OriginSequence(sequence),
      m_LinkLength(link->getLength()),
      m_Offset(offset),
      m_Link(link),
      m_LinkKey(linkKeyOf(link->getLinkId())) {}

LinkPosition::~LinkPosition() = default;

LinkPositionPtr LinkPosition::make(uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset) {
    ZE_ASSERT_FATAL_AS(link, "link");
    LinkPositionPtr lp;
    // Running out of memory ends in the fatal assertion below instead of an exception, so callers
    // get a non-null candidate.
    try {
        lp = boost::make_shared<LinkPosition>(Key(), sequence, link, offset);
    } catch (const std::bad_alloc&) {
        lp.reset();
    }
    ZE_ASSERT_FATAL_AS(lp, "lp");
    return lp;
}

LinkPositionPtr LinkPosition::create(uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset) {
    return make(sequence, link, offset);
}

LinkPositionPtr LinkPosition::createFrom(uint32_t sequence, const boost::shared_ptr<ILink>& link,
                                         const LinkPosition& parent) {
    // What the parent drove beyond its end is carried over: offset 105 on a link of 100 starts the
    // child at 5. A parent still on its link starts it at 0.
    const double overshoot = std::max(parent.m_Offset - parent.m_LinkLength, 0.0);
    LinkPositionPtr lp = make(sequence, link, overshoot);
    LinkPosition& n = *lp;
    n.m_Rank = parent.m_Rank;
    n.m_State = parent.m_State;
    n.m_ParentSequence = parent.m_Sequence;
    n.m_OriginSequence = parent.m_OriginSequence;
    n.m_Travelled = parent.m_Travelled;
    n.m_ConsiderHeading = parent.m_ConsiderHeading;
    n.m_WrongWayBackwards = parent.m_WrongWayBackwards;
    // The overshoot is also the child's last advance, so updates in the same cycle fade over the
    // distance really driven on the new link.
    n.m_LastAdvance = overshoot;
    n.m_QualityHistory.copyValues(parent.m_QualityHistory);
    n.m_HeadingGain.copyValues(parent.m_HeadingGain);
    n.m_SpeedCorrelation.copyValues(parent.m_SpeedCorrelation);
    n.m_SlopeCorrelation.copyValues(parent.m_SlopeCorrelation);
    n.m_SlopeQueue.copyFrom(parent.m_SlopeQueue);
    n.m_DelayedSlopeValid = parent.m_DelayedSlopeValid;
    n.m_DelayedSlope = parent.m_DelayedSlope;
    n.m_MapSlopeClass = parent.m_MapSlopeClass;
    // Copy first, then enter the new link: it has to be the newest entry for drive() to add to it.
    n.m_LinkHistory.copyRecent(parent.m_LinkHistory);
    n.m_LinkHistory.enter(n.m_LinkKey, sequence, 0.0);
    n.m_PreviousLinkId = parent.m_LinkKey.m_Id;
    ze::nav::geo::Wgs84 end;
    double endHeading = kNoHeading;
    // If the parent's link yields no end position, the heading field keeps its initial value.
    if (parent.m_Link->getPosition(parent.m_LinkLength, end, endHeading)) {
        n.m_PreviousLinkEndHeading = endHeading;
    }
    return lp;
}

void LinkPosition::setPitchDelay(uint32_t delayMs) {
    s_PitchDelay.store(delayMs, std::memory_order_relaxed);
}

uint32_t LinkPosition::getPitchDelay() {
    return s_PitchDelay.load(std::memory_order_relaxed);
}

std::string LinkPosition::toString() const {
    char text[64];
    // At most 37 characters: 3 + 10 for the sequence, 6 + 16 for the link, 2 for the direction.
    const int n = std::snprintf(text, sizeof(text), "SQ=%u link=%llx,%d", m_Sequence,
                                static_cast<unsigned long long>(m_LinkKey.m_Id), m_LinkKey.m_Direction ? 1 : 0);
    return n < 0 ? std::string() : std::string(text);
}

// m_Offset itself may lie outside the link, which qualityTarget penalizes and createFrom needs for
// the overshoot. Map lookups along the link take this clamped value.
double LinkPosition::getSafeOffset() const {
    if (m_Offset < 0.0) {
        return 0.0;
    }
    if (m_Offset > m_LinkLength) {
        return m_LinkLength;
    }
    return m_Offset;
}

void LinkPosition::updateOffsetPercent() {
    if (!(m_LinkLength > 0.0)) {
        // No length to divide by: a link without length is left as soon as
        // it is entered, so the candidate is at its end (0 / 0 would put a
        // NaN into the published result).
        if (m_Offset < 0.0) {
            m_OffsetPercent = 0.0;
        } else {
            m_OffsetPercent = 100.0;
            m_AtLinkEnd = true;
        }
        return;
    }
    double percent = m_Offset / m_LinkLength * 100.0;
    // Only going past the end sets the flag: offset 105 of 100 does, 100 of 100 does not. Nothing
    // here clears it again.
    if (percent > 100.0) {
        percent = 100.0;
        m_AtLinkEnd = true;
    } else if (percent < 0.0) {
        percent = 0.0;
    }
    m_OffsetPercent = percent;
}

// Moves the candidate by the driven distance d, projected onto the link unless heading is not
// considered or the link has flag 13.
void LinkPosition::advance(double d) {
    if (!m_ConsiderHeading || m_Link->getFlag13()) {
        m_LastAdvance = d;
    } else {
        // At 60 degrees half of d counts. Beyond 90 the cosine would turn negative and move the
        // candidate backwards, so the angle is held at 90, which gives no advance.
        const double held = std::min(std::max(m_HeadingDifference, -90.0), 90.0);
        m_LastAdvance = d * std::cos(held * ze::nav::geo::kDegToRad);
        // Squarely on its road, the candidate also closes part of the gap
        // along the vehicle heading, so that it does not lag for good.
        if (isOnLink() && std::fabs(m_HeadingDifference) < 7.0 && std::fabs(getLateralDeviation(true)) <= 0.1 &&
            m_LongitudinalDeviation * d > 0.0) {
            m_LastAdvance += 0.05 * m_LongitudinalDeviation;
        }
    }
    m_Offset += m_LastAdvance;
    // The history gets the full driven distance, not the projected one, and counts reversing as
    // positive.
    m_LinkHistory.drive(m_LinkKey, m_Sequence, std::fabs(d));
    // m_Travelled counts the distance in one direction: after +40, a step of -2 gives -2, not 38.
    if ((m_LastAdvance > 0.0 && m_Travelled < 0.0) || (m_LastAdvance < 0.0 && m_Travelled > 0.0)) {
        m_Travelled = 0.0;
    }
    m_Travelled += m_LastAdvance;
}

void LinkPosition::setLinkPosition(const ze::nav::geo::LLA& point, double linkHeading) {
    m_Point = point;
    m_LinkHeading = linkHeading;
}

void LinkPosition::setDeviation(double distance, double lateral, double longitudinal) {
    m_Distance = distance;
    m_LateralDeviation = lateral;
    m_LongitudinalDeviation = longitudinal;
}

// The reduced form measures from the road edge instead of the middle and keeps the sign. At width
// 8, a deviation of 6 gives 2, -6 gives -2 and 3 gives 0.
double LinkPosition::getLateralDeviation(bool reduced) const {
    if (!reduced) {
        return m_LateralDeviation;
    }
    const double half = getWidth() / 2.0;
    if (std::fabs(m_LateralDeviation) <= half) {
        return 0.0;
    }
    return m_LateralDeviation > 0.0 ? m_LateralDeviation - half : m_LateralDeviation + half;
}

bool LinkPosition::isWithinHalfWidth() const {
    return getWidth() / 2.0 >= std::fabs(m_LateralDeviationOnLink);
}

void LinkPosition::setHeadingDifference(double difference) {
    // The marker for no value must not become the previous difference, or updateHeadingGain would
    // compute a gain from it.
    if (m_HeadingDifference < kNoHeadingDifference) {
        m_PreviousHeadingDifference = m_HeadingDifference;
    }
    m_HeadingDifference = difference;
}

// Softens the heading just after a bend, where the vehicle turns gradually while the link heading
// jumps.
void LinkPosition::updateBlendedHeadingDifference(double vehicleHeading) {
    double heading = m_LinkHeading;
    // The blend covers the first half of the link, up to 25.
    const double c = std::min(m_LinkLength / 2.0, 25.0);
    if (c > 0.0 && m_Offset < c && m_PreviousLinkEndHeading != kNoHeading) {
        const double turn = ze::nav::geo::angleDifference(m_LinkHeading, m_PreviousLinkEndHeading);
        if (std::fabs(turn) > 10.0 && std::fabs(turn) < 130.0) {
            // Starts halfway between the two headings and fades out at c. With link heading 90, a
            // turn of 40 and c = 25, offset 0 gives 70, offset 12.5 gives 80 and offset 25 the
            // plain 90.
            heading = ze::nav::geo::normalizeDegrees(m_LinkHeading - (1.0 - m_Offset / c) * turn / 2.0);
        }
    }
    m_BlendedHeadingDifference = ze::nav::geo::angleDifference(vehicleHeading, heading);
}

// Grows from 0 to 1 as the junction gets nearer than the lateral deviation: deviation 10 and
// distance 4 give 0.6. qualityTarget lowers the weight of the heading error by this share. The
// deviation must be set before.
void LinkPosition::setJunctionFactor(double distanceToJunction) {
    const double lateral = std::fabs(m_LateralDeviation);
    if (lateral != 0.0 && distanceToJunction < lateral) {
        m_JunctionFactor = (lateral - distanceToJunction) / lateral;
    } else {
        m_JunctionFactor = 0.0;
    }
}

bool LinkPosition::hasNonFiniteGeometry() const {
    return !std::isfinite(m_Offset) || !std::isfinite(m_LinkHeading) || !std::isfinite(m_HeadingDifference) ||
           !std::isfinite(m_Distance);
}

double LinkPosition::getQuality() const {
    // The heading gain can push the sum past either end, so the result is held within 0 to 100.
    return std::min(std::max(m_QualityHistory.getValue() + m_HeadingGain.getValue(), 0.0), 100.0);
}

void LinkPosition::changeQuality(double delta, const char* reason) {
    if (m_LastAdvance == 0.0) {
        return;
    }
    const double before = m_QualityHistory.getValue();
    // The delta is handed over as a new target to fade towards, so a short advance need not apply
    // all of it.
    m_QualityHistory.updateFadeIn(before + delta, m_LastAdvance);
    ze::base::log::Context& log = candidateLog();
    if (log.isVerboseEnabled() && std::fabs(m_QualityHistory.getValue() - before) > 0.001) {
        log.verbose("changeQuality %.3f -> %.2f (%s %s)", delta, m_QualityHistory.getValue(), toString().c_str(),
                    reason != nullptr ? reason : "");
    }
}

void LinkPosition::updateHeadingGain() {
    if (m_LastAdvance == 0.0 || m_PreviousHeadingDifference == kNoHeadingDifference) {
        return;
    }
    // Positive when the vehicle turns towards the link: from 10 degrees down to 4 over a distance
    // of 2 gives 3. The sign of either difference does not matter.
    const double gain =
        (std::fabs(m_PreviousHeadingDifference) - std::fabs(m_HeadingDifference)) / std::fabs(m_LastAdvance);
    m_HeadingGain.updateFadeIn(gain, m_LastAdvance);
}

// The value is written in any case; the result says whether more than half of the filter window
// has been filled, which is when it can be relied on.
bool LinkPosition::getSlopeCorrelation(double& value) const {
    value = m_SlopeCorrelation.getValue();
    return m_SlopeCorrelation.getDistance() > m_SlopeCorrelation.getWindow() / 2.0;
}

bool LinkPosition::getSpeedCorrelation(double& value) const {
    value = m_SpeedCorrelation.getValue();
    return m_SpeedCorrelation.getDistance() > m_SpeedCorrelation.getWindow() / 2.0;
}

void LinkPosition::updateSlope(uint32_t timestamp, const SlopeClass& vehicleSlope, bool correlate) {
    // The queue is filled even at standstill, before the return below, because the delay is
    // counted in time and not in distance.
    if (m_Link->hasSlope()) {
        m_SlopeQueue.push(timestamp, true, m_Link->getSlope(getSafeOffset()));
    } else {
        m_SlopeQueue.push(timestamp, false, 0.0);
    }
    if (m_LastAdvance == 0.0) {
        return;
    }
    m_DelayedSlopeValid = m_SlopeQueue.take(timestamp, getPitchDelay(), m_DelayedSlope);
    m_MapSlopeClass.update(m_DelayedSlopeValid ? m_DelayedSlope : 0.0);
    if (!correlate) {
        return;
    }
    if (m_DelayedSlopeValid) {
        const double gap = std::fabs(vehicleSlope.getValue() - m_MapSlopeClass.getValue());
        // A gap up to 1 counts as full agreement. From there it falls by 0.5 per unit: gap 2 gives
        // 0.5, 3 gives 0, and 5 or more gives -1.
        const double similarity = std::max(1.0 - std::max(gap - 1.0, 0.0) / 2.0, -1.0);
        m_SlopeCorrelation.updateFadeIn(similarity, m_LastAdvance);
    } else {
        // Without a map slope to compare there is no evidence either way, so the old value fades
        // out instead of being pulled to a new one.
        m_SlopeCorrelation.updateFadeOut(m_SlopeCorrelation.getValue(), m_LastAdvance);
    }
}

// Finds the last entry that starts before the current offset, which needs the profile sorted by
// rising fraction. With entries at 0.2 and 0.6, offset 50 of 100 gives the first one and offset 10
// gives null. The pointer is valid only until the profile changes.
const TollProfileEntry* LinkPosition::tollEntry() const {
    const double fraction = m_Offset / m_LinkLength;
    const TollProfileEntry* holding = nullptr;
    for (const TollProfileEntry& entry : m_TollProfile) {
        if (entry.m_Fraction < fraction) {
            holding = &entry;
        }
    }
    return holding;
}

int32_t LinkPosition::getTollLanes() const {
    if (!m_HasTollProfile) {
        // The gate count is unsigned, so it is capped at the largest int32_t to keep the cast from
        // turning negative.
        return static_cast<int32_t>(std::min<unsigned>(m_Link->getTollGateCount(), 0x7fffffffu));
    }
    const TollProfileEntry* entry = tollEntry();
    return entry != nullptr ? entry->m_TollLanes : 0;
}

double LinkPosition::getWidth() const {
    if (!m_HasTollProfile) {
        return m_Link->getRoadWidth();
    }
    const TollProfileEntry* entry = tollEntry();
    // Ahead of the first entry the width is 0, not the road width of the link, so the reduced
    // lateral deviation then equals the full one.
    return entry != nullptr ? entry->m_Width : 0.0;
}

// One entry is enough to switch lanes and width from the link's values to the profile. Entries are
// not sorted here, so add them by rising fraction.
void LinkPosition::addTollProfileEntry(const TollProfileEntry& entry) {
    m_TollProfile.push_back(entry);
    m_HasTollProfile = true;
}

// Leaves out untouched when there is no profile.
bool LinkPosition::getTollProfile(std::vector<TollProfileEntry>& out) const {
    if (!m_HasTollProfile) {
        return false;
    }
    out = m_TollProfile;
    return true;
}

// The flag counts, not the list: present with no entries gives 0 lanes and width 0 instead of the
// link's values.
void LinkPosition::setTollProfile(bool present, const std::vector<TollProfileEntry>& entries) {
    m_HasTollProfile = present;
    m_TollProfile = entries;
}

}  // namespace ze::funit::positioning
