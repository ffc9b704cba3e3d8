// Slope and speed in the matcher: each candidate's correlation of its
// link's slope (one pitch delay late) with the vehicle's and of its link's
// speed with the vehicle's, their penalties, and the passes that hide,
// delete and restore candidates by slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "config/Configuration.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
const std::string kLinkLog = "ze::funit::positioning::MapMatch::Link";

// Roads 1 to 4 side by side, 200 m east, 20 m apart, of slopes 0, 3, 5 and
// 7 percent.
ze::test::RoadNetwork slopedRoads() {
    ze::test::RoadNetwork network;
    const float slopes[] = {0.0f, 3.0f, 5.0f, 7.0f};
    for (int i = 0; i < 4; ++i) {
        ze::test::RoadAttributes road;
        // Two equal points make the slope constant over the first 100 m. Candidates start at 10 m
        // or 50 m, and the longest drive of 80 m starts at 10 m, so it ends at 90 m, still between
        // the points.
        road.slopePoints = {{0.0f, slopes[i]}, {100.0f, slopes[i]}};
        network.road(static_cast<uint64_t>(i + 1), network.node(0, 20 * i), network.node(200, 20 * i), road);
    }
    return network;
}

// Configuration and pitch delay are set through static calls, so SetUp puts both into a known
// state before a test builds its matcher. Clearing the configuration again afterwards keeps a
// setting such as slope_correlation=false from reaching the next test.
class CorrelationTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        ze::base::config::Configuration::clear();
        // With drive's steps of 200 ms and 2 m, 2000 ms make ten steps or 20 m: a link's slope is
        // compared with the vehicle's only that much later.
        LinkPosition::setPitchDelay(2000);
    }
    void TearDown() override {
        ze::base::config::Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // Steps of 2 m every 200 ms through updateSlopeCorrelation.
    void drive(ze::test::MapMatchProbe& matcher, const std::vector<LinkPositionPtr>& candidates, int steps,
               double yawRate, uint32_t& timestamp) {
        Positioning::DeadReckoning dr;
        dr.set_yaw_rate(static_cast<float>(yawRate));
        matcher.beginStep(dr);
        for (int i = 0; i < steps; ++i) {
            // The caller's clock is advanced, so a second call carries on where the first ended:
            // ten steps from 10000 leave 12000, and the next call starts at 12200. Time must keep
            // rising because the pitch delay is measured in it.
            timestamp += 200;
            matcher.m_Header.m_Timestamp = timestamp;
            for (const LinkPositionPtr& lp : candidates) {
                lp->advance(2.0);
                matcher.updateSlopeCorrelation(*lp);
            }
        }
        matcher.endStep();
    }

    // A candidate with a valid slope correlation of that value.
    static LinkPositionPtr withCorrelation(const boost::shared_ptr<ILink>& link, uint32_t sequence, double quality,
                                           double correlation, LinkPositionState state = LinkPositionState::kNormal) {
        const LinkPositionPtr lp = LinkPosition::create(sequence, link, 50.0);
        // Resetting the histories sets their values at once, without the metres of driving
        // otherwise needed before a correlation is valid.
        lp->qualityHistory().reset(quality);
        lp->slopeCorrelationHistory().reset(correlation);
        lp->setState(state);
        return lp;
    }

    // Declared before m_Map, which is built from it: members are initialised in this order.
    ze::test::RoadNetwork m_Network = slopedRoads();
    ze::test::RoadNetworkMap m_Map{m_Network};
};

TEST_F(CorrelationTest, TheSlopeOfAPitchDelayAgoIsComparedWithTheVehiclesAndPenalisesAMismatch) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.m_VehicleSlope.update(0.0);
    std::vector<LinkPositionPtr> candidates;
    for (uint64_t id = 1; id <= 4; ++id) {
        candidates.push_back(LinkPosition::create(id, m_Map.link(id), 10.0));
        candidates.back()->qualityHistory().reset(80.0);
    }
    uint32_t timestamp = 10000;
    // Until 25 m are driven the correlation is not valid and costs nothing.
    drive(matcher, candidates, 10, 0.0, timestamp);
    for (const LinkPositionPtr& lp : candidates) {
        double r = 0.0;
        EXPECT_FALSE(lp->getSlopeCorrelation(r));
        EXPECT_EQ(lp->getQuality(), 80.0);
    }
    drive(matcher, candidates, 30, 0.0, timestamp);
    // Slope difference 0, 3, 5 and 7 percent.
    const double expected[] = {1.0, 0.0, -1.0, -1.0};
    // A difference of 0 gives the full 1, 3 percent is neutral at 0, and 5 percent already reaches
    // -1; 7 percent shows that the value goes no lower.
    for (size_t i = 0; i < candidates.size(); ++i) {
        double r = 0.0;
        ASSERT_TRUE(candidates[i]->getSlopeCorrelation(r)) << i;
        // The map's slopes are floats.
        EXPECT_NEAR(r, expected[i], 1e-6) << i;
    }
    EXPECT_EQ(candidates[0]->getQuality(), 80.0);
    EXPECT_LT(candidates[1]->getQuality(), 80.0);
    EXPECT_LT(candidates[2]->getQuality(), candidates[1]->getQuality());
}

