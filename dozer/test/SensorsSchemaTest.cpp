// Wire form of the Base and Sensors schemas: the bytes that the sensor
// service, result readers and stored states share with us.
#include "positioning/Base.pb.h"
#include "positioning/Sensors.pb.h"

#include <gtest/gtest.h>

#include "test/Bytes.h"
#include "test/ProtoWire.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using ze::test::byteCase;
using ze::test::ByteCase;
using ze::test::bytes;
using ze::test::hex;

// Each case pairs a function that fills a message, its expected wire bytes and a check of the
// values read. Two proto3 rules explain most of the expected bytes: a scalar at its zero value is
// left out, while a sub-message that has been created is written even when it holds nothing.
TEST(SensorsSchema, ByteExamples) {
    using namespace Sensors;
    // A tag is the field number times 8 plus the wire type: 0 varint, 2 length-delimited, 5 four
    // bytes. Negative numbers depend on the declared type. An int32 is sign-extended to 64 bits,
    // so -1 takes ten bytes; a sint32 is zigzagged first, so -250 becomes 499 = 3 * 128 + 115,
    // sent as F3 03.
    const std::vector<ByteCase> cases = {
        byteCase<Base::Header>(
            "all fields zero: no bytes", [](Base::Header& h) { h.set_timestamp(0); }, "",
            [](const Base::Header& h) {
                // A field missing from the input reads as its default, so a reader can't tell a
                // timestamp set to 0 from one never set.
                EXPECT_EQ(h.timestamp(), 0u);
                EXPECT_EQ(h.counter(), 0u);
                EXPECT_EQ(h.status(), Base::STATUS_UNSET);
            }),
        byteCase<Base::Boundrect>(
            "created empty sub-message: tag and length 0",
            [](Base::Boundrect& r) { r.mutable_south_west(); }, bytes({0x0A, 0x00}),
            [](const Base::Boundrect& r) {
                // The empty record under tag 0x0A (field 1, length-delimited) is all that carries
                // the presence. Reading latitude afterwards gives the default 0.0.
                EXPECT_TRUE(r.has_south_west());
                EXPECT_FALSE(r.has_north_east());
                EXPECT_EQ(r.south_west().latitude(), 0.0);
            }),
        byteCase<Base::PolygonPart>(
            "repeated scalars are packed",
            [](Base::PolygonPart& p) {
                // Tag 0x22 is field 4, length-delimited, and one length of 3 covers both values.
                // 300 = 2 * 128 + 44, so the low seven bits go first with the continuation bit,
                // 0xAC, and then 0x02.
                p.add_indices(1);
                p.add_indices(300);
            },
            bytes({0x22, 0x03, 0x01, 0xAC, 0x02}),
            [](const Base::PolygonPart& p) {
                ASSERT_EQ(p.indices_size(), 2);
                EXPECT_EQ(p.indices(0), 1u);
                EXPECT_EQ(p.indices(1), 300u);
            }),
        byteCase<Base::Header>(
            "status outside the enum's list is kept as read",
            [](Base::Header& h) { h.set_status(static_cast<Base::Status>(7)); }, bytes({0x18, 0x07}),
            [](const Base::Header& h) {
                // Proto3 enums are open: an unlisted number is stored in the field, not replaced
                // by the default. Code that switches over the status therefore needs a branch for
                // values it doesn't know.
                EXPECT_EQ(static_cast<int>(h.status()), 7);
                EXPECT_NE(h.status(), Base::STATUS_VALID);
            }),
        byteCase<GpsSatellites::SatInfo>(
            "sint32 residual -250 as zigzag 499",
            [](GpsSatellites::SatInfo& s) { s.set_residual(-250); }, bytes({0x30, 0xF3, 0x03}),
            [](const GpsSatellites::SatInfo& s) { EXPECT_EQ(s.residual(), -250); }),
        byteCase<Gps>(
            "created empty correction inside a Gps",
            [](Gps& g) { g.mutable_gps_correction(); }, bytes({0x4A, 0x00}),
            [](const Gps& g) {
                // Tag 0x4A is field 9, length-delimited. Presence is tracked per level: the
                // correction exists, while the position inside it doesn't.
                EXPECT_TRUE(g.has_gps_correction());
                EXPECT_EQ(g.gps_correction().delay(), 0u);
                EXPECT_FALSE(g.gps_correction().has_position());
            }),
        byteCase<AngularVelocity>(
            "yaw rate -150 as zigzag 299 under tag 0x10",
            [](AngularVelocity& a) { a.set_z(-150); }, bytes({0x10, 0xAB, 0x02}),
            [](const AngularVelocity& a) {
                // -150 zigzags to 299 = 2 * 128 + 43, sent as AB 02. Tag 0x10 means that z has
                // field number 2; x is checked too, so that a value landing in the wrong field
                // would show.
                EXPECT_EQ(a.z(), -150);
                EXPECT_EQ(a.x(), 0);
            }),
        byteCase<Wheel>(
            "zero wheel: no bytes",
            [](Wheel& w) {
                w.set_pulses(0);
                w.set_reverse(false);
            },
            "", [](const Wheel& w) { EXPECT_EQ(w.pulses(), 0u); }),
        byteCase<Odometer>(
            "zero wheel created inside an odometer", [](Odometer& o) { o.mutable_wheel_1(); },
            bytes({0x12, 0x00}),
            [](const Odometer& o) {
                // A wheel with zero pulses still differs from a missing wheel, but only through
                // has_wheel_1(); the pulses read 0 in both cases.
                EXPECT_TRUE(o.has_wheel_1());
                EXPECT_FALSE(o.has_wheel_2());
            }),
        byteCase<ExtSpeed>(
            "speed 0.0 is not written", [](ExtSpeed& e) { e.set_speed(0.0f); }, "",
            [](const ExtSpeed& e) { EXPECT_EQ(e.speed(), 0.0f); }),
        byteCase<InstPosition>(
            "offsets 150, -2, 0",
            [](InstPosition& p) {
                // Zigzag maps 150 to 300 (AC 02) and -2 to 3, which keeps small negative offsets
                // at one byte. The z of 0 adds nothing.
                p.set_x(150);
                p.set_y(-2);
                p.set_z(0);
            },
            bytes({0x08, 0xAC, 0x02, 0x10, 0x03}),
            [](const InstPosition& p) {
                EXPECT_EQ(p.x(), 150);
                EXPECT_EQ(p.y(), -2);
                EXPECT_EQ(p.z(), 0);
            }),
        byteCase<InstAngles>(
            "pitch 1.0", [](InstAngles& a) { a.set_pitch(1.0f); },
            bytes({0x0D, 0x00, 0x00, 0x80, 0x3F}),
            [](const InstAngles& a) {
                // Tag 0x0D is field 1 with four fixed bytes. 1.0f is 0x3F800000, sent lowest byte
                // first, and comes back bit for bit, so exact comparison is right here.
                EXPECT_EQ(a.pitch(), 1.0f);
                EXPECT_EQ(a.roll(), 0.0f);
                EXPECT_EQ(a.yaw(), 0.0f);
            }),
        byteCase<Control>(
            "command 2", [](Control& c) { c.set_command(CONTROL_COMMAND_RESET_CALIBRATION); },
            bytes({0x08, 0x02}), [](const Control& c) { EXPECT_EQ(c.command(), 2); }),
        byteCase<Control>(
            "command 0 is empty", [](Control& c) { c.set_command(CONTROL_COMMAND_NONE); }, "",
            [](const Control& c) { EXPECT_EQ(c.command(), 0); }),
        byteCase<InstGyro>(
            "status 2 with created empty angles",
            [](InstGyro& g) {
                g.set_status(2);
                g.mutable_inst_angles();
            },
            bytes({0x08, 0x02, 0x12, 0x00}),
            [](const InstGyro& g) {
                EXPECT_EQ(g.status(), 2u);
                EXPECT_TRUE(g.has_inst_angles());
            }),
        byteCase<LaneChange>(
            "state and lane type outside their lists stay as read",
            [](LaneChange& l) {
                // The casts build values that have no enumerator. Tags 0x18 and 0x20 are fields 3
                // and 4, each followed by the plain number 7.
                l.set_state(static_cast<LaneChange::State>(7));
                l.set_lane_type(static_cast<LaneChange::LaneType>(7));
            },
            bytes({0x18, 0x07, 0x20, 0x07}),
            [](const LaneChange& l) {
                EXPECT_EQ(static_cast<int>(l.state()), 7);
                EXPECT_EQ(static_cast<int>(l.lane_type()), 7);
            }),
        byteCase<OptionalValueInt32>(
            "negative int32 as a ten-byte varint", [](OptionalValueInt32& v) { v.set_value(-1); },
            bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            [](const OptionalValueInt32& v) { EXPECT_EQ(v.value(), -1); }),
        byteCase<OptionalValueBool>(
            "true with state 0",
            [](OptionalValueBool& v) {
                // The state is set explicitly, yet only 08 01 for the value is expected, because
                // VALUE_STATE_UNSET is 0.
                v.set_value(true);
                v.set_state(VALUE_STATE_UNSET);
            },
            bytes({0x08, 0x01}),
            [](const OptionalValueBool& v) {
                EXPECT_TRUE(v.value());
                EXPECT_EQ(v.state(), VALUE_STATE_UNSET);
            }),
        byteCase<Lights>(
            "only flag_12", [](Lights& l) { l.set_flag_12(true); }, bytes({0x60, 0x01}),
            [](const Lights& l) {
                // Tag 0x60 is 12 * 8 + 0. The neighbouring flag_11 is read as well, to catch field
                // numbers shifted by one.
                EXPECT_TRUE(l.flag_12());
                EXPECT_FALSE(l.flag_11());
            }),
        byteCase<Seats>(
            "only a created empty value_13", [](Seats& s) { s.mutable_value_13(); },
            bytes({0x6A, 0x00}),
            [](const Seats& s) {
                // Tag 0x6A is 13 * 8 + 2; value_12 would have 0x62.
                EXPECT_TRUE(s.has_value_13());
                EXPECT_FALSE(s.has_value_12());
            }),
        byteCase<Fuel>(
            "fields in the order 1, 2, 3, 4",
            [](Fuel& f) {
                // The setters run from field 4 down to field 1, yet the bytes come out by field
                // number: header 0A 02 08 01, state 10 01, value 1A 02 08 05, flag 20 01. The
                // order of the calls has no influence on the output.
                f.set_flag_4(true);
                f.mutable_value()->set_value(5);
                f.set_state(SIGNAL_STATE_1);
                f.mutable_header()->set_timestamp(1);
            },
            bytes({0x0A, 0x02, 0x08, 0x01, 0x10, 0x01, 0x1A, 0x02, 0x08, 0x05, 0x20, 0x01}),
            [](const Fuel& f) {
                EXPECT_EQ(f.header().timestamp(), 1u);
                EXPECT_EQ(f.state(), SIGNAL_STATE_1);
                EXPECT_EQ(f.value().value(), 5u);
                EXPECT_TRUE(f.flag_4());
            }),
        byteCase<Clamps>(
            "state 9 stays 9", [](Clamps& c) { c.set_state(static_cast<SignalState>(9)); },
            bytes({0x10, 0x09}), [](const Clamps& c) { EXPECT_EQ(static_cast<int>(c.state()), 9); }),
    };
    ze::test::expectByteCases(cases);
}

