/*
 * Checks how a GNSS fix is carried forward to the time of the newest wheel or speed sample, along
 * a heading extrapolated from the fix before it. The correction object remembers that earlier fix,
 * so the tests first pass in one fix, which gets no correction, and then examine a later one. The
 * result is written into the fix itself, beside its base position. The time offset is either given
 * to the constructor or taken from the configuration.
 */
#include <gtest/gtest.h>

#include "DeadReckoning/GpsCorrection.h"
#include "common/BaseConverter.h"
#include "config/Configuration.h"
#include "test/GnssFix.h"

using ze::funit::positioning::BaseConverter;
using ze::funit::positioning::GpsCorrection;
using ze::test::GnssFix;

namespace {

// The fix before: 3D at 1 s, heading as given.
Sensors::Gps previous(float heading) {
    return GnssFix(1000).at(10.0, 50.0, 120.0f).speed(36).heading(heading);
}

}  // namespace

TEST(GpsCorrection, DelayDecidesWhetherAFixIsCorrected) {
    struct Case {
        const char* what;
        uint32_t offset, fixTime, odometer, extSpeed;
        bool corrected;
        uint32_t delay;
    };
    // The delay is the newer of the two sensor times minus the fix time, plus the offset: 2200 -
    // 2000 + 500 = 700 ms. It must stay below 1000. For the fix from the future, 1999 - 2000 in
    // unsigned 32 bits is 4294967295, far above that limit.
    const Case cases[] = {
        {"999 ms", 0, 2000, 2999, 0, true, 999},
        {"1000 ms", 0, 2000, 3000, 0, false, 0},
        {"the newer sensor counts", 0, 2000, 2100, 2400, true, 400},
        {"time offset added", 500, 2000, 2100, 2200, true, 700},
        {"fix from the future wraps", 0, 2000, 1999, 1000, false, 0},
        {"no delay", 0, 2000, 2000, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, since a remembered fix from the case before would already
        // allow a correction.
        GpsCorrection correction(c.offset);
        Sensors::Gps first = previous(0);
        correction.correct(first, 0, 0);
        EXPECT_FALSE(first.has_gps_correction());  // nothing to compare with yet
        Sensors::Gps fix = GnssFix(2000).fixTime(c.fixTime).at(10.0, 50.0, 120.0f).speed(36).heading(0);
        correction.correct(fix, c.odometer, c.extSpeed);
        ASSERT_EQ(fix.has_gps_correction(), c.corrected);
        // Without a correction, protobuf returns the default message, whose delay reads 0.
        EXPECT_EQ(fix.gps_correction().delay(), c.delay);
    }
}

TEST(GpsCorrection, PositionMovesAlongTheExtrapolatedHeading) {
    struct Case {
        float before, now;
        uint32_t delay;
        double heading;  // along which the position moves
        float stored;    // the correction's heading
    };
    // The fixes are 1 s apart, so the turn between them is a rate per second, continued for the
    // delay: from 350 to 10 is +20, half a second adds 10, and the position moves along 20.
    const Case cases[] = {
        {0, 0, 500, 0, 0},
        {350, 10, 500, 20, 20},  // turn +20, not -340
        {10, 350, 500, 340, 340},
        {335, 355, 500, 365, 5},  // 365 to move along, kept in [0, 360)
        {90, 90, 250, 90, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.now);
        GpsCorrection correction(0);
        Sensors::Gps first = previous(c.before);
        correction.correct(first, 0, 0);
        Sensors::Gps fix = GnssFix(2000).at(10.0, 50.0, 120.0f).speed(36).heading(c.now);
        correction.correct(fix, 2000 + c.delay, 0);
        ASSERT_TRUE(fix.has_gps_correction());
        const ze::nav::geo::Wgs84 from = BaseConverter::fromPosition(fix.gps_base().position());
        const ze::nav::geo::Wgs84 to = BaseConverter::fromPosition(fix.gps_correction().position());
        // 36 km/h for the delay.
        EXPECT_NEAR(from.distance(to), 10.0 * c.delay / 1000.0, 1e-6);
        ze::nav::geo::Wgs84 expected = from;
        // At 36 km/h and 500 ms this is 5 m. The heading goes in unreduced, 365 included.
        expected.move(10.0 * c.delay / 1000.0, c.heading);
        EXPECT_NEAR(to.m_Longitude, expected.m_Longitude, 1e-12);
        EXPECT_NEAR(to.m_Latitude, expected.m_Latitude, 1e-12);
        EXPECT_EQ(to.m_Altitude, 120.0);
        EXPECT_FLOAT_EQ(fix.gps_correction().heading(), c.stored);
    }
}

TEST(GpsCorrection, NeedsTwoThreeDFixesInARow) {
    GpsCorrection correction(0);
    Sensors::Gps stale = GnssFix(2000).twoD().at(10.0, 50.0).speed(36);
    stale.mutable_gps_correction()->set_delay(7);
    Sensors::Gps first = previous(0);
    correction.correct(first, 0, 0);
    // A 3D fix came before and the delay is only 100 ms, so the missing third dimension alone
    // prevents the correction.
    correction.correct(stale, 2100, 0);
    EXPECT_EQ(stale.gps_correction().delay(), 7u);  // left as it came
    EXPECT_FALSE(stale.gps_correction().has_position());

    // The fix after a 2D fix gets none either; the one after that does.
    Sensors::Gps afterTwoD = GnssFix(3000).at(10.0, 50.0).speed(36);
    // The 2D fix has displaced the 3D fix of 1 s as predecessor, so this one has nothing to
    // extrapolate from, but it becomes the predecessor for the next.
    correction.correct(afterTwoD, 3100, 0);
    EXPECT_FALSE(afterTwoD.has_gps_correction());
    Sensors::Gps next = GnssFix(4000).at(10.0, 50.0).speed(36);
    correction.correct(next, 4100, 0);
    EXPECT_TRUE(next.has_gps_correction());
}

TEST(GpsCorrection, TimeOffsetIsReadOnceFromConfiguration) {
    using ze::base::config::Configuration;
    // The configuration is shared by the whole process, so values left by other tests must go
    // first.
    Configuration::clear();
    Configuration::loadString("[DR]\ntime_offset=300\n");
    GpsCorrection configured;
    Configuration::clear();
    Configuration::loadString("[DR]\ntime_offset=900\n");
    // Still 300: the value was taken at construction, and loading 900 afterwards does not reach
    // the existing object.
    EXPECT_EQ(configured.getTimeOffset(), 300u);
    Configuration::clear();
    EXPECT_EQ(GpsCorrection().getTimeOffset(), 0u);

    Sensors::Gps first = previous(0);
    configured.correct(first, 0, 0);
    Sensors::Gps fix = GnssFix(2000).at(10.0, 50.0).speed(36);
    configured.correct(fix, 2600, 0);
    // This is 2600 - 2000 + 300. Had the later offset of 900 been used, the delay would be 1500
    // and there would be no correction.
    EXPECT_EQ(fix.gps_correction().delay(), 900u);
}

TEST(GpsCorrection, MeanHeading) {
    // Half of the shorter turn is added to the first heading: +20 from 350 to 10 gives 360,
    // returned as 0. A plain average would point the opposite way, to 180.
    EXPECT_DOUBLE_EQ(GpsCorrection::meanHeading(350, 10), 0.0);
    EXPECT_DOUBLE_EQ(GpsCorrection::meanHeading(10, 350), 0.0);
    EXPECT_DOUBLE_EQ(GpsCorrection::meanHeading(90, 180), 135.0);
    EXPECT_DOUBLE_EQ(GpsCorrection::meanHeading(340, 0), 350.0);
}
