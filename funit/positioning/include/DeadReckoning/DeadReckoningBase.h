#pragma once

// DeadReckoningBase: the dead-reckoning engine without its Kalman filter.
//
// It integrates the gyroscope into the heading sample by sample, turns the
// wheel pulses (or the external speed) into a pulse rate that each time
// update moves the position by along the heading, keeps speed, mileage and
// the movement status, supervises the sensors' timing, measures the
// gyroscope bias at standstill, takes the map matcher's feedback, and
// recommends when its learned state should be saved. GNSS fixes place it
// at first, are rated by named fuzzy values and travel audits, correct
// heading and position through the filter, stand in for a missing speed
// signal or gyroscope, and restart it when it has drifted too far (its
// GNSS steps live in DeadReckoningBaseGnss.cpp, DeadReckoningBaseAppraisal.cpp
// and DeadReckoningBaseRestart.cpp). Its calibration
// (gyroscope scale and bias, wheel scale, pre-scales, installation
// position, filter sigmas) comes from configuration or a stored
// Positioning.DeadReckoningState and goes back into one.
//
// Subclasses supply the filter through four measurement hooks
// (DeadReckoningCalibrationA: the six-state calibration filter;
// SimpleDeadReckoning: none). The base collects the motion since the last
// filter step in five accumulators the filter reads and clears.
//
// Conventions: heading in radians in [0, 2 pi), clockwise from north;
// yaw rotation = z x gyroscope pre-scale x dt degrees, positive clockwise
// (the pre-scale carries the sensor's unit and sign); distance = pulses x
// odometer pre-scale x wheel scale metres. Times are ms of the sensor
// clock, their differences unsigned 32-bit numbers.
//
// Failure paths: every rejected sample is a log line on the context named
// after this class and leaves the state as it was (apart from the
// per-kind time stamps, which move first); sensor values and derived
// rotations that are not finite are rejected like out-of-range ones. A
// stored state without calibration or noise is refused ("Persistency
// wrong"); a stored calibration with a value that is not finite is replaced
// by the defaults. Nothing throws.
//
// Threads: none of its own and no lock: every operation runs on the
// caller's thread under the positioning worker's mutex. The recommendation
// callback is called synchronously with that mutex held.
//
// Example:
//   std::unique_ptr<DeadReckoningBase> engine = createDeadReckoning([&] { saveStates(); });
//   engine->start(storedState, false);
//   engine->setOdometer(odometer);            // every sample, under the mutex
//   engine->setAngularVelocity(gyro);
//   engine->setGps(fix);                      // writes the fix's appraisal
//   engine->timeUpdate(engine->getTime());    // every periodic step
//   if (engine->isResultDue()) { publish(engine->createResult()); }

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
#include "basics/NoCopy.h"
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

class DeadReckoningBase : public IDeadReckoning, private ze::base::basics::NoCopy {
public:
    enum Status { kStatusNo = 0, kStatusInitialized = 1 };

    // The clock serves the C/N0 audit and the warning limiters; the motion
    // runs on the samples' time stamps.
    explicit DeadReckoningBase(PersistencyRecommendationCallback callback,
                               ze::base::os::Clock& clock = ze::base::os::Clock::current());
    ~DeadReckoningBase() override;

    // IDeadReckoning.
    void start(const Positioning::DeadReckoningState& state, bool drOnly) override;
    void timeUpdate(uint32_t time) override;
    uint32_t getTime() const override;
    uint32_t getUpdateInterval() const override;
    // Appraises the fix (writing its gps_appraise, gps_correction and
    // gps_error_circle), initialises or restarts the engine from it,
    // switches the GNSS-only modes and hands its offsets to the filter. A
    // fix whose position, speed or heading is not a finite number in range
    // is discarded with an error line before anything takes it.
    void setGps(Sensors::Gps& sample) override;
    void setOdometer(const Sensors::Odometer& sample) override;
    void setAngularVelocity(const Sensors::AngularVelocity& sample) override;
    void setAcceleration(const Sensors::Acceleration& sample) override;
    void setExtSpeed(const Sensors::ExtSpeed& sample) override;
    void setInstallationPosition(const Sensors::InstallationPosition& position) override;
    bool isResultDue() const override;
    const Positioning::DeadReckoning& createResult() override;

