// Wire form of the base layer's proto2 schemas: the IPC header bytes that
// peers depend on, and the proto2 rules (presence, field order, closed enums,
// unknown fields written back) that log readers and peers rely on.
#include "ipc/IPC.pb.h"
#include "log/DltTender.pb.h"
#include "log/FileLog.pb.h"
#include "log/PerfLog.pb.h"
#include "memory/AllocStatisticLog.pb.h"
#include "os/ThreadName.pb.h"
#include "persistency/Persistency.pb.h"

#include <gtest/gtest.h>

#include "test/Bytes.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using ze::test::bytes;
using ze::test::hex;

namespace {

// Encodes a number as protobuf does: seven bits per byte, lowest group first, with the top bit set
// on each byte that has a successor. 300 gives 0xAC (its low seven bits, 0x2C, plus 0x80) and then
// 0x02 (300 >> 7).
std::string varint(uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    // The last group has no top bit. Since it stands outside the loop, 0 still gives one byte.
    out.push_back(static_cast<char>(value));
    return out;
}

// The present fields of a header, in number order, so that a parsed header can
// be compared with the one that was built, presence included.
std::string presentFields(const IPC::Packet& p) {
    std::ostringstream s;
    // Each field is tested for presence and not for its value, so an id of 0 is listed while an
    // unset one is left out. Enum values appear as their numbers.
    if (p.has_nature()) s << " nature=" << p.nature();
    if (p.has_id()) s << " id=" << p.id();
    if (p.has_session()) s << " session=" << p.session();
    if (p.has_payload_size()) s << " payload_size=" << p.payload_size();
    if (p.has_item_count()) s << " item_count=" << p.item_count();
    // Descriptions are repeated, so they have order instead of presence; each gets its own braces,
    // and an empty one would still show.
    for (const IPC::DataDescription& d : p.data_description()) {
        s << " {";
        if (d.has_index()) s << " index=" << d.index();
        if (d.has_type()) s << " type=" << d.type();
        if (d.has_count()) s << " count=" << d.count();
        if (d.has_size()) s << " size=" << d.size();
        if (d.has_message_key()) s << " message_key=" << d.message_key();
        if (d.has_name()) s << " name=" << d.name();
        s << " }";
    }
    return s.str();
}

IPC::DataDescription* describe(IPC::Packet& p, uint32_t index, uint32_t size) {
    // The packet owns the new description; the returned pointer is good as long as the packet
    // keeps it. Both setters mark their field as present, even for the value 0.
    IPC::DataDescription* d = p.add_data_description();
    d->set_index(index);
    d->set_size(size);
    return d;
}

}  // namespace

