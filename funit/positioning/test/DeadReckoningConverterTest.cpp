// The flat result record made of a dead-reckoning result.
#include "Positioning/DeadReckoningConverter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using ze::funit::positioning::DeadReckoningConverter;
using ze::funit::positioning::DeadReckoningData;

// Runs a table of messages through toDeadReckoningData and compares the resulting record field by
// field with a hand-written one. Each row fills a fresh message through its own lambda, so nothing
// carries over from one row to the next. The rows go from a fully filled message down to an empty
// one, which pins down what absent input turns into.
TEST(DeadReckoningConverter, FillsEveryField) {
    // Compared with EXPECT_EQ below, so it has to be an ordinary number: a NaN would not even
    // equal itself.
    constexpr double kNone = DeadReckoningData::kNotSupplied;
    struct Case {
        std::string what;
        std::function<void(Positioning::DeadReckoning&)> fill;
        // Initialised by position: the values in each row follow the member order of the record,
        // so reordering members there means reordering every row.
        DeadReckoningData expected;
    };
    const std::vector<Case> cases = {
        {"whole result",
         [](Positioning::DeadReckoning& m) {
             // Above 2147483647, so the value does not fit a signed 32-bit integer.
             m.mutable_header()->set_timestamp(4000000123u);
             m.mutable_position()->set_longitude(13.4);
             m.mutable_position()->set_latitude(52.5);
             m.mutable_position()->set_altitude(0.5f);
             m.set_heading(271.25f);
             m.set_speed(36.6f);
             m.set_yaw_rate(-1.5f);
             // 0.1f widened to double is not 0.1, hence double(0.1f) in the expected row; 271.25
             // and -1.5 are exact in both types.
             m.set_longitudinal_acceleration(0.1f);
             m.set_lateral_acceleration(-0.2f);
             m.set_pitch(3.0f);  // not in the record
         },
         {4000000123u, 13.4, 52.5, 271.25, 36.6f, 0.5, kNone, kNone, -1.5, double(0.1f), double(-0.2f), kNone, 0, 0}},
        {"altitude 0", [](Positioning::DeadReckoning& m) { m.mutable_position()->set_longitude(13.4); },
         {0, 13.4, 0.0, 0.0, 0.0f, kNone, kNone, kNone, 0.0, 0.0, 0.0, kNone, 0, 0}},
        {"only a header", [](Positioning::DeadReckoning& m) { m.mutable_header()->set_timestamp(77); },
         {77, 0.0, 0.0, 0.0, 0.0f, kNone, kNone, kNone, 0.0, 0.0, 0.0, kNone, 0, 0}},
        {"empty", [](Positioning::DeadReckoning&) {},
         {0, 0.0, 0.0, 0.0, 0.0f, kNone, kNone, kNone, 0.0, 0.0, 0.0, kNone, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Positioning::DeadReckoning message;
        c.fill(message);
        DeadReckoningData record;
        // Whatever the record held before is overwritten.
        record.value_13 = 5;
        // The three rows without an altitude expect kNone, so a conversion that merely skipped the
        // field would leave 9.0 and fail.
        record.altitude = 9.0;
        DeadReckoningConverter::toDeadReckoningData(message, record);
        const DeadReckoningData& e = c.expected;
        EXPECT_EQ(record.timestamp, e.timestamp);
        EXPECT_EQ(record.longitude, e.longitude);
        EXPECT_EQ(record.latitude, e.latitude);
        EXPECT_EQ(record.heading, e.heading);
        EXPECT_EQ(record.speed, e.speed);
        EXPECT_EQ(record.altitude, e.altitude);
        EXPECT_EQ(record.value_7, e.value_7);
        EXPECT_EQ(record.value_8, e.value_8);
        EXPECT_EQ(record.yaw_rate, e.yaw_rate);
        EXPECT_EQ(record.longitudinal_acceleration, e.longitudinal_acceleration);
        EXPECT_EQ(record.lateral_acceleration, e.lateral_acceleration);
        EXPECT_EQ(record.value_12, e.value_12);
        EXPECT_EQ(record.value_13, e.value_13);
        EXPECT_EQ(record.value_14, e.value_14);
    }
}
