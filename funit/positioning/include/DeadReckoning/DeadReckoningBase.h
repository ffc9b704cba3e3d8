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
// Its state is grouped by concern (calibration, sensor intake and
// supervision, motion integration, GNSS intake, GNSS appraisal, restart
// decision, map feedback and saving) in an EngineState, private to the
// engine's sources (src/DeadReckoning/EngineState.h); subclasses reach it
// through state(). This header declares the messages it names without
// their definitions (DeadReckoning/EngineMessages.h), and Armadillo stays
// inside the filter's sources.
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
#include <memory>

#include "DeadReckoning/EngineMessages.h"
#include "DeadReckoning/IDeadReckoning.h"
#include "basics/NoCopy.h"

namespace ze::base::log {
class Context;
}  // namespace ze::base::log

namespace ze::base::os {
class Clock;
}  // namespace ze::base::os

namespace ze::nav::geo {
class LLA;
class Wgs84;
}  // namespace ze::nav::geo

namespace ze::funit::positioning {

struct EngineCalibration;
struct EngineState;
struct GnssAppraisal;
struct GnssIntake;
struct MapFeedback;
struct MapFeedbackAndSaving;
struct MotionState;
struct RestartDecision;
struct SensorIntake;
class UpdateEvaluator;

class DeadReckoningBase : public IDeadReckoning, private ze::base::basics::NoCopy {
public:
    enum Status { kStatusNo = 0, kStatusInitialized = 1 };

    // The clock serves the C/N0 audit and the warning limiters (the
    // process's clock when none is given); the motion runs on the samples'
    // time stamps.
    explicit DeadReckoningBase(PersistencyRecommendationCallback callback);
    DeadReckoningBase(PersistencyRecommendationCallback callback, ze::base::os::Clock& clock);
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
    void setYawRateAbsMax(int max);

    // For the update evaluator.
    const Positioning::Calibration& getCurrentCalibration() const;
    // An offset (metres) and a GNSS heading change (degrees) that a
    // measurement may use: strict while the GNSS appraisal is relaxed.
    bool isPlausibleDeviation(double distance, double headingChange) const;

    // Read-outs for diagnostics and tests.
    int getStatus() const;
    double getHeading() const;
    const ze::nav::geo::Wgs84& getCurrentPosition() const;
    double getMileage() const;
    bool isMoving() const;
    bool isForward() const;
    double getPulseRate() const;
    double getGyroScale() const;
    double getGyroBias() const;
    double getWheelScale() const;
    const MapFeedback& getMapFeedback() const;
    double getReduceGpsAppraise() const;
    double getReduceGpsAppraiseShare() const;
    int getGnssUpdateCountdown() const;
    const UpdateEvaluator& getUpdateEvaluator() const;

protected:
    // The engine's state, for the filter of a subclass.
    EngineState& state() { return *m_State; }
    const EngineState& state() const { return *m_State; }

    // Steps that the probe of the tests drives one by one.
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
    // A restart that would pull a well-matched vehicle off its road.
    bool isVetoedByMap(double deviation, const ze::nav::geo::LLA& fix) const;
    // On a 3D fix of an initialised engine: whether it has drifted so far
    // from GNSS that it must restart; raises the requests only.
    void decideRestart(const Sensors::Gps& sample, bool usable);

private:
    void recommendPersistency() const;
    // Motion integration.
    void step(uint32_t time, double dt, double pulses);
    void addGyroBiasSample(uint32_t time, double rotation, double rawRotation);
    // Map feedback: the lateral offset as a measurement; answers it.
    double measureLateralFeedback();
    // GNSS intake, appraisal and restart decision, one step each.
    void appraiseGnss(Sensors::Gps& sample, double dt);
    void takeGnssFix(Sensors::Gps& sample, double dt, bool usable);
    void initialiseFromGnss(const Sensors::Gps& sample);
    void updateFilterFromGnss(const Sensors::Gps& sample, double noiseFactor);
    void updateSpeedDiffCount(const Sensors::Gps& sample);

    const std::unique_ptr<EngineState> m_State;
    ze::base::log::Context& m_Log;
    // Its parts, by concern.
    EngineCalibration& m_Calibration;
    SensorIntake& m_Sensors;
    MotionState& m_Motion;
    GnssAppraisal& m_Appraisal;
    GnssIntake& m_Gnss;
    RestartDecision& m_Restart;
    MapFeedbackAndSaving& m_Feedback;
};

}  // namespace ze::funit::positioning
