#pragma once

// A simulated drive for the tests of whatever takes sensor samples: a
// closed-form trajectory (Trajectory) and the samples that ideal sensors
// riding on it would give, with mounting, biases and noise added
// (SensorSimulator).
//
// The trajectory is a chain of segments, each of constant longitudinal
// acceleration and yaw rate (a braking segment ends in standstill, it does
// not reverse), over a road whose altitude rises and falls in smooth hills
// along the path (sine of the road pitch a sine of the path distance), with
// the vehicle body optionally tilted against the road (parked on a kerb, a
// loaded axle). After its last segment the vehicle keeps its speed, heading
// and tilt. Everything follows in closed form: speed, path distance,
// heading, altitude, attitude, body rates and the specific force that an
// accelerometer feels (gravity reaction, longitudinal, centripetal and crest
// accelerations). The horizontal position takes the path distance as level
// distance, so it is exact on level roads and short by 1 - cos(pitch) on
// hills; altitude and velocities are exact everywhere.
//
// Frames and units as the Sensors messages and the estimators use them:
// vehicle frame x forward, y left, z up; pitch positive nose down, roll
// positive left side up, yaw rate counter-clockwise positive (the heading,
// degrees from north clockwise, then falls); accelerometer samples in
// milli-g, gyroscope samples in milli-degrees per second (rounded), external
// speed in m/s, GNSS speed in km/h. A sensor's mounting rotation turns its
// own frame into the vehicle frame (vehicle = Rz(yaw) Ry(pitch) Rx(roll) *
// sensor); its bias and noise are in its own frame.
//
// Threads: test code, one thread. Each sample call of a noisy sensor draws
// fresh noise from the simulator's seeded generator: the same calls in the
// same order give the same samples.
//
// Example:
//   ze::test::Trajectory road(0.0, 90.0);               // standing, facing east
//   road.segment(10).segment(20, 1.0).hills(4.0, 2000.0);
//   ze::test::SensorSimulator sim(road);
//   sim.gyroscopeBias(0.3, -0.2, 0.5).accelerometerNoise(0.05);
//   for (uint32_t ms = 0; ms < 30000; ms += 100) {
//       engine.setAcceleration(sim.acceleration(ms));
//       engine.setAngularVelocity(sim.angularVelocity(ms));
//       engine.setExtSpeed(sim.extSpeed(ms));
//   }
//   EXPECT_NEAR(engine.pitch(), sim.state(30000).m_Pitch, 0.5);

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "positioning/Sensors.pb.h"

namespace ze::test {

// One instant of the drive.
struct VehicleState {
    double m_Time = 0.0;          // s since the start
    double m_Distance = 0.0;      // m along the path, signed
    double m_Travelled = 0.0;     // m driven either way
    double m_Speed = 0.0;         // m/s along x, negative reversing
    double m_Acceleration = 0.0;  // m/s^2, d(speed)/dt
    double m_Heading = 0.0;       // degrees from north, clockwise, [0, 360)
    double m_YawRate = 0.0;       // deg/s, counter-clockwise positive
    double m_RoadPitch = 0.0;     // degrees, nose down positive
    double m_Pitch = 0.0;         // degrees: road pitch plus tilt
    double m_Roll = 0.0;          // degrees
    double m_Altitude = 0.0;      // m
    double m_North = 0.0;         // m from the start
    double m_East = 0.0;          // m from the start
    std::array<double, 3> m_SpecificForce{};  // vehicle frame, m/s^2 (+g on z standing level)
    std::array<double, 3> m_Rate{};           // vehicle frame, deg/s
    // GNSS velocity, m/s; down positive when descending.
    double m_VelocityNorth = 0.0;
    double m_VelocityEast = 0.0;
    double m_VelocityDown = 0.0;
};

// Where a drive through waypoints stands still (Trajectory::alongWaypoints).
struct TrajectoryStops {
    // Standing at the first waypoint before starting off, seconds (0: the
    // drive starts at speed).
    double m_StartSeconds = 0.0;
    // Standing at each stop, seconds.
    double m_Seconds = 20.0;
    // Braking and starting off, m/s^2.
    double m_Acceleration = 2.0;
    // A stop halfway along the straight part of each of these legs (0 is the
    // leg from the first waypoint to the second), where the straight is
    // long enough to brake and start off in.
    std::vector<size_t> m_Legs;
};

class Trajectory {
public:
    // The start: speed in m/s (negative reversing), heading in degrees.
    explicit Trajectory(double speed = 0.0, double heading = 0.0);

    // `seconds` of constant acceleration (m/s^2) and yaw rate (deg/s).
    Trajectory& segment(double seconds, double acceleration = 0.0, double yawRate = 0.0);
    // The body's tilt against the road (degrees) for the segments added
    // from now on; a change between segments is a jump, without rates.
    Trajectory& tilt(double pitch, double roll);
    // Hills along the whole path: the road pitch peaks at maxPitch degrees,
    // a hill is wavelength metres long; the road climbs first.
    Trajectory& hills(double maxPitch, double wavelength);
    // Altitude at the start, metres.
    Trajectory& altitude(double metres);

    VehicleState at(double seconds) const;
    // Seconds until the last segment ends (0 without segments).
    double duration() const { return m_Pieces.back().m_Start; }

