// Cost of the local map per map-matcher step, over a generated grid of a few
// thousand links answered at once from memory (as a map database answers):
// update with flags 7, the link ids within 50 m, every one of those links
// looked up (and projected onto, as the matcher does), the areas within 50 m
// looked up, and the car-park test. Steps that refresh (about one in 75 at
// 2 m per step) are timed apart from the others; the projections, the
// matcher's own work, are also timed alone. Build in release and run;
// prints microseconds per step.
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "log/Levels.h"
#include "log/LogHelper.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGrid = 36;           // crossings per side: 2 * 36 * 35 roads, two links each
constexpr double kSpacing = 100.0;  // metres
constexpr double kStep = 2.0;       // metres per step
constexpr int kSteps = 200000;

struct Figures {
    double total = 0;
    int count = 0;
    std::vector<double> samples;
    double projecting = 0;
};

}  // namespace

int main() {
    // Records go to a recorder, the default levels (debug on) as deployed,
    // and none to standard output.
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);
    ze::test::MapStore store;
    const ze::nav::geo::Wgs84 southWest = ze::test::at(13.40, 52.50);
    const size_t links = ze::test::addGridNetwork(store, southWest, kGrid, kSpacing, 1);
    auto source = boost::make_shared<ze::test::SyncMapSource>(store);
    source->setRecording(false);
    ze::test::CountingDbHook hook;
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");

    // Round and round the inner square of the grid, 1 m off the road.
    const double side = (kGrid - 7) * kSpacing;
    const double lap = 4 * side;
    Figures refreshing;
    Figures plain;
    size_t found = 0;
    for (int i = 0; i < kSteps; ++i) {
        const double s = std::fmod(i * kStep, lap);
        double east = 300, north = 300;
        if (s < side) {
            east += s;
        } else if (s < 2 * side) {
            east += side;
            north += s - side;
        } else if (s < 3 * side) {
            east += 3 * side - s;
            north += side;
        } else {
            north += 4 * side - s;
        }
        ze::nav::geo::Wgs84 position = southWest;
        position.moveBy(east + 1.0, north + 1.0);
        const size_t before = source->total(ze::test::MapRequest::LinkIds);
        const Clock::time_point start = Clock::now();

        const std::vector<boost::shared_ptr<ILink>> held = ze::test::matcherLookups(localMap, position);
        const Clock::time_point projecting = Clock::now();
        ze::test::projectOnto(held, position);

        const Clock::time_point end = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        const size_t after = source->total(ze::test::MapRequest::LinkIds);
        Figures& f = after > before ? refreshing : plain;
        f.total += us;
        ++f.count;
        f.samples.push_back(us);
        f.projecting += std::chrono::duration<double, std::micro>(end - projecting).count();
        found += held.size();
    }
    auto percentile = [](std::vector<double>& v, double p) {
        if (v.empty()) {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf("local map per matcher step, %zu links in the map, %d steps of %.0f m\n", links, kSteps, kStep);
    std::printf("  held after the run: %zu links, %zu areas, %zu points of interest\n", localMap.getLinkCount(),
                localMap.getAreaCount(), localMap.getPoiCount());
    std::printf("  links within 50 m per step: %.1f; neighbour requests: %zu\n", static_cast<double>(found) / kSteps,
                source->total(ze::test::MapRequest::Links) - source->total(ze::test::MapRequest::LinkIds));
    std::printf("  all steps         %8.2f us mean\n", (refreshing.total + plain.total) / kSteps);
    std::printf(
        "  without refresh   %8.2f us mean, %8.2f us median, %8.2f us p99 (%d steps); projecting %.2f us mean\n",
        plain.total / std::max(plain.count, 1), percentile(plain.samples, 0.5), percentile(plain.samples, 0.99),
        plain.count, plain.projecting / std::max(plain.count, 1));
    std::printf(
        "  with refresh      %8.2f us mean, %8.2f us median, %8.2f us p99 (%d steps); projecting %.2f us mean\n",
        refreshing.total / std::max(refreshing.count, 1), percentile(refreshing.samples, 0.5),
        percentile(refreshing.samples, 0.99), refreshing.count, refreshing.projecting / std::max(refreshing.count, 1));
    return 0;
}
