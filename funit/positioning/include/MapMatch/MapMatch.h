#pragma once

// MapMatch: the map matcher. It keeps a ranked list of candidates (at most
// 50 LinkPositions on the links of the local map) and, for each
// dead-reckoning result, refreshes the local map around the vehicle,
// searches candidates around it when it has none it trusts, moves each one
// along its link and onto the following or preceding links, projects the
// vehicle onto it and scores it, drops doubles and hopeless ones, ranks the
// rest, decides the match mode through its state manager (off road, on road,
// car park) and writes the result: the matched position and heading on the
// best candidate while on road, the flags (off map, wrong way, service area,
// toll gate), every candidate, and the feedback for the dead reckoning. It
// saves and restores candidates, mode and fuzzy values as a
// Positioning.MapMatchState.
//
// The step's order: position-jump test, map refresh, controlled-access
// countdown, the skip test for a result that did not move, per-step inputs
// (mode distance, pitch and ramp, GNSS mute), area scripts and car parks,
// the search, the candidate update (advance, geometry, expansion, quality,
// penalties, GNSS term, wrong-way detection), doubles and advice links,
// ranking with the slope, lane-change, toll and hidden-candidate passes and
// the deletion pass, the toll gate, the best candidate and the mode, flags
// and feedback, the result.
//
// GNSS and the map meet both ways: setGps matches each fix to the links
// around it before the engine takes it and appends the matches to the
// sample; in the step those matches pull the candidates' qualities, the
// best of them serves as the GNSS candidate, and a well-placed candidate
// (beside the vehicle, not near a junction) becomes the position feedback
// for the engine. The slope of the links (queued for the pitch delay) and
// their typical speed are correlated with the vehicle's over 50 m and lower,
// hide, delete or restore candidates. Map areas carry JSON scripts
// (AreaScript.h) run on entering, staying in and leaving them: searches with
// a filter, a reduced GNSS appraisal, GNSS muted (for 500 m at most). Near
// car-park points of interest the feedback is withheld; one-way links
// reversed along give a wrong-way flag; a GNSS-confirmed position jump drops
// the candidates and opens controlled-access links for a few metres; a
// toll-collection gate event hides the candidates that cannot have passed
// the gate, for one step.
//
// Every walk over links (junction distance, toll search, successors,
// reachability, toll-collection and ramp links) enters links through a
// LinkWalkGuard, so cycles, zero-length links and long chains in map data
// end it. A candidate whose
// offset, heading or distance is not finite is deleted ("Delete by NAN/INF");
// a dead-reckoning result that is not finite is not matched (an error,
// limited) and leaves the candidates as they were.
//
// Logs at DEBUG on this class's context, candidate messages on its "Link"
// context.
//
// Threads: none of its own. The IMapMatch operations marked so, and the
// operations of MapMatch below, take the matcher's recursive mutex; the
// worker holds its own mutex around every call, so the order is worker,
// matcher, local map. The IDeliverer operations answer the state manager
// from inside mapMatch. The wrong-way switch is shared by all matchers (one
// per process).
//
// Failure path: a null local map ends the process (fatal assertion
// "m_LocalMap"). forceLinkPosition answers false (an error on the log) for
// a link the local map does not hold and for a link position that is not
// sound. Area scripts are outside input: what cannot be read runs nothing
// (AreaScript.h).
//
// Example:
//   MapMatch matcher(&localMap);
//   matcher.loadState(stored);
//   Positioning::MapMatched matched;
//   MapFeedback feedback;
//   matcher.mapMatch(dr, matched, feedback);
//   if (matched.match_mode() == MapMatchModeManager::kOnRoad) { ... matched.link_positions(0) ... }

#include <atomic>
#include <cstdint>
#include <map>

