// The matcher's rules for one candidate and for the list, on hand-drawn
// networks through the real LocalMapLink: the geometric update (heading
// switch, projection steps, deviation, junction distance, toll profile),
// the search (when, what it finds, what it admits), the expansion onto
// successors and predecessors, the walks over cycles and long chains, and
// the passes that delete doubles, mark advice links and delete hopeless
// candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/MapMatch.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;

namespace {

// The expected messages are looked up by logger as well as by level and text. Messages about a
// single candidate go to the Link logger, while the complaint about a wrong link state goes to the
// matcher's own.
const std::string kLinkLog = "ze::funit::positioning::MapMatch::Link";
const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
// Combined by OR with a road id, this bit makes the road one of the advice database. The id stays
// unique, and log messages show it in hexadecimal, so road 7 appears there as 4000000000000007.
constexpr uint64_t kAdvice = MapMatch::kAdviceLinkBit;
constexpr double kPi = 3.14159265358979323846;

// A candidate whose geometry and quality are set as given, as the update
// would have left them.
LinkPositionPtr candidate(const boost::shared_ptr<ILink>& link, double offset, double quality, double distance = 0.0,
                          double headingDifference = 0.0, uint32_t sequence = 1) {
    const LinkPositionPtr lp = LinkPosition::create(sequence, link, offset);
    ze::nav::geo::Wgs84 point;
    double heading = 0.0;
    // The point is read at the safe offset because some tests put the candidate off its link, for
    // example at 201 m or -5 m on a link of 200 m. The check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(link->getPosition(lp->getSafeOffset(), point, heading));
    lp->setLinkPosition(point, heading);
    // The whole distance is taken as lateral and the longitudinal part as 0. A test that needs the
    // three to differ sets the deviation again afterwards.
    lp->setDeviation(distance, distance, 0.0);
    lp->setHeadingDifference(headingDifference);
    lp->updateOffsetPercent();
    // The history is reset so that the quality read back is the given number and not a mean with
    // earlier values.
    lp->qualityHistory().reset(quality);
    return lp;
}

// Fixture with a fresh straight road for each test: link 1 runs east for 200 m and link 2 goes on
// from its end. The map is built from the network, so m_Network has to stay declared before m_Map.
class CandidateTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        // Wrong-way detection is a static switch of the matcher and outlives a single test. It is
        // turned off before and after each one, so a test that turns it on cannot change the
        // outcome of the next.
        MapMatch::setWrongWayDetection(false);
    }
    void TearDown() override {
        MapMatch::setWrongWayDetection(false);
        RecordedLogTest::TearDown();
    }

    ze::test::RoadNetwork m_Network = ze::test::straightRoad();
    ze::test::RoadNetworkMap m_Map{m_Network};
};

// Checks the switch that decides whether the heading counts, with its two limits. Between 30 and
// 120 degrees a candidate loses the heading only if it is far enough into the link and away from a
// junction. One that has already lost it keeps it off in that band and regains it outside. Flag 13
// raises the lower limit to 45 degrees and the distance into the link to 40 m.
TEST_F(CandidateTest, TheHeadingIsSetAsideAcrossTheRoadAndTakenBackWhenItFitsAgain) {
    ze::test::RoadNetwork flagged;
    ze::test::RoadAttributes flag13;
    flag13.flag13 = true;
    flagged.road(5, flagged.node(0, 0), flagged.node(200, 0), flag13);
    ze::test::RoadNetworkMap flaggedMap(flagged);
    struct Case {
        bool flag13;
        double offset;
        bool before;
        double difference;  // vehicle heading minus the link's
        bool after;
    };
    const std::vector<Case> cases = {
        {false, 30.0, true, 50.0, false},    // 30 < 50 < 120, 30 m into the link
        {false, 30.0, true, -50.0, false},
        {false, 30.0, true, 29.0, true},     // within the limit
        {false, 30.0, true, 121.0, true},    // nearly reversed
        {false, 20.0, true, 50.0, true},     // not yet 25 m into the link
        {false, 190.0, true, 50.0, true},    // a junction 10 m ahead
        {false, 30.0, false, 40.0, false},   // off stays off in between
        {false, 30.0, false, 25.0, true},    // on again below 30
        {false, 30.0, false, 125.0, true},   // and beyond 120
        {true, 50.0, true, 40.0, true},      // flag 13: limits 45 and 40
        {true, 50.0, true, 50.0, false},
        {true, 35.0, true, 50.0, true},
        {true, 50.0, false, 44.0, true},
    };
    for (const Case& c : cases) {
        ze::test::RoadNetworkMap& map = c.flag13 ? flaggedMap : m_Map;
        const boost::shared_ptr<ILink> link = c.flag13 ? map.link(5) : map.link(1);
        ze::test::MapMatchProbe matcher(map);
        const LinkPositionPtr lp = LinkPosition::create(1, link, c.offset);
        lp->setConsiderHeading(c.before);
        // The vehicle stands exactly on the candidate's point, so no deviation plays a part and
        // the heading alone decides. Both roads run east, hence 90 degrees plus the difference in
        // the update below.
        const ze::nav::geo::Wgs84 vehicle = (c.flag13 ? flagged : m_Network).at(c.offset, 0.0);
        matcher.updateLinkPosition(*lp, vehicle, 90.0 + c.difference, 40.0);
        EXPECT_EQ(lp->getConsiderHeading(), c.after)
            << "flag13 " << c.flag13 << " offset " << c.offset << " difference " << c.difference;
    }
    // Only a change of the switch is logged. On link 1 it goes off for +50 and -50 degrees and on
    // again for 25 and 125, which makes two messages each; the case that stays off adds none, and
    // the cases with flag 13 are on link 5.
    EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "link SQ=1 link=1,0 considerHeading=false"),
              2);
    EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "link SQ=1 link=1,0 considerHeading=true"),
              2);
}

