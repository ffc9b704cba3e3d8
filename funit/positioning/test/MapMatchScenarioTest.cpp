// Scenario replays: drives over the hand-drawn networks, derived from the
// closed-form trajectory through a route's links, fed to the matcher over
// the real local map as dead-reckoning results every 2 m with the errors of
// a dead reckoning (1.5 m to the side, 1 degree of heading noise, 1 % long
// in distance), each result held against the route's truth. A result counts
// as right when the matcher is on road and its best candidate is the link
// and direction the vehicle drives; at a change of link the result on
// either side of the change may name either link (the crossing lies between
// them). Each scenario prints its share.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "MapMatch/MapMatch.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;
using ze::test::MatchedStep;

namespace {

// Turns km/h into m/s, the unit the drives take their speed in: 50 km/h becomes about 13.9 m/s.
constexpr double kKmh = 1.0 / 3.6;
// Results before this many metres are the first acquisition.
constexpr double kAcquisition = 40.0;

// A positive lateral error lies to the right of the driving direction and a negative one to the
// left. The scale makes travelled distances 1 % too long, which puts the matcher about 5 m ahead
// after 500 m. Tests that need another drift start from these values and change only the lateral
// one.
ze::test::DrErrors deadReckoningErrors() {
    ze::test::DrErrors errors;
    errors.m_Lateral = 1.5;
    errors.m_HeadingNoise = 1.0;
    errors.m_DistanceScale = 1.01;
    return errors;
}

// One line for a miss: where it happened, which link was true and what the matcher named. A result
// without candidates prints as 0,0. The ids are cast to unsigned long long because the type behind
// a 64-bit id, and with it the printf format, differs between platforms.
std::string describe(const MatchedStep& s) {
    char text[200];
    const bool has = s.m_Matched.link_positions_size() > 0;
    std::snprintf(text, sizeof(text), "%.0f m (truth %s %llu,%d): mode %u, best %llu,%d", s.m_Path,
                  s.m_Leg.m_OnRoad ? "link" : "off road", static_cast<unsigned long long>(s.m_Leg.m_Link.m_Id),
                  s.m_Leg.m_Link.m_Direction ? 1 : 0, s.m_Matched.match_mode(),
                  has ? static_cast<unsigned long long>(s.m_Matched.link_positions(0).link_id()) : 0ull,
                  has && s.m_Matched.link_positions(0).link_direction() ? 1 : 0);
    return text;
}

// Right results among the on-road ones that `counted` accepts.
struct Score {
    // Each counted result is either right or listed as a miss, so m_Counted equals m_Right plus
    // the size of m_Misses.
    size_t m_Counted = 0;
    size_t m_Right = 0;
    std::vector<std::string> m_Misses;

