#pragma once

// LogMessageInterface: the IPC interface of the IPC log server, one request
// without results: "LogMessage" (id 0) carrying one bytes item, a DLT
// message body as the DLT stream sink produced it (without the type byte,
// counter and length a log stream puts in front).
//
// Threads: built once, read-only afterwards.
//
// Example:
//   IPCEncoder encoder(LogMessageInterface::instance().m_LogMessage, ++session);
//   encoder.addBytes(body, length);

#include "ipc/IPCDescription.h"

namespace ze::base::log {

class LogMessageInterface : public ipc::IPCDescription {
public:
    LogMessageInterface();

    // The one the log servers and clients use: built during static
    // initialisation, never destroyed (servers keep a pointer to it).
    static const LogMessageInterface& instance();

    ipc::RequestDescription m_LogMessage;
};

}  // namespace ze::base::log
