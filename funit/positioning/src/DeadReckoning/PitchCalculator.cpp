/*
 * Estimates the vehicle's pitch and the bias of its longitudinal accelerometer by comparing what
 * the accelerometer feels with the acceleration derived from speed. setOdometer() or setExtSpeed()
 * turns readings into signed speeds, and addSignedSpeed() differentiates and smooths them.
 * setAcceleration() then runs the pitch filter, corrects the bias while setGps() has left a valid
 * GNSS pitch, checks the result and derives the factors for yaw rate and wheel distance. The same
 * inputs also go to m_Ahrs2, whose results setAngularVelocity() copies into the shared output
 * message m_Spatial. Histories keep the newest entry at index 0.
 */
#include "DeadReckoning/PitchCalculator.h"

#include <algorithm>
#include <cmath>

#include "DeadReckoning/FilterMath.h"
#include "common/InstallationPosition.h"
#include "geo/Angles.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;

constexpr double kMsToKmh = 3.6;

constexpr size_t kMaxSpeedEntries = 20;  // more are trimmed before a push
constexpr size_t kMaxAccelerations = 200;
// From this many accelerometer samples on, the previous sample's x is used.
constexpr size_t kPreviousSampleFrom = 160;
constexpr double kSnapTolerance = 0.02;  // s
// Five-point quadratic smoothing.
constexpr double kSmoothing[5] = {-0.085714285714286, 0.342857142857143, 0.485714285714286, 0.342857142857143,
                                  -0.085714285714286};
constexpr double kMinYawRate = 1e-6;       // deg/s
constexpr double kLeverArmOffset = 0.8;    // m
constexpr double kLimit = 1000.0;
constexpr double kStoredPitchLimit = 90.0;
constexpr double kGnssPitchLimit = 3.0;    // degrees
constexpr double kMinGnssSpeed = 5.0;      // km/h
constexpr double kMinVelocityNorm = 1e-4;  // m/s
constexpr double kMinPitchSpeed = 8.0;     // m/s for the velocity vector, km/h between fixes
constexpr float kDefaultMountingPitch = -8.0f;
constexpr uint32_t kInstallationLogEvery = 1000;

template <class T>
void pushFront(std::deque<T>& history, const T& entry, size_t maxBefore) {
    // Trims before the push and only above the limit, so a history settles at maxBefore + 1
    // entries: 21 for a limit of 20.
    if (history.size() > maxBefore) {
        history.pop_back();
    }
    history.push_front(entry);
}

double spanSeconds(uint32_t newer, uint32_t older) {
    // The unsigned difference survives a wrap of the millisecond clock: newer 5 and older
    // 4294967291 give 10 ms, or 0.01 s. Swapped arguments would give a huge span, not a negative
    // one.
    return static_cast<uint32_t>(newer - older) * 0.001;
}

}  // namespace

// The rotation starts as the identity, so sensor axes count as vehicle axes until an installation
// position with accelerometer angles arrives.
PitchCalculator::PitchCalculator()
    : m_Log(typeid(PitchCalculator)),
      m_NonFinite(typeid(PitchCalculator)),
      m_RotationMatrix(3, 3, arma::fill::eye),
      m_State(2, arma::fill::zeros),
      m_AccelerationSensor(3, arma::fill::zeros),
      m_AccelerationVehicle(3, arma::fill::zeros) {
    ZE_ASSERT_FATAL(m_RotationMatrix.mem);
    ZE_ASSERT_FATAL(m_State.mem);
    ZE_ASSERT_FATAL(m_AccelerationSensor.mem);
    ZE_ASSERT_FATAL(m_AccelerationVehicle.mem);
}

PitchCalculator::~PitchCalculator() = default;

void PitchCalculator::getDefaultCalibration(Positioning::Calibration& calibration) {
    const bool log = m_LogCounter % kInstallationLogEvery == 0;
    if (log) {
        logInstallationPosition(m_Log, m_InstallationPosition, "instPos, before set defaults");
    }
    // A reference into the member: the default pitch stays in m_InstallationPosition for later
    // calls too. A pitch of exactly 0 counts as not set.
    Sensors::InstAngles& angles = *m_InstallationPosition.mutable_inst_acc_3d()->mutable_inst_angles();
    if (angles.pitch() == 0.0f) {
        angles.set_pitch(kDefaultMountingPitch);
    }
    if (log) {
        logInstallationPosition(m_Log, m_InstallationPosition, "instPos, after set defaults");
    }
    *calibration.mutable_installation_position() = m_InstallationPosition;
    ++m_LogCounter;
}

