/*
 * Decides whether the vehicle moves from two independent signs: the scatter of recent
 * accelerometer samples, and a shift or a large value in the yaw rate. Each sign has its own flag
 * and countdown, and isMoving() reports either flag. The caller feeds samples in and calls
 * countDown() at its own pace to let old detections expire. Figures of merit recorded at
 * standstills feed back into the threshold of the yaw rate test. Histories keep the newest entry
 * at index 0.
 */
#include "DeadReckoning/MovementDetector.h"

#include <cmath>

namespace ze::funit::positioning {

namespace {

constexpr double kMilliGToMs2 = 9.80665 / 1000.0;
constexpr size_t kMaxAccelerations = 8;
constexpr size_t kSpreadSamples = 5;
constexpr size_t kMaxYawRates = 23;
// Two runs of ten for the figure of merit, the newest one first.
constexpr size_t kMeritRun = 10;
constexpr size_t kMeritSamples = 22;
constexpr size_t kMaxStandstills = 21;
constexpr size_t kQuietStandstills = 20;
constexpr uint32_t kQuietSpanMs = 59999;
constexpr double kQuietMeanMerit = 0.05;
constexpr int kDetectionCountdown = 3;

}  // namespace

MovementDetector::MovementDetector() : m_Log(typeid(MovementDetector)) {}

MovementDetector::~MovementDetector() = default;

void MovementDetector::addAcceleration(const Sensors::Acceleration& sample, bool moving, double enable) {
    // Cleared on each sample, before the early return, so an acceleration detection lasts only
    // until the next sample unless that one confirms it.
    m_AccelerationMoving = false;
    if (m_Accelerations.size() >= kMaxAccelerations) {
        m_Accelerations.pop_back();
    }
    m_Accelerations.push_front({sample.header().timestamp(), sample.x() * kMilliGToMs2, sample.y() * kMilliGToMs2,
                                sample.z() * kMilliGToMs2});
    // Written as a negation so that a NaN enable also switches the test off. The sample is stored
    // in any case, so the history is ready when the test resumes.
    if (m_Accelerations.size() < kSpreadSamples || moving || !(enable > 0)) {
        return;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    double meanZ = 0.0;
    for (size_t i = 0; i < kSpreadSamples; ++i) {
        meanX += m_Accelerations[i].m_X;
        meanY += m_Accelerations[i].m_Y;
        meanZ += m_Accelerations[i].m_Z;
    }
    meanX /= kSpreadSamples;
    meanY /= kSpreadSamples;
    meanZ /= kSpreadSamples;
    double spread = 0.0;
    for (size_t i = 0; i < kSpreadSamples; ++i) {
        const double dx = m_Accelerations[i].m_X - meanX;
        const double dy = m_Accelerations[i].m_Y - meanY;
        const double dz = m_Accelerations[i].m_Z - meanZ;
        spread += dx * dx + dy * dy + dz * dz;
    }
    // The sum of the three axes' variances over the five newest samples. Subtracting the mean
    // takes out gravity and any constant tilt, so only changes count.
    spread /= kSpreadSamples;
    if (spread > kAccelerationSpread) {
        m_AccelerationMoving = true;
        m_AccelerationCountdown = kDetectionCountdown;
        m_Log.debug("MovementDetector detected acceleration sensor based movement");
    }
}

double MovementDetector::meritThreshold() const {
    if (m_Standstills.size() < kQuietStandstills) {
        return kMeritThreshold;
    }
    // Unsigned, so the span stays right when the millisecond clock wraps. Twenty standstills
    // spread over a minute or more say too little about the present noise.
    const uint32_t span = m_Standstills.front().m_Time - m_Standstills[kQuietStandstills - 1].m_Time;
    if (span > kQuietSpanMs) {
        return kMeritThreshold;
    }
    double mean = 0.0;
    for (size_t i = 0; i < kQuietStandstills; ++i) {
        mean += m_Standstills[i].m_FigureOfMerit;
    }
    mean /= kQuietStandstills;
    return mean < kQuietMeanMerit ? kQuietMeritThreshold : kMeritThreshold;
}

void MovementDetector::addYawRate(double yawRate, uint32_t time, uint32_t /*receiveTime*/, bool moving,
                                  double enable) {
    // Unsigned: a time before the last detection is as stale as one long after.
    if (static_cast<uint32_t>(time - m_LastGyroDetection) > kGyroHoldMs) {
        m_GyroMoving = false;
    }
    if (enable > 0) {
        if (m_YawRates.size() >= kMaxYawRates) {
            m_YawRates.pop_back();
        }
        m_YawRates.push_front({time, yawRate});
        // While moving, this return also skips the single-rate test below, and the last figure of
        // merit stays as it was.
        if (m_YawRates.size() < kMeritSamples || moving) {
            return;
        }
        double recent = 0.0;
        double earlier = 0.0;
        for (size_t i = 0; i < kMeritRun; ++i) {
            recent += m_YawRates[i].m_Rate;
            earlier += m_YawRates[kMeritRun + i].m_Rate;
        }
        // Difference of the means of two adjacent runs of ten: earlier rates around 0.3 and recent
        // ones around 0.1 give 0.2. A constant gyroscope offset cancels out.
        const double merit = std::fabs(earlier / kMeritRun - recent / kMeritRun);
        const double threshold = meritThreshold();
        if (merit > threshold) {
            m_GyroMoving = true;
            m_GyroCountdown = kDetectionCountdown;
            m_LastGyroDetection = time;
            m_Log.debug("Gyro movement detected (t = %d): FOM = %.2f > %.2f (wait %d s)", static_cast<int>(time),
                        merit, threshold, kDetectionCountdown);
        }
        // Kept even without a detection: addStandstill() files it, and meritThreshold() averages
        // the filed values.
        m_LastFigureOfMerit = merit;
    } else if (moving) {
        return;
    }
    if (!m_GyroMoving && std::fabs(yawRate) > kYawRateThreshold) {
        m_GyroMoving = true;
        m_LastGyroDetection = time;
        // Raises the countdown to at least 1 but never shortens a longer one left by the merit
        // test.
        if (m_GyroCountdown < 1) {
            m_GyroCountdown = 1;
        }
        m_Log.debug("Gyro movement detected (t = %d): yawrate = %.2f > %.2f (wait %d s)", static_cast<int>(time),
                    yawRate, kYawRateThreshold, m_GyroCountdown);
    }
}

// The flag falls on the call that finds its countdown at 0: after a countdown of 3, three calls
// count down and the fourth clears it.
void MovementDetector::countDown() {
    if (m_AccelerationCountdown < 1) {
        m_AccelerationMoving = false;
    } else {
        --m_AccelerationCountdown;
    }
    if (m_GyroCountdown < 1) {
        m_GyroMoving = false;
    } else {
        --m_GyroCountdown;
    }
}

// Drops the accelerations only; yaw rates, standstills, flags and countdowns carry on.
void MovementDetector::init() {
    m_Log.debug("MovementDetector::init()");
    m_Accelerations.clear();
}

bool MovementDetector::isMoving() {
    return m_AccelerationMoving || m_GyroMoving;
}

void MovementDetector::addStandstill(uint32_t time) {
    if (m_Standstills.size() >= kMaxStandstills) {
        m_Standstills.pop_back();
    }
    m_Standstills.push_front({time, m_LastFigureOfMerit});
}

}  // namespace ze::funit::positioning
