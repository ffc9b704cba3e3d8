// Cost of the SQLite map sources over a synthetic network of about 12 km
// square (120 x 120 crossings 100 m apart, some 57000 links, a dense city),
// written once as a local-map and as a tunnel database:
//   - tiles loaded per second: a fresh source asked once for every link of
//     the network, so that it reads and converts every tile; min, median
//     and max over the rounds, and over all of them;
//   - a cold update: a fresh source and local map, the first update at a
//     position (tiles read from the file, links built and handed over);
//   - a warm update: the same local map cleared and updated at the same
//     position again (the source's tiles cached);
//   - map-matcher steps on a local map over the source, driving laps 2 m a
//     step through the network as the local-map benchmark does (update,
//     the links within 50 m looked up and projected onto, the areas within
//     50 m, the car-park test): steps without a refresh, with one served
//     from the source's cache, and with one that read tiles.
// Build in release and run; prints the figures.
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr int kDriveSteps = 40000;
constexpr double kDriveStep = 2.0;  // metres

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

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

boost::shared_ptr<TileDatabaseSource> makeSource(bool tunnel, const std::string& path) {
    if (tunnel) {
        return TunnelLocalMapDataRequest::create(path);
    }
    return LocalMapDatabaseRequest::create(path);
}

// The source as the local map sees it, counting the link-id requests (one
// per refresh).
class CountingSource : public ILocalMapDataRequest {
public:
    explicit CountingSource(const boost::shared_ptr<TileDatabaseSource>& source) : m_Source(source) {}

    void setResponse(ILocalMapDataResponse* response) override { m_Source->setResponse(response); }
    bool isRemote() override { return false; }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        ++m_Refreshes;
        return m_Source->requestLinkIdsInArea(centre, radius);
    }
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override { return m_Source->requestLinks(ids); }
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        return m_Source->requestAreaIdsInArea(centre, radius);
    }
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override { return m_Source->requestAreas(ids); }
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        return m_Source->requestPoiIdsInArea(centre, radius);
    }
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override { return m_Source->requestPois(ids); }
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override { return m_Source->requestTestOffMap(centre); }
    int requestDbFingerprint() override { return m_Source->requestDbFingerprint(); }

    uint64_t refreshes() const { return m_Refreshes; }
    uint64_t tileReads() const { return m_Source->getTileReadCount(); }

private:
    const boost::shared_ptr<TileDatabaseSource> m_Source;
    uint64_t m_Refreshes = 0;
};

struct Steps {
    std::vector<double> m_Total;
    std::vector<double> m_Projecting;
};

void printSteps(const char* kind, const char* what, const Steps& steps) {
    std::printf("%-9s   %-26s %8.2f us mean, %8.2f us median, %9.2f us p99 (%zu steps); projecting %.2f us mean\n",
                kind, what, mean(steps.m_Total), percentile(steps.m_Total, 0.5), percentile(steps.m_Total, 0.99),
                steps.m_Total.size(), mean(steps.m_Projecting));
}

void drive(bool tunnel, const std::string& path, const ze::test::SyntheticLayout& layout) {
    const char* kind = tunnel ? "tunnel" : "local-map";
    const auto source = boost::make_shared<CountingSource>(makeSource(tunnel, path));
    ze::test::CountingDbHook hook;
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
    // Laps round a square 1 km inside the network's edge, 1 m off the road.
    const ze::nav::geo::Wgs84 southWest = ze::test::syntheticCrossing(layout, 10, 10);
    const double side = (layout.m_Crossings - 21) * layout.m_Spacing;
    Steps plain;
    Steps cached;
    Steps read;
    size_t found = 0;
    size_t mostHeld = 0;
    for (int i = 0; i < kDriveSteps; ++i) {
        const double s = std::fmod(i * kDriveStep, 4 * side);
        double east = 0, north = 0;
        if (s < side) {
            east = s;
        } else if (s < 2 * side) {
            east = side;
            north = s - side;
        } else if (s < 3 * side) {
            east = 3 * side - s;
            north = side;
        } else {
            north = 4 * side - s;
        }
        ze::nav::geo::Wgs84 position = southWest;
        position.moveBy(east + 1.0, north + 1.0);
        const uint64_t refreshes = source->refreshes();
        const uint64_t reads = source->tileReads();
        const Clock::time_point start = Clock::now();
        const std::vector<boost::shared_ptr<ILink>> links = ze::test::matcherLookups(localMap, position);
        const Clock::time_point projecting = Clock::now();
        ze::test::projectOnto(links, position);
        const double us = microsSince(start);
        found += links.size();
        Steps& steps = source->tileReads() != reads ? read : source->refreshes() != refreshes ? cached : plain;
        steps.m_Total.push_back(us);
        steps.m_Projecting.push_back(microsSince(projecting));
        mostHeld = std::max(mostHeld, localMap.getLinkCount());
    }
    std::printf("%-9s matcher steps: %.1f links within 50 m per step, up to %zu links held\n", kind,
                static_cast<double>(found) / kDriveSteps, mostHeld);
    printSteps(kind, "without refresh", plain);
    printSteps(kind, "refresh from cached tiles", cached);
    printSteps(kind, "refresh reading tiles", read);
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
    std::vector<double> rates;
    for (int round = 0; round < kLoadRounds; ++round) {
        const boost::shared_ptr<TileDatabaseSource> source = makeSource(tunnel, path);
        ze::test::RecordingMapResponse answers;
        source->setResponse(&answers);
        const Clock::time_point start = Clock::now();
        source->requestLinkIdsInArea(centre, half * 1.5);
        const double micros = microsSince(start);
        loadMicros += micros;
        reads += source->getTileReadCount();
        rates.push_back(static_cast<double>(source->getTileReadCount()) / (micros / 1e6));
        links = answers.take().linkIds.size();
    }
    std::printf("%-9s load: %.0f tiles/s (%llu tiles read per round, %zu link ids), %.1f ms per round; "
                "per round min %.0f, median %.0f, max %.0f tiles/s\n",
                kind, static_cast<double>(reads) / (loadMicros / 1e6),
                static_cast<unsigned long long>(reads / kLoadRounds), links, loadMicros / 1000.0 / kLoadRounds,
                percentile(rates, 0.0), median(rates), percentile(rates, 1.0));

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
    drive(false, mapPath, layout);
    drive(true, tunnelPath, layout);
    return 0;
}
