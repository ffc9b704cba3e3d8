// The demonstration's drive, outside the service:
//
//   ze_demo_drive write DIR [--laps N]
//       writes the town drive of the synthetic grid into DIR
//       (drive.samples, drive.truth.csv; test/DemoDrive.h)
//   ze_demo_drive replay DIR --sensor-port P --result-port Q [--speed X]
//                 [--geojson FILE] [--patience S]
//       plays the sensor service on 127.0.0.1:P, waits until the service's
//       sensor client has attached and a client of the service's results on
//       127.0.0.1:Q has attached to "eventPosResult", sends the drive's
//       samples at X times their own pace (10 by default), and prints what
//       came back: the results received, the share of them on the link
//       driven, the horizontal error against the truth beside raw GNSS, and
//       the time taken; with --geojson it writes the published track and
//       the truth there.
//
// Exits 0 when results came back, 1 when the service never attached or
// sent nothing (S seconds of patience, 60 by default), 2 on bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log/LogHelper.h"
#include "test/DemoDrive.h"
#include "test/FakeSensorService.h"
#include "test/GridDrive.h"
#include "test/PosResultClient.h"
#include "test/WaitFor.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ze_demo_drive write DIR [--laps N]\n"
                 "       ze_demo_drive replay DIR --sensor-port P --result-port Q [--speed X] [--geojson FILE] "
                 "[--patience S]\n");
    return 2;
}

bool number(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= low && value <= high;
}

using Clock = std::chrono::steady_clock;

// A result comes at least every 500 ms of sensor time.
constexpr uint32_t kResultLagMs = 600;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


int write(const std::string& dir, int laps) {
    ze::test::DemoDriveSettings settings;
    settings.m_Laps = laps;
    const ze::test::DemoDrive drive = ze::test::makeDemoDrive(settings);
    std::string error;
    if (!ze::test::writeDemoDrive(drive, dir, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("drive: %zu samples, %.1f km in %.1f min of sensor time, written to %s\n", drive.m_Samples.size(),
                drive.m_Truth.back().m_Travelled / 1000.0, (drive.endMs() - drive.m_Truth.front().m_Ms) / 60000.0,
                dir.c_str());
    return 0;
}

int replay(const std::string& dir, uint16_t sensorPort, uint16_t resultPort, double speed, const std::string& geojson,
           double patience) {
    ze::test::DemoDrive drive;
    std::string error;
    if (!ze::test::readDemoDrive(dir, drive, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const Clock::time_point start = Clock::now();
    ze::test::FakeSensorService sensors(sensorPort);
    if (!sensors.listening()) {
        std::fprintf(stderr, "cannot listen on port %u\n", static_cast<unsigned>(sensorPort));
        return 1;
    }
    ze::test::PosResultClient results(resultPort);
    const std::chrono::milliseconds wait(static_cast<int64_t>(patience * 1000.0));
    if (!ze::test::waitFor([&] { return !sensors.attachAnswers().empty(); }, wait)) {
        std::fprintf(stderr, "the service's sensor client did not attach to port %u\n",
                     static_cast<unsigned>(sensorPort));
        return 1;
    }
    if (!ze::test::waitFor([&] { return results.waitAttached(); }, wait)) {
        std::fprintf(stderr, "no attach to \"eventPosResult\" on port %u\n", static_cast<unsigned>(resultPort));
        return 1;
    }

    // The samples at their own pace, sped up.
    const uint32_t firstMs = drive.m_Truth.front().m_Ms;
    const Clock::time_point paced = Clock::now();
    for (const Positioning::SensorData& sample : drive.m_Samples) {
        const uint32_t ms = std::max(ze::test::sampleTime(sample), firstMs);
        const auto due = paced + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::milli>((ms - firstMs) / speed));
        std::this_thread::sleep_until(due);
        sensors.broadcast(sample);
    }
    // The last results come a step after the last samples.
    const uint32_t lastMs = std::max(ze::test::sampleTime(drive.m_Samples.back()), firstMs);
    (void)ze::test::waitFor(
        [&] {
            const std::vector<Positioning::PosResult> all = results.results();
            return !all.empty() && all.back().dead_reckoning().header().timestamp() + kResultLagMs >= lastMs;
        },
        wait);
    const std::vector<Positioning::PosResult> received = results.results();
    const double taken = secondsSince(start);
    if (received.empty()) {
        std::fprintf(stderr, "no results came back\n");
        return 1;
    }

    const ze::test::DemoScore score = ze::test::scoreDemo(drive, received);
    std::printf("drive:              %.1f km in %.1f min of sensor time, replayed at %gx\n",
                drive.m_Truth.back().m_Travelled / 1000.0, (drive.endMs() - firstMs) / 60000.0, speed);
    std::printf("results received:   %zu (\"eventPosResult\")\n", score.m_Results);
    std::printf("matched-link share: %.1f %% of the results on the road\n", score.m_MatchedShare);
    std::printf("horizontal error:   p50 %.1f m, p95 %.1f m\n", score.m_ErrorP50, score.m_ErrorP95);
    std::printf("raw GNSS error:     p50 %.1f m, p95 %.1f m (%zu fixes)\n", score.m_GnssP50, score.m_GnssP95,
                score.m_Fixes);
    std::printf("time taken:         %.1f s\n", taken);
    if (!geojson.empty()) {
        std::ofstream out(geojson, std::ios::trunc);
        out << ze::test::demoGeoJson(drive, received);
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", geojson.c_str());
            return 1;
        }
        std::printf("track and truth:    %s\n", geojson.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The tool's own log (its sensor service, its client) stays quiet.
    ze::base::log::LogHelper::setOutput(0);
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    const std::string dir = argv[2];
    double laps = 1;
    double sensorPort = 0;
    double resultPort = 0;
    double speed = 10;
    double patience = 60;
    std::string geojson;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[++i] : "";
        const bool ok = (arg == "--laps" && number(value, 1, 100, laps)) ||
                        (arg == "--sensor-port" && number(value, 1, 65535, sensorPort)) ||
                        (arg == "--result-port" && number(value, 1, 65535, resultPort)) ||
                        (arg == "--speed" && number(value, 0.1, 1000, speed)) ||
                        (arg == "--patience" && number(value, 1, 3600, patience)) ||
                        (arg == "--geojson" && (geojson = value, !geojson.empty()));
        if (!ok) {
            return usage();
        }
    }
    if (command == "write") {
        return write(dir, static_cast<int>(laps));
    }
    if (command == "replay" && sensorPort != 0 && resultPort != 0) {
        return replay(dir, static_cast<uint16_t>(sensorPort), static_cast<uint16_t>(resultPort), speed, geojson,
                      patience);
    }
    return usage();
}
