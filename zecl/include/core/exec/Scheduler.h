#pragma once

// An agent's queue: a first-in-first-out list of procedures that accepts
// work only while open, and its synchronised form with the mutex and the
// condition variable the agent's threads wait on.
//
// Threads: FIFOScheduler itself takes no lock; SynchronizedScheduler's
// operations take its mutex, and the builders' worker loops use the mutex
// and the condition variable directly.
//
// Wake-up rule: the one-thread form signals only when the queue goes from
// empty to not empty (its one worker is then the only waiter); the pool form
// signals one waiter on every post.
//
// Example:
//   SynchronizedScheduler<FIFOScheduler, false> queue;
//   (void)queue.open();
//   if (!queue.schedule(procedure)) { /* closed */ }

#include <pthread.h>

#include <cstddef>
#include <deque>

#include "core/exec/Procedure.h"
#include "core/thread/ScopedLock.h"

namespace ze::core::exec {

class FIFOScheduler {
public:
    // False when already open (open) or already closed (close).
    bool open() {
        const bool was = m_Open;
        m_Open = true;
        return !was;
    }
    bool close() {
        const bool was = m_Open;
        m_Open = false;
        return was;
    }
    bool isOpen() const { return m_Open; }
    bool empty() const { return m_Queue.empty(); }
    std::size_t size() const { return m_Queue.size(); }

    // False when closed; otherwise the procedure is swapped into a new slot
    // at the back, leaving the caller's empty.
    [[nodiscard]] bool push(Procedure& procedure) {
        if (!m_Open) {
            return false;
        }
        m_Queue.emplace_back();
        m_Queue.back().swap(procedure);
        return true;
    }
    // False when empty; otherwise the front is swapped into out (which
    // should be empty) and dropped. Does not look at the open flag.
    [[nodiscard]] bool pop(Procedure& out) {
        if (m_Queue.empty()) {
            return false;
        }
        m_Queue.front().swap(out);
        m_Queue.pop_front();
        return true;
    }
    // Moves every queued procedure into out, in order.
    void takeAll(std::deque<Procedure>& out) { out.swap(m_Queue); }

private:
    bool m_Open = false;
    std::deque<Procedure> m_Queue;
};

template <class Fifo, bool kWakeOnEveryPost>
class SynchronizedScheduler {
public:
    SynchronizedScheduler() = default;
    ~SynchronizedScheduler() {
        (void)pthread_cond_destroy(&m_Condition);
        (void)pthread_mutex_destroy(&m_Mutex);
    }
    SynchronizedScheduler(const SynchronizedScheduler&) = delete;
    SynchronizedScheduler& operator=(const SynchronizedScheduler&) = delete;

    // False when the lock fails or the queue is closed; then the procedure
    // stays the caller's.
    [[nodiscard]] bool schedule(Procedure& procedure) {
        if constexpr (kWakeOnEveryPost) {
            {
                thread::ScopedLock lock(m_Mutex);
                if (!lock.isLocked() || !m_Fifo.push(procedure)) {
                    return false;
                }
            }
            (void)pthread_cond_signal(&m_Condition);
            return true;
        } else {
            bool wasEmpty = false;
            {
                thread::ScopedLock lock(m_Mutex);
                if (!lock.isLocked()) {
                    return false;
                }
                wasEmpty = m_Fifo.empty();
                if (!m_Fifo.push(procedure)) {
                    return false;
                }
            }
            // Signalled outside the lock: the woken worker does not then
            // block at once on the mutex the poster still holds.
            return !wasEmpty || pthread_cond_signal(&m_Condition) == 0;
        }
    }

    // Under the mutex.
    bool open() {
        thread::ScopedLock lock(m_Mutex);
        return lock.isLocked() && m_Fifo.open();
    }
    bool close() {
        thread::ScopedLock lock(m_Mutex);
        return lock.isLocked() && m_Fifo.close();
    }
    bool isOpen() {
        thread::ScopedLock lock(m_Mutex);
        return lock.isLocked() && m_Fifo.isOpen();
    }
    std::size_t size() {
        thread::ScopedLock lock(m_Mutex);
        return m_Fifo.size();
    }

    // For the worker loops, which hold the mutex themselves.
    Fifo& fifo() { return m_Fifo; }
    pthread_mutex_t& mutex() { return m_Mutex; }
    pthread_cond_t& condition() { return m_Condition; }

private:
    Fifo m_Fifo;
    pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Condition = PTHREAD_COND_INITIALIZER;
};

}  // namespace ze::core::exec