void PitchCalculator::getCalibration(Positioning::Calibration& calibration) {
    m_PitchFilter.getCalibration(calibration);
    Positioning::SpatialDRCalibration& stored = *calibration.mutable_spatial_dr_calibration();
    stored.set_pitch(saturateToFloat(m_Pitch));
    stored.set_acc_x_bias(saturateToFloat(m_Bias_Acc_x));
    m_Ahrs2.getCalibration(calibration);
}

void PitchCalculator::setCalibration(const Positioning::SpatialDRCalibration& calibration) {
    const double pitch = calibration.pitch();
    // Zero stands for "nothing stored" and leaves the running estimate alone, as it does for the
    // bias below.
    if (pitch < kStoredPitchLimit && pitch != 0.0 && std::isfinite(pitch)) {
        m_Pitch = pitch;
    }
    const double bias = calibration.acc_x_bias();
    if (bias != 0.0 && std::isfinite(bias)) {
        m_Bias_Acc_x = bias;
    }
    m_PitchFilter.setCalibration(calibration);
}

void PitchCalculator::setAhrs2Calibration(const Positioning::AHRS2Calibration& calibration) {
    m_Ahrs2.setCalibration(calibration);
}

void PitchCalculator::setGps(const Sensors::Gps& gps) {
    m_Ahrs2.setGps(gps);
    // Cleared before any test, so a fix that fails one also withdraws the previous GNSS pitch, and
    // setAcceleration() stops correcting the bias.
    m_GnssPitch = 0.0;
    m_GnssPitchValid = false;
    const Sensors::GpsBase& base = gps.gps_base();
    const double speed = base.speed();  // km/h
    if (base.fix_type() != Sensors::GpsBase::FIX_TYPE_3D || !(speed > kMinGnssSpeed)) {
        return;
    }
    const float north = base.velocity_north();
    const float east = base.velocity_east();
    const float down = base.velocity_down();
    const float squares = north * north + east * east + down * down;
    const double norm = std::sqrt(static_cast<double>(squares));
    double pitch = 0.0;
    bool valid = false;
    if (norm > kMinVelocityNorm) {
        // Down is positive, so a positive pitch means nose down. At 10 m/s, a down velocity of 0.5
        // gives 2.87 degrees and is accepted, while 0.6 gives 3.44 and is dropped by the limit of
        // 3 degrees.
        pitch = std::asin(down / norm) * kRadToDeg;
        valid = norm > kMinPitchSpeed;
    } else {
        // Reached when the fix reports a speed but practically no velocity vector: the slope then
        // comes from the change in altitude. At 36 km/h over 1000 ms the run is 10 m, and a climb
        // of 0.5 m gives -2.86 degrees, with the same sign convention as above.
        const uint32_t time = gps.header().timestamp();
        const double altitude = base.position().altitude();
        const double horizontal = speed / kMsToKmh * static_cast<uint32_t>(time - m_PreviousGnssTime) / 1000.0;
        pitch = -std::atan2(altitude - m_PreviousGnssAltitude, horizontal) * kRadToDeg;
        m_PreviousGnssTime = time;
        m_PreviousGnssAltitude = altitude;
        valid = speed > kMinPitchSpeed;
    }
    // Written so that a NaN fails it.
    if (valid && pitch > -kGnssPitchLimit && pitch < kGnssPitchLimit) {
        m_GnssPitch = pitch;
        m_GnssPitchValid = true;
    }
}