TEST_F(CandidateTest, TheProjectionMovesACandidateByAtMostOneMetreAheadAndThirtyCentimetresBack) {
    struct Case {
        double offset;
        double ahead;  // where the vehicle is, from the candidate
        double expected;
    };
    // From 100 m a vehicle 3 m ahead moves the candidate the full metre to 101, and one 2 m behind
    // moves it 0.3 m back to 99.7. Differences of a few centimetres are ignored. A step that would
    // cross an end of the link is dropped whole and not cut short: 199.5 + 1 exceeds 200, so the
    // offset stays 199.5.
    const std::vector<Case> cases = {
        {100.0, 3.0, 101.0}, {100.0, 0.5, 100.5}, {100.0, -2.0, 99.7},
        {100.0, 0.05, 100.0}, {100.0, -0.08, 100.0},
        {199.5, 3.0, 199.5},  // would leave the link
        {0.1, -2.0, 0.1},     // would fall before it
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(m_Map);
        const LinkPositionPtr lp = LinkPosition::create(1, m_Map.link(1), c.offset);
        matcher.updateLinkPosition(*lp, m_Network.at(c.offset + c.ahead, 0.0), 90.0, 40.0);
        EXPECT_NEAR(lp->getOffset(), c.expected, 1e-6) << c.offset << " + " << c.ahead;
    }
}

// Lateral deviation is positive to the right of the driving direction, longitudinal deviation is
// negative when the vehicle is behind the point. On this eastbound road 5 m north therefore gives
// -5. With an offset of -10 the reference point is the link's start, so a vehicle 10 m west of it
// has a longitudinal deviation of -10.
TEST_F(CandidateTest, TheDeviationIsTheVehicleAgainstThePointAtTheSafeOffset) {
    ze::test::MapMatchProbe matcher(m_Map);
    struct Case {
        double offset;
        double east;
        double north;
        double distance;
        double lateral;
        double longitudinal;
    };
    const std::vector<Case> cases = {
        {100.0, 100.0, 5.0, 5.0, -5.0, 0.0},   // left of the road
        {100.0, 100.0, -3.0, 3.0, 3.0, 0.0},   // right
        {-10.0, -10.0, 0.0, 10.0, 0.0, -10.0},  // before the link: against its start
    };
    for (const Case& c : cases) {
        const LinkPositionPtr lp = LinkPosition::create(1, m_Map.link(1), c.offset);
        matcher.updateLinkPosition(*lp, m_Network.at(c.east, c.north), 90.0, 0.0);
        EXPECT_NEAR(lp->getDistance(), c.distance, 0.01) << c.offset;
        EXPECT_NEAR(lp->getLateralDeviation(false), c.lateral, 0.01) << c.offset;
        EXPECT_NEAR(lp->getLongitudinalDeviation(), c.longitudinal, 0.01) << c.offset;
        EXPECT_NEAR(lp->getLateralDeviationOnLink(), c.lateral, 0.01) << c.offset;
        EXPECT_NEAR(lp->getLinkHeading(), 90.0, 1e-6);
    }
    // Without a vehicle position the candidate takes its point, nothing more.
    const LinkPositionPtr lp = LinkPosition::create(1, m_Map.link(1), 50.0);
    // The deviation starts at 7 so that the zeros expected below prove it was cleared and not
    // merely left alone.
    lp->setDeviation(7.0, 7.0, 7.0);
    // A default-constructed position stands for a missing one. The offset then stays at 50 m,
    // which is 25 percent of the 200 m link.
    matcher.updateLinkPosition(*lp, ze::nav::geo::Wgs84(), 90.0, 0.0);
    EXPECT_EQ(lp->getDistance(), 0.0);
    EXPECT_EQ(lp->getLateralDeviation(false), 0.0);
    EXPECT_NEAR(lp->getPoint().distance(m_Network.at(50.0, 0.0)), 0.0, 0.01);
    EXPECT_EQ(lp->getOffsetPercent(), 25.0);
}

TEST_F(CandidateTest, ALinkWithoutShapeLeavesTheCandidateAsItWas) {
    ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop());
    ze::test::MapMatchProbe matcher(loop);
    const LinkPositionPtr lp = LinkPosition::create(1, loop.link(30), 0.0);
    // Three different values, none of them 0, show whether the update overwrote anything. It has
    // to give up before it touches the deviation or builds the toll profile, because without a
    // shape there is no point to measure against.
    lp->setDeviation(4.0, 1.0, 2.0);
    matcher.updateLinkPosition(*lp, m_Network.at(1.0, 1.0), 90.0, 40.0);
    EXPECT_EQ(lp->getDistance(), 4.0);
    EXPECT_EQ(lp->getLongitudinalDeviation(), 2.0);
    EXPECT_FALSE(lp->hasTollProfile());
    // Reported as a broken expectation (through the assertions' limiter,
    // which may hold back a report another test made first).
    const std::vector<ze::test::RecordingLogger::Record> assertions =
        m_Recorder->textRecordsOf("ze::base::log::ASSERTION");
    // Zero records are accepted because the limiter may have swallowed the report, but more than
    // one is not. The loop then checks the text of a record that did get through.
    ASSERT_LE(assertions.size(), 1u);
    for (const ze::test::RecordingLogger::Record& r : assertions) {
        EXPECT_NE(r.text.find("expression: success"), std::string::npos) << r.text;
    }
}

