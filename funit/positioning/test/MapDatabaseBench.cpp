// Cost of the SQLite map sources over a synthetic network of about 12 km
// square (120 x 120 crossings 100 m apart, some 57000 links, a dense city),
// written once as a local-map and as a tunnel database:
//   - tiles loaded per second: a fresh source asked once for every link of
//     the network, so that it reads and converts every tile;
//   - a cold update: a fresh source and local map, the first update at a
//     position (tiles read from the file, links built and handed over);
//   - a warm update: the same local map cleared and updated at the same
//     position again (the source's tiles cached).
// Build in release and run; prints the figures.
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "LocalMap/LocalMapDatabaseRequest.h"
#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/TunnelLocalMapDataRequest.h"
#include "log/Levels.h"
#include "log/LogHelper.h"
#include "test/ChildProcess.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/SyntheticTileDatabase.h"
#include "test/TempDir.h"

using namespace ze::funit::positioning;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCrossings = 120;
constexpr double kSpacing = 100.0;
constexpr int kLoadRounds = 20;
constexpr int kUpdatePositions = 50;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double v : values) {
        sum += v;
    }
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

boost::shared_ptr<TileDatabaseSource> makeSource(bool tunnel, const std::string& path) {
    if (tunnel) {
        return TunnelLocalMapDataRequest::create(path);
    }
    return LocalMapDatabaseRequest::create(path);
}

void measure(bool tunnel, const std::string& path, const ze::test::SyntheticLayout& layout) {
    const char* kind = tunnel ? "tunnel" : "local-map";
    const double half = (layout.m_Crossings - 1) * layout.m_Spacing / 2;
    ze::nav::geo::Wgs84 centre = ze::test::syntheticCrossing(layout, 0, 0);
    centre.moveBy(half, half);

    // Every tile once per fresh source.
    double loadMicros = 0.0;
    uint64_t reads = 0;
    size_t links = 0;
    for (int round = 0; round < kLoadRounds; ++round) {
        const boost::shared_ptr<TileDatabaseSource> source = makeSource(tunnel, path);
        ze::test::RecordingMapResponse answers;
        source->setResponse(&answers);
        const Clock::time_point start = Clock::now();
        source->requestLinkIdsInArea(centre, half * 1.5);
        loadMicros += microsSince(start);
        reads += source->getTileReadCount();
        links = answers.take().linkIds.size();
    }
    std::printf("%-9s load: %.0f tiles/s (%llu tiles read per round, %zu link ids), %.1f ms per round\n", kind,
                static_cast<double>(reads) / (loadMicros / 1e6), static_cast<unsigned long long>(reads / kLoadRounds),
                links, loadMicros / 1000.0 / kLoadRounds);

    // Cold and warm updates at positions spread over the network, near but
    // not on a road.
    std::vector<double> open;
    std::vector<double> make;
    std::vector<double> cold;
    std::vector<double> warm;
    size_t held = 0;
    ze::test::CountingDbHook hook;
    for (int i = 0; i < kUpdatePositions; ++i) {
        ze::nav::geo::Wgs84 position = ze::test::syntheticCrossing(layout, 2 + (i * 7) % (layout.m_Crossings - 4),
                                                                   2 + (i * 13) % (layout.m_Crossings - 4));
        position.moveBy(37.0, 11.0);
        Clock::time_point start = Clock::now();
        const boost::shared_ptr<TileDatabaseSource> source = makeSource(tunnel, path);
        open.push_back(microsSince(start));
        start = Clock::now();
        LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
        make.push_back(microsSince(start));

        start = Clock::now();
        localMap.update(position, ILocalMap::kUpdateAll);
        cold.push_back(microsSince(start));
        held += localMap.getLinkCount();

        localMap.clearLocalMap();
        start = Clock::now();
        localMap.update(position, ILocalMap::kUpdateAll);
        warm.push_back(microsSince(start));
    }
    std::printf(
        "%-9s open: median %.0f us, local map made: median %.0f us; cold update: median %.0f us, mean %.0f us; "
        "warm update: median %.0f us, mean %.0f us (%zu links held on average)\n",
        kind, median(open), median(make), median(cold), mean(cold), median(warm), mean(warm), held / kUpdatePositions);
}

}  // namespace

int main() {
    // Records go to a recorder, the default levels (debug on) as deployed,
    // and none to standard output.
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);
    ze::test::TempDir dir;
    if (!dir.valid()) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    ze::test::SyntheticLayout layout;
    layout.m_Crossings = kCrossings;
    layout.m_Spacing = kSpacing;
    const std::vector<ze::test::SyntheticRoad> roads = ze::test::syntheticRoads(layout);
    const std::vector<LocalMap::Link> links = ze::test::syntheticLinks(roads);
    const std::string mapPath = dir.path("localmap.db");
    const std::string tunnelPath = dir.path("tunnel.db");
    std::string error;
    size_t mapTiles = 0;
    size_t tunnelTiles = 0;
    const Clock::time_point start = Clock::now();
    if (!ze::test::writeLocalMapTileDatabase(mapPath, links, error, &mapTiles) ||
        !ze::test::writeTunnelTileDatabase(tunnelPath, roads, error, &tunnelTiles)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("network: %zu roads, %zu links; local-map database %zu tiles, %zu bytes; tunnel database %zu tiles, "
                "%zu bytes; both written in %.0f ms\n",
                roads.size(), links.size(), mapTiles, ze::test::readWholeFile(mapPath).size(), tunnelTiles,
                ze::test::readWholeFile(tunnelPath).size(), microsSince(start) / 1000.0);
    measure(false, mapPath, layout);
    measure(true, tunnelPath, layout);
    return 0;
}
