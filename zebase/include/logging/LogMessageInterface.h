#pragma once

// LogMessageInterface: the IPC interface of the IPC log server, one request
// without results: "LogMessage" (id 0) carrying one bytes item, a DLT
// message body as the DLT stream sink produced it (without the type byte,
// counter and length a log stream puts in front).
//
// Threads: built once, read-only afterwards.
//
// Example:
//   static const LogMessageInterface s_Interface;
//   IPCEncoder encoder(s_Interface.m_LogMessage, ++session);
//   encoder.addBytes(body, length);

#include "ipc/IPCDescription.h"

namespace ze::base::log {

class LogMessageInterface : public ipc::IPCDescription {
public:
    LogMessageInterface();

    ipc::RequestDescription m_LogMessage;
};

}  // namespace ze::base::log
