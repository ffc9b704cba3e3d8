#pragma once

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <google/protobuf/message_lite.h>

#include <mutex>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/Levels.h"
#include "log/LogHelper.h"

namespace ze::base::log::test {

// A recorder that also keeps the bytes of every protobuf record.
class MessageRecorder : public RecordingLogger {
public:
    struct Message {
        std::string context;
        std::string typeName;
        std::string bytes;
        int level;
    };

    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite& message,
                    NDltTender::DltTender* tender) override {
        RecordingLogger::logMessage(context, level, message, tender);
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_Messages.push_back({context->m_Name, message.GetTypeName(), message.SerializeAsString(), level});
    }

    // The messages of one context, in order.
    std::vector<Message> messagesOf(const std::string& context) const {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        std::vector<Message> out;
        for (const Message& m : m_Messages) {
            if (m.context == context) {
                out.push_back(m);
            }
        }
        return out;
    }

    // The protobuf records of one context parsed as T, in order; each must be
    // a T logged at `level`.
    template <class T>
    std::vector<T> parsedOf(const std::string& context, int level = kLevelDebug) const {
        std::vector<T> out;
        for (const Message& m : messagesOf(context)) {
            EXPECT_EQ(m.typeName, T().GetTypeName());
            EXPECT_EQ(m.level, level);
            T parsed;
            EXPECT_TRUE(parsed.ParseFromString(m.bytes));
            out.push_back(parsed);
        }
        return out;
    }

    // How many text records of that context and level carry exactly text.
    int count(const std::string& context, int level, const std::string& text) const {
        int n = 0;
        for (const Record& r : textRecordsOf(context)) {
            if (r.level == level && r.text == text) {
                ++n;
            }
        }
        return n;
    }
    int count(const std::string& context, int level) const {
        int n = 0;
        for (const Record& r : textRecordsOf(context)) {
            if (r.level == level) {
                ++n;
            }
        }
        return n;
    }

private:
    mutable std::mutex m_MessageMutex;
    std::vector<Message> m_Messages;
};

// Installs a registry without level rules and a fresh recorder as the
// message logger for the lifetime of a test.
class RecordedLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Context::getContextLogging()) {
            Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
        }
        Context::getContextLogging()->clearEnableValues();
        m_Recorder = boost::make_shared<MessageRecorder>();
        LogHelper::setMessageLogger(m_Recorder);
        LogHelper::setOutput(kDefaultMask);
    }
    void TearDown() override { Context::setEnableValues(""); }

    boost::shared_ptr<MessageRecorder> m_Recorder;
};

}  // namespace ze::base::log::test
