/*
 * Computes a simulated drive in closed form and derives sensor samples from it. The drive is a
 * chain of pieces with constant acceleration and yaw rate, each starting from the end state of the
 * one before. A query finds the piece for its time, advance() solves the motion in the plane, and
 * road() then adds hills, tilt, body rates and forces. The sensor side turns that state into
 * mounted, biased, noisy and scaled integers or GNSS fixes. Noise comes from generators that move
 * on with each draw, so repeatable samples need the same calls in the same order.
 */
#include "test/TrajectorySimulator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "geo/Wgs84.h"
#include "test/GnssFix.h"
#include "test/SensorSamples.h"

namespace ze::test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kGravity = 9.80665;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Brings an angle into [0, 360). fmod keeps the sign of its input, so -90 first stays -90 and then
// becomes 270. A tiny negative value plus 360 can round to exactly 360, which the last line turns
// into 0.
double folded(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0.0) {
        d += 360.0;
    }
    return d >= 360.0 ? 0.0 : d;
}

int32_t roundToInt32(double value) {
    const double r = std::round(value);
    // Written as a negated comparison so that NaN also ends here, since casting it to an integer
    // would be undefined. Both ends saturate instead of wrapping.
    if (!(r > -2147483648.0)) {
        return INT32_MIN;
    }
    if (r > 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(r);
}

}  // namespace

// The last piece is always open: its duration of -1 is a marker that at() never evaluates. Without
// any segment() the vehicle keeps this speed and heading for good.
Trajectory::Trajectory(double speed, double heading) {
    Piece open{};
    open.m_Duration = -1.0;
    open.m_Speed = speed;
    open.m_Heading = folded(heading);
    m_Pieces.push_back(open);
}

// Closes the open piece with the given motion, then appends a new open piece that carries on from
// its end at constant speed and heading. Starting at 10 m/s, segment(5, 2, 0) ends at 20 m/s after
// 10 * 5 + 0.5 * 2 * 25 = 75 m. The reference into m_Pieces is dead after the push_back, so it
// must be read before.
Trajectory& Trajectory::segment(double seconds, double acceleration, double yawRate) {
    Piece& piece = m_Pieces.back();
    piece.m_Duration = seconds;
    piece.m_Acceleration = acceleration;
    piece.m_YawRate = yawRate;
    piece.m_TiltPitch = m_TiltPitch;
    piece.m_TiltRoll = m_TiltRoll;
    VehicleState end;
    // road() isn't needed here: altitude and road pitch follow from the distance alone, so a piece
    // does not have to carry them over.
    advance(piece, seconds, end);
    Piece open{};
    open.m_Start = piece.m_Start + seconds;
    open.m_Duration = -1.0;
    open.m_TiltPitch = m_TiltPitch;
    open.m_TiltRoll = m_TiltRoll;
    open.m_Speed = end.m_Speed;
    open.m_Distance = end.m_Distance;
    open.m_Travelled = end.m_Travelled;
    open.m_Heading = end.m_Heading;
    open.m_North = end.m_North;
    open.m_East = end.m_East;
    m_Pieces.push_back(open);
    return *this;
}

// Takes effect from the start of the open piece; closed pieces keep the tilt they had. The change
// is a step, and it adds nothing to the body rates.
Trajectory& Trajectory::tilt(double pitch, double roll) {
    m_TiltPitch = pitch;
    m_TiltRoll = roll;
    m_Pieces.back().m_TiltPitch = pitch;
    m_Pieces.back().m_TiltRoll = roll;
    return *this;
}

// The slope is a sine over the distance along the road, with sin(maxPitch) as its amplitude. It is
// stored on the trajectory and not on a piece, so it also applies to segments added earlier. A
// wavelength of zero or less gives wavenumber 0, which road() treats as flat. maxPitch has to stay
// below 90 degrees, or the square root in road() reaches zero at the steepest point.
Trajectory& Trajectory::hills(double maxPitch, double wavelength) {
    m_HillSine = std::sin(maxPitch * kDegToRad);
    m_HillWavenumber = wavelength > 0.0 ? 2.0 * kPi / wavelength : 0.0;
    return *this;
}

Trajectory& Trajectory::altitude(double metres) {
    m_StartAltitude = metres;
    return *this;
}