    // A drive at constant speed (m/s) through waypoints (metres east and
    // north of the first one): straight legs joined by arcs of cornerRadius
    // metres, less where a leg is too short to hold the arcs at both ends
    // (each arc takes at most half of a leg). It starts at the first
    // waypoint heading for the second and ends on the last leg, at most
    // one arc's cut short of the last waypoint; duration() says when.
    // Positions are relative to the first waypoint; a turn back onto a leg
    // (180 degrees) needs two waypoints for its two halves.
    static Trajectory alongWaypoints(const std::vector<std::pair<double, double>>& waypoints, double speed,
                                     double cornerRadius);
    // The same with a standing start and stops along the legs.
    static Trajectory alongWaypoints(const std::vector<std::pair<double, double>>& waypoints, double speed,
                                     double cornerRadius, const TrajectoryStops& stops);

private:
    struct Piece {
        double m_Start;
        double m_Duration;  // negative: open-ended
        double m_Acceleration;
        double m_YawRate;
        double m_TiltPitch;
        double m_TiltRoll;
        double m_Speed;
        double m_Distance;
        double m_Travelled;
        double m_Heading;
        double m_North;
        double m_East;
    };

    // Kinematics of a piece `tau` seconds in: speed, distance and position.
    void advance(const Piece& piece, double tau, VehicleState& state) const;
    void road(VehicleState& state, const Piece& piece) const;

    std::vector<Piece> m_Pieces;
    double m_TiltPitch = 0.0;
    double m_TiltRoll = 0.0;
    double m_HillSine = 0.0;
    double m_HillWavenumber = 0.0;
    double m_StartAltitude = 0.0;
};

class SensorSimulator {
public:
    explicit SensorSimulator(Trajectory trajectory, uint32_t seed = 1);

    // Sample time stamp (ms) of trajectory time 0; earlier samples see the start.
    SensorSimulator& startAt(uint32_t ms);
    // Degrees: how each sensor is mounted in the vehicle.
    SensorSimulator& accelerometerMounting(double yaw, double pitch, double roll);
    SensorSimulator& gyroscopeMounting(double yaw, double pitch, double roll);
    // Sensor frame: m/s^2 and deg/s.
    SensorSimulator& accelerometerBias(double x, double y, double z);
    SensorSimulator& gyroscopeBias(double x, double y, double z);
    // What the gyroscope reads of a true rate, before its bias (1: exact).
    SensorSimulator& gyroscopeScale(double factor);
    // Standard deviation per axis: m/s^2 and deg/s.
    SensorSimulator& accelerometerNoise(double sigma);
    SensorSimulator& gyroscopeNoise(double sigma);
    // Where the start lies (degrees).
    SensorSimulator& origin(double longitude, double latitude);

    VehicleState state(uint32_t ms) const;
    // Header time stamp ms, status valid.
    Sensors::Acceleration acceleration(uint32_t ms);
    Sensors::AngularVelocity angularVelocity(uint32_t ms);
    Sensors::ExtSpeed extSpeed(uint32_t ms) const;
    // wheel_1 counts the distance driven either way in pulses (wrapping at
    // 2^32); reverse is set while reversing.
    Sensors::Odometer odometer(uint32_t ms, double metresPerPulse) const;
    // A 3D fix with position, altitude, speed, course and velocity.
    Sensors::Gps gps(uint32_t ms) const;

    // GNSS as a receiver delivers it (gnss): noise per axis in metres, km/h
    // and degrees of course. The position error wanders as receivers' do
    // (a Gauss-Markov process of 30 s correlation time, so that altitude
    // steps between fixes stay small) with a quarter of it as white noise
    // on top; each fix describes the vehicle `latency` ms
    // before its header time stamp (its fix time stamp says so); inside an
    // outage (from inclusive, until exclusive, header times) there is none.
    SensorSimulator& gnssNoise(double metres, double kmh, double degrees);
    SensorSimulator& gnssLatency(uint32_t ms);
    SensorSimulator& gnssOutage(uint32_t fromMs, uint32_t untilMs);
    bool gnssAvailable(uint32_t ms) const;
    // gps() of the latent instant with noise drawn from a generator of its
    // own (the other sensors' noise stays as it was), 8 used satellites at
    // 42 dB-Hz, hdop 0.9, pdop 1.5.
    Sensors::Gps gnss(uint32_t ms);

private:
    struct Mounting {
        std::array<double, 9> m_Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row order
    };
    static Mounting mounting(double yaw, double pitch, double roll);
    // The sensor-frame reading of a vehicle-frame vector, with bias and noise.
    std::array<double, 3> sense(const Mounting& mounting, const std::array<double, 3>& vehicle,
                                const std::array<double, 3>& bias, double sigma);

    Trajectory m_Trajectory;
    std::mt19937 m_Random;
    uint32_t m_StartMs = 0;
    Mounting m_AccelerometerMounting;
    Mounting m_GyroscopeMounting;
    std::array<double, 3> m_AccelerometerBias{};
    std::array<double, 3> m_GyroscopeBias{};
    double m_AccelerometerNoise = 0.0;
    double m_GyroscopeNoise = 0.0;
    double m_GyroscopeScale = 1.0;
    double m_Longitude = 10.0;
    double m_Latitude = 50.0;
    std::mt19937 m_GnssRandom;
    double m_GnssPositionNoise = 0.0;
    double m_GnssSpeedNoise = 0.0;
    double m_GnssCourseNoise = 0.0;
    uint32_t m_GnssLatency = 0;
    std::array<double, 3> m_GnssDrift{};  // east, north, up; metres
    uint32_t m_LastGnssMs = 0;
    bool m_GnssDriftStarted = false;
    std::vector<std::pair<uint32_t, uint32_t>> m_GnssOutages;
};

}  // namespace ze::test
