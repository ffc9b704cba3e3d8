#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeadReckoning/UpdateEvaluator.h"
#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using ze::funit::positioning::UpdateEvaluator;
using ze::test::GnssFix;
using ze::test::SimpleProbe;

namespace {

const std::string kLog = "ze::funit::positioning::UpdateEvaluator";
constexpr double kLongitude = 10.0;
constexpr double kLatitude = 50.0;

// An engine result at a position some metres east and north of the origin.
Positioning::DeadReckoning result(double east, double north, float heading, double mileage) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(east, north);
    Positioning::DeadReckoning r;
    r.mutable_position()->set_longitude(p.m_Longitude);
    r.mutable_position()->set_latitude(p.m_Latitude);
    r.set_heading(heading);
    r.set_mileage(mileage);
    return r;
}

Sensors::Gps fix(uint32_t ms, double east, double north, float heading, float speed = 36.0f) {
    ze::nav::geo::Wgs84 p = ze::test::at(kLongitude, kLatitude);
    p.moveBy(east, north);
    return GnssFix(ms).at(p.m_Longitude, p.m_Latitude).heading(heading).speed(speed);
}

class UpdateEvaluatorTest : public ze::test::RecordedLogTest {
protected:
    // The engine's calibration supplies the limits and the speed threshold.
    void configure(uint32_t mileageLimit, uint32_t sizeLimit) {
        Positioning::Calibration calibration;
        m_Engine.getDefaultCalibration(calibration);
        calibration.set_update_queue_milage(mileageLimit);
        calibration.set_update_queue_size(sizeLimit);
        m_Engine.setCalibration(calibration, false);
        m_Evaluator.reset();
    }
    // A record per second along a northbound road, the GNSS `offset`
    // metres east of the engine's position.
    void addDrive(int count, double offset = 1.0, float heading = 0.0f) {
        for (int i = 0; i < count; ++i, ++m_Second) {
            const double north = 10.0 * m_Second;
            m_Evaluator.addRecord(true, result(0.0, north, heading, north),
                                  fix(1000 * m_Second, offset, north, heading), true);
        }
    }
    bool evaluate() { return m_Evaluator.evaluate(0.0, m_Distance, m_HeadingOffset, m_Lateral, m_Longitudinal); }

    SimpleProbe m_Engine;
    UpdateEvaluator m_Evaluator{&m_Engine};
    uint32_t m_Second = 1;
    double m_Distance = -1.0;
    double m_HeadingOffset = -1.0;
    double m_Lateral = -1.0;
    double m_Longitudinal = -1.0;
};

}  // namespace

// After reset one stored record is evaluated at once; with a size limit of
// 2, ten accepted evaluations raise the current limit to 2 (1.0 + 10 x
// 0.1), from when on two records must be stored first, unless their span
// exceeds the mileage limit.
TEST_F(UpdateEvaluatorTest, QueueWidensWithAcceptedEvaluations) {
    configure(15, 2);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "MilageLimit=15 SizeLimit=2"), 1);
    for (int i = 0; i < 10; ++i) {
        addDrive(1);
        ASSERT_TRUE(evaluate()) << i;
        EXPECT_NEAR(m_Lateral, 1.0, 1e-4);
        EXPECT_NEAR(m_Longitudinal, 0.0, 1e-4);
        EXPECT_NEAR(m_Distance, 10.0, 1e-9);
        EXPECT_FALSE(evaluate());
    }
    EXPECT_NEAR(m_Evaluator.getCurrentSizeLimit(), 2.0, 1e-9);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "CurrentSizeLimit=2"), 1);
    // Two records needed now: one stays after each evaluation.
    addDrive(1);
    EXPECT_FALSE(evaluate());
    addDrive(1);
    EXPECT_TRUE(evaluate());
    EXPECT_EQ(m_Evaluator.getRecords().size(), 1u);
    EXPECT_FALSE(evaluate());
    // A lone record 20 m on (72 km/h for a second) spans more than 15 m.
    m_Evaluator.reset();
    m_Evaluator.addRecord(true, result(0.0, 0.0, 0.0f, 0.0), fix(1000 * m_Second, 1.0, 0.0, 0.0f, 72.0f), true);
    EXPECT_TRUE(evaluate());
    // Calibration fields of 0 keep the limits as they were.
    configure(0, 0);
    EXPECT_EQ(m_Evaluator.getMileageLimit(), 15u) << "0 keeps the limit";
    EXPECT_EQ(m_Evaluator.getSizeLimit(), 2u);
}