// Solves the motion tau seconds into the piece without stepping, so the result doesn't depend on
// how often it is asked. It does not compare tau with the duration; at() picks the right piece.
void Trajectory::advance(const Piece& piece, double tau, VehicleState& state) const {
    const double v0 = piece.m_Speed;
    const double a = piece.m_Acceleration;
    // Braking ends at standstill; it does not turn into reversing.
    const double stop = a * v0 < 0.0 ? -v0 / a : kInfinity;
    const double moving = std::min(tau, stop);
    const double ds = v0 * moving + 0.5 * a * moving * moving;
    state.m_Time = piece.m_Start + tau;
    // Sets an exact zero at standstill, where v0 + a * moving could leave a rounding remainder
    // with the wrong sign and read as reversing.
    state.m_Speed = moving >= stop ? 0.0 : v0 + a * moving;
    state.m_Acceleration = tau < stop ? a : 0.0;
    state.m_Distance = piece.m_Distance + ds;
    // Speed cannot change sign within a piece, so the absolute value of ds is the whole path
    // driven in it. m_Distance falls in reverse, m_Travelled only grows.
    state.m_Travelled = piece.m_Travelled + std::fabs(ds);
    state.m_YawRate = piece.m_YawRate;
    // Yaw rate is counter-clockwise positive while headings grow clockwise, hence the minus:
    // heading 10 with 5 deg/s for 4 s gives 350.
    state.m_Heading = folded(piece.m_Heading - piece.m_YawRate * tau);

    // The integral of speed times the unit vector of the heading (north +
    // i east); the heading turns at kappa = -yaw rate.
    using Complex = std::complex<double>;
    const double kappa = -piece.m_YawRate * kDegToRad;
    const Complex start = std::polar(1.0, piece.m_Heading * kDegToRad);
    Complex displacement;
    // The general formula divides by kappa squared, which breaks down as the turn vanishes, so
    // nearly straight motion uses its limit, ds along the start heading.
    if (std::fabs(kappa) < 1e-12) {
        displacement = start * ds;
    } else {
        const Complex ik(0.0, kappa);
        const Complex turn = std::exp(ik * moving);
        // Integration by parts of (v0 + a t) * exp(i kappa t) from 0 to moving, rotated by the
        // start heading. The real part is north and the imaginary part east.
        displacement = start * ((v0 + a * moving) * turn / ik - v0 / ik - a * (turn - 1.0) / (ik * ik));
    }
    state.m_North = piece.m_North + displacement.real();
    state.m_East = piece.m_East + displacement.imag();
}

// Completes a state that advance() has already filled: distance, speed, acceleration, yaw rate and
// heading are read here.
void Trajectory::road(VehicleState& state, const Piece& piece) const {
    double roadPitch = 0.0;      // rad
    double roadPitchRate = 0.0;  // rad/s
    state.m_Altitude = m_StartAltitude;
    if (m_HillWavenumber > 0.0 && m_HillSine != 0.0) {
        const double phase = m_HillWavenumber * state.m_Distance;
        const double climb = m_HillSine * std::sin(phase);  // d(altitude)/d(distance)
        // Pitch is positive nose down, so a climb gives a negative pitch. That sign carries
        // through to the forces and the down velocity below.
        roadPitch = -std::asin(climb);
        // Time derivative of -asin(climb) by the chain rule, with the phase moving at wavenumber
        // times speed.
        roadPitchRate =
            -m_HillSine * m_HillWavenumber * std::cos(phase) * state.m_Speed / std::sqrt(1.0 - climb * climb);
        // Integral of climb over the distance, so a drive begins at the start altitude on level
        // road. An amplitude of 0.05 and a wavelength of 200 m lift the road by about 3.18 m at
        // 100 m, and back to the start at 200 m.
        state.m_Altitude += m_HillSine / m_HillWavenumber * (1.0 - std::cos(phase));
    }
    const double tiltPitch = piece.m_TiltPitch * kDegToRad;
    const double roll = piece.m_TiltRoll * kDegToRad;
    const double pitch = roadPitch + tiltPitch;
    state.m_RoadPitch = roadPitch * kRadToDeg;
    state.m_Pitch = pitch * kRadToDeg;
    state.m_Roll = piece.m_TiltRoll;

    // Body rates from the Euler rates (yaw, pitch; the tilt holds still).
    const double yawRate = state.m_YawRate * kDegToRad;
    state.m_Rate = {-yawRate * std::sin(pitch) * kRadToDeg,
                    (roadPitchRate * std::cos(roll) + yawRate * std::cos(pitch) * std::sin(roll)) * kRadToDeg,
                    (-roadPitchRate * std::sin(roll) + yawRate * std::cos(pitch) * std::cos(roll)) * kRadToDeg};

    // Specific force in the road frame (x along the road, no tilt), then
    // turned by the tilt: Ry(tilt pitch)^T, then Rx(roll)^T.
    const double v = state.m_Speed;
    // Axes are x forward, y left, z up, and the values are what an accelerometer feels: level and
    // at rest that is (0, 0, 9.80665). A left turn at 10 m/s and 10 deg/s adds about 1.75 m/s2 on
    // y.
    const double f0 = state.m_Acceleration - kGravity * std::sin(roadPitch);
    const double f1 = v * yawRate * std::cos(roadPitch);
    const double f2 = -v * roadPitchRate + kGravity * std::cos(roadPitch);
    const double ct = std::cos(tiltPitch);
    const double st = std::sin(tiltPitch);
    const double g0 = ct * f0 - st * f2;
    const double g2 = st * f0 + ct * f2;
    const double cr = std::cos(roll);
    const double sr = std::sin(roll);
    state.m_SpecificForce = {g0, cr * f1 + sr * g2, -sr * f1 + cr * g2};

    // The speed runs along the slope, so only its cosine part is horizontal. In reverse v is
    // negative and the velocity points against the heading.
    const double horizontal = v * std::cos(roadPitch);
    state.m_VelocityNorth = horizontal * std::cos(state.m_Heading * kDegToRad);
    state.m_VelocityEast = horizontal * std::sin(state.m_Heading * kDegToRad);
    state.m_VelocityDown = v * std::sin(roadPitch);
}