// Inputs another writer may send and that we must read: other encodings,
// absent sub-messages, unknown fields.
TEST(SensorsSchema, ReadsWhatOtherWritersSend) {
    // The case lambdas capture this helper by reference, so it has to outlive the run of the cases
    // at the end of the test.
    auto parse = [](auto& m, const std::string& in) { return m.ParseFromString(in); };
    const std::vector<ze::test::ParseCase> cases = {
        {"unpacked indices read like packed ones", bytes({0x20, 0x01, 0x20, 0xAC, 0x02}),
         [&](const std::string& in) {
             // Tag 0x20 is field 4 as a plain varint, and each occurrence appends one element.
             // Writing the message again gives the packed form, so the bytes that come out differ
             // from those that went in.
             Base::PolygonPart p;
             ASSERT_TRUE(parse(p, in));
             ASSERT_EQ(p.indices_size(), 2);
             EXPECT_EQ(p.indices(0), 1u);
             EXPECT_EQ(p.indices(1), 300u);
             EXPECT_EQ(hex(p.SerializeAsString()), hex(bytes({0x22, 0x03, 0x01, 0xAC, 0x02})));
         }},
        {"a Gps without gps_base: fix type 0, speed 0, position 0/0", bytes({0x0A, 0x02, 0x18, 0x01}),
         [&](const std::string& in) {
             // Only the header is present: 0A 02 wraps 18 01, status 1. The getter of an absent
             // sub-message returns a default instance, so chained reads work without a presence
             // check and don't create the sub-message.
             Sensors::Gps g;
             ASSERT_TRUE(parse(g, in));
             EXPECT_EQ(g.header().status(), Base::STATUS_VALID);
             EXPECT_FALSE(g.has_gps_base());
             EXPECT_EQ(g.gps_base().fix_type(), Sensors::GpsBase::FIX_TYPE_UNSET);
             EXPECT_EQ(g.gps_base().speed(), 0.0f);
             EXPECT_EQ(g.gps_base().position().latitude(), 0.0);
             EXPECT_EQ(g.gps_base().position().longitude(), 0.0);
         }},
        {"an absent position reads 0, 0, 0", "",
         [&](const std::string& in) {
             Base::Boundrect r;
             ASSERT_TRUE(parse(r, in));
             EXPECT_EQ(r.south_west().latitude(), 0.0);
             EXPECT_EQ(r.south_west().longitude(), 0.0);
             EXPECT_EQ(r.south_west().altitude(), 0.0f);
         }},
        {"a gate event without gate data: gate at 0/0", bytes({0x08, 0x02}),
         [&](const std::string& in) {
             // 0/0 is also a valid coordinate, so the position alone doesn't tell whether gate
             // data was sent.
             Sensors::EtcData e;
             ASSERT_TRUE(parse(e, in));
             EXPECT_EQ(e.type(), Sensors::EtcData::TYPE_GATE);
             EXPECT_EQ(e.etc_gate_data().position().latitude(), 0.0);
             EXPECT_EQ(e.etc_gate_data().position().longitude(), 0.0);
         }},
        {"unknown fields are skipped", bytes({0x08, 0x05, 0xF8, 0x01, 0x2A, 0x18, 0x01, 0x62, 0x01, 0x00}),
         [&](const std::string& in) {
             // F8 01 is the two-byte tag of field 31, a varint, with value 0x2A; 62 01 00 is field
             // 12 with one byte of content. The status stands between the two, which shows that
             // parsing resumes after a skipped field.
             Base::Header h;
             ASSERT_TRUE(parse(h, in));
             EXPECT_EQ(h.timestamp(), 5u);
             EXPECT_EQ(h.counter(), 0u);
             EXPECT_EQ(h.status(), Base::STATUS_VALID);
         }},
        {"a later sub-message occurrence merges into the first", bytes({0x12, 0x02, 0x08, 0x03, 0x12, 0x02, 0x10, 0x01}),
         [&](const std::string& in) {
             // The first record holds pulses 3, the second only reverse. If the later one replaced
             // the first, pulses would read 0.
             Sensors::Odometer o;
             ASSERT_TRUE(parse(o, in));
             EXPECT_EQ(o.wheel_1().pulses(), 3u);
             EXPECT_TRUE(o.wheel_1().reverse());
         }},
        {"invalid UTF-8 in nmea fails the whole Gps", bytes({0x0A, 0x00, 0x32, 0x02, 0x24, 0xFF}),
         ze::test::parseFails<Sensors::Gps>()},
        {"truncated input fails", bytes({0x12, 0x05, 0x08, 0x03}),
         ze::test::parseFails<Sensors::Odometer>()},
    };
    // The last two cases expect parsing to fail: 0xFF can't occur in UTF-8, which proto3 strings
    // require, and 12 05 announces five bytes where only two follow.
    ze::test::expectParseCases(cases);
}

