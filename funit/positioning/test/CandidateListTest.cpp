// The matcher's candidate lists: the cap of 50, lookups by link, removing
// what was marked, the ranking with its bonus for the previous order, the
// promotion of a normal candidate over a hidden one, candidates that are not
// finite, and the slope order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MapMatch/CandidateList.h"
#include "MapMatch/CandidateQuality.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

// The name of the context handed to rank(), so the tests find what ranking logged by asking the
// recorder for this same name.
const std::string kLinkLog = "ze::test::MapMatch::Link";

// GoogleTest builds a new fixture for each test, so sequence numbers start at 1 in every test and
// the expected lists can name candidates by their order of creation.
class CandidateListTest : public ze::test::RecordedLogTest {
protected:
    // Gives the candidate the next sequence number. In a braced list the calls run from left to
    // right, so sequence numbers there follow the positions, with nulls taking none. Without a
    // rank the candidate counts as not ranked before, and so has no previous order to gain a bonus
    // from.
    LinkPositionPtr candidate(uint64_t id, double quality, int32_t rank = LinkPosition::kUnranked,
                              LinkPositionState state = LinkPositionState::kNormal, bool direction = false) {
        const LinkPositionPtr lp = LinkPosition::create(++m_Counter, m_Map.link(id, direction), 10.0);
        lp->qualityHistory().reset(quality);
        lp->setRank(rank);
        lp->setState(state);
        return lp;
    }
    // Reduces a list to its sequence numbers for comparison. A null shows as 0, which no candidate
    // has because the counter is raised before its first use.
    static std::vector<uint32_t> sequences(const LinkPositionList& list) {
        std::vector<uint32_t> out;
        for (const LinkPositionPtr& lp : list) {
            out.push_back(lp ? lp->getSequence() : 0);
        }
        return out;
    }

    // Links 1, 2 (class 4) and 10, 11 (class 7).
    ze::test::RoadNetworkMap m_Map{[] {
        ze::test::RoadNetwork network = ze::test::straightRoad();
        ze::test::RoadAttributes motorway;
        motorway.roadClass = 7;
        network.road(10, network.node(0, 50), network.node(300, 50), motorway);
        network.road(11, network.node(0, 80), network.node(300, 80), motorway);
        return network;
    }()};
    ze::base::log::ContextStandard m_LinkLog{kLinkLog.c_str()};
    uint32_t m_Counter = 0;
};

TEST_F(CandidateListTest, AListTakesFiftyCandidatesAndNoNull) {
    LinkPositionList list;
    // Tried while the list is still empty, so the refusal can only come from the null and not from
    // the cap.
    EXPECT_FALSE(addCandidate(list, LinkPositionPtr()));
    // All fifty lie on the same link, which shows that adding does not reject a link already in
    // the list.
    for (size_t i = 0; i < kMaxCandidates; ++i) {
        EXPECT_TRUE(addCandidate(list, candidate(1, 50)));
    }
    // Better than everything in the list (99 against 50) and on a link the list does not hold. A
    // full list still refuses it instead of displacing a weaker candidate, and the link lookup
    // below would reveal it had it got in.
    const LinkPositionPtr fiftyFirst = candidate(2, 99);
    EXPECT_FALSE(addCandidate(list, fiftyFirst));
    EXPECT_EQ(list.size(), kMaxCandidates);
    EXPECT_FALSE(containsLink(list, fiftyFirst->getLinkId()));
}

TEST_F(CandidateListTest, LookupsByLinkSkipRemovedCandidates) {
    LinkPositionList list = {candidate(1, 60), candidate(2, 40, -1, LinkPositionState::kNormal, true),
                             candidate(10, 90)};
    // Must come before the table of cases, whose lookups run while the table is being built.
    list[2]->setRemoved(true);
    struct Case {
        const char* name;
        bool found;
    };
    // Each entry is written so that true is the expected outcome; lookups that must fail are
    // negated. The quality limit is inclusive: 60 is met by 60, but 60.1 is not. Removed link 10
    // has quality 90, far above the 10 asked for, so only its mark can exclude it. Id 2 is found
    // although its only candidate runs against the link, because that lookup ignores direction.
    const std::vector<Case> cases = {
        {"link 1 along", containsLink(list, ze::test::linkId(1, false))},
        {"link 1 against", !containsLink(list, ze::test::linkId(1, true))},
        {"link 2 against", containsLink(list, ze::test::linkId(2, true))},
        {"removed link 10", !containsLink(list, ze::test::linkId(10, false))},
        {"link 1 with 60", containsLinkWithQuality(list, ze::test::linkId(1), 60)},
        {"link 1 with 60.1", !containsLinkWithQuality(list, ze::test::linkId(1), 60.1)},
        {"removed link 10 with 10", !containsLinkWithQuality(list, ze::test::linkId(10), 10)},
        {"id 2 either way", containsNdsLink(list, 2)},
        {"id 1 either way", containsNdsLink(list, 1)},
        {"removed id 10", !containsNdsLink(list, 10)},
        {"id 11", !containsNdsLink(list, 11)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.found) << c.name;
    }
}

