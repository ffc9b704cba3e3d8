/*
 * Checks the small value classes that smooth and classify positioning measurements: a fuzzy value
 * with named states, a threshold classifier with hysteresis, a distance-weighted history, a
 * running mean and a travel total. Most tests walk through a table of inputs and compare the
 * result after each step, so within one object the order of the steps matters. Tests that look at
 * log output use a fixture that records it; the others are plain. Non-finite input is a recurring
 * theme, because one NaN blended into a stored value would spoil every later result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/FuzzyValue.h"
#include "common/RunningMean.h"
#include "common/ThresholdValue.h"
#include "common/TravelStatistic.h"
#include "common/ValueHistory.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/LogRecording.h"

using ze::funit::positioning::FuzzyValue;
using ze::funit::positioning::RunningMeanD;
using ze::funit::positioning::RunningMeanF;
using ze::funit::positioning::ThresholdValue;
using ze::funit::positioning::TravelStatistic;
using ze::funit::positioning::ValueHistory;
using ze::base::log::kLevelDebug;
using ze::base::log::kLevelWarn;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kFuzzyLog = "test::FuzzyValues";

// Gives the tests a log context of their own to hand to a FuzzyValue, next to the recorder
// inherited from the base. The context's name comes from a constant at namespace scope, so the
// pointer stays valid for as long as the context lives.
class ValueLog : public ze::test::RecordedLogTest {
protected:
    // Debug records pass, unlike on the engine's quiet "FuzzyValues".
    ze::base::log::ContextStandard m_Log{kFuzzyLog.c_str(), ze::base::log::kDefaultMask};
};

}  // namespace

TEST(FuzzyValue, UpdateBlendsByCoveredShareOfTheWindow) {
    struct Case {
        const char* what;
        double start, window, x, distance;
        double value;
        int state;
        int result;
    };
    // The new value is start + (x - start) * share, where share is distance / window held between
    // 0 and 1, and x is first held between 0 and 1. With start 0, x 1 and 5 of 10 covered this
    // gives 0.5. The last column is what update() returns: the new state if it changed, otherwise
    // 0, which is no state a value takes here.
    const Case cases[] = {
        {"half the window: 0.5 is POSS, not TRUE", 0.0, 10, 1.0, 5, 0.5, FuzzyValue::kPoss, FuzzyValue::kPoss},
        {"distance capped at the window", 0.0, 10, 1.0, 20, 1.0, FuzzyValue::kPlau, FuzzyValue::kPlau},
        {"zero distance keeps the value", 0.4, 10, 1.0, 0, 0.4, FuzzyValue::kPoss, 0},
        {"negative distance keeps the value", 0.4, 10, 1.0, -3, 0.4, FuzzyValue::kPoss, 0},
        {"zero window keeps the value", 0.4, 0, 1.0, 5, 0.4, FuzzyValue::kPoss, 0},
        {"observation above 1 counts as 1", 0.0, 10, 2.5, 10, 1.0, FuzzyValue::kPlau, FuzzyValue::kPlau},
        {"observation below 0 counts as 0", 1.0, 10, -4.0, 10, 0.0, FuzzyValue::kImpo, FuzzyValue::kImpo},
        {"unlimited distance takes the observation", 0.9, 10, 0.2, FuzzyValue::kUnlimited, 0.2, FuzzyValue::kImpo,
         FuzzyValue::kImpo},
        {"TRUE to PLAU", 0.69, 10, 0.71, FuzzyValue::kUnlimited, 0.71, FuzzyValue::kPlau, FuzzyValue::kPlau},
        {"PLAU stays PLAU", 0.71, 10, 0.75, FuzzyValue::kUnlimited, 0.75, FuzzyValue::kPlau, 0},
        {"infinite distance is the whole window", 0.0, 10, 0.6, kInf, 0.6, FuzzyValue::kTrue, FuzzyValue::kTrue},
        {"NaN distance covers nothing", 0.4, 10, 1.0, kNaN, 0.4, FuzzyValue::kPoss, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FuzzyValue v(c.start, c.window);
        EXPECT_EQ(v.update(c.x, c.distance), c.result);
        EXPECT_DOUBLE_EQ(v.getValue(), c.value);
        EXPECT_EQ(v.getState(), c.state);
    }
}

TEST(FuzzyValue, StatesAreDerivedWithStrictBounds) {
    // Each bound belongs to the lower state: 0.3 is still IMPO, 0.5 still POSS and 0.7 still TRUE.
    const std::vector<std::pair<double, int>> cases = {
        {0.0, FuzzyValue::kImpo},  {0.3, FuzzyValue::kImpo}, {0.3000001, FuzzyValue::kPoss},
        {0.5, FuzzyValue::kPoss},  {0.5000001, FuzzyValue::kTrue}, {0.7, FuzzyValue::kTrue},
        {0.7000001, FuzzyValue::kPlau}, {1.0, FuzzyValue::kPlau}};
    for (const auto& [value, state] : cases) {
        const FuzzyValue v(value, 1.0);
        EXPECT_EQ(v.getState(), state) << value;
        // isTrue() asks for PLAU, the highest state; a value in the state named TRUE does not
        // satisfy it.
        EXPECT_EQ(v.isTrue(), state == FuzzyValue::kPlau) << value;
    }
}

TEST(FuzzyValue, NamesAndFormat) {
    const std::vector<std::pair<int, std::string>> names = {
        {0, "NONE"}, {1, "IMPO"}, {2, "POSS"}, {3, "TRUE"}, {4, "PLAU"}, {5, "UNKN"}, {-1, "UNKN"}};
    for (const auto& [state, name] : names) {
        EXPECT_EQ(FuzzyValue::stateName(state), name);
    }
    EXPECT_EQ(FuzzyValue::format(3, 0.25, 10.0, true), "0.25/10.0/TRUE");
    EXPECT_EQ(FuzzyValue::format(3, 0.25, 10.0, false), "TRUE");
    EXPECT_EQ(FuzzyValue::format(9, 1.0, 75.0, true), "1.00/75.0/UNKN");
    // Written out, 1e300 has 301 digits before the point, so the text is cut at 99 characters
    // instead of running past its limit.
    EXPECT_EQ(FuzzyValue::format(4, 1e300, 1e300, true).size(), 99u);
    EXPECT_EQ(FuzzyValue(0.6, 20.0).toString(true), "0.60/20.0/TRUE");
}

TEST(FuzzyValue, OperatorsCombineAndNameTheResult) {
    struct Case {
        double a, b, conjunction, disjunction, nearerHalf;
    };
    // The operators & and | take the smaller and the larger value, and ^ takes the one nearer to
    // 0.5. For 0.9 and 0.2 the distances from 0.5 are 0.4 and 0.3, so ^ gives 0.2.
    const Case cases[] = {
        {0.9, 0.2, 0.2, 0.9, 0.2},
        {0.1, 0.6, 0.1, 0.6, 0.6},
        {0.3, 0.7, 0.3, 0.7, 0.7},  // equally near: the right operand
        {0.6, 0.6, 0.6, 0.6, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        const FuzzyValue a(c.a, 5.0, nullptr, "a");
        const FuzzyValue b(c.b, 50.0, nullptr, "b");
        const FuzzyValue conjunction = a & b;
        const FuzzyValue disjunction = a | b;
        const FuzzyValue nearerHalf = a ^ b;
        EXPECT_DOUBLE_EQ(conjunction.getValue(), c.conjunction);
        EXPECT_DOUBLE_EQ(disjunction.getValue(), c.disjunction);
        EXPECT_DOUBLE_EQ(nearerHalf.getValue(), c.nearerHalf);
        EXPECT_EQ(conjunction.getName(), "a&b");
        EXPECT_EQ(disjunction.getName(), "a|b");
        EXPECT_EQ(nearerHalf.getName(), "a^b");
        // The window comes from the left operand, 5 rather than 50, so swapping the operands
        // changes the result even where the value stays the same.
        EXPECT_EQ(conjunction.getWindow(), 5.0);
        EXPECT_EQ(conjunction.getState(), FuzzyValue(c.conjunction, 1.0).getState());
        EXPECT_DOUBLE_EQ(a.getValue(), c.a);
    }
    FuzzyValue x(0.8, 3.0, nullptr, "x");
    const FuzzyValue notX = !x;
    EXPECT_DOUBLE_EQ(notX.getValue(), 0.2);
    EXPECT_EQ(notX.getName(), "!x");
    EXPECT_EQ(notX.getWindow(), 3.0);
    EXPECT_EQ(notX.getState(), FuzzyValue::kImpo);
    // The compound forms work from left to right on x itself: min(0.8, 0.4) is 0.4, then max(0.4,
    // 0.1) leaves 0.4. The name grows the same way and gets no brackets.
    x &= FuzzyValue(0.4, 1.0, nullptr, "y");
    x |= FuzzyValue(0.1, 1.0, nullptr, "z");
    EXPECT_DOUBLE_EQ(x.getValue(), 0.4);
    EXPECT_EQ(x.getName(), "x&y|z");
}

TEST_F(ValueLog, StateChangesAreLoggedOnlyWhenTheyHappen) {
    FuzzyValue v(0.69, 10.0, &m_Log, "GPS_CN0");
    EXPECT_TRUE(m_Recorder->textsOf(kFuzzyLog).empty());  // construction is silent
    EXPECT_EQ(v.update(0.71, FuzzyValue::kUnlimited), FuzzyValue::kPlau);
    EXPECT_EQ(v.update(0.75, FuzzyValue::kUnlimited), 0);
    // The text holds the value, window and new state, then the previous state in brackets and the
    // name. Only the step from 0.69 to 0.71 crosses a bound; 0.75 stays in PLAU and adds nothing.
    EXPECT_EQ(m_Recorder->textsOf(kFuzzyLog), std::vector<std::string>{"0.71/10.0/PLAU\t(TRUE) [GPS_CN0]"});
    EXPECT_EQ(m_Recorder->count(kFuzzyLog, kLevelDebug), 1);

    // A combination logs under its name through the left operand's context
    // when its state differs from the left operand's; negation never logs.
    const FuzzyValue other(0.2, 1.0, nullptr, "other");
    const FuzzyValue both = v & other;
    const FuzzyValue notV = !v;
    // The value is 0.75 by now, so the conjunction is 0.2 and falls to IMPO. Its negation, 0.25,
    // is IMPO too but must leave this as the last entry.
    EXPECT_EQ(m_Recorder->textsOf(kFuzzyLog).back(), "0.20/10.0/IMPO\t(PLAU) [GPS_CN0&other]");
    const FuzzyValue either = v | other;  // stays PLAU: nothing
    EXPECT_EQ(m_Recorder->textsOf(kFuzzyLog).size(), 2u);

    // Without a context nothing is logged anywhere.
    const size_t before = m_Recorder->records().size();
    // Both operations do change state, from IMPO to PLAU and back to IMPO, so the unchanged record
    // count is due to the absent context alone.
    FuzzyValue silent(0.0, 10.0);
    silent.update(1.0, 10.0);
    static_cast<void>(silent & FuzzyValue(0.0, 1.0));
    EXPECT_EQ(m_Recorder->records().size(), before);
    static_cast<void>(both);
    static_cast<void>(notV);
    static_cast<void>(either);
}

TEST_F(ValueLog, NonFiniteObservationIsIgnoredWithAWarning) {
    FuzzyValue v(0.4, 10.0, &m_Log, "GPS_RES");
    EXPECT_EQ(v.update(kNaN, 10.0), 0);
    EXPECT_EQ(v.update(kInf, 10.0), 0);
    EXPECT_DOUBLE_EQ(v.getValue(), 0.4);
    EXPECT_EQ(v.update(1.0, 10.0), FuzzyValue::kPlau);  // still usable
    // The warning goes to the log named after the class, not to the context passed to the value.
    // The assertion below has to stop the test when nothing was recorded, because the first
    // element is read next.
    const auto warnings = m_Recorder->textRecordsOf("ze::funit::positioning::FuzzyValue");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].level, kLevelWarn);
    EXPECT_EQ(warnings[0].text, "ignored non-finite observation nan (GPS_RES)");
}

TEST(ThresholdValue, HysteresisKeepsTheBandWithinItsSpan) {
    // The sign of the hysteresis is ignored, so both values must follow the same path.
    for (const double hysteresis : {0.5, -0.5}) {
        ThresholdValue slope(hysteresis, -4.0, -2.0, 2.0, 4.0);
        // A band is left only once x passes its threshold by more than 0.5. From band 2, 2.4 is
        // not enough but 2.6 is, as the limit is 2.5; on the way back 1.6 still holds band 3 and
        // 1.4 leaves it, the limit being 1.5. One step may cross several bands, as from 1 to 4 at
        // 100.
        const std::vector<std::pair<double, int>> path = {{0.0, 2}, {2.4, 2}, {2.6, 3}, {1.6, 3},
                                                          {1.4, 2}, {-2.4, 2}, {-2.6, 1}, {-5.0, 0},
                                                          {-3.6, 0}, {-3.4, 1}, {100.0, 4}, {3.6, 4}};
        for (const auto& [x, band] : path) {
            EXPECT_EQ(slope.update(x), band) << x << " hysteresis " << hysteresis;
            EXPECT_EQ(slope.getBand(), band);
        }
    }
}

TEST(ThresholdValue, FreshValueClassifiesItsFirstInput) {
    // A fresh value starts in band 0, so its first input has to climb: -4 is passed only above
    // -3.5, which is why -3.5 itself stays in band 0 and -3.49 reaches band 1. NaN ends in the top
    // band.
    const std::vector<std::pair<double, int>> cases = {
        {-1e300, 0}, {-3.5, 0}, {-3.49, 1}, {0.0, 2}, {4.51, 4}, {1e300, 4}, {kNaN, 4}};
    for (const auto& [x, band] : cases) {
        ThresholdValue fresh(0.5, -4.0, -2.0, 2.0, 4.0);
        EXPECT_EQ(fresh.getBand(), 0);
        EXPECT_EQ(fresh.update(x), band) << x;
    }
    ThresholdValue one(0.0, 5.0);
    EXPECT_EQ(one.update(4.0), 0);
    EXPECT_EQ(one.update(6.0), 1);
    // Even with no hysteresis, an input exactly on the threshold keeps the current band, here the
    // one reached by 6.
    EXPECT_EQ(one.update(5.0), 1);
    ThresholdValue two(1.0, 0.0, 10.0);
    EXPECT_EQ(two.update(5.0), 1);
    ThresholdValue three(1.0, 0.0, 10.0, 20.0);
    EXPECT_EQ(three.update(25.0), 3);
}

TEST(ValueHistory, FadeInAndFadeOut) {
    struct Step {
        bool fadeIn;
        double x, d, value, distance;
    };
    struct Case {
        const char* what;
        bool resetFirst;
        std::vector<Step> steps;
    };
    // Fading in adds |d| to the distance, up to the window, and weighs x by |d| / distance: 10
    // then 20 over 5 each gives 10 + 10 * 5 / 10 = 15. Fading out subtracts d first and weighs x
    // by d / remainder, at most 1: from 25, a step of 5 leaves 20 and gives 10 * 5 / 20 = 2.5, and
    // the next gives 2.5 + 7.5 * 5 / 15 = 5.
    const std::vector<Case> cases = {
        {"fresh: first taken whole, then averaged by distance", false,
         {{true, 10, 5, 10, 5}, {true, 20, 5, 15, 10}}},
        {"negative distance counts by magnitude", false, {{true, 10, -5, 10, 5}, {true, 20, -5, 15, 10}}},
        {"full window: each step weighs step / window", false,
         {{true, 10, 25, 10, 25}, {true, 60, 5, 20, 25}, {true, 20, 100, 20, 25}}},
        {"observations held within the limits", false, {{true, 500, 5, 90, 5}, {true, -500, 5, 0, 10}}},
        {"fade-out after a reset: remainder used up", true, {{false, 10, 20, 10, 5}}},
        {"fade-out after a reset: a quarter", true, {{false, 10, 5, 2.5, 20}, {false, 10, 5, 5.0, 15}}},
        {"fade-out past the remainder takes the observation", true, {{false, 7, 30, 7, 0}, {false, 3, 1, 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueHistory h(25.0, -90.0, 90.0);
        // A reset sets the distance to the full window, which is what fading out uses up; a fresh
        // history starts at distance 0.
        if (c.resetFirst) {
            h.reset(0.0);
        }
        for (const Step& s : c.steps) {
            if (s.fadeIn) {
                h.updateFadeIn(s.x, s.d);
            } else {
                h.updateFadeOut(s.x, s.d);
            }
            EXPECT_DOUBLE_EQ(h.getValue(), s.value);
            EXPECT_DOUBLE_EQ(h.getDistance(), s.distance);
        }
    }
}

TEST(ValueHistory, ResetDistanceCopyAndLimits) {
    ValueHistory h(25.0, -90.0, 90.0);
    EXPECT_EQ(h.getValue(), 0.0);
    EXPECT_EQ(h.getDistance(), 0.0);
    h.setDistance(3.0);
    // The window is the lower limit for a distance set from outside, so 3 is raised to 25 while 30
    // is kept.
    EXPECT_EQ(h.getDistance(), 25.0);
    h.setDistance(30.0);
    EXPECT_EQ(h.getDistance(), 30.0);
    h.reset(120.0);
    EXPECT_EQ(h.getValue(), 90.0);
    EXPECT_EQ(h.getDistance(), 25.0);

    // Min wins when min > max; 0 stays the start even outside the limits.
    ValueHistory inverted(10.0, 10.0, 0.0);
    EXPECT_EQ(inverted.getValue(), 0.0);
    inverted.reset(5.0);
    // The upper limit is applied first and the lower one last: 5 becomes 0, then 10.
    EXPECT_EQ(inverted.getValue(), 10.0);

    ValueHistory target(50.0, 0.0, 1.0);
    target = h;
    // Assignment takes over value, distance and limits but keeps the target's own window, unlike
    // the copy constructor, which copies the window too.
    EXPECT_EQ(target.getWindow(), 50.0);
    EXPECT_EQ(target.getValue(), 90.0);
    EXPECT_EQ(target.getDistance(), 25.0);
    EXPECT_EQ(target.getMin(), -90.0);
    EXPECT_EQ(target.getMax(), 90.0);
    const ValueHistory copy(h);
    EXPECT_EQ(copy.getWindow(), 25.0);
    target = target;  // self-assignment changes nothing
    EXPECT_EQ(target.getValue(), 90.0);
}

TEST_F(ValueLog, ValueHistoryIgnoresNonFiniteInput) {
    ValueHistory h(25.0, -90.0, 90.0);
    h.updateFadeIn(10.0, 5.0);
    // None of the next six calls may change anything, so value and distance must still be those of
    // the first step. An infinite observation is refused, and so is an infinite distance given to
    // setDistance().
    h.updateFadeIn(kNaN, 5.0);
    h.updateFadeIn(kInf, 5.0);
    h.updateFadeIn(20.0, kNaN);
    h.updateFadeOut(kNaN, 5.0);
    h.reset(kNaN);
    h.setDistance(kInf);
    EXPECT_EQ(h.getValue(), 10.0);
    EXPECT_EQ(h.getDistance(), 5.0);
    // An infinite travelled distance is just more than the window.
    h.updateFadeIn(20.0, kInf);
    EXPECT_EQ(h.getValue(), 20.0);
    EXPECT_EQ(h.getDistance(), 25.0);
    EXPECT_FALSE(m_Recorder->textsOf("ze::funit::positioning::ValueHistory").empty());
}

TEST_F(ValueLog, RunningMeanHasACappedWeightOfThePast) {
    RunningMeanD d(3);
    RunningMeanF f(3);
    // The past counts with weight n, the number of samples so far but at most 3, and the new mean
    // is (mean * n + x) / (n + 1). The fourth step gives (20 * 3 + 40) / 4 = 25, where a plain
    // average of the last three samples would be 30.
    const std::vector<std::pair<double, double>> steps = {{10, 10}, {20, 15}, {30, 20}, {40, 25}, {25, 25}};
    for (const auto& [x, mean] : steps) {
        d.add(x);
        f.add(static_cast<float>(x));
        EXPECT_DOUBLE_EQ(d.getValue(), mean);
        EXPECT_FLOAT_EQ(f.getValue(), static_cast<float>(mean));
    }
    // The count stops at the depth, while the total goes on counting accepted samples; the
    // rejected ones below must not raise it.
    EXPECT_EQ(d.getCount(), 3);
    EXPECT_EQ(d.getTotal(), 5);
    EXPECT_EQ(d.getDepth(), 3);
    d.add(kNaN);
    f.add(std::numeric_limits<float>::infinity());
    EXPECT_DOUBLE_EQ(d.getValue(), 25.0);
    EXPECT_FLOAT_EQ(f.getValue(), 25.0f);
    EXPECT_EQ(d.getTotal(), 5);
    // One warning from each of the two means, as both log under the same name.
    EXPECT_EQ(m_Recorder->count("ze::funit::positioning::RunningMean", kLevelWarn), 2);
}

// Samples at the end of the float range keep the mean finite: the past's
// weight times the mean would overflow in float.
TEST(RunningMean, LargestSamplesKeepTheMeanFinite) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    RunningMeanF f(3);
    // Five rounds take the past's weight up to its limit of 3 and beyond, where the product would
    // be largest.
    for (int k = 0; k < 5; ++k) {
        f.add(kLargest);
        EXPECT_EQ(f.getValue(), kLargest) << k;
    }
    f.add(-kLargest);
    // With weight 3 for the past, the result is (3 - 1) / 4, half of the largest value.
    EXPECT_FLOAT_EQ(f.getValue(), kLargest * 0.5f);
}

TEST(TravelStatistic, AccumulatesAndFormats) {
    TravelStatistic s;
    EXPECT_EQ(s.toString(), "[0.0s 0.0m]");
    s.addTime(11.96);
    s.addDistance(80.5);
    s.addDistance(0.04);
    // Rounding to one decimal happens only in the text: 11.96 shows as 12.0, and 80.5 + 0.04 as
    // 80.5.
    EXPECT_EQ(s.toString(), "[12.0s 80.5m]");
    s.clear();
    EXPECT_EQ(s.getTime(), 0.0);
    EXPECT_EQ(s.getDistance(), 0.0);
}
