#pragma once

// Logger: the front end of the logging library. It holds the one logging
// back end (LoggerImplementation) of the process and forwards to it, lets a
// host share one context registry with the library, and reports on the
// sink. Every operation that needs the back end does nothing and answers
// false (0, an empty pointer) while none exists.
//
// A host that embeds the library hands its own registry over with
// setContextLogging: from then on every record of the library's contexts,
// those created before the hand-over included, goes through it.
//
// Threads: the back end is created, given its sinks and released on one
// thread (the logging set-up, before the system's threads run); the queries
// may come from any thread. The back-end slot has a lock of its own, never
// held while calling into the back end.
//
// Example:
//   if (Logger::createFromSection(config::Configuration::getSection("DLT"))) {
//       (void)Logger::addFile("/var/log/pos.dlt", true);
//       Logger::finish();
//   }

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "log/LogCallbackStream.h"

namespace ze::base::config {
class Section;
}

namespace ze::base::log {

class IContextLogging;
class IMessageLogger;
class LoggerImplementation;

class Logger {
public:
    Logger() = delete;

    static const char* getVersion();

    // Installs the process-wide context registry (empty removes it). The
    // contexts the previous registry lists move over: they resolve against
    // the new one at their next level test, instead of falling silent.
    static void setContextLogging(const boost::shared_ptr<IContextLogging>& registry);
    static boost::shared_ptr<IContextLogging> getContextLogging();

    // Creates the back end when none exists; true when one exists
    // afterwards. False once logging has shut down at exit.
    [[nodiscard]] static bool create(const std::string& application, const std::string& description,
                                     const std::string& ecu, const std::vector<std::string>& contexts, uint32_t output,
                                     uint16_t containerSize, uint32_t buffer, bool logContextHash,
                                     bool enableExternal);
    // create with the values of section "DLT": "ECU" ("ECU?"), "Application"
    // ("?"), "AppDescription" ("-?-"), "Output" (hexadecimal, 0),
    // "ContainerSize" (10024), "Buffer" (10000), "LogContextHash" (true),
    // "EnableExternalDltConfiguration" (false), every text of "Context".
    [[nodiscard]] static bool createFromSection(const config::Section& section);
    // Drops the slot's reference to the back end.
    static void release();

    // The back end's operations of the same names.
    [[nodiscard]] static bool addServer(uint16_t port, bool storageHeader);
    [[nodiscard]] static bool addClient(const std::string& host, uint16_t port, bool storageHeader);
    [[nodiscard]] static bool addFile(const std::string& path, bool storageHeader);
    [[nodiscard]] static bool addCallback(LogCallback callback);
    [[nodiscard]] static bool addIPCClient(const std::string& host, uint16_t port);
    [[nodiscard]] static bool addIPCServer(uint16_t port);
    [[nodiscard]] static bool addDaemon(const std::string& fifo);
    [[nodiscard]] static bool setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger);
    static bool finish();

    // The current message logger while a back end exists.
    static boost::shared_ptr<IMessageLogger> getMessageLogger();
    // Records waiting in the content queue.
    static int getQueuedCount();
    // False without a stream, else whether it can take a record now.
    static bool isStreamConnected();
    // The back end itself (empty while none exists).
    static boost::shared_ptr<LoggerImplementation> getImplementation();
};

}  // namespace ze::base::log
