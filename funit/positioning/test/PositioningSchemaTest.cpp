// Wire form of the Positioning schema: results that clients read, states
// stored between runs, the sensor bundle of the sensor service.
#include "positioning/Positioning.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test/Bytes.h"
#include "test/ProtoWire.h"
#include "test/Protoc.h"

using ze::test::byteCase;
using ze::test::ByteCase;
using ze::test::bytes;
using ze::test::hex;

namespace {

// Pins down the protobuf encoding by comparing serialised messages with bytes written out by hand,
// and by parsing bytes that another writer could produce. Tables pair a description with lambdas
// that fill or inspect a message, and shared helpers walk through them. The byte table is also
// handed kProtoc; its expected texts name fields by number, so a renumbered field or a changed
// wire type shows up there as well as in the bytes. The remaining tests look at invalid text,
// clearing, copying, merging and the full type names.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// The little-endian bytes of a double.
std::string doubleBytes(double value) {
    std::string out(8, '\0');
    uint64_t bits = 0;
    // Copying the bits into an integer and shifting them out makes the result independent of the
    // host's byte order. For 2.0 the bits are 0x4000000000000000, which gives seven zero bytes and
    // then 0x40.
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) {
        out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
    }
    return out;
}

}  // namespace

TEST(PositioningSchema, ByteExamples) {
    using namespace Positioning;
    const std::vector<ByteCase> cases = {
        byteCase<DeadReckoning>(
            "all scalars zero and no sub-message: no bytes",
            [](DeadReckoning& d) {
                // These fields do not track whether they were set, so storing the default value is
                // the same as not touching them and nothing is written.
                d.set_speed(0.0f);
                d.set_mileage(0.0);
                d.set_moving(false);
            },
            "",
            [](const DeadReckoning& d) {
                EXPECT_FALSE(d.has_header());
                EXPECT_FALSE(d.has_position());
                EXPECT_EQ(d.speed(), 0.0f);
            }),
        byteCase<DeadReckoning>(
            "a set header, empty, is written and reads back as set", [](DeadReckoning& d) { d.mutable_header(); },
            bytes({0x0A, 0x00}),
            [](const DeadReckoning& d) {
                // Sub-messages do track presence. The tag 0x0A (field 1, length-delimited) with
                // length 0 is enough for the reader to tell an empty header from an absent one.
                EXPECT_TRUE(d.has_header());
                EXPECT_EQ(d.header().timestamp(), 0u);
            },
            "1: \"\"\n"),
        byteCase<DeadReckoning>(
            "fields in ascending number, the mileage as a double",
            [](DeadReckoning& d) {
                // The setters run in the order 16, 7, 3, yet the bytes come out as 3, 7, 16. The
                // tags are 0x1D (3 * 8 + 5, four bytes), 0x39 (7 * 8 + 1, eight bytes) and 0x85
                // 0x01 (16 * 8 + 5 = 133), as field 16 is the first whose tag needs two bytes.
                d.set_lateral_acceleration(-1.0f);
                d.set_mileage(2.0);
                d.set_speed(1.0f);
            },
            bytes({0x1D, 0x00, 0x00, 0x80, 0x3F, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x85, 0x01,
                   0x00, 0x00, 0x80, 0xBF}),
            [](const DeadReckoning& d) {
                EXPECT_EQ(d.speed(), 1.0f);
                EXPECT_EQ(d.mileage(), 2.0);
                EXPECT_EQ(d.lateral_acceleration(), -1.0f);
            },
            "3: 0x3f800000\n7: 0x4000000000000000\n16: 0xbf800000\n"),
        byteCase<SpatialDRCalibration>(
            "a covariance of four values: field 3 once, 32 bytes of doubles",
            [](SpatialDRCalibration& c) {
                // Packed form has one tag, 0x1A, and one length, 0x20 = 4 * 8, before the values.
                // Unlike a lone scalar, a zero inside the list is written, otherwise the later
                // entries would move up.
                for (double v : {1.0, 0.0, -0.5, 2.0}) {
                    c.add_covariance(v);
                }
            },
            bytes({0x1A, 0x20}) + doubleBytes(1.0) + doubleBytes(0.0) + doubleBytes(-0.5) + doubleBytes(2.0),
            [](const SpatialDRCalibration& c) {
                // An assertion that ends the check here keeps the next line from indexing past a
                // list that came out too short.
                ASSERT_EQ(c.covariance_size(), 4);
                EXPECT_EQ(c.covariance(2), -0.5);
            }),
        byteCase<Segment>(
            "line and point both set: field 1, then field 3",
            [](Segment& s) {
                // The point is created first but still follows the line on the wire. Merely
                // calling mutable_point() marks it as set, hence the trailing 0x1A 0x00.
                s.mutable_point();
                s.mutable_line()->set_flag_4(true);
            },
            bytes({0x0A, 0x02, 0x20, 0x01, 0x1A, 0x00}),
            [](const Segment& s) {
                // Line and point can be set together, so the three shapes do not behave like a
                // oneof, where setting one would clear the others.
                EXPECT_TRUE(s.has_line());
                EXPECT_FALSE(s.has_arc());
                EXPECT_TRUE(s.has_point());
            },
            "1 {\n  4: 1\n}\n3: \"\"\n"),
        byteCase<PosResult>(
            "a result type alone: two bytes", [](PosResult& r) { r.set_result_type(POS_RESULT_TYPE_POSITIONING); },
            bytes({0x60, 0x01}), [](const PosResult& r) { EXPECT_EQ(r.result_type(), 1u); }, "12: 1\n"),
        byteCase<MapMatched>(
            "flags 48: service area and toll gate",
            [](MapMatched& m) {
                // The two flags are separate bits that add up to 48, or 0x30. The tag of field 6
                // is also 6 * 8 = 0x30, so the final two bytes look alike but are tag and value.
                m.set_flags(MAP_MATCHED_FLAG_SERVICE_AREA | MAP_MATCHED_FLAG_TOLL_GATE);
                m.set_match_mode(MATCH_MODE_ON_ROAD);
            },
            bytes({0x28, 0x03, 0x30, 0x30}),
            [](const MapMatched& m) {
                EXPECT_EQ(m.flags(), 48u);
                EXPECT_NE(m.flags() & MAP_MATCHED_FLAG_SERVICE_AREA, 0u);
                EXPECT_NE(m.flags() & MAP_MATCHED_FLAG_TOLL_GATE, 0u);
                EXPECT_EQ(m.flags() & (MAP_MATCHED_FLAG_OFF_MAP | MAP_MATCHED_FLAG_WRONG_WAY), 0u);
                EXPECT_EQ(m.match_mode(), 3u);
            },
            "5: 3\n6: 48\n"),
        byteCase<MapMatchState>(
            "a stored map-match state",
            [](MapMatchState& s) {
                // Stored states outlive the program that wrote them, so a renumbered field here
                // would make saved data unreadable or misread, not just break a live client.
                s.set_persistency_uid(1);
                s.set_match_mode(MATCH_MODE_OFF_ROAD);
                s.set_service_area(true);
            },
            bytes({0x08, 0x01, 0x10, 0x02, 0x70, 0x01}),
            [](const MapMatchState& s) {
                EXPECT_EQ(s.persistency_uid(), 1u);
                EXPECT_TRUE(s.service_area());
            },
            "1: 1\n2: 2\n14: 1\n"),
        byteCase<DeadReckoningState>(
            "gear polarity is a zigzag sint32",
            [](DeadReckoningState& s) {
                // Zigzag maps a negative n to 2 * |n| - 1, so -10 becomes 19 (0x13) and fits in
                // one byte; a plain int32 would need ten. The numbered text shows 19 because the
                // raw value says nothing of the sign mapping.
                s.set_gear_polarity(-10);
                s.set_initialized(1);
            },
            bytes({0x30, 0x13, 0x38, 0x01}),
            [](const DeadReckoningState& s) {
                EXPECT_EQ(s.gear_polarity(), -10);
                EXPECT_EQ(s.initialized(), 1u);
            },
            "6: 19\n7: 1\n"),
        byteCase<Calibration>(
            "the calibration uid takes a two-byte tag; a measurement record nests",
            [](Calibration& c) {
                // Field 50 has the tag 50 * 8 + 2 = 402, written as 0x92 0x03, and field 100 has
                // 100 * 8 = 800, written as 0xA0 0x06. Between them, 0x02 is the length of the
                // nested record and 0x08 0x09 its type.
                c.add_kalman_measurements()->set_type(KALMAN_MEASUREMENT_GYRO_BIAS);
                c.set_calibration_uid(7);
            },
            bytes({0x92, 0x03, 0x02, 0x08, 0x09, 0xA0, 0x06, 0x07}),
            [](const Calibration& c) {
                ASSERT_EQ(c.kalman_measurements_size(), 1);
                EXPECT_EQ(c.kalman_measurements(0).type(), 9u);
                EXPECT_EQ(c.calibration_uid(), 7u);
            },
            "50 {\n  1: 9\n}\n100: 7\n"),
    };
    ze::test::expectByteCases(cases, &kProtoc);
}

