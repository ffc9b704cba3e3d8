#pragma once

// DltStreamLogger: the message logger that puts log records as DLT messages
// into a log stream (in the system the content queue of a file, callback,
// socket or IPC log target). It builds each record's body (ECU id,
// timestamp, extended header, arguments) and hands it to the stream in one
// write; the stream frames it with its own counter.
//
// Threads: keeps no state of its own and takes no lock; any number of
// threads may log through it at once (the queue serialises its stream).
//
// Example:
//   auto queue = boost::make_shared<LogContentQueue>(10000);
//   LogFileStream file(queue, path, true);
//   LogHelper::setMessageLogger(boost::make_shared<DltStreamLogger>(queue));

#include <boost/shared_ptr.hpp>

#include "log/IMessageLogger.h"

namespace ze::base::log {

class DltRecord;
class ILogStream;

class DltStreamLogger : public IMessageLogger {
public:
    // Without a stream every record is dropped.
    explicit DltStreamLogger(const boost::shared_ptr<ILogStream>& stream);

    // Nothing: the stream carries no registrations.
    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) override;
    // The announcement on "CTXT"; false only without a stream.
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t timestamp, NDltTender::DltTender* tender) override;
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override;
    // A message missing required fields goes out as a WARN text instead;
    // otherwise compressed and split, each chunk with a fresh timestamp.
    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite& message,
                    NDltTender::DltTender* tender) override;
    // One protobuf chunk with these bytes.
    void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes, int level,
                   uint32_t timestamp, NDltTender::DltTender* tender) override;

private:
    void send(const DltRecord& record);

    boost::shared_ptr<ILogStream> m_Stream;
};

}  // namespace ze::base::log
