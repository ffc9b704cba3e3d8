#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeadReckoning/AuditCN0.h"
#include "geo/MapUnits.h"
#include "log/Levels.h"
#include "nds/TileId.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"

using ze::funit::NdsLib::TileId;
using ze::funit::positioning::AuditCN0;
using ze::test::GnssFix;

namespace {

const std::string kLog = "ze::funit::positioning::AuditCN0";

// Level-12 tiles are 0.044 degrees wide: one tile per 0.05 degrees east.
double longitudeOfTile(int i) {
    return 10.0 + 0.05 * i;
}

uint32_t tileIdOf(int i) {
    return TileId::fromCoordinates(ze::nav::geo::degreesToUnits(longitudeOfTile(i)),
                                   ze::nav::geo::degreesToUnits(50.0), 12);
}

Positioning::CN0TileData& addTile(Positioning::DeadReckoningState& state, uint32_t level, uint32_t id,
                                  uint32_t rank, uint32_t count, float mean) {
    Positioning::CN0TileData& t = *state.add_cn0_tiles();
    t.set_tile_level(level);
    t.set_tile_id(id);
    t.set_rank(rank);
    t.set_sample_count(count);
    t.set_cn0_mean(mean);
    return t;
}

class AuditCN0Test : public ze::test::RecordedLogTest {
protected:
    // A sampled fix in tile i; answers what audit() answered.
    bool fix(int tile, float cn0, float speed = 50.0f) {
        m_Clock.advanceMs(1000);
        return m_Audit.audit(GnssFix(1000).at(longitudeOfTile(tile), 50.0).speed(speed).appraise(true, cn0));
    }
    // The five tiles of the level example, loaded as a stored state.
    void loadExample() {
        Positioning::DeadReckoningState state;
        const uint32_t counts[] = {60, 70, 80, 10, 5};
        const float means[] = {45, 40, 42, 50, 48};
        for (int i = 0; i < 5; ++i) {
            addTile(state, 12, tileIdOf(i), static_cast<uint32_t>(i), counts[i], means[i]);
        }
        m_Audit.loadState(state);
    }
    std::vector<uint32_t> tileIds() const {
        std::vector<uint32_t> ids;
        for (const auto& [id, tile] : m_Audit.getTiles()) {
            ids.push_back(id);
        }
        return ids;
    }

    ze::test::ManualClock m_Clock;
    AuditCN0 m_Audit{m_Clock};
};

}  // namespace

TEST_F(AuditCN0Test, LevelIsTheMeanOfTheThreeBestWellSampledTiles) {
    loadExample();
    ASSERT_EQ(m_Audit.getTiles().size(), 5u);
    // A sixth tile is entered: 45, 42 and 40 (10 and 5 samples are too few).
    EXPECT_TRUE(fix(10, 30.0f));
    EXPECT_FLOAT_EQ(m_Audit.getLevel(), 42.25f);
    // Staying in it recomputes nothing, however many fixes come.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(fix(10, 30.0f));
    }
    EXPECT_EQ(m_Audit.getTiles().at(tileIdOf(10))->m_Count, 101u);
    EXPECT_FLOAT_EQ(m_Audit.getTiles().at(tileIdOf(10))->m_Mean, 30.0f);
    // Back into a known tile: recomputed; the well-sampled new tile's 30 is
    // below the three best.
    EXPECT_TRUE(fix(0, 45.0f));
    EXPECT_FLOAT_EQ(m_Audit.getLevel(), 42.25f);
}