    // With nothing counted the share is 0 and not 1, so a drive that yields no usable result fails
    // its check of at least 0.99 instead of passing it, and there is no division by zero.
    double share() const { return m_Counted == 0 ? 0.0 : static_cast<double>(m_Right) / m_Counted; }
    std::string figures() const {
        char text[80];
        std::snprintf(text, sizeof(text), "%zu of %zu (%.1f %%)", m_Right, m_Counted, 100.0 * share());
        return text;
    }
    std::string text() const {
        std::string all = figures();
        // Keeps a failure message readable: with 8 misses, five are described and the last line
        // says that 3 more follow.
        constexpr size_t kShown = 5;
        for (size_t i = 0; i < m_Misses.size() && i < kShown; ++i) {
            all += "\n  miss at " + m_Misses[i];
        }
        if (m_Misses.size() > kShown) {
            all += "\n  and " + std::to_string(m_Misses.size() - kShown) + " more";
        }
        return all;
    }
};

// Off-road results and those before 40 m are not counted at all, neither as right nor as missed.
// The neighbours that give a change of link its tolerance are looked up in the full list of steps
// and not among the accepted ones, so a filter for a single leg still tolerates the result next to
// the change.
template <class Counted>
Score score(const std::vector<MatchedStep>& steps, Counted counted) {
    Score result;
    for (size_t i = 0; i < steps.size(); ++i) {
        const MatchedStep& s = steps[i];
        if (!s.m_Leg.m_OnRoad || s.m_Path < kAcquisition || !counted(s)) {
            continue;
        }
        ++result.m_Counted;
        // The change is seen by leg number and not by link id, because two legs in a row can lie
        // on the same link, as in the U-turn where only the direction differs. The index checks
        // keep the first and last result from looking outside the list.
        const bool changedBefore = i > 0 && steps[i - 1].m_LegIndex != s.m_LegIndex;
        const bool changesAfter = i + 1 < steps.size() && steps[i + 1].m_LegIndex != s.m_LegIndex;
        if (s.matchesTruth() || (changedBefore && s.matches(steps[i - 1].m_Leg)) ||
            (changesAfter && s.matches(steps[i + 1].m_Leg))) {
            ++result.m_Right;
        } else {
            result.m_Misses.push_back(describe(s));
        }
    }
    return result;
}

Score score(const std::vector<MatchedStep>& steps) {
    return score(steps, [](const MatchedStep&) { return true; });
}

// The path (metres) of the first result from which on every on-road result
// of the leg names the leg's link, or -1.
double settledFrom(const std::vector<MatchedStep>& steps, size_t leg) {
    // A miss throws the start away, so what remains is the start of the last unbroken run: right
    // at 10 m, wrong at 12 m, right from 14 m on gives 14. It is -1 if the leg's last result is
    // wrong or the leg has none. Unlike score(), this grants no tolerance at a change of link and
    // does not skip the acquisition.
    double from = -1.0;
    for (const MatchedStep& s : steps) {
        if (s.m_LegIndex != leg) {
            continue;
        }
        if (!s.matchesTruth()) {
            from = -1.0;
        } else if (from < 0.0) {
            from = s.m_Path;
        }
    }
    return from;
}

// The first result on the leg. Results come every 2 m, so this can lie up to one step behind the
// true start of the leg.
double legStart(const std::vector<MatchedStep>& steps, size_t leg) {
    for (const MatchedStep& s : steps) {
        if (s.m_LegIndex == leg) {
            return s.m_Path;
        }
    }
    return -1.0;
}

// The matcher over a LocalMapImpl that a source answering from the
// network's links fills, as the positioning worker builds them.
class ScenarioTest : public ze::test::RecordedLogTest {
protected:
    // Can be called again within a test: local map and matcher are then built anew and nothing
    // learned in an earlier drive carries over. The matcher is built last, since it takes a
    // pointer to the local map, and the default state makes it start without a remembered
    // position.
    void load(const ze::test::RoadNetwork& network) {
        network.addTo(m_Store);
        m_Source = boost::make_shared<ze::test::SyncMapSource>(m_Store);
        m_Source->setRecording(false);
        m_LocalMap = std::make_unique<LocalMapImpl>(500, 300, m_Source, LocalMap::LocalMapState(), &m_Hook, "");
        m_Matcher = std::make_unique<MapMatch>(m_LocalMap.get());
        m_Matcher->loadState(Positioning::MapMatchState());
    }

    // The order of these members matters. C++ destroys them in reverse, so the matcher goes before
    // the local map it points to, and the local map before the hook, source and store it was built
    // on.
    ze::test::MapStore m_Store;
    boost::shared_ptr<ze::test::SyncMapSource> m_Source;
    ze::test::CountingDbHook m_Hook;
    std::unique_ptr<LocalMapImpl> m_LocalMap;
    std::unique_ptr<MapMatch> m_Matcher;
};

// The drives of the matcher's core, replayed without GNSS and with good
// GNSS fixes (1 Hz, 1.5 m of noise) beside the dead reckoning: the GNSS
// rules must not cost a result.
class CoreScenarioTest : public ScenarioTest, public ::testing::WithParamInterface<bool> {
protected:
    // Returns a reference to the drive it was given, which in these tests is a temporary. That
    // lives until the end of the full expression, so run() has to be called in the same statement;
    // a stored reference would dangle.
    ze::test::MatcherDrive& withGnss(ze::test::MatcherDrive&& drive) {
        if (GetParam()) {
            ze::test::MatcherDrive::GnssFixes fixes;
            fixes.m_Noise = 1.5;
            drive.gnss(fixes);
        }
        return drive;
    }
};

// Runs every test of the fixture twice, and the name generator puts WithoutGnss or WithGnss into
// the test name instead of 0 and 1, so a failure shows at once which of the two broke.
INSTANTIATE_TEST_SUITE_P(Replay, CoreScenarioTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "WithGnss" : "WithoutGnss");
                         });

TEST_P(CoreScenarioTest, StraightRoad) {
    const ze::test::RoadNetwork network = ze::test::straightRoad();
    load(network);
    ze::test::Route route(network);
    route.link(1, false).link(2, false);
    const std::vector<MatchedStep> steps =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, deadReckoningErrors())).run();
    const Score s = score(steps);
    std::printf("straight road: %s\n", s.text().c_str());
    // At one result every 2 m, a share of 0.99 allows one miss per 100 counted results, or 200 m
    // of road. A drive with fewer than 100 counted results may not miss once.
    EXPECT_GE(s.share(), 0.99) << s.text();
}

