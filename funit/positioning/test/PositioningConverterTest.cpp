// The map matcher's candidates, histories and result as Positioning
// messages: value and link histories, a candidate there and back, the NEOF
// text, the soundness check of stored candidates, and the match result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MapMatch/PositioningConverter.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test gets a fresh fixture, so a test may alter its candidate or messages without affecting
// the next one.
class PositioningConverterTest : public ze::test::RecordedLogTest {
protected:
    ze::test::RoadNetwork m_Network = ze::test::straightRoad();
    // Must stay declared after m_Network: members are initialised in declaration order, and the
    // map is built from the network.
    ze::test::RoadNetworkMap m_Map{m_Network};

    // A candidate that drove onto link 2 with every field set.
    LinkPositionPtr drivenCandidate() {
        // The parent starts at 150 m and drives 60 m before the new candidate takes over on link 2
        // and drives another 4.5 m: 150 + 60 + 4.5 = 214.5, the x passed to setLinkPosition below.
        // Its sequence, 3, differs from the child's 8, so the tests can tell which of the two a
        // message field carries.
        const LinkPositionPtr parent = LinkPosition::create(3, m_Map.link(1), 150.0);
        parent->advance(60.0);
        const LinkPositionPtr lp = LinkPosition::createFrom(8, m_Map.link(2), *parent);
        lp->advance(4.5);
        lp->setLinkPosition(m_Network.at(214.5, 0.0), 90.0);
        lp->setDeviation(3.25, 1.5, -0.5);
        lp->setHeadingDifference(4.0);
        // Set a second time on purpose: the message is expected to carry the later value, -2.5,
        // not 4.0.
        lp->setHeadingDifference(-2.5);
        lp->updateOffsetPercent();
        // Ten metres leave both histories only partly filled. The round trip below depends on
        // this, since a restored history comes back with 25 m and the difference has to be
        // visible.
        lp->qualityHistory().updateFadeIn(81.0, 10.0);
        lp->headingGain().updateFadeIn(0.75, 10.0);
        lp->setState(LinkPositionState::kHidden);
        return lp;
    }
};

TEST_F(PositioningConverterTest, AStoredValueHistoryComesBackHeldAndFull) {
    // {value, distance, window, min, max} stored -> value, distance, window.
    struct Case {
        float value, distance, window, min, max;
        double wantValue, wantDistance, wantWindow;
    };
    // Row one: 150 is held to the maximum of 100, and a distance of 3 is raised to 25. Row two: a
    // distance of 30 is already past 25 and stays. Row three: the stored window of 50 is taken
    // over, yet the distance is raised only to 25, the window the history was constructed with.
    const std::vector<Case> cases = {
        {150.0f, 3.0f, 25.0f, 0.0f, 100.0f, 100.0, 25.0, 25.0},
        {40.0f, 30.0f, 25.0f, 0.0f, 100.0f, 40.0, 30.0, 25.0},
        {40.0f, 3.0f, 50.0f, 0.0f, 100.0f, 40.0, 25.0, 50.0},
    };
    for (const Case& c : cases) {
        Positioning::ValueHistory stored;
        stored.set_value(c.value);
        stored.set_distance(c.distance);
        stored.set_window(c.window);
        stored.set_min(c.min);
        stored.set_max(c.max);
        ValueHistory history(25.0, 0.0, 100.0);
        PositioningConverter::fromValueHistory(stored, history);
        // Exact comparison works because these numbers have an exact float form, so widening them
        // to double changes nothing.
        EXPECT_EQ(history.getValue(), c.wantValue) << c.value;
        EXPECT_EQ(history.getDistance(), c.wantDistance) << c.distance;
        EXPECT_EQ(history.getWindow(), c.wantWindow) << c.window;
    }

    // Outside input: what is not finite leaves the history's own.
    Positioning::ValueHistory bad;
    bad.set_value(static_cast<float>(kNaN));
    bad.set_distance(std::numeric_limits<float>::infinity());
    bad.set_window(static_cast<float>(kNaN));
    bad.set_min(static_cast<float>(kNaN));
    // The maximum is finite but its minimum is not, and the range is expected to stay 0 to 100:
    // the two are taken as a pair or not at all. Taking 5 alone would also put the kept value of
    // 60 out of range.
    bad.set_max(5.0f);
    ValueHistory history(25.0, 0.0, 100.0);
    // Gives the history contents that differ from a new one's, so that keeping them can be told
    // from resetting them.
    history.updateFadeIn(60.0, 5.0);
    PositioningConverter::fromValueHistory(bad, history);
    EXPECT_EQ(history.getValue(), 60.0);
    // Still 5, not 25: a distance that is not finite does not fill the history up either.
    EXPECT_EQ(history.getDistance(), 5.0);
    EXPECT_EQ(history.getWindow(), 25.0);
    EXPECT_EQ(history.getMin(), 0.0);
    EXPECT_EQ(history.getMax(), 100.0);
}

