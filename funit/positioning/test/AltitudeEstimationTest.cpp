/*
 * Follows an altitude estimate along the driven mileage. A GNSS fix anchors it, a pitch sets the
 * slope, and each update advances the altitude by slope times distance since the last mark. The
 * next fix compares the extrapolated altitude with the measured one and feeds the difference per
 * metre into a mean error, which the corrected altitude then takes into account. The order of fix,
 * pitch and update calls therefore decides every expected number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeadReckoning/AltitudeEstimation.h"
#include "log/Levels.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"

using ze::funit::positioning::AltitudeEstimation;
using ze::test::GnssFix;

namespace {

const std::string kLog = "ze::funit::positioning::AltitudeEstimation";

class AltitudeEstimationTest : public ze::test::RecordedLogTest {
protected:
    // Position and the 1000 are the same for every fix, so results depend on mileage and altitude
    // alone.
    void fix(double mileage, float altitude) {
        m_Estimation.setGnss(GnssFix(1000).at(10.0, 50.0, altitude), mileage);
    }
    int count(int level, const std::string& text) const { return m_Recorder->count(kLog, level, text); }

    AltitudeEstimation m_Estimation;
};

}  // namespace

TEST_F(AltitudeEstimationTest, ClimbsWithTheSlopeBetweenFixes) {
    fix(1000, 200);
    // The first fix only anchors: nothing was extrapolated to compare with.
    EXPECT_EQ(m_Estimation.getErrorCount(), 0);
    EXPECT_EQ(m_Recorder->textsOf(kLog).size(), 0u);
    // The slope is the negative tangent of the pitch: tan(5.71°) is about 0.1, so 100 m further on
    // the altitude has dropped by 10.
    m_Estimation.setPitch(5.71);  // nose down: downhill, slope -0.1
    EXPECT_NEAR(m_Estimation.getSlope(), -0.1, 1e-4);
    m_Estimation.update(1100);
    EXPECT_NEAR(m_Estimation.getCorrectedAltitude(), 190.0, 0.01);
    EXPECT_NEAR(m_Estimation.getAltitude(), 190.0, 0.01);
    m_Estimation.update(1050);  // backwards: nothing
    EXPECT_NEAR(m_Estimation.getCorrectedAltitude(), 190.0, 0.01);
    m_Estimation.setPitch(-5.71);
    // The step back to 1050 left the mark at 1100, so only 50 m count here: 190 + 50 * 0.1 = 195.
    // Had the mark moved back, the result would be 200.
    m_Estimation.update(1150);
    EXPECT_NEAR(m_Estimation.getCorrectedAltitude(), 195.0, 0.01);
}

TEST_F(AltitudeEstimationTest, ImplausiblePitchStopsTheExtrapolation) {
    for (const double bad : {25.0, -20.5, std::nan("")}) {
        // A new object for each bad value, since a stopped extrapolation and a decayed slope would
        // carry over. m_Estimation stays untouched and must still have slope 0 at the end.
        AltitudeEstimation e;
        e.setGnss(GnssFix(1000).at(10.0, 50.0, 200.0f), 1000);
        e.setPitch(5.71);
        e.setPitch(bad);
        EXPECT_FALSE(e.isExtrapolating());
        EXPECT_NEAR(e.getSlope(), -0.05, 1e-4);  // halved
        // While stopped, an update still shrinks the slope, from -0.05 to -0.045 and then -0.0405,
        // but leaves the altitude alone, hence the exact comparison with 200.
        e.update(1100);
        EXPECT_EQ(e.getCorrectedAltitude(), 200.0);
        EXPECT_NEAR(e.getSlope(), -0.045, 1e-4);  // decays by 0.9 per advance
        e.update(1200);
        EXPECT_NEAR(e.getSlope(), -0.0405, 1e-4);
        EXPECT_EQ(e.getCorrectedAltitude(), 200.0);
        // The next 3D fix resumes.
        e.setGnss(GnssFix(2000).at(10.0, 50.0, 180.0f), 1205);
        EXPECT_TRUE(e.isExtrapolating());
    }
    EXPECT_EQ(count(ze::base::log::kLevelDebug, "invalid pitch 25.000000"), 1);
    EXPECT_EQ(count(ze::base::log::kLevelDebug, "invalid pitch nan"), 1);
    EXPECT_EQ(m_Estimation.getSlope(), 0.0);
}

TEST_F(AltitudeEstimationTest, LongJumpStopsTheExtrapolation) {
    fix(1000, 200);
    m_Estimation.setPitch(5.71);
    // 1001 m in one step is refused as a whole; applying it would have brought the altitude down
    // to about 99.9.
    m_Estimation.update(2001);
    EXPECT_FALSE(m_Estimation.isExtrapolating());
    EXPECT_EQ(m_Estimation.getCorrectedAltitude(), 200.0);
    EXPECT_EQ(count(ze::base::log::kLevelDebug, "exceeded max. extrapolation distance: cur:2001.0, last:1000.0"), 1);
    // A fresh estimation only takes the first mileage as its mark.
    AltitudeEstimation fresh;
    fresh.setPitch(5.71);
    fresh.update(5000);
    EXPECT_EQ(fresh.getCorrectedAltitude(), 0.0);
}

TEST_F(AltitudeEstimationTest, FixesTeachTheGradientError) {
    fix(1000, 0);
    m_Estimation.setPitch(0.0);
    // 100 m later the GNSS is 10 m higher than the flat extrapolation.
    fix(1100, 10);
    // The error is extrapolated minus measured, per metre: (0 - 10) / 100 = -0.1. A negative mean
    // says the slope was taken too low.
    EXPECT_DOUBLE_EQ(m_Estimation.getMeanGradientError(), -0.1);
    EXPECT_EQ(m_Estimation.getErrorCount(), 1);
    EXPECT_EQ(m_Estimation.getCorrectedAltitude(), 10.0);
    EXPECT_EQ(count(ze::base::log::kLevelWarn,
                    "non-matching altitudes. GNSS=10.0<->extrapol.=0.0, dist=100.0, errGrad=-0.1000, errMean=-0.1000"),
              1);
    // The corrected extrapolation takes the learnt error off the slope.
    m_Estimation.update(1200);
    EXPECT_DOUBLE_EQ(m_Estimation.getAltitude(), 10.0);
    // The slope used is 0 - (-0.1) = 0.1, so 100 m add 10 to the anchor of 10. The plain altitude
    // ignores the learnt error and stays at 10.
    EXPECT_DOUBLE_EQ(m_Estimation.getCorrectedAltitude(), 20.0);
    // A matching fix halves the mean, which still warns.
    fix(1300, 10);
    // The fix is compared with the plain altitude of 10, not with the corrected one, so its error
    // is 0 and the mean becomes (-0.1 + 0) / 2.
    EXPECT_DOUBLE_EQ(m_Estimation.getMeanGradientError(), -0.05);
    EXPECT_EQ(count(ze::base::log::kLevelWarn, "mean gradient error high: -0.0500"), 1);
    // Fixes 5 m apart re-anchor without learning.
    fix(1305, 12);
    EXPECT_EQ(m_Estimation.getErrorCount(), 2);
    EXPECT_EQ(m_Estimation.getCorrectedAltitude(), 12.0);
}

TEST_F(AltitudeEstimationTest, MileageGoingBackAtAFixOnlyMovesTheMark) {
    fix(1000, 200);
    m_Estimation.setPitch(5.71);
    m_Estimation.update(1100);  // 190
    // The fix comes with the mileage of an earlier result.
    fix(1050, 185);
    // The distance runs from the previous fix at 1000 to this one at 1050, not from the update at
    // 1100, and the altitude reached by then, 190, is what gets compared.
    EXPECT_NEAR(m_Estimation.getMeanGradientError(), (190.0 - 185.0) / 50.0, 1e-3);
}

TEST_F(AltitudeEstimationTest, ElevenAndMoreErrorsWeighOneEleventh) {
    for (int i = 0; i < 10; ++i) {
        m_Estimation.addSlopeError(0.0);
    }
    EXPECT_EQ(m_Estimation.getErrorCount(), 10);
    // With ten errors held, a new one weighs 1/11: (1.1 + 10 * 0) / 11 = 0.1. The count stays at
    // 10, so the next one weighs the same; with a growing count it would give about 0.183 instead
    // of 0.191.
    m_Estimation.addSlopeError(1.1);
    EXPECT_DOUBLE_EQ(m_Estimation.getMeanGradientError(), 0.1);
    EXPECT_EQ(m_Estimation.getErrorCount(), 10);
    m_Estimation.addSlopeError(1.1);
    EXPECT_DOUBLE_EQ(m_Estimation.getMeanGradientError(), (1.1 + 10 * 0.1) / 11);
}

TEST_F(AltitudeEstimationTest, OnlyFinite3DFixesCount) {
    fix(1000, 200);
    // Had any of these been accepted, the altitude would have left 200 and an error would have
    // been counted, for instance (200 - 500) / 500 = -0.6.
    m_Estimation.setGnss(GnssFix(2000).twoD().at(10.0, 50.0, 500.0f), 1500);
    m_Estimation.setGnss(GnssFix(2000).type(Sensors::GpsBase::FIX_TYPE_NO_FIX).at(10.0, 50.0, 500.0f), 1500);
    m_Estimation.setGnss(GnssFix(2000).at(10.0, 50.0, std::nanf("")), 1500);
    EXPECT_EQ(m_Estimation.getCorrectedAltitude(), 200.0);
    EXPECT_EQ(m_Estimation.getErrorCount(), 0);
    EXPECT_EQ(m_Estimation.getMeanGradientError(), 0.0);
}
