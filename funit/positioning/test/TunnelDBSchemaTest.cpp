// Wire form of the TunnelDB schema: the blobs of the tunnel database.
#include "positioning/TunnelDB.pb.h"

#include <gtest/gtest.h>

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

// Built at namespace scope from paths that the build passes in as macros, so it exists before the
// tests run.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

}  // namespace

TEST(TunnelDBSchema, ByteExamples) {
    using namespace TunnelDB;
    // Each case pairs a function that fills a message with its expected bytes, a function that
    // checks the fields, and a text naming the fields by number. A tag byte is the field number
    // times 8 plus the wire type: 0x08 is field 1 as a varint, 0x12 is field 2 with a length.
    const std::vector<ByteCase> cases = {
        byteCase<Position>(
            "small signed deltas zigzag into one byte each",
            [](Position& p) {
                p.set_latitude(-1);
                p.set_longitude(1);
            },
            bytes({0x08, 0x01, 0x10, 0x02}),
            [](const Position& p) {
                EXPECT_EQ(p.latitude(), -1);
                EXPECT_EQ(p.longitude(), 1);
            },
            "1: 1\n2: 2\n"),
        byteCase<Position>(
            "the extremes of 32 bits", [](Position& p) { p.set_latitude(INT32_MIN); },
            bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), [](const Position& p) { EXPECT_EQ(p.latitude(), INT32_MIN); },
            "1: 4294967295\n"),
        byteCase<Link>(
            "neighbour deltas are packed zigzag varints",
            [](Link& l) {
                // Zigzag maps n >= 0 to 2n and n < 0 to -2n - 1: -3 becomes 5, 5 becomes 0x0A, -1
                // becomes 1. In the text the packed bytes 0x0A 0x0A therefore show as two
                // newlines.
                l.set_id(-3);
                l.add_next_link_ids(5);
                l.add_next_link_ids(5);
                l.add_prev_link_ids(-1);
            },
            bytes({0x08, 0x05, 0x12, 0x02, 0x0A, 0x0A, 0x1A, 0x01, 0x01}),
            [](const Link& l) {
                EXPECT_EQ(l.id(), -3);
                ASSERT_EQ(l.next_link_ids_size(), 2);
                EXPECT_EQ(l.next_link_ids(1), 5);
                ASSERT_EQ(l.prev_link_ids_size(), 1);
                EXPECT_EQ(l.prev_link_ids(0), -1);
            },
            "1: 5\n2: \"\\n\\n\"\n3: \"\\001\"\n"),
        byteCase<Links>(
            "a tile without position: the links alone",
            [](Links& t) { t.add_links()->add_shape()->set_longitude(-2); },
            bytes({0x12, 0x04, 0x22, 0x02, 0x10, 0x03}),
            [](const Links& t) {
                EXPECT_FALSE(t.has_position());
                // Reading an unset submessage yields its default instance, so a reader gets 0 here
                // and needs has_position() to tell an absent position from a zero one.
                EXPECT_EQ(t.position().latitude(), 0);
                ASSERT_EQ(t.links_size(), 1);
                EXPECT_EQ(t.links(0).shape(0).longitude(), -2);
            },
            "2 {\n  4 {\n    2: 3\n  }\n}\n"),
    };
    ze::test::expectByteCases(cases, &kProtoc);
}

// Tags 0x10 and 0x18 give fields 2 and 3 as plain varints, one tag per element. Protobuf parsers
// take both forms of a repeated number, but writing the link again yields the packed one.
TEST(TunnelDBSchema, UnpackedNeighboursReadLikePacked) {
    TunnelDB::Link link;
    ASSERT_TRUE(link.ParseFromString(bytes({0x10, 0x0A, 0x10, 0x0A, 0x18, 0x01})));
    ASSERT_EQ(link.next_link_ids_size(), 2);
    EXPECT_EQ(link.next_link_ids(0), 5);
    EXPECT_EQ(link.next_link_ids(1), 5);
    ASSERT_EQ(link.prev_link_ids_size(), 1);
    EXPECT_EQ(link.prev_link_ids(0), -1);
    EXPECT_EQ(hex(link.SerializeAsString()), hex(bytes({0x12, 0x02, 0x0A, 0x0A, 0x1A, 0x01, 0x01})));
}

// 0x28 is field 5 as a varint. The cast to int compares the raw number, so the check needs no
// enumerator for 9.
TEST(TunnelDBSchema, KindOutsideTheDeclaredValuesIsKept) {
    TunnelDB::Link link;
    ASSERT_TRUE(link.ParseFromString(bytes({0x28, 0x09})));
    EXPECT_EQ(static_cast<int>(link.value_5()), 9);
    EXPECT_EQ(TunnelDB::Links().GetTypeName(), "TunnelDB.Links");
}
