/*
 * Sleeps on one thread until the earliest armed deadline and then calls the owner's function. arm
 * and stop change the state under m_Mutex and notify m_Wake, which makes the loop in run look at
 * that state afresh.
 */
#include "ExpiryTimer.h"

#include <utility>

namespace ze::mgr::mpd {

ExpiryTimer::ExpiryTimer(base::os::Clock& clock, Expired expired, std::string threadName)
    : m_Clock(clock), m_Expired(std::move(expired)), m_ThreadName(std::move(threadName)) {}

ExpiryTimer::~ExpiryTimer() { stop(); }

bool ExpiryTimer::arm(uint64_t deadlineTicks) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) {
        return false;
    }
    if (!m_Started) {
        if (!core::thread::pthread::Thread::create(m_Thread, &ExpiryTimer::entry, this, m_ThreadName.c_str())) {
            return false;
        }
        m_Started = true;
    }
    // Armed for 500, a call with 300 moves the deadline and wakes the thread; one with 800 changes
    // nothing.
    if (!m_Armed || deadlineTicks < m_Deadline) {
        m_Armed = true;
        m_Deadline = deadlineTicks;
        m_Wake.notify_all();
    }
    return true;
}

void ExpiryTimer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        m_Wake.notify_all();
    }
    if (m_Thread.isJoinable()) {
        (void)m_Thread.join();
    }
}

void* ExpiryTimer::entry(void* self) {
    static_cast<ExpiryTimer*>(self)->run();
    return nullptr;
}

void ExpiryTimer::run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping) {
        if (!m_Armed) {
            m_Wake.wait(lock);
            continue;
        }
        if (m_Clock.nowTicks() >= m_Deadline) {
            m_Armed = false;
            // Unlocked, so the expired function may call arm; m_Armed is already false, so that
            // new deadline is kept.
            lock.unlock();
            m_Expired();
            lock.lock();
            continue;
        }
        (void)m_Clock.waitUntilTicks(lock, m_Wake, m_Deadline);
    }
}

}  // namespace ze::mgr::mpd
