#pragma once

// LinkPosition: one hypothesis of the map matcher, a candidate: the vehicle
// is on this link, in the direction of its link id, at this offset. The
// matcher keeps a ranked list of them; at every step each one advances by
// the distance driven (projected onto the link by the heading difference),
// takes the geometry of the vehicle against its point (setLinkPosition,
// setDeviation, setHeadingDifference), and is scored 0 to 100 by a
// distance-weighted quality (CandidateQuality.h) plus the gain of its heading
// difference. Candidates derived onto the next or previous link (createFrom)
// inherit their parent's histories, slopes and recent link history.
//
// Offsets are metres from the start of the link and may lie before it (< 0)
// or beyond it (> link length); headings are degrees, heading differences
// are vehicle minus link, folded into -180..180. A candidate whose offset,
// heading or distance is not finite (hasNonFiniteGeometry) never wins a
// comparison: the ranking marks it removed (CandidateList.h).
//
// The pitch delay after which a queued map slope is compared with the
// vehicle's is one process-wide setting (setPitchDelay, 2000 ms until the
// worker sets it from the configuration).
//
// Threads: none of its own. Candidates are shared (boost::shared_ptr) by the
// matcher's list and the lists it builds, all used under the matcher's mutex.
// setPitchDelay may be called from any thread.
//
// Failure path: create and createFrom without a link, or failing to
// allocate, end the process (fatal assertion "link" or "lp").
//
// Example:
//   LinkPositionPtr lp = LinkPosition::create(++counter, link, 12.0);
//   lp->advance(drDistance);
//   lp->setLinkPosition(point, heading);           // after projecting the vehicle
//   lp->setHeadingDifference(ze::nav::geo::angleDifference(vehicleHeading, heading));
//   lp->updateOffsetPercent();
//   updateQuality(*lp, drDistance);
//   log.debug("New LinkPosition %s", lp->toString().c_str());

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "LocalMap/ILink.h"
#include "LocalMap/LocalMapKeys.h"
#include "MapMatch/LinkHistory.h"
#include "MapMatch/MapSlopeQueue.h"
#include "MapMatch/SlopeClass.h"
#include "basics/NoCopy.h"
#include "common/ValueHistory.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

// Positioning.LinkPosition.state.
enum class LinkPositionState : uint32_t {
    kNormal = 1,
    // Kept, but ranked after every normal candidate.
    kHidden = 2,
    // A one-way link driven against its direction, kept to detect wrong-way
    // driving.
    kWrongWay = 3,
    // A link of the advice database.
    kAdvice = 4,
};

// From `fraction` (offset / link length) on, a toll plaza of that many lanes
// and that width (metres).
struct TollProfileEntry {
    int32_t m_TollLanes = 0;
    double m_Fraction = 0.0;
    double m_Width = 0.0;
};

class LinkPosition;
using LinkPositionPtr = boost::shared_ptr<LinkPosition>;

class LinkPosition : private ze::base::basics::NoCopy {
    // Lets make_shared reach the constructor while nobody else can.
    struct Key {
        explicit Key() = default;
    };

public:
    // previousLinkEndHeading when the candidate came from no link.
    static constexpr double kNoHeading = -1.0;
    // previousHeadingDifference until there is one (DBL_MAX).
    static constexpr double kNoHeadingDifference = std::numeric_limits<double>::max();
    // rank until the first ranking.
    static constexpr int32_t kUnranked = -1;
    // Windows (metres) of the quality and heading gain, and of the two
    // correlations.
    static constexpr double kQualityWindow = 25.0;
    static constexpr double kCorrelationWindow = 50.0;
    static constexpr uint32_t kDefaultPitchDelay = 2000;

    // A fresh candidate at the offset: rank -1, state normal, histories 0,
    // heading considered.
    [[nodiscard]] static LinkPositionPtr create(uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset);
    // A candidate on another link, derived from the parent: rank, state,
    // sequences of origin, travelled distance, heading switch and wrong-way
    // flag, the histories' values (windows stay), the slopes and the recent
    // link history are taken over; offset and last advance are the parent's
    // overshoot past its link end (0 if none); the new link enters the link
    // history; previousLinkEndHeading is the parent link's heading at its end.
    [[nodiscard]] static LinkPositionPtr createFrom(uint32_t sequence, const boost::shared_ptr<ILink>& link,
                                                    const LinkPosition& parent);

    LinkPosition(Key, uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset);
    virtual ~LinkPosition();

    // The process-wide pitch delay in ms.
    static void setPitchDelay(uint32_t delayMs);
    static uint32_t getPitchDelay();

    // "SQ=%u link=%llx,%d": sequence, 64-bit link id, direction. A new
    // string per call, so two candidates can share one log line.
    std::string toString() const;

