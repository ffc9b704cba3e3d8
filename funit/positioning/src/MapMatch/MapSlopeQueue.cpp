/*
 * Delays a series of timestamped values: push() appends at the back, and take() drops entries
 * older than the delay and reads the front without removing it. Dropping only advances m_Head, and
 * the vector is compacted now and then. Timestamps may repeat but not go back, or push() empties
 * the queue first.
 */
#include "MapMatch/MapSlopeQueue.h"

#include <boost/format.hpp>

#include "log/Context.h"

namespace ze::funit::positioning {

namespace {

ze::base::log::ContextStandard& queueLog() {
    // Never deleted, so it stays usable while other static objects are destroyed.
    static ze::base::log::ContextStandard* const s_Log = new ze::base::log::ContextStandard(typeid(MapSlopeQueue));
    return *s_Log;
}

}  // namespace

void MapSlopeQueue::copyFrom(const MapSlopeQueue& other) {
    if (this == &other) {
        return;
    }
    m_LastTimestamp = other.m_LastTimestamp;
    // Copies only the live entries, hence the head restarts at 0.
    m_Entries.assign(other.m_Entries.begin() + static_cast<std::ptrdiff_t>(other.m_Head), other.m_Entries.end());
    m_Head = 0;
}

void MapSlopeQueue::push(uint32_t timestamp, bool valid, double value) {
    if (timestamp < m_LastTimestamp) {
        ze::base::log::Context& log = queueLog();
        if (log.isDebugEnabled()) {
            log.debug(boost::format("Invalid timestamp, clear queue with %1% elements") % size());
        }
        m_Entries.clear();
        m_Head = 0;
    }
    // A full queue gives up its oldest entries to make room for one.
    if (size() >= kMaxEntries) {
        dropFront(size() - kMaxEntries + 1);
    }
    m_Entries.push_back(Entry{timestamp, valid, value});
    m_LastTimestamp = timestamp;
}

bool MapSlopeQueue::take(uint32_t timestamp, uint32_t delayMs, double& value) {
    // Guards the unsigned subtraction. At 1000 with a delay of 300, entries before 700 go and one
    // at 700 stays.
    if (timestamp > delayMs) {
        const uint32_t oldest = timestamp - delayMs;
        size_t old = 0;
        while (m_Head + old < m_Entries.size() && m_Entries[m_Head + old].m_Timestamp < oldest) {
            ++old;
        }
        dropFront(old);
    }
    if (empty()) {
        return false;
    }
    const Entry& front = m_Entries[m_Head];
    // Written even if the entry is invalid and false is returned.
    value = front.m_Value;
    return front.m_Valid;
}

void MapSlopeQueue::dropFront(size_t count) {
    m_Head += count;
    if (m_Head == m_Entries.size()) {
        m_Entries.clear();
        // Erasing only when more than half is dead keeps the cost per entry low.
        m_Head = 0;
    } else if (m_Head > m_Entries.size() / 2) {
        m_Entries.erase(m_Entries.begin(), m_Entries.begin() + static_cast<std::ptrdiff_t>(m_Head));
        m_Head = 0;
    }
}

}  // namespace ze::funit::positioning