#include "LocalMap/IArea.h"
#include "LocalMap/ILink.h"
#include "LocalMap/ILocalMap.h"
#include "LocalMap/LocalMapKeys.h"
#include "MapMatch/AreaScript.h"
#include "MapMatch/CandidateList.h"
#include "MapMatch/IMapMatch.h"
#include "MapMatch/LaneChangeFromExt.h"
#include "MapMatch/LinkPosition.h"
#include "MapMatch/LinkWalkGuard.h"
#include "MapMatch/MapMatchModeManager.h"
#include "MapMatch/MapMatchStateManager.h"
#include "MapMatch/PositioningConverter.h"
#include "MapMatch/ServiceAreaHandler.h"
#include "MapMatch/SlopeClass.h"
#include "basics/NoCopy.h"
#include "common/BaseRecords.h"
#include "common/MapFeedback.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/Mutex.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class MapMatch : public IMapMatch, public MapMatchStateManager::IDeliverer, private ze::base::basics::NoCopy {
public:
    // LocalMap.Link.link_type values the rules tell apart.
    enum LinkType : unsigned {
        kNoSpecial = 0,
        kRamp = 1,
        kRoundabout = 2,
        kParallel = 3,
        kServiceRoad = 4,
        kMainRoad = 5,
        kSquare = 6,
        kServiceAccess = 7,
        kPedestrianZone = 8,
        kControlledAccess = 9,
        kRoundaboutInterior = 10,
        kSlipRoad = 11,
        kGuideLane = 96,
    };
    // Bits of the result's flags (Positioning.MapMatchedFlag).
    static constexpr uint32_t kFlagOffMap = 1;
    static constexpr uint32_t kFlagWrongWay = 2;
    static constexpr uint32_t kFlagServiceArea = 16;
    static constexpr uint32_t kFlagTollGate = 32;
    // Areas of this type are toll plazas.
    static constexpr unsigned kTollZoneArea = 174;
    // Bit 62 of a link id marks a link of the advice database.
    static constexpr uint64_t kAdviceLinkBit = uint64_t(1) << 62;
    // The stored state's version.
    static constexpr uint32_t kPersistencyUid = 1;

    // Not owned; must not be null and must outlive the matcher. Reads
    // "slope_correlation", "lane_change" and "etc_enable" (bools, default
    // true) of section "Positioning".
    explicit MapMatch(ILocalMap* localMap);
    ~MapMatch() override;

    // IMapMatch.
    // The wrong-way switch takes the stored one, or "Positioning"/"WWDD"
    // when configured. Stored candidates on unknown links, and those that
    // are not sound (PositioningConverter::isSound), are left out with a
    // warning; at most 50 are taken.
    void loadState(const Positioning::MapMatchState& state) override;
    void reset() override;
    void mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out, MapFeedback& feedback) override;
    Positioning::MapMatchState getState() override;
    void resetOnDbUpdate() override;
    // A fix (2D or 3D) is matched to the links within 25 m that run within
    // 25 degrees of its heading; each becomes a match position of the
    // sample, all of them sorted by quality, and the best the GNSS
    // candidate. No lock of its own: the worker's mutex covers it.
    void setGps(Sensors::Gps& gps) override;
    // The link position's state 0 counts as normal; one with a number that
    // is not finite or an unknown state is refused (false, an error) and
    // changes nothing.
    bool forceLinkPosition(const Positioning::LinkPosition& linkPosition) override;
    // Hands the signal with the mileage to the lane-change handler.
    void setLaneChange(const Sensors::LaneChange& laneChange) override;
    // Kept for the next full step, which uses a gate event once.
    void setEtcData(const Sensors::EtcData& etcData) override;

    // While above 0 (metres, counted down by the distance driven), new
    // candidates on controlled-access and non-public links are admitted.
    // Only a value above 0 is taken.
    void setReduceDistanceForControlAccess(double metres);
    double getReduceDistanceForControlAccess();
    // Outside on-road mode, drops the candidates so that the next step
    // searches anew.
    void forceSearchNewLink();

    // MapMatchStateManager::IDeliverer.
    const Positioning::DeadReckoning* getDeadReckoning() override;
    bool hasBestLinkPosition() override;
    double getBestQuality() override;
    bool isBestLinkParking() override;
    bool isBestLinkServiceAccess() override;

    // The class-wide wrong-way switch: one-way links of the wrong-way link
    // types driven against their direction become wrong-way candidates.
    static void setWrongWayDetection(bool on);
    static bool isWrongWayDetection();
    // A one-way link that may be driven against its direction as an
    // ordinary candidate.
    static bool isOneWayExempt(const ILink& link);
    // A one-way link that, driven against its direction, gives a wrong-way
    // candidate (with the switch on).
    static bool isWrongWayCandidate(const ILink& link);