TEST(SensorsSchema, LongListsKeepEveryElementInOrder) {
    Sensors::Gps gps;
    for (int i = 0; i < 40; ++i) {
        Sensors::GpsAppraise::MatchPosition* m = gps.mutable_gps_appraise()->add_match_position();
        // The qualities run from 100 down to 61, whole numbers that a float holds exactly, so they
        // can be compared without a tolerance.
        m->set_quality(100.0f - static_cast<float>(i));
        // The top bit is set, so the id exceeds the signed 64-bit range, and the index sits in the
        // lowest bits, where a detour through double would round it away.
        m->set_link_id(0x8000000000000000ull + static_cast<uint64_t>(i));
        Sensors::GpsSatellites::SatInfo* s = gps.mutable_gps_satellites()->add_sat_info();
        s->set_snr(static_cast<uint32_t>(i));
        // At i = 0 both fields are 0 and the element is written as an empty record. It still
        // counts, which the size checks below depend on.
        s->set_residual(-i);
    }
    Sensors::Gps read;
    ASSERT_TRUE(read.ParseFromString(gps.SerializeAsString()));
    // The sizes are asserted before the loop because indexing past the end of a repeated field is
    // not allowed.
    ASSERT_EQ(read.gps_appraise().match_position_size(), 40);
    ASSERT_EQ(read.gps_satellites().sat_info_size(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(read.gps_appraise().match_position(i).quality(), 100.0f - static_cast<float>(i));
        EXPECT_EQ(read.gps_appraise().match_position(i).link_id(), 0x8000000000000000ull + static_cast<uint64_t>(i));
        EXPECT_EQ(read.gps_satellites().sat_info(i).snr(), static_cast<uint32_t>(i));
        EXPECT_EQ(read.gps_satellites().sat_info(i).residual(), -i);
    }
}

// The full name is the package, any enclosing messages and the message, joined by dots, whereas
// the generated C++ class of a nested message uses an underscore. Renaming a message leaves its
// wire bytes unchanged, so the byte cases wouldn't notice it.
TEST(SensorsSchema, TypeNames) {
    EXPECT_EQ(Base::Header().GetTypeName(), "Base.Header");
    EXPECT_EQ(Base::PolygonPart().GetTypeName(), "Base.PolygonPart");
    EXPECT_EQ(Sensors::Gps().GetTypeName(), "Sensors.Gps");
    EXPECT_EQ(Sensors::GpsSatellites_SatInfo().GetTypeName(), "Sensors.GpsSatellites.SatInfo");
    EXPECT_EQ(Sensors::GpsAppraise_MatchPosition().GetTypeName(), "Sensors.GpsAppraise.MatchPosition");
    EXPECT_EQ(Sensors::EtcData_EtcStatusData().GetTypeName(), "Sensors.EtcData.EtcStatusData");
    EXPECT_EQ(Sensors::Temperatur().GetTypeName(), "Sensors.Temperatur");
}
