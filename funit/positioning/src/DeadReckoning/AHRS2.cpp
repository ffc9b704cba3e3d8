/*
 * Runs a delayed Kalman filter over gyroscope and accelerometer samples and carries its result
 * forward to the newest sample. setAcceleration() only stores a sample and its tilt angles;
 * setAngularVelocity() drives the work: it queues a snapshot, then calls predict(),
 * updateAcceleration() and propagate() in that order. Two attitudes live side by side: m_Q and its
 * angles belong to the delayed sample, while m_Yaw, m_CurrentPitch and m_Roll hold the one
 * integrated forward. setStandstill() feeds a second kind of correction, for the gyroscope biases.
 * Both kinds end in update(), which may reset the filter.
 */
#include "DeadReckoning/AHRS2.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "DeadReckoning/FilterMath.h"
#include "common/InstallationPosition.h"
#include "geo/Angles.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;
using ze::nav::geo::kRadToDeg;

constexpr double kMilliDegToRad = kDegToRad / 1000.0;

// Large enough that, without a restored covariance, the first standstill correction practically
// takes over the measured attitude: 10000 / (10000 + 0.0001) is a gain of almost 1.
constexpr double kInitialVariance = 10000.0;
constexpr double kAttitudeNoise = 1e-5;
constexpr double kBiasNoise = 1e-8;
constexpr double kInitialMeasurementVariance = 1.0;
// Measurement variances of an attitude correction, by the judged window.
constexpr double kStandstillVariance = 1e-4;
// The larger the variance, the weaker the correction. With an attitude variance of 0.001 the gain
// is 0.001 / (0.001 + 0.001) = 0.5 here, about 0.91 at standstill and about 0.000001 in dynamic
// driving.
constexpr double kMovingVariance = 0.001;
constexpr double kTurningVariance = 10.0;
constexpr double kDynamicVariance = 1000.0;
constexpr double kTurningYawRate = 20.0;  // deg/s
// Window judgement: the first ten of the 18 judged samples decide "dynamic".
constexpr size_t kWindowEnd = 3;
constexpr size_t kDynamicSamples = 10;
constexpr double kDynamicAccPitch = 20.0;         // degrees
constexpr double kDynamicSpeedDerivative = 3.0;   // m/s^2
constexpr double kMaxPredictionGap = 1.0;         // s
constexpr double kMinRotation = 1e-8;             // rad/s
constexpr uint32_t kBiasLagMs = 2000;
constexpr size_t kBiasBatch = 5;
constexpr double kPitchLimit = 1000.0;

// The rotation of rate w (rad/s) over dt seconds; the identity for a rate
// too small to give an axis.
Quaternion rotationOver(const arma::vec& w, double dt) {
    // The norm is the turning speed and w / n the axis, so the vector part is the axis times
    // sin(half). A rate of (0, 0, 2) over 0.1 s gives half = 0.1 and z = 2 * sin(0.1) / 2 =
    // 0.0998.
    const double n = arma::norm(w);
    // Negated so that a NaN norm, which fails the comparison, also ends in the identity and not in
    // a NaN quaternion.
    if (!(n > kMinRotation)) {
        return Quaternion();
    }
    const double half = n * dt * 0.5;
    const double s = std::sin(half) / n;
    return Quaternion(std::cos(half), w(0) * s, w(1) * s, w(2) * s);
}

// Turns a clockwise heading of 0 to 360 into a counter-clockwise yaw of -180 to 180, as z points
// up: 90 becomes -90, 270 becomes 90 and 180 stays 180. A heading outside the range, or NaN, gives
// 0.
double yawFromHeading(double heading) {
    if (heading >= 0.0 && heading < 180.0) {
        return -heading;
    }
    if (heading >= 180.0 && heading < 360.0) {
        return 360.0 - heading;
    }
    return 0.0;
}

}  // namespace

