#pragma once

// FuzzyValue: a named truth degree in [0, 1] that follows observations over
// a distance (or a count) and reports when its verdict changes.
//
// Verdicts (states): IMPO (value <= 0.3), POSS (<= 0.5), TRUE (<= 0.7) and
// PLAU (above 0.7); a value counts as true when it is PLAU. One observation
// over the full window replaces the value; over part of it, it weighs that
// part of the window. A state change is logged at DEBUG through the log
// context handed in (not owned; null is silent) as
// "0.71/10.0/PLAU\t(TRUE) [name]". An observation that is not finite is
// dropped with a limited warning on the context "...::FuzzyValue": a NaN
// would otherwise stay in the value for good.
//
// Plain copyable value; no lock: it runs on its owner's thread.
//
// Example:
//   FuzzyValue stable(0.0, 20.0, &fuzzyLog, "GPS_HeadingStability");
//   if (stable.update(headingOk ? 1.0 : 0.0, drivenMetres) != 0) { ...state changed... }
//   const FuzzyValue both = stable & other;   // the smaller, named "a&b"
//   if (both.isTrue()) { ... }
//   stable.update(1.0, FuzzyValue::kUnlimited);  // takes the observation whole

#include <limits>
#include <string>

namespace ze::base::log {
class Context;
}

namespace ze::funit::positioning {

class FuzzyValue {
public:
    // The verdicts by number; their texts are NONE, IMPO, POSS, TRUE, PLAU.
    enum State { kNone = 0, kImpo = 1, kPoss = 2, kTrue = 3, kPlau = 4 };

    // The distance that lets one observation replace the value.
    static constexpr double kUnlimited = std::numeric_limits<double>::max();

    FuzzyValue(double value, double window, ze::base::log::Context* log, std::string name);
    FuzzyValue(double value, double window);
    FuzzyValue(const FuzzyValue&) = default;
    FuzzyValue& operator=(const FuzzyValue&) = default;

    // Blends x (held in [0, 1]) in with the weight min(distance, window) /
    // window; a distance of 0 or less keeps the value. Answers 0 when the
    // state stayed, else the new state.
    int update(double x, double distance);
    // Re-derives the state from the value; 0 or the new state, as update.
    int updateState();
    int computeState() const;

    double getValue() const { return m_Value; }
    double getWindow() const { return m_Window; }
    int getState() const { return m_State; }
    const std::string& getName() const { return m_Name; }
    ze::base::log::Context* getLog() const { return m_Log; }
    bool isTrue() const { return m_Value > 0.7; }

    // "NONE", "IMPO", "POSS", "TRUE", "PLAU"; "UNKN" for any other number.
    static const char* stateName(int state);
    // With numbers "%0.02f/%.1f/%s" (value, window, state name) cut to 99
    // characters; without, the state name alone.
    static std::string format(int state, double value, double window, bool withNumbers);
    std::string toString(bool withNumbers) const;

    // 1 - value, named "!" + name; same window and context.
    FuzzyValue operator!() const;
    // The smaller value ("a&b"), the larger ("a|b"), and whichever of the two
    // lies nearer to 0.5 ("a^b", the right one on a tie). The two-operand
    // forms keep the left operand's window and context, and log through it
    // when the combined state differs from the left operand's.
    FuzzyValue& operator&=(const FuzzyValue& other);
    FuzzyValue& operator|=(const FuzzyValue& other);
    FuzzyValue& operator^=(const FuzzyValue& other);
    FuzzyValue operator&(const FuzzyValue& other) const;
    FuzzyValue operator|(const FuzzyValue& other) const;
    FuzzyValue operator^(const FuzzyValue& other) const;

private:
    double m_Value;
    double m_Window;
    int m_State;
    ze::base::log::Context* m_Log;
    std::string m_Name;
};

}  // namespace ze::funit::positioning
