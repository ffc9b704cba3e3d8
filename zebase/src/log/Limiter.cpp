/*
 * Decides whether a log message is suppressed, by elapsed time, call count, doubling gaps or
 * repetition, or by a combination of such policies. Each isLimited call counts the message and
 * returns true to suppress it, remembering the outcome for the description text. The simple
 * policies work under their own mutex, and the containers put the same question to their members
 * and join the answers. The caller fetches the description with getDescription after the decision.
 */
#include "log/Limiter.h"

#include <cstring>

#include "log/SafeFormat.h"
#include "os/Clock.h"

namespace ze::base::log {

namespace {

// A description is a courtesy: a formatting failure leaves it empty.
template <typename... Args>
std::string describe(const char* pattern, const Args&... args) {
    return formatOr(std::string(), pattern, args...);
}

}  // namespace

Limiter::~Limiter() = default;

// Returns a copy, since another thread's isLimited may rewrite m_Description once the lock is
// released.
std::string Limiter::getDescription() {
    os::MutexLocker lock(m_Mutex);
    return m_Description;
}

LimitByTime::LimitByTime(unsigned intervalMs) : m_Interval(intervalMs) {}

LimitByTime::LimitByTime(unsigned intervalMs, os::Clock& clock) : m_Interval(intervalMs), m_Clock(&clock) {}

bool LimitByTime::isLimited(const char*) {
    os::MutexLocker lock(m_Mutex);
    ++m_Calls;
    const uint64_t now = (m_Clock != nullptr ? *m_Clock : os::Clock::current()).nowMs();
    // An m_LastPass of 0 means that nothing has passed yet. Suppressed calls do not extend the
    // wait: with an interval of 1000 and a pass at 5000, a call at 5999 is suppressed and one at
    // 6000 passes.
    if (m_LastPass != 0 && now - m_LastPass < m_Interval) {
        m_LastSuppressed = true;
        return true;
    }
    m_Description.clear();
    if (m_LastSuppressed) {
        m_Description = describe("LimitByTime(%1%) %2%/%3%", m_Interval, m_Passed, m_Calls);
        m_LastSuppressed = false;
    }
    m_LastPass = now;
    ++m_Passed;
    return false;
}

// A count of 0 would divide by zero at every call; it is taken as 1 (every
// message passes), the nearest meaningful count.
LimitByCount::LimitByCount(unsigned n) : m_N(n == 0 ? 1 : n) {}

bool LimitByCount::isLimited(const char*) {
    os::MutexLocker lock(m_Mutex);
    ++m_Calls;
    // With m_N of 3, calls 1, 3, 6 and 9 pass.
    const bool suppress = !(m_Calls == 1 || m_Calls % m_N == 0);
    if (!suppress) {
        m_Description.clear();
        if (m_LastSuppressed) {
            m_Description = describe("LimitByCount(%1%)", m_Calls);
        }
    }
    m_LastSuppressed = suppress;
    return suppress;
}

bool LimitExponentially::isLimited(const char*) {
    os::MutexLocker lock(m_Mutex);
    ++m_Calls;
    // A call passes when its number is a multiple of 2 to the power m_Exponent, and each pass
    // doubles that step. At exponent 2 the mask is 3, so call 3 is suppressed and call 4 passes.
    // The cap avoids a shift by 32 or more, which is undefined for a 32-bit value.
    const uint32_t mask = m_Exponent >= 32 ? 0xffffffffu : (uint32_t{1} << m_Exponent) - 1u;
    const bool suppress = (m_Calls & mask) != 0;
    if (suppress) {
        m_LastSuppressed = true;
    } else {
        ++m_Exponent;
    }
    // Unlike the other policies the description is that of this very call: a
    // suppressed call leaves it behind for an AND container to report.
    m_Description.clear();
    if (m_LastSuppressed) {
        m_Description = describe("LimitExponentially %1%/%2%", m_Exponent, m_Calls);
    }
    m_LastSuppressed = false;
    return suppress;
}

bool LimitSame::isLimited(const char* text) {
    os::MutexLocker lock(m_Mutex);
    ++m_Calls;
    const char* t = text != nullptr ? text : "";
    if (m_LastText == t) {
        m_LastSuppressed = true;
        return true;
    }
    m_Description.clear();
    if (m_LastSuppressed) {
        // m_Passed does not yet include this message but m_Calls does: one text logged three times
        // and then a new one gives 1/4.
        m_Description = describe("LimitSame %1%/%2%", m_Passed, m_Calls);
        m_LastSuppressed = false;
    }
    m_LastText = t;
    ++m_Passed;
    return false;
}

// Takes ownership of the members, which the destructor deletes, so each must be a separate object
// made with new.
LimiterContainer::LimiterContainer(Limiter* first, Limiter* second, Limiter* third) {
    os::MutexLocker lock(m_Mutex);
    for (Limiter* member : {first, second, third}) {
        if (member != nullptr) {
            m_Members.push_back(member);
        }
    }
}

LimiterContainer::~LimiterContainer() {
    for (Limiter* member : m_Members) {
        delete member;
    }
}

bool LimiterContainer::decide(const char* text, bool all, const char* separator) {
    os::MutexLocker lock(m_Mutex);
    bool suppress = all;
    for (Limiter* member : m_Members) {
        // Every member is asked even when the result is already settled, so that their counters
        // and last texts keep up with all messages.
        const bool limited = member->isLimited(text);
        suppress = all ? (suppress && limited) : (suppress || limited);
    }
    if (suppress) {
        std::string joined;
        for (Limiter* member : m_Members) {
            const std::string d = member->getDescription();
            if (d.empty()) {
                continue;
            }
            if (!joined.empty()) {
                joined += separator;
            }
            joined += d;
        }
        m_Description = joined;
        m_LastSuppressed = true;
        return true;
    }
    // The description built at the last suppressed call goes out with the
    // first message that passes.
    if (!m_LastSuppressed) {
        m_Description.clear();
    }
    m_LastSuppressed = false;
    return false;
}

bool LimiterANDContainer::isLimited(const char* text) { return decide(text, true, " AND "); }

bool LimiterORContainer::isLimited(const char* text) { return decide(text, false, " OR "); }

}  // namespace ze::base::log
