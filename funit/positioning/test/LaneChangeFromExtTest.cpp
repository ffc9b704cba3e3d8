// Lane change from a camera's signal: storing and replacing signals, the
// 250 m and 2 m limits, the exit ahead of a motorway candidate and behind a
// ramp candidate, hiding the others; and every walk ending on cycles,
// zero-length links and a 10,000-link chain of map data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapMatch/LaneChangeFromExt.h"
#include "MapMatch/LinkWalkGuard.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

const std::string kLog = "ze::funit::positioning::LaneChangeFromExt";

Sensors::LaneChange signal(int state, int laneType) {
    Sensors::LaneChange s;
    s.set_state(static_cast<Sensors::LaneChange::State>(state));
    s.set_lane_type(static_cast<Sensors::LaneChange::LaneType>(laneType));
    return s;
}

class LaneChangeTest : public ze::test::RecordedLogTest {
protected:
    // On the motorway 100 m before the exit ramp (which leaves to the right:
    // side 2), and on the main road after the motorway.
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Motorway = LinkPosition::create(1, m_Map.link(10), 200.0);
        m_Motorway->advance(10.0);
        m_Elsewhere = LinkPosition::create(2, m_Map.link(14), 50.0);
        m_Candidates = {m_Motorway, m_Elsewhere};
    }
    std::vector<LinkPositionState> states() const {
        std::vector<LinkPositionState> out;
        for (const LinkPositionPtr& lp : m_Candidates) {
            out.push_back(lp->getState());
        }
        return out;
    }
    void normal() {
        for (const LinkPositionPtr& lp : m_Candidates) {
            lp->setState(LinkPositionState::kNormal);
        }
    }

    ze::test::RoadNetworkMap m_Map{ze::test::rampBesideMain()};
    LinkPositionList m_Candidates;
    LaneChangeFromExt m_LaneChange{m_Map, m_Candidates};
    LinkPositionPtr m_Motorway;
    LinkPositionPtr m_Elsewhere;
};

constexpr LinkPositionState kNormal = LinkPositionState::kNormal;
constexpr LinkPositionState kHidden = LinkPositionState::kHidden;

TEST_F(LaneChangeTest, AnExitAheadHidesTheOtherCandidatesAndKeepsTheSignalUntilTheVehicleIsOnTheRamp) {
    m_LaneChange.newSignal(signal(2, 2), 1000.0);
    EXPECT_TRUE(m_LaneChange.check(1000.0));
    EXPECT_EQ(states(), (std::vector<LinkPositionState>{kNormal, kHidden}));
    EXPECT_TRUE(m_LaneChange.keepsSignal());
    EXPECT_EQ(m_LaneChange.getSignal().state(), 2);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug,
                                "PosLaneChange: Mark as hidden by camera LaneChange signal: link=e,0, "
                                "signal.lanetype=2"),
              1);

    // The vehicle took the ramp: its candidate there has the motorway, and
    // the fork, behind it; the candidate that went on along the motorway has
    // no exit left ahead.
    const LinkPositionPtr onRamp = LinkPosition::createFrom(3, m_Map.link(12), *m_Motorway);
    onRamp->setOffset(40.0);
    const LinkPositionPtr straightOn = LinkPosition::createFrom(4, m_Map.link(11), *m_Motorway);
    m_Candidates = {straightOn, onRamp};
    EXPECT_TRUE(m_LaneChange.check(1150.0));
    EXPECT_EQ(states(), (std::vector<LinkPositionState>{kHidden, kNormal}));
    EXPECT_EQ(m_LaneChange.getFoundLinks(), (std::vector<LinkKey>{LinkKey{12, false}}));
    EXPECT_FALSE(m_LaneChange.keepsSignal());
    EXPECT_EQ(m_LaneChange.getSignal().state(), 0);  // cleared after marking
    EXPECT_EQ(m_LaneChange.getSignal().lane_type(), 0);
    EXPECT_FALSE(m_LaneChange.check(1160.0));
}

