#pragma once

// LinkHistory: the links a line of map-matching candidates drove recently,
// newest first, each with the sequence of the candidate that drove it and
// the metres driven on it. A candidate adds to it as it advances; a
// candidate derived onto the next link copies the recent part of its
// parent's history (copyRecent) and enters its own link. The lane-change
// handler walks it backwards to find the fork behind the vehicle, the GNSS
// term and the hidden-candidate rules compare histories.
//
// The history holds at most kMaxEntries entries, the oldest falling off: the
// copy keeps about kMaxDistance metres, but on links of zero length (map
// data) that distance never fills and a line of candidates going round a
// loop of such links would grow its history without end.
//
// Plain copyable value; no lock (the matcher's thread).
//
// Example:
//   LinkHistory history;
//   history.drive(linkKeyOf(link->getLinkId()), sequence, std::fabs(drDistance));
//   for (size_t i = 0; i < history.size(); ++i) {
//       const LinkHistory::ExtendedLinkId& entry = history[i];  // 0: the newest
//   }

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LocalMap/LocalMapKeys.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class LinkHistory {
public:
    // One driven link.
    struct ExtendedLinkId {
        LinkKey m_Link;
        // The sequence of the candidate that drove the link.
        uint32_t m_Sequence = 0;
        // Metres driven on it.
        double m_Distance = 0.0;

        LocalMap::LinkId linkId() const { return toLinkId(m_Link); }
    };

    // What copyRecent keeps: entries from the newest on until their sum
    // exceeds this (the entry that crosses it included).
    static constexpr double kMaxDistance = 500.0;
    // More entries than 500 m of links at least 2 m long make.
    static constexpr size_t kMaxEntries = 256;

    size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    // Index 0 is the newest entry; index must lie below size().
    const ExtendedLinkId& operator[](size_t index) const { return m_Entries[m_Entries.size() - 1 - index]; }
    // The newest entry, or null.
    const ExtendedLinkId* newest() const { return m_Entries.empty() ? nullptr : &m_Entries.back(); }

    // Puts the link in front as the newest entry.
    void enter(const LinkKey& link, uint32_t sequence, double distance);
    // The distance of the newest entry grows when it is this link; otherwise
    // the link is entered with the distance.
    void drive(const LinkKey& link, uint32_t sequence, double distance);
    // Replaces this history by the recent part of another: its entries from
    // the newest on while the sum of those already copied has not exceeded
    // kMaxDistance.
    void copyRecent(const LinkHistory& other);
    // Some entry is the link (id and direction).
    bool contains(const LinkKey& link) const;
    void clear() { m_Entries.clear(); }

private:
    // Oldest first, so that the newest entry is changed and added at the end.
    std::vector<ExtendedLinkId> m_Entries;
};

}  // namespace ze::funit::positioning