    // Command 1 recommends a save, command 2 resets the calibration.
    virtual void setControl(const Sensors::Control& control);
    virtual bool isInitialized() const;
    virtual const Positioning::SpatialDeadReckoning& getSpatialDeadReckoning();
    virtual void setSpatialDeadReckoning(const Positioning::SpatialDeadReckoning& spatial);
    // Default calibration, status NO, no position, mileage 0.
    virtual void resetCalibration();
    virtual void setDefaultCalibration(const Positioning::Calibration& calibration);
    // Offered with the UID already held (not 0): nothing happens.
    virtual void setCalibration(const Positioning::Calibration& calibration, bool log);
    // The current calibration with the working values; moves the collected
    // measurement records into `out`.
    virtual void getCalibration(Positioning::Calibration& out);
    // The configured calibration when it has a UID, else the built-in one.
    virtual void getDefaultCalibration(Positioning::Calibration& out);
    virtual void setCalibrationNoise(const Positioning::CalibrationNoise& noise);
    virtual void getCalibrationNoise(Positioning::CalibrationNoise& out);
    virtual void getDefaultCalibrationNoise(Positioning::CalibrationNoise& out);
    virtual void setMapFeedback(const MapFeedback& feedback);
    virtual void setMapMatched(const Positioning::MapMatched& matched);
    virtual void resetToDefaults();
    virtual void loadState(const Positioning::DeadReckoningState& state);
    // False when a value the engine computes with is not finite.
    virtual bool isCalibrationValid(const Positioning::Calibration& calibration) const;
    // The working values from the current calibration; clears the
    // accumulators.
    virtual void applyCalibration();
    virtual void initCovariance();

    // Filter hooks. Offsets in metres (y to the right, x forward), heading
    // offsets in radians, reference heading in degrees; the noise factor
    // scales the measurement variance.
    virtual void measureGnss(double offsetY, double offsetX, double headingOffset, double noiseFactor,
                             bool holdCalibration) = 0;
    virtual void measurePositionOffsetY(double offsetY, double referenceHeading, double noiseFactor) = 0;
    virtual void measureHeading(double headingOffset, double noiseFactor) = 0;
    virtual void measureGyroBias(double bias, double noiseFactor) = 0;

    Positioning::DeadReckoningState getState();
    // Position and heading (degrees) of the last initialisation; zero after
    // resetCalibration.
    void getPosition(ze::nav::geo::Wgs84& position, double& heading) const;
    void setGnssUpdateCountdown(int count);
    void setStartMovementOffset(float metres);
    // Metres over which the GNSS appraisal stays relaxed; 1 or less is
    // ignored.
    void setReduceGpsAppraise(double metres);
    void nextSpatialSequence();
    // Raw yaw rates beyond it are discarded; below 1 none is.
    void setYawRateAbsMax(int max) { m_YawRateAbsMax = max; }

    // For the update evaluator.
    const Positioning::Calibration& getCurrentCalibration() const { return m_Calibration; }
    // An offset (metres) and a GNSS heading change (degrees) that a
    // measurement may use: strict while the GNSS appraisal is relaxed.
    bool isPlausibleDeviation(double distance, double headingChange) const;

    // Read-outs for diagnostics and tests.
    int getStatus() const { return m_Status; }
    double getHeading() const { return m_Heading; }
    const ze::nav::geo::Wgs84& getCurrentPosition() const { return m_Position; }
    double getMileage() const { return m_Result.mileage(); }
    bool isMoving() const { return m_Moving; }
    bool isForward() const { return m_Forward; }
    double getPulseRate() const { return m_PulseRate; }
    double getGyroScale() const { return m_GyroScale; }
    double getGyroBias() const { return m_GyroBias; }
    double getWheelScale() const { return m_WheelScaleValue; }
    const MapFeedback& getMapFeedback() const { return m_MapFeedback; }
    double getReduceGpsAppraise() const { return m_ReduceGpsAppraise; }
    double getReduceGpsAppraiseShare() const { return m_ReduceGpsAppraiseShare; }
    int getGnssUpdateCountdown() const { return m_GnssUpdateCountdown; }
    const UpdateEvaluator& getUpdateEvaluator() const { return m_UpdateEvaluator; }

protected:
    // The motion since the last filter step.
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

