#pragma once

// MovementDetector: tells the dead reckoning that the vehicle moves although
// its wheel and speed signals say it stands (a ferry, a lifting platform, a
// dead odometer). While the engine believes it stands it watches the spread
// of the last five acceleration vectors and the yaw rate: a change of the
// mean yaw rate between the last two runs of ten samples (the figure of
// merit; the bar is 0.3 deg/s, or 0.1 when the recent standstill samples
// show a quiet gyroscope) or a yaw rate above 6 deg/s. A detection holds for
// the next few GNSS fixes (countDown once per accepted fix); the yaw-rate
// detection also ends when a gyroscope sample arrives more than 3 s later.
//
// The tests run only while the enable value is above 0; while the engine's
// own moving flag is set nothing is detected, though samples still queue.
// Detections are logged at DEBUG. No lock: the engine's thread.
//
// Example:
//   MovementDetector detector;
//   detector.addAcceleration(sample, engineMoving, confidenceLimit);
//   detector.addYawRate(yawRateDegPerS, sampleMs, sampleMs, engineMoving, confidenceLimit);
//   if (!detector.isMoving()) { ...standstill bias measurement...; detector.addStandstill(sampleMs); }
//   detector.countDown();   // per accepted GNSS fix

#include <cstdint>
#include <deque>

#include "basics/NoCopy.h"
#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class MovementDetector : private ze::base::basics::NoCopy {
public:
    MovementDetector();
    virtual ~MovementDetector();

    // x, y and z in milli-g.
    virtual void addAcceleration(const Sensors::Acceleration& sample, bool moving, double enable);
    // Degrees per second at `time` (ms); `receiveTime` is not read.
    virtual void addYawRate(double yawRate, uint32_t time, uint32_t receiveTime, bool moving, double enable);
    virtual void countDown();
    // Forgets the acceleration samples; the rest stays.
    virtual void init();
    virtual bool isMoving();
    // A standstill measurement at `time` (ms), with the last figure of merit.
    virtual void addStandstill(uint32_t time);

    // The thresholds the tests use, for the engine and for tests.
    static constexpr double kAccelerationSpread = 1.0;  // (m/s^2)^2
    static constexpr double kMeritThreshold = 0.3;      // deg/s
    static constexpr double kQuietMeritThreshold = 0.1;
    static constexpr double kYawRateThreshold = 6.0;    // deg/s
    static constexpr uint32_t kGyroHoldMs = 3000;

    double getLastFigureOfMerit() const { return m_LastFigureOfMerit; }

private:
    struct Acceleration {
        uint32_t m_Timestamp;
        double m_X;
        double m_Y;
        double m_Z;
    };
    struct YawRate {
        uint32_t m_Time;
        double m_Rate;
    };
    struct Standstill {
        uint32_t m_Time;
        double m_FigureOfMerit;
    };

    double meritThreshold() const;

    ze::base::log::ContextStandard m_Log;
    std::deque<Acceleration> m_Accelerations;  // newest first
    std::deque<YawRate> m_YawRates;            // newest first
    std::deque<Standstill> m_Standstills;      // newest first
    bool m_AccelerationMoving = false;
    bool m_GyroMoving = false;
    int m_AccelerationCountdown = 0;
    int m_GyroCountdown = 0;
    double m_LastFigureOfMerit = 0.0;
    uint32_t m_LastGyroDetection = 0;
};

}  // namespace ze::funit::positioning