AHRS2::AHRS2()
    : m_Log(typeid(AHRS2)),
      m_NonFinite(typeid(AHRS2)),
      m_RotationMatrixInstPos(3, 3, arma::fill::eye),
      m_AngularVelocitySensor(3, arma::fill::zeros),
      m_AngularVelocityVehicle(3, arma::fill::zeros),
      m_State(6, arma::fill::zeros),
      m_System(6, 6, arma::fill::zeros),
      m_StateTransition(6, 6, arma::fill::zeros),
      m_P(6, 6, arma::fill::zeros),
      m_SystemNoiseDiag(6, 6, arma::fill::zeros),
      m_SystemNoise(6, 6, arma::fill::zeros),
      m_MeasurementNoise(6, 6, arma::fill::zeros),
      m_Identity(6, 6, arma::fill::eye),
      m_Identity3(3, 3, arma::fill::eye),
      m_GravityVector({0.0, 0.0, kGravity}),
      m_MeasurementMatrixAcceleration(3, 6, arma::fill::zeros),
      m_AccelerationVehicle(3, arma::fill::zeros),
      m_Innovation(3, arma::fill::zeros),
      m_InnovationBias(3, arma::fill::zeros),
      m_Inverse(3, 3, arma::fill::zeros),
      m_SkewMatrix(3, 3, arma::fill::zeros),
      m_StateA(6, arma::fill::zeros),
      m_WVehicle(3, arma::fill::zeros),
      m_W1(3, arma::fill::zeros),
      m_W2(3, arma::fill::zeros),
      m_W2Skew(3, 3, arma::fill::zeros) {
    // The initialiser list fixes the dimensions and the constant identities; the starting
    // variances come from here, so a new filter and a reset one begin with the same matrices.
    resetMatrices();
    ZE_ASSERT_FATAL(m_RotationMatrixInstPos.mem);
    ZE_ASSERT_FATAL(m_AngularVelocitySensor.mem);
    ZE_ASSERT_FATAL(m_AngularVelocityVehicle.mem);
    ZE_ASSERT_FATAL(m_State.mem);
    ZE_ASSERT_FATAL(m_System.mem);
    ZE_ASSERT_FATAL(m_StateTransition.mem);
    ZE_ASSERT_FATAL(m_P.mem);
    ZE_ASSERT_FATAL(m_SystemNoiseDiag.mem);
    ZE_ASSERT_FATAL(m_SystemNoise.mem);
    ZE_ASSERT_FATAL(m_MeasurementNoise.mem);
    ZE_ASSERT_FATAL(m_Identity.mem);
    ZE_ASSERT_FATAL(m_Identity3.mem);
    ZE_ASSERT_FATAL(m_GravityVector.mem);
    ZE_ASSERT_FATAL(m_MeasurementMatrixAcceleration.mem);
    ZE_ASSERT_FATAL(m_AccelerationVehicle.mem);
    ZE_ASSERT_FATAL(m_Innovation.mem);
    ZE_ASSERT_FATAL(m_InnovationBias.mem);
    ZE_ASSERT_FATAL(m_Inverse.mem);
    ZE_ASSERT_FATAL(m_SkewMatrix.mem);
    ZE_ASSERT_FATAL(m_StateA.mem);
    ZE_ASSERT_FATAL(m_WVehicle.mem);
    ZE_ASSERT_FATAL(m_W1.mem);
    ZE_ASSERT_FATAL(m_W2.mem);
    ZE_ASSERT_FATAL(m_W2Skew.mem);
}

AHRS2::~AHRS2() = default;

void AHRS2::resetMatrices() {
    m_State.zeros();
    m_System.zeros();
    m_StateTransition.zeros();
    m_P = kInitialVariance * m_Identity;
    m_SystemNoiseDiag.zeros();
    // States 0 to 2 are the attitude error and 3 to 5 the gyroscope bias errors, an order that the
    // measurement matrices and update() rely on.
    for (arma::uword i = 0; i < 3; ++i) {
        m_SystemNoiseDiag(i, i) = kAttitudeNoise;
        m_SystemNoiseDiag(i + 3, i + 3) = kBiasNoise;
    }
    m_SystemNoise.zeros();
    m_MeasurementNoise.zeros();
    m_MeasurementNoise(3, 3) = kInitialMeasurementVariance;
    m_MeasurementMatrixAcceleration.zeros();
}

