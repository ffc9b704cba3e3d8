#pragma once

// RecordingLogStream: a log stream that keeps every message it is given,
// telling direct writes from those the content queue hands over, and
// connects only when the test says so.
//
// Threads: one test thread (the content queue serialises its calls).
//
// Example:
//   auto stream = boost::make_shared<ze::test::RecordingLogStream>();
//   DltStreamLogger sink(stream);
//   sink.logText(anchor, "hi", "", kLevelInfo, 10, &tender);
//   stream->m_Direct[0];   // the record's body

#include <string>
#include <vector>

#include "log/ILogStream.h"

namespace ze::test {

class RecordingLogStream : public ze::base::log::ILogStream {
public:
    bool isConnected() override { return m_Connected; }
    void write(const char* data, int length) override { m_Direct.emplace_back(data, length); }
    void writeQueued(const char* data, int length) override { m_Queued.emplace_back(data, length); }
    int getQueuedCount() override { return 0; }
    void flushQueue() override {}

    bool m_Connected = true;
    std::vector<std::string> m_Direct;
    std::vector<std::string> m_Queued;
};

}  // namespace ze::test
