#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace ze::base::os {

class Clock;

// A named background loop on its own native thread: the body is called over
// and over until it answers false or a stop is requested. A body that throws
// is logged and called again after a pause of one second of the thread's
// clock (a stop waits for that pause to end).
//
//     auto thread = IThread::create("reader");
//     thread->start([this] { return readOnce(); }, [this] { m_Socket.cancel(); });
//     ...
//     thread->stop();  // from another thread: stop function, then join
//
// A thread is started once and stopped (or joined, when the body ends by
// itself) before it is started again or released; starting a thread that is
// still joinable, or without a body, is a fatal assertion. Exceptions of the
// body and of the stop function are logged, never passed on.
//
// The registry maps native (pthread) thread ids to names for log readers;
// every started thread is entered, and each entry is announced in the log.
class IThread {
public:
    using Body = boost::function<bool()>;
    using StopFunction = boost::function<void()>;

    // stopFunction may be empty; it runs on the stopping thread, before the
    // join, to wake a body that waits.
    virtual void start(const Body& body, const StopFunction& stopFunction) = 0;
    // Requests the stop, runs the stop function, joins and forgets the name.
    virtual void stop() = 0;
    // Waits for the body to answer false.
    virtual void join() = 0;
    // A native thread has been created (stays true after stop).
    virtual bool isStarted() const = 0;
    virtual bool isStopRequested() const = 0;
    virtual std::string getName() const = 0;

    virtual ~IThread();

    // The process-wide thread-name registry. Calls made before its static
    // initialisation or after its destruction do nothing (get answers false).
    static void setThreadName(unsigned long threadId, const std::string& name);
    [[nodiscard]] static bool getThreadName(unsigned long threadId, std::string& name);
    static void removeThreadName(unsigned long threadId);

    // A new thread of that name; nothing runs until start. Its pauses run on
    // the clock given, or on Clock::current() as it is at creation.
    static boost::shared_ptr<IThread> create(const std::string& name);
    static boost::shared_ptr<IThread> create(const std::string& name, Clock& clock);
};

}  // namespace ze::base::os
