/*
 * Creates, names, joins and detaches POSIX threads, singly or as a pool. A Thread is joinable from
 * a successful create until the first join or detach, which clears the mark so that a handle is
 * not given up twice. The naming helpers shorten names to what the kernel keeps and read them
 * back.
 */
#include "core/thread/Thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "os/Clock.h"

namespace ze::core::thread {

namespace {

// The kernel keeps 15 characters and the terminating zero.
constexpr std::size_t kNameBuffer = 16;

bool applyName(pthread_t thread, const char* name) {
    // pthread_setname_np refuses a name that is too long instead of cutting it, so it is shortened
    // first.
    const std::string cut = kernelThreadName(name);
    return pthread_setname_np(thread, cut.c_str()) == 0;
}

}  // namespace

namespace pthread {

bool Thread::create(Thread& record, StartRoutine routine, void* argument, const char* name) {
    pthread_t handle{};
    if (pthread_create(&handle, nullptr, routine, argument) != 0) {
        return false;
    }
    Thread fresh;
    fresh.m_Thread = handle;
    fresh.m_Joinable = true;
    // The record changes only once the thread exists; a failed create leaves it as it was.
    record.swap(fresh);
    if (name != nullptr) {
        (void)applyName(handle, name);
    }
    return true;
}

bool Thread::join() {
    if (!m_Joinable) {
        return false;
    }
    // Cleared before the call, so a failed join is not tried again on the same handle.
    m_Joinable = false;
    return pthread_join(m_Thread, nullptr) == 0;
}

bool Thread::detach() {
    if (!m_Joinable) {
        return false;
    }
    m_Joinable = false;
    return pthread_detach(m_Thread) == 0;
}

void Thread::swap(Thread& other) noexcept {
    std::swap(m_Thread, other.m_Thread);
    std::swap(m_Joinable, other.m_Joinable);
}

}  // namespace pthread

bool ThreadPool::joinAll(ThreadPool* pool) {
    if (pool == nullptr) {
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < pool->size(); ++i) {
        // The join stands before ok, so the remaining threads are joined even after one has
        // failed.
        ok = (*pool)[i].join() && ok;
    }
    return ok;
}

bool ThreadPool::detachAll(std::unique_ptr<ThreadPool>& pool) {
    if (!pool) {
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < pool->size(); ++i) {
        ok = (*pool)[i].detach() && ok;
    }
    pool.reset();
    return ok;
}

bool ThreadPool::lastJoinable(const ThreadPool* pool) {
    return pool != nullptr && pool->size() > 0 && (*pool)[pool->size() - 1].isJoinable();
}

std::string kernelThreadName(const char* name) {
    if (name == nullptr) {
        return std::string();
    }
    std::string text(name);
    // Only the part after the last colon is kept, then at most 15 characters:
    // ze::RenderingPipeline becomes RenderingPipeli.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        text.erase(0, colon + 1);
    }
    if (text.size() > kNameBuffer - 1) {
        text.resize(kNameBuffer - 1);
    }
    // Done after the cut, because the cut itself can leave a space at the end.
    while (!text.empty() && (text.back() == ' ' || text.back() == '*')) {
        text.pop_back();
    }
    return text;
}

std::string poolThreadName(std::size_t poolSize, std::size_t index, const std::string& agentName) {
    if (poolSize < 2) {
        return agentName;
    }
    // Thread names count from 1: index 0 in a pool of four for agent io gives io#1.
    return agentName + "#" + std::to_string(index + 1);
}

bool sleep(uint32_t milliseconds) {
    base::os::Clock::current().sleepForMs(milliseconds);
    return true;
}

void yield() { sched_yield(); }

int32_t getTid() { return static_cast<int32_t>(::gettid()); }

bool getName(const pthread::Thread& thread, std::string& name) {
    if (!thread.isJoinable()) {
        return false;
    }
    char buffer[kNameBuffer] = {};
    if (pthread_getname_np(thread.native(), buffer, sizeof(buffer)) != 0) {
        return false;
    }
    name = buffer;
    return true;
}

bool getName(pthread_t thread, std::string& name) {
    // Set first so that a failed lookup still leaves a usable text, which currentName returns
    // without checking.
    name = "noname";
    char buffer[kNameBuffer] = {};
    if (pthread_getname_np(thread, buffer, sizeof(buffer)) != 0) {
        return false;
    }
    name = buffer;
    return true;
}

bool setName(const pthread::Thread& thread, const char* name) {
    return thread.isJoinable() && name != nullptr && applyName(thread.native(), name);
}

std::string currentName() {
    std::string name;
    (void)getName(pthread_self(), name);
    return name;
}

}  // namespace ze::core::thread
