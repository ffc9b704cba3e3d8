#pragma once

// GnssRestartRules: the thresholds by which the dead-reckoning engine
// decides, on a GNSS fix, that its position has drifted too far: whether the
// fix's speed agrees with the dead-reckoned speed, whether a deviation is
// urgent, the loose deviation test of a car park, and the lateral tests of
// the map veto. Pure functions of their arguments.
//
// Threads: none; safe anywhere.
//
// Example:
//   if (isUrgentDeviation(distance)) { ...restart from the fix at once... }
//   speedDiffCount.update(isGnssSpeedAgreeing(speedMean, gnssSpeed) ? 1.0 : 0.0, ...);

namespace ze::funit::positioning {

// km/h. Up to 50 km/h every speed agrees; above it the tolerance is
// |10 - (v - 50) x 0.1|, which closes at 150 km/h (strict test, nothing
// agrees) and opens again beyond.
bool isGnssSpeedAgreeing(double speedMean, double gnssSpeed);

// Metres between fix and dead-reckoned position: beyond 2000 m the engine
// restarts from the fix whatever the fix looks like.
bool isUrgentDeviation(double deviation);

// Metres and degrees (heading difference): true while the deviation is
// small enough for the car-park case; stricter while the GNSS appraisal is
// relaxed (reduced).
bool passesLooseDeviation(double deviation, double headingDifference, bool reduced);

// The upper ratio bound of the car-park case for a deviation in metres.
double looseRatioBound(double deviation);

// Lateral offsets (metres, right positive) of the fix (fix) and of the
// dead-reckoned position (engine) from the matched road, and the deviation
// between the two: true when a restart would pull the vehicle off a road it
// is well matched to.
bool isLateralVeto(double engine, double fix, double deviation);

}  // namespace ze::funit::positioning
