#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace ze::base::os {

class Clock;

// Interval timer in ticks of 10 microseconds on the monotonic clock (a
// Clock), or on the CPU clock of a thread or a process. Finished intervals
// accumulate until reset.
class Stopwatch {
public:
    enum Kind { Monotonic = 0, ThreadCpu = 1, ProcessCpu = 2 };

    // Monotonic: Clock::current() as it is at construction, or the clock given.
    explicit Stopwatch(bool start);
    Stopwatch(bool start, Clock& clock);
    // CPU time of a thread; thread 0 measures whichever thread reads it.
    Stopwatch(bool start, pthread_t thread);
    // CPU time of a process; ownProcess ignores process and measures this one.
    Stopwatch(bool start, pid_t process, bool ownProcess);

    void start();
    void stop();
    void reset();
    void restart();

    bool isRunning() const { return m_Running; }
    uint64_t getElapsedTicks() const;
    // Rounded to the nearest millisecond in 32-bit arithmetic: wraps after
    // 2^32 ticks (about 11.9 hours).
    uint32_t getElapsedMs() const;
    double getElapsedSeconds() const;

    Kind kind() const { return static_cast<Kind>(m_Kind); }
    clockid_t clock() const { return m_Clock; }

private:
    // False when the clock cannot be read (a CPU clock that was not resolved).
    bool read(int64_t& ticks) const;
    int64_t now() const;

    int64_t m_Start = 0;
    int64_t m_Stop = 0;
    int64_t m_Accumulated = 0;
    int m_Kind = Monotonic;
    Clock* m_MonotonicClock = nullptr;
    pthread_t m_Thread = 0;
    pid_t m_Process = -1;
    clockid_t m_Clock = -1;
    // Explicit, since a fresh thread's CPU clock legitimately reads 0 ticks.
    bool m_Running = false;
};

// Ticks to milliseconds, rounded to nearest, on the low 32 bits of the ticks.
inline uint32_t ticksToRoundedMs(uint64_t ticks) {
    return (static_cast<uint32_t>(ticks) + 50u) / 100u;
}

}  // namespace ze::base::os
