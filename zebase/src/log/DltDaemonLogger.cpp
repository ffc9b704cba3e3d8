/*
 * Sends log records to the DLT daemon by writing them straight into its FIFO. A log call builds a
 * DltRecord, takes m_Mutex and passes the record to send(), which numbers it, reopens the pipe if
 * that is due, frames the record and hands it to deliver(). A record that cannot be written is
 * counted and dropped, not queued. m_State steers this: Off and Refused discard records, Closed
 * allows a timed reopen, Open writes. Messages about the pipe itself are collected as notices
 * under the mutex and logged by reportNotices() once it is released.
 */
#include "log/DltDaemonLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <google/protobuf/message_lite.h>

#include <cstdlib>

#include "log/SafeFormat.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/LogHelper.h"
#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

// The user-protocol header of a log message: "DUH" 0x01, message type 1.
constexpr char kUserHeader[8] = {'D', 'U', 'H', 0x01, 0x01, 0x00, 0x00, 0x00};

// How long the rest of a message the FIFO took only in part may wait for
// room: the daemon would read a torn message as garbage.
constexpr int kCompletionWaitMs = 100;

uint32_t now() { return static_cast<uint32_t>(Context::getTimestamp()); }

// Caps the size before narrowing it: 70000 becomes 65535, where a bare cast would wrap to 4464.
uint16_t bufferSize() {
    const unsigned size = Context::getLogContainerMaxSize();
    return static_cast<uint16_t>(size < 65535 ? size : 65535);
}