    // Sets position and heading (degrees) and applies the calibration.
    void initPosition(const Base::Position& position, double heading);
    // Every input's timing supervision: receive flags, pulse validity.
    void checkSensorIntegrity(uint32_t time, const char* sensor, uint32_t tolerance);
    // The map feedback on the GNSS path with the GNSS quality value;
    // true when it made measurements.
    bool applyGnssMapFeedback(double gnssQuality);
    // While GNSS is missing.
    void applyAngularMapFeedback();
    // Takes the link heading of a consistent on-road match.
    void recoverHeadingByMapMatch();
    Positioning::Calibration_KalmanMeasurement& addKalmanRecord(Positioning::KalmanMeasurementType type);
    void recommendPersistency() const;
    // Right and forward offsets (metres) of a position from m_Position in
    // the frame of m_Heading.
    void offsetsFromPosition(const ze::nav::geo::LLA& other, double& lateral, double& longitudinal) const;

    // GNSS intake, appraisal and restart decision, one step each.
    static bool isSetPosition(const ze::nav::geo::LLA& position);
    // Not the default instance, with a header of status 1.
    static bool isValidMatch(const Positioning::MapMatched& matched);
    bool isGpsSampleFinite(const Sensors::Gps& sample) const;
    void appraiseGps(Sensors::Gps& sample, double dt);
    void auditSatellites(Sensors::Gps& sample, double distance, double matchQuality);
    void auditHeadingAndTurn(const Sensors::Gps& sample, double distance);
    void auditVelocity(const Sensors::Gps& sample, double distance);
    void appraiseGnssPitch(const Sensors::Gps& sample, double distance);
    // One epoch of the C/N0, residual or velocity audit.
    void auditEpoch(bool good, double distance, FuzzyValue& distanceValue, FuzzyValue& countValue,
                    FuzzyValue& result, TravelStatistic& statistic, const char* name);
    void auditTurn(bool condition, double distance, double yawRate, FuzzyValue& distanceValue,
                   FuzzyValue& countValue, FuzzyValue& result, TravelStatistic& statistic, const char* name);
    void checkWheelCalibration();
    void checkCn0Threshold();
    // False when the fix lies on the wrong side of the matched road.
    bool passesSideCheck(const Sensors::Gps& sample) const;
    void checkFixTimeout(uint32_t time);
    void takeGnssFix(Sensors::Gps& sample, double dt, bool usable);
    void updateSpeedDiffCount(const Sensors::Gps& sample);
    void decideRestart(const Sensors::Gps& sample, bool usable);
    // A restart that would pull a well-matched vehicle off its road.
    bool isVetoedByMap(double deviation, const ze::nav::geo::LLA& fix) const;
    void switchGpsOnlyModes(const Sensors::Gps& sample);
    void updateGnssPulseRate(uint32_t time, double speed);
    void initialiseFromGnss(const Sensors::Gps& sample);
    void updateFilterFromGnss(const Sensors::Gps& sample, double noiseFactor);
    void countFastFadeIn(const Sensors::Gps& sample);
    void checkFastGNSSFadeIn(const Sensors::Gps& sample);

    // The filter's state indices.
    const unsigned m_GyroScaleIndex = 0;
    const unsigned m_GyroBiasIndex = 1;
    const unsigned m_WheelScaleIndex = 2;
    const unsigned m_HeadingIndex = 3;
    const unsigned m_PositionXIndex = 4;
    const unsigned m_PositionYIndex = 5;

    ze::base::log::ContextStandard m_Log;
    ze::base::log::Context& m_FuzzyLog;
    PersistencyRecommendationCallback m_PersistencyRecommendationCallback;

    Positioning::Calibration m_DefaultCalibration;
    Positioning::Calibration m_Calibration;
    Positioning::CalibrationNoise m_CalibrationNoise;

    Accumulators m_Accumulators;

    int m_Status = kStatusNo;
    bool m_ResetRequested = false;
    bool m_UrgentResetRequested = false;
    bool m_InitPending = false;