TEST_P(CoreScenarioTest, TurnAtAJunction) {
    const ze::test::RoadNetwork network = ze::test::crossroads();
    load(network);
    // From the west arm right into the south arm, then back through the
    // crossing left into the east arm.
    ze::test::Route route(network);
    route.link(40, false).link(43, false, 0.0, 150.0);
    const std::vector<MatchedStep> right =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 30 * kKmh, 10.0, deadReckoningErrors())).run();
    const Score s = score(right);
    std::printf("turn right at a crossing: %s\n", s.text().c_str());
    EXPECT_GE(s.share(), 0.99) << s.text();
}

TEST_P(CoreScenarioTest, TurnLeftAtAJunction) {
    const ze::test::RoadNetwork network = ze::test::crossroads();
    load(network);
    ze::test::Route route(network);
    route.link(40, false).link(42, false, 0.0, 150.0);
    const std::vector<MatchedStep> left =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 30 * kKmh, 12.0, deadReckoningErrors())).run();
    const Score s = score(left);
    std::printf("turn left at a crossing: %s\n", s.text().c_str());
    EXPECT_GE(s.share(), 0.99) << s.text();
}

TEST_P(CoreScenarioTest, YForkTakingTheRightBranch) {
    const ze::test::RoadNetwork network = ze::test::yFork();
    load(network);
    ze::test::Route route(network);
    route.link(1, false).link(3, false);
    const std::vector<MatchedStep> steps =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, deadReckoningErrors())).run();
    // The stem, up to the fork.
    const Score stem = score(steps, [](const MatchedStep& s) { return s.m_LegIndex == 0; });
    const double fork = legStart(steps, 1);
    const double settled = settledFrom(steps, 1);
    std::printf("Y-fork: stem %s; the right branch from %.0f m after the fork on\n", stem.text().c_str(),
                settled - fork);
    EXPECT_GE(stem.share(), 0.99) << stem.text();
    // Has to be an ASSERT: if the matcher never settles, settled is -1, the difference below
    // becomes negative and would pass the limit of 30 m.
    ASSERT_GE(settled, 0.0);
    // The branches lie 9 m apart 30 m after the fork: by then the matcher
    // has chosen.
    EXPECT_LE(settled - fork, 30.0);
}

TEST_P(CoreScenarioTest, ParallelRoadsTwentyMetresApart) {
    const ze::test::RoadNetwork network = ze::test::parallelRoads();
    load(network);
    ze::test::Route route(network);
    route.link(20, false);
    // The dead reckoning drifts toward the other road.
    ze::test::DrErrors errors = deadReckoningErrors();
    // Four metres to the left leave the vehicle 4 m from its own road and 16 m from the other, so
    // the nearer road is still the true one.
    errors.m_Lateral = -4.0;
    const std::vector<MatchedStep> steps =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, errors)).run();
    const Score s = score(steps);
    std::printf("parallel roads: %s\n", s.text().c_str());
    EXPECT_GE(s.share(), 0.99) << s.text();
}

TEST_P(CoreScenarioTest, UTurn) {
    const ze::test::RoadNetwork network = ze::test::straightRoad();
    load(network);
    // East on link 1 to 150 m, turning back there onto the other direction
    // (a U-turn 3.5 m wide, in the lanes either side of the line), and west
    // to its start.
    ze::test::Route route(network);
    // Both legs lie on link 1 and differ in direction only. Offsets count from the end the travel
    // starts at, so turning at 150 m on this 200 m link means going back from offset 200 - 150 =
    // 50.
    route.link(1, false, 0.0, 150.0).link(1, true, 50.0, 200.0);
    // These points replace the path along the link's line. Each lane lies on the right of its
    // driving direction: y = -1.75 going east and +1.75 going west. The lateral error is set to 0
    // because the points already hold the distance from the line.
    const std::vector<std::pair<double, double>> waypoints = {
        {0.0, -1.75}, {153.0, -1.75}, {153.0, 1.75}, {0.0, 1.75}};
    ze::test::DrErrors errors = deadReckoningErrors();
    errors.m_Lateral = 0.0;
    const std::vector<MatchedStep> steps =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 20 * kKmh, 1.75, errors, waypoints)).run();
    const double turn = legStart(steps, 1);
    const double settled = settledFrom(steps, 1);
    const Score before = score(steps, [](const MatchedStep& s) { return s.m_LegIndex == 0; });
    // The first 30 m after the turn are left out here, as the matcher may still be settling;
    // settledFrom limits how long that takes.
    const Score after = score(steps, [&](const MatchedStep& s) { return s.m_LegIndex == 1 && s.m_Path > turn + 30.0; });
    std::printf("U-turn: before %s; back on the other direction %.0f m after the turn; after 30 m: %s\n",
                before.text().c_str(), settled - turn, after.text().c_str());
    EXPECT_GE(before.share(), 0.99) << before.text();
    EXPECT_GE(after.share(), 0.99) << after.text();
    ASSERT_GE(settled, 0.0);
    EXPECT_LE(settled - turn, 30.0);
}

