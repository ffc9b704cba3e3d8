// Map areas in the matcher: entering, staying in and leaving them, the
// actions of their scripts (GNSS muted by heading, searches with a filter
// at most every 10 m, a reduced GNSS appraisal after a distance in a mode),
// areas whose script is no JSON, and car parks: the area value, the points
// of interest that withhold the feedback, and the GNSS candidate in a car
// park.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;

namespace {

// The tests read the matcher's behaviour partly from its log, and a name that matches no logger
// yields a count of 0, so it must stay the one the matcher logs under.
const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
constexpr double kFull = FuzzyValue::kUnlimited;

// The script gives only the heading of 90 degrees; the tolerance around it comes from the matcher.
const char* const kMuteEastbound =
    R"({"OnEnter": {"GnssDisable": {"Condition": {"MatchMode": "MM_OnRoad", "Heading": 90},
                                                                 "Param": {"Disable": true}}}})";

// The straight road with an area over link 1 from 50 to 150 m, 20 m either
// side.
ze::test::RoadNetwork roadThroughArea(const std::string& script, unsigned type = 1) {
    // The id 7 passed below comes back in the log texts the tests compare, such as "[tile:1 uri:2
    // id:7] Area enter", so changing it means changing those strings too.
    ze::test::RoadNetwork network = ze::test::straightRoad();
    network.area(7, type, {50, -20}, {150, 20}, script);
    return network;
}

class AreaTest : public ze::test::RecordedLogTest {
protected:
    // One pass of the area step at the position (metres east and north),
    // heading and mileage.
    void atPlace(ze::test::MapMatchProbe& matcher, const ze::test::RoadNetwork& network, double east, double north,
                 double heading, double mileage, MapFeedback& feedback) {
        // Position, heading and mileage vary between passes while the speed stays at 50. Progress
        // between two passes is therefore whatever mileage the test passes in, which need not
        // agree with how far the position moved.
        m_Dr = ze::test::drResult(network.at(east, north), heading, 50.0, 2.0, mileage, 1000, 1);
        matcher.beginStep(m_Dr, &feedback);
        // The area step is called on its own between beginStep and endStep, so the match mode its
        // conditions see is the one the test has set.
        matcher.handleAreas(matcher.m_VehiclePosition);
        matcher.endStep();
    }

    // The count covers the whole test, across all the matchers it creates. Tests that loop over
    // several passes or scripts therefore either expect the sum or compare with a count taken
    // beforehand.
    int said(const std::string& text) const { return m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug, text); }

    Positioning::DeadReckoning m_Dr;
};

// The limit is exclusive: 81 and 99 lie 9 degrees from 90 and mute, while 80 and 100 lie exactly
// 10 degrees away and do not. With the right heading but off road, the mode condition alone
// prevents the mute.
TEST_F(AreaTest, GnssIsMutedOnEnteringOnRoadWithinTenDegreesOfTheHeading) {
    struct Case {
        const char* what;
        unsigned mode;
        double heading;
        bool muted;
    };
    const std::vector<Case> cases = {
        {"on road, east", Modes::kOnRoad, 90.0, true},    {"on road, 81", Modes::kOnRoad, 81.0, true},
        {"on road, 99", Modes::kOnRoad, 99.0, true},      {"on road, 80", Modes::kOnRoad, 80.0, false},
        {"on road, 100", Modes::kOnRoad, 100.0, false},   {"on road, west", Modes::kOnRoad, 270.0, false},
        {"off road, east", Modes::kOffRoad, 90.0, false},
    };
    const ze::test::RoadNetwork network = roadThroughArea(kMuteEastbound);
    ze::test::RoadNetworkMap map(network);
    for (const Case& c : cases) {
        // Each case needs a new matcher: one that had already entered the area would not run
        // "OnEnter" again.
        ze::test::MapMatchProbe matcher(map);
        matcher.m_Modes.setMode(c.mode, "");
        // A non-zero value that serves as a marker, so that the reset to 0 on unmuting can be told
        // from a distance left alone.
        matcher.m_MuteDistance = 33.0;
        MapFeedback feedback;
        atPlace(matcher, network, 100, 0, c.heading, 500.0, feedback);
        // The area counts as entered whether or not the condition of its action holds.
        EXPECT_EQ(matcher.m_EnteredAreas.size(), 1u) << c.what;
        EXPECT_EQ(matcher.m_GnssMuted, c.muted) << c.what;
        EXPECT_EQ(feedback.m_AdviceMute, c.muted) << c.what;
        // Unmuting starts the mute distance afresh.
        EXPECT_EQ(matcher.m_MuteDistance, c.muted ? 33.0 : 0.0) << c.what;
    }
    EXPECT_EQ(said("[tile:1 uri:2 id:7] Area enter"), static_cast<int>(cases.size()));
    // The three muting cases are headings 90, 81 and 99 on road. In the other four the unmet
    // condition does not skip the action; it runs with false instead, which is what lets a later
    // run lift a mute.
    EXPECT_EQ(said("execute 'GnssDisable true'"), 3);
    EXPECT_EQ(said("execute 'GnssDisable false'"), 4);
}

