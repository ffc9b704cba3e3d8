// The matcher's requests and special rules: a forced link position, a new
// search on request, lane-change signals, position jumps with the
// controlled-access distance they open, toll-collection gate events (the
// links they point to, the candidates they hide, the step they last), and
// wrong-way driving detected by reversing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "config/Configuration.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;

namespace {

// The contexts the checks look records up in. A lookup names context, level and text together, so
// a record the matcher writes under the link context is not counted when the matcher's own context
// is asked for.
const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
const std::string kLinkLog = "ze::funit::positioning::MapMatch::Link";
constexpr double kKmh = 1.0 / 3.6;

// A road network map that counts how often it was cleared.
class ClearCountingMap : public ze::test::RoadNetworkMap {
public:
    using RoadNetworkMap::RoadNetworkMap;
    // Counts the call and does not pass it on, so the roads stay in the map and one map can serve
    // a whole table of cases. The counter runs on until a test sets it back to 0.
    void clearLocalMap() override { ++m_Clears; }
    int m_Clears = 0;
};

// Link, offset, position and heading are set independently and nothing here checks that they
// agree, so the caller keeps them in step. The offset counts from the end the travel starts at: on
// link 10, 300 m long, offset 100 goes with 100 m east in the drawn direction and with 200 m east
// against it. No state is set; a case that needs one adds it.
Positioning::LinkPosition forcedOn(const ze::test::RoadNetwork& network, uint64_t id, bool direction, double offset,
                                   double east, double north, double heading) {
    Positioning::LinkPosition lp;
    lp.set_link_id(id);
    lp.set_link_direction(direction);
    lp.set_offset(static_cast<float>(offset));
    lp.set_quality(90.0f);
    lp.set_heading(static_cast<float>(heading));
    BaseConverter::toPosition(network.at(east, north), *lp.mutable_position(), true);
    return lp;
}

// Adds a 3D fix that repeats the result's own time, position and heading, so that GNSS agrees
// exactly with the dead reckoning and a jump counts as confirmed. The values are copied at the
// call, so the result has to be complete before.
void withGoodFix(Positioning::DeadReckoning& dr) {
    Sensors::Gps& gps = *dr.mutable_gps();
    BaseConverter::toHeader(Header{dr.header().timestamp(), 1, 1}, *gps.mutable_header());
    gps.mutable_gps_base()->set_fix_type(Sensors::GpsBase::FIX_TYPE_3D);
    *gps.mutable_gps_base()->mutable_position() = dr.position();
    gps.mutable_gps_base()->set_heading(dr.heading());
}

// A controlled-access road 50 and, 15 m north of it, an ordinary road 51,
// 2 km east.
ze::test::RoadNetwork motorwayBesideRoad() {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes motorway;
    motorway.linkType = MapMatch::kControlledAccess;
    motorway.roadClass = 7;
    motorway.nonPublic = true;
    // Both roads start at 0 m east and run due east, so an offset on either one is also the
    // distance east. The jump cases rely on this when they put a candidate at offset 100 and the
    // vehicle's old position at 100 m east.
    network.road(50, network.node(0, 0), network.node(2000, 0), motorway);
    network.road(51, network.node(0, 15), network.node(2000, 15));
    return network;
}

// The configuration and the wrong-way switch belong to the process, not to a matcher, so they
// outlive a test. Both are reset before and after each one: googletest runs TearDown even when an
// ASSERT has ended the test body early, and a test that changes them needs no cleanup of its own.
// The base class is set up first and torn down last.
class RequestTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        ze::base::config::Configuration::clear();
        MapMatch::setWrongWayDetection(false);
    }
    void TearDown() override {
        ze::base::config::Configuration::clear();
        MapMatch::setWrongWayDetection(false);
        RecordedLogTest::TearDown();
    }

    // Counts debug records with exactly this text. Refusals and failed lookups are logged as
    // errors, so the tests ask the recorder directly for those, and for records whose figures vary
    // they compare the beginning of the text.
    int said(const std::string& context, const std::string& text) const {
        return m_Recorder->count(context, ze::base::log::kLevelDebug, text);
    }
};

