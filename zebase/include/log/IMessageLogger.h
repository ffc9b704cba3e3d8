#pragma once

// IMessageLogger: the end of every record a log context produces (a sink, or
// the start-up queue while no sink is set), and the payload compression the
// DLT sinks share.
//
// Threads: records arrive from any thread; registrations come from the
// registry under the logging lock. compressPayload may run on any number of
// threads at once.
//
// Example:
//   std::string payload = message.SerializeAsString();
//   const bool compressed = IMessageLogger::compressPayload(payload, 100);
//   if (compressed) { tender.set_compression(NDltTender::DltTender::COMPRESSION_ZLIB); }

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "log/Anchor.h"

namespace google::protobuf {
class MessageLite;
}
namespace NDltTender {
class DltTender;
}

namespace ze::base::log {

// The end of every record a log context produces: a sink, or the start-up
// queue while no sink is set. Timestamps are 0.1 ms of the monotonic clock,
// levels those of Levels.h.
class IMessageLogger {
public:
    virtual ~IMessageLogger() = default;

    // Announces a context with the most detailed level its mask enables;
    // traceStatus is 1 while the context is active, 0 when it is disabled.
    virtual void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) = 0;
    // Ties the context's id to its name; description is the level rule that
    // set its flags (empty when none). True when the sink took the record.
    virtual bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                 const std::string& description, uint32_t timestamp,
                                 NDltTender::DltTender* tender) = 0;
    // One text line; argument is the description of the limiter that let it
    // pass, or empty.
    virtual void logText(const boost::shared_ptr<Anchor>& context, const std::string& text,
                         const std::string& argument, int level, uint32_t timestamp,
                         NDltTender::DltTender* tender) = 0;
    // One protobuf message, serialised by the sink.
    virtual void logMessage(const boost::shared_ptr<Anchor>& context, int level,
                            const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) = 0;
    // An already serialised message; typeHash is hashString(type name, 0).
    virtual void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes,
                           int level, uint32_t timestamp, NDltTender::DltTender* tender) = 0;

    // Replaces payload by its zlib stream (deflate at the default level)
    // when the process-wide switch is on, the payload has at least
    // minimumSize bytes and the compressed form is worth it
    // (isWorthCompressing). False, with payload untouched, otherwise and
    // whenever zlib fails.
    [[nodiscard]] static bool compressPayload(std::string& payload, unsigned minimumSize);
    // The switch (on from start-up); answers its previous value.
    static bool setCompression(bool on);
    // The tender's compression value for zlib.
    static int getCompressionType();
};

// Whether `compressed` bytes replace `plain` ones: smaller, and either at
// least 100 bytes saved or at most 80 % of the size.
bool isWorthCompressing(std::size_t plain, std::size_t compressed);

}  // namespace ze::base::log
