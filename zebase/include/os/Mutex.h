#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace ze::base::os {

// The recursive mutex of the base layer. A thread that holds it may lock it
// again and must unlock it as often before another thread gets it.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Both answer the POSIX result, 0 on success.
    int lock();
    int unlock();

    // True when the mutex was taken within timeoutMs milliseconds. The
    // deadline runs on the monotonic clock: the real-time clock is set from
    // GNSS while the system runs, and a jump must neither expire every timed
    // wait at once nor stretch one into years.
    [[nodiscard]] bool tryLock(uint32_t timeoutMs);

private:
    pthread_mutex_t m_Mutex;
};

// Scoped guard: locks in the constructor, unlocks in the destructor.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) : m_Mutex(&mutex) { m_Mutex->lock(); }
    ~MutexLocker() { m_Mutex->unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex* m_Mutex;
};

// The absolute deadline timeoutMs after now, carrying a millisecond overflow of
// the nanoseconds into the seconds.
timespec deadlineAfter(const timespec& now, uint32_t timeoutMs);

}  // namespace ze::base::os