// Times before the start, and NaN, give the state at 0. A boundary belongs to the later piece, so
// a segment of zero length is passed over. The loop stops at the last piece without testing its
// marker duration.
VehicleState Trajectory::at(double seconds) const {
    const double t = seconds > 0.0 ? seconds : 0.0;
    size_t i = 0;
    while (i + 1 < m_Pieces.size() && t >= m_Pieces[i].m_Start + m_Pieces[i].m_Duration) {
        ++i;
    }
    const Piece& piece = m_Pieces[i];
    VehicleState state;
    advance(piece, t - piece.m_Start, state);
    road(state, piece);
    return state;
}

Trajectory Trajectory::alongWaypoints(const std::vector<std::pair<double, double>>& waypoints, double speed,
                                      double cornerRadius) {
    return alongWaypoints(waypoints, speed, cornerRadius, TrajectoryStops());
}

// Waypoints are (east, north) in metres. The corners are measured first, because each one shortens
// the legs on both sides, and then arcs and straights are laid in driving order. With no usable
// leg or a speed that isn't positive the vehicle just stands. Past the last waypoint it drives
// straight on, as the last piece is open.
Trajectory Trajectory::alongWaypoints(const std::vector<std::pair<double, double>>& waypoints, double speed,
                                      double cornerRadius, const TrajectoryStops& stops) {
    // The legs between distinct waypoints: length and heading.
    std::vector<std::pair<double, double>> legs;
    for (size_t i = 1; i < waypoints.size(); ++i) {
        const double east = waypoints[i].first - waypoints[i - 1].first;
        const double north = waypoints[i].second - waypoints[i - 1].second;
        const double length = std::hypot(east, north);
        // A repeated waypoint has no heading and is dropped. Leg numbers, including those in
        // stops.m_Legs, therefore count only the legs kept.
        if (length > 1e-9) {
            legs.emplace_back(length, folded(std::atan2(east, north) * kRadToDeg));
        }
    }
    if (legs.empty() || !(speed > 0.0)) {
        return Trajectory(0.0, 0.0);
    }
    // At each inner waypoint: the signed turn (clockwise positive), its
    // radius and the length of leg it takes on either side.
    const size_t n = legs.size();
    std::vector<double> turn(n, 0.0);
    std::vector<double> radius(n, 0.0);
    std::vector<double> cut(n + 1, 0.0);
    for (size_t i = 1; i < n; ++i) {
        // Wraps the difference into [-180, 180). From 350 to 10 it is -340 + 540 = 200, less 180
        // gives a right turn of 20.
        double d = std::fmod(legs[i].second - legs[i - 1].second + 540.0, 360.0) - 180.0;
        turn[i] = d;
        const double half = std::tan(std::fabs(d) * kDegToRad / 2.0);
        if (half < 1e-12) {
            continue;
        }
        // Each corner may take at most half of the shorter leg, so the corners at both ends of a
        // leg cannot overlap. A 90 degree turn with radius 20 needs 20 m on either side; if the
        // shorter leg has 30 m, it gets 15 m and radius 15.
        const double room = std::min(legs[i - 1].first, legs[i].first) / 2.0;
        const double tangent = std::min(cornerRadius * half, room);
        radius[i] = tangent / half;
        cut[i] = tangent;
    }
    const double a = stops.m_Acceleration;
    // Metres to reach the speed from standing (and to brake from it).
    const double ramp = a > 0.0 ? speed * speed / (2.0 * a) : 0.0;
    const bool standingStart = stops.m_StartSeconds > 0.0 && a > 0.0;
    Trajectory trajectory(standingStart ? 0.0 : speed, legs[0].second);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && radius[i] > 0.0) {
            const double arc = radius[i] * std::fabs(turn[i]) * kDegToRad;
            const double seconds = arc / speed;
            // A right turn of 90 degrees with radius 20 at 10 m/s is an arc of 31.4 m in 3.14 s,
            // so the yaw rate is about -28.6 deg/s.
            trajectory.segment(seconds, 0.0, -turn[i] / seconds);
        }
        double straight = legs[i].first - cut[i] - (i + 1 < n ? cut[i + 1] : 0.0);
        if (i == 0 && standingStart) {
            trajectory.segment(stops.m_StartSeconds);
            trajectory.segment(speed / a, a);
            // The run-up from standstill has already used these metres of the first leg.
            straight -= ramp;
        }
        // A leg too short to brake and speed up again is driven through without a stop. With 100 m
        // free, 10 m/s and 2 m/s2 each ramp takes 25 m, which leaves 25 m of cruising before and
        // after the stop.
        const bool stop = a > 0.0 && straight > 2.0 * ramp &&
                          std::find(stops.m_Legs.begin(), stops.m_Legs.end(), i) != stops.m_Legs.end();
        if (stop) {
            const double half = (straight - 2.0 * ramp) / 2.0;
            trajectory.segment(half / speed);
            trajectory.segment(speed / a, -a);
            trajectory.segment(stops.m_Seconds);
            trajectory.segment(speed / a, a);
            trajectory.segment(half / speed);
        } else if (straight > 0.0) {
            trajectory.segment(straight / speed);
        }
    }
    return trajectory;
}