    // The link and its place.
    const boost::shared_ptr<ILink>& getLink() const { return m_Link; }
    const LocalMap::LinkId& getLinkId() const { return m_Link->getLinkId(); }
    const LinkKey& getLinkKey() const { return m_LinkKey; }
    double getLinkLength() const { return m_LinkLength; }
    double getOffset() const { return m_Offset; }
    void setOffset(double offset) { m_Offset = offset; }
    // The offset held on the link: 0 before it, the length beyond it.
    double getSafeOffset() const;
    // 0 <= offset <= link length.
    bool isOnLink() const { return m_Offset >= 0.0 && m_Offset <= m_LinkLength; }
    double getOffsetPercent() const { return m_OffsetPercent; }
    // offset / link length x 100 held in 0..100; beyond the end (or anywhere
    // but before the start of a link without length) 100 and at the link end.
    void updateOffsetPercent();

    // Numbering.
    int32_t getRank() const { return m_Rank; }
    void setRank(int32_t rank) { m_Rank = rank; }
    uint32_t getSequence() const { return m_Sequence; }
    uint32_t getParentSequence() const { return m_ParentSequence; }
    uint32_t getOriginSequence() const { return m_OriginSequence; }
    // For a candidate restored from a stored state.
    void setSequences(uint32_t parentSequence, uint32_t originSequence) {
        m_ParentSequence = parentSequence;
        m_OriginSequence = originSequence;
    }
    // The 64-bit id of the link the candidate came from (0: none).
    uint64_t getPreviousLinkId() const { return m_PreviousLinkId; }
    double getPreviousLinkEndHeading() const { return m_PreviousLinkEndHeading; }

    // Moving along the link by the signed distance d of a dead-reckoning
    // step: with the heading considered, d is projected by the heading
    // difference (held in -90..90; not on links with flag 13), and nudged by
    // 5 % of the longitudinal deviation while the candidate sits squarely on
    // its road. The link history grows by |d|; travelled sums the advances
    // of one sign.
    void advance(double d);
    double getLastAdvance() const { return m_LastAdvance; }
    double getTravelled() const { return m_Travelled; }
    void setTravelled(double travelled) { m_Travelled = travelled; }
    bool getConsiderHeading() const { return m_ConsiderHeading; }
    void setConsiderHeading(bool consider) { m_ConsiderHeading = consider; }

    // Geometry of the vehicle against the candidate.
    const ze::nav::geo::Wgs84& getPoint() const { return m_Point; }
    double getLinkHeading() const { return m_LinkHeading; }
    void setLinkPosition(const ze::nav::geo::LLA& point, double linkHeading);
    // Distance to the deviation point, and the vehicle's offset from it
    // across (right positive) and along (forward positive) the vehicle
    // heading.
    void setDeviation(double distance, double lateral, double longitudinal);
    double getDistance() const { return m_Distance; }
    // With reduced, moved toward 0 by half the width (0 within it).
    double getLateralDeviation(bool reduced) const;
    double getLongitudinalDeviation() const { return m_LongitudinalDeviation; }
    // The vehicle's offset across the link heading.
    void setLateralDeviationOnLink(double lateral) { m_LateralDeviationOnLink = lateral; }
    double getLateralDeviationOnLink() const { return m_LateralDeviationOnLink; }
    // Half the width covers the offset across the link.
    bool isWithinHalfWidth() const;
    // The previous difference is kept once there was one.
    void setHeadingDifference(double difference);
    double getHeadingDifference() const { return m_HeadingDifference; }
    double getPreviousHeadingDifference() const { return m_PreviousHeadingDifference; }
    // Vehicle heading minus the link heading blended with the end heading of
    // the previous link over the first min(length / 2, 25 m) of this one:
    // half a turn of 10 to 130 degrees at offset 0, none from there on.
    void updateBlendedHeadingDifference(double vehicleHeading);
    double getBlendedHeadingDifference() const { return m_BlendedHeadingDifference; }
    // How far the lateral deviation reaches past a junction that lies
    // distanceToJunction ahead: 0..1.
    void setJunctionFactor(double distanceToJunction);
    double getJunctionFactor() const { return m_JunctionFactor; }
    // Offset, link heading, heading difference or distance is not finite.
    bool hasNonFiniteGeometry() const;

    // Quality: the distance-weighted quality plus the heading gain, 0..100.
    double getQuality() const;
    // Fades the quality toward itself + delta over the last advance; nothing
    // when the candidate did not move. Logged at VERBOSE on the LinkPosition
    // context with the reason.
    void changeQuality(double delta, const char* reason);
    // Fades the heading gain toward the decrease of |heading difference| per
    // metre of the last advance; nothing without a move or a previous
    // difference.
    void updateHeadingGain();
    ValueHistory& qualityHistory() { return m_QualityHistory; }
    const ValueHistory& qualityHistory() const { return m_QualityHistory; }
    ValueHistory& headingGain() { return m_HeadingGain; }
    const ValueHistory& headingGain() const { return m_HeadingGain; }
    ValueHistory& speedCorrelationHistory() { return m_SpeedCorrelation; }
    const ValueHistory& speedCorrelationHistory() const { return m_SpeedCorrelation; }
    ValueHistory& slopeCorrelationHistory() { return m_SlopeCorrelation; }
    const ValueHistory& slopeCorrelationHistory() const { return m_SlopeCorrelation; }
    // The correlation's value; true when it is valid (its accumulated
    // distance exceeds half its window).
    bool getSlopeCorrelation(double& value) const;
    bool getSpeedCorrelation(double& value) const;

