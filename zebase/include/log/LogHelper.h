#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

#include "log/IMessageLogger.h"

namespace NDltTender {
class DltTender;
}

namespace ze::base::log {

// The two message-logger slots, the process-wide output switch and the
// level rules of a text. (The logging set-up itself sits above the
// configuration and the sockets it needs: logging/LoggingSetup.h.)
class LogHelper {
public:
    // Adds level rules, one per line "pattern mask" (split at the first blank
    // or tab; the mask hexadecimal, 3343 when unreadable), skipping empty
    // lines, lines beginning with "#" and lines without a mask, then
    // re-applies the rules to every context.
    static void addEnableValues(const std::string& text);

    // The current message logger when one is set; otherwise, with create, the
    // start-up queue (created by the first text or message record of the
    // process, at most once). May be empty.
    static boost::shared_ptr<IMessageLogger> getMessageLogger(bool create);
    // The current message logger only (never the start-up queue); may be
    // empty.
    static boost::shared_ptr<IMessageLogger> getCurrentMessageLogger();
    // Installs a sink; the start-up queue first hands it every record it kept,
    // after a summary line. logger must not be empty.
    static void setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger);
    // Whether a current or a start-up message logger is installed.
    static bool hasMessageLogger();
    // Side information of one record: process and thread id.
    static NDltTender::DltTender makeTender();

    // Output switch (3343 at load). Bit 0x100 echoes records to standard
    // output, bit 0x400 passes context announcements on to the message logger.
    static void setOutput(uint32_t flags);
    static uint32_t getOutput();
};

}  // namespace ze::base::log