// Spans: a step of 10 m per second at 36 km/h; a jump of 120 m counts 0;
// without a 3D fix the mileage difference counts, up to 100 m exactly.
TEST_F(UpdateEvaluatorTest, StepsAndSpans) {
    configure(1000, 10);
    m_Evaluator.addRecord(true, result(0.0, 0.0, 0.0f, 0.0), fix(1000, 0.0, 0.0, 0.0f), true);
    m_Evaluator.addRecord(true, result(0.0, 10.0, 0.0f, 10.0), fix(2000, 0.0, 10.0, 0.0f), true);
    EXPECT_NEAR(m_Evaluator.getRecords().back().m_Step, 10.0, 1e-9);  // speed x dt
    m_Evaluator.addRecord(true, result(0.0, 130.0, 0.0f, 130.0), fix(5000, 0.0, 130.0, 0.0f), true);
    EXPECT_EQ(m_Evaluator.getRecords().back().m_Step, 0.0);  // 120 m of mileage: a jump
    Sensors::Gps twoD = fix(5500, 0.0, 135.0, 0.0f);
    twoD.mutable_gps_base()->set_fix_type(Sensors::GpsBase::FIX_TYPE_2D);
    m_Evaluator.addRecord(true, result(0.0, 135.0, 0.0f, 135.0), twoD, true);
    EXPECT_NEAR(m_Evaluator.getRecords().back().m_Step, 5.0, 1e-9);
    EXPECT_NEAR(m_Evaluator.getSpan(), 15.0, 1e-9);
    struct Step {
        double m_Mileage;
        double m_Counted;
    };
    double mileage = 135.0;
    for (const Step& step : {Step{100.0, 100.0}, Step{100.001, 0.0}}) {
        mileage += step.m_Mileage;
        twoD.mutable_header()->set_timestamp(twoD.header().timestamp() + 1000);
        m_Evaluator.addRecord(true, result(0.0, mileage, 0.0f, mileage), twoD, true);
        EXPECT_EQ(m_Evaluator.getRecords().back().m_Step, step.m_Counted) << step.m_Mileage;
    }
}

