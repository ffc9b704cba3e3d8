#pragma once

// ClockTimer: a one-shot timer of an Asio event loop that runs on a Clock,
// so that the pauses and time-outs of the socket adapters follow the clock
// they were given (a test moves a manual clock instead of waiting).
//
// On the system clock it arms one Asio timer for the time left. On a clock
// that other means move it re-arms for the slices the clock names
// (Clock::realWaitTicks) and reads the clock again after each.
//
// Threads: the event loop's thread only (arm, wait, cancel and the handler).
// The timer keeps itself alive while a wait is pending.
//
// Example:
//   auto timer = std::make_shared<ClockTimer>(m_Io, m_Clock);
//   timer->expiresAfterMs(1000);
//   timer->asyncWait([](const boost::system::error_code& error) { if (!error) ... });

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "os/Clock.h"

namespace ze::base::os {

class ClockTimer : public std::enable_shared_from_this<ClockTimer> {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    ClockTimer(boost::asio::io_context& io, Clock& clock);

    void expiresAfterMs(uint64_t ms);
    // One wait at a time: the handler runs once, with success when the clock
    // reached the deadline, with operation_aborted after cancel (or when the
    // event loop drops the wait).
    void asyncWait(Handler handler);
    void cancel();

private:
    void arm();
    void complete(const boost::system::error_code& error);

    boost::asio::steady_timer m_Timer;
    Clock& m_Clock;
    uint64_t m_DeadlineTicks = 0;
    Handler m_Handler;
    bool m_Cancelled = false;
};

}  // namespace ze::base::os
