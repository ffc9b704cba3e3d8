#pragma once

// ThresholdValue: sorts a number into bands separated by thresholds, with
// hysteresis. Band k spans [t(k) - h, t(k+1) + h] (open below the first and
// above the last threshold), so neighbouring bands overlap by 2h: a number
// keeps its band anywhere in that band's span, and a number outside it is
// classified afresh into the lowest band whose span holds it. The first
// update always classifies. NaN lies in no span and lands in the top band.
//
// Plain copyable value; no lock: it runs on its owner's thread.
//
// Example:
//   ThresholdValue slope(0.5, -4.0, -2.0, 2.0, 4.0);   // five bands, 0 to 4
//   const int band = slope.update(slopePercent);
//   // 0 -> 2; 2.4 stays 2; 2.6 -> 3; 1.6 stays 3; 1.4 -> 2

#include <vector>

namespace ze::funit::positioning {

class ThresholdValue {
public:
    // Thresholds in ascending order (nothing sorts them); the hysteresis is
    // taken as its absolute value.
    ThresholdValue(double hysteresis, double t1);
    ThresholdValue(double hysteresis, double t1, double t2);
    ThresholdValue(double hysteresis, double t1, double t2, double t3);
    ThresholdValue(double hysteresis, double t1, double t2, double t3, double t4);

    // The band of x, 0 to the number of thresholds.
    int update(double x);
    int getBand() const { return m_Band; }

private:
    explicit ThresholdValue(double hysteresis);

    std::vector<double> m_Thresholds;
    double m_Hysteresis;
    int m_Band;
    // The closed range of inputs for which m_Band holds; empty at first.
    double m_Lower;
    double m_Upper;
};

}  // namespace ze::funit::positioning
