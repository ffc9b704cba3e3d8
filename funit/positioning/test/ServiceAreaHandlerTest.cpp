// The service-area flag: on at a service-access link, off at once on a link
// of another special type, off on plain and controlled-access links (or
// without a candidate) only once far enough from the service access, both by
// mileage and in a straight line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapMatch/ServiceAreaHandler.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

// Category the handler logs under; the tests read its decisions back from the recorder by this
// name.
const std::string kLog = "ze::funit::positioning::ServiceAreaHandler";

// The recorder is shared by the whole test, so tests that build several handlers find the messages
// of all of them in one list.
class ServiceAreaTest : public ze::test::RecordedLogTest {
protected:
    // A best candidate on the link, its point `north` metres north of the
    // service access.
    LinkPositionPtr best(const boost::shared_ptr<ILink>& link, double north = 0.0) {
        const LinkPositionPtr lp = LinkPosition::create(++m_Counter, link, 10.0);
        // The distances in the expected messages are those of this point, not of the link's
        // geometry: best(link, 150) shows up as "/150.00".
        lp->setLinkPosition(m_Network.at(0, north), 90.0);
        return lp;
    }
    // Into the service area at mileage 1000.
    void enter() { ASSERT_TRUE(m_Handler.updateLink(best(m_Map.link(13)), 1000)); }

    // Must be declared before m_Map, whose initialiser reads it, because members are built in the
    // order of their declaration.
    ze::test::RoadNetwork m_Network = ze::test::rampBesideMain();
    ze::test::RoadNetworkMap m_Map{m_Network};
    // A second network, whose link 1 supplies the plain type 0; the links used from m_Map have the
    // types 7 (link 13), 1 (link 12), 5 (link 14) and 9 (link 11).
    ze::test::RoadNetworkMap m_Plain{ze::test::straightRoad()};
    ServiceAreaHandler m_Handler;
    uint32_t m_Counter = 0;
};

TEST_F(ServiceAreaTest, AServiceAccessTurnsItOnARampKeepsItAMainRoadEndsItAtOnce) {
    EXPECT_FALSE(m_Handler.isInServiceArea());
    enter();
    EXPECT_EQ(m_Handler.getLastLinkType(), 7u);
    // 400 m driven and 500 m away are both well past the limits for leaving, so the flag survives
    // only because the distance rule is not applied to a ramp.
    EXPECT_TRUE(m_Handler.updateLink(best(m_Map.link(12), 500), 1400));  // a ramp, 400 m on
    EXPECT_EQ(m_Handler.getLastLinkType(), 1u);
    // The point is back at the service access, 0 m away, so the distance rule could not end it
    // here; the link type alone does.
    EXPECT_FALSE(m_Handler.updateLink(best(m_Map.link(14)), 1401));  // a main road
    EXPECT_EQ(m_Handler.getLastLinkType(), 5u);
    // The full list is compared, which proves that the ramp step logged nothing. It was still
    // remembered: the OFF message names 1 as the last type, not 7.
    EXPECT_EQ(m_Recorder->textsOf(kLog),
              (std::vector<std::string>{"ServiceArea ON, lastType=0, newType=7",
                                        "ServiceArea immediate OFF, lastType=1, newType=5"}));
}