TEST_F(CandidateListTest, RemoveMarkedKeepsTheOrderOfTheRest) {
    // The null takes no sequence number, so the candidates are 1, 2, 3 and 4, and the marked
    // list[2] is number 2. The null has to disappear together with it, leaving 1, 3, 4.
    LinkPositionList list = {candidate(1, 10), LinkPositionPtr(), candidate(2, 20), candidate(1, 30), candidate(2, 40)};
    list[2]->setRemoved(true);
    removeMarked(list);
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(CandidateListTest, TheLeaderKeepsItsPlaceUnlessTheChallengerExceedsItByTheBonus) {
    struct Case {
        const char* name;
        uint64_t leaderLink;
        uint64_t challengerLink;
        double leader;
        double challenger;
        bool challengerFirst;
    };
    // The challenger has to be better by more than the bonus, which is 1.5, or 3 when both links
    // are of class 7. From 70, a challenger at 71.6 passes on links 1 and 2, while on links 10 and
    // 11 even 72.9 stays behind and 73.1 passes. A single link of class 7 does not raise the
    // bonus.
    const std::vector<Case> cases = {
        {"equal qualities keep their order", 1, 2, 70, 70, false},
        {"1.4 better is not enough", 1, 2, 70, 71.4, false},
        {"1.6 better passes", 1, 2, 70, 71.6, true},
        {"one link of class 7: still 1.5", 1, 10, 70, 71.6, true},
        {"two links of class 7: 2.9 better is not enough", 10, 11, 70, 72.9, false},
        {"two links of class 7: 3.1 better passes", 10, 11, 70, 73.1, true},
        {"a worse challenger stays behind", 10, 11, 70, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listed the other way round: the ranks alone decide on a tie.
        LinkPositionList list = {candidate(c.challengerLink, c.challenger, 1), candidate(c.leaderLink, c.leader, 0)};
        // Read before ranking, which reorders the list and makes list[0] someone else.
        const uint32_t challenger = list[0]->getSequence();
        rank(list, rankOrder, true, m_LinkLog);
        EXPECT_EQ(list.front()->getSequence() == challenger, c.challengerFirst);
        EXPECT_EQ(list[0]->getRank(), 0);
        EXPECT_EQ(list[1]->getRank(), 1);
    }
    // Unranked candidates are ordered by quality alone.
    LinkPositionList fresh = {candidate(1, 70), candidate(2, 70.5)};
    rank(fresh, rankOrder, true, m_LinkLog);
    EXPECT_DOUBLE_EQ(fresh.front()->getQuality(), 70.5);
}

TEST_F(CandidateListTest, RemovedCandidatesGoLastAndHiddenOnesAfterNormalAndAdviceOnes) {
    // The qualities run against the expected order: the removed candidate has the best one (100),
    // then the hidden (99) and the wrong-way one (95). Only the grouping can therefore bring 4 and
    // 5, with 30 and 20, to the front. Inside a group quality decides, hence 1 before 2.
    LinkPositionList list = {candidate(1, 99, -1, LinkPositionState::kHidden),
                             candidate(1, 95, -1, LinkPositionState::kWrongWay), candidate(1, 100),
                             candidate(2, 30, -1, LinkPositionState::kAdvice), candidate(2, 20)};
    list[2]->setRemoved(true);
    // The false switches promotion off, so the order checked here is that of the comparison alone
    // and no state is changed.
    rank(list, rankOrder, false, m_LinkLog);
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{4, 5, 1, 2, 3}));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->getRank(), static_cast<int32_t>(i));
    }
    EXPECT_EQ(list[2]->getState(), LinkPositionState::kHidden);  // not promoted without asking
}

