/*
 * Describes the IPC interface shared by log client and log server: one request with a single bytes
 * parameter, held in an instance that is never deleted.
 */
#include "logging/LogMessageInterface.h"

namespace ze::base::log {

LogMessageInterface::LogMessageInterface() : m_LogMessage("LogMessage", 0) {
    m_LogMessage.addParameter(IPC::DataDescription::TYPE_BYTES);
    addRequest(m_LogMessage);
}

const LogMessageInterface& LogMessageInterface::instance() {
    static const LogMessageInterface* s_Interface = new LogMessageInterface();
    return *s_Interface;
}

namespace {
// Builds the instance during static initialisation, if nothing has asked for it earlier.
[[maybe_unused]] const LogMessageInterface& s_Built = LogMessageInterface::instance();
}  // namespace

}  // namespace ze::base::log