TEST_F(RequestTest, AForcedLinkPositionReplacesTheCandidatesAndPutsTheMatcherOnRoad) {
    const ze::test::RoadNetwork network = ze::test::rampBesideMain();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.loadState(Positioning::MapMatchState());
    // The candidate with sequence 50, the GPS fix threshold raised to 1 and the 30 m of open
    // controlled access are markers: a refused request must leave the candidate and the distance
    // as they are, and an accepted one must clear all three.
    addCandidate(matcher.m_Candidates, LinkPosition::create(50, map.link(14), 10.0));
    matcher.m_States.getGpsFixThreshold().update(1.0, FuzzyValue::kUnlimited);
    matcher.m_ReduceDistanceForControlAccess = 30.0;

    // A link the local map does not hold: false, nothing changed.
    EXPECT_FALSE(matcher.forceLinkPosition(forcedOn(network, 99, false, 10.0, 10, 0, 90)));
    EXPECT_EQ(
        m_Recorder->count(kMatcherLog, ze::base::log::kLevelError, "forceLinkPosition - could not allocate link 99"),
        1);
    // An ASSERT, because the next line reads element 0 and would run past the end of an empty
    // list.
    ASSERT_EQ(matcher.m_Candidates.size(), 1u);
    EXPECT_EQ(matcher.m_Candidates[0]->getSequence(), 50u);
    EXPECT_EQ(matcher.m_ReduceDistanceForControlAccess, 30.0);

    // Numbers that are not finite, or an unknown state, are refused before
    // anything moves.
    const ze::nav::geo::Wgs84 before = matcher.m_VehiclePosition;
    // Link 10 is in the map, so these refusals can come only from the bad number or state and not
    // from the failed lookup tested above. One field is spoilt at a time, and the message is
    // rebuilt in between so that the second refusal does not rest on the NaN of the first.
    Positioning::LinkPosition bad = forcedOn(network, 10, false, 100.0, 100, 0, 90);
    bad.set_offset(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(matcher.forceLinkPosition(bad));
    bad = forcedOn(network, 10, false, 100.0, 100, 0, 90);
    bad.set_state(7);
    EXPECT_FALSE(matcher.forceLinkPosition(bad));
    EXPECT_EQ(m_Recorder->countStartingWith(kMatcherLog, ze::base::log::kLevelError, "forceLinkPosition - refused ("),
              2);
    EXPECT_EQ(matcher.m_VehiclePosition.distance(before), 0.0);
    EXPECT_EQ(matcher.m_Candidates.size(), 1u);

    // On the motorway, as it is driven (no state given: normal).
    EXPECT_TRUE(matcher.forceLinkPosition(forcedOn(network, 10, false, 100.0, 100, 0, 90)));
    ASSERT_EQ(matcher.m_Candidates.size(), 1u);
    const LinkPosition& forced = *matcher.m_Candidates[0];
    EXPECT_EQ(forced.getLinkKey(), (LinkKey{10, false}));
    EXPECT_EQ(forced.getOffset(), 100.0);
    EXPECT_EQ(forced.getState(), LinkPositionState::kNormal);
    EXPECT_EQ(forced.getRank(), 0);
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOnRoad);
    // The position has been through the message and back, so it is compared within 1 cm and not
    // for equality.
    EXPECT_LT(matcher.m_VehiclePosition.distance(network.at(100, 0)), 0.01);
    EXPECT_EQ(matcher.m_VehiclePosition.m_Altitude, 0.0);
    EXPECT_EQ(matcher.m_VehicleHeading, 90.0f);
    EXPECT_EQ(matcher.m_States.getOnRoad().getValue(), 1.0);
    EXPECT_EQ(matcher.m_States.getGpsFixThreshold().getValue(), 0.0);
    EXPECT_EQ(matcher.m_ReduceDistanceForControlAccess, 0.0);

    // Against the one-way motorway: one candidate, off road.
    EXPECT_TRUE(matcher.forceLinkPosition(forcedOn(network, 10, true, 100.0, 200, 0, 270)));
    ASSERT_EQ(matcher.m_Candidates.size(), 1u);
    EXPECT_EQ(matcher.m_Candidates[0]->getLinkKey(), (LinkKey{10, true}));
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOffRoad);
    EXPECT_EQ(matcher.m_States.getOnRoad().getValue(), 0.0);
}

