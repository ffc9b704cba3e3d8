#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>

#include "log/IMessageLogger.h"

namespace NDltTender {
class DltTender;
}

namespace ze::base::log {

// The two message-logger slots and the process-wide output switch.
class LogHelper {
public:
    // The current message logger when one is set; otherwise, with create, the
    // start-up queue (created by the first text or message record of the
    // process, at most once). May be empty.
    static boost::shared_ptr<IMessageLogger> getMessageLogger(bool create);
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
