// The map matcher's candidate: creation and derivation, advancing along and
// past its link, the link history, the quality target and its updates, the
// blended heading, the toll profile and the delayed map slope, on the
// hand-drawn networks of test/RoadNetworks.h.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/CandidateQuality.h"
#include "MapMatch/LinkPosition.h"
#include "MapMatch/MapSlopeQueue.h"
#include "MapMatch/SlopeClass.h"
#include "basics/Fatal.h"
#include "geo/Angles.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

// The names under which the two classes write their log lines. The tests pick recorded texts by
// them, and one test joins the first with a level value to switch more output on.
const std::string kCandidateLog = "ze::funit::positioning::LinkPosition";
const std::string kQueueLog = "ze::funit::positioning::MapSlopeQueue";

// A candidate placed squarely: point and heading from its link, no
// deviation, heading aligned.
LinkPositionPtr placed(const boost::shared_ptr<ILink>& link, double offset, uint32_t sequence = 1) {
    // A candidate straight from create has no position or heading differences of its own yet. The
    // calls below fill them in the order they depend on each other.
    LinkPositionPtr lp = LinkPosition::create(sequence, link, offset);
    ze::nav::geo::Wgs84 point;
    double heading = 0.0;
    // Asks for the position at getSafeOffset rather than at the raw offset, and the check makes a
    // test fail here if the link can't give one.
    EXPECT_TRUE(link->getPosition(lp->getSafeOffset(), point, heading));
    lp->setLinkPosition(point, heading);
    lp->setHeadingDifference(0.0);
    // Must follow setLinkPosition, because the blended difference is taken against the heading
    // stored there. Passing the link's own heading makes it 0.
    lp->updateBlendedHeadingDifference(heading);
    // The percentage and the end mark are read after this call, so a test that moves the offset
    // later calls it again.
    lp->updateOffsetPercent();
    return lp;
}

// Link 5: a straight 200 m road whose links have flag 13.
ze::test::RoadNetwork flagged13() {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes flag13;
    // Flag 13 changes two results below: advancing ignores the heading difference, and a squarely
    // placed candidate gets quality 90 instead of 100.
    flag13.flag13 = true;
    network.road(5, network.node(0, 0), network.node(200, 0), flag13);
    return network;
}

// Both maps are built anew for each test, since gtest makes a fresh fixture object per test. On
// the straight road link 2 follows link 1, which is about 200 m long and runs east. Link 5 on the
// other map is the same kind of road with the flag set.
class LinkPositionTest : public ze::test::RecordedLogTest {
protected:
    ze::test::RoadNetworkMap m_Straight{ze::test::straightRoad()};
    ze::test::RoadNetworkMap m_Flagged{flagged13()};
};

TEST_F(LinkPositionTest, AFreshCandidateStartsNormalUnrankedAndConsidersItsHeading) {
    const LinkPositionPtr lp = LinkPosition::create(7, m_Straight.link(1), 12.5);
    EXPECT_EQ(lp->getRank(), -1);
    EXPECT_EQ(lp->getSequence(), 7u);
    // With no parent, a candidate is its own origin, and parent sequence 0 stands for none.
    EXPECT_EQ(lp->getOriginSequence(), 7u);
    EXPECT_EQ(lp->getParentSequence(), 0u);
    EXPECT_DOUBLE_EQ(lp->getLinkLength(), m_Straight.link(1)->getLength());
    EXPECT_DOUBLE_EQ(lp->getOffset(), 12.5);
    EXPECT_EQ(lp->getState(), LinkPositionState::kNormal);
    EXPECT_TRUE(lp->getConsiderHeading());
    EXPECT_TRUE(lp->isExpandable());
    EXPECT_FALSE(lp->isExpanded() || lp->isAtLinkEnd() || lp->isReverse() || lp->isRemoved() ||
                 lp->isWrongWayBackwards());
    // Here -1 means there is no previous link to blend headings with, and DBL_MAX below means no
    // earlier heading difference to compare with. Code that calculates with either must test for
    // these values first.
    EXPECT_EQ(lp->getPreviousLinkEndHeading(), -1.0);
    EXPECT_EQ(lp->getPreviousHeadingDifference(), DBL_MAX);
    EXPECT_EQ(lp->getPreviousLinkId(), 0u);
    EXPECT_TRUE(lp->getLinkHistory().empty());
    EXPECT_TRUE(lp->getSlopeQueue().empty());
    EXPECT_EQ(lp->getQuality(), 0.0);
    EXPECT_FALSE(lp->hasTollProfile());
}

TEST(LinkPositionDeathTest, ACandidateWithoutALinkEndsTheProcess) {
    // In this style the child process runs the test binary again from the start of this test,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The plain reporter writes the failed expression to standard error.
    EXPECT_DEATH(
        {
            ze::base::basics::setFatalReporter(nullptr);
            (void)LinkPosition::create(1, boost::shared_ptr<ILink>(), 0.0);
        },
        "expression: link ");
    // The child for the second check runs the test from its beginning, so it builds this parent
    // again before it reaches its own death statement.
    const LinkPositionPtr parent =
        LinkPosition::create(1, ze::test::RoadNetworkMap(ze::test::straightRoad()).link(1), 0);
    // The fatal reporter is replaced inside the statement, which runs in the child only, so the
    // reporter of the test process stays as it was.
    EXPECT_DEATH(
        {
            ze::base::basics::setFatalReporter(nullptr);
            (void)LinkPosition::createFrom(2, boost::shared_ptr<ILink>(), *parent);
        },
        "expression: link ");
}

