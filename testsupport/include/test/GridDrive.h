#pragma once

// Simulated drives over the synthetic road network (test/SyntheticTileDatabase.h)
// for whatever takes the sensor service's samples, the positioning worker
// above all: GridDrive follows a route through crossings of the grid, on the
// roads of the tile database, at constant speed with rounded corners, and
// yields in time order the samples that a car's sensors would give
// (gyroscope, odometer, accelerometer, GNSS with wandering noise, latency
// and outages: test/TrajectorySimulator.h), with the truth to hold results
// against: the position, the heading and the link of the route the vehicle
// is on (test/RoadNetworks.h).
//
// syntheticRoadNetwork gives the same roads as a RoadNetwork (same ids,
// crossings and shapes) whose metres are those that origin.moveBy goes, so
// that the closed-form drive and the database's shapes coincide; it serves
// routes and trackers, while the database holds syntheticLinks.
//
// Needs the positioning library, the trajectory simulator and the networks
// (link ze_testsupport_worker).
//
// Threads: test code, one thread per drive.
//
// Example:
//   ze::test::SyntheticLayout layout;
//   ze::test::GridDrive drive(layout, {{2, 0}, {4, 0}, {4, 1}}, ze::test::DriveSettings());
//   for (uint32_t ms = drive.startMs(); ms < drive.endMs(); ms += 100) {
//       for (const Positioning::SensorData& sample : drive.samplesUntil(ms)) {
//           ze::test::deliver(sample, worker);
//       }
//       worker.oneStep();
//   }
//   EXPECT_TRUE(drive.legAt(ms).m_OnRoad);

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Sensors/ISensorResult.h"
#include "geo/Wgs84.h"
#include "positioning/Positioning.pb.h"
#include "test/RoadNetworks.h"
#include "test/SyntheticTileDatabase.h"
#include "test/TrajectorySimulator.h"

namespace ze::test {

RoadNetwork syntheticRoadNetwork(const std::vector<SyntheticRoad>& roads, const ze::nav::geo::LLA& origin);

// The metres east and north that origin.moveBy goes to reach the position.
std::pair<double, double> metresFrom(const ze::nav::geo::LLA& origin, const ze::nav::geo::LLA& position);

struct DriveSettings {
    double m_Speed = 50.0 / 3.6;  // m/s
    double m_CornerRadius = 25.0;  // m
    uint32_t m_StartMs = 1000;     // sensor time of the first sample
    // Standing at the start (seconds; 0: the drive starts at speed), and a
    // stop (traffic lights) of m_Stops.m_Seconds halfway along every
    // m_StopEvery-th road of the route (0: none). m_Stops.m_Legs is set
    // from those.
    TrajectoryStops m_Stops;
    int m_StopEvery = 0;
    // The sensors as built: pulses of this length, the gyroscope's scale,
    // bias (deg/s, counter-clockwise) and noise (deg/s), the accelerometer's
    // noise (m/s^2).
    double m_MetresPerPulse = 0.04;
    double m_GyroScale = 1.0;
    double m_GyroBias = 0.0;
    double m_GyroNoise = 0.05;
    double m_AccelerometerNoise = 0.05;
    // GNSS: wandering error (m), speed (km/h) and course (degrees) noise,
    // latency, period; outages in sensor ms, from (inclusive) until
    // (exclusive).
    double m_GnssNoise = 3.0;
    double m_GnssSpeedNoise = 0.5;
    double m_GnssCourseNoise = 0.5;
    uint32_t m_GnssLatency = 200;
    uint32_t m_GnssPeriod = 1000;
    std::vector<std::pair<uint32_t, uint32_t>> m_Outages;
    // Sample periods, ms (multiples of the gyroscope's).
    uint32_t m_GyroPeriod = 50;
    uint32_t m_OdometerPeriod = 100;
    uint32_t m_AccelerationPeriod = 100;
    uint32_t m_Seed = 1;
    // Whether fixes() keeps every fix (not over a drive of hours).
    bool m_KeepFixes = true;
};

class GridDrive {
public:
    // Through the crossings (column, row) in order, along the row or column
    // between two of them through every crossing on the way; each step must
    // be a road of the layout (a missing one fails the test).
    GridDrive(const SyntheticLayout& layout, const std::vector<std::pair<int, int>>& crossings,
              const DriveSettings& settings);
    GridDrive(const GridDrive&) = delete;
    GridDrive& operator=(const GridDrive&) = delete;

    const Route& route() const { return *m_Route; }
    // Sensor ms of the first sample and of the end of the route.
    uint32_t startMs() const { return m_Settings.m_StartMs; }
    uint32_t endMs() const;
    // Metres driven from the start at that time.
    double travelled(uint32_t ms) const { return m_Simulator.state(ms).m_Travelled; }

    // The samples after the previous call's up to and including untilMs, in
    // the order a sensor service sends them: per instant the gyroscope, the
    // odometer, the accelerometer, then a GNSS fix.
    std::vector<Positioning::SensorData> samplesUntil(uint32_t untilMs);
    // Every fix sent so far with its sensor ms.
    const std::vector<Sensors::Gps>& fixes() const { return m_Fixes; }

    VehicleState state(uint32_t ms) const { return m_Simulator.state(ms); }
    ze::nav::geo::Wgs84 truePosition(uint32_t ms) const;
    // The leg of the route the vehicle drives at that time, and its index;
    // asked in time order (the tracker only moves forward).
    const Route::Leg& legAt(uint32_t ms);
    size_t legIndex() const { return m_Tracker->legIndex(); }

private:
    DriveSettings m_Settings;
    ze::nav::geo::Wgs84 m_Origin;
    uint32_t m_DurationMs = 0;  // of the trajectory
    RoadNetwork m_Network;
    std::unique_ptr<Route> m_Route;
    std::unique_ptr<RouteTracker> m_Tracker;
    SensorSimulator m_Simulator;
    uint32_t m_Next = 0;  // ms of the next sample instant
    std::vector<Sensors::Gps> m_Fixes;
};

// The sensor ms of a GNSS, odometer, gyroscope or accelerometer sample (the
// kinds a drive sends; 0 for none of them).
uint32_t sampleTime(const Positioning::SensorData& sample);

// Hands the sample to the receiver's operation of its kind (the first kind
// present, as the sensor client does for the kinds a drive sends).
void deliver(const Positioning::SensorData& sample, ze::funit::positioning::ISensorResult& receiver);

}  // namespace ze::test
