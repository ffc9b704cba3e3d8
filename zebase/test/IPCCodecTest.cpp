// The frames of the IPC protocol byte for byte, item encodings, and the
// decoder's handling of a byte stream cut anywhere, with garbage, bad headers
// and malformed items from a peer.
#include <gtest/gtest.h>

#include "test/Bytes.h"
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test/ExactBuffer.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"
#include "ipc/IPC.pb.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCDescription.h"
#include "ipc/IPCEncoder.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"

using namespace ze::base::ipc;
using ze::test::bytes;
using ze::test::handFrame;
using ze::test::PacketRecorder;
using ze::test::str;
using ze::test::hex;

namespace {

// Context names under which the recorder files the codec's log messages; texts() uses them to keep
// encoder output apart from decoder output.
constexpr const char* kEncoderLog = "ze::base::ipc::IPCEncoder";
constexpr const char* kDecoderLog = "ze::base::ipc::IPCDecoder";

// A message of exactly n bytes (n >= 2, below 130): field 6 of
// IPC.DataDescription with a text of n - 2 letters.
IPC::DataDescription messageOfSize(size_t n) {
    // The tag 0x32 and a one-byte length make up the two bytes taken off: for n = 20 the message
    // is 32 12 and 18 letters. From 130 on the length varint would need a second byte and the
    // message would come out one byte too long; below 2 the subtraction would wrap.
    IPC::DataDescription m;
    m.set_name(std::string(n - 2, 'm'));
    return m;
}

std::string encoded(IPCEncoder& encoder) {
    // encode() appends, so a fresh vector is what makes the result exactly one frame. A failed
    // encode is reported without ending the test, and the caller then works with an empty string.
    std::vector<char> out;
    EXPECT_TRUE(encoder.encode(out));
    return str(out);
}

// An encoder whose header serialises to exactly `target` bytes, or null.
// Empty bytes items grow the header only; their number and the varint
// lengths of id and session tune it to the byte.
std::unique_ptr<IPCEncoder> encoderWithHeaderOf(size_t target) {
    // Id and session are fixed at construction and items can only be added, so each combination
    // tried needs a new encoder. An empty bytes item costs six header bytes (32 04 08 index 20
    // 00), and seven once its index reaches 128.
    auto build = [](int items, uint32_t id, uint32_t session) {
        auto e = std::make_unique<IPCEncoder>(id, IPC::Packet::NATURE_EVENT, session);
        for (int i = 0; i < items; ++i) {
            e->addBytes("", 0);
        }
        return e;
    };
    // With its tag the id takes 2 to 6 bytes. The session takes 3 to 6, or none at all for 0,
    // because a session of 0 is not written. Their sums cover each size from 2 to 12, which
    // bridges the six or seven bytes between one item count and the next.
    const uint32_t varints[] = {0, 1u << 7, 1u << 14, 1u << 21, 1u << 28};  // 1 to 5 bytes
    for (int items = 0; items < 170; ++items) {
        for (uint32_t id : varints) {
            for (uint32_t session : varints) {
                auto e = build(items, id, session);
                // The size is taken before any encode(), so the search relies on the header being
                // complete as soon as the items are added. For 127 it stops at 19 items: nature 2,
                // item_count 2, descriptions 114, id 1<<7 with 3 and session 1<<28 with 6 bytes.
                // For 1000 it needs 159 items, which the limit of 170 leaves room for.
                if (e->getPacket().ByteSizeLong() == target) {
                    return e;
                }
            }
        }
    }
    // Callers assert on the pointer before they use it, so a target that cannot be reached fails
    // the test instead of crashing it.
    return nullptr;
}

// Every test records the log texts of the codec's contexts.
class IPCCodec : public ze::test::RecordedLogTest {
protected:
    std::vector<std::string> texts(const char* context) const { return m_Recorder->textsOf(context); }
};

// --- encoder -------------------------------------------------------------

TEST_F(IPCCodec, WorkedExamplesByteForByte) {
    // After the marker 5b 26 comes the header length 04, then nature 5 (08 05) and id 0 (10 00).
    // The id is written even when it is 0, unlike the session.
    std::vector<char> attach;
    ASSERT_TRUE(IPCEncoder::encodeAttach(0, attach));
    EXPECT_EQ(hex(str(attach)), "5b 26 04 08 05 10 00");

    // The header is 14 bytes (0E): nature 4, id 0, payload_size 20 (20 14), item_count 1 (28 01)
    // and one description, 32 04, holding index 0 and size 20. The payload is the serialised
    // message alone, with no length in front; only the description tells where it ends.
    const IPC::DataDescription message = messageOfSize(20);
    ASSERT_EQ(message.ByteSizeLong(), 20u);
    EventDescription event("event", 0);
    IPCEncoder eventEncoder(event);
    eventEncoder.addMessage(message);
    EXPECT_EQ(hex(encoded(eventEncoder)), hex(bytes({0x5B, 0x26, 0x0E, 0x08, 0x04, 0x10, 0x00, 0x20, 0x14, 0x28, 0x01,
                                                     0x32, 0x04, 0x08, 0x00, 0x20, 0x14}) +
                                              message.SerializeAsString()));

    // Neither item gets a description, since both show their own end: the string by its 0x00, the
    // varint by a byte without the high bit. 300 becomes ac 02, its low seven bits 0x2c with the
    // continuation bit set and then 300 >> 7 = 2. Four and two bytes give the payload_size of 6.
    RequestDescription request("request", 7);
    IPCEncoder requestEncoder(request, 1);
    requestEncoder.addString("abc");
    requestEncoder.addUInt32(300);
    EXPECT_EQ(hex(encoded(requestEncoder)),
              "5b 26 0a 08 01 10 07 18 01 20 06 28 02 "  // nature 1, id 7, session 1, payload 6, 2 items
              "61 62 63 00 ac 02");
}

// Each kind's payload bytes and the description it gets in the header.
TEST_F(IPCCodec, ItemEncodings) {
    struct Case {
        const char* name;
        std::function<void(IPCEncoder&)> add;
        std::string payload;
        std::string description;  // hex of the one data_description, or ""
    };
    // Captured by reference in the table below, so it has to be declared before the table and live
    // until the loop has run.
    const IPC::DataDescription empty;
    // Signed values are zigzag coded, so that small magnitudes stay short: 0, -1, 1, -2, 2 become
    // 0, 1, 2, 3, 4, and INT32_MIN becomes 0xFFFFFFFF in five bytes. Doubles are their eight
    // bytes, lowest first. Bytes, messages and arrays cannot show their own end, so only they are
    // described: 08 is the index, 20 a size in bytes, 18 a count.
    const std::vector<Case> cases = {
        {"string", [](IPCEncoder& e) { e.addString("ab"); }, bytes({0x61, 0x62, 0x00}), ""},
        {"empty string", [](IPCEncoder& e) { e.addString(""); }, bytes({0x00}), ""},
        {"c string", [](IPCEncoder& e) { e.addCString("x"); }, bytes({0x78, 0x00}), ""},
        {"bool true", [](IPCEncoder& e) { e.addBool(true); }, bytes({0x01}), ""},
        {"bool false", [](IPCEncoder& e) { e.addBool(false); }, bytes({0x00}), ""},
        {"byte", [](IPCEncoder& e) { e.addByte(static_cast<char>(0xFF)); }, bytes({0xFF}), ""},
        {"sint32 0", [](IPCEncoder& e) { e.addInt32(0); }, bytes({0x00}), ""},
        {"sint32 -1", [](IPCEncoder& e) { e.addInt32(-1); }, bytes({0x01}), ""},
        {"sint32 -2", [](IPCEncoder& e) { e.addInt32(-2); }, bytes({0x03}), ""},
        {"sint32 2", [](IPCEncoder& e) { e.addInt32(2); }, bytes({0x04}), ""},
        {"sint32 1", [](IPCEncoder& e) { e.addInt32(1); }, bytes({0x02}), ""},
        {"sint32 min", [](IPCEncoder& e) { e.addInt32(INT32_MIN); }, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), ""},
        {"sint32 max", [](IPCEncoder& e) { e.addInt32(INT32_MAX); }, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x0F}), ""},
        {"uint32 0", [](IPCEncoder& e) { e.addUInt32(0); }, bytes({0x00}), ""},
        {"uint32 max", [](IPCEncoder& e) { e.addUInt32(UINT32_MAX); }, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), ""},
        {"double 1.0", [](IPCEncoder& e) { e.addDouble(1.0); }, bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}),
         ""},
        {"double -0.5", [](IPCEncoder& e) { e.addDouble(-0.5); },
         bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF}), ""},
        {"bytes", [](IPCEncoder& e) { e.addBytes("\x00\x01", 2); }, bytes({0x00, 0x01}), "08 00 20 02"},
        {"bytes empty", [](IPCEncoder& e) { e.addBytes(nullptr, 0); }, "", "08 00 20 00"},
        {"message empty", [&](IPCEncoder& e) { e.addMessage(empty); }, "", "08 00 20 00"},
        {"uint32 array",
         [](IPCEncoder& e) {
             // The description counts elements, not bytes: two elements here, though they fill
             // three payload bytes because 300 takes two.
             e.addUInt32Array({1, 300});
         },
         bytes({0x01, 0xAC, 0x02}), "08 00 18 02"},
        {"uint32 array empty", [](IPCEncoder& e) { e.addUInt32Array({}); }, "", "08 00 18 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPCEncoder encoder(9, IPC::Packet::NATURE_EVENT, 0);
        c.add(encoder);
        const std::string frame = encoded(encoder);
        const IPC::Packet& header = encoder.getPacket();
        EXPECT_EQ(header.item_count(), 1u);
        // An item with no bytes still counts as an item, but payload_size is then left out rather
        // than written as 0.
        EXPECT_EQ(header.has_payload_size(), !c.payload.empty());
        EXPECT_EQ(header.payload_size(), c.payload.size());
        ASSERT_EQ(header.data_description_size(), c.description.empty() ? 0 : 1);
        if (!c.description.empty()) {
            EXPECT_EQ(hex(header.data_description(0).SerializeAsString()), c.description);
            // The encoder leaves the type unset; a type in a description can only come from
            // another peer, and the readers have to cope with it.
            EXPECT_FALSE(header.data_description(0).has_type());
        }
        // Without this check a frame that is too short would make the subtraction below wrap and
        // substr throw.
        ASSERT_GE(frame.size(), c.payload.size());
        EXPECT_EQ(hex(frame.substr(frame.size() - c.payload.size())), hex(c.payload));
        // Reading the length from a single byte works because these headers, with one item and at
        // most one description, stay far below 128 bytes.
        EXPECT_EQ(static_cast<uint8_t>(frame[2]), header.ByteSizeLong());
    }
}