// The walk passes a node where the road goes on in much the same direction and stops where it
// bends sharply or branches. From 90 m on road 1 the node b is 10 m ahead. With no bend the walk
// goes on along road 2 to the fork at c, 10 + 30 = 40 m; with a bend of 70 degrees it stops at b,
// 10 m.
TEST_F(CandidateTest, TheJunctionLiesWhereTheRoadStopsMerelyGoingOn) {
    // Road 2 is drawn before road 1, so that the link onward from the end of
    // road 1 is listed before the way back.
    const auto network = [](double bend) {
        ze::test::RoadNetwork n;
        const int a = n.node(0, 0);
        const int b = n.node(100, 0);
        // Node c lies 30 m from b at any bend, so only the angle differs between the two cases.
        // For 70 degrees it is near (110.3, 28.2).
        const int c = n.node(100 + 30 * std::cos(bend * kPi / 180.0), 30 * std::sin(bend * kPi / 180.0));
        n.road(2, b, c);
        n.road(1, a, b);
        n.road(3, c, n.node(300, 0));
        n.road(4, c, n.node(130, 100));
        n.road(5, c, n.node(130, -100));
        return n;
    };
    struct Case {
        double bend;  // degrees to the left where road 2 begins
        double junction;
    };
    for (const Case& c : std::vector<Case>{{0.0, 40.0}, {70.0, 10.0}}) {
        ze::test::RoadNetworkMap map(network(c.bend));
        ze::test::MapMatchProbe matcher(map);
        const LinkPositionPtr lp = LinkPosition::create(1, map.link(1), 90.0);
        EXPECT_NEAR(matcher.distanceToJunction(*lp), c.junction, 0.01) << c.bend;
        // The junction factor reads how far the vehicle strayed before.
        lp->setDeviation(50.0, 50.0, 0.0);
        // The vehicle is on the candidate's point, so this update would bring the deviation to 0.
        // The factor still reflects the 50 m set above, which shows that it is computed before the
        // deviation is replaced: (50 - 40) / 50 = 0.2 without the bend and (50 - 10) / 50 = 0.8
        // with it.
        matcher.updateLinkPosition(*lp, network(c.bend).at(90.0, 0.0), 90.0, 40.0);
        EXPECT_NEAR(lp->getJunctionFactor(), (50.0 - c.junction) / 50.0, 0.001) << c.bend;
    }
    // A fork of three: the junction is the link's end.
    ze::test::RoadNetworkMap fork(ze::test::yFork());
    ze::test::MapMatchProbe matcher(fork);
    EXPECT_NEAR(matcher.distanceToJunction(*LinkPosition::create(1, fork.link(1), 150.0)), 50.0, 0.01);
    // Round a cycle of zero-length links the walk ends.
    ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop());
    // The lookup limit gives the walk a bound that the check of overran() can test. Since the
    // links add no length, a walk that stopped only after a certain distance would go round for
    // ever.
    loop.setLookupLimit(1000);
    ze::test::MapMatchProbe loopMatcher(loop);
    EXPECT_EQ(loopMatcher.distanceToJunction(*LinkPosition::create(1, loop.link(30), 0.0)), 0.0);
    EXPECT_FALSE(loop.overran());
}

// The gates of a plaza replace lanes and width on the links around it, before and after. The 8
// gates give 8 lanes and 48 m, which is 6 m a gate. Beyond 260 m after the plaza the lanes read 0
// and the width falls back to the link's own 11 m.
TEST_F(CandidateTest, TollPlazasGiveLanesAndWidthAlongTheLinksNearTheirGates) {
    // A one-way motorway: 200 m, a 30 m toll-gate link of 8 gates, 300 m.
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes motorway;
    motorway.linkType = 9;
    motorway.roadClass = 7;
    motorway.oneWay = true;
    motorway.nonPublic = true;
    motorway.width = 11.0f;
    motorway.lanes = 3;
    ze::test::RoadAttributes gate = motorway;
    gate.tollGates = 8;
    const int a = network.node(0, 0);
    const int b = network.node(200, 0);
    const int c = network.node(230, 0);
    network.road(61, a, b, motorway);
    network.road(62, b, c, gate);
    network.road(63, c, network.node(530, 0), motorway);
    ze::test::RoadNetworkMap map(network);
    struct Case {
        const char* where;
        ze::test::RoadNetworkMap* map;
        uint64_t link;
        double offset;
        int32_t lanes;
        double width;
    };
    const std::vector<Case> cases = {
        {"100 m before the gates", &map, 61, 100.0, 8, 48.0},
        {"just into the link before them", &map, 61, 1.0, 8, 48.0},
        {"on the gates' own link", &map, 62, 15.0, 8, 48.0},
        {"after them, within 260 m", &map, 63, 50.0, 8, 48.0},
        {"after them, beyond 260 m", &map, 63, 280.0, 0, 11.0},
        {"on a road without gates", &m_Map, 1, 50.0, 0, 7.0},
    };
    for (const Case& tc : cases) {
        // A new matcher holds no candidates, so the profile has to come from the walk over the map
        // and cannot be copied from an earlier case.
        ze::test::MapMatchProbe matcher(*tc.map);
        const LinkPositionPtr lp = LinkPosition::create(1, tc.map->link(tc.link), tc.offset);
        matcher.buildTollProfile(*lp);
        // The profile counts as present even where no gates were found. It tells that the search
        // was done, and the lane count of 0 tells that it found nothing.
        EXPECT_TRUE(lp->hasTollProfile()) << tc.where;
        EXPECT_EQ(lp->getTollLanes(), tc.lanes) << tc.where;
        EXPECT_EQ(lp->getWidth(), tc.width) << tc.where;
    }

    // A second candidate on the same link takes the first one's profile.
    ze::test::MapMatchProbe matcher(map);
    const LinkPositionPtr first = LinkPosition::create(1, map.link(61), 100.0);
    // Three lanes and 18 m cannot come from this map, whose gates would give 8 and 48. Finding
    // them on the second candidate proves that they were copied from the first, which for this has
    // to be among the matcher's candidates.
    first->setTollProfile(true, {TollProfileEntry{3, 0.0, 18.0}});
    matcher.m_Candidates.push_back(first);
    const LinkPositionPtr second = LinkPosition::create(2, map.link(61), 120.0);
    matcher.buildTollProfile(*second);
    EXPECT_EQ(second->getTollLanes(), 3);
    EXPECT_EQ(second->getWidth(), 18.0);
}

