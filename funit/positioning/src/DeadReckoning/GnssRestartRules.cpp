#include "DeadReckoning/GnssRestartRules.h"

#include <cmath>

namespace ze::funit::positioning {

namespace {

constexpr double kAgreeingSpeed = 50.0;     // km/h
constexpr double kSpeedTolerance = 10.0;    // km/h at 50 km/h
constexpr double kToleranceFall = 0.1;      // km/h per km/h
constexpr double kUrgentDeviation = 2000.0;  // metres
constexpr double kVetoDeviation = 50.0;      // metres

}  // namespace

bool isGnssSpeedAgreeing(double speedMean, double gnssSpeed) {
    // The tolerance passes through zero at 150 km/h and widens again above;
    // kept so, as the agreement has always been counted.
    const double tolerance = std::fabs(kSpeedTolerance - (speedMean - kAgreeingSpeed) * kToleranceFall);
    return speedMean <= kAgreeingSpeed || std::fabs(speedMean - gnssSpeed) < tolerance;
}

bool isUrgentDeviation(double deviation) {
    return deviation > kUrgentDeviation;
}

bool passesLooseDeviation(double deviation, double headingDifference, bool reduced) {
    const double change = std::fabs(headingDifference);
    if (reduced) {
        return deviation + change < 75.0 && change < 25.0;
    }
    return deviation + change < 50.0 && change < 45.0;
}

double looseRatioBound(double deviation) {
    if (deviation >= 120.0) {
        return (deviation - 120.0) / deviation + 1.1;
    }
    return 5.0 - deviation / 50.0;
}

bool isLateralVeto(double engine, double fix, double deviation) {
    const double d = std::fabs(engine);
    if (d < 10.0 && d < 0.2 * std::fabs(fix)) {
        return true;
    }
    return engine * fix < 0.0 && deviation < kVetoDeviation && d < 30.0 && std::fabs(fix) > 10.0 &&
           std::fabs(fix + engine) < 15.0;
}

}  // namespace ze::funit::positioning