TEST_P(CoreScenarioTest, OffRoadAndBack) {
    const ze::test::RoadNetwork network = ze::test::straightRoad();
    load(network);
    // Off link 1 at 100 m to the north, 150 m into an open area, across and
    // back, and onto link 1 again at 140 m.
    ze::test::Route route(network);
    // The legs are numbered in the order of this chain: link 1 is 0, the five off-road legs are 1
    // to 5, link 1 again is 6 and link 2 is 7. The 6 used further down means rejoining the road,
    // so a leg added or removed before it changes that number.
    route.link(1, false, 0.0, 100.0)
        .offRoad(110.0, 30.0)
        .offRoad(110.0, 150.0)
        .offRoad(130.0, 150.0)
        .offRoad(130.0, 30.0)
        .offRoad(140.0, 0.0)
        .link(1, false, 140.0, 200.0)
        .link(2, false);
    const std::vector<MatchedStep> steps =
        withGnss(ze::test::MatcherDrive(*m_Matcher, route, 30 * kKmh, 8.0, deadReckoningErrors())).run();
    size_t farOff = 0;
    size_t reportedOff = 0;
    for (const MatchedStep& s : steps) {
        // Farther than a candidate is kept from its road.
        if (s.m_RoadDistance > 45.0) {
            // The path is more than 45 m from the road for about 105 m out, 20 m across and 105 m
            // back, which gives roughly 115 results. Requiring more than 50 keeps the equality
            // check below from being met by two zeros.
            ++farOff;
            if (s.m_Matched.match_mode() == Modes::kOffRoad && s.m_Matched.link_positions_size() == 0) {
                ++reportedOff;
            }
        }
    }
    const double back = legStart(steps, 6);
    const double settled = settledFrom(steps, 6);
    const Score onRoad = score(steps, [&](const MatchedStep& s) { return s.m_LegIndex < 6 || s.m_Path > back + 50.0; });
    std::printf("off road and back: %zu of %zu results far off road off road; back on the road %.0f m after "
                "rejoining it; on road %s\n",
                reportedOff, farOff, settled - back, onRoad.text().c_str());
    EXPECT_GT(farOff, 50u);
    EXPECT_EQ(reportedOff, farOff);
    ASSERT_GE(settled, 0.0);
    EXPECT_LE(settled - back, 50.0);
    EXPECT_GE(onRoad.share(), 0.99) << onRoad.text();
}

}  // namespace

