/*
 * Remembers the links a walk through the road graph has entered, so that the walk ends in a loop
 * or at a set number of links. The first ones sit in a fixed array, and a hash set is created only
 * for walks that outgrow it.
 */
#include "MapMatch/LinkWalkGuard.h"

#include <algorithm>

namespace ze::funit::positioning {

LinkWalkGuard::LinkWalkGuard(size_t maxLinks) : m_MaxLinks(maxLinks) {}

LinkWalkGuard::~LinkWalkGuard() = default;

bool LinkWalkGuard::contains(const LinkKey& link) const {
    const size_t inlined = std::min(m_Entered, kInlineLinks);
    for (size_t i = 0; i < inlined; ++i) {
        if (m_Inline[i] == link) {
            return true;
        }
    }
    return m_Spilled && m_Spilled->count(link) != 0;
}

bool LinkWalkGuard::enter(const LinkKey& link) {
    // Tested before the limit, so a repeated link does not set m_Capped; the flag stands for a
    // walk cut off by length alone.
    if (contains(link)) {
        return false;
    }
    if (m_Entered >= m_MaxLinks) {
        m_Capped = true;
        return false;
    }
    if (m_Entered < kInlineLinks) {
        m_Inline[m_Entered] = link;
    } else {
        if (!m_Spilled) {
            m_Spilled = std::make_unique<std::unordered_set<LinkKey, KeyHash>>();
        }
        m_Spilled->insert(link);
    }
    ++m_Entered;
    return true;
}

}  // namespace ze::funit::positioning
