// GNSS and the map: the appraisal of a fix (its match positions and the
// GNSS candidate), the pull of the matches on a candidate's quality, the
// GNSS mute of the area scripts running out, the position feedback for the
// dead reckoning (which candidate, where on its link, when not), and the
// quality comparison with the GNSS candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;

namespace {

const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
constexpr double kFull = FuzzyValue::kUnlimited;

// The sample carries no appraisal, so match positions found in it later come from setGps or
// addMatch. The heading is narrowed to a float, which keeps a NaN, and one test relies on that.
Sensors::Gps fixAt(const ze::nav::geo::LLA& position, double heading, Sensors::GpsBase::FixType type) {
    Sensors::Gps gps;
    BaseConverter::toHeader(Header{1000, 1, 1}, *gps.mutable_header());
    gps.mutable_gps_base()->set_fix_type(type);
    BaseConverter::toPosition(position, *gps.mutable_gps_base()->mutable_position(), true);
    gps.mutable_gps_base()->set_heading(static_cast<float>(heading));
    return gps;
}

void addMatch(Sensors::Gps& gps, uint64_t link, bool direction, float quality) {
    Sensors::GpsAppraise::MatchPosition& match = *gps.mutable_gps_appraise()->add_match_position();
    match.set_link_id(link);
    match.set_link_direction(direction);
    match.set_quality(quality);
}

class GnssTest : public ze::test::RecordedLogTest {
protected:
    // A candidate at the offset, its geometry against the vehicle updated,
    // of that quality.
    LinkPositionPtr candidateOn(ze::test::MapMatchProbe& matcher, ze::test::RoadNetworkMap& map, uint64_t id,
                                bool direction, double offset, double quality) {
        // beginStep has to run first, as the geometry is taken against the matcher's current
        // vehicle position and heading. The quality is reset last so that the update cannot alter
        // the value a test asked for, and the counter gives each candidate of a matcher a sequence
        // number of its own.
        const LinkPositionPtr lp = LinkPosition::create(++matcher.m_CandidateCounter, map.link(id, direction), offset);
        matcher.updateLinkPosition(*lp, matcher.m_VehiclePosition, matcher.m_VehicleHeading, 0.0);
        lp->qualityHistory().reset(quality);
        return lp;
    }

    ze::test::RoadNetwork m_Network = ze::test::straightRoad();
    ze::test::RoadNetworkMap m_Map{m_Network};
};

// setGps writes its appraisal into the sample itself and keeps the best match it found as
// m_GnssCandidate. The match lies on the link at the foot of the fix, 10 m away from it, and its
// quality is the geometric target with no earlier quality mixed in.
TEST_F(GnssTest, AFixIsMatchedToTheLinksAroundItAndTheBestBecomesTheGnssCandidate) {
    ze::test::MapMatchProbe matcher(m_Map);
    // 10 m beside link 1, heading along it: one match, on link 1 against
    // the fix, and its candidate.
    Sensors::Gps gps = fixAt(m_Network.at(100, 10), 90.0, Sensors::GpsBase::FIX_TYPE_3D);
    matcher.setGps(gps);
    ASSERT_EQ(gps.gps_appraise().match_position_size(), 1);
    const Sensors::GpsAppraise::MatchPosition& match = gps.gps_appraise().match_position(0);
    EXPECT_EQ(match.link_id(), 1u);
    EXPECT_FALSE(match.link_direction());
    EXPECT_LT(BaseConverter::fromPosition(match.position()).distance(m_Network.at(100, 0)), 1.0);
    ASSERT_TRUE(matcher.m_GnssCandidate);
    EXPECT_EQ(matcher.m_GnssCandidate->getLinkKey(), (LinkKey{1, false}));
    // The quality is the target of that geometry, taken whole.
    EXPECT_FLOAT_EQ(match.quality(), static_cast<float>(qualityTarget(*matcher.m_GnssCandidate)));
    EXPECT_GT(match.quality(), 50.0f);
    EXPECT_LT(match.quality(), 95.0f);

    // A 2D fix counts too; no fix, a sample without one, or a fix that is
    // not a number, releases the candidate and adds nothing.
    Sensors::Gps flat = fixAt(m_Network.at(100, 10), 90.0, Sensors::GpsBase::FIX_TYPE_2D);
    matcher.setGps(flat);
    EXPECT_EQ(flat.gps_appraise().match_position_size(), 1);
    EXPECT_TRUE(matcher.m_GnssCandidate);
    // The samples are copied since setGps takes one it can write into. The 2D fix just before left
    // a candidate, so the first of the three shows that it is dropped.
    for (Sensors::Gps none :
         {fixAt(m_Network.at(100, 10), 90.0, Sensors::GpsBase::FIX_TYPE_NO_FIX), Sensors::Gps(),
          fixAt(m_Network.at(100, 10), std::numeric_limits<double>::quiet_NaN(), Sensors::GpsBase::FIX_TYPE_3D)}) {
        matcher.setGps(none);
        EXPECT_EQ(none.gps_appraise().match_position_size(), 0);
        EXPECT_FALSE(matcher.m_GnssCandidate);
    }
}

// Three matches brought along and two found on the map end up in one falling order. A NaN compares
// false with everything, so it needs a rule of its own to come last.
TEST_F(GnssTest, MatchPositionsAreSortedByQualityWithThoseTheSampleBrought) {
    ze::test::RoadNetwork parallel = ze::test::parallelRoads();
    ze::test::RoadNetworkMap map(parallel);
    ze::test::MapMatchProbe matcher(map);
    // 5 m from road 20, 15 m from road 21.
    Sensors::Gps gps = fixAt(parallel.at(100, 5), 90.0, Sensors::GpsBase::FIX_TYPE_3D);
    addMatch(gps, 77, false, 99.0f);
    addMatch(gps, 78, false, std::numeric_limits<float>::quiet_NaN());
    addMatch(gps, 79, false, 1.0f);
    matcher.setGps(gps);
    ASSERT_EQ(gps.gps_appraise().match_position_size(), 5);
    std::vector<uint64_t> order;
    for (const auto& m : gps.gps_appraise().match_position()) {
        order.push_back(m.link_id());
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{77, 20, 21, 79, 78}));
    ASSERT_TRUE(matcher.m_GnssCandidate);
    // Link 77 heads the list with 99 but was only brought along; the candidate comes from the
    // matches found on the map, where road 20 at 5 m beats road 21 at 15 m.
    EXPECT_EQ(matcher.m_GnssCandidate->getLinkKey().m_Id, 20u);
}

