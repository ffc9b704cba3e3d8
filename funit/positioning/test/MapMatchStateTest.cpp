// The match modes with their distances, and the fuzzy rules that switch
// between off road, on road and car park.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "MapMatch/MapMatchModeManager.h"
#include "MapMatch/MapMatchStateManager.h"
#include "basics/Fatal.h"
#include "common/FuzzyValue.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/LogRecording.h"

using namespace ze::funit::positioning;
using Modes = MapMatchModeManager;

namespace {

// The names serve twice, to switch a logger on through setEnableValues and to pick its texts out
// of the recorder, so a change must match the name the logger itself uses.
const std::string kModeLog = "ze::funit::positioning::MapMatchModeManager";
const std::string kStateLog = "ze::funit::positioning::MapMatchStateManager";
// Given as the distance of an update, this lets the new input replace the old value whole,
// whatever the window. Tests use it to put a value exactly where they need it.
constexpr double kAll = FuzzyValue::kUnlimited;

class ModeManagerTest : public ze::test::RecordedLogTest {};

TEST_F(ModeManagerTest, ModesHaveTheirNames) {
    // The position in this list is the mode's number, 0 to 7, so inserting or reordering modes
    // breaks the test.
    const std::vector<const char*> names = {"MM_Invalid", "MM_Initializing", "MM_OffRoad", "MM_OnRoad",
                                            "MM_CarPark", "MM_ParkingPlace", "MM_Ferry",   "MM_CarTrain"};
    for (unsigned mode = 0; mode < names.size(); ++mode) {
        EXPECT_STREQ(Modes::modeName(mode), names[mode]);
    }
    // 8 is one past the last named mode and must give a placeholder, not a read beyond the name
    // table.
    EXPECT_STREQ(Modes::modeName(8), "?");
    Modes modes;
    EXPECT_EQ(modes.getMode(), Modes::kOffRoad);
    EXPECT_STREQ(modes.getModeName(), "MM_OffRoad");
}

// Two figures are kept per mode: one restarts when the mode is entered, the other runs on over all
// its stays. The overall distance takes in every accepted metre, in this test 10 + 5 + 3 = 18.
TEST_F(ModeManagerTest, EachModeCountsItsDistanceSinceEntryAndInAll) {
    Modes modes;
    modes.addDistance(-10.0);  // reversing counts as well
    EXPECT_EQ(modes.getTotalDistance(), 10.0);
    EXPECT_EQ(modes.getModeDistance(Modes::kOffRoad), 10.0);
    EXPECT_TRUE(modes.setMode(Modes::kOnRoad, ""));
    modes.addDistance(5.0);
    // Coming back restarts the off road distance at 0, while its total keeps the 10 m of the first
    // stay. On road keeps its 5 m after it is left, since only entering a mode clears the figure.
    EXPECT_TRUE(modes.setMode(Modes::kOffRoad, "back"));
    EXPECT_EQ(modes.getModeDistance(Modes::kOffRoad), 0.0);
    EXPECT_EQ(modes.getModeTotalDistance(Modes::kOffRoad), 10.0);
    EXPECT_EQ(modes.getModeDistance(Modes::kOnRoad), 5.0);
    EXPECT_EQ(modes.getModeTotalDistance(Modes::kOnRoad), 5.0);
    EXPECT_EQ(modes.getModeDistance(Modes::kCarPark), 0.0);

    modes.addDistance(3.0);
    // NaN and infinity have to be dropped before they are added, as a single one would spoil every
    // sum after it. The total therefore grows by the 3 m alone.
    modes.addDistance(std::numeric_limits<double>::quiet_NaN());
    modes.addDistance(std::numeric_limits<double>::infinity());
    // Setting the mode that already holds returns false and is no new entry, so the 3 m driven
    // since the real entry remain.
    EXPECT_FALSE(modes.setMode(Modes::kOffRoad, "again"));
    EXPECT_EQ(modes.getModeDistance(Modes::kOffRoad), 3.0);
    EXPECT_EQ(modes.getTotalDistance(), 18.0);

    // With kInvalid the reset reaches the since-entry distances of both modes driven here, not
    // just the current one. The totals stay: off road has 10 + 3 = 13 m.
    modes.resetModeDistance(Modes::kInvalid);
    EXPECT_EQ(modes.getModeDistance(Modes::kOffRoad), 0.0);
    EXPECT_EQ(modes.getModeDistance(Modes::kOnRoad), 0.0);
    EXPECT_EQ(modes.getModeTotalDistance(Modes::kOffRoad), 13.0);
    EXPECT_EQ(modes.getTotalDistance(), 18.0);
    modes.addDistance(2.0);
    modes.resetModeDistance(Modes::kOffRoad);
    EXPECT_EQ(modes.getModeDistance(Modes::kOffRoad), 0.0);

    modes.setMode(Modes::kFerry, "");
    // A full reset clears the distances but not the mode, so the vehicle is still on the ferry
    // afterwards.
    modes.reset();
    EXPECT_EQ(modes.getMode(), Modes::kFerry);
    EXPECT_EQ(modes.getTotalDistance(), 0.0);
    EXPECT_EQ(modes.getModeTotalDistance(Modes::kOffRoad), 0.0);
}

TEST_F(ModeManagerTest, AChangeOfModeIsLoggedWithTheDistancesAndTheReasonWhenDebugIsOn) {
    Modes quiet;
    quiet.setMode(Modes::kOnRoad, "unheard");
    EXPECT_TRUE(m_Recorder->textsOf(kModeLog).empty());

    // Only now is the mode log switched on; the change made before it must have left no text at
    // all.
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kModeLog + " = 0xd1f"));
    Modes modes;
    modes.addDistance(10.0);
    modes.setMode(Modes::kOnRoad, "");
    modes.addDistance(5.5);
    // Asking for the mode that already holds writes no line, which is why two texts are expected
    // from three calls after the switch-on.
    modes.setMode(Modes::kOnRoad, "same");
    modes.setMode(Modes::kOffRoad, "back");
    EXPECT_EQ(m_Recorder->textsOf(kModeLog),
              (std::vector<std::string>{"[10.0m] MM_OffRoad[10.0m/10.0m] -> MM_OnRoad ",
                                        "[15.5m] MM_OnRoad[5.5m/5.5m] -> MM_OffRoad back"}));
}