void PitchCalculator::addSignedSpeed(uint32_t time, double speed, double snapSpan) {
    // Replaces a jittering span by the nominal one when they differ by less than 0.02 s: with 0.2
    // nominal, 0.19 becomes 0.2 and 0.17 stays. A snapSpan of 0 turns this off.
    const auto snapped = [snapSpan](double span) {
        return snapSpan > 0.0 && span > snapSpan - kSnapTolerance && span < snapSpan + kSnapTolerance ? snapSpan
                                                                                                      : span;
    };
    pushFront(m_SignedSpeeds, TimedValue{time, speed}, kMaxSpeedEntries);
    m_Spatial.set_speed(saturateToFloat(m_SignedSpeeds[0].m_Value * kMsToKmh));
    if (m_SignedSpeeds.size() <= 2) {
        return;
    }
    // A central difference over two intervals, so it belongs to the middle entry and is stored
    // under that time. Speeds of 10.0 and 10.4 m/s at 0.2 s apart give 2 m/s². A span of zero
    // gives 0 instead of a division by zero.
    const double span = snapped(spanSeconds(m_SignedSpeeds[0].m_Time, m_SignedSpeeds[2].m_Time));
    const double acceleration = span > 0.0 ? (m_SignedSpeeds[0].m_Value - m_SignedSpeeds[2].m_Value) / span : 0.0;
    if (!m_NonFinite.accept(acceleration, "speed derivative")) {
        return;
    }
    pushFront(m_LongitudinalAccelerations, TimedValue{m_SignedSpeeds[1].m_Time, acceleration}, kMaxSpeedEntries);
    if (m_LongitudinalAccelerations.size() <= 5) {
        return;
    }
    double smoothed = 0.0;
    for (size_t i = 0; i < 5; ++i) {
        // The weights are -3, 12, 17, 12 and -3 over 35. They sum to 1, so a steady acceleration
        // passes unchanged, and their symmetry ties the result to the middle entry, whose time it
        // gets below.
        smoothed += kSmoothing[i] * m_LongitudinalAccelerations[i].m_Value;
    }
    if (!m_NonFinite.accept(smoothed, "smoothed acceleration")) {
        return;
    }
    pushFront(m_SmoothedAccelerations, TimedValue{m_LongitudinalAccelerations[2].m_Time, smoothed},
              kMaxSpeedEntries);
}

void PitchCalculator::setExtSpeed(const Sensors::ExtSpeed& speed) {
    if (!m_NonFinite.accept(speed.speed(), "external speed")) {
        return;
    }
    // m_SpeedInputs holds speeds in m/s here but pulse counts in setOdometer(), so changing the
    // source without init() in between would mix the two.
    pushFront(m_SpeedInputs, TimedValue{speed.header().timestamp(), static_cast<double>(speed.speed())},
              kMaxSpeedEntries);
    if (m_SpeedInputs.size() <= 2) {
        return;
    }
    const double span = spanSeconds(m_SpeedInputs[0].m_Time, m_SpeedInputs[2].m_Time);
    double v = 0.0;
    if (span > 0.0) {
        v = speed.reverse() ? -static_cast<double>(speed.speed()) : static_cast<double>(speed.speed());
    }
    addSignedSpeed(m_SpeedInputs[1].m_Time, v, 0.0);
}

void PitchCalculator::setOdometer(const Sensors::Odometer& odometer, double metresPerPulse, float updateRate,
                                  bool forward) {
    m_Ahrs2.setOdometer(odometer);
    pushFront(m_SpeedInputs,
              TimedValue{odometer.header().timestamp(), static_cast<double>(odometer.wheel_1().pulses())},
              kMaxSpeedEntries);
    if (m_SpeedInputs.size() <= 2) {
        return;
    }
    double span = spanSeconds(m_SpeedInputs[0].m_Time, m_SpeedInputs[2].m_Time);
    // The nominal span of two wheel intervals: timestamps jitter, pulses do not.
    const double nominal = updateRate > 0.0f ? updateRate * 0.002 : 0.0;
    if (nominal > 0.0 && span > nominal - kSnapTolerance && span < nominal + kSnapTolerance) {
        span = nominal;
    }
    // Pulses across two intervals: 40 pulses of 0.05 m in 0.2 s are 10 m/s. The value is filed
    // under the middle reading's time, and the direction comes from the forward flag.
    double v = span > 0.0 ? (m_SpeedInputs[0].m_Value - m_SpeedInputs[2].m_Value) * metresPerPulse / span : 0.0;
    if (!forward) {
        v = -v;
    }
    if (!m_NonFinite.accept(v, "wheel speed")) {
        return;
    }
    addSignedSpeed(m_SpeedInputs[1].m_Time, v, nominal);
}

