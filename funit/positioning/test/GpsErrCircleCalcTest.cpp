/*
 * Feeds synthetic GNSS fixes, engine speeds, headings and mileage to an error circle calculator
 * and checks the radii and flags it then reports. The fixture keeps position, time and mileage in
 * step, so a plain drive gives a track to mileage ratio of 1 and single inputs can be bent away
 * from that. The calculator carries history from fix to fix, so the order and number of handled
 * fixes decide the result; tests that need another history build their own calculator. A radius of
 * 1000 m stands for no estimate throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeadReckoning/GpsErrCircleCalc.h"
#include "log/Levels.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::GpsErrCircleCalc;
using ze::test::GnssFix;

namespace {

// Records are looked up under this name, so it must match the calculator's log name exactly.
const std::string kLog = "ze::funit::positioning::GpsErrCircleCalc";
constexpr double kDeg = 3.141592653589793 / 180.0;

// Four strong satellites high above, spread round the sky.
GnssFix& strongSky(GnssFix& fix) {
    // The arguments are elevation, azimuth and SNR; the same fix is handed back, so calls can be
    // chained.
    return fix.satellite(45, 0, 45).satellite(50, 90, 45).satellite(60, 180, 45).satellite(70, 270, 45);
}

// A drive north at 36 km/h, a fix a second: 10 m of GNSS track and, unless
// told otherwise, 10 m of engine mileage per fix.
class ErrorCircleDrive : public ze::test::RecordedLogTest {
protected:
    // Each call moves the shared position and clock on, even if the fix is then not handled. The
    // result is returned by value because strongSky gives a reference to the local fix.
    GnssFix next(float hdop = 1.0f, float vdop = 1.5f) {
        m_Position.move(10.0, 0.0);
        m_Time += 1000;
        GnssFix fix(m_Time);
        fix.at(m_Position.m_Longitude, m_Position.m_Latitude, 100.0f).speed(36).heading(0).dop(hdop, vdop);
        return strongSky(fix);
    }
    // The mileage argument is the increment since the last fix, while the calculator gets the
    // running total.
    void handle(const Sensors::Gps& fix, double mileage = 10.0, double speed = 36.0, double heading = 0.0) {
        m_Mileage += mileage;
        m_Calc.handleGps(fix, speed, heading, m_Mileage);
    }
    void drive(int fixes, float hdop = 1.0f, float vdop = 1.5f) {
        for (int i = 0; i < fixes; ++i) {
            handle(next(hdop, vdop));
        }
    }

    GpsErrCircleCalc m_Calc;
    ze::nav::geo::Wgs84 m_Position = ze::test::at(10.0, 50.0);
    uint32_t m_Time = 100000;
    // The total starts far from zero, yet the second fix gives a ratio of 1: the calculator works
    // with mileage differences, here 5020 - 5010.
    double m_Mileage = 5000.0;
};

}  // namespace

TEST_F(ErrorCircleDrive, FirstFixHasNoEstimate) {
    EXPECT_TRUE(m_Calc.isMultipath());  // from construction on
    EXPECT_EQ(m_Calc.getRadius(), 1000.0);
    // A ratio needs an interval between two fixes, so one fix leaves both ratios at 0. The second
    // fix gives 10 m of track over 10 m of mileage, which is 1.
    drive(1);
    EXPECT_EQ(m_Calc.getRatio4(), 0.0);
    EXPECT_EQ(m_Calc.getRatio10(), 0.0);
    EXPECT_EQ(m_Calc.getTrackResidualRadius(), 1000.0);
    EXPECT_TRUE(m_Calc.isMultipath());
    EXPECT_EQ(m_Calc.getRadius(), 1000.0);
    drive(1);
    EXPECT_NEAR(m_Calc.getRatio4(), 1.0, 1e-9);
}

TEST_F(ErrorCircleDrive, AccurateFixWithAndWithoutLpa) {
    // 29 residuals after 30 fixes: multipath still.
    drive(30);
    EXPECT_TRUE(m_Calc.isMultipath());
    EXPECT_EQ(m_Calc.getRadius(), 1000.0);
    // The 31st fix brings the 30th residual, which is enough to end the multipath state.
    drive(1);
    EXPECT_FALSE(m_Calc.isMultipath());
    EXPECT_NEAR(m_Calc.getTrackResidualRadius(), 0.0, 1e-6);
    ASSERT_TRUE(m_Calc.isAccurate3D());
    EXPECT_TRUE(m_Calc.isLpaFix());
    EXPECT_EQ(m_Calc.getLpaRadius(), 13.0);
    // The combined radius is three times the LPA radius, 3 * 13 = 39, and not the table radius of
    // 100.
    EXPECT_EQ(m_Calc.getRadius(), 39.0);
    EXPECT_EQ(m_Calc.getTableRadius(), 100.0);

    // A separate message is kept because fillErrorCircle writes its result into the fix passed to
    // it.
    Sensors::Gps fix = next();
    handle(fix);
    m_Calc.fillErrorCircle(fix);
    EXPECT_TRUE(fix.gps_error_circle().lpa_fix());
    EXPECT_FALSE(fix.gps_error_circle().multipath());
    EXPECT_EQ(fix.gps_error_circle().lpa_radius(), 39.0f);  // field 3: the combined radius
    EXPECT_EQ(fix.gps_error_circle().radius(), 13.0f);      // field 4: the LPA radius
    EXPECT_EQ(m_Recorder->textsOf(kLog).back(),
              "[GpsErrCircleCalc::handleGps]: GpsECR=100.000000, LPAECR=13.000000, "
              "GpsECRbyKeyFactor=" + std::to_string(m_Calc.getKeyFactorRadius()) + ", multiPath=0, LPAFix=1");
}

// An accurate 3D fix needs four strong satellites at least: with three the
// circle has no estimate.
TEST_F(ErrorCircleDrive, AccurateFixNeedsFourStrongSatellites) {
    // Both rounds run 31 fixes, so multipath has ended in each and the number of strong satellites
    // alone decides. Position, time and mileage run on from the first round into the second, which
    // does no harm as a new calculator sees only differences.
    for (const int strong : {3, 4}) {
        SCOPED_TRACE(strong);
        GpsErrCircleCalc calc;
        for (int i = 0; i < 31; ++i) {
            m_Position.move(10.0, 0.0);
            m_Time += 1000;
            m_Mileage += 10.0;
            GnssFix fix(m_Time);
            fix.at(m_Position.m_Longitude, m_Position.m_Latitude, 100.0f).speed(36).heading(0).dop(1.0f, 1.5f);
            for (int k = 0; k < strong; ++k) {
                fix.satellite(45 + 5 * k, 90 * k, 45);
            }
            calc.handleGps(fix, 36.0, 0.0, m_Mileage);
        }
        ASSERT_EQ(calc.getStrongSatellites(), strong);
        ASSERT_EQ(calc.getWeakSatellites(), 0);
        ASSERT_FALSE(calc.isMultipath());
        EXPECT_EQ(calc.isAccurate3D(), strong == 4);
        EXPECT_EQ(calc.getRadius(), strong == 4 ? 39.0 : 1000.0);
    }
}

TEST_F(ErrorCircleDrive, AccurateFixWithoutLpaTakesTheTableRadius) {
    // DOP3 4.24 is no steady fix; the engine counting 1/1.2 of the track over
    // the last four fixes takes ratio 4 out of [0.9, 1.1], ratio 10 not out
    // of [0.7, 1.3].
    drive(27, 3.0f, 3.0f);
    // These four must come last, after 27 normal fixes, to fill the short window: 40 m of track
    // over 33.3 m of mileage is 1.2. Over ten intervals it would be 100 m over 93.3 m, about 1.07.
    // Together they make the 31 fixes that end multipath.
    for (int i = 0; i < 4; ++i) {
        handle(next(3.0f, 3.0f), 10.0 / 1.2);
    }
    EXPECT_NEAR(m_Calc.getRatio4(), 1.2, 1e-9);
    // The last argument picks the ratio: true tests ratio 4, false ratio 10.
    EXPECT_TRUE(m_Calc.isRatioOutside(0.9, 1.1, true));
    EXPECT_FALSE(m_Calc.isRatioOutside(0.7, 1.3, false));
    ASSERT_TRUE(m_Calc.isAccurate3D());
    EXPECT_FALSE(m_Calc.isLpaFix());
    EXPECT_EQ(m_Calc.getLpaRadius(), 1000.0);
    EXPECT_EQ(m_Calc.getRadius(), 100.0);
}

TEST_F(ErrorCircleDrive, LpaRadiusByMultipathTypeAndRatio) {
    struct Case {
        const char* what;
        float hdop, vdop;
        bool twoD;
        double lpa;
    };
    // Ten fixes: multipath (too few residuals), ratio 4 of 1 (inside).
    const Case cases[] = {
        {"3D, DOP3 below 4", 1.0f, 1.5f, false, 15.0},
        {"3D, DOP3 of 5", 3.0f, 4.0f, false, 19.0},
        {"2D", 1.0f, 1.5f, true, 42.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpsErrCircleCalc calc;
        ze::nav::geo::Wgs84 position = ze::test::at(10.0, 50.0);
        for (int i = 0; i < 10; ++i) {
            position.move(10.0, 0.0);
            GnssFix fix(1000 * i);
            // The speed rises by 1 km/h per fix so that the 2D fixes are not taken as stale, which
            // would set the ratios to 0. DOP3 is the root of the squared sum of HDOP and VDOP: 1.8
            // for (1, 1.5) and 5 for (3, 4).
            fix.at(position.m_Longitude, position.m_Latitude).speed(36 + i).heading(0).dop(c.hdop, c.vdop);
            if (c.twoD) {
                fix.twoD();
            }
            calc.handleGps(strongSky(fix), 36 + i, 0, 10.0 * i);
        }
        EXPECT_TRUE(calc.isMultipath());
        EXPECT_TRUE(calc.isLpaFix());
        EXPECT_EQ(calc.getLpaRadius(), c.lpa);
    }
    // Without ratio 4 inside, the speed changes of GNSS and engine must agree.
    for (const double engineSpeed : {40.0, 32.0}) {
        GpsErrCircleCalc calc;
        calc.handleGps(strongSky(GnssFix(1000).at(10.0, 50.0).speed(36).heading(0).dop(1, 1)), 36, 0, 0);
        // 0.0001 degrees of latitude is about 11 m, against 30 m of mileage: a ratio near 0.37,
        // well outside. GNSS speed rises from 36 to 40, so an engine speed of 40 agrees with it
        // and 32 contradicts it.
        calc.handleGps(strongSky(GnssFix(2000).at(10.0, 50.0001).speed(40).heading(0).dop(1, 1)), engineSpeed, 0, 30);
        EXPECT_TRUE(calc.isRatioOutside(0.9, 1.1, true));
        EXPECT_EQ(calc.isLpaFix(), engineSpeed > 36) << engineSpeed;
    }
    // Standing: no LPA fix and no residual.
    drive(3);
    handle(next().speed(0.5f), 0.0, 0.0);
    EXPECT_FALSE(m_Calc.isLpaFix());
    EXPECT_EQ(m_Calc.getLpaRadius(), 1000.0);
}

TEST_F(ErrorCircleDrive, StaleTwoDFixIsDeadReckoned) {
    drive(3);
    // Taken before the stale fix so that the offset shows the dead-reckoned step alone: 10 m of
    // mileage at heading 90 is 10 m east, and the fix's own coordinates, a degree away, have no
    // effect.
    const ze::nav::geo::Wgs84 before = m_Calc.getCurrentPosition();
    // Same speed and heading as the fix before: stale. The engine heads east.
    handle(GnssFix(m_Time += 1000).twoD().at(11.0, 51.0).speed(36).heading(0), 10.0, 36.0, 90.0);
    double east = 0;
    double north = 0;
    before.offsetTo(m_Calc.getCurrentPosition(), east, north);
    EXPECT_NEAR(east, 10.0, 1e-6);
    EXPECT_NEAR(north, 0.0, 1e-6);
    EXPECT_EQ(m_Calc.getRatio4(), 0.0);
    EXPECT_FALSE(m_Calc.isAccurate3D());
    // The two fixes after it have ratio 0 too; the third has one again.
    drive(1);
    EXPECT_EQ(m_Calc.getRatio4(), 0.0);
    drive(1);
    EXPECT_EQ(m_Calc.getRatio10(), 0.0);
    // Seven fixes make six intervals and 60 m of mileage. The track is five intervals of 10 m and
    // a diagonal of 14.14 m, which gives 64.14 / 60, about 1.07.
    drive(1);
    // The stale interval counts with its mileage; the next one runs from the
    // dead-reckoned position 10 m east back onto the track 10 m north.
    EXPECT_NEAR(m_Calc.getRatio10(), (50.0 + std::sqrt(200.0)) / 60.0, 1e-6);

    // A 2D fix that changes speed or heading is not stale; other fix types are.
    GpsErrCircleCalc calc;
    calc.handleGps(GnssFix(1000).at(10.0, 50.0).speed(36).heading(0), 36, 0, 0);
    calc.handleGps(GnssFix(2000).twoD().at(10.0, 50.0001).speed(36).heading(1), 36, 0, 10);
    calc.handleGps(GnssFix(3000).twoD().at(10.0, 50.0002).speed(36).heading(2), 36, 0, 20);
    EXPECT_GT(calc.getRatio4(), 0.0);
    // The heading changes here as well, so it is the fix type that makes this one stale.
    calc.handleGps(GnssFix(4000).type(Sensors::GpsBase::FIX_TYPE_NO_FIX).speed(36).heading(3), 36, 0, 30);
    EXPECT_EQ(calc.getRatio4(), 0.0);
}

TEST_F(ErrorCircleDrive, SatellitesCountedForTheKeyFactor) {
    struct Case {
        const char* what;
        GnssFix fix;
        int strong, weak;
        double lowest, geometry;
    };
    // Geometry is the length of the summed horizontal parts of the satellite directions, divided
    // by their number. With cos 25 pointing east and cos 45 pointing north that is 1.15 / 2, about
    // 0.57. A satellite that is neither strong nor weak still counts here, one with SNR 0 does
    // not.
    const double twoSats = std::hypot(std::cos(25 * kDeg), std::cos(45 * kDeg)) / 2;
    const std::vector<Case> cases = {
        {"an unused one, a strong one and a weak one",
         GnssFix(1).satellite(80, 0, 50, false).satellite(45, 0, 40).satellite(25, 90, 30), 1, 0 + 1, 25, twoSats},
        {"SNR 38 is neither", GnssFix(1).satellite(60, 0, 38), 0, 0, 60, std::cos(60 * kDeg)},
        {"below 20 degrees is neither", GnssFix(1).satellite(15, 0, 20).satellite(30, 0, 45), 1, 0, 15,
         (std::cos(15 * kDeg) + std::cos(30 * kDeg)) / 2},
        {"SNR 0 is left out, its elevation starts the lowest",
         GnssFix(1).satellite(10, 90, 0).satellite(50, 0, 45), 1, 0, 10, std::cos(50 * kDeg)},
        {"none used", GnssFix(1).satellite(50, 0, 45, false), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpsErrCircleCalc calc;
        calc.handleGps(c.fix.fix(), 36, 0, 0);
        EXPECT_EQ(calc.getStrongSatellites(), c.strong);
        EXPECT_EQ(calc.getWeakSatellites(), c.weak);
        EXPECT_DOUBLE_EQ(calc.getMinElevation(), c.lowest);
        EXPECT_NEAR(calc.getGeometry(), c.geometry, 1e-12);
    }
    // The recorder spans all the rows, and just one of them has a used satellite with SNR 0.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError,
                                "[GpsErrCircleCalcByKeyFactor] GNSS error - SNR of used satellite is 0"),
              1);

    GnssFix crowded(1);
    for (int i = 0; i < 32; ++i) {
        crowded.satellite(45, 10 * i, 45);
    }
    // All 32 satellites would count as strong, but 31 are taken and the one beyond that is logged.
    GpsErrCircleCalc calc;
    calc.handleGps(crowded, 36, 0, 0);
    EXPECT_EQ(calc.getStrongSatellites(), 31);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError,
                                "[GpsErrCircleCalcByKeyFactor] Too many satelite information."),
              1);
}

TEST_F(ErrorCircleDrive, KeyFactorRadiusStaysWithinItsClamp) {
    // Four satellites due north at 45 degrees: g = cos 45, m = 45.
    const auto sky = [](GnssFix fix) {
        return fix.satellite(45, 0, 45).satellite(45, 0, 45).satellite(45, 0, 45).satellite(45, 0, 45);
    };
    const double lnG = std::log(std::cos(45 * kDeg));
    const double lnM = std::log(45.0);
    GpsErrCircleCalc calc;
    calc.handleGps(sky(GnssFix(1000).at(10, 50, 100).speed(36).dop(0.6f, 0.8f)), 36, 0, 0);
    // hypot(0.6, 0.8) is 1, so the DOP term drops out and 30.375 - 1.519 - 3.446 = 25.409 remains.
    const double threeD = 9.9656 + 5.2614 * std::log(std::hypot(0.6f, 0.8f)) + 20.409 + 4.3835 * lnG -
                          (30.921 - 7.2175 * lnM);
    EXPECT_NEAR(calc.getKeyFactorRadius(), threeD, 1e-4);
    EXPECT_NEAR(calc.getKeyFactorRadius(), 25.409, 1e-3);

    // A 2D fix before the second 3D fix has no regression to build on.
    calc.handleGps(sky(GnssFix(2000).twoD().at(10, 50).speed(36).heading(5).dop(1, 0.8f)), 36, 0, 10);
    EXPECT_EQ(calc.getKeyFactorRadius(), 1000.0);
    calc.handleGps(sky(GnssFix(3000).at(10, 50, 100).speed(36).dop(0.6f, 0.8f)), 36, 0, 20);
    // The 2D fixes below now follow several 3D fixes, all at 100 m altitude and with the same DOP.
    calc.handleGps(sky(GnssFix(4000).at(10, 50, 100).speed(36).dop(0.6f, 0.8f)), 36, 0, 30);
    // 2D: the offset grows with every further 2D fix.
    double offset = 0.0;
    // The heading must change from fix to fix, or the second 2D fix would be stale.
    for (const float heading : {10.0f, 20.0f}) {
        calc.handleGps(sky(GnssFix(5000).twoD().at(10, 50).speed(36).heading(heading).dop(1, 0.8f)), 36, 0, 40);
        // Each pass adds about 1.821 to a base of 24.332, so the radius is 26.153 and then 27.974.
        // The 2D fix at 2000 ms, which had no estimate, left nothing in the offset.
        offset += 1.5836 + 0.2149 * ((0.8f + 0.8f) * 0.6907);
        EXPECT_NEAR(calc.getKeyFactorRadius(), 13.151 + 19.063 + 3.6807 * lnG - (31.861 - 6.6343 * lnM) + offset,
                    1e-4);
    }

    struct Clamp {
        const char* what;
        std::vector<GnssFix> fixes;
        double radius;
    };
    // The tiny DOP3 of 0.01 lowers the 25.409 from above by 24.23 to about 1.2, which is raised to
    // 10. Without satellites the logarithm of a zero geometry would run to minus infinity, yet the
    // radius is 1000 and not the lower limit. A NaN must come out as 1000 too; it would fail the
    // comparison, since NaN equals nothing.
    const std::vector<Clamp> clamps = {
        {"tiny DOP", {sky(GnssFix(1).at(10, 50).speed(36).dop(0.006f, 0.008f))}, 10.0},
        {"2D after a 100 km climb",
         {sky(GnssFix(1).at(10, 50, 0).speed(36).dop(1, 1)), sky(GnssFix(2).at(10, 50, 100000).speed(36).dop(1, 1)),
          sky(GnssFix(3).twoD().at(10, 50).speed(36).heading(3).dop(1, 1))},
         1000.0},
        {"no satellites", {GnssFix(1).at(10, 50).speed(36).dop(1, 1)}, 1000.0},
        {"no DOP", {sky(GnssFix(1).at(10, 50).speed(36))}, 1000.0},
        {"NaN VDOP in 2D",
         {sky(GnssFix(1).at(10, 50).speed(36).dop(1, std::nanf(""))),
          sky(GnssFix(2).at(10, 50).speed(36).dop(1, std::nanf(""))),
          sky(GnssFix(3).twoD().at(10, 50).speed(36).heading(3).dop(1, std::nanf("")))},
         1000.0},
    };
    for (const Clamp& c : clamps) {
        // Offset and altitude history carry over between fixes, so each row needs its own
        // calculator.
        GpsErrCircleCalc clamped;
        for (const GnssFix& f : c.fixes) {
            clamped.handleGps(f, 36, 0, 0);
        }
        EXPECT_EQ(clamped.getKeyFactorRadius(), c.radius) << c.what;
    }
}

TEST(GpsErrCircleCalc, TableRadiusByFixTypeDopTimeAndAltitude) {
    struct Case {
        bool threeD;
        uint32_t afterMs;  // after the last 3D fix
        float altitude, hdop, vdop;
        double radius;
    };
    // The rows sit on the edges of the bands, and an edge belongs to the band above it. In 3D the
    // edges are DOP3 5 and 10: (3, 3.9) gives 4.92 and 100 m, (3, 4) gives 5 and 160 m. In 2D the
    // time rows straddle 15 s, 60 s and 300 s, and from 300 s on there is no estimate.
    const Case cases[] = {
        {true, 0, 0, 3, 3.9f, 100},      {true, 0, 0, 3, 4, 160},        {true, 0, 0, 6, 7.9f, 160},
        {true, 0, 0, 6, 8, 240},         {false, 10000, 900, 2, 0, 120}, {false, 14999, 0, 5, 0, 180},
        {false, 10000, 0, 9, 0, 240},    {false, 15000, 200, 2, 0, 200}, {false, 30000, 201, 5, 0, 310},
        {false, 59999, 600, 9, 0, 420},  {false, 60000, 150, 2, 0, 400}, {false, 100000, 600, 2, 0, 1000},
        {false, 100000, 500, 9, 0, 800}, {false, 299999, 150, 7, 0, 500}, {false, 300000, 100, 2, 0, 1000},
    };
    for (const Case& c : cases) {
        GpsErrCircleCalc calc;
        // This 3D fix sets the time from which afterMs is counted.
        calc.handleGps(GnssFix(100000).at(10, 50).speed(36), 36, 0, 0);
        GnssFix fix(100000 + c.afterMs);
        // Speed and heading differ from the first fix, which keeps a 2D fix from being stale.
        fix.at(10, 50, c.altitude).speed(40).heading(1).dop(c.hdop, c.vdop);
        if (!c.threeD) {
            fix.twoD();
        }
        calc.handleGps(fix, 36, 0, 10);
        EXPECT_EQ(calc.getTableRadius(), c.radius)
            << (c.threeD ? "3D " : "2D ") << c.afterMs << " ms, " << c.altitude << " m, HDOP " << c.hdop;
    }
    // Without a 3D fix to count from and with no fix now, the table has no estimate.
    GpsErrCircleCalc noFix;
    noFix.handleGps(GnssFix(1).type(Sensors::GpsBase::FIX_TYPE_NO_FIX), 0, 0, 0);
    EXPECT_EQ(noFix.getTableRadius(), 1000.0);
}