// gnssMatchTerm looks through the last 40 m of a candidate's link history for matched links. A hit
// pulls the quality toward that match, up or, as in a tunnel, only down; without a hit it is only
// pulled down, toward the lowest match.
TEST_F(GnssTest, TheMatchesPullACandidateTowardTheQualityOfItsOwnMatch) {
    ze::test::RoadNetwork tunnels;
    ze::test::RoadAttributes tunnel;
    tunnel.tunnel = true;
    tunnels.road(1, tunnels.node(0, 0), tunnels.node(200, 0));
    tunnels.road(2, tunnels.node(0, 100), tunnels.node(200, 100), tunnel);
    ze::test::RoadNetworkMap map(tunnels);
    struct Case {
        const char* what;
        uint64_t link;
        double newerOnLink;  // metres on the newest history entry, link 9
        std::vector<std::pair<uint64_t, float>> matches;
        double fixThreshold;
        double expected;  // quality after one pull of a full window
    };
    // All rows start at 60. With 35 m on link 9 the older link 1 still lies within 40 m and its 90
    // is used; with 45 m it does not, so the lowest match, 30, applies. A lowest match of 70 would
    // raise an unmatched candidate and therefore leaves 60 standing. A fix threshold of 0.7 allows
    // no pull at all.
    const std::vector<Case> cases = {
        {"own link matched", 1, 5.0, {{1, 90.0f}, {9, 30.0f}}, 1.0, 90.0},
        {"own link matched lower", 1, 5.0, {{1, 40.0f}}, 1.0, 40.0},
        {"an older link of the history matched", 1, 35.0, {{3, 80.0f}, {1, 90.0f}}, 1.0, 90.0},
        {"matched beyond 40 m of history", 1, 45.0, {{1, 90.0f}, {4, 30.0f}}, 1.0, 30.0},
        {"not matched: toward the lowest", 1, 5.0, {{3, 90.0f}, {4, 30.0f}}, 1.0, 30.0},
        {"not matched, the lowest above", 1, 5.0, {{3, 90.0f}, {4, 70.0f}}, 1.0, 60.0},
        {"in a tunnel no pull up", 2, 5.0, {{2, 90.0f}}, 1.0, 60.0},
        {"in a tunnel pulled down", 2, 5.0, {{2, 40.0f}}, 1.0, 40.0},
        {"a poor fix pulls nothing", 1, 5.0, {{1, 90.0f}}, 0.7, 60.0},
        {"a match that is not a number", 1, 5.0, {{1, std::numeric_limits<float>::quiet_NaN()}}, 1.0, 60.0},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(map);
        matcher.m_States.getGpsFixThreshold().update(c.fixThreshold, kFull);
        Positioning::DeadReckoning dr;
        for (const auto& [link, quality] : c.matches) {
            addMatch(*dr.mutable_gps(), link, false, quality);
        }
        matcher.beginStep(dr);
        const LinkPositionPtr lp = LinkPosition::create(1, map.link(c.link), 100.0);
        // One advance of a full window; the history then made: the newest
        // entry on link 9 (c.newerOnLink metres), the older one on the
        // candidate's link.
        lp->advance(LinkPosition::kQualityWindow);
        lp->linkHistory().clear();
        lp->linkHistory().enter(LinkKey{c.link, false}, 1, 50.0);
        lp->linkHistory().enter(LinkKey{9, false}, 1, c.newerOnLink);
        // Set after the advance, so the pull starts from exactly 60. With a full window just
        // driven it has full weight and ends on the target itself, for instance 90 and not a value
        // in between.
        lp->qualityHistory().reset(60.0);
        matcher.gnssMatchTerm(*lp);
        EXPECT_NEAR(lp->getQuality(), c.expected, 1e-9) << c.what;
        matcher.endStep();
    }
}