// The passes are only 2 m apart and the mute still follows the heading at each one after entry, so
// this action is not held to the 10 m spacing of the searches. At 130 the heading is 40 degrees
// off and the mute ends; back at 90 it returns.
TEST_F(AreaTest, AMuteWhileInTheAreaEndsAtTheNextRunWithOtherConditions) {
    const ze::test::RoadNetwork network = roadThroughArea(
        R"({"OnArea": {"GnssDisable": {"Condition": {"MatchMode": "MM_OnRoad", "Heading": 90},
            "Param": {"Disable": true}}}})");
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.m_Modes.setMode(Modes::kOnRoad, "");
    std::vector<bool> muted;
    const double headings[] = {90.0, 90.0, 92.0, 130.0, 90.0};
    double east = 60.0;
    for (const double heading : headings) {
        MapFeedback feedback;
        atPlace(matcher, network, east, 0, heading, east, feedback);
        muted.push_back(matcher.m_GnssMuted);
        east += 2.0;
    }
    // Entering runs no "OnArea" action; every step inside does.
    EXPECT_EQ(muted, (std::vector<bool>{false, true, true, false, true}));
}

TEST_F(AreaTest, AnOnAreaSearchRunsAtMostOnceEveryTenMetresAndFiltersWhatItFinds) {
    // A guide lane 5 m beside the road; the script looks for it only.
    ze::test::RoadNetwork network = roadThroughArea(R"({"OnArea": {"Search": {"Param": {"LinkType": "GUIDE_LANE"}}}})");
    ze::test::RoadAttributes guideLane;
    guideLane.linkType = MapMatch::kGuideLane;
    // Link 9 runs eastwards, parallel to the road and along its length, so it is within reach of
    // each search and agrees with the heading of 90.
    network.road(9, network.node(0, 5), network.node(200, 5), guideLane);
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    std::vector<double> searchedAt;
    // The first pass at 50.5 is just inside the area's edge at 50 and is the entry. Steps of 2 m
    // with halves are exact in binary, so the distances below can be compared for equality.
    for (double east = 50.5; east < 110.0; east += 2.0) {
        MapFeedback feedback;
        const int before = said("execute 'LinkSearchParams'");
        atPlace(matcher, network, east, 0, 90.0, east, feedback);
        if (said("execute 'LinkSearchParams'") > before) {
            searchedAt.push_back(east);
        }
    }
    // An assertion rather than an expectation, since front() below must not be called on an empty
    // vector. The runs fall at 52.5, 64.5, 76.5, 88.5 and 100.5.
    ASSERT_GE(searchedAt.size(), 4u);
    // Not at entry; at the next step; then once the mileage lies more than
    // 10 m beyond the last run.
    EXPECT_EQ(searchedAt.front(), 52.5);
    for (size_t i = 1; i < searchedAt.size(); ++i) {
        // After the run at 52.5, the pass at 62.5 is exactly 10 m on and does not qualify; the
        // next, at 64.5, does, hence 12.
        EXPECT_EQ(searchedAt[i] - searchedAt[i - 1], 12.0);
    }
    // The road itself is nearer than the guide lane but is filtered out by the link type, and the
    // repeated searches leave a single candidate for link 9.
    ASSERT_EQ(matcher.m_Candidates.size(), 1u);
    EXPECT_EQ(matcher.m_Candidates[0]->getLinkKey(), (LinkKey{9, false}));
}