// The parent goes from 190 m to 230 m on a link of 200 m. What lies past the end, 30 m, becomes
// the successor's offset.
TEST_F(LinkPositionTest, ThirtyMetresPastItsEndACandidateIsAtTheEndAndItsSuccessorStartsAtThirty) {
    const LinkPositionPtr parent = placed(m_Straight.link(1), 190.0, 3);
    parent->setRank(2);
    parent->setState(LinkPositionState::kHidden);
    parent->setWrongWayBackwards(true);
    // The heading difference is 0, so the full 40 m count.
    parent->advance(40.0);
    parent->updateOffsetPercent();
    EXPECT_DOUBLE_EQ(parent->getOffset(), 230.0);
    // The percentage stops at 100 while the offset keeps its 230 m. The overshoot has to survive,
    // since createFrom reads it.
    EXPECT_EQ(parent->getOffsetPercent(), 100.0);
    EXPECT_TRUE(parent->isAtLinkEnd());

    const LinkPositionPtr next = LinkPosition::createFrom(9, m_Straight.link(2), *parent);
    // The millimetre of tolerance leaves room for a link length that isn't exactly 200 m.
    EXPECT_NEAR(next->getOffset(), 30.0, 1e-3);
    // The last advance of the successor is just the part driven on its own link, whereas the
    // travelled distance below keeps the whole 40 m.
    EXPECT_NEAR(next->getLastAdvance(), 30.0, 1e-3);
    EXPECT_EQ(next->getSequence(), 9u);
    EXPECT_EQ(next->getParentSequence(), 3u);
    EXPECT_EQ(next->getOriginSequence(), 3u);
    EXPECT_EQ(next->getRank(), 2);
    EXPECT_EQ(next->getState(), LinkPositionState::kHidden);
    EXPECT_TRUE(next->isWrongWayBackwards());
    EXPECT_DOUBLE_EQ(next->getTravelled(), 40.0);
    EXPECT_EQ(next->getPreviousLinkId(), 1u);
    EXPECT_NEAR(next->getPreviousLinkEndHeading(), 90.0, 0.01);  // the road runs east
    // The history runs from newest to oldest. The successor puts its own link in front with
    // nothing driven yet.
    ASSERT_EQ(next->getLinkHistory().size(), 2u);
    EXPECT_EQ(next->getLinkHistory()[0].m_Link.m_Id, 2u);
    EXPECT_EQ(next->getLinkHistory()[0].m_Sequence, 9u);
    EXPECT_EQ(next->getLinkHistory()[0].m_Distance, 0.0);
    EXPECT_EQ(next->getLinkHistory()[1].m_Link.m_Id, 1u);
    // The step is booked whole on the link where it began, although only 10 of the 40 m lay on it.
    EXPECT_EQ(next->getLinkHistory()[1].m_Distance, 40.0);

    // Not past the end: the derived candidate starts at 0.
    const LinkPositionPtr early = LinkPosition::createFrom(10, m_Straight.link(2), *placed(m_Straight.link(1), 150));
    // At 150 m the parent is 50 m short of the end. The difference is held at 0 and doesn't become
    // a negative offset.
    EXPECT_EQ(early->getOffset(), 0.0);
}

TEST_F(LinkPositionTest, ADerivedCandidateTakesTheHistoriesValuesAndKeepsItsOwnWindows) {
    const LinkPositionPtr parent = placed(m_Straight.link(1), 100.0);
    // Resetting sets the value and counts the history as full. The other histories get a first
    // value with a distance, and a fresh history takes its first value whole.
    parent->qualityHistory().reset(80.0);
    parent->headingGain().updateFadeIn(-4.0, 10.0);
    parent->slopeCorrelationHistory().updateFadeIn(0.5, 30.0);
    parent->speedCorrelationHistory().updateFadeIn(-0.5, 20.0);
    parent->setTravelled(-12.0);
    parent->setConsiderHeading(false);

    const LinkPositionPtr next = LinkPosition::createFrom(2, m_Straight.link(2), *parent);
    EXPECT_EQ(next->qualityHistory().getValue(), 80.0);
    // The full 25 m of the quality history carry over, so the next update moves the value slowly
    // instead of replacing it.
    EXPECT_EQ(next->qualityHistory().getDistance(), 25.0);
    EXPECT_EQ(next->headingGain().getValue(), -4.0);
    EXPECT_EQ(next->slopeCorrelationHistory().getValue(), 0.5);
    // This history had 30 m faded in and hands on just these 30 m, although its window is 50 m.
    EXPECT_EQ(next->slopeCorrelationHistory().getDistance(), 30.0);
    EXPECT_EQ(next->slopeCorrelationHistory().getWindow(), 50.0);
    EXPECT_EQ(next->speedCorrelationHistory().getValue(), -0.5);
    EXPECT_EQ(next->getTravelled(), -12.0);
    EXPECT_FALSE(next->getConsiderHeading());
}

