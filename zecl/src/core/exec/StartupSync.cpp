#include "core/exec/StartupSync.h"

#include <pthread.h>

#include "core/thread/ScopedLock.h"

namespace ze::core::exec {

namespace {

// Constant-initialised and never destroyed, so that threads still passing
// the barrier during exit find it intact.
struct Barrier {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    int state = WaitAllStartupSync::kIdle;
    int instances = 0;
    // Counts the openings, so that a thread released by a go is not sent
    // home by an abort that comes before it has looked at the state again.
    unsigned goes = 0;
};

Barrier g_Barrier;

}  // namespace

using thread::ScopedLock;

WaitAllStartupSync::WaitAllStartupSync() {
    ScopedLock lock(g_Barrier.mutex);
    ++g_Barrier.instances;
}

WaitAllStartupSync::~WaitAllStartupSync() {
    ScopedLock lock(g_Barrier.mutex);
    if (--g_Barrier.instances == 0) {
        g_Barrier.state = kIdle;
    }
}

bool WaitAllStartupSync::waitForStart() {
    ScopedLock lock(g_Barrier.mutex);
    if (!lock.isLocked()) {
        return false;
    }
    const unsigned goes = g_Barrier.goes;
    while (g_Barrier.state == kIdle && !m_Released) {
        if (pthread_cond_wait(&g_Barrier.condition, &g_Barrier.mutex) != 0) {
            return false;
        }
    }
    return m_Released || g_Barrier.state == kGo || g_Barrier.goes != goes;
}

bool WaitAllStartupSync::go() {
    ScopedLock lock(g_Barrier.mutex);
    if (!lock.isLocked()) {
        return false;
    }
    if (g_Barrier.state == kIdle) {
        g_Barrier.state = kGo;
        ++g_Barrier.goes;
        m_Released = true;
        return pthread_cond_broadcast(&g_Barrier.condition) == 0;
    }
    if (g_Barrier.state == kGo) {
        m_Released = true;
        return true;
    }
    return false;
}

void WaitAllStartupSync::abort() {
    ScopedLock lock(g_Barrier.mutex);
    g_Barrier.state = kAbort;
    (void)pthread_cond_broadcast(&g_Barrier.condition);
}

void WaitAllStartupSync::reset() {
    ScopedLock lock(g_Barrier.mutex);
    g_Barrier.state = kIdle;
    m_Released = false;
}

int WaitAllStartupSync::state() {
    ScopedLock lock(g_Barrier.mutex);
    return g_Barrier.state;
}

int WaitAllStartupSync::instances() {
    ScopedLock lock(g_Barrier.mutex);
    return g_Barrier.instances;
}

}  // namespace ze::core::exec