TEST_F(CandidateListTest, ACandidateThatIsNotFiniteNeverWinsAndIsMarkedForDeletion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The two that become non-finite have the higher qualities, 100 and 60 against 40, so quality
    // alone would put them first.
    LinkPositionList list = {candidate(1, 40), candidate(2, 100), candidate(10, 60)};
    list[1]->setOffset(nan);
    list[2]->setDeviation(std::numeric_limits<double>::infinity(), 0, 0);
    // Asked in both directions because a plain comparison with NaN is false either way, which
    // would make the two look equal instead of putting the finite one first.
    EXPECT_FALSE(rankOrder(list[1], list[0]));
    EXPECT_TRUE(rankOrder(list[0], list[1]));
    EXPECT_FALSE(slopeOrder(list[1], list[0]));
    // Ranking only marks the two and logs an error for each; they stay in the list, behind the
    // finite one, until removeMarked() drops them at the end.
    rank(list, rankOrder, true, m_LinkLog);
    EXPECT_EQ(list.front()->getSequence(), 1u);
    EXPECT_TRUE(list[1]->isRemoved());
    EXPECT_TRUE(list[2]->isRemoved());
    const std::vector<ze::test::RecordingLogger::Record> errors = m_Recorder->textRecordsOf(kLinkLog);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level, ze::base::log::kLevelError);
    EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelError, "Delete by NAN/INF SQ="), 2);
    // Marked once: a second ranking says nothing more.
    rank(list, rankOrder, true, m_LinkLog);
    EXPECT_EQ(m_Recorder->textRecordsOf(kLinkLog).size(), 2u);
    removeMarked(list);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(CandidateListTest, PromotionPutsANormalCandidateBeforeAHiddenOrWrongWayFirst) {
    // The last check counts a debug record of this context, so its levels are set before anything
    // is ranked.
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kLinkLog + " = 0xd1f"));
    // The slope order leaves states aside, so a hidden candidate can lead.
    const auto withSlope = [&](uint64_t id, double quality, LinkPositionState state, double correlation) {
        const LinkPositionPtr lp = candidate(id, quality, -1, state);
        lp->slopeCorrelationHistory().reset(correlation);
        return lp;
    };
    struct Case {
        const char* name;
        LinkPositionState firstState;
        double laterQuality;
        bool laterRemoved;
        bool promoted;
        LinkPositionState firstStateAfter;
    };
    // The first candidate has quality 80. A hidden one gives way to a normal one at 50, but not to
    // one at 45; it then keeps its place and becomes normal itself. A wrong-way one gives way even
    // at 10. In the last row 75 would be close enough, so only the removed mark prevents the
    // promotion. The state afterwards is compared only in rows without promotion.
    const std::vector<Case> cases = {
        {"hidden first, a normal one 30 below", LinkPositionState::kHidden, 50, false, true,
         LinkPositionState::kNormal},
        {"hidden first, a normal one 35 below", LinkPositionState::kHidden, 45, false, false,
         LinkPositionState::kNormal},
        {"wrong-way first, a normal one 70 below", LinkPositionState::kWrongWay, 10, false, true,
         LinkPositionState::kNormal},
        {"a removed normal one is never promoted", LinkPositionState::kWrongWay, 75, true, false,
         LinkPositionState::kWrongWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The correlations 0.2, 0.5 and 0.9 make the slope order the reverse of this listing, so
        // the candidate on link 10 leads before any promotion.
        LinkPositionList list = {withSlope(1, 40, LinkPositionState::kHidden, 0.2),
                                 withSlope(2, c.laterQuality, LinkPositionState::kNormal, 0.5),
                                 withSlope(10, 80, c.firstState, 0.9)};
        list[1]->setRemoved(c.laterRemoved);
        const uint32_t normal = list[1]->getSequence();
        const uint32_t first = list[2]->getSequence();
        rank(list, slopeOrder, true, m_LinkLog);
        EXPECT_EQ(list.front()->getSequence(), c.promoted ? normal : first);
        if (!c.promoted) {
            EXPECT_EQ(list.front()->getState(), c.firstStateAfter);
        }
        // Ranks have to match the final places, so they are checked after a promotion as well as
        // without one.
        EXPECT_EQ(list[0]->getRank(), 0);
        EXPECT_EQ(list[2]->getRank(), 2);
    }
    // Counted over all rows: only the second one, where the hidden leader stays first, resets a
    // state.
    EXPECT_EQ(m_Recorder->countStartingWith(kLinkLog, ze::base::log::kLevelDebug, "Reset hidden to normal SQ="), 1);
}

