/*
 * Keeps a degree of truth and derives a coarse state from it by fixed thresholds. Observations are
 * blended in by the distance they cover relative to a window, and the logical operators combine
 * two values and join their names. Both paths end in updateState, which stores the new state and
 * logs only when it differs from the old one.
 */
#include "common/FuzzyValue.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/NonFiniteGuard.h"
#include "log/Context.h"

namespace ze::funit::positioning {

namespace {

// One guard serves all instances. It is allocated once and not deleted, so it stays usable while
// other static objects are destroyed at exit.
NonFiniteGuard& guard() {
    static NonFiniteGuard* const s_Guard = new NonFiniteGuard(typeid(FuzzyValue));
    return *s_Guard;
}

double clampUnit(double x) {
    return std::max(std::min(x, 1.0), 0.0);
}

}  // namespace

FuzzyValue::FuzzyValue(double value, double window, ze::base::log::Context* log, std::string name)
    : m_Value(value), m_Window(window), m_State(kNone), m_Log(log), m_Name(std::move(name)) {
    // Computed directly instead of through updateState, so construction writes no log line.
    m_State = computeState();
}

FuzzyValue::FuzzyValue(double value, double window) : FuzzyValue(value, window, nullptr, std::string()) {}

// Returns the new state when it changed and 0 when it did not or when x was refused.
int FuzzyValue::update(double x, double distance) {
    if (!guard().accept(x, m_Name.c_str())) {
        return 0;
    }
    const double covered = std::min(distance, m_Window);
    // Also skips a zero, negative or NaN distance, and keeps the division below away from a zero
    // window.
    if (covered > 0) {
        const double w = covered / m_Window;
        // With a window of 100, a distance of 25 and a value of 0.4, observing 1.0 gives 0.25 *
        // 1.0 + 0.75 * 0.4 = 0.55, which moves the state from kPoss to kTrue. A distance of a full
        // window or more replaces the value.
        m_Value = clampUnit(w * clampUnit(x) + std::max(1.0 - w, 0.0) * m_Value);
    }
    return updateState();
}

int FuzzyValue::updateState() {
    const int state = computeState();
    if (state == m_State) {
        return 0;
    }
    // Must run before m_State is overwritten: the line shows the new state first and the old one
    // in parentheses.
    if (m_Log != nullptr) {
        m_Log->debug("%s\t(%s) [%s]", format(state, m_Value, m_Window, true).c_str(), stateName(m_State),
                     m_Name.c_str());
    }
    m_State = state;
    return state;
}

int FuzzyValue::computeState() const {
    // The bounds are exclusive, so exactly 0.7 is still kTrue and exactly 0.3 is kImpo.
    if (m_Value > 0.7) {
        return kPlau;
    }
    if (m_Value > 0.5) {
        return kTrue;
    }
    if (m_Value > 0.3) {
        return kPoss;
    }
    return kImpo;
}

const char* FuzzyValue::stateName(int state) {
    switch (state) {
        case kNone:
            return "NONE";
        case kImpo:
            return "IMPO";
        case kPoss:
            return "POSS";
        case kTrue:
            return "TRUE";
        case kPlau:
            return "PLAU";
        default:
            return "UNKN";
    }
}

std::string FuzzyValue::format(int state, double value, double window, bool withNumbers) {
    if (!withNumbers) {
        return stateName(state);
    }
    char text[100];
    const int n = std::snprintf(text, sizeof(text), "%0.02f/%.1f/%s", value, window, stateName(state));
    return n < 0 ? std::string() : std::string(text);
}

std::string FuzzyValue::toString(bool withNumbers) const {
    return format(m_State, m_Value, m_Window, withNumbers);
}

FuzzyValue FuzzyValue::operator!() const {
    return FuzzyValue(1.0 - m_Value, m_Window, m_Log, "!" + m_Name);
}

// The window and log of the left side stay in force; only the name, value and state change.
FuzzyValue& FuzzyValue::operator&=(const FuzzyValue& other) {
    m_Name += "&" + other.m_Name;
    m_Value = std::min(m_Value, other.m_Value);
    updateState();
    return *this;
}

FuzzyValue& FuzzyValue::operator|=(const FuzzyValue& other) {
    m_Name += "|" + other.m_Name;
    m_Value = std::max(m_Value, other.m_Value);
    updateState();
    return *this;
}

FuzzyValue& FuzzyValue::operator^=(const FuzzyValue& other) {
    m_Name += "^" + other.m_Name;
    const double a = m_Value;
    const double b = other.m_Value;
    if ((a > b && a + b >= 1.0) || (a <= b && a + b <= 1.0)) {
        m_Value = b;
    }
    updateState();
    return *this;
}

FuzzyValue FuzzyValue::operator&(const FuzzyValue& other) const {
    // The copy brings along the log and the old state, so combining may log a state change under
    // the joined name.
    FuzzyValue result(*this);
    result &= other;
    return result;
}

FuzzyValue FuzzyValue::operator|(const FuzzyValue& other) const {
    FuzzyValue result(*this);
    result |= other;
    return result;
}

FuzzyValue FuzzyValue::operator^(const FuzzyValue& other) const {
    FuzzyValue result(*this);
    result ^= other;
    return result;
}

}  // namespace ze::funit::positioning
