/*
 * Checks the sample converters from two sides: single values at the edges of their ranges, and
 * whole messages. Edge values are read back through the generated accessors. Whole messages are
 * serialized and decoded by protoc, and the text is compared in full, so a field too many fails
 * just like a missing one. The odometer test compares raw bytes instead, to show sub-messages that
 * are present but empty.
 */
#include "mgr/pos/IfSensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "positioning/Sensors.pb.h"
#include "test/Bytes.h"
#include "test/Protoc.h"

namespace sdk = ze::sdk::com::vossen::druvel::pos;
using ze::mgr::pos::narrowToFloat;

namespace {

const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// Timestamp and counter are the same in every table case, so the expected headers differ only in
// their status line.
sdk::SampleHeader header(int32_t status) { return sdk::SampleHeader{1000, 7, status}; }

}  // namespace

TEST(SdkSampleConversion, AStatusOutsideOneToFourAndAFixTypeOutsideOneToThreeBecomeUnset) {
    // Pairs of given and expected value. 4 and 5 sit on either side of the upper bound, 1 and 0 on
    // either side of the lower one; the extremes of int32_t cover codes far outside.
    const std::vector<std::pair<int32_t, int32_t>> statuses{
        {1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 0}, {5, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto& [given, expected] : statuses) {
        Base::Header target;
        // Both numbers have their top bit set, so a detour through a signed or narrower type would
        // change them. They must also survive when the status is rejected.
        ASSERT_TRUE(ze::mgr::pos::convertHeader(sdk::SampleHeader{UINT32_MAX, 0x80000001u, given}, target));
        EXPECT_EQ(target.status(), expected) << "status " << given;
        EXPECT_EQ(target.timestamp(), UINT32_MAX);
        EXPECT_EQ(target.counter(), 0x80000001u);
    }

    const std::vector<std::pair<int32_t, int32_t>> fixTypes{{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {-1, 0}, {INT32_MAX, 0}};
    for (const auto& [given, expected] : fixTypes) {
        // Sample and target are new in each pass, so an expected 0 cannot be a leftover, nor hide
        // one.
        sdk::GpsSample sample;
        sample.fix_type = given;
        Positioning::SensorData target;
        ASSERT_TRUE(ze::mgr::pos::convertGps(sample, target));
        EXPECT_EQ(target.gps().gps_base().fix_type(), expected) << "fix type " << given;
    }
}

TEST(SdkSampleConversion, AltitudesNarrowToTheNearestFloatAndBeyondItsRangeToInfinity) {
    // Has no exact float, so the conversion really has to round; the last check of this block
    // confirms that.
    const double altitude = 123.456789012;
    const float narrowed = narrowToFloat(altitude);
    const double error = std::fabs(narrowed - altitude);
    // The result is nearest if neither adjacent float lies closer to the original. Testing both
    // neighbours catches truncation as well as rounding the wrong way.
    EXPECT_LE(error, std::fabs(std::nextafter(narrowed, INFINITY) - altitude));
    EXPECT_LE(error, std::fabs(std::nextafter(narrowed, -INFINITY) - altitude));
    EXPECT_NE(static_cast<double>(narrowed), altitude);

    constexpr float kLargest = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = 0x1p128 - 0x1p103;  // half an ulp above the largest float
    struct Case {
        double given;
        float expected;
    };
    // 1e-45 is about 0.7 of the smallest subnormal float and so rounds up to it, not down to zero.
    // The nextafter rows take the last double before the halfway point, which still gives the
    // largest float, while the halfway point itself gives infinity.
    const std::vector<Case> cases{
        {519.25, 519.25f},
        {-0.0, -0.0f},
        {1e-45, std::numeric_limits<float>::denorm_min()},
        {kLargest, kLargest},
        {std::nextafter(kRoundsToInfinity, 0.0), kLargest},
        {-std::nextafter(kRoundsToInfinity, 0.0), -kLargest},
        {kRoundsToInfinity, INFINITY},
        {1e300, INFINITY},
        {-1e300, -INFINITY},
        {-INFINITY, -INFINITY},
    };
    for (const Case& c : cases) {
        const float got = narrowToFloat(c.given);
        EXPECT_EQ(got, c.expected) << c.given;
        // Needed beside the equality check because -0.0 compares equal to 0.0.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.given;
    }
    // Kept out of the table, since NaN is not equal even to itself.
    EXPECT_TRUE(std::isnan(narrowToFloat(std::nan(""))));

    Base::Position position;
    ASSERT_TRUE(ze::mgr::pos::convertPosition(sdk::SamplePosition{48.123456789012, -11.987654321098, altitude}, position));
    // Compared exactly: the coordinates must come through as doubles, and a pass through float
    // would lose their last digits.
    EXPECT_EQ(position.latitude(), 48.123456789012);
    EXPECT_EQ(position.longitude(), -11.987654321098);
    EXPECT_EQ(position.altitude(), narrowed);
}

TEST(SdkSampleConversion, AnOdometerSampleOfZerosStillCarriesItsFourWheels) {
    Positioning::SensorData target;
    ASSERT_TRUE(ze::mgr::pos::convertOdometer(sdk::OdometerSample{}, target));
    // header, wheel_1 .. wheel_4 (each present and empty), origin 23.
    EXPECT_EQ(ze::test::hex(target.odometer().SerializeAsString()), "0a 00 12 00 1a 00 22 00 2a 00 30 17");
}

// Each converter against its table, read back by protoc with the schema's
// names: what is set, and that nothing else is.
TEST(SdkSampleConversion, EveryConverterFillsTheFieldsOfItsTableAndNoOthers) {
    // One converter with its expected result. The function builds the sample, converts it and
    // returns the serialized message; type names the message protoc must decode it as.
    struct Case {
        const char* what;
        std::function<std::string()> convert;
        const char* type;
        const char* text;
    };
    const std::vector<Case> cases{
        {"GNSS",
         [] {
             sdk::GpsSample s;
             // The fractional values in this table are sums of powers of two, such as 48.125 or
             // 519.25. They are exact in float and double, so protoc prints them back digit for
             // digit.
             s.header = header(1);
             s.fix_type = 3;
             s.year = 2024;
             s.month = 5;
             s.day = 17;
             s.hour = 13;
             s.minute = 45;
             s.second = 59;
             s.millisecond = 250;
             s.value_3 = -5;
             s.value_4 = 6;
             s.fix_timestamp = 990;
             s.position = {48.125, 11.5, 519.25};
             s.speed = 50.5f;
             s.heading = 90.25f;
             s.velocity_north = 1.5f;
             s.velocity_east = -2.25f;
             s.velocity_down = 0.125f;
             // The fields around the satellites are filled on purpose, and two satellites are
             // added. None of this appears in the expected text, so a converter that began to read
             // them would fail here.
             s.extra_before.fill(9);
             s.satellites.resize(2);
             s.extra_after.fill(9);
             Positioning::SensorData m;
             EXPECT_TRUE(ze::mgr::pos::convertGps(s, m));
             return m.SerializeAsString();
         },
         "Positioning.SensorData",
         "gps {\n"
         "  header {\n    timestamp: 1000\n    counter: 7\n    status: STATUS_VALID\n  }\n"
         "  gps_base {\n"
         "    fix_type: FIX_TYPE_3D\n"
         "    date_time {\n      year: 2024\n      month: 5\n      day: 17\n      hour: 13\n      minute: 45\n"
         "      second: 59\n      millisecond: 250\n    }\n"
         "    value_3: -5\n    value_4: 6\n    fix_timestamp: 990\n"
         "    position {\n      latitude: 48.125\n      longitude: 11.5\n      altitude: 519.25\n    }\n"
         "    speed: 50.5\n    heading: 90.25\n    velocity_north: 1.5\n    velocity_east: -2.25\n"
         "    velocity_down: 0.125\n"
         "  }\n"
         "  origin: ORIGIN_HOST_SDK\n"
         "}\n"},
        {"odometer",
         [] {
             sdk::OdometerSample s;
             s.header = header(4);
             // The wheels cover pulses alone, both fields, and reverse alone. Values of zero or
             // false are missing from the decoded text, so wheel_3 shows only its direction.
             s.wheel_1 = {101, false};
             s.wheel_2 = {102, true};
             s.wheel_3 = {0, true};
             s.wheel_4 = {104, false};
             Positioning::SensorData m;
             EXPECT_TRUE(ze::mgr::pos::convertOdometer(s, m));
             return m.SerializeAsString();
         },
         "Positioning.SensorData",
         "odometer {\n"
         "  header {\n    timestamp: 1000\n    counter: 7\n    status: STATUS_HOST_4\n  }\n"
         "  wheel_1 {\n    pulses: 101\n  }\n"
         "  wheel_2 {\n    pulses: 102\n    reverse: true\n  }\n"
         "  wheel_3 {\n    reverse: true\n  }\n"
         "  wheel_4 {\n    pulses: 104\n  }\n"
         "  origin: ORIGIN_HOST_SDK\n"
         "}\n"},
        {"angular velocity: the first rate is the yaw rate, field 2",
         [] {
             sdk::AngularVelocitySample s;
             // Status -1 is filtered to unset, so the expected header has no status line.
             s.header = header(-1);
             // Three different rates, so an exchange of axes would show in the text.
             s.z = 100;
             s.x = 200;
             s.y = 300;
             s.value_5 = -400;
             Positioning::SensorData m;
             EXPECT_TRUE(ze::mgr::pos::convertAngularVelocity(s, m));
             return m.SerializeAsString();
         },
         "Positioning.SensorData",
         "angular_velocity {\n"
         "  header {\n    timestamp: 1000\n    counter: 7\n  }\n"
         "  z: 100\n  x: 200\n  y: 300\n  value_5: -400\n"
         "  origin: ORIGIN_HOST_SDK\n"
         "}\n"},
        {"acceleration",
         [] {
             sdk::AccelerationSample s;
             // Status 5 lies just above the accepted range, so here too the status line is
             // missing.
             s.header = header(5);
             s.x = -1;
             s.y = 2;
             s.z = 1000;
             s.value_5 = 3;
             Positioning::SensorData m;
             EXPECT_TRUE(ze::mgr::pos::convertAcceleration(s, m));
             return m.SerializeAsString();
         },
         "Positioning.SensorData",
         "acceleration {\n"
         "  header {\n    timestamp: 1000\n    counter: 7\n  }\n"
         "  x: -1\n  y: 2\n  z: 1000\n  value_5: 3\n"
         "  origin: ORIGIN_HOST_SDK\n"
         "}\n"},
        {"external dead reckoning: no origin",
         [] {
             sdk::DeadReckoningSample s;
             s.header = header(2);
             // Southern latitude and negative altitude check that signs survive, the altitude also
             // through its narrowing.
             s.position = {-33.5, 151.25, -12.5};
             s.speed = 36.5f;
             s.heading = 271.5f;
             s.distance = 10.25f;
             s.pitch = -1.5f;
             s.longitudinal_acceleration = 0.5f;
             s.yaw_rate = 2.5f;
             s.lateral_acceleration = -0.75f;
             Positioning::DeadReckoning m;
             EXPECT_TRUE(ze::mgr::pos::convertDeadReckoning(s, m));
             return m.SerializeAsString();
         },
         "Positioning.DeadReckoning",
         "header {\n  timestamp: 1000\n  counter: 7\n  status: STATUS_HOST_2\n}\n"
         "position {\n  latitude: -33.5\n  longitude: 151.25\n  altitude: -12.5\n}\n"
         "speed: 36.5\nheading: 271.5\ndistance: 10.25\npitch: -1.5\n"
         "longitudinal_acceleration: 0.5\nyaw_rate: 2.5\nlateral_acceleration: -0.75\n"},
    };
    for (const Case& c : cases) {
        const ze::test::ChildOutcome decoded = kProtoc.decode(c.type, "positioning/Positioning.proto", c.convert());
        // EXPECT lets the remaining cases run after a failure, and the case name in the message
        // tells which converter it was.
        EXPECT_EQ(decoded.exitStatus, 0) << c.what << ": " << decoded.err;
        // The full text is compared, including indentation and field order, so this table has to
        // follow the schema whenever a field is added or renamed.
        EXPECT_EQ(decoded.out, c.text) << c.what;
    }
}