TEST_F(CandidateListTest, RankingEndsForAnyMixOfQualitiesAndRanks) {
    // The bonus makes the order intransitive: a beats b by its bonus, b
    // beats c by its bonus, c beats a by quality.
    LinkPositionList cycle = {candidate(1, 51, 1), candidate(2, 52, 2), candidate(1, 50, 0)};
    EXPECT_TRUE(rankOrder(cycle[2], cycle[0]));
    EXPECT_TRUE(rankOrder(cycle[0], cycle[1]));
    EXPECT_TRUE(rankOrder(cycle[1], cycle[2]));
    rank(cycle, rankOrder, true, m_LinkLog);
    const std::vector<uint32_t> ranked = sequences(cycle);
    EXPECT_EQ(std::set<uint32_t>(ranked.begin(), ranked.end()), (std::set<uint32_t>{1, 2, 3}));

    // The fixed seed repeats the same lists on every run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(31);
    std::uniform_real_distribution<double> quality(40.0, 60.0);
    for (int round = 0; round < 200; ++round) {
        LinkPositionList list;
        // A shuffled permutation of 0 to 49 gives every candidate a distinct earlier rank
        // unrelated to its quality. Both links used are of class 7, so the larger bonus of 3 acts
        // on qualities only 20 apart at most, and many pairs are decided by rank.
        std::vector<int32_t> places(kMaxCandidates);
        for (size_t i = 0; i < places.size(); ++i) {
            places[i] = static_cast<int32_t>(i);
        }
        std::shuffle(places.begin(), places.end(), random);
        for (size_t i = 0; i < kMaxCandidates; ++i) {
            addCandidate(list, candidate(i % 2 ? 10 : 11, quality(random), places[i]));
        }
        const std::vector<uint32_t> before = sequences(list);
        rank(list, rankOrder, true, m_LinkLog);
        std::vector<uint32_t> after = sequences(list);
        // Compared as a permutation because the order itself is not fixed; a lost or duplicated
        // candidate would still show.
        EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), before.begin()));
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(list[i]->getRank(), static_cast<int32_t>(i));
        }
    }
}

TEST_F(CandidateListTest, OnParallelRoadsTheRoadBesideTheVehicleRanksFirst) {
    // The vehicle drives east 2 m north of road 20, 18 m south of road 21.
    const ze::test::RoadNetwork network = ze::test::parallelRoads();
    ze::test::RoadNetworkMap map(network);
    const ze::nav::geo::Wgs84 vehicle = network.at(100.0, 2.0);
    LinkPositionList list;
    // The farther road 21 goes in first, so the expected result needs the ranking to swap the two.
    for (const uint64_t id : {21u, 20u}) {
        const LinkPositionPtr lp = LinkPosition::create(++m_Counter, map.link(id), 100.0);
        ze::nav::geo::Wgs84 point;
        double heading = 0.0;
        ASSERT_TRUE(lp->getLink()->getPosition(lp->getOffset(), point, heading));
        double lateral = 0.0;
        double longitudinal = 0.0;
        // Measured from the point on the road to the vehicle, looking along heading 90; a vehicle
        // to the left gives a negative lateral value.
        point.offsetInHeadingFrame(vehicle, 90.0, lateral, longitudinal);
        lp->setLinkPosition(point, heading);
        lp->setDeviation(point.distance(vehicle), lateral, longitudinal);
        lp->setLateralDeviationOnLink(lateral);
        lp->setHeadingDifference(0.0);
        lp->updateBlendedHeadingDifference(90.0);
        // Comes after the deviations and heading differences are set, since the quality is worked
        // out from the candidate's current values.
        updateQuality(*lp, 10.0);
        addCandidate(list, lp);
    }
    rank(list, rankOrder, true, m_LinkLog);
    EXPECT_EQ(list[0]->getLinkKey().m_Id, 20u);
    EXPECT_NEAR(list[0]->getLateralDeviation(false), -2.0, 1e-3);  // left of the road
    // With no heading difference the quality is 100 less 0.75 per metre aside, whichever side:
    // 98.5 for road 20 and 86.5 for road 21.
    EXPECT_NEAR(list[0]->getQuality(), 100.0 - 0.75 * 2.0, 1e-3);
    EXPECT_NEAR(list[1]->getQuality(), 100.0 - 0.75 * 18.0, 1e-3);
}

TEST_F(CandidateListTest, TheSlopeOrderPutsValidAndHigherCorrelationsFirst) {
    // Equal qualities on one link, so nothing but the slope correlation, its validity and the
    // removed mark can decide the order.
    LinkPositionList list = {candidate(1, 50), candidate(1, 50), candidate(1, 50), candidate(1, 50)};
    list[0]->slopeCorrelationHistory().updateFadeIn(0.9, 10.0);  // not valid: 10 m of 50
    list[1]->slopeCorrelationHistory().reset(0.2);
    list[2]->slopeCorrelationHistory().reset(0.7);
    list[3]->slopeCorrelationHistory().reset(0.95);
    list[3]->setRemoved(true);
    sortCandidates(list, slopeOrder);
    // The valid 0.7 and 0.2 come first, then the 0.9 that is not yet valid, and the removed one
    // last in spite of its 0.95.
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{3, 2, 1, 4}));
    EXPECT_EQ(list[0]->getRank(), -1);  // a plain sort gives no ranks
}

}  // namespace
