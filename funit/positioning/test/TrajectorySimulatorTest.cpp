#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geo/Wgs84.h"
#include "test/TrajectorySimulator.h"

using ze::test::SensorSimulator;
using ze::test::Trajectory;
using ze::test::VehicleState;

namespace {

constexpr double kG = 9.80665;
constexpr double kDegToRad = 3.141592653589793 / 180.0;

double headingDifference(double a, double b) {
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return d;
}

}  // namespace

// The closed forms agree with their own derivatives: speed is the rate of
// the distance, acceleration the rate of the speed, the heading falls with
// the yaw rate, the position moves with the velocity, the altitude with the
// road pitch, and the pitch rate is what the gyroscope's y axis reads on a
// straight road.
TEST(TrajectorySimulator, ClosedFormsAgreeWithTheirDerivatives) {
    const std::vector<std::pair<std::string, Trajectory>> cases = {
        {"standing", Trajectory()},
        {"accelerating in a turn", Trajectory(2.0, 30.0).segment(20.0, 0.8, 6.0)},
        {"braking to a stop", Trajectory(15.0, 200.0).segment(5.0, -1.5, -3.0).segment(10.0, -2.0, 2.0)},
        {"reversing", Trajectory(-2.0, 350.0).segment(10.0, 0.0, 5.0)},
        {"hills", Trajectory(15.0, 90.0).hills(4.0, 500.0).altitude(120.0)},
        {"hills in a turn", Trajectory(8.0, 10.0).segment(30.0, 0.3, 4.0).hills(3.0, 300.0)},
    };
    const double h = 1e-4;
    for (const auto& [name, trajectory] : cases) {
        for (double t = 0.5; t < 40.0; t += 1.37) {
            const VehicleState s = trajectory.at(t);
            const VehicleState before = trajectory.at(t - h);
            const VehicleState after = trajectory.at(t + h);
            const auto rate = [h](double a, double b) { return (b - a) / (2.0 * h); };
            EXPECT_NEAR(rate(before.m_Distance, after.m_Distance), s.m_Speed, 1e-6) << name << " t=" << t;
            EXPECT_NEAR(rate(before.m_Speed, after.m_Speed), s.m_Acceleration, 1e-6) << name << " t=" << t;
            EXPECT_NEAR(rate(before.m_Travelled, after.m_Travelled), std::fabs(s.m_Speed), 1e-6) << name;
            EXPECT_NEAR(-headingDifference(after.m_Heading, before.m_Heading) / (2.0 * h), s.m_YawRate, 1e-6)
                << name << " t=" << t;
            // The horizontal position takes path distance as level distance.
            const double pathNorth = s.m_Speed * std::cos(s.m_Heading * kDegToRad);
            const double pathEast = s.m_Speed * std::sin(s.m_Heading * kDegToRad);
            EXPECT_NEAR(rate(before.m_North, after.m_North), pathNorth, 1e-5) << name << " t=" << t;
            EXPECT_NEAR(rate(before.m_East, after.m_East), pathEast, 1e-5) << name << " t=" << t;
            EXPECT_NEAR(rate(before.m_Altitude, after.m_Altitude), -s.m_VelocityDown, 1e-6) << name << " t=" << t;
            EXPECT_NEAR(std::hypot(s.m_VelocityNorth, s.m_VelocityEast),
                        std::fabs(s.m_Speed) * std::cos(s.m_RoadPitch * kDegToRad), 1e-9)
                << name;
            if (s.m_YawRate == 0.0) {
                EXPECT_NEAR(rate(before.m_Pitch, after.m_Pitch), s.m_Rate[1], 1e-5) << name << " t=" << t;
            }
        }
    }
}