namespace {

// A one-way motorway through a toll plaza: 200 m, a 30 m link of 8 toll
// gates, 500 m.
ze::test::RoadNetwork tollMotorway() {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes motorway;
    motorway.linkType = 9;
    motorway.roadClass = 7;
    motorway.oneWay = true;
    motorway.nonPublic = true;
    motorway.width = 11.0f;
    motorway.lanes = 3;
    // Copied from the motorway, so the links differ in nothing but the gates and a flag on link 62
    // can come from no other attribute.
    ze::test::RoadAttributes gates = motorway;
    gates.tollGates = 8;
    const int b = network.node(200, 0);
    const int c = network.node(230, 0);
    network.road(61, network.node(0, 0), b, motorway);
    network.road(62, b, c, gates);
    network.road(63, c, network.node(730, 0), motorway);
    return network;
}

TEST_P(CoreScenarioTest, TheTollGateFlagHoldsThroughThePlaza) {
    {
        const ze::test::RoadNetwork network = tollMotorway();
        load(network);
        ze::test::Route route(network);
        route.link(61, false).link(62, false).link(63, false);
        const std::vector<MatchedStep> steps =
            withGnss(ze::test::MatcherDrive(*m_Matcher, route, 80 * kKmh, 10.0, deadReckoningErrors())).run();
        size_t atGates = 0;
        size_t flaggedAtGates = 0;
        size_t beyond = 0;
        size_t flaggedBeyond = 0;
        for (const MatchedStep& s : steps) {
            // The flag is checked in two places only: on link 62, where each result must carry it,
            // and from 270 m behind the plaza on, where none may. In between, from 230 to 500 m,
            // it may still be held, and the test makes no statement about it.
            const bool flagged = (s.m_Matched.flags() & MapMatch::kFlagTollGate) != 0;
            if (s.m_Leg.m_Link.m_Id == 62) {
                ++atGates;
                flaggedAtGates += flagged ? 1 : 0;
            } else if (s.m_Leg.m_Link.m_Id == 63 && s.m_Path > 230.0 + 270.0) {
                ++beyond;
                flaggedBeyond += flagged ? 1 : 0;
            }
        }
        EXPECT_GT(atGates, 5u);
        EXPECT_EQ(flaggedAtGates, atGates);
        EXPECT_GT(beyond, 50u);
        EXPECT_EQ(flaggedBeyond, 0u);
        EXPECT_GE(m_Recorder->countStartingWith("ze::funit::positioning::MapMatch", ze::base::log::kLevelDebug,
                                                "mapMatch setFlags(TOLLGATE). lp:SQ="),
                  static_cast<int>(atGates));
        EXPECT_GE(score(steps).share(), 0.99) << score(steps).text();
    }
}

TEST_P(CoreScenarioTest, TheServiceAreaFlagComesWithTheServiceAccess) {
    {
        // Off the motorway over the ramp into the service access.
        const ze::test::RoadNetwork network = ze::test::rampBesideMain();
        load(network);
        ze::test::Route route(network);
        route.link(10, false, 100.0, 300.0).link(12, false).link(13, false);
        const std::vector<MatchedStep> steps =
            withGnss(ze::test::MatcherDrive(*m_Matcher, route, 60 * kKmh, 10.0, deadReckoningErrors())).run();
        bool flaggedOnMotorway = false;
        size_t onAccess = 0;
        size_t flaggedOnAccess = 0;
        for (const MatchedStep& s : steps) {
            const bool flagged = (s.m_Matched.flags() & MapMatch::kFlagServiceArea) != 0;
            // Taken by the true link, whatever the matcher names, so a flag that comes early while
            // the vehicle is still on the motorway is caught.
            flaggedOnMotorway = flaggedOnMotorway || (s.m_Leg.m_Link.m_Id == 10 && flagged);
            // Counted only where the matcher names the access itself. The flag depends on the
            // matched link, so a result that still names the ramp just after the change must not
            // count against it.
            if (s.m_Leg.m_Link.m_Id == 13 && s.matchesTruth()) {
                ++onAccess;
                flaggedOnAccess += flagged ? 1 : 0;
            }
        }
        EXPECT_FALSE(flaggedOnMotorway);
        EXPECT_GT(onAccess, 10u);
        EXPECT_EQ(flaggedOnAccess, onAccess);
    }
}

TEST_P(CoreScenarioTest, DrivingUpARampTheWrongWayIsFlaggedWithTheSwitchOn) {
    const ze::test::RoadNetwork network = ze::test::rampBesideMain();
    load(network);
    for (const bool wwdd : {false, true}) {
        MapMatch::setWrongWayDetection(wwdd);
        // A matcher of its own for each switch setting, so the second drive does not start with
        // the candidates of the first. The local map is shared; it holds only roads and stays
        // valid for both.
        MapMatch matcher(m_LocalMap.get());
        ze::test::Route route(network);
        route.link(12, true);
        const std::vector<MatchedStep> steps =
            withGnss(ze::test::MatcherDrive(matcher, route, 30 * kKmh, 10.0, deadReckoningErrors())).run();
        size_t flagged = 0;
        size_t wrongWayBest = 0;
        for (const MatchedStep& s : steps) {
            flagged += (s.m_Matched.flags() & MapMatch::kFlagWrongWay) != 0 ? 1 : 0;
            if (s.m_Matched.link_positions_size() > 0 && s.m_Matched.link_positions(0).link_id() == 12 &&
                s.m_Matched.link_positions(0).state() == 3) {
                ++wrongWayBest;
            }
            // A wrong-way candidate is never the on-road match.
            EXPECT_NE(s.m_Matched.match_mode(), Modes::kOnRoad);
        }
        std::printf("wrong way up a ramp, switch %s: %zu of %zu results flagged\n", wwdd ? "on" : "off", flagged,
                    steps.size());
        if (wwdd) {
            // More than half and not all, because the first metres pass before the matcher has
            // found a candidate.
            EXPECT_GT(wrongWayBest, steps.size() / 2) << steps.size();
            EXPECT_GT(flagged, steps.size() / 2);
        } else {
            EXPECT_EQ(wrongWayBest, 0u);
            EXPECT_EQ(flagged, 0u);
        }
    }
    // The switch is static and this fixture does not reset it, so it has to be turned off here or
    // later tests would run with it. The loop uses EXPECT throughout for the same reason: an
    // ASSERT would return before this line.
    MapMatch::setWrongWayDetection(false);
}

}  // namespace