// The sample history, the mounting rotation and the last accelerometer sample survive. Clearing
// m_AccelerationSeen makes setAngularVelocity() ignore gyroscope samples until setAcceleration()
// is called again; the window already in the history is then used without refilling it.
void AHRS2::reset() {
    m_Log.debug("AHRS2 reset");
    m_FilterYaw = 0.0;
    m_Pitch = 0.0;
    m_FilterRoll = 0.0;
    m_Yaw = 0.0;
    m_CurrentPitch = 0.0;
    m_Roll = 0.0;
    m_PreviousGyroTime = 0;
    m_Q = Quaternion();
    m_GyroBiasX = 0.0;
    m_GyroBiasY = 0.0;
    m_GyroBiasZ = 0.0;
    m_AccBiasX = 0.0;
    m_AccBiasY = 0.0;
    m_AccBiasZ = 0.0;
    m_BiasSampleCount = 0;
    m_Initialized = false;
    m_AccelerationSeen = false;
    m_Standstill = false;
    m_StandstillRates.clear();
    m_BufferLag = 0;
    resetMatrices();
}

void AHRS2::getCalibration(Positioning::Calibration& calibration) {
    Positioning::AHRS2Calibration& stored = *calibration.mutable_ahrs2_calibration();
    // The stored angles are those of the delayed attitude m_Q, which the covariance describes, not
    // the forward-integrated ones that getYaw() and its siblings return.
    stored.set_yaw(m_FilterYaw);
    stored.set_pitch(m_Pitch);
    stored.set_roll(m_FilterRoll);
    stored.set_gyro_bias_x(m_GyroBiasX);
    stored.set_gyro_bias_y(m_GyroBiasY);
    stored.set_gyro_bias_z(m_GyroBiasZ);
    stored.set_acc_bias_x(m_AccBiasX);
    stored.set_acc_bias_y(m_AccBiasY);
    stored.set_acc_bias_z(m_AccBiasZ);
    stored.set_bias_sample_count(m_BiasSampleCount);
    // Written row by row; setCalibration() reads entry (i, j) back at 6 * i + j, so (1, 2) is
    // number 8. Both loops must keep the same order.
    for (arma::uword i = 0; i < 6; ++i) {
        for (arma::uword j = 0; j < 6; ++j) {
            stored.add_covariance(m_P(i, j));
        }
    }
}

void AHRS2::setCalibration(const Positioning::AHRS2Calibration& calibration) {
    // Value by value: a damaged stored number keeps what the filter had
    // rather than planting a NaN in the attitude.
    bool finite = true;
    const auto take = [&finite](double stored, double& member) {
        if (std::isfinite(stored)) {
            member = stored;
        } else {
            finite = false;
        }
    };
    take(calibration.yaw(), m_FilterYaw);
    take(calibration.pitch(), m_Pitch);
    take(calibration.roll(), m_FilterRoll);
    // Built from the members and not from the stored message, so a rejected angle is replaced by
    // the one the filter already had.
    m_Q = Quaternion(m_FilterYaw, m_Pitch, m_FilterRoll);
    take(calibration.gyro_bias_x(), m_GyroBiasX);
    take(calibration.gyro_bias_y(), m_GyroBiasY);
    take(calibration.gyro_bias_z(), m_GyroBiasZ);
    take(calibration.acc_bias_x(), m_AccBiasX);
    take(calibration.acc_bias_y(), m_AccBiasY);
    take(calibration.acc_bias_z(), m_AccBiasZ);
    m_BiasSampleCount = calibration.bias_sample_count();
    const auto& covariance = calibration.covariance();
    // Any other number of entries, for instance none, leaves m_P as it is and raises no warning.
    if (covariance.size() == 36) {
        arma::mat stored(6, 6);
        for (arma::uword i = 0; i < 6; ++i) {
            for (arma::uword j = 0; j < 6; ++j) {
                stored(i, j) = covariance.Get(static_cast<int>(6 * i + j));
            }
        }
        // The covariance is taken whole or not at all: mixing stored and current entries would
        // give a matrix that belongs to neither.
        if (stored.is_finite()) {
            m_P = stored;
        } else {
            finite = false;
        }
    }
    if (!finite) {
        m_Log.warning("AHRS2::setCalibration(): non-finite stored values ignored");
    }
}

bool AHRS2::isInitialized() {
    return m_Initialized;
}

