/*
 * Keeps a TCP client connection alive from a thread of its own, and hands what arrives to a
 * listener. The thread takes one endpoint per attempt, connects with a time limit, serves the
 * connection until a read fails or a stop comes, pauses, and tries again. One io_context drives
 * connecting, reading and the pause, so stopping it interrupts whichever is running. Other threads
 * reach the connection through write() and isConnected(), under the socket mutex; listener calls
 * have a mutex of their own. start() and stop() must alternate.
 */
#include "os/BoostSocketClientAdapter.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <exception>
#include <vector>

#include "ClockTimer.h"
#include "SocketWriteQueue.h"
#include "basics/Fatal.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/IThread.h"
#include "os/Mutex.h"

namespace ze::base::os {

using boost::asio::ip::tcp;

namespace {

// Host "db" and port 80 give "BoostSocketClientAdapter|db|80".
std::string adapterSuffix(const std::string& host, uint16_t port) {
    return (boost::format("BoostSocketClientAdapter|%1%|%2%") % host % port).str();
}

}  // namespace

// The state shared by the adapter's thread and its callers. The thread's body holds a plain
// pointer to it, so the thread must have ended before this is destroyed.
struct BoostSocketClientAdapter::Impl {
    Impl(const std::type_info& owner, const std::string& host, uint16_t port, int maxPendingWrites, Clock& clock,
         Resolver resolver)
        : m_Log(owner, adapterSuffix(host, port).c_str()),
          m_Host(host),
          m_Port(port),
          m_Clock(clock),
          m_Resolver(std::move(resolver)),
          m_MaxPendingWrites(maxPendingWrites) {}

    // The thread's body: connection attempts until a stop is requested.
    bool work();
    // True when connected; false after a failure (logged) or a stop.
    bool connect(const boost::shared_ptr<tcp::socket>& socket, const tcp::endpoint& endpoint);
    // Serves a connected socket and returns once it is closed, with the listener told of both
    // ends.
    void runConnection(const boost::shared_ptr<tcp::socket>& socket);
    void closeSocket(tcp::socket& socket);
    // Refills m_Endpoints and starts again at the first; false, after logging, when there is none.
    bool resolve();
    // The endpoints of the handed-in resolver's answer; false when it has none.
    bool resolveWith(const Resolver& resolver);
    // One second of the clock, or less when a stop comes.
    void pause();
    // Resets the io_context for another run; false when a stop is requested.
    bool restartIo();

    // Starts a single read; its completion starts the next one.
    void startRead(const boost::shared_ptr<tcp::socket>& socket, unsigned generation);

    // The mutex is held during the call, so setListener() returns after a running call has ended,
    // and the old listener is not called from then on.
    template <typename Call>
    void notify(Call call) {
        MutexLocker lock(m_ListenerMutex);
        if (m_Listener != nullptr) {
            call(*m_Listener);
        }
    }

    // Declared first: destroyed last, after everything that refers to it.
    boost::asio::io_context m_Io;
    log::ContextStandard m_Log;
    const std::string m_Host;
    const uint16_t m_Port;
    Clock& m_Clock;
    const Resolver m_Resolver;

    Mutex m_ListenerMutex;  // held during every call of the listener
    SocketClient* m_Listener = nullptr;

    Mutex m_SocketMutex;  // the socket, the connected flag and the writes
    // Replaced at the start of an attempt and kept after a disconnect, which is why a set socket
    // alone does not mean connected.
    boost::shared_ptr<tcp::socket> m_Socket;
    bool m_Connected = false;
    // The writes of the current connection; what it accepted ends with it.
    boost::shared_ptr<SocketWriteQueue> m_Writes;

    // Null while not started. No mutex guards it, so start(), stop() and isStarted() must not run
    // at the same time.
    boost::shared_ptr<IThread> m_WorkerThread;
    const int m_MaxPendingWrites;
    std::atomic<bool> m_Stopping{false};

