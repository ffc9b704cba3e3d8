#pragma once

// DemoDrive: the drive of the demonstrations, a car going round the town of
// the synthetic grid (test/GridDrive.h) with GNSS of a few metres'
// wandering error, kept as the samples its sensors send in time order and
// the truth every 50 ms; written to and read from a folder as two files,
// "drive.samples" (each Positioning.SensorData as a 4-byte little-endian
// length and its bytes) and "drive.truth.csv" (one line per truth point).
// Beside it the score of a replay: the results the service published held
// against the truth, raw GNSS beside them, and the published track and the
// truth as GeoJSON (RFC 7946, longitude before latitude).
//
// Needs the positioning library and the grid drives (link
// ze_testsupport_demo).
//
// Threads: plain values and functions.
//
// Example:
//   const ze::test::DemoDrive drive = ze::test::makeDemoDrive(ze::test::DemoDriveSettings());
//   std::string error;
//   ASSERT_TRUE(ze::test::writeDemoDrive(drive, dir, error)) << error;
//   ...                                                   // replay drive.m_Samples, collect results
//   const ze::test::DemoScore score = ze::test::scoreDemo(drive, results);

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "positioning/Positioning.pb.h"

namespace ze::test {

struct DemoDriveSettings {
    // Laps of the town route (WorkerHarness::townRoute), about 5.6 km each.
    int m_Laps = 1;
    double m_Speed = 40.0 / 3.6;  // m/s
    // Sensor ms of the first sample.
    uint32_t m_StartMs = 1000;
    uint32_t m_Seed = 7;
};

struct TruthPoint {
    uint32_t m_Ms = 0;
    double m_Latitude = 0.0;
    double m_Longitude = 0.0;
    double m_Heading = 0.0;  // degrees
    bool m_OnRoad = false;
    uint64_t m_LinkId = 0;  // the link driven, and its direction
    bool m_LinkDirection = false;
    uint32_t m_Leg = 0;  // index of the route's leg
    double m_Travelled = 0.0;  // metres from the start
};

struct DemoDrive {
    std::vector<Positioning::SensorData> m_Samples;
    std::vector<TruthPoint> m_Truth;  // every 50 ms, in time order

    // The last truth point at or before ms (the first for an earlier ms).
    const TruthPoint& truthAt(uint32_t ms) const;
    uint32_t endMs() const { return m_Truth.empty() ? 0 : m_Truth.back().m_Ms; }
};

DemoDrive makeDemoDrive(const DemoDriveSettings& settings);
// False with the reason when the folder's files cannot be written (read).
[[nodiscard]] bool writeDemoDrive(const DemoDrive& drive, const std::string& directory, std::string& error);
[[nodiscard]] bool readDemoDrive(const std::string& directory, DemoDrive& drive, std::string& error);

// Errors in metres; the first 60 m of the drive (acquisition) are left out
// of every figure but the count of results.
struct DemoScore {
    size_t m_Results = 0;
    // Of the results on the road: those whose best candidate is the link
    // and direction driven (next to a change of link, either), in percent.
    double m_MatchedShare = 0.0;
    double m_ErrorP50 = 0.0;  // of the matched position
    double m_ErrorP95 = 0.0;
    // Raw GNSS: each fix against the truth at its own fix time.
    size_t m_Fixes = 0;
    double m_GnssP50 = 0.0;
    double m_GnssP95 = 0.0;
};

DemoScore scoreDemo(const DemoDrive& drive, const std::vector<Positioning::PosResult>& results);

// A FeatureCollection of two LineStrings, "published track" (the matched
// positions in order) and "truth".
std::string demoGeoJson(const DemoDrive& drive, const std::vector<Positioning::PosResult>& results);

}  // namespace ze::test
