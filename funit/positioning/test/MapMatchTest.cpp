// The map matcher as the worker drives it: construction, the stored state
// and its round trip, reset and database change, the controlled-access
// distance, the answers to the state manager, and the match step's skip,
// jump, empty-list and bad-input paths and its mode decision.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "MapMatch/MapMatch.h"
#include "basics/Fatal.h"
#include "config/Configuration.h"
#include "log/Levels.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/MapMatchProbe.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;
using ze::base::config::Configuration;

namespace {

// Passed to the recorder's count calls as a filter, so messages from other loggers do not disturb
// the numbers expected here.
const std::string kMatcherLog = "ze::funit::positioning::MapMatch";
// Factor from km/h to m/s: 50 * kKmh is about 13.9 m/s.
constexpr double kKmh = 1.0 / 3.6;

// A stored candidate on link (id, direction) at the offset.
Positioning::LinkPosition storedOn(ze::test::RoadNetworkMap& map, uint64_t id, uint32_t sequence, double offset) {
    // A link the map knows goes through the same converter that fills real states, with all
    // histories included, so loadState meets a complete message.
    Positioning::LinkPosition message;
    const boost::shared_ptr<ILink> link = map.link(id);
    if (link) {
        PositioningConverter::toLinkPosition(*LinkPosition::create(sequence, link, offset), message,
                                             PositioningConverter::kAllHistories);
    } else {
        // The map has no such link, so no LinkPosition can be built on one. The message is filled
        // by hand with an id for loadState to look up in vain; the offset is not used on this
        // path.
        message.set_link_id(id);
        message.set_sequence(sequence);
        message.set_state(1);
    }
    return message;
}

// Fixture with a straight road and a map over it, built anew for each test. The configuration and
// the wrong-way switch are static and outlive a test, so both are put back before and after each
// one; otherwise the outcome of a test could depend on which ran before it.
class MapMatchTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
        // Set through the class, not through a matcher: the switch is shared by every matcher in
        // the process.
        MapMatch::setWrongWayDetection(false);
    }
    void TearDown() override {
        Configuration::clear();
        MapMatch::setWrongWayDetection(false);
        RecordedLogTest::TearDown();
    }

    // Drives the matcher along links 1 and 2 of the straight road up to
    // `metres`, results every 2 m.
    std::vector<ze::test::MatchedStep> driveStraight(IMapMatch& matcher, double metres) {
        ze::test::Route route(m_Network);
        route.link(1, false).link(2, false, 0.0, metres - 200.0);
        ze::test::DrErrors errors;
        // The driven positions lie 1 m beside the road. The jump test relies on this figure when
        // it works out how far a moved vehicle is from its link.
        errors.m_Lateral = 1.0;
        return ze::test::MatcherDrive(matcher, route, 50 * kKmh, 10.0, errors).run();
    }

    // The network must stay declared before the map, since members are initialised in declaration
    // order and the map is built from the network.
    ze::test::RoadNetwork m_Network = ze::test::straightRoad();
    ze::test::RoadNetworkMap m_Map{m_Network};
};

// A plain TEST, because the process that dies needs nothing from the fixture.
TEST(MapMatchDeathTest, AMatcherWithoutALocalMapEndsTheProcess) {
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // fork, which matters once other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so taking the fatal reporter away there leaves this process
    // as it was. The text is matched against what the child writes to stderr; the blank after
    // m_LocalMap keeps a longer name from matching.
    EXPECT_DEATH(
        {
            ze::base::basics::setFatalReporter(nullptr);
            MapMatch matcher(nullptr);
        },
        "expression: m_LocalMap ");
}

TEST_F(MapMatchTest, AStateOfAnotherVersionIsRefusedAndLeavesTheMatcherEmptyOffRoad) {
    ze::test::MapMatchProbe matcher(m_Map);
    Positioning::MapMatchState state;
    // Everything else in this state could be loaded: a known link, a mode and an on-road value.
    // What stays empty below is therefore due to the version number alone.
    state.set_persistency_uid(2);
    state.set_match_mode(Modes::kOnRoad);
    *state.add_link_positions() = storedOn(m_Map, 1, 4, 20.0);
    state.set_on_road(0.9f);
    matcher.loadState(state);
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelWarn,
                                "Persistency UID has been changed from 2 to 1"),
              1);
    EXPECT_TRUE(matcher.m_Candidates.empty());
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOffRoad);
    // The stored 0.9 must not get through: a refused state is dropped as a whole, not field by
    // field.
    EXPECT_EQ(matcher.m_States.getOnRoad().getValue(), 0.0);

    // An empty state: nothing loaded, nothing said.
    state.set_persistency_uid(0);
    matcher.loadState(state);
    EXPECT_TRUE(matcher.m_Candidates.empty());
    // The count covers both loads. The one text is the warning from the first, so the second added
    // none.
    EXPECT_EQ(m_Recorder->textsOf(kMatcherLog).size(), 1u);
}

