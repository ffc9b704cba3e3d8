#pragma once

// Recording what the logging layer produces, for tests: RecordingLogger is
// a message logger that keeps every record; LogRecording installs one as the
// current sink for its lifetime; RecordedLogTest is the fixture form.
//
// A LogRecording installs a context registry when none is installed,
// removes every level rule, turns standard-output echo to its default, and
// lets a throwaway sink take what the start-up queue kept, so that the
// recorder holds only what the test itself logged. Its end removes the
// level rules the test set.
//
// Threads: the recorder may be called from any thread; the queries copy
// under its lock.
//
// Example:
//   class Parser : public ze::test::RecordedLogTest {};
//   TEST_F(Parser, ReportsBadInput) {
//       ...
//       EXPECT_EQ(m_Recorder->textsOf("ze::x::Parser"), std::vector<std::string>{"bad input"});
//   }

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/IContextLogging.h"
#include "log/IMessageLogger.h"
#include "log/Levels.h"

namespace ze::test {

class RecordingLogger : public ze::base::log::IMessageLogger {
public:
    enum Kind { Application, Registration, Text, Message, Binary };
    struct Record {
        Kind kind;
        std::string name;
        std::string id;
        std::string text;      // text, description, or type name
        std::string argument;  // limiter description
        int level = 0;
        uint32_t flags = 0;
        uint32_t typeHash = 0;
    };
    // A protobuf record with its bytes.
    struct MessageRecord {
        std::string context;
        std::string typeName;
        std::string bytes;
        int level;
    };

    void registerApplication(const boost::shared_ptr<ze::base::log::Anchor>& context, int level,
                             int traceStatus) override;
    bool registerContext(const boost::shared_ptr<ze::base::log::Anchor>& context, uint32_t flags,
                         const std::string& description, uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logText(const boost::shared_ptr<ze::base::log::Anchor>& context, const std::string& text,
                 const std::string& argument, int level, uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logMessage(const boost::shared_ptr<ze::base::log::Anchor>& context, int level,
                    const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) override;
    void logBinary(const boost::shared_ptr<ze::base::log::Anchor>& context, uint32_t typeHash,
                   const std::string& bytes, int level, uint32_t timestamp, NDltTender::DltTender* tender) override;

    std::vector<Record> records() const;
    // The texts received from one context, in order.
    std::vector<std::string> textsOf(const std::string& name) const;
    std::vector<Record> textRecordsOf(const std::string& name) const;
    // The protobuf records of one context, in order.
    std::vector<MessageRecord> messagesOf(const std::string& context) const;
    // The protobuf records of one context parsed as T, in order; each must be
    // a T logged at `level`.
    template <class T>
    std::vector<T> parsedOf(const std::string& context, int level = ze::base::log::kLevelDebug) const {
        std::vector<T> out;
        for (const MessageRecord& m : messagesOf(context)) {
            EXPECT_EQ(m.typeName, T().GetTypeName());
            EXPECT_EQ(m.level, level);
            T parsed;
            EXPECT_TRUE(parsed.ParseFromString(m.bytes));
            out.push_back(parsed);
        }
        return out;
    }
    // How many text records of that context and level carry exactly text.
    int count(const std::string& context, int level, const std::string& text) const;
    int count(const std::string& context, int level) const;
    // How many of them begin with prefix.
    int countStartingWith(const std::string& context, int level, const std::string& prefix) const;
    // What registerContext answers (true at first).
    void setAccept(bool accept);

private:
    void add(const Record& record);

    mutable std::mutex m_Mutex;
    std::vector<Record> m_Records;
    std::vector<MessageRecord> m_Messages;
    bool m_Accept = true;
};

class LogRecording {
public:
    LogRecording();
    ~LogRecording();
    LogRecording(const LogRecording&) = delete;
    LogRecording& operator=(const LogRecording&) = delete;

    const boost::shared_ptr<RecordingLogger>& recorder() const { return m_Recorder; }
    const boost::shared_ptr<ze::base::log::IContextLogging>& registry() const { return m_Registry; }

private:
    boost::shared_ptr<ze::base::log::IContextLogging> m_Registry;
    boost::shared_ptr<RecordingLogger> m_Recorder;
};

class RecordedLogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<LogRecording> m_Recording;
    boost::shared_ptr<RecordingLogger> m_Recorder;
    boost::shared_ptr<ze::base::log::IContextLogging> m_Registry;
};

}  // namespace ze::test
