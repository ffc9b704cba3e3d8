#pragma once

// A scoped guard over a raw pthread mutex, for the framework's plain locks
// (agent queues, the start barrier, subscriber lists, the proxy master).
// Unlike std::lock_guard it tells whether locking succeeded, and only then
// unlocks, so that a failed lock turns into a false answer of the caller
// instead of an unlock of a mutex it does not hold.
//
// Threads: one guard belongs to the thread that made it.
//
// Example:
//   ScopedLock lock(m_Mutex);
//   if (!lock.isLocked()) { return false; }
//   m_Queue.push(procedure);

#include <pthread.h>

namespace ze::core::thread {

// True on success.
[[nodiscard]] inline bool lockMutex(pthread_mutex_t& mutex) { return pthread_mutex_lock(&mutex) == 0; }
[[nodiscard]] inline bool unlockMutex(pthread_mutex_t& mutex) { return pthread_mutex_unlock(&mutex) == 0; }

class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t& mutex) : m_Mutex(&mutex), m_Locked(lockMutex(mutex)) {}
    ~ScopedLock() {
        if (m_Locked) {
            (void)unlockMutex(*m_Mutex);
        }
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    bool isLocked() const { return m_Locked; }

private:
    pthread_mutex_t* m_Mutex;
    bool m_Locked;
};

}  // namespace ze::core::thread
