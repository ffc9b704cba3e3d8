#pragma once

// LogSocketClient: a log stream over a TCP client adapter. While the
// adapter is connected each DLT record goes out on it at once; while it is
// not, records wait in the content queue, and at each connection the queue
// hands its backlog over (after its "Queue saved" line). The adapter
// reconnects by itself after a loss.
//
// The adapter bounds the writes it has accepted and not yet sent: a
// backlog goes out in batches of many records, and a record it refuses
// because the peer does not keep up (or the connection just ended) is
// dropped and counted; the count is logged when the connection comes or
// goes. Memory stays bounded however slow the peer.
//
// Threads: records come from the content queue under its mutex; the
// connection events from the adapter's thread. The stream stops its adapter
// when destroyed, so no event reaches it afterwards.
//
// Example:
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   auto adapter = os::SocketClientAdapter::create(typeid(Logger), "127.0.0.1", 3490);
//   auto stream = boost::make_shared<LogSocketClient>(queue, adapter, false);
//   LogHelper::setMessageLogger(boost::make_shared<DltStreamLogger>(queue));
//   adapter->start();

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "log/Context.h"
#include "log/LogContentQueue.h"
#include "log/LogStream.h"
#include "logging/RecordBatch.h"
#include "os/SocketClientAdapter.h"

namespace ze::base::log {

class LogSocketClient : public LogStream, public os::SocketClient {
public:
    // Attaches itself to the queue and listens to the adapter (not started
    // here).
    LogSocketClient(const boost::shared_ptr<LogContentQueue>& queue,
                    const boost::shared_ptr<os::SocketClientAdapter>& adapter, bool withStorageHeader,
                    os::Clock& clock = os::Clock::current());
    ~LogSocketClient() override;

    bool isConnected() override { return m_Connected.load(); }
    // After what a hand-over left in the batch.
    void write(const char* data, int length) override;
    int getQueuedCount() override;
    // The queue's hand-over, then the last batch.
    void flushQueue() override;
    // Into the batch.
    void writeQueued(const char* data, int length) override;

    void onReceive(const char* data, std::size_t length) override;
    void onConnected() override;
    void onDisconnected() override;

    // Records the adapter refused since the last report.
    uint32_t getDroppedCount() const { return m_Dropped.load(); }

private:
    void reportDropped();
    bool send(const char* data, std::size_t size);
    void flushBatch();

    ContextStandard m_Log;
    boost::shared_ptr<LogContentQueue> m_Queue;
    std::atomic<bool> m_Connected{false};
    const bool m_WithStorageHeader;
    std::atomic<uint32_t> m_Dropped{0};
    RecordBatch m_Batch;
};

}  // namespace ze::base::log
