#pragma once

// SlopeClass: a slope in percent sorted into five bands by the thresholds
// -4, -2, 2 and 4 with a hysteresis of 0.5: band 1 (steep down) to 5 (steep
// up), 0 before the first update. Candidates hold one for their delayed map
// slope, the matcher one for the dead-reckoning pitch; candidates whose
// bands differ are told apart by slope.
//
// Plain copyable value; no lock.
//
// Example:
//   SlopeClass slope;
//   slope.update(2.4);   // band 3 (within the hysteresis of 2), value 2.4
//   slope.update(2.6);   // band 4

#include "common/ThresholdValue.h"

namespace ze::funit::positioning {

class SlopeClass {
public:
    SlopeClass();

    void update(double slope);
    // 0 (none) or 1 to 5.
    int getBand() const { return m_Band; }
    // Percent, as last updated.
    double getValue() const { return m_Value; }

private:
    int m_Band = 0;
    ThresholdValue m_Threshold;
    double m_Value = 0.0;
};

}  // namespace ze::funit::positioning
