// Thinning the candidate list: doubles on one link, advice links, and the
// deletion rules.
#include <cmath>

#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"

namespace ze::funit::positioning {

namespace {

// Removed candidates stay in the list until removeMarked takes them out, so loops have to skip
// them as well as null entries.
bool isLive(const LinkPositionPtr& lp) {
    return lp && !lp->isRemoved();
}

}  // namespace

void MapMatch::deleteDoubleLinks() {
    const auto remove = [this](LinkPosition& lp) {
        // Only marks the candidate: erasing it here would shift the indices of the two loops.
        lp.setRemoved(true);
        if (m_LinkLog.isDebugEnabled()) {
            m_LinkLog.debug("Delete double link %s", lp.toString().c_str());
        }
    };
    for (size_t j = 0; j < m_Candidates.size(); ++j) {
        for (size_t k = j + 1; k < m_Candidates.size(); ++k) {
            // Tested for each pair, because an earlier comparison in this inner loop may have
            // removed the outer candidate.
            if (!isLive(m_Candidates[j])) {
                break;
            }
            LinkPosition& a = *m_Candidates[j];
            if (!isLive(m_Candidates[k])) {
                continue;
            }
            LinkPosition& b = *m_Candidates[k];
            // Two positions on one link more than 5 m apart count as separate candidates and both
            // stay.
            if (!(a.getLinkKey() == b.getLinkKey()) || a.getPoint().distance(b.getPoint()) > 5.0) {
                continue;
            }
            const double qa = a.getQuality();
            const double qb = b.getQuality();
            const double d = std::fabs(qa - qb);
            // With equal states the weaker one goes: of 80 and 78 the 78 is removed, and on a tie
            // the later one. With different states the qualities must be almost equal, and then a
            // normal candidate is preferred.
            if (d < 3.0) {
                if (a.getState() == b.getState()) {
                    remove(qa < qb ? a : b);
                } else if (d < 0.01) {
                    remove(a.getState() == LinkPositionState::kNormal ? b : a);
                }
            } else if (d >= 10.0 && d < 20.0) {
                // For a difference from 10 up to below 20 the sequences decide: a parent sequence
                // of 0 loses first, then the higher origin sequence, and equal origins keep both.
                // Differences from 3 to below 10, or from 20 on, leave the pair alone.
                if (a.getParentSequence() == 0) {
                    remove(a);
                } else if (b.getParentSequence() == 0) {
                    remove(b);
                } else if (b.getOriginSequence() > a.getOriginSequence()) {
                    remove(b);
                } else if (b.getOriginSequence() < a.getOriginSequence()) {
                    remove(a);
                }
            }
        }
    }
}

void MapMatch::markAdviceLinks() {
    for (const LinkPositionPtr& lp : m_Candidates) {
        // The bit in the link id is the authority, and the state is corrected to agree with it.
        // The opposite case, an advice state without the bit, is left as it is.
        if (lp && (lp->getLinkKey().m_Id & kAdviceLinkBit) != 0 && lp->getState() != LinkPositionState::kAdvice) {
            lp->setState(LinkPositionState::kAdvice);
            m_Log.error("Link state are invalid %s", lp->toString().c_str());
        }
    }
}

bool MapMatch::isInTollZone(const LinkPosition& lp) {
    ze::nav::geo::GeoPos point;
    if (!BaseConverter::toNdsCoordinates(lp.getPoint(), point)) {
        return false;
    }
    std::vector<LocalMap::AreaId> ids;
    // Looks at the candidate's own position on the map, whereas isVehicleInTollZone uses the areas
    // the vehicle has entered.
    m_LocalMap->getAreaIdsInArea(lp.getPoint(), 1.0, ids);
    for (const LocalMap::AreaId& id : ids) {
        const boost::shared_ptr<IArea> area = m_LocalMap->getArea(id);
        if (area && area->getType() == kTollZoneArea && area->contains(point)) {
            return true;
        }
    }
    return false;
}

bool MapMatch::isVehicleInTollZone() const {
    for (const auto& [key, entered] : m_EnteredAreas) {
        if (entered.m_Area && entered.m_Area->getType() == kTollZoneArea) {
            return true;
        }
    }
    return false;
}

bool MapMatch::isOppositeOfStraight(const LinkPosition& lp) const {
    if (lp.isRemoved() || !(std::fabs(lp.getHeadingDifference()) > 170.0) || m_Candidates.size() < 2) {
        return false;
    }
    const LinkKey opposite{lp.getLinkKey().m_Id, !lp.getLinkKey().m_Direction};
    for (const LinkPositionPtr& other : m_Candidates) {
        // Example: a candidate at 178 degrees is opposite if the same link in the other direction
        // is live at -2 degrees. The limits of 170 and 10 cannot both fit one candidate, so a pair
        // never removes each other.
        if (isLive(other) && other.get() != &lp && other->getLinkKey() == opposite &&
            std::fabs(other->getHeadingDifference()) < 10.0) {
            return true;
        }
    }
    return false;
}

bool MapMatch::deleteCandidates() {
    if (m_Candidates.empty() || !m_Candidates.front()) {
        return false;
    }
    const LinkPositionPtr reference = m_Candidates.front();
    // Read once, so the quality limits stay the same for the whole pass even if the first
    // candidate gets marked. The list must be ranked for this to be the best quality.
    const double bestQuality = reference->getQuality();
    bool removed = false;
    const auto remove = [&](LinkPosition& lp) {
        lp.setRemoved(true);
        removed = true;
    };
    const bool debug = m_LinkLog.isDebugEnabled();
    for (const LinkPositionPtr& candidate : m_Candidates) {
        if (!isLive(candidate) || !candidate->getLink()) {
            continue;
        }
        LinkPosition& c = *candidate;
        // Has to come before the rules below: comparisons with a value that is not a number are
        // false, so such a candidate could slip through them.
        if (markIfNonFinite(c, m_LinkLog)) {
            removed = true;
            continue;
        }
        // One test covers both factors, since NaN or infinity in either makes the product
        // non-finite.
        if (!std::isfinite(c.getOffsetPercent() * c.getOffset())) {
            remove(c);
            m_LinkLog.error("Delete by NAN/INF %s", c.toString().c_str());
            continue;
        }
        const ILink& link = *c.getLink();
        const double quality = c.getQuality();
        const int32_t tollLanes = c.getTollLanes();
        const double width = c.getWidth();
        const double distance = c.getDistance();
        if (distance > 40.0) {
            const unsigned lanes = link.getLaneCount();
            // On a wide toll plaza a candidate may be further away: with 3 toll lanes and a width
            // of 30 m it stays at 55 m and goes at 65 m. Fewer than 3 toll lanes and fewer than 5
            // lanes mean removal beyond 40 m.
            if ((lanes < 5 && tollLanes < 3) || (tollLanes >= 3 && distance > 2.0 * width)) {
                remove(c);
                if (debug) {
                    m_LinkLog.debug("Delete by drDistance(%.1fm) %s", distance, c.toString().c_str());
                }
            } else if (std::fabs(c.getLateralDeviation(false)) > width + 40.0) {
                remove(c);
                if (debug) {
                    m_LinkLog.debug("Delete by DeviationX(%.1fm), road width(%.1fm) lanes=%d %s",
                                    c.getLateralDeviation(false), width, static_cast<int>(lanes),
                                    c.toString().c_str());
                }
            } else if (tollLanes >= 5 && m_Candidates.size() == 1 && !isVehicleInTollZone() && isInTollZone(c)) {
                // Applies to a sole candidate that lies in a toll zone the vehicle has not
                // entered. The map search comes last in the condition because the cheaper tests
                // usually settle it.
                remove(c);
                m_LinkLog.debug("Delete by not in toll zone area");
            }
            // Beyond 40 m only the rules above count; the quality and heading rules below are not
            // reached.
            continue;
        }
        if (!c.isOnLink() && c.getLongitudinalDeviation() > 15.0) {
            remove(c);
            if (debug) {
                m_LinkLog.debug("Delete by off link distance(%.1fm) %s", c.getLongitudinalDeviation(),
                                c.toString().c_str());
            }
        } else if ((tollLanes < 3 && bestQuality - quality > 20.0 && distance > 15.0) || quality < 10.0) {
            // With a best quality of 80, a candidate of 55 goes at 18 m but stays at 12 m. A
            // quality below 10 is removed at any distance and with any number of toll lanes.
            remove(c);
            if (debug) {
                m_LinkLog.debug("Delete by Quality %s", c.toString().c_str());
            }
        } else if (isOppositeOfStraight(c)) {
            remove(c);
            if (debug) {
                m_LinkLog.debug("Delete by OppositeDirection %s", c.toString().c_str());
            }
        } else if (c.getState() == LinkPositionState::kWrongWay) {
            // A wrong-way candidate gets 150 m to prove itself before a lag of more than 5 removes
            // it. This branch also keeps it from the road class rule below.
            if (bestQuality - quality > 5.0 && c.getTravelled() > 150.0) {
                remove(c);
                if (debug) {
                    m_LinkLog.debug("Delete HiddenWrongWay by travelled Distance %s", c.toString().c_str());
                }
            }
        } else if (link.getRoadClass() > 4 && bestQuality - quality > 30.0 &&
                   std::fabs(c.getHeadingDifference()) > 90.0) {
            // A lag above 30 already meets the quality rule further up, so this catches candidates
            // within 15 m or with at least 3 toll lanes.
            remove(c);
            if (debug) {
                m_LinkLog.debug("Delete by Quality %s, heading %f", c.toString().c_str(), c.getHeadingDifference());
            }
        }
    }
    // Candidates marked on the way through the step leave with them.
    const size_t before = m_Candidates.size();
    removeMarked(m_Candidates);
    // The size comparison reports candidates marked before this call, for example by
    // deleteDoubleLinks, which do not set the local flag.
    return removed || m_Candidates.size() != before;
}

}  // namespace ze::funit::positioning
