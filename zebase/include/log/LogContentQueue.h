#pragma once

// LogContentQueue: stands between the DLT stream sink and its medium. While
// the attached stream is connected every message goes straight to it;
// otherwise the queue keeps the newest `capacity` messages, counts the ones
// it drops, and hands the backlog over when the stream asks (flushQueue),
// after a line "Queue saved:<kept> lost:<dropped>".
//
// Threads: any thread may write; one recursive mutex guards the stream
// pointer, the backlog and the lost count, and every call into the stream is
// made under it, so a stream's own state needs no lock. Lock order: the
// logging lock, then this mutex, then whatever the stream takes.
//
// Example:
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   DltStreamLogger sink(queue);          // records go into the queue
//   LogFileStream file(queue, "/var/log/pos.dlt", true);   // and on to a file

#include <pthread.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <string>

#include "log/Context.h"
#include "log/ILogStream.h"
#include "os/Mutex.h"

namespace ze::base::log {

class LogContentQueue : public ILogStream {
public:
    // A capacity of 0 keeps nothing: every message that cannot go out at
    // once is counted as lost.
    explicit LogContentQueue(uint32_t capacity);
    ~LogContentQueue() override;

    bool isConnected() override { return true; }
    // To the stream when one is attached and connected and no backlog waits
    // for it, else into the backlog (dropping and counting the oldest when
    // full), so that nothing overtakes the backlog of a stream that has
    // connected and not yet asked for it.
    void write(const char* data, int length) override;
    int getQueuedCount() override;
    // Logs the summary line at DEBUG, then drains.
    void flushQueue() override;
    // The attached stream's writeQueued; kept in the backlog while none is
    // attached.
    void writeQueued(const char* data, int length) override;
    // Hands every waiting message to the attached stream, oldest first, and
    // resets the lost count. A stream must be attached (fatal assertion).
    virtual void drain();

    // The stream fed from now on (not owned), or none.
    void setStream(ILogStream* stream);
    // Detaches stream if it is the one attached.
    void detachStream(ILogStream* stream);
    // For a stream that is connected from the start: flushQueue when
    // messages wait or were lost, so that the backlog goes ahead of what
    // follows.
    void handOverBacklog();

    // Messages dropped since the last hand-over.
    uint32_t getLostCount() const;

private:
    void keep(const char* data, int length);

    ContextStandard m_Log;
    ILogStream* m_LogStream = nullptr;
    std::deque<std::string> m_Records;
    const uint32_t m_Capacity;
    uint32_t m_Lost = 0;
    // Set while flushQueue logs its summary line, which passes the backlog.
    bool m_Flushing = false;
    pthread_t m_FlushingThread{};
    mutable os::Mutex m_Mutex;
};

}  // namespace ze::base::log