void PitchCalculator::setInstallationPosition(const Sensors::InstallationPosition& position, bool reset) {
    // Tested first, so a rejected position neither resets the estimates nor reaches m_Ahrs2.
    if (!hasFiniteAngles(position)) {
        m_Log.warning("PitchCalculator ignored an installation position with non-finite angles");
        return;
    }
    if (reset) {
        // init() also resets m_Ahrs2, so it has to run before m_Ahrs2 receives the new position.
        init();
    }
    m_Ahrs2.setInstallationPosition(position);
    m_InstallationPosition = position;
    // Without accelerometer angles the previous rotation and lever arm stay in force.
    if (!position.has_inst_acc_3d() || !position.inst_acc_3d().has_inst_angles()) {
        return;
    }
    const Sensors::InstAcc3D& acc = position.inst_acc_3d();
    m_RotationMatrix = rotationZyx(acc.inst_angles().yaw(), acc.inst_angles().pitch(), acc.inst_angles().roll());
    m_LeverArmX = acc.inst_position().x();
    m_LeverArmY = acc.inst_position().y();
    // The lever arm term is switched on only when both offsets are non-zero; they are in
    // centimetres and become metres in setAcceleration().
    if (m_LeverArmX != 0 && m_LeverArmY != 0) {
        m_LeverArm = true;
    }
}

void PitchCalculator::setAcceleration(const Sensors::Acceleration& acc, float yawRate, double lateralAcceleration,
                                      double heading, bool use3dGyroPitch) {
    // Nothing is estimated until a smoothed acceleration exists. From empty histories that takes
    // ten speed readings: the third gives the first speed, the fifth the first derivative and the
    // tenth the sixth derivative, which starts the smoothing.
    if (m_LongitudinalAccelerations.empty() || m_SmoothedAccelerations.empty()) {
        return;
    }
    if (!m_NonFinite.accept(yawRate, "yaw rate") || !m_NonFinite.accept(lateralAcceleration, "lateral acceleration")) {
        return;
    }
    m_AccelerationSensor = {static_cast<double>(acc.x()), static_cast<double>(acc.y()), static_cast<double>(acc.z())};
    m_AccelerationSensor *= kMilliGToMs2;
    m_AccelerationVehicle = m_RotationMatrix * m_AccelerationSensor;
    pushFront(m_Accelerations,
              TimedVector{acc.header().timestamp(), m_AccelerationVehicle(0), m_AccelerationVehicle(1),
                          m_AccelerationVehicle(2)},
              kMaxAccelerations);
    const double ax = m_Accelerations.size() >= kPreviousSampleFrom ? m_Accelerations[1].m_X : m_Accelerations[0].m_X;

    // The accelerometer sits off the rotation centre: while turning it also
    // feels the centripetal acceleration of its lever arm.
    double leverArm = 0.0;
    // The minimum yaw rate keeps the divisions by u below away from zero.
    if (m_LeverArm && std::fabs(yawRate) > kMinYawRate) {
        const double u = yawRate * kDegToRad;
        const double armX = m_LeverArmX / 100.0;
        const double armY = m_LeverArmY / 100.0;
        // Lateral acceleration over u² is the signed turning radius, here shifted sideways to the
        // sensor.
        const double x = lateralAcceleration / (u * u) + (armY + kLeverArmOffset) * u / std::fabs(u);
        const double d = std::sqrt(armX * armX + x * x);
        // d times this sine is armX again, so the term equals u² armX, whatever the radius: at 30
        // deg/s and 1.5 m it is about 0.41 m/s².
        leverArm = u * u * d * std::sin(std::atan2(armX, x));
    }

    // Read once: a reset below empties the history the attitude filter is
    // then handed this entry from.
    const TimedValue derivative = m_LongitudinalAccelerations[0];
    const double a0 = derivative.m_Value;
    // What the accelerometer feels beyond the vehicle's own acceleration is gravity along the
    // slope. With a0 at 0 and a corrected ax of 0.5 m/s² the sine is about -0.051, a pitch of
    // about -2.9 degrees, nose up. The clamp keeps a jolt of more than 1 g from turning asin into
    // a NaN.
    const double sine = std::clamp((a0 - (ax - leverArm - m_Bias_Acc_x)) / kGravity, -1.0, 1.0);
    m_MeasuredPitch = std::clamp(std::asin(sine) * kRadToDeg, -90.0, 90.0);

    m_State = m_PitchFilter.predict();
    // The filter takes the estimate minus the measurement, in that order. State 0 is the pitch and
    // state 1 the bias.
    m_State = m_PitchFilter.update(m_Pitch - m_MeasuredPitch, PitchFilter::kPitch);
    m_Pitch = m_State(0);
    if (m_GnssPitchValid) {
        // The bias that would make the accelerometer agree with the GNSS pitch. With no slope, no
        // turn and no change of speed, an ax of 0.3 m/s² is all bias. m_Bias_Acc_x takes over the
        // filter's state only in this branch.
        const double z = ax - leverArm - a0 + kGravity * std::sin(m_GnssPitch * kDegToRad);
        m_State = m_PitchFilter.update(m_Bias_Acc_x - z, PitchFilter::kBias);
        m_Bias_Acc_x = m_State(1);
    }
    // Has to come before the corrections, so that after a reset they are computed from the cleared
    // pitch and not from an implausible one. The reset may empty the histories, hence the empty()
    // checks below.
    checkPlausibility();
    updateCorrections(use3dGyroPitch);

    Base::Header& header = *m_Spatial.mutable_header();
    header.set_status(Base::STATUS_VALID);
    header.set_timestamp(acc.header().timestamp());
    m_Spatial.set_speed(m_SignedSpeeds.empty() ? 0.0f : saturateToFloat(m_SignedSpeeds[0].m_Value * kMsToKmh));
    m_Spatial.set_measured_pitch(saturateToFloat(m_MeasuredPitch));
    m_Spatial.set_pitch(saturateToFloat(m_Pitch));
    m_Spatial.set_gnss_pitch(saturateToFloat(m_GnssPitch));
    m_Spatial.set_speed_acceleration(
        m_LongitudinalAccelerations.empty() ? 0.0f : saturateToFloat(m_LongitudinalAccelerations[0].m_Value));
    m_Spatial.set_aux_acceleration(
        m_SmoothedAccelerations.empty() ? 0.0f : saturateToFloat(m_SmoothedAccelerations[0].m_Value));
    m_Spatial.set_value_14(0.0f);
    m_Spatial.set_value_17(0.0f);

    m_Ahrs2.setAcceleration(acc, heading, derivative.m_Time, derivative.m_Value, yawRate, m_Bias_Acc_x,
                            lateralAcceleration);
}