namespace {

// The share of on-road results from `from` metres on that name the true
// link and direction.
Score scoreFrom(const std::vector<MatchedStep>& steps, double from) {
    // The first 40 m stay left out whatever from says, because score() skips them itself. With -1,
    // the value for a leg that never settled, each result after them is counted.
    return score(steps, [from](const MatchedStep& s) { return s.m_Path >= from; });
}

ze::test::MatcherDrive::GnssFixes goodFixes() {
    ze::test::MatcherDrive::GnssFixes fixes;
    fixes.m_Noise = 1.5;
    return fixes;
}

TEST_F(ScenarioTest, GnssResolvesAParallelRoadTheDeadReckoningDriftedTo) {
    const ze::test::RoadNetwork network = ze::test::parallelRoads();
    ze::test::Route route(network);
    route.link(20, false, 50.0, 500.0);
    // The dead reckoning lies 12 m to the left: 8 m from the other road.
    ze::test::DrErrors errors = deadReckoningErrors();
    // The roads are 20 m apart, so the position lies 12 m from the true road and 8 m from the
    // wrong one. Distance and heading alone favour the wrong one.
    errors.m_Lateral = -12.0;
    load(network);
    const std::vector<MatchedStep> blind = ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, errors).run();
    load(network);
    const std::vector<MatchedStep> steps =
        ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, errors).gnss(goodFixes()).run();
    const double settled = settledFrom(steps, 0);
    const Score after = scoreFrom(steps, settled);
    std::printf("parallel road 20 m away, dead reckoning 12 m toward it: without GNSS %s; with GNSS on the true "
                "road from %.0f m on, %s\n",
                score(blind).figures().c_str(), settled, after.text().c_str());
    // Makes sure the setup really misleads the matcher. If the drive without GNSS were mostly
    // right, the second drive would not show that the fixes made the difference.
    EXPECT_LT(score(blind).share(), 0.5) << score(blind).figures();
    ASSERT_GE(settled, 0.0);
    // This limit is the real test. The results from settled on are right by definition, so the
    // share below can only fall short if none of them is counted.
    EXPECT_LE(settled, 100.0);
    EXPECT_GE(after.share(), 0.99) << after.text();
}

TEST_F(ScenarioTest, SlopeTellsAHillRoadFromAFlatRoadBesideIt) {
    // A road climbing at 6 % and, 8 m north of it, a flat one.
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes hill;
    hill.slopePoints = {{0.0f, 6.0f}, {100.0f, 6.0f}};
    ze::test::RoadAttributes flat;
    flat.slopePoints = {{0.0f, 0.0f}, {100.0f, 0.0f}};
    network.road(70, network.node(0, 0), network.node(600, 0), hill);
    network.road(71, network.node(0, 8), network.node(600, 8), flat);
    ze::test::Route route(network);
    route.link(70, false, 50.0, 600.0);
    // 8 m to the left: on the flat road, beside the hill road.
    ze::test::DrErrors errors = deadReckoningErrors();
    // Puts the position exactly on the flat road. Both roads have the same heading, length and
    // attributes, so slope is the one thing that can tell them apart.
    errors.m_Lateral = -8.0;
    load(network);
    const std::vector<MatchedStep> level = ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, errors).run();
    load(network);
    // The same drive with a steady slope of 6 reported, the value on the hill road. Everything
    // else equals the level drive, and load() has just replaced the matcher, so a different
    // outcome is due to the slope.
    const std::vector<MatchedStep> steps = ze::test::MatcherDrive(*m_Matcher, route, 50 * kKmh, 10.0, errors)
                                               .slope([](double) { return 6.0; })
                                               .run();
    const double settled = settledFrom(steps, 0);
    const Score after = scoreFrom(steps, settled);
    std::printf("hill road beside a flat road, dead reckoning 8 m toward it: without pitch %s; with it on the hill "
                "road from %.0f m on, %s\n",
                score(level).figures().c_str(), settled, after.text().c_str());
    EXPECT_LT(score(level).share(), 0.5) << score(level).figures();
    ASSERT_GE(settled, 0.0);
    EXPECT_LE(settled, 120.0);
    EXPECT_GE(after.share(), 0.99) << after.text();
    // Ties the result to its cause: at least one candidate has to be hidden by the slope rule, so
    // a drive that got onto the hill road for another reason does not pass.
    EXPECT_GE(m_Recorder->countStartingWith("ze::funit::positioning::MapMatch::Link", ze::base::log::kLevelDebug,
                                            "Mark as hidden by bad slope correlation: id=SQ="),
              1);
}

