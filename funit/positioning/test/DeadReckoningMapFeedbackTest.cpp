// The engine's map feedback and saving: the reduced appraisal, the save rules,
// the map matcher's feedback on the GNSS and gyroscope paths, and the heading
// recovery from a match.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/MapFeedback.h"
#include "geo/Angles.h"
#include "positioning/Positioning.pb.h"
#include "test/EngineTestFixture.h"

using ze::funit::positioning::DeadReckoningBase;
using ze::funit::positioning::MapFeedback;
using ze::test::angularVelocitySample;
using ze::test::CalibrationProbe;
using ze::test::EngineTest;

// ------------------------------------------------------------ map feedback and saving

TEST_F(EngineTest, SmallSetters) {
    m_Engine->setReduceGpsAppraise(1.0);
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 0.0);
    m_Engine->setReduceGpsAppraise(1.5);
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 1.5);
    EXPECT_NEAR(m_Engine->getReduceGpsAppraiseShare(), 0.9, 1e-12);
    EXPECT_EQ(debugs("set reduce GPS appraise:1.5"), 1);
    m_Engine->setGnssUpdateCountdown(-3);
    EXPECT_EQ(m_Engine->getGnssUpdateCountdown(), 0);
    m_Engine->setGnssUpdateCountdown(10);
    EXPECT_EQ(m_Engine->getGnssUpdateCountdown(), 10);
}

// Results consume the reduced appraisal distance.
TEST_F(EngineTest, ResultsUseUpTheReducedAppraisal) {
    startDriving();
    m_Engine->setReduceGpsAppraise(5.0);
    m_Engine->motion().m_PulseRate = 25.0;  // 1 m/s
    m_Engine->timeUpdate(1000);
    m_Engine->timeUpdate(3000);
    m_Engine->createResult();
    EXPECT_NEAR(m_Engine->getReduceGpsAppraise(), 2.0, 1e-5);
    m_Engine->timeUpdate(5000);
    m_Engine->createResult();
    EXPECT_EQ(m_Engine->getReduceGpsAppraise(), 0.0);
    EXPECT_EQ(debugs("reset reduced GPS appraise"), 1);
}

// The mileage rule: with m0 at the last save, the next save comes once the
// mileage since then exceeds m0 held in 50..10000.
TEST_F(EngineTest, MileageSaveThresholds) {
    struct Case {
        float m_AtLastSave;
        double m_Limit;
    };
    for (const Case& c : std::vector<Case>{{20.0f, 50.0}, {4000.0f, 4000.0}, {20000.0f, 10000.0}}) {
        SCOPED_TRACE(c.m_AtLastSave);
        int saves = 0;
        CalibrationProbe engine([&saves] { ++saves; });
        Positioning::DeadReckoningState state = ze::test::engineState(engine, defaults(), kLongitude, kLatitude, 0.0f);
        state.set_mileage(c.m_AtLastSave);
        engine.start(state, false);
        engine.motion().m_PulseRate = 250.0;  // 10 m/s: 1 m per step
        uint32_t ms = 1000;
        engine.timeUpdate(ms);
        double savedAt = 0.0;
        while (saves == 0 && ms < 3000000) {
            engine.timeUpdate(ms += 100);
            if (engine.isResultDue()) {
                engine.createResult();
            }
            savedAt = engine.getMileage() - c.m_AtLastSave;
        }
        EXPECT_GT(savedAt, c.m_Limit);
        EXPECT_LE(savedAt, c.m_Limit + 2.0);
    }
}

