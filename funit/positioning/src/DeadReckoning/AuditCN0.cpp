/*
 * Learns which satellite signal strength good reception reaches, from running means kept per map
 * tile. audit files each usable fix under its tile and, when the vehicle enters another tile,
 * averages the strongest well-sampled tiles into a level and trims the table to its size limit. It
 * returns true just when that level was computed anew. loadState and getState carry the table
 * across a restart, with the order of the updates stored as a rank in place of clock times.
 */
#include "DeadReckoning/AuditCN0.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "geo/MapUnits.h"
#include "log/LogAssertions.h"
#include "nds/TileId.h"

namespace ze::funit::positioning {

namespace {

using TileEntry = std::pair<uint32_t, boost::shared_ptr<AuditCN0::TileData>>;

// The tiles in tile-id order, to be sorted stably from there.
std::vector<TileEntry> entries(const AuditCN0::Tiles& tiles) {
    return std::vector<TileEntry>(tiles.begin(), tiles.end());
}

}  // namespace

AuditCN0::TileData::~TileData() = default;

AuditCN0::AuditCN0(ze::base::os::Clock& clock) : m_Clock(clock), m_Log(typeid(AuditCN0)) {}

AuditCN0::~AuditCN0() = default;

// Brings a level to quarter steps, rounding down unless the value lies within 1/32 below the next
// step: 41.3 becomes trunc(165.325) / 4 = 41.25, while 41.47 becomes trunc(166.005) / 4 = 41.5.
float AuditCN0::quantizeLevel(double v) {
    // No integer conversion: the stored means may be anything a file holds.
    return static_cast<float>(std::trunc(0.125 + 4.0 * v) * 0.25);
}

bool AuditCN0::audit(const Sensors::Gps& fix) {
    const Sensors::GpsBase& base = fix.gps_base();
    const float cn0 = fix.gps_appraise().snr_average();
    // The negated speed test also turns away a NaN speed, and a strength of exactly 0 counts as no
    // measurement.
    if (base.fix_type() != Sensors::GpsBase::FIX_TYPE_3D || !(base.speed() >= m_MinSpeed) || cn0 == 0 ||
        !std::isfinite(cn0)) {
        return false;
    }
    int32_t x = 0;
    int32_t y = 0;
    if (!ze::nav::geo::degreesToUnits(base.position().longitude(), x) ||
        !ze::nav::geo::degreesToUnits(base.position().latitude(), y)) {
        return false;
    }
    const uint32_t tileId = ze::funit::NdsLib::TileId::fromCoordinates(x, y, m_TileLevel);

    // A new tile id inserts an empty pointer here, which has to be filled before anything sorts or
    // reads the table.
    boost::shared_ptr<TileData>& tp = m_Tiles[tileId];
    if (!tp) {
        tp.reset(new (std::nothrow) TileData());
        ZE_ASSERT_FATAL(tp);
    }
    tp->m_LastUpdate = static_cast<uint32_t>(m_Clock.nowMs());
    tp->m_Mean = (cn0 + static_cast<float>(tp->m_Count) * tp->m_Mean) / static_cast<float>(tp->m_Count + 1);
    tp->m_Count += 1;

    // Within one tile only the mean changes; the sorting below is left to the change of tile.
    if (tileId == m_LastTileId) {
        return false;
    }
    m_LastTileId = tileId;

    bool recomputed = false;
    if (m_Tiles.size() >= m_MinTiles) {
        std::vector<TileEntry> byMean = entries(m_Tiles);
        std::stable_sort(byMean.begin(), byMean.end(),
                         [](const TileEntry& a, const TileEntry& b) { return a.second->m_Mean > b.second->m_Mean; });
        double v = 0.0;
        unsigned n = 0;
        for (const TileEntry& entry : byMean) {
            if (entry.second->m_Count < m_MinSamples) {
                continue;
            }
            // Mean of tile means: a tile with many samples weighs no more than one that just
            // reaches m_MinSamples. If fewer than m_TilesForLevel tiles qualify, the old level
            // stays.
            v = (entry.second->m_Mean + n * v) / (n + 1);
            if (++n == m_TilesForLevel) {
                m_Level = quantizeLevel(v);
                recomputed = true;
                break;
            }
        }
    }

    if (m_Tiles.size() > m_MaxTiles) {
        std::vector<TileEntry> byRecency = entries(m_Tiles);
        std::stable_sort(byRecency.begin(), byRecency.end(), [](const TileEntry& a, const TileEntry& b) {
            return a.second->m_LastUpdate > b.second->m_LastUpdate;
        });
        // Everything behind the m_MaxTiles most recently updated tiles goes; on equal times the
        // lower tile id stays.
        for (size_t i = m_MaxTiles; i < byRecency.size(); ++i) {
            m_Tiles.erase(byRecency[i].first);
        }
    }
    return recomputed;
}

void AuditCN0::reset() {
    m_Log.debug("AuditCN0::reset()");
    m_Level = 0.0f;
    m_LastTileId = 0;
    m_Tiles.clear();
}

void AuditCN0::loadState(const Positioning::DeadReckoningState& state) {
    m_Tiles.clear();
    for (const Positioning::CN0TileData& stored : state.cn0_tiles()) {
        // Tile ids of different levels do not name the same area, so the first such record ends
        // the loading.
        if (stored.tile_level() != m_TileLevel) {
            m_Log.warning("ignore persistency because of other tile level (loaded:%u, set:%d)", stored.tile_level(),
                          static_cast<int>(m_TileLevel));
            return;
        }
        if (m_Tiles.count(stored.tile_id()) != 0) {
            m_Log.warning("ignore already existing tile id:%u", stored.tile_id());
            continue;
        }
        // A NaN mean would break the ordering the level is taken from.
        if (!std::isfinite(stored.cn0_mean())) {
            m_Log.warning("ignore tile id:%u with invalid mean", stored.tile_id());
            continue;
        }
        boost::shared_ptr<TileData> tp(new (std::nothrow) TileData(stored.rank(), stored.cn0_mean(),
                                                                    stored.sample_count()));
        ZE_ASSERT_FATAL(tp);
        m_Tiles.emplace(stored.tile_id(), tp);
    }
}

void AuditCN0::getState(Positioning::DeadReckoningState& state) const {
    std::vector<TileEntry> byAge = entries(m_Tiles);
    std::stable_sort(byAge.begin(), byAge.end(), [](const TileEntry& a, const TileEntry& b) {
        return a.second->m_LastUpdate < b.second->m_LastUpdate;
    });
    // Rank 0 is the tile left untouched longest: update times 9000, 4000 and 7000 give the ranks
    // 2, 0 and 1.
    uint32_t rank = 0;
    for (const TileEntry& entry : byAge) {
        Positioning::CN0TileData* newtd = state.add_cn0_tiles();
        ZE_ASSERT_FATAL(newtd);
        newtd->set_tile_level(m_TileLevel);
        newtd->set_tile_id(entry.first);
        newtd->set_rank(rank++);
        newtd->set_sample_count(entry.second->m_Count);
        newtd->set_cn0_mean(entry.second->m_Mean);
    }
}

}  // namespace ze::funit::positioning