// Writes the pieces without letting a vanished reader raise SIGPIPE in the
// host: SIGPIPE is blocked in this thread around the write, and the one the
// write raised is taken back before the mask is restored. A SIGPIPE that was
// already pending stays pending. Answers the bytes written, -1 with errno.
class PipeWriter {
public:
    PipeWriter() {
        sigemptyset(&m_Pipe);
        sigaddset(&m_Pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_Pipe, &m_Previous);
        // The destructor must leave SIGPIPE blocked if the caller already had it blocked.
        m_WasBlocked = sigismember(&m_Previous, SIGPIPE) == 1;
        if (m_WasBlocked) {
            // Only a blocked signal can already be pending.
            sigset_t pending;
            sigemptyset(&pending);
            m_WasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~PipeWriter() {
        // This has to come before the mask is restored: a SIGPIPE still pending when it is
        // unblocked would be delivered at once, and its default action ends the process. The zero
        // timeout takes the signal without waiting for one.
        if (m_RaisedPipe && !m_WasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_Pipe, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        if (!m_WasBlocked) {
            pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr);
        }
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    ssize_t write(int fd, iovec* pieces, int count) {
        ssize_t written;
        do {
            written = writev(fd, pieces, count);
        } while (written < 0 && errno == EINTR);
        if (written < 0 && errno == EPIPE) {
            m_RaisedPipe = true;
        }
        return written;
    }

private:
    sigset_t m_Pipe;
    sigset_t m_Previous;
    bool m_WasBlocked = false;
    bool m_WasPending = false;
    bool m_RaisedPipe = false;
};

// Skips `count` written bytes of the pieces.
void advance(iovec* pieces, int& first, int count, std::size_t written) {
    // With pieces of 8 and 100 bytes and 20 written, the first piece is skipped, 12 bytes remain
    // to skip, and the second piece then starts 12 bytes later with 88 left. The iovecs are
    // changed in place, so each call must pass only the bytes written since the previous one.
    while (first < count && written >= pieces[first].iov_len) {
        written -= pieces[first].iov_len;
        ++first;
    }
    if (first < count) {
        pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
        pieces[first].iov_len -= written;
    }
}

}  // namespace

DltDaemonLogger::DltDaemonLogger(const std::string& fifo, os::Clock& clock)
    : m_Log(typeid(DltDaemonLogger)), m_BufferSize(bufferSize()), m_Clock(clock) {
    // Without the announce bit no path is set and no pipe is opened.
    if ((LogHelper::getOutput() & kMaskAnnounce) == 0) {
        return;
    }
    std::string path = fifo;
    strings::trim(path, " \t\r\n");
    const char* dir = std::getenv("DLT_PIPE_DIR");
    // DLT_PIPE_DIR wins over the configured path, and the built-in default is used only if both
    // are empty. The variable names a directory: /run/x gives /run/x/dlt.
    if (dir != nullptr && *dir != '\0') {
        path = std::string(dir) + "/dlt";
        m_Log.debug("use pipe %s set by DLT_PIPE_DIR", path.c_str());
    } else if (path.empty()) {
        path = "/tmp/dlt";
        m_Log.debug("use default pipe %s", path.c_str());
    }
    {
        os::MutexLocker lock(m_Mutex);
        m_Path = path;
        m_State = State::Closed;
        open(true);
    }
    reportNotices();
}

DltDaemonLogger::~DltDaemonLogger() { close(); }

// Call with m_Mutex held, as open() does, because m_Notices has no other protection.
void DltDaemonLogger::notice(int level, std::string text) {
    m_Notices.emplace_back(level, std::move(text));
    m_HasNotices.store(true, std::memory_order_release);
}

void DltDaemonLogger::reportNotices() {
    // Each log call passes here, so the flag spares the usual case, with nothing to report, a
    // second locking of the mutex.
    if (!m_HasNotices.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::pair<int, std::string> > notices;
    {
        os::MutexLocker lock(m_Mutex);
        // The swap empties the shared list under the lock, so the logging below runs without it
        // and each notice is reported once.
        notices.swap(m_Notices);
        m_HasNotices.store(false, std::memory_order_release);
    }
    for (const auto& line : notices) {
        if (line.first == kLevelError) {
            m_Log.error("%s", line.second.c_str());
        } else {
            m_Log.warning("%s", line.second.c_str());
        }
    }
}

// Tries once to open the FIFO and sets m_State from the result. A plain failure leaves the state
// Closed, so send() tries again later; only the first failure gives a notice, otherwise each retry
// would add one. Refused is final, as send() returns before it could reopen.
void DltDaemonLogger::open(bool initial) {
    // Set before the attempt, so that a failed open also has to wait out the interval.
    m_NextOpenMs = m_Clock.nowMs() + kReopenIntervalMs;
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of hanging the
    // host. O_NOFOLLOW makes a symbolic link at the end of the path fail with ELOOP.
    const int fd = ::open(m_Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) {
            m_State = State::Refused;
            notice(kLevelError, formatOr("Logging disabled", "Logging disabled, %1% is not a FIFO", m_Path));
        } else if (initial) {
            notice(kLevelError, formatOr("Logging disabled", "Logging disabled, FIFO %1% cannot be opened with open()!",
                                         m_Path));
        }
        return;
    }
    struct stat info {};
    // A regular file would open without error and then grow with each record, so the type is
    // checked on the descriptor itself, which cannot be exchanged as a path can.
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        m_State = State::Refused;
        notice(kLevelError, formatOr("Logging disabled", "Logging disabled, %1% is not a FIFO", m_Path));
        return;
    }
    m_Fd = fd;
    m_State = State::Open;
    if (!initial) {
        notice(kLevelWarn, formatOr("Logging to the DLT daemon resumed",
                                    "Logging to the DLT daemon resumed on %1%, %2% records lost", m_Path,
                                    m_LostWhileClosed));
    }
    m_LostWhileClosed = 0;
}

void DltDaemonLogger::close() {
    os::MutexLocker lock(m_Mutex);
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    if (m_State == State::Open) {
        m_State = State::Closed;
    }
}

// Writes header and message with one writev, so that a message small enough for the pipe's atomic
// write size goes in whole or not at all. A full pipe then gives EAGAIN, and the record is given
// up without waiting. Larger messages may be taken in part and go through the loop below.
bool DltDaemonLogger::deliver(const char* message, std::size_t size) {
    iovec pieces[2] = {{const_cast<char*>(kUserHeader), sizeof kUserHeader},
                       {const_cast<char*>(message), size}};
    const std::size_t total = sizeof kUserHeader + size;
    PipeWriter writer;
    ssize_t written = writer.write(m_Fd, pieces, 2);
    if (written < 0) {
        if (errno == EPIPE) {
            // The daemon has gone; its successor makes a new FIFO.
            close();
            // Overrides the reopen interval: the next record may try the new FIFO immediately.
            m_NextOpenMs = m_Clock.nowMs();
        }
        return false;
    }
    // The FIFO took part of the message: the rest must follow, or the
    // daemon loses its place in the stream.
    std::size_t done = static_cast<std::size_t>(written);
    int first = 0;
    while (done < total) {
        advance(pieces, first, 2, static_cast<std::size_t>(written));
        pollfd ready{m_Fd, POLLOUT, 0};
        if (poll(&ready, 1, kCompletionWaitMs) <= 0) {
            return false;
        }
        written = writer.write(m_Fd, pieces + first, 2 - first);
        if (written < 0 && errno != EAGAIN) {
            if (errno == EPIPE) {
                close();
                m_NextOpenMs = m_Clock.nowMs();
            }
            return false;
        }
        // EAGAIN after poll counts as zero bytes, so advance() moves nothing and the loop waits
        // again.
        written = written < 0 ? 0 : written;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void DltDaemonLogger::send(DltRecord& record) {
    // The counter moves on even for a record that is then dropped, so a reader can see losses as
    // gaps. It wraps from 255 to 0.
    const uint8_t counter = static_cast<uint8_t>(m_Counter++);
    if (m_State == State::Off || m_State == State::Refused) {
        return;
    }
    if (m_State == State::Closed && m_Clock.nowMs() >= m_NextOpenMs) {
        open(false);
    }
    // The order matters: frame() fills in the prefix that deliver() sends, and the size is checked
    // before a byte reaches the pipe.
    if (m_State != State::Open || !record.frame(counter) || record.messageSize() >= m_BufferSize ||
        !deliver(record.message(), record.messageSize())) {
        ++m_Lost;
        // Tested after deliver(), which may have closed the pipe, so the record that met the
        // vanished reader is included in the number the resume notice gives.
        if (m_State != State::Open) {
            ++m_LostWhileClosed;
        }
    }
}

void DltDaemonLogger::registerApplication(const boost::shared_ptr<Anchor>&, int, int) {}

// Answers true even for a null context or a dropped record; losses show only in getLostCount().
bool DltDaemonLogger::registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                      const std::string& description, uint32_t timestamp,
                                      NDltTender::DltTender* tender) {
    if (context) {
        DltRecord record = makeAnnouncement(*context, flags, description, timestamp, tender);
        os::MutexLocker lock(m_Mutex);
        send(record);
    }
    reportNotices();
    return true;
}

void DltDaemonLogger::logText(const boost::shared_ptr<Anchor>& context, const std::string& text,
                              const std::string& argument, int level, uint32_t timestamp,
                              NDltTender::DltTender* tender) {
    if (context) {
        DltRecord record = makeTextRecord(*context, text, argument, level, timestamp, tender);
        os::MutexLocker lock(m_Mutex);
        send(record);
    }
    reportNotices();
}

void DltDaemonLogger::logMessage(const boost::shared_ptr<Anchor>& context, int level,
                                 const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) {
    if (!context) {
        return;
    }
    // The split serializes without checking required fields, so an incomplete message is caught
    // here and replaced by a text record.
    if (!message.IsInitialized()) {
        logText(context, missingFieldsText(message.GetTypeName()), std::string(), lowerToWarn(level), now(), tender);
        return;
    }
    const bool serialized = splitProtobufRecord(message, tender, [&](const ProtobufChunk& chunk) {
        DltRecord record = makeProtobufChunk(*context, level, chunk.typeHash, chunk.data, chunk.size, now(),
                                             chunk.tender);
        // Locked per chunk, so records of other threads may come between two chunks. The lambda
        // answers true even if send() dropped the chunk, and the remaining ones still go out.
        os::MutexLocker lock(m_Mutex);
        send(record);
        return true;
    });
    if (!serialized) {
        logText(context, serializeFailedText(message.GetTypeName()), std::string(), lowerToWarn(level), now(),
                tender);
        return;
    }
    reportNotices();
}

// The bytes go into a single record without splitting; one that reaches m_BufferSize is counted as
// lost in send().
void DltDaemonLogger::logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes,
                                int level, uint32_t timestamp, NDltTender::DltTender* tender) {
    if (context) {
        DltRecord record = makeProtobufChunk(*context, level, typeHash, bytes.data(), bytes.size(), timestamp, tender);
        os::MutexLocker lock(m_Mutex);
        send(record);
    }
    reportNotices();
}

std::string DltDaemonLogger::getPath() const {
    os::MutexLocker lock(m_Mutex);
    return m_Path;
}

bool DltDaemonLogger::isOpen() const {
    os::MutexLocker lock(m_Mutex);
    return m_State == State::Open;
}

uint32_t DltDaemonLogger::getLostCount() const {
    os::MutexLocker lock(m_Mutex);
    return m_Lost;
}

}  // namespace ze::base::log