// Standing, a result heading 5 degrees or more from the saved one
// recommends a save: 359 to 1 degrees counts as 358.
TEST_F(EngineTest, HeadingSaveWhileStanding) {
    startDriving(defaults(), 359.0f);
    uint32_t ms = 1000;
    m_Engine->timeUpdate(ms);
    for (int i = 0; i < 15; ++i) {
        m_Engine->timeUpdate(ms += 100);
    }
    ASSERT_FALSE(m_Engine->isMoving());
    ASSERT_EQ(m_Saves, 1);  // the standstill
    m_Engine->motion().m_Heading = 1.0 * ze::nav::geo::kDegToRad;
    m_Engine->createResult();
    m_Engine->timeUpdate(ms += 100);
    EXPECT_EQ(m_Saves, 2);
    EXPECT_EQ(debugs("do SavePersistence - heding=1, delta=358"), 1);
    m_Engine->timeUpdate(ms += 100);
    EXPECT_EQ(m_Saves, 2);
}

namespace {

// A fresh map feedback matched 3 m to the right of the engine's position on
// a link heading 2 degrees off the engine's.
MapFeedback feedbackBeside(const DeadReckoningBase& engine, double right, double linkHeading) {
    MapFeedback feedback;
    feedback.m_Header.m_Status = MapFeedback::kFresh;
    feedback.m_Position = engine.getCurrentPosition();
    const double h = engine.getHeading();
    feedback.m_Position.moveBy(right * std::cos(h), -right * std::sin(h));
    feedback.m_LinkHeading = linkHeading;
    feedback.m_DrMatchQuality = 80.0;
    return feedback;
}

}  // namespace

// On the GNSS path: with a GNSS quality of 1 and no tunnel the feedback is
// only marked consumed; otherwise the lateral offset is measured, and the
// heading when the drive is steady.
TEST_F(EngineTest, GnssPathMapFeedback) {
    startDriving(defaults(), 90.0f);
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(1.0));
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
    EXPECT_TRUE(m_Engine->m_HookCalls.empty());
    // Consumed: looked at once only.
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(0.5));

    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    ASSERT_TRUE(m_Engine->applyGnssMapFeedback(0.5));
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 2u);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Hook, "PositionOffsetY");
    EXPECT_NEAR(m_Engine->m_HookCalls[0].m_Value, 3.0, 1e-3);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Noise, 80.0);
    EXPECT_EQ(m_Engine->m_HookCalls[1].m_Hook, "Heading");
    EXPECT_NEAR(m_Engine->m_HookCalls[1].m_Value, 2.0 * ze::nav::geo::kDegToRad, 1e-9);
    EXPECT_NEAR(m_Engine->m_HookCalls[1].m_Noise, 1.0, 1e-9);
    Positioning::Calibration calibration;
    m_Engine->getCalibration(calibration);
    ASSERT_EQ(calibration.kalman_measurements_size(), 2);
    EXPECT_EQ(calibration.kalman_measurements(0).type(), 7u);
    EXPECT_NEAR(calibration.kalman_measurements(0).position_value(), 3.0, 1e-3);
    EXPECT_EQ(calibration.kalman_measurements(0).accuracy(), 80.0);
    EXPECT_EQ(calibration.kalman_measurements(1).type(), 8u);
    EXPECT_NEAR(calibration.kalman_measurements(1).heading_value(), 2.0, 1e-9);

    // The next heading feedback needs 10 m between the matched positions
    // (or speed); a restart request stops all feedback.
    m_Engine->m_HookCalls.clear();
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    ASSERT_TRUE(m_Engine->applyGnssMapFeedback(0.5));
    EXPECT_EQ(m_Engine->m_HookCalls.size(), 1u);
    m_Engine->restart().m_ResetRequested = true;
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, 3.0, 92.0));
    EXPECT_FALSE(m_Engine->applyGnssMapFeedback(0.5));
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
}