// A yaw rate of 6 stops the comparison but not the delay queue. The queue has to keep moving so
// that its slope still belongs to a pitch delay ago once the vehicle drives straight again.
TEST_F(CorrelationTest, TurningFastTheSlopeQueueMovesOnWithoutACorrelation) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.m_VehicleSlope.update(0.0);
    const LinkPositionPtr lp = LinkPosition::create(1, m_Map.link(3), 10.0);
    lp->qualityHistory().reset(80.0);
    uint32_t timestamp = 10000;
    drive(matcher, {lp}, 40, 6.0, timestamp);
    double r = 0.0;
    EXPECT_FALSE(lp->getSlopeCorrelation(r));
    EXPECT_EQ(lp->getQuality(), 80.0);
    // The 40 steps last 8 s, four times the pitch delay, so the queue delivers link 3's 5 percent
    // although no correlation was formed.
    EXPECT_TRUE(lp->isDelayedSlopeValid());
    EXPECT_NEAR(lp->getDelayedSlope(), 5.0, 1e-6);
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug, "skip slope correlation, yaw=6.000000"), 40);
}

// The correlation stays at 1 up to 20 km/h above the link's speed, then falls by 1 for each 15
// km/h more and is held at -1.
TEST_F(CorrelationTest, TheSpeedCorrelationComparesTheVehiclesSpeedWithTheLinks) {
    ze::test::RoadNetwork roads;
    for (const auto& [id, speed] : {std::make_pair(1, 50.0f), std::make_pair(2, 0.0f)}) {
        ze::test::RoadAttributes road;
        road.speed = speed;
        roads.road(static_cast<uint64_t>(id), roads.node(0, 20 * id), roads.node(200, 20 * id), road);
    }
    ze::test::RoadNetworkMap map(roads);
    ze::test::MapMatchProbe matcher(map);
    struct Case {
        uint64_t link;
        double speed;
        bool enabled;
        double advance;
        bool valid;
        double expected;
    };
    // Worked for link 1: at 80 km/h the excess is 30, of which 10 lie beyond the margin, giving 1
    // - 10 / 15 = 0.33. At 100 km/h it is 1 - 30 / 15 = -1, and at 140 the formula would give
    // about -3.7, so the lower limit applies. Driving slower than the link's speed costs nothing.
    const std::vector<Case> cases = {
        {1, 100.0, true, 2.0, true, -1.0},  // 30 km/h beyond the margin
        {1, 140.0, true, 2.0, true, -1.0}, {1, 80.0, true, 2.0, true, 1.0 - 10.0 / 15.0},
        {1, 70.0, true, 2.0, true, 1.0},                                       // within 20 km/h above the link's
        {1, 30.0, true, 2.0, true, 1.0},   {1, 100.0, false, 2.0, true, 1.0},  // one candidate, or all on class 1
        {2, 100.0, true, 2.0, false, 0.0},                                     // a link without a speed fades out
        {1, 100.0, true, 0.0, false, 0.0},                                     // no move, nothing
    };
    for (const Case& c : cases) {
        const LinkPositionPtr lp = LinkPosition::create(1, map.link(c.link), 10.0);
        // Thirty steps of 2 m make 60 m, enough for a valid correlation. With an advance of 0 the
        // same number of calls adds no distance, so it stays invalid.
        for (int i = 0; i < 30; ++i) {
            lp->advance(c.advance);
            matcher.updateSpeedCorrelation(*lp, c.speed, c.enabled);
        }
        double r = 0.0;
        EXPECT_EQ(lp->getSpeedCorrelation(r), c.valid) << c.link << " " << c.speed;
        EXPECT_NEAR(r, c.expected, 1e-9) << c.link << " " << c.speed;
    }
}