TEST(TrajectorySimulator, SpecificForceCarriesGravityTiltAndManoeuvres) {
    struct Case {
        std::string name;
        Trajectory trajectory;
        double t;
        double fx, fy, fz;
        double wx, wy, wz;
    };
    const double p = 2.0 * kDegToRad;
    const double r = 3.0 * kDegToRad;
    const double w = 10.0 * kDegToRad;
    const std::vector<Case> cases = {
        {"level standstill", Trajectory(), 5.0, 0, 0, kG, 0, 0, 0},
        // Nose down is positive pitch: the x axis leans towards gravity.
        {"tilted standstill", Trajectory().tilt(2.0, 3.0).segment(1.0), 5.0, -kG * std::sin(p),
         kG * std::cos(p) * std::sin(r), kG * std::cos(p) * std::cos(r), 0, 0, 0},
        {"accelerating", Trajectory().segment(10.0, 1.5), 5.0, 1.5, 0, kG, 0, 0, 0},
        {"stopped after braking", Trajectory(3.0).segment(10.0, -1.0), 5.0, 0, 0, kG, 0, 0, 0},
        // Turning left at 10 m/s: the centripetal acceleration points left.
        {"left turn", Trajectory(10.0).segment(10.0, 0.0, 10.0), 5.0, 0, 10.0 * w, kG, 0, 0, 10.0},
        {"turning on the spot", Trajectory().segment(10.0, 0.0, -10.0), 5.0, 0, 0, kG, 0, 0, -10.0},
    };
    for (const Case& c : cases) {
        const VehicleState s = c.trajectory.at(c.t);
        EXPECT_NEAR(s.m_SpecificForce[0], c.fx, 1e-12) << c.name;
        EXPECT_NEAR(s.m_SpecificForce[1], c.fy, 1e-12) << c.name;
        EXPECT_NEAR(s.m_SpecificForce[2], c.fz, 1e-12) << c.name;
        EXPECT_NEAR(s.m_Rate[0], c.wx, 1e-12) << c.name;
        EXPECT_NEAR(s.m_Rate[1], c.wy, 1e-12) << c.name;
        EXPECT_NEAR(s.m_Rate[2], c.wz, 1e-12) << c.name;
    }
    // Over a crest the road bends down: the vehicle feels lighter by v^2 / R.
    const Trajectory hill = Trajectory(20.0, 0.0).hills(5.0, 1000.0);
    const double crest = 500.0 / 20.0;
    const VehicleState top = hill.at(crest);
    const double curvature = std::sin(5.0 * kDegToRad) * 2.0 * 3.141592653589793 / 1000.0;
    EXPECT_NEAR(top.m_RoadPitch, 0.0, 1e-9);
    EXPECT_NEAR(top.m_SpecificForce[2], kG - 400.0 * curvature, 1e-9);
    EXPECT_NEAR(top.m_Altitude, 2.0 * std::sin(5.0 * kDegToRad) * 1000.0 / (2.0 * 3.141592653589793), 1e-9);
    // Climbing first: nose up.
    EXPECT_NEAR(hill.at(250.0 / 20.0).m_RoadPitch, -5.0, 1e-9);
}

TEST(TrajectorySimulator, SamplesComeInTheUnitsOfTheSensorMessages) {
    Trajectory road(10.0, 90.0);
    road.tilt(0.0, 0.0).segment(30.0, 0.5, 2.0);
    SensorSimulator sim(road);
    sim.startAt(1000).origin(10.0, 50.0);
    sim.accelerometerBias(0.1, -0.2, 0.3).gyroscopeBias(0.5, 0.25, -1.0);
    const VehicleState s = sim.state(6000);
    EXPECT_EQ(s.m_Time, 5.0);

    const Sensors::Acceleration acc = sim.acceleration(6000);
    EXPECT_EQ(acc.header().timestamp(), 6000u);
    EXPECT_EQ(acc.header().status(), Base::STATUS_VALID);
    EXPECT_EQ(acc.x(), std::lround((s.m_SpecificForce[0] + 0.1) / kG * 1000.0));
    EXPECT_EQ(acc.y(), std::lround((s.m_SpecificForce[1] - 0.2) / kG * 1000.0));
    EXPECT_EQ(acc.z(), std::lround((s.m_SpecificForce[2] + 0.3) / kG * 1000.0));

    const Sensors::AngularVelocity gyro = sim.angularVelocity(6000);
    EXPECT_EQ(gyro.z(), 1000);  // 2 deg/s less the bias of 1
    EXPECT_EQ(gyro.x(), 500);
    EXPECT_EQ(gyro.y(), 250);

    const Sensors::ExtSpeed speed = sim.extSpeed(6000);
    EXPECT_FLOAT_EQ(speed.speed(), 12.5f);
    EXPECT_FALSE(speed.reverse());

    const Sensors::Odometer odometer = sim.odometer(6000, 0.02);
    EXPECT_EQ(odometer.wheel_1().pulses(), static_cast<uint32_t>(std::floor((50.0 + 6.25) / 0.02)));

    const Sensors::Gps fix = sim.gps(6000);
    EXPECT_EQ(fix.gps_base().fix_type(), Sensors::GpsBase::FIX_TYPE_3D);
    EXPECT_FLOAT_EQ(fix.gps_base().speed(), 45.0f);
    EXPECT_FLOAT_EQ(fix.gps_base().heading(), static_cast<float>(s.m_Heading));
    EXPECT_FLOAT_EQ(fix.gps_base().velocity_east(), static_cast<float>(s.m_VelocityEast));
    ze::nav::geo::Wgs84 start;
    start.m_Longitude = 10.0;
    start.m_Latitude = 50.0;
    ze::nav::geo::Wgs84 here;
    here.m_Longitude = fix.gps_base().position().longitude();
    here.m_Latitude = fix.gps_base().position().latitude();
    EXPECT_NEAR(start.distance(here), std::hypot(s.m_North, s.m_East), 1e-3);
    EXPECT_NEAR(start.bearing(here), std::atan2(s.m_East, s.m_North) / kDegToRad, 1e-3);

    // Before the start the vehicle stands where it starts.
    EXPECT_EQ(sim.state(0).m_Time, 0.0);
}

