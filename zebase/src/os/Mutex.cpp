/*
 * A recursive mutex with a timed lock. tryLock turns its timeout into an absolute monotonic
 * deadline through deadlineAfter, so setting the wall clock does not move it. The owning thread
 * may lock again, but must unlock once for each successful lock. lock and unlock return the
 * pthread error code, 0 for success, whereas tryLock returns a bool.
 */
#include "os/Mutex.h"

namespace ze::base::os {

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_Mutex); }

int Mutex::lock() { return pthread_mutex_lock(&m_Mutex); }

int Mutex::unlock() { return pthread_mutex_unlock(&m_Mutex); }

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime does not intercept pthread_mutex_clocklock and
// would lose track of who holds the mutex. Under it the wait goes in short
// real-time slices against the same monotonic deadline.
namespace {
bool lockBefore(pthread_mutex_t* mutex, const timespec& deadline) {
    for (;;) {
        // Tried before the deadline is checked, so even a timeout of 0 makes one attempt.
        if (pthread_mutex_trylock(mutex) == 0) {
            return true;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            return false;
        }
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        // pthread_mutex_timedlock measures against the real-time clock, so each 1 ms slice is
        // built from that clock and not from the monotonic one.
        const timespec slice = deadlineAfter(real, 1);
        if (pthread_mutex_timedlock(mutex, &slice) == 0) {
            return true;
        }
    }
}
}  // namespace
#endif

bool Mutex::tryLock(uint32_t timeoutMs) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    const timespec deadline = deadlineAfter(now, timeoutMs);
#if defined(__SANITIZE_THREAD__)
    return lockBefore(&m_Mutex, deadline);
#else
    return pthread_mutex_clocklock(&m_Mutex, CLOCK_MONOTONIC, &deadline) == 0;
#endif
}

timespec deadlineAfter(const timespec& now, uint32_t timeoutMs) {
    // Whole milliseconds suffice to find the carry into seconds, as the timeout has no finer part.
    // From 5 s 900000000 ns, 1250 ms gives (1250 + 900) / 1000 = 2, hence 7 s, and 1150000000 %
    // 1000000000 = 150000000 ns.
    const int64_t nowMs = now.tv_nsec / 1000000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>((int64_t{timeoutMs} + nowMs) / 1000);
    deadline.tv_nsec = static_cast<long>((int64_t{now.tv_nsec} + int64_t{timeoutMs % 1000} * 1000000) %
                                         1000000000);
    return deadline;
}

}  // namespace ze::base::os
