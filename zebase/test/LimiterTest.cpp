/*
 * Exercises the limiters that decide whether a repeated message is let through or held back, by
 * count, by time, by powers of two, by equal text or by similar text, and the containers that
 * combine them. A limiter keeps state between calls, so the sequence of calls in a test is part of
 * its input. After each decision the limiter offers a description, which is either empty or tells
 * how many calls had passed before, out of how many in total.
 */
#include "log/LimitLike.h"
#include "log/Limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/Clock.h"
#include "test/ManualClock.h"

using namespace ze::base::log;

namespace {

// One call: whether it passed and the description it left.
struct Outcome {
    // The inverse of what isLimited returns.
    bool passed;
    std::string description;
};

Outcome call(Limiter& limiter, const char* text = "x") {
    // The decision has to come first, since the description reflects the latest call. It is made
    // exactly once, because each isLimited call advances the limiter's state.
    const bool limited = limiter.isLimited(text);
    return {!limited, limiter.getDescription()};
}

}  // namespace

TEST(LimitByCount, PassesFirstAndEveryNthWithTheCount) {
    LimitByCount limiter(100);
    std::vector<int> passed;
    std::vector<std::string> descriptions;
    for (int i = 1; i <= 250; ++i) {
        const Outcome o = call(limiter);
        if (o.passed) {
            passed.push_back(i);
            descriptions.push_back(o.description);
        }
    }
    // Call 1 passes in addition to the multiples of 100, so the second pass comes after 98
    // suppressed calls, not 99.
    EXPECT_EQ(passed, (std::vector<int>{1, 100, 200}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"", "LimitByCount(100)", "LimitByCount(200)"}));
}

// With a count of 1 every call passes and the description stays empty; a count of 0 must behave
// identically.
TEST(LimitByCount, ZeroCountsAsOneInsteadOfDividingByZero) {
    LimitByCount zero(0);
    LimitByCount one(1);
    for (int i = 0; i < 5; ++i) {
        const Outcome a = call(zero);
        const Outcome b = call(one);
        EXPECT_TRUE(a.passed);
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.description, "");
    }
}

TEST(LimitByTime, OnePerIntervalAndTheFirstAlways) {
    ze::test::ManualClock clock;
    LimitByTime limiter(200, clock);
    EXPECT_TRUE(call(limiter).passed);
    // One millisecond short of the interval is still suppressed; exactly 200 ms after the last
    // pass is enough.
    clock.advanceMs(199);
    EXPECT_FALSE(call(limiter).passed);
    clock.advanceMs(1);
    const Outcome third = call(limiter);
    EXPECT_TRUE(third.passed);
    // One pass before this call, three calls including it.
    EXPECT_EQ(third.description, "LimitByTime(200) 1/3");
    // Passing straight after a pass, with nothing suppressed in between, is
    // impossible; but a pass after a pass leaves an empty description.
    clock.advanceMs(200);
    const Outcome fourth = call(limiter);
    EXPECT_TRUE(fourth.passed);
    EXPECT_EQ(fourth.description, "");
}

TEST(LimitByTime, ReadsTheInstalledClockWhenGivenNone) {
    ze::test::ManualClock clock;
    // Locals are destroyed in reverse order, so the limiter and the installation both end before
    // the clock they refer to.
    const ze::base::os::ScopedClock installed(clock);
    LimitByTime limiter(1000);
    EXPECT_TRUE(call(limiter).passed);
    EXPECT_FALSE(call(limiter).passed);
    clock.advanceMs(1000);
    EXPECT_TRUE(call(limiter).passed);
}

TEST(LimitExponentially, PowersOfTwoPass) {
    LimitExponentially limiter;
    std::vector<Outcome> outcomes;
    for (int i = 1; i <= 9; ++i) {
        outcomes.push_back(call(limiter));
    }
    std::vector<int> passed;
    for (int i = 0; i < 9; ++i) {
        if (outcomes[i].passed) {
            passed.push_back(i + 1);
        }
    }
    EXPECT_EQ(passed, (std::vector<int>{1, 2, 4, 8}));
    // Calls 1 and 2 passed, so call 3 reports 2/3; by call 7 the passes are 1, 2 and 4, which
    // gives 3/7.
    EXPECT_EQ(outcomes[2].description, "LimitExponentially 2/3");
    EXPECT_EQ(outcomes[3].description, "");
    EXPECT_EQ(outcomes[6].description, "LimitExponentially 3/7");
}

TEST(LimitSame, RepeatsAreHeldBack) {
    LimitSame limiter;
    EXPECT_TRUE(call(limiter, "A").passed);
    EXPECT_FALSE(call(limiter, "A").passed);
    EXPECT_FALSE(call(limiter, "A").passed);
    const Outcome b = call(limiter, "B");
    EXPECT_TRUE(b.passed);
    EXPECT_EQ(b.description, "LimitSame 1/4");
    // A passes again although it was seen before: only the latest text is remembered, not all
    // earlier ones.
    const Outcome a = call(limiter, "A");
    EXPECT_TRUE(a.passed);
    EXPECT_EQ(a.description, "");
}

