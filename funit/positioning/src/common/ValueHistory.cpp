/*
 * Blends observations into a value held between a minimum and a maximum, weighted by travelled
 * distance. Fading in builds up the distance to the window, so early observations weigh most;
 * fading out uses it up until the newest observation takes over.
 */
#include "common/ValueHistory.h"

#include <algorithm>
#include <cmath>

#include "common/NonFiniteGuard.h"

namespace ze::funit::positioning {

namespace {

NonFiniteGuard& guard() {
    static NonFiniteGuard* const s_Guard = new NonFiniteGuard(typeid(ValueHistory));
    return *s_Guard;
}

}  // namespace

ValueHistory::ValueHistory(double window, double min, double max)
    : m_Value(0.0), m_Distance(0.0), m_Window(window), m_Min(min), m_Max(max) {}

ValueHistory& ValueHistory::operator=(const ValueHistory& other) {
    if (this != &other) {
        copyValues(other);
    }
    return *this;
}

// The window is not taken over: the target keeps the one it was built with.
void ValueHistory::copyValues(const ValueHistory& other) {
    m_Value = other.m_Value;
    m_Distance = other.m_Distance;
    m_Min = other.m_Min;
    m_Max = other.m_Max;
}

double ValueHistory::clamp(double x) const {
    return std::max(std::min(x, m_Max), m_Min);
}

bool ValueHistory::accept(double x, double d, const char* what) const {
    if (!guard().accept(x, what)) {
        return false;
    }
    // An infinite travelled distance only means "more than the window".
    return !std::isnan(d) || guard().accept(d, what);
}

void ValueHistory::reset(double x) {
    if (!guard().accept(x, "reset")) {
        return;
    }
    // A full window makes the next fade-in treat this value as well established.
    m_Distance = m_Window;
    m_Value = clamp(x);
}

void ValueHistory::setDistance(double d) {
    // An infinite remainder would never fade out.
    if (!guard().accept(d, "distance")) {
        return;
    }
    // The remainder is at least one window, and a larger one makes the fade-out slower.
    m_Distance = std::max(d, m_Window);
}

void ValueHistory::updateFadeIn(double x, double d) {
    if (!accept(x, d, "fade-in")) {
        return;
    }
    const double step = std::min(std::fabs(d), m_Window);
    m_Distance = std::min(m_Distance + step, m_Window);
    const double observed = clamp(x);
    if (m_Distance > 0) {
        // With a window of 100, a distance of 50 and a value of 2, observing 4 over 50 gives a
        // distance of 100, a weight of 0.5 and a value of 3.
        const double w = step / m_Distance;
        m_Value = clamp(std::max(1.0 - w, 0.0) * m_Value + w * observed);
    } else {
        m_Value = observed;
    }
}

void ValueHistory::updateFadeOut(double x, double d) {
    if (!accept(x, d, "fade-out")) {
        return;
    }
    const double step = std::min(std::fabs(d), m_Window);
    m_Distance = std::max(m_Distance - step, 0.0);
    const double observed = clamp(x);
    if (m_Distance > 0) {
        // Uses the distance left after the step: from 100, a step of 25 leaves 75 and weighs 1/3,
        // while a step of 50 leaves 50 and replaces the value.
        const double w = std::min(step, m_Distance) / m_Distance;
        m_Value = clamp(std::max(1.0 - w, 0.0) * m_Value + w * observed);
    } else {
        m_Value = observed;
    }
}

}  // namespace ze::funit::positioning