void AHRS2::setGps(const Sensors::Gps& /*gps*/) {}

void AHRS2::setOdometer(const Sensors::Odometer& /*odometer*/) {}

// Adds one sample and filters the one 20 places behind it. The first 20 samples only fill the
// history; the 21st is the first to bring a sample to index kDelay.
void AHRS2::setAngularVelocity(const Sensors::AngularVelocity& gyro, double d1, double d2) {
    if (!m_AccelerationSeen) {
        return;
    }
    HistoryEntry entry;
    entry.m_Time = gyro.header().timestamp();
    entry.m_Gyro = Sample{gyro.header().timestamp(), static_cast<double>(gyro.x()), static_cast<double>(gyro.y()),
                          static_cast<double>(gyro.z())};
    // The accelerometer side is copied as it stands now, so that when this entry is judged 20
    // samples later it is corrected with the values of its own moment.
    entry.m_Acceleration = m_Acceleration;
    entry.m_Heading = m_Heading;
    entry.m_SpeedDerivativeTime = m_SpeedDerivativeTime;
    entry.m_SpeedDerivative = m_SpeedDerivative;
    entry.m_YawRate = m_YawRate;
    entry.m_Standstill = m_Standstill;
    entry.m_YawFromHeading = m_YawFromHeading;
    entry.m_AccPitch = m_AccPitch;
    entry.m_AccRoll = m_AccRoll;
    if (m_History.size() > kHistorySize - 1) {
        m_History.pop_back();
    }
    m_History.push_front(entry);
    if (m_History.size() <= kDelay) {
        return;
    }

    // The reference stays valid to the end of the method because neither the correction nor a
    // reset() changes m_History.
    const HistoryEntry& judged = m_History[kDelay];
    predict(judged.m_Gyro);

    bool steepTilt = false;
    bool hardAcceleration = false;
    bool allStandstill = true;
    size_t visited = 0;
    // Runs from the judged entry at index 20 towards newer ones and stops after index 3, which
    // makes 18 entries. The first ten visited are 20 down to 11.
    for (size_t n = kDelay + 1; n-- > kWindowEnd;) {
        const HistoryEntry& e = m_History[n];
        ++visited;
        if (!e.m_Standstill) {
            allStandstill = false;
            // Past the tenth entry only allStandstill could still change, and it has just been
            // settled.
            if (visited > kDynamicSamples) {
                break;
            }
        }
        if (visited <= kDynamicSamples) {
            steepTilt = steepTilt || std::fabs(e.m_AccPitch) > kDynamicAccPitch;
            hardAcceleration = hardAcceleration || std::fabs(e.m_SpeedDerivative) > kDynamicSpeedDerivative;
        }
    }
    // Both signs are needed but may come from different entries: a tilt of 25 degrees in one and a
    // derivative of 4 m/s^2 in another of the ten count as dynamic.
    const bool dynamic = steepTilt && hardAcceleration;

    updateAcceleration(judged.m_Acceleration, judged.m_YawFromHeading, judged.m_AccPitch, judged.m_AccRoll,
                       judged.m_Heading, judged.m_SpeedDerivative, judged.m_YawRate, allStandstill, dynamic, d1, d2);
    // Comes after predict() and updateAcceleration(), which both return early while uninitialised,
    // so filtering begins with the next gyroscope sample.
    if (!m_Initialized && allStandstill) {
        m_Log.debug("AHRS2 initialised");
        m_Initialized = true;
    }

    // Works on a copy: m_Q must stay at the delayed sample, from which the next call continues.
    Quaternion current = m_Q;
    for (size_t n = kDelay; n-- > 0;) {
        // The step is the time between the accelerometer samples of two neighbouring entries.
        // Entries that share one accelerometer sample give 0 and turn nothing; a time that goes
        // backwards wraps to a huge gap and is skipped.
        const uint32_t gapMs = m_History[n].m_Acceleration.m_Time - m_History[n + 1].m_Acceleration.m_Time;
        const double dt = gapMs * 0.001;
        if (std::fabs(dt) < kMaxPredictionGap) {
            current = propagate(current, m_History[n].m_Gyro, dt);
        }
    }
    const Quaternion::EulerAngles angles = current.toEuler();
    m_Yaw = angles.m_Yaw;
    m_CurrentPitch = angles.m_Pitch;
    m_Roll = angles.m_Roll;
}