// The limit must be exceeded, not just reached: after five steps the muted distance is 500 m and
// the mute holds, the sixth makes it 501 m and ends it. That step's feedback already says so.
TEST_F(GnssTest, TheMuteOfAnAreaScriptEndsByItselfAfter500Metres) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.loadState(Positioning::MapMatchState());
    // Set after loadState, so that loading a state cannot overwrite the flag.
    matcher.m_GnssMuted = true;
    double mileage = 0.0;
    std::vector<bool> muted;
    for (int i = 0; i < 6; ++i) {
        // 100 m, 100 m, ... then 1 m more: 501 m in all.
        const double d = i < 5 ? 100.0 : 1.0;
        // Mileage keeps growing while the position wraps at 390 m to stay on the road: 400 m of
        // mileage is east 10, 501 m is east 111.
        mileage += d;
        const Positioning::DeadReckoning dr =
            ze::test::drResult(m_Network.at(std::fmod(mileage, 390.0), 0), 90.0, 50.0, d, mileage, 1000 + 1000 * i, i);
        Positioning::MapMatched out;
        MapFeedback feedback;
        matcher.mapMatch(dr, out, feedback);
        muted.push_back(feedback.m_AdviceMute);
    }
    EXPECT_EQ(muted, (std::vector<bool>{true, true, true, true, true, false}));
    EXPECT_FALSE(matcher.m_GnssMuted);
    // Back at zero, the distance of a later mute starts afresh.
    EXPECT_EQ(matcher.m_MuteDistance, 0.0);
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug,
                                "GNSS 501.00 m muted: Maximal mute distance exceeded => enable GNSS"),
              1);
}