TEST_F(RequestTest, ANewSearchOnRequestDropsTheCandidatesOnlyOffTheRoad) {
    const ze::test::RoadNetwork network = ze::test::straightRoad();
    ze::test::RoadNetworkMap map(network);
    for (const unsigned mode : {Modes::kOnRoad, Modes::kOffRoad, Modes::kCarPark}) {
        // A new matcher for each mode, since the call empties the list in two of the three. On
        // road the candidate stays, so the request cannot throw away a match that holds. The log
        // record is written in every mode, which gives the count of 3 after the loop.
        ze::test::MapMatchProbe matcher(map);
        matcher.m_Modes.setMode(mode, "");
        addCandidate(matcher.m_Candidates, LinkPosition::create(1, map.link(1), 10.0));
        matcher.forceSearchNewLink();
        EXPECT_EQ(matcher.m_Candidates.size(), mode == Modes::kOnRoad ? 1u : 0u) << mode;
    }
    EXPECT_EQ(said(kMatcherLog, "MapMatch forceSearchNewLink"), 3);
}

TEST_F(RequestTest, ALaneChangeSignalReachesTheHandlerWithTheMileage) {
    const ze::test::RoadNetwork network = ze::test::rampBesideMain();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    // The fraction is cut off, not rounded: 1234.9 is logged as 1234.
    matcher.m_Mileage = 1234.9;
    Sensors::LaneChange signal;
    signal.set_lane_type(Sensors::LaneChange::LANE_TYPE_2);
    signal.set_state(Sensors::LaneChange::STATE_1);
    signal.set_enum_2(Sensors::LaneChange::ENUM_2_2);
    matcher.setLaneChange(signal);
    EXPECT_EQ(said(kMatcherLog, "PosLaneChange - setLaneChange(), milage=1234, lane_type=2, state=1"), 1);
    EXPECT_EQ(matcher.m_LaneChange.getSignal().lane_type(), Sensors::LaneChange::LANE_TYPE_2);
    // A mileage beyond any int is said as the largest.
    matcher.m_Mileage = 1e12;
    // Converting a double beyond the range of int is undefined in C++, so the mileage has to be
    // limited before the conversion; 1e12 must come out as 2147483647, the largest 32-bit int.
    matcher.setLaneChange(signal);
    EXPECT_EQ(said(kMatcherLog, "PosLaneChange - setLaneChange(), milage=2147483647, lane_type=2, state=1"), 1);
}