TEST(PositioningSchema, ReadsWhatOtherWritersSend) {
    // Here each value has its own tag 0x19 (field 3, eight bytes) in place of one shared length. A
    // protobuf parser must take both forms of a repeated number, whichever one it writes itself.
    const std::string unpackedCovariance = bytes({0x19}) + doubleBytes(1.0) + bytes({0x19}) + doubleBytes(0.0) +
                                           bytes({0x19}) + doubleBytes(-0.5) + bytes({0x19}) + doubleBytes(2.0);
    const std::vector<ze::test::ParseCase> cases = {
        {"four unpacked covariance entries read as the list", unpackedCovariance,
         [](const std::string& in) {
             Positioning::SpatialDRCalibration c;
             ASSERT_TRUE(c.ParseFromString(in));
             ASSERT_EQ(c.covariance_size(), 4);
             EXPECT_EQ(c.covariance(0), 1.0);
             EXPECT_EQ(c.covariance(1), 0.0);
             EXPECT_EQ(c.covariance(2), -0.5);
             EXPECT_EQ(c.covariance(3), 2.0);
         }},
        {"an unknown field number is skipped, the others kept",
         bytes({0x1D, 0x00, 0x00, 0x80, 0x3F, 0xC8, 0x3E, 0x05, 0x2D, 0x00, 0x00, 0x34, 0x43}),
         [](const std::string& in) {
             // The bytes 0xC8 0x3E decode to 8008 = 1001 * 8, so field 1001 with the value 5 sits
             // between speed and heading. The heading after it proves that the parser skipped
             // exactly the right length.
             Positioning::DeadReckoning d;
             ASSERT_TRUE(d.ParseFromString(in));
             EXPECT_EQ(d.speed(), 1.0f);
             EXPECT_EQ(d.heading(), 180.0f);
         }},
        {"speed with a varint wire type is skipped, the others kept",
         bytes({0x18, 0x07, 0x2D, 0x00, 0x00, 0x34, 0x43, 0x58, 0x01}),
         [](const std::string& in) {
             // Field 3 arrives with tag 0x18, a varint, where the schema expects 0x1D. The parser
             // treats it as unknown, so speed keeps its default of 0 instead of becoming 7.
             Positioning::DeadReckoning d;
             ASSERT_TRUE(d.ParseFromString(in));
             EXPECT_EQ(d.speed(), 0.0f);
             EXPECT_EQ(d.heading(), 180.0f);
             EXPECT_TRUE(d.moving());
         }},
        {"a field 7 in MapMatchedHD parses and is no field of ours", bytes({0x38, 0x05, 0x28, 0x02}),
         [](const std::string& in) {
             Positioning::MapMatchedHD m;
             ASSERT_TRUE(m.ParseFromString(in));
             EXPECT_EQ(m.match_mode(), 2u);
         }},
        {"DeadReckoningParameter accepts any well-formed fields",
         bytes({0x08, 0x01, 0x12, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x80, 0x3F, 0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}),
         [](const std::string& in) {
             // The input has fields 1, 2, 3 and 100 as a varint, a byte block, four bytes and
             // eight bytes, so each of these wire types has to be stepped over correctly.
             Positioning::DeadReckoningParameter p;
             EXPECT_TRUE(p.ParseFromString(in));
         }},
        {"a diagnostic text that is no UTF-8 fails the candidate", bytes({0x9A, 0x06, 0x01, 0xFF}),
         ze::test::parseFails<Positioning::LinkPosition>()},
        {"a truncated state fails", bytes({0x0A, 0x05, 0x09, 0x00}),
         ze::test::parseFails<Positioning::DeadReckoningState>()},
    };
    // The last two inputs must be refused as a whole: 0xFF can never occur in UTF-8, and the
    // truncated state announces a sub-message of 5 bytes when only 2 follow.
    ze::test::expectParseCases(cases);
}

