/*
 * Checks the byte layout of DLT messages in both directions and the text made from them. Most
 * tests start from exampleMessage(), change or extend it, pass it through written() and compare
 * the bytes, or feed them to readBack() and look at the decoded Header. Hand-made or patched byte
 * strings cover what the writer would not produce, such as wrong lengths, cut streams and unknown
 * types. Offsets used throughout follow from the layout in kExample, so a change to that layout
 * shifts them all. LogBag's ids and the installed clock are shared state, which the tests that
 * touch them set for their own duration.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/Argument.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/Header.h"
#include "log/LogBag.h"
#include "strings/Hash.h"
#include "test/Bytes.h"
#include "test/ManualClock.h"

using namespace ze::base::log;
using ze::test::bytes;
using ze::test::hex;

namespace {

// The message of the format's own example: ECU1, AB, CTX123, INFO,
// timestamp 0x01020304, counter 1, one string "hi".
Header exampleMessage() {
    Header message;
    message.setEcu("ECU1");
    message.setTimestamp(0x01020304);
    message.m_Counter = 1;
    message.extended().m_ApplicationId = "AB";
    message.extended().m_ContextId = "CTX123";
    message.extended().setLevel(kLevelInfo);
    message.extended().addString("hi");
    return message;
}

// Twelve bytes of standard header (type, counter, big-endian length, ECU, big-endian timestamp),
// ten of extended header (message info, argument count, application, context), then the arguments
// from offset 22. Each argument has a little-endian type word and, for strings, a little-endian
// 16-bit length. Here 12 + 10 + 4 + 2 + 2 = 30, the 0x1E in byte 3. CTX123 is cut to CTX1, and
// "hi" carries no terminator.
const std::string kExample = bytes({0x15, 0x01, 0x00, 0x1E, 0x45, 0x43, 0x55, 0x31, 0x01, 0x02, 0x03, 0x04,
                                    0x41, 0x01, 0x41, 0x42, 0x00, 0x00, 0x43, 0x54, 0x58, 0x31, 0x00, 0x02,
                                    0x00, 0x00, 0x02, 0x00, 0x68, 0x69});

std::string written(const Header& message, bool withStorageHeader) {
    std::ostringstream out;
    message.write(out, withStorageHeader);
    return out.str();
}

std::string written(const Argument& argument) {
    std::ostringstream out;
    argument.write(out);
    return out.str();
}

// Reads a message written without storage header, as a reader of a file
// would find it (behind the pattern).
Header readBack(const std::string& message) {
    // The storage header has 16 bytes and its 4-byte pattern counts as already consumed, so 12
    // zero bytes stand for the remaining seconds, microseconds and ECU. Passing true makes read()
    // fetch the arguments as well as the headers.
    std::istringstream in(std::string(12, '\0') + message);
    Header header;
    EXPECT_TRUE(header.read(in, true));
    return header;
}

StaticArgument argumentOf(uint32_t type, const std::string& data) { return StaticArgument(type, data); }

}  // namespace

TEST(DltFormat, TheExampleMessageIsByteExact) {
    EXPECT_EQ(hex(written(exampleMessage(), false)), hex(kExample));

    // The sinks' record builder gives the same bytes.
    LogBag::setEcuId("ECU1");
    LogBag::setApplicationId("AB");
    DltRecord record("ECU1", 0x01020304, kLevelInfo, "AB", "CTX123");
    record.addString("hi");
    // Framed with 1, the counter in the example's second byte; any other value would break the
    // comparison.
    ASSERT_TRUE(record.frame(1));
    EXPECT_EQ(hex(std::string(record.message(), record.messageSize())), hex(kExample));
    // The ids are static state of LogBag, so they are put back to the placeholder for whatever
    // runs next in this process.
    LogBag::setEcuId("----");
    LogBag::setApplicationId("----");
}

TEST(DltFormat, StorageHeaderCarriesTheMonotonicMillisecondsAndTheEcu) {
    ze::test::ManualClock clock(1234567);
    // Must be in place before written() runs, because the storage header takes its time from the
    // installed clock rather than from the message's own timestamp.
    ze::base::os::ScopedClock installed(clock);
    const std::string message = written(exampleMessage(), true);
    ASSERT_EQ(message.size(), 16 + kExample.size());
    // 1234567 ms splits into 1234 s (0x04D2) and 567000 microseconds (0x08A6D8), both
    // little-endian, unlike the big-endian fields of the standard header.
    EXPECT_EQ(hex(message.substr(0, 16)),
              hex(bytes({'D', 'L', 'T', 0x01, 0xD2, 0x04, 0, 0, 0xD8, 0xA6, 0x08, 0, 'E', 'C', 'U', '1'})));
    EXPECT_EQ(message.substr(16), kExample);
}

TEST(DltFormat, IdentifiersAreCutOrPaddedToFourBytes) {
    Header message = exampleMessage();
    message.setEcu("E");
    message.extended().m_ApplicationId = "APPLICATION";
    message.extended().m_ContextId = "";
    const std::string out = written(message, false);
    // Offsets 4, 14 and 18 are the ECU, application and context fields. Short ids are filled with
    // zero bytes, and an empty one becomes four zeros, so the fields behind it never move.
    EXPECT_EQ(out.substr(4, 4), bytes({'E', 0, 0, 0}));
    EXPECT_EQ(out.substr(14, 4), "APPL");
    EXPECT_EQ(out.substr(18, 4), bytes({0, 0, 0, 0}));
}

TEST(DltFormat, ArgumentsAsTheyTravel) {
    ExtendedHeader extended;
    extended.addString("");
    extended.addInt32(-2);
    extended.addUint32(0x50524F54);
    extended.addRaw(bytes({0xAB, 0x01}));
    ASSERT_EQ(extended.arguments().size(), 4u);
    EXPECT_EQ(extended.m_ArgumentCount, 4);
    // An empty string still travels as type word and zero length. Integers have no length field,
    // as their type word fixes the size: -2 follows directly as fe ff ff ff. Raw data has a length
    // like a string.
    EXPECT_EQ(hex(written(*extended.arguments()[0])), "00 02 00 00 00 00");
    EXPECT_EQ(hex(written(*extended.arguments()[1])), "23 00 00 00 fe ff ff ff");
    EXPECT_EQ(hex(written(*extended.arguments()[2])), "43 00 00 00 54 4f 52 50");
    EXPECT_EQ(hex(written(*extended.arguments()[3])), "00 04 00 00 02 00 ab 01");

    // A long raw is cut at the 16-bit length.
    const std::string long70000(70000, 'x');
    // The length field and the data must be cut alike: 70000 bytes become 65535 behind the 6 bytes
    // of type and length. If only the field were limited, a reader would take the surplus for the
    // next argument.
    const std::string out = written(StaticArgument(kTypeInfoRaw, long70000));
    EXPECT_EQ(hex(out.substr(0, 6)), "00 04 00 00 ff ff");
    EXPECT_EQ(out.size(), 6u + 65535u);

    uint32_t value = 0;
    StaticArgument unsignedValue(kTypeInfoUint32);
    unsignedValue.setUint32(7);
    EXPECT_TRUE(unsignedValue.getUint32(value));
    EXPECT_EQ(value, 7u);
    // getUint32 wants both the exact type and four bytes of data: a signed 7 is refused although
    // its bytes would fit, and so is an unsigned one with only two bytes.
    EXPECT_FALSE(argumentOf(kTypeInfoInt32, bytes({7, 0, 0, 0})).getUint32(value));
    EXPECT_FALSE(argumentOf(kTypeInfoUint32, bytes({7, 0})).getUint32(value));
}

TEST(DltFormat, TheTenderTravelsAsTagAndRaw) {
    NDltTender::DltTender tender;
    tender.set_pid(1);
    ExtendedHeader extended;
    extended.addTender(tender);
    ASSERT_EQ(extended.arguments().size(), 2u);
    EXPECT_EQ(extended.m_ArgumentCount, 2);
    uint32_t tag = 0;
    // The cast relies on addTender() storing its tag as a StaticArgument; arguments() itself hands
    // out only the base type.
    ASSERT_TRUE(static_cast<const StaticArgument&>(*extended.arguments()[0]).getUint32(tag));
    EXPECT_EQ(tag, ze::base::strings::hashCString("NDltTender.DltTender", 0));
    EXPECT_EQ(extended.arguments()[1]->getData(), tender.SerializeAsString());
}

TEST(DltFormat, ArgumentsRenderAsText) {
    struct Case {
        uint32_t type;
        std::string data;
        std::string text;
    };
    // The low bits of the type word code the integer size: 1 to 5 stand for 1, 2, 4, 8 and 16
    // bytes. Data of another size gives empty text, as do 16-byte integers and fixed point.
    // Strings lose trailing line ends and NULs; the explicit lengths given to std::string keep
    // those NULs in the test data.
    const Case cases[] = {
        {kTypeInfoRaw, bytes({0x00, 0xAB, 0x7F}), "[00ab7f]"},
        {kTypeInfoString, std::string("line\r\n\0\0", 8), "line"},
        {kTypeInfoString, std::string("\0\0", 2), ""},
        {kTypeSigned | 1, "A", "A"},  // a 1-byte integer is a character
        {kTypeSigned | 2, bytes({0xFE, 0xFF}), "-2"},
        {kTypeSigned | 3, bytes({0xFE, 0xFF, 0xFF, 0xFF}), "-2"},
        {kTypeSigned | 3, bytes({0xFE, 0xFF}), ""},  // data not of the type's size
        {kTypeSigned | 4, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "-2"},
        {kTypeSigned | 5, std::string(16, '\1'), ""},
        {kTypeUnsigned | 2, bytes({0xFE, 0xFF}), "65534"},
        {kTypeInfoUint32, bytes({0xFE, 0xFF, 0xFF, 0xFF}), "4294967294"},
        {kTypeUnsigned | 4, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "18446744073709551614"},
        {kTypeBool | 1, bytes({2}), "true"},
        {kTypeBool | 1, bytes({0}), "false"},
        {kTypeBool | 1, bytes({0, 0}), ""},
        {kTypeFloat | 2, bytes({0, 0, 0xC0, 0x3F}), "1.5"},                    // by data size: a float
        {kTypeFloat | 3, bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40}), "2.5"},        // TYLE 3, 8 bytes: a double
        {kTypeFixedPoint | 3, bytes({1, 2, 3, 4, 5, 6, 7, 8}), ""},
        {kTypeInfoString, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argumentOf(c.type, c.data).toString(), c.text) << std::hex << c.type << " " << hex(c.data);
    }
    // An argument without type information shows its message id in decimal and its bytes as plain
    // hex, without the brackets that raw data gets.
    EXPECT_EQ(NonStaticArgument(258, bytes({0x0A, 0xFF})).toString(), "ID=258 0aff");
}

TEST(DltFormat, AWrittenMessageReadsBack) {
    Header message = exampleMessage();
    message.extended().addInt32(-5);
    message.extended().addRaw(bytes({1, 2}));
    const Header back = readBack(written(message, false));
    EXPECT_EQ(back.m_HeaderType, kSinkHeaderType);
    EXPECT_EQ(back.m_Counter, 1);
    // 30 bytes of the example, 8 for the integer (type and value) and 8 for the raw (type, length
    // and two bytes) make 46.
    EXPECT_EQ(back.m_Length, written(message, false).size());
    EXPECT_EQ(back.m_EcuId, "ECU1");
    EXPECT_EQ(back.m_Timestamp, 0x01020304u);
    EXPECT_EQ(back.extended().m_ApplicationId, "AB");
    EXPECT_EQ(back.extended().m_ContextId, "CTX1");
    EXPECT_EQ(back.extended().getLevel(), kLevelInfo);
    std::string text;
    ASSERT_TRUE(back.extended().toText(text));
    EXPECT_EQ(text, "hi -5 [0102]");
}

TEST(DltFormat, ReadingStopsAfterAnArgumentWithoutValue) {
    // Empty second of three, then a type the reader does not know.
    for (const uint32_t odd : {kTypeInfoString, kTypeArray | kTypeStruct}) {
        Header message = exampleMessage();
        message.extended().clear();
        message.extended().addString("one");
        message.extended().addString("");
        message.extended().addString("three");
        std::string out = written(message, false);
        // The empty string is already the first case and needs no patching. For the other, the
        // payload starts at 22 and "one" takes 6 + 3 = 9 bytes, so the second type word begins at
        // 31. Only its two low bytes are replaced; the upper two are zero already.
        if (odd != kTypeInfoString) {
            // Overwrite the second argument's type info.
            out[22 + 9] = static_cast<char>(odd & 0xff);
            out[22 + 10] = static_cast<char>((odd >> 8) & 0xff);
        }
        const Header back = readBack(out);
        // The argument without value is itself kept, as an empty one, and reading ends there.
        // "three" is therefore missing although its bytes are intact.
        ASSERT_EQ(back.extended().arguments().size(), 2u);
        EXPECT_EQ(back.extended().arguments()[0]->toString(), "one");
        EXPECT_TRUE(back.extended().arguments()[1]->getData().empty());
    }
}

TEST(DltFormat, ShortStreamsLeaveZerosAndEndTheHeaders) {
    // A 4-byte integer of which only two bytes arrived.
    Header message = exampleMessage();
    message.extended().clear();
    message.extended().addUint32(0x0A0B0C0D);
    const std::string out = written(message, false);
    // The length field still promises all four bytes, so the loss shows only in the stream. The
    // value keeps its full size: 0d 0c arrived, and the missing 0b 0a read as zeros.
    const Header back = readBack(out.substr(0, out.size() - 2));
    ASSERT_EQ(back.extended().arguments().size(), 1u);
    EXPECT_EQ(hex(back.extended().arguments()[0]->getData()), "0d 0c 00 00");

    // Six bytes end in the middle of the ECU id. A cut inside the headers makes read() fail,
    // unlike the cut inside an argument above.
    std::istringstream cut(std::string(12, '\0') + out.substr(0, 6));
    Header header;
    EXPECT_FALSE(header.read(cut, true));
}

// Arguments come from the message's own bytes only: what follows it in the
// stream (the next message, here one string argument "bye", or a flood of
// bytes) is never read as one of them, and an argument whose length field
// reaches past the message is not read at all.
TEST(DltFormat, ArgumentsAreReadWithinTheMessageOnly) {
    const std::string bye = bytes({0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 'b', 'y', 'e', 0x00});
    struct Case {
        const char* name;
        uint8_t count;
        std::string lastArgument;  // replaces the bytes of "hi"
        std::string following;
        std::vector<std::string> texts;
    };
    // The same eight bytes that end kExample; their size tells the loop how much to strip before
    // adding a case's own argument.
    const std::string hi = bytes({0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 'h', 'i'});
    const Case cases[] = {
        {"more arguments announced than the message holds", 3, hi, bye, {"hi"}},
        {"a length beyond the message", 1, bytes({0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF, 'h', 'i'}),
         std::string(70000, 'x'), {}},
        {"a type word cut by the message's end", 2, hi + bytes({0x00, 0x02}), bye, {"hi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = kExample.substr(0, kExample.size() - hi.size()) + c.lastArgument;
        // Byte 3 is the low half of the length and byte 13 the argument count. The cases are 30,
        // 30 and 32 bytes long, so the high half stays zero; a case above 255 bytes would need
        // byte 2 set too.
        message[3] = static_cast<char>(message.size());
        message[13] = static_cast<char>(c.count);
        const Header back = readBack(message + c.following);
        std::vector<std::string> texts;
        for (const auto& argument : back.extended().arguments()) {
            // Cut so that a flood read by mistake does not fill the failure report with tens of
            // thousands of characters.
            texts.push_back(argument->toString().substr(0, 16));
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(DltFormat, NonVerboseMessagesNeedFourPayloadBytes) {
    // Header type 0x15 without the verbose bit in the message info.
    std::string message = bytes({0x15, 0x00, 0x00, 0x1C, 'E', 'C', 'U', '1', 0, 0, 0, 1,
                                 0x40, 0x00, 'A', 'P', 'P', '1', 'C', 'T', 'X', '1',
                                 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB});
    {
        const Header back = readBack(message);
        std::string text;
        // toText() refuses a non-verbose message even though its payload was read. The first four
        // payload bytes, 02 01 00 00, are the little-endian id 258 and the rest is its data. The
        // argument is there despite an announced count of 0.
        EXPECT_FALSE(back.extended().toText(text));
        ASSERT_EQ(back.extended().arguments().size(), 1u);
        EXPECT_EQ(back.extended().arguments()[0]->toString(), "ID=258 aabb");
    }
    // Three payload bytes.
    message = message.substr(0, 25);
    // 22 header bytes and 3 of payload make 25, or 0x19. The headers are read alone first, to show
    // that they are fine and that it is readArguments() that fails for want of a whole id.
    message[3] = 0x19;
    std::istringstream in(std::string(12, '\0') + message);
    Header header;
    ASSERT_TRUE(header.read(in, false));
    EXPECT_FALSE(header.extended().readArguments(header, in));
}

TEST(DltFormat, MessageTextQuotesOnlyAmongSeveralArguments) {
    ExtendedHeader one;
    one.addString("a b");
    std::string text;
    ASSERT_TRUE(one.toText(text));
    EXPECT_EQ(text, "a b");

    ExtendedHeader several;
    several.addString("a b");
    several.addString("");
    several.addString("tab\there");
    several.addInt32(3);
    ASSERT_TRUE(several.toText(text));
    // Among several arguments, text with a space or tab is put in quotes and an empty string
    // becomes [null], so that the boundaries stay visible; the tab itself is left as it is.
    EXPECT_EQ(text, "\"a b\" [null] \"tab\there\" 3");
}

TEST(DltFormat, TooLongAMessageFailsTheStream) {
    Header message = exampleMessage();
    // The raw argument just fits its own 16-bit length, but the whole message comes to 30 + 6 +
    // 65535 = 65571 bytes, more than the header's length field can hold. The writer reports this
    // through the stream's fail state.
    message.extended().addRaw(std::string(65535, 'x'));
    std::ostringstream out;
    message.write(out, false);
    EXPECT_TRUE(out.fail());
}

TEST(DltFormat, NonStaticArgumentsCannotBeWritten) {
    // The report is echoed to standard output; the death test reads errors.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            written(NonStaticArgument(1, "x"));
        },
        "Unreachable");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            written(StaticArgument(kTypeBool | 1, "x"));
        },
        "Unreachable");
}

class DltRecordFormat : public ze::test::RecordedLogTest {};

TEST_F(DltRecordFormat, ADecodedRecordPrintsWithTheRegistrysName) {
    ContextStandard context("dlt.record.format.context");
    ASSERT_TRUE(context.isDebugEnabled());  // resolved: the registry knows its id
    Header message = exampleMessage();
    message.extended().m_ContextId = context.getId();
    // clear() drops the arguments but leaves the ids, so the context id set just before it
    // survives.
    message.extended().clear();
    message.extended().addString("two words");
    message.extended().addInt32(7);
    const Header back = readBack(written(message, false));

    std::ostringstream line;
    LogBag::formatRecord(line, back);
    // The four-character id is replaced by the registered context name. The outer quotes belong to
    // the record line and the inner ones to the message text, which is not escaped.
    EXPECT_EQ(line.str(), "ECU1:AB:dlt.record.format.context \"\"two words\" 7\"\n");

    // Four characters long, so it survives the cut to the id field; an id that the registry does
    // not know is printed as it is.
    message.extended().m_ContextId = "none";
    std::ostringstream unknown;
    LogBag::formatRecord(unknown, readBack(written(message, false)));
    EXPECT_EQ(unknown.str(), "ECU1:AB:none \"\"two words\" 7\"\n");
}