TEST_F(LinkPositionTest, AdvancingProjectsTheDistanceByTheHeadingDifference) {
    struct Case {
        const char* name;
        boost::shared_ptr<ILink> link;
        bool considerHeading;
        // In degrees and with either sign. The advance uses the cosine of its size, held at 90
        // degrees: 120 would otherwise give -0.5 and push the candidate backwards.
        double headingDifference;
        double lateral;
        // Positive means the vehicle is ahead of the candidate along the road. On its road and
        // nearly aligned, a candidate driving forward gains 5 % of this, so 2 m give 0.1 m.
        double longitudinal;
        double d;
        double expected;
    };
    const double cos60 = std::cos(60.0 * ze::nav::geo::kDegToRad);
    const double cos3 = std::cos(3.0 * ze::nav::geo::kDegToRad);
    const std::vector<Case> cases = {
        {"heading not considered", m_Straight.link(1), false, 60, 0, 0, 10, 10},
        {"60 degrees off", m_Straight.link(1), true, 60, 0, 0, 10, 10 * cos60},
        {"backwards at 60 degrees", m_Straight.link(1), true, -60, 0, 0, -10, -10 * cos60},
        {"across the road: held at 90", m_Straight.link(1), true, 120, 0, 0, 10, 10 * std::cos(M_PI / 2)},
        {"a link with flag 13", m_Flagged.link(5), true, 60, 0, 0, 10, 10},
        {"on its road: 5 % of the gap ahead", m_Straight.link(1), true, 3, 1, 2, 10, 10 * cos3 + 0.1},
        {"the gap behind is not taken forward", m_Straight.link(1), true, 3, 1, -2, 10, 10 * cos3},
        {"beside its road: no nudge", m_Straight.link(1), true, 3, 5, 2, 10, 10 * cos3},
        {"turned 7 degrees: no nudge", m_Straight.link(1), true, 7, 0, 2, 10, 10 * std::cos(7 * M_PI / 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made with create and not with placed, because each case brings its own heading
        // difference and deviation.
        const LinkPositionPtr lp = LinkPosition::create(1, c.link, 50.0);
        lp->setConsiderHeading(c.considerHeading);
        lp->setHeadingDifference(c.headingDifference);
        // The arguments are the whole distance, then its lateral and longitudinal parts. The
        // advance below reads these values, so they must be set before it.
        lp->setDeviation(std::hypot(c.lateral, c.longitudinal), c.lateral, c.longitudinal);
        lp->advance(c.d);
        // The tight tolerance lets the 0.1 m nudge show clearly, and also the cosine of 90
        // degrees, which comes out as a tiny number and not exactly 0.
        EXPECT_NEAR(lp->getLastAdvance(), c.expected, 1e-12);
        EXPECT_NEAR(lp->getOffset(), 50.0 + c.expected, 1e-12);
    }
}

TEST_F(LinkPositionTest, TravelledSumsTheAdvancesOfOneSignAndTheHistoryTheDistancesDriven) {
    const LinkPositionPtr lp = placed(m_Straight.link(1), 50.0);
    lp->advance(10.0);
    lp->advance(5.0);
    EXPECT_EQ(lp->getTravelled(), 15.0);
    lp->advance(-3.0);
    // A change of sign starts the sum again from the new advance: 15 m forward and then 3 m back
    // give -3, not 12.
    EXPECT_EQ(lp->getTravelled(), -3.0);
    lp->advance(0.0);
    // An advance of 0 has no sign and leaves the sum alone.
    EXPECT_EQ(lp->getTravelled(), -3.0);
    lp->advance(2.0);
    EXPECT_EQ(lp->getTravelled(), 2.0);
    ASSERT_EQ(lp->getLinkHistory().size(), 1u);
    // The history adds distances without sign, 10 + 5 + 3 + 2 = 20, while the offset follows the
    // signs: 50 + 10 + 5 - 3 + 2 = 64.
    EXPECT_EQ(lp->getLinkHistory()[0].m_Distance, 20.0);
    EXPECT_EQ(lp->getOffset(), 64.0);
}

TEST_F(LinkPositionTest, ADerivedCandidateCopiesItsParentsHistoryUpToTheEntryThatCrosses500Metres) {
    const LinkPositionPtr parent = placed(m_Straight.link(1), 10.0);
    // Oldest first: 50, 150, 200, 200 (newest): 600 m.
    for (const auto& [id, distance] :
         std::vector<std::pair<uint64_t, double>>{{41, 50}, {42, 150}, {43, 200}, {44, 200}}) {
        // Each entry goes in front of the earlier ones. The parent hasn't advanced, so its own
        // link has no entry, and these four are its whole history.
        parent->linkHistory().enter(LinkKey{id, false}, 1, distance);
    }
    const LinkPositionPtr next = LinkPosition::createFrom(2, m_Straight.link(2), *parent);
    const LinkHistory& history = next->getLinkHistory();
    // Copying goes from the newest back: 200, 400, then 550 m, where it stops. Link 41 is left
    // out, and the new candidate's own entry makes four.
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].m_Link.m_Id, 2u);
    EXPECT_EQ(history[1].m_Link.m_Id, 44u);
    EXPECT_EQ(history[2].m_Link.m_Id, 43u);
    EXPECT_EQ(history[3].m_Link.m_Id, 42u);  // 400 m so far: still copied, and crosses 500
}

// Each link adds just 0.5 m, so 500 m would take 1000 entries. Here the number of entries has to
// limit the history, not the distance.
TEST_F(LinkPositionTest, GoingRoundALoopOfZeroLengthLinksTheHistoryStaysBounded) {
    ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop());
    LinkPositionPtr lp = LinkPosition::create(1, loop.link(30), 0.0);
    // The links that follow link 30 round the loop, ending at link 30 again so that the index can
    // wrap.
    const uint64_t ring[] = {31, 32, 30};
    for (uint32_t i = 0; i < 3 * LinkHistory::kMaxEntries; ++i) {
        lp->advance(0.5);
        lp = LinkPosition::createFrom(i + 2, loop.link(ring[i % 3]), *lp);
    }
    EXPECT_EQ(lp->getLinkHistory().size(), LinkHistory::kMaxEntries);
    // The first candidate has sequence 1 and the last round creates i + 2 with i = 3 * kMaxEntries
    // - 1. Finding that number in front shows that the oldest entries are dropped and not the
    // newest.
    EXPECT_EQ(lp->getLinkHistory()[0].m_Sequence, 3 * LinkHistory::kMaxEntries + 1);
}