void AHRS2::predict(const Sample& gyro) {
    // The unsigned difference survives a wrap of the millisecond counter: from 4294967290 to 4 is
    // 10 ms, so dt is 0.01.
    const double dt = static_cast<uint32_t>(gyro.m_Time - m_PreviousGyroTime) * 0.001;
    // Stored before the early return, so that a long gap or the wait for initialisation costs no
    // more than the current step.
    m_PreviousGyroTime = gyro.m_Time;
    if (dt > kMaxPredictionGap || !m_Initialized) {
        return;
    }
    m_AngularVelocitySensor = {gyro.m_X, gyro.m_Y, gyro.m_Z};
    m_AngularVelocityVehicle = m_RotationMatrixInstPos * m_AngularVelocitySensor;
    const arma::vec bias = {m_GyroBiasX, m_GyroBiasY, m_GyroBiasZ};
    m_W1 = m_AngularVelocityVehicle * kMilliDegToRad - bias * kDegToRad;
    m_W2 = m_AngularVelocityVehicle * kMilliDegToRad;

    // The rate is measured in the vehicle's own axes, so its rotation multiplies from the right;
    // the corrections in update() multiply from the left.
    m_Q = m_Q * rotationOver(m_W1, dt);
    m_Q.normalize();
    takeAttitude();

    m_W2Skew = skewMatrix(m_W2);
    m_System.zeros();
    m_System.submat(0, 0, 2, 2) = -1.0 * m_W2Skew;
    m_System.submat(0, 3, 2, 5) = -0.5 * m_Identity3;
    // First-order approximation of the matrix exponential, adequate only for short steps, which
    // the limit on dt above helps to ensure.
    m_StateTransition = m_Identity + m_System * dt;
    // The two cross terms carry no dt: the noise model the filter was tuned
    // with.
    m_SystemNoise = m_SystemNoiseDiag * dt + (0.5 * m_System) * m_SystemNoiseDiag +
                    (0.5 * m_SystemNoiseDiag) * m_System.t();
    // update() clears the state after folding it into the attitude and biases, so it is zero here;
    // what this step really moves on is the covariance.
    m_State = m_StateTransition * m_State;
    m_P = m_StateTransition * m_P * m_StateTransition.t() + m_SystemNoise;
}

Quaternion AHRS2::propagate(const Quaternion& p, const Sample& gyro, double dt) {
    if (!m_Initialized) {
        return Quaternion();
    }
    const arma::vec rate = {gyro.m_X, gyro.m_Y, gyro.m_Z};
    const arma::vec bias = {m_GyroBiasX, m_GyroBiasY, m_GyroBiasZ};
    m_WVehicle = m_RotationMatrixInstPos * rate * kMilliDegToRad - bias * kDegToRad;
    Quaternion result = p * rotationOver(m_WVehicle, dt);
    result.normalize();
    return result;
}

