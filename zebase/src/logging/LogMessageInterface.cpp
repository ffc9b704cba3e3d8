#include "logging/LogMessageInterface.h"

namespace ze::base::log {

LogMessageInterface::LogMessageInterface() : m_LogMessage("LogMessage", 0) {
    m_LogMessage.addParameter(IPC::DataDescription::TYPE_BYTES);
    addRequest(m_LogMessage);
}

}  // namespace ze::base::log