// Which records pass: a fix without a 3D fix is consumed without a
// measurement; an offset of 60 m with no heading change (or no previous
// heading) is refused whatever the plausibility says; an offset beyond the
// plausible one is refused; a fix below the speed threshold is consumed.
TEST_F(UpdateEvaluatorTest, RecordsThatPassAndRecordsThatAreConsumed) {
    struct Case {
        std::string m_Name;
        int m_FixType;
        double m_Offset;
        float m_Speed;
        bool m_Accepted;
    };
    const std::vector<Case> cases = {
        {"plain", 3, 5.0, 36.0f, true},
        {"2D fix", 2, 5.0, 36.0f, false},
        {"60 m, heading unchanged", 3, 60.0, 36.0f, false},
        {"beyond plausible", 3, 240.0, 36.0f, false},
        {"too slow", 3, 5.0, 4.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        configure(0, 1);
        Sensors::Gps f = fix(1000, c.m_Offset, 0.0, 0.0f, c.m_Speed);
        f.mutable_gps_base()->set_fix_type(static_cast<Sensors::GpsBase::FixType>(c.m_FixType));
        m_Evaluator.addRecord(true, result(0.0, 0.0, 0.0f, 0.0), f, true);
        // A second record that never passes (no fix): only the first can.
        Sensors::Gps none = fix(2000, 0.0, 10.0, 0.0f);
        none.mutable_gps_base()->set_fix_type(Sensors::GpsBase::FIX_TYPE_NO_FIX);
        m_Evaluator.addRecord(true, result(0.0, 10.0, 0.0f, 10.0), none, false);
        const bool passed = evaluate();
        EXPECT_EQ(passed, c.m_Accepted);
        EXPECT_EQ(m_Evaluator.getRecords().size(), passed ? 1u : 0u);
        if (passed) {
            EXPECT_NEAR(m_Lateral, c.m_Offset, 1e-4 * c.m_Offset);
            EXPECT_TRUE(m_Evaluator.isLastUsable());
        }
    }
}

// A plausible 60 m offset passes once the GNSS heading has changed, and
// is refused again when the heading repeats exactly.
TEST_F(UpdateEvaluatorTest, LargeOffsetNeedsAHeadingChange) {
    configure(0, 1);
    m_Evaluator.addRecord(true, result(0.0, 0.0, 0.0f, 0.0), fix(1000, 60.0, 0.0, 0.0f), true);
    m_Evaluator.addRecord(true, result(0.0, 10.0, 0.0f, 10.0), fix(2000, 60.0, 10.0, 1.0f), true);
    ASSERT_TRUE(evaluate());
    EXPECT_NEAR(m_Lateral, 60.0, 1e-2);
    EXPECT_TRUE(m_Evaluator.getRecords().empty());
    m_Evaluator.addRecord(true, result(0.0, 20.0, 0.0f, 20.0), fix(3000, 60.0, 20.0, 1.0f), true);
    EXPECT_FALSE(evaluate());
    EXPECT_TRUE(m_Evaluator.getRecords().empty());
}

// With the mileage limit 0 a lone record is evaluated once the stored span
// is above 0, whatever the current size limit asks.
TEST_F(UpdateEvaluatorTest, MileageLimitZero) {
    configure(0, 3);
    for (int i = 0; i < 20; ++i) {
        addDrive(1);
        ASSERT_TRUE(evaluate());
    }
    ASSERT_GE(m_Evaluator.getCurrentSizeLimit(), 2.9);
    // Standing: no step, no span.
    Sensors::Gps standing = fix(1000 * m_Second, 1.0, 10.0 * m_Second, 0.0f, 0.0f);
    m_Evaluator.addRecord(true, result(0.0, 10.0 * (m_Second - 1), 0.0f, 10.0 * (m_Second - 1)), standing, true);
    EXPECT_FALSE(evaluate());
    // 10 m on: two records, fewer than three, but a span. The standing one
    // is consumed (below the speed threshold), the lone next one passes.
    addDrive(1);
    EXPECT_NEAR(m_Evaluator.getSpan(), 10.0, 1e-9);
    EXPECT_TRUE(evaluate());
    EXPECT_NEAR(m_Distance, 10.0, 1e-9);
    EXPECT_TRUE(m_Evaluator.getRecords().empty());
}

// The heading offset is delivered from the third steady evaluation in a
// row (stability 0.333, 0.556, 0.704); the first after a reset has no
// previous heading and leaves the stability alone. A reverse-driving record
// compares its GNSS heading turned by 180 degrees.
TEST_F(UpdateEvaluatorTest, HeadingOffsetAfterSteadyHeadings) {
    configure(0, 1);
    std::vector<double> offsets;
    std::vector<double> stability;
    for (int i = 0; i < 5; ++i) {
        // The engine's result heading is 2 degrees off the GNSS course.
        const bool forward = i != 4;
        const float course = forward ? 10.0f : 190.0f;
        m_Evaluator.addRecord(forward, result(0.0, 10.0 * i, 8.0f, 10.0 * i), fix(1000 * (i + 1), 1.0, 10.0 * i, course),
                              true);
        ASSERT_TRUE(evaluate());
        offsets.push_back(m_HeadingOffset);
        stability.push_back(m_Evaluator.getHeadingStability().getValue());
    }
    EXPECT_EQ(offsets[0], 0.0);
    EXPECT_EQ(offsets[1], 0.0);
    EXPECT_EQ(offsets[2], 0.0);
    EXPECT_NEAR(offsets[3], 2.0, 1e-5);
    EXPECT_NEAR(offsets[4], 2.0, 1e-5);  // reversing: 190 turned to 10
    EXPECT_EQ(stability[0], 0.0);
    EXPECT_NEAR(stability[1], 1.0 / 3.0, 1e-9);
    EXPECT_NEAR(stability[2], 5.0 / 9.0, 1e-9);
    EXPECT_NEAR(stability[3], 19.0 / 27.0, 1e-9);
}

// A correction that turns the engine by +2 degrees and moves it 3 m east
// turns and moves every stored result along; a result without position
// keeps it.
TEST_F(UpdateEvaluatorTest, CorrectionsShiftStoredResults) {
    configure(1000, 10);
    m_Evaluator.addRecord(true, result(0.0, 0.0, 359.0f, 0.0), fix(1000, 0.0, 0.0, 0.0f), true);
    Positioning::DeadReckoning unset;
    unset.set_heading(100.0f);
    m_Evaluator.addRecord(true, unset, fix(2000, 0.0, 10.0, 0.0f), true);
    const ze::nav::geo::Wgs84 before = ze::test::at(kLongitude, kLatitude);
    ze::nav::geo::Wgs84 after = before;
    after.moveBy(3.0, 0.0);
    m_Evaluator.beginCorrection(before, 0.5);
    m_Evaluator.applyCorrection(after, 0.5 + 2.0 * 3.141592653589793 / 180.0);
    const UpdateEvaluator::UpdateRecord& first = m_Evaluator.getRecords()[0];
    const UpdateEvaluator::UpdateRecord& second = m_Evaluator.getRecords()[1];
    EXPECT_NEAR(first.m_Result.heading(), 1.0, 1e-4);  // 359 + 2, folded
    EXPECT_NEAR(second.m_Result.heading(), 102.0, 1e-4);
    double east = 0.0;
    double north = 0.0;
    ze::test::at(kLongitude, kLatitude)
        .offsetTo(ze::test::at(first.m_Result.position().longitude(), first.m_Result.position().latitude()), east,
                  north);
    EXPECT_NEAR(east, 3.0, 1e-6);
    EXPECT_NEAR(north, 0.0, 1e-6);
    EXPECT_EQ(second.m_Result.position().latitude(), 0.0);
    EXPECT_EQ(second.m_Result.position().longitude(), 0.0);
}

// The engine's plausibility is strict while the GNSS appraisal is relaxed.
TEST_F(UpdateEvaluatorTest, PlausibilityFollowsTheReducedAppraisal) {
    EXPECT_TRUE(m_Engine.isPlausibleDeviation(200.0, 29.0));   // 229 < 230
    EXPECT_FALSE(m_Engine.isPlausibleDeviation(201.0, 29.0));
    EXPECT_FALSE(m_Engine.isPlausibleDeviation(10.0, 135.0));
    m_Engine.setReduceGpsAppraise(100.0);
    EXPECT_FALSE(m_Engine.isPlausibleDeviation(60.0, 20.0));  // 80 >= 75
    EXPECT_TRUE(m_Engine.isPlausibleDeviation(50.0, 24.0));
    EXPECT_FALSE(m_Engine.isPlausibleDeviation(10.0, 25.0));
}