// A rejected call changes nothing, so the previous sample stays the newest one. Heading and yaw
// rate need no check: yawFromHeading() turns a NaN into 0, and a NaN yaw rate fails the turning
// comparison.
void AHRS2::setAcceleration(const Sensors::Acceleration& acc, double heading, uint32_t speedDerivativeTime,
                            double speedDerivative, double yawRate, double accBiasX, double lateralAcceleration) {
    // One NaN here would reach the tilt angles, every judged window and,
    // through the correction, the attitude.
    if (!m_NonFinite.accept(speedDerivative, "speed derivative") ||
        !m_NonFinite.accept(accBiasX, "accelerometer x bias") ||
        !m_NonFinite.accept(lateralAcceleration, "lateral acceleration")) {
        return;
    }
    m_Acceleration = Sample{acc.header().timestamp(), static_cast<double>(acc.x()), static_cast<double>(acc.y()),
                            static_cast<double>(acc.z())};
    m_Heading = heading;
    m_SpeedDerivativeTime = speedDerivativeTime;
    m_SpeedDerivative = speedDerivative;
    m_YawRate = yawRate;
    m_AccelerationSeen = true;

    const arma::vec sensor = {m_Acceleration.m_X, m_Acceleration.m_Y, m_Acceleration.m_Z};
    m_AccelerationVehicle = m_RotationMatrixInstPos * (sensor * kMilliGToMs2);
    // Takes the vehicle's own acceleration out of the reading, so that what remains is gravity and
    // its direction gives the tilt.
    const double gx = m_AccelerationVehicle(0) - m_AccBiasX - speedDerivative;
    const double gy = m_AccelerationVehicle(1) - m_AccBiasY + lateralAcceleration;
    const double gz = m_AccelerationVehicle(2) - m_AccBiasZ;
    // The square root is never negative, which keeps the pitch within -90 to 90 degrees; the roll
    // covers the full circle. With gx = 1.70, gy = 0 and gz = 9.66 the pitch is about -10 degrees,
    // nose up.
    m_AccPitch = std::atan2(-gx, std::sqrt(gz * gz + gy * gy)) * kRadToDeg;
    m_AccRoll = std::atan2(gy, gz) * kRadToDeg;
    m_YawFromHeading = yawFromHeading(heading);
    // Stored after the tilt is computed, so a new x bias takes effect with the next accelerometer
    // sample.
    m_AccBiasX = accBiasX;
}

void AHRS2::updateAcceleration(const Sample& acc, double yawFromHeadingDeg, double accPitch, double accRoll,
                               double /*heading*/, double /*speedDerivative*/, double yawRate, bool allStandstill,
                               bool dynamic, double /*d1*/, double /*d2*/) {
    if (!m_Initialized) {
        return;
    }
    // Later cases override earlier ones: turning beats standstill and moving, and dynamic beats
    // them all.
    double r = allStandstill ? kStandstillVariance : kMovingVariance;
    if (std::fabs(yawRate) > kTurningYawRate) {
        r = kTurningVariance;
    }
    if (dynamic) {
        r = kDynamicVariance;
    }
    m_MeasurementNoise(3, 3) = r;

    const arma::vec sensor = {acc.m_X, acc.m_Y, acc.m_Z};
    const arma::vec f = m_RotationMatrixInstPos * (sensor * kMilliGToMs2);
    if (allStandstill) {
        // Running mean without stored samples: with n = 2, a mean of 0.3 and a new value of 0.6
        // the result is (0.6 + 0.6) / 3 = 0.4. A sample counts only if the 17 after it are
        // standstill too, which keeps moving off out of the mean.
        const double n = m_StandstillMeanCount;
        m_StandstillMeanX = (f(0) + n * m_StandstillMeanX) / (n + 1.0);
        m_StandstillMeanY = (f(1) + n * m_StandstillMeanY) / (n + 1.0);
        m_StandstillMeanZ = (f(2) - kGravity + n * m_StandstillMeanZ) / (n + 1.0);
        ++m_StandstillMeanCount;
    } else if (m_StandstillMeanCount > 0) {
        // A standstill has just ended: blend its means into the biases. The
        // x bias is the pitch filter's.
        const double k = m_BiasSampleCount;
        m_AccBiasY = (m_StandstillMeanY + k * m_AccBiasY) / (k + 1.0);
        m_AccBiasZ = (m_StandstillMeanZ + k * m_AccBiasZ) / (k + 1.0);
        ++m_BiasSampleCount;
        m_StandstillMeanX = 0.0;
        m_StandstillMeanY = 0.0;
        m_StandstillMeanZ = 0.0;
        m_StandstillMeanCount = 0;
    }
    m_ProcessedAccPitch = accPitch;
    m_ProcessedAccRoll = accRoll;

    const Quaternion measured(yawFromHeadingDeg, accPitch, accRoll);
    // The rotation that leads from the filter's attitude to the measured one, so that measured = e
    // * m_Q.
    Quaternion e = measured * m_Q.conjugate();
    // A quaternion and its negative are the same rotation, and a negative w means the long way
    // round. Only the vector part is read below, and conjugating flips just that: (-0.8, 0.6, 0,
    // 0) yields -0.6 for x.
    if (e.m_W < 0.0) {
        e = e.conjugate();
    }
    m_MeasurementMatrixAcceleration.zeros();
    m_MeasurementMatrixAcceleration.cols(0, 2) = m_Identity3;
    m_Innovation = {e.m_X, e.m_Y, e.m_Z};
    update(m_MeasurementMatrixAcceleration, m_Innovation, kAttitude);
}