TEST_F(AuditCN0Test, NoLevelWithoutFiveTilesOrThreeWellSampledOnes) {
    // Four tiles with plenty of samples are too few tiles.
    for (int tile = 0; tile < 4; ++tile) {
        for (int i = 0; i < 60; ++i) {
            EXPECT_FALSE(fix(tile, 40.0f + tile));
        }
    }
    EXPECT_EQ(m_Audit.getLevel(), 0.0f);
    EXPECT_TRUE(fix(4, 20.0f));  // the fifth: 43, 42 and 41
    EXPECT_FLOAT_EQ(m_Audit.getLevel(), 42.0f);

    AuditCN0 sparse(m_Clock);
    Positioning::DeadReckoningState state;
    addTile(state, 12, tileIdOf(0), 0, 60, 45);
    addTile(state, 12, tileIdOf(1), 1, 59, 44);
    addTile(state, 12, tileIdOf(2), 2, 80, 43);
    addTile(state, 12, tileIdOf(3), 3, 10, 42);
    addTile(state, 12, tileIdOf(4), 4, 5, 41);
    sparse.loadState(state);
    EXPECT_FALSE(sparse.audit(GnssFix(1).at(longitudeOfTile(9), 50.0).speed(50).appraise(true, 40.0f)));
    EXPECT_EQ(sparse.getLevel(), 0.0f);
}

TEST(AuditCN0, LevelsInQuarterDecibels) {
    const std::vector<std::pair<double, float>> cases = {
        {42.3333, 42.25f}, {40.22, 40.25f}, {40.2, 40.0f}, {40.0, 40.0f}, {40.21875, 40.25f}, {40.2187, 40.0f},
        {40.24, 40.25f},   {0.0, 0.0f},     {-0.1, 0.0f}};
    for (const auto& [v, level] : cases) {
        EXPECT_EQ(AuditCN0::quantizeLevel(v), level) << v;
    }
    // Far beyond any integer: no conversion to overflow.
    EXPECT_EQ(AuditCN0::quantizeLevel(1e30), 1e30f);
}