TEST_F(LinkPositionTest, OffsetPercentIsHeldInTheLinkAndMarksItsEnd) {
    ze::test::RoadNetworkMap loop(ze::test::zeroLengthLoop());
    struct Case {
        const char* name;
        boost::shared_ptr<ILink> link;
        double offset;
        double percent;
        bool atEnd;
    };
    // Taken from the link and not written as 200, so that the case at the end lies exactly on it.
    // The end mark needs an offset beyond the length, and equal isn't enough.
    const double length = m_Straight.link(1)->getLength();
    const std::vector<Case> cases = {
        {"before the start", m_Straight.link(1), -5, 0, false},
        {"halfway", m_Straight.link(1), length / 2, 50, false},
        {"at the end", m_Straight.link(1), length, 100, false},
        {"past the end", m_Straight.link(1), length + 30, 100, true},
        {"on a link without length", loop.link(30), 0, 100, true},
        {"before a link without length", loop.link(30), -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkPositionPtr lp = LinkPosition::create(1, c.link, c.offset);
        // On a link of length 0 a plain division would be 0 / 0. Such a link counts as passed from
        // offset 0 on, and as not reached before that.
        lp->updateOffsetPercent();
        EXPECT_NEAR(lp->getOffsetPercent(), c.percent, 1e-9);
        EXPECT_EQ(lp->isAtLinkEnd(), c.atEnd);
        EXPECT_TRUE(std::isfinite(lp->getOffsetPercent()));
    }
}

TEST_F(LinkPositionTest, TwoCandidatesInOneLogLineKeepTheirOwnTexts) {
    const LinkPositionPtr a = LinkPosition::create(4, m_Straight.link(1), 0);
    const LinkPositionPtr b = LinkPosition::create(12, m_Straight.link(2, true), 0);
    ze::base::log::ContextStandard log("ze::test::CandidateLine");
    // Both texts are needed in one call, so a buffer shared between calls to toString would print
    // the same candidate twice.
    log.debug("%s %s", a->toString().c_str(), b->toString().c_str());
    EXPECT_EQ(m_Recorder->textsOf("ze::test::CandidateLine"), std::vector<std::string>{"SQ=4 link=1,0 SQ=12 link=2,1"});

    ze::test::RoadNetwork big;
    // An id with its top bit set and the largest 32-bit sequence show that the link id is printed
    // as unsigned hexadecimal and the sequence as unsigned decimal.
    big.road(0xfedcba9876543210ull, big.node(0, 0), big.node(10, 0));
    ze::test::RoadNetworkMap bigMap(big);
    EXPECT_EQ(LinkPosition::create(4294967295u, bigMap.link(0xfedcba9876543210ull, true), 0)->toString(),
              "SQ=4294967295 link=fedcba9876543210,1");
}

// The target is 100 minus the root of the squared heading term and the squared deviation term.
// Sideways metres count three quarters and metres along the heading a quarter. Each metre before
// the start or past the end costs another 5.
TEST_F(LinkPositionTest, TheQualityTargetWeighsHeadingAndDeviation) {
    ze::test::RoadNetwork roads;
    ze::test::RoadAttributes narrow;
    // With no width, a candidate beside this road is never within it, so the heading term isn't
    // halved: 10 degrees and 5 m give the root of 10² + 3.75².
    narrow.width = 0.0f;
    roads.road(1, roads.node(0, 0), roads.node(200, 0), narrow);
    ze::test::RoadAttributes major;
    major.roadClass = 5;
    roads.road(2, roads.node(0, 50), roads.node(200, 50), major);
    ze::test::RoadNetworkMap map(roads);

    struct Case {
        const char* name;
        boost::shared_ptr<ILink> link;
        std::function<void(LinkPosition&)> setup;
        double expected;
    };
    const auto geometry = [](double heading, double lateral, double longitudinal, double lateralOnLink) {
        // Captures by value, because the returned function runs after the parameters of geometry
        // are gone.
        return [=](LinkPosition& lp) {
            lp.setHeadingDifference(heading);
            // The vehicle heading is rebuilt from the link heading that placed has stored, so the
            // plain and the blended difference agree.
            lp.updateBlendedHeadingDifference(lp.getLinkHeading() + heading);
            lp.setDeviation(std::hypot(lateral, longitudinal), lateral, longitudinal);
            // Whether the candidate is within the road is decided by this value, which
            // setDeviation takes no argument for.
            lp.setLateralDeviationOnLink(lateralOnLink);
        };
    };
    const std::vector<Case> cases = {
        {"on the link, heading aligned", map.link(1), geometry(0, 0, 0, 0), 100},
        {"10 degrees, 5 m aside on a narrow road", map.link(1), geometry(10, 5, 0, 5),
         100 - std::sqrt(10 * 10 + 3.75 * 3.75)},
        {"1 m aside within 7 m: heading halved", m_Straight.link(1), geometry(10, 1, 0, 1),
         100 - std::sqrt(5 * 5 + 0.75 * 0.75)},
        {"along the vehicle heading counts a quarter", map.link(1), geometry(0, 0, 8, 0), 98},
        {"crossing a major road: along counts three quarters", map.link(2), geometry(80, 0, 8, 0),
         100 - std::sqrt(40 * 40 + 6.0 * 6.0)},  // within the road: heading halved
        {"2 m before the start", map.link(1),
         [&](LinkPosition& lp) {
             geometry(0, 0, 0, 0)(lp);
             lp.setOffset(-2);
         },
         90},
        {"3 m past the end", map.link(1),
         [&](LinkPosition& lp) {
             geometry(0, 0, 0, 0)(lp);
             lp.setOffset(lp.getLinkLength() + 3);
         },
         85},
        {"a junction half as far as the deviation halves the heading term", map.link(1),
         [&](LinkPosition& lp) {
             // The deviation must come first, since the junction factor is worked out from it at
             // once: 1 - 2 / 4 = 0.5, which turns 10 degrees into 5.
             geometry(10, 4, 0, 4)(lp);
             lp.setJunctionFactor(2.0);
         },
         100 - std::sqrt(5 * 5 + 3.0 * 3.0)},
        {"expanded onto a link bending away: no junction reduction", map.link(1),
         [&](LinkPosition& lp) {
             geometry(10, 4, 0, 4)(lp);
             lp.setJunctionFactor(2.0);
             lp.setExpanded(true);
             // At 15 degrees the next link bends away, so the factor of 0.5 has no effect and the
             // heading counts with its full 10 degrees.
             lp.setSuccessorAngle(15);
         },
         100 - std::sqrt(10 * 10 + 3.0 * 3.0)},
        {"across a toll plaza only the part outside it counts", map.link(1),
         [&](LinkPosition& lp) {
             geometry(0, 30, 0, 30)(lp);
             // The entry begins at -1, before the candidate's offset, and so applies. Its whole
             // width comes off the deviation, not half of it: 30 - 24 leaves 6 m.
             lp.addTollProfileEntry(TollProfileEntry{4, -1.0, 24.0});
         },
         100 - 0.75 * 6},
        {"within the toll plaza", map.link(1),
         [&](LinkPosition& lp) {
             geometry(10, 20, 0, 20)(lp);
             lp.addTollProfileEntry(TollProfileEntry{4, -1.0, 24.0});
         },
         95},
        {"never below 0", map.link(1), geometry(170, 60, 60, 60), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 100 m the candidate is halfway along the road, so no case pays for being off the link
        // unless its setup moves the offset.
        const LinkPositionPtr lp = placed(c.link, 100.0);
        c.setup(*lp);
        EXPECT_NEAR(qualityTarget(*lp), c.expected, 1e-9);
    }
}

TEST_F(LinkPositionTest, QualityFadesInOverTheDistanceAndTheHeadingGainAddsToIt) {
    const LinkPositionPtr lp = placed(m_Straight.link(1), 100.0);
    lp->setDeviation(8.0, 0.0, 8.0);  // target 98
    updateQuality(*lp, 5.0);
    EXPECT_DOUBLE_EQ(lp->getQuality(), 98.0);  // a fresh history takes the target whole
    lp->setDeviation(0.0, 0.0, 0.0);           // target 100
    updateQuality(*lp, 5.0);
    EXPECT_DOUBLE_EQ(lp->getQuality(), 99.0);  // 5 m of the 10 m so far: halfway

    const LinkPositionPtr flaggedLp = placed(m_Flagged.link(5), 100.0);
    // Aligned and without deviation the target would be 100, so the missing 10 come from flag 13
    // alone.
    updateQuality(*flaggedLp, 10.0);
    EXPECT_DOUBLE_EQ(flaggedLp->getQuality(), 90.0);

    // The heading difference falls from 20 to 10 degrees over 10 m: +1 per metre.
    const LinkPositionPtr turning = placed(m_Straight.link(1), 50.0);
    turning->qualityHistory().reset(60.0);
    turning->updateHeadingGain();
    EXPECT_EQ(turning->headingGain().getValue(), 0.0);  // not moved yet
    turning->setHeadingDifference(20.0);
    // Without this the advance would be 10 times the cosine of 20 degrees, and the gain wouldn't
    // come out at a round 1.
    turning->setConsiderHeading(false);
    turning->advance(10.0);
    turning->setHeadingDifference(-10.0);
    turning->updateHeadingGain();
    // The sizes are compared and not the signed values: from 20 to 10 is 10 degrees better over 10
    // m. With signs it would be 30.
    EXPECT_DOUBLE_EQ(turning->headingGain().getValue(), 1.0);
    EXPECT_DOUBLE_EQ(turning->getQuality(), 61.0);
    turning->headingGain().reset(100.0);
    // 60 + 100 is held at 100. The gain is added when the quality is read, so the quality history
    // itself stays at 60.
    EXPECT_EQ(turning->getQuality(), 100.0);
}

TEST_F(LinkPositionTest, ChangeQualityFadesOverTheLastAdvanceAndLogsAtVerbose) {
    // The line this test expects depends on this setting, so the test stops here if it isn't
    // accepted.
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kCandidateLog + " = 0xd1f"));
    const LinkPositionPtr lp = placed(m_Straight.link(1), 100.0);
    lp->qualityHistory().reset(80.0);
    lp->changeQuality(-25.0, "travel direction");
    EXPECT_EQ(lp->qualityHistory().getValue(), 80.0);  // no advance yet
    // 25 m is the whole quality window, so the next change counts in full: 80 - 25 = 55.
    lp->advance(25.0);
    lp->changeQuality(-25.0, "travel direction");
    EXPECT_DOUBLE_EQ(lp->qualityHistory().getValue(), 55.0);
    lp->changeQuality(0.0005, "GPS");
    // One line for three calls: the change without an advance and the change of 0.0005 leave no
    // text.
    EXPECT_EQ(m_Recorder->textsOf(kCandidateLog),
              std::vector<std::string>{"changeQuality -25.000 -> 55.00 (SQ=1 link=1,0 travel direction)"});
}

