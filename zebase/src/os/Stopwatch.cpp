/*
 * Adds up the time between start and stop calls, taken from a monotonic clock or from the CPU time
 * of one thread or process. The constructors choose the clock, read turns its value into ticks,
 * and the other methods work only on differences of those ticks. A start while running begins the
 * span anew, without adding the time since the earlier start.
 */
#include "os/Stopwatch.h"

#include <unistd.h>

#include "os/Clock.h"
#include "os/Timer.h"

namespace ze::base::os {

Stopwatch::Stopwatch(bool start) : Stopwatch(start, Clock::current()) {}

Stopwatch::Stopwatch(bool start, Clock& clock) : m_MonotonicClock(&clock) {
    if (start) {
        this->start();
    }
}

Stopwatch::Stopwatch(bool start, pthread_t thread) : m_Kind(ThreadCpu), m_Thread(thread), m_Process(getpid()) {
    if (thread == 0) {
        // This id means whichever thread reads it, so start and stop must run on the same thread.
        m_Clock = CLOCK_THREAD_CPUTIME_ID;
    } else {
        clockid_t id;
        if (pthread_getcpuclockid(thread, &id) == 0) {
            m_Clock = id;
        }
    }
    if (start) {
        this->start();
    }
}

Stopwatch::Stopwatch(bool start, pid_t process, bool ownProcess) : m_Kind(ProcessCpu), m_Process(process) {
    if (ownProcess) {
        m_Process = getpid();
        m_Clock = CLOCK_PROCESS_CPUTIME_ID;
    } else {
        clockid_t id;
        if (clock_getcpuclockid(process, &id) == 0) {
            m_Clock = id;
        }
    }
    if (start) {
        this->start();
    }
}

bool Stopwatch::read(int64_t& ticks) const {
    if (m_Kind != ThreadCpu && m_Kind != ProcessCpu) {
        ticks = static_cast<int64_t>(m_MonotonicClock != nullptr ? m_MonotonicClock->nowTicks() : Timer::getTicks());
        return true;
    }
    timespec t{};
    if (m_Clock == -1 || clock_gettime(m_Clock, &t) != 0) {
        return false;
    }
    // Ticks of 10 microseconds, rounded down: 2 s and 345678 ns give 200034.
    ticks = (int64_t{t.tv_sec} * 1000000000 + t.tv_nsec) / 10000;
    return true;
}

int64_t Stopwatch::now() const {
    int64_t ticks = 0;
    return read(ticks) ? ticks : 0;
}

void Stopwatch::start() {
    m_Stop = 0;
    // If the clock can't be read, the stopwatch stays stopped and the next stop adds nothing.
    m_Running = read(m_Start);
    if (!m_Running) {
        m_Start = 0;
    }
}

void Stopwatch::stop() {
    if (!m_Running) {
        return;
    }
    m_Stop = now();
    m_Accumulated += m_Stop - m_Start;
    m_Running = false;
}

void Stopwatch::reset() {
    // Ends a running span first; what it adds is cleared with the rest.
    stop();
    m_Accumulated = 0;
}

void Stopwatch::restart() {
    reset();
    start();
}

uint64_t Stopwatch::getElapsedTicks() const {
    int64_t elapsed = m_Accumulated;
    if (isRunning()) {
        elapsed += now() - m_Start;
    }
    return static_cast<uint64_t>(elapsed);
}

uint32_t Stopwatch::getElapsedMs() const { return ticksToRoundedMs(getElapsedTicks()); }

double Stopwatch::getElapsedSeconds() const {
    return static_cast<double>(getElapsedTicks()) / static_cast<double>(Timer::kTicksPerSecond);
}

}  // namespace ze::base::os