TEST(TrajectorySimulator, MountingTurnsTheVehicleFrameIntoTheSensors) {
    // Mounted turned 90 degrees left: the sensor's x axis is the vehicle's
    // y, so the vehicle's forward acceleration shows on the sensor's -y.
    SensorSimulator sim(Trajectory().segment(10.0, 2.0));
    sim.accelerometerMounting(90.0, 0.0, 0.0).gyroscopeMounting(0.0, 0.0, 180.0);
    const Sensors::Acceleration acc = sim.acceleration(1000);
    EXPECT_EQ(acc.x(), 0);
    EXPECT_EQ(acc.y(), std::lround(-2.0 / kG * 1000.0));
    EXPECT_EQ(acc.z(), 1000);
    SensorSimulator turning(Trajectory().segment(10.0, 0.0, 5.0));
    turning.gyroscopeMounting(0.0, 0.0, 180.0);
    EXPECT_EQ(turning.angularVelocity(1000).z(), -5000);
}

TEST(TrajectorySimulator, NoiseIsSeededAndHasItsSpread) {
    const auto spread = [](uint32_t seed) {
        SensorSimulator sim(Trajectory(), seed);
        sim.accelerometerNoise(0.5).gyroscopeNoise(2.0);
        double sum = 0.0;
        double squares = 0.0;
        double gyroSquares = 0.0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            const double x = sim.acceleration(i).x() * kG / 1000.0;
            const double w = sim.angularVelocity(i).z() / 1000.0;
            sum += x;
            squares += x * x;
            gyroSquares += w * w;
        }
        return std::vector<double>{sum / n, std::sqrt(squares / n), std::sqrt(gyroSquares / n)};
    };
    const std::vector<double> first = spread(3);
    EXPECT_NEAR(first[0], 0.0, 0.02);
    EXPECT_NEAR(first[1], 0.5, 0.02);
    EXPECT_NEAR(first[2], 2.0, 0.05);
    EXPECT_EQ(spread(3), first);
    EXPECT_NE(spread(4), first);
}

// Through waypoints: straight legs and arcs, a turn's sign, radii held to
// half a short leg, the end at the last waypoint.
TEST(TrajectorySimulator, ADriveThroughWaypointsRunsTheLegsAndRoundsTheCorners) {
    // East 100 m, left round a 10 m arc, north 100 m, at 10 m/s.
    const Trajectory left = Trajectory::alongWaypoints({{0, 0}, {100, 0}, {100, 100}}, 10.0, 10.0);
    const double arc = 10.0 * 3.141592653589793 / 2.0;
    EXPECT_NEAR(left.duration(), 9.0 + arc / 10.0 + 9.0, 1e-9);
    VehicleState s = left.at(0.0);
    EXPECT_NEAR(s.m_Heading, 90.0, 1e-9);
    s = left.at(4.5);
    EXPECT_NEAR(s.m_East, 45.0, 1e-6);
    EXPECT_NEAR(s.m_North, 0.0, 1e-6);
    // Halfway round the arc about (90, 10).
    s = left.at(9.0 + arc / 20.0);
    EXPECT_NEAR(s.m_Heading, 45.0, 1e-6);
    EXPECT_NEAR(s.m_East, 90.0 + 10.0 * std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(s.m_North, 10.0 - 10.0 * std::sqrt(0.5), 1e-6);
    EXPECT_GT(s.m_YawRate, 0.0);  // counter-clockwise
    s = left.at(left.duration());
    EXPECT_NEAR(s.m_East, 100.0, 1e-6);
    EXPECT_NEAR(s.m_North, 100.0, 1e-6);
    EXPECT_NEAR(s.m_Heading, 0.0, 1e-6);
    EXPECT_NEAR(s.m_Travelled, 180.0 + arc, 1e-6);

    // A right turn after a 10 m leg: the arc takes at most 5 m of it, a
    // radius of 5 m.
    const Trajectory right = Trajectory::alongWaypoints({{0, 0}, {10, 0}, {10, -100}}, 5.0, 20.0);
    s = right.at(right.duration());
    EXPECT_NEAR(s.m_East, 10.0, 1e-6);
    EXPECT_NEAR(s.m_North, -100.0, 1e-6);
    EXPECT_NEAR(s.m_Heading, 180.0, 1e-6);
    EXPECT_NEAR(right.duration(), (5.0 + 5.0 * 3.141592653589793 / 2.0 + 95.0) / 5.0, 1e-9);
    EXPECT_LT(right.at(1.5).m_YawRate, 0.0);

    // Nothing to drive: standing.
    EXPECT_EQ(Trajectory::alongWaypoints({{5, 5}}, 10.0, 10.0).duration(), 0.0);
}
