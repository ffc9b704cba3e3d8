// Bytes our generated classes write are read by the reference reader, the
// real protoc, from the .proto files themselves: this catches a schema whose
// classes and text drifted apart, and any field a peer would see as unknown.
#include "ipc/IPC.pb.h"
#include "log/DltTender.pb.h"
#include "log/FileLog.pb.h"
#include "log/PerfLog.pb.h"
#include "memory/AllocStatisticLog.pb.h"
#include "os/ThreadName.pb.h"
#include "persistency/Persistency.pb.h"
#include "positioning/Base.pb.h"
#include "positioning/Sensors.pb.h"

#include <gtest/gtest.h>

#include "test/Protoc.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build has to define the three macros. Both tests share this object: the first hands it bytes
// to decode, the second text to encode.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// One row: how to make a message and what protoc must print for it. Messages are held through
// their common base MessageLite, so rows of unrelated types fit in one vector and the loop needs
// no knowledge of the concrete class.
struct DecodeCase {
    std::string protoFile;  // relative to the proto path
    // Builds the message when called, not when the table is set up, and hands ownership to the
    // caller.
    std::function<std::unique_ptr<google::protobuf::MessageLite>()> build;
    std::string text;  // protoc's text form of the message
};

// Wraps a typed fill function into an untyped row. M has to be named at the call, as in
// decodeCase<Sensors::Gps>, because it cannot be deduced from a lambda passed for a std::function.
// The returned row keeps its own copy of fill, since the parameter is gone by the time build runs.
template <class M>
DecodeCase decodeCase(std::string protoFile, std::function<void(M&)> fill, std::string text) {
    return DecodeCase{std::move(protoFile),
                      [fill] {
                          // Each call starts from an empty message, so fields that fill does not
                          // set stay absent from the bytes and from the expected text.
                          auto m = std::make_unique<M>();
                          fill(*m);
                          return std::unique_ptr<google::protobuf::MessageLite>(std::move(m));
                      },
                      std::move(text)};
}

}  // namespace

