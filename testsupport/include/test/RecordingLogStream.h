#pragma once

// RecordingLogStream: a log stream that keeps every message it is given,
// telling direct writes from those the content queue hands over, and
// connects only when the test says so. RecordsOnlySink: a DLT stream sink
// that leaves the context announcements out.
//
// Threads: one test thread (the content queue serialises its calls).
//
// Example:
//   auto stream = boost::make_shared<ze::test::RecordingLogStream>();
//   DltStreamLogger sink(stream);
//   sink.logText(anchor, "hi", "", kLevelInfo, 10, &tender);
//   stream->m_Direct[0];   // the record's body

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "log/DltStreamLogger.h"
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

// A DLT stream sink without the context announcements: those come whenever
// some thread resolves a context of its own (an adapter's, say), and would
// make counts of what a queue holds depend on them.
class RecordsOnlySink : public ze::base::log::DltStreamLogger {
public:
    using DltStreamLogger::DltStreamLogger;
    bool registerContext(const boost::shared_ptr<ze::base::log::Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        return true;
    }
};

}  // namespace ze::test
