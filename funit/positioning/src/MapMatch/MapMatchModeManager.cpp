/*
 * Keeps the current match mode and the metres driven in each mode. setMode switches the mode and
 * starts its distance since entry at zero; addDistance then credits each step to the total, to
 * that distance and to the mode's cumulative one. The order of the calls therefore decides the
 * booking: metres added before a switch count for the old mode, metres added after it for the new
 * one.
 */
#include "MapMatch/MapMatchModeManager.h"

#include <cmath>

#include "log/Levels.h"

namespace ze::funit::positioning {

MapMatchModeManager::MapMatchModeManager() : m_Log(typeid(MapMatchModeManager), nullptr, ze::base::log::kQuietMask) {}

MapMatchModeManager::~MapMatchModeManager() = default;

const char* MapMatchModeManager::modeName(unsigned mode) {
    switch (mode) {
        case kInvalid:
            return "MM_Invalid";
        case kInitializing:
            return "MM_Initializing";
        case kOffRoad:
            return "MM_OffRoad";
        case kOnRoad:
            return "MM_OnRoad";
        case kCarPark:
            return "MM_CarPark";
        case kParkingPlace:
            return "MM_ParkingPlace";
        case kFerry:
            return "MM_Ferry";
        case kCarTrain:
            return "MM_CarTrain";
        default:
            return "?";
    }
}

// Returns true only on a real change. Setting the current mode again leaves its distance since
// entry running.
bool MapMatchModeManager::setMode(unsigned mode, const char* reason) {
    if (mode == m_Mode) {
        return false;
    }
    if (m_Log.isDebugEnabled()) {
        m_Log.debug("[%.1fm] %s[%.1fm/%.1fm] -> %s %s", m_TotalDistance, modeName(m_Mode),
                    valueOf(m_Cumulative, m_Mode), valueOf(m_SinceEntry, m_Mode), modeName(mode),
                    reason != nullptr ? reason : "");
    }
    m_Mode = mode;
    // The cumulative distance goes on: 30 m in a mode, a switch away and back and 20 m more read
    // as 20 m since entry and 50 m in all.
    m_SinceEntry[mode] = 0.0;
    return true;
}

void MapMatchModeManager::addDistance(double metres) {
    // One NaN or infinite step would spoil the sums until the next reset.
    if (!std::isfinite(metres)) {
        return;
    }
    // Driving backwards adds to the distances too.
    const double d = std::fabs(metres);
    m_TotalDistance += d;
    m_SinceEntry[m_Mode] += d;
    m_Cumulative[m_Mode] += d;
}

double MapMatchModeManager::valueOf(const std::map<unsigned, double>& distances, unsigned mode) {
    const auto found = distances.find(mode);
    return found == distances.end() ? 0.0 : found->second;
}

double MapMatchModeManager::getModeDistance(unsigned mode) const {
    return valueOf(m_SinceEntry, mode);
}

double MapMatchModeManager::getModeTotalDistance(unsigned mode) const {
    return valueOf(m_Cumulative, mode);
}

void MapMatchModeManager::resetModeDistance(unsigned mode) {
    // kInvalid stands for all modes here, and the cumulative distances stay untouched.
    if (mode == kInvalid) {
        m_SinceEntry.clear();
    } else {
        m_SinceEntry[mode] = 0.0;
    }
}

// Clears the distances only; the current mode stays set.
void MapMatchModeManager::reset() {
    m_SinceEntry.clear();
    m_Cumulative.clear();
    m_TotalDistance = 0.0;
}

}  // namespace ze::funit::positioning
