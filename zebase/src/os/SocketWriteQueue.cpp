#include "SocketWriteQueue.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ze::base::os {

namespace {

// A burst may leave a large buffer behind; beyond this much it is given back.
constexpr size_t kKeptCapacity = 256 * 1024;

void release(std::vector<char>& buffer) {
    buffer.clear();
    if (buffer.capacity() > kKeptCapacity) {
        std::vector<char>().swap(buffer);
    }
}

}  // namespace

SocketWriteQueue::SocketWriteQueue(const boost::shared_ptr<boost::asio::ip::tcp::socket>& socket, size_t limit)
    : m_Socket(socket), m_Limit(std::max<size_t>(limit, 1)) {}

SocketWriteQueue::~SocketWriteQueue() = default;

void SocketWriteQueue::setCallbacks(std::function<void()> drained, std::function<void()> failed) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Drained = std::move(drained);
    m_FailedCallback = std::move(failed);
}

SocketWriteQueue::Result SocketWriteQueue::write(const char* data, size_t length, bool force) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Closed || m_Failed) {
        return Result::Closed;
    }
    if (length == 0) {
        return Result::Sent;
    }
    const size_t pending = m_WaitingFrames + m_SendingFrames;
    if (pending != 0 || m_Batching) {
        // Behind what waits, so that the bytes keep their order; or gathered
        // for the event loop to send with the rest of its batch.
        if (!force && pending >= m_Limit) {
            return Result::Full;
        }
        queueLocked(data, length);
        return Result::Queued;
    }
    // Nothing before it: straight from this thread.
    const long sent = sendNowLocked(data, length);
    if (sent < 0) {
        return Result::Closed;
    }
    if (static_cast<size_t>(sent) == length) {
        return Result::Sent;
    }
    queueLocked(data + sent, length - static_cast<size_t>(sent));
    return Result::Queued;
}

long SocketWriteQueue::sendNowLocked(const char* data, size_t length) {
    // The socket stays in whatever mode the event loop keeps it; MSG_DONTWAIT
    // makes this one send non-blocking, MSG_NOSIGNAL turns a vanished peer
    // into EPIPE.
    const int fd = m_Socket->native_handle();
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // The connection is broken; the event loop hears of it and ends it.
        if (failLocked() && m_FailedCallback) {
            boost::asio::post(m_Socket->get_executor(), [self = shared_from_this()] {
                std::function<void()> failed;
                {
                    std::lock_guard<std::mutex> relock(self->m_Mutex);
                    failed = self->m_Closed ? std::function<void()>() : self->m_FailedCallback;
                }
                if (failed) {
                    failed();
                }
            });
        }
        return -1;
    }
    if (sent > 0) {
        ++m_Sends;
    }
    return static_cast<long>(sent);
}

void SocketWriteQueue::writeBlocking(const char* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed) {
        return;
    }
    boost::system::error_code ignored;
    boost::asio::write(*m_Socket, boost::asio::buffer(data, length), ignored);
    ++m_Sends;
}

void SocketWriteQueue::queueLocked(const char* data, size_t length) {
    m_Waiting.insert(m_Waiting.end(), data, data + length);
    ++m_WaitingFrames;
    m_Peak = std::max(m_Peak, m_WaitingFrames + m_SendingFrames);
    if (!m_Writing && !m_FlushPosted && !m_Batching) {
        m_FlushPosted = true;
        boost::asio::post(m_Socket->get_executor(), [self = shared_from_this()] { self->flush(); });
    }
}

void SocketWriteQueue::beginBatch() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Batching = true;
}

void SocketWriteQueue::endBatch() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Batching = false;
    if (m_Writing || m_Closed || m_Failed || m_WaitingFrames == 0) {
        // A write in flight takes what waits when it completes.
        return;
    }
    // On the event loop already: what the socket takes at once needs no
    // write in flight and no completion.
    const long sent = sendNowLocked(m_Waiting.data(), m_Waiting.size());
    if (sent < 0) {
        return;
    }
    if (static_cast<size_t>(sent) == m_Waiting.size()) {
        m_WaitingFrames = 0;
        release(m_Waiting);
        return;
    }
    // The frames count as pending until the rest has gone.
    m_Waiting.erase(m_Waiting.begin(), m_Waiting.begin() + sent);
    startWriteLocked();
}

void SocketWriteQueue::flush() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FlushPosted = false;
    startWriteLocked();
}

void SocketWriteQueue::startWriteLocked() {
    if (m_Writing || m_Closed || m_Failed || m_WaitingFrames == 0) {
        return;
    }
    // Only the event loop touches the write in flight, and it starts one
    // only while none is in flight: the buffer stays put until completion.
    m_Sending.swap(m_Waiting);
    m_SendingFrames = m_WaitingFrames;
    m_WaitingFrames = 0;
    m_Writing = true;
    ++m_Sends;
    boost::asio::async_write(*m_Socket, boost::asio::buffer(m_Sending),
                             [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                 self->onWritten(error);
                             });
}

void SocketWriteQueue::onWritten(const boost::system::error_code& error) {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Writing = false;
        m_SendingFrames = 0;
        release(m_Sending);
        if (error) {
            if (failLocked() && !m_Closed) {
                callback = m_FailedCallback;
            }
        } else {
            startWriteLocked();
            if (m_ReadingPaused && m_WaitingFrames + m_SendingFrames < m_Limit) {
                m_ReadingPaused = false;
                callback = m_Drained;
            }
        }
    }
    if (callback) {
        callback();
    }
}

bool SocketWriteQueue::failLocked() {
    if (m_Failed) {
        return false;
    }
    m_Failed = true;
    m_ReadingPaused = false;
    dropWaitingLocked();
    return true;
}

void SocketWriteQueue::dropWaitingLocked() {
    m_WaitingFrames = 0;
    release(m_Waiting);
}

bool SocketWriteQueue::pauseReadingIfFull() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed || m_Failed || m_WaitingFrames + m_SendingFrames < m_Limit) {
        return false;
    }
    m_ReadingPaused = true;
    return true;
}

void SocketWriteQueue::markClosed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_ReadingPaused = false;
    dropWaitingLocked();
}

SocketWriteQueue::Stats SocketWriteQueue::getStats() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Stats stats;
    stats.pendingFrames = m_WaitingFrames + m_SendingFrames;
    stats.pendingBytes = m_Waiting.size() + m_Sending.size();
    stats.peakFrames = m_Peak;
    stats.sends = m_Sends;
    stats.readingPaused = m_ReadingPaused;
    return stats;
}

}  // namespace ze::base::os
