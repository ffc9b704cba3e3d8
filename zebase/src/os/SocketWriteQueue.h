#pragma once

// SocketWriteQueue: the writes of one connected TCP socket of an adapter.
//
// A write that finds nothing waiting before it goes out at once, from the
// caller's thread, as a non-blocking send under the queue's lock: no copy
// and no change of thread. What the socket does not take at once (a full
// send buffer) is copied and queued; the adapter's event loop then sends
// every frame that waits in one write, and again what came in meanwhile.
// While the event loop handles what it read (between beginBatch and
// endBatch), writes are gathered instead, whichever thread makes them, and
// endBatch sends them together: a read that carried many requests costs one
// send for all their answers, not one each. The bytes of one socket
// therefore leave in the order written, whole, whichever threads write.
//
// The queue counts frames accepted and not yet sent completely. At the limit
// it refuses further frames unless they are forced (an adapter forces the
// answers it must never drop, and stops reading the connection instead, see
// pauseReadingIfFull).
//
// Threads: write and writeBlocking from any thread; beginBatch, endBatch,
// flush, the completion handlers, pauseReadingIfFull and the callbacks on
// the event loop's thread.
// markClosed from whichever thread closes the socket; after it no thread
// touches the socket through the queue. The queue keeps the socket (and
// itself, while a write is in flight) alive.
//
// Example:
//   auto queue = boost::make_shared<SocketWriteQueue>(socket, 100);
//   queue->setCallbacks([this, c] { startRead(c); }, [this, c] { onWriteFailed(c); });
//   if (queue->write(data, length, false) == SocketWriteQueue::Result::Full) { ...dropped... }
//   queue->beginBatch();  // the event loop, around the handling of one read
//   listener->onReceive(...);
//   queue->endBatch();
//   ...
//   queue->markClosed();
//   socket->close(ignored);

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ze::base::os {

class SocketWriteQueue : public boost::enable_shared_from_this<SocketWriteQueue> {
public:
    enum class Result {
        Sent,    // completely handed to the socket
        Queued,  // accepted; the event loop sends the rest
        Full,    // refused: the limit of frames not yet sent is reached
        Closed,  // refused: the socket is closed or a write failed
    };

    // What the queue holds at a moment, for diagnostics.
    struct Stats {
        size_t pendingFrames = 0;  // accepted and not yet sent completely
        size_t pendingBytes = 0;   // of those, the bytes still to send
        size_t peakFrames = 0;     // the most pending frames seen
        uint64_t sends = 0;        // writes handed to the socket (below)
        bool readingPaused = false;
    };

    // limit: frames accepted and not yet sent at which unforced writes are
    // refused (at least 1).
    SocketWriteQueue(const boost::shared_ptr<boost::asio::ip::tcp::socket>& socket, size_t limit);
    ~SocketWriteQueue();
    SocketWriteQueue(const SocketWriteQueue&) = delete;
    SocketWriteQueue& operator=(const SocketWriteQueue&) = delete;

    // drained: the queue fell below its limit after pauseReadingIfFull had
    // paused reading. failed: a write failed; the queue refuses everything
    // from then on. Both run on the event loop's thread, without the lock.
    // Set before the first write.
    void setCallbacks(std::function<void()> drained, std::function<void()> failed);

    // From any thread. A forced write is accepted past the limit.
    Result write(const char* data, size_t length, bool force);
    // Writes everything before returning (blocking), errors ignored; for an
    // adapter whose writes are all synchronous.
    void writeBlocking(const char* data, size_t length);

    // Event loop: from beginBatch on, writes wait (counted as usual against
    // the limit) until endBatch sends all that waits in one write. Batches
    // do not nest.
    void beginBatch();
    void endBatch();

    // Event loop: true when the limit is reached. Reading is then paused and
    // the drained callback resumes it once the queue is below the limit.
    bool pauseReadingIfFull();

    // No write touches the socket after this returns; what waits is dropped.
    void markClosed();

    Stats getStats() const;

private:
    // Event loop: sends everything that waits, unless a write is in flight.
    void flush();
    // The queue's lock held: starts one write of every frame that waits.
    void startWriteLocked();
    void onWritten(const boost::system::error_code& error);
    // The queue's lock held: keeps the bytes for the event loop to send.
    void queueLocked(const char* data, size_t length);
    // The queue's lock held: sends what it can of the bytes at once,
    // without blocking. The bytes sent, or -1 once the connection failed
    // (the failure reported to the event loop).
    long sendNowLocked(const char* data, size_t length);
    // The queue's lock held: a failure; answers whether it is the first.
    bool failLocked();
    // The queue's lock held: what waits is dropped.
    void dropWaitingLocked();

    const boost::shared_ptr<boost::asio::ip::tcp::socket> m_Socket;
    const size_t m_Limit;

    mutable std::mutex m_Mutex;  // everything below
    // The frames that wait, back to back, and those of the write in flight:
    // one buffer each, so that all waiting frames leave in one write.
    std::vector<char> m_Waiting;
    size_t m_WaitingFrames = 0;
    std::vector<char> m_Sending;
    size_t m_SendingFrames = 0;
    size_t m_Peak = 0;
    // Writes handed to the socket: each direct send that it took bytes of
    // (in as many pieces as it needed at once), each blocking write and each
    // write the event loop put in flight.
    uint64_t m_Sends = 0;
    bool m_Writing = false;      // a write in flight
    bool m_FlushPosted = false;  // the event loop is asked to flush
    bool m_Batching = false;     // between beginBatch and endBatch
    bool m_ReadingPaused = false;
    bool m_Closed = false;
    bool m_Failed = false;
    std::function<void()> m_Drained;
    std::function<void()> m_FailedCallback;
};

}  // namespace ze::base::os