TEST_F(LinkPositionTest, TheBlendedHeadingTurnsHalfwayAtTheStartOfALinkAfterABend) {
    // The parent stands at its link's end, whose heading of about 90 degrees is the previous
    // heading in the cases below.
    const LinkPositionPtr parent = placed(m_Straight.link(1), m_Straight.link(1)->getLength());
    struct Case {
        double linkHeading;
        double offset;
        double expectedLinkHeading;  // what the vehicle heading is compared with
    };
    // The link heading is drawn back by half the bend, fading to nothing at 25 m. For 150 degrees
    // at 12.5 m the bend is 60, half is 30, and half of that remains: 150 - 15 = 135.
    const std::vector<Case> cases = {
        {150, 0, 120},     // a 60 degree bend: half of it at the start
        {150, 12.5, 135},  // fading out
        {150, 25, 150},    // and gone after 25 m
        {95, 0, 95},       // 5 degrees: no bend
        {230, 0, 230},     // 140 degrees: a turn, not a bend
        {30, 0, 60},       // the other way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkHeading);
        SCOPED_TRACE(c.offset);
        const LinkPositionPtr lp = LinkPosition::createFrom(2, m_Straight.link(2), *parent);
        // Offset and link heading both enter the blend, so they are set before the update.
        lp->setOffset(c.offset);
        lp->setLinkPosition(lp->getPoint(), c.linkHeading);
        lp->updateBlendedHeadingDifference(100.0);
        // The tolerance covers the previous heading, which is only about 90 degrees.
        EXPECT_NEAR(lp->getBlendedHeadingDifference(), ze::nav::geo::angleDifference(100.0, c.expectedLinkHeading),
                    0.02);
    }
    // On the Y-fork, just past the fork, the right branch (16.7 degrees off
    // the stem) counts with half its bend for a vehicle still heading east.
    ze::test::RoadNetworkMap fork(ze::test::yFork());
    const LinkPositionPtr stem = placed(fork.link(1), fork.link(1)->getLength());
    const LinkPositionPtr right = LinkPosition::createFrom(2, fork.link(3), *stem);
    EXPECT_NEAR(right->getPreviousLinkEndHeading(), 90.0, 1e-6);
    ze::nav::geo::Wgs84 point;
    double branchHeading = 0.0;
    ASSERT_TRUE(fork.link(3)->getPosition(0.0, point, branchHeading));
    right->setLinkPosition(point, branchHeading);
    right->updateBlendedHeadingDifference(90.0);
    EXPECT_NEAR(branchHeading, 106.7, 0.1);
    // 90 - 106.7 is about -16.7, so about -8.3 remains. A vehicle still heading along the stem
    // isn't held fully against the branch just after the fork.
    EXPECT_NEAR(right->getBlendedHeadingDifference(), (90.0 - branchHeading) / 2.0, 1e-9);

    // A fresh candidate has no previous link to blend with.
    const LinkPositionPtr fresh = LinkPosition::create(1, m_Straight.link(2), 0);
    fresh->setLinkPosition(fresh->getPoint(), 150);
    fresh->updateBlendedHeadingDifference(100.0);
    EXPECT_EQ(fresh->getBlendedHeadingDifference(), -50.0);
}