    // Used by the adapter's thread only.
    char m_ReadBuffer[kReadBufferSize] = {};
    // Used up one endpoint per attempt; once m_NextEndpoint reaches the size, the host is resolved
    // again.
    std::vector<tcp::endpoint> m_Endpoints;
    size_t m_NextEndpoint = 0;
    // Read completions of an ended connection carry an older generation and
    // touch nothing.
    unsigned m_Generation = 0;
    // Replaced after a successful connect, so that the messages of the next outage are limited
    // afresh.
    std::unique_ptr<log::Limiter> m_AttemptLimiter;
    std::unique_ptr<log::Limiter> m_FailureLimiter;
};

// A null host is taken as an empty one. A Boost system error while constructing is logged and
// gives a null pointer; other exceptions pass to the caller.
boost::shared_ptr<SocketClientAdapter> BoostSocketClientAdapter::create(const std::type_info& owner, const char* host,
                                                                        uint16_t port, int maxPendingWrites,
                                                                        Clock& clock, Resolver resolver) {
    const std::string hostText = host != nullptr ? host : "";
    try {
        return boost::make_shared<BoostSocketClientAdapter>(owner, hostText, port, maxPendingWrites, clock,
                                                            std::move(resolver));
    } catch (const boost::system::system_error& e) {
        static log::ContextStandard* s_Log = new log::ContextStandard(owner, adapterSuffix(hostText, port).c_str());
        s_Log->error("Error opening tcp socket! host=%s, port=%d, err=%s", hostText.c_str(), port, e.what());
        return boost::shared_ptr<SocketClientAdapter>();
    }
}

BoostSocketClientAdapter::BoostSocketClientAdapter(const std::type_info& owner, const std::string& host, uint16_t port,
                                                   int maxPendingWrites, Clock& clock, Resolver resolver)
    : m_Impl(std::make_unique<Impl>(owner, host, port, maxPendingWrites, clock, std::move(resolver))) {}

// The listener goes first: this waits for a call in progress and keeps the thread from calling an
// object its owner may be about to destroy. So no onDisconnected is told from here on. Unlike
// stop(), this also works when the adapter was not started.
BoostSocketClientAdapter::~BoostSocketClientAdapter() {
    setListener(nullptr);
    m_Impl->m_Stopping = true;
    m_Impl->m_Io.stop();
    if (m_Impl->m_WorkerThread) {
        m_Impl->m_WorkerThread->stop();
    }
}

const std::string& BoostSocketClientAdapter::getName() const { return m_Impl->m_Log.getName(); }

void BoostSocketClientAdapter::start() {
    m_Impl->m_Log.debug("Start");
    ZE_ASSERT_FATAL_AS(!m_Impl->m_WorkerThread, "m_WorkerThread == 0");
    // A stop before this start left the flag set, and the thread's loop would end at once; it must
    // be cleared before the thread runs.
    m_Impl->m_Stopping = false;
    m_Impl->m_WorkerThread = IThread::create(m_Impl->m_Log.getName(), m_Impl->m_Clock);
    ZE_ASSERT_FATAL_AS(m_Impl->m_WorkerThread, "m_WorkerThread != 0");
    Impl* impl = m_Impl.get();
    m_Impl->m_WorkerThread->start([impl] { return impl->work(); }, IThread::StopFunction());
}

void BoostSocketClientAdapter::stop() {
    ZE_ASSERT_FATAL_AS(m_Impl->m_WorkerThread, "m_WorkerThread != 0");
    // The flag first: a thread that resets the io_context after this stop
    // sees it and does not run again.
    m_Impl->m_Stopping = true;
    m_Impl->m_Io.stop();
    m_Impl->m_WorkerThread->stop();
    m_Impl->m_WorkerThread.reset();
}

void BoostSocketClientAdapter::setListener(SocketClient* listener) {
    MutexLocker lock(m_Impl->m_ListenerMutex);
    m_Impl->m_Listener = listener;
}

bool BoostSocketClientAdapter::isConnected() {
    MutexLocker lock(m_Impl->m_SocketMutex);
    return m_Impl->m_Socket && m_Impl->m_Connected;
}

bool BoostSocketClientAdapter::isStarted() { return static_cast<bool>(m_Impl->m_WorkerThread); }

// True means the queue sent or accepted the data, not that the peer has it. Without a connection
// nothing is kept for a later one.
bool BoostSocketClientAdapter::write(const char* data, size_t length) {
    Impl& impl = *m_Impl;
    boost::shared_ptr<SocketWriteQueue> writes;
    {
        MutexLocker lock(impl.m_SocketMutex);
        if (!impl.m_Socket || !impl.m_Connected || !impl.m_Writes) {
            return false;
        }
        // The shared pointer is copied so that writing happens outside the mutex; the queue stays
        // alive even if the connection ends meanwhile.
        writes = impl.m_Writes;
    }
    try {
        const SocketWriteQueue::Result result = writes->write(data, length, false);
        return result == SocketWriteQueue::Result::Sent || result == SocketWriteQueue::Result::Queued;
    } catch (const std::exception& e) {
        impl.m_Log.error("boost::asio::async_write(): %s", e.what());
    } catch (...) {
        impl.m_Log.error("boost::asio::async_write(): unknown exception");
    }
    return false;
}

// --- the adapter's thread ------------------------------------------------

bool BoostSocketClientAdapter::Impl::work() {
    // A restarted thread begins with fresh limiters and an empty endpoint list, so its first pass
    // resolves the host.
    m_AttemptLimiter = std::make_unique<log::LimitExponentially>();
    m_FailureLimiter = std::make_unique<log::LimitExponentially>();
    m_Endpoints.clear();
    m_NextEndpoint = 0;
    while (!m_Stopping) {
        m_Log.debugLimited(m_AttemptLimiter.get(), "Try connect %s:%d", m_Host.c_str(), m_Port);
        boost::shared_ptr<tcp::socket> socket;
        try {
            socket = boost::make_shared<tcp::socket>(m_Io);
            MutexLocker lock(m_SocketMutex);
            m_Socket = socket;
            m_Connected = false;
        } catch (const std::exception& e) {
            m_Log.error("m_Server.reset(): %s", e.what());
            pause();
            continue;
        }
        // With two addresses, passes one and two try index 0 and 1; on the third, 2 >= 2 and the
        // host is resolved again. A changed address is thus picked up after the old ones have had
        // their turn.
        if (m_NextEndpoint >= m_Endpoints.size() && !resolve()) {
            pause();
            continue;
        }
        // The index moves on even if this attempt succeeds, so after a lost connection the
        // following address is tried first.
        const tcp::endpoint endpoint = m_Endpoints[m_NextEndpoint++];
        if (connect(socket, endpoint)) {
            m_Log.debug("Connected to %s:%d", m_Host.c_str(), m_Port);
            // Frames go out as they are written: a request sent as two frames
            // must not wait for the peer's delayed acknowledgement of the first.
            boost::system::error_code noDelayError;
            socket->set_option(tcp::no_delay(true), noDelayError);
            if (noDelayError) {
                m_Log.error("set TCP_NODELAY: %s", noDelayError.message().c_str());
            }
            m_AttemptLimiter = std::make_unique<log::LimitExponentially>();
            m_FailureLimiter = std::make_unique<log::LimitExponentially>();
            runConnection(socket);
        }
        // Reached after a failed attempt and after an ended connection alike, so a peer that
        // accepts and drops at once is not called in a tight loop.
        pause();
    }
    return false;
}

// The list is cleared first, so when nothing is found it still counts as used up and the next pass
// asks again.
bool BoostSocketClientAdapter::Impl::resolve() {
    m_Endpoints.clear();
    m_NextEndpoint = 0;
    if (m_Resolver) {
        return resolveWith(m_Resolver);
    }
    try {
        tcp::resolver resolver(m_Io);
        // numeric_service: the port is already a number and needs no lookup of a service name.
        const auto results = resolver.resolve(m_Host, std::to_string(m_Port), tcp::resolver::numeric_service);
        for (const auto& entry : results) {
            m_Endpoints.push_back(entry.endpoint());
        }
    } catch (const std::exception& e) {
        m_Log.error("resolver.resolve(): %s", e.what());
        return false;
    }
    if (m_Endpoints.empty()) {
        m_Log.error("resolver.resolve(): %s", "no address");
        return false;
    }
    return true;
}

// Text that is not an IP address is logged and skipped; one usable entry is enough.
bool BoostSocketClientAdapter::Impl::resolveWith(const Resolver& resolver) {
    for (const std::string& text : resolver(m_Host)) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(text, error);
        if (error) {
            m_Log.error("resolver.resolve(): %s", ("not an address: " + text).c_str());
            continue;
        }
        m_Endpoints.emplace_back(address, m_Port);
    }
    if (m_Endpoints.empty()) {
        m_Log.error("resolver.resolve(): %s", "no address");
        return false;
    }
    return true;
}