// On the gyroscope path, when GNSS has been missing for more than 2 s, at
// most once per second of gyroscope time.
TEST_F(EngineTest, GyroscopePathMapFeedback) {
    startDriving(defaults(), 90.0f);
    m_Engine->sensors().m_LastGnssTime = 5000;
    m_Engine->setMapFeedback(feedbackBeside(*m_Engine, -2.0, 90.0));
    uint32_t ms = 5000;
    while (m_Engine->m_HookCalls.empty() && ms < 10000) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 1u);
    EXPECT_GT(ms, 7000u);
    EXPECT_EQ(m_Engine->m_HookCalls[0].m_Hook, "PositionOffsetY");
    EXPECT_NEAR(m_Engine->m_HookCalls[0].m_Value, -2.0, 1e-3);
    EXPECT_EQ(m_Engine->getMapFeedback().m_Header.m_Status, MapFeedback::kConsumed);
    // In a tunnel above 5 km/h the heading too.
    MapFeedback tunnel = feedbackBeside(*m_Engine, 1.0, 93.0);
    tunnel.m_InTunnel = true;
    m_Engine->setMapFeedback(tunnel);
    m_Engine->motion().m_SpeedMean.add(30.0f);
    for (int i = 0; i < 12; ++i) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    ASSERT_EQ(m_Engine->m_HookCalls.size(), 3u);
    EXPECT_EQ(m_Engine->m_HookCalls[2].m_Hook, "Heading");
    EXPECT_NEAR(m_Engine->m_HookCalls[2].m_Value, 3.0 * ze::nav::geo::kDegToRad, 1e-9);
    EXPECT_EQ(m_Engine->m_HookCalls[2].m_Noise, 1.0);
    // In dr-only mode nothing is applied.
    m_Engine->state().m_DrOnly = true;
    m_Engine->setMapFeedback(tunnel);
    for (int i = 0; i < 12; ++i) {
        m_Engine->setAngularVelocity(angularVelocitySample(ms += 100, 0, 0, 0));
    }
    EXPECT_EQ(m_Engine->m_HookCalls.size(), 3u);
}

// A consistent on-road match more than 10 degrees off takes the link
// heading of the candidate nearest in heading (folded into 0..360);
// candidates on both sides stop it.
TEST_F(EngineTest, FastHeadingRecoveryByMapMatch) {
    struct Candidate {
        uint32_t m_State;
        float m_Quality;
        float m_HeadingDifference;
        float m_Heading;
    };
    struct Case {
        std::string m_Name;
        std::vector<Candidate> m_Candidates;
        double m_Heading;  // degrees after, -1: unchanged
    };
    const std::vector<Case> cases = {
        {"one candidate", {{1, 80, 20, 110}}, 110},
        {"the nearer in heading", {{1, 80, 30, 120}, {1, 60, 15, 105}}, 105},
        {"opposite sides", {{1, 80, 30, 120}, {1, 60, -15, 75}}, -1},
        {"first not qualified", {{1, 40, 30, 120}, {1, 80, 20, 110}}, -1},
        {"10 degrees or less", {{1, 80, 10, 100}}, -1},
        {"later unqualified ignored", {{1, 80, 20, 110}, {2, 90, -5, 85}}, 110},
        {"a link heading below 0 is folded", {{1, 80, -20, -10}}, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        startDriving(defaults(), 90.0f);
        m_Engine->setReduceGpsAppraise(40.0);
        Positioning::MapMatched matched;
        matched.mutable_header()->set_status(Base::STATUS_VALID);
        matched.set_match_mode(Positioning::MATCH_MODE_ON_ROAD);
        for (const Candidate& candidate : c.m_Candidates) {
            Positioning::LinkPosition& link = *matched.add_link_positions();
            link.set_state(candidate.m_State);
            link.set_quality(candidate.m_Quality);
            link.set_heading_difference(candidate.m_HeadingDifference);
            link.set_heading(candidate.m_Heading);
        }
        m_Engine->setMapMatched(matched);
        m_Engine->recoverHeadingByMapMatch();
        const double expected = c.m_Heading < 0 ? 90.0 : c.m_Heading;
        EXPECT_NEAR(m_Engine->getHeading() * ze::nav::geo::kRadToDeg, expected, 1e-4);
        EXPECT_EQ(m_Engine->feedback().m_FastRecoveryDistance, c.m_Heading < 0 ? 0.0 : 40.0);
    }
}
