/*
 * Renders a time and a distance as text such as [12.0s 340.5m], or as an empty string if
 * formatting fails.
 */
#include "common/TravelStatistic.h"

#include <cstdio>

namespace ze::funit::positioning {

TravelStatistic::~TravelStatistic() = default;

std::string TravelStatistic::toString() const {
    char text[64];
    const int n = std::snprintf(text, sizeof(text), "[%.1fs %.1fm]", m_Time, m_Distance);
    return n < 0 ? std::string() : std::string(text);
}

}  // namespace ze::funit::positioning