TEST_F(RequestTest, AGnssConfirmedJumpDropsTheCandidatesOrOpensControlledAccess) {
    const ze::test::RoadNetwork network = motorwayBesideRoad();
    ClearCountingMap map(network);
    struct Case {
        const char* what;
        double jump;
        double previousSpeed;
        double speed;
        bool fix;
        unsigned mode;
        uint64_t candidateLink;
        size_t candidatesAfter;
        double open;
        int clears;
    };
    // The opened distance is two seconds of driving: 72 km/h is 20 m/s and gives 40 m. At 9 km/h,
    // 2.5 m/s, that would be 5 m, but 10 m is expected, so there is a lower limit. Jumps of 400 m
    // and more drop the candidates. At 100 m they stay, and the distance opens only on road, with
    // a fast previous speed and a candidate on the controlled-access road; each of the next three
    // rows takes away one of these conditions. The last three rows leave everything unchanged.
    const std::vector<Case> cases = {
        {"400 m at 72 km/h", 400, 72, 72, true, Modes::kOnRoad, 50, 0, 40.0, 1},
        {"400 m at 9 km/h", 400, 9, 9, true, Modes::kOnRoad, 50, 0, 10.0, 1},
        {"600 m", 600, 72, 72, true, Modes::kOffRoad, 50, 0, 40.0, 0},
        {"100 m fast on the motorway", 100, 72, 72, true, Modes::kOnRoad, 50, 1, 40.0, 0},
        {"100 m fast with an ordinary road", 100, 72, 72, true, Modes::kOnRoad, 51, 1, 0.0, 0},
        {"100 m, slow before", 100, 40, 72, true, Modes::kOnRoad, 50, 1, 0.0, 0},
        {"100 m off road", 100, 72, 72, true, Modes::kOffRoad, 50, 1, 0.0, 0},
        {"40 m", 40, 72, 72, true, Modes::kOnRoad, 50, 1, 0.0, 0},
        {"400 m without a 3D fix", 400, 72, 72, false, Modes::kOnRoad, 50, 1, 0.0, 0},
        {"400 m from standing", 400, 0, 72, true, Modes::kOnRoad, 50, 1, 0.0, 0},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(map);
        // The map is shared by the cases, so its counter has to start at 0 for each of them.
        map.m_Clears = 0;
        matcher.m_Modes.setMode(c.mode, "");
        addCandidate(matcher.m_Candidates, LinkPosition::create(1, map.link(c.candidateLink), 100.0));
        // The vehicle is placed where it lands, at 100 m plus the jump, while positionJump below
        // receives the old position at 100 m and measures from there. beginStep has to come first,
        // because it makes this result, with its speed and fix, the current one.
        Positioning::DeadReckoning dr =
            ze::test::drResult(network.at(100 + c.jump, 0), 90.0, c.speed, 2.0, 1000.0, 5000, 9);
        if (c.fix) {
            withGoodFix(dr);
        }
        matcher.beginStep(dr);
        matcher.positionJump(network.at(100, 0), c.previousSpeed);
        EXPECT_EQ(matcher.m_Candidates.size(), c.candidatesAfter) << c.what;
        EXPECT_NEAR(matcher.m_ReduceDistanceForControlAccess, c.open, 1e-9) << c.what;
        EXPECT_EQ(map.m_Clears, c.clears) << c.what;
        matcher.endStep();
    }
    // The recorder is shared by all ten cases. Five records stand against four cases that expect
    // an open distance, so this record must not be read as proof that one was opened.
    EXPECT_EQ(
        m_Recorder->countStartingWith(kMatcherLog, ze::base::log::kLevelDebug, "MapMatch trigger resetDRDistance"), 5);
}

TEST_F(RequestTest, AfterA400MetreJumpControlledAccessIsOpenForTwoSecondsOfDriving) {
    const ze::test::RoadNetwork network = motorwayBesideRoad();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.loadState(Positioning::MapMatchState());
    // On the ordinary road; then GNSS puts the vehicle 400 m on, on the
    // motorway, at 72 km/h: 40 m of controlled access.
    std::vector<size_t> candidates;
    double east = 100.0;
    double mileage = 100.0;
    uint32_t time = 1000;
    // At 72 km/h and 10 Hz a step is 2 m. The jump comes at i = 10 and opens 40 m, of which that
    // step uses 2; the 19 steps left use the other 38 and reach zero at i = 29, the last one. A
    // shorter loop would end before the reset that is checked below.
    for (int i = 0; i < 30; ++i) {
        const bool jump = i == 10;
        east += jump ? 400.0 : 2.0;
        // The mileage grows by 2 m in the jump step as well: the wheels did not travel the 400 m,
        // only the position moved.
        mileage += 2.0;
        time += 100;
        Positioning::DeadReckoning dr = ze::test::drResult(network.at(east, i < 10 ? 15 : 0), 90.0, 72.0, 2.0, mileage,
                                                           time, static_cast<uint32_t>(i + 1));
        withGoodFix(dr);
        Positioning::MapMatched out;
        MapFeedback feedback;
        matcher.mapMatch(dr, out, feedback);
        if (jump) {
            // Counted down by this step's 2 m already.
            EXPECT_NEAR(matcher.getReduceDistanceForControlAccess(), 38.0, 1e-9);
            bool onMotorway = false;
            for (const LinkPositionPtr& lp : matcher.m_Candidates) {
                onMotorway = onMotorway || lp->getLinkKey().m_Id == 50;
            }
            EXPECT_TRUE(onMotorway);
        }
    }
    EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), 0.0);
    EXPECT_EQ(m_Recorder->countStartingWith(kMatcherLog, ze::base::log::kLevelDebug,
                                            "MapMatch testControlAccessDistance reset ReduceDistanceForControlAccess"),
              1);
    int jumps = 0;
    for (const std::string& text : m_Recorder->textsOf(kMatcherLog)) {
        // The vehicle also moves 15 m south in the jump, so the logged distance is about 400.28 m.
        // The test therefore compares the beginning of the text and looks for the opened distance
        // inside it instead of expecting one exact record.
        if (text.rfind("MapMatch trigger resetDRDistance 400.", 0) == 0) {
            ++jumps;
            EXPECT_NE(text.find(" reduceControlAccessDistance 40.000000"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(jumps, 1);
}

TEST_F(RequestTest, TheControlledAccessDistanceCountsDownByTheDistanceEitherWay) {
    const ze::test::RoadNetwork network = ze::test::straightRoad();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    // The sign of the distance does not matter: 10 - 4 = 6, then -4 takes another 4 and leaves 2.
    // The next 3 m would give -1, which is the value logged before the distance is set to 0. The
    // last call starts from 0 and must not take it below.
    matcher.setReduceDistanceForControlAccess(10.0);
    matcher.testControlAccessDistance(4.0);
    matcher.testControlAccessDistance(-4.0);
    EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), 2.0);
    matcher.testControlAccessDistance(3.0);
    EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), 0.0);
    EXPECT_EQ(said(kMatcherLog, "MapMatch testControlAccessDistance reset ReduceDistanceForControlAccess -1.000000"),
              1);
    matcher.testControlAccessDistance(3.0);
    EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), 0.0);
}