TEST(SchemaDecode, ProtocReadsWhatOurClassesWrite) {
    // The expected text follows protoc's layout: fields in order of their numbers, not in the
    // order they are set, with two spaces per nesting level. So event comes before request below,
    // although the request is filled in first. A new row has to keep to this, since the comparison
    // is exact.
    const std::vector<DecodeCase> cases = {
        decodeCase<Sensors::Gps>(
            "positioning/Sensors.proto",
            [](Sensors::Gps& g) {
                // mutable_header creates the submessage on first use and returns the same one
                // afterwards, so the three lines fill a single header block.
                g.mutable_header()->set_timestamp(123456);
                g.mutable_header()->set_counter(7);
                g.mutable_header()->set_status(Base::STATUS_VALID);
                Sensors::GpsBase* b = g.mutable_gps_base();
                b->set_fix_type(Sensors::GpsBase::FIX_TYPE_3D);
                b->mutable_date_time()->set_year(2024);
                b->mutable_date_time()->set_month(2);
                b->mutable_date_time()->set_day(29);
                b->mutable_date_time()->set_hour(23);
                b->mutable_date_time()->set_minute(59);
                b->mutable_date_time()->set_second(58);
                b->mutable_date_time()->set_millisecond(999);
                // A negative value also checks the integer encoding. Were the class to write
                // zigzag and the schema to expect a plain varint, -3 would be read as 5.
                b->set_value_3(-3);
                b->set_fix_timestamp(123400);
                // The fractions used in this message, such as 48.125 and 512.25, are exact in
                // binary, so the printed text is short and does not depend on rounding. Whole
                // numbers lose the decimal point: 270.0f prints as 270.
                b->mutable_position()->set_latitude(48.125);
                b->mutable_position()->set_longitude(-11.5);
                b->mutable_position()->set_altitude(512.25f);
                b->set_speed(50.5f);
                b->set_heading(270.0f);
                b->set_velocity_down(-0.25f);
                b->set_enum_15(Sensors::GpsBase::ENUM_15_2);
                b->set_value_19(1.5f);
                g.mutable_gps_quality()->set_enum_2(Sensors::GpsQuality::TYPE_4);
                g.mutable_gps_quality()->set_hdop(0.75f);
                g.mutable_gps_quality()->set_value_10(10);
                Sensors::GpsSatellites::SatInfo* s = g.mutable_gps_satellites()->add_sat_info();
                s->set_elevation(45);
                s->set_azimuth(359);
                s->set_snr(42);
                s->set_residual(-250);
                // Printed as the number 1 and not as a name, because flags is a plain integer
                // field; true enum fields such as status print their name.
                s->set_flags(Sensors::GpsSatellites::FLAG_USED);
                g.mutable_gps_satellites()->set_satellite_count(1);
                g.set_origin(Sensors::ORIGIN_HOST_SDK);
                g.add_nmea("$GPGGA,1");
                // The length is given, so the bytes are taken as counted. Bytes that are not
                // printable come out in octal: 0xb5 is 181, or 265 in octal.
                g.add_ublox_gps()->set_data(std::string("\x01\xb5", 2));
                Sensors::GpsAppraise* a = g.mutable_gps_appraise();
                a->set_valid(true);
                // Set before snr_average and printed after it, which shows that the order of the
                // calls leaves no trace in the output.
                a->set_trn_loose_ok(true);
                a->set_snr_average(38.5f);
                Sensors::GpsAppraise::MatchPosition* m = a->add_match_position();
                m->set_quality(87.5f);
                // The top bit is set, so the value must be read as unsigned: 9223372036854775809.
                // A signed 64 bit field would print it as a negative number.
                m->set_link_id(0x8000000000000001ull);
                m->set_link_direction(true);
                // Touching the submessage is enough to make it present. It is written with no
                // content and comes back as an empty position block, which differs from a position
                // that was never set.
                m->mutable_position();
                g.mutable_gps_correction()->set_delay(250);
                g.mutable_gps_error_circle()->set_multipath(true);
                g.mutable_gps_error_circle()->set_radius(1000.0f);
            },
            "header {\n"
            "  timestamp: 123456\n"
            "  counter: 7\n"
            "  status: STATUS_VALID\n"
            "}\n"
            "gps_base {\n"
            "  fix_type: FIX_TYPE_3D\n"
            "  date_time {\n"
            "    year: 2024\n"
            "    month: 2\n"
            "    day: 29\n"
            "    hour: 23\n"
            "    minute: 59\n"
            "    second: 58\n"
            "    millisecond: 999\n"
            "  }\n"
            "  value_3: -3\n"
            "  fix_timestamp: 123400\n"
            "  position {\n"
            "    latitude: 48.125\n"
            "    longitude: -11.5\n"
            "    altitude: 512.25\n"
            "  }\n"
            "  speed: 50.5\n"
            "  heading: 270\n"
            "  velocity_down: -0.25\n"
            "  enum_15: ENUM_15_2\n"
            "  value_19: 1.5\n"
            "}\n"
            "gps_quality {\n"
            "  enum_2: TYPE_4\n"
            "  hdop: 0.75\n"
            "  value_10: 10\n"
            "}\n"
            "gps_satellites {\n"
            "  sat_info {\n"
            "    elevation: 45\n"
            "    azimuth: 359\n"
            "    snr: 42\n"
            "    residual: -250\n"
            "    flags: 1\n"
            "  }\n"
            "  satellite_count: 1\n"
            "}\n"
            "origin: ORIGIN_HOST_SDK\n"
            "nmea: \"$GPGGA,1\"\n"
            "ublox_gps {\n"
            "  data: \"\\001\\265\"\n"
            "}\n"
            "gps_appraise {\n"
            "  valid: true\n"
            "  match_position {\n"
            "    quality: 87.5\n"
            "    position {\n"
            "    }\n"
            "    link_id: 9223372036854775809\n"
            "    link_direction: true\n"
            "  }\n"
            "  snr_average: 38.5\n"
            "  trn_loose_ok: true\n"
            "}\n"
            "gps_correction {\n"
            "  delay: 250\n"
            "}\n"
            "gps_error_circle {\n"
            "  multipath: true\n"
            "  radius: 1000\n"
            "}\n"),
        decodeCase<Sensors::InstallationPosition>(
            "positioning/Sensors.proto",
            [](Sensors::InstallationPosition& p) {
                // The status here prints as the bare number 2, so the field is an integer and not
                // an enum. Each sensor sets only some of its parts, and the parts left out must
                // not appear in the text.
                p.mutable_inst_gyro()->set_status(2);
                p.mutable_inst_gyro()->mutable_inst_angles()->set_yaw(-90.0f);
                p.mutable_inst_acc_3d()->mutable_inst_position()->set_x(150);
                p.mutable_inst_acc_3d()->mutable_inst_position()->set_y(-2);
                p.mutable_inst_gps()->mutable_inst_position()->set_z(-9999);
            },
            "inst_gyro {\n"
            "  status: 2\n"
            "  inst_angles {\n"
            "    yaw: -90\n"
            "  }\n"
            "}\n"
            "inst_acc_3d {\n"
            "  inst_position {\n"
            "    x: 150\n"
            "    y: -2\n"
            "  }\n"
            "}\n"
            "inst_gps {\n"
            "  inst_position {\n"
            "    z: -9999\n"
            "  }\n"
            "}\n"),
        decodeCase<Sensors::Seats>(
            "positioning/Sensors.proto",
            [](Sensors::Seats& s) {
                s.set_state(Sensors::SIGNAL_STATE_4);
                // Both calls reach the same value_13 block; the outer state and the inner state
                // are separate fields with separate enums.
                s.mutable_value_13()->set_value(true);
                s.mutable_value_13()->set_state(Sensors::VALUE_STATE_2);
            },
            "state: SIGNAL_STATE_4\n"
            "value_13 {\n"
            "  value: true\n"
            "  state: VALUE_STATE_2\n"
            "}\n"),
        decodeCase<Base::Polygon>(
            "positioning/Base.proto",
            [](Base::Polygon& p) {
                // Each add_points call appends a new point, so this makes two points with one
                // coordinate each and not one complete point. The text shows one block per call.
                p.add_points()->set_latitude(1.0);
                p.add_points()->set_longitude(2.0);
                Base::PolygonPart* part = p.add_parts();
                part->set_type(Base::PolygonPart::TYPE_STRIP);
                part->set_count(2);
                part->add_indices(1);
                // 300 takes two bytes as a varint while 1 takes one, so the repeated field is read
                // with elements of different length.
                part->add_indices(300);
            },
            "points {\n"
            "  latitude: 1\n"
            "}\n"
            "points {\n"
            "  longitude: 2\n"
            "}\n"
            "parts {\n"
            "  type: TYPE_STRIP\n"
            "  count: 2\n"
            "  indices: 1\n"
            "  indices: 300\n"
            "}\n"),
        decodeCase<IPC::Packet>(
            "ipc/IPC.proto",
            [](IPC::Packet& p) {
                p.set_nature(IPC::Packet::NATURE_EVENT);
                // An explicit zero is still written and printed as id: 0, because the field
                // records whether it was set. The index below and several zeros in later rows rely
                // on the same rule.
                p.set_id(0);
                p.set_payload_size(20);
                p.set_item_count(1);
                p.add_data_description()->set_index(0);
                // Reaches the element that was just added; a second add_data_description would
                // append another block and break the expected text.
                p.mutable_data_description(0)->set_size(20);
            },
            "nature: NATURE_EVENT\n"
            "id: 0\n"
            "payload_size: 20\n"
            "item_count: 1\n"
            "data_description {\n"
            "  index: 0\n"
            "  size: 20\n"
            "}\n"),
        decodeCase<IPC::InterfaceDescription>(
            "ipc/IPC.proto",
            [](IPC::InterfaceDescription& d) {
                d.set_name("Positioning");
                d.mutable_version()->set_version_part_6(6);
                IPC::InterfaceDescription::Request* r = d.add_request();
                r->set_id(1);
                r->add_parameter()->set_type(IPC::DataDescription::TYPE_BYTE);
                r->add_result()->set_name("ok");
                // Adds an event and a data description inside it in one step, since each add call
                // returns the new element.
                d.add_event()->add_data_description()->set_message_key(9);
            },
            "name: \"Positioning\"\n"
            "version {\n"
            "  version_part_6: 6\n"
            "}\n"
            "event {\n"
            "  data_description {\n"
            "    message_key: 9\n"
            "  }\n"
            "}\n"
            "request {\n"
            "  id: 1\n"
            "  parameter {\n"
            "    type: TYPE_BYTE\n"
            "  }\n"
            "  result {\n"
            "    name: \"ok\"\n"
            "  }\n"
            "}\n"),
        decodeCase<NThreadName::ThreadName>(
            "os/ThreadName.proto",
            [](NThreadName::ThreadName& t) {
                t.set_pid(4321);
                // Above INT32_MAX, so the field has to be unsigned on both sides to print as
                // 4154700896.
                t.set_thread_id(0xF7A3B460u);
                t.set_name("PosPhysicalTracking");
            },
            "pid: 4321\n"
            "thread_id: 4154700896\n"
            "name: \"PosPhysicalTracking\"\n"),
        decodeCase<Persistency::File>(
            "persistency/Persistency.proto",
            [](Persistency::File& f) {
                f.set_mode(Persistency::File::MODE_WRITE);
                f.set_type_name("ByteVector.DataVector");
                f.set_type_hash(0x63ac6d7eu);
                f.set_context("PosMapMatchState");
                f.set_encoding(Persistency::File::ENCODING_PROTOBUF);
                // The second byte is zero and would end a C string, so the length is passed to
                // keep both bytes. They print as \010 and \000.
                f.set_data(std::string("\x08\x00", 2));
            },
            "mode: MODE_WRITE\n"
            "type_name: \"ByteVector.DataVector\"\n"
            "type_hash: 1672244606\n"
            "context: \"PosMapMatchState\"\n"
            "encoding: ENCODING_PROTOBUF\n"
            "data: \"\\010\\000\"\n"),
        decodeCase<NAllocStatisticLog::AllocStatisticDump>(
            "memory/AllocStatisticLog.proto",
            [](NAllocStatisticLog::AllocStatisticDump& d) {
                NAllocStatisticLog::AllocStatisticBuffer* b = d.add_buffer();
                b->set_name("GlobalAlloc");
                b->set_seq(1);
                // Larger than 2^32, so a field narrowed to 32 bits in either the class or the
                // schema would not give 5000000000 back.
                b->set_alloc_bytes(5000000000ull);
                b->set_active(0);
                b->set_max(123);
                b->set_kind(NAllocStatisticLog::AllocStatisticBuffer::KIND_ABSOLUTE);
            },
            "buffer {\n"
            "  name: \"GlobalAlloc\"\n"
            "  seq: 1\n"
            "  alloc_bytes: 5000000000\n"
            "  active: 0\n"
            "  max: 123\n"
            "  kind: KIND_ABSOLUTE\n"
            "}\n"),
        decodeCase<NDltTender::DltTender>(
            "log/DltTender.proto",
            [](NDltTender::DltTender& t) {
                t.set_pid(1);
                t.set_chunk_count(3);
                t.set_chunk_index(0);
                // Has the top bit of 32 set, so it prints as 3735928559 only while the field is
                // unsigned.
                t.set_message_id(0xdeadbeefu);
                t.set_compression(NDltTender::DltTender::COMPRESSION_ZLIB);
            },
            "pid: 1\n"
            "chunk_count: 3\n"
            "chunk_index: 0\n"
            "message_id: 3735928559\n"
            "compression: COMPRESSION_ZLIB\n"),
        decodeCase<NFileLog::FileLog>(
            "log/FileLog.proto",
            [](NFileLog::FileLog& f) {
                f.set_type("application/protobuf-stream");
                f.set_name("Saved_X");
                f.set_chunk(0);
                f.set_file_id(77);
                f.set_data("TORP");
            },
            "type: \"application/protobuf-stream\"\n"
            "name: \"Saved_X\"\n"
            "chunk: 0\n"
            "file_id: 77\n"
            "data: \"TORP\"\n"),
        decodeCase<NPerfLog::PerfLog>(
            "log/PerfLog.proto",
            [](NPerfLog::PerfLog& p) {
                p.add_lookup()->set_id(-5);
                // Fills in the lookup entry added one line earlier. The item below carries the
                // same id, -5, which ties it to this name.
                p.mutable_lookup(0)->set_name("readScript");
                NPerfLog::Item* i = p.add_item();
                i->set_kind(NPerfLog::Item::KIND_FREQUENCY);
                // Ten billion microseconds is 10000 seconds and needs more than 32 bits.
                i->set_time_us(10000000000ull);
                i->set_id(-5);
                i->set_frequency(12.5);
            },
            "lookup {\n"
            "  id: -5\n"
            "  name: \"readScript\"\n"
            "}\n"
            "item {\n"
            "  kind: KIND_FREQUENCY\n"
            "  time_us: 10000000000\n"
            "  id: -5\n"
            "  frequency: 12.5\n"
            "}\n"),
    };
    for (const DecodeCase& c : cases) {
        std::unique_ptr<google::protobuf::MessageLite> message = c.build();
        // The name comes from the generated class and is looked up by protoc in the .proto file,
        // so a package or message renamed on one side makes the row fail as well.
        const std::string typeName = message->GetTypeName();
        SCOPED_TRACE(typeName);
        // protoc runs as a child process and gets only the bytes, the type name and the schema
        // file. Nothing from the generated classes can help it read them.
        const ze::test::ChildOutcome o = kProtoc.decode(typeName, c.protoFile, message->SerializeAsString());
        EXPECT_EQ(o.exitStatus, 0) << o.err;
        // The exit status is not enough: protoc also succeeds on fields the schema does not know
        // and prints them under their bare number. The exact text is what reveals them.
        EXPECT_EQ(o.out, c.text);
        // Warnings go to the error stream without changing the exit status, so it has to be empty
        // too.
        EXPECT_EQ(o.err, "");
    }
}