// The same drive at 100 km/h over roads of 50 km/h is run for road class 4 and class 1. On class 4
// the excess of 50 gives -1; with all candidates on class 1 the comparison is switched off and the
// value stays 1.
TEST_F(CorrelationTest, SpeedTellsCandidatesApartOnlyOffTheFastestRoads) {
    for (const unsigned roadClass : {4u, 1u}) {
        ze::test::RoadNetwork roads;
        ze::test::RoadAttributes road;
        road.roadClass = roadClass;
        road.speed = 50.0f;
        road.length = 2000.0f;
        roads.road(20, roads.node(0, 0), roads.node(2000, 0), road);
        roads.road(21, roads.node(0, 10), roads.node(2000, 10), road);
        ze::test::RoadNetworkMap map(roads);
        ze::test::MapMatchProbe matcher(map);
        double east = 100.0;
        // The vehicle drives at north 5, midway between the roads at 0 and 10, so distance favours
        // neither candidate.
        Positioning::DeadReckoning dr = ze::test::drResult(roads.at(east, 5), 90.0, 100.0, 2.0, 100.0, 1000, 1);
        matcher.beginStep(dr);
        addCandidate(matcher.m_Candidates, LinkPosition::create(1, map.link(20), east));
        addCandidate(matcher.m_Candidates, LinkPosition::create(2, map.link(21), east));
        for (const LinkPositionPtr& lp : matcher.m_Candidates) {
            lp->qualityHistory().reset(80.0);
        }
        for (int i = 0; i < 40; ++i) {
            east += 2.0;
            dr = ze::test::drResult(roads.at(east, 5), 90.0, 100.0, 2.0, east, 1000 + 100 * i, 2 + i);
            matcher.beginStep(dr);
            matcher.updateCandidates(2.0);
        }
        ASSERT_EQ(matcher.m_Candidates.size(), 2u);
        for (const LinkPositionPtr& lp : matcher.m_Candidates) {
            double r = 0.0;
            ASSERT_TRUE(lp->getSpeedCorrelation(r)) << roadClass;
            EXPECT_NEAR(r, roadClass == 1 ? 1.0 : -1.0, 1e-9) << roadClass;
        }
        // Far too fast for its road, the second candidate is hidden.
        EXPECT_EQ(matcher.m_Candidates[1]->getState(),
                  roadClass == 1 ? LinkPositionState::kNormal : LinkPositionState::kHidden);
        matcher.endStep();
    }
    EXPECT_GE(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug,
                                            "Mark as hidden by worse speed correlation SQ=2"),
              1);
}

