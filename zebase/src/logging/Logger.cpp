/*
 * Keeps the process-wide logging back end in a mutex-guarded slot and forwards the static logging
 * calls to it. Creation fills the slot if it is empty, the add functions put sinks on the back end
 * found there, and release empties it again. Forwarding calls hold their own shared pointer while
 * they work, so a concurrent release cannot destroy the back end under them. With an empty slot
 * they give false, zero or a null pointer.
 */
#include "logging/Logger.h"

#include <boost/make_shared.hpp>

#include <mutex>

#include "config/Configuration.h"
#include "log/Context.h"
#include "log/ILogStream.h"
#include "log/LogContentQueue.h"
#include "log/LogHelper.h"
#include "logging/LoggerImplementation.h"
#include "version/Tag.h"

namespace ze::base::log {

namespace {

// Never destroyed: LogHelper::shutdown releases the back end at exit, and
// may run after the statics of this file have gone.
struct Slot {
    std::mutex m_Mutex;
    boost::shared_ptr<LoggerImplementation> m_BackEnd;
};

// Created on first use, so it also works when called from another file's static initialiser.
Slot& slot() {
    static Slot* s_Slot = new Slot();
    return *s_Slot;
}

// Copies the pointer under the lock and lets the caller work without it, so a slow or logging
// back-end call does not hold the slot's mutex.
boost::shared_ptr<LoggerImplementation> backEnd() {
    Slot& s = slot();
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    return s.m_BackEnd;
}

}  // namespace

namespace {

// The logging library's own tag, beside its front end.
const version::Tag s_LoggingTag(version::TagInfo(version::KIND_LIBRARY, "ze_logging", "0000000", "dummy-dirty"));

}  // namespace

const char* Logger::getVersion() { return "dummy-dirty"; }

void Logger::setContextLogging(const boost::shared_ptr<IContextLogging>& registry) {
    Context::moveContextLogging(registry);
}

boost::shared_ptr<IContextLogging> Logger::getContextLogging() { return Context::getContextLogging(); }

// True means a back end is in place, not that these arguments were used: if one already exists
// they are ignored. False means that the construction threw or that no context registry is
// installed afterwards.
bool Logger::create(const std::string& application, const std::string& description, const std::string& ecu,
                    const std::vector<std::string>& contexts, uint32_t output, uint16_t containerSize, uint32_t buffer,
                    bool logContextHash, bool enableExternal) {
    Slot& s = slot();
    {
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        if (s.m_BackEnd) {
            return true;
        }
    }
    // Built outside the slot's lock: the construction logs.
    boost::shared_ptr<LoggerImplementation> created;
    try {
        created = boost::make_shared<LoggerImplementation>(application, description, ecu, contexts, output,
                                                           containerSize, buffer, logContextHash, enableExternal);
    } catch (const std::exception&) {
        return false;
    }
    // Once logging has shut down at exit no registry can be installed, and
    // a back end without one would take no record.
    if (!Context::getContextLogging()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    // Tested again because another thread may have filled the slot while this one was building
    // without the lock; the first to get here stays.
    if (!s.m_BackEnd) {
        s.m_BackEnd = created;
    }
    return true;
}

bool Logger::createFromSection(const config::Section& section) {
    std::vector<std::string> contexts;
    // Each value of the Context entry is one rule. The back end only stores them now and applies
    // them when a logger is published or finish is called.
    for (const std::string& rule : section.getValue("Context")) {
        contexts.push_back(rule);
    }
    // A missing key takes the default given here. A section that sets only Application, for
    // example, still gets the ECU id "ECU?", a container size of 10024, a buffer of 10000 and
    // context hashing switched on.
    return create(section.getString("Application", "?"), section.getString("AppDescription", "-?-"),
                  section.getString("ECU", "ECU?"), contexts, section.getValue("Output").getHex(0, 0),
                  section.getValue("ContainerSize").getUInt16(0, 10024),
                  section.getValue("Buffer").getUInt(0, 10000), section.getBool("LogContextHash", true),
                  section.getBool("EnableExternalDltConfiguration", false));
}

void Logger::release() {
    boost::shared_ptr<LoggerImplementation> released;
    {
        Slot& s = slot();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        // The swap empties the slot at once, so other threads already see no back end while the
        // old one is being torn down.
        released.swap(s.m_BackEnd);
    }
    // Destroyed here, outside the slot's lock: it stops adapter threads.
}

bool Logger::addServer(uint16_t port, bool storageHeader) {
    const auto b = backEnd();
    return b && b->addServer(port, storageHeader);
}

bool Logger::addClient(const std::string& host, uint16_t port, bool storageHeader) {
    const auto b = backEnd();
    return b && b->addClient(host, port, storageHeader);
}

bool Logger::addFile(const std::string& path, bool storageHeader) {
    const auto b = backEnd();
    return b && b->addFile(path, storageHeader);
}

bool Logger::addCallback(LogCallback callback) {
    const auto b = backEnd();
    return b && b->addCallback(callback);
}

bool Logger::addIPCClient(const std::string& host, uint16_t port) {
    const auto b = backEnd();
    return b && b->addIPCClient(host, port);
}

bool Logger::addIPCServer(uint16_t port) {
    const auto b = backEnd();
    return b && b->addIPCServer(port);
}

bool Logger::addDaemon(const std::string& fifo) {
    const auto b = backEnd();
    return b && b->addDaemon(fifo);
}

bool Logger::setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger) {
    const auto b = backEnd();
    return b && b->setMessageLogger(logger);
}

bool Logger::finish() {
    const auto b = backEnd();
    return b && b->finish();
}

boost::shared_ptr<IMessageLogger> Logger::getMessageLogger() {
    // The logger in use is kept by LogHelper, not by the slot; the slot only decides whether it is
    // handed out.
    return backEnd() ? LogHelper::getCurrentMessageLogger() : boost::shared_ptr<IMessageLogger>();
}

int Logger::getQueuedCount() {
    const auto b = backEnd();
    return b && b->getQueue() ? b->getQueue()->getQueuedCount() : 0;
}

bool Logger::isStreamConnected() {
    const auto b = backEnd();
    // A back end that was given only a daemon or a custom message logger has no stream, and so
    // counts as not connected.
    return b && b->getStream() && b->getStream()->isConnected();
}

boost::shared_ptr<LoggerImplementation> Logger::getImplementation() { return backEnd(); }

}  // namespace ze::base::log