TEST_F(AuditCN0Test, OnlyFast3DFixesWithAnAverageAreSampled) {
    loadExample();
    struct Case {
        const char* what;
        Sensors::Gps gps;
    };
    const double lon = longitudeOfTile(10);
    const Case cases[] = {
        {"8 km/h", GnssFix(1).at(lon, 50.0).speed(8).appraise(true, 40.0f)},
        {"2D", GnssFix(1).twoD().at(lon, 50.0).speed(50).appraise(true, 40.0f)},
        {"no average", GnssFix(1).at(lon, 50.0).speed(50).appraise(true, 0.0f)},
        {"average not a number", GnssFix(1).at(lon, 50.0).speed(50).appraise(true, std::nanf(""))},
        {"average infinite", GnssFix(1).at(lon, 50.0).speed(50).appraise(true, INFINITY)},
        {"speed not a number", GnssFix(1).at(lon, 50.0).speed(std::nanf("")).appraise(true, 40.0f)},
        {"position not a number", GnssFix(1).at(std::nan(""), 50.0).speed(50).appraise(true, 40.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(m_Audit.audit(c.gps)) << c.what;
        EXPECT_EQ(m_Audit.getTiles().size(), 5u) << c.what;
    }
    // None of them counted as entering the tile: the first fast one does.
    EXPECT_TRUE(fix(10, 40.0f, 10.0f));
    EXPECT_TRUE(m_Recorder->textsOf(kLog).empty());
}

TEST_F(AuditCN0Test, TheTwentySixthTileDropsTheLeastRecentlyUpdated) {
    for (int tile = 0; tile < 25; ++tile) {
        static_cast<void>(fix(tile, 40.0f));
    }
    static_cast<void>(fix(0, 40.0f));  // tile 0 is recent again; tile 1 is the oldest
    ASSERT_EQ(m_Audit.getTiles().size(), 25u);
    static_cast<void>(fix(25, 40.0f));
    EXPECT_EQ(m_Audit.getTiles().size(), 25u);
    EXPECT_EQ(m_Audit.getTiles().count(tileIdOf(1)), 0u);
    EXPECT_EQ(m_Audit.getTiles().count(tileIdOf(0)), 1u);
    EXPECT_EQ(m_Audit.getTiles().count(tileIdOf(25)), 1u);
}

TEST_F(AuditCN0Test, StateKeepsTilesMeansAndRecency) {
    // Tiles updated in the order 3, 1, 4, 0, 2.
    for (const int tile : {3, 1, 4, 0, 2}) {
        for (int i = 0; i < tile + 1; ++i) {
            static_cast<void>(fix(tile, 35.0f + 2 * tile + 0.25f * i));
        }
    }
    Positioning::DeadReckoningState saved;
    m_Audit.getState(saved);
    ASSERT_EQ(saved.cn0_tiles_size(), 5);
    const int order[] = {3, 1, 4, 0, 2};
    for (int rank = 0; rank < 5; ++rank) {
        const Positioning::CN0TileData& t = saved.cn0_tiles(rank);
        EXPECT_EQ(t.tile_level(), 12u);
        EXPECT_EQ(t.tile_id(), tileIdOf(order[rank]));
        EXPECT_EQ(t.rank(), static_cast<uint32_t>(rank));
        EXPECT_EQ(t.sample_count(), static_cast<uint32_t>(order[rank] + 1));
        EXPECT_FLOAT_EQ(t.cn0_mean(), m_Audit.getTiles().at(t.tile_id())->m_Mean);
    }

    // Through the wire and into a fresh audit: the same tiles, the same order.
    std::string bytes;
    ASSERT_TRUE(saved.SerializeToString(&bytes));
    Positioning::DeadReckoningState parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    ze::test::ManualClock later(5000);
    AuditCN0 restored(later);
    restored.loadState(parsed);
    Positioning::DeadReckoningState again;
    restored.getState(again);
    EXPECT_EQ(again.SerializeAsString(), bytes);
    EXPECT_EQ(restored.getLevel(), 0.0f);  // the level itself is not kept

    // A tile sampled after the restart is newer than every loaded one.
    later.advanceMs(1);
    static_cast<void>(restored.audit(GnssFix(1).at(longitudeOfTile(3), 50.0).speed(50).appraise(true, 40.0f)));
    Positioning::DeadReckoningState after;
    restored.getState(after);
    EXPECT_EQ(after.cn0_tiles(4).tile_id(), tileIdOf(3));
    EXPECT_EQ(after.cn0_tiles(0).tile_id(), tileIdOf(1));
}

TEST_F(AuditCN0Test, LoadingStopsAtAnotherLevelAndSkipsDuplicates) {
    Positioning::DeadReckoningState state;
    addTile(state, 12, tileIdOf(0), 0, 60, 45);
    addTile(state, 12, tileIdOf(0), 1, 10, 20);  // duplicate
    addTile(state, 12, tileIdOf(1), 2, 60, std::nanf(""));
    addTile(state, 12, tileIdOf(2), 3, 60, 44);
    addTile(state, 13, 1u << 29, 4, 60, 43);
    addTile(state, 12, tileIdOf(3), 5, 60, 42);  // after the mismatch: not taken
    m_Audit.loadState(state);
    EXPECT_EQ(tileIds(), (std::vector<uint32_t>{tileIdOf(0), tileIdOf(2)}));
    EXPECT_EQ(m_Audit.getTiles().at(tileIdOf(0))->m_Count, 60u);
    EXPECT_EQ(m_Audit.getTiles().at(tileIdOf(2))->m_LastUpdate, 3u);
    const std::vector<std::string> expected = {
        "ignore already existing tile id:" + std::to_string(tileIdOf(0)),
        "ignore tile id:" + std::to_string(tileIdOf(1)) + " with invalid mean",
        "ignore persistency because of other tile level (loaded:13, set:12)"};
    EXPECT_EQ(m_Recorder->textsOf(kLog), expected);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn), 3);

    // A state of level-13 tiles from the first entry on loads nothing.
    Positioning::DeadReckoningState other;
    addTile(other, 13, 1u << 29, 0, 60, 43);
    addTile(other, 12, tileIdOf(3), 1, 60, 42);
    m_Audit.loadState(other);
    EXPECT_TRUE(m_Audit.getTiles().empty());
}

TEST_F(AuditCN0Test, ResetForgetsEverything) {
    loadExample();
    EXPECT_TRUE(fix(10, 30.0f));
    m_Audit.reset();
    EXPECT_EQ(m_Audit.getLevel(), 0.0f);
    EXPECT_TRUE(m_Audit.getTiles().empty());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "AuditCN0::reset()"), 1);
    // The last tile is forgotten too: the same tile is a change again.
    loadExample();
    EXPECT_TRUE(fix(10, 30.0f));
}
