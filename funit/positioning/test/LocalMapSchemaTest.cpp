// Wire form of the LocalMap schema: what the local-map service, the map
// databases and the advice file hold, and what the stored local-map state
// must keep reading.
#include "positioning/LocalMap.pb.h"

#include <gtest/gtest.h>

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

// Checks the schema by exact bytes in both directions. The first test pairs messages built through
// setters with the bytes they must give and with checks on the message read back. The second
// starts from bytes that this schema's own writer would not always produce and checks what parsing
// makes of them. The last two cover text that is not valid UTF-8 on writing, and the full type
// names. The tables are plain data with lambdas, run by shared helpers at the end of their test,
// and kProtoc serves the byte table.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

}  // namespace

// A renumbered or retyped field would still round-trip through its accessors; the literal bytes
// are what make such a change fail here.
TEST(LocalMapSchema, ByteExamples) {
    using namespace LocalMap;
    // A case holds a name, a builder, the expected bytes, a check and, where given, a text form.
    // That text has field numbers instead of names, so fixed-width values appear in hex and packed
    // lists as escaped strings.
    const std::vector<ByteCase> cases = {
        byteCase<LinkId>(
            "id 0 along the digitisation: no bytes", [](LinkId& l) { l.set_id(0); }, "",
            [](const LinkId& l) {
                // Zero and false are the defaults and are not written, so an empty message must
                // read back as exactly these values.
                EXPECT_EQ(l.id(), 0u);
                EXPECT_FALSE(l.direction());
            }),
        byteCase<LinkId>(
            "direction alone", [](LinkId& l) { l.set_direction(true); }, bytes({0x10, 0x01}),
            [](const LinkId& l) {
                // The unwritten id reads as 0. The one field present has tag 0x10, which is field
                // 2 shifted left by three plus wire type 0.
                EXPECT_EQ(l.id(), 0u);
                EXPECT_TRUE(l.direction());
            },
            "2: 1\n"),
        byteCase<LinkId>(
            "the id is eight little-endian bytes", [](LinkId& l) { l.set_id(0x4000000123450005ull); },
            bytes({0x09, 0x05, 0x00, 0x45, 0x23, 0x01, 0x00, 0x00, 0x40}),
            [](const LinkId& l) { EXPECT_EQ(l.id(), 0x4000000123450005ull); }, "1: 0x4000000123450005\n"),
        byteCase<Link>(
            "shape distances are packed under tag 250",
            [](Link& l) {
                // Field 31 with wire type 2 gives 31 * 8 + 2 = 250, which as a varint is FA 01.
                // The length 08 covers two four-byte floats.
                l.add_shape_distances(1.0f);
                l.add_shape_distances(2.5f);
            },
            bytes({0xFA, 0x01, 0x08, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0x40}),
            [](const Link& l) {
                // ASSERT stops the check here on a wrong count, before the indexed reads below go
                // out of range.
                ASSERT_EQ(l.shape_distances_size(), 2);
                EXPECT_EQ(l.shape_distances(0), 1.0f);
                EXPECT_EQ(l.shape_distances(1), 2.5f);
            },
            "31: \"\\000\\000\\200?\\000\\000 @\"\n"),
        byteCase<Link>(
            "fields from 16 on take two-byte tags",
            [](Link& l) {
                // One tag byte has room for field numbers up to 15. Field 16 as a 32-bit value
                // gives 16 * 8 + 5 = 133, written 85 01; field 40 as a varint gives 320, written
                // C0 02.
                l.set_speed_limit(50.0f);
                l.set_toll_gate_count(3);
            },
            bytes({0x85, 0x01, 0x00, 0x00, 0x48, 0x42, 0xC0, 0x02, 0x03}),
            [](const Link& l) {
                EXPECT_EQ(l.speed_limit(), 50.0f);
                EXPECT_EQ(l.toll_gate_count(), 3u);
            },
            "16: 0x42480000\n40: 3\n"),
        byteCase<Poi>(
            "POI link ids are packed under tag 34; the type is a varint",
            [](Poi& p) {
                p.set_type(POI_TYPE_CAR_PARK);
                p.add_link_ids(1);
                // The top bit shows that the full unsigned 64-bit range survives. Ids take eight
                // bytes whatever their value, so two of them give the length 0x10.
                p.add_link_ids(0x8000000000000000ull);
            },
            bytes({0x10, 0x01, 0x22, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x80}),
            [](const Poi& p) {
                EXPECT_EQ(p.type(), POI_TYPE_CAR_PARK);
                ASSERT_EQ(p.link_ids_size(), 2);
                EXPECT_EQ(p.link_ids(0), 1u);
                EXPECT_EQ(p.link_ids(1), 0x8000000000000000ull);
            },
            "2: 1\n4: \"\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\200\"\n"),
        byteCase<LinkIdVector>(
            "an empty list: no bytes", [](LinkIdVector& v) { v.clear_link_ids(); }, "",
            [](const LinkIdVector& v) { EXPECT_EQ(v.link_ids_size(), 0); }),
        byteCase<PoiVector>(
            "an empty POI list: no bytes", [](PoiVector& v) { v.clear_pois(); }, "",
            [](const PoiVector& v) { EXPECT_EQ(v.pois_size(), 0); }),
        byteCase<LinkIdVector>(
            "list entries in order, an all-zero one as an empty entry",
            [](LinkIdVector& v) {
                v.add_link_ids()->set_direction(true);
                // An entry left at its defaults is still written, as tag 0A and length 00.
                // Dropping it would change the count and shift later entries.
                v.add_link_ids();
            },
            bytes({0x0A, 0x02, 0x10, 0x01, 0x0A, 0x00}),
            [](const LinkIdVector& v) {
                ASSERT_EQ(v.link_ids_size(), 2);
                EXPECT_TRUE(v.link_ids(0).direction());
                EXPECT_FALSE(v.link_ids(1).direction());
            },
            "1 {\n  2: 1\n}\n1: \"\"\n"),
        byteCase<AdviceTile>(
            "tile references are packed under tags 18 and 26",
            [](AdviceTile& t) {
                // 0x12345 splits into groups of seven bits, lowest first: 45, 46, 04. The first
                // two get the continuation bit, giving C5 C6 04.
                t.set_tile_id(0x12345);
                t.add_area_refs(7);
                t.add_link_refs(5);
                // 300 needs two varint bytes, AC 02, so the packed length is 3 for two entries: it
                // counts bytes, not elements.
                t.add_link_refs(300);
            },
            bytes({0x08, 0xC5, 0xC6, 0x04, 0x12, 0x01, 0x07, 0x1A, 0x03, 0x05, 0xAC, 0x02}),
            [](const AdviceTile& t) {
                EXPECT_EQ(t.tile_id(), 0x12345u);
                ASSERT_EQ(t.area_refs_size(), 1);
                EXPECT_EQ(t.area_refs(0), 7u);
                ASSERT_EQ(t.link_refs_size(), 2);
                EXPECT_EQ(t.link_refs(1), 300u);
            },
            "1: 74565\n2: \"\\007\"\n3: \"\\005\\254\\002\"\n"),
        byteCase<LocalMapState>(
            "a state saved with nothing held keeps its layout, radii, centre and counter",
            [](LocalMapState& s) {
                // Empty lists, a false off_map and an empty db_fingerprint write nothing, so the
                // field numbers in the bytes jump from 1 to 4 and from 7 to 9.
                s.set_persistency_uid(1);
                // The nested message is nine bytes long: one tag byte and the eight bytes of the
                // double 0.5.
                s.mutable_position()->set_latitude(0.5);
                s.set_update_radius(300);
                s.set_request_radius(500);
                s.set_refresh_distance(150);
                s.set_save_counter(4);
            },
            bytes({0x08, 0x01, 0x22, 0x09, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x28, 0xAC, 0x02,
                   0x30, 0xF4, 0x03, 0x38, 0x96, 0x01, 0x48, 0x04}),
            [](const LocalMapState& s) {
                EXPECT_EQ(s.persistency_uid(), 1u);
                // Sizes are never negative, so a zero sum means that all three lists are empty.
                EXPECT_EQ(s.links_size() + s.areas_size() + s.pois_size(), 0);
                EXPECT_EQ(s.position().latitude(), 0.5);
                EXPECT_EQ(s.update_radius(), 300u);
                EXPECT_EQ(s.request_radius(), 500u);
                EXPECT_EQ(s.refresh_distance(), 150u);
                EXPECT_FALSE(s.off_map());
                EXPECT_EQ(s.save_counter(), 4u);
                EXPECT_EQ(s.db_fingerprint(), "");
            },
            "1: 1\n4 {\n  1: 0x3fe0000000000000\n}\n5: 300\n6: 500\n7: 150\n9: 4\n"),
    };
    ze::test::expectByteCases(cases, &kProtoc);
}