TEST(LimitSame, AnEmptyFirstTextIsSuppressed) {
    LimitSame limiter;
    // The remembered text starts out empty, so an empty first text already counts as a repeat.
    EXPECT_FALSE(call(limiter, "").passed);
}

TEST(LimiterContainers, AndSuppressesOnlyWhenAllDo) {
    // The assertion reporters' combination: a run of equal texts passes at
    // its 1st, 2nd, 4th ... call.
    LimiterANDContainer both(new LimitSame, new LimitExponentially);
    EXPECT_TRUE(call(both, "a").passed);
    EXPECT_TRUE(call(both, "a").passed);   // exponential passes call 2
    const Outcome third = call(both, "a");  // both suppress
    EXPECT_FALSE(third.passed);
    EXPECT_EQ(third.description, "LimitExponentially 2/3");
    const Outcome fourth = call(both, "a");  // exponential passes call 4
    EXPECT_TRUE(fourth.passed);
    // The container still carries the text left by call 3, whereas LimitExponentially alone has an
    // empty description at its fourth call.
    EXPECT_EQ(fourth.description, "LimitExponentially 2/3");
    const Outcome fifth = call(both, "b");  // text differs
    EXPECT_TRUE(fifth.passed);
    EXPECT_EQ(fifth.description, "");
}

TEST(LimiterContainers, AndJoinsEveryNonEmptyDescription) {
    LimiterANDContainer both(new LimitExponentially, new LimitExponentially, new LimitExponentially);
    call(both);
    call(both);
    // Each limiter must have seen every call to reach 2/3 here. If the container stopped asking at
    // the first one that passes, the others would lag behind and let this call through.
    const Outcome third = call(both);
    EXPECT_FALSE(third.passed);
    EXPECT_EQ(third.description, "LimitExponentially 2/3 AND LimitExponentially 2/3 AND LimitExponentially 2/3");
}

TEST(LimiterContainers, OrSuppressesWhenAnyDoes) {
    // LimitByCount(1) never suppresses, so LimitSame alone decides.
    LimiterORContainer either(new LimitSame, new LimitByCount(1));
    EXPECT_TRUE(call(either, "a").passed);
    const Outcome repeat = call(either, "a");
    EXPECT_FALSE(repeat.passed);
    EXPECT_EQ(repeat.description, "");
    EXPECT_TRUE(call(either, "b").passed);
}

TEST(LimiterContainers, EmptyContainers) {
    LimiterANDContainer none(nullptr);
    LimiterORContainer noneOr(nullptr);
    // With no limiters, "all suppress" is true and "any suppresses" is false, so the empty AND
    // holds everything back and the empty OR lets everything pass.
    EXPECT_FALSE(call(none).passed);
    EXPECT_TRUE(call(noneOr).passed);
}

TEST(LimitLike, NearRepeatsAreHeldBack) {
    LimitLike limiter(3);
    const Outcome first = call(limiter, "abcdef");  // 6 edits from the empty text
    EXPECT_TRUE(first.passed);
    EXPECT_EQ(first.description, "");
    // A distance equal to the threshold is still held back; only a greater one passes. The
    // suppressed text does not become the new reference.
    EXPECT_FALSE(call(limiter, "abcxyz").passed);  // 3 edits
    const Outcome far = call(limiter, "wxyzef");    // 4 edits from abcdef
    EXPECT_TRUE(far.passed);
    EXPECT_EQ(far.description, "LimitLike(4>3) 1/3");
    // Shows that the reference moved on to wxyzef: from abcdef this text is only 2 edits away and
    // would be held back.
    EXPECT_TRUE(call(limiter, "abcdefgh").passed);  // 4 edits again, nothing suppressed before
    EXPECT_EQ(limiter.getDescription(), "");
}

TEST(LimitLike, ThresholdIsKeptInOneByte) {
    // 300 modulo 256 is 44. The 44 letters are 44 edits from the empty start, not more than the
    // threshold, while 45 are.
    LimitLike limiter(300);  // 44
    EXPECT_FALSE(call(limiter, std::string(44, 'a').c_str()).passed);
    const Outcome passed = call(limiter, std::string(45, 'a').c_str());
    EXPECT_TRUE(passed.passed);
    EXPECT_EQ(passed.description, "LimitLike(45>44) 0/2");
}

TEST(LimitLike, OnlyTheFirstFiftyBytesCount) {
    // With threshold 0 a single edit would pass, so the second call is held back only because both
    // texts are cut to the same 50 bytes.
    LimitLike limiter(0);
    const std::string base(50, 'x');
    EXPECT_TRUE(call(limiter, (base + "tail one").c_str()).passed);
    EXPECT_FALSE(call(limiter, (base + "another tail").c_str()).passed);
    EXPECT_TRUE(call(limiter, nullptr).passed);  // a null text counts as empty: 50 edits away
}