TEST_F(LinkPositionTest, LateralDeviationJunctionFactorAndTollProfile) {
    const LinkPositionPtr lp = placed(m_Straight.link(1), 100.0);  // 7 m wide
    struct Deviation {
        double lateral;
        double reduced;
    };
    // Half the width, 3.5 m, is taken off the size and the sign is kept: -5 becomes -1.5. Within
    // the road nothing remains.
    for (const Deviation& d : std::vector<Deviation>{{0, 0}, {3.5, 0}, {-3.5, 0}, {5, 1.5}, {-5, -1.5}}) {
        lp->setDeviation(std::fabs(d.lateral), d.lateral, 0);
        EXPECT_EQ(lp->getLateralDeviation(true), d.reduced) << d.lateral;
        EXPECT_EQ(lp->getLateralDeviation(false), d.lateral);
    }
    lp->setLateralDeviationOnLink(3.5);
    // The edge itself counts as within.
    EXPECT_TRUE(lp->isWithinHalfWidth());
    lp->setLateralDeviationOnLink(-3.6);
    EXPECT_FALSE(lp->isWithinHalfWidth());

    struct Junction {
        double lateral;
        double distance;
        double factor;
    };
    // The factor is 1 minus junction distance over the size of the lateral deviation: 1 - 1 / 4 =
    // 0.75. It is 0 when the junction is no nearer than the road, which also covers a deviation of
    // 0, where the division would fail.
    for (const Junction& j : std::vector<Junction>{{0, 0, 0}, {4, 5, 0}, {4, 4, 0}, {4, 1, 0.75}, {-4, 1, 0.75}}) {
        lp->setDeviation(0, j.lateral, 0);
        lp->setJunctionFactor(j.distance);
        EXPECT_EQ(lp->getJunctionFactor(), j.factor) << j.lateral << " " << j.distance;
    }

    // Without a profile the link's toll gates and width; with one, the last
    // entry that begins before the offset.
    EXPECT_EQ(lp->getTollLanes(), 0);
    EXPECT_EQ(lp->getWidth(), 7.0);
    std::vector<TollProfileEntry> profile;
    EXPECT_FALSE(lp->getTollProfile(profile));
    lp->addTollProfileEntry(TollProfileEntry{0, 0.0, 7.0});
    // The start is a share of the link's length and not metres, so this entry applies from 60 %
    // on.
    lp->addTollProfileEntry(TollProfileEntry{8, 0.6, 48.0});
    const double length = lp->getLinkLength();
    struct Toll {
        double offset;
        int lanes;
        double width;
    };
    // At offset 0 even the entry starting at 0 doesn't begin before it. With a profile present the
    // link's own width isn't used as a fallback, so lanes and width are 0.
    for (const Toll& t : std::vector<Toll>{{0, 0, 0}, {0.5 * length, 0, 7}, {0.7 * length, 8, 48}}) {
        lp->setOffset(t.offset);
        EXPECT_EQ(lp->getTollLanes(), t.lanes) << t.offset;
        EXPECT_EQ(lp->getWidth(), t.width) << t.offset;
    }
    ASSERT_TRUE(lp->getTollProfile(profile));
    EXPECT_EQ(profile.size(), 2u);
    const LinkPositionPtr other = placed(m_Straight.link(1), 10.0);
    other->setTollProfile(true, profile);
    EXPECT_TRUE(other->hasTollProfile());
    // Passing false takes the profile away, and the width comes from the link again.
    other->setTollProfile(false, {});
    EXPECT_EQ(other->getWidth(), 7.0);
}