// A weak best candidate starts a search only while there are few others: 55 does so among two but
// not among three, and 60 no longer does among two. On a restricted link, or against a one-way
// link, even 90 is not enough to prevent it. Off road a lone candidate of 70 raises the separate
// GNSS flag without a search.
TEST_F(CandidateTest, TheMatcherSearchesWhenItsBestIsWeakOrCannotBeRight) {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes restricted;
    restricted.restrictions = 4;
    ze::test::RoadAttributes oneWay;
    oneWay.oneWay = true;
    network.road(1, network.node(0, 0), network.node(200, 0));
    network.road(2, network.node(0, 50), network.node(200, 50), restricted);
    network.road(3, network.node(0, 100), network.node(200, 100), oneWay);
    ze::test::RoadNetworkMap map(network);
    struct Case {
        const char* what;
        std::vector<double> qualities;  // on link 1 unless said
        uint64_t link;
        bool direction;
        unsigned mode;
        bool search;
        bool gnssOffroad;
    };
    const std::vector<Case> cases = {
        {"no candidate", {}, 1, false, Modes::kOnRoad, true, false},
        {"best 55 of two", {55, 50}, 1, false, Modes::kOnRoad, true, false},
        {"best 55 of three", {55, 50, 45}, 1, false, Modes::kOnRoad, false, false},
        {"best 60 of two", {60, 50}, 1, false, Modes::kOnRoad, false, false},
        {"a restricted link", {90}, 2, false, Modes::kOnRoad, true, false},
        {"against a one-way link", {90}, 3, true, Modes::kOnRoad, true, false},
        {"weak off road", {70}, 1, false, Modes::kOffRoad, false, true},
        {"weak off road among three", {70, 60, 50}, 1, false, Modes::kOffRoad, false, false},
        {"weak on road", {70}, 1, false, Modes::kOnRoad, false, false},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(map);
        matcher.m_Modes.setMode(c.mode, "");
        // The first candidate is the best one, since the qualities are listed in falling order.
        // Only this one takes the link and direction of the case; the others stand on link 1, so
        // they add to the number and bring no restriction of their own.
        for (size_t i = 0; i < c.qualities.size(); ++i) {
            const uint64_t id = i == 0 ? c.link : 1;
            matcher.m_Candidates.push_back(
                candidate(map.link(id, i == 0 && c.direction), 50.0, c.qualities[i], 1.0, 0.0, uint32_t(i + 1)));
        }
        bool search = false;
        bool gnssOffroad = false;
        matcher.decideSearch(search, gnssOffroad);
        EXPECT_EQ(search, c.search) << c.what;
        EXPECT_EQ(gnssOffroad, c.gnssOffroad) << c.what;
    }
}

// Drives west on roads that allow only east. The ordinary class 6 road is exempt and found as a
// normal link whether or not detection is on. The ramp appears only with detection on, and then
// marked as wrong way. The roads of class 7 and class 4 are not found even with detection on.
TEST_F(CandidateTest, OneWayLinksDrivenAgainstTheirDirectionAreFoundOnlyWhereTheRulesAllow) {
    // Four one-way roads 100 m apart, the vehicle on each driving west.
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes exempt;  // an ordinary road of class 6
    exempt.oneWay = true;
    exempt.roadClass = 6;
    ze::test::RoadAttributes ramp = exempt;
    ramp.linkType = 1;
    ze::test::RoadAttributes motorway = exempt;
    motorway.linkType = 9;
    motorway.roadClass = 7;
    ze::test::RoadAttributes minor = exempt;
    minor.roadClass = 4;
    const std::vector<std::pair<uint64_t, ze::test::RoadAttributes>> roads = {
        {70, exempt}, {71, ramp}, {72, motorway}, {73, minor}};
    for (size_t i = 0; i < roads.size(); ++i) {
        network.road(roads[i].first, network.node(0, 100.0 * i), network.node(200, 100.0 * i), roads[i].second);
    }
    network.road(kAdvice | 74, network.node(0, 400), network.node(200, 400));
    ze::test::RoadNetworkMap map(network);
    // The last value is named kAdviceState because a plain kAdvice here would hide the id bit of
    // that name, which the table below needs.
    enum Found { kNone, kNormal, kWrongWay, kAdviceState };
    struct Case {
        uint64_t road;
        double north;
        double heading;
        bool wwdd;
        Found found;
    };
    const std::vector<Case> cases = {
        {70, 0, 270, false, kNormal},   {70, 0, 270, true, kNormal},     // exempt
        {71, 100, 270, false, kNone},   {71, 100, 270, true, kWrongWay},  // a ramp
        {71, 100, 90, false, kNormal},                                    // with its direction
        {72, 200, 270, true, kNone},                                      // class 7
        {73, 300, 270, true, kNone},                                      // class 4, no exemption
        {kAdvice | 74, 400, 90, false, kAdviceState},
    };
    for (const Case& c : cases) {
        MapMatch::setWrongWayDetection(c.wwdd);
        ze::test::MapMatchProbe matcher(map);
        LinkPositionList found;
        // The search raises the counter before it numbers a candidate, so the first one found
        // after 10 gets sequence 11.
        uint32_t counter = 10;
        matcher.searchLinks(network.at(100.0, c.north + 2.0), 25.0, c.heading, 25.0, counter, nullptr, found);
        // Stays kNone unless a candidate on the road of the case turns up. Candidates on other
        // roads are passed over, so they cannot satisfy or spoil the case.
        Found got = kNone;
        for (const LinkPositionPtr& lp : found) {
            if (lp->getLinkKey().m_Id != c.road) {
                continue;
            }
            switch (lp->getState()) {
                case LinkPositionState::kNormal: got = kNormal; break;
                case LinkPositionState::kWrongWay: got = kWrongWay; break;
                case LinkPositionState::kAdvice: got = kAdviceState; break;
                default: break;
            }
            EXPECT_EQ(lp->getLinkKey().m_Direction, c.heading == 270);
            // The offset counts along the driving direction. The vehicle is in the middle of a 200
            // m road, so it is 100 m from either end and both directions expect the same value.
            EXPECT_NEAR(lp->getOffset(), c.heading == 270 ? 100.0 : 100.0, 0.5);
            EXPECT_EQ(lp->getSequence(), 11u);
        }
        EXPECT_EQ(got, c.found) << c.road << " heading " << c.heading << " WWDD " << c.wwdd;
    }
}

