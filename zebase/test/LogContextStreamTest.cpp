/*
 * Checks a stream that collects inserted values into one line and sends it to a log context as a
 * record, either on flush or when the stream goes out of scope. A recorder behind the context
 * keeps the records, so the tests compare what was really sent. Overlong lines are cut and marked
 * with their full length or, in split mode, sent in pieces.
 */
#include "log/LogContextStream.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"
#include "test/LogRecording.h"

using namespace ze::base::log;

namespace {

class LogStream : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        LogHelper::setOutput(0);
    }
    // Looks records up by context name, so the name must match the one given to m_Context.
    std::vector<std::string> texts() const { return m_Recorder->textsOf("t.stream"); }

    ContextStandard m_Context{"t.stream", 0x1f};
};

}  // namespace

TEST_F(LogStream, ALineAtTheLimitIsSentUnchanged) {
    {
        // The inner scope matters: the line is sent when the stream is destroyed, which has to
        // happen before the texts are read.
        LogContextStream line = LogContextStream::debugStream(m_Context);
        line << std::string(1024, 'a').c_str();
    }
    {
        LogContextStream line = LogContextStream::warningStream(m_Context);
        // All insertions join without separators: "n=", 5, 7 and "1/2" become n=571/2.
        line << "n=" << 5;  // chained: appended to the stream
        line << 7;
        line << boost::format("%1%/%2%") % 1 % 2;
    }
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], std::string(1024, 'a'));
    EXPECT_EQ(texts()[1], "n=571/2");
    EXPECT_EQ(m_Recorder->textRecordsOf("t.stream")[1].level, kLevelWarn);
}

TEST_F(LogStream, OverflowIsCountedAndMarked) {
    LogContextStream line(kMaskDebug, kLevelDebug, m_Context, false, 1024);
    line << std::string(1000, 'a').c_str();
    // 1000 held is below 1024, so all 100 are appended and the text grows to 1100. Sending cuts it
    // to 1024, that is 1000 a and 24 b, and the mark gives 1100.
    line << std::string(100, 'b').c_str();  // fits: the text holds fewer than 1024
    line.flush();
    line << std::string(1000, 'a').c_str();
    line << std::string(100, 'b').c_str();
    line << std::string(50, 'c').c_str();  // the text holds 1100: only counted
    // The count includes the 50 that were not stored, hence 1150. A flush also resets text and
    // count, so the next line starts afresh.
    line.flush();
    line << "short";
    line.flush();
    line.flush();  // nothing collected: nothing sent

    const std::string first = std::string(1000, 'a') + std::string(24, 'b');
    ASSERT_EQ(texts().size(), 3u);
    EXPECT_EQ(texts()[0], first + "...size error:1100");
    EXPECT_EQ(texts()[1], first + "...size error:1150");
    EXPECT_EQ(texts()[2], "short");
}

// A std::string is inserted like a C string: whole while the text is below
// the limit, only counted beyond it; a mismatched format becomes a text.
TEST_F(LogStream, StringsAndBadFormatsAreInsertedLikeText) {
    LogContextStream line(kMaskDebug, kLevelDebug, m_Context, false, 10);
    line << std::string("0123456");
    line << std::string("789abc");  // 7 held, below the limit: appended whole
    // 13 are held by now, so these 7 are only counted: 13 + 7 gives the 20 in the mark.
    line << std::string("dropped");
    line.flush();
    {
        LogContextStream formatted = LogContextStream::debugStream(m_Context);
        formatted << boost::format("%1% %2%") % 1;  // one argument too few
    }
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], "0123456789...size error:20");
    // Checks only that the text starts with the prefix, since the rest is the library's own
    // wording.
    EXPECT_EQ(texts()[1].rfind("boost::format error: ", 0), 0u) << texts()[1];
}

TEST_F(LogStream, SplitLinesGoOutInPieces) {
    {
        LogContextStream line(kMaskDebug, kLevelDebug, m_Context, true, 10);
        // 23 characters at a limit of 10 go out as 10, 10 and 3, without a size mark.
        line << "0123456789abcdefghij" << "XYZ";
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"0123456789", "abcdefghij", "XYZ"}));
}

TEST_F(LogStream, TheLimitIsAlsoTheMaximumMessageSize) {
    {
        // The larger limit lets all 1500 be collected, but a record still carries at most 1024 of
        // them.
        LogContextStream line(kMaskDebug, kLevelDebug, m_Context, false, 2000);
        line << std::string(1500, 'x').c_str();
    }
    {
        // A limit of 0 cannot split: the whole line is only marked.
        LogContextStream line(kMaskDebug, kLevelDebug, m_Context, true, 0);
        line << "abc";
    }
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], std::string(1024, 'x') + "...size error:1500");
    EXPECT_EQ(texts()[1], "...size error:3");
}

TEST_F(LogStream, ALevelTheContextDoesNotEnableIsDiscarded) {
    // This mask enables neither debug nor error, so both lines below must leave no record.
    ContextStandard quiet("t.stream.quiet", kQuietMask);
    {
        LogContextStream line = LogContextStream::debugStream(quiet);
        line << "dropped";
    }
    {
        LogContextStream line = LogContextStream::errorStream(quiet);
        line << "also dropped";
    }
    EXPECT_TRUE(m_Recorder->textsOf("t.stream.quiet").empty());
}