// A road 1 (300 m east) into a toll-collection ramp 2 (100 m) and on as
// road 4; beside the ramp a road 3 that leaves road 1's end straight on.
ze::test::RoadNetwork tollNetwork() {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes etcRamp;
    etcRamp.linkType = MapMatch::kRamp;
    etcRamp.etc = true;
    etcRamp.roadClass = 6;
    // The ramp runs from b to c and ends 10 m south of road 3's end. Roads 2 and 3 share node b,
    // so each is the other's sibling there, and road 4 starts at c. Road 3 is 100 m long and the
    // ramp about 100.5 m, which the offsets in the cases below depend on.
    const int a = network.node(0, 0);
    const int b = network.node(300, 0);
    const int c = network.node(400, -10);
    network.road(1, a, b);
    network.road(2, b, c, etcRamp);
    network.road(3, b, network.node(400, 0));
    network.road(4, c, network.node(600, -10));
    return network;
}

// A toll-collection gate event at the position.
Sensors::EtcData gateAt(const ze::nav::geo::LLA& position) {
    Sensors::EtcData gate;
    gate.set_type(Sensors::EtcData::TYPE_GATE);
    BaseConverter::toPosition(position, *gate.mutable_etc_gate_data()->mutable_position(), true);
    return gate;
}

TEST_F(RequestTest, ATollCollectionLinkIsFoundOnTheLinkOrBehindItWithin100Metres) {
    const ze::test::RoadNetwork network = tollNetwork();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    struct Case {
        uint64_t link;
        bool direction;
        double offset;
        bool found;
        uint64_t etc;
    };
    // Road 4 leaves the ramp's end: its predecessors there include the ramp
    // (against its drawing, an ETC link all the same).
    const std::vector<Case> cases = {
        {2, false, 50.0, true, 2},    // on it
        {2, true, 50.0, true, 2},     // on it, the other way
        {4, false, 30.0, true, 2},    // 30 m behind
        {4, false, 99.0, true, 2},    // just within 100 m
        {4, false, 150.0, false, 0},  // too far
        {3, false, 50.0, true, 2},    // a sibling at the start crossing
        {3, false, 120.0, false, 0},  // off the link: no search
    };
    // The id is set to 0 before each search, and a search that finds nothing must leave it so. On
    // road 4 the offset is also the distance back to the ramp's end: 99 m is accepted and 150 m is
    // not. Offset 120 on road 3 lies 20 m past its end.
    for (const Case& c : cases) {
        LinkPositionPtr lp = LinkPosition::create(1, map.link(c.link, c.direction), c.offset);
        uint64_t etc = 0;
        EXPECT_EQ(matcher.findEtcLink(*lp, etc), c.found) << c.link << " " << c.offset;
        EXPECT_EQ(etc, c.etc) << c.link << " " << c.offset;
    }
    // This search takes a link and no offset, and answers with the ramp's id, or 0 if neither the
    // link itself nor a direct neighbour is a ramp.
    EXPECT_EQ(matcher.findRampLink(*map.link(2)), 2u);
    EXPECT_EQ(matcher.findRampLink(*map.link(1)), 2u);  // a successor
    EXPECT_EQ(matcher.findRampLink(*map.link(4)), 2u);  // a predecessor
    ze::test::RoadNetworkMap plain(ze::test::straightRoad());
    ze::test::MapMatchProbe other(plain);
    EXPECT_EQ(other.findRampLink(*plain.link(1)), 0u);
}