    // Working calibration values.
    double m_GyroScale = 1.0;
    double m_GyroBias = 0.0;  // degrees per second
    double m_WheelScaleValue = 1.0;
    double m_HeadingOffset = 0.0;  // of the last GNSS measurement
    double m_PositionOffsetX = 0.0;
    double m_PositionOffsetY = 0.0;
    double m_GyroPreScale = 1.0;
    double m_GyroBiasPreScale = 0.0;
    double m_WheelPreScale = 1.0;

    double m_LastResultHeading = 0.0;  // degrees
    double m_LastResultMileage = 0.0;  // metres
    bool m_ResultDue = false;

    // m_Result's mileage is the running mileage, its heading the heading
    // of the last result.
    Positioning::DeadReckoning m_Result;

    double m_ReduceGpsAppraise = 0.0;  // metres
    double m_ReduceGpsAppraiseShare = 0.0;
    double m_FastRecoveryDistance = 0.0;

    ze::nav::geo::Wgs84 m_Position;  // zero: not set
    ze::nav::geo::Wgs84 m_LastGnssPosition;
    double m_Heading = 0.0;
    ze::nav::geo::Wgs84 m_InitialPosition;  // what getPosition answers
    double m_InitialHeading = 0.0;          // radians

    // GNSS appraisal.
    FuzzyValue m_GpsHeadingStability;
    FuzzyValue m_GpsHeadingStabilityLoose;
    FuzzyValue m_GpsHeadingStabilityMiddle;
    FuzzyValue m_GpsHeadingCoherentStabilityLoose;
    FuzzyValue m_GpsCn0Distance;
    FuzzyValue m_GpsCn0Count;
    FuzzyValue m_GpsCn0;
    FuzzyValue m_GpsResDistance;
    FuzzyValue m_GpsResCount;
    FuzzyValue m_GpsRes;
    FuzzyValue m_GpsVelDistance;
    FuzzyValue m_GpsVelCount;
    FuzzyValue m_GpsVel;
    FuzzyValue m_GnssTrnDistanceLoose;
    FuzzyValue m_GnssTrnDistanceStrict;
    FuzzyValue m_GnssTrnCountLoose;
    FuzzyValue m_GnssTrnCountStrict;
    FuzzyValue m_GnssTrnLoose;
    FuzzyValue m_GnssTrnStrict;
    TravelStatistic m_Cn0Statistic;
    TravelStatistic m_ResidualStatistic;
    TravelStatistic m_VelocityStatistic;
    TravelStatistic m_TurnLooseStatistic;
    TravelStatistic m_TurnStrictStatistic;
    FuzzyValue m_GpsMatchQuality;
    FuzzyValue m_GnssPitch;
    FuzzyValue m_GnssSpeedDiffCount;

    double m_LastGnssHeading = -1.0;  // degrees; below 0: none
    double m_GnssSpeed = 0.0;         // km/h
    RunningMeanF m_SpeedMean{3};      // km/h
    RunningMeanF m_LongitudinalAccelerationMean{3};
    RunningMeanF m_LateralAccelerationMean{3};
    RunningMeanF m_YawRateMean{3};  // degrees per second
    bool m_Moving = true;
    bool m_Forward = true;
    int m_LastReverseSignal = 0;  // +1 or -1 once known
    int m_GearPolarity = 0;
    bool m_GpsOnlyMovement = false;
    bool m_GpsOnlyAngular = false;
    double m_PulseRate = 0.0;  // pulses per second

    // Sensor bookkeeping.
    uint32_t m_LastGnssTime = 0;
    uint32_t m_LastGyroTime = 0;
    uint32_t m_LastOdometerTime = 0;
    uint32_t m_LastExtSpeedTime = 0;
    uint32_t m_LastPulseChangeTime = 0;
    uint32_t m_LastPulses = 0;
    uint32_t m_PulsesAtLastChange = 0;
    bool m_PulseChangeSeen = false;
    bool m_GpsReceiving = false;
    bool m_AngularVelocitySensorValid = false;
    bool m_OdoSensorValid = false;
    bool m_OdoPulseValid = false;
    bool m_ExtSpeedValid = false;
    bool m_OdoEverReceived = false;
    uint32_t m_LostTimeout = 3000;  // ms
    RunningMeanD m_OdometerPeriodMean{10};  // s
    int m_OdometerGapCountdown = 0;
    bool m_ContinuousTimeCheck = true;
    bool m_GapCheck = true;
    uint32_t m_LatestTime = 0;

