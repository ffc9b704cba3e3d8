/*
 * Simulates a drive with one GNSS fix a second and wheel pulses in between, and checks how the
 * audit derives the metres per pulse. Drive carries the position, the clock and the audit from one
 * call to the next, so consecutive windows form one continuous trip. A window is an opening fix
 * followed by 11 more; its scale is the track divided by the pulses. Four windows that agree
 * complete the scale, while an unsteady one is dropped without touching the count. The tests tell
 * these outcomes apart by the answer of update(), the count and the running scale.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DeadReckoning/AuditWheelScale.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::AuditWheelScale;
using ze::test::GnssFix;

namespace {

// 50 km/h for 11 s is 152.78 m; 7640 pulses over 152.8 m are 0.02 m each.
constexpr float kSpeed = 50.0f;
// Has to stay close to what kSpeed covers in 11 s, since a track 2 % longer is already rejected.
constexpr double kTrack = 152.8;
constexpr uint32_t kPulses = 7640;

// A drive north with fixes a second apart, all handed to the audit.
struct Drive {
    // One fix; answers what update() answered.
    bool fix(float speed, double metres, uint32_t pulses, uint32_t gapMs = 1000, bool valid = true) {
        // Position, time and pulses all advance before update(), so the pulses of the past second
        // are already in the audit when the fix that ends this second arrives.
        position.move(metres, 0.0);
        time += gapMs;
        audit.addPulses(pulses);
        const Sensors::Gps gps =
            GnssFix(time).at(position.m_Longitude, position.m_Latitude).speed(speed).appraise(valid);
        return audit.update(gps, acceptAtOnce);
    }
    // A whole window: the fix that opens it, then 11 s at the speed over
    // the track with the pulses spread evenly. Answers the last update().
    bool window(float speed, double track, uint32_t pulses) {
        // The 5 m and 3 pulses before the opening fix belong to no window. Counting the pulses
        // alone would give 152.8 / 7643 = 0.019992, outside the tolerance of 1e-6 that the tests
        // allow.
        EXPECT_FALSE(fix(speed, 5.0, 3));
        EXPECT_TRUE(audit.isMeasuring());
        bool ready = false;
        for (int i = 0; i < 11; ++i) {
            // The last fix takes the remainder so that the sum is exact: 7640 pulses are 11 shares
            // of 694 plus 6, so the last share is 700.
            const uint32_t share = pulses / 11 + (i == 10 ? pulses % 11 : 0);
            ready = fix(speed, track / 11, share);
            // Only the fix that closes the window may report a scale.
            EXPECT_TRUE(i == 10 || !ready);
        }
        EXPECT_FALSE(audit.isMeasuring());
        return ready;
    }

    AuditWheelScale audit;
    ze::nav::geo::Wgs84 position = ze::test::at(10.0, 50.0);
    uint32_t time = 100000;
    bool acceptAtOnce = false;
};

class AuditWheelScaleTest : public ze::test::RecordedLogTest {
protected:
    size_t assertionReports() const { return m_Recorder->textsOf("ze::base::log::ASSERTION").size(); }
};

}  // namespace

TEST_F(AuditWheelScaleTest, FourAgreeingWindowsGiveTheScale) {
    Drive drive;
    EXPECT_FALSE(drive.window(kSpeed, kTrack, kPulses));
    EXPECT_EQ(drive.audit.getMeasurements(), 1);
    EXPECT_FALSE(drive.window(kSpeed, kTrack, kPulses));
    EXPECT_FALSE(drive.window(kSpeed, kTrack, kPulses));
    EXPECT_EQ(drive.audit.getMeasurements(), 3);
    EXPECT_TRUE(drive.window(kSpeed, kTrack, kPulses));
    EXPECT_NEAR(drive.audit.getScale(), 0.02, 1e-6);
    // Finishing with a short count raises an assertion report, so none may appear here.
    EXPECT_EQ(assertionReports(), 0u);  // the count is complete
}

TEST_F(AuditWheelScaleTest, UnsteadyOrUnmatchedWindowsLeaveScaleAndCount) {
    struct Case {
        const char* what;
        std::function<void(Drive&)> drive;
    };
    // Each case spoils exactly one condition. The longer track comes with 7791 pulses, still about
    // 0.02 m each, so the scale agrees and only the comparison with the speed can reject it.
    const std::vector<Case> cases = {
        {"track 2 % longer than the speed explains", [](Drive& d) { d.window(kSpeed, 152.78 * 1.02, 7791); }},
        {"no pulses", [](Drive& d) { d.window(kSpeed, kTrack, 0); }},
        {"speed change of 12 km/h", [](Drive& d) {
             d.fix(kSpeed, 5, 3);
             for (int i = 0; i < 5; ++i) {
                 d.fix(kSpeed, 14, 694);
             }
             EXPECT_FALSE(d.fix(kSpeed + 12, 14, 694));
             EXPECT_FALSE(d.audit.isMeasuring());
         }},
        {"a gap of 2 s", [](Drive& d) {
             // The limit lies between the two gaps: 1999 ms keeps the window open and 2000 ms ends
             // it. The second fix brings two seconds' worth of track and pulses, so nothing but
             // the gap stands out.
             d.fix(kSpeed, 5, 3);
             d.fix(kSpeed, 14, 694, 1999);
             EXPECT_TRUE(d.audit.isMeasuring());
             EXPECT_FALSE(d.fix(kSpeed, 28, 1388, 2000));
             EXPECT_FALSE(d.audit.isMeasuring());
         }},
        {"an invalid appraisal", [](Drive& d) {
             d.fix(kSpeed, 5, 3);
             EXPECT_FALSE(d.fix(kSpeed, 14, 694, 1000, false));
             EXPECT_FALSE(d.audit.isMeasuring());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive drive;
        // One good window first, so that there is a scale of 0.02 and a count of 1 for the
        // disturbance to leave alone.
        EXPECT_FALSE(drive.window(kSpeed, kTrack, kPulses));
        c.drive(drive);
        EXPECT_NEAR(drive.audit.getRunningScale(), 0.02, 1e-6);
        EXPECT_EQ(drive.audit.getMeasurements(), 1);
    }
}

TEST_F(AuditWheelScaleTest, WindowsOpenBetweenThirtyAndTwoHundred) {
    // Both limits are inclusive.
    const std::vector<std::pair<float, bool>> cases = {{29.9f, false}, {30, true}, {200, true}, {200.5f, false}};
    for (const auto& [speed, opens] : cases) {
        Drive drive;
        EXPECT_FALSE(drive.fix(speed, 0, 0));
        EXPECT_EQ(drive.audit.isMeasuring(), opens) << speed;
    }
    // A change of exactly 10 km/h keeps the window.
    Drive drive;
    drive.fix(kSpeed, 0, 0);
    drive.fix(kSpeed + 10, 14, 694);
    EXPECT_TRUE(drive.audit.isMeasuring());
}

TEST_F(AuditWheelScaleTest, DisagreeingWindowRestartsTheCount) {
    Drive drive;
    drive.window(kSpeed, kTrack, kPulses);
    drive.window(kSpeed, kTrack, kPulses);
    EXPECT_EQ(drive.audit.getMeasurements(), 2);
    // 0.03 m per pulse: a new start from that value.
    EXPECT_FALSE(drive.window(kSpeed, kTrack, 5093));
    // The count is 1 and not 0, because the disagreeing window is itself the first of the new
    // series.
    EXPECT_EQ(drive.audit.getMeasurements(), 1);
    EXPECT_NEAR(drive.audit.getRunningScale(), kTrack / 5093, 1e-9);
}

TEST_F(AuditWheelScaleTest, AcceptAtOnceTakesTheFirstWindowAndReportsTheShortCount) {
    Drive drive;
    drive.acceptAtOnce = true;
    EXPECT_TRUE(drive.window(kSpeed, kTrack, kPulses));
    // Taking the scale leaves the count at 0, although the scale itself stays readable.
    EXPECT_EQ(drive.audit.getMeasurements(), 0);
    EXPECT_NEAR(drive.audit.getScale(), 0.02, 1e-6);
    const auto reports = m_Recorder->textsOf("ze::base::log::ASSERTION");
    // Fatal on a mismatch, because the lines below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("ASSERTION FAILED in "), std::string::npos);
    EXPECT_NE(reports[0].find("expression: m_Measurements == m_MaxMeasurements"), std::string::npos);
}