// GNSS noise has its own generator, so adding or dropping fixes does not shift the noise of the
// inertial samples.
SensorSimulator::SensorSimulator(Trajectory trajectory, uint32_t seed)
    : m_Trajectory(std::move(trajectory)), m_Random(seed), m_GnssRandom(seed + 1) {}

SensorSimulator& SensorSimulator::startAt(uint32_t ms) {
    m_StartMs = ms;
    return *this;
}

// Builds Rz(yaw) * Ry(pitch) * Rx(roll), row by row, which maps sensor axes to vehicle axes.
// sense() reads it by columns to go the other way. With yaw 90 the sensor's x axis reads the
// vehicle's y axis.
SensorSimulator::Mounting SensorSimulator::mounting(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw * kDegToRad);
    const double sy = std::sin(yaw * kDegToRad);
    const double cp = std::cos(pitch * kDegToRad);
    const double sp = std::sin(pitch * kDegToRad);
    const double cr = std::cos(roll * kDegToRad);
    const double sr = std::sin(roll * kDegToRad);
    Mounting m;
    m.m_Matrix = {cp * cy, sp * sr * cy - cr * sy, sp * cr * cy + sr * sy,
                  cp * sy, cr * cy + sp * sr * sy, sp * cr * sy - sr * cy,
                  -sp,     cp * sr,                cp * cr};
    return m;
}

SensorSimulator& SensorSimulator::accelerometerMounting(double yaw, double pitch, double roll) {
    m_AccelerometerMounting = mounting(yaw, pitch, roll);
    return *this;
}

SensorSimulator& SensorSimulator::gyroscopeMounting(double yaw, double pitch, double roll) {
    m_GyroscopeMounting = mounting(yaw, pitch, roll);
    return *this;
}

SensorSimulator& SensorSimulator::accelerometerBias(double x, double y, double z) {
    m_AccelerometerBias = {x, y, z};
    return *this;
}

SensorSimulator& SensorSimulator::gyroscopeBias(double x, double y, double z) {
    m_GyroscopeBias = {x, y, z};
    return *this;
}

