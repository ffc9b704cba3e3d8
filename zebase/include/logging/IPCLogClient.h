#pragma once

// IPCLogClient: a log stream that sends each DLT record of this process as
// one IPC request "LogMessage" to an IPC log server in another process
// (LogMessageInterface). While the connection is down, records wait in the
// content queue; at each connection the queue hands its backlog over, after
// its "Queue saved" line, its requests sent in batches (the adapter bounds
// the writes it holds, not their bytes). Answers, events and attach results
// are ignored.
//
// Threads: records come from the content queue under its mutex, which also
// guards the session counter; the connection events and answers arrive on
// the client adapter's thread.
//
// Example:
//   auto client = boost::make_shared<IPCLogClient>(queue);
//   auto adapter = os::SocketClientAdapter::create(typeid(Logger), "127.0.0.1", port);
//   auto channel = boost::make_shared<os::SocketStreamClient>(adapter, client.get());
//   client->setStreamSender(channel);
//   adapter->start();

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

#include "ipc/IPCClient.h"
#include "log/LogStream.h"
#include "logging/RecordBatch.h"

namespace ze::base::log {

class LogContentQueue;

class IPCLogClientBase : public ipc::IPCStreamClient {
public:
    IPCLogClientBase();
    ~IPCLogClientBase() override;

    // Sends one "LogMessage" with the next session number (from 1) and
    // answers that number. A request the transport cannot take is gone.
    uint32_t requestLogMessage(const char* data, int length);
    // The same request appended to frames, to be sent later; false (nothing
    // appended, no session taken) when it cannot be encoded.
    bool encodeLogMessage(const char* data, int length, std::vector<char>& frames);

    virtual void onLogMessageEmptyResponse(uint32_t session, ipc::IPCDecoder& decoder);
    virtual void onLogMessageResponse(uint32_t session, ipc::IPCDecoder& decoder);

    void onEvent(ipc::IPCDecoder& decoder) override;
    void onResponse(ipc::IPCDecoder& decoder) override;
    void onAttached(ipc::IPCDecoder& decoder) override;
    void onAttachError(ipc::IPCDecoder& decoder) override;
    void onEmptyResponse(ipc::IPCDecoder& decoder) override;

private:
    uint32_t m_Session = 0;
};

class IPCLogClient : public IPCLogClientBase, public LogStream {
public:
    // Attaches itself to the queue; detaches again when destroyed.
    explicit IPCLogClient(const boost::shared_ptr<LogContentQueue>& queue, os::Clock& clock = os::Clock::current());
    // Stops the transport first: no connection event reaches a client that
    // is going.
    ~IPCLogClient() override;

    // Connected, then the queue's backlog.
    void onConnected() override;

    bool isConnected() const override { return IPCLogClientBase::isConnected(); }
    bool isConnected() override { return IPCLogClientBase::isConnected(); }
    int getQueuedCount() override;
    // The queue's hand-over, then the last batch.
    void flushQueue() override;
    // After what a hand-over left in the batch.
    void write(const char* data, int length) override;
    // Into the batch.
    void writeQueued(const char* data, int length) override;

private:
    void flushBatch();

    boost::shared_ptr<LogContentQueue> m_Queue;
    RecordBatch m_Batch;
};

}  // namespace ze::base::log
