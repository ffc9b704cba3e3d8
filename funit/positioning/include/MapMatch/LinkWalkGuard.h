#pragma once

// LinkWalkGuard: what keeps a walk along the links of the local map finite.
// Map data is outside input: a cycle of links, links of zero or negative
// length, or a very long chain would otherwise keep a walk going for ever (a
// budget in metres never runs out on zero-length links) or, recursing, run
// out of stack. Every walk enters each link through the guard, which refuses
// a link already entered (by id and direction) and any link beyond its step
// cap; a refused link ends the walk as "not found".
//
// The first kInlineLinks links are kept in the guard itself, so the short
// walks of every map-matching step allocate nothing; longer walks spill into
// a hash set.
//
// Threads: none of its own; one walk, one guard, on the walker's thread.
//
// Example:
//   LinkWalkGuard walk;
//   for (boost::shared_ptr<ILink> link = start; link; link = next(*link)) {
//       if (!walk.enter(link->getLinkId())) {
//           return false;  // a cycle, or too long a walk
//       }
//       ...
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "LocalMap/LocalMapKeys.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class LinkWalkGuard {
public:
    // Links entered by one walk at most, unless the walker gives its own cap.
    // Far beyond what any budget of the matcher covers on real roads (500 m
    // of links at least half a metre long).
    static constexpr size_t kDefaultMaxLinks = 1000;
    static constexpr size_t kInlineLinks = 32;

    explicit LinkWalkGuard(size_t maxLinks = kDefaultMaxLinks);
    LinkWalkGuard(const LinkWalkGuard&) = delete;
    LinkWalkGuard& operator=(const LinkWalkGuard&) = delete;
    ~LinkWalkGuard();

    // True, and the link counts as entered, when it was not entered before
    // and the cap leaves room for it. False otherwise (nothing changes).
    [[nodiscard]] bool enter(const LinkKey& link);
    [[nodiscard]] bool enter(const LocalMap::LinkId& link) { return enter(linkKeyOf(link)); }
    // Whether the link was entered.
    bool contains(const LinkKey& link) const;
    bool contains(const LocalMap::LinkId& link) const { return contains(linkKeyOf(link)); }

    size_t entered() const { return m_Entered; }
    // A refusal came from the cap (not from a revisit).
    bool isCapped() const { return m_Capped; }

private:
    struct KeyHash {
        size_t operator()(const LinkKey& key) const {
            return std::hash<uint64_t>()(key.m_Id * 2 + (key.m_Direction ? 1 : 0));
        }
    };

    size_t m_MaxLinks;
    size_t m_Entered = 0;
    bool m_Capped = false;
    std::array<LinkKey, kInlineLinks> m_Inline;
    std::unique_ptr<std::unordered_set<LinkKey, KeyHash>> m_Spilled;
};

}  // namespace ze::funit::positioning