SensorSimulator& SensorSimulator::gyroscopeScale(double factor) {
    m_GyroscopeScale = factor;
    return *this;
}

SensorSimulator& SensorSimulator::accelerometerNoise(double sigma) {
    m_AccelerometerNoise = sigma;
    return *this;
}

SensorSimulator& SensorSimulator::gyroscopeNoise(double sigma) {
    m_GyroscopeNoise = sigma;
    return *this;
}

SensorSimulator& SensorSimulator::origin(double longitude, double latitude) {
    m_Longitude = longitude;
    m_Latitude = latitude;
    return *this;
}

VehicleState SensorSimulator::state(uint32_t ms) const {
    // Widened to signed 64 bits so that a time before the start comes out negative, which at()
    // holds at the start state, instead of wrapping.
    return m_Trajectory.at((static_cast<int64_t>(ms) - static_cast<int64_t>(m_StartMs)) * 0.001);
}

// Rotates first, so bias and noise are in the sensor's own axes. With a sigma of zero nothing is
// drawn and the generator stays where it was.
std::array<double, 3> SensorSimulator::sense(const Mounting& mounting, const std::array<double, 3>& vehicle,
                                             const std::array<double, 3>& bias, double sigma) {
    std::array<double, 3> sensor{};
    // The distribution requires a positive sigma; the 1.0 only meets that and is not used for
    // drawing.
    std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
    for (size_t i = 0; i < 3; ++i) {
        // The transpose: from the vehicle frame into the sensor's.
        sensor[i] = mounting.m_Matrix[i] * vehicle[0] + mounting.m_Matrix[3 + i] * vehicle[1] +
                    mounting.m_Matrix[6 + i] * vehicle[2] + bias[i];
        if (sigma > 0.0) {
            sensor[i] += noise(m_Random);
        }
    }
    return sensor;
}

// Bias and noise are in m/s2 and go in before the conversion to thousandths of g, so a level
// vehicle at rest without either reads (0, 0, 1000). Asking twice for the same ms draws fresh
// noise.
Sensors::Acceleration SensorSimulator::acceleration(uint32_t ms) {
    const std::array<double, 3> f =
        sense(m_AccelerometerMounting, state(ms).m_SpecificForce, m_AccelerometerBias, m_AccelerometerNoise);
    return accelerationSample(ms, roundToInt32(f[0] / kGravity * 1000.0), roundToInt32(f[1] / kGravity * 1000.0),
                              roundToInt32(f[2] / kGravity * 1000.0));
}

Sensors::AngularVelocity SensorSimulator::angularVelocity(uint32_t ms) {
    std::array<double, 3> rate = state(ms).m_Rate;
    // Scaled before sense() adds the bias, so the scale error does not enlarge the bias. The
    // sample is in thousandths of a degree per second.
    for (double& axis : rate) {
        axis *= m_GyroscopeScale;
    }
    const std::array<double, 3> w = sense(m_GyroscopeMounting, rate, m_GyroscopeBias, m_GyroscopeNoise);
    return angularVelocitySample(ms, roundToInt32(w[0] * 1000.0), roundToInt32(w[1] * 1000.0),
                                 roundToInt32(w[2] * 1000.0));
}

Sensors::ExtSpeed SensorSimulator::extSpeed(uint32_t ms) const {
    const VehicleState s = state(ms);
    return extSpeedSample(ms, static_cast<float>(std::fabs(s.m_Speed)), s.m_Speed < 0.0);
}

Sensors::Odometer SensorSimulator::odometer(uint32_t ms, double metresPerPulse) const {
    const VehicleState s = state(ms);
    // Counts whole pulses on the path driven in either direction: 10.1 m at 0.04 m per pulse is
    // 252. The counter wraps at 2^32 through fmod, since casting a larger double would be
    // undefined. metresPerPulse must not be zero.
    const double pulses = std::floor(s.m_Travelled / metresPerPulse);
    return odometerSample(ms, static_cast<uint32_t>(std::fmod(pulses, 4294967296.0)), s.m_Speed < 0.0);
}

