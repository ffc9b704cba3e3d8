#pragma once

// EngineState: everything a dead-reckoning engine holds, grouped by the
// concern that owns it. DeadReckoningBase owns one and hands each step the
// parts it works on; a part is written by the steps of its own concern and
// read by the others:
//
//   EngineCalibration     the default, current and noise calibrations, the
//                         working values and pitch flags taken from them
//                         (calibration, DeadReckoningBase.cpp; the filter
//                         corrects the working values)
//   SensorIntake          per-kind sample times, receive flags, pulse
//                         validity, the odometer's timing checks and the
//                         direction signals (sensor intake and supervision,
//                         DeadReckoningBase.cpp)
//   MotionState           position, heading, pulse rate, movement, the
//                         running means, the motion since the last filter
//                         step, the standstill's gyroscope-bias samples, the
//                         pitch and altitude estimators and the result
//                         (motion integration: gyroscope and time update,
//                         DeadReckoningBase.cpp)
//   GnssIntake            GNSS timing and speed, filter updates and their
//                         weight, fix time-out, GNSS-only modes, fast
//                         fade-in and the GNSS estimators (GNSS intake,
//                         DeadReckoningBaseGnss.cpp)
//   GnssAppraisal         the named fuzzy values and travel audits that rate
//                         every fix (GNSS appraisal,
//                         DeadReckoningBaseAppraisal.cpp)
//   RestartDecision       the restart requests and the speed agreement they
//                         rest on (restart decision,
//                         DeadReckoningBaseRestart.cpp)
//   MapFeedbackAndSaving  the map matcher's feedback and match, the reduced
//                         appraisal, what the save rules compare with, and
//                         the recommendation callback (map feedback and
//                         saving, DeadReckoningBase.cpp)
//
// Private to the engine's sources; tests reach it through the probe of the
// shared test support (test/DeadReckoningProbe.h).
//
// Threads: the engine's; no lock.
//
// Example:
//   EngineState& s = state();               // in a subclass of DeadReckoningBase
//   if (s.m_Motion.m_Moving) { s.m_Calibration.m_GyroBias += correction; }

#include <cstddef>
#include <cstdint>
#include <deque>

#include "DeadReckoning/AltitudeEstimation.h"
#include "DeadReckoning/AuditCN0.h"
#include "DeadReckoning/AuditWheelScale.h"
#include "DeadReckoning/GpsCorrection.h"
#include "DeadReckoning/GpsErrCircleCalc.h"
#include "DeadReckoning/IDeadReckoning.h"
#include "DeadReckoning/MovementDetector.h"
#include "DeadReckoning/PitchCalculator.h"
#include "DeadReckoning/UpdateEvaluator.h"
#include "common/FuzzyValue.h"
#include "common/MapFeedback.h"
#include "common/RunningMean.h"
#include "common/TravelStatistic.h"
#include "common/ValueHistory.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/Clock.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class DeadReckoningBase;

struct EngineCalibration {
    Positioning::Calibration m_Default;  // the configured one
    Positioning::Calibration m_Current;  // collects the measurement records too
    Positioning::CalibrationNoise m_Noise;

    // Working values, from m_Current and corrected by the filter.
    double m_GyroScale = 1.0;
    double m_GyroBias = 0.0;  // degrees per second
    double m_WheelScaleValue = 1.0;
    double m_HeadingOffset = 0.0;  // of the last GNSS measurement
    double m_PositionOffsetX = 0.0;
    double m_PositionOffsetY = 0.0;
    double m_GyroPreScale = 1.0;
    double m_GyroBiasPreScale = 0.0;
    double m_WheelPreScale = 1.0;

    // Pitch flags of the current calibration.
    bool m_PitchEvaluation = false;
    bool m_Use3dGyroPitch = false;
    bool m_DisableGyroTransformation = false;
    bool m_DisableWheelTransformation = false;

    // A new measurement record in m_Current.
    Positioning::Calibration_KalmanMeasurement& addKalmanRecord(Positioning::KalmanMeasurementType type);
    void copyPitchFlags(const Positioning::Calibration& calibration);
};

struct SensorIntake {
    explicit SensorIntake(ze::base::os::Clock& clock);

    // The last sample of each kind, ms; 0: never.
    uint32_t m_LastGnssTime = 0;
    uint32_t m_LastGyroTime = 0;
    uint32_t m_LastOdometerTime = 0;
    uint32_t m_LastExtSpeedTime = 0;
    uint32_t m_LatestTime = 0;  // the latest sensor time

    // Wheel pulses.
    uint32_t m_LastPulseChangeTime = 0;
    uint32_t m_LastPulses = 0;
    uint32_t m_PulsesAtLastChange = 0;
    bool m_PulseChangeSeen = false;