TEST_F(CorrelationTest, ABadSlopeCorrelationHidesACandidateFarBelowTheBest) {
    struct Case {
        const char* what;
        std::vector<double> correlations;  // in list order; NaN: not valid
        std::vector<double> qualities;
        double yawRate;
        bool pitchSeen;
        bool enabled;
        std::vector<bool> hidden;
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    // From a best of 0.8, 0.3 is 0.5 lower and hidden, 0.45 is 0.35 lower and kept. With a best of
    // only 0.3, -0.3 is 0.6 lower and hidden, -0.1 is 0.4 lower and kept. Where the rival has no
    // correlation its quality speaks: 95 lies 15 above the suspect's 80 and hides it, 85 lies only
    // 5 above and does not.
    const std::vector<Case> cases = {
        {"0.3 under a best of 0.8", {0.8, 0.3}, {80, 70}, 0.0, true, true, {false, true}},
        {"0.45 under a best of 0.8", {0.8, 0.45}, {80, 70}, 0.0, true, true, {false, false}},
        {"the first is a suspect below 0 only", {0.2, 0.8}, {80, 70}, 0.0, true, true, {false, false}},
        {"the first below 0", {-0.2, 0.8}, {80, 70}, 0.0, true, true, {true, false}},
        {"a best below 0.4", {0.3, -0.3}, {80, 70}, 0.0, true, true, {false, true}},
        {"a best below 0.4, not far", {0.3, -0.1}, {80, 70}, 0.0, true, true, {false, false}},
        {"below 0 beside an unmatched 95", {-0.2, none}, {80, 95}, 0.0, true, true, {true, false}},
        {"below 0 beside an unmatched 85", {-0.2, none}, {80, 85}, 0.0, true, true, {false, false}},
        {"turning", {0.8, 0.3}, {80, 70}, 5.0, true, true, {false, false}},
        {"no pitch yet", {0.8, 0.3}, {80, 70}, 0.0, false, true, {false, false}},
        {"switched off", {0.8, 0.3}, {80, 70}, 0.0, true, false, {false, false}},
    };
    for (const Case& c : cases) {
        // The configuration is set before the matcher is built, and cleared first so that the
        // setting of one row does not last into another.
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString(c.enabled ? "" : "[Positioning]\nslope_correlation=false\n");
        ze::test::MapMatchProbe matcher(m_Map);
        matcher.m_PitchSeen = c.pitchSeen;
        for (size_t i = 0; i < c.correlations.size(); ++i) {
            const LinkPositionPtr lp = LinkPosition::create(static_cast<uint32_t>(i + 1), m_Map.link(i + 1), 50.0);
            lp->qualityHistory().reset(c.qualities[i]);
            // NaN leaves the slope history as created, which is how a candidate without a valid
            // correlation looks to the pass.
            if (!std::isnan(c.correlations[i])) {
                lp->slopeCorrelationHistory().reset(c.correlations[i]);
            }
            addCandidate(matcher.m_Candidates, lp);
        }
        Positioning::DeadReckoning dr;
        dr.set_yaw_rate(static_cast<float>(c.yawRate));
        matcher.beginStep(dr);
        const bool changed = matcher.markBadSlope();
        std::vector<bool> hidden;
        for (const LinkPositionPtr& lp : matcher.m_Candidates) {
            hidden.push_back(lp->getState() == LinkPositionState::kHidden);
        }
        EXPECT_EQ(hidden, c.hidden) << c.what;
        EXPECT_EQ(changed, std::find(c.hidden.begin(), c.hidden.end(), true) != c.hidden.end()) << c.what;
        matcher.endStep();
    }
}

// One hidden candidate with a correlation of 0.95 meets four others that differ in state and slope
// class. markBySlope restores it and treats the others by state: the normal rival is hidden, the
// hidden one is deleted, and those on the same slope class or going the wrong way are left alone.
TEST_F(CorrelationTest, AClearlyBestSlopeHidesAndDeletesItsRivalsOnOtherSlopes) {
    ze::test::MapMatchProbe matcher(m_Map);
    // Candidates whose map slopes (and so their classes) are due.
    const auto settled = [&](uint64_t link, uint32_t sequence, double quality, double correlation,
                             LinkPositionState state) {
        const LinkPositionPtr lp = LinkPosition::create(sequence, m_Map.link(link), 10.0);
        // Sixteen steps from 10000 to 13000 cover 3 s, more than the pitch delay of 2 s, so the
        // delayed slope and its class exist. Quality and correlation are set only afterwards, so
        // the drive cannot change them.
        for (uint32_t t = 10000; t <= 13000; t += 200) {
            lp->advance(2.0);
            lp->updateSlope(t, matcher.m_VehicleSlope, false);
        }
        lp->qualityHistory().reset(quality);
        lp->slopeCorrelationHistory().reset(correlation);
        lp->setState(state);
        return lp;
    };
    // Links 4 (7 %) and 3 (5 %) share the steepest class.
    const LinkPositionPtr best = settled(4, 1, 82.0, 0.95, LinkPositionState::kHidden);
    const LinkPositionPtr rival = settled(1, 2, 80.0, -0.2, LinkPositionState::kNormal);
    const LinkPositionPtr hiddenRival = settled(1, 3, 60.0, -0.7, LinkPositionState::kHidden);
    // Its correlation of -0.5 is worse than the rival's -0.2, yet it stays normal: sharing the
    // best one's slope class, it cannot be told apart from it by slope.
    const LinkPositionPtr sameSlope = settled(3, 4, 50.0, -0.5, LinkPositionState::kNormal);
    // Its quality of 90 is 8 above the best one's 82 but does not hold the pass back, although a
    // normal rival only 6 above does in the last case below.
    const LinkPositionPtr wrongWay = settled(1, 5, 90.0, -1.0, LinkPositionState::kWrongWay);
    ASSERT_NE(best->getMapSlopeClass().getBand(), rival->getMapSlopeClass().getBand());
    ASSERT_EQ(best->getMapSlopeClass().getBand(), sameSlope->getMapSlopeClass().getBand());
    for (const LinkPositionPtr& lp : {rival, hiddenRival, sameSlope, wrongWay, best}) {
        addCandidate(matcher.m_Candidates, lp);
    }
    EXPECT_TRUE(matcher.markBySlope());
    EXPECT_EQ(best->getState(), LinkPositionState::kNormal);
    EXPECT_EQ(rival->getState(), LinkPositionState::kHidden);
    EXPECT_TRUE(hiddenRival->isRemoved());
    EXPECT_EQ(sameSlope->getState(), LinkPositionState::kNormal);
    EXPECT_FALSE(sameSlope->isRemoved());
    EXPECT_EQ(wrongWay->getState(), LinkPositionState::kWrongWay);
    EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug,
                                "Mark as hidden by best slope correlation SQ=2 link=1,0 (best:SQ=1 link=4,0)"),
              1);
    EXPECT_EQ(
        m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "Delete by worse slope correlation SQ=3 link=1,0"), 1);

    // A removed candidate in the list, or a best not clearly better, or far
    // below the others' quality: nothing.
    struct Case {
        const char* what;
        double bestCorrelation;
        double bestQuality;
        bool removedRival;
    };
    // One condition fails per row. A quality of 78 is 2 below the rival's 80 and close enough, 74
    // is 6 below and too far; a correlation of 0.75 is too low where 0.95 would do.
    for (const Case& c : std::vector<Case>{{"a removed candidate", 0.95, 78.0, true},
                                           {"not clearly better", 0.75, 78.0, false},
                                           {"far below in quality", 0.95, 74.0, false}}) {
        ze::test::MapMatchProbe other(m_Map);
        const LinkPositionPtr b = settled(4, 1, c.bestQuality, c.bestCorrelation, LinkPositionState::kHidden);
        const LinkPositionPtr r = settled(1, 2, 80.0, -0.2, LinkPositionState::kNormal);
        r->setRemoved(c.removedRival);
        addCandidate(other.m_Candidates, r);
        addCandidate(other.m_Candidates, b);
        EXPECT_FALSE(other.markBySlope()) << c.what;
        EXPECT_EQ(b->getState(), LinkPositionState::kHidden) << c.what;
        EXPECT_EQ(r->getState(), LinkPositionState::kNormal) << c.what;
    }
}