void PitchCalculator::checkPlausibility() {
    // Called on every pass, whatever the pitch looks like. One failed check out of the three is
    // enough for init(), which drops both estimates and all histories, so setAcceleration() then
    // waits for ten new speed readings.
    const bool ok = m_PitchFilter.checkPlausibility();
    bool reset = false;
    // Written so that a NaN fails: it would pass both "beyond" tests and
    // reach the corrections and from there the heading.
    if (!(m_Pitch >= -kLimit && m_Pitch <= kLimit)) {
        m_Log.debug("PitchCalculator reset: m_Pitch = %f", m_Pitch);
        reset = true;
    } else if (!ok) {
        reset = true;
    }
    if (!(m_Bias_Acc_x >= -kLimit && m_Bias_Acc_x <= kLimit)) {
        m_Log.debug("PitchCalculator reset: m_Bias_Acc_x = %f", m_Bias_Acc_x);
        init();
    } else if (reset) {
        init();
    }
}

void PitchCalculator::updateCorrections(bool use3dGyroPitch) {
    m_SensorCorrection = 1.0;
    m_WheelCorrection = 1.0;
    const Sensors::InstAngles& mounting = m_InstallationPosition.inst_gyro().inst_angles();
    const double gy = mounting.yaw() * kDegToRad;
    const double gp = mounting.pitch() * kDegToRad;
    const double gr = mounting.roll() * kDegToRad;
    // The pitch of m_Ahrs2 is used only on request and once it is initialised; until then the
    // filter's own pitch serves.
    const double pitch = (use3dGyroPitch && m_Ahrs2.isInitialized() ? m_Ahrs2.getPitch() : m_Pitch) * kDegToRad;
    // The vehicle's vertical as the gyroscope's yaw axis sees it.
    const double vertical =
        std::cos(pitch) * std::cos(gp) * std::cos(gr) -
        std::sin(pitch) * (std::sin(gp) * std::cos(gr) * std::cos(gy) + std::sin(gr) * std::sin(gy));
    if (vertical != 0.0) {
        // A tilted yaw axis sees only part of the turn, and the reciprocal restores it: with a
        // level gyroscope and a pitch of 10 degrees, 1 / 0.985 is about 1.015.
        m_SensorCorrection = 1.0 / vertical;
    }
    // The vertical component of a unit axis is at most 1, so a valid factor is at least 1. A NaN
    // or an axis pointing downwards fails this test and falls back to no correction.
    if (!(m_SensorCorrection >= 1.0)) {
        m_Log.debug("PitchCalculator invalid sensor correction: %f", m_SensorCorrection);
        m_SensorCorrection = 1.0;
    }
    // Projects distance along the road onto the horizontal: at 10 degrees of pitch, 100 m of road
    // count as 98.5 m.
    m_WheelCorrection = std::cos(pitch);
    if (!(m_WheelCorrection > 0.0 && m_WheelCorrection <= 1.0)) {
        m_Log.debug("PitchCalculator invalid wheel correction: %f", m_WheelCorrection);
        m_WheelCorrection = 1.0;
    }
}

