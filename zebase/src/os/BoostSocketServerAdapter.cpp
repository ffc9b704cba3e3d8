#include "os/BoostSocketServerAdapter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <exception>
#include <map>
#include <vector>

#include "ClockTimer.h"
#include "SocketWriteQueue.h"
#include "basics/Fatal.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/IThread.h"
#include "os/Mutex.h"
#include "strings/StringUtils.h"

namespace ze::base::os {

using boost::asio::ip::tcp;

namespace {

std::string adapterSuffix(uint16_t port) { return (boost::format("BoostSocketServerAdapter|%1%") % port).str(); }

BoostSocketServerAdapter::TransferMode parseTransferMode(const std::string& text, log::Context& log) {
    if (text == "async_queue") {
        return BoostSocketServerAdapter::STM_ASYNC_QUEUE;
    }
    if (text == "async_thread") {
        return BoostSocketServerAdapter::STM_ASYNC_THREAD;
    }
    if (text == "async") {
        return BoostSocketServerAdapter::STM_ASYNC;
    }
    if (text == "sync") {
        return BoostSocketServerAdapter::STM_SYNC;
    }
    log.debug("Unknown value for socket_transfer_mode: %s", text.c_str());
    return BoostSocketServerAdapter::STM_ASYNC_QUEUE;
}

// One accepted connection.
struct Connection {
    Connection(boost::asio::io_context& io, int connectionId, size_t writeLimit)
        : socket(boost::make_shared<tcp::socket>(io)),
          id(connectionId),
          queue(boost::make_shared<SocketWriteQueue>(socket, writeLimit)) {}

    const boost::shared_ptr<tcp::socket> socket;
    char readBuffer[BoostSocketServerAdapter::kReadBufferSize] = {};
    const int id;
    // Every write goes through it; it also closes the door for writers.
    const boost::shared_ptr<SocketWriteQueue> queue;
    // Frames refused because the queue was full (events, never answers).
    std::atomic<uint64_t> dropped{0};
    log::LimitExponentially dropLimiter;
    // Used by the event loop only: no read is pending until the queue drains.
    bool readingPaused = false;
};
using ConnectionPtr = boost::shared_ptr<Connection>;

// What a connection is written while one of its reads is handled, gathered
// into one write; nothing for a null queue.
class Batch {
public:
    explicit Batch(SocketWriteQueue* queue) : m_Queue(queue) {
        if (m_Queue != nullptr) {
            m_Queue->beginBatch();
        }
    }
    ~Batch() {
        if (m_Queue != nullptr) {
            m_Queue->endBatch();
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    SocketWriteQueue* const m_Queue;
};

}  // namespace

struct BoostSocketServerAdapter::Impl {
    Impl(const std::type_info& owner, uint16_t port, int queueLimit, const SocketServerOptions& options);

    void startAccept();
    // After an accept error: the next accept once the pause has passed.
    void retryAccept();
    void handleAccept(const ConnectionPtr& connection, const boost::system::error_code& error);
    void startRead(const ConnectionPtr& connection);
    // Ends a connection the event loop found broken, and reports it.
    void endConnection(const ConnectionPtr& connection);
    void closeConnection(Connection& connection);
    // After the queue drained or failed: reading goes on where it paused.
    void resumeReading(const boost::weak_ptr<Connection>& connection);
    void writeTo(int clientId, const char* data, size_t length, bool answer);
    ConnectionPtr find(int clientId);
    // Frames of one connection accepted and not yet sent at which events
    // are dropped and reading pauses.
    size_t writeLimit() const;
    bool loop();