void AHRS2::update(const arma::mat& h, const arma::vec& innovation, unsigned mode) {
    // One variance serves all three components. A gyroscope-bias correction sets none of its own
    // and uses the value last stored here.
    const double r = m_MeasurementNoise(3, 3);
    const arma::mat s = h * m_P * h.t() + r * m_Identity3;
    if (invertGaussJordan(s, m_Inverse)) {
        const arma::mat k = m_P * h.t() * m_Inverse;
        m_StateA = m_State + k * innovation;
        m_P = (m_Identity - k * h) * m_P;
    } else {
        // Only a covariance that is already broken gives this (r is
        // positive); the check below finds it.
        m_Log.debug("AHRS2 singular innovation covariance, correction skipped");
        // A zero correction lets the rest of the method run as usual without moving the attitude.
        m_StateA.zeros();
    }

    const bool ok = checkPlausibility();
    // Negated so that a NaN pitch fails the range and resets too. The pitch tested is the one from
    // before this correction; takeAttitude() below writes the new one.
    if (!(m_Pitch >= -kPitchLimit && m_Pitch <= kPitchLimit)) {
        m_Log.debug("AHRS2 reset: m_Pitch = %f", m_Pitch);
        reset();
    } else if (!ok) {
        reset();
    }
    if (!m_StateA.is_finite()) {
        // Applied even to the reset attitude it would leave a NaN there.
        m_Log.debug("AHRS2 non-finite correction dropped");
        m_State.zeros();
        return;
    }

    // Multiplying from the left matches the way updateAcceleration() forms its error. The vector
    // part is about half the angle in radians, so 0.01 turns by roughly 1.15 degrees; with w fixed
    // at 1 the product must be normalised.
    m_Q = Quaternion(1.0, m_StateA(0), m_StateA(1), m_StateA(2)) * m_Q;
    m_Q.normalize();
    takeAttitude();
    if (mode == kGyroBias) {
        m_GyroBiasX += m_StateA(3);
        m_GyroBiasY += m_StateA(4);
        m_GyroBiasZ += m_StateA(5);
    }
    m_State.zeros();
}

// Must follow each change of m_Q by prediction or correction, because the pitch check in update()
// and getCalibration() read these angles and not the quaternion.
void AHRS2::takeAttitude() {
    const Quaternion::EulerAngles angles = m_Q.toEuler();
    m_FilterYaw = angles.m_Yaw;
    m_Pitch = angles.m_Pitch;
    m_FilterRoll = angles.m_Roll;
}

double AHRS2::getYaw() {
    return m_Yaw;
}

double AHRS2::getPitch() {
    return m_CurrentPitch;
}

double AHRS2::getRoll() {
    return m_Roll;
}

double AHRS2::getFilterPitch() {
    return m_Pitch;
}

// Stays 0 until the first correction, and a reset keeps the last value.
double AHRS2::getAccelerationPitch() {
    return m_ProcessedAccPitch;
}

double AHRS2::getAccelerationRoll() {
    return m_ProcessedAccRoll;
}

double AHRS2::getGyroBiasX() {
    return m_GyroBiasX;
}

double AHRS2::getGyroBiasY() {
    return m_GyroBiasY;
}

double AHRS2::getGyroBiasZ() {
    return m_GyroBiasZ;
}

double AHRS2::getAccBiasX() {
    return m_AccBiasX;
}

double AHRS2::getAccBiasY() {
    return m_AccBiasY;
}

double AHRS2::getAccBiasZ() {
    return m_AccBiasZ;
}

// A rejected position leaves the previous rotation in force. Samples waiting in the history are
// stored in the sensor frame and get the new rotation when filtered, but their tilt angles were
// already computed with the old one.
void AHRS2::setInstallationPosition(const Sensors::InstallationPosition& position) {
    if (!hasFiniteAngles(position)) {
        m_Log.warning("AHRS2 ignored an installation position with non-finite angles");
        return;
    }
    m_InstallationPosition = position;
    const Sensors::InstAngles& angles = position.inst_acc_3d().inst_angles();
    setMountingRotation(angles.yaw(), angles.pitch(), angles.roll());
}