// The facts of one map-matching step, as the matcher would deliver them.
class Facts : public MapMatchStateManager::IDeliverer {
public:
    // Outside a step there is no dead reckoning and the pointer is null, so the rules have to cope
    // with that.
    const Positioning::DeadReckoning* getDeadReckoning() override { return m_InStep ? &m_Dr : nullptr; }
    bool hasBestLinkPosition() override { return m_HasBest; }
    // Without a best link the quality reads 0 and both link flags read false, even if the fields
    // still hold something from an earlier call.
    double getBestQuality() override { return m_HasBest ? m_Quality : 0.0; }
    bool isBestLinkParking() override { return m_HasBest && m_Parking; }
    bool isBestLinkServiceAccess() override { return m_HasBest && m_ServiceAccess; }

    Positioning::DeadReckoning m_Dr;
    bool m_InStep = true;
    bool m_HasBest = false;
    double m_Quality = 0.0;
    bool m_Parking = false;
    bool m_ServiceAccess = false;

    // All the link facts are written on each call, so flags left out fall back to false and
    // nothing lingers from an earlier candidate.
    void best(double quality, bool parking = false, bool serviceAccess = false) {
        m_HasBest = true;
        m_Quality = quality;
        m_Parking = parking;
        m_ServiceAccess = serviceAccess;
    }
    // Speed and distance narrow to float. 30.0 is exact there, and 29.9 and 30.1 stay on their own
    // side of it, so the boundary cases keep their meaning.
    void drive(double mileage, double speed, double distance = 0.0) {
        m_Dr.set_mileage(mileage);
        m_Dr.set_speed(static_cast<float>(speed));
        m_Dr.set_distance(static_cast<float>(distance));
    }
    // A valid 3D fix with good carrier-to-noise, `metres` north of the
    // dead-reckoning position.
    void fix(double metres, bool valid = true, Sensors::GpsBase::FixType type = Sensors::GpsBase::FIX_TYPE_3D,
             bool cn0 = true) {
        // Both positions share one longitude, so the gap between them depends on latitude alone.
        m_Dr.mutable_position()->set_longitude(13.4);
        m_Dr.mutable_position()->set_latitude(52.5);
        Sensors::Gps& gps = *m_Dr.mutable_gps();
        gps.mutable_header()->set_status(valid ? Base::STATUS_VALID : Base::STATUS_UNSET);
        gps.mutable_gps_base()->set_fix_type(type);
        gps.mutable_gps_base()->mutable_position()->set_longitude(13.4);
        // One degree of latitude is taken as 111200 m, so 6 m become about 0.000054 degrees. With
        // 0 metres the fix lies exactly on the dead-reckoning position.
        gps.mutable_gps_base()->mutable_position()->set_latitude(52.5 + metres / 111200.0);
        gps.mutable_gps_appraise()->set_cn0_ok(cn0);
    }
};