TEST_F(ScenarioTest, ACarParkIsEnteredAndLeft) {
    // A road east with a car park north of it (an area of type 62 and a
    // car-park point of interest).
    ze::test::RoadNetwork network;
    const int junction = network.node(600, 0);
    network.road(1, network.node(0, 0), junction);
    network.road(2, junction, network.node(1200, 0));
    network.area(5, 62, {640, 30}, {760, 130});
    network.carPark(1, 700, 80);
    load(network);

    // 620 m along the road at 50 km/h with GNSS; into the car park at
    // 10 km/h, round it at 5 km/h, without a fix under its roof; out onto
    // the road at 30 km/h and on at 50 km/h with GNSS again.
    ze::test::Route approach(network);
    // Each route starts where the one before it ends: at (620, 0), (700, 110), (730, 60) and, with
    // link 2 starting at 600 m, at offset 200, which is 800 m east. A gap between two of them
    // would look like a position jump to the matcher.
    approach.link(1, false).link(2, false, 0.0, 20.0);
    ze::test::Route in(network);
    in.start(620, 0).offRoad(660, 45).offRoad(700, 90).offRoad(700, 110);
    ze::test::Route round(network);
    round.start(700, 110).offRoad(730, 110).offRoad(730, 60);
    ze::test::Route out(network);
    out.start(730, 60).offRoad(760, 20).offRoad(780, 0).link(2, false, 180.0, 200.0);
    ze::test::Route on(network);
    on.link(2, false, 200.0, 600.0);
    ze::test::DrErrors errors = deadReckoningErrors();
    std::vector<MatchedStep> all;
    // Gives back index ranges and not iterators, because all grows with each drive and its
    // iterators become invalid. The drive passed in has finished before the call, so after(all)
    // sees the results up to the previous drive.
    const auto append = [&all](const std::vector<MatchedStep>& steps) {
        const size_t from = all.size();
        all.insert(all.end(), steps.begin(), steps.end());
        return std::make_pair(from, all.size());
    };
    const auto a = append(ze::test::MatcherDrive(*m_Matcher, approach, 50 * kKmh, 10.0, errors)
                              .gnss(goodFixes())
                              .run());
    const auto b = append(ze::test::MatcherDrive(*m_Matcher, in, 10 * kKmh, 5.0, errors).after(all).run());
    const auto c = append(ze::test::MatcherDrive(*m_Matcher, round, 5 * kKmh, 5.0, errors).after(all).run());
    const auto d = append(
        ze::test::MatcherDrive(*m_Matcher, out, 30 * kKmh, 8.0, errors).gnss(goodFixes()).after(all).run());
    const auto e = append(
        ze::test::MatcherDrive(*m_Matcher, on, 50 * kKmh, 10.0, errors).gnss(goodFixes()).after(all).run());
    (void)a;
    (void)d;

    size_t inCarPark = 0;
    // Covers the way in and the round together. The way in begins on the road, 30 m before the
    // area starts, and the matcher needs a while to change mode, so more than half is required
    // here and the car-park mode for certain only at the last result.
    for (size_t i = b.first; i < c.second; ++i) {
        inCarPark += all[i].m_Matched.match_mode() == Modes::kCarPark ? 1 : 0;
    }
    size_t onRoadAfter = 0;
    size_t rightAfter = 0;
    for (size_t i = e.first; i < e.second; ++i) {
        // From 50 m after rejoining the road.
        if (all[i].m_Dr.mileage() - all[e.first].m_Dr.mileage() < 30.0) {
            // This drive starts at offset 200, already 20 m past the point where link 2 was
            // rejoined at 180. With 30 m more of mileage that makes the 50 m.
            continue;
        }
        ++onRoadAfter;
        rightAfter += all[i].matchesTruth() ? 1 : 0;
    }
    const Score approachScore = score(std::vector<MatchedStep>(all.begin(), all.begin() + a.second));
    std::printf("car park: approach %s; %zu of %zu results in the car park in car-park mode; back on the road %zu "
                "of %zu\n",
                approachScore.text().c_str(), inCarPark, c.second - b.first, rightAfter, onRoadAfter);
    EXPECT_GE(approachScore.share(), 0.99) << approachScore.text();
    EXPECT_GT(inCarPark, (c.second - b.first) / 2);
    EXPECT_EQ(all[c.second - 1].m_Matched.match_mode(), Modes::kCarPark);
    // Exactly one record each for forbidding and allowing again: the state must not flip back and
    // forth while the vehicle moves around inside.
    EXPECT_EQ(m_Recorder->count("ze::funit::positioning::MapMatch", ze::base::log::kLevelDebug,
                                "MapFeedbacks forbidden due to car park POIs"),
              1);
    EXPECT_EQ(m_Recorder->count("ze::funit::positioning::MapMatch", ze::base::log::kLevelDebug,
                                "MapFeedbacks re-allowed"),
              1);
    // An ASSERT, since the next line divides by this number. The 400 m of the last drive should
    // give well over 150 results.
    ASSERT_GT(onRoadAfter, 50u);
    EXPECT_GE(static_cast<double>(rightAfter) / onRoadAfter, 0.99);
}

