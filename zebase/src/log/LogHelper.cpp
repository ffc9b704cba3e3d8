#include "log/LogHelper.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <sstream>

#include "Globals.h"
#include "RecordSection.h"
#include "log/DltTender.pb.h"
#include "log/LogBag.h"
#include "log/StartupLogger.h"
#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

std::atomic<uint32_t> g_Output{0xd0f};

// getpid is a system call; every record carries the pid, so it is kept here
// and taken again in the child of a fork.
std::atomic<uint32_t> g_Pid{0};

void forgetPid() { g_Pid.store(0, std::memory_order_relaxed); }

uint32_t processId() {
    uint32_t pid = g_Pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int s_Registered = pthread_atfork(nullptr, nullptr, forgetPid);
        (void)s_Registered;
        pid = static_cast<uint32_t>(getpid());
        g_Pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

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
        publishLoggers(*g);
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
    // The previous sink goes only after the lock is released: its destructor
    // may wait for a thread of its own that is logging. Records under way may
    // still be writing into it; the last of them lets go.
    boost::shared_ptr<IMessageLogger> previous;
    {
        os::MutexLocker lock(g->m_Mutex);
        if (auto* startup = dynamic_cast<StartupLogger*>(g->m_StartupLogger.get())) {
            startup->handOver(logger);
        }
        previous = g->m_CurrentLogger;
        g->m_CurrentLogger = logger;
        publishLoggers(*g);
    }
    retireAfterRecords(std::move(previous));
}

boost::shared_ptr<IMessageLogger> LogHelper::getCurrentMessageLogger() {
    Globals* g = globals();
    if (g == nullptr) {
        return boost::shared_ptr<IMessageLogger>();
    }
    os::MutexLocker lock(g->m_Mutex);
    return g->m_CurrentLogger;
}

bool LogHelper::hasMessageLogger() {
    Globals* g = globals();
    if (g == nullptr) {
        return false;
    }
    os::MutexLocker lock(g->m_Mutex);
    return g->m_CurrentLogger || g->m_StartupLogger;
}

NDltTender::DltTender LogHelper::makeTender() {
    NDltTender::DltTender tender;
    tender.set_pid(processId());
    tender.set_thread_id(static_cast<uint32_t>(pthread_self()));
    return tender;
}

void LogHelper::addEnableValues(const std::string& text) {
    const boost::shared_ptr<IContextLogging> reg = registry(true);
    if (!reg) {
        return;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        strings::trim(line, " \t\r");
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t split = line.find_first_of(" \t");
        if (split == std::string::npos) {
            continue;
        }
        std::string pattern = line.substr(0, split);
        std::string mask = line.substr(split + 1);
        strings::trim(pattern, " \t");
        strings::trim(mask, " \t");
        reg->setEnableValue(pattern, parseRuleMask(mask, kDefaultMask));
    }
    reg->reapplyEnableValues();
}

void LogHelper::setOutput(uint32_t flags) { g_Output.store(flags, std::memory_order_relaxed); }

uint32_t LogHelper::getOutput() { return g_Output.load(std::memory_order_relaxed); }

}  // namespace ze::base::log