TEST_F(MapMatchTest, OfSixtyStoredCandidatesTheFirstFiftyOnKnownLinksAreTaken) {
    // Sixty links with ids from 1000, more than the matcher takes as candidates. The ids from 5000
    // used below are not among them.
    ze::test::RoadNetworkMap chain(ze::test::chain(60, 10.0, 1000));
    ze::test::MapMatchProbe matcher(chain);
    Positioning::MapMatchState state;
    state.set_persistency_uid(1);
    state.set_match_mode(Modes::kOnRoad);
    // The unknown links come first on purpose. If they used up places in the limit, 45 of the
    // known ones would fit instead of 50.
    for (uint64_t i = 0; i < 5; ++i) {
        *state.add_link_positions() = storedOn(chain, 5000 + i, 100 + static_cast<uint32_t>(i), 1.0);
    }
    for (uint64_t i = 0; i < 55; ++i) {
        *state.add_link_positions() = storedOn(chain, 1000 + i, 200 + static_cast<uint32_t>(i), 5.0);
    }
    matcher.loadState(state);
    ASSERT_EQ(matcher.m_Candidates.size(), kMaxCandidates);
    // Links 1000 to 1049 are kept with sequences 200 to 249, in stored order, and 1050 to 1054 are
    // left out. The rank is the index in the list, starting at 0.
    for (size_t i = 0; i < kMaxCandidates; ++i) {
        EXPECT_EQ(matcher.m_Candidates[i]->getLinkKey().m_Id, 1000 + i);
        EXPECT_EQ(matcher.m_Candidates[i]->getSequence(), 200 + i);
        EXPECT_EQ(matcher.m_Candidates[i]->getRank(), static_cast<int32_t>(i));
    }
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOnRoad);
    // Each unknown link is reported by its own id, once.
    for (uint64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelWarn,
                                    "Link not initialized " + std::to_string(5000 + i)),
                  1);
    }
}

TEST_F(MapMatchTest, StoredCandidatesAndValuesThatAreNotFiniteAreRefused) {
    ze::test::MapMatchProbe matcher(m_Map);
    Positioning::MapMatchState state;
    state.set_persistency_uid(1);
    state.set_match_mode(Modes::kOnRoad);
    // The first candidate is sound but for its offset, and the second is sound throughout. This
    // shows that a bad candidate is dropped alone and does not take the rest of the list with it.
    Positioning::LinkPosition bad = storedOn(m_Map, 1, 4, 20.0);
    bad.set_offset(std::numeric_limits<float>::quiet_NaN());
    *state.add_link_positions() = bad;
    *state.add_link_positions() = storedOn(m_Map, 2, 5, 30.0);
    state.set_on_road(std::numeric_limits<float>::infinity());
    state.set_mode_distance(std::numeric_limits<float>::quiet_NaN());
    matcher.loadState(state);
    ASSERT_EQ(matcher.m_Candidates.size(), 1u);
    EXPECT_EQ(matcher.m_Candidates[0]->getSequence(), 5u);
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelWarn,
                                "Link position refused (a value is not finite) 1"),
              1);
    // Values that are not finite leave the zero of a fresh matcher. The distance is read under
    // on-road because that is the mode the state carries.
    EXPECT_EQ(matcher.m_States.getOnRoad().getValue(), 0.0);
    EXPECT_EQ(matcher.m_Modes.getModeDistance(Modes::kOnRoad), 0.0);
}