// The exit action "GnssDisable" has neither condition nor parameter and unmutes. The reduction of
// 120 reaches only the feedback of the pass that leaves the area; the next pass outside it, at
// 170, reports 0 again.
TEST_F(AreaTest, LeavingRunsOnExitAndComingBackRunsOnEnterAnew) {
    const ze::test::RoadNetwork network = roadThroughArea(
        R"({"OnEnter": {"GnssDisable": {"Condition": {"MatchMode": "MM_OnRoad", "Heading": 90},
            "Param": {"Disable": true}}},
            "OnExit": {"GnssDisable": {}, "Gps": {"Param": {"Reduce-Apraise": 120}}}})");
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.m_Modes.setMode(Modes::kOnRoad, "");
    struct Step {
        double east;
        bool muted;
        double reduce;
    };
    // In, further in, out (exit), out, in again (enter).
    const std::vector<Step> steps = {
        {100, true, 0.0}, {140, true, 0.0}, {160, false, 120.0}, {170, false, 0.0}, {140, true, 0.0}};
    // The mileage grows by 20 m per pass even when the position jumps back from 170 to 140;
    // entering and leaving are decided by the position.
    double mileage = 200.0;
    for (const Step& step : steps) {
        MapFeedback feedback;
        atPlace(matcher, network, step.east, 0, 90.0, mileage, feedback);
        EXPECT_EQ(matcher.m_GnssMuted, step.muted) << step.east;
        EXPECT_EQ(feedback.m_ReduceGpsAppraise, step.reduce) << step.east;
        mileage += 20.0;
    }
    std::vector<std::string> areaLines;
    for (const std::string& text : m_Recorder->textsOf(kMatcherLog)) {
        // "Area e" matches both enter and exit. The lines are compared in order, which also shows
        // that the second pass inside logs nothing and that on exit the appraisal action runs
        // before the unmuting, although the script names them the other way round.
        if (text.find("Area e") != std::string::npos || text.find("execute") != std::string::npos) {
            areaLines.push_back(text);
        }
    }
    EXPECT_EQ(areaLines,
              (std::vector<std::string>{
                  "[tile:1 uri:2 id:7] Area enter", "execute 'GnssDisable true'", "[tile:1 uri:2 id:7] Area exit",
                  "execute 'GnssReduceAppraiseParams' since mode:0.0", "execute 'GnssDisable false'",
                  "[tile:1 uri:2 id:7] Area enter", "execute 'GnssDisable true'"}));
}

TEST_F(AreaTest, AnAreaWhoseScriptIsNoJsonIsEnteredOnceAndRunsNothing) {
    // Three ways to be unusable: text that does not parse, valid JSON that is an array instead of
    // an object, and an object whose condition is a string.
    for (const char* script : {"mute GNSS here", "[1, 2]", R"({"OnEnter": {"Gps": {"Condition": "x"}}})"}) {
        const ze::test::RoadNetwork network = roadThroughArea(script);
        ze::test::RoadNetworkMap map(network);
        ze::test::MapMatchProbe matcher(map);
        // The recorder is shared by the three scripts, so the entry is counted against this
        // baseline. Four passes inside the area must add exactly one.
        const int entered = said("[tile:1 uri:2 id:7] Area enter");
        for (double east = 60.0; east < 100.0; east += 10.0) {
            MapFeedback feedback;
            atPlace(matcher, network, east, 0, 90.0, east, feedback);
            EXPECT_EQ(feedback.m_ReduceGpsAppraise, 0.0) << script;
        }
        EXPECT_EQ(matcher.m_EnteredAreas.size(), 1u) << script;
        EXPECT_EQ(said("[tile:1 uri:2 id:7] Area enter"), entered + 1) << script;
        EXPECT_EQ(m_Recorder->countStartingWith(kMatcherLog, ze::base::log::kLevelDebug, "execute"), 0) << script;
    }
}

