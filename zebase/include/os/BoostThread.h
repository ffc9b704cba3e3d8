#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

#include "log/Context.h"
#include "os/Clock.h"
#include "os/IThread.h"
#include "os/Mutex.h"

namespace boost {
class thread;
}

namespace ze::base::os {

// The one implementation of IThread, on a Boost.Thread native thread.
class BoostThread : public IThread {
public:
    // The native name of a thread is cut to this many bytes (the kernel keeps
    // 16 with the terminating NUL); the registry keeps the whole name.
    static constexpr size_t kMaxNativeNameLength = 15;

    // Pauses after a failure run on the clock.
    explicit BoostThread(const std::string& name);
    BoostThread(const std::string& name, Clock& clock);
    BoostThread(const BoostThread&) = delete;
    BoostThread& operator=(const BoostThread&) = delete;

    void start(const Body& body, const StopFunction& stopFunction) override;
    void stop() override;
    void join() override;
    bool isStarted() const override;
    bool isStopRequested() const override;
    std::string getName() const override;

    ~BoostThread() override;

    // The name as the platform takes it: at most kMaxNativeNameLength bytes,
    // never ending inside a UTF-8 sequence.
    static std::string nativeName(const std::string& name);

private:
    void worker();

    mutable log::ContextStandard m_Log;
    Clock& m_Clock;
    Body m_ThreadFunction;
    StopFunction m_StopFunction;
    mutable Mutex m_Mutex;
    // Read by the worker without the mutex.
    std::atomic<bool> m_StopRequested{false};
    unsigned long m_ThreadId = 0;
    const std::string m_Name;
    boost::shared_ptr<boost::thread> m_NativeThread;
};

}  // namespace ze::base::os
