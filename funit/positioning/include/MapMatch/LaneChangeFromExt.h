#pragma once

// LaneChangeFromExt: settles ambiguities near motorway exits with a camera's
// lane-change signal (Sensors.LaneChange: the side, 1 or 2, and the lane
// type, 2 exit or 3 entry). Within 250 m of the signal, every 2 m of
// mileage, it looks around each candidate for the fork the signal announces:
// a non-public link with more than two successor entries of which a usable
// ramp or service access branches off to the signalled side. A candidate
// with such a fork ahead (within the remaining budget along its single
// usable successors) or behind (on its link history, when it is on the ramp
// already) keeps its state; every other candidate is hidden. An exit still
// ahead keeps the signal for the next checks; otherwise it is cleared after
// marking. A conflicting signal (another non-zero side or lane type) clears
// the stored one and is dropped.
//
// The side of a branch B among the other successors O of the fork's link
// (those within 60 degrees of B by start heading): O lies right of B when
// its heading exceeds B's by more than 0.5 degrees, left when it falls short
// by more than that, and within 0.5 degrees by list order (listed after B:
// right). B is on side 2 with others only on its left, on side 1 with others
// only on its right; otherwise it has none, which no signal matches.
//
// Lane type 3 with a side of 0 or 3 (the entry check) never finds a merge,
// as no merge lies on such a side: it marks nothing.
//
// Every walk along links enters them through a LinkWalkGuard, so cycles,
// zero-length links and overlong chains in the map data end it as "no exit".
// Logs at DEBUG (conflicts at WARNING) on this class's context.
//
// Threads: none of its own; the matcher's thread under its mutex. The local
// map and the candidate list are the matcher's and outlive the handler.
//
// Example:
//   LaneChangeFromExt laneChange(localMap, candidates);
//   laneChange.newSignal(signal, mileage);             // from setLaneChange
//   if (laneChange.check(mileage)) {                   // every step
//       rank(candidates, rankOrder, true, linkLog);
//   }

#include <vector>

#include "LocalMap/ILink.h"
#include "LocalMap/ILocalMap.h"
#include "LocalMap/LocalMapKeys.h"
#include "MapMatch/CandidateList.h"
#include "basics/NoCopy.h"
#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class LaneChangeFromExt : private ze::base::basics::NoCopy {
public:
    // Metres after the signal within which it holds, and between checks.
    static constexpr double kSignalRange = 250.0;
    static constexpr double kCheckDistance = 2.0;

    LaneChangeFromExt(ILocalMap& localMap, LinkPositionList& candidates);
    virtual ~LaneChangeFromExt();

    // Stores the signal with the mileage (metres), unless it conflicts with
    // the stored one.
    void newSignal(const Sensors::LaneChange& signal, double mileage);
    // Looks for the signalled fork around the candidates and hides those not
    // on a link of it; true when candidates were marked.
    bool check(double mileage);

    const Sensors::LaneChange& getSignal() const { return m_Signal; }
    bool keepsSignal() const { return m_KeepSignal; }
    // The links of the last check's candidates that lie at the fork.
    const std::vector<LinkKey>& getFoundLinks() const { return m_FoundLinks; }

private:
    void clearSignal();
    bool checkExit();
    bool checkEntry();
    void markCandidates();
    bool isUsable(const ILink* link) const;
    bool isLaneChangeFork(const ILink& link);
    int sideOfBranch(const ILink& fork, int branchIndex, const ILink& branch);
    bool isExitAhead(const LinkPosition& candidate);
    bool isExitBehind(const LinkPosition& candidate);

    ze::base::log::ContextStandard m_Log;
    ILocalMap& m_LocalMap;
    LinkPositionList& m_Candidates;
    Sensors::LaneChange m_Signal;
    std::vector<LinkKey> m_FoundLinks;
    bool m_KeepSignal = false;
    double m_Mileage = 0.0;
    double m_SignalMileage = 0.0;
    double m_CheckMileage = 0.0;
};

}  // namespace ze::funit::positioning