    // Slope per step: queues the link's slope at the safe offset (invalid
    // without slope data) and, when the candidate moved, takes the slope of
    // one pitch delay ago into the delayed slope and its class; with
    // correlate, fades the slope correlation toward the similarity of the
    // vehicle's slope and that map slope (1 equal, 0 at 3 %, -1 from 5 %),
    // or fades it out when the delayed slope is not valid.
    void updateSlope(uint32_t timestamp, const SlopeClass& vehicleSlope, bool correlate);
    const MapSlopeQueue& getSlopeQueue() const { return m_SlopeQueue; }
    bool isDelayedSlopeValid() const { return m_DelayedSlopeValid; }
    double getDelayedSlope() const { return m_DelayedSlope; }
    const SlopeClass& getMapSlopeClass() const { return m_MapSlopeClass; }

    // The links this line of candidates drove.
    const LinkHistory& getLinkHistory() const { return m_LinkHistory; }
    LinkHistory& linkHistory() { return m_LinkHistory; }

    // Toll plaza: lanes and width along the link, or the link's own toll
    // gates and road width without a profile.
    int32_t getTollLanes() const;
    double getWidth() const;
    void addTollProfileEntry(const TollProfileEntry& entry);
    bool hasTollProfile() const { return m_HasTollProfile; }
    // False (out untouched) without a profile.
    bool getTollProfile(std::vector<TollProfileEntry>& out) const;
    void setTollProfile(bool present, const std::vector<TollProfileEntry>& entries);

    // State and flags.
    LinkPositionState getState() const { return m_State; }
    void setState(LinkPositionState state) { m_State = state; }
    bool isRemoved() const { return m_Removed; }
    void setRemoved(bool removed) { m_Removed = removed; }
    bool isWrongWayBackwards() const { return m_WrongWayBackwards; }
    void setWrongWayBackwards(bool wrongWay) { m_WrongWayBackwards = wrongWay; }
    bool isExpandable() const { return m_Expandable; }
    void setExpandable(bool expandable) { m_Expandable = expandable; }
    bool isAtLinkEnd() const { return m_AtLinkEnd; }
    void setAtLinkEnd(bool atEnd) { m_AtLinkEnd = atEnd; }
    bool isExpanded() const { return m_Expanded; }
    void setExpanded(bool expanded) { m_Expanded = expanded; }
    bool isReverse() const { return m_Reverse; }
    void setReverse(bool reverse) { m_Reverse = reverse; }
    // Degrees; 0: none.
    double getSuccessorAngle() const { return m_SuccessorAngle; }
    void setSuccessorAngle(double angle) { m_SuccessorAngle = angle; }

private:
    static LinkPositionPtr make(uint32_t sequence, const boost::shared_ptr<ILink>& link, double offset);
    // The last profile entry that begins before the offset, or null.
    const TollProfileEntry* tollEntry() const;

    int32_t m_Rank = kUnranked;
    uint32_t m_Sequence;
    uint32_t m_ParentSequence = 0;
    uint32_t m_OriginSequence;
    double m_LinkLength;
    double m_Offset;
    double m_LastAdvance = 0.0;
    double m_Travelled = 0.0;
    bool m_ConsiderHeading = true;
    double m_OffsetPercent = 0.0;
    ze::nav::geo::Wgs84 m_Point;
    double m_LinkHeading = 0.0;
    double m_PreviousLinkEndHeading = kNoHeading;
    boost::shared_ptr<ILink> m_Link;
    LinkKey m_LinkKey;
    LinkPositionState m_State = LinkPositionState::kNormal;
    ValueHistory m_QualityHistory{kQualityWindow, 0.0, 100.0};
    ValueHistory m_HeadingGain{kQualityWindow, -100.0, 100.0};
    ValueHistory m_SpeedCorrelation{kCorrelationWindow, -1.0, 1.0};
    ValueHistory m_SlopeCorrelation{kCorrelationWindow, -1.0, 1.0};
    MapSlopeQueue m_SlopeQueue;
    bool m_DelayedSlopeValid = false;
    double m_DelayedSlope = 0.0;
    SlopeClass m_MapSlopeClass;
    LinkHistory m_LinkHistory;
    double m_LateralDeviation = 0.0;
    double m_LongitudinalDeviation = 0.0;
    double m_LateralDeviationOnLink = 0.0;
    double m_JunctionFactor = 0.0;
    double m_Distance = 0.0;
    double m_HeadingDifference = 0.0;
    double m_PreviousHeadingDifference = kNoHeadingDifference;
    double m_BlendedHeadingDifference = 0.0;
    bool m_WrongWayBackwards = false;
    bool m_Expandable = true;
    bool m_AtLinkEnd = false;
    bool m_Expanded = false;
    double m_SuccessorAngle = 0.0;
    bool m_Reverse = false;
    bool m_Removed = false;
    uint64_t m_PreviousLinkId = 0;
    bool m_HasTollProfile = false;
    std::vector<TollProfileEntry> m_TollProfile;
};

}  // namespace ze::funit::positioning