TEST_F(PositioningConverterTest, ALinkHistoryTravelsNewestFirstAndComesBackInItsOrder) {
    LinkHistory history;
    history.enter(LinkKey{1, false}, 3, 120.0);
    history.enter(LinkKey{2, true}, 4, 30.5);
    history.setMaxDistance(300.0);
    Positioning::LinkHistory message;
    // Entries already in the message are replaced, not appended to.
    message.add_links()->set_link_id(99);
    message.add_links()->set_link_id(98);
    // Three old entries against two new ones: overwriting the first two without dropping the rest
    // would leave a size of 3.
    message.add_links()->set_link_id(97);
    PositioningConverter::toLinkHistory(history, message);
    ASSERT_EQ(message.links_size(), 2);
    EXPECT_EQ(message.links(0).link_id(), 2u);
    EXPECT_TRUE(message.links(0).link_direction());
    EXPECT_EQ(message.links(0).sequence(), 4u);
    EXPECT_EQ(message.links(0).distance(), 30.5f);
    EXPECT_EQ(message.links(1).link_id(), 1u);
    EXPECT_EQ(message.max_distance(), 300.0f);

    LinkHistory back;
    // Index 0 is the newest entry in the message and in the history alike, so restoring must not
    // turn the order round.
    PositioningConverter::fromLinkHistory(message, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].m_Link, (LinkKey{2, true}));
    EXPECT_EQ(back[1].m_Link, (LinkKey{1, false}));
    EXPECT_EQ(back[1].m_Sequence, 3u);
    EXPECT_EQ(back[1].m_Distance, 120.0);
    EXPECT_EQ(back.getMaxDistance(), 300.0);

    // A stored history longer than a history holds keeps its newest part.
    Positioning::LinkHistory longOne;
    // The ids count up from the newest entry, so finding 0 to kMaxEntries - 1 afterwards shows
    // that the oldest end was cut. This needs kMaxEntries to stay below 1000.
    for (uint64_t i = 0; i < 1000; ++i) {
        longOne.add_links()->set_link_id(i);
    }
    LinkHistory capped;
    PositioningConverter::fromLinkHistory(longOne, capped);
    ASSERT_EQ(capped.size(), LinkHistory::kMaxEntries);
    EXPECT_EQ(capped[0].m_Link.m_Id, 0u);
    EXPECT_EQ(capped[LinkHistory::kMaxEntries - 1].m_Link.m_Id, LinkHistory::kMaxEntries - 1);
}

