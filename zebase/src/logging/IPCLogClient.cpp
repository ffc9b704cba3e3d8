/*
 * Sends log records as IPC requests over a stream connection, singly through write or gathered in
 * a batch through writeQueued. Both ways encode their frames with encodeLogMessage and so draw on
 * one session counter. Connecting makes the client ask the queue for its backlog and then send
 * whatever is left in the batch.
 */
#include "logging/IPCLogClient.h"

#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "log/LogContentQueue.h"
#include "logging/LogMessageInterface.h"

namespace ze::base::log {

IPCLogClientBase::IPCLogClientBase() : ipc::IPCStreamClient(typeid(IPCLogClientBase)) {}

IPCLogClientBase::~IPCLogClientBase() = default;

// Returns the session of the last encoded frame, whether or not it could be sent; when encoding
// fails that is still the number of the record before.
uint32_t IPCLogClientBase::requestLogMessage(const char* data, int length) {
    std::vector<char> frame;
    if (encodeLogMessage(data, length, frame)) {
        (void)sendRaw(frame.data(), frame.size());
    }
    return m_Session;
}

bool IPCLogClientBase::encodeLogMessage(const char* data, int length, std::vector<char>& frames) {
    // The frame carries the next number, but m_Session advances only after encoding succeeds, so a
    // failed record uses up none: from 7, success leaves 8 and failure leaves 7.
    ipc::IPCEncoder encoder(LogMessageInterface::instance().m_LogMessage, m_Session + 1);
    // A negative length becomes an empty payload; cast directly, -1 would turn into a huge size.
    encoder.addBytes(data, length > 0 ? static_cast<size_t>(length) : 0);
    if (!encoder.encode(frames)) {
        return false;
    }
    ++m_Session;
    return true;
}

void IPCLogClientBase::onLogMessageEmptyResponse(uint32_t /*session*/, ipc::IPCDecoder& /*decoder*/) {}

void IPCLogClientBase::onLogMessageResponse(uint32_t /*session*/, ipc::IPCDecoder& /*decoder*/) {}

void IPCLogClientBase::onEvent(ipc::IPCDecoder& /*decoder*/) {}

void IPCLogClientBase::onResponse(ipc::IPCDecoder& decoder) {
    if (decoder.isRequest(LogMessageInterface::instance().m_LogMessage)) {
        onLogMessageResponse(decoder.getPacket().session(), decoder);
    }
}

void IPCLogClientBase::onAttached(ipc::IPCDecoder& /*decoder*/) {}

void IPCLogClientBase::onAttachError(ipc::IPCDecoder& /*decoder*/) {}

void IPCLogClientBase::onEmptyResponse(ipc::IPCDecoder& decoder) {
    if (decoder.isRequest(LogMessageInterface::instance().m_LogMessage)) {
        onLogMessageEmptyResponse(decoder.getPacket().session(), decoder);
    }
}

IPCLogClient::IPCLogClient(const boost::shared_ptr<LogContentQueue>& queue, os::Clock& clock)
    : LogStream(clock), m_Queue(queue) {
    if (m_Queue) {
        m_Queue->setStream(this);
    }
}

IPCLogClient::~IPCLogClient() {
    // The transport's thread may be handing the backlog over, which needs
    // this stream attached: it ends before the stream leaves the queue.
    stop();
    if (m_Queue) {
        m_Queue->detachStream(this);
    }
}

void IPCLogClient::onConnected() {
    IPCLogClientBase::onConnected();
    flushQueue();
}

int IPCLogClient::getQueuedCount() { return m_Queue ? m_Queue->getQueuedCount() : 0; }

void IPCLogClient::flushBatch() {
    (void)m_Batch.flush([this](const char* d, std::size_t n) { return sendRaw(d, n); });
}

void IPCLogClient::flushQueue() {
    if (m_Queue) {
        m_Queue->flushQueue();
    }
    flushBatch();
}

void IPCLogClient::write(const char* data, int length) {
    // Batched frames were encoded earlier and carry lower session numbers, so they have to leave
    // before this one.
    flushBatch();
    (void)requestLogMessage(data, length);
}

void IPCLogClient::writeQueued(const char* data, int length) {
    std::vector<char> frame;
    if (encodeLogMessage(data, length, frame)) {
        (void)m_Batch.add(frame.data(), frame.size(), [this](const char* d, std::size_t n) { return sendRaw(d, n); });
    }
}

}  // namespace ze::base::log
