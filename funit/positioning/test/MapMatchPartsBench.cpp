// Cost of the map matcher's candidate work per step, for 10 and for 50
// candidates on long straight roads: each candidate advances, takes its point
// and heading on the link (getPosition), the vehicle's deviation from it, its
// offset percent, blended heading, quality, heading gain and map slope; then
// the list is ranked. The projection and the local-map lookups of a step are
// left out (funit_positioning_localmap_bench measures the local map). The
// whole matcher aims at 20 us per step. Build in release and run; prints the
// microseconds per step (min and median of the rounds) and per candidate.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "MapMatch/CandidateList.h"
#include "MapMatch/CandidateQuality.h"
#include "MapMatch/LinkPosition.h"
#include "MapMatch/SlopeClass.h"
#include "geo/Angles.h"
#include "log/Context.h"
#include "test/BenchRounds.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;
constexpr int kSteps = 20000;
constexpr double kStep = 1.5;  // metres per step (about 54 km/h at 10 Hz)

// Parallel one-way roads 5 m apart, long enough for every round.
ze::test::RoadNetwork roads(int count) {
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes road;
    road.slopePoints = {{0.0f, 1.0f}, {50.0f, 3.0f}, {100.0f, -1.0f}};
    for (int i = 0; i < count; ++i) {
        network.road(static_cast<uint64_t>(i + 1), network.node(0, 5.0 * i), network.node(40000, 5.0 * i), road);
    }
    return network;
}

double microsPerStep(ze::test::RoadNetworkMap& map, const ze::test::RoadNetwork& network, int count,
                     ze::base::log::Context& linkLog) {
    LinkPositionList candidates;
    for (int i = 0; i < count; ++i) {
        addCandidate(candidates,
                     LinkPosition::create(static_cast<uint32_t>(i + 1), map.link(static_cast<uint64_t>(i + 1)), 10.0));
    }
    SlopeClass vehicleSlope;
    uint32_t timestamp = 10000;
    double heading = 90.0;
    const Clock::time_point start = Clock::now();
    for (int step = 0; step < kSteps; ++step) {
        timestamp += 100;
        heading = 90.0 + 2.0 * std::sin(step * 0.01);
        const ze::nav::geo::Wgs84 vehicle = network.at(10.0 + step * kStep, 1.0);
        vehicleSlope.update(1.5);
        for (const LinkPositionPtr& lp : candidates) {
            lp->advance(kStep);
            ze::nav::geo::Wgs84 point;
            double linkHeading = 0.0;
            if (lp->getLink()->getPosition(lp->getSafeOffset(), point, linkHeading)) {
                lp->setLinkPosition(point, linkHeading);
            }
            double lateral = 0.0;
            double longitudinal = 0.0;
            point.offsetInHeadingFrame(vehicle, heading, lateral, longitudinal);
            lp->setDeviation(point.distance(vehicle), lateral, longitudinal);
            lp->setHeadingDifference(ze::nav::geo::angleDifference(heading, linkHeading));
            lp->setLateralDeviationOnLink(lateral);
            lp->updateOffsetPercent();
            lp->updateBlendedHeadingDifference(heading);
            updateQuality(*lp, kStep);
            lp->updateHeadingGain();
            lp->updateSlope(timestamp, vehicleSlope, true);
        }
        rank(candidates, rankOrder, true, linkLog);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSteps;
}

}  // namespace

int main() {
    // Records go to a recorder, the default levels (debug on) as deployed.
    ze::test::LogRecording recording;
    ze::base::log::ContextStandard linkLog("ze::funit::positioning::MapMatch::Link");
    const ze::test::RoadNetwork network = roads(50);
    ze::test::RoadNetworkMap map(network);
    std::printf("candidate work per map-matching step, %d steps of %.1f m, %d rounds\n", kSteps, kStep, kRounds);
    std::printf("  %-52s %9s %9s\n", "", "min us", "median us");
    for (const int count : {10, 50}) {
        char name[64];
        std::snprintf(name, sizeof(name), "%d candidates, per step", count);
        ze::test::BenchRounds perStep(name);
        for (int round = 0; round < kRounds; ++round) {
            perStep.add(microsPerStep(map, network, count, linkLog));
        }
        ze::test::printRow(perStep, "(the matcher's whole step: 20 us mean)");
        std::snprintf(name, sizeof(name), "%d candidates, per candidate", count);
        ze::test::BenchRounds perCandidate(name);
        for (const double us : perStep.values()) {
            perCandidate.add(us / count);
        }
        ze::test::printRow(perCandidate);
    }
    return 0;
}