TEST_F(MapMatchTest, TheWrongWaySwitchComesFromTheStateUnlessConfigured) {
    struct Case {
        const char* configuration;
        bool stored;
        bool expected;
    };
    // Without a configured value the stored one counts. A configured one wins in both directions:
    // false over a stored true, and true over a stored false.
    const std::vector<Case> cases = {
        {"", true, true},
        {"", false, false},
        {"[Positioning]\nWWDD=false\n", true, false},
        {"[Positioning]\nWWDD=true\n", false, true},
    };
    for (const Case& c : cases) {
        Configuration::clear();
        // Loaded before the matcher is built, so the setting is in place for the constructor as
        // well as for loadState.
        Configuration::loadString(c.configuration);
        ze::test::MapMatchProbe matcher(m_Map);
        Positioning::MapMatchState state;
        state.set_persistency_uid(1);
        state.set_wwdd(c.stored);
        matcher.loadState(state);
        EXPECT_EQ(MapMatch::isWrongWayDetection(), c.expected) << c.configuration << " stored " << c.stored;
        // The state hands out the switch in effect, not the value that was loaded: with WWDD=false
        // and a stored true it says false.
        EXPECT_EQ(matcher.getState().wwdd(), c.expected);
        // reset loads an empty state: off unless configured.
        matcher.reset();
        // For the first case, stored true and nothing configured, the switch was on and goes off
        // here. For the last, WWDD=true, it stays on, because the configuration is applied again
        // to the empty state.
        EXPECT_EQ(MapMatch::isWrongWayDetection(), c.expected && c.configuration[0] != '\0');
    }
}

TEST_F(MapMatchTest, AStoredStateComesBackWhole) {
    MapMatch driven(&m_Map);
    // An empty state is loaded before the drive, so the matcher starts from its defaults.
    driven.loadState(Positioning::MapMatchState());
    (void)driveStraight(driven, 260.0);
    const Positioning::MapMatchState first = driven.getState();
    // Makes sure the drive left something worth storing; a round trip of an empty state would
    // prove little.
    ASSERT_GE(first.link_positions_size(), 1);
    EXPECT_EQ(first.persistency_uid(), 1u);
    EXPECT_EQ(first.match_mode(), Modes::kOnRoad);
    EXPECT_GT(first.on_road(), 0.7f);
    EXPECT_GT(first.mode_distance(), 100.0f);

    // Stored, read back and loaded: the same state, but for the candidates'
    // histories, which come back full, and the quality narrowed once more.
    Positioning::MapMatchState parsed;
    // The state goes through its serialised bytes instead of being handed over as an object, so a
    // field that does not survive storage shows up.
    ASSERT_TRUE(parsed.ParseFromString(first.SerializeAsString()));
    MapMatch restored(&m_Map);
    restored.loadState(parsed);
    const Positioning::MapMatchState second = restored.getState();
    ASSERT_EQ(second.link_positions_size(), first.link_positions_size());
    // Starts as a copy of the first state and is then changed exactly where loading is known to
    // differ. The comparison of whole serialised states after the loop thus covers every other
    // field without naming it.
    Positioning::MapMatchState expected = first;
    for (int i = 0; i < expected.link_positions_size(); ++i) {
        Positioning::LinkPosition& lp = *expected.mutable_link_positions(i);
        // Quality is close but not bit for bit the same, so it is compared with a tolerance and
        // then copied over to keep it out of the exact comparison.
        EXPECT_NEAR(second.link_positions(i).quality(), lp.quality(), 1e-4);
        lp.set_quality(second.link_positions(i).quality());
        // A loaded history counts as covering at least its window. With a window of 100, a stored
        // distance of 60 comes back as 100, while one of 130 stays 130.
        lp.mutable_quality_history()->set_distance(
            std::max(lp.quality_history().distance(), lp.quality_history().window()));
        lp.mutable_quality_delta_history()->set_distance(
            std::max(lp.quality_delta_history().distance(), lp.quality_delta_history().window()));
        // The correlations are not read back.
        lp.clear_slope_correlation();
        lp.clear_speed_correlation();
        lp.clear_value_19();
        lp.clear_debug_string();
    }
    EXPECT_EQ(second.SerializeAsString(), expected.SerializeAsString());

    // From then on a round trip changes nothing.
    Positioning::MapMatchState parsedAgain;
    ASSERT_TRUE(parsedAgain.ParseFromString(second.SerializeAsString()));
    MapMatch again(&m_Map);
    again.loadState(parsedAgain);
    // An exact comparison works this time: the histories are already full, the quality is already
    // narrowed and the fields that are not read back are already gone.
    EXPECT_EQ(again.getState().SerializeAsString(), second.SerializeAsString());
}

