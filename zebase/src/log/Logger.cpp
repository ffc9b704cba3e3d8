/*
 * Keeps the logging back end of the process in one slot and forwards configuration calls to it.
 * create fills the slot and release empties it; the calls in between work on a shared pointer
 * copied under the slot's mutex, so a release on another thread cannot destroy the back end under
 * them. With an empty slot the add functions return false. The registry and the current message
 * logger live in Globals, under a mutex of their own.
 */
#include "log/Logger.h"

#include <boost/make_shared.hpp>

#include <mutex>

#include "Globals.h"
#include "config/Configuration.h"
#include "log/ContextImplementation.h"
#include "log/ILogStream.h"
#include "log/LogContentQueue.h"
#include "log/LogHelper.h"
#include "log/LoggerImplementation.h"

namespace ze::base::log {

namespace {

// Never destroyed: LogHelper::shutdown releases the back end at exit, and
// may run after the statics of this file have gone.
struct Slot {
    // Held just to copy, store or swap m_BackEnd, not while a back end is built or destroyed.
    std::mutex m_Mutex;
    boost::shared_ptr<LoggerImplementation> m_BackEnd;
};

Slot& slot() {
    static Slot* s_Slot = new Slot();
    return *s_Slot;
}

boost::shared_ptr<LoggerImplementation> backEnd() {
    Slot& s = slot();
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    return s.m_BackEnd;
}

}  // namespace

const char* Logger::getVersion() { return "dummy-dirty"; }

void Logger::setContextLogging(const boost::shared_ptr<IContextLogging>& registry) {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    os::MutexLocker lock(g->m_Mutex);
    boost::shared_ptr<IContextLogging> previous = g->m_Registry;
    // Stays empty when the old or the new registry is missing or both are the same; both loops
    // then do nothing.
    std::vector<ContextImplementation*> contexts;
    if (previous && registry && previous != registry) {
        // Taken off the previous registry, which would silence them when it
        // goes. No context can be destroyed meanwhile: that takes this lock.
        previous->getInstances(contexts);
        // Walks the collected list, so that taking instances off the registry does not disturb the
        // iteration.
        for (ContextImplementation* context : contexts) {
            previous->removeInstance(context);
        }
    }
    // Has to come before the rules are applied again: a level test between the two steps would
    // otherwise settle the context on the old registry.
    installRegistry(*g, registry);
    for (ContextImplementation* context : contexts) {
        // Same flags, resolution bits cleared: the next level test resolves
        // the context against the new registry (its ids, its rules).
        context->applyRule(context->getEnabledBy(), context->getFlags());
    }
    previous.reset();
}

boost::shared_ptr<IContextLogging> Logger::getContextLogging() { return Context::getContextLogging(); }

// Returns true as well when a back end already exists; the arguments are then ignored.
bool Logger::create(const std::string& application, const std::string& description, const std::string& ecu,
                    const std::vector<std::string>& contexts, uint32_t output, uint16_t containerSize, uint32_t buffer,
                    bool logContextHash, bool enableExternal) {
    if (isShutDown()) {
        return false;
    }
    Slot& s = slot();
    {
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        if (s.m_BackEnd) {
            return true;
        }
    }
    // Built outside the slot's lock: the construction logs.
    const auto created = boost::make_shared<LoggerImplementation>(application, description, ecu, contexts, output,
                                                                  containerSize, buffer, logContextHash,
                                                                  enableExternal);
    // Checked a second time because two threads may both have found the slot empty; the first to
    // get here wins. The lock is declared after `created`, so on return it is released first and a
    // losing back end is destroyed outside it.
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    if (!s.m_BackEnd) {
        s.m_BackEnd = created;
    }
    return true;
}

// Goes through create, so a section read while a back end exists changes nothing and still yields
// true.
bool Logger::createFromSection(const config::Section& section) {
    std::vector<std::string> contexts;
    for (const std::string& rule : section.getValue("Context")) {
        contexts.push_back(rule);
    }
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
        // Later calls find the slot empty at once, while those that already hold a copy finish on
        // it; the last holder destroys the back end.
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
    Globals* g = globals();
    // Without a back end the result is empty, even if a logger was installed through LogHelper.
    // backEnd() has let go of the slot's mutex before the globals are locked, so the two are not
    // nested here.
    if (g == nullptr || !backEnd()) {
        return boost::shared_ptr<IMessageLogger>();
    }
    // The current slot only, not the start-up queue.
    os::MutexLocker lock(g->m_Mutex);
    return g->m_CurrentLogger;
}

int Logger::getQueuedCount() {
    const auto b = backEnd();
    // `b` keeps the back end alive across both getQueue calls. A result of 0 can mean an empty
    // queue, no queue or no back end.
    return b && b->getQueue() ? b->getQueue()->getQueuedCount() : 0;
}

bool Logger::isStreamConnected() {
    const auto b = backEnd();
    return b && b->getStream() && b->getStream()->isConnected();
}

// Shares ownership: a caller that keeps the pointer delays the destruction past release.
boost::shared_ptr<LoggerImplementation> Logger::getImplementation() { return backEnd(); }

}  // namespace ze::base::log