// Runs the same position and the same map in two modes, so that the mode alone decides. In the car
// park the guide lane becomes a candidate in the advice state; on the road the search leaves the
// list empty.
TEST_F(CandidateTest, AGuideLaneOfTheAdviceDatabaseIsTakenInACarParkOnly) {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes guideLane;
    guideLane.linkType = 96;
    network.road(kAdvice | 5, network.node(0, 0), network.node(100, 0), guideLane);
    ze::test::RoadNetworkMap map(network);
    for (const unsigned mode : {Modes::kCarPark, Modes::kOnRoad}) {
        ze::test::MapMatchProbe matcher(map);
        matcher.m_Modes.setMode(mode, "");
        matcher.setVehicle(network.at(50.0, 1.0), 90.0);
        const Positioning::DeadReckoning dr = ze::test::drResult(network.at(50.0, 1.0), 90.0, 10.0, 2.0, 600.0, 1, 1);
        // The search is called on its own, without a full match, so the test itself has to open
        // and close the step around it.
        matcher.beginStep(dr);
        matcher.searchNewLinks();
        matcher.endStep();
        if (mode == Modes::kCarPark) {
            ASSERT_EQ(matcher.m_Candidates.size(), 1u);
            EXPECT_EQ(matcher.m_Candidates[0]->getState(), LinkPositionState::kAdvice);
            EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug, "New LinkPosition"), 1);
        } else {
            EXPECT_TRUE(matcher.m_Candidates.empty());
        }
    }
}

TEST_F(CandidateTest, AFoundCandidateStartsFromTheBestOnesQualityAndIsNotTakenTwice) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.setVehicle(m_Network.at(50.0, 0.0), 90.0);
    const Positioning::DeadReckoning dr = ze::test::drResult(m_Network.at(50.0, 0.0), 90.0, 30.0, 2.0, 100.0, 1, 1);
    matcher.beginStep(dr);
    // This candidate supplies the best quality of 40. It stands on link 1 in the opposite
    // direction, which counts as a different link, so it does not block the new one at 50 m.
    matcher.m_Candidates.push_back(candidate(m_Map.link(1, true), 150.0, 40.0, 2.0, 180.0));
    LinkPositionList list;
    // The third argument is the lowest quality that is admitted. At 0 the new candidate passes
    // with 40 + 60 * 2 / 25 = 44.8; the same call with 50 further down turns it away.
    matcher.admitCandidate(LinkPosition::create(5, m_Map.link(1), 50.0), list, 0.0);
    ASSERT_EQ(list.size(), 1u);
    // From 40 toward 100 with the weight 2 / 25.
    EXPECT_NEAR(list[0]->getQuality(), 40.0 + 60.0 * 2.0 / 25.0, 0.05);
    // Below the threshold, or on a link the matcher holds: not taken.
    matcher.admitCandidate(LinkPosition::create(6, m_Map.link(1), 50.0), list, 50.0);
    // From here on the matcher itself holds link 1 in the forward direction. The next candidate is
    // refused although its threshold is 0 and its offset differs by 2 m, so the link and direction
    // count and not the exact place.
    matcher.m_Candidates.push_back(list[0]);
    matcher.admitCandidate(LinkPosition::create(7, m_Map.link(1), 52.0), list, 0.0);
    EXPECT_EQ(list.size(), 1u);
    matcher.endStep();
}

// Expansion is refused only when a low rank and a weak quality come together. Rank 7 with 70 is
// refused, rank 7 with 85 is not, and rank 4 goes on even with 20. The distance beyond the end is
// carried over: 201 m on a 200 m link becomes 1 m on link 2.
TEST_F(CandidateTest, ACandidateAtItsLinkEndExpandsOntoTheNextLinkUnlessItRanksLowAndIsWeak) {
    struct Case {
        int32_t rank;
        double quality;
        bool expands;
    };
    for (const Case& c : std::vector<Case>{{7, 70.0, false}, {7, 85.0, true}, {0, 50.0, true}, {4, 20.0, true}}) {
        ze::test::MapMatchProbe matcher(m_Map);
        matcher.setVehicle(m_Network.at(201.0, 0.0), 90.0);
        const LinkPositionPtr lp = candidate(m_Map.link(1), 201.0, c.quality, 0.0, 0.0, 3);
        lp->setRank(c.rank);
        ASSERT_TRUE(lp->isAtLinkEnd());
        LinkPositionList made;
        matcher.expandNext(*lp, made);
        EXPECT_TRUE(lp->isExpanded());
        // Past its end it goes either way.
        EXPECT_TRUE(lp->isRemoved());
        if (c.expands) {
            ASSERT_EQ(made.size(), 1u) << c.rank;
            // The way back along link 1 also leaves this node, but it must not become a successor.
            // The parent sequence below ties the new candidate to the one it came from.
            EXPECT_EQ(made[0]->getLinkKey(), (LinkKey{2, false}));
            EXPECT_NEAR(made[0]->getOffset(), 1.0, 0.01);
            EXPECT_EQ(made[0]->getParentSequence(), 3u);
        } else {
            EXPECT_TRUE(made.empty());
            EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "Expand by NextLink SQ=3 link=1,0 RIP"),
                      1);
        }
    }
    // Not yet at its end: nothing.
    ze::test::MapMatchProbe matcher(m_Map);
    // At 150 m there are still 50 m to the end, so the call must leave the candidate neither
    // expanded nor removed.
    const LinkPositionPtr lp = candidate(m_Map.link(1), 150.0, 90.0);
    LinkPositionList made;
    matcher.expandNext(*lp, made);
    EXPECT_FALSE(lp->isExpanded() || lp->isRemoved());
    EXPECT_TRUE(made.empty());
}

