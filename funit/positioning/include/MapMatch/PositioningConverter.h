#pragma once

// PositioningConverter: the map matcher's candidates, their histories and
// its result as the Positioning messages they are published and stored in:
// value histories, a candidate's link history, a candidate (LinkPosition)
// and the match result (MapMatched). Memory holds doubles, the messages
// floats: every number is narrowed on the way out and widened on the way
// back, so a value that went out once comes back unchanged the next time.
//
// What a stored candidate does not bring back: its link length (the link's
// own is kept; both are the link's float length for a candidate this
// converter wrote), its delayed slope and its two correlations (fields 19
// to 21, written for diagnosis), and the NEOF debug text. A restored value
// history is full: its distance is at least its window.
//
// Stateless; every function may run on any thread at once.
//
// Failure path: fromLinkPosition answers null when the local map does not
// hold the candidate's link. A stored candidate is outside input: isSound
// tells whether every number in it is finite and its state one of the four,
// which the matcher checks before restoring one.
//
// Example:
//   Positioning::MapMatchState state;
//   PositioningConverter::toLinkPosition(*candidate, *state.add_link_positions(),
//                                        PositioningConverter::kAllHistories);
//   const LinkPositionPtr back = PositioningConverter::fromLinkPosition(state.link_positions(0), localMap);
//   if (!back) { /* the link is gone */ }

#include <cstdint>

#include "LocalMap/ILocalMap.h"
#include "MapMatch/CandidateList.h"
#include "MapMatch/LinkHistory.h"
#include "MapMatch/LinkPosition.h"
#include "common/BaseRecords.h"
#include "common/ValueHistory.h"
#include "geo/Wgs84.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

// What a Positioning.MapMatched is made of.
struct MapMatchResult {
    Header m_Header;
    ze::nav::geo::Wgs84 m_Position;
    double m_Heading = 0.0;
    unsigned m_MatchMode = 0;
    // Positioning.MapMatchedFlag bits.
    uint32_t m_Flags = 0;
    // Best first; null entries are left out. Not owned; may be null.
    const LinkPositionList* m_Candidates = nullptr;
};

class PositioningConverter {
public:
    // Flags of toLinkPosition and toMapMatched: which histories go along.
    static constexpr uint32_t kQualityHistory = 1;
    static constexpr uint32_t kHeadingGainHistory = 2;
    static constexpr uint32_t kLinkHistory = 4;
    static constexpr uint32_t kAllHistories = 7;

    PositioningConverter() = delete;

    static void toValueHistory(const ValueHistory& history, Positioning::ValueHistory& message);
    // The stored value (held in the target's limits) with a full window, the
    // stored distance when it is larger, then the stored window and limits;
    // a window or limit that is not finite leaves the target's.
    static void fromValueHistory(const Positioning::ValueHistory& message, ValueHistory& history);

    // Newest entry first, as the history holds them; the message's entries
    // are replaced.
    static void toLinkHistory(const LinkHistory& history, Positioning::LinkHistory& message);
    // Appends the message's entries behind the history's own, oldest last
    // (at most LinkHistory::kMaxEntries in all), and takes its maximum
    // distance.
    static void fromLinkHistory(const Positioning::LinkHistory& message, LinkHistory& history);

    // Link, quality, geometry, numbering, deviation, state, and with the
    // flags the histories; the delayed slope and the correlations when the
    // candidate holds valid ones; "NEOF=%.2f" with a junction factor that is
    // not 0.
    static void toLinkPosition(const LinkPosition& candidate, Positioning::LinkPosition& message, uint32_t flags);
    // A candidate on the message's link with its numbers, quality (a full
    // quality history, or the stored histories), offset, point, heading,
    // deviation distance, heading difference, state and link history. Null
    // when the local map does not hold the link.
    [[nodiscard]] static LinkPositionPtr fromLinkPosition(const Positioning::LinkPosition& message,
                                                          ILocalMap& localMap);
    // Every number of the stored candidate, its histories' included, is
    // finite and its state lies in 1..4. Otherwise false, with a short text
    // of what is wrong in reason (when given).
    [[nodiscard]] static bool isSound(const Positioning::LinkPosition& message, const char** reason = nullptr);

    // Header, position, heading, mode, flags and every candidate (toLinkPosition
    // with the flags) in the result's order.
    static void toMapMatched(const MapMatchResult& result, Positioning::MapMatched& message, uint32_t flags);
};

}  // namespace ze::funit::positioning
