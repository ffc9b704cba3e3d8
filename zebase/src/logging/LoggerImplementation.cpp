/*
 * Owns the log queue, the current sink and the IPC transports, and wires them together. The
 * constructor applies the process-wide logging settings and then creates the queue. For a stream
 * sink, the add functions attach a stream to the queue, start its adapter where it has one, and
 * publish a message logger built on that queue. Daemon and caller-supplied loggers are published
 * directly, without the queue. Publishing also applies the context rules, and finish does this
 * when nothing was published.
 */
#include "logging/LoggerImplementation.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <limits>

#include "log/ContextImplementation.h"
#include "log/DltDaemonLogger.h"
#include "log/DltLibraryLogger.h"
#include "log/DltStreamLogger.h"
#include "log/GlobalContextLogging.h"
#include "logging/IPCLogClient.h"
#include "logging/IPCLogServer.h"
#include "log/LogBag.h"
#include "log/LogContentQueue.h"
#include "log/LogFileStream.h"
#include "log/LogHelper.h"
#include "logging/LogSocketClient.h"
#include "logging/LogSocketServer.h"
#include "logging/Logger.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "os/SocketStreamServer.h"
#include "strings/Hash.h"

namespace ze::base::log {

namespace {

// The IPC servers' queue limit.
constexpr int kIpcServerQueueLimit = 100;
// Beyond the content queue's capacity, what a log client may have waiting.
constexpr uint32_t kServerQueueMargin = 1000;

}  // namespace

LoggerImplementation::LoggerImplementation(const std::string& application, const std::string& description,
                                           const std::string& ecu, const std::vector<std::string>& contexts,
                                           uint32_t output, uint16_t containerSize, uint32_t buffer,
                                           bool logContextHash, bool enableExternal)
    : m_Log(typeid(Logger)),
      m_Application(application),
      m_Description(description),
      m_Contexts(contexts),
      m_Buffer(buffer),
      m_LogContextHash(logContextHash) {
    Context::setLogContainerMaxSize(containerSize);
    // A registry that is already installed, for instance by the host program, is kept.
    if (!Context::getContextLogging()) {
        Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    }
    LogBag::setEcuId(ecu);
    LogBag::setApplicationId(application);
    LogBag::setHashSeed(strings::hashCString(application.c_str(), 0));
    LogHelper::setOutput(output);
    DltLibraryLogger::setExternalConfiguration(enableExternal);
    m_Queue = boost::make_shared<LogContentQueue>(buffer);
}

LoggerImplementation::~LoggerImplementation() {
    Context::resetContextLogging();
    // Gives up only this object's reference. The streams hold their own and still need the queue
    // to detach themselves when they go below.
    m_Queue.reset();
    // Each stream stops its adapter before it goes.
    m_Stream.reset();
    m_MessageLogger.reset();
    // Each channel is let go after the client or server that uses it, because their destructors
    // still call stop.
    m_IpcClientChannel.reset();
    m_IpcServer.reset();
    m_IpcServerChannel.reset();
}

bool LoggerImplementation::portUsable(uint16_t port, const char* target) {
    // Port 0 is what an unreadable number in the configuration becomes; a
    // server would listen on whatever port the system picks and a client
    // would never connect, so it is refused rather than taken silently.
    if (port == 0) {
        m_Log.error("%s: no port given (0), no sink created", target);
        return false;
    }
    return true;
}

void LoggerImplementation::setStream(const boost::shared_ptr<ILogStream>& stream) {
    // The previous stream leaves the queue (and stops its adapter) as it goes.
    boost::shared_ptr<ILogStream> previous = m_Stream;
    // The new stream attached itself to the queue in its constructor, so for a moment both exist.
    // The old one then detaches by passing its own pointer, which tells it apart from its
    // successor.
    m_Stream = stream;
    previous.reset();
}

bool LoggerImplementation::publishStream() {
    m_MessageLogger = boost::make_shared<DltStreamLogger>(m_Queue);
    publish();
    // True whenever this line is reached, since make_shared throws rather than returning null. It
    // says that a logger was published, not that the sink is connected.
    return static_cast<bool>(m_MessageLogger);
}

void LoggerImplementation::publish() {
    LogHelper::setMessageLogger(m_MessageLogger);
    finishStep();
}

// Runs on every publish, so the context rules are applied again for each new sink. The flag only
// keeps finish from repeating them.
void LoggerImplementation::finishStep() {
    LogBag::applyContextDefinitions(m_Contexts);
    ContextImplementation::setLogContextHash(m_LogContextHash);
    m_Finished = true;
}

bool LoggerImplementation::addServer(uint16_t port, bool storageHeader) {
    if (!portUsable(port, "server")) {
        return false;
    }
    // Leaves room for the margin within an int. A buffer of 10000 gives a limit of 11000, while
    // 4000000000 is first cut to 2147482647 and then gives exactly 2147483647.
    const uint32_t limit = std::min<uint32_t>(m_Buffer, std::numeric_limits<int>::max() - kServerQueueMargin);
    const boost::shared_ptr<os::SocketServerAdapter> adapter =
        os::SocketServerAdapter::create(typeid(Logger), port, static_cast<int>(limit + kServerQueueMargin));
    // Nothing has been replaced up to here, so a failure leaves the previous sink working.
    if (!adapter) {
        return false;
    }
    const auto stream = boost::make_shared<LogSocketServer>(m_Queue, adapter, storageHeader);
    setStream(stream);
    // Started only once the stream is attached to the queue, because the first client to connect
    // asks for the backlog straight away.
    adapter->start(stream.get(), true);
    return publishStream();
}

bool LoggerImplementation::addClient(const std::string& host, uint16_t port, bool storageHeader) {
    if (!portUsable(port, "client")) {
        return false;
    }
    const boost::shared_ptr<os::SocketClientAdapter> adapter =
        os::SocketClientAdapter::create(typeid(Logger), host.c_str(), port);
    if (!adapter) {
        return false;
    }
    setStream(boost::make_shared<LogSocketClient>(m_Queue, adapter, storageHeader));
    adapter->start();
    return publishStream();
}

bool LoggerImplementation::addFile(const std::string& path, bool storageHeader) {
    // A file needs no adapter and no start, so attaching the stream is all there is to do before
    // publishing.
    setStream(boost::make_shared<LogFileStream>(m_Queue, path, storageHeader));
    return publishStream();
}

bool LoggerImplementation::addCallback(LogCallback callback) {
    setStream(boost::make_shared<LogCallbackStream>(m_Queue, callback));
    (void)publishStream();
    return static_cast<bool>(m_Stream);
}

bool LoggerImplementation::addIPCClient(const std::string& host, uint16_t port) {
    if (!portUsable(port, "ipc-client")) {
        return false;
    }
    // The adapter first: a client attaches itself to the queue at once, and
    // one discarded for want of an adapter would leave the queue without
    // the stream it had.
    const boost::shared_ptr<os::SocketClientAdapter> adapter =
        os::SocketClientAdapter::create(typeid(Logger), host.c_str(), port);
    if (!adapter) {
        return false;
    }
    const auto client = boost::make_shared<IPCLogClient>(m_Queue);
    // The channel gets a plain pointer to the client, so it must not call it after the client is
    // gone; the client's destructor stops the transport for that reason.
    const auto channel = boost::make_shared<os::SocketStreamClient>(adapter, client.get());
    client->setStreamSender(channel);
    // The previous client stops its own channel as it goes.
    setStream(client);
    // Keeps the new channel alive after this function. The assignment also drops the previous
    // channel, which is why it comes after setStream has released the previous client.
    m_IpcClientChannel = channel;
    adapter->start();
    return publishStream();
}

bool LoggerImplementation::addDaemon(const std::string& fifo) {
    // This logger is given the fifo path directly; the queue is not involved and m_Stream stays as
    // it was.
    m_MessageLogger = boost::make_shared<DltDaemonLogger>(fifo);
    publish();
    return static_cast<bool>(m_MessageLogger);
}

bool LoggerImplementation::setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger) {
    m_MessageLogger = logger;
    // A null logger is stored but not published, and the call returns false.
    if (m_MessageLogger) {
        publish();
    }
    return static_cast<bool>(m_MessageLogger);
}

// This is an input rather than a sink: records from remote clients enter the same queue, and the
// current stream and message logger stay unchanged. Nothing is published here, so with this server
// alone the context rules wait for finish.
bool LoggerImplementation::addIPCServer(uint16_t port) {
    if (!portUsable(port, "Logger-IPC-Server")) {
        return false;
    }
    const boost::shared_ptr<os::SocketServerAdapter> adapter =
        os::SocketServerAdapter::create(typeid(Logger), port, kIpcServerQueueLimit);
    if (!adapter) {
        return false;
    }
    // A second server replaces the first, which stops its transport first.
    m_IpcServer.reset();
    m_IpcServerChannel.reset();
    m_IpcServer = boost::make_shared<IPCLogServer>(m_Queue);
    m_IpcServerChannel = os::SocketStreamServer::create(adapter, m_IpcServer.get());
    m_IpcServer->setStreamSender(m_IpcServerChannel);
    return true;
}

bool LoggerImplementation::finish() {
    // Anything published earlier has already applied the context rules, so this matters only for a
    // back end without a sink.
    if (!m_Finished) {
        finishStep();
    }
    return true;
}

}  // namespace ze::base::log