// The plain row has a vehicle 10 m beside a road, heading along it, with one candidate of quality
// 80 level with it. The others depart from it in distance, heading, quality, state, place on the
// link or rivals, to show what withholds the feedback.
TEST_F(GnssTest, AFeedbackComesFromACandidateBesideTheVehicleAwayFromJunctions) {
    ze::test::RoadNetwork fork = ze::test::yFork();
    ze::test::RoadNetworkMap forkMap(fork);
    ze::test::RoadNetwork tunnels;
    ze::test::RoadAttributes tunnel;
    tunnel.tunnel = true;
    tunnels.road(1, tunnels.node(0, 0), tunnels.node(200, 0), tunnel);
    tunnels.road(2, tunnels.node(0, 20), tunnels.node(200, 20), tunnel);
    ze::test::RoadNetworkMap tunnelMap(tunnels);
    ze::test::RoadNetwork roundabout;
    ze::test::RoadAttributes round;
    round.linkType = MapMatch::kRoundabout;
    roundabout.road(1, roundabout.node(0, 0), roundabout.node(200, 0), round);
    ze::test::RoadNetworkMap roundaboutMap(roundabout);
    ze::test::RoadNetwork parallel = ze::test::parallelRoads();
    ze::test::RoadNetworkMap parallelMap(parallel);

    struct Placed {
        uint64_t link;
        double quality;
        LinkPositionState state = LinkPositionState::kNormal;
    };
    struct Case {
        const char* what;
        ze::test::RoadNetworkMap* map;
        const ze::test::RoadNetwork* network;
        double east;  // the vehicle, heading east; the candidates beside it
        double north;
        double heading;
        std::vector<Placed> candidates;
        bool feedback;
        uint64_t from = 0;
    };
    // Link 1 of the Y-fork is 200 m long and forks at its end; its road is
    // 7 m wide.
    const std::vector<Case> cases = {
        {"10 m right of the road", &forkMap, &fork, 100, -10, 90, {{1, 80}}, true, 1},
        {"10 m left of the road", &forkMap, &fork, 100, 10, 90, {{1, 80}}, true, 1},
        {"on the road", &forkMap, &fork, 100, -2, 90, {{1, 80}}, false},
        {"3 m beside the road", &forkMap, &fork, 100, -6.5, 90, {{1, 80}}, false},
        {"too poor a candidate", &forkMap, &fork, 100, -10, 90, {{1, 45}}, false},
        {"heading 20 degrees off", &forkMap, &fork, 100, -10, 110, {{1, 80}}, false},
        {"hidden", &forkMap, &fork, 100, -10, 90, {{1, 80, LinkPositionState::kHidden}}, false},
        {"10 m before the fork", &forkMap, &fork, 190, -10, 90, {{1, 80}}, false},
        {"20 m before the fork", &forkMap, &fork, 180, -10, 90, {{1, 80}}, true, 1},
        {"10 m after the start", &forkMap, &fork, 10, -10, 90, {{1, 80}}, false},
        {"on a roundabout", &roundaboutMap, &roundabout, 100, -10, 90, {{1, 80}}, false},
        {"candidates on both sides", &parallelMap, &parallel, 100, 10, 90, {{20, 80}, {21, 80}}, false},
        {"both on one side: the nearer", &parallelMap, &parallel, 100, -10, 90, {{21, 90}, {20, 80}}, true, 20},
        {"3 m beside a single tunnel", &tunnelMap, &tunnels, 100, -6.5, 90, {{1, 80}}, true, 1},
        {"3 m beside a tunnel, another near", &tunnelMap, &tunnels, 100, -6.5, 90, {{1, 80}, {2, 10}}, false},
    };
    // The road reaches 3.5 m to each side of its line, so north -10 is 6.5 m off the edge and -6.5
    // only 3 m, which is enough just for a single tunnel. Ten metres from either end of link 1 is
    // too close, 20 m is far enough. At north 10, between roads at 0 and 20, the candidates lie on
    // opposite sides and none is chosen; from north -10, road 20 at 10 m wins over road 21 at 30 m
    // despite its lower quality.
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(*c.map);
        matcher.m_Modes.setMode(Modes::kOnRoad, "");
        const Positioning::DeadReckoning dr =
            ze::test::drResult(c.network->at(c.east, c.north), c.heading, 50.0, 2.0, 1000.0, 5000, 42);
        matcher.beginStep(dr);
        for (const Placed& p : c.candidates) {
            const LinkPositionPtr lp = candidateOn(matcher, *c.map, p.link, false, c.east, p.quality);
            lp->setState(p.state);
            addCandidate(matcher.m_Candidates, lp);
        }
        MapFeedback feedback;
        matcher.setPositionFeedback(matcher.m_VehiclePosition, feedback, false);
        EXPECT_EQ(feedback.m_Header.m_Status, c.feedback ? MapFeedback::kFresh : MapFeedback::kNone) << c.what;
        // A failed EXPECT does not stop the test, so the status is checked again before reading
        // fields that matter only when a position was given.
        if (c.feedback && feedback.m_Header.m_Status == MapFeedback::kFresh) {
            const LinkPositionPtr* chosen = nullptr;
            for (const LinkPositionPtr& lp : matcher.m_Candidates) {
                if (lp->getLinkKey().m_Id == c.from) {
                    chosen = &lp;
                }
            }
            ASSERT_NE(chosen, nullptr) << c.what;
            EXPECT_EQ(feedback.m_Header.m_Timestamp, 5000u) << c.what;
            EXPECT_EQ(feedback.m_Header.m_Counter, 42u) << c.what;
            // Zero and not nearly zero: the feedback must carry the candidate's own point.
            EXPECT_EQ(feedback.m_Position.distance((*chosen)->getPoint()), 0.0) << c.what;
            EXPECT_EQ(feedback.m_LinkHeading, (*chosen)->getLinkHeading()) << c.what;
            EXPECT_EQ(feedback.m_DrMatchQuality, (*chosen)->getQuality()) << c.what;
            EXPECT_EQ(feedback.m_InTunnel, c.map == &tunnelMap) << c.what;
            EXPECT_FALSE(feedback.m_SecondLink) << c.what;
        }
        matcher.endStep();
    }
}