TEST_F(LinkPositionTest, GeometryThatIsNotFiniteIsNoticed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, std::function<void(LinkPosition&)>>> cases = {
        {"offset", [&](LinkPosition& lp) { lp.setOffset(nan); }},
        {"advance", [&](LinkPosition& lp) { lp.advance(inf); }},
        {"link heading", [&](LinkPosition& lp) { lp.setLinkPosition(lp.getPoint(), nan); }},
        {"heading difference", [&](LinkPosition& lp) { lp.setHeadingDifference(-inf); }},
        {"distance", [&](LinkPosition& lp) { lp.setDeviation(nan, 0, 0); }},
    };
    for (const auto& [name, spoil] : cases) {
        // A new candidate for each case, so that one spoiled value can't hide another that goes
        // unnoticed.
        const LinkPositionPtr lp = placed(m_Straight.link(1), 10.0);
        EXPECT_FALSE(lp->hasNonFiniteGeometry()) << name;
        spoil(*lp);
        EXPECT_TRUE(lp->hasNonFiniteGeometry()) << name;
    }
}

TEST_F(LinkPositionTest, TheSlopeQueueAnswersWhatWasQueuedOnePitchDelayAgo) {
    MapSlopeQueue queue;
    double value = -1.0;
    // An empty queue answers false and leaves the caller's value untouched.
    EXPECT_FALSE(queue.take(7000, 2000, value));
    EXPECT_EQ(value, -1.0);
    queue.push(5000, true, 1.0);
    queue.push(6000, false, 2.0);
    queue.push(7000, true, 3.0);
    // 7000 - 2000 asks for 5000. The queue drops what is older than that and answers with the
    // first entry left.
    EXPECT_TRUE(queue.take(7000, 2000, value));
    EXPECT_EQ(value, 1.0);
    EXPECT_FALSE(queue.take(8000, 2000, value));  // the entry of 6000: no slope there
    // The value is handed out even when the answer is false, so a caller must look at the result
    // and not at the value.
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(queue.size(), 2u);  // the answered entry stays
    EXPECT_TRUE(queue.take(9000, 2000, value));
    EXPECT_EQ(value, 3.0);
    // The times are unsigned and 1500 - 2000 would wrap to a huge number, dropping everything. The
    // remaining entry of 7000 is answered instead.
    EXPECT_TRUE(queue.take(1500, 2000, value));  // within the first delay nothing is dropped
    // The time asked for is 97999, later than any entry, so the queue runs empty and has no
    // answer.
    EXPECT_TRUE(queue.take(99999, 2000, value) == false && queue.empty());

    MapSlopeQueue copy;
    queue.push(10000, true, 4.0);
    copy.copyFrom(queue);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.getLastTimestamp(), 10000u);

    queue.push(11000, true, 5.0);
    queue.push(10500, true, 6.0);  // back in time: starts again
    // The entry that came too early is kept as the first of the new queue.
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(m_Recorder->textsOf(kQueueLog),
              std::vector<std::string>{"Invalid timestamp, clear queue with 2 elements"});

    MapSlopeQueue unread;
    for (uint32_t t = 0; t < 3 * MapSlopeQueue::kMaxEntries; ++t) {
        unread.push(t, true, t);
    }
    // A queue nobody reads drops its oldest entries, leaving the last third pushed. The value
    // equals the time, so its front is 2 * kMaxEntries.
    EXPECT_EQ(unread.size(), MapSlopeQueue::kMaxEntries);
    EXPECT_TRUE(unread.take(0, 2000, value));
    EXPECT_EQ(value, 2.0 * MapSlopeQueue::kMaxEntries);
}

TEST_F(LinkPositionTest, SlopeClassesHaveFiveBandsWithHysteresis) {
    SlopeClass slope;
    EXPECT_EQ(slope.getBand(), 0);
    struct Step {
        double value;
        int band;
    };
    // The steps build on each other. Band 4 is entered between 2.4 and 2.6 but left only between
    // 1.6 and 1.4, so 1.6 still gives 4. A large change may skip bands, as from 3 to 1.
    for (const Step& s : std::vector<Step>{{0, 3}, {2.4, 3}, {2.6, 4}, {1.6, 4}, {1.4, 3}, {-5, 1}, {-3, 2}, {5, 5}}) {
        slope.update(s.value);
        EXPECT_EQ(slope.getBand(), s.band) << s.value;
        EXPECT_EQ(slope.getValue(), s.value);
    }
}