TEST_F(RequestTest, TheWalksForTollCollectionLinksEndOnCyclesAndLongChains) {
    // These lengths defeat a walk that stops by distance alone. With 0 m the sum never grows, with
    // -5 m it shrinks, and with 0.5 m it takes 200 links to reach 100 m, yet fewer than 100
    // lookups are allowed. A walk must therefore also stop on links it has seen or on a count.
    for (const float length : {0.0f, -5.0f, 0.5f}) {
        ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop(length));
        ze::test::MapMatchProbe matcher(loop);
        const LinkPositionPtr lp = LinkPosition::create(1, loop.link(30), 0.0);
        uint64_t etc = 0;
        EXPECT_FALSE(matcher.findEtcLink(*lp, etc)) << length;
        EXPECT_EQ(matcher.findRampLink(*loop.link(30)), 0u);
        EXPECT_LT(loop.lookups(), 100u) << length;
    }
    // A crossing of 300 roads: the walks give up at their caps.
    ze::test::RoadNetwork star;
    const int centre = star.node(0, 0);
    for (int i = 1; i <= 300; ++i) {
        // The angle grows by 0.02 rad up to 6 rad, less than a full turn, so no two of the 300
        // roads lie on each other.
        star.road(static_cast<uint64_t>(i), centre, star.node(100.0 * std::cos(i * 0.02), 100.0 * std::sin(i * 0.02)));
    }
    ze::test::RoadNetworkMap crossing(star);
    ze::test::MapMatchProbe matcher(crossing);
    const LinkPositionPtr lp = LinkPosition::create(1, crossing.link(1), 10.0);
    uint64_t etc = 0;
    EXPECT_FALSE(matcher.findEtcLink(*lp, etc));
    EXPECT_LT(crossing.lookups(), 500u);
    // The count starts again so that the limit of 64 is held against the ramp search alone.
    crossing.resetLookups();
    EXPECT_EQ(matcher.findRampLink(*crossing.link(1)), 0u);
    EXPECT_LE(crossing.lookups(), 64u);
}