void PitchCalculator::setAngularVelocity(const Sensors::AngularVelocity& gyro, double d1, double d2) {
    // m_Ahrs2 takes the new sample first, so the angles and biases copied below already include
    // it. Speed, pitch and timestamp in m_Spatial come from setAcceleration().
    m_Ahrs2.setAngularVelocity(gyro, d1, d2);
    m_Spatial.set_acc_x_bias(saturateToFloat(m_Bias_Acc_x));
    m_Spatial.set_ahrs_angle_3(saturateToFloat(m_Ahrs2.getAccelerationRoll()));
    m_Spatial.set_ahrs_pitch(saturateToFloat(m_Ahrs2.getPitch()));
    m_Spatial.set_ahrs_sensor_pitch(saturateToFloat(m_Ahrs2.getFilterPitch()));
    m_Spatial.set_ahrs_yaw(saturateToFloat(m_Ahrs2.getYaw()));
    m_Spatial.set_ahrs_roll(saturateToFloat(m_Ahrs2.getRoll()));
    m_Spatial.set_gyro_bias_x(m_Ahrs2.getGyroBiasX());
    m_Spatial.set_gyro_bias_y(m_Ahrs2.getGyroBiasY());
    m_Spatial.set_gyro_bias_z(m_Ahrs2.getGyroBiasZ());
    m_Spatial.set_acc_bias_x(m_Ahrs2.getAccBiasX());
    m_Spatial.set_acc_bias_y(m_Ahrs2.getAccBiasY());
    m_Spatial.set_acc_bias_z(m_Ahrs2.getAccBiasZ());
}

// Clears the estimates, histories and both filters, but keeps the installation position, rotation,
// lever arm and m_Spatial, so the getters go on returning the last published speed.
void PitchCalculator::init() {
    m_Log.debug("PitchCalculator::init()");
    m_Pitch = 0.0;
    m_MeasuredPitch = 0.0;
    m_GnssPitch = 0.0;
    m_Bias_Acc_x = 0.0;
    m_GnssPitchValid = false;
    m_Accelerations.clear();
    m_SpeedInputs.clear();
    m_SignedSpeeds.clear();
    m_LongitudinalAccelerations.clear();
    m_SmoothedAccelerations.clear();
    m_PitchFilter.reset();
    m_Ahrs2.reset();
}

void PitchCalculator::resetCalibration() {
    m_Log.debug("PitchCalculator::resetCalibration()");
    init();
}

const Positioning::SpatialDeadReckoning& PitchCalculator::getSpatialDeadReckoning() {
    return m_Spatial;
}

// The counter moves only here, not when the contents change, so the caller decides what counts as
// a new message.
void PitchCalculator::nextSpatialSequence() {
    Base::Header& header = *m_Spatial.mutable_header();
    header.set_counter(header.counter() + 1);
}

void PitchCalculator::setSpatialDeadReckoning(const Positioning::SpatialDeadReckoning& spatial) {
    // Replaces the whole message, header included, so nextSpatialSequence() continues from the
    // counter given here.
    m_Spatial = spatial;
}

float PitchCalculator::getSpeedAcceleration() {
    return m_Spatial.speed_acceleration();
}

// In km/h, unlike the m/s of the speed history, and read from the message, so it also reflects one
// put in by setSpatialDeadReckoning().
float PitchCalculator::getSpeed() {
    return m_Spatial.speed();
}

double PitchCalculator::getSensorCorrection() {
    return m_SensorCorrection;
}

double PitchCalculator::getWheelCorrection() {
    return m_WheelCorrection;
}

void PitchCalculator::setStandstill(uint32_t time, bool standstill) {
    m_Ahrs2.setStandstill(time, standstill);
}

}  // namespace ze::funit::positioning