TEST_F(MapMatchTest, ResetForgetsTheDriveAndADatabaseChangeDropsCandidatesAndMap) {
    ze::test::MapStore store;
    m_Network.addTo(store);
    const auto source = boost::make_shared<ze::test::SyncMapSource>(store);
    ze::test::CountingDbHook hook;
    // The real local map is used instead of the fixture's fake, since the test has to see it being
    // cleared and filled again.
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
    ze::test::MapMatchProbe matcher(localMap);
    matcher.loadState(Positioning::MapMatchState());
    (void)driveStraight(matcher, 120.0);
    // Without a mode and candidates from the drive, the checks after the reset would hold even if
    // it did nothing.
    ASSERT_EQ(matcher.m_Modes.getMode(), Modes::kOnRoad);
    ASSERT_FALSE(matcher.m_Candidates.empty());
    // A value other than zero, so that the zero after the database change shows it was cleared.
    matcher.setReduceDistanceForControlAccess(30.0);

    matcher.resetOnDbUpdate();
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug, "DB update - reset MapMatch"), 1);
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOffRoad);
    EXPECT_EQ(matcher.m_Modes.getModeDistance(Modes::kOffRoad), 0.0);
    EXPECT_TRUE(matcher.m_Candidates.empty());
    EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), 0.0);
    EXPECT_EQ(m_Recorder->countStartingWith("ze::funit::positioning::LocalMapImpl", ze::base::log::kLevelDebug,
                                            "clearLocalMap() - removed"),
              1);
    // Refreshed around the vehicle at once.
    EXPECT_GT(localMap.getLinkCount(), 0u);

    (void)driveStraight(matcher, 60.0);
    // The plain reset follows a second drive, so it again has something to forget. It must clear
    // the positions and the total distance too, not just the candidates and the mode.
    matcher.reset();
    EXPECT_TRUE(matcher.m_Candidates.empty());
    EXPECT_EQ(matcher.m_Modes.getMode(), Modes::kOffRoad);
    EXPECT_EQ(matcher.m_Modes.getTotalDistance(), 0.0);
    EXPECT_EQ(matcher.m_VehiclePosition.m_Latitude, 0.0);
    EXPECT_EQ(matcher.m_MatchedPosition.m_Longitude, 0.0);
}

TEST_F(MapMatchTest, OnlyAPositiveControlledAccessDistanceIsTaken) {
    MapMatch matcher(&m_Map);
    struct Case {
        double set;
        double expected;
    };
    // One matcher goes through all cases in this order, so a refused value shows as the previous
    // one kept: 12.5 survives both 0 and -5, and then 3 replaces it.
    for (const Case& c : std::vector<Case>{{12.5, 12.5}, {0.0, 12.5}, {-5.0, 12.5}, {3.0, 3.0}}) {
        matcher.setReduceDistanceForControlAccess(c.set);
        EXPECT_EQ(matcher.getReduceDistanceForControlAccess(), c.expected) << c.set;
    }
    // The request is logged even when the value is refused, in fixed notation with six decimals.
    EXPECT_EQ(m_Recorder->count(kMatcherLog, ze::base::log::kLevelDebug,
                                "MapMatch set ReduceDistanceForControlAccess -5.000000"),
              1);
}

TEST_F(MapMatchTest, TheStateManagerLearnsAboutTheBestCandidate) {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes parking;
    parking.parking = true;
    ze::test::RoadAttributes serviceAccess;
    serviceAccess.linkType = 7;
    serviceAccess.roadClass = 7;
    // Differs from the service access road in its class alone. Link type 7 with class 7 counts as
    // service access; type 7 with class 6 does not.
    ze::test::RoadAttributes lowServiceAccess = serviceAccess;
    lowServiceAccess.roadClass = 6;
    network.road(1, network.node(0, 0), network.node(100, 0));
    network.road(2, network.node(0, 50), network.node(100, 50), parking);
    network.road(3, network.node(0, 100), network.node(100, 100), serviceAccess);
    network.road(4, network.node(0, 150), network.node(100, 150), lowServiceAccess);
    ze::test::RoadNetworkMap map(network);
    ze::test::MapMatchProbe matcher(map);
    // With no candidates the answers are plain defaults, so the state manager may ask before
    // anything has been matched.
    EXPECT_FALSE(matcher.hasBestLinkPosition());
    EXPECT_EQ(matcher.getBestQuality(), 0.0);
    EXPECT_FALSE(matcher.isBestLinkParking() || matcher.isBestLinkServiceAccess());
    EXPECT_EQ(matcher.getDeadReckoning(), nullptr);

    struct Case {
        uint64_t link;
        bool parking;
        bool serviceAccess;
    };
    for (const Case& c : std::vector<Case>{{1, false, false}, {2, true, false}, {3, false, true}, {4, false, false}}) {
        // The list is filled by hand, without a drive, so the answers depend on nothing but the
        // attributes of the one link in it.
        matcher.m_Candidates.clear();
        matcher.m_Candidates.push_back(LinkPosition::create(1, map.link(c.link), 10.0));
        // Shows where the best quality comes from: the candidate's quality history, here set to a
        // known value.
        matcher.m_Candidates[0]->qualityHistory().reset(72.0);
        EXPECT_TRUE(matcher.hasBestLinkPosition());
        EXPECT_EQ(matcher.getBestQuality(), 72.0);
        EXPECT_EQ(matcher.isBestLinkParking(), c.parking) << c.link;
        EXPECT_EQ(matcher.isBestLinkServiceAccess(), c.serviceAccess) << c.link;
    }
}