    // Declared first: destroyed last, after everything that refers to it.
    boost::asio::io_context m_Io;
    log::ContextStandard m_Log;
    SocketServer* m_Server = nullptr;
    tcp::acceptor m_Acceptor;
    Clock& m_Clock;
    // An accept error such as EMFILE leaves the listening socket readable:
    // retried at once, it would spin and log without end.
    std::shared_ptr<ClockTimer> m_AcceptRetry;
    std::unique_ptr<log::Limiter> m_AcceptErrorLimiter = std::make_unique<log::LimitExponentially>();
    uint16_t m_BoundPort = 0;
    // Guards the connection table only; never held while calling out.
    Mutex m_TableMutex;
    std::map<int, ConnectionPtr> m_Connections;
    // Unsigned, so that it wraps without harm after 2^32 accepts; an id still
    // in use is then skipped.
    uint32_t m_NextId = 0;
    boost::shared_ptr<IThread> m_WorkerThread;
    const int m_QueueLimit;
    TransferMode m_TransferMode = STM_ASYNC_QUEUE;
};

BoostSocketServerAdapter::Impl::Impl(const std::type_info& owner, uint16_t port, int queueLimit,
                                     const SocketServerOptions& options)
    : m_Log(owner, adapterSuffix(port).c_str()),
      m_Acceptor(m_Io),
      m_Clock(options.clock != nullptr ? *options.clock : Clock::current()),
      m_AcceptRetry(std::make_shared<ClockTimer>(m_Io, m_Clock)),
      m_QueueLimit(queueLimit) {
    const tcp::endpoint endpoint(boost::asio::ip::make_address(options.bindAddress), port);
    m_Acceptor.open(endpoint.protocol());
    m_Acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_Acceptor.bind(endpoint);
    m_Acceptor.listen(boost::asio::socket_base::max_listen_connections);
    m_BoundPort = m_Acceptor.local_endpoint().port();

    m_TransferMode = parseTransferMode(strings::toLower(options.transferMode), m_Log);
    ZE_ASSERT_FATAL_AS(m_TransferMode != STM_ASYNC_THREAD, "m_TransferMode != STM_ASYNC_THREAD", "not implemented");
    m_Log.debug("Start BoostSocketServerAdapter on port %u transfer mode %d", port, static_cast<int>(m_TransferMode));
    startAccept();
}

boost::shared_ptr<SocketServerAdapter> BoostSocketServerAdapter::create(const std::type_info& owner, uint16_t port,
                                                                        int queueLimit,
                                                                        const SocketServerOptions& options) {
    try {
        return boost::make_shared<BoostSocketServerAdapter>(owner, port, queueLimit, options);
    } catch (const boost::system::system_error& e) {
        static log::ContextStandard* s_Log = new log::ContextStandard(owner, adapterSuffix(port).c_str());
        s_Log->error("Error opening tcp socket! port=%d, err=%s", port, e.what());
        return boost::shared_ptr<SocketServerAdapter>();
    }
}

BoostSocketServerAdapter::BoostSocketServerAdapter(const std::type_info& owner, uint16_t port, int queueLimit,
                                                   const SocketServerOptions& options)
    : m_Impl(std::make_unique<Impl>(owner, port, queueLimit, options)) {}

BoostSocketServerAdapter::~BoostSocketServerAdapter() { stop(); }

BoostSocketServerAdapter::TransferMode BoostSocketServerAdapter::getTransferMode() const {
    return m_Impl->m_TransferMode;
}

const std::string& BoostSocketServerAdapter::getName() const { return m_Impl->m_Log.getName(); }

uint16_t BoostSocketServerAdapter::getLocalPort() { return m_Impl->m_BoundPort; }

void BoostSocketServerAdapter::start(SocketServer* listener, bool runNow) {
    Impl& impl = *m_Impl;
    ZE_ASSERT_FATAL_AS(impl.m_Server == nullptr, "m_Server == 0");
    impl.m_Server = listener;
    boost::system::error_code error;
    const tcp::endpoint local = impl.m_Acceptor.local_endpoint(error);
    if (error) {
        throw boost::system::system_error(error, "local_endpoint");
    }
    impl.m_Log.debug("Start BoostSocketServerAdapter Server on port %u", local.port());
    impl.m_WorkerThread = IThread::create(impl.m_Log.getName(), impl.m_Clock);
    if (runNow) {
        run();
    }
}

void BoostSocketServerAdapter::run() {
    Impl& impl = *m_Impl;
    if (!impl.m_WorkerThread || impl.m_WorkerThread->isStarted()) {
        return;
    }
    impl.m_Log.debug("runServiceThread");
    Impl* p = &impl;
    impl.m_WorkerThread->start([p] { return p->loop(); }, [p] { p->m_Io.stop(); });
}

bool BoostSocketServerAdapter::Impl::loop() {
    try {
        m_Io.run();
    } catch (const std::exception& e) {
        m_Log.error("IOService: %s", e.what());
    } catch (...) {
        m_Log.error("IOService: unknown exception");
    }
    // The stop function stops the io_context after the request is set, so a
    // request seen here is never missed.
    if (!m_WorkerThread->isStopRequested()) {
        m_Io.restart();
    }
    return true;
}

void BoostSocketServerAdapter::stop() {
    Impl& impl = *m_Impl;
    // First the event loop ends (without any lock held, so that its
    // completions can finish); then nothing else touches the sockets.
    if (impl.m_WorkerThread) {
        impl.m_WorkerThread->stop();
    }
    boost::system::error_code ignored;
    impl.m_Acceptor.close(ignored);
    std::map<int, ConnectionPtr> connections;
    {
        MutexLocker lock(impl.m_TableMutex);
        connections.swap(impl.m_Connections);
    }
    for (auto& entry : connections) {
        impl.closeConnection(*entry.second);
    }
}

int BoostSocketServerAdapter::getClientCount() {
    MutexLocker lock(m_Impl->m_TableMutex);
    return static_cast<int>(m_Impl->m_Connections.size());
}

void BoostSocketServerAdapter::write(int clientId, const char* data, size_t length) {
    m_Impl->writeTo(clientId, data, length, false);
}

void BoostSocketServerAdapter::writeAnswer(int clientId, const char* data, size_t length) {
    m_Impl->writeTo(clientId, data, length, true);
}

bool BoostSocketServerAdapter::getWriteStats(int clientId, WriteStats& stats) {
    const ConnectionPtr connection = m_Impl->find(clientId);
    if (!connection) {
        return false;
    }
    const SocketWriteQueue::Stats queued = connection->queue->getStats();
    stats.pendingFrames = queued.pendingFrames;
    stats.pendingBytes = queued.pendingBytes;
    stats.peakFrames = queued.peakFrames;
    stats.droppedFrames = connection->dropped.load();
    stats.sends = queued.sends;
    stats.readingPaused = queued.readingPaused;
    return true;
}

ConnectionPtr BoostSocketServerAdapter::Impl::find(int clientId) {
    MutexLocker lock(m_TableMutex);
    const auto it = m_Connections.find(clientId);
    return it == m_Connections.end() ? ConnectionPtr() : it->second;
}

size_t BoostSocketServerAdapter::Impl::writeLimit() const {
    // Queued mode: one write in flight and up to the limit waiting.
    const int limit = m_TransferMode == STM_ASYNC ? m_QueueLimit : m_QueueLimit + 1;
    return limit > 0 ? static_cast<size_t>(limit) : 1u;
}

void BoostSocketServerAdapter::Impl::writeTo(int clientId, const char* data, size_t length, bool answer) {
    const ConnectionPtr connection = find(clientId);
    if (!connection) {
        return;
    }
    switch (m_TransferMode) {
        case STM_SYNC:
            connection->queue->writeBlocking(data, length);
            return;
        case STM_ASYNC:
        case STM_ASYNC_QUEUE: {
            if (connection->queue->write(data, length, answer) != SocketWriteQueue::Result::Full) {
                return;
            }
            // Logged after the queue let go: a log sink may be writing here.
            const unsigned long long dropped = ++connection->dropped;
            m_Log.warningLimited(&connection->dropLimiter, "Write queue of client %d full: frame dropped (%llu so far)",
                                 clientId, dropped);
            return;
        }
        case STM_ASYNC_THREAD:
            break;
    }
    ZE_ASSERT_FATAL_AS(false, "false", "not implemented");
}

// --- the event loop ------------------------------------------------------

void BoostSocketServerAdapter::Impl::startAccept() {
    int id = 0;
    {
        MutexLocker lock(m_TableMutex);
        do {
            id = static_cast<int>(m_NextId++);
        } while (m_Connections.count(id) != 0);
    }
    const ConnectionPtr connection = boost::make_shared<Connection>(m_Io, id, writeLimit());
    m_Log.debug("startAccept() on client %d", connection->id);
    m_Acceptor.async_accept(*connection->socket, [this, connection](const boost::system::error_code& error) {
        handleAccept(connection, error);
    });
}

void BoostSocketServerAdapter::Impl::handleAccept(const ConnectionPtr& connection,
                                                  const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;  // the acceptor was closed
    }
    if (error) {
        m_Log.errorLimited(m_AcceptErrorLimiter.get(), "handleAccept() for client %d '%s'", connection->id,
                           error.message().c_str());
        retryAccept();
        return;
    }
    m_Log.debug("handleAccept() for client %d", connection->id);
    // The next run of errors is reported from its start again.
    m_AcceptErrorLimiter = std::make_unique<log::LimitExponentially>();
    // Frames go out as they are written: an answer sent as two frames must not
    // wait for the peer's delayed acknowledgement of the first.
    boost::system::error_code noDelayError;
    connection->socket->set_option(tcp::no_delay(true), noDelayError);
    if (noDelayError) {
        m_Log.error("set TCP_NODELAY on client %d: %s", connection->id, noDelayError.message().c_str());
    }
    // Weak: the queue belongs to the connection.
    const boost::weak_ptr<Connection> weak = connection;
    connection->queue->setCallbacks([this, weak] { resumeReading(weak); }, [this, weak] { resumeReading(weak); });
    startRead(connection);
    {
        MutexLocker lock(m_TableMutex);
        m_Connections[connection->id] = connection;
    }
    try {
        m_Server->onClientConnected(connection->id);
    } catch (const std::exception& e) {
        m_Log.error("IOService: %s", e.what());
    }
    startAccept();
}

void BoostSocketServerAdapter::Impl::retryAccept() {
    m_AcceptRetry->expiresAfterMs(kAcceptRetryPauseMs);
    m_AcceptRetry->asyncWait([this](const boost::system::error_code& error) {
        if (!error) {
            startAccept();
        }
    });
}

void BoostSocketServerAdapter::Impl::startRead(const ConnectionPtr& connection) {
    connection->socket->async_read_some(
        boost::asio::buffer(connection->readBuffer, sizeof connection->readBuffer),
        [this, connection](const boost::system::error_code& error, size_t length) {
            if (error) {
                // End of stream, a reset or any other error: the connection
                // is over either way.
                endConnection(connection);
                return;
            }
            {
                // The answers to the requests of one read leave in one write,
                // whatever way the listener returns.
                const Batch batch(m_TransferMode != STM_SYNC ? connection->queue.get() : nullptr);
                try {
                    m_Server->onReceive(connection->id, connection->readBuffer, length);
                } catch (const std::exception& e) {
                    m_Log.error("IOService: %s", e.what());
                }
            }
            // A peer that sends faster than it reads answers: its answers
            // are never dropped, so its requests wait in the socket until
            // the answers before them have gone out.
            if (connection->queue->pauseReadingIfFull()) {
                connection->readingPaused = true;
                return;
            }
            startRead(connection);
        });
}

void BoostSocketServerAdapter::Impl::resumeReading(const boost::weak_ptr<Connection>& weak) {
    const ConnectionPtr connection = weak.lock();
    if (!connection || !connection->readingPaused) {
        return;
    }
    connection->readingPaused = false;
    // After a failed write the read ends the connection.
    startRead(connection);
}

void BoostSocketServerAdapter::Impl::endConnection(const ConnectionPtr& connection) {
    bool listed = false;
    {
        MutexLocker lock(m_TableMutex);
        const auto it = m_Connections.find(connection->id);
        if (it != m_Connections.end() && it->second == connection) {
            m_Connections.erase(it);
            listed = true;
        }
    }
    closeConnection(*connection);
    if (listed) {
        try {
            m_Server->onClientDisconnected(connection->id);
        } catch (const std::exception& e) {
            m_Log.error("IOService: %s", e.what());
        }
    }
}

void BoostSocketServerAdapter::Impl::closeConnection(Connection& connection) {
    boost::system::error_code ignored;
    // The shutdown releases a blocking write of another thread, which holds
    // the queue until it returns.
    connection.socket->shutdown(tcp::socket::shutdown_both, ignored);
    connection.queue->markClosed();
    connection.socket->close(ignored);
}

}  // namespace ze::base::os