protected:
    // One entered map area: its script as read at entry, and the "OnArea"
    // actions, which keep their last mileages while the area stays entered.
    struct EnteredArea {
        boost::shared_ptr<IArea> m_Area;
        ScriptPtr m_Script;
        ScriptActions m_OnArea;
    };

    static constexpr double kFullWeight = FuzzyValue::kUnlimited;

    // Match step pieces.
    void updateCandidates(double distance);
    // Point, junction distance, toll profile, heading switch, projection and
    // deviation of one candidate against the vehicle position and heading;
    // window 0 projects onto the whole link.
    void updateLinkPosition(LinkPosition& lp, const ze::nav::geo::LLA& position, double heading, double window);
    // Metres to the next junction ahead, across links that only continue the
    // road (at most 50 m looked at).
    double distanceToJunction(const LinkPosition& lp);
    void buildTollProfile(LinkPosition& lp);
    void applyPenalties(LinkPosition& lp, bool first);
    // The first state-1 candidate with more than 6 toll lanes; whether any
    // state-1 candidate up to it has toll lanes.
    void findTollGate(bool& tollGate, bool& tollLanesHint);
    void decideMode(const LinkPositionPtr& best, bool tollGate, bool tollLanesHint);
    void feedbackStep(const LinkPositionPtr& best, MapFeedback& feedback);
    MapMatchResult result() const;
    void rankCandidates();

    // Search and expansion.
    void searchLinks(const ze::nav::geo::LLA& position, double radius, double heading, double headingLimit,
                     uint32_t& counter, const LinkPosition* pattern, LinkPositionList& out);
    void admitCandidate(const LinkPositionPtr& candidate, LinkPositionList& list, double threshold);
    void searchAround(double threshold, LinkPositionList& list);
    double searchThreshold() const;
    // Whether the step searches, or only looks at the GNSS candidate.
    void decideSearch(bool& search, bool& gnssOffroad) const;
    void searchNewLinks();
    void addLinksOffroadGnss(LinkPositionList& found);
    void filterSearchResult(LinkPositionList& found);
    void confirmWrongWayByGnss(LinkPositionList& found, double threshold);
    void expandNext(LinkPosition& lp, LinkPositionList& made);
    void expandPrev(LinkPosition& lp, LinkPositionList& made);
    bool createSuccessors(bool check, double distance, const LinkPosition& root, LinkPosition& from,
                          LinkPositionList& temporary, LinkPositionList& made, LinkWalkGuard& walk);
    void reverseCandidates(LinkPosition& best, LinkPositionList& made);
    bool isReachable(const LinkPosition& from, const LinkPosition& to, double limit);
    uint32_t nextSequence() { return ++m_CandidateCounter; }

    // Doubles, advice links, deletion.
    void deleteDoubleLinks();
    void markAdviceLinks();
    bool deleteCandidates();
    bool isInTollZone(const LinkPosition& lp);
    bool isVehicleInTollZone() const;
    bool isOppositeOfStraight(const LinkPosition& lp) const;

    // GNSS, correlations, areas, car parks, wrong-way driving, jumps and
    // toll collection.
    void positionJump(const ze::nav::geo::LLA& previousPosition, double previousSpeed);
    void testControlAccessDistance(double distance);
    void updateGnssMute(double distance);
    void handleAreas(const ze::nav::geo::LLA& position);
    void updateCarParkFeedback();
    void updateCarParkArea(double distance);
    void addCarParkGnss(LinkPositionList& found);
    void searchNewEtcLinksWhenNeeded();
    void updateSpeedCorrelation(LinkPosition& lp, double speed, bool enabled);
    void updateSlopeCorrelation(LinkPosition& lp);
    void gnssMatchTerm(LinkPosition& lp);
    void detectWrongWayBackwards(LinkPosition& lp);
    bool markBadSlope();
    bool markBySlope();
    bool checkLaneChange();
    bool hideByEtc();
    bool normaliseHidden();
    void setPositionFeedback(const ze::nav::geo::LLA& position, MapFeedback& feedback, bool fromGnss);
    void compareGnssQuality(MapFeedback& feedback);
    // The first match position on a link of the candidate's recent history
    // (40 m), or null.
    const Sensors::GpsAppraise::MatchPosition* matchesHistory(const LinkPosition& lp,
                                                              const Sensors::GpsAppraise& appraise) const;
    // Not too near a junction for a feedback from this candidate.
    bool isFeedbackPlace(const LinkPosition& lp);
    void runActions(const ScriptActions& actions, double gap);
    void runSearch(LinkSearchParams& search, double gap);
    void runGps(GnssReduceAppraiseParams& gps, double gap);
    void runGnssDisable(const GnssDisableParams& disable);
    // The 64-bit id of a toll-collection link on the candidate's link, or
    // behind it within 100 m.
    bool findEtcLink(const LinkPosition& lp, uint64_t& etcLink);
    // The 64-bit id of the link, or a neighbour of it, that is a ramp; 0 if
    // none.
    uint64_t findRampLink(const ILink& link);
    // The last toll-collection event is a gate within 100 m of the vehicle.
    bool isEtcGateNear() const;

    // The first candidate, or null.
    const LinkPositionPtr& best() const;
    const Sensors::Gps& currentGps() const;
    uint32_t mileageMetres() const;
    void clearCandidates();

    ze::base::os::Mutex m_Mutex;
    ILocalMap* m_LocalMap;
    const Positioning::DeadReckoning* m_CurrentDr = nullptr;
    MapFeedback* m_CurrentFeedback = nullptr;
    Header m_Header;
    ze::nav::geo::Wgs84 m_VehiclePosition;
    float m_VehicleHeading = 0.0f;
    double m_Mileage = 0.0;
    double m_Speed = 0.0;
    MapMatchModeManager m_Modes;
    MapMatchStateManager m_States;
    ze::nav::geo::Wgs84 m_MatchedPosition;
    double m_MatchedHeading = 0.0;
    uint32_t m_Flags = 0;
    LinkPositionList m_Candidates;
    std::map<AreaKey, EnteredArea> m_EnteredAreas;
    uint32_t m_CandidateCounter = 0;
    SlopeClass m_VehicleSlope;
    bool m_SlopeCorrelation = true;
    bool m_LaneChangeEnabled = true;
    bool m_EtcEnabled = true;
    double m_SearchRadius = 25.0;
    double m_GnssSearchRadius = 25.0;
    bool m_Flag13Candidate = false;
    bool m_GnssMuted = false;
    LinkPositionPtr m_GnssCandidate;
    LaneChangeFromExt m_LaneChange;
    double m_MuteDistance = 0.0;
    Sensors::EtcData m_LastEtcData;
    bool m_FeedbackForbidden = false;
    bool m_PitchSeen = false;
    ServiceAreaHandler m_ServiceArea;
    double m_ReduceDistanceForControlAccess = 0.0;
    ze::base::log::ContextStandard m_Log;
    ze::base::log::ContextStandard m_LinkLog;
    // Results that are not finite come in runs: said at exponentially
    // growing gaps.
    ze::base::log::LimitExponentially m_NotFiniteLimiter;
    // Link ids of one search, kept to spare the allocation.
    std::vector<LocalMap::LinkId> m_LinkIds;

    static std::atomic<bool> s_WrongWayDetection;
};

}  // namespace ze::funit::positioning
