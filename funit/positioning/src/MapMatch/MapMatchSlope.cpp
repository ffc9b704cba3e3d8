// Slope and speed: the candidates' correlations with the vehicle's pitch
// and speed, their penalties, and the passes that hide, delete or restore
// candidates by their slope correlation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "MapMatch/MapMatch.h"

namespace ze::funit::positioning {

namespace {

// Turning faster than this (degrees per second), the pitch is not the
// road's.
constexpr double kSlopeYawRate = 5.0;
// The speed correlation: 1 up to this much (km/h) above the link's speed,
// falling to -1 over the next 30.
constexpr double kSpeedMargin = 20.0;
constexpr double kSpeedSpan = 30.0;
// A speed correlation below this hides a candidate that is not the first.
constexpr double kHiddenBySpeed = -0.9;

// A list entry can be null or already marked as removed; both count as absent for the passes
// below.
bool isLive(const LinkPositionPtr& lp) {
    return lp && !lp->isRemoved();
}

}  // namespace

// Works on the distance the candidate has advanced, so a candidate that did not advance keeps its
// correlation as it is.
void MapMatch::updateSpeedCorrelation(LinkPosition& lp, double speed, bool enabled) {
    const double advance = lp.getLastAdvance();
    if (advance == 0.0) {
        return;
    }
    ValueHistory& correlation = lp.speedCorrelationHistory();
    if (!enabled) {
        // With the check switched off the history is fed a full match, so an earlier bad value is
        // worked off as the vehicle advances.
        correlation.updateFadeIn(1.0, advance);
        return;
    }
    const double linkSpeed = lp.getLink()->getSpeed();
    // The negated comparison also catches NaN. Without a usable link speed there is nothing to
    // compare with, so the present value is faded out instead of being judged.
    if (!(linkSpeed > 0.0)) {
        correlation.updateFadeOut(correlation.getValue(), advance);
        return;
    }
    // The excess is clamped to 0..30 and mapped onto 1..-1. On a link with speed 50, driving 70
    // gives x = 0 and 1.0, driving 85 gives x = 15 and 0.0, and 100 or more gives -1.0.
    const double x = std::min(std::max(speed - linkSpeed - kSpeedMargin, 0.0), kSpeedSpan);
    correlation.updateFadeIn(1.0 - x / 15.0, advance);
}

// Passes the vehicle's slope to the candidate in both branches; only the last argument tells it
// whether the sample may be used. Missing dead reckoning counts as yaw rate 0, that is, as driving
// straight.
void MapMatch::updateSlopeCorrelation(LinkPosition& lp) {
    const double yawRate = m_CurrentDr != nullptr ? m_CurrentDr->yaw_rate() : 0.0;
    if (std::fabs(yawRate) > kSlopeYawRate) {
        if (m_Log.isDebugEnabled()) {
            m_Log.debug("skip slope correlation, yaw=%f", yawRate);
        }
        lp.updateSlope(m_Header.m_Timestamp, m_VehicleSlope, false);
        return;
    }
    lp.updateSlope(m_Header.m_Timestamp, m_VehicleSlope, true);
    double correlation = 0.0;
    // The penalty grows with the distance from a perfect match: a correlation of 0.4 passes -6 to
    // changeQuality and -1 passes -20. A candidate without a valid correlation is not penalised.
    if (lp.getSlopeCorrelation(correlation) && correlation < 1.0) {
        lp.changeQuality((correlation - 1.0) * 10.0, "slope");
    }
}

// Takes two rounds: the first finds the best correlation and the best quality among candidates
// without one, the second hides those that fall too far behind. Returns true only if a state was
// changed.
bool MapMatch::markBadSlope() {
    double bestCorrelation = -1.0;
    double unmatchedQuality = 0.0;
    for (const LinkPositionPtr& c : m_Candidates) {
        if (!isLive(c) || c->getState() == LinkPositionState::kWrongWay) {
            continue;
        }
        double r = 0.0;
        if (c->getSlopeCorrelation(r)) {
            bestCorrelation = std::max(bestCorrelation, r);
        } else {
            // A candidate without a correlation cannot compete by slope, but a very good one still
            // counts as an alternative to a candidate whose slope contradicts the vehicle's.
            unmatchedQuality = std::max(unmatchedQuality, c->getQuality());
        }
    }
    const double yawRate = m_CurrentDr != nullptr ? m_CurrentDr->yaw_rate() : 0.0;
    // The checks are written so that a NaN yaw rate also ends the pass before any state is
    // touched.
    if (!m_PitchSeen || !m_SlopeCorrelation || !(std::fabs(yawRate) < kSlopeYawRate)) {
        return false;
    }
    bool changed = false;
    for (size_t i = 0; i < m_Candidates.size(); ++i) {
        const LinkPositionPtr& c = m_Candidates[i];
        double r = 0.0;
        if (!isLive(c) || c->getState() == LinkPositionState::kWrongWay || !c->getSlopeCorrelation(r)) {
            continue;
        }
        // The first candidate gets more tolerance: it is suspect only below 0, the others already
        // below 0.5.
        const bool suspect = r < 0.0 || (i > 0 && r < 0.5);
        if (!suspect) {
            continue;
        }
        // With a best of 0.8, a value of 0.3 is hidden because it is below 0.4; with a best of
        // 0.2, it takes less than -0.3. The best candidate cannot fail these two tests against
        // itself, so only the third, a negative value beside an uncorrelated candidate above 90,
        // can hide it.
        const bool hide = (bestCorrelation >= 0.4 && r < bestCorrelation - 0.4) ||
                          (bestCorrelation < 0.4 && r < bestCorrelation - 0.5) || (r < 0.0 && unmatchedQuality > 90.0);
        if (hide && c->getState() != LinkPositionState::kHidden) {
            c->setState(LinkPositionState::kHidden);
            changed = true;
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Mark as hidden by bad slope correlation: id=%s, cor=%f, bestCor=%f",
                                c->toString().c_str(), r, bestCorrelation);
            }
        }
    }
    return changed;
}