TEST_F(IPCCodec, HeaderFieldsOnlyWhenNeeded) {
    // No items: neither payload_size nor item_count; a session of 0 is absent.
    IPCEncoder plain(3, IPC::Packet::NATURE_EVENT, 0);
    // Four header bytes, 08 04 and 10 03, and nothing behind them: the frame ends with its header.
    EXPECT_EQ(hex(encoded(plain)), "5b 26 04 08 04 10 03");

    // Only an empty bytes item: item_count 1, its description, no payload_size.
    IPCEncoder emptyBytes(0, IPC::Packet::NATURE_EVENT, 0);
    emptyBytes.addBytes("", 0);
    EXPECT_EQ(hex(encoded(emptyBytes)), "5b 26 0c 08 04 10 00 28 01 32 04 08 00 20 00");

    // The answers without a body are told apart by nature: 2 for the empty response, 3 for a
    // response given no message, 6 for attached and 7 for an attach error. Session 0 is left out
    // here too, while session 2 appears as 18 02.
    std::vector<char> answer;
    ASSERT_TRUE(IPCEncoder::encodeEmptyResponse(5, 0, answer));
    EXPECT_EQ(hex(str(answer)), "5b 26 04 08 02 10 05");
    // These functions append to the vector, so it is emptied between the checks, except before
    // encodeAttachError, where both frames have to stand one behind the other.
    answer.clear();
    ASSERT_TRUE(IPCEncoder::encodeResponse(5, 2, nullptr, answer));
    EXPECT_EQ(hex(str(answer)), "5b 26 06 08 03 10 05 18 02");
    answer.clear();
    ASSERT_TRUE(IPCEncoder::encodeAttached(1, answer));
    ASSERT_TRUE(IPCEncoder::encodeAttachError(1, answer));  // appended, not replaced
    EXPECT_EQ(hex(str(answer)), "5b 26 04 08 06 10 01 5b 26 04 08 07 10 01");
}

TEST_F(IPCCodec, EncodingTwiceGivesTheSameFrame) {
    IPCEncoder encoder(1, 2);
    encoder.addString("x");
    encoder.addDouble(2.5);
    // Encoding must not use up or change the encoder: a header field added again or a payload
    // moved out by the first call would show up as a difference in the second.
    const std::string first = encoded(encoder);
    EXPECT_EQ(encoded(encoder), first);
}

// The frame built in place is the one appended, also when its header needs
// more room in front than the encoder keeps (many described items), and
// also after the encoder's buffer served an earlier encoder of the thread.
TEST_F(IPCCodec, InPlaceFrameIsTheAppendedFrame) {
    // Each round adds a described and an undescribed item. With 120 rounds the descriptions alone
    // take 64 * 6 + 56 * 7 = 776 bytes, so the header needs a two-byte length but stays below the
    // limit of 1000. The zero case covers a frame that is only a header.
    for (int items : {0, 1, 5, 120}) {
        SCOPED_TRACE(items);
        IPCEncoder encoder(7, IPC::Packet::NATURE_RESPONSE, 300);
        for (int i = 0; i < items; ++i) {
            encoder.addBytes("xyz", static_cast<size_t>(i % 4));
            encoder.addUInt32(static_cast<uint32_t>(i) << 20);
        }
        std::string_view first;
        ASSERT_TRUE(encoder.encodeInPlace(first));
        // The view does not own its bytes, and the next call may build over them, so the first
        // frame is copied before the second is made.
        const std::string copy(first);
        std::string_view second;
        ASSERT_TRUE(encoder.encodeInPlace(second));
        EXPECT_EQ(std::string(second), copy);
        EXPECT_EQ(encoded(encoder), copy);
        IPC::Packet parsed;
        // The header starts behind the two marker bytes and its length varint, which is one byte
        // wide below 128 and two from there on; the payload follows it and must be kept out of the
        // parse.
        const size_t width = encoder.getPacket().ByteSizeLong() < 128 ? 1 : 2;
        ASSERT_TRUE(parsed.ParseFromString(copy.substr(2 + width, encoder.getPacket().ByteSizeLong())));
        EXPECT_EQ(parsed.item_count(), static_cast<uint32_t>(2 * items));
    }
}

