#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "os/Mutex.h"

namespace ze::base::os {
class Clock;
}

namespace ze::base::log {

// Holds back repetitive log messages. The record path asks isLimited once per
// formatted message that passed its level test; a message that passes carries
// getDescription() as its argument text. Every call holds the limiter's own
// mutex, so one limiter may be shared between threads and messages (they are
// then counted together).
class Limiter : private basics::NoCopy {
public:
    Limiter() = default;
    virtual ~Limiter();

    // True suppresses the message.
    virtual bool isLimited(const char* text) = 0;
    virtual std::string getDescription();

protected:
    // A passing call clears the description and, when the call before was
    // suppressed, fills it from the policy's pattern.
    bool m_LastSuppressed = false;
    std::string m_Description;
    os::Mutex m_Mutex;
};

// At most one message per interval; the first always passes. The interval
// runs on the clock given, or on Clock::current() at each call.
class LimitByTime : public Limiter {
public:
    explicit LimitByTime(unsigned intervalMs);
    LimitByTime(unsigned intervalMs, os::Clock& clock);
    bool isLimited(const char* text) override;

private:
    uint32_t m_Interval;
    os::Clock* m_Clock = nullptr;
    uint64_t m_LastPass = 0;  // ms of the monotonic clock, 0 = never
    uint32_t m_Calls = 0;
    uint32_t m_Passed = 0;
};

// Messages 1, n, 2n, 3n, ... pass. An n of 0 counts as 1.
class LimitByCount : public Limiter {
public:
    explicit LimitByCount(unsigned n);
    bool isLimited(const char* text) override;

private:
    uint32_t m_N;
    uint32_t m_Calls = 0;
};

// Messages 1, 2, 4, 8, 16, ... pass. A passing message carries an empty
// description; a suppressed one leaves its count behind for a container.
class LimitExponentially : public Limiter {
public:
    LimitExponentially() = default;
    bool isLimited(const char* text) override;

private:
    uint32_t m_Calls = 0;
    uint32_t m_Exponent = 0;
};

// Suppresses a text equal to the one before (an empty first text included).
class LimitSame : public Limiter {
public:
    LimitSame() = default;
    bool isLimited(const char* text) override;

private:
    std::string m_LastText;
    uint32_t m_Calls = 0;
    uint32_t m_Passed = 0;
};

// Combines up to three limiters, which it owns.
class LimiterContainer : public Limiter {
public:
    LimiterContainer(Limiter* first, Limiter* second = nullptr, Limiter* third = nullptr);
    ~LimiterContainer() override;

protected:
    // Asks every member (none is skipped) and answers the combined result.
    bool decide(const char* text, bool all, const char* separator);

    std::vector<Limiter*> m_Members;
};

// Suppresses when every member suppresses (an empty container always does).
class LimiterANDContainer : public LimiterContainer {
public:
    using LimiterContainer::LimiterContainer;
    bool isLimited(const char* text) override;
};

// Suppresses when any member suppresses (an empty container never does).
class LimiterORContainer : public LimiterContainer {
public:
    using LimiterContainer::LimiterContainer;
    bool isLimited(const char* text) override;
};

}  // namespace ze::base::log
