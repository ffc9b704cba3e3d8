/*
 * Searches, sorts and prunes the shared list of link candidates. rank() first marks candidates
 * with non-finite geometry as removed, then sorts by the order it is given, may lift a normal
 * candidate over a hidden or wrong-way one, and finally writes each place in the list back as the
 * rank. rankOrder reads that rank again in a later sort, so the previous result steadies the next
 * one. Marked candidates stay in the list, skipped by the searches and sorted to the back, until
 * removeMarked erases them.
 */
#include "MapMatch/CandidateList.h"

#include <algorithm>
#include <utility>

namespace ze::funit::positioning {

namespace {

// The null test has to come first, as the other two read through the pointer. Both orders use this
// to keep such entries at the back, so the code after it may dereference a and b.
bool isOut(const LinkPositionPtr& lp) {
    return !lp || lp->isRemoved() || lp->hasNonFiniteGeometry();
}

bool isPreferredState(const LinkPosition& lp) {
    return lp.getState() == LinkPositionState::kNormal || lp.getState() == LinkPositionState::kAdvice;
}

}  // namespace

// Sorts by state before quality: a normal or advice candidate goes ahead of one in another state,
// however good that one is.
bool rankOrder(const LinkPositionPtr& a, const LinkPositionPtr& b) {
    const bool aOut = isOut(a);
    const bool bOut = isOut(b);
    if (aOut || bOut) {
        return !aOut && bOut;
    }
    const bool aPreferred = isPreferredState(*a);
    if (aPreferred != isPreferredState(*b)) {
        return aPreferred;
    }
    // The bonus depends on the pair, so this order can run in a circle. Take A with rank 0 and
    // quality 80, B with rank 1 and 81, C unranked with 80.5: A beats B (81.5 > 81), B beats C,
    // and C beats A. std::sort must not be used with it.
    double bonus = 0.0;
    const int32_t aRank = a->getRank();
    const int32_t bRank = b->getRank();
    if (aRank != LinkPosition::kUnranked && bRank != LinkPosition::kUnranked && aRank != bRank) {
        // The better-ranked candidate keeps its place until the other leads by more than the
        // bonus. With 1.5, rank 0 at 80 stays ahead of rank 1 at 81 but loses to 82; with 3.0 it
        // also holds against 82.
        const double bonusSize = a->getLink()->getRoadClass() > 6 && b->getLink()->getRoadClass() > 6 ? 3.0 : 1.5;
        bonus = aRank < bRank ? bonusSize : -bonusSize;
    }
    return a->getQuality() + bonus > b->getQuality();
}

// A correlation with enough distance behind it goes before one without. If neither has enough, the
// values are still compared, since getSlopeCorrelation writes them even when it returns false.
bool slopeOrder(const LinkPositionPtr& a, const LinkPositionPtr& b) {
    const bool aOut = isOut(a);
    const bool bOut = isOut(b);
    if (aOut || bOut) {
        return !aOut && bOut;
    }
    double aCorrelation = 0.0;
    double bCorrelation = 0.0;
    const bool aValid = a->getSlopeCorrelation(aCorrelation);
    const bool bValid = b->getSlopeCorrelation(bCorrelation);
    if (aValid != bValid) {
        return aValid;
    }
    return aCorrelation > bCorrelation;
}

// A full list refuses the newcomer, whatever its quality, and duplicates are not looked for;
// containsLink answers that question beforehand.
bool addCandidate(LinkPositionList& list, const LinkPositionPtr& candidate) {
    if (!candidate || list.size() >= kMaxCandidates) {
        return false;
    }
    list.push_back(candidate);
    return true;
}

bool containsLink(const LinkPositionList& list, const LinkKey& link) {
    for (const LinkPositionPtr& lp : list) {
        if (lp && !lp->isRemoved() && lp->getLinkKey() == link) {
            return true;
        }
    }
    return false;
}

bool containsLink(const LinkPositionList& list, const LocalMap::LinkId& link) {
    return containsLink(list, linkKeyOf(link));
}

bool containsLinkWithQuality(const LinkPositionList& list, const LocalMap::LinkId& link, double quality) {
    const LinkKey key = linkKeyOf(link);
    for (const LinkPositionPtr& lp : list) {
        if (lp && !lp->isRemoved() && lp->getLinkKey() == key && lp->getQuality() >= quality) {
            return true;
        }
    }
    return false;
}

// Compares the id without the direction, so a candidate on either direction of the link counts.
bool containsNdsLink(const LinkPositionList& list, uint64_t id) {
    for (const LinkPositionPtr& lp : list) {
        if (lp && !lp->isRemoved() && lp->getLinkKey().m_Id == id) {
            return true;
        }
    }
    return false;
}

void removeMarked(LinkPositionList& list) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const LinkPositionPtr& lp) { return !lp || lp->isRemoved(); }),
        list.end());
}

// Returns true only for the call that does the marking, so a bad candidate is logged once and not
// on each pass.
bool markIfNonFinite(LinkPosition& lp, ze::base::log::Context& log) {
    if (lp.isRemoved() || !lp.hasNonFiniteGeometry()) {
        return false;
    }
    lp.setRemoved(true);
    log.error("Delete by NAN/INF %s", lp.toString().c_str());
    return true;
}

void sortCandidates(LinkPositionList& list, CandidateOrder order) {
    // Insertion: each candidate moves back past those it goes before, and no
    // further, so any order (transitive or not) ends in n^2 / 2 comparisons
    // at most, and a sorted list costs n - 1.
    for (size_t i = 1; i < list.size(); ++i) {
        size_t j = i;
        // Strict orders return false for equal candidates, so those keep their earlier sequence.
        while (j > 0 && order(list[j], list[j - 1])) {
            std::swap(list[j], list[j - 1]);
            --j;
        }
    }
}

void rank(LinkPositionList& list, CandidateOrder order, bool promote, ze::base::log::Context& log) {
    // Marking must come before the sort, because the state and rank rules below rely on removed
    // candidates being at the back.
    for (const LinkPositionPtr& lp : list) {
        if (lp) {
            markIfNonFinite(*lp, log);
        }
    }
    sortCandidates(list, order);
    if (promote && !list.empty() && list.front()) {
        const LinkPosition& first = *list.front();
        const LinkPositionState state = first.getState();
        // After rankOrder no usable normal candidate can stand behind such a front, so this search
        // matters for orders that ignore the state, such as slopeOrder.
        if (state == LinkPositionState::kHidden || state == LinkPositionState::kWrongWay) {
            for (size_t i = 1; i < list.size(); ++i) {
                const LinkPositionPtr& c = list[i];
                if (!c || c->isRemoved() || c->getState() != LinkPositionState::kNormal) {
                    continue;
                }
                // A wrong-way front gives way to the first normal candidate at any quality. A
                // hidden one gives way only if its lead is below 35: 90 against 60 yields, 90
                // against 50 does not.
                if (state == LinkPositionState::kWrongWay || first.getQuality() - c->getQuality() < 35.0) {
                    // Lifts entry i to the front and moves those before it back by one, so their
                    // order holds: with i = 2, A B C becomes C A B.
                    std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i),
                                list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    break;
                }
            }
        }
        // Read the front again, as the rotation may have put another candidate there.
        LinkPosition& best = *list.front();
        if (best.getState() == LinkPositionState::kHidden) {
            best.setState(LinkPositionState::kNormal);
            if (log.isDebugEnabled()) {
                log.debug("Reset hidden to normal %s", best.toString().c_str());
            }
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]) {
            list[i]->setRank(static_cast<int32_t>(i));
        }
    }
}

}  // namespace ze::funit::positioning
