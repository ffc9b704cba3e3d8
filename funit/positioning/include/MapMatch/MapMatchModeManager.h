#pragma once

// MapMatchModeManager: the map matcher's current match mode and how far the
// vehicle drove in each mode: since the mode was last entered, in all since
// the last reset, and in any mode. The state manager switches modes through
// it and reads the distances in its rules; every change of mode is logged at
// DEBUG on this class's context (quiet by default) with the distances and
// the reason:
//   "[1234.5m] MM_OffRoad[300.0m/12.5m] -> MM_OnRoad "
//
// Modes are the numbers of Positioning.MatchMode (kInvalid to kCarTrain);
// any other number is kept as given and named "?".
//
// Threads: none of its own; the matcher's thread under its mutex.
//
// Example:
//   MapMatchModeManager modes;                    // MM_OffRoad
//   modes.addDistance(drDistance);
//   if (modes.setMode(MapMatchModeManager::kOnRoad, "")) { ... }
//   const double sinceEntry = modes.getModeDistance(MapMatchModeManager::kOnRoad);

#include <map>

#include "basics/NoCopy.h"
#include "log/Context.h"

namespace ze::funit::positioning {

class MapMatchModeManager : private ze::base::basics::NoCopy {
public:
    static constexpr unsigned kInvalid = 0;
    static constexpr unsigned kInitializing = 1;
    static constexpr unsigned kOffRoad = 2;
    static constexpr unsigned kOnRoad = 3;
    static constexpr unsigned kCarPark = 4;
    static constexpr unsigned kParkingPlace = 5;
    static constexpr unsigned kFerry = 6;
    static constexpr unsigned kCarTrain = 7;

    MapMatchModeManager();
    virtual ~MapMatchModeManager();

    unsigned getMode() const { return m_Mode; }
    // "MM_Invalid" ... "MM_CarTrain", "?" for any other number.
    static const char* modeName(unsigned mode);
    const char* getModeName() const { return modeName(m_Mode); }
    // Switches to the mode and restarts its distance since entry; false, and
    // nothing logged or reset, when it is the current mode. reason may be
    // null.
    bool setMode(unsigned mode, const char* reason);

    // |metres| counts for the total and for the current mode. A distance
    // that is not finite is ignored: it would stay in every sum.
    void addDistance(double metres);
    // Since the mode was last entered; 0 when never.
    double getModeDistance(unsigned mode) const;
    // In that mode since the last reset.
    double getModeTotalDistance(unsigned mode) const;
    double getTotalDistance() const { return m_TotalDistance; }
    // kInvalid clears every distance since entry; another mode restarts its
    // own. Cumulative distances and the total stay.
    void resetModeDistance(unsigned mode);
    // Forgets every distance; the mode stays.
    void reset();

private:
    static double valueOf(const std::map<unsigned, double>& distances, unsigned mode);

    ze::base::log::ContextStandard m_Log;
    unsigned m_Mode = kOffRoad;
    std::map<unsigned, double> m_SinceEntry;
    std::map<unsigned, double> m_Cumulative;
    double m_TotalDistance = 0.0;
};

}  // namespace ze::funit::positioning
