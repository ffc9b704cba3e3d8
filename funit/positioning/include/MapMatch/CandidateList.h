#pragma once

// CandidateList: the matcher's operations on a list of candidates (shared
// LinkPositions): adding within the cap of 50, lookups by link, removing
// what was marked, and the ranking.
//
// Ranking order (rankOrder), whether a goes before b:
//   1. a candidate not removed before a removed one (a candidate whose
//      geometry is not finite counts as removed, so it never wins);
//   2. states normal and advice before hidden and wrong-way;
//   3. otherwise by quality, with a bonus for the order of the last ranking:
//      when both were ranked, at different places, the one ranked better
//      gets +B and the other -B on its own side of the comparison, B = 3.0
//      when both links have a road class above 6, else 1.5. So equal
//      qualities keep their order, and a challenger must exceed the leader
//      by more than B to pass it.
// The bonus makes the order intransitive (a beats b by its bonus, b beats c,
// c beats a on quality), which a library sort must not be given; rank sorts
// by insertion, which places every candidate after all it does not precede
// and terminates for any order, and costs n comparisons on the mostly sorted
// list of each step.
//
// The slope order (slopeOrder): not removed before removed, a valid slope
// correlation before an invalid one, then the higher correlation first.
//
// Threads: none of their own; the matcher's lists under its mutex.
//
// Example:
//   LinkPositionList candidates;
//   candidates.reserve(kMaxCandidates);
//   addCandidate(candidates, LinkPosition::create(++counter, link, offset));
//   rank(candidates, rankOrder, true, linkLog);   // best first, ranks 0, 1, ...
//   removeMarked(candidates);

#include <cstdint>
#include <vector>

#include "MapMatch/LinkPosition.h"
#include "log/Context.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

using LinkPositionList = std::vector<LinkPositionPtr>;

// What a list holds at most.
constexpr size_t kMaxCandidates = 50;

// Whether a goes before b. Null entries count as removed.
using CandidateOrder = bool (*)(const LinkPositionPtr& a, const LinkPositionPtr& b);
bool rankOrder(const LinkPositionPtr& a, const LinkPositionPtr& b);
bool slopeOrder(const LinkPositionPtr& a, const LinkPositionPtr& b);

// Appends a candidate that is not null while the list holds fewer than
// kMaxCandidates; otherwise nothing. Whether it was appended.
bool addCandidate(LinkPositionList& list, const LinkPositionPtr& candidate);

// A candidate that is not removed lies on the link (id and direction); the
// same with a quality of at least `quality`; on the 64-bit id in either
// direction.
bool containsLink(const LinkPositionList& list, const LinkKey& link);
bool containsLink(const LinkPositionList& list, const LocalMap::LinkId& link);
bool containsLinkWithQuality(const LinkPositionList& list, const LocalMap::LinkId& link, double quality);
bool containsNdsLink(const LinkPositionList& list, uint64_t id);

// Erases null and removed entries, keeping the order of the others.
void removeMarked(LinkPositionList& list);

// A candidate not yet removed whose geometry is not finite is marked removed,
// with the error "Delete by NAN/INF %s" on the log. Whether it was marked.
bool markIfNonFinite(LinkPosition& lp, ze::base::log::Context& log);

// Marks the candidates whose geometry is not finite (markIfNonFinite), sorts
// the list by the order and gives every candidate its index as rank. With
// promote, a first candidate that is hidden or wrong-way makes way for the
// first later normal candidate that is not removed and whose quality lies
// less than 35 below its own (any normal one before a wrong-way first), and
// a first that is then still hidden becomes normal ("Reset hidden to normal
// %s" at DEBUG on the log).
void rank(LinkPositionList& list, CandidateOrder order, bool promote, ze::base::log::Context& log);

// The same sort without marking, promotion or ranks (for ordered copies).
void sortCandidates(LinkPositionList& list, CandidateOrder order);

}  // namespace ze::funit::positioning
