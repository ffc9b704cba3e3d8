#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeadReckoning/ExternalDeadReckoning.h"
#include "DeadReckoning/GnssRestartRules.h"
#include "geo/Angles.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::funit::positioning::ExternalDeadReckoning;
using ze::test::CalibrationProbe;
using ze::test::GnssFix;

namespace {

const std::string kLog = "ze::funit::positioning::DeadReckoningBase";
constexpr double kLongitude = 10.0;
constexpr double kLatitude = 50.0;

// metres north and east of the start.
ze::nav::geo::Wgs84 offset(double north, double east = 0.0) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(east, north);
    return p;
}

GnssFix fixAt(uint32_t ms, const ze::nav::geo::Wgs84& p) {
    GnssFix fix(ms);
    fix.at(p.m_Longitude, p.m_Latitude);
    return fix;
}

class GnssTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Engine = makeEngine();
    }

    // Initialised at the start, heading 90 degrees.
    std::unique_ptr<CalibrationProbe> makeEngine(bool initialized = true) {
        auto engine = std::make_unique<CalibrationProbe>();
        Positioning::Calibration calibration;
        engine->getDefaultCalibration(calibration);
        engine->start(ze::test::engineState(*engine, calibration, initialized ? kLongitude : 0.0,
                                            initialized ? kLatitude : 0.0, 90.0f, initialized),
                      false);
        return engine;
    }

    int count(int level, const std::string& text) const { return m_Recorder->count(kLog, level, text); }
    int debugs(const std::string& text) const { return count(ze::base::log::kLevelDebug, text); }
    int warnings(const std::string& text) const { return count(ze::base::log::kLevelWarn, text); }
    int warningsStartingWith(const std::string& prefix) const {
        return m_Recorder->countStartingWith(kLog, ze::base::log::kLevelWarn, prefix);
    }
    int debugsStartingWith(const std::string& prefix) const {
        return m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, prefix);
    }

    static void give(CalibrationProbe& engine, const Sensors::Gps& fix) {
        Sensors::Gps sample = fix;
        engine.setGps(sample);
    }
    // Whether the engine went beyond the interval checks with the fix: every
    // such fix leaves one measurement record at least.
    static bool used(CalibrationProbe& engine, const Sensors::Gps& fix) {
        const int before = engine.calibration().m_Current.kalman_measurements_size();
        give(engine, fix);
        return engine.calibration().m_Current.kalman_measurements_size() > before;
    }

    std::unique_ptr<CalibrationProbe> m_Engine;
};

}  // namespace

// ------------------------------------------------------------ intake

