/*
 * Brings logging up from a configuration text, a file or the command line, and takes it down at
 * exit. The three entry points register the exit handler, load the configuration and end in
 * initializeLogging. That function creates a back end if there is none, picks a sink from the
 * Logger entry, adds the optional IPC server and finishes the set-up. A flag remembers whether the
 * back end was created here, and both the choice of sink and the shutdown depend on it.
 */
#include "logging/LoggingSetup.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/Configuration.h"
#include "log/DltLibraryLogger.h"
#include "log/LogAssertions.h"
#include "log/LogHelper.h"
#include "logging/LoggerImplementation.h"
#include "logging/Logger.h"
#include "os/IThread.h"
#include "strings/StringUtils.h"
#include "version/Version.h"

namespace ze::base::log {

namespace {

// Stays false when the host program created the back end, which leaves the sink and the release to
// the host. Once true it is not cleared again, not even by shutdown.
std::atomic<bool> g_SetUpCreated{false};

// Where a repeated set-up stops: a sink is set, or a host's registry is in
// place with nothing ever queued. Empty when the set-up goes on.
const char* reasonToIgnore() {
    // Without a registry this is a first set-up, which has to go on.
    if (!Context::getContextLogging()) {
        return nullptr;
    }
    if (LogHelper::getCurrentMessageLogger()) {
        return "initializeLogging() ignored, already initilized (fully)";
    }
    if (!LogHelper::hasMessageLogger()) {
        return "initializeLogging() ignored, already initilized (startup)";
    }
    return nullptr;
}

void splitHostPort(const config::Value& parts, LoggerTarget& target) {
    // Splits the second word of the entry: "client myhost:4000" gives "myhost" and 4000. Without a
    // usable port the result is 0, which the back end refuses.
    const config::Value hostPort = parts.split(":", "", 1);
    target.m_Host = hostPort.getString(0, "");
    target.m_Port = hostPort.getUInt16(1, 0);
}

void createSink(const LoggerTarget& target, const config::Section& section) {
    // Results are discarded, so a sink that cannot be created does not stop the program, unlike a
    // back end that cannot be created.
    switch (target.m_Kind) {
        case LoggerTarget::None:
            return;
        case LoggerTarget::Server:
            (void)Logger::addServer(target.m_Port, target.m_StorageHeader);
            return;
        case LoggerTarget::Client:
            (void)Logger::addClient(target.m_Host, target.m_Port, target.m_StorageHeader);
            return;
        case LoggerTarget::File:
            (void)Logger::addFile(target.m_Path, target.m_StorageHeader);
            return;
        case LoggerTarget::IpcClient:
            (void)Logger::addIPCClient(target.m_Host, target.m_Port);
            return;
        case LoggerTarget::Daemon:
            (void)Logger::addDaemon(target.m_Path);
            return;
        case LoggerTarget::Genivi:
            // Set only for an unknown word; an explicit "genivi" gets the same logger without the
            // message.
            if (target.m_Fallback) {
                std::fputs("given logger target not legal, use implicit the genivi dlt library as fallback\n", stderr);
            }
            (void)Logger::setMessageLogger(boost::shared_ptr<IMessageLogger>(new DltLibraryLogger(
                section.getString("Application", "?"), section.getString("AppDescription", "-?-"))));
            return;
    }
}

void registerShutdown() {
    static std::once_flag s_Registered;
    // However many entry points run, the handler is registered once. Exit handlers run in reverse
    // order together with static destructors, so statics constructed after this call are destroyed
    // before shutdown runs.
    std::call_once(s_Registered, [] { std::atexit(&LoggingSetup::shutdown); });
}

}  // namespace

// The first word picks the kind, regardless of case, and the rest is read by position: "Server
// 4000 true" is a server on port 4000 with storage headers. An entry without words gives a
// default-constructed target.
LoggerTarget parseLoggerTarget(const config::Value& value) {
    LoggerTarget target;
    const config::Value parts = value.splitByOptions(config::SplitOptions(" ", true), 0);
    if (parts.count() == 0) {
        return target;
    }
    const std::string word = strings::toLower(parts.getString(0, ""));
    if (word == "server") {
        target.m_Kind = LoggerTarget::Server;
        target.m_Port = parts.getUInt16(1, 0);
        target.m_StorageHeader = parts.getBool(2, false);
    } else if (word == "client") {
        target.m_Kind = LoggerTarget::Client;
        splitHostPort(parts, target);
        target.m_StorageHeader = parts.getBool(2, false);
    } else if (word == "file") {
        target.m_Kind = LoggerTarget::File;
        target.m_Path = parts.getString(1, "");
        // A file gets storage headers unless the entry says otherwise; for server and client it is
        // the other way round.
        target.m_StorageHeader = parts.getBool(2, true);
    } else if (word == "ipc-client") {
        target.m_Kind = LoggerTarget::IpcClient;
        splitHostPort(parts, target);
    } else if (word == "daemon") {
        target.m_Kind = LoggerTarget::Daemon;
        target.m_Path = parts.getString(1, "");
    } else if (word == "genivi") {
        target.m_Kind = LoggerTarget::Genivi;
    } else {
        target.m_Kind = LoggerTarget::Genivi;
        target.m_Fallback = true;
    }
    return target;
}

// Gives 2 for "all" or "true", 0 for "none" or "false", and 1 for anything else. The default
// "once" therefore yields 1, and so does an empty or misspelt value.
int assertionModeOf(const std::string& text) {
    const std::string mode = strings::toLower(text);
    if (mode == "all" || mode == "true") {
        return 2;
    }
    if (mode == "none" || mode == "false") {
        return 0;
    }
    return 1;
}


bool LoggingSetup::hasCreatedBackEnd() { return g_SetUpCreated.load(); }

void LoggingSetup::initializeFromString(const std::string& text, const std::string& application) {
    registerShutdown();
    config::Configuration::loadString(text);
    initializeLogging(application);
}

void LoggingSetup::initializeFromFile(const std::string& path, const std::string& application) {
    registerShutdown();
    config::Configuration::loadFile(path, false);
    initializeLogging(application);
}

void LoggingSetup::initializeFromArgs(int argc, char** argv, const std::string& application) {
    registerShutdown();
    config::Configuration::loadArgs(argc, argv, true, true);
    // Without a given name the program's own name from argv[0] is used; the checks allow for a
    // caller that has no arguments to pass.
    if (application.empty() && argc > 0 && argv != nullptr && argv[0] != nullptr) {
        initializeLogging(argv[0]);
    } else {
        initializeLogging(application);
    }
}

void LoggingSetup::shutdown() {
    if (!hasCreatedBackEnd()) {
        return;
    }
    Context::resetContextLogging();
    Logger::release();
}

int LoggingSetup::getQueuedCount() { return Logger::getQueuedCount(); }

void initializeLogging(const std::string& application) {
    const config::Section section = config::Configuration::getSection("DLT");
    if (const char* reason = reasonToIgnore()) {
        ContextStandard context(typeid(LogHelper));
        context.warning("%s", reason);
    } else {
        if (!application.empty()) {
            os::IThread::setThreadName(static_cast<unsigned long>(pthread_self()), application);
        }
        setAssertionMode(assertionModeOf(section.getString("DebugAssertions", "once")));
        // The current setting serves as the default, so a missing key changes nothing.
        setDumpCallStackOnAssertion(section.getBool("DumpCallStackOnAssertion", getDumpCallStackOnAssertion()));

        // A back end made earlier by the host is used as it is, and the flag is not set for it.
        if (!Logger::getImplementation()) {
            if (!Logger::createFromSection(section)) {
                std::fputs("can't create logger with given DLT configuration\n", stderr);
                // Nothing would log, and whoever started the program must
                // learn that it failed.
                std::exit(EXIT_FAILURE);
            }
            g_SetUpCreated = true;
        }
        // A LogCallback entry turns off the sink chosen by configuration, even if a Logger entry
        // is present as well.
        if (!section.hasValue("LogCallback") && g_SetUpCreated.load() && section.hasValue("Logger")) {
            createSink(parseLoggerTarget(section.getValue("Logger")), section);
        }
        // Does not depend on the flag, so a back end created by the host can get an IPC server
        // from the configuration too.
        if (section.hasValue("Logger-IPC-Server")) {
            (void)Logger::addIPCServer(section.getValue("Logger-IPC-Server").getUInt16(0, 0));
        }
        Logger::finish();
    }
    // Both print options lie outside the branch above and so take effect even when the set-up
    // itself was ignored.
    if (config::Configuration::getSection("main").getBool("PrintVersion", false)) {
        version::Version::print();
    }
    if (section.getBool("PrintConfig", false)) {
        config::Configuration::dump();
    }
}

}  // namespace ze::base::log