TEST_F(LaneChangeTest, OnlyTheSignalledSideMakesAFork) {
    struct Case {
        int state;
        int laneType;
        bool marks;
    };
    // The ramp leaves to the right: side 2. Side 0 matches no branch, and an
    // entry (lane type 3) with side 0 finds no merge.
    for (const Case& c : std::vector<Case>{{2, 2, true}, {2, 0, true}, {1, 2, false}, {0, 2, false}, {0, 3, false}}) {
        SCOPED_TRACE(c.state);
        SCOPED_TRACE(c.laneType);
        LaneChangeFromExt laneChange(m_Map, m_Candidates);
        normal();
        laneChange.newSignal(signal(c.state, c.laneType), 0.0);
        EXPECT_EQ(laneChange.check(10.0), c.marks);
        EXPECT_EQ(states(), (std::vector<LinkPositionState>{kNormal, c.marks ? kHidden : kNormal}));
    }
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "PosLaneChange: checkExit()"), 4);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "PosLaneChange: checkEntry()"), 1);
}

TEST_F(LaneChangeTest, ALaterSignalReplacesTheStoredOneUnlessItConflicts) {
    struct Case {
        const char* name;
        int state;
        int laneType;
        int storedState;
        int storedLaneType;
        double signalMileage;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"the same signal restarts the 250 m", 2, 2, 2, 2, 100, nullptr},
        {"zeros in the other fields replace it", 0, 2, 0, 2, 100, nullptr},
        {"a lane type alone replaces it", 2, 0, 2, 0, 100, nullptr},
        {"another side clears it", 1, 2, 0, 0, 0,
         "PosLaneChange: new conflicting signal, old state=2, new state=1, milage=100"},
        {"another lane type clears it", 2, 3, 0, 0, 0,
         "PosLaneChange: new conflicting signal, old lane_type=2, new lane_type=3, milage=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaneChangeFromExt laneChange(m_Map, m_Candidates);
        laneChange.newSignal(signal(2, 2), 0.0);
        laneChange.newSignal(signal(c.state, c.laneType), 100.0);
        EXPECT_EQ(laneChange.getSignal().state(), c.storedState);
        EXPECT_EQ(laneChange.getSignal().lane_type(), c.storedLaneType);
        EXPECT_EQ(laneChange.keepsSignal(), c.warning == nullptr);
        if (c.warning != nullptr) {
            EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn, c.warning), 1);
        } else if (c.storedState != 0) {
            // Measured from the later signal: 300 m after the first is 200
            // after the second.
            normal();
            EXPECT_TRUE(laneChange.check(300.0));
        }
    }
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "PosLaneChange: new signal, state=2, milage=0"), 5);
}

TEST_F(LaneChangeTest, TheSignalHolds250MetresAndIsTestedEveryTwo) {
    m_LaneChange.newSignal(signal(2, 2), 1000.0);
    EXPECT_TRUE(m_LaneChange.check(1248.0));
    normal();
    EXPECT_FALSE(m_LaneChange.check(1249.9));  // 1.9 m after the last check
    EXPECT_EQ(states(), (std::vector<LinkPositionState>{kNormal, kNormal}));
    EXPECT_TRUE(m_LaneChange.check(1250.0));  // 250.0 m after the signal, 2.0 after the check
    EXPECT_FALSE(m_LaneChange.check(1250.1));
    EXPECT_EQ(m_LaneChange.getSignal().state(), 0);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug,
                                "PosLaneChange: discard last signal, milageCur=1250, milageSig=1000"),
              1);
    // Without a signal nothing is tested.
    normal();
    EXPECT_FALSE(m_LaneChange.check(1300.0));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "PosLaneChange: checkExit()"), 2);
}

// A network whose motorway leads to the fork over a chain of short links, so
// that the budget decides.
TEST(LaneChangeBudgetTest, TheBudgetCountsTheLinksWalked) {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes motorway;
    motorway.oneWay = true;
    motorway.nonPublic = true;
    ze::test::RoadAttributes ramp;
    ramp.linkType = 1;
    ramp.oneWay = true;
    const int a = network.node(0, 0);
    const int b = network.node(100, 0);
    const int fork = network.node(200, 0);
    network.road(1, a, b, motorway);
    network.road(2, b, fork, motorway);
    network.road(3, fork, network.node(400, 0), motorway);
    network.road(4, fork, network.node(400, -30), ramp);
    ze::test::RoadNetworkMap map(network);
    struct Case {
        double offset;
        double sinceSignal;
        bool found;
    };
    // From offset o on link 1 the walk takes link 1 (100 m) off the budget
    // of 250 - since + o and goes on to link 2, the fork, only while some
    // budget is left; the fork's own length is never taken.
    for (const Case& c : std::vector<Case>{{0, 140, true}, {0, 150, false}, {20, 165, true}, {20, 170, false}}) {
        SCOPED_TRACE(c.sinceSignal);
        LinkPositionList candidates = {LinkPosition::create(1, map.link(1), c.offset),
                                       LinkPosition::create(2, map.link(4), 10.0)};
        LaneChangeFromExt laneChange(map, candidates);
        laneChange.newSignal(signal(2, 2), 0.0);
        EXPECT_EQ(laneChange.check(c.sinceSignal), c.found);
    }
}