TEST(PositioningSchema, InvalidTextIsReportedAndWritten) {
    Positioning::LinkPosition candidate;
    candidate.add_debug_string(std::string("\xFF", 1));
    // Writing is more lenient than reading: the bytes expected here are the very ones that the
    // parse cases above refuse. Whoever fills this field must supply valid UTF-8, or the reader
    // loses the entire message.
    ze::test::expectInvalidTextWritten(candidate, bytes({0x9A, 0x06, 0x01, 0xFF}),
                                       "Positioning.LinkPosition.debug_string");
}

// Clearing empties the sample list of a pending result and forgets its
// sub-messages; copying a message onto itself changes nothing.
TEST(PositioningSchema, ClearAndCopy) {
    Positioning::PosResult result;
    result.add_sensor_data()->mutable_odometer()->mutable_wheel_1()->set_pulses(3);
    result.add_sensor_data()->mutable_gps();
    result.mutable_dead_reckoning()->set_speed(1.0f);
    result.set_result_type(1);
    // The snapshot has to be taken before the self-copy. A copy that cleared its target first
    // without noticing that it is also the source would leave both empty.
    const std::string before = result.SerializeAsString();
    result.CopyFrom(result);
    EXPECT_EQ(hex(result.SerializeAsString()), hex(before));

    Positioning::PosResult merged;
    // Merging appends repeated fields instead of replacing them: one entry here plus two from the
    // result makes three, and the result's first entry lands at index 1.
    merged.add_sensor_data();
    merged.MergeFrom(result);
    EXPECT_EQ(merged.sensor_data_size(), 3);
    EXPECT_EQ(merged.sensor_data(1).odometer().wheel_1().pulses(), 3u);

    result.Clear();
    EXPECT_EQ(result.sensor_data_size(), 0);
    EXPECT_FALSE(result.has_dead_reckoning());
    EXPECT_EQ(result.ByteSizeLong(), 0u);
}

TEST(PositioningSchema, TypeNames) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Generated C++ names join nested types with an underscore, while the schema name uses a dot.
    // In GpsAppraise_dep the underscore belongs to a top-level name, so it must stay.
    const std::vector<Case> cases = {
        {Positioning::LinkHistory_ExtendedLinkId().GetTypeName(), "Positioning.LinkHistory.ExtendedLinkId"},
        {Positioning::LaneGroupPosition_Lane().GetTypeName(), "Positioning.LaneGroupPosition.Lane"},
        {Positioning::Calibration_KalmanMeasurement().GetTypeName(), "Positioning.Calibration.KalmanMeasurement"},
        {Positioning::GpsAppraise_dep().GetTypeName(), "Positioning.GpsAppraise_dep"},
        {Positioning::DeadReckoning().GetTypeName(), "Positioning.DeadReckoning"},
        {Positioning::ReplayFile().GetTypeName(), "Positioning.ReplayFile"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, c.expected);
    }
}
