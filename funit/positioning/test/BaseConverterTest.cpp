/*
 * Checks the conversions between the positioning types and their protobuf messages, and between
 * degrees and NDS integer coordinates. Most tests write a message, look at its fields and convert
 * it back, so an error in one direction cannot hide behind the other. The rest feed in values a
 * peer or a sensor could deliver: unknown status numbers, unset fields, angles out of range and
 * numbers that are not finite. Unknown states become 0, large angles saturate, and non-finite ones
 * are refused with the output left alone.
 */
#include "common/BaseConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "test/Wgs84At.h"

using ze::funit::positioning::BaseConverter;
using ze::funit::positioning::DateTime;
using ze::funit::positioning::Header;
using ze::nav::geo::GeoPos;
using ze::nav::geo::Wgs84;
using ze::test::at;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(BaseConverter, StatusMapsOneToFourAndNothingElse) {
    struct Case {
        uint32_t status;
        uint32_t expected;
    };
    // The last two values turn negative when cast to int32_t for the wire, to -2147483648 and -1,
    // so the range is probed from below as well as above.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {0x80000000u, 0}, {UINT32_MAX, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(static_cast<uint32_t>(BaseConverter::toProtoStatus(c.status)), c.expected);
        // A peer's message may carry any number in the open enumeration.
        const auto wire = static_cast<Base::Status>(static_cast<int32_t>(c.status));
        EXPECT_EQ(BaseConverter::fromProtoStatus(wire), c.expected);
    }
}

TEST(BaseConverter, HeaderBothWays) {
    Base::Header message;
    // Status 5 is just outside the known range and must arrive as unset, while the timestamp keeps
    // its full 32 bits.
    BaseConverter::toHeader(Header{UINT32_MAX, 7, 5}, message);
    EXPECT_EQ(message.timestamp(), UINT32_MAX);
    EXPECT_EQ(message.counter(), 7u);
    EXPECT_EQ(message.status(), Base::STATUS_UNSET);
    // Reuses the message on purpose: the second write has to replace every field of the first,
    // including the unset status.
    BaseConverter::toHeader(Header{100, 8, 1}, message);
    EXPECT_EQ(BaseConverter::fromHeader(message), (Header{100, 8, 1}));

    // The counter is never set and reads as the protobuf default 0; status 9 is unknown and
    // becomes 0 as well.
    Base::Header foreign;
    foreign.set_timestamp(3);
    foreign.set_status(static_cast<Base::Status>(9));
    EXPECT_EQ(BaseConverter::fromHeader(foreign), (Header{3, 0, 0}));
}

TEST(BaseConverter, DateTimeInFieldOrder) {
    // All seven values differ, so two swapped fields cannot go unnoticed.
    const DateTime when{2024, 2, 29, 23, 59, 58, 999};
    Base::DateTime message;
    BaseConverter::toDateTime(when, message);
    EXPECT_EQ(message.year(), 2024u);
    EXPECT_EQ(message.month(), 2u);
    EXPECT_EQ(message.day(), 29u);
    EXPECT_EQ(message.hour(), 23u);
    EXPECT_EQ(message.minute(), 59u);
    EXPECT_EQ(message.second(), 58u);
    EXPECT_EQ(message.millisecond(), 999u);
    EXPECT_EQ(BaseConverter::fromDateTime(message), when);
}