// A header of 1000 bytes is the largest that goes out.
TEST_F(IPCCodec, HeaderOfAThousandBytesIsTheLimit) {
    const auto sized = encoderWithHeaderOf;
    const auto exact = sized(1000);
    ASSERT_TRUE(exact);
    std::vector<char> out;
    ASSERT_TRUE(exact->encode(out));
    // Marker, a two-byte length and the header. The items that fill the header are empty, so no
    // payload adds to the size. The length 1000 is written e8 07: 104 with the continuation bit,
    // then 7 * 128.
    EXPECT_EQ(out.size(), 2u + 2u + 1000u);
    EXPECT_EQ(hex(std::string(out.begin(), out.begin() + 4)), "5b 26 e8 07");

    const auto over = sized(1001);
    ASSERT_TRUE(over);
    // The vector holds a byte beforehand to show that a refused frame leaves the caller's earlier
    // contents alone, which matters when several frames are collected in one buffer.
    out = {'x'};
    EXPECT_FALSE(over->encode(out));
    EXPECT_EQ(str(out), "x");  // nothing appended
    EXPECT_EQ(texts(kEncoderLog), std::vector<std::string>{"Can't serialize"});
}

// The header length varint takes a second byte from 128 on.
TEST_F(IPCCodec, HeaderLengthVarintWidensAt128) {
    struct Case {
        size_t headerSize;
        const char* lengthBytes;
    };
    const Case cases[] = {{127, "7f"}, {128, "80 01"}, {129, "81 01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerSize);
        const auto encoder = encoderWithHeaderOf(c.headerSize);
        ASSERT_TRUE(encoder);
        const std::string frame = encoded(*encoder);
        // 128 is the first length that does not fit into seven bits, and becomes 80 01. One byte
        // more of length moves the header by one, so each offset below is taken from the width.
        const size_t width = c.headerSize < 128 ? 1 : 2;
        ASSERT_EQ(frame.size(), 2 + width + c.headerSize);
        EXPECT_EQ(hex(frame.substr(2, width)), c.lengthBytes);
        IPC::Packet parsed;
        // The rest of the frame can be parsed as a whole because the encoder holds only empty
        // items: there are no payload bytes behind the header.
        ASSERT_TRUE(parsed.ParseFromString(frame.substr(2 + width)));
        EXPECT_EQ(parsed.SerializeAsString(), encoder->getPacket().SerializeAsString());

        PacketRecorder recorder;
        // The first argument is the server side, the second the client side. An event goes to the
        // client side, so the first can be null here.
        IPCDecoder decoder(nullptr, &recorder);
        decoder.decode(frame.data(), frame.size());
        EXPECT_EQ(recorder.packets().size(), 1u);
    }
}

TEST_F(IPCCodec, AnItemThatCannotBeEncodedPoisonsTheEncoder) {
    IPCEncoder encoder(1, 1);
    // The explicit length keeps the 0x00 inside the string; built from the literal alone it would
    // end after the "a". Strings are ended by 0x00 on the wire, so this one would be read back cut
    // short, and the encoder refuses it.
    encoder.addString(std::string("a\0b", 3));
    // A valid item added after the refused one does not repair the encoder: its item would
    // otherwise land in the wrong place for the reader.
    encoder.addUInt32(1);
    std::vector<char> out;
    EXPECT_FALSE(encoder.encode(out));
    EXPECT_FALSE(encoder.encode(out));
    EXPECT_TRUE(out.empty());
    const std::vector<std::string> logged = texts(kEncoderLog);
    // One message comes from the refused item and one from each of the two encode() calls.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1], "Can't create because of encoding issues");
    EXPECT_EQ(logged[2], "Can't create because of encoding issues");

    IPCEncoder nullText(1, 1);
    nullText.addCString(nullptr);
    EXPECT_FALSE(nullText.encode(out));
}

TEST_F(IPCCodec, ConstructorsSetNatureIdAndSession) {
    struct Case {
        IPCEncoder* encoder;
        int nature;
        uint32_t id;
        // Kept beside the value because session() also reads 0 when the field is absent.
        bool hasSession;
        uint32_t session;
    };
    EventDescription event("e", 4);
    RequestDescription request("r", 6);
    // The constructor decides the nature: an event description gives 4, a request description 1,
    // and two plain numbers are the id and session of a response, 3. A session of 0 leaves the
    // field out, as a and c show.
    IPCEncoder a(2, IPC::Packet::NATURE_ATTACH, 0);
    IPCEncoder b(event);
    IPCEncoder c(request, 0);
    IPCEncoder d(request, 12);
    IPCEncoder e(8, 13);
    const std::vector<Case> cases = {
        {&a, 5, 2, false, 0}, {&b, 4, 4, false, 0}, {&c, 1, 6, false, 0}, {&d, 1, 6, true, 12}, {&e, 3, 8, true, 13}};
    for (const Case& k : cases) {
        const IPC::Packet& p = k.encoder->getPacket();
        EXPECT_EQ(p.nature(), k.nature);
        EXPECT_TRUE(p.has_id());
        EXPECT_EQ(k.encoder->getId(), k.id);
        EXPECT_EQ(p.has_session(), k.hasSession);
        EXPECT_EQ(p.session(), k.session);
    }

    // A response built from the packet being delivered copies its id and session.
    std::vector<char> frame;
    IPCEncoder asked(request, 77);
    ASSERT_TRUE(asked.encode(frame));
    std::string answer;
    PacketRecorder recorder;
    // The response has to be encoded inside the callback, while the decoder still holds the
    // request it answers; only the finished bytes are carried out. In them 10 06 and 18 4d are the
    // request's id 6 and session 77, and 20 01 28 01 describes the one bool byte.
    recorder.setReader([&](IPCDecoder& decoder) {
        IPCEncoder response(decoder);
        response.addBool(true);
        answer = encoded(response);
        return true;
    });
    IPCDecoder decoder(&recorder, nullptr);
    decoder.decode(frame.data(), frame.size());
    EXPECT_EQ(hex(answer), "5b 26 0a 08 03 10 06 18 4d 20 01 28 01 01");
}

// --- decoder -------------------------------------------------------------

// Every kind written by the encoder reads back through its reader, and the
// item after each one starts where it ends.
TEST_F(IPCCodec, EveryItemKindRoundTrips) {
    // The readers below must follow the order of the adds. Nothing but item order and position
    // ties a value to its reader, so one item that ends a byte off would spoil the ones after it.
    // The empty items are mixed in because they move on to the next item without moving the
    // position.
    IPC::DataDescription message = messageOfSize(30);
    message.set_index(5);
    const IPC::DataDescription emptyMessage;
    IPCEncoder encoder(3, IPC::Packet::NATURE_EVENT, 0);
    encoder.addString("first");
    encoder.addMessage(message);
    encoder.addBytes("\x00\xFF", 2);
    encoder.addBytes(nullptr, 0);
    encoder.addMessage(emptyMessage);
    encoder.addCString("");
    encoder.addBool(true);
    encoder.addBool(false);
    encoder.addByte(static_cast<char>(0x80));
    encoder.addInt32(INT32_MIN);
    encoder.addInt32(-2);
    encoder.addUInt32(UINT32_MAX);
    encoder.addUInt32Array({0, 127, 128, UINT32_MAX});
    encoder.addUInt32Array({});
    encoder.addDouble(-1.0 / 3.0);
    encoder.addDouble(std::numeric_limits<double>::infinity());
    encoder.addString("last");
    std::vector<char> frame;
    ASSERT_TRUE(encoder.encode(frame));

    PacketRecorder recorder;
    recorder.setReader([&](IPCDecoder& d) {
        std::string s;
        EXPECT_TRUE(d.readString(s));
        EXPECT_EQ(s, "first");
        IPC::DataDescription m;
        EXPECT_TRUE(d.readMessage(m));
        EXPECT_EQ(m.SerializeAsString(), message.SerializeAsString());
        // The vector starts with a byte of its own: readBytes appends, so 6b stays in front of 00
        // ff. readUInt32Array further down does the same with its 7, while readString replaces
        // what the string held.
        std::vector<char> b = {'k'};
        EXPECT_TRUE(d.readBytes(b));
        EXPECT_EQ(hex(str(b)), "6b 00 ff");
        std::vector<char> none;
        EXPECT_TRUE(d.readBytes(none));
        EXPECT_TRUE(none.empty());
        IPC::DataDescription untouched;
        untouched.set_index(99);
        EXPECT_TRUE(d.readMessage(untouched));  // size 0 leaves the message as it was
        EXPECT_EQ(untouched.index(), 99u);
        s = "x";
        EXPECT_TRUE(d.readString(s));
        EXPECT_EQ(s, "");
        // Each starts with the opposite of the value expected, so a reader that reports success
        // without storing anything is noticed.
        bool t = false;
        bool f = true;
        EXPECT_TRUE(d.readBool(t));
        EXPECT_TRUE(d.readBool(f));
        EXPECT_TRUE(t);
        EXPECT_FALSE(f);
        char c = 0;
        EXPECT_TRUE(d.readChar(c));
        // Compared unsigned because char may be signed, and 0x80 would then read as -128.
        EXPECT_EQ(static_cast<uint8_t>(c), 0x80);
        int32_t i1 = 0;
        int32_t i2 = 0;
        EXPECT_TRUE(d.readInt32(i1));
        EXPECT_TRUE(d.readInt32(i2));
        EXPECT_EQ(i1, INT32_MIN);
        EXPECT_EQ(i2, -2);
        uint32_t u = 0;
        EXPECT_TRUE(d.readUInt32(u));
        EXPECT_EQ(u, UINT32_MAX);
        std::vector<uint32_t> array = {7};
        EXPECT_TRUE(d.readUInt32Array(array));
        EXPECT_EQ(array, (std::vector<uint32_t>{7, 0, 127, 128, UINT32_MAX}));
        std::vector<uint32_t> emptyArray;
        EXPECT_TRUE(d.readUInt32Array(emptyArray));
        EXPECT_TRUE(emptyArray.empty());
        double x = 0;
        double inf = 0;
        EXPECT_TRUE(d.readDouble(x));
        EXPECT_TRUE(d.readDouble(inf));
        // Exact equality is right here, as the eight bytes travel unchanged and nothing is
        // rounded.
        EXPECT_EQ(x, -1.0 / 3.0);
        EXPECT_TRUE(std::isinf(inf));
        EXPECT_TRUE(d.readString(s));
        EXPECT_EQ(s, "last");
        // One item more than item_count.
        EXPECT_FALSE(d.readString(s));
        EXPECT_FALSE(d.readBytes(b));
        return true;
    });
    IPCDecoder decoder(nullptr, &recorder);
    decoder.decode(frame.data(), frame.size());
    // The expectations in the reader run only if the packet is delivered, so without this count a
    // lost frame would pass unnoticed.
    ASSERT_EQ(recorder.packets().size(), 1u);
    EXPECT_EQ(recorder.packets()[0].nature, IPC::Packet::NATURE_EVENT);
    EXPECT_EQ(recorder.packets()[0].id, 3u);
}

// A stream of frames of every nature, fed whole, a byte at a time, and in
// random cuts, delivers the same packets in the same order; each packet's
// items read back in every case.
TEST_F(IPCCodec, FramesCutAnywhereAreReceivedAlike) {
    std::vector<char> stream;
    for (uint32_t i = 0; i < 7; ++i) {
        // Nature, id and session all follow from i, so a packet that is lost, doubled or out of
        // order is recognised. The value 1000 + i and the i * 40 bytes tie the payload to the id
        // as well; i = 0 gives an absent session and an empty bytes item.
        IPCEncoder e(i, static_cast<IPC::Packet::Nature>(i + 1), i * 3);
        e.addUInt32(1000 + i);
        e.addBytes(std::string(i * 40, 'p').data(), i * 40);
        ASSERT_TRUE(e.encode(stream));
    }
    ASSERT_TRUE(IPCEncoder::encodeAttach(9, stream));  // ends with a header-only frame

    // Sends the stream through a new decoder in pieces and returns what arrived. cut gets the
    // current position and answers the size of the next piece, which must be at least 1 or the
    // loop would not end; sizes past the end of the stream are trimmed.
    auto feed = [&](const std::function<size_t(size_t)>& cut) {
        PacketRecorder recorder;
        recorder.setReader([](IPCDecoder& d) {
            uint32_t value = 0;
            std::vector<char> payload;
            // Only the attach frame has no items, and there the read has to fail. A packet with id
            // 3 must instead yield 1003 and then 120 bytes.
            if (d.getPacket().item_count() == 0) {
                return !d.readUInt32(value);
            }
            return d.readUInt32(value) && value == 1000 + d.getPacket().id() && d.readBytes(payload) &&
                   payload.size() == d.getPacket().id() * 40;
        });
        IPCDecoder decoder(&recorder, &recorder);
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t n = std::min(cut(pos), stream.size() - pos);
            // An exact copy, so that a read past the piece shows up.
            ze::test::ExactBuffer piece(std::string(stream.data() + pos, n), false);
            decoder.decode(piece.get(), piece.size());
            pos += n;
        }
        return recorder.packets();
    };
    const auto whole = feed([&](size_t) { return stream.size(); });
    // Ends the test before the fixed indexes below would reach past a shorter list.
    ASSERT_EQ(whole.size(), 8u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(whole[i].nature, static_cast<int>(i + 1));
        EXPECT_EQ(whole[i].id, i);
        EXPECT_EQ(whole[i].session, i * 3);
        EXPECT_TRUE(whole[i].readOk) << i;
    }
    EXPECT_EQ(whole[7].nature, 5);
    EXPECT_EQ(whole[7].id, 9u);

    // A fatal assertion leaves only this lambda, which is enough to keep the loop from reading
    // past the shorter list; the next way of cutting is still tried.
    auto same = [&](const std::vector<PacketRecorder::Packet>& other) {
        ASSERT_EQ(other.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(other[i].nature, whole[i].nature);
            EXPECT_EQ(other[i].id, whole[i].id);
            EXPECT_EQ(other[i].session, whole[i].session);
            EXPECT_TRUE(other[i].readOk);
        }
    };
    same(feed([](size_t) { return size_t{1}; }));
    // A fixed seed makes each run cut alike, so a failure can be repeated. The generator is shared
    // by the rounds, which therefore differ from each other. Pieces of 1 to 60 bytes split both
    // headers and the larger payloads.
    std::mt19937 random(42);
    for (int round = 0; round < 20; ++round) {
        same(feed([&](size_t) { return size_t{1} + random() % 60; }));
    }
}

