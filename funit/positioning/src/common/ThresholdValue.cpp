/*
 * Sorts a value into numbered bands split by thresholds. Neighbouring bands overlap by the
 * hysteresis on both sides, so a value near a threshold does not flip back and forth.
 */
#include "common/ThresholdValue.h"

#include <cmath>
#include <limits>

namespace ze::funit::positioning {

namespace {
constexpr double kLargest = std::numeric_limits<double>::max();
}

// The bounds start inverted, so the first update cannot match them and has to search.
ThresholdValue::ThresholdValue(double hysteresis)
    : m_Hysteresis(std::fabs(hysteresis)), m_Band(0), m_Lower(kLargest), m_Upper(-kLargest) {}

ThresholdValue::ThresholdValue(double hysteresis, double t1) : ThresholdValue(hysteresis) {
    m_Thresholds = {t1};
}

ThresholdValue::ThresholdValue(double hysteresis, double t1, double t2) : ThresholdValue(hysteresis) {
    m_Thresholds = {t1, t2};
}

ThresholdValue::ThresholdValue(double hysteresis, double t1, double t2, double t3) : ThresholdValue(hysteresis) {
    m_Thresholds = {t1, t2, t3};
}

ThresholdValue::ThresholdValue(double hysteresis, double t1, double t2, double t3, double t4)
    : ThresholdValue(hysteresis) {
    m_Thresholds = {t1, t2, t3, t4};
}

int ThresholdValue::update(double x) {
    if (m_Lower <= x && x <= m_Upper) {
        return m_Band;
    }
    m_Lower = -kLargest;
    m_Band = 0;
    // The search relies on ascending thresholds. With threshold 10 and hysteresis 1, band 0
    // reaches up to 11 and band 1 starts at 9: after 12 gave band 1, 9.5 stays there and 8.5
    // returns to band 0.
    for (const double t : m_Thresholds) {
        m_Upper = t + m_Hysteresis;
        if (m_Lower <= x && x <= m_Upper) {
            return m_Band;
        }
        ++m_Band;
        m_Lower = t - m_Hysteresis;
    }
    m_Upper = kLargest;
    return m_Band;
}

}  // namespace ze::funit::positioning
