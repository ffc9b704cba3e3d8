/*
 * Keeps the latest slope together with its band, the threshold's result raised by one.
 */
#include "MapMatch/SlopeClass.h"

namespace ze::funit::positioning {

SlopeClass::SlopeClass() : m_Threshold(0.5, -4.0, -2.0, 2.0, 4.0) {}

void SlopeClass::update(double slope) {
    m_Value = slope;
    m_Band = m_Threshold.update(slope) + 1;
}

}  // namespace ze::funit::positioning