// With the last argument true the GNSS candidate is the source, as the list is empty. Its quality
// has to be high: 95 gives a position, 85 does not, though 80 is enough for a listed candidate.
TEST_F(GnssTest, TheGnssCandidateGivesTheFeedbackWhenAskedAndTheMuteTravelsWithEveryFeedback) {
    ze::test::MapMatchProbe matcher(m_Map);
    const Positioning::DeadReckoning dr = ze::test::drResult(m_Network.at(100, -10), 90.0, 30.0, 2.0, 900.0, 7000, 3);
    matcher.beginStep(dr);
    for (const double quality : {95.0, 85.0}) {
        matcher.m_GnssCandidate = candidateOn(matcher, m_Map, 1, false, 100.0, quality);
        MapFeedback feedback;
        matcher.setPositionFeedback(matcher.m_VehiclePosition, feedback, true);
        EXPECT_EQ(feedback.m_Header.m_Status, quality > 90.0 ? MapFeedback::kFresh : MapFeedback::kNone) << quality;
    }
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug, "GNSS match as MapFeedback"), 1);

    // Muted: said in the feedback whether or not a position is given.
    matcher.m_GnssMuted = true;
    MapFeedback none;
    // The empty candidate list leaves no position to give, so the mute flag has to be written
    // independently of one.
    matcher.setPositionFeedback(matcher.m_VehiclePosition, none, false);
    EXPECT_EQ(none.m_Header.m_Status, MapFeedback::kNone);
    EXPECT_TRUE(none.m_AdviceMute);
    matcher.endStep();
}

// compareGnssQuality reports the qualities of the matched candidate and of the GNSS candidate side
// by side, but only when no position feedback was given and the fix lies near the link. The
// vehicle is at north -10 in every row, so the fix decides and not the vehicle: 3 m and 4.5 m from
// the line count, 8 m does not.
TEST_F(GnssTest, WithoutAFeedbackTheQualitiesAreComparedWhenTheFixLiesOnTheGnssCandidatesLink) {
    ze::test::MapMatchProbe matcher(m_Map);
    struct Case {
        double fixNorth;
        uint32_t feedbackStatus;
        bool compared;
    };
    for (const Case& c : std::vector<Case>{{3.0, MapFeedback::kNone, true},
                                           {-4.5, MapFeedback::kNone, true},
                                           {8.0, MapFeedback::kNone, false},
                                           {3.0, MapFeedback::kFresh, false}}) {
        Positioning::DeadReckoning dr = ze::test::drResult(m_Network.at(100, -10), 90.0, 30.0, 2.0, 900.0, 7000, 3);
        *dr.mutable_gps() = fixAt(m_Network.at(100, c.fixNorth), 90.0, Sensors::GpsBase::FIX_TYPE_3D);
        matcher.beginStep(dr);
        // The matcher is shared by the rows, so the candidate of the previous one has to go first.
        matcher.m_Candidates.clear();
        addCandidate(matcher.m_Candidates, candidateOn(matcher, m_Map, 1, false, 100.0, 70.0));
        matcher.m_GnssCandidate = candidateOn(matcher, m_Map, 1, false, 100.0, 93.0);
        MapFeedback feedback;
        feedback.m_Header.m_Status = c.feedbackStatus;
        // The -1 marks the field as untouched: a comparison replaces it with 70, otherwise it must
        // still read -1. The GNSS quality needs no mark, as it is expected to read 0 when nothing
        // was compared.
        feedback.m_DrMatchQuality = -1.0;
        matcher.compareGnssQuality(feedback);
        EXPECT_EQ(feedback.m_DrMatchQuality, c.compared ? 70.0 : -1.0) << c.fixNorth;
        EXPECT_EQ(feedback.m_GnssMatchQuality, c.compared ? 93.0 : 0.0) << c.fixNorth;
        matcher.endStep();
    }
}

}  // namespace