TEST_F(CandidateTest, ReversingBeforeItsLinkACandidateExpandsOntoThePredecessor) {
    ze::test::MapMatchProbe matcher(m_Map);
    // The vehicle has rolled back 5 m over the start of link 2 while still facing east. The offset
    // of -5 therefore becomes 200 - 5 = 195 m on link 1, in the unchanged driving direction.
    matcher.setVehicle(m_Network.at(195.0, 0.0), 90.0);
    const LinkPositionPtr lp = candidate(m_Map.link(2), -5.0, 90.0, 0.0, 0.0, 4);
    lp->setRank(0);
    LinkPositionList made;
    matcher.expandPrev(*lp, made);
    // The predecessors listed are what leaves the start of link 2: the way
    // back (1, true) and link 2 itself; the first, inverted, is link 1 as
    // driven toward link 2.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->getLinkKey(), (LinkKey{1, false}));
    EXPECT_NEAR(made[0]->getOffset(), 195.0, 0.01);
    EXPECT_TRUE(lp->isExpanded());
    EXPECT_TRUE(lp->isRemoved());  // its offset percent is 0
    EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug, "Prev LinkPosition SQ="), 1);
}

// A road east to b, a link north-north-east from b to c, and there a
// triangle c -> d -> e -> c of one-way links whose length is 0 but whose
// shape is not, every side more than 60 degrees off east: an expansion
// coming from the west recurses into the triangle and round it.
ze::test::RoadNetwork roadIntoZeroLengthTriangle() {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes loop;
    loop.oneWay = true;
    // The length attribute is set to 0 against the drawn shape. The links thus have a heading that
    // the expansion can judge, yet driving along them uses up no distance.
    loop.length = 0.0f;
    // With 20 degrees, the link from b and the first side of the triangle both end up 70 degrees
    // off east. The second side runs west and the third north, 180 and 90 degrees off.
    const double s = std::sin(20 * kPi / 180);
    const double c = std::cos(20 * kPi / 180);
    const int a = network.node(0, 0);
    const int b = network.node(100, 0);
    const int n1 = network.node(100 + 10 * s, 10 * c);
    const int n2 = network.node(100 + 30 * s, 10 * c - 20 * c);
    const int n3 = network.node(100 + 10 * s, 10 * c - 20 * c);
    network.road(50, a, b);
    network.road(51, b, n1, loop);
    network.road(52, n1, n2, loop);
    network.road(53, n2, n3, loop);
    network.road(54, n3, n1, loop);
    return network;
}

// Cycles and long chains without length cannot be ended by a distance limit, so the walks need a
// memory of visited links or a cap on their number of steps. The first block covers the expansion,
// the second the two searches along a chain.
TEST_F(CandidateTest, WalksRoundCyclesOfZeroLengthLinksAndAlongLongChainsEnd) {
    {
        const ze::test::RoadNetwork network = roadIntoZeroLengthTriangle();
        ze::test::RoadNetworkMap map(network);
        map.setLookupLimit(1000);
        ze::test::MapMatchProbe matcher(map);
        matcher.setVehicle(network.at(100.5, 0.0), 90.0);
        const LinkPositionPtr lp = candidate(map.link(50), 100.5, 90.0);
        // Rank 0 keeps the rule about low-ranked weak candidates out of play, so the expansion is
        // stopped by nothing but the cycle.
        lp->setRank(0);
        LinkPositionList made;
        matcher.expandNext(*lp, made);
        // Round the triangle once, the innermost first.
        ASSERT_EQ(made.size(), 4u);
        EXPECT_EQ(made[0]->getLinkKey().m_Id, 54u);
        EXPECT_EQ(made[1]->getLinkKey().m_Id, 53u);
        EXPECT_EQ(made[2]->getLinkKey().m_Id, 52u);
        EXPECT_EQ(made[3]->getLinkKey().m_Id, 51u);
        EXPECT_FALSE(map.overran());
    }
    {
        // 2000 one-way links of no length: the toll search and the
        // reachability search stop at their caps.
        ze::test::RoadNetworkMap chain(ze::test::chain(2000, 0.0));
        chain.setLookupLimit(2000);
        ze::test::MapMatchProbe matcher(chain);
        const LinkPositionPtr first = LinkPosition::create(1, chain.link(1000), 0.0);
        matcher.buildTollProfile(*first);
        EXPECT_EQ(first->getTollLanes(), 0);
        const LinkPositionPtr last = LinkPosition::create(2, chain.link(2999), 0.0);
        // The last link is connected to the first and the way there has length 0, so distance
        // alone could not rule it out. The answer is false because the search gives up before it
        // gets that far.
        EXPECT_FALSE(matcher.isReachable(*first, *last, 50.0));
        EXPECT_FALSE(chain.overran());
        // Both searches together must stay below 1000 lookups, half of the limit set above.
        // Walking the chain of 2000 links to its end would break this.
        EXPECT_LT(chain.lookups(), 1000u);
    }
}