// Acts only when one candidate stands out clearly by slope. That winner is made visible again, and
// rivals in another slope band are hidden or, if hidden before, deleted.
bool MapMatch::markBySlope() {
    if (m_Candidates.size() < 2) {
        return false;
    }
    // The slope order puts the highest valid correlation first: without one
    // above 0.9 the pass has nothing to do, and the copy is spared.
    bool clearlyMatched = false;
    for (const LinkPositionPtr& c : m_Candidates) {
        double r = 0.0;
        if (isLive(c) && c->getSlopeCorrelation(r) && r > 0.9) {
            clearlyMatched = true;
            break;
        }
    }
    if (!clearlyMatched) {
        return false;
    }
    // Sorting a copy leaves the order of m_Candidates alone, while the state changes below still
    // reach the candidates through the copied pointers.
    LinkPositionList bySlope = m_Candidates;
    sortCandidates(bySlope, slopeOrder);
    const LinkPositionPtr& s = bySlope.front();
    double best = 0.0;
    if (!isLive(s) || !s->getSlopeCorrelation(best) || !(best > 0.9)) {
        return false;
    }
    double otherQuality = 0.0;
    double otherCorrelation = -1.0;
    for (size_t i = 1; i < bySlope.size(); ++i) {
        const LinkPositionPtr& k = bySlope[i];
        if (!isLive(k)) {
            // Giving up here happens before any state has changed, and it lets the second loop use
            // each entry without checking it again.
            return false;
        }
        if (k->getState() == LinkPositionState::kWrongWay) {
            continue;
        }
        otherQuality = std::max(otherQuality, k->getQuality());
        double r = 0.0;
        if (k->getSlopeCorrelation(r)) {
            otherCorrelation = std::max(otherCorrelation, r);
        }
    }
    // The winner must lead by more than 1.0: 0.95 against -0.1 passes, against 0.1 it does not. If
    // no rival has a correlation, the starting value of -1.0 lets it pass. Its quality may trail
    // the best rival's by at most 5.
    if (!(best - otherCorrelation > 1.0) || s->getQuality() < otherQuality - 5.0) {
        return false;
    }
    bool changed = false;
    if (s->getState() == LinkPositionState::kHidden) {
        s->setState(LinkPositionState::kNormal);
        changed = true;
    }
    // Candidates in the winner's slope band, like those on its own link, are spared by the loop
    // below.
    const int band = s->getMapSlopeClass().getBand();
    for (size_t i = 1; i < bySlope.size(); ++i) {
        const LinkPositionPtr& k = bySlope[i];
        if (k->getLinkKey() == s->getLinkKey() || k->getState() == LinkPositionState::kWrongWay ||
            k->getMapSlopeClass().getBand() == band) {
            continue;
        }
        double r = 0.0;
        if (!k->getSlopeCorrelation(r)) {
            continue;
        }
        // The two branches depend on the state at entry, so a candidate hidden in this call can be
        // deleted in a later one at the earliest. Hiding also needs a quality more than 1 below
        // the winner's.
        if (k->getState() == LinkPositionState::kNormal && k->getQuality() < s->getQuality() - 1.0) {
            k->setState(LinkPositionState::kHidden);
            changed = true;
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Mark as hidden by best slope correlation %s (best:%s)", k->toString().c_str(),
                                s->toString().c_str());
            }
        } else if (k->getState() == LinkPositionState::kHidden && r < best - 1.5) {
            // With a winner at 0.95 this takes a correlation below -0.55. The entry is only marked
            // and stays in the list, where isLive then rejects it.
            k->setRemoved(true);
            changed = true;
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Delete by worse slope correlation %s", k->toString().c_str());
            }
        }
    }
    return changed;
}