TEST(BaseConverter, PositionWithAndWithoutAltitude) {
    Base::Position message;
    // A value set beforehand shows whether the write without altitude leaves the field alone or
    // clears it.
    message.set_altitude(12.5f);
    BaseConverter::toPosition(at(11.5, 48.25, 530.0), message, false);
    EXPECT_EQ(message.latitude(), 48.25);
    EXPECT_EQ(message.longitude(), 11.5);
    EXPECT_EQ(message.altitude(), 12.5f) << "kept when written without altitude";

    BaseConverter::toPosition(at(-0.5, -33.75, 0.1), message, true);
    EXPECT_EQ(message.longitude(), -0.5);
    EXPECT_EQ(message.altitude(), 0.1f) << "narrowed to float";

    const Wgs84 back = BaseConverter::fromPosition(message);
    EXPECT_EQ(back.m_Longitude, -0.5);
    EXPECT_EQ(back.m_Latitude, -33.75);
    // The way through float loses digits: 0.1 comes back as about 0.1000000015, so comparing with
    // the double 0.1 would fail.
    EXPECT_EQ(back.m_Altitude, static_cast<double>(0.1f));

    // An unset message is the position 0, 0, 0.
    const Wgs84 none = BaseConverter::fromPosition(Base::Position());
    EXPECT_EQ(none.m_Longitude, 0.0);
    EXPECT_EQ(none.m_Latitude, 0.0);
    EXPECT_EQ(none.m_Altitude, 0.0);
}

// Truncation toward zero, saturating at the int32 limits; the sanitizer
// build checks that no input takes an undefined conversion.
TEST(BaseConverter, NdsCoordinates) {
    struct Case {
        double longitude;
        double latitude;
        int32_t x;
        int32_t y;
    };
    // One unit is 360 / 2^32 degrees, so 1 degree is 11930464.71 units and truncates to 11930464.
    // 180 degrees are 2^31 units, one more than int32 holds, and saturate; -180 fits exactly.
    // 179.99999999 is about 0.12 units below 2^31 and reaches INT32_MAX by truncation alone.
    const Case cases[] = {
        {1.0, -0.0000001, 11930464, -1},  // -1.19 units truncate to -1
        {-1.0, 0.00000001, -11930464, 0},
        {0.0, -0.0, 0, 0},
        {180.0, 90.0, INT32_MAX, 1 << 30},  // saturated, not wrapped to -180
        {-180.0, -90.0, INT32_MIN, -(1 << 30)},
        {179.99999999, 0.0, INT32_MAX, 0},
        {190.0, 0.0, INT32_MAX, 0},
        {-540.0, 0.0, INT32_MIN, 0},
        {720.0 + 1.0, 360.0, INT32_MAX, INT32_MAX},
        {std::numeric_limits<double>::max(), -1e300, INT32_MAX, INT32_MIN},
        {139.7671, 35.6812, 1667486454, 425693297},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.longitude << " " << c.latitude);
        // No case expects -7, so a coordinate that was not written shows up.
        GeoPos point(-7, -7);
        ASSERT_TRUE(BaseConverter::toNdsCoordinates(at(c.longitude, c.latitude, 99.0), point));
        EXPECT_EQ(point.m_X, c.x);
        EXPECT_EQ(point.m_Y, c.y);
    }

    // The expected coordinates are mere fillers here; the loop below never reads them.
    const Case invalid[] = {
        {kNaN, 0.0, 0, 0},
        {0.0, kNaN, 0, 0},
        {kInf, 1.0, 0, 0},
        {1.0, -kInf, 0, 0},
    };
    for (const Case& c : invalid) {
        SCOPED_TRACE(testing::Message() << c.longitude << " " << c.latitude);
        GeoPos point(-7, -7);
        EXPECT_FALSE(BaseConverter::toNdsCoordinates(at(c.longitude, c.latitude), point));
        EXPECT_EQ(point, GeoPos(-7, -7)) << "left untouched";
    }

    // The way back applies no latitude limit: INT32_MIN becomes -180 degrees. NDS coordinates
    // carry no altitude, so it reads as 0.
    const Wgs84 back = BaseConverter::fromNdsCoordinates(GeoPos(11930464, INT32_MIN));
    EXPECT_DOUBLE_EQ(back.m_Longitude, 11930464 * 8.381903171539307e-8);
    EXPECT_DOUBLE_EQ(back.m_Latitude, -180.0);
    EXPECT_EQ(back.m_Altitude, 0.0);
}