// A finished or stopped run leaves the io_context stopped, and run() would return at once without
// this. The flag is read after the restart: stop() sets the flag before it stops the io_context,
// so if the flag still reads false here, that stop comes after the restart and ends the coming
// run.
bool BoostSocketClientAdapter::Impl::restartIo() {
    m_Io.restart();
    return !m_Stopping;
}

bool BoostSocketClientAdapter::Impl::connect(const boost::shared_ptr<tcp::socket>& socket,
                                             const tcp::endpoint& endpoint) {
    // Filled in by the two completions below: done and error by the connect, timedOut by the
    // timer.
    struct Attempt {
        bool done = false;
        bool timedOut = false;
        boost::system::error_code error;
    };
    try {
        socket->open(endpoint.protocol());
    } catch (const std::exception& e) {
        m_Log.error("m_Server->connect(): %s", e.what());
        return false;
    }
    if (!restartIo()) {
        closeSocket(*socket);
        return false;
    }
    // The completions own what they touch: after a stop they may outlive
    // this call and run (or be destroyed) later.
    const auto attempt = boost::make_shared<Attempt>();
    const auto timer = std::make_shared<ClockTimer>(m_Io, m_Clock);
    // Cancelling the timer takes away the last work of this attempt, so that run() returns right
    // after the connect instead of waiting out the time limit.
    socket->async_connect(endpoint, [attempt, timer](const boost::system::error_code& error) {
        attempt->done = true;
        attempt->error = error;
        timer->cancel();
    });
    timer->expiresAfterMs(kConnectTimeoutMs);
    timer->asyncWait([attempt, socket](const boost::system::error_code& error) {
        // A cancelled wait arrives with an error. The check of done covers a timer that had
        // already expired when the connect completed: its handler must not close the connected
        // socket.
        if (!error && !attempt->done) {
            attempt->timedOut = true;
            boost::system::error_code ignored;
            // Closing makes the pending connect complete with an abort error, which sets done and
            // lets run() return.
            socket->close(ignored);
        }
    });
    try {
        // Read completions left over from an ended connection may be delivered here too; their
        // generation no longer matches.
        m_Io.run();
    } catch (const std::exception& e) {
        m_Log.error("m_Server->connect(): %s", e.what());
        closeSocket(*socket);
        return false;
    }
    // Not done means the run was stopped before the connect completed. A connection made just as a
    // stop came is given up as well.
    if (!attempt->done || m_Stopping) {
        closeSocket(*socket);
        return false;
    }
    if (attempt->error || attempt->timedOut) {
        // After a time limit the error is just the abort caused by the close, so the real reason
        // is named instead.
        const std::string reason = attempt->timedOut ? std::string("connect timed out") : attempt->error.message();
        m_Log.warningLimited(m_FailureLimiter.get(), "failed to connect to %s:%d (%s)", m_Host.c_str(), m_Port,
                             reason.c_str());
        closeSocket(*socket);
        return false;
    }
    return true;
}