// Gives hidden candidates another chance when the visible first one contradicts the slope. Only
// relatives of the first candidate come back, and only if they match clearly better.
bool MapMatch::normaliseHidden() {
    if (m_Candidates.size() < 2) {
        return false;
    }
    const LinkPositionPtr& first = m_Candidates.front();
    double b = 0.0;
    if (!isLive(first) || first->getState() != LinkPositionState::kNormal || !first->getSlopeCorrelation(b) ||
        !(b < 0.0)) {
        return false;
    }
    // Candidates that descend from one candidate share the sequence of the
    // one whose link they both drove.
    std::vector<uint32_t> sequences;
    const LinkHistory& firstHistory = first->getLinkHistory();
    sequences.reserve(firstHistory.size());
    for (size_t j = 0; j < firstHistory.size(); ++j) {
        sequences.push_back(firstHistory[j].m_Sequence);
    }
    // The binary search in the lambda below needs the sequences in ascending order.
    std::sort(sequences.begin(), sequences.end());
    // One shared sequence anywhere in the two histories is enough to count as related.
    const auto related = [&sequences](const LinkHistory& history) {
        for (size_t i = 0; i < history.size(); ++i) {
            if (std::binary_search(sequences.begin(), sequences.end(), history[i].m_Sequence)) {
                return true;
            }
        }
        return false;
    };
    bool changed = false;
    for (size_t i = 1; i < m_Candidates.size(); ++i) {
        const LinkPositionPtr& c = m_Candidates[i];
        if (!isLive(c)) {
            return false;
        }
        double r = 0.0;
        // If the first candidate has -0.4, a hidden one must exceed 0.1 to return.
        if (c->getState() == LinkPositionState::kHidden && c->getSlopeCorrelation(r) && r > b + 0.5 &&
            related(c->getLinkHistory())) {
            c->setState(LinkPositionState::kNormal);
            changed = true;
            if (m_LinkLog.isDebugEnabled()) {
                m_LinkLog.debug("Normalise hidden link position %s", c->toString().c_str());
            }
        }
    }
    return changed;
}

}  // namespace ze::funit::positioning
