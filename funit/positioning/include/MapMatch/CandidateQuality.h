#pragma once

// CandidateQuality: the score a candidate earns at one step, before it is
// blended into its distance-weighted quality. Heading and position count
// alike, one degree as one metre: the target is 100 less the length of the
// vector (heading term, position term).
//
// - heading term: |blended heading difference|, halved while the vehicle
//   lies within the road, and reduced by the junction factor where a
//   junction is near (unless the candidate turned onto a link whose
//   successors bend away);
// - position term: the deviation across the road weighs three times the
//   deviation along it (the other way round on roads of class above 4 that
//   the vehicle crosses at more than 75 degrees); across a toll plaza only
//   what lies outside its width counts; an offset outside the link adds five
//   times the overshoot.
//
// Free functions over one candidate; no state, any thread for distinct
// candidates.
//
// Example:
//   lp->setDeviation(distance, lateral, longitudinal);
//   const double target = qualityTarget(*lp);   // 100 on the link, heading aligned
//   updateQuality(*lp, drDistance);              // fades the target in over the distance

#include "MapMatch/LinkPosition.h"

namespace ze::funit::positioning {

// 0..100.
double qualityTarget(const LinkPosition& lp);

// Fades the target (x 0.9 on links with flag 13) into the candidate's
// quality history over the distance; a fresh history takes it whole.
void updateQuality(LinkPosition& lp, double distance);

}  // namespace ze::funit::positioning