TEST_F(PositioningConverterTest, ACandidateGoesOutAndComesBackWithItsFieldsAndHistories) {
    const LinkPositionPtr lp = drivenCandidate();
    Positioning::LinkPosition message;
    PositioningConverter::toLinkPosition(*lp, message, PositioningConverter::kAllHistories);
    EXPECT_EQ(message.link_id(), 2u);
    EXPECT_FALSE(message.link_direction());
    EXPECT_FLOAT_EQ(message.quality(), static_cast<float>(lp->getQuality()));
    EXPECT_FLOAT_EQ(message.offset(), static_cast<float>(lp->getOffset()));
    EXPECT_EQ(message.sequence(), 8u);
    // This field and origin_sequence both hold the parent's sequence, while sequence holds the
    // candidate's own 8.
    EXPECT_EQ(message.value_9(), 3u);
    EXPECT_EQ(message.origin_sequence(), 3u);
    EXPECT_EQ(message.dr_distance(), 3.25f);
    EXPECT_EQ(message.heading_difference(), -2.5f);
    // The number kHidden has in a message. Stored candidates carry it, so renumbering the states
    // would change what they mean when read back.
    EXPECT_EQ(message.state(), 2u);
    EXPECT_EQ(message.heading(), 90.0f);
    EXPECT_TRUE(message.has_quality_history());
    EXPECT_TRUE(message.has_quality_delta_history());
    // One entry for link 1, inherited from the parent, and one for link 2.
    EXPECT_EQ(message.link_history().links_size(), 2);
    // No delayed slope and no valid correlation yet: none written.
    EXPECT_EQ(message.value_19(), 0.0f);
    EXPECT_EQ(message.slope_correlation(), 0.0f);
    EXPECT_EQ(message.speed_correlation(), 0.0f);

    const LinkPositionPtr back = PositioningConverter::fromLinkPosition(message, m_Map);
    ASSERT_TRUE(back);
    Positioning::LinkPosition again;
    PositioningConverter::toLinkPosition(*back, again, PositioningConverter::kAllHistories);
    // Once through, the narrowed numbers come back as they went out, but for
    // the histories' fill, which a restored history has in full.
    Positioning::LinkPosition expected = message;
    // Both histories went out with 10 m and come back with 25, so the expected message is adjusted
    // before the two are compared.
    expected.mutable_quality_history()->set_distance(25.0f);
    expected.mutable_quality_delta_history()->set_distance(25.0f);
    // Quality may differ slightly after the trip, so it is taken out of the exact comparison and
    // bounded separately by 1e-4.
    expected.set_quality(again.quality());
    // Comparing the serialised messages covers every field written, including those without a
    // check of their own above.
    EXPECT_EQ(again.SerializeAsString(), expected.SerializeAsString());
    EXPECT_NEAR(again.quality(), message.quality(), 1e-4);
    EXPECT_EQ(back->getLinkHistory().getMaxDistance(), LinkHistory::kMaxDistance);

    // Without histories the quality comes back as a full quality history.
    Positioning::LinkPosition bare;
    PositioningConverter::toLinkPosition(*lp, bare, 0);
    EXPECT_FALSE(bare.has_quality_history() || bare.has_quality_delta_history() || bare.has_link_history());
    const LinkPositionPtr plain = PositioningConverter::fromLinkPosition(bare, m_Map);
    ASSERT_TRUE(plain);
    EXPECT_FLOAT_EQ(static_cast<float>(plain->qualityHistory().getValue()), bare.quality());
    EXPECT_EQ(plain->qualityHistory().getDistance(), 25.0);
    // The candidate's own link is not entered in its place: without a stored link history it stays
    // empty.
    EXPECT_TRUE(plain->getLinkHistory().empty());
}

TEST_F(PositioningConverterTest, ACandidateOnALinkTheMapDoesNotHoldIsDropped) {
    Positioning::LinkPosition message;
    PositioningConverter::toLinkPosition(*drivenCandidate(), message, PositioningConverter::kAllHistories);
    message.set_link_id(77);
    EXPECT_FALSE(PositioningConverter::fromLinkPosition(message, m_Map));
    message.set_link_id(2);
    // Link 2 exists in this direction too, so the candidate is kept; the drop above was due to the
    // id alone.
    message.set_link_direction(true);
    EXPECT_TRUE(PositioningConverter::fromLinkPosition(message, m_Map));
}

TEST_F(PositioningConverterTest, TheJunctionFactorIsADebugText) {
    const LinkPositionPtr lp = drivenCandidate();
    Positioning::LinkPosition without;
    PositioningConverter::toLinkPosition(*lp, without, 0);
    EXPECT_EQ(without.debug_string_size(), 0);

    // Lateral 1.5 m, junction 0.2735 m ahead: (1.5 - 0.2735) / 1.5 = 0.8177.
    lp->setJunctionFactor(0.2735);
    Positioning::LinkPosition with;
    PositioningConverter::toLinkPosition(*lp, with, 0);
    ASSERT_EQ(with.debug_string_size(), 1);
    // 0.8177 is written with two decimals. The lateral 1.5 m is the second argument of
    // setDeviation in drivenCandidate, so changing it there changes this text.
    EXPECT_EQ(with.debug_string(0), "NEOF=0.82");
}