    double m_GnssWeight = 1.0;
    uint32_t m_LastGnssUpdateTime = 0;

    MapFeedback m_MapFeedback;
    Positioning::MapMatched m_MapMatched;

    UpdateEvaluator m_UpdateEvaluator;
    PitchCalculator m_PitchCalculator;
    MovementDetector m_MovementDetector;
    AuditWheelScale m_AuditWheelScale;
    AuditCN0 m_AuditCN0;
    ValueHistory m_GnssPitchHistory{25.0, -90.0, 90.0};
    GpsCorrection m_GpsCorrection;
    GpsErrCircleCalc m_ErrorCircle;
    AltitudeEstimation m_AltitudeEstimation;

    // Pitch flags of the current calibration.
    bool m_PitchEvaluation = false;
    bool m_Use3dGyroPitch = false;
    bool m_DisableGyroTransformation = false;
    bool m_DisableWheelTransformation = false;

    RunningMeanF m_Cn0Mean{1000};
    ze::base::log::LimitByCount m_Cn0LogLimiter{100};
    std::deque<GyroBiasSample> m_GyroBiasQueue;
    size_t m_GyroBiasTargetSize = 0;
    uint32_t m_GyroBiasUsed = 0;
    bool m_DrOnly = false;
    RunningMeanD m_YawRateAutocorrelation{20};
    bool m_PositionReset = false;
    int m_YawRateAbsMax = 100000;
    ze::base::log::LimitByTime m_SensorIntegrityLimiter;

    int m_FastFadeInCount = 0;
    bool m_FastFadeIn = false;
    // Per engine, so that a second engine in the process starts afresh.
    int m_FadeInSamples = 0;
    int m_FadeInValidSamples = 0;
    // GNSS intake.
    double m_GnssDistance = 0.0;  // metres towards the next gear-polarity vote
    uint32_t m_Last3dFixTime = 0;
    bool m_3dFixSeen = false;
    bool m_FixTimeout = false;
    double m_GnssUpdateDistance = 0.0;  // metres since the last GNSS filter update
    uint32_t m_LastGnssPulseTime = 0;
    uint32_t m_LastGnssPitchTime = 0;
    double m_LastGnssPitchAltitude = 0.0;
    int m_GnssUpdateCountdown = 0;
    double m_MileageAtLastSave = 0.0;  // metres
    double m_HeadingAtLastSave = 0.0;  // degrees
    MapFeedback m_LastHeadingFeedback;
    bool m_HeadingFeedbackApplied = false;
    float m_StartMovementOffset = 0.0f;  // metres
    double m_StartMovementSum = 0.0;
    bool m_StartMovementReverse = false;
    RunningMeanD m_CurvatureMean{3};

    // Between samples and steps.
    uint32_t m_LastTimeUpdate = 0;
    int m_StandstillCount = 0;
    float m_LateralAcceleration = 0.0f;  // m/s^2
    double m_GyroTimeSum = 0.0;          // s
    uint32_t m_LastBiasUpdateTime = 0;

private:
    enum Receiving { kUnchanged, kLost, kReceived };

    // One sensor kind's receive flag after 3 s without a sample (last time
    // 0: never received); lost is the time since its last sample.
    Receiving superviseReceiving(uint32_t time, uint32_t last, bool& receiving, const char* name, const char* first,
                                 uint32_t& lost);
    // The map feedback's lateral offset as a measurement; answers it.
    double measureLateralFeedback();
    void step(uint32_t time, double dt, double pulses);
    // The save rules of a standing step and of a due result.
    bool headingSaveCheck();
    bool mileageSaveCheck();
    void setReverseSignal(int signal, bool forwardWithoutPolarity);
    bool yawRateAutocorrelation(double rawRotation);
    void addGyroBiasSample(uint32_t time, double rotation, double rawRotation);
    bool isSensorOriginAccepted(Sensors::Origin expected, Sensors::Origin origin) const;
    void logMapFeedback(const char* path, double lateral);
    void copyPitchFlags(const Positioning::Calibration& calibration);
};

}  // namespace ze::funit::positioning
