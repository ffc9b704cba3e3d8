/*
 * Rates how well a candidate fits the vehicle and feeds the result into its quality history.
 * qualityTarget joins a heading error and a position error like the sides of a right triangle and
 * takes the length from 100; updateQuality fades that target in over the driven distance.
 * Deviations, heading differences and the junction factor must be set on the candidate beforehand.
 */
#include "MapMatch/CandidateQuality.h"

#include <algorithm>
#include <cmath>

namespace ze::funit::positioning {

double qualityTarget(const LinkPosition& lp) {
    const int32_t tollLanes = lp.getTollLanes();
    const double width = lp.getWidth();
    const double lateral = lp.getLateralDeviation(false);
    const double absLateral = std::fabs(lateral);
    const double headingDifference = std::fabs(lp.getHeadingDifference());

    double factor = 1.0;
    if ((lp.getLateralDeviation(true) == 0.0 && lp.isWithinHalfWidth()) || (tollLanes > 2 && absLateral < width)) {
        factor = 0.5;
    }
    bool nearJunction;
    if (lp.isReverse()) {
        nearJunction = headingDifference < 75.0;
    } else {
        nearJunction = !lp.isExpanded() || headingDifference < std::fabs(lp.getSuccessorAngle() - 10.0);
    }
    if (nearJunction) {
        factor *= 1.0 - lp.getJunctionFactor();
    }
    const double b = std::min(std::max(factor, 0.0), 1.0) * std::fabs(lp.getBlendedHeadingDifference());

    double d = lateral;
    if (tollLanes >= 3) {
        d = absLateral < width ? 0.0 : absLateral - width;
    }
    const double e = lp.getLongitudinalDeviation();
    // Lateral error weighs three times as much as longitudinal: 4 sideways alone gives 3, 4
    // lengthwise alone gives 1.
    double f = (std::fabs(e) + 3.0 * std::fabs(d)) / 4.0;
    const double crossing = headingDifference > 90.0 ? 180.0 - headingDifference : headingDifference;
    // On a link nearly square to the vehicle the two errors change roles, so for these road
    // classes the weights are swapped.
    if (lp.getLink()->getRoadClass() > 4 && crossing > 75.0) {
        f = (std::fabs(d) + 3.0 * std::fabs(e)) / 4.0;
    }
    const double offset = lp.getOffset();
    // Being off either end of the link costs 5 per unit: an offset of -2 adds 10.
    if (offset < 0.0) {
        f = std::fabs(f) + 5.0 * std::fabs(offset);
    } else if (offset > lp.getLinkLength()) {
        f += 5.0 * (offset - lp.getLinkLength());
    }
    // With b = 30 and f = 40 the result is 100 - 50 = 50; errors beyond 100 end at 0.
    return std::max(0.0, 100.0 - std::sqrt(b * b + f * f));
}

void updateQuality(LinkPosition& lp, double distance) {
    double target = qualityTarget(lp);
    if (lp.getLink()->getFlag13()) {
        target *= 0.9;
    }
    lp.qualityHistory().updateFadeIn(target, distance);
}

}  // namespace ze::funit::positioning