void BoostSocketClientAdapter::Impl::runConnection(const boost::shared_ptr<tcp::socket>& socket) {
    const unsigned generation = ++m_Generation;
    // The limit is at least one: 0 or -1 gives 1, while 8 stays 8.
    const auto writes = boost::make_shared<SocketWriteQueue>(
        socket, m_MaxPendingWrites > 0 ? static_cast<size_t>(m_MaxPendingWrites) : 1u);
    {
        MutexLocker lock(m_SocketMutex);
        // Set before the listener is told, so that onConnected can already write.
        m_Connected = true;
        m_Writes = writes;
    }
    try {
        // Called before the first read starts, so no onReceive comes ahead of it.
        notify([](SocketClient& listener) { listener.onConnected(); });
        startRead(socket, generation);
        if (restartIo()) {
            // Blocks for the life of the connection: the pending read keeps the run from going out
            // of work.
            m_Io.run();
        }
    } catch (const std::exception& e) {
        m_Log.error("boost::asio::async_read()++: %s", e.what());
    } catch (...) {
        m_Log.error("boost::asio::async_read()++: unknown exception");
    }
    {
        MutexLocker lock(m_SocketMutex);
        // New writers are refused from here on, and isConnected() is already false when
        // onDisconnected is called. A writer that took its copy of the queue earlier is dealt with
        // by markClosed() below.
        m_Connected = false;
        m_Writes.reset();
    }
    // What was accepted for this connection goes with it; no writer touches
    // the socket any more.
    ++m_Generation;
    writes->markClosed();
    try {
        // Reached also when onConnected or onReceive threw, so a listener that stays set hears of
        // the end in that case too.
        notify([](SocketClient& listener) { listener.onDisconnected(); });
    } catch (const std::exception& e) {
        m_Log.error("boost::asio::async_read()++: %s", e.what());
    } catch (...) {
        m_Log.error("boost::asio::async_read()++: unknown exception");
    }
    boost::system::error_code error;
    // Can fail when the peer has already ended the connection; this is logged, and the socket is
    // closed regardless.
    socket->shutdown(tcp::socket::shutdown_both, error);
    if (error) {
        m_Log.error("socket.shutdown error: %s", error.message().c_str());
    }
    error.clear();
    socket->close(error);
    if (error) {
        m_Log.error("socket.close error: %s", error.message().c_str());
    }
}