// normaliseHidden compares the first candidate with a hidden one further down the list. The hidden
// one returns to normal if the first's slope correlation is bad, its own is better by more than
// 0.5, and both share a piece of their link history.
TEST_F(CorrelationTest, AHiddenCandidateOfTheSameLineComesBackWhenTheFirstsSlopeIsBad) {
    struct Case {
        const char* what;
        double firstCorrelation;
        double hiddenCorrelation;
        bool related;
        bool removedBetween;
        bool normalised;
    };
    // These first correlations and the 0.5 limit are exact in binary, so the limit is met exactly:
    // from -0.5 to 0.25 is 0.75 and enough, from -0.5 to 0.0 is 0.5 and not enough. In the fourth
    // row the gap is 0.65, but 0.25 does not count as bad.
    const std::vector<Case> cases = {
        {"related, better by more than 0.5", -0.5, 0.25, true, false, true},
        {"related, better by 0.5 only", -0.5, 0.0, true, false, false},
        {"not related", -0.5, 0.25, false, false, false},
        {"the first's slope is not bad", 0.25, 0.9, true, false, false},
        {"a removed candidate before it", -0.5, 0.25, true, true, false},
    };
    for (const Case& c : cases) {
        ze::test::MapMatchProbe matcher(m_Map);
        const LinkPositionPtr first = withCorrelation(m_Map.link(1), 10, 80.0, c.firstCorrelation);
        first->linkHistory().enter(LinkKey{7, false}, 3, 20.0);
        first->linkHistory().enter(LinkKey{1, false}, 10, 20.0);
        // Made in every row but listed only in the last, ahead of the hidden candidate, where its
        // presence stops the restoring.
        const LinkPositionPtr removed = withCorrelation(m_Map.link(3), 12, 50.0, 0.5);
        removed->setRemoved(true);
        const LinkPositionPtr hidden =
            withCorrelation(m_Map.link(2), 11, 70.0, c.hiddenCorrelation, LinkPositionState::kHidden);
        // Link 7 is in both histories in every row; only the sequence number differs, 3 against 4.
        // Being related therefore takes the same entry, not merely the same link.
        hidden->linkHistory().enter(LinkKey{7, false}, c.related ? 3 : 4, 20.0);
        hidden->linkHistory().enter(LinkKey{2, false}, 11, 20.0);
        addCandidate(matcher.m_Candidates, first);
        if (c.removedBetween) {
            addCandidate(matcher.m_Candidates, removed);
        }
        addCandidate(matcher.m_Candidates, hidden);
        EXPECT_EQ(matcher.normaliseHidden(), c.normalised) << c.what;
        EXPECT_EQ(hidden->getState(), c.normalised ? LinkPositionState::kNormal : LinkPositionState::kHidden) << c.what;
    }
    EXPECT_EQ(m_Recorder->count(kLinkLog, ze::base::log::kLevelDebug, "Normalise hidden link position SQ=11 link=2,0"),
              1);
}

}  // namespace
