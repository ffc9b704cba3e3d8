// File transfer through the log: chunking, numbering, ids and the closed
// stream, checked on the records a capturing sink receives.
#include "log/ContextFileStream.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <set>
#include <string>
#include <vector>

#include "log/Context.h"
#include "log/LogHelper.h"
#include "test/LogRecording.h"
#include "log/FileLog.pb.h"

using namespace ze::base::log;

namespace {

const char* const kName = "t.filestream";

// Test data in which a lost or swapped chunk shows: a byte differs from the one 9000 places
// earlier by 217 modulo 256 (9000 * 31 + 1), so neighbouring chunks are not alike.
std::string patternBytes(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>((i * 31 + i / 9000) & 0xFF));
    }
    return bytes;
}

class FileStreamTest : public ze::test::RecordedLogTest {
protected:
    // Reads from whatever recorder m_Recorder points to now, so a test that swaps the recorder
    // starts again from zero chunks.
    std::vector<NFileLog::FileLog> chunks() const { return m_Recorder->parsedOf<NFileLog::FileLog>(kName); }

    // The default mask has debug on, which a stream needs in order to open; tests switch it off
    // with setMask.
    ContextStandard m_Log{kName};
};

}  // namespace

// A chunk goes out as soon as 9000 bytes are filled, and closing sends what is left. A file of
// exactly 9000 bytes therefore ends with an empty chunk, while one of 8999 goes out as a single
// record without numbering.
TEST_F(FileStreamTest, ChunksOf9000BytesNumberedAndEndedByChunkZero) {
    const struct {
        size_t size;
        std::vector<size_t> chunkSizes;  // the data of each record
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {100, {100}},
        {8999, {8999}},
        {9000, {9000, 0}},
        {9001, {9000, 1}},
        {20000, {9000, 9000, 2000}},
        {20001, {9000, 9000, 2001}},
        {27000, {9000, 9000, 9000, 0}},
    };
    std::set<uint32_t> fileIds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A fresh recorder for each size keeps the counts below free of earlier cases.
        m_Recorder = boost::make_shared<ze::test::RecordingLogger>();
        LogHelper::setMessageLogger(m_Recorder);
        const std::string bytes = patternBytes(c.size);
        {
            ContextFileStream stream(m_Log, "state.bin", "application/octet-stream");
            ASSERT_TRUE(stream.isOpen());
            stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            stream.flush();  // sends nothing
            // While the stream is open, all chunks but the last have arrived: for 20000 bytes two
            // of three, for up to 8999 bytes none.
            EXPECT_EQ(chunks().size(), c.chunkSizes.size() - 1);
        }  // the destructor sends the last chunk

        const std::vector<NFileLog::FileLog> got = chunks();
        ASSERT_EQ(got.size(), c.chunkSizes.size());
        std::string joined;
        const bool chunked = c.size >= ContextFileStream::kChunkSize;
        for (size_t i = 0; i < got.size(); ++i) {
            const NFileLog::FileLog& chunk = got[i];
            EXPECT_EQ(chunk.name(), "state.bin");
            EXPECT_EQ(chunk.type(), "application/octet-stream");
            EXPECT_EQ(chunk.data().size(), c.chunkSizes[i]);
            EXPECT_EQ(chunk.has_data(), c.size > 0);  // an empty last chunk of a long file still has the field
            EXPECT_EQ(chunk.has_chunk(), chunked);
            EXPECT_EQ(chunk.has_file_id(), chunked);
            if (chunked) {
                // Counting starts at 1 and the last chunk carries 0: 20000 bytes give 1, 2, 0.
                const uint32_t expectedNumber = i + 1 < got.size() ? static_cast<uint32_t>(i + 1) : 0;
                EXPECT_EQ(chunk.chunk(), expectedNumber);
                EXPECT_EQ(chunk.file_id(), got[0].file_id());
            }
            joined += chunk.data();
        }
        EXPECT_EQ(joined, bytes);
        if (chunked) {
            fileIds.insert(got[0].file_id());
        }
    }
    // The five are the sizes from 9000 up; the shorter files carry no id.
    EXPECT_EQ(fileIds.size(), 5u);  // each long file drew its own id
}

TEST_F(FileStreamTest, OpeningTheNextFileDeliversTheLastChunkOfTheFirst) {
    ContextFileStream stream(m_Log);
    stream << "ignored while closed";
    EXPECT_TRUE(chunks().empty());

    ASSERT_TRUE(stream.open("first", "text/plain"));
    stream << "one";
    // Opening while a file is still open closes that one first, so "one" is delivered under the
    // name "first".
    ASSERT_TRUE(stream.open("second", "text/plain"));
    ASSERT_EQ(chunks().size(), 1u);
    EXPECT_EQ(chunks()[0].name(), "first");
    EXPECT_EQ(chunks()[0].data(), "one");

    stream << "two";
    stream.close();
    stream.close();  // closed already: nothing more
    stream << "dropped";
    const std::vector<NFileLog::FileLog> got = chunks();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name(), "second");
    EXPECT_EQ(got[1].data(), "two");
    // Writing to the closed stream drops the text without setting an error state.
    EXPECT_TRUE(stream.good());
}

TEST_F(FileStreamTest, WithDebugDisabledNothingIsSent) {
    // Without the debug bit open() reports failure, and the writes and the close that follow must
    // still be harmless.
    m_Log.setMask(kMaskError | kMaskWarn);
    ContextFileStream stream(m_Log, "state.bin", "application/octet-stream");
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.open("state.bin", "application/octet-stream"));
    const std::string bytes = patternBytes(20001);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    EXPECT_TRUE(chunks().empty());
    EXPECT_TRUE(m_Recorder->records().empty() || m_Recorder->messagesOf(kName).empty());
}

// Switched off while a file is open, the rest is dropped by the level test:
// the receiver sees an incomplete file, which it recognises by the missing
// chunk 0.
TEST_F(FileStreamTest, DebugSwitchedOffMidFileDropsTheRest) {
    ContextFileStream stream(m_Log, "state.bin", "application/octet-stream");
    const std::string bytes = patternBytes(20000);
    // The first 10000 bytes send chunk 1 with 9000 and leave 1000 buffered. After the mask
    // changes, neither chunk 2 nor the closing chunk 0 gets through.
    stream.write(bytes.data(), 10000);
    m_Log.setMask(kMaskError);
    stream.write(bytes.data() + 10000, 10000);
    stream.close();
    const std::vector<NFileLog::FileLog> got = chunks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].chunk(), 1u);
}