// Inputs another writer may send: the unpacked form of packed lists, unset
// sub-messages, numbers outside the declared values, broken bytes.
TEST(LocalMapSchema, ReadsWhatOtherWritersSend) {
    // A case here is a name, the input bytes and a function that parses them and judges the
    // result.
    const std::vector<ze::test::ParseCase> cases = {
        {"a link without link_id is id 0 along the digitisation", bytes({0x2D, 0x00, 0x00, 0x80, 0x3F}),
         [](const std::string& in) {
             LocalMap::Link l;
             ASSERT_TRUE(l.ParseFromString(in));
             // Presence is tracked for the sub-message, and reading link_id() while it is unset
             // yields a default instance without creating it. Code that must tell "absent" from
             // "id 0" has to ask has_link_id().
             EXPECT_FALSE(l.has_link_id());
             EXPECT_EQ(l.link_id().id(), 0u);
             EXPECT_FALSE(l.link_id().direction());
             EXPECT_EQ(l.length(), 1.0f);
         }},
        {"unpacked shape distances",
         bytes({0xFD, 0x01, 0x00, 0x00, 0x80, 0x3F, 0xFD, 0x01, 0x00, 0x00, 0x20, 0x40}),
         [](const std::string& in) {
             LocalMap::Link l;
             ASSERT_TRUE(l.ParseFromString(in));
             ASSERT_EQ(l.shape_distances_size(), 2);
             EXPECT_EQ(l.shape_distances(0), 1.0f);
             EXPECT_EQ(l.shape_distances(1), 2.5f);
             // Reading accepts both forms but writing gives the packed one: twelve bytes with a
             // tag per element come back as eleven with a single tag and length.
             EXPECT_EQ(hex(l.SerializeAsString()),
                       hex(bytes({0xFA, 0x01, 0x08, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0x40})));
         }},
        {"unpacked POI link ids",
         bytes({0x21, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00}),
         [](const std::string& in) {
             LocalMap::Poi p;
             ASSERT_TRUE(p.ParseFromString(in));
             // Tag 0x21 is field 4 with wire type 1, one per id, where the packed form has 0x22.
             ASSERT_EQ(p.link_ids_size(), 2);
             EXPECT_EQ(p.link_ids(0), 1u);
             EXPECT_EQ(p.link_ids(1), 2u);
         }},
        {"unpacked tile references", bytes({0x10, 0x07, 0x18, 0x05, 0x18, 0xAC, 0x02}),
         [](const std::string& in) {
             LocalMap::AdviceTile t;
             ASSERT_TRUE(t.ParseFromString(in));
             ASSERT_EQ(t.area_refs_size(), 1);
             EXPECT_EQ(t.area_refs(0), 7u);
             // Tag 0x18 occurs twice, and both values land in the same list in the order they
             // arrive.
             ASSERT_EQ(t.link_refs_size(), 2);
             EXPECT_EQ(t.link_refs(0), 5u);
             EXPECT_EQ(t.link_refs(1), 300u);
         }},
        {"a POI type outside the declared values is kept", bytes({0x10, 0x07}),
         [](const std::string& in) {
             LocalMap::Poi p;
             ASSERT_TRUE(p.ParseFromString(in));
             // Enums in this schema are open, so a number without a declared name stays in the
             // field. Code that switches on the type must cope with such values.
             EXPECT_EQ(static_cast<int>(p.type()), 7);
         }},
        {"a road name that is no UTF-8 fails the link",
         bytes({0x2D, 0x00, 0x00, 0x80, 0x3F, 0xA2, 0x01, 0x02, 0xC3, 0x28}),
         ze::test::parseFails<LocalMap::Link>()},
        {"...and fails the vector it travels in",
         bytes({0x0A, 0x05, 0xA2, 0x01, 0x02, 0xC3, 0x28}),
         ze::test::parseFails<LocalMap::LinkVector>()},
        {"a truncated link fails", bytes({0x0A, 0x09, 0x09, 0x01}),
         ze::test::parseFails<LocalMap::Link>()},
    };
    // In the failing cases, C3 opens a two-byte UTF-8 sequence that 28 cannot continue, and one
    // bad name rejects the whole enclosing vector. The truncated link announces nine bytes of
    // link_id but supplies two.
    ze::test::expectParseCases(cases);
}

// Writing is more lenient than reading: the bad name goes out unchanged, in the same bytes that
// fail to parse in the table above. A writer must therefore check its text itself, or readers lose
// the link.
TEST(LocalMapSchema, InvalidTextIsReportedAndWritten) {
    LocalMap::Link link;
    link.set_name(std::string("\xC3\x28", 2));
    ze::test::expectInvalidTextWritten(link, bytes({0xA2, 0x01, 0x02, 0xC3, 0x28}), "LocalMap.Link.name");
}

// Type names do not appear in the encoded bytes, so renaming the package or a message would pass
// the byte tests and show up here.
TEST(LocalMapSchema, TypeNames) {
    EXPECT_EQ(LocalMap::LinkId().GetTypeName(), "LocalMap.LinkId");
    EXPECT_EQ(LocalMap::LocalMapState().GetTypeName(), "LocalMap.LocalMapState");
    EXPECT_EQ(LocalMap::AdviceTileSet().GetTypeName(), "LocalMap.AdviceTileSet");
}
