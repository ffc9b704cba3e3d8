#pragma once

// DltDaemonLogger: the message logger that talks to the DLT daemon directly.
// It writes each record as a user-protocol log message ("DUH" 0x01, type 1,
// then the DLT message without storage header) into the daemon's FIFO:
// $DLT_PIPE_DIR/dlt when that variable is set, else the path it is given,
// else "/tmp/dlt".
//
// The FIFO usually lies in a world-writable directory, so only a FIFO is
// taken: a path that is a symbolic link or anything but a FIFO is refused
// and logging to the daemon stays disabled. A write never ends the host with
// SIGPIPE and leaves its signal handling as it was. A record the FIFO cannot
// take is lost and counted; when the daemon has gone (or was not there yet)
// the FIFO is opened again at most once a second, and a line says how many
// records were lost meanwhile.
//
// Threads: any thread may log; one recursive mutex serialises the counter
// and the writes. Its own lines are logged after that mutex is released.
//
// Example:
//   LogHelper::setMessageLogger(boost::make_shared<DltDaemonLogger>(""));

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log/Context.h"
#include "log/IMessageLogger.h"
#include "os/Clock.h"
#include "os/Mutex.h"

namespace ze::base::log {

class DltRecord;

class DltDaemonLogger : public IMessageLogger {
public:
    // Chooses and opens the FIFO when bit 0x400 of the output switch is set;
    // otherwise the sink stays silent for its life. The largest message is
    // the maximum message size at construction, less one byte.
    explicit DltDaemonLogger(const std::string& fifo, os::Clock& clock = os::Clock::current());
    ~DltDaemonLogger() override;

    // Nothing: the daemon learns of contexts from the announcements.
    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) override;
    // The announcement on "CTXT"; always true.
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite& message,
                    NDltTender::DltTender* tender) override;
    void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes, int level,
                   uint32_t timestamp, NDltTender::DltTender* tender) override;

    // The FIFO in use (empty while the output switch kept the sink off).
    std::string getPath() const;
    bool isOpen() const;
    // Records not delivered since construction.
    uint32_t getLostCount() const;

    // How often a closed FIFO is tried again.
    static constexpr uint64_t kReopenIntervalMs = 1000;

private:
    enum class State { Off, Closed, Open, Refused };

    // Frames the record with the next counter and writes it; under m_Mutex.
    void send(DltRecord& record);
    [[nodiscard]] bool deliver(const char* message, std::size_t size);
    // Opens the FIFO; under m_Mutex. initial: the constructor's attempt.
    void open(bool initial);
    void close();
    void notice(int level, std::string text);
    // Logs the lines queued by notice, outside m_Mutex.
    void reportNotices();

    ContextStandard m_Log;
    mutable os::Mutex m_Mutex;
    std::string m_Path;
    int m_Fd = -1;
    uint32_t m_Counter = 0;
    const uint16_t m_BufferSize;
    State m_State = State::Off;
    uint64_t m_NextOpenMs = 0;
    uint32_t m_Lost = 0;
    uint32_t m_LostWhileClosed = 0;
    std::vector<std::pair<int, std::string> > m_Notices;
    std::atomic<bool> m_HasNotices{false};
    os::Clock& m_Clock;
};

}  // namespace ze::base::log
