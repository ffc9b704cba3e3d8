/*
 * Drives the pitch filter through sequences of predictions, corrections and stored calibrations
 * and compares its two-component state and 2x2 covariance with values worked out by hand.
 * Component 0 is the pitch and component 1 the accelerometer x bias. A helper builds the stored
 * calibration that puts a filter into a chosen starting condition, since zeros in it leave the
 * state alone. Rejected or implausible values are observed through the recorded log, so the
 * message texts and levels are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeadReckoning/PitchFilter.h"
#include "log/Levels.h"
#include "test/LogRecording.h"

using ze::funit::positioning::PitchFilter;

namespace {

const std::string kLog = "ze::funit::positioning::PitchFilter";
const std::string kNegative = "PitchFilter::checkPlausibility(): Negative variance";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entries are appended in the given order and in any number, so a test can also build a covariance
// of the wrong size.
Positioning::SpatialDRCalibration stored(float pitch, float bias, const std::vector<double>& covariance) {
    Positioning::SpatialDRCalibration c;
    c.set_pitch(pitch);
    c.set_acc_x_bias(bias);
    for (const double v : covariance) {
        c.add_covariance(v);
    }
    return c;
}

class PitchFilterTest : public ze::test::RecordedLogTest {
protected:
    int count(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); }
};

}  // namespace

// Each case runs steps on a fresh filter and states the closed-form result.
TEST_F(PitchFilterTest, StepsHaveTheirClosedForms) {
    struct Case {
        std::string name;
        // Returns the state from the last step, so the loop can compare it with what getState()
        // reports afterwards.
        std::function<arma::vec(PitchFilter&)> steps;
        double x0, x1, p00, p01, p10, p11;
    };
    const double p = 1.001;  // the pitch variance after one prediction
    // The bias variance after one prediction: it grows by 1e-6, a thousand times less than the
    // pitch variance.
    const double q = 1.000001;
    const std::vector<Case> cases = {
        {"reset", [](PitchFilter& f) { return f.getState(); }, 0, 0, 1, 0, 0, 1},
        {"predict", [](PitchFilter& f) { return f.predict(); }, 0, 0, p, 0, 0, q},
        {"two predictions",
         [](PitchFilter& f) {
             f.predict();
             return f.predict();
         },
         0, 0, 1.002, 0, 0, 1.000002},
        {"pitch measurement",
         [](PitchFilter& f) {
             // The first argument of update() is a residual that is subtracted: the gain is 1.001
             // / 2.001 = 0.50025, so a residual of 2 moves the pitch from 0 to about -1.0005.
             f.predict();
             return f.update(2.0, PitchFilter::kPitch);
         },
         -2.0 * p / (p + 1.0), 0, p - p * p / (p + 1.0), 0, 0, q},
        {"bias measurement weighs 1000 times less",
         [](PitchFilter& f) {
             // The measurement variance is 1000 here instead of 1, so the gain is only about
             // 0.000999 and the same residual moves the bias by about -0.002.
             f.predict();
             return f.update(2.0, PitchFilter::kBias);
         },
         0, -2.0 * q / (q + 1000.0), p, 0, 0, q - q * q / (q + 1000.0)},
        // With correlated states the covariance takes the full update, yet
        // only the measured component moves.
        {"correlated pitch measurement",
         [](PitchFilter& f) {
             // S = 1 + 1 = 2 gives gains of 0.5 for pitch and 0.25 for bias. P(1,1) drops to 2 -
             // 0.25 * 0.5 = 1.875, while the bias itself stays at 0.
             f.setCalibration(stored(0.0f, 0.0f, {1.0, 0.5, 0.5, 2.0}));
             return f.update(1.0, PitchFilter::kPitch);
         },
         -0.5, 0, 0.5, 0.25, 0.25, 1.875},
        {"correlated bias measurement",
         [](PitchFilter& f) {
             // S = 999 + 1000 = 1999. Both 3.0f and 0.25f are exact in binary, so passing through
             // float fields does not disturb the 1e-12 tolerance.
             f.setCalibration(stored(3.0f, 0.25f, {1.0, 0.5, 0.5, 999.0}));
             return f.update(-1.0, PitchFilter::kBias);
         },
         3.0, 0.25 + 999.0 / 1999.0, 1.0 - 0.25 / 1999.0, 0.5 - 0.5 * 999.0 / 1999.0, 0.5 - 0.5 * 999.0 / 1999.0,
         999.0 - 999.0 * 999.0 / 1999.0},
    };
    for (const Case& c : cases) {
        PitchFilter f;
        const arma::vec x = c.steps(f);
        ASSERT_EQ(x.n_elem, 2u) << c.name;
        EXPECT_NEAR(x(0), c.x0, 1e-12) << c.name;
        EXPECT_NEAR(x(1), c.x1, 1e-12) << c.name;
        // A tolerance of zero demands that the returned vector equals the kept state exactly.
        EXPECT_TRUE(arma::approx_equal(x, f.getState(), "absdiff", 0.0)) << c.name;
        const arma::mat& cov = f.getCovariance();
        EXPECT_NEAR(cov(0, 0), c.p00, 1e-12) << c.name;
        EXPECT_NEAR(cov(0, 1), c.p01, 1e-12) << c.name;
        EXPECT_NEAR(cov(1, 0), c.p10, 1e-12) << c.name;
        EXPECT_NEAR(cov(1, 1), c.p11, 1e-12) << c.name;
    }
    // Ordinary predictions and corrections must log nothing; one check after the loop covers all
    // the cases.
    EXPECT_EQ(m_Recorder->textsOf(kLog).size(), 0u);
}

TEST_F(PitchFilterTest, ResetRestoresTheStartAfterAnyHistory) {
    PitchFilter f;
    f.setCalibration(stored(4.0f, 0.5f, {3.0, 1.0, 1.0, 2.0}));
    f.predict();
    f.update(1.0, PitchFilter::kBias);
    f.reset();
    EXPECT_TRUE(arma::approx_equal(f.getState(), arma::vec(2, arma::fill::zeros), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(f.getCovariance(), arma::mat(2, 2, arma::fill::eye), "absdiff", 0.0));
    // Predicting once more shows that the history left no trace: the pitch variance grows from
    // exactly 1, and the pitch stays 0.
    const arma::vec x = f.predict();
    EXPECT_EQ(f.getCovariance()(0, 0), 1.001);
    EXPECT_EQ(x(0), 0.0);
}

TEST_F(PitchFilterTest, ImplausibleVariancesAreReportedPerEntry) {
    struct Case {
        std::vector<double> covariance;
        bool plausible;
        int negative;
        int nonFinite;
    };
    // Zero still counts as plausible; only a diagonal entry below zero fails, and two such entries
    // give two messages.
    const std::vector<Case> cases = {
        {{1.0, 0.0, 0.0, 1.0}, true, 0, 0},
        {{0.0, 0.0, 0.0, 0.0}, true, 0, 0},
        {{-1.0, 0.0, 0.0, -2.0}, false, 2, 0},
        {{1.0, 0.0, 0.0, -2.0}, false, 1, 0},
        {{-1.0, 0.0, 0.0, 1.0}, false, 1, 0},
        // Off the diagonal nothing is judged.
        {{1.0, -5.0, -5.0, 1.0}, true, 0, 0},
    };
    for (const Case& c : cases) {
        // A recording per case keeps the messages of earlier cases out of the count.
        ze::test::LogRecording recording;
        PitchFilter f;
        f.setCalibration(stored(0.0f, 0.0f, c.covariance));
        EXPECT_EQ(f.checkPlausibility(), c.plausible);
        EXPECT_EQ(recording.recorder()->count(kLog, ze::base::log::kLevelDebug, kNegative), c.negative);
    }
}

// A covariance that turned NaN (it cannot be stored: see below) is caught
// by the check too, and a correction on it is skipped rather than spreading
// the NaN into the state.
TEST_F(PitchFilterTest, SingularInnovationVarianceSkipsTheCorrection) {
    PitchFilter f;
    // A negative variance is finite and is therefore accepted from storage. With the pitch
    // measurement variance of 1 it makes the divisor of the gain exactly zero.
    f.setCalibration(stored(2.0f, 0.5f, {-1.0, 0.0, 0.0, 1.0}));
    // S = P(0,0) + R(0,0) = 0.
    const arma::vec x = f.update(3.0, PitchFilter::kPitch);
    EXPECT_EQ(x(0), 2.0);
    EXPECT_EQ(x(1), 0.5);
    EXPECT_EQ(f.getCovariance()(0, 0), -1.0);
    EXPECT_EQ(count("PitchFilter::update(): singular innovation variance 0.000000, correction skipped"), 1);
    EXPECT_FALSE(f.checkPlausibility());
    // The single message comes from the explicit check above; the skipped update reports only its
    // own text.
    EXPECT_EQ(count(kNegative), 1);
}

TEST_F(PitchFilterTest, StoredValuesFailingTheirTestAreIgnoredOneByOne) {
    struct Case {
        std::string name;
        Positioning::SpatialDRCalibration c;
        double x0, x1, p00;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The filter starts each case from pitch 1, bias 0.1 and P = 5 I.
    const std::vector<Case> cases = {
        {"all taken", stored(3.5f, -0.25f, {2.0, 0.1, 0.1, 3.0}), 3.5, -0.25, 2.0},
        {"negative pitch", stored(-45.0f, 0.0f, {}), -45.0, 0.1, 5.0},
        {"pitch 90", stored(90.0f, 0.0f, {}), 1.0, 0.1, 5.0},
        {"pitch above 90", stored(91.0f, 0.0f, {}), 1.0, 0.1, 5.0},
        {"pitch just below 90", stored(89.5f, 0.0f, {}), 89.5, 0.1, 5.0},
        {"zeros", stored(0.0f, 0.0f, {}), 1.0, 0.1, 5.0},
        {"three entries", stored(0.0f, 0.0f, {2.0, 0.0, 0.0}), 1.0, 0.1, 5.0},
        {"five entries", stored(0.0f, 0.0f, {2.0, 0.0, 0.0, 2.0, 2.0}), 1.0, 0.1, 5.0},
        {"non-finite values", stored(nan, inf, {2.0, kNaN, 0.0, 2.0}), 1.0, 0.1, 5.0},
        {"negative infinity pitch", stored(-inf, 0.5f, {}), 1.0, 0.5, 5.0},
    };
    for (const Case& c : cases) {
        PitchFilter f;
        // Nonzero starting values that differ from the defaults tell an ignored field from one
        // that was reset.
        f.setCalibration(stored(1.0f, 0.1f, {5.0, 0.0, 0.0, 5.0}));
        f.setCalibration(c.c);
        // The tolerance absorbs float storage: 0.1f differs from 0.1 by about 1.5e-9.
        EXPECT_NEAR(f.getState()(0), c.x0, 1e-6) << c.name;
        EXPECT_NEAR(f.getState()(1), c.x1, 1e-6) << c.name;
        EXPECT_EQ(f.getCovariance()(0, 0), c.p00) << c.name;
    }
    // One warning per call, not per field: the case with a bad pitch, bias and covariance adds
    // one, the infinite pitch the other. Out-of-range pitches and wrong sizes do not give this
    // warning.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn,
                                "PitchFilter::setCalibration(): non-finite stored values ignored"),
              2);
}

TEST_F(PitchFilterTest, CalibrationCarriesTheCovarianceInRowOrder) {
    PitchFilter f;
    // The off-diagonal entries differ on purpose, so that swapping rows and columns between
    // reading and writing would show.
    f.setCalibration(stored(0.0f, 0.0f, {1.5, 0.25, 0.5, 2.5}));
    Positioning::Calibration cal;
    f.getCalibration(cal);
    ASSERT_TRUE(cal.has_spatial_dr_calibration());
    const auto& written = cal.spatial_dr_calibration();
    EXPECT_EQ(std::vector<double>(written.covariance().begin(), written.covariance().end()),
              (std::vector<double>{1.5, 0.25, 0.5, 2.5}));
    // Pitch and bias are the owner's.
    EXPECT_EQ(written.pitch(), 0.0f);
    EXPECT_EQ(written.acc_x_bias(), 0.0f);
    PitchFilter restored;
    restored.setCalibration(written);
    EXPECT_TRUE(arma::approx_equal(restored.getCovariance(), f.getCovariance(), "absdiff", 0.0));
}

TEST_F(PitchFilterTest, AComponentBeyondTheStateIsArmadillosBoundsError) {
    PitchFilter f;
    // Valid components are 0 and 1. The exception depends on Armadillo's bounds checks, which a
    // build with ARMA_NO_DEBUG leaves out.
    EXPECT_THROW(f.update(1.0, 2), std::logic_error);
}
