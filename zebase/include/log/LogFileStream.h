#pragma once

// LogFileStream: writes each DLT record to a file, with or without storage
// headers, and flushes the file after every record, so that a record is in
// the file as soon as it was logged, even if the process dies right after.
// The file is replaced when the stream opens it; a file that cannot be
// opened takes nothing (its records are dropped, not queued).
//
// Threads: called only by its content queue, under the queue's mutex.
//
// Example:
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   LogFileStream file(queue, "/var/log/pos.dlt", true);
//   DltStreamLogger sink(queue);   // every record of sink ends in the file

#include <boost/shared_ptr.hpp>

#include <fstream>
#include <string>

#include "log/Context.h"
#include "log/LogContentQueue.h"
#include "log/LogStream.h"

namespace ze::base::log {

class LogFileStream : public LogStream {
public:
    // Opens path (replacing its content) and attaches itself to queue,
    // handing over what waits there.
    LogFileStream(const boost::shared_ptr<LogContentQueue>& queue, const std::string& path, bool withStorageHeader,
                  os::Clock& clock = os::Clock::current());
    ~LogFileStream() override;

    bool isConnected() override { return true; }
    void write(const char* data, int length) override;
    int getQueuedCount() override;
    void flushQueue() override;

    bool isOpen() const { return m_File.is_open(); }

private:
    ContextStandard m_Log;
    boost::shared_ptr<LogContentQueue> m_Queue;
    std::ofstream m_File;
    bool m_WithStorageHeader;
};

}  // namespace ze::base::log