    // Receive flags.
    bool m_GpsReceiving = false;
    bool m_AngularVelocitySensorValid = false;
    bool m_OdoSensorValid = false;
    bool m_OdoPulseValid = false;
    bool m_ExtSpeedValid = false;
    bool m_OdoEverReceived = false;
    uint32_t m_LostTimeout = 3000;  // ms

    // The odometer's timing checks.
    RunningMeanD m_OdometerPeriodMean{10};  // s
    int m_OdometerGapCountdown = 0;
    bool m_ContinuousTimeCheck = true;
    bool m_GapCheck = true;

    // Direction: the last reverse signal (+1 or -1 once known) and the
    // learned gear polarity.
    int m_LastReverseSignal = 0;
    int m_GearPolarity = 0;

    // Raw yaw rates beyond it are discarded; below 1 none is.
    int m_YawRateAbsMax = 100000;
    ze::base::log::LimitByTime m_SensorIntegrityLimiter;
};

struct MotionState {
    // The motion since the last filter step, which the filter reads and
    // clears.
    struct Accumulators {
        double m_UnsignedDistance = 0.0;  // metres
        double m_RawWheelDistance = 0.0;  // metres before the wheel scale
        double m_RawHeadingChange = 0.0;  // degrees before scale and bias
        double m_HeadingChange = 0.0;     // degrees
        double m_GyroBiasWeight = 0.0;    // minus the gyroscope samples
    };
    struct GyroBiasSample {
        uint32_t m_Time;
        double m_Rotation;     // degrees, corrected
        double m_RawRotation;  // degrees
    };

    ze::nav::geo::Wgs84 m_Position;         // zero: not set
    double m_Heading = 0.0;                 // radians
    ze::nav::geo::Wgs84 m_InitialPosition;  // what getPosition answers
    double m_InitialHeading = 0.0;          // radians
    double m_PulseRate = 0.0;               // pulses per second
    bool m_Moving = true;
    bool m_Forward = true;

    RunningMeanF m_SpeedMean{3};  // km/h
    RunningMeanF m_LongitudinalAccelerationMean{3};
    RunningMeanF m_LateralAccelerationMean{3};
    RunningMeanF m_YawRateMean{3};  // degrees per second
    RunningMeanD m_CurvatureMean{3};
    float m_LateralAcceleration = 0.0f;  // m/s^2

    Accumulators m_Accumulators;

    // Between samples and steps.
    uint32_t m_LastTimeUpdate = 0;
    int m_StandstillCount = 0;
    double m_GyroTimeSum = 0.0;          // s
    float m_StartMovementOffset = 0.0f;  // metres
    double m_StartMovementSum = 0.0;
    bool m_StartMovementReverse = false;

    // The standstill's gyroscope-bias measurement.
    std::deque<GyroBiasSample> m_GyroBiasQueue;
    size_t m_GyroBiasTargetSize = 0;
    uint32_t m_GyroBiasUsed = 0;
    uint32_t m_LastBiasUpdateTime = 0;
    RunningMeanD m_YawRateAutocorrelation{20};

    PitchCalculator m_PitchCalculator;
    MovementDetector m_MovementDetector;
    AltitudeEstimation m_AltitudeEstimation;

    // m_Result's mileage is the running mileage, its heading the heading of
    // the last result.
    Positioning::DeadReckoning m_Result;
    double m_LastResultHeading = 0.0;  // degrees
    double m_LastResultMileage = 0.0;  // metres
    bool m_ResultDue = false;
    bool m_PositionReset = false;

    // Right and forward offsets (metres) of a position from m_Position in
    // the frame of m_Heading.
    void offsetsFrom(const ze::nav::geo::LLA& other, double& lateral, double& longitudinal) const;
};

struct GnssAppraisal {
    explicit GnssAppraisal(ze::base::log::Context& fuzzyLog);

    FuzzyValue m_HeadingStability;
    FuzzyValue m_HeadingStabilityLoose;
    FuzzyValue m_HeadingStabilityMiddle;
    FuzzyValue m_HeadingCoherentStabilityLoose;
    FuzzyValue m_Cn0Distance;
    FuzzyValue m_Cn0Count;
    FuzzyValue m_Cn0;
    FuzzyValue m_ResDistance;
    FuzzyValue m_ResCount;
    FuzzyValue m_Res;
    FuzzyValue m_VelDistance;
    FuzzyValue m_VelCount;
    FuzzyValue m_Vel;
    FuzzyValue m_TrnDistanceLoose;
    FuzzyValue m_TrnDistanceStrict;
    FuzzyValue m_TrnCountLoose;
    FuzzyValue m_TrnCountStrict;
    FuzzyValue m_TrnLoose;
    FuzzyValue m_TrnStrict;
    TravelStatistic m_Cn0Statistic;
    TravelStatistic m_ResidualStatistic;
    TravelStatistic m_VelocityStatistic;
    TravelStatistic m_TurnLooseStatistic;
    TravelStatistic m_TurnStrictStatistic;
    FuzzyValue m_MatchQuality;
    FuzzyValue m_Pitch;