Sensors::Gps SensorSimulator::gps(uint32_t ms) const {
    const VehicleState s = state(ms);
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = m_Longitude;
    position.m_Latitude = m_Latitude;
    position.moveBy(s.m_East, s.m_North);
    const double horizontal = std::hypot(s.m_VelocityNorth, s.m_VelocityEast);
    // Course is the direction of motion, so reversing with heading 90 gives 270.
    const double course = s.m_Speed < 0.0 ? folded(s.m_Heading + 180.0) : s.m_Heading;
    return GnssFix(ms)
        .at(position.m_Longitude, position.m_Latitude, static_cast<float>(s.m_Altitude))
        .speed(static_cast<float>(horizontal * 3.6))
        .heading(static_cast<float>(course))
        .velocity(static_cast<float>(s.m_VelocityNorth), static_cast<float>(s.m_VelocityEast),
                  static_cast<float>(s.m_VelocityDown));
}

SensorSimulator& SensorSimulator::gnssNoise(double metres, double kmh, double degrees) {
    m_GnssPositionNoise = metres;
    m_GnssSpeedNoise = kmh;
    m_GnssCourseNoise = degrees;
    return *this;
}

SensorSimulator& SensorSimulator::gnssLatency(uint32_t ms) {
    m_GnssLatency = ms;
    return *this;
}

SensorSimulator& SensorSimulator::gnssOutage(uint32_t fromMs, uint32_t untilMs) {
    m_GnssOutages.emplace_back(fromMs, untilMs);
    return *this;
}

// Outages include their start and exclude their end. gnss() does not look at them; the caller has
// to ask here first.
bool SensorSimulator::gnssAvailable(uint32_t ms) const {
    for (const auto& outage : m_GnssOutages) {
        if (ms >= outage.first && ms < outage.second) {
            return false;
        }
    }
    return true;
}

// Degrades the ideal fix of the measuring time with slowly drifting and independent errors. Calls
// need ms in ascending order, because the gap since the last call decides how much drift is kept.
Sensors::Gps SensorSimulator::gnss(uint32_t ms) {
    const uint32_t measured = ms >= m_GnssLatency ? ms - m_GnssLatency : 0;
    Sensors::Gps fix = gps(measured);
    std::normal_distribution<double> unit(0.0, 1.0);
    Sensors::GpsBase& base = *fix.mutable_gps_base();
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = base.position().longitude();
    position.m_Latitude = base.position().latitude();
    constexpr double kCorrelationTime = 30.0;  // s
    // After 1 s about 0.967 of the drift remains and fresh noise enters with weight 0.254. The
    // squares add up to 1, so the spread stays at m_GnssPositionNoise however often fixes come.
    // The first call keeps nothing and starts at full spread.
    const double keep =
        m_GnssDriftStarted ? std::exp(-static_cast<double>(ms - m_LastGnssMs) / 1000.0 / kCorrelationTime) : 0.0;
    std::array<double, 3> error{};
    for (size_t axis = 0; axis < 3; ++axis) {
        m_GnssDrift[axis] =
            keep * m_GnssDrift[axis] + std::sqrt(1.0 - keep * keep) * m_GnssPositionNoise * unit(m_GnssRandom);
        error[axis] = m_GnssDrift[axis] + 0.25 * m_GnssPositionNoise * unit(m_GnssRandom);
    }
    m_GnssDriftStarted = true;
    m_LastGnssMs = ms;
    position.moveBy(error[0], error[1]);
    base.mutable_position()->set_longitude(position.m_Longitude);
    base.mutable_position()->set_latitude(position.m_Latitude);
    base.mutable_position()->set_altitude(static_cast<float>(base.position().altitude() + error[2]));
    base.set_speed(static_cast<float>(std::max(0.0, base.speed() + unit(m_GnssRandom) * m_GnssSpeedNoise)));
    base.set_heading(static_cast<float>(folded(base.heading() + unit(m_GnssRandom) * m_GnssCourseNoise)));
    // The header carries the delivery time and the fix its measuring time: with 200 ms latency a
    // fix delivered at 1000 was measured at 800.
    fix.mutable_header()->set_timestamp(ms);
    base.set_fix_timestamp(measured);
    GnssFix satellites(ms);
    for (uint32_t k = 0; k < 8; ++k) {
        satellites.satellite(20 + 8 * k, 45 * k, 42);
    }
    *fix.mutable_gps_satellites() = satellites.fix().gps_satellites();
    fix.mutable_gps_satellites()->set_satellite_count(8);
    fix.mutable_gps_quality()->set_hdop(0.9f);
    fix.mutable_gps_quality()->set_vdop(1.2f);
    fix.mutable_gps_quality()->set_pdop(1.5f);
    return fix;
}

}  // namespace ze::test
