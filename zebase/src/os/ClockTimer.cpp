/*
 * Calls a handler once a Clock has reached a deadline. expiresAfterMs only sets that deadline, so
 * it comes before asyncWait, which arms the Asio timer. Each expiry reads the clock and either
 * completes or arms again for the next slice.
 */
#include "ClockTimer.h"

#include <boost/asio/error.hpp>

#include <chrono>
#include <utility>

#include "os/Timer.h"

namespace ze::base::os {

ClockTimer::ClockTimer(boost::asio::io_context& io, Clock& clock) : m_Timer(io), m_Clock(clock) {}

void ClockTimer::expiresAfterMs(uint64_t ms) { m_DeadlineTicks = m_Clock.nowTicks() + ms * Timer::kTicksPerMs; }

void ClockTimer::asyncWait(Handler handler) {
    m_Handler = std::move(handler);
    m_Cancelled = false;
    arm();
}

void ClockTimer::cancel() {
    m_Cancelled = true;
    m_Timer.cancel();
}

void ClockTimer::arm() {
    // A tick is 10 microseconds.
    m_Timer.expires_after(std::chrono::microseconds(m_Clock.realWaitTicks(m_DeadlineTicks) * 10));
    std::shared_ptr<ClockTimer> self = shared_from_this();
    m_Timer.async_wait([self](const boost::system::error_code& error) {
        // The flag catches a cancel that comes when the timer has already expired and its callback
        // is queued: error is then still success.
        if (error || self->m_Cancelled) {
            self->complete(error ? error : boost::system::error_code(boost::asio::error::operation_aborted));
            return;
        }
        if (self->m_Clock.nowTicks() >= self->m_DeadlineTicks) {
            self->complete(error);
            return;
        }
        self->arm();
    });
}

void ClockTimer::complete(const boost::system::error_code& error) {
    // Moved out first: a handler that owns this timer must not keep it alive.
    Handler handler = std::move(m_Handler);
    // A moved-from std::function has unspecified content. Emptied before the call, the member is
    // free for a new wait started by the handler.
    m_Handler = nullptr;
    if (handler) {
        handler(error);
    }
}

}  // namespace ze::base::os