TEST_F(MapMatchTest, AResultThatDidNotMoveKeepsTheMatchUnlessTheVehicleJumped) {
    struct Case {
        double jump;  // metres north, at distance 0
        bool rematched;
    };
    // The limit for a jump lies between 25 m, which keeps the match, and 40 m, which has it made
    // again. Each case drives a new matcher, so no jump carries over.
    for (const Case& c : std::vector<Case>{{0.0, false}, {25.0, false}, {40.0, true}}) {
        ze::test::MapMatchProbe matcher(m_Map);
        matcher.loadState(Positioning::MapMatchState());
        const std::vector<ze::test::MatchedStep> steps = driveStraight(matcher, 120.0);
        ASSERT_EQ(matcher.m_Modes.getMode(), Modes::kOnRoad);
        const Positioning::MapMatched& last = steps.back().m_Matched;
        // Taken after the drive and before the extra result, as the reference for a step that must
        // leave the state untouched.
        const Positioning::MapMatchState before = matcher.getState();

        Positioning::DeadReckoning dr = steps.back().m_Dr;
        ze::nav::geo::Wgs84 position = BaseConverter::fromPosition(dr.position());
        position.moveBy(0.0, c.jump);
        BaseConverter::toPosition(position, *dr.mutable_position(), true);
        // A distance of zero marks the result as not moved; the position alone carries the jump.
        // The raised counter makes it a new result and lets the output be told from the previous
        // one.
        dr.set_distance(0.0f);
        dr.mutable_header()->set_counter(dr.header().counter() + 1);
        Positioning::MapMatched out;
        MapFeedback feedback;
        // Preset to the opposite of what is expected, so the false below proves that the step
        // wrote the feedback.
        feedback.m_AdviceMute = true;
        matcher.mapMatch(dr, out, feedback);

        // The result is written either way.
        EXPECT_EQ(out.header().counter(), dr.header().counter());
        EXPECT_FALSE(feedback.m_AdviceMute);
        ASSERT_EQ(out.link_positions_size(), last.link_positions_size());
        if (c.rematched) {
            // The vehicle was 1 m south of the road and is moved 40 m north, which puts it 39 m
            // from the link: 40 - 1, within half a metre.
            EXPECT_NEAR(out.link_positions(0).dr_distance(), c.jump - 1.0, 0.5);  // from 1 m south of the road
        } else {
            // A skipped step must not touch the stored state at all, histories and distances
            // included, while the output repeats the last match.
            EXPECT_EQ(matcher.getState().SerializeAsString(), before.SerializeAsString()) << c.jump;
            EXPECT_EQ(out.position().latitude(), last.position().latitude());
            EXPECT_EQ(out.flags(), last.flags());
            EXPECT_EQ(out.link_positions(0).SerializeAsString(), last.link_positions(0).SerializeAsString());
        }
    }
}

TEST_F(MapMatchTest, WithoutCandidatesTheResultIsTheVehicle) {
    // Far from every road.
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.loadState(Positioning::MapMatchState());
    // 500 m to the side of the road, so no link comes into reach and the candidate list stays
    // empty.
    const ze::nav::geo::Wgs84 away = m_Network.at(100.0, 500.0);
    // Several results in a row, since the passthrough must hold on later steps and not just on the
    // first.
    for (uint32_t i = 0; i < 3; ++i) {
        const Positioning::DeadReckoning dr = ze::test::drResult(away, 33.0, 40.0, 2.0, 2.0 * i, 1000 + 100 * i, i);
        Positioning::MapMatched out;
        MapFeedback feedback;
        matcher.mapMatch(dr, out, feedback);
        EXPECT_EQ(out.link_positions_size(), 0);
        EXPECT_DOUBLE_EQ(out.position().latitude(), away.m_Latitude);
        EXPECT_DOUBLE_EQ(out.position().longitude(), away.m_Longitude);
        EXPECT_EQ(out.heading(), 33.0f);
        EXPECT_EQ(out.match_mode(), Modes::kOffRoad);
        EXPECT_EQ(feedback.m_Header.m_Status, MapFeedback::kNone);
    }
    EXPECT_EQ(matcher.m_States.getOnRoad().getValue(), 0.0);
    // With no link to compare against, the heading value stays at its full 1.0, while the on-road
    // value is 0.
    EXPECT_EQ(matcher.m_States.getBestLinkHeading().getValue(), 1.0);
}