// Bytes that do not start a frame are skipped; the search resumes after them.
// Whatever a peer writes in a header, the decoder makes of it what the
// protobuf runtime makes of it: the usual layout and every unusual one
// (fields out of order or twice, unknown fields, long varints, values out of
// range, descriptions with type, message_key or name, a broken field).
TEST_F(IPCCodec, HeadersAreReadAsTheRuntimeReadsThem) {
    struct Row {
        const char* name;
        std::string header;
    };
    // Values are cut to the low 32 bits, so the ten-byte and the overlong five-byte id both become
    // 0xFFFFFFFF. A field given twice takes its last value: nature 4 and then 3 reads as 3. Nature
    // 13 is not in the enum, so the valid 4 that follows it decides. The last three rows end
    // inside a field and do not parse.
    const Row rows[] = {
        {"nature and id", bytes({0x08, 0x04, 0x10, 0x07})},
        {"every field", bytes({0x08, 0x03, 0x10, 0x81, 0x01, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x20, 0x14, 0x28, 0x02,
                               0x32, 0x04, 0x08, 0x00, 0x20, 0x14, 0x32, 0x04, 0x08, 0x01, 0x18, 0x03})},
        {"a described type", bytes({0x08, 0x04, 0x10, 0x00, 0x28, 0x01, 0x32, 0x06, 0x08, 0x00, 0x10, 0x0E, 0x20, 0x08})},
        {"id before nature", bytes({0x10, 0x07, 0x08, 0x04})},
        {"nature twice", bytes({0x08, 0x04, 0x10, 0x07, 0x08, 0x03})},
        {"an unknown field", bytes({0x08, 0x04, 0x10, 0x07, 0x38, 0x01})},
        {"nature out of range", bytes({0x08, 0x0D, 0x10, 0x07, 0x08, 0x04})},
        {"a ten-byte id", bytes({0x08, 0x04, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"a five-byte id over 32 bits", bytes({0x08, 0x04, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"a long form of a small value", bytes({0x08, 0x84, 0x00, 0x10, 0x80, 0x80, 0x00})},
        {"a type out of range", bytes({0x08, 0x04, 0x10, 0x00, 0x28, 0x01, 0x32, 0x04, 0x08, 0x00, 0x10, 0x11})},
        {"a description with a name",
         bytes({0x08, 0x04, 0x10, 0x00, 0x28, 0x01, 0x32, 0x07, 0x08, 0x00, 0x32, 0x03, 0x61, 0x62, 0x63})},
        {"a description with a message key", bytes({0x08, 0x04, 0x10, 0x00, 0x32, 0x04, 0x08, 0x00, 0x28, 0x09})},
        {"a description field twice", bytes({0x08, 0x04, 0x10, 0x00, 0x32, 0x04, 0x08, 0x00, 0x08, 0x01})},
        {"a description longer than the header", bytes({0x08, 0x04, 0x10, 0x00, 0x32, 0x09, 0x08, 0x00})},
        {"a varint cut off", bytes({0x08, 0x04, 0x10, 0x80})},
        {"a session cut off", bytes({0x08, 0x04, 0x10, 0x01, 0x18, 0x80})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IPC::Packet expected;
        // The runtime's own parse is the reference; what to expect of the decoder is worked out
        // from it and not written into the table.
        const bool parses = expected.ParseFromString(row.header);
        std::string seen;
        int delivered = 0;
        PacketRecorder recorder;
        recorder.setReader([&](IPCDecoder& d) {
            seen = d.getPacket().SerializeAsString();
            ++delivered;
            return true;
        });
        IPCDecoder decoder(&recorder, &recorder);
        std::string frame = "[&";
        // One length byte is enough while the rows stay below 128 bytes; the longest has 27.
        frame.push_back(static_cast<char>(row.header.size()));
        frame += row.header;
        // Whatever the header says of a payload, none follows: a frame
        // starting after it shows the decoder is back at the search.
        std::vector<char> next;
        ASSERT_TRUE(IPCEncoder::encodeAttach(5, next));
        decoder.decode(frame.data(), frame.size());
        const bool deliveredAtOnce = delivered == 1;
        // A declared payload holds the delivery back until its bytes are there. The row with every
        // field declares 20 (20 14), so its packet must arrive only with the zero bytes sent
        // below.
        const bool waitsForPayload = parses && expected.payload_size() > 0;
        if (parses && !waitsForPayload && expected.nature() >= 1 && expected.nature() <= 7) {
            ASSERT_TRUE(deliveredAtOnce);
            // Comparing the serialised forms covers unknown fields too, since the runtime keeps
            // them and writes them out again.
            EXPECT_EQ(hex(seen), hex(expected.SerializeAsString()));
        } else if (waitsForPayload) {
            const std::string payload(expected.payload_size(), '\0');
            decoder.decode(payload.data(), payload.size());
            if (expected.nature() >= 1 && expected.nature() <= 7) {
                ASSERT_EQ(delivered, 1);
                EXPECT_EQ(hex(seen), hex(expected.SerializeAsString()));
            }
        } else {
            EXPECT_EQ(delivered, 0);
        }
        // Reset so that only the attach frame counts. A decoder still waiting for bytes of the
        // frame before would swallow this one, and the count would stay 0.
        delivered = 0;
        decoder.decode(next.data(), next.size());
        EXPECT_EQ(delivered, 1);
    }
}

TEST_F(IPCCodec, ResynchronisesOnBytesOutsideFrames) {
    std::vector<char> attach;
    ASSERT_TRUE(IPCEncoder::encodeAttach(3, attach));
    const std::string frame = str(attach);
    // Field 1 as a length-delimited field: not a Packet.
    const std::string badHeader = bytes({'[', '&', 0x02, 0x0A, 0x05});

    struct Case {
        const char* name;
        std::string stream;
        size_t delivered;
    };
    // In "[[&" the second '[' is used up as the byte that should have been '&', and the search
    // resumes behind it, so that frame is lost and only the next is found. The unparsable header
    // is skipped by its declared two bytes, which puts the decoder exactly at the start of the
    // frame behind it.
    const std::vector<Case> cases = {
        {"garbage before", "xyz\x01" + frame, 1},
        {"bracket without ampersand", "[x" + frame, 1},
        {"bracket bracket ampersand", "[" + frame, 0},  // "[[&": the second '[' starts nothing
        {"bracket bracket ampersand, then a frame", "[" + frame + frame, 1},
        {"ampersand alone", "&" + frame, 1},
        {"unparsable header, then a frame", badHeader + frame, 1},
        {"two frames", frame + frame, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketRecorder recorder;
        IPCDecoder decoder(&recorder, &recorder);
        decoder.decode(c.stream.data(), c.stream.size());
        ASSERT_EQ(recorder.packets().size(), c.delivered);
        for (const auto& p : recorder.packets()) {
            EXPECT_EQ(p.nature, 5);
            EXPECT_EQ(p.id, 3u);
        }
    }
    EXPECT_TRUE(texts(kDecoderLog).empty());  // skipped silently
}

TEST_F(IPCCodec, UnsupportedNaturesAndMissingSidesAreDropped) {
    // A header of length 0 is an empty header: nature 0.
    PacketRecorder recorder;
    // Both sides are present, so that these packets can only be dropped for their nature and not
    // for want of a receiver.
    IPCDecoder both(&recorder, &recorder);
    const std::string emptyHeader = bytes({'[', '&', 0x00});
    both.decode(emptyHeader.data(), emptyHeader.size());
    IPC::Packet eight;
    eight.set_nature(IPC::Packet::NATURE_8);
    const std::string frame8 = handFrame(eight);
    both.decode(frame8.data(), frame8.size());
    // Out of the enum's range: kept as an unknown field, the nature reads 0.
    // A decoder of its own, as its limiter would hold back a third message.
    const std::string frame13 = bytes({'[', '&', 0x02, 0x08, 0x0D});
    IPCDecoder another(&recorder, &recorder);
    another.decode(frame13.data(), frame13.size());
    EXPECT_TRUE(recorder.packets().empty());
    EXPECT_EQ(texts(kDecoderLog),
              (std::vector<std::string>{"not supported nature=0", "not supported nature=8", "not supported nature=0"}));

    // An event on a decoder without client side, a request without server side.
    std::vector<char> frames;
    ASSERT_TRUE(IPCEncoder(1, IPC::Packet::NATURE_EVENT, 0).encode(frames));
    IPCDecoder serverOnly(&recorder, nullptr);
    serverOnly.decode(frames.data(), frames.size());
    // encode() appends; without this the event would still be in front of the request, and the
    // client side would receive it.
    frames.clear();
    ASSERT_TRUE(IPCEncoder(1, IPC::Packet::NATURE_REQUEST, 0).encode(frames));
    IPCDecoder clientOnly(nullptr, &recorder);
    clientOnly.decode(frames.data(), frames.size());
    EXPECT_TRUE(recorder.packets().empty());
    // Still the three messages from above: a packet whose side is absent is dropped without a log
    // text.
    EXPECT_EQ(texts(kDecoderLog).size(), 3u);
}

TEST_F(IPCCodec, PacketWithoutPayload) {
    PacketRecorder recorder;
    // With no payload at all, readMessage succeeds and leaves the message as it was, even with an
    // item_count of 0, while the other readers find nothing to read and fail.
    recorder.setReader([](IPCDecoder& d) {
        IPC::DataDescription m;
        m.set_index(4);
        std::string s;
        uint32_t u = 0;
        const bool message = d.readMessage(m);  // true, untouched
        return message && m.index() == 4 && !d.readString(s) && !d.readUInt32(u);
    });
    IPCDecoder decoder(&recorder, &recorder);
    const std::string attach = bytes({0x5B, 0x26, 0x04, 0x08, 0x05, 0x10, 0x00});
    // Delivered with the header's last byte, not with the next read.
    decoder.decode(attach.data(), attach.size());
    ASSERT_EQ(recorder.packets().size(), 1u);
    EXPECT_TRUE(recorder.packets()[0].readOk);
}

// Headers written by other peers: descriptions with type, size and count
// on any item, and items that do not fit.
TEST_F(IPCCodec, ReadersCheckWhatAPeerDescribes) {
    using Reader = std::function<bool(IPCDecoder&)>;
    struct Case {
        const char* name;
        std::function<void(IPC::Packet&)> header;  // item_count and descriptions
        std::string payload;
        Reader reader;
    };
    // Adds a description with only its index set; the returned pointer belongs to the packet and
    // lets a case add the size, count or type it is about.
    auto describe = [](IPC::Packet& p, uint32_t index) {
        IPC::DataDescription* d = p.add_data_description();
        d->set_index(index);
        return d;
    };
    const std::vector<Case> cases = {
        {"size beyond the payload",
         [&](IPC::Packet& p) {
             p.set_item_count(1);
             describe(p, 0)->set_size(5);
         },
         "abcd",
         [](IPCDecoder& d) {
             IPC::DataDescription m;
             return !d.readMessage(m);
         }},
        // The position moved past the payload with the first item, so the
        // second starts beyond it: even a size of 0 does not make it readable.
        {"item of size 0 after one that reached past the payload",
         [&](IPC::Packet& p) {
             p.set_item_count(2);
             describe(p, 0)->set_size(5);
             describe(p, 1)->set_size(0);
         },
         "abc",
         [](IPCDecoder& d) {
             std::vector<char> b;
             IPC::DataDescription m;
             return !d.readBytes(b) && b.empty() && !d.readMessage(m);
         }},
        {"described string with size; the next item follows it",
         [&](IPC::Packet& p) {
             p.set_item_count(2);
             // The size, not the 0x00, decides where the next item starts: the text ends after
             // "ab", but the position moves on by four bytes, to the 05.
             describe(p, 0)->set_size(4);
         },
         std::string("ab\0\0", 4) + bytes({0x05}),
         [](IPCDecoder& d) {
             std::string s;
             uint32_t u = 0;
             return d.readString(s) && s == "ab" && d.readUInt32(u) && u == 5;
         }},
        {"string without 0x00 within its size",
         [&](IPC::Packet& p) {
             p.set_item_count(1);
             // The search for the 0x00 stops at the described size. The third payload byte would
             // end the string, but it lies outside the item.
             describe(p, 0)->set_size(2);
         },
         std::string("ab\0", 3),
         [](IPCDecoder& d) {
             std::string s;
             return !d.readString(s);
         }},
        {"string without 0x00 at all", [&](IPC::Packet& p) { p.set_item_count(1); }, "abc",
         [](IPCDecoder& d) {
             std::string s = "keep";
             return !d.readString(s) && s == "keep";
         }},
        {"type other than the reader's",
         [&](IPC::Packet& p) {
             p.set_item_count(2);
             describe(p, 0)->set_type(IPC::DataDescription::TYPE_SINT32);
         },
         bytes({0x02, 0x03}),
         [](IPCDecoder& d) {
             uint32_t u = 0;
             // The item is used up; the read position stays, as it moves only
             // over what a reader consumed.
             return !d.readUInt32(u) && d.readUInt32(u) && u == 2;
         }},
        {"single byte typed 16 or 3",
         [&](IPC::Packet& p) {
             p.set_item_count(2);
             describe(p, 0)->set_type(IPC::DataDescription::TYPE_BYTE);
             describe(p, 1)->set_type(IPC::DataDescription::TYPE_BYTES);
         },
         "xy",
         [](IPCDecoder& d) {
             char a = 0;
             char b = 0;
             return d.readChar(a) && a == 'x' && d.readChar(b) && b == 'y';
         }},
        {"description out of item order is never used",
         [&](IPC::Packet& p) {
             p.set_item_count(2);
             describe(p, 1)->set_size(1);
             describe(p, 0)->set_size(1);
         },
         bytes({0x07, 0x08}),
         [](IPCDecoder& d) {
             uint32_t a = 0;
             uint32_t b = 0;
             return d.readUInt32(a) && a == 7 && d.readUInt32(b) && b == 8;
         }},
        {"described array without count has no elements",
         [&](IPC::Packet& p) {
             p.set_item_count(1);
             // A description without a count means 0 elements, whereas an array with no
             // description at all, in a case further down, is read as one element.
             describe(p, 0);
         },
         bytes({0x01, 0x02}),
         [](IPCDecoder& d) {
             std::vector<uint32_t> v;
             return d.readUInt32Array(v) && v.empty();
         }},
        {"array whose count exceeds its bytes keeps what it read",
         [&](IPC::Packet& p) {
             p.set_item_count(1);
             // The count is only what a peer claims. The reader takes elements until the payload
             // ends, reports failure and leaves the two it got in the vector.
             describe(p, 0)->set_count(4000000000u);
         },
         bytes({0x01, 0x02}),
         [](IPCDecoder& d) {
             std::vector<uint32_t> v;
             return !d.readUInt32Array(v) && v == std::vector<uint32_t>{1, 2};
         }},
        {"undescribed array has one element", [&](IPC::Packet& p) { p.set_item_count(2); }, bytes({0x01, 0x02}),
         [](IPCDecoder& d) {
             std::vector<uint32_t> v;
             uint32_t u = 0;
             return d.readUInt32Array(v) && v == std::vector<uint32_t>{1} && d.readUInt32(u) && u == 2;
         }},
        {"varint of ten bytes keeps the low 32 bits", [&](IPC::Packet& p) { p.set_item_count(1); },
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
         [](IPCDecoder& d) {
             // The ten bytes hold 64 one bits, of which the lower 32 remain.
             uint32_t u = 0;
             return d.readUInt32(u) && u == UINT32_MAX;
         }},
        {"varint without end within ten bytes", [&](IPC::Packet& p) { p.set_item_count(1); },
         bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         [](IPCDecoder& d) {
             // A varint has at most ten bytes. All ten here carry the continuation bit, so the
             // read fails without going on to the 0x00 that follows.
             uint32_t u = 0;
             return !d.readUInt32(u);
         }},
        {"varint cut by the payload's end", [&](IPC::Packet& p) { p.set_item_count(1); }, bytes({0x80}),
         [](IPCDecoder& d) {
             int32_t i = 0;
             return !d.readInt32(i);
         }},
        {"double short of 8 bytes; bool and char with nothing left", [&](IPC::Packet& p) { p.set_item_count(3); },
         bytes({1, 2, 3, 4, 5, 6, 7}),
         [](IPCDecoder& d) {
             double x = 0;
             std::vector<char> rest;
             bool b = false;
             char c = 0;
             // The failed double uses up the first item but none of its bytes, so the second,
             // undescribed item gets all seven. The bool is the third item and finds nothing left;
             // the char would be a fourth, beyond item_count.
             return !d.readDouble(x) && d.readBytes(rest) && rest.size() == 7 && !d.readBool(b) && !d.readChar(c);
         }},
        {"bool from any non-zero byte", [&](IPC::Packet& p) { p.set_item_count(1); }, bytes({0x7F}),
         [](IPCDecoder& d) {
             bool b = false;
             return d.readBool(b) && b;
         }},
        {"message without description takes all that is left", [&](IPC::Packet& p) { p.set_item_count(2); },
         messageOfSize(10).SerializeAsString(),
         [](IPCDecoder& d) {
             IPC::DataDescription m;
             std::string s;
             // Ten bytes of message leave eight letters of name. The second item exists by
             // item_count but has no bytes left, so the string fails.
             return d.readMessage(m) && m.name() == std::string(8, 'm') && !d.readString(s);
         }},
        {"message item that does not parse",
         [&](IPC::Packet& p) {
             p.set_item_count(1);
             describe(p, 0)->set_size(2);
         },
         bytes({0x32, 0x05}),
         [](IPCDecoder& d) {
             IPC::DataDescription m;
             // The two bytes announce a name of five letters and then end, which the protobuf
             // parser rejects although the item itself fits the payload.
             return !d.readMessage(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPC::Packet header;
        // Responses go to the client side, so the decoder gets only the second argument.
        header.set_nature(IPC::Packet::NATURE_RESPONSE);
        header.set_id(1);
        header.set_payload_size(static_cast<uint32_t>(c.payload.size()));
        c.header(header);
        const std::string frame = handFrame(header, c.payload);
        PacketRecorder recorder;
        recorder.setReader(c.reader);
        IPCDecoder decoder(nullptr, &recorder);
        ze::test::ExactBuffer exact(frame, false);
        decoder.decode(exact.get(), exact.size());
        // The packet is delivered in each case, even when its items do not fit: the decoder checks
        // the frame, and the items are checked only as the readers reach them.
        ASSERT_EQ(recorder.packets().size(), 1u);
        EXPECT_TRUE(recorder.packets()[0].readOk);
    }
}

// Frames as a peer sends them, byte for byte, read by a sequence of readers.
TEST_F(IPCCodec, ReadersOnHandMadeFrames) {
    // Turns two hex digits into one byte, so "5b26" gives "[&". The text has to be without spaces,
    // as the digits are taken strictly in pairs.
    auto fromHex = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        }
        return out;
    };
    struct Case {
        const char* name;
        const char* frame;
        std::function<bool(IPCDecoder&)> reader;
    };
    // In the first frame 08 is the header length, followed by nature 3, id 1, payload_size 1 (20
    // 01) and item_count 2 (28 02); the closing 07 is the payload. The frames differ mainly in
    // item_count and in the description 32 04 08 00 20 05 of the second.
    const std::vector<Case> cases = {
        // Two items, one payload byte: the second item, without a
        // description, is empty, and parsing nothing gives an empty message.
        {"empty undescribed message item clears the message", "5b2608080310012001280207",
         [](IPCDecoder& d) {
             uint32_t u = 0;
             IPC::DataDescription m;
             m.set_name("stale");
             // The stale name has to be gone. This differs from a packet without any payload and
             // from a described size of 0, where the message keeps its contents.
             return d.readUInt32(u) && u == 7 && d.readMessage(m) && !m.has_name();
         }},
        // The first item declares 5 bytes of a 3-byte payload: it fails,
        // and the next reader must not read its bytes.
        {"item reaching past the payload is skipped", "5b260e0803100120032802320408002005080107",
         [](IPCDecoder& d) {
             IPC::DataDescription m;
             uint32_t u = 0;
             return !d.readMessage(m) && !d.readUInt32(u);
         }},
        // After the last item there is none: bytes and message readers fail
        // even as the first reader of an item.
        {"bytes after the last item", "5b2608080310012001280107",
         [](IPCDecoder& d) {
             uint32_t u = 0;
             std::vector<char> rest;
             return d.readUInt32(u) && !d.readBytes(rest) && rest.empty();
         }},
        {"message after the last item", "5b2608080310012001280107",
         [](IPCDecoder& d) {
             uint32_t u = 0;
             IPC::DataDescription m;
             return d.readUInt32(u) && !d.readMessage(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketRecorder recorder;
        recorder.setReader(c.reader);
        IPCDecoder decoder(nullptr, &recorder);
        const std::string frame = fromHex(c.frame);
        ze::test::ExactBuffer exact(frame, false);
        decoder.decode(exact.get(), exact.size());
        ASSERT_EQ(recorder.packets().size(), 1u);
        EXPECT_TRUE(recorder.packets()[0].readOk);
    }
}

TEST_F(IPCCodec, ReadersOutsideADeliveryFail) {
    // No frame has been decoded, so there is no packet to read from. readMessage fails here too,
    // although it succeeds on a delivered packet without payload.
    IPCDecoder decoder(nullptr, nullptr);
    std::string s;
    IPC::DataDescription m;
    EXPECT_FALSE(decoder.readString(s));
    EXPECT_FALSE(decoder.readMessage(m));
}

TEST_F(IPCCodec, IdComparisons) {
    EventDescription event("e", 2);
    RequestDescription request("r", 2);
    RequestDescription other("o", 3);
    PacketRecorder recorder;
    // Both comparisons look at the id alone: the packet is a request with id 2, yet it matches the
    // event with id 2 as well. Code that uses them must know the nature already, for instance from
    // the side that received the packet.
    recorder.setReader([&](IPCDecoder& d) { return d.isEvent(event) && d.isRequest(request) && !d.isRequest(other); });
    IPCDecoder decoder(&recorder, &recorder);
    std::vector<char> frame;
    ASSERT_TRUE(IPCEncoder(request, 5).encode(frame));
    decoder.decode(frame.data(), frame.size());
    ASSERT_EQ(recorder.packets().size(), 1u);
    EXPECT_TRUE(recorder.packets()[0].readOk);
}

// --- descriptions --------------------------------------------------------

TEST(IPCDescriptionTest, ItemListsAndPrototypes) {
    ParameterDescription list;
    // A null prototype adds no item, so the positions of the items after it do not shift.
    list.addMessage(nullptr);
    EXPECT_EQ(list.size(), 0u);
    list.addMessage(&IPC::Packet::default_instance());
    list.add(IPC::DataDescription::TYPE_BYTES);
    list.addMessage(&IPC::DataDescription::default_instance());
    list.add(IPC::DataDescription::TYPE_MESSAGE);  // a message item without prototype
    list.add(IPC::DataDescription::TYPE_13);       // stored as given
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.at(1).type(), IPC::DataDescription::TYPE_BYTES);
    EXPECT_EQ(list.at(4).type(), IPC::DataDescription::TYPE_13);
    // The items of a list carry no index of their own; their position in the list is what counts.
    EXPECT_FALSE(list.at(0).has_index());

    // The index counts all items, not just the messages, so the second prototype is found at 2.
    // Each call makes a new object that the caller owns, which is why it must not be the shared
    // default instance: the unique_ptr deletes it.
    std::unique_ptr<google::protobuf::MessageLite> first(list.createMessage(0));
    std::unique_ptr<google::protobuf::MessageLite> second(list.createMessage(2));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetTypeName(), "IPC.Packet");
    EXPECT_EQ(second->GetTypeName(), "IPC.DataDescription");
    EXPECT_NE(first.get(), &IPC::Packet::default_instance());
    // Null stands both for an item of another type and for a message item added without a
    // prototype, so callers have to check the result.
    EXPECT_EQ(list.createMessage(1), nullptr);
    EXPECT_EQ(list.createMessage(3), nullptr);

    // Copies carry the items and the prototypes.
    ParameterDescription copy(list);
    ParameterDescription assigned;
    assigned = list;
    // Copy construction and assignment are separate operations, and each has to bring the
    // prototypes along with the items.
    for (const ParameterDescription* p : {&copy, &assigned}) {
        ASSERT_EQ(p->size(), 5u);
        std::unique_ptr<google::protobuf::MessageLite> m(p->createMessage(2));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetTypeName(), "IPC.DataDescription");
    }

    RequestDescription request("Lookup", 3);
    request.addParameter(IPC::DataDescription::TYPE_STRING);
    request.addMessage(&IPC::Packet::default_instance());
    request.addResult(IPC::DataDescription::TYPE_UINT32);
    // getResults() gives access to the request's own list, so what is added through it counts
    // together with addResult, and apart from the parameters.
    request.getResults().addMessage(&IPC::DataDescription::default_instance());
    EXPECT_EQ(request.getParameters().size(), 2u);
    EXPECT_EQ(request.getResults().size(), 2u);
    std::unique_ptr<google::protobuf::MessageLite> result(request.getResults().createMessage(1));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetTypeName(), "IPC.DataDescription");
}

TEST(IPCDescriptionTest, RegistryKeepsTheFirstEntryPerIdInSeparateSpaces) {
    IPCDescription registry;
    EventDescription event0("event0", 0);
    event0.addParameter(IPC::DataDescription::TYPE_DOUBLE);
    RequestDescription request0("request0", 0);
    RequestDescription first("first", 4);
    RequestDescription second("second", 4);
    registry.addEvent(event0);
    registry.addRequest(request0);
    registry.addRequest(first);
    // The id is taken already, so this entry is ignored without a report; a lookup of 4 goes on
    // finding "first".
    registry.addRequest(second);
    ASSERT_NE(registry.findEvent(0), nullptr);
    ASSERT_NE(registry.findRequest(0), nullptr);
    EXPECT_EQ(registry.findEvent(0)->getName(), "event0");
    EXPECT_EQ(registry.findEvent(0)->getItems().size(), 1u);
    EXPECT_EQ(registry.findRequest(0)->getName(), "request0");
    EXPECT_EQ(registry.findRequest(4)->getName(), "first");
    EXPECT_EQ(registry.findRequest(5), nullptr);
    // 4 is known as a request but not as an event: the two kinds are kept apart, which is also why
    // event 0 and request 0 can exist side by side.
    EXPECT_EQ(registry.findEvent(4), nullptr);
}

TEST(IPCDescriptionDeathTest, IndexBeyondTheListIsFatal) {
    // The threadsafe style starts the test program anew for the dying statement instead of only
    // forking, so threads running in the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ParameterDescription list;
    list.add(IPC::DataDescription::TYPE_STRING);
    // A death test compares only what the child writes to stderr; dup2 sends stdout there as well,
    // so the text is found on either stream. With one item in the list, 1 is the first index out
    // of range. The parentheses are escaped because the text is a regular expression.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            list.at(1);
        },
        "expression: i < m_DataDescription->size\\(\\)");
    // createMessage makes the same check: an index beyond the list ends the process, and null is
    // kept for items that exist but have no prototype.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            list.createMessage(1);
        },
        "expression: i < m_DataDescription->size\\(\\)");
}

}  // namespace
