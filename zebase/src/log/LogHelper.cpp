#include "log/LogHelper.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "Globals.h"
#include "log/DltTender.pb.h"
#include "log/StartupLogger.h"

namespace ze::base::log {

namespace {
std::atomic<uint32_t> g_Output{0xd0f};
}

boost::shared_ptr<IMessageLogger> LogHelper::getMessageLogger(bool create) {
    Globals* g = globals();
    if (g == nullptr) {
        return boost::shared_ptr<IMessageLogger>();
    }
    os::MutexLocker lock(g->m_Mutex);
    if (g->m_CurrentLogger) {
        return g->m_CurrentLogger;
    }
    if (create && !g->m_StartupLogger && !g->m_StartupCreated) {
        // Marked first: building the queue logs through a context of its own,
        // which must not create a second one.
        g->m_StartupCreated = true;
        g->m_StartupLogger.reset(new StartupLogger(StartupLogger::kProcessCapacity));
    }
    return g->m_StartupLogger;
}

void LogHelper::setMessageLogger(const boost::shared_ptr<IMessageLogger>& logger) {
    // An empty logger would leave records nowhere to go; it is not installed.
    if (!logger) {
        return;
    }
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    os::MutexLocker lock(g->m_Mutex);
    if (auto* startup = dynamic_cast<StartupLogger*>(g->m_StartupLogger.get())) {
        startup->handOver(logger);
    }
    boost::shared_ptr<IMessageLogger> previous = g->m_CurrentLogger;
    g->m_CurrentLogger = logger;
    previous.reset();
}

NDltTender::DltTender LogHelper::makeTender() {
    NDltTender::DltTender tender;
    tender.set_pid(static_cast<uint32_t>(getpid()));
    tender.set_thread_id(static_cast<uint32_t>(pthread_self()));
    return tender;
}

void LogHelper::setOutput(uint32_t flags) { g_Output.store(flags, std::memory_order_relaxed); }

uint32_t LogHelper::getOutput() { return g_Output.load(std::memory_order_relaxed); }

}  // namespace ze::base::log