// The other direction: text that protoc encodes from the schema files parses
// into our classes with the same values.
TEST(SchemaDecode, OurClassesReadWhatProtocWrites) {
    // The type name is spelled out because here the text comes first and there is no message to
    // ask. The text leaves out wheel_2 and wheel_3 and gives wheel_4 an empty block.
    const ze::test::ChildOutcome o = kProtoc.encode("Sensors.Odometer", "positioning/Sensors.proto",
                                                    "header { timestamp: 99 status: STATUS_HOST_4 }\n"
                                                    "wheel_1 { pulses: 4294967295 reverse: true }\n"
                                                    "wheel_4 { }\n"
                                                    "origin: ORIGIN_22\n");
    // The test stops here if protoc failed, as the value checks below would then say nothing about
    // the schema.
    ASSERT_EQ(o.exitStatus, 0) << o.err;
    Sensors::Odometer odometer;
    ASSERT_TRUE(odometer.ParseFromString(o.out));
    EXPECT_EQ(odometer.header().timestamp(), 99u);
    EXPECT_EQ(odometer.header().status(), Base::STATUS_HOST_4);
    // The largest 32 bit unsigned value; through a signed field it would not survive.
    EXPECT_EQ(odometer.wheel_1().pulses(), 4294967295u);
    EXPECT_TRUE(odometer.wheel_1().reverse());
    EXPECT_FALSE(odometer.has_wheel_2());
    // The empty block must arrive as present, unlike wheel_2, which was never mentioned. Readers
    // can thus tell a wheel without data from a wheel that is not there.
    EXPECT_TRUE(odometer.has_wheel_4());
    EXPECT_EQ(odometer.origin(), Sensors::ORIGIN_22);
}
