#pragma once

// ValueHistory: a running value held between limits that fades in or out
// over travelled distance.
//
// Fade-in fills a window: the first observation is taken whole, later ones
// are averaged by the distance they cover until the window is full, then
// each weighs step / window. Fade-out runs the other way after a reset: the
// remaining distance shrinks and the value moves ever faster toward the
// observations, reaching them once the remainder is used up. Distances count
// by their magnitude. Everything is held in [min, max] (min wins when
// min > max). An observation that is not finite, a travelled distance that
// is not a number and a remaining distance (setDistance) that is not finite
// are dropped with a limited warning on the context "...::ValueHistory":
// they would otherwise stay in the value for good.
//
// Plain copyable value; assignment keeps the target's own window. No lock:
// it runs on its owner's thread.
//
// Example:
//   ValueHistory pitch(25.0, -90.0, 90.0);
//   pitch.updateFadeIn(10.0, 5.0);   // 10 (first observation)
//   pitch.updateFadeIn(20.0, 5.0);   // 15 (weight 5 / 10)
//   pitch.reset(0.0);                // full window left to fade out over
//   pitch.updateFadeOut(10.0, 5.0);  // 2.5 (weight 5 / 20)

namespace ze::funit::positioning {

class ValueHistory {
public:
    // Value and distance 0 (even when 0 lies outside the limits).
    ValueHistory(double window, double min, double max);
    ValueHistory(const ValueHistory&) = default;
    // copyValues.
    ValueHistory& operator=(const ValueHistory& other);

    // Value, distance, min and max; the window stays.
    void copyValues(const ValueHistory& other);

    // Distance := window; value := x held in the limits.
    void reset(double x);
    // Distance := the larger of d and the window.
    void setDistance(double d);
    void updateFadeIn(double x, double d);
    void updateFadeOut(double x, double d);

    double getValue() const { return m_Value; }
    double getDistance() const { return m_Distance; }
    double getWindow() const { return m_Window; }
    double getMin() const { return m_Min; }
    double getMax() const { return m_Max; }
    // For restoring a stored history (window and limits as stored).
    void setWindow(double window) { m_Window = window; }
    void setLimits(double min, double max) {
        m_Min = min;
        m_Max = max;
    }

private:
    double clamp(double x) const;
    bool accept(double x, double d, const char* what) const;

    double m_Value;
    double m_Distance;
    double m_Window;
    double m_Min;
    double m_Max;
};

}  // namespace ze::funit::positioning