// The interval to the previous sample decides; a discarded sample still
// becomes the reference for the next one.
TEST_F(GnssTest, IntervalLimits) {
    struct Case {
        const char* m_Name;
        int64_t m_Offset;  // ms after the reference fix at 10 s
        bool m_Used;
    };
    const Case cases[] = {
        {"5.0 s", 5000, true},
        {"5.001 s", 5001, false},
        {"backwards", -1000, false},
        {"same time", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        auto engine = makeEngine();
        const int before = warningsStartingWith("discard GPS: ");
        EXPECT_FALSE(used(*engine, fixAt(10000, offset(0))));  // 10 s after time 0
        const uint32_t second = static_cast<uint32_t>(10000 + c.m_Offset);
        EXPECT_EQ(used(*engine, fixAt(second, offset(0))), c.m_Used);
        EXPECT_EQ(warningsStartingWith("discard GPS: ") - before, c.m_Used ? 1 : 2);
        EXPECT_TRUE(used(*engine, fixAt(second + 1000, offset(0))));
    }
    EXPECT_EQ(warnings("discard GPS: 5.001000>5"), 1);
    EXPECT_EQ(warnings("discard GPS: 0.000000<=0"), 1);
    EXPECT_EQ(warningsStartingWith("discard GPS: 4294966."), 1);
}

// A fix at -450 m or below is no usable 3D fix: it initialises nothing.
TEST_F(GnssTest, AltitudeLimitOfTheFirstFix) {
    struct Case {
        float m_Altitude;
        int m_Status;
    };
    for (const Case& c : {Case{-450.0f, 0}, Case{-449.9f, 1}, Case{-1e30f, 0}}) {
        SCOPED_TRACE(c.m_Altitude);
        auto engine = makeEngine(false);
        Sensors::Gps fix = GnssFix(1000).at(kLongitude, kLatitude, c.m_Altitude).heading(45.0f);
        give(*engine, fix);
        EXPECT_EQ(engine->getStatus(), c.m_Status);
        if (c.m_Status == 1) {
            EXPECT_DOUBLE_EQ(engine->getCurrentPosition().m_Latitude, kLatitude);
            EXPECT_NEAR(engine->getHeading(), 45.0 * ze::nav::geo::kDegToRad, 1e-9);
        }
    }
    EXPECT_EQ(debugs("DeadReckoning status INITIALIZED"), 1);
}

// Position, speed and heading that are not finite numbers in range never
// reach the estimators.
TEST_F(GnssTest, NonFiniteFixesAreDiscarded) {
    const double nan = std::nan("");
    const auto withLatitude = [](double latitude) { return GnssFix(1000).at(kLongitude, latitude).fix(); };
    std::vector<Sensors::Gps> bad = {withLatitude(nan), withLatitude(90.5), withLatitude(-1e300),
                                     GnssFix(1000).at(181.0, kLatitude).fix(),
                                     GnssFix(1000).at(kLongitude, kLatitude, std::nanf("")).fix(),
                                     GnssFix(1000).at(kLongitude, kLatitude).speed(INFINITY).fix(),
                                     GnssFix(1000).at(kLongitude, kLatitude).heading(-INFINITY).fix()};
    Sensors::Gps badMatch = GnssFix(1000).at(kLongitude, kLatitude);
    badMatch.mutable_gps_appraise()->add_match_position()->mutable_position()->set_latitude(nan);
    bad.push_back(badMatch);
    auto engine = makeEngine(false);
    for (const Sensors::Gps& fix : bad) {
        EXPECT_FALSE(used(*engine, fix));
    }
    EXPECT_EQ(count(ze::base::log::kLevelError, "discard GPS: position, speed or heading not valid"),
              static_cast<int>(bad.size()));
    EXPECT_EQ(engine->getStatus(), 0);
    EXPECT_EQ(engine->sensors().m_LastGnssTime, 0u);
}

// 8001 ms after the last 3D fix the time-out is logged, once; the next 3D
// fix clears it.
TEST_F(GnssTest, FixTimeout) {
    const auto twoD = [](uint32_t ms) { return fixAt(ms, offset(0)).twoD().fix(); };
    give(*m_Engine, fixAt(1000, offset(0)).speed(30.0f));
    for (uint32_t ms : {5000u, 9000u}) {
        give(*m_Engine, twoD(ms));
    }
    EXPECT_EQ(debugs("GPS fix timeout detected"), 0);
    give(*m_Engine, twoD(9001));
    give(*m_Engine, twoD(10000));
    EXPECT_EQ(debugs("GPS fix timeout detected"), 1);
    give(*m_Engine, fixAt(11000, offset(0)));
    give(*m_Engine, twoD(15000));
    give(*m_Engine, twoD(19000));
    EXPECT_EQ(debugs("GPS fix timeout detected"), 1);
    give(*m_Engine, twoD(19001));
    EXPECT_EQ(debugs("GPS fix timeout detected"), 2);
}

// ------------------------------------------------------------ appraisal

// The residual audit takes the largest magnitude of the used satellites,
// whole metres: 80 m passes, 81 m fails at once while the audit was good.
TEST_F(GnssTest, ResidualAudit) {
    struct Case {
        int32_t m_Residual;  // cm
        bool m_Ok;
    };
    for (const Case& c : {Case{8099, true}, Case{8100, false}, Case{-8100, false}, Case{-8099, true},
                          Case{INT32_MIN, false}}) {
        SCOPED_TRACE(c.m_Residual);
        auto engine = makeEngine();
        Sensors::Gps fix = fixAt(1000, offset(0)).satellite(40, 0, 42).satellite(30, 90, 40);
        fix.mutable_gps_satellites()->mutable_sat_info(1)->set_residual(c.m_Residual);
        engine->setGps(fix);
        EXPECT_EQ(fix.gps_appraise().res_ok(), c.m_Ok);
        EXPECT_EQ(fix.gps_appraise().valid(), c.m_Ok);
        EXPECT_FLOAT_EQ(fix.gps_appraise().snr_average(), 41.0f);
    }
}

// Below the threshold the C/N0 audit is good only when the map matcher
// vouches for the fix with one match position of 95 % or more.
TEST_F(GnssTest, Cn0AuditWithMatchPositions) {
    struct Case {
        std::vector<float> m_Qualities;
        bool m_Ok;
    };
    const Case cases[] = {{{}, false}, {{95.0f}, true}, {{94.9f}, false}, {{95.0f, 95.0f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Qualities.size());
        auto engine = makeEngine();
        engine->calibration().m_Current.set_gps_cno_threshold(40);
        Sensors::Gps fix = fixAt(1000, offset(0)).satellite(40, 0, 30);
        for (float quality : c.m_Qualities) {
            Sensors::GpsAppraise::MatchPosition& match = *fix.mutable_gps_appraise()->add_match_position();
            match.set_quality(quality);
            match.mutable_position()->set_longitude(kLongitude);
            match.mutable_position()->set_latitude(kLatitude);
        }
        engine->setGps(fix);
        EXPECT_EQ(fix.gps_appraise().cn0_ok(), c.m_Ok);
    }
}

// The heading stability drops to 0 on one unstable heading and climbs by
// at most 7/20 of the way per fix; reversing, the course is audited
// turned by 180 degrees.
TEST_F(GnssTest, HeadingStability) {
    const float headings[] = {90.0f, 90.0f, 91.0f, 101.0f, 101.0f};
    const double expected[] = {0.0, 0.35, 0.35 + 0.65 * 0.35, 0.0, 0.35};
    for (int k = 0; k < 5; ++k) {
        give(*m_Engine, fixAt(1000 + 1000 * k, offset(0, 10.0 * k)).speed(36.0f).heading(headings[k]));
        EXPECT_NEAR(m_Engine->appraisal().m_HeadingStability.getValue(), expected[k], 1e-9) << k;
    }
    m_Engine->motion().m_Forward = false;
    give(*m_Engine, fixAt(6000, offset(0, 50.0)).speed(36.0f).heading(10.0f));
    EXPECT_DOUBLE_EQ(m_Engine->appraisal().m_LastGnssHeading, 190.0);
}

// While the appraisal is relaxed every fix counts as valid; a fix without
// a 3D or 2D solution runs no audit, and a good C/N0 verdict falls to 0.5.
TEST_F(GnssTest, RelaxedAppraisalAndNoFix) {
    Sensors::Gps fix = fixAt(1000, offset(0)).satellite(40, 0, 42);
    fix.mutable_gps_satellites()->mutable_sat_info(0)->set_residual(9000);
    m_Engine->setReduceGpsAppraise(100.0);
    m_Engine->setGps(fix);
    EXPECT_FALSE(fix.gps_appraise().res_ok());
    EXPECT_TRUE(fix.gps_appraise().valid());

    Sensors::Gps none = GnssFix(2000).type(Sensors::GpsBase::FIX_TYPE_NO_FIX);
    ASSERT_TRUE(m_Engine->appraisal().m_Cn0.isTrue());
    m_Engine->setGps(none);
    EXPECT_DOUBLE_EQ(m_Engine->appraisal().m_Cn0.getValue(), 0.5);
    EXPECT_FALSE(none.gps_appraise().cn0_ok());
    EXPECT_EQ(debugs("GPS CN0 disabled [2.0s 0.0m]"), 1);
}

// An altitude step larger than the distance driven (noise at low speed)
// gives the steepest pitch, not a NaN that the pitch history would drop.
TEST_F(GnssTest, GnssPitchOfAnAltitudeJump) {
    uint32_t pulses = 0;
    for (uint32_t ms = 100; ms <= 2000; ms += 100) {
        pulses += 25;  // 36 km/h
        m_Engine->setOdometer(ze::test::odometerSample(ms, pulses));
        m_Engine->timeUpdate(ms);
    }
    give(*m_Engine, GnssFix(1000).at(kLongitude, kLatitude, 100.0f).speed(3.6f));
    give(*m_Engine, GnssFix(2000).at(kLongitude, kLatitude, 150.0f).speed(3.6f));
    EXPECT_GT(m_Engine->appraisal().m_PitchHistory.getValue(), 3.0);
    EXPECT_TRUE(std::isfinite(m_Engine->appraisal().m_Pitch.getValue()));
    EXPECT_LT(m_Engine->appraisal().m_Pitch.getValue(), 1.0);
}

// Whether a fix may correct the filter: a usable appraisal, a dilution of
// precision below 5, and, on a road, no fix on the other side of it than
// the matched position.
TEST_F(GnssTest, UsableFlag) {
    struct Case {
        const char* m_Name;
        float m_Pdop;
        double m_MatchNorth;  // metres; 0: no match
        bool m_Usable;
    };
    const Case cases[] = {
        {"good", 1.0f, 0.0, true},
        {"pdop 4.99", 4.99f, 0.0, true},
        {"pdop 5", 5.0f, 0.0, false},
        {"road on the fix's side", 1.0f, 2.0, true},
        {"road on the other side", 1.0f, -2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        auto engine = makeEngine();
        engine->appraisal().m_HeadingStabilityMiddle.update(1.0, ze::funit::positioning::FuzzyValue::kUnlimited);
        engine->appraisal().m_HeadingCoherentStabilityLoose.update(1.0, ze::funit::positioning::FuzzyValue::kUnlimited);
        if (c.m_MatchNorth != 0.0) {
            Positioning::MapMatched matched;
            matched.mutable_header()->set_status(Base::STATUS_VALID);
            matched.set_match_mode(Positioning::MATCH_MODE_ON_ROAD);
            const ze::nav::geo::Wgs84 road = offset(c.m_MatchNorth);
            matched.mutable_position()->set_longitude(road.m_Longitude);
            matched.mutable_position()->set_latitude(road.m_Latitude);
            engine->setMapMatched(matched);
        }
        // 5 m left of the engine heading east.
        Sensors::Gps fix = fixAt(1000, offset(5.0)).heading(90.0f);
        fix.mutable_gps_quality()->set_pdop(c.m_Pdop);
        engine->setGps(fix);
        EXPECT_EQ(engine->getUpdateEvaluator().isLastUsable(), c.m_Usable);
    }
}

// ------------------------------------------------------------ restart decision

TEST(GnssRestartRules, Thresholds) {
    using ze::funit::positioning::isGnssSpeedAgreeing;
    using ze::funit::positioning::isUrgentDeviation;
    EXPECT_FALSE(isUrgentDeviation(2000.0));
    EXPECT_TRUE(isUrgentDeviation(2000.001));

    // The tolerance as it stands: everything up to 50 km/h, then
    // |10 - (v - 50) x 0.1|, closed at 150 km/h, open again above.
    struct Speeds {
        double m_Mean;
        double m_Gnss;
        bool m_Agrees;
    };
    const Speeds speeds[] = {{40.0, 0.0, true},    {40.0, 300.0, true},  {50.0, 0.0, true},   {60.0, 68.9, true},
                             {60.0, 51.1, true},   {60.0, 69.0, false}, {120.0, 117.1, true}, {120.0, 117.0, false},
                             {150.0, 150.0, false}, {200.0, 195.1, true}, {200.0, 195.0, false}};
    for (const Speeds& s : speeds) {
        EXPECT_EQ(isGnssSpeedAgreeing(s.m_Mean, s.m_Gnss), s.m_Agrees) << s.m_Mean << " " << s.m_Gnss;
    }
}

TEST_F(GnssTest, HeadingAndDistanceTest) {
    struct Case {
        double m_Distance;
        double m_Heading;
        bool m_Reduced;
        bool m_Passes;
    };
    const Case cases[] = {{200.0, 29.0, false, true},  {201.0, 29.0, false, false}, {200.0, -29.0, false, true},
                          {10.0, 134.9, false, true},  {10.0, 135.0, false, false}, {50.0, 24.9, true, true},
                          {50.1, 24.9, true, false},   {10.0, 25.0, true, false}};
    for (const Case& c : cases) {
        auto engine = makeEngine();
        if (c.m_Reduced) {
            engine->setReduceGpsAppraise(100.0);
        }
        EXPECT_EQ(engine->isPlausibleDeviation(c.m_Distance, c.m_Heading), c.m_Passes)
            << c.m_Distance << " " << c.m_Heading << " " << c.m_Reduced;
    }
    using ze::funit::positioning::passesLooseDeviation;
    EXPECT_TRUE(passesLooseDeviation(30.0, 19.9, false));
    EXPECT_FALSE(passesLooseDeviation(30.0, 20.0, false));
    EXPECT_FALSE(passesLooseDeviation(5.0, 45.0, false));
    EXPECT_TRUE(passesLooseDeviation(50.0, 24.9, true));
}

// Beyond 2000 m the engine restarts from the fix at once, heading and all,
// whatever the appraisal says; the ordinary request stays until a good fix.
TEST_F(GnssTest, UrgentRestart) {
    struct Case {
        double m_North;
        bool m_Urgent;
    };
    for (const Case& c : {Case{1999.5, false}, Case{2000.5, true}}) {
        SCOPED_TRACE(c.m_North);
        auto engine = makeEngine();
        const ze::nav::geo::Wgs84 jump = offset(c.m_North);
        give(*engine, fixAt(1000, jump).heading(180.0f));
        EXPECT_EQ(engine->restart().m_ResetRequested, c.m_Urgent);
        EXPECT_FALSE(engine->restart().m_UrgentResetRequested);
        EXPECT_NEAR(engine->getCurrentPosition().distance(jump), c.m_Urgent ? 0.0 : c.m_North, 1e-6);
        EXPECT_NEAR(engine->getHeading(), (c.m_Urgent ? 180.0 : 90.0) * ze::nav::geo::kDegToRad, 1e-9);
    }
    EXPECT_EQ(warningsStartingWith("Request urgent DR restart, deviation: 2000.5"), 1);
    EXPECT_EQ(warningsStartingWith("Request urgent DR restart"), 1);
}

// The candidate named by value_8 vetoes a restart when it is good and lies
// at the dead-reckoned position, for deviations strictly between 5 and
// 50 m; otherwise only its lateral tests can.
TEST_F(GnssTest, MapVeto) {
    Positioning::MapMatched matched;
    matched.mutable_header()->set_status(Base::STATUS_VALID);
    Positioning::LinkPosition& candidate = *matched.add_link_positions();
    candidate.set_quality(95.0f);
    candidate.mutable_position()->set_longitude(kLongitude);
    candidate.mutable_position()->set_latitude(kLatitude);
    candidate.set_heading_difference(60.0f);  // no lateral tests
    m_Engine->setMapMatched(matched);
    const ze::nav::geo::Wgs84 fix = offset(20.0);
    struct Case {
        double m_Deviation;
        bool m_Veto;
    };
    for (const Case& c : {Case{5.0, false}, Case{5.01, true}, Case{49.99, true}, Case{50.0, false}}) {
        EXPECT_EQ(m_Engine->isVetoedByMap(c.m_Deviation, fix), c.m_Veto) << c.m_Deviation;
    }
    Positioning::MapMatched changed = matched;
    changed.mutable_link_positions(0)->set_quality(90.0f);
    m_Engine->setMapMatched(changed);
    EXPECT_FALSE(m_Engine->isVetoedByMap(20.0, fix));
    for (int32_t index : {1, -1}) {
        changed = matched;
        changed.set_value_8(index);
        m_Engine->setMapMatched(changed);
        EXPECT_FALSE(m_Engine->isVetoedByMap(20.0, fix)) << index;
    }
    changed = matched;
    changed.mutable_header()->set_status(Base::STATUS_HOST_2);
    m_Engine->setMapMatched(changed);
    EXPECT_FALSE(m_Engine->isVetoedByMap(20.0, fix));
}

namespace {

// A fuzzy value that is true from now on.
void makeTrue(ze::funit::positioning::FuzzyValue& value) {
    value.update(1.0, ze::funit::positioning::FuzzyValue::kUnlimited);
}

// A valid 3D fix of the GNSS heading at p, as the decision sees it.
Sensors::Gps appraisedFix(const ze::nav::geo::Wgs84& p, double gnssHeading, CalibrationProbe& engine) {
    engine.appraisal().m_LastGnssHeading = gnssHeading;
    return fixAt(1000, p).heading(static_cast<float>(gnssHeading)).appraise(true);
}

}  // namespace

// The heading case (stable GNSS heading, good C/N0, agreeing speeds, the
// heading-and-distance test failed: here a GNSS heading opposite to the
// engine's, 20 m away) restarts, unless the map vetoes it: a good
// candidate at the dead-reckoned position.
TEST_F(GnssTest, HeadingCaseRestartsUnlessTheMapVetoes) {
    struct Case {
        float m_CandidateQuality;
        bool m_Restart;
        const char* m_Warning;
    };
    for (const Case& c : {Case{95.0f, false, "Skip Request DR restart, deviation: 20."},
                          Case{90.0f, true, "Request DR restart, deviation: 20."}}) {
        SCOPED_TRACE(c.m_Warning);
        const int before = warningsStartingWith(c.m_Warning);
        auto engine = makeEngine();
        makeTrue(engine->appraisal().m_HeadingStability);
        makeTrue(engine->appraisal().m_Cn0);
        makeTrue(engine->restart().m_GnssSpeedDiffCount);
        Positioning::MapMatched matched;
        matched.mutable_header()->set_status(Base::STATUS_VALID);
        Positioning::LinkPosition& candidate = *matched.add_link_positions();
        candidate.set_quality(c.m_CandidateQuality);
        candidate.mutable_position()->set_longitude(kLongitude);
        candidate.mutable_position()->set_latitude(kLatitude);
        candidate.set_heading_difference(60.0f);  // no lateral tests
        engine->setMapMatched(matched);
        const Sensors::Gps fix = appraisedFix(offset(20.0), 270.0, *engine);
        ASSERT_FALSE(engine->isPlausibleDeviation(20.0, 180.0));
        engine->decideRestart(fix, false);
        EXPECT_EQ(engine->restart().m_ResetRequested, c.m_Restart);
        EXPECT_EQ(warningsStartingWith(c.m_Warning) - before, 1);
    }
}

// The distance case (no stable GNSS heading) restarts from a deviation of
// the radius on: a fresh error circle has no estimate, so the radius is
// its 1000 m. Deviations of exactly 1000 m and the largest one below, on a
// meridian at the equator, where a step of the latitude is fine enough to
// give them.
TEST_F(GnssTest, DistanceCaseRestartsFromTheRadiusOn) {
    const ze::nav::geo::Wgs84 start = ze::test::at(kLongitude, 0.0);
    const auto fixNorth = [&](double latitude) {
        ze::nav::geo::Wgs84 p = start;
        p.m_Latitude = latitude;
        return p;
    };
    const auto deviation = [&](double latitude) { return fixNorth(latitude).distance(start); };
    double atRadius = 1000.0 / start.getRadius() * ze::nav::geo::kRadToDeg;
    for (int step = 0; step < 64 && deviation(atRadius) != 1000.0; ++step) {
        atRadius = std::nextafter(atRadius, deviation(atRadius) < 1000.0 ? 1.0 : 0.0);
    }
    ASSERT_EQ(deviation(atRadius), 1000.0);
    const double below = std::nextafter(atRadius, 0.0);
    ASSERT_LT(deviation(below), 1000.0);
    struct Case {
        double m_Latitude;
        bool m_Restart;
    };
    for (const Case& c : {Case{atRadius, true}, Case{below, false}}) {
        SCOPED_TRACE(deviation(c.m_Latitude));
        auto engine = makeEngine();
        engine->motion().m_Position = start;
        makeTrue(engine->restart().m_GnssSpeedDiffCount);
        ASSERT_EQ(engine->gnss().m_ErrorCircle.getRadius(), 1000.0);
        ASSERT_FALSE(engine->appraisal().m_HeadingStability.isTrue());
        engine->decideRestart(appraisedFix(fixNorth(c.m_Latitude), 90.0, *engine), false);
        EXPECT_EQ(engine->restart().m_ResetRequested, c.m_Restart);
    }
    EXPECT_EQ(warningsStartingWith("Request DR restart distance Condition, deviation: 1000.000000m"), 1);
}

TEST(GnssRestartRules, LateralVeto) {
    using ze::funit::positioning::isLateralVeto;
    struct Case {
        double m_Engine;  // lateral offset of the dead-reckoned position, m
        double m_Fix;
        double m_Deviation;
        bool m_Veto;
    };
    const Case cases[] = {
        {2.0, 11.0, 100.0, true},   // on the road, the fix far off it
        {2.0, 10.0, 100.0, false},  // not five times as far
        {10.0, 60.0, 100.0, false},
        {-12.0, 13.0, 30.0, true},  // either side, close to each other across it
        {-12.0, 13.0, 50.0, false},
        {-12.0, 10.0, 30.0, false},
        {-30.0, 40.0, 30.0, false},
        {12.0, 13.0, 30.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLateralVeto(c.m_Engine, c.m_Fix, c.m_Deviation), c.m_Veto)
            << c.m_Engine << " " << c.m_Fix << " " << c.m_Deviation;
    }
}

// ------------------------------------------------------------ fast fade-in

// Each engine counts its own fade-in: a second engine is not advanced by
// the first one's fixes.
TEST_F(GnssTest, FastFadeInCountsPerEngine) {
    auto other = makeEngine();
    const ze::nav::geo::Wgs84 road = offset(30.0);
    const auto matchedFix = [&road](uint32_t ms) {
        Sensors::Gps fix = fixAt(ms, offset(0)).twoD().heading(180.0f);
        Sensors::GpsAppraise::MatchPosition& match = *fix.mutable_gps_appraise()->add_match_position();
        match.set_quality(95.0f);
        match.mutable_position()->set_longitude(road.m_Longitude);
        match.mutable_position()->set_latitude(road.m_Latitude);
        return fix;
    };
    for (CalibrationProbe* engine : {m_Engine.get(), other.get()}) {
        engine->gnss().m_FastFadeIn = true;
        engine->motion().m_Result.set_speed(20.0f);
    }
    for (uint32_t k = 1; k <= 3; ++k) {
        give(*m_Engine, matchedFix(1000 * k));
    }
    give(*other, matchedFix(1000));
    EXPECT_GT(m_Engine->getCurrentPosition().distance(road), 29.0);
    give(*m_Engine, matchedFix(4000));  // the fourth valid one in a row
    EXPECT_LT(m_Engine->getCurrentPosition().distance(road), 1e-6);
    EXPECT_NEAR(m_Engine->getHeading(), 180.0 * 0.01745329238474369, 1e-6);
    EXPECT_FALSE(m_Engine->gnss().m_FastFadeIn);
    EXPECT_TRUE(other->gnss().m_FastFadeIn);
    EXPECT_GT(other->getCurrentPosition().distance(road), 29.0);
    EXPECT_EQ(debugsStartingWith("checkFastGNSSFadeIn set new position"), 1);
}

// ------------------------------------------------------------ external dead reckoning

namespace {

const std::string kExternalLog = "ze::funit::positioning::ExternalDeadReckoning";

Positioning::DeadReckoning externalSample(const ze::nav::geo::Wgs84& p, float speed, float distance = 0.0f,
                                          float heading = 0.0f, double mileage = 0.0) {
    Positioning::DeadReckoning sample;
    sample.mutable_position()->set_longitude(p.m_Longitude);
    sample.mutable_position()->set_latitude(p.m_Latitude);
    sample.set_speed(speed);
    sample.set_distance(distance);
    sample.set_heading(heading);
    sample.set_mileage(mileage);
    return sample;
}

class ExternalTest : public ze::test::RecordedLogTest {};

}  // namespace

// Each case: a first sample at the start heading east (90 degrees), then
// the second as given.
TEST_F(ExternalTest, DerivedDistanceAndHeading) {
    struct Case {
        const char* m_Name;
        double m_North;
        double m_East;
        float m_Speed;
        float m_OwnDistance;
        float m_OwnHeading;
        float m_Distance;  // expected
        float m_Heading;
    };
    const Case cases[] = {
        {"6 m ahead", 0.0, 6.0, 20.0f, 0.0f, 0.0f, 6.0f, 90.0f},
        {"4 m behind", 0.0, -4.0, 20.0f, 0.0f, 0.0f, -2.0f, 90.0f},
        {"across at 45 degrees", 3.0, 3.0, 20.0f, 0.0f, 0.0f, 3.0f, 22.5f},
        {"speed 1 derives no distance", 0.0, 6.0, 1.0f, 0.0f, 0.0f, 0.0f, 90.0f},
        {"speed 5 derives no heading", 3.0, 3.0, 5.0f, 0.0f, 0.0f, 3.0f, 90.0f},
        {"distance 1 derives no heading", 1.0, 1.0, 20.0f, 1.0f, 0.0f, 1.0f, 90.0f},
        {"own distance and heading kept", 0.0, 6.0, 20.0f, 5.5f, 100.0f, 5.5f, 100.0f},
        {"a jump of 10 m is no distance", 0.0, 10.5, 20.0f, 0.0f, 0.0f, 0.0f, 90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ExternalDeadReckoning external;
        Positioning::DeadReckoning first = externalSample(offset(0.0), 20.0f, 0.0f, 90.0f);
        external.update(first);
        Positioning::DeadReckoning second =
            externalSample(offset(c.m_North, c.m_East), c.m_Speed, c.m_OwnDistance, c.m_OwnHeading);
        external.update(second);
        EXPECT_NEAR(second.distance(), c.m_Distance, 1e-4);
        EXPECT_NEAR(second.heading(), c.m_Heading, 1e-3);
        EXPECT_NEAR(second.mileage(), c.m_Distance, 1e-4);
    }
    EXPECT_EQ(m_Recorder->count(kExternalLog, ze::base::log::kLevelWarn, "extDR: skip offset (10.50) > 10"), 1);
}

// Without a previous position nothing is derived; the first derived heading
// replaces a previous heading of 0; a mileage of the sample's own replaces
// the running one, which reset keeps.
TEST_F(ExternalTest, FirstSampleMileageAndReset) {
    ExternalDeadReckoning external;
    Positioning::DeadReckoning first = externalSample(offset(0.0), 20.0f);
    external.update(first);
    EXPECT_EQ(first.distance(), 0.0f);
    EXPECT_EQ(first.heading(), 0.0f);
    EXPECT_EQ(first.mileage(), 0.0);

    Positioning::DeadReckoning north = externalSample(offset(5.0), 20.0f);
    external.update(north);
    EXPECT_NEAR(north.distance(), 5.0f, 1e-4);
    EXPECT_NEAR(north.heading(), 0.0f, 1e-6) << "a bearing of 0 keeps the previous heading";
    Positioning::DeadReckoning east = externalSample(offset(5.0, 5.0), 20.0f);
    external.update(east);
    EXPECT_NEAR(east.distance(), 5.0f, 1e-4);
    EXPECT_NEAR(east.heading(), 90.0f, 1e-3);
    EXPECT_EQ(
        m_Recorder->count(kExternalLog, ze::base::log::kLevelDebug, "extDR: heading was 0, recalculated to 90.00"), 1);
    EXPECT_NEAR(east.mileage(), 10.0, 1e-4);

    Positioning::DeadReckoning own = externalSample(offset(5.0, 8.0), 20.0f, 0.0f, 0.0f, 1000.0);
    external.update(own);
    EXPECT_DOUBLE_EQ(own.mileage(), 1000.0);
    external.reset();
    Positioning::DeadReckoning after = externalSample(offset(5.0, 11.0), 20.0f);
    external.update(after);
    EXPECT_EQ(after.distance(), 0.0f);
    EXPECT_EQ(after.heading(), 0.0f);
    EXPECT_DOUBLE_EQ(after.mileage(), 1000.0);
}
