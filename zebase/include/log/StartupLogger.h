#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <memory>

#include "log/Context.h"
#include "log/IMessageLogger.h"

namespace ze::base::log {

// Keeps the records made before the first sink exists and replays them into
// it. A full queue keeps its first records and refuses (counts) later ones.
// One process-wide recursive mutex guards every instance.
class StartupLogger : public IMessageLogger {
public:
    static constexpr uint32_t kProcessCapacity = 1000;

    explicit StartupLogger(uint32_t capacity);
    ~StartupLogger() override;

    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) override;
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override;
    // Serialised at once; a message too large, incomplete or failing to
    // serialise is queued as a diagnostic text at WARN or more severe.
    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite& message,
                    NDltTender::DltTender* tender) override;
    // Never reached through the record path; ignored.
    void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes, int level,
                   uint32_t timestamp, NDltTender::DltTender* tender) override;

    // Sends "Queue saved:N lost:M (startup)" and then every queued record,
    // oldest first, to target, leaving the queue empty.
    void handOver(const boost::shared_ptr<IMessageLogger>& target);

    struct Message;

private:
    // False (and counted as lost) when the queue is full.
    bool hasRoom();
    void push(std::unique_ptr<Message> message);

    std::deque<std::unique_ptr<Message> > m_Queue;
    uint32_t m_Capacity;
    uint32_t m_Lost = 0;
    // Names the summary line.
    ContextStandard m_Log;
};

}  // namespace ze::base::log