void AHRS2::setMountingRotation(double yaw, double pitch, double roll) {
    m_RotationMatrixInstPos = rotationZyx(yaw, pitch, roll);
}

void AHRS2::setStandstill(uint32_t time, bool standstill) {
    // Stored even before initialisation, because the history copies this flag and the filter can
    // only start from a window of such flags.
    m_Standstill = standstill;
    if (!m_Initialized) {
        return;
    }
    if (standstill) {
        // These are the rates that predict() last rotated, thus of the delayed sample and not of
        // the newest; dividing by 1000 gives degrees per second.
        updateGyroBias(time, m_AngularVelocityVehicle(2) / 1000.0, m_AngularVelocityVehicle(1) / 1000.0,
                       m_AngularVelocityVehicle(0) / 1000.0);
    } else {
        m_StandstillRates.clear();
        m_BufferLag = 0;
    }
}

// With calls every 20 ms the span reaches 2000 ms at the 101st entry, which sets m_BufferLag to
// 101. From then on, each time the queue holds 106 entries the five oldest are averaged and
// removed, leaving 101.
void AHRS2::updateGyroBias(uint32_t time, double z, double y, double x) {
    m_StandstillRates.push_back({time, z, y, x});
    if (m_BufferLag == 0) {
        // The newest ~2 s of a standstill are held back: they may still be
        // the vehicle settling, and a standstill's end is only known late.
        if (static_cast<uint32_t>(time - m_StandstillRates.front().m_Time) >= kBiasLagMs) {
            m_BufferLag = static_cast<uint32_t>(m_StandstillRates.size());
        }
        return;
    }
    if (m_StandstillRates.size() < m_BufferLag + kBiasBatch) {
        return;
    }
    double sumX = 0.0;
    double sumY = 0.0;
    double sumZ = 0.0;
    size_t removed = 0;
    // At least kBiasBatch entries are removed, so the divisions below never see a zero count. The
    // values are read before pop_front() ends the life of the referenced entry.
    while (m_StandstillRates.size() > m_BufferLag) {
        const StandstillRate& oldest = m_StandstillRates.front();
        sumX += oldest.m_X;
        sumY += oldest.m_Y;
        sumZ += oldest.m_Z;
        ++removed;
        m_StandstillRates.pop_front();
    }
    arma::mat h(3, 6, arma::fill::zeros);
    h.cols(3, 5) = m_Identity3;
    // At rest the mean rate is the bias itself, so its distance from the current estimate is the
    // bias error: a mean of 0.12 against 0.10 gives 0.02.
    m_InnovationBias = {sumX / removed - m_GyroBiasX, sumY / removed - m_GyroBiasY, sumZ / removed - m_GyroBiasZ};
    update(h, m_InnovationBias, kGyroBias);
}

bool AHRS2::checkPlausibility() {
    bool ok = true;
    for (arma::uword i = 0; i < 6; ++i) {
        const double variance = m_P(i, i);
        // A NaN fails this comparison and is caught by the finite test that follows.
        if (variance < 0.0) {
            m_Log.debug("AHRS2::checkPlausibility(): Negative variance");
            ok = false;
        } else if (!std::isfinite(variance)) {
            m_Log.debug("AHRS2::checkPlausibility(): Non-finite variance");
            ok = false;
        }
    }
    return ok;
}

void AHRS2::logMatrix(const arma::mat& m, const char* name) {
    // Leaves before any text is formatted when nobody would read it.
    if (!m_Log.isDebugEnabled()) {
        return;
    }
    m_Log.debug("AHRS2 %s", name);
    for (arma::uword row = 0; row < m.n_rows; ++row) {
        std::string text;
        for (arma::uword col = 0; col < m.n_cols; ++col) {
            char value[64];
            // A very large number needs more than 64 characters; snprintf cuts it short instead of
            // writing past the buffer.
            std::snprintf(value, sizeof(value), "   %.8f", m(row, col));
            text += value;
        }
        m_Log.debug("AHRS2 %s", text.c_str());
    }
}

}  // namespace ze::funit::positioning