// The eight stored values in one expression.
struct Values {
    // The defaults are those of a fresh state manager: not on road, heading and distance in full
    // mismatch, the rest 0. A test names just the values it wants different.
    double onRoad = 0, heading = 1, distance = 1, gpsFix = 0, plus = 0, minus = 0, area = 0, carpark = 0;
    // The stored form is float, so 0.9 does not come back as the same double. Checks on such
    // values need a tolerance, and a value that must sit exactly on a bound has to be set by
    // update instead.
    Positioning::MapMatchState state() const {
        Positioning::MapMatchState s;
        s.set_on_road(static_cast<float>(onRoad));
        s.set_best_link_heading(static_cast<float>(heading));
        s.set_best_link_distance(static_cast<float>(distance));
        s.set_gps_fix_threshold(static_cast<float>(gpsFix));
        s.set_gps_distance_plus(static_cast<float>(plus));
        s.set_gps_distance_minus(static_cast<float>(minus));
        s.set_inside_carpark_area(static_cast<float>(area));
        s.set_inside_carpark(static_cast<float>(carpark));
        return s;
    }
};

// A state manager of its own, for each case of a table.
struct Rig {
    Modes modes;
    Facts facts;
    // Members are built in the order they are declared, so the facts and modes must stand above
    // the state manager that receives them. It follows later changes to both, which lets a test
    // set them up after construction.
    MapMatchStateManager states{facts, modes};
};

class StateManagerTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        // The mode log is on for the whole fixture, because several tests check the reason of a
        // change and not just the resulting mode.
        ASSERT_TRUE(ze::base::log::Context::setEnableValues(kModeLog + " = 0xd1f"));
    }
    // Sets the values, then one evaluation with that off-road value; the
    // best candidate's last distance input (the update's third value) is 0.
    unsigned evaluate(const Values& values, double offRoad, double lastDistance = 0.0) {
        // The order matters: loading puts the values in place, update permits one evaluation, and
        // the evaluation applies the rules. The distance of 0 in update keeps the loaded values
        // from drifting towards the current inputs.
        m_States.loadState(values.state());
        m_States.update(values.onRoad, values.heading, lastDistance, 0.0);
        m_States.evaluateOffRoad(offRoad);
        return m_Modes.getMode();
    }
    // The reasons of the mode changes logged so far.
    std::vector<std::string> changes() const { return m_Recorder->textsOf(kModeLog); }

    // Declared before the state manager for the same reason as in Rig: it is handed both objects
    // while it is being built.
    Modes m_Modes;
    Facts m_Facts;
    MapMatchStateManager m_States{m_Facts, m_Modes};
};

TEST_F(StateManagerTest, AtStartTheVehicleIsOffRoadAndNothingFits) {
    EXPECT_EQ(m_Modes.getMode(), Modes::kOffRoad);
    EXPECT_EQ(m_States.getOnRoad().getValue(), 0.0);
    EXPECT_EQ(m_States.getBestLinkHeading().getValue(), 1.0);
    EXPECT_EQ(m_States.getBestLinkDistance().getValue(), 1.0);
    m_States.update(0.0, 1.0, 1.0, 10.0);
    // Full mismatch in heading and distance gives an off-road value of 1, and the vehicle stays
    // off road.
    EXPECT_EQ(m_States.evaluateLinkMatch(true, true).getValue(), 1.0);
    EXPECT_EQ(m_Modes.getMode(), Modes::kOffRoad);
}