class SlopeTest : public LinkPositionTest {
protected:
    void SetUp() override {
        LinkPositionTest::SetUp();
        // The delay is static and so shared by all candidates. TearDown puts the default back, or
        // later tests would run with this one.
        LinkPosition::setPitchDelay(2000);
    }
    void TearDown() override {
        LinkPosition::setPitchDelay(LinkPosition::kDefaultPitchDelay);
        LinkPositionTest::TearDown();
    }
    // A 100 m road climbing from 0 % at its start to 10 % at its end.
    static ze::test::RoadNetwork climbing() {
        ze::test::RoadNetwork network;
        ze::test::RoadAttributes hill;
        hill.length = 100.0f;
        // Pairs of metres and percent, with the slope changing evenly between them: 1 % at 10 m
        // and 5 % at 50 m.
        hill.slopePoints = {{0.0f, 0.0f}, {100.0f, 10.0f}};
        network.road(1, network.node(0, 0), network.node(100, 0), hill);
        return network;
    }
};

TEST_F(SlopeTest, TheMapSlopeIsComparedOnePitchDelayLater) {
    ze::test::RoadNetworkMap map(climbing());
    const LinkPositionPtr lp = LinkPosition::create(1, map.link(1), 0.0);
    SlopeClass vehicle;
    vehicle.update(0.0);
    // 10 m per second: the slope grows by 1 % a second.
    for (uint32_t t = 1000; t <= 3000; t += 1000) {
        // Advance comes first, because updateSlope queues the slope at the new offset and depends
        // on how far the last advance went.
        lp->advance(10.0);
        lp->updateSlope(t, vehicle, true);
    }
    EXPECT_TRUE(lp->isDelayedSlopeValid());
    EXPECT_NEAR(lp->getDelayedSlope(), 1.0, 1e-6);  // queued at 1000 ms, 10 m in
    EXPECT_EQ(lp->getMapSlopeClass().getBand(), 3);
    lp->advance(10.0);
    lp->updateSlope(4000, vehicle, true);
    // 4000 - 2000 asks for the entry of 2000 ms, queued 20 m in.
    EXPECT_NEAR(lp->getDelayedSlope(), 2.0, 1e-6);

    // Standing still only queues.
    lp->advance(0.0);
    const size_t queued = lp->getSlopeQueue().size();
    lp->updateSlope(5000, vehicle, true);
    EXPECT_EQ(lp->getSlopeQueue().size(), queued + 1);
    // Had the queue been read as well, the entry of 3000 ms would have made this 3 %.
    EXPECT_NEAR(lp->getDelayedSlope(), 2.0, 1e-6);
}

TEST_F(SlopeTest, TheSlopeCorrelationIsOneForEqualSlopesZeroAtThreePercentAndMinusOneFromFive) {
    ze::test::RoadNetworkMap map(climbing());
    struct Case {
        double vehicleSlope;
        double correlation;
    };
    // At 50 m the map says 5 %.
    for (const Case& c : std::vector<Case>{{5, 1}, {5.8, 1}, {6, 1}, {8, 0}, {2, 0}, {10, -1}, {15, -1}, {7, 0.5}}) {
        SCOPED_TRACE(c.vehicleSlope);
        const LinkPositionPtr lp = LinkPosition::create(1, map.link(1), 0.0);
        lp->advance(50.0);  // the full window: the correlation takes the similarity whole
        SlopeClass vehicle;
        vehicle.update(c.vehicleSlope);
        // The queue holds only the entry pushed by this very call. It is the first one not older
        // than 3000 ms, so the 5 % is compared at once.
        lp->updateSlope(5000, vehicle, true);
        double correlation = 0.0;
        EXPECT_TRUE(lp->getSlopeCorrelation(correlation));
        EXPECT_NEAR(correlation, c.correlation, 1e-6);
    }

    // Without correlating, only the delayed slope moves; without slope data
    // the correlation fades out at its value.
    const LinkPositionPtr lp = LinkPosition::create(1, map.link(1), 0.0);
    lp->advance(20.0);
    SlopeClass vehicle;
    vehicle.update(0.0);
    lp->updateSlope(5000, vehicle, false);
    double correlation = 0.0;
    EXPECT_FALSE(lp->getSlopeCorrelation(correlation));
    EXPECT_EQ(correlation, 0.0);
    EXPECT_NEAR(lp->getDelayedSlope(), 2.0, 1e-6);
    // The last advance is still 20 m and is faded in now. The value rises above 0, but 20 m of the
    // 50 m window aren't enough for the correlation to be reported as valid.
    lp->updateSlope(6000, vehicle, true);
    EXPECT_TRUE(lp->getSlopeCorrelation(correlation) == false && correlation > 0.0);

    const LinkPositionPtr flat = LinkPosition::create(1, m_Straight.link(1), 0.0);
    // Starts with a full window of 50 m. The 10 m without slope data take 10 off the distance and
    // leave the value at 0.8.
    flat->slopeCorrelationHistory().reset(0.8);
    flat->advance(10.0);
    flat->updateSlope(5000, vehicle, true);
    EXPECT_FALSE(flat->isDelayedSlopeValid());
    EXPECT_EQ(flat->slopeCorrelationHistory().getValue(), 0.8);
    EXPECT_EQ(flat->slopeCorrelationHistory().getDistance(), 40.0);
}

}  // namespace