// Drives the whole matcher over the cycle, step by step, instead of calling one walk. The route
// follows road 50 for 100 m and then leaves it straight on, past the node where the zero-length
// links begin, so that the candidates are driven into them.
TEST_F(CandidateTest, AMapWithAZeroLengthCycleIsMatchedWithoutEnd) {
    const ze::test::RoadNetwork network = roadIntoZeroLengthTriangle();
    ze::test::RoadNetworkMap map(network);
    map.setLookupLimit(200000);
    ze::test::MapMatchProbe matcher(map);
    matcher.loadState(Positioning::MapMatchState());
    ze::test::Route route(network);
    route.link(50, false).offRoad(160.0, 0.0);
    const std::vector<ze::test::MatchedStep> steps = ze::test::MatcherDrive(matcher, route, 10.0).run();
    EXPECT_EQ(steps.size(), 81u);
    EXPECT_LE(matcher.m_Candidates.size(), kMaxCandidates);
    EXPECT_FALSE(map.overran());
    // The approach was matched.
    EXPECT_TRUE(steps[30].matchesTruth());
}

// Two candidates on one link are doubles only when close together: 3 m apart counts, 6 m does not.
// With nearly equal quality the weaker goes. With 80 and 95 the history decides: one without a
// parent goes, and between two derived ones the one with the higher origin goes, even if it is the
// better. A gap of 6 or of 20 leaves both. A hidden one yields at equal quality, but with
// different states a gap of 1 already keeps both.
TEST_F(CandidateTest, DoublesOnOneLinkAreMerged) {
    struct Case {
        const char* what;
        double qualityJ, qualityK;
        LinkPositionState stateJ, stateK;
        uint32_t parentJ, parentK;  // 0: none
        uint32_t originJ, originK;
        double apart;
        bool removeJ, removeK;
    };
    using S = LinkPositionState;
    const std::vector<Case> cases = {
        {"80 and 81", 80, 81, S::kNormal, S::kNormal, 1, 1, 1, 2, 3.0, true, false},
        {"81 and 80", 81, 80, S::kNormal, S::kNormal, 1, 1, 1, 2, 3.0, false, true},
        {"80 and 86", 80, 86, S::kNormal, S::kNormal, 1, 1, 1, 2, 3.0, false, false},
        {"80 and 95, both derived", 80, 95, S::kNormal, S::kNormal, 1, 1, 5, 9, 3.0, false, true},
        {"80 and 95, the second older", 80, 95, S::kNormal, S::kNormal, 1, 1, 9, 5, 3.0, true, false},
        {"80 and 95, the first fresh", 80, 95, S::kNormal, S::kNormal, 0, 1, 5, 9, 3.0, true, false},
        {"80 and 95, the second fresh", 80, 95, S::kNormal, S::kNormal, 1, 0, 5, 9, 3.0, false, true},
        {"80 and 100", 80, 100, S::kNormal, S::kNormal, 0, 0, 1, 2, 3.0, false, false},
        {"equal, states differ", 80, 80, S::kNormal, S::kHidden, 1, 1, 1, 2, 3.0, false, true},
        {"equal, the first hidden", 80, 80, S::kHidden, S::kNormal, 1, 1, 1, 2, 3.0, true, false},
        {"1 apart, states differ", 80, 81, S::kNormal, S::kHidden, 1, 1, 1, 2, 3.0, false, false},
        {"6 m apart", 80, 81, S::kNormal, S::kNormal, 1, 1, 1, 2, 6.0, false, false},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(m_Map);
        const LinkPositionPtr j = candidate(m_Map.link(1), 100.0, c.qualityJ, 0.0, 0.0, 10);
        const LinkPositionPtr k = candidate(m_Map.link(1), 100.0 + c.apart, c.qualityK, 0.0, 0.0, 11);
        j->setState(c.stateJ);
        k->setState(c.stateK);
        j->setSequences(c.parentJ, c.originJ);
        k->setSequences(c.parentK, c.originK);
        // The third candidate has the quality of the second but stands on link 2. It must survive
        // in every case, since doubles are sought within one link only.
        matcher.m_Candidates = {j, k, candidate(m_Map.link(2), 100.0, c.qualityK, 0.0, 0.0, 12)};
        matcher.deleteDoubleLinks();
        EXPECT_EQ(j->isRemoved(), c.removeJ) << c.what;
        EXPECT_EQ(k->isRemoved(), c.removeK) << c.what;
        EXPECT_FALSE(matcher.m_Candidates[2]->isRemoved());
    }
    // Sequence 10 is the first of the pair. It is the one removed in four of the cases, and each
    // removal is logged once.
    EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "Delete double link SQ=10 link=1,0"), 4);
}

TEST_F(CandidateTest, LinksOfTheAdviceDatabaseAreMarkedAsSuch) {
    ze::test::RoadNetwork network;
    network.road(kAdvice | 7, network.node(0, 0), network.node(100, 0));
    network.road(8, network.node(0, 50), network.node(100, 50));
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    matcher.m_Candidates = {candidate(map.link(kAdvice | 7), 10.0, 80.0), candidate(map.link(8), 10.0, 80.0, 0, 0, 2)};
    matcher.markAdviceLinks();
    // The second call finds the state already corrected and stays silent, which is why the error
    // is expected only once.
    matcher.markAdviceLinks();
    EXPECT_EQ(matcher.m_Candidates[0]->getState(), LinkPositionState::kAdvice);
    EXPECT_EQ(matcher.m_Candidates[1]->getState(), LinkPositionState::kNormal);
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelError,
                                "Link state are invalid SQ=1 link=4000000000000007,0"),
              1);
}