TEST_F(RequestTest, AGateEventHidesTheCandidatesThatCannotHavePassedItForOneStepOnly) {
    const ze::test::RoadNetwork network = tollNetwork();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    // At 330 m east the ramp lies 3 m south of road 3, so the gate is exactly on the ramp. The
    // vehicle below has the same position, and its heading of 95 degrees is close to the ramp's of
    // about 95.7.
    Sensors::EtcData gate = gateAt(network.at(330, -3));
    matcher.setEtcData(gate);
    EXPECT_EQ(said(kMatcherLog, "MapMatch received ETC event"), 1);

    // Straight on (road 3) first, the ramp second: the ramp's candidate is
    // on its own toll-collection link, road 3's finds it behind, held by
    // another: road 3 is hidden.
    const Positioning::DeadReckoning dr = ze::test::drResult(network.at(330, -3), 95.0, 40.0, 2.0, 900.0, 1000, 1);
    // The step has to be open before hideByEtc runs, since the gate is compared with this step's
    // vehicle position.
    matcher.beginStep(dr);
    const LinkPositionPtr straight = LinkPosition::create(1, map.link(3), 30.0);
    const LinkPositionPtr ramp = LinkPosition::create(2, map.link(2), 30.0);
    addCandidate(matcher.m_Candidates, straight);
    addCandidate(matcher.m_Candidates, ramp);
    EXPECT_TRUE(matcher.hideByEtc());
    EXPECT_EQ(straight->getState(), LinkPositionState::kHidden);
    EXPECT_EQ(ramp->getState(), LinkPositionState::kNormal);
    EXPECT_EQ(matcher.m_LastEtcData.type(), Sensors::EtcData::TYPE_UNSET);

    // Used once: the next pass does nothing.
    straight->setState(LinkPositionState::kNormal);
    // The state was set back by hand just before, so a gate event still in force would hide this
    // candidate again and show up here.
    EXPECT_FALSE(matcher.hideByEtc());
    EXPECT_EQ(straight->getState(), LinkPositionState::kNormal);
    matcher.endStep();

    // A gate far off hides nothing, but the event is used up all the same.
    ze::test::MapMatchProbe far(map);
    // About 203 m north of the vehicle, with the same two candidates as before, so the distance of
    // the gate is all that differs from the case that hid road 3.
    gate = gateAt(network.at(330, 200));
    far.setEtcData(gate);
    far.beginStep(dr);
    addCandidate(far.m_Candidates, LinkPosition::create(1, map.link(3), 30.0));
    addCandidate(far.m_Candidates, LinkPosition::create(2, map.link(2), 30.0));
    EXPECT_FALSE(far.hideByEtc());
    EXPECT_EQ(far.m_LastEtcData.type(), Sensors::EtcData::TYPE_UNSET);
    far.endStep();

    // With toll collection switched off the event stays untouched.
    ze::base::config::Configuration::loadString("[Positioning]\netc_enable=false\n");
    ze::test::MapMatchProbe off(map);
    off.setEtcData(gate);
    EXPECT_FALSE(off.hideByEtc());
    // The return value alone would not tell the switch from the distance, because this is still
    // the far gate that hides nothing anyway. The event type does: with the switch on it was
    // cleared, here it is kept.
    EXPECT_EQ(off.m_LastEtcData.type(), Sensors::EtcData::TYPE_GATE);
}

TEST_F(RequestTest, AGateEventIsUsedByTheNextFullStepAndOutlastsAStepThatDidNotMove) {
    const ze::test::RoadNetwork network = tollNetwork();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.loadState(Positioning::MapMatchState());
    double east = 200.0;
    uint32_t counter = 0;
    // One drive step through the whole matcher. The mileage is simply the distance east, and time
    // and counter advance even when the distance is 0, so a standing step differs from a moving
    // one only in its movement.
    const auto step = [&](double distance) {
        east += distance;
        const Positioning::DeadReckoning dr =
            ze::test::drResult(network.at(east, 0), 90.0, 40.0, distance, east, 1000 + 100 * counter, counter + 1);
        ++counter;
        Positioning::MapMatched out;
        MapFeedback feedback;
        matcher.mapMatch(dr, out, feedback);
    };
    for (int i = 0; i < 5; ++i) {
        step(2.0);
    }
    const Sensors::EtcData gate = gateAt(network.at(east, 0));
    matcher.setEtcData(gate);
    // A step without movement does not get as far as the gate rules, so the event has to wait;
    // otherwise a vehicle that stops at the barrier would lose it. The 2 m step after it uses the
    // event up.
    step(0.0);
    EXPECT_EQ(matcher.m_LastEtcData.type(), Sensors::EtcData::TYPE_GATE);
    step(2.0);
    EXPECT_EQ(matcher.m_LastEtcData.type(), Sensors::EtcData::TYPE_UNSET);
}

