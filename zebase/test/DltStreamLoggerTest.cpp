/*
 * Checks the records that a DLT stream sink makes at three depths: bodies that a recording stream
 * takes directly, complete messages that a callback stream receives through a queue, and a file
 * that dlt-convert prints. Bodies have no message header, so decode puts one in front before
 * parsing, and tenderOf then reads the DltTender from the last argument. The fixture sets the ECU
 * id, the application id and the container size, which are shared static settings. The expected
 * bytes and chunk sizes depend on them, so they are set to plain values again after each test.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <google/protobuf/io/coded_stream.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "LogTestMessages.pb.h"
#include "log/Context.h"
#include "log/DltRecord.h"
#include "log/DltStreamLogger.h"
#include "log/DltTender.pb.h"
#include "log/FileLog.pb.h"
#include "log/Header.h"
#include "log/LogBag.h"
#include "log/LogCallbackStream.h"
#include "log/LogContentQueue.h"
#include "log/LogFileStream.h"
#include "strings/Hash.h"
#include "test/Bytes.h"
#include "test/ChildProcess.h"
#include "test/DltTools.h"
#include "test/RecordingLogStream.h"

using namespace ze::base::log;
using ze::test::bytes;
using ze::test::hex;

namespace {

// A body read back as the message its stream would frame.
Header decode(const std::string& body) {
    // The four header bytes are 0x15, a counter of 0 and two places for the length, which is known
    // only once the body is attached.
    std::string message = bytes({0x15, 0x00, 0, 0}) + body;
    // The length goes high byte first and includes the header itself: a body of 300 bytes makes
    // 304, stored as 01 30.
    message[2] = static_cast<char>((message.size() >> 8) & 0xff);
    message[3] = static_cast<char>(message.size() & 0xff);
    std::istringstream in(std::string(12, '\0') + message);
    Header header;
    EXPECT_TRUE(header.read(in, true));
    return header;
}

// at() throws when the argument is missing, so a short record fails the test instead of reading
// past the list. The reference is good only as long as the header lives.
const Argument& argumentOf(const Header& header, std::size_t i) { return *header.extended().arguments().at(i); }

NDltTender::DltTender tenderOf(const Header& header) {
    NDltTender::DltTender tender;
    const auto& arguments = header.extended().arguments();
    // The tender comes last in every kind of record, behind a varying number of other arguments,
    // so it is taken from the back. The record must have at least one argument.
    EXPECT_TRUE(tender.ParseFromString(arguments.back()->getData()));
    return tender;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes in every run, and bytes this irregular leave zlib nothing
    // to shorten.
    std::mt19937 pick(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(pick());
    }
    return out;
}

// A FileLog whose serialization is exactly `size` bytes and does not
// compress.
NFileLog::FileLog payloadOfSize(std::size_t size) {
    // Starts from the largest data size that could fit, with one tag byte and one length byte, and
    // shrinks until the real varint length fits too. For 9924 it tries 9922, which needs two
    // length bytes and makes 9925, then settles on 9921. The size must be at least 2, or the
    // subtraction wraps around.
    NFileLog::FileLog message;
    // The field's tag, its varint length, the data.
    std::size_t data = size - 2;
    while (data > 0 && 1 + google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<uint32_t>(data)) + data >
                           size) {
        --data;
    }
    message.set_data(randomBytes(data, 11));
    // Some sizes cannot be met: for 130, data of 128 bytes gives 131 and data of 127 gives 129.
    // This check reports such a request.
    EXPECT_EQ(message.ByteSizeLong(), size);
    return message;
}

class DltStreamSink : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        LogBag::setEcuId("ECU1");
        LogBag::setApplicationId("APP1");
        // The tests take the chunk size to be this value less 100, here 9924. Changing it means
        // changing the sizes in the tests that write 9924 out.
        Context::setLogContainerMaxSize(10024);
        m_Anchor->m_Name = "stream.sink.context";
        m_Anchor->m_Id = "AB12";
        m_Tender.set_pid(1234);
        m_Tender.set_thread_id(5678);
    }
    // These settings belong to the process, not to the fixture, and would otherwise carry over
    // into whatever test runs next.
    void TearDown() override {
        LogBag::setEcuId("----");
        LogBag::setApplicationId("----");
        Context::setLogContainerMaxSize(1024);
        RecordedLogTest::TearDown();
    }
    std::string scratch(const std::string& name) const { return std::string(ZE_TEST_BINARY_DIR) + "/" + name; }

    // The records a callback stream receives while `log` logs through a
    // stream sink over its queue.
    template <typename Log>
    static std::vector<std::string> framedRecords(Log log) {
        // Static so that the callback below can use it without a capture. It therefore outlives
        // the call and has to be emptied each time, and the caller gets a copy.
        static std::vector<std::string> records;
        records.clear();
        auto queue = boost::make_shared<LogContentQueue>(10);
        LogCallbackStream stream(queue, [](const char* data, int length) { records.emplace_back(data, length); });
        DltStreamLogger sink(queue);
        log(sink);
        return records;
    }

    // Must stay declared before m_Sink, whose initializer uses it: members are initialized in the
    // order of their declaration.
    boost::shared_ptr<ze::test::RecordingLogStream> m_Stream = boost::make_shared<ze::test::RecordingLogStream>();
    DltStreamLogger m_Sink{m_Stream};
    boost::shared_ptr<Anchor> m_Anchor = boost::make_shared<Anchor>();
    NDltTender::DltTender m_Tender;
};

}  // namespace

TEST_F(DltStreamSink, WithoutAStreamNothingIsTaken) {
    DltStreamLogger sink{boost::shared_ptr<ILogStream>()};
    EXPECT_FALSE(sink.registerContext(m_Anchor, 3343, "", 10, &m_Tender));
    // These three calls return nothing to check. The test passes if they come back without
    // touching the null stream.
    sink.logText(m_Anchor, "hi", "", kLevelInfo, 10, &m_Tender);
    sink.logBinary(m_Anchor, 1, "x", kLevelInfo, 10, &m_Tender);
    sink.logMessage(m_Anchor, kLevelInfo, NFileLog::FileLog(), &m_Tender);
}

TEST_F(DltStreamSink, ATextRecordsBody) {
    m_Sink.logText(m_Anchor, "hi", "", kLevelInfo, 10, &m_Tender);
    m_Sink.logText(m_Anchor, "hi", "limited 3", kLevelDebug, 10, &m_Tender);
    ASSERT_EQ(m_Stream->m_Direct.size(), 2u);
    const std::string& body = m_Stream->m_Direct[0];
    const std::string tender = m_Tender.SerializeAsString();
    // The body opens with the ECU id, the time 10 in four bytes with the highest first, and the
    // argument count 3 at byte 9. The application and context ids follow, so the arguments begin
    // at byte 18. The text has four type bytes, then its length with the low byte first, 02 00.
    std::string expected = bytes({0x45, 0x43, 0x55, 0x31, 0x00, 0x00, 0x00, 0x0A, 0x41, 0x03, 0x41, 0x50, 0x50, 0x31,
                                  0x41, 0x42, 0x31, 0x32, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x68, 0x69});
    const uint32_t tag = ze::base::strings::hashCString("NDltTender.DltTender", 0);
    // The tag value and the raw length are both low byte first, unlike the message header. The
    // length's high byte is written as a fixed 0, which is right only while the tender is shorter
    // than 256 bytes.
    expected += bytes({0x43, 0, 0, 0, static_cast<int>(tag & 0xff), static_cast<int>((tag >> 8) & 0xff),
                       static_cast<int>((tag >> 16) & 0xff), static_cast<int>(tag >> 24), 0x00, 0x04, 0, 0,
                       static_cast<int>(tender.size()), 0}) +
                tender;
    EXPECT_EQ(hex(body), hex(expected));

    const Header limited = decode(m_Stream->m_Direct[1]);
    // A limiter text that is not empty adds one argument directly after the text, which makes four
    // instead of three.
    EXPECT_EQ(limited.extended().m_ArgumentCount, 4);
    EXPECT_EQ(limited.extended().getLevel(), kLevelDebug);
    EXPECT_EQ(argumentOf(limited, 1).toString(), "limited 3");
}

TEST_F(DltStreamSink, AnAnnouncementOnCtxt) {
    // With the top bit set the mask is 2147486991 unsigned. Taken as a signed number it is
    // 4294967296 less, the -2147480305 expected below.
    EXPECT_TRUE(m_Sink.registerContext(m_Anchor, 0x80000d0f, "stream\\..*", 77, &m_Tender));
    ASSERT_EQ(m_Stream->m_Direct.size(), 1u);
    const Header header = decode(m_Stream->m_Direct[0]);
    EXPECT_EQ(header.m_Timestamp, 77u);
    // The announcement goes out under its own context id. The id of the context being announced
    // travels as the second argument.
    EXPECT_EQ(header.extended().m_ContextId, "CTXT");
    EXPECT_EQ(header.extended().getLevel(), kLevelInfo);
    // Name, id, mask and pattern, then the tag and the tender that close every record.
    ASSERT_EQ(header.extended().m_ArgumentCount, 6);
    EXPECT_EQ(argumentOf(header, 0).toString(), "stream.sink.context");
    EXPECT_EQ(argumentOf(header, 1).toString(), "AB12");
    EXPECT_EQ(argumentOf(header, 2).toString(), "-2147480305");  // signed 32 bits
    EXPECT_EQ(argumentOf(header, 3).toString(), "stream\\..*");
    EXPECT_EQ(tenderOf(header).pid(), 1234u);
}

TEST_F(DltStreamSink, ProtobufRecordsSplitBeyondTheChunkSize) {
    // 9924 bytes is the largest payload that stays in one record; the second half of the test adds
    // a single byte to cross the limit.
    const std::size_t chunk = 10024 - 100;
    const NFileLog::FileLog whole = payloadOfSize(chunk);
    m_Sink.logMessage(m_Anchor, kLevelDebug, whole, &m_Tender);
    ASSERT_EQ(m_Stream->m_Direct.size(), 1u);
    const Header one = decode(m_Stream->m_Direct[0]);
    ASSERT_EQ(one.extended().m_ArgumentCount, 5);
    EXPECT_EQ(argumentOf(one, 0).toString(), std::to_string(kProtobufMarker));
    EXPECT_EQ(argumentOf(one, 1).toString(),
              std::to_string(static_cast<int32_t>(ze::base::strings::hashString("NFileLog.FileLog", 0))));
    EXPECT_EQ(argumentOf(one, 2).getData(), whole.SerializeAsString());
    const NDltTender::DltTender single = tenderOf(one);
    EXPECT_EQ(single.pid(), 1234u);
    // A record that is complete by itself carries none of the chunk fields, so their presence
    // alone marks a split message.
    EXPECT_FALSE(single.has_chunk_count());
    EXPECT_FALSE(single.has_chunk_index());
    EXPECT_FALSE(single.has_message_id());
    EXPECT_FALSE(single.has_compression());

    // The recording stream keeps adding to this list, so the first record has to go before the
    // next ones are counted.
    m_Stream->m_Direct.clear();
    const NFileLog::FileLog split = payloadOfSize(chunk + 1);
    m_Sink.logMessage(m_Anchor, kLevelDebug, split, &m_Tender);
    ASSERT_EQ(m_Stream->m_Direct.size(), 2u);
    const Header first = decode(m_Stream->m_Direct[0]);
    const Header second = decode(m_Stream->m_Direct[1]);
    // 9925 bytes split into a full chunk of 9924 and a rest of 1: chunks are filled up, not evened
    // out.
    EXPECT_EQ(argumentOf(first, 2).getData().size(), chunk);
    EXPECT_EQ(argumentOf(second, 2).getData().size(), 1u);
    EXPECT_EQ(argumentOf(first, 2).getData() + argumentOf(second, 2).getData(), split.SerializeAsString());
    const NDltTender::DltTender t0 = tenderOf(first);
    const NDltTender::DltTender t1 = tenderOf(second);
    EXPECT_EQ(t0.chunk_count(), 2u);
    EXPECT_EQ(t1.chunk_count(), 2u);
    EXPECT_EQ(t0.chunk_index(), 0u);
    EXPECT_EQ(t1.chunk_index(), 1u);
    // Comparing the ids is not enough, since two unset fields would both read as the default and
    // be equal.
    ASSERT_TRUE(t0.has_message_id());
    EXPECT_EQ(t0.message_id(), t1.message_id());
    EXPECT_EQ(t0.pid(), 1234u);
}

// Zero bytes of payload must still produce a record, or the reader would never learn that the
// message was logged.
TEST_F(DltStreamSink, AnEmptyMessageIsOneChunkWithAnEmptyRaw) {
    m_Sink.logMessage(m_Anchor, kLevelDebug, NFileLog::FileLog(), &m_Tender);
    ASSERT_EQ(m_Stream->m_Direct.size(), 1u);
    const std::string& body = m_Stream->m_Direct[0];
    EXPECT_EQ(static_cast<unsigned char>(body[9]), 5u);  // argument count
    // Marker, type hash, then the raw of length 0.
    EXPECT_EQ(hex(body.substr(18 + 16, 6)), "00 04 00 00 00 00");
}

TEST_F(DltStreamSink, AMessageMissingRequiredFieldsGoesOutAsAWarning) {
    struct Case {
        int level;
        int sent;
    };
    // Lower numbers are more severe. Debug and verbose are raised to warn so that the failure is
    // seen, while error is already more severe and stays as it is.
    for (const Case c : {Case{kLevelDebug, kLevelWarn}, Case{kLevelVerbose, kLevelWarn}, Case{kLevelError, kLevelError}}) {
        m_Stream->m_Direct.clear();
        m_Sink.logMessage(m_Anchor, c.level, NLogTest::Incomplete(), &m_Tender);
        ASSERT_EQ(m_Stream->m_Direct.size(), 1u);
        const Header header = decode(m_Stream->m_Direct[0]);
        EXPECT_EQ(header.extended().getLevel(), c.sent);
        EXPECT_EQ(argumentOf(header, 0).toString(),
                  "Can't serialize message of type \"NLogTest.Incomplete\" because it is missing required fields");
    }
}

TEST_F(DltStreamSink, ATextTooLongForOneMessageIsCutAndMarked) {
    const std::vector<std::string> records = framedRecords([&](DltStreamLogger& sink) {
        // The message length is a 16-bit field, so 70000 characters cannot fit in one message,
        // whose limit is 65535 bytes.
        sink.logText(m_Anchor, std::string(70000, 'x'), "limited", kLevelWarn, 1, &m_Tender);
    });
    ASSERT_EQ(records.size(), 1u);
    const std::string& record = records[0];
    const unsigned length = (static_cast<unsigned char>(record[2]) << 8) | static_cast<unsigned char>(record[3]);
    EXPECT_EQ(length, record.size());
    EXPECT_EQ(record.size(), 65535u);
    // The first four bytes are the record's own header. They are dropped because decode puts its
    // own in front.
    const Header header = decode(record.substr(4));
    const std::string text = argumentOf(header, 0).toString();
    // The mark is 19 characters long: three dots, the eleven of "size error:" and the five digits
    // of the original length. Only the text gives way; the limiter and the tender behind it must
    // arrive whole.
    EXPECT_EQ(text.substr(text.size() - 19), "...size error:70000");
    EXPECT_EQ(argumentOf(header, 1).toString(), "limited");
    EXPECT_EQ(tenderOf(header).pid(), 1234u);
}

TEST_F(DltStreamSink, ChunksOfOneRecordCarryConsecutiveCounters) {
    const std::vector<std::string> records = framedRecords([&](DltStreamLogger& sink) {
        sink.logText(m_Anchor, "before", "", kLevelWarn, 1, &m_Tender);
        // Exactly three full chunks, so with the text before them there are four records, and no
        // empty chunk may follow.
        sink.logMessage(m_Anchor, kLevelDebug, payloadOfSize(3 * 9924), &m_Tender);
    });
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i][0], 0x15);
        // The counter runs per message sent, not per logged message: the text has 0 and the three
        // chunks have 1, 2 and 3.
        EXPECT_EQ(static_cast<unsigned char>(records[i][1]), i);
        const unsigned length =
            (static_cast<unsigned char>(records[i][2]) << 8) | static_cast<unsigned char>(records[i][3]);
        EXPECT_EQ(length, records[i].size());
    }
}

// The files are read back by the real dlt-convert.
TEST_F(DltStreamSink, DltConvertReadsEveryKindOfRecordFromAFile) {
    const std::string path = scratch("stream_sink_all_kinds.dlt");
    NFileLog::FileLog small;
    small.set_name("small");
    small.set_data("0123456789");
    NFileLog::FileLog compressible;
    compressible.set_name("compressible");
    // More than 20000 bytes would need over twenty chunks of 1000. Compressed, they must fit into
    // a single record.
    compressible.set_data(std::string(20000, 'z') + "end");
    // Chunks that dlt-convert still prints whole (it shows about 3300 bytes
    // of a raw argument).
    Context::setLogContainerMaxSize(1100);
    // 2010 bytes at a chunk size of 1000 make chunks of 1000, 1000 and 10.
    const NFileLog::FileLog large = payloadOfSize(2 * 1000 + 10);
    {
        auto queue = boost::make_shared<LogContentQueue>(10);
        // The sink and this stream end with the enclosing block, so nothing still has the file
        // open for writing when dlt-convert reads it.
        LogFileStream file(queue, path, true);
        DltStreamLogger sink(queue);
        for (int level = kLevelFatal; level <= kLevelVerbose; ++level) {
            sink.logText(m_Anchor, "level " + std::to_string(level), "", level, 100, &m_Tender);
        }
        sink.logText(m_Anchor, "with limiter", "limited", kLevelWarn, 101, &m_Tender);
        EXPECT_TRUE(sink.registerContext(m_Anchor, 3343, "stream.*", 102, &m_Tender));
        sink.logMessage(m_Anchor, kLevelDebug, small, &m_Tender);
        sink.logMessage(m_Anchor, kLevelDebug, compressible, &m_Tender);
        sink.logMessage(m_Anchor, kLevelVerbose, large, &m_Tender);
    }
    const std::vector<ze::test::DltLine> lines = ze::test::dltConvert(path, ZE_TEST_BINARY_DIR);
    // Six levels, the limited text and the announcement, the small message, the compressed one,
    // and three chunks: 13 lines. The indexes used below rest on this order.
    ASSERT_EQ(lines.size(), 6u + 2u + 1u + 1u + 3u);
    const char* levels[] = {"fatal", "error", "warn", "info", "debug", "verbose"};
    const uint32_t tag = ze::base::strings::hashCString("NDltTender.DltTender", 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ze::test::DltLine& line = lines[i];
        EXPECT_EQ(line.counter, static_cast<int>(i));
        EXPECT_EQ(line.ecu, "ECU1");
        EXPECT_EQ(line.application, "APP1");
        EXPECT_EQ(line.type, "log");
        EXPECT_TRUE(line.verbose);
        // Every record ends with the tender tag and the tender.
        EXPECT_NE(line.payload.find(" " + std::to_string(tag) + " "), std::string::npos) << line.payload;
        if (i < 6) {
            EXPECT_EQ(line.context, "AB12");
            EXPECT_EQ(line.level, levels[i]);
            EXPECT_EQ(line.argumentCount, 3);
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // blank after the number marks the end of the argument.
            EXPECT_EQ(line.payload.rfind("level " + std::to_string(i + 1) + " ", 0), 0u) << line.payload;
        }
    }
    EXPECT_EQ(lines[6].argumentCount, 4);
    EXPECT_EQ(lines[6].payload.rfind("with limiter limited ", 0), 0u);
    EXPECT_EQ(lines[7].context, "CTXT");
    EXPECT_EQ(lines[7].level, "info");
    EXPECT_EQ(lines[7].argumentCount, 6);
    EXPECT_EQ(lines[7].payload.rfind("stream.sink.context AB12 3343 stream.* ", 0), 0u) << lines[7].payload;

    // Protobuf records: marker, type hash, payload, tag, tender.
    const std::string marker = std::to_string(kProtobufMarker) + " " +
                               std::to_string(static_cast<int32_t>(ze::base::strings::hashString("NFileLog.FileLog", 0)));
    struct Protobuf {
        std::string payload;
        NDltTender::DltTender tender;
    };
    std::vector<Protobuf> records;
    for (std::size_t i = 8; i < lines.size(); ++i) {
        // Reading field by field works because dlt-convert puts blanks between arguments and a raw
        // argument prints as one word without blanks.
        std::istringstream fields(lines[i].payload);
        std::string m, h, raw, t, tender;
        ASSERT_TRUE(fields >> m >> h >> raw >> t >> tender) << lines[i].payload;
        EXPECT_EQ(m + " " + h, marker);
        EXPECT_EQ(lines[i].argumentCount, 5);
        Protobuf record;
        record.payload = ze::test::bytesOfDltHex(raw);
        ASSERT_TRUE(record.tender.ParseFromString(ze::test::bytesOfDltHex(tender)));
        EXPECT_EQ(record.tender.pid(), 1234u);
        records.push_back(record);
    }
    EXPECT_EQ(lines[8].level, "debug");
    EXPECT_EQ(records[0].payload, small.SerializeAsString());
    EXPECT_FALSE(records[0].tender.has_compression());

    // The compressed payload inflates with Python's zlib.
    EXPECT_EQ(records[1].tender.compression(), NDltTender::DltTender::COMPRESSION_ZLIB);
    // The result fits below the chunk size of 1000, which is why this message takes one line and
    // has no chunks to join.
    EXPECT_LT(records[1].payload.size(), 1000u);
    const ze::test::ChildOutcome inflated = ze::test::runProgram(
        {ZE_PYTHON, "-c", "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"},
        records[1].payload, ZE_TEST_BINARY_DIR);
    EXPECT_EQ(inflated.exitStatus, 0) << inflated.err;
    EXPECT_EQ(inflated.out, compressible.SerializeAsString());

    // The large one in three chunks with one message id.
    EXPECT_EQ(lines[10].level, "verbose");
    std::string joined;
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(records[i].tender.chunk_count(), 3u);
        EXPECT_EQ(records[i].tender.chunk_index(), i - 2);
        EXPECT_EQ(records[i].tender.message_id(), records[2].tender.message_id());
        joined += records[i].payload;
    }
    EXPECT_EQ(joined, large.SerializeAsString());
}
