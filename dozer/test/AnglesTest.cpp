/*
 * Pins down how angles are subtracted, folded into one turn and reduced by a remainder, mostly
 * through tables of inputs and expected results.
 */
#include "geo/Angles.h"

#include <gtest/gtest.h>

using namespace ze::nav::geo;

TEST(Angles, Differences) {
    struct Case {
        double a, b, difference, absolute;
    };
    // The signed difference is a minus b by the short way. An exact half turn keeps its sign, so
    // 90 and 270 give -180 but the swapped pair gives 180.
    const Case cases[] = {
        {350, 10, -20, 20}, {10, 350, 20, 20}, {90, 270, -180, 180}, {270, 90, 180, 180},
        {0, 0, 0, 0},       {359, 0, -1, 1},   {180, 0, 180, 180},   {0, 181, 179, 179},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(angleDifference(c.a, c.b), c.difference) << c.a << " " << c.b;
        EXPECT_DOUBLE_EQ(absAngleDifference(c.a, c.b), c.absolute) << c.a << " " << c.b;
    }
    // One fold only: inputs beyond 0 to 360 are not fully reduced.
    EXPECT_DOUBLE_EQ(angleDifference(720, 0), 360);
}

TEST(Angles, Normalize) {
    struct Case {
        double angle, degrees;
    };
    // Negative zero compares equal to 0, so that row does not check the sign of the result.
    const Case cases[] = {
        {0, 0}, {359.5, 359.5}, {360, 0}, {-360, 0}, {-90, 270}, {720, 0}, {-0.0, 0}, {1e-300, 1e-300},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(normalizeDegrees(c.angle), c.degrees) << c.angle;
    }
    // Through the fraction of a / b, so not exact beyond one turn.
    EXPECT_NEAR(normalizeDegrees(725), 5, 1e-12);
    EXPECT_NEAR(normalizeDegrees(-725), 355, 1e-12);
    EXPECT_DOUBLE_EQ(normalizeRadians(kTwoPi), 0);
    EXPECT_DOUBLE_EQ(normalizeRadians(-kTwoPi), 0);
    EXPECT_DOUBLE_EQ(normalizeRadians(-kPi / 2), 3 * kPi / 2);
    EXPECT_NEAR(normalizeRadians(5 * kPi), kPi, 1e-12);
    // The remainder takes the sign of the dividend, and the divisor's sign has no effect.
    EXPECT_DOUBLE_EQ(floatModulo(7.5, 2), 1.5);
    EXPECT_DOUBLE_EQ(floatModulo(-7.5, 2), -1.5);
    EXPECT_DOUBLE_EQ(floatModulo(7.5, -2), 1.5);
}