TEST_F(MapMatchTest, AResultThatIsNotFiniteIsNotMatched) {
    ze::test::MapMatchProbe matcher(m_Map);
    matcher.loadState(Positioning::MapMatchState());
    const std::vector<ze::test::MatchedStep> steps = driveStraight(matcher, 100.0);
    const Positioning::MapMatchState before = matcher.getState();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each round takes the last good result and spoils one field: latitude, heading, distance,
    // then pitch. A field left out of the check would show up under its own number.
    for (int field = 0; field < 4; ++field) {
        Positioning::DeadReckoning dr = steps.back().m_Dr;
        switch (field) {
            case 0: dr.mutable_position()->set_latitude(nan); break;
            case 1: dr.set_heading(std::numeric_limits<float>::infinity()); break;
            case 2: dr.set_distance(nan); break;
            default: dr.set_pitch(nan); break;
        }
        Positioning::MapMatched out;
        MapFeedback feedback;
        matcher.mapMatch(dr, out, feedback);
        // A value that is not a number would spread through every sum it enters, so the step must
        // stop before it changes any state.
        EXPECT_EQ(matcher.getState().SerializeAsString(), before.SerializeAsString()) << field;
        EXPECT_EQ(out.link_positions_size(), before.link_positions_size());
        // The output position comes from the last match, not from the bad input: in the first
        // round the input latitude is not a number.
        EXPECT_TRUE(std::isfinite(out.position().latitude()));
    }
    // Said at the first, second and fourth.
    EXPECT_EQ(m_Recorder->countStartingWith(kMatcherLog, ze::base::log::kLevelError,
                                            "mapMatch: dead-reckoning result not finite"),
              3);
}

TEST_F(MapMatchTest, AHeadingOffTheBestLinkLeavesTheRoadUnlessAnotherCandidateFitsIt) {
    // Matched heading 90, vehicle heading 170: 80 degrees apart, beyond the
    // limit of 75 but within the 90 that a second candidate within 75
    // degrees of the vehicle allows.
    ze::test::RoadNetwork network = ze::test::crossroads();
    ze::test::RoadNetworkMap map(network);
    struct Case {
        bool second;
        unsigned mode;
    };
    for (const Case& c : std::vector<Case>{{false, Modes::kOffRoad}, {true, Modes::kOnRoad}}) {
        ze::test::MapMatchProbe matcher(map);
        // Mode, vehicle, matched heading and candidates are set directly, so the decision can be
        // tried at exact angles that a drive would hardly hit.
        matcher.m_Modes.setMode(Modes::kOnRoad, "");
        matcher.setVehicle(network.at(-50.0, 0.0), 170.0);
        matcher.m_MatchedHeading = 90.0;
        const LinkPositionPtr best = LinkPosition::create(1, map.link(40), 150.0);
        best->setLinkPosition(network.at(-50.0, 0.0), 90.0);
        matcher.m_Candidates.push_back(best);
        if (c.second) {
            // This candidate heads 180, 10 degrees from the vehicle's 170 and well within 75. It
            // widens the limit for the best link from 75 to 90, so the 80 degrees there are
            // accepted and the mode stays on-road.
            const LinkPositionPtr south = LinkPosition::create(2, map.link(43), 10.0);
            south->setLinkPosition(network.at(0.0, -10.0), 180.0);
            matcher.m_Candidates.push_back(south);
        }
        // The best fits in distance, not in heading.
        matcher.m_States.update(1.0, 1.0, 0.0, FuzzyValue::kUnlimited);
        // Called on its own, without mapMatch around it, so no candidate search can replace the
        // list built above.
        matcher.decideMode(best, false, false);
        EXPECT_EQ(matcher.m_Modes.getMode(), c.mode) << c.second;
    }
}

}  // namespace