// Both limits are strict and both must be passed. The distance driven is the mileage minus the
// 1000 of the entry, so 1100 gives 100 and is not enough, while 1101 gives 101 and is.
TEST_F(ServiceAreaTest, OnPlainOrControlledAccessLinksItEndsPast100MetresDrivenAnd100MetresAway) {
    struct Case {
        const char* name;
        bool controlledAccess;
        uint32_t mileage;
        double away;
        bool inside;
        // Null when the step must log nothing; the last text is then still the ON message of the
        // entry.
        const char* log;
    };
    // In the last row 900 - 1000 wraps in 32 bits to 4294967296 - 100 = 4294967196. That counts as
    // far driven, so with 150 m of straight distance the flag goes off.
    const std::vector<Case> cases = {
        {"100 m driven", true, 1100, 150, true, nullptr},
        {"101 m driven, 150 m away", true, 1101, 150, false, "ServiceArea OFF, dist 101/150.00 > 100"},
        {"101 m driven, 80 m away", true, 1101, 80, true, "ServiceArea LEAVING, dist 101/80.00 < 100"},
        {"101 m driven, 99 m away", false, 1101, 99, true, "ServiceArea LEAVING, dist 101/99.00 < 100"},
        {"a plain link 300 m on, 101 m away", false, 1300, 101, false, "ServiceArea OFF, dist 300/101.00 > 100"},
        {"the mileage went back: an unsigned difference", true, 900, 150, false,
         "ServiceArea OFF, dist 4294967196/150.00 > 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler for each case, so that no flag or reference mileage carries over. The
        // recorder does carry over, which is why only the last text is compared below.
        ServiceAreaHandler handler;
        ASSERT_TRUE(handler.updateLink(best(m_Map.link(13)), 1000));
        const boost::shared_ptr<ILink> link = c.controlledAccess ? m_Map.link(11) : m_Plain.link(1);
        EXPECT_EQ(handler.updateLink(best(link, c.away), c.mileage), c.inside);
        const std::vector<std::string> texts = m_Recorder->textsOf(kLog);
        EXPECT_EQ(texts.back(), c.log != nullptr ? c.log : "ServiceArea ON, lastType=0, newType=7");
        // The last type follows the new link whether the flag stayed on or went off.
        EXPECT_EQ(handler.getLastLinkType(), c.controlledAccess ? 9u : 0u);
    }
}

TEST_F(ServiceAreaTest, LeavingIsReportedAtEveryStepUntilTheVehicleIsFarEnough) {
    enter();
    // The steps give 101/80, 111/81 and 121/82: far enough by mileage, too close in a straight
    // line. Reporting LEAVING does not move the reference point or mileage, otherwise the distance
    // driven would start again from 0.
    for (uint32_t step = 0; step < 3; ++step) {
        EXPECT_TRUE(m_Handler.updateLink(best(m_Map.link(11), 80.0 + step), 1101 + 10 * step));
    }
    // 200 m driven and 120 m away pass both limits.
    EXPECT_FALSE(m_Handler.updateLink(best(m_Map.link(11), 120.0), 1200));
    EXPECT_EQ(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "ServiceArea LEAVING"), 3);
    EXPECT_EQ(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "ServiceArea OFF"), 1);
    // Outside, nothing more is reported.
    EXPECT_FALSE(m_Handler.updateLink(best(m_Map.link(11), 300.0), 1500));
    // One ON, three LEAVING and one OFF. The step at 1500 would pass both limits again but adds no
    // message, since the flag is already off.
    EXPECT_EQ(m_Recorder->textsOf(kLog).size(), 5u);
}

// updatePosition gets a bare position instead of a candidate. Only the mileage limit is higher
// here: at 251 m driven, 150 m away is enough to leave and 90 m is not, although the messages
// print 250 as the limit.
TEST_F(ServiceAreaTest, WithoutACandidateTheVehicleMustDriveMoreThan250Metres) {
    struct Case {
        uint32_t mileage;
        double away;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{1250, 150, true}, {1251, 150, false}, {1251, 90, true}}) {
        SCOPED_TRACE(c.mileage);
        ServiceAreaHandler handler;
        ASSERT_TRUE(handler.updateLink(best(m_Map.link(13)), 1000));
        EXPECT_EQ(handler.updatePosition(m_Network.at(0, c.away), c.mileage), c.inside);
    }
    // Exactly one OFF from three handlers: the case at 1250 has driven 250 m, which is not more
    // than 250, and stays on.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "ServiceArea OFF, dist 251/150.00 > 250"), 1);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "ServiceArea LEAVING, dist 251/90.00 < 250"), 1);
    // Never inside: nothing to leave.
    EXPECT_FALSE(m_Handler.updatePosition(m_Network.at(0, 900), 5000));
}

TEST_F(ServiceAreaTest, ARestoredFlagStartsAtTheServiceAccessWithItsPositionUnknown) {
    // The mileage given to init takes the place of the entry mileage, so the 100 m count from
    // 5000.
    m_Handler.init(true, 5000);
    EXPECT_TRUE(m_Handler.isInServiceArea());
    EXPECT_EQ(m_Handler.getLastLinkType(), 7u);
    // Anywhere near the origin of the coordinates would do; here it is far.
    EXPECT_TRUE(m_Handler.updateLink(best(m_Map.link(11)), 5100));
    // The same point as one step before, and only 1 m more driven. After a normal entry this point
    // would be 0 m from the service access and the flag would stay on.
    EXPECT_FALSE(m_Handler.updateLink(best(m_Map.link(11)), 5101));

    ServiceAreaHandler outside;
    outside.init(false, 5000);
    EXPECT_FALSE(outside.isInServiceArea());
    EXPECT_EQ(outside.getLastLinkType(), 0u);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "ServiceArea init(1)"), 1);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "ServiceArea init(0)"), 1);
    // The prefix stops after the slash because the straight distance from an unknown position is
    // no fixed number.
    EXPECT_EQ(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "ServiceArea OFF, dist 101/"), 1);
}

TEST_F(ServiceAreaTest, WithoutACandidateTheFlagStaysAsItWas) {
    enter();
    // 8000 m driven would be far past the limit, but without a link no distance is judged: the
    // call logs an error and returns the flag unchanged.
    EXPECT_TRUE(m_Handler.updateLink(LinkPositionPtr(), 9000));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "ServiceArea empty link!"), 1);
    EXPECT_EQ(m_Handler.getLastLinkType(), 7u);
}

}  // namespace
