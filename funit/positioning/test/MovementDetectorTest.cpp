/*
 * Feeds hand-made acceleration and yaw-rate samples to a MovementDetector and checks at which
 * sample or countDown call isMoving changes. Three triggers are covered: the spread of the last
 * five acceleration vectors, a single large yaw rate, and a step between older and newer yaw
 * rates. The fixture advances m_Time with its samples, so the times in the expected log texts
 * depend on how many were fed before. Table tests build a fresh detector for each case, because
 * queued samples and an earlier detection would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeadReckoning/MovementDetector.h"
#include "log/Levels.h"
#include "test/LogRecording.h"

using ze::funit::positioning::MovementDetector;

namespace {

const std::string kLog = "ze::funit::positioning::MovementDetector";

// Only x differs between samples; z stays at 1000 milli-g, so the constant part adds nothing to
// the spread.
Sensors::Acceleration acceleration(uint32_t ms, int32_t xMilliG) {
    Sensors::Acceleration a;
    a.mutable_header()->set_timestamp(ms);
    a.set_x(xMilliG);
    a.set_z(1000);
    return a;
}

class MovementDetectorTest : public ze::test::RecordedLogTest {
protected:
    // Yaw rates one per 100 ms from t, standing still, enabled.
    void yawRates(const std::vector<double>& rates, bool moving = false, double enable = 1.0) {
        for (const double r : rates) {
            // m_Time is passed for both time arguments and keeps running across calls, so two
            // calls in a row form one unbroken 100 ms series.
            m_Detector.addYawRate(r, m_Time, m_Time, moving, enable);
            m_Time += 100;
        }
    }
    static std::vector<double> repeat(double rate, int n) { return std::vector<double>(n, rate); }
    // 12 samples of `before`, then 10 of `after`: the figure of merit of
    // the last sample is |after - before| once 22 samples are queued.
    void step(double before, double after) {
        yawRates(repeat(before, 12));
        yawRates(repeat(after, 10));
    }
    std::vector<std::string> texts() const { return m_Recorder->textsOf(kLog); }

    MovementDetector m_Detector;
    uint32_t m_Time = 10000;
};

}  // namespace

// The spread is the mean squared deviation: for 0, 3, 0, 3, 0 the mean is 1.2, and (3 * 1.44 + 2 *
// 3.24) / 5 = 2.16. The limit must lie between 0.96 and 1.44, the spread of one 306 among four
// zeros.
TEST_F(MovementDetectorTest, SpreadOfFiveAccelerationVectors) {
    struct Case {
        const char* what;
        std::vector<int32_t> x;  // milli-g, oldest first
        bool moving;
        double enable;
        bool detected;
    };
    // 306 milli-g is 3.0 m/s^2 (spread 2.16), 204 is 2.0 (spread 0.96).
    const std::vector<Case> cases = {
        {"five identical vectors", {0, 0, 0, 0, 0}, false, 1.0, false},
        {"0, 3, 0, 3, 0 m/s^2", {0, 306, 0, 306, 0}, false, 1.0, true},
        {"0, 2, 0, 2, 0 m/s^2", {0, 204, 0, 204, 0}, false, 1.0, false},
        {"four vectors are too few", {0, 306, 0, 306}, false, 1.0, false},
        {"engine already moving", {0, 306, 0, 306, 0}, true, 1.0, false},
        {"disabled", {0, 306, 0, 306, 0}, false, 0.0, false},
        // Detected at the fifth vector, cleared by the sixth.
        {"only the five newest count", {306, 0, 0, 0, 0, 0}, false, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovementDetector detector;
        uint32_t t = 0;
        for (const int32_t x : c.x) {
            detector.addAcceleration(acceleration(t += 10, x), c.moving, c.enable);
        }
        EXPECT_EQ(detector.isMoving(), c.detected);
    }
    // One line comes from the 3 m/s^2 case and one from the last case, whose fifth vector still
    // sees the 306 before the sixth pushes it out.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug,
                                "MovementDetector detected acceleration sensor based movement"),
              2);
}

TEST_F(MovementDetectorTest, AccelerationDetectionLastsUntilTheNextSample) {
    for (const int32_t x : {0, 306, 0, 306, 0}) {
        m_Detector.addAcceleration(acceleration(m_Time += 10, x), false, 1.0);
    }
    ASSERT_TRUE(m_Detector.isMoving());
    // Three fixes count the detection down; the fourth ends it.
    for (int i = 0; i < 3; ++i) {
        m_Detector.countDown();
        EXPECT_TRUE(m_Detector.isMoving()) << i;
    }
    m_Detector.countDown();
    EXPECT_FALSE(m_Detector.isMoving());

    // A quiet sample clears it at once.
    for (const int32_t x : {0, 306, 0, 306, 0}) {
        m_Detector.addAcceleration(acceleration(m_Time += 10, x), false, 1.0);
    }
    ASSERT_TRUE(m_Detector.isMoving());
    // Five equal vectors are needed because the window holds five. After the fourth, one 0 is
    // still queued and the spread is 1.44; the fifth leaves only 306 and the spread drops to 0.
    m_Detector.addAcceleration(acceleration(m_Time += 10, 306), false, 1.0);
    m_Detector.addAcceleration(acceleration(m_Time += 10, 306), false, 1.0);
    m_Detector.addAcceleration(acceleration(m_Time += 10, 306), false, 1.0);
    m_Detector.addAcceleration(acceleration(m_Time += 10, 306), false, 1.0);
    m_Detector.addAcceleration(acceleration(m_Time += 10, 306), false, 1.0);
    EXPECT_FALSE(m_Detector.isMoving());

    // init forgets the queued vectors: four more are too few again.
    for (const int32_t x : {0, 306, 0, 306}) {
        m_Detector.addAcceleration(acceleration(m_Time += 10, x), false, 1.0);
    }
    // Without this call the next vector would complete 0, 306, 0, 306, 0, which is a detection.
    m_Detector.init();
    m_Detector.addAcceleration(acceleration(m_Time += 10, 0), false, 1.0);
    EXPECT_FALSE(m_Detector.isMoving());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "MovementDetector::init()"), 1);
}

// An enable value of 0 switches off the figure of merit but not this check. The limit is exclusive
// and applies to the magnitude, while the log text keeps the sign; a moving engine suppresses even
// a rate of 100.
TEST_F(MovementDetectorTest, LargeYawRateWithoutTheFigureOfMerit) {
    struct Case {
        double rate;
        bool moving;
        bool detected;
    };
    const Case cases[] = {{6.0, false, false}, {6.5, false, true}, {-6.5, false, true}, {100.0, true, false}};
    for (const Case& c : cases) {
        MovementDetector detector;
        detector.addYawRate(c.rate, 20000, 0, c.moving, 0.0);
        EXPECT_EQ(detector.isMoving(), c.detected) << c.rate;
        EXPECT_EQ(detector.getLastFigureOfMerit(), 0.0);
    }
    const std::vector<std::string> expected = {
        "Gyro movement detected (t = 20000): yawrate = 6.50 > 6.00 (wait 1 s)",
        "Gyro movement detected (t = 20000): yawrate = -6.50 > 6.00 (wait 1 s)"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(MovementDetectorTest, YawRateDetectionEndsAfterThreeSecondsOrTwoFixes) {
    m_Detector.addYawRate(7.0, 10000, 0, false, 0.0);
    ASSERT_TRUE(m_Detector.isMoving());
    // Exactly 3000 ms after the detection still counts as moving; one more millisecond ends it.
    m_Detector.addYawRate(0.0, 13000, 0, false, 0.0);
    EXPECT_TRUE(m_Detector.isMoving());
    m_Detector.addYawRate(0.0, 13001, 0, false, 0.0);
    EXPECT_FALSE(m_Detector.isMoving());

    m_Detector.addYawRate(7.0, 20000, 0, false, 0.0);
    // A timestamp that runs backwards ends the detection at once instead of prolonging it.
    m_Detector.addYawRate(0.0, 19999, 0, false, 0.0);  // before the detection
    EXPECT_FALSE(m_Detector.isMoving());

    m_Detector.addYawRate(7.0, 30000, 0, false, 0.0);
    // The log text's "wait 1 s" means two calls: the first leaves the detection standing and the
    // second ends it. With "wait 3 s" it takes four.
    m_Detector.countDown();
    EXPECT_TRUE(m_Detector.isMoving());
    m_Detector.countDown();
    EXPECT_FALSE(m_Detector.isMoving());
}

TEST_F(MovementDetectorTest, FigureOfMeritNeedsTwentyTwoYawRates) {
    yawRates(repeat(0.0, 12));
    yawRates(repeat(1.0, 9));
    EXPECT_FALSE(m_Detector.isMoving());  // 21 queued: nothing computed
    EXPECT_EQ(m_Detector.getLastFigureOfMerit(), 0.0);
    // The 22nd sample is stamped 10000 + 21 * 100 = 12100, the time expected in the log text.
    yawRates({1.0});
    EXPECT_TRUE(m_Detector.isMoving());
    EXPECT_DOUBLE_EQ(m_Detector.getLastFigureOfMerit(), 1.0);
    EXPECT_EQ(texts().back(), "Gyro movement detected (t = 12100): FOM = 1.00 > 0.30 (wait 3 s)");
    for (int i = 0; i < 3; ++i) {
        m_Detector.countDown();
    }
    EXPECT_TRUE(m_Detector.isMoving());
    m_Detector.countDown();
    EXPECT_FALSE(m_Detector.isMoving());
}

TEST_F(MovementDetectorTest, SamplesQueueWhileMovingButNothingIsDetected) {
    yawRates(repeat(0.0, 12), true);
    yawRates(repeat(1.0, 9), true);
    EXPECT_FALSE(m_Detector.isMoving());
    // The 21 samples fed while moving stay queued, so a single sample at standstill completes the
    // 22 and detects at once.
    yawRates({1.0}, false);
    EXPECT_TRUE(m_Detector.isMoving());

    MovementDetector disabled;
    for (int i = 0; i < 30; ++i) {
        // A rate of 2.0 stays below the single-sample limit of 6, so only the figure of merit
        // could detect this step, and it is disabled here.
        disabled.addYawRate(i < 15 ? 0.0 : 2.0, 1000 + 100 * i, 0, false, 0.0);
    }
    EXPECT_FALSE(disabled.isMoving());
}

// Twenty standstills that span less than 60 s bring the limit down from 0.30 to 0.10. A span of
// exactly 60 s is already too long and leaves it at 0.30.
TEST_F(MovementDetectorTest, QuietStandstillsLowerTheThreshold) {
    struct Case {
        uint32_t spanMs;
        bool detected;
    };
    for (const Case& c : {Case{59999, true}, Case{60000, false}}) {
        SCOPED_TRACE(c.spanMs);
        MovementDetector detector;
        uint32_t t = 1000;
        const auto feed = [&](double rate, int n) {
            for (int i = 0; i < n; ++i) {
                detector.addYawRate(rate, t += 100, 0, false, 1.0);
            }
        };
        feed(0.0, 12);
        feed(0.02, 10);
        ASSERT_NEAR(detector.getLastFigureOfMerit(), 0.02, 1e-12);
        // Twenty standstill measurements, the oldest spanMs before the newest.
        for (int i = 0; i < 20; ++i) {
            // The division by 19 puts the first measurement at 100000 and the twentieth exactly
            // spanMs later.
            detector.addStandstill(100000 + (c.spanMs * i) / 19);
        }
        // Steps of up to 0.2 deg/s: above 0.1, never above 0.3.
        feed(0.0, 12);
        // The lower limit alone must not trigger: the rates here differ by 0.02 at most.
        ASSERT_FALSE(detector.isMoving());
        feed(0.2, 10);
        EXPECT_EQ(detector.isMoving(), c.detected);
    }
    // The 34 samples before the last feed end at t = 4400, so t = 5000 is the sixth sample of 0.2.
    // The lowered limit is crossed while the step is still filling the window, and only in the
    // 59999 case.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug,
                                "Gyro movement detected (t = 5000): FOM = 0.12 > 0.10 (wait 3 s)"),
              1);
}
