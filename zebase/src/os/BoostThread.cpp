/*
 * Runs a body function over and over on one named thread until the body returns false or a stop is
 * requested. start stores the body and the stop function and launches worker, which loops over the
 * body. stop raises the flag, calls the stop function so that a blocked body can return, then
 * joins. The mutex guards the thread handle, while worker and isStopRequested read the flag
 * without it.
 */
#include "os/BoostThread.h"

#include <pthread.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <exception>

#include "basics/Fatal.h"

namespace ze::base::os {

namespace {

// The pause after a failure, so that a body or stop function that keeps
// failing does not spin.
constexpr uint64_t kFailurePauseMs = 1000;

}  // namespace

BoostThread::BoostThread(const std::string& name) : BoostThread(name, Clock::current()) {}

BoostThread::BoostThread(const std::string& name, Clock& clock)
    : m_Log(typeid(BoostThread), name.c_str()), m_Clock(clock), m_Name(name) {}

BoostThread::~BoostThread() {
    BoostThread::stop();
}

std::string BoostThread::nativeName(const std::string& name) {
    if (name.size() <= kMaxNativeNameLength) {
        return name;
    }
    // name[cut] is the first byte left out. If a two-byte character starts at cut - 1, its second
    // byte sits there, so cut drops by one and the whole character goes.
    size_t cut = kMaxNativeNameLength;
    // Back off to the lead byte of a sequence that the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut);
}

void BoostThread::start(const Body& body, const StopFunction& stopFunction) {
    MutexLocker lock(m_Mutex);
    ZE_ASSERT_FATAL_AS(!m_NativeThread || !m_NativeThread->joinable(),
                       "m_NativeThread == 0 || m_NativeThread->joinable() == false");
    ZE_ASSERT_FATAL_AS(body, "func");
    m_Log.debug("start()");
    // Cleared before the thread exists: left set by an earlier stop, the flag would make worker
    // leave before its first call of the body.
    m_StopRequested = false;
    m_ThreadFunction = body;
    m_StopFunction = stopFunction;
    m_NativeThread = boost::make_shared<boost::thread>(&BoostThread::worker, this);
    // The id the thread's own pthread_self answers.
    m_ThreadId = static_cast<unsigned long>(m_NativeThread->native_handle());
    setThreadName(m_ThreadId, m_Name);
}

void BoostThread::worker() {
    pthread_setname_np(pthread_self(), nativeName(m_Name).c_str());
    m_Log.debug("worker()");
    while (!m_StopRequested) {
        try {
            if (!m_ThreadFunction()) {
                break;
            }
        } catch (const std::exception& e) {
            m_Log.error("m_ThreadFunction(): %s", e.what());
            // The loop condition is tested again after the pause, so a stop requested meanwhile
            // ends the thread without another call.
            m_Clock.sleepForMs(kFailurePauseMs);
        } catch (...) {
            m_Log.error("m_ThreadFunction(): unknown exception");
            m_Clock.sleepForMs(kFailurePauseMs);
        }
    }
    m_Log.debug("worker() ends");
}

void BoostThread::stop() {
    boost::shared_ptr<boost::thread> thread;
    unsigned long threadId = 0;
    {
        MutexLocker lock(m_Mutex);
        if (!m_NativeThread || !m_NativeThread->joinable()) {
            return;
        }
        m_Log.debug("stop()");
        // Set before the stop function runs, so that a body it wakes finds the request and worker
        // does not call it again.
        m_StopRequested = true;
        if (m_StopFunction) {
            try {
                m_StopFunction();
            } catch (const std::exception& e) {
                m_Log.error("m_StopFunction(): %s", e.what());
                m_Clock.sleepForMs(kFailurePauseMs);
            } catch (...) {
                m_Log.error("m_StopFunction(): unknown exception");
                m_Clock.sleepForMs(kFailurePauseMs);
            }
        }
        thread = m_NativeThread;
        threadId = m_ThreadId;
    }
    // Without the mutex, so that the body may finish its call meanwhile.
    thread->join();
    removeThreadName(threadId);
}

// Requests no stop: it waits until the body returns false or a stop from elsewhere ends the loop.
void BoostThread::join() {
    m_Log.debug("join()");
    boost::shared_ptr<boost::thread> thread;
    {
        MutexLocker lock(m_Mutex);
        thread = m_NativeThread;
    }
    if (thread && thread->joinable()) {
        thread->join();
    }
}

bool BoostThread::isStarted() const {
    MutexLocker lock(m_Mutex);
    // Stays true after stop or join, as neither resets the pointer.
    return m_NativeThread != nullptr;
}

bool BoostThread::isStopRequested() const {
    return m_StopRequested;
}

std::string BoostThread::getName() const {
    return m_Name;
}

}  // namespace ze::base::os