// Each case is checked in both directions against bytes written out by hand, so a change in field
// numbers or types can't pass just because writer and reader changed together.
TEST(IpcSchema, HeaderBytesOfTheWorkedExamples) {
    struct Case {
        const char* what;
        std::function<void(IPC::Packet&)> fill;
        std::string bytes;
        std::string fields;
    };
    // A tag byte is the field number times 8 plus the wire type. 0x08 is thus field 1 as a varint,
    // and 0x32 is field 6 with a length, here a nested description. In the second case 0x20 0x14
    // is a payload size of 20, and 0x32 0x04 announces the four bytes 0x08 0x00 0x20 0x14: index 0
    // and size 20.
    const std::vector<Case> cases = {
        {"attach to event 0: id is written although 0",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_ATTACH);
             p.set_id(0);
         },
         bytes({0x08, 0x05, 0x10, 0x00}), " nature=5 id=0"},
        {"event 0 with one message item of 20 bytes",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_EVENT);
             p.set_id(0);
             p.set_payload_size(20);
             p.set_item_count(1);
             // Adds the nested description, whose size repeats the payload size because it is the
             // only item.
             describe(p, 0, 20);
         },
         bytes({0x08, 0x04, 0x10, 0x00, 0x20, 0x14, 0x28, 0x01, 0x32, 0x04, 0x08, 0x00, 0x20, 0x14}),
         " nature=4 id=0 payload_size=20 item_count=1 { index=0 size=20 }"},
        {"request 3 of session 1 with a string and a uint32 (6 payload bytes)",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_REQUEST);
             p.set_id(3);
             p.set_session(1);
             p.set_payload_size(6);
             p.set_item_count(2);
         },
         bytes({0x08, 0x01, 0x10, 0x03, 0x18, 0x01, 0x20, 0x06, 0x28, 0x02}),
         " nature=1 id=3 session=1 payload_size=6 item_count=2"},
        {"the same request without a session",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_REQUEST);
             p.set_id(3);
             p.set_payload_size(6);
             p.set_item_count(2);
         },
         bytes({0x08, 0x01, 0x10, 0x03, 0x20, 0x06, 0x28, 0x02}),
         " nature=1 id=3 payload_size=6 item_count=2"},
        {"an empty bytes item: described with size 0, no payload size",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_EVENT);
             p.set_id(0);
             p.set_item_count(1);
             // The size must be set explicitly to 0: the reader then finds a present size, which
             // is not the same as a description without one.
             describe(p, 0, 0);
         },
         bytes({0x08, 0x04, 0x10, 0x00, 0x28, 0x01, 0x32, 0x04, 0x08, 0x00, 0x20, 0x00}),
         " nature=4 id=0 item_count=1 { index=0 size=0 }"},
        {"a description a peer wrote with type and count",
         [](IPC::Packet& p) {
             p.set_nature(IPC::Packet::NATURE_RESPONSE);
             p.set_id(2);
             // Chosen above 127 so that the varint takes two bytes, 0xAC 0x02.
             p.set_session(300);
             IPC::DataDescription* d = p.add_data_description();
             // Filled by hand because the helper would set a size, and this form has type and
             // count in its place. The nested message is then six bytes long.
             d->set_index(1);
             d->set_type(IPC::DataDescription::TYPE_UINT32);
             d->set_count(4);
         },
         bytes({0x08, 0x03, 0x10, 0x02, 0x18, 0xAC, 0x02, 0x32, 0x06, 0x08, 0x01, 0x10, 0x08, 0x18, 0x04}),
         " nature=3 id=2 session=300 { index=1 type=8 count=4 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPC::Packet built;
        c.fill(built);
        EXPECT_EQ(presentFields(built), c.fields);
        // Compared as hex text, so a failure prints readable bytes.
        EXPECT_EQ(hex(built.SerializeAsString()), hex(c.bytes));

        IPC::Packet parsed;
        // Parses the expected bytes and not the output of the step above, which keeps the reading
        // check independent of the writing one.
        ASSERT_TRUE(parsed.ParseFromString(c.bytes));
        EXPECT_EQ(presentFields(parsed), c.fields);
    }
}

TEST(IpcSchema, TypeNames) {
    // The full name holds the package and the enclosing messages. It isn't part of the encoded
    // bytes, so the header tests would not notice if a message were renamed or moved.
    EXPECT_EQ(IPC::Packet().GetTypeName(), "IPC.Packet");
    EXPECT_EQ(IPC::DataDescription().GetTypeName(), "IPC.DataDescription");
    EXPECT_EQ(IPC::InterfaceDescription().GetTypeName(), "IPC.InterfaceDescription");
    EXPECT_EQ(IPC::InterfaceDescription::Request().GetTypeName(), "IPC.InterfaceDescription.Request");
    EXPECT_EQ(IPC::InterfaceDescription::Event().GetTypeName(), "IPC.InterfaceDescription.Event");
    EXPECT_EQ(IPC::InterfaceDescription::Version().GetTypeName(), "IPC.InterfaceDescription.Version");
}