TEST_F(StateManagerTest, OffRoadTurnsOnRoadWhenTheRoadFitsAndTheOffRoadValueFalls) {
    struct Case {
        const char* name;
        double onRoad;
        double offRoad;
        double lastDistance;
        double gnssMetres;  // < 0: no fix
        unsigned mode;
    };
    // On road must be above 0.5 and off road no higher than 0.3. A distance input of 25 raises the
    // demand: 0.6 no longer suffices, but 0.71 does, and so does 0.6 when the GNSS position lies 6
    // m from the dead reckoning. At 4 m it does not help.
    const std::vector<Case> cases = {
        {"on road 0.5", 0.5, 0.3, 0, -1, Modes::kOffRoad},
        {"off road 0.31", 0.51, 0.31, 0, -1, Modes::kOffRoad},
        {"on road 0.51, off road 0.3", 0.51, 0.3, 0, -1, Modes::kOnRoad},
        {"distance input 25", 0.6, 0.3, 25, -1, Modes::kOffRoad},
        {"distance input 25, on road 0.71", 0.71, 0.3, 25, -1, Modes::kOnRoad},
        {"distance input 25, GNSS 6 m away", 0.6, 0.3, 25, 6, Modes::kOnRoad},
        {"distance input 25, GNSS 4 m away", 0.6, 0.3, 25, 4, Modes::kOffRoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Values values;
        values.onRoad = c.onRoad;
        // Starting at 1 makes the restart visible: the distance with GNSS drops to 0 when the mode
        // turns on road and stays 1 when it does not.
        values.plus = 1.0;
        if (c.gnssMetres >= 0) {
            rig.facts.fix(c.gnssMetres);
            // The single evaluation covers no distance and could not build up trust in the fix, so
            // the value is loaded as already full.
            values.gpsFix = 1.0;
        }
        rig.states.loadState(values.state());
        rig.states.update(c.onRoad, 1.0, c.lastDistance, 0.0);
        rig.states.evaluateOffRoad(c.offRoad);
        EXPECT_EQ(rig.modes.getMode(), c.mode);
        EXPECT_EQ(rig.states.getGpsDistancePlus().getValue(), c.mode == Modes::kOnRoad ? 0.0 : 1.0);
    }
}

TEST_F(StateManagerTest, AnyModeButOffRoadAndCarParkFallsOffTheRoadAboveHalf) {
    struct Case {
        unsigned from;
        double offRoad;
        unsigned to;
    };
    // The bound is strict, as 0.5 keeps the road and 0.51 loses it. A number without a name, 99,
    // falls off the road like the others, while the car park holds even at 0.9.
    const std::vector<Case> cases = {
        {Modes::kOnRoad, 0.51, Modes::kOffRoad}, {Modes::kOnRoad, 0.5, Modes::kOnRoad},
        {Modes::kFerry, 0.6, Modes::kOffRoad},   {Modes::kInitializing, 0.6, Modes::kOffRoad},
        {Modes::kInvalid, 0.6, Modes::kOffRoad}, {99, 0.6, Modes::kOffRoad},
        {Modes::kCarPark, 0.9, Modes::kCarPark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Modes::modeName(c.from));
        SCOPED_TRACE(c.offRoad);
        Rig rig;
        rig.modes.setMode(c.from, "");
        Values values;
        values.onRoad = 0.9;
        values.minus = 0.9;
        rig.states.loadState(values.state());
        rig.states.update(0.9, 1.0, 1.0, 0.0);
        rig.states.evaluateOffRoad(c.offRoad);
        EXPECT_EQ(rig.modes.getMode(), c.to);
        // Falling off the road also clears the on-road value and the distance without GNSS;
        // otherwise both keep their 0.9. The tolerance covers the trip through float.
        const bool fell = c.to == Modes::kOffRoad;
        EXPECT_NEAR(rig.states.getOnRoad().getValue(), fell ? 0.0 : 0.9, 1e-6);
        EXPECT_NEAR(rig.states.getGpsDistanceMinus().getValue(), fell ? 0.0 : 0.9, 1e-6);
    }
}

TEST_F(StateManagerTest, InsideACarParkAreaTheCarParkBeginsOnlyAfter500Metres) {
    Values inArea;
    inArea.area = 1.0;
    // The mileage must exceed 500 m, so exactly 500.0 still leaves the vehicle off road with the
    // same area value.
    m_Facts.drive(500.0, 10.0);
    EXPECT_EQ(evaluate(inArea, 0.9), Modes::kOffRoad);
    m_Facts.drive(500.1, 10.0);
    EXPECT_EQ(evaluate(inArea, 0.9), Modes::kCarPark);
    EXPECT_EQ(m_States.getInsideCarpark().getValue(), 1.0);
    EXPECT_TRUE(m_States.isInsideArea());
    // The distances read 0.0 although the mileage is 500.1, because the mode manager counts only
    // what addDistance gives it.
    EXPECT_EQ(changes(),
              std::vector<std::string>{"[0.0m] MM_OffRoad[0.0m/0.0m] -> MM_CarPark carpark on: inside area, offroad"});
}

TEST_F(StateManagerTest, OnRoadTheCarParkBeginsInsideItsAreaOnAServiceAccessOrParkingLinkWithoutGnss) {
    struct Case {
        const char* name;
        double area;
        double speed;
        bool parking;
        bool serviceAccess;
        double gpsFix;
        unsigned mode;
    };
    // The first two cases meet every condition, and each of the others breaks just one: the kind
    // of link, a speed below 30, an area value above 0.7, or a fix value of at most 0.3.
    const std::vector<Case> cases = {
        {"service access", 0.8, 20, false, true, 0, Modes::kCarPark},
        {"parking link", 0.8, 20, true, false, 0.3, Modes::kCarPark},
        {"a plain link", 0.8, 20, false, false, 0, Modes::kOnRoad},
        {"at 30 km/h", 0.8, 30, false, true, 0, Modes::kOnRoad},
        {"area 0.7", 0.7, 20, false, true, 0, Modes::kOnRoad},
        {"with GNSS", 0.8, 20, false, true, 0.31, Modes::kOnRoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.modes.setMode(Modes::kOnRoad, "");
        rig.facts.drive(600.0, c.speed);
        rig.facts.best(70, c.parking, c.serviceAccess);
        Values values;
        values.onRoad = 0.9;
        values.area = c.area;
        rig.states.loadState(values.state());
        // As a float, 0.3 would come back as about 0.30000001 and no longer sit on the bound that
        // the parking link case checks.
        rig.states.getGpsFixThreshold().update(c.gpsFix, kAll);  // exactly, not as a stored float
        rig.states.update(0.9, 0.0, 0.0, 0.0);
        rig.states.evaluateOffRoad(0.0);
        EXPECT_EQ(rig.modes.getMode(), c.mode);
    }
    // The recorder is shared by all the rigs of the loop, so the count adds up over the cases: 2
    // for the service access and the parking link.
    EXPECT_EQ(m_Recorder->countStartingWith(
                  kModeLog, ze::base::log::kLevelDebug,
                  "[0.0m] MM_OnRoad[0.0m/0.0m] -> MM_CarPark carpark on: inside area, onroad, no gnss, speed < 30"),
              2);
}

TEST_F(StateManagerTest, LeavingTheCarParkAreaEndsTheCarParkOnRoadOrOffRoad) {
    struct Case {
        double onRoad;
        unsigned mode;
    };
    // The on-road value picks the way out: above 0.7 the vehicle leaves onto the road, at 0.7 it
    // leaves off road.
    for (const Case& c : std::vector<Case>{{0.71, Modes::kOnRoad}, {0.7, Modes::kOffRoad}}) {
        SCOPED_TRACE(c.onRoad);
        Rig rig;
        rig.facts.drive(600.0, 10.0);
        Values values;
        values.area = 1.0;
        rig.states.loadState(values.state());
        rig.states.update(0.0, 1.0, 1.0, 0.0);
        // The car park is entered through the area rule and not by setMode, so that the state
        // manager also notes being inside the area. The second half depends on that note.
        rig.states.evaluateOffRoad(0.9);
        ASSERT_EQ(rig.modes.getMode(), Modes::kCarPark);
        ASSERT_TRUE(rig.states.isInsideArea());

        values.onRoad = c.onRoad;
        // 0.31 is far below the 0.7 that entering from the road asks for, yet the car park holds.
        // The gap between the bounds keeps the mode from flickering at the edge of an area.
        values.area = 0.31;
        // Loading overwrites the value that the entry had just set to 1, so it has to be given
        // again.
        values.carpark = 1.0;
        rig.states.loadState(values.state());
        rig.states.update(c.onRoad, 0.0, 0.0, 0.0);
        rig.states.evaluateOffRoad(0.0);
        ASSERT_EQ(rig.modes.getMode(), Modes::kCarPark);  // still inside the area

        // Set directly because the bound is met at exactly 0.3, and a stored float would lie
        // slightly above it.
        rig.states.getInsideCarparkArea().update(0.3, kAll);
        // The evaluation before has used up its update, so another is needed even though the
        // inputs are the same.
        rig.states.update(c.onRoad, 0.0, 0.0, 0.0);
        rig.states.evaluateOffRoad(0.0);
        EXPECT_EQ(rig.modes.getMode(), c.mode);
        EXPECT_FALSE(rig.states.isInsideArea());
    }
    EXPECT_EQ(m_Recorder->count(kModeLog, ze::base::log::kLevelDebug,
                                "[0.0m] MM_CarPark[0.0m/0.0m] -> MM_OnRoad carpark off: area"),
              1);
    EXPECT_EQ(m_Recorder->count(kModeLog, ze::base::log::kLevelDebug,
                                "[0.0m] MM_CarPark[0.0m/0.0m] -> MM_OffRoad carpark off: area"),
              1);
}

TEST_F(StateManagerTest, OutsideItsAreaTheCarParkEndsByAGoodMatch) {
    struct Case {
        const char* name;
        double gpsFix;
        double quality;
        bool parking;
        unsigned mode;
        const char* reason;
    };
    // The quality bounds are strict: above 90 without a fix, above 80 with one. A fix lowers the
    // demand, so 81 is enough with it where 90 is too little without it.
    const std::vector<Case> cases = {
        {"no fix, quality 91", 0, 91, false, Modes::kOnRoad, "carpark off: mm > 90"},
        {"no fix, quality 90", 0, 90, false, Modes::kCarPark, nullptr},
        {"a fix, quality 81", 1, 81, false, Modes::kOnRoad, "carpark off: gnss fix, mm > 80"},
        {"a fix, quality 80", 1, 80, false, Modes::kCarPark, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Here the mode is set by hand with an area value of 0, so the end of the car park rests
        // on the match and not on leaving an area.
        rig.modes.setMode(Modes::kCarPark, "");
        rig.facts.best(c.quality, c.parking);
        Values values;
        values.onRoad = 0.8;
        values.gpsFix = c.gpsFix;
        values.plus = 1.0;
        values.carpark = 1.0;
        rig.states.loadState(values.state());
        rig.states.update(0.8, 0.0, 0.0, 0.0);
        rig.states.evaluateOffRoad(0.0);
        EXPECT_EQ(rig.modes.getMode(), c.mode);
        // With a fix the distance with GNSS restarts either way, and a match
        // on a link that is no parking link leaves the car park.
        EXPECT_EQ(rig.states.getGpsDistancePlus().getValue(), c.mode == Modes::kOnRoad || c.gpsFix > 0 ? 0.0 : 1.0);
        // The value and the mode can part: with a fix and quality 80 the value drops to 0 while
        // the mode stays car park, and without a fix at quality 91 the mode turns on road while
        // the value stays 1.
        EXPECT_EQ(rig.states.getInsideCarpark().getValue(), c.gpsFix > 0 ? 0.0 : 1.0);
    }
}

TEST_F(StateManagerTest, ThirtyKilometresAnHourBlocksTheSlowRulesAndKeepsTheCarPark) {
    struct Case {
        double speed;
        double insideCarpark;
    };
    // Just above 30 the inside value is cleared at once, even off road and without a fix; at
    // exactly 30 it is kept.
    for (const Case& c : std::vector<Case>{{30.0, 1.0}, {30.1, 0.0}}) {
        SCOPED_TRACE(c.speed);
        Rig rig;
        rig.modes.setMode(Modes::kCarPark, "");
        rig.facts.drive(100.0, c.speed);
        Values values;
        values.carpark = 1.0;
        rig.states.loadState(values.state());
        rig.states.update(0.0, 1.0, 1.0, 0.0);
        rig.states.evaluateOffRoad(0.9);
        EXPECT_EQ(rig.states.getInsideCarpark().getValue(), c.insideCarpark);
    }

    struct Slow {
        double speed;
        bool ramp;
        bool parking;
        unsigned from;
        unsigned mode;
    };
    // The entry rules need a speed below 30. Together with the loop above, exactly 30 is neutral:
    // it starts no car park and does not clear the value of one. At 29.9 a ramp is needed off
    // road, or a parking link on road.
    const std::vector<Slow> slow = {
        {29.9, true, false, Modes::kOffRoad, Modes::kCarPark},  {30.0, true, false, Modes::kOffRoad, Modes::kOffRoad},
        {29.9, false, false, Modes::kOffRoad, Modes::kOffRoad}, {29.9, false, true, Modes::kOnRoad, Modes::kCarPark},
        {30.0, false, true, Modes::kOnRoad, Modes::kOnRoad},
    };
    for (const Slow& s : slow) {
        SCOPED_TRACE(s.speed);
        SCOPED_TRACE(Modes::modeName(s.from));
        Rig rig;
        rig.modes.setMode(s.from, "");
        rig.facts.drive(600.0, s.speed);
        rig.facts.best(70, s.parking);
        // The ramp has its own update because it is not among the stored values, so loadState
        // could not set it.
        rig.states.updateRamp(s.ramp ? 1.0 : 0.0, kAll);
        rig.states.update(0.0, 1.0, 1.0, 0.0);
        // From on road the off-road value is 0, since more than 0.5 would end the road by another
        // rule; from off road it is 0.9, well above what turning on road allows.
        rig.states.evaluateOffRoad(s.from == Modes::kOnRoad ? 0.0 : 0.9);
        EXPECT_EQ(rig.modes.getMode(), s.mode);
        if (s.mode == Modes::kCarPark) {
            EXPECT_EQ(rig.states.getInsideCarpark().getValue(), 1.0);
        }
    }
    EXPECT_EQ(m_Recorder->countStartingWith(kModeLog, ze::base::log::kLevelDebug,
                                            "[0.0m] MM_OffRoad[0.0m/0.0m] -> "
                                            "MM_CarPark carpark on: no gnss, speed "
                                            "< 30, ramp, offroad < 100"),
              1);
    EXPECT_EQ(m_Recorder->countStartingWith(kModeLog, ze::base::log::kLevelDebug,
                                            "[0.0m] MM_OnRoad[0.0m/0.0m] -> MM_CarPark carpark on: no gnss, speed < "
                                            "30, parking link"),
              1);
}

TEST_F(StateManagerTest, TheFixValueFollowsValid3dFixesAndTheDistancesWithAndWithoutIt) {
    struct Case {
        const char* name;
        bool valid;
        Sensors::GpsBase::FixType type;
        bool cn0;
        double gpsFix;
    };
    const std::vector<Case> cases = {
        {"valid 3D with good C/N0", true, Sensors::GpsBase::FIX_TYPE_3D, true, 1},
        {"2D", true, Sensors::GpsBase::FIX_TYPE_2D, true, 0},
        {"poor C/N0", true, Sensors::GpsBase::FIX_TYPE_3D, false, 0},
        {"not valid", false, Sensors::GpsBase::FIX_TYPE_3D, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.modes.setMode(Modes::kOnRoad, "");
        rig.facts.fix(0.0, c.valid, c.type, c.cn0);
        rig.facts.drive(100.0, 50.0, 10.0);
        Values values;
        values.onRoad = 0.9;
        // The value starts at the opposite of what is expected, so each case proves a real move:
        // up from 0 to 1 for the good fix, down from 1 to 0 for the three others.
        values.gpsFix = 1.0 - c.gpsFix;
        rig.states.loadState(values.state());
        // With 10 m driven, a window of 10 is filled completely, while a window of 50 moves by a
        // fifth, giving 10 / 50 = 0.2.
        rig.states.update(0.9, 0.0, 0.0, 10.0);
        rig.states.evaluateOffRoad(0.0);
        EXPECT_EQ(rig.states.getGpsFixThreshold().getValue(), c.gpsFix);  // window 10: 10 m replace it
        // On road with a fix 10 m count for the distance with GNSS (window 50).
        EXPECT_NEAR(rig.states.getGpsDistancePlus().getValue(), c.gpsFix > 0 ? 0.2 : 0.0, 1e-9);
    }

    // Off road without a fix, for the distance without (window 100).
    m_Facts.drive(100.0, 50.0, 10.0);
    m_States.update(0.0, 1.0, 1.0, 10.0);
    m_States.evaluateOffRoad(0.9);
    // The window of 100 makes 10 m count as 10 / 100 = 0.1. Without a fix the distance with GNSS
    // must not grow.
    EXPECT_NEAR(m_States.getGpsDistanceMinus().getValue(), 0.1, 1e-9);
    EXPECT_EQ(m_States.getGpsDistancePlus().getValue(), 0.0);
}

TEST_F(StateManagerTest, TheLinkMatchCombinesTheMismatchesByItsFlags) {
    struct Case {
        double heading;
        double distance;
        bool headingFlag;
        bool distanceFlag;
        double offRoad;
    };
    // With one flag set, its own mismatch is the result; with neither, 0.6 and 0.2 give 0.2. With
    // both it is no plain minimum or maximum: 0.4 and 0.45 give the smaller, 0.2 and 0.6 the
    // larger.
    const std::vector<Case> cases = {
        {0.6, 0.2, true, false, 0.6}, {0.6, 0.2, false, false, 0.2}, {0.6, 0.2, false, true, 0.2},
        {0.4, 0.6, false, true, 0.6}, {0.4, 0.45, true, true, 0.4},  {0.2, 0.6, true, true, 0.6},
    };
    for (const Case& c : cases) {
        // The unlimited distance makes the inputs count in full, so no case carries a remainder of
        // the one before. The call also permits the evaluation that follows.
        m_States.update(0.0, c.heading, c.distance, kAll);
        const FuzzyValue offRoad = m_States.evaluateLinkMatch(c.headingFlag, c.distanceFlag);
        EXPECT_NEAR(offRoad.getValue(), c.offRoad, 1e-9)
            << c.heading << " " << c.distance << " " << c.headingFlag << c.distanceFlag;
        EXPECT_EQ(offRoad.getWindow(), 1.0);
    }
}

TEST(StateManagerDeathTest, AnEvaluationNeedsAnUpdateBeforeIt) {
    // In this style the child process starts the test program afresh for the dying statement
    // instead of going on from a plain fork, which is sounder when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Rig rig;
    // The reporter is taken away inside the dying statement, so this happens in the child and the
    // parent keeps its own.
    EXPECT_DEATH(
        {
            ze::base::basics::setFatalReporter(nullptr);
            rig.states.evaluateOffRoad(0.0);
        },
        "expression: m_UpdateFlag ");
    rig.states.update(0.0, 1.0, 1.0, 1.0);
    // This evaluation uses up the update, so the same call once more must die. One update serves
    // exactly one evaluation.
    rig.states.evaluateLinkMatch(false, false);
    EXPECT_DEATH(
        {
            ze::base::basics::setFatalReporter(nullptr);
            rig.states.evaluateLinkMatch(false, false);
        },
        "expression: m_UpdateFlag ");
}

TEST_F(StateManagerTest, TheValuesAreStoredAndRestoredHeldInZeroToOne) {
    // 1.7 and -0.5 lie outside the range and must come back as 1 and 0. The other values are
    // binary fractions that float holds exactly, so they can be compared without a tolerance.
    Values values;
    values.onRoad = 1.7;
    values.heading = -0.5;
    values.distance = 0.25;
    values.gpsFix = 0.5;
    values.plus = 0.125;
    values.minus = 0.75;
    values.area = 0.375;
    values.carpark = 0.625;
    Positioning::MapMatchState stored = values.state();
    stored.set_mode_distance(42.0f);
    // The stored mode distance is added to what the current mode has already driven and does not
    // replace it: 8 + 42 = 50.
    m_Modes.addDistance(8.0);
    // Set before loading, to show at the end that neither the good nor the broken state touches
    // the ramp.
    m_States.updateRamp(1.0, kAll);
    m_States.loadState(stored);
    EXPECT_EQ(m_States.getOnRoad().getValue(), 1.0);
    EXPECT_EQ(m_States.getBestLinkHeading().getValue(), 0.0);
    EXPECT_EQ(m_Modes.getModeDistance(Modes::kOffRoad), 50.0);

    Positioning::MapMatchState state;
    m_States.getState(state);
    EXPECT_EQ(state.on_road(), 1.0f);
    EXPECT_EQ(state.best_link_heading(), 0.0f);
    EXPECT_EQ(state.best_link_distance(), 0.25f);
    EXPECT_EQ(state.gps_fix_threshold(), 0.5f);
    EXPECT_EQ(state.gps_distance_plus(), 0.125f);
    EXPECT_EQ(state.gps_distance_minus(), 0.75f);
    EXPECT_EQ(state.inside_carpark_area(), 0.375f);
    EXPECT_EQ(state.inside_carpark(), 0.625f);
    EXPECT_EQ(state.mode_distance(), 50.0f);

    // A stored value that is not a number is refused; the value stays.
    Positioning::MapMatchState broken;
    broken.set_on_road(std::numeric_limits<float>::quiet_NaN());
    // An infinite distance must be refused too, or the 50 m already held would be lost for good.
    broken.set_mode_distance(std::numeric_limits<float>::infinity());
    m_States.loadState(broken);
    EXPECT_EQ(m_States.getOnRoad().getValue(), 1.0);
    EXPECT_EQ(m_Modes.getModeDistance(Modes::kOffRoad), 50.0);
    EXPECT_EQ(m_States.getRamp().getValue(), 1.0);  // not part of the state
}

TEST_F(StateManagerTest, EveryEvaluationSumsTheValuesUpAtVerbose) {
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kStateLog + " = 0xd1f"));
    m_Facts.m_InStep = false;  // outside a step the rules read an empty result
    m_States.update(0.0, 1.0, 1.0, 0.0);
    m_States.evaluateOffRoad(0.9);
    // One evaluation writes exactly one summary line, which starts with the name of the mode.
    EXPECT_EQ(m_Recorder->countStartingWith(kStateLog, ze::base::log::kLevelVerbose, "MM_"), 1);
    // Each value appears as a word with its number, 0.00 as IMPO and 0.90 as PLAU. The whole text
    // is compared, so a changed order, name or number of decimals fails here.
    EXPECT_EQ(m_Recorder->count(kStateLog, ze::base::log::kLevelVerbose,
                                "MM_OffRoad=0.0m OnRoad:=IMPO(0.00) offroad:=PLAU(0.90) GpsFixThreshold:=IMPO(0.00) "
                                "GpsDistancePlus:=IMPO(0.00) GpsDistanceMinus:=IMPO(0.00) "
                                "InsideCarparkArea:=IMPO(0.00) Ramp:=IMPO(0.00)"),
              1);
}

}  // namespace