TEST_F(PositioningConverterTest, StoredCandidatesAreCheckedForWhatWouldHarmTheMatcher) {
    Positioning::LinkPosition good;
    PositioningConverter::toLinkPosition(*drivenCandidate(), good, PositioningConverter::kAllHistories);
    // Starts as non-null so that the check below proves a sound candidate clears the reason,
    // rather than leaving it untouched.
    const char* reason = "unset";
    EXPECT_TRUE(PositioningConverter::isSound(good, &reason));
    EXPECT_EQ(reason, nullptr);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The state rows
        // ignore the value, as they set a fixed number.
        void (*spoil)(Positioning::LinkPosition&, float);
        float value;
    };
    const std::vector<Case> cases = {
        {"offset", [](Positioning::LinkPosition& m, float v) { m.set_offset(v); }, nan},
        {"quality", [](Positioning::LinkPosition& m, float v) { m.set_quality(v); }, inf},
        {"heading", [](Positioning::LinkPosition& m, float v) { m.set_heading(v); }, -inf},
        {"latitude", [](Positioning::LinkPosition& m, float v) { m.mutable_position()->set_latitude(v); }, nan},
        {"quality history", [](Positioning::LinkPosition& m, float v) { m.mutable_quality_history()->set_window(v); },
         nan},
        {"heading gain", [](Positioning::LinkPosition& m, float v) { m.mutable_quality_delta_history()->set_value(v); },
         inf},
        {"link history",
         [](Positioning::LinkPosition& m, float v) { m.mutable_link_history()->mutable_links(0)->set_distance(v); },
         nan},
        {"state 0", [](Positioning::LinkPosition& m, float) { m.set_state(0); }, 0.0f},
        {"state 5", [](Positioning::LinkPosition& m, float) { m.set_state(5); }, 0.0f},
    };
    for (const Case& c : cases) {
        // Spoils a fresh copy each time, so a rejection can come only from the one field the row
        // names.
        Positioning::LinkPosition spoilt = good;
        c.spoil(spoilt, c.value);
        EXPECT_FALSE(PositioningConverter::isSound(spoilt, &reason)) << c.name;
        EXPECT_NE(reason, nullptr) << c.name;
    }
}

TEST_F(PositioningConverterTest, TheResultCarriesEveryCandidateThatIsThere) {
    LinkPositionList candidates;
    candidates.push_back(LinkPosition::create(1, m_Map.link(1), 10.0));
    // An empty slot between two candidates must be skipped without leaving a gap: three slots give
    // two entries, and link 2 moves up to index 1.
    candidates.push_back(LinkPositionPtr());
    candidates.push_back(LinkPosition::create(2, m_Map.link(2, true), 20.0));
    MapMatchResult result;
    result.m_Header = Header{5000, 17, 1};
    result.m_Position = m_Network.at(10.0, 0.0);
    result.m_Position.m_Altitude = 34.5;
    result.m_Heading = 91.5;
    result.m_MatchMode = 3;
    result.m_Flags = 16 | 1;
    // The result only points to the list, so the list has to outlive its use in toMapMatched.
    result.m_Candidates = &candidates;

    Positioning::MapMatched message;
    // Entries already there are replaced.
    message.add_link_positions()->set_link_id(55);
    PositioningConverter::toMapMatched(result, message, 0);
    EXPECT_EQ(message.header().timestamp(), 5000u);
    EXPECT_EQ(message.header().counter(), 17u);
    EXPECT_EQ(message.header().status(), Base::STATUS_VALID);
    EXPECT_DOUBLE_EQ(message.position().latitude(), result.m_Position.m_Latitude);
    EXPECT_EQ(message.position().altitude(), 34.5f);
    EXPECT_EQ(message.heading(), 91.5f);
    EXPECT_EQ(message.match_mode(), 3u);
    EXPECT_EQ(message.flags(), 17u);
    ASSERT_EQ(message.link_positions_size(), 2);
    EXPECT_EQ(message.link_positions(0).link_id(), 1u);
    EXPECT_EQ(message.link_positions(1).link_id(), 2u);
    EXPECT_TRUE(message.link_positions(1).link_direction());
    EXPECT_FALSE(message.link_positions(0).has_quality_history());

    // No list at all is allowed. The message still holds two entries from the first call, so a
    // size of 0 shows they are cleared in this case as well.
    result.m_Candidates = nullptr;
    PositioningConverter::toMapMatched(result, message, PositioningConverter::kAllHistories);
    EXPECT_EQ(message.link_positions_size(), 0);
}

}  // namespace
