#pragma once

// The logging set-up of the stand-alone program: section "DLT" of the
// process-wide configuration decides the log ids, switches and level rules,
// creates the logging back end and the one sink that the key "Logger" names,
// and the start-up queue is handed over to that sink. A host that loads the
// library never runs it (it may hand its own context registry over, Logger).
//
//   [DLT]
//   Application=POS
//   Logger=file /var/log/pos.dlt           (server PORT [header] | client HOST:PORT [header]
//                                            | file PATH [header] | ipc-client HOST:PORT
//                                            | daemon [FIFO] | genivi)
//   Logger-IPC-Server=3491                 (optional: take in other processes' records)
//
// Threads: the thread that starts the program, before any other runs.
//
// Example:
//   LoggingSetup::initializeFromArgs(argc, argv, "ve_duz");   // the calling thread is named "ve_duz"

#include <cstdint>
#include <string>

namespace ze::base::config {
class Value;
}

namespace ze::base::log {

// What the value of "Logger" asks for: its first text split at blanks, the
// first part the target word (case ignored), parts 1 and 2 its arguments.
struct LoggerTarget {
    enum Kind { None, Server, Client, File, IpcClient, Daemon, Genivi };

    Kind m_Kind = None;
    // The word was none of the table's: the DLT library, after a line on
    // standard error.
    bool m_Fallback = false;
    // Client and IPC client: the host before the colon.
    std::string m_Host;
    // Server, client and IPC client; 0 when missing or unreadable.
    uint16_t m_Port = 0;
    // File: its path; daemon: the FIFO (empty: the sink chooses).
    std::string m_Path;
    // Server and client: false unless set; file: true unless set.
    bool m_StorageHeader = false;
};

[[nodiscard]] LoggerTarget parseLoggerTarget(const config::Value& value);

// "DebugAssertions": "all" or "true" 2, "none" or "false" 0 (case ignored),
// anything else 1.
[[nodiscard]] int assertionModeOf(const std::string& text);

// The set-up. Ignored with a warning when a context registry is installed
// and a sink is set (or, on the host's road, no record was ever queued).
// When the back end cannot be created it writes "can't create logger with
// given DLT configuration" to standard error and ends the process with
// EXIT_FAILURE. A sink that cannot be created (a port in use) leaves the
// records in the start-up queue; the adapter's log says why. Afterwards the
// version tags ("PrintVersion" of "main") and the configuration
// ("PrintConfig" of "DLT") are logged when asked for.
void initializeLogging(const std::string& application);

// The entries of the stand-alone program.
class LoggingSetup {
public:
    LoggingSetup() = delete;

    // Load the configuration into the process-wide one (a text; a file, not
    // scrambled; a command line with undefined references empty and the
    // environment expanded), then run initializeLogging with application
    // (argv[0] for the command line when application is empty). The first
    // call registers shutdown to run at exit.
    static void initializeFromString(const std::string& text, const std::string& application);
    static void initializeFromFile(const std::string& path, const std::string& application);
    static void initializeFromArgs(int argc, char** argv, const std::string& application);
    // When the set-up created the back end: releases the context registry,
    // then the back end. Otherwise nothing.
    static void shutdown();
    // Records waiting in the back end's content queue.
    static int getQueuedCount();
    // Whether the set-up created the logging back end.
    [[nodiscard]] static bool hasCreatedBackEnd();
};

}  // namespace ze::base::log