TEST_F(AreaTest, AReducedAppraisalWaitsForTheDistanceInItsModeAndRepeatsEveryTenMetres) {
    const ze::test::RoadNetwork network = roadThroughArea(
        R"({"OnArea": {"Gps": {"Condition": {"MatchMode": "MM_OnRoad", "SinceMode": 50},
            "Param": {"Reduce-Apraise": 300}}}})");
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.m_Modes.setMode(Modes::kOnRoad, "");
    std::vector<double> reducedAt;
    for (double east = 52.0; east < 140.0; east += 4.0) {
        // The distance in the mode is added before the pass. At 96 m it is 12 x 4 = 48 m, short of
        // the 50 required; at 100 m it is 52 m and the action runs.
        matcher.m_Modes.addDistance(4.0);
        MapFeedback feedback;
        atPlace(matcher, network, east, 0, 90.0, east, feedback);
        // The feedback is new in each pass, so 300 appears only where the action ran in that very
        // pass.
        if (feedback.m_ReduceGpsAppraise == 300.0) {
            reducedAt.push_back(east);
        }
    }
    // 52 m into the mode at 100 m; then more than 10 m later each time.
    EXPECT_EQ(reducedAt, (std::vector<double>{100.0, 112.0, 124.0, 136.0}));
    // The later runs log their own distance, the one at 112 m for instance 64.0, so this text
    // occurs once.
    EXPECT_EQ(said("execute 'GnssReduceAppraiseParams' since mode:52.0"), 1);
}

TEST_F(AreaTest, TheCarParkAreaValueFollowsTheEnteredAreasWithTheDistance) {
    // Types 62 and 63 raise the value and 64 is the counter-example: its area is entered in the
    // same way, yet the value stays 0.
    for (const unsigned type : {62u, 63u, 64u}) {
        const ze::test::RoadNetwork network = roadThroughArea("", type);
        ze::test::RoadNetworkMap map(network);
        ze::test::MapMatchProbe matcher(map);
        MapFeedback feedback;
        // The area must be entered first, because updateCarParkArea takes only a distance and goes
        // by the areas the matcher is in.
        atPlace(matcher, network, 100, 0, 90.0, 100.0, feedback);
        // Standing or reversing leaves it.
        matcher.updateCarParkArea(0.0);
        matcher.updateCarParkArea(-3.0);
        EXPECT_EQ(matcher.m_States.getInsideCarparkArea().getValue(), 0.0) << type;
        matcher.updateCarParkArea(30.0);
        EXPECT_EQ(matcher.m_States.getInsideCarparkArea().getValue(), type == 64u ? 0.0 : 1.0) << type;
        // 170 is 20 m past the area's edge, so this pass leaves it before the update; 7.5 m
        // outside then take the value from 1 down to 0.5.
        atPlace(matcher, network, 170, 0, 90.0, 170.0, feedback);
        matcher.updateCarParkArea(7.5);
        EXPECT_EQ(matcher.m_States.getInsideCarparkArea().getValue(), type == 64u ? 0.0 : 0.5) << type;
    }
}

