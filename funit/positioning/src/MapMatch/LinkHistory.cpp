/*
 * Records the links a candidate has driven, oldest first, with the distance on each. drive adds to
 * the newest entry while the link stays the same and otherwise calls enter, which appends without
 * comparing. The number of entries is limited on entering, the total distance on copying.
 */
#include "MapMatch/LinkHistory.h"

namespace ze::funit::positioning {

void LinkHistory::enter(const LinkKey& link, uint32_t sequence, double distance) {
    // Drops just enough of the oldest entries that the list holds kMaxEntries after the append.
    if (m_Entries.size() >= kMaxEntries) {
        m_Entries.erase(m_Entries.begin(),
                        m_Entries.begin() + static_cast<std::ptrdiff_t>(m_Entries.size() - kMaxEntries + 1));
    }
    m_Entries.push_back(ExtendedLinkId{link, sequence, distance});
}

void LinkHistory::drive(const LinkKey& link, uint32_t sequence, double distance) {
    if (!m_Entries.empty() && m_Entries.back().m_Link == link) {
        m_Entries.back().m_Distance += distance;
        return;
    }
    enter(link, sequence, distance);
}

void LinkHistory::copyRecent(const LinkHistory& other) {
    // Assigning a vector from its own iterators is not allowed.
    if (this == &other) {
        return;
    }
    // Counted from the newest entry, which is the last one.
    size_t count = 0;
    double sum = 0.0;
    const size_t n = other.m_Entries.size();
    // The sum is tested before the next entry is added, so the entry that crosses kMaxDistance is
    // still copied whole.
    while (count < n && !(sum > kMaxDistance)) {
        sum += other.m_Entries[n - 1 - count].m_Distance;
        ++count;
    }
    m_Entries.assign(other.m_Entries.end() - static_cast<std::ptrdiff_t>(count), other.m_Entries.end());
}

bool LinkHistory::contains(const LinkKey& link) const {
    for (const ExtendedLinkId& entry : m_Entries) {
        if (entry.m_Link == link) {
            return true;
        }
    }
    return false;
}

}  // namespace ze::funit::positioning