TEST_F(RequestTest, ANearGateBringsInTheOneTollCollectionRampAroundTheVehicle) {
    const ze::test::RoadNetwork network = tollNetwork();
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    const Sensors::EtcData gate = gateAt(network.at(330, -3));
    matcher.setEtcData(gate);
    // Between road 3 and the ramp, heading between the two; the one
    // candidate lies on road 1, away from any toll-collection link.
    const Positioning::DeadReckoning dr = ze::test::drResult(network.at(340, -1), 95.0, 40.0, 2.0, 900.0, 1000, 1);
    matcher.beginStep(dr);
    // Road 1 has no link behind it, so the search for a toll-collection link from this candidate
    // finds none and the gate may bring in a new one. The sequence number is drawn from the
    // matcher's own counter so that the new candidate gets a different one. The ramp lies about 3
    // m from the vehicle here.
    addCandidate(matcher.m_Candidates, LinkPosition::create(++matcher.m_CandidateCounter, map.link(1), 100.0));
    matcher.searchNewEtcLinksWhenNeeded();
    ASSERT_EQ(matcher.m_Candidates.size(), 2u);
    EXPECT_EQ(matcher.m_Candidates[1]->getLinkKey(), (LinkKey{2, false}));
    EXPECT_EQ(
        m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "New link via searchNewETCLinksWhenNeeded"),
        1);
    // A candidate on the toll-collection link now: no second search.
    matcher.searchNewEtcLinksWhenNeeded();
    EXPECT_EQ(matcher.m_Candidates.size(), 2u);
    matcher.endStep();
}

TEST_F(RequestTest, ReversingAlongAOneWayRampIsWrongWayDrivingUntilDrivingForwardAgain) {
    const ze::test::RoadNetwork network = ze::test::rampBesideMain();
    ze::test::RoadNetworkMap map(network);
    for (const bool wwdd : {true, false}) {
        MapMatch::setWrongWayDetection(wwdd);
        ze::test::MapMatchProbe matcher(map);
        const LinkPositionPtr lp = LinkPosition::create(1, map.link(12), 100.0);
        std::vector<bool> flagged;
        // Backwards 12 m, then forwards 12 m, 2 m a step.
        for (int i = 0; i < 12; ++i) {
            // The steps add up to 2, 4, 6, 8, 10 and 12 m backwards. At 10 m the candidate is not
            // yet flagged, at 12 m (i = 5) it is. Going forward it keeps the flag through 10 m as
            // well and loses it at 12 m (i = 11), so a short move either way does not toggle it.
            lp->advance(i < 6 ? -2.0 : 2.0);
            matcher.detectWrongWayBackwards(*lp);
            flagged.push_back(lp->isWrongWayBackwards());
        }
        const std::vector<bool> expected =
            wwdd ? std::vector<bool>{false, false, false, false, false, true, true, true, true, true, true, false}
                 : std::vector<bool>(12, false);
        EXPECT_EQ(flagged, expected) << wwdd;
    }
    // One record in total, although the loop ran twice: the run with the switch off must write
    // none. The link id 12 appears as c because the record gives it in hexadecimal.
    EXPECT_EQ(
        m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "WWDD detected by driving backwards SQ=1 link=c,0"), 1);
    EXPECT_EQ(
        m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "WWDD ends by driving forward again SQ=1 link=c,0"), 1);

    // A hidden candidate, or one on a two-way road, is not flagged.
    MapMatch::setWrongWayDetection(true);
    ze::test::RoadNetworkMap twoWay(ze::test::straightRoad());
    for (const bool hidden : {true, false}) {
        ze::test::RoadNetworkMap& on = hidden ? map : twoWay;
        ze::test::MapMatchProbe matcher(on);
        const LinkPositionPtr lp = LinkPosition::create(1, on.link(hidden ? 12 : 1), 100.0);
        lp->setState(hidden ? LinkPositionState::kHidden : LinkPositionState::kNormal);
        // Eight steps make 16 m, well past the 12 m that flagged the ramp's candidate above, so
        // the missing flag is due to the hidden state or the two-way road and not to too short a
        // distance.
        for (int i = 0; i < 8; ++i) {
            lp->advance(-2.0);
            matcher.detectWrongWayBackwards(*lp);
        }
        EXPECT_FALSE(lp->isWrongWayBackwards()) << hidden;
    }
}

}  // namespace