// Withholding and releasing have separate limits, so the state does not flip around one value: 5
// km/h near the car park starts it and 20 km/h does not, but once it is on, 35 km/h does not end
// it even further away. Release takes both speed and distance, or, as the last case shows, a 3D
// fix.
TEST_F(AreaTest, CarParkPointsOfInterestWithholdTheFeedbackUntilTheVehicleDrivesOff) {
    ze::test::RoadNetwork network = ze::test::straightRoad();
    // The car park lies 30 m north of the road at 100 m. From 150 m the distance is the root of 50
    // squared plus 30 squared, about 58 m, which the case names round to 60.
    network.carPark(1, 100, 30);
    ze::test::RoadNetworkMap map(network);
    struct Case {
        const char* what;
        bool forbidden;  // before
        double east;
        double speed;
        Sensors::GpsBase::FixType fix;
        bool after;
    };
    const std::vector<Case> cases = {
        {"standing 30 m off, 2D fix", false, 100, 5, Sensors::GpsBase::FIX_TYPE_2D, true},
        {"standing 30 m off, no fix", false, 100, 5, Sensors::GpsBase::FIX_TYPE_UNSET, true},
        {"standing 30 m off, 3D fix", false, 100, 5, Sensors::GpsBase::FIX_TYPE_3D, false},
        {"20 km/h 30 m off", false, 100, 20, Sensors::GpsBase::FIX_TYPE_2D, false},
        {"standing 60 m off", false, 150, 5, Sensors::GpsBase::FIX_TYPE_2D, false},
        {"driving off at 45 km/h, 60 m off", true, 150, 45, Sensors::GpsBase::FIX_TYPE_2D, false},
        {"45 km/h, 30 m off", true, 100, 45, Sensors::GpsBase::FIX_TYPE_2D, true},
        {"35 km/h, 60 m off", true, 150, 35, Sensors::GpsBase::FIX_TYPE_2D, true},
        {"slow with a 3D fix, 60 m off", true, 150, 5, Sensors::GpsBase::FIX_TYPE_3D, false},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(map);
        // The earlier state is set directly, so each case tests one transition without having to
        // drive up to it.
        matcher.m_FeedbackForbidden = c.forbidden;
        Positioning::DeadReckoning dr = ze::test::drResult(network.at(c.east, 0), 90.0, c.speed, 1.0, 900.0, 1000, 1);
        dr.mutable_gps()->mutable_gps_base()->set_fix_type(c.fix);
        matcher.beginStep(dr);
        matcher.updateCarParkFeedback();
        EXPECT_EQ(matcher.m_FeedbackForbidden, c.after) << c.what;
        matcher.endStep();
    }
    // Only changes are logged: the first two cases start withholding, and the drive-off and the
    // slow 3D fix end it. The two cases that stay forbidden add no record.
    EXPECT_EQ(said("MapFeedbacks forbidden due to car park POIs"), 2);
    EXPECT_EQ(said("MapFeedbacks re-allowed"), 2);
}

// Three conditions must hold together: car park mode, a quality above 95 (96 joins, 95 does not),
// and no position on the candidate's link among those already found.
TEST_F(AreaTest, InACarParkAGoodGnssCandidateJoinsTheSearch) {
    ze::test::RoadNetwork network = ze::test::straightRoad();
    ze::test::RoadNetworkMap map(network);
    struct Case {
        unsigned mode;
        double quality;
        bool alreadyFound;
        bool added;
    };
    for (const Case& c : std::vector<Case>{{Modes::kCarPark, 96.0, false, true},
                                           {Modes::kCarPark, 95.0, false, false},
                                           {Modes::kOnRoad, 99.0, false, false},
                                           {Modes::kCarPark, 99.0, true, false}}) {
        ze::test::MapMatchProbe matcher(map);
        matcher.m_Modes.setMode(c.mode, "");
        matcher.m_GnssCandidate = LinkPosition::create(1, map.link(1), 50.0);
        matcher.m_GnssCandidate->qualityHistory().reset(c.quality);
        LinkPositionList found;
        if (c.alreadyFound) {
            // This position is on the same link 1 as the GNSS candidate but is a different object,
            // so the pointer comparison below can tell them apart.
            found.push_back(LinkPosition::create(2, map.link(1), 60.0));
        }
        matcher.addCarParkGnss(found);
        EXPECT_EQ(found.size(), (c.alreadyFound || c.added) ? 1u : 0u) << c.quality;
        // The size is 1 both when the candidate was added and when a position was there before, so
        // identity decides. It also shows that the candidate itself is shared, not a copy, and the
        // check for empty guards back().
        EXPECT_EQ(!found.empty() && found.back() == matcher.m_GnssCandidate, c.added) << c.quality;
    }
}

}  // namespace
