#pragma once

// LoggerImplementation: the logging back end the logging set-up creates. It
// sets the process-wide log values (ECU and application id, hash seed,
// output switch, message size, external DLT configuration), owns the
// content queue, and creates the one sink a target asks for: a log stream
// over the queue with a DLT stream sink in front (socket server or client,
// file, callback, IPC log client), or a message logger of its own kind
// (DLT daemon FIFO, DLT library). Each new message logger becomes the
// process's current one and takes over the start-up queue. An IPC log
// server may run beside any of them, writing what other processes send into
// the queue.
//
// The socket and IPC servers listen on the loopback address unless section
// "main", key "socket_bind_address" says otherwise: they check no peer.
//
// Threads: built and given its sinks on one thread (the set-up runs before
// the system's threads); the sinks bring their own adapter threads, and
// everything those call is guarded by the queue. Not copyable.
//
// Example:
//   LoggerImplementation backEnd("POS", "positioning", "ECU1", {}, 0x100, 10024, 10000, true, false);
//   if (!backEnd.addFile("/var/log/pos.dlt", true)) { ... }   // false with a log line

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "log/Context.h"
#include "log/LogCallbackStream.h"

namespace ze::base::os {
class SocketStreamClient;
class SocketStreamServer;
}  // namespace ze::base::os

namespace ze::base::log {

class ILogStream;
class IMessageLogger;
class IPCLogServer;
class LogContentQueue;

class LoggerImplementation : private basics::NoCopy {
public:
    // Creates the process-wide context registry when none is installed and
    // a content queue of `buffer` records.
    LoggerImplementation(const std::string& application, const std::string& description, const std::string& ecu,
                         const std::vector<std::string>& contexts, uint32_t output, uint16_t containerSize,
                         uint32_t buffer, bool logContextHash, bool enableExternal);
    // Releases the process-wide context registry, then the sinks.
    ~LoggerImplementation();

    // Stream targets; true when a message logger is set afterwards. A port
    // of 0, an adapter that cannot be created (port in use, name not
    // resolved) give false with an error line, and nothing changes.
    [[nodiscard]] bool addServer(uint16_t port, bool storageHeader);
    [[nodiscard]] bool addClient(const std::string& host, uint16_t port, bool storageHeader);
    // A file that cannot be opened takes the records and drops them.
    [[nodiscard]] bool addFile(const std::string& path, bool storageHeader);
    [[nodiscard]] bool addIPCClient(const std::string& host, uint16_t port);
    // True when a stream is set afterwards.
    [[nodiscard]] bool addCallback(LogCallback callback);
    // Message loggers without a stream; true when one is set afterwards.
    [[nodiscard]] bool addDaemon(const std::string& fifo);
    [[nodiscard]] bool setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger);
    // An IPC log server on the port, writing into the queue; stream and
    // message logger stay as they are. False (logged) when the adapter
    // cannot be created.
    [[nodiscard]] bool addIPCServer(uint16_t port);
    // Applies the level rules and the context-hash switch, once; true.
    bool finish();

    const boost::shared_ptr<LogContentQueue>& getQueue() const { return m_Queue; }
    const boost::shared_ptr<ILogStream>& getStream() const { return m_Stream; }
    const boost::shared_ptr<IMessageLogger>& getMessageLogger() const { return m_MessageLogger; }
    const std::string& getApplication() const { return m_Application; }
    const std::string& getDescription() const { return m_Description; }
    uint32_t getBuffer() const { return m_Buffer; }
    bool isFinished() const { return m_Finished; }

private:
    void setStream(const boost::shared_ptr<ILogStream>& stream);
    bool publishStream();
    void publish();
    void finishStep();
    bool portUsable(uint16_t port, const char* target);

    ContextStandard m_Log;
    std::string m_Application;
    std::string m_Description;
    std::vector<std::string> m_Contexts;
    uint32_t m_Buffer;
    bool m_LogContextHash;
    bool m_Finished = false;
    boost::shared_ptr<LogContentQueue> m_Queue;
    boost::shared_ptr<ILogStream> m_Stream;
    boost::shared_ptr<IMessageLogger> m_MessageLogger;
    boost::shared_ptr<os::SocketStreamClient> m_IpcClientChannel;
    boost::shared_ptr<IPCLogServer> m_IpcServer;
    boost::shared_ptr<os::SocketStreamServer> m_IpcServerChannel;
};

}  // namespace ze::base::log
