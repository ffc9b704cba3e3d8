#pragma once

// AuditCN0: learns what C/N0 this vehicle's receiver normally sees. It keeps
// the mean C/N0 average of the fixes per NDS level-12 tile for the 25 tiles
// updated most recently, and on entering another tile takes the mean of the
// three best-received tiles (of those with 60 samples or more, once five
// tiles are known) as the level, in steps of 0.25 dB-Hz. Only 3D fixes at
// 10 km/h or more that carry a finite, non-zero C/N0 average are sampled.
//
// The tiles survive restarts through the dead-reckoning state (field
// cn0_tiles), saved from the least to the most recently updated with ranks
// 0, 1, 2, ...; loading makes the rank the tile's last-update time, so every
// tile sampled after a restart counts as more recent than all loaded ones.
// A stored entry of another tile level ends the loading, a duplicate tile is
// skipped, an entry whose mean is not finite too (each with a warning).
//
// Time is the injected monotonic clock, in ms. No lock: the engine's thread.
//
// Example:
//   AuditCN0 audit(ze::base::os::Clock::current());
//   audit.loadState(storedState);
//   if (audit.audit(fix)) { threshold = audit.getLevel() - offset; }
//   audit.getState(stateToSave);

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>

#include "log/Context.h"
#include "os/Clock.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class AuditCN0 {
public:
    class TileData {
    public:
        TileData() = default;
        TileData(uint32_t lastUpdate, float mean, uint32_t count)
            : m_LastUpdate(lastUpdate), m_Mean(mean), m_Count(count) {}
        TileData(const TileData&) = default;
        TileData& operator=(const TileData&) = default;
        virtual ~TileData();

        // ms of the monotonic clock; after loading, the saved rank.
        uint32_t m_LastUpdate = 0;
        // dB-Hz.
        float m_Mean = 0.0f;
        uint32_t m_Count = 0;
    };
    using Tiles = std::map<uint32_t, boost::shared_ptr<TileData>>;

    explicit AuditCN0(ze::base::os::Clock& clock);
    AuditCN0(const AuditCN0&) = delete;
    AuditCN0& operator=(const AuditCN0&) = delete;
    virtual ~AuditCN0();

    // Samples the fix; true when entering another tile recomputed the level.
    [[nodiscard]] bool audit(const Sensors::Gps& fix);
    float getLevel() const { return m_Level; }
    // Level 0, no tile, no last tile.
    void reset();
    void loadState(const Positioning::DeadReckoningState& state);
    // Appends the tiles to the state's cn0_tiles.
    void getState(Positioning::DeadReckoningState& state) const;

    const Tiles& getTiles() const { return m_Tiles; }
    uint8_t getTileLevel() const { return m_TileLevel; }

    // v to a multiple of 0.25 below it, or the next one when within 1/32.
    static float quantizeLevel(double v);

private:
    ze::base::os::Clock& m_Clock;
    ze::base::log::ContextStandard m_Log;
    float m_Level = 0.0f;
    const unsigned m_MinSpeed = 10;           // km/h
    const unsigned m_MinSamples = 60;         // per tile counted for the level
    const unsigned m_TilesForLevel = 3;
    const unsigned m_MinTiles = 5;
    const unsigned m_MaxTiles = 25;
    const uint8_t m_TileLevel = 12;
    Tiles m_Tiles;
    uint32_t m_LastTileId = 0;
};

}  // namespace ze::funit::positioning