TEST_F(ScenarioTest, BackingDownAOneWayRampIsWrongWayDriving) {
    const ze::test::RoadNetwork network = ze::test::rampBesideMain();
    load(network);
    MapMatch::setWrongWayDetection(true);
    // Up the ramp to 150 m, back to 100 m, and up again.
    ze::test::Route up(network);
    up.link(10, false, 200.0, 300.0).link(12, false, 0.0, 150.0);
    ze::test::Route backing(network);
    backing.link(12, false, 100.0, 150.0);
    // The route yields its points from 100 m up to 150 m. Reversed, they lead from where the first
    // drive ended back down the ramp, while the route's leg and its direction stay those of
    // driving up.
    std::vector<std::pair<double, double>> back = backing.waypoints();
    std::reverse(back.begin(), back.end());
    ze::test::Route again(network);
    again.link(12, false, 100.0, 250.0);
    const ze::test::DrErrors errors = deadReckoningErrors();
    std::vector<MatchedStep> forward = ze::test::MatcherDrive(*m_Matcher, up, 30 * kKmh, 10.0, errors).run();
    // reversing() makes this a backward movement and not a turn: without it, the same points would
    // describe a vehicle that faces down the ramp.
    const std::vector<MatchedStep> reversing =
        ze::test::MatcherDrive(*m_Matcher, backing, 5 * kKmh, 10.0, errors, back).reversing().after(forward).run();
    // The next drive has to continue from the end of the backing, so it receives the whole history
    // in order, first the way up and then the way back.
    std::vector<MatchedStep> so = forward;
    so.insert(so.end(), reversing.begin(), reversing.end());
    const std::vector<MatchedStep> onward =
        ze::test::MatcherDrive(*m_Matcher, again, 30 * kKmh, 10.0, errors).after(so).run();
    // Turned off as soon as the drives are done and before the checks, because a failing ASSERT
    // below would leave the test with the switch still on.
    MapMatch::setWrongWayDetection(false);

    const auto flagged = [](const MatchedStep& s) { return (s.m_Matched.flags() & MapMatch::kFlagWrongWay) != 0; };
    size_t flaggedForward = 0;
    for (const MatchedStep& s : forward) {
        flaggedForward += flagged(s) ? 1 : 0;
    }
    // Flagged from 10 m of backing on, to the end of it.
    size_t flaggedBacking = 0;
    size_t beyondTen = 0;
    for (const MatchedStep& s : reversing) {
        // The path starts at 0 for each drive. In steps of 2 m the first distance above 10 m is
        // about 12 m, so results up to there may go either way and the rest must be flagged. The
        // 50 m of backing leave about 19 of them.
        if (s.m_Path > 12.0) {
            ++beyondTen;
            flaggedBacking += flagged(s) ? 1 : 0;
        }
    }
    size_t flaggedLater = 0;
    for (const MatchedStep& s : onward) {
        // The flag ends only after more than 10 m of driving forward, about 12 m in 2 m steps. One
        // more step is allowed before it has to be gone.
        if (s.m_Path > 14.0) {
            flaggedLater += flagged(s) ? 1 : 0;
        }
    }
    std::printf("backing down a one-way ramp: %zu of %zu results beyond 10 m of backing flagged wrong way; %zu "
                "before, %zu after driving on\n",
                flaggedBacking, beyondTen, flaggedForward, flaggedLater);
    EXPECT_EQ(flaggedForward, 0u);
    ASSERT_GT(beyondTen, 10u);
    EXPECT_EQ(flaggedBacking, beyondTen);
    EXPECT_EQ(flaggedLater, 0u);
    // One detection for the whole manoeuvre, so the flag was not dropped and raised again on the
    // way back.
    EXPECT_EQ(m_Recorder->countStartingWith("ze::funit::positioning::MapMatch::Link", ze::base::log::kLevelDebug,
                                            "WWDD detected by driving backwards"),
              1);
}

}  // namespace
