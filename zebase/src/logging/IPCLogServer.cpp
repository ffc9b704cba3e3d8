/*
 * Receives log records sent as IPC requests and puts their bytes into the content queue. The base
 * class recognises and decodes a request, then hands the payload to onLogMessage, which the
 * derived server implements.
 */
#include "logging/IPCLogServer.h"

#include "ipc/IPCDecoder.h"
#include "log/LogContentQueue.h"
#include "logging/LogMessageInterface.h"

namespace ze::base::log {

IPCLogServerBase::IPCLogServerBase()
    : ipc::IPCStreamServer(&LogMessageInterface::instance(), typeid(IPCLogServerBase)) {}

IPCLogServerBase::~IPCLogServerBase() = default;

bool IPCLogServerBase::handleRequest(uint32_t /*clientId*/, ipc::IPCDecoder& decoder) {
    if (!decoder.isRequest(LogMessageInterface::instance().m_LogMessage)) {
        return false;
    }
    std::vector<char> bytes;
    // An unreadable payload is refused here, before anything reaches the queue.
    if (!decoder.readBytes(bytes)) {
        return false;
    }
    onLogMessage(bytes);
    return true;
}

bool IPCLogServerBase::onClientAttached(uint32_t /*clientId*/, ipc::IPCDecoder& /*decoder*/) { return false; }

IPCLogServer::IPCLogServer(const boost::shared_ptr<LogContentQueue>& queue) : m_Queue(queue) {}

// Stops before the base destructor runs, while onLogMessage and the queue pointer still exist.
IPCLogServer::~IPCLogServer() { stop(); }

void IPCLogServer::onLogMessage(const std::vector<char>& bytes) {
    if (m_Queue) {
        m_Queue->write(bytes.data(), static_cast<int>(bytes.size()));
    }
}

}  // namespace ze::base::log