// The error_code form does not throw, and closing a socket the timer has already closed does no
// harm.
void BoostSocketClientAdapter::Impl::closeSocket(tcp::socket& socket) {
    boost::system::error_code error;
    socket.close(error);
    if (error) {
        m_Log.error("m_Server->close(): %s", error.message().c_str());
    }
}

// Waits by running the io_context rather than sleeping, so that stop() cuts it short. An exception
// out of a completion just ends the pause early.
void BoostSocketClientAdapter::Impl::pause() {
    if (!restartIo()) {
        return;
    }
    const auto timer = std::make_shared<ClockTimer>(m_Io, m_Clock);
    timer->expiresAfterMs(kRetryPauseMs);
    // The handler has nothing to do; the pending wait is what keeps run() from returning before
    // the time is over.
    timer->asyncWait([](const boost::system::error_code&) {});
    try {
        m_Io.run();
    } catch (const std::exception& e) {
        m_Log.error("m_ThreadFunction(): %s", e.what());
    }
}

void BoostSocketClientAdapter::Impl::startRead(const boost::shared_ptr<tcp::socket>& socket, unsigned generation) {
    socket->async_read_some(
        boost::asio::buffer(m_ReadBuffer, sizeof m_ReadBuffer),
        [this, socket, generation](const boost::system::error_code& error, size_t length) {
            if (generation != m_Generation) {
                return;
            }
            // The peer's orderly close arrives here as well, as an end-of-file error. The explicit
            // stop is needed because other work, such as a pending write, could keep the run
            // going.
            if (error) {
                // Any read error ends the connection: the run returns, the
                // listener hears of it and the next attempt follows.
                m_Io.stop();
                return;
            }
            // The data is valid during the call only, since the next read reuses the buffer. An
            // exception from the listener leaves through run() and ends the connection in
            // runConnection().
            notify([this, length](SocketClient& listener) { listener.onReceive(m_ReadBuffer, length); });
            try {
                // Started after the listener has returned, so the buffer is not overwritten while
                // in use; a slow listener therefore delays reading.
                startRead(socket, generation);
            } catch (const std::exception& e) {
                m_Log.error("boost::asio::async_read(): %s", e.what());
                m_Io.stop();
            }
        });
}

}  // namespace ze::base::os