// Each enum of the small schemas takes exactly its listed values: the highest
// one is stored, the next one is not stored but kept as an unknown field and
// written back unchanged.
TEST(BaseSchemas, EnumValuesBeyondTheListStayUnknownAndAreWrittenBack) {
    struct Case {
        const char* what;
        // Returns a new message that the caller owns; the loop below puts it into a unique_ptr at
        // once. The common base class lets one table hold different message types.
        std::function<google::protobuf::MessageLite*()> make;
        // Stores what the getter returns, whether the field is present or not, so the loop can
        // also check the default of an absent field.
        std::function<bool(const google::protobuf::MessageLite&, int&)> value;  // false when absent
        int fieldNumber;
        // The largest listed value. The test also takes 0 to be a listed value of each enum.
        int highest;
    };
    using google::protobuf::MessageLite;
    // The casts in the table are valid because each function is handed only messages made by the
    // `make` of its own row. A new row must keep the two types the same.
    const std::vector<Case> cases = {
        {"IPC.Packet.nature", [] { return new IPC::Packet; },
         [](const MessageLite& m, int& v) {
             const auto& p = static_cast<const IPC::Packet&>(m);
             v = p.nature();
             return p.has_nature();
         },
         1, 12},
        {"IPC.DataDescription.type", [] { return new IPC::DataDescription; },
         [](const MessageLite& m, int& v) {
             const auto& d = static_cast<const IPC::DataDescription&>(m);
             v = d.type();
             return d.has_type();
         },
         2, 16},
        {"Persistency.File.mode", [] { return new Persistency::File; },
         [](const MessageLite& m, int& v) {
             const auto& f = static_cast<const Persistency::File&>(m);
             v = f.mode();
             return f.has_mode();
         },
         1, 3},
        {"Persistency.File.encoding", [] { return new Persistency::File; },
         [](const MessageLite& m, int& v) {
             const auto& f = static_cast<const Persistency::File&>(m);
             v = f.encoding();
             return f.has_encoding();
         },
         5, 1},
        {"NAllocStatisticLog.AllocStatisticBuffer.kind",
         [] { return new NAllocStatisticLog::AllocStatisticBuffer; },
         [](const MessageLite& m, int& v) {
             const auto& b = static_cast<const NAllocStatisticLog::AllocStatisticBuffer&>(m);
             v = b.kind();
             return b.has_kind();
         },
         15, 2},
        {"NDltTender.DltTender.compression", [] { return new NDltTender::DltTender; },
         [](const MessageLite& m, int& v) {
             const auto& t = static_cast<const NDltTender::DltTender&>(m);
             v = t.compression();
             return t.has_compression();
         },
         6, 1},
        {"NPerfLog.Item.kind", [] { return new NPerfLog::Item; },
         [](const MessageLite& m, int& v) {
             const auto& i = static_cast<const NPerfLog::Item&>(m);
             v = i.kind();
             return i.has_kind();
         },
         1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wire type 0, a varint, leaves the low three bits empty, so the shifted number is the
        // whole tag: field 15 gives 120, or 0x78. Going through varint() also lets the table take
        // fields from 16 on, whose tags need two bytes.
        const std::string tag = varint(static_cast<uint64_t>(c.fieldNumber) << 3);
        // The two ends of the list and the first value past it. For a highest value of 12 these
        // are 0, 12 and 13.
        for (int wire : {0, c.highest, c.highest + 1}) {
            SCOPED_TRACE(wire);
            const std::string input = tag + varint(static_cast<uint64_t>(wire));
            std::unique_ptr<MessageLite> m(c.make());
            // A value outside the list is no parse error; the message is accepted and the value
            // put aside.
            ASSERT_TRUE(m->ParseFromString(input));
            // Starts at a value that none of the checks expects, so the result must have come from
            // the getter.
            int value = -1;
            const bool present = c.value(*m, value);
            if (wire <= c.highest) {
                EXPECT_TRUE(present);
                EXPECT_EQ(value, wire);
            } else {
                EXPECT_FALSE(present);
                // The getter of an absent enum field returns its default, which is 0 for each enum
                // here. Only the presence test tells this apart from a 0 that was sent.
                EXPECT_EQ(value, 0);
            }
            // Holds for all three values: the input is a single field, so whether it was known or
            // not, the same bytes must come out.
            EXPECT_EQ(hex(m->SerializeAsString()), hex(input));
        }
    }
}

// Known fields go out in number order; unknown ones follow them as read.
TEST(BaseSchemas, KnownFieldsInNumberOrderThenUnknownOnes) {
    // Input and expected output hold the same fields in different order, so nothing may be lost,
    // added or changed on the way through.
    struct Case {
        const char* what;
        std::function<google::protobuf::MessageLite*()> make;
        std::string input;
        std::string written;
    };
    // The tag is 9 * 8 + 0 = 72, or 0x48.
    const std::string unknown9 = bytes({0x48, 0x07});            // field 9, varint 7
    // The tag is 20 * 8 + 2 = 162. That is above 127, so it takes two bytes, 0xA2 0x01; then come
    // the length 1 and the byte itself.
    const std::string unknown20 = bytes({0xA2, 0x01, 0x01, 0x5A});  // field 20, bytes "Z"
    // The known fields of each input stand in falling or mixed number order. The unknown one is
    // put before, between or after them, and is expected at the end in each case. In the first row
    // fields 3, 2 and 1 (0x1A, 0x10, 0x08) come out as 1, 2 and 3. Fixed 32-bit fields (0x1D,
    // 0x25, 0x2D) carry four bytes, lowest first. Nested messages move as a whole, with their
    // contents unchanged.
    const std::vector<Case> cases = {
        {"NThreadName.ThreadName", [] { return new NThreadName::ThreadName; },
         unknown9 + bytes({0x1A, 0x02, 'a', 'b', 0x10, 0x2A, 0x08, 0x05}),
         bytes({0x08, 0x05, 0x10, 0x2A, 0x1A, 0x02, 'a', 'b'}) + unknown9},
        {"Persistency.File", [] { return new Persistency::File; },
         bytes({0x32, 0x01, 0x00, 0x1D, 0x04, 0x03, 0x02, 0x01, 0x08, 0x01}) + unknown20,
         bytes({0x08, 0x01, 0x1D, 0x04, 0x03, 0x02, 0x01, 0x32, 0x01, 0x00}) + unknown20},
        {"NFileLog.FileLog", [] { return new NFileLog::FileLog; },
         bytes({0x25, 0x78, 0x56, 0x34, 0x12}) + unknown9 + bytes({0x18, 0x00, 0x0A, 0x01, 't'}),
         bytes({0x0A, 0x01, 't', 0x18, 0x00, 0x25, 0x78, 0x56, 0x34, 0x12}) + unknown9},
        {"NDltTender.DltTender", [] { return new NDltTender::DltTender; },
         bytes({0x2D, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x18, 0x02}) + unknown20,
         bytes({0x18, 0x02, 0x20, 0x00, 0x2D, 0x01, 0x00, 0x00, 0x00}) + unknown20},
        {"NPerfLog.PerfLog", [] { return new NPerfLog::PerfLog; },
         bytes({0x12, 0x02, 0x08, 0x02, 0x0A, 0x02, 0x08, 0x07}) + unknown9,
         bytes({0x0A, 0x02, 0x08, 0x07, 0x12, 0x02, 0x08, 0x02}) + unknown9},
        {"NAllocStatisticLog.AllocStatisticDump", [] { return new NAllocStatisticLog::AllocStatisticDump; },
         bytes({0x1A, 0x02, 0x78, 0x02, 0x08, 0x09}) + unknown20,
         bytes({0x08, 0x09, 0x1A, 0x02, 0x78, 0x02}) + unknown20},
        {"IPC.InterfaceDescription", [] { return new IPC::InterfaceDescription; },
         bytes({0x2A, 0x02, 0x10, 0x01, 0x22, 0x02, 0x10, 0x02, 0x1A, 0x02, 0x30, 0x06}) + unknown9,
         bytes({0x1A, 0x02, 0x30, 0x06, 0x22, 0x02, 0x10, 0x02, 0x2A, 0x02, 0x10, 0x01}) + unknown9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message is created through the table and owned here, so it is also freed when an
        // ASSERT leaves the test early.
        std::unique_ptr<google::protobuf::MessageLite> m(c.make());
        ASSERT_TRUE(m->ParseFromString(c.input));
        EXPECT_EQ(hex(m->SerializeAsString()), hex(c.written));
        // False would mean that a required field is missing. These inputs leave many fields out,
        // so this also shows that none of those is required.
        EXPECT_TRUE(m->IsInitialized());
    }
}

// Fields set to zero are present and written; cleared ones are absent.
TEST(BaseSchemas, PresenceIsKeptForZeroValues) {
    NThreadName::ThreadName t;
    // A new message has no present fields and so writes no bytes at all.
    EXPECT_EQ(t.SerializeAsString(), "");
    t.set_pid(0);
    // An empty string counts as set: it is written as the tag 0x1A and the length 0.
    t.set_name("");
    EXPECT_EQ(hex(t.SerializeAsString()), hex(bytes({0x08, 0x00, 0x1A, 0x00})));
    NThreadName::ThreadName parsed;
    ASSERT_TRUE(parsed.ParseFromString(t.SerializeAsString()));
    EXPECT_TRUE(parsed.has_pid());
    // This field was never set, so it must stay absent after the round trip, although its getter
    // would return 0 just as that of the pid does.
    EXPECT_FALSE(parsed.has_thread_id());
    EXPECT_TRUE(parsed.has_name());
    // Clearing takes the presence away and not only the value, so the two bytes 0x08 0x00 vanish
    // from the output while the empty name stays.
    parsed.clear_pid();
    EXPECT_EQ(hex(parsed.SerializeAsString()), hex(bytes({0x1A, 0x00})));
}
