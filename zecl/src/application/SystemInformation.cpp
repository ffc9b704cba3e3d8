/*
 * Keeps a count of live SystemInformation objects and a list of deployment records, and renders
 * both as one text. An object built with a tracker raises the count and its destructor lowers it
 * again, while the list changes only through add and remove. One mutex guards both, so text shows
 * a consistent pair.
 */
#include "application/SystemInformation.h"

#include <algorithm>

#include "application/DeployInfo.h"
#include "log/SafeFormat.h"

namespace ze::app::manager {

int32_t PendingCallTracker::count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Count;
}

void PendingCallTracker::add(const deploy::DeployInfo* record) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pending.push_back(record);
}

// Drops each entry equal to the pointer, so one call also clears a record added twice.
void PendingCallTracker::remove(const deploy::DeployInfo* record) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pending.erase(std::remove(m_Pending.begin(), m_Pending.end(), record), m_Pending.end());
}

std::string PendingCallTracker::text() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    static const char* const kPattern = "for %1%(%2%) manager:";
    std::string text = base::log::formatOr(kPattern, kPattern, m_Pending.size(), m_Count);
    // Names are read through the stored pointers, so a record must outlive its entry here.
    for (const deploy::DeployInfo* record : m_Pending) {
        text += " {" + record->name + "}";
    }
    return text;
}

void PendingCallTracker::changeCount(int32_t delta) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Count += delta;
}

SystemInformation::SystemInformation(int32_t cancel, PendingCallTracker* tracker)
    : m_Cancel(cancel), m_Tracker(tracker) {
    if (m_Tracker != nullptr) {
        m_Tracker->changeCount(+1);
    }
}

SystemInformation::~SystemInformation() {
    if (m_Tracker != nullptr) {
        m_Tracker->changeCount(-1);
    }
}

}  // namespace ze::app::manager