// Each case is built to reach one rule while keeping clear of those before it. The pairs show the
// limits: 25 below the best is tolerated at 12 m from the road but not at 16, and a wrong-way
// candidate 10 below may travel 100 m but not 160. On a five-lane road 45 m of distance is
// allowed, and the deviation across the road decides instead.
TEST_F(CandidateTest, HopelessCandidatesAreDeletedByTheFirstRuleThatApplies) {
    ze::test::RoadNetwork network = ze::test::straightRoad();
    ze::test::RoadAttributes wide;
    wide.lanes = 5;
    ze::test::RoadAttributes major;
    major.roadClass = 5;
    network.road(3, network.node(0, 100), network.node(200, 100), wide);
    network.road(4, network.node(0, 200), network.node(200, 200), major);
    ze::test::RoadNetworkMap map(network);
    struct Case {
        const char* what;
        uint64_t link;
        bool direction;
        double offset, quality, distance, lateral, longitudinal, heading;
        LinkPositionState state;
        double travelled;
        bool removed;
        const char* message;  // the start of the rule's message
    };
    using S = LinkPositionState;
    const std::vector<Case> cases = {
        {"quality 9, even the best", 1, false, 50, 9, 1, 1, 0, 0, S::kNormal, 0, true, "Delete by Quality"},
        {"45 m from a two-lane road", 1, false, 50, 85, 45, 45, 0, 0, S::kNormal, 0, true,
         "Delete by drDistance(45.0m)"},
        {"45 m from a five-lane road, 30 m across", 3, false, 50, 85, 45, 30, 0, 0, S::kNormal, 0, false, ""},
        {"45 m from a five-lane road, 48 m across", 3, false, 50, 85, 45, 48, 0, 0, S::kNormal, 0, true,
         "Delete by DeviationX(48.0m), road width(7.0m) lanes=5"},
        {"12 m off, 25 below the best", 1, false, 50, 65, 12, 12, 0, 0, S::kNormal, 0, false, ""},
        {"16 m off, 25 below the best", 1, false, 50, 65, 16, 16, 0, 0, S::kNormal, 0, true, "Delete by Quality"},
        {"20 m past the link's end, 16 m behind", 1, false, 220, 85, 20, 0, 16, 0, S::kNormal, 0, true,
         "Delete by off link distance(16.0m)"},
        {"driving against a straight candidate", 1, true, 150, 85, 1, 1, 0, 175, S::kNormal, 0, true,
         "Delete by OppositeDirection"},
        {"wrong way, 10 below, 160 m on", 1, false, 50, 80, 1, 1, 0, 0, S::kWrongWay, 160, true,
         "Delete HiddenWrongWay by travelled Distance"},
        {"wrong way, 10 below, 100 m on", 1, false, 50, 80, 1, 1, 0, 0, S::kWrongWay, 100, false, ""},
        {"class 5, 35 below, heading 120", 4, false, 50, 55, 5, 5, 0, 120, S::kNormal, 0, true,
         "Delete by Quality SQ=2 link=4,0, heading 120"},
        {"class 4, 35 below, heading 120", 1, false, 50, 55, 5, 5, 0, 120, S::kNormal, 0, false, ""},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(map);
        // The best (quality 90, on the road) and then the candidate; the
        // candidate of "quality 9" is the only one.
        const bool alone = c.quality < 10;
        const LinkPositionPtr best = candidate(map.link(2), 50.0, 90.0, 0.5, 5.0, 1);
        const LinkPositionPtr lp = candidate(map.link(c.link, c.direction), c.offset, c.quality, c.distance,
                                             c.heading, 2);
        // The helper made the lateral deviation equal to the distance. Several rules look at one
        // of the parts only, so the three values of the case are set here.
        lp->setDeviation(c.distance, c.lateral, c.longitudinal);
        lp->setTravelled(c.travelled);
        lp->setState(c.state);
        // This rule needs a rival on the same road facing the right way. Offset 150 against the
        // direction of a 200 m link is the same spot as offset 50 along it, so the third candidate
        // stands beside the tested one and differs in heading. The comparison goes through
        // std::string because == on two char pointers would compare addresses.
        if (std::string(c.what) == "driving against a straight candidate") {
            matcher.m_Candidates = {best, lp, candidate(map.link(1), 50.0, 90.0, 0.5, 5.0, 3)};
        } else if (alone) {
            matcher.m_Candidates = {lp};
        } else {
            matcher.m_Candidates = {best, lp};
        }
        // The recorder keeps the messages of the earlier cases, and several of them begin alike.
        // Counting before the call and expecting exactly one more ties the message to this case.
        const int said = m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug, c.message);
        const bool changed = matcher.deleteCandidates();
        EXPECT_EQ(changed, c.removed) << c.what;
        bool kept = false;
        for (const LinkPositionPtr& left : matcher.m_Candidates) {
            // Compares pointers, so it asks whether this very candidate is still in the list and
            // not whether one like it is.
            kept = kept || left == lp;
        }
        EXPECT_EQ(kept, !c.removed) << c.what;
        if (c.removed) {
            EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug, c.message), said + 1)
                << c.what;
        }
    }
}

// The broken candidate comes first and has the higher quality, 95 against 90. If it were not
// deleted before the best is chosen, it would win and its NaN would reach the output position.
TEST_F(CandidateTest, ACandidateThatIsNotFiniteIsDeletedOnceAndSaysSo) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.loadState(Positioning::MapMatchState());
    const LinkPositionPtr good = candidate(m_Map.link(1), 100.0, 90.0, 0.5);
    const LinkPositionPtr bad = candidate(m_Map.link(2), 50.0, 95.0, 0.5, 0.0, 2);
    // Set only after the helper has run, because the helper reads the point on the link at the
    // offset and needs a finite one.
    bad->setOffset(std::numeric_limits<double>::quiet_NaN());
    matcher.m_Candidates = {bad, good};
    const Positioning::DeadReckoning dr =
        ze::test::drResult(m_Network.at(102.0, 0.0), 90.0, 50.0, 2.0, 1000.0, 1000, 1);
    Positioning::MapMatched out;
    MapFeedback feedback;
    matcher.mapMatch(dr, out, feedback);
    // One link position is left and it belongs to link 1, so the deletion did not take the good
    // candidate along.
    ASSERT_EQ(out.link_positions_size(), 1);
    EXPECT_EQ(out.link_positions(0).link_id(), 1u);
    EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelError, "Delete by NAN/INF"), 1);
    EXPECT_TRUE(std::isfinite(out.position().latitude()));
}

}  // namespace
