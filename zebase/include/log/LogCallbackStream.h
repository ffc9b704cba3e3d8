#pragma once

// LogCallbackStream: hands each DLT record (without storage header) to a
// plain function of the host, one call per record with the record's bytes.
//
// Threads: called only by its content queue, under the queue's mutex, so the
// callback runs on the logging thread and never twice at once; a callback
// that logs itself re-enters the queue on the same thread.
//
// Example:
//   void onRecord(const char* data, int length) { fwrite(data, 1, length, out); }
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   LogCallbackStream callback(queue, &onRecord);
//   DltStreamLogger sink(queue);

#include <boost/shared_ptr.hpp>

#include "log/Context.h"
#include "log/LogContentQueue.h"
#include "log/LogStream.h"

namespace ze::base::log {

// One record: its bytes and their number.
using LogCallback = void (*)(const char* data, int length);

class LogCallbackStream : public LogStream {
public:
    // Attaches itself to queue, handing over what waits there. A null
    // callback takes records and drops them.
    LogCallbackStream(const boost::shared_ptr<LogContentQueue>& queue, LogCallback callback,
                      os::Clock& clock = os::Clock::current());
    ~LogCallbackStream() override;

    bool isConnected() override { return true; }
    void write(const char* data, int length) override;
    int getQueuedCount() override;
    void flushQueue() override;

private:
    ContextStandard m_Log;
    boost::shared_ptr<LogContentQueue> m_Queue;
    LogCallback m_Callback;
};

}  // namespace ze::base::log
