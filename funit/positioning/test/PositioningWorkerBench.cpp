// Cost of the positioning worker on simulated drives over the synthetic
// grid, without sockets: the samples of a car (gyroscope at 20 Hz, wheel
// pulses and accelerometer at 10 Hz, GNSS at 1 Hz; test/GridDrive.h) are
// handed to the worker as the sensor client would, and the steps run as
// the positioning manager runs them, as fast as they go on one thread. The
// map comes from the grid's SQLite database; every result is matched and
// logged as deployed (debug on), the log sink serialising each message.
//
// First a 10-minute drive through the town, replayed in rounds (samples made
// beforehand, a fresh worker each round): the wall time, the speed-up over
// real time (target at least 1000) and the cost per step and per result,
// as minimum and median over the rounds. Then a 2-hour drive round the
// loop made as it goes, with the resident set size at its start, after 10
// minutes, every 30 minutes and at its end, and what the heap has handed
// out (target: flat).
//
// Build in release and run by hand:
//   build/release/funit/positioning/test/funit_positioning_worker_bench
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "log/LogHelper.h"
#include "test/BenchRounds.h"
#include "test/GridDrive.h"
#include "test/LogRecording.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::PositioningWorker;
using ze::test::WorkerHarness;

namespace {

constexpr int kRounds = 7;
constexpr uint32_t kShortMs = 10 * 60 * 1000;
constexpr uint32_t kLongMs = 2 * 60 * 60 * 1000;

// Kilobytes resident, from /proc/self/status.
// Kilobytes the heap has handed out (glibc's main arena, where the worker's
// thread allocates).
long heapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

struct Timed {
    uint32_t m_Ms;
    Positioning::SensorData m_Sample;
};

}  // namespace

int main() {
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);
    long results = 0;
    const auto tap = ze::test::ResultTap::install([&](const Positioning::PosResult&) { ++results; });

    // The 10-minute drive, made once.
    ze::test::DriveSettings town = WorkerHarness::uncalibratedCar(40.0 / 3.6);
    town.m_KeepFixes = false;
    ze::test::GridDrive shortDrive(WorkerHarness::layout(), WorkerHarness::townRoute(2), town);
    if (shortDrive.endMs() < shortDrive.startMs() + kShortMs) {
        std::fprintf(stderr, "the drive is shorter than 10 minutes\n");
        return 1;
    }
    std::vector<Timed> samples;
    const uint32_t endMs = shortDrive.startMs() + kShortMs;
    for (uint32_t ms = shortDrive.startMs(); ms <= endMs; ms += 50) {
        for (Positioning::SensorData& s : shortDrive.samplesUntil(ms)) {
            samples.push_back({ms, std::move(s)});
        }
    }

    std::printf("positioning worker, no sockets, one thread: %zu samples of a 10-minute drive, %d rounds\n",
                samples.size(), kRounds);
    ze::test::BenchRounds wall("wall time of the 10-minute drive, ms");
    ze::test::BenchRounds speedUp("speed-up over real time (target >= 1000)");
    ze::test::BenchRounds perStep("per step, us");
    ze::test::BenchRounds perResult("per result, us");
    for (int round = 0; round < kRounds; ++round) {
        WorkerHarness harness;
        harness.configure(WorkerHarness::standardConfiguration());
        const std::shared_ptr<PositioningWorker> worker = harness.create();
        if (!worker) {
            std::fprintf(stderr, "no worker: %s\n", harness.error().c_str());
            return 1;
        }
        results = 0;
        long steps = 0;
        size_t next = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t now = shortDrive.startMs(); now <= endMs;) {
            for (; next < samples.size() && samples[next].m_Ms <= now; ++next) {
                ze::test::deliver(samples[next].m_Sample, *worker);
            }
            now += worker->oneStep();
            ++steps;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        wall.add(ms);
        speedUp.add(kShortMs / ms);
        perStep.add(1000.0 * ms / static_cast<double>(steps));
        perResult.add(1000.0 * ms / static_cast<double>(results));
        if (round == 0) {
            std::printf("  %ld steps, %ld results\n", steps, results);
        }
    }
    std::printf("  %-52s %9s %9s\n", "", "min", "median");
    ze::test::printRow(wall);
    ze::test::printRow(speedUp, "(min: the slowest round)");
    ze::test::printRow(perStep);
    ze::test::printRow(perResult);

    // Two hours round the loop, made as they go.
    ze::test::DriveSettings loop = WorkerHarness::uncalibratedCar(50.0 / 3.6);
    loop.m_KeepFixes = false;
    ze::test::GridDrive longDrive(WorkerHarness::layout(), WorkerHarness::loopRoute(9), loop);
    if (longDrive.endMs() < longDrive.startMs() + kLongMs) {
        std::fprintf(stderr, "the drive is shorter than 2 hours\n");
        return 1;
    }
    WorkerHarness harness;
    harness.configure(WorkerHarness::standardConfiguration());
    harness.keepRecords(false);
    const std::shared_ptr<PositioningWorker> worker = harness.create();
    if (!worker) {
        std::fprintf(stderr, "no worker: %s\n", harness.error().c_str());
        return 1;
    }
    std::printf("\n2-hour drive round the loop (%.0f km), resident set size:\n",
                longDrive.travelled(longDrive.startMs() + kLongMs) / 1000.0);
    std::printf("                    resident   heap in use\n");
    std::printf("  at the start      %7ld kB  %7ld kB\n", residentKb(), heapKb());
    results = 0;
    ze::test::DriveReplay replay(longDrive, *worker, [&](const std::vector<Positioning::SensorData>& batch) {
        for (const Positioning::SensorData& s : batch) {
            ze::test::deliver(s, *worker);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    replay.runUntil(longDrive.startMs() + 10 * 60 * 1000);
    std::printf("  after 10 minutes  %7ld kB  %7ld kB\n", residentKb(), heapKb());
    for (uint32_t minutes = 30; minutes <= 120; minutes += 30) {
        replay.runUntil(longDrive.startMs() + minutes * 60 * 1000);
        std::printf("  after %3u minutes %7ld kB  %7ld kB\n", minutes, residentKb(), heapKb());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %ld results in %.1f s (with making the samples)\n", results, seconds);
    return 0;
}