    double m_LastGnssHeading = -1.0;  // degrees; below 0: none
    ze::nav::geo::Wgs84 m_LastGnssPosition;
    RunningMeanF m_Cn0Mean{1000};
    ze::base::log::LimitByCount m_Cn0LogLimiter{100};
    ValueHistory m_PitchHistory{25.0, -90.0, 90.0};
    uint32_t m_LastPitchTime = 0;
    double m_LastPitchAltitude = 0.0;

    // The quality of a fix: C/N0, residuals, velocity, loose turn, pitch.
    FuzzyValue quality() const;

    // Every travel statistic, for what counts time or distance for all.
    template <class Visit>
    void forEachStatistic(Visit visit) {
        for (TravelStatistic* statistic : {&m_Cn0Statistic, &m_ResidualStatistic, &m_VelocityStatistic,
                                           &m_TurnLooseStatistic, &m_TurnStrictStatistic}) {
            visit(*statistic);
        }
    }
};

struct GnssIntake {
    GnssIntake(const DeadReckoningBase* engine, ze::base::os::Clock& clock);

    double m_Speed = 0.0;  // km/h, of the last 3D fix
    double m_Weight = 1.0;
    uint32_t m_LastUpdateTime = 0;  // of the last filter update
    double m_UpdateDistance = 0.0;  // metres since the last filter update
    int m_UpdateCountdown = 0;
    double m_GearVoteDistance = 0.0;  // metres towards the next gear-polarity vote
    uint32_t m_Last3dFixTime = 0;
    bool m_3dFixSeen = false;
    bool m_FixTimeout = false;
    uint32_t m_LastPulseTime = 0;

    bool m_GpsOnlyMovement = false;
    bool m_GpsOnlyAngular = false;

    int m_FastFadeInCount = 0;
    bool m_FastFadeIn = false;
    // Per engine, so that a second engine in the process starts afresh.
    int m_FadeInSamples = 0;
    int m_FadeInValidSamples = 0;

    UpdateEvaluator m_UpdateEvaluator;
    AuditWheelScale m_AuditWheelScale;
    AuditCN0 m_AuditCN0;
    GpsCorrection m_LatencyCorrection;
    GpsErrCircleCalc m_ErrorCircle;
};

struct RestartDecision {
    explicit RestartDecision(ze::base::log::Context& fuzzyLog);

    bool m_ResetRequested = false;
    bool m_UrgentResetRequested = false;
    // Initialised from a fix, waiting for one good enough to start from.
    bool m_InitPending = false;
    FuzzyValue m_GnssSpeedDiffCount;
};

struct MapFeedbackAndSaving {
    explicit MapFeedbackAndSaving(PersistencyRecommendationCallback callback);

    MapFeedback m_MapFeedback;
    Positioning::MapMatched m_MapMatched;
    MapFeedback m_LastHeadingFeedback;
    bool m_HeadingFeedbackApplied = false;

    double m_ReduceGpsAppraise = 0.0;  // metres
    double m_ReduceGpsAppraiseShare = 0.0;
    double m_FastRecoveryDistance = 0.0;

    double m_MileageAtLastSave = 0.0;  // metres
    double m_HeadingAtLastSave = 0.0;  // degrees
    PersistencyRecommendationCallback m_PersistencyRecommendationCallback;
};

struct EngineState {
    EngineState(const DeadReckoningBase* engine, PersistencyRecommendationCallback callback,
                ze::base::os::Clock& clock);

    ze::base::log::ContextStandard m_Log;  // named after DeadReckoningBase
    // The process-wide "FuzzyValues" context of every engine's fuzzy values.
    ze::base::log::Context& m_FuzzyLog;

    int m_Status = 0;  // DeadReckoningBase::Status
    bool m_DrOnly = false;

    EngineCalibration m_Calibration;
    SensorIntake m_Sensors;
    MotionState m_Motion;
    GnssAppraisal m_Appraisal;
    GnssIntake m_Gnss;
    RestartDecision m_Restart;
    MapFeedbackAndSaving m_Feedback;
};

// Latitude or longitude not 0.
bool isSetPosition(const ze::nav::geo::LLA& position);
// Samples from any origin are accepted while the calibration names none.
bool isSensorOriginAccepted(Sensors::Origin expected, Sensors::Origin origin);
// Not the default instance, with a header of status 1.
bool isValidMatch(const Positioning::MapMatched& matched);

}  // namespace ze::funit::positioning
