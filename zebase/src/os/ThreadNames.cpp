#include <unistd.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <map>

#include "log/Context.h"
#include "os/BoostThread.h"
#include "os/IThread.h"
#include "os/Mutex.h"
#include "os/ThreadName.pb.h"

namespace ze::base::os {

namespace {

// Constant-initialised, so it reads false before the registry below is
// built and after it is gone: threads and static objects of other files may
// call the registry at any time.
std::atomic<bool> g_RegistryAlive{false};

struct Registry {
    std::map<unsigned long, std::string> m_Names;
    Mutex m_Mutex;
    log::ContextStandard m_Log{typeid(IThread)};

    Registry() { g_RegistryAlive = true; }
    ~Registry() { g_RegistryAlive = false; }
};

Registry g_Registry;

}  // namespace

IThread::~IThread() = default;

void IThread::setThreadName(unsigned long threadId, const std::string& name) {
    if (!g_RegistryAlive) {
        return;
    }
    MutexLocker lock(g_Registry.m_Mutex);
    g_Registry.m_Names[threadId] = name;
    if (g_Registry.m_Log.isDebugEnabled()) {
        NThreadName::ThreadName announcement;
        announcement.set_pid(static_cast<uint32_t>(getpid()));
        // pthread ids are 32 bits on the target.
        announcement.set_thread_id(static_cast<uint32_t>(threadId));
        announcement.set_name(name);
        g_Registry.m_Log.debugMessage(announcement);
    }
}

bool IThread::getThreadName(unsigned long threadId, std::string& name) {
    name.clear();
    if (!g_RegistryAlive) {
        return false;
    }
    MutexLocker lock(g_Registry.m_Mutex);
    const auto it = g_Registry.m_Names.find(threadId);
    if (it == g_Registry.m_Names.end()) {
        return false;
    }
    name = it->second;
    return true;
}

void IThread::removeThreadName(unsigned long threadId) {
    if (!g_RegistryAlive) {
        return;
    }
    MutexLocker lock(g_Registry.m_Mutex);
    g_Registry.m_Names.erase(threadId);
}

boost::shared_ptr<IThread> IThread::create(const std::string& name) {
    return boost::make_shared<BoostThread>(name);
}

boost::shared_ptr<IThread> IThread::create(const std::string& name, Clock& clock) {
    return boost::make_shared<BoostThread>(name, clock);
}

}  // namespace ze::base::os