TEST(LinkWalkGuardTest, AGuardRefusesRevisitsAndLinksBeyondItsCap) {
    LinkWalkGuard walk(40);
    for (uint64_t id = 1; id <= 40; ++id) {
        ASSERT_TRUE(walk.enter(LinkKey{id, id % 2 == 0}));
    }
    EXPECT_FALSE(walk.isCapped());
    for (uint64_t id = 1; id <= 40; ++id) {
        EXPECT_FALSE(walk.enter(LinkKey{id, id % 2 == 0})) << id;  // inline and spilled alike
        EXPECT_TRUE(walk.contains(LinkKey{id, id % 2 == 0}));
        EXPECT_FALSE(walk.contains(LinkKey{id, id % 2 != 0}));
    }
    EXPECT_FALSE(walk.isCapped());
    EXPECT_FALSE(walk.enter(ze::test::linkId(41)));
    EXPECT_TRUE(walk.isCapped());
    EXPECT_EQ(walk.entered(), 40u);
}

// Map data may hold cycles, zero or negative lengths, and long chains; every
// walk ends within its cap. The map fails the test past its lookup limit,
// so a walk without a guard fails instead of hanging.
TEST(LaneChangeWalkTest, WalksOverCyclesOfZeroOrNegativeLengthEndAsNotFound) {
    for (const float length : {0.0f, -5.0f}) {
        SCOPED_TRACE(length);
        ze::test::RoadNetworkMap map(ze::test::zeroLengthLoop(length));
        map.setLookupLimit(10000);
        LinkPositionList candidates = {LinkPosition::create(1, map.link(30), 0.0)};
        LaneChangeFromExt laneChange(map, candidates);
        laneChange.newSignal(signal(2, 2), 0.0);
        EXPECT_FALSE(laneChange.check(2.0));
        EXPECT_FALSE(map.overran());
        EXPECT_LE(map.lookups(), 10u);
    }
}

TEST(LaneChangeWalkTest, AWalkAlongA10000LinkChainEndsWithinItsCap) {
    // 1 cm links: the budget of 250 m would last the whole chain.
    ze::test::RoadNetworkMap map(ze::test::chain(10000, 0.01));
    map.setLookupLimit(100000);
    LinkPositionList candidates = {LinkPosition::create(1, map.link(1000), 0.0)};
    LaneChangeFromExt laneChange(map, candidates);
    laneChange.newSignal(signal(2, 2), 0.0);
    EXPECT_FALSE(laneChange.check(2.0));
    EXPECT_FALSE(map.overran());
    EXPECT_LE(map.lookups(), LinkWalkGuard::kDefaultMaxLinks);
    EXPECT_GE(map.lookups(), LinkWalkGuard::kDefaultMaxLinks - 1);
}

TEST(LaneChangeWalkTest, AWalkBackAlongALongRampHistoryEndsWithinTheHistory) {
    // A ramp candidate derived along a loop of zero-length ramps: the history
    // holds its cap of entries, the walk back ends at the first revisit.
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes ramp;
    ramp.linkType = 1;
    ramp.oneWay = true;
    ramp.length = 0.0f;
    const int a = network.node(0, 0);
    const int b = network.node(0, 0);
    network.road(50, a, b, ramp);
    network.road(51, b, a, ramp);
    ze::test::RoadNetworkMap map(network);
    LinkPositionPtr lp = LinkPosition::create(1, map.link(50), 0.0);
    for (uint32_t i = 0; i < 3 * LinkHistory::kMaxEntries; ++i) {
        lp->advance(0.1);
        lp = LinkPosition::createFrom(i + 2, map.link(i % 2 ? 50 : 51), *lp);
    }
    ASSERT_EQ(lp->getLinkHistory().size(), LinkHistory::kMaxEntries);
    lp->setOffset(0.0);  // the budget lasts: only the revisit ends the walk
    LinkPositionList candidates = {lp};
    LaneChangeFromExt laneChange(map, candidates);
    laneChange.newSignal(signal(2, 2), 0.0);
    EXPECT_FALSE(laneChange.check(2.0));
    EXPECT_LE(map.lookups(), 3u);
}

}  // namespace
