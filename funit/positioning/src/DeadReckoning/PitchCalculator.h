#pragma once

// PitchCalculator: the road pitch of the vehicle and the bias of the
// accelerometer's longitudinal axis, and from them the two factors the
// engine applies: one for gyroscope yaw increments (the yaw axis tilts with
// the pitch) and one for wheel distances (their horizontal part).
//
// It derives the signed speed, its derivative (the longitudinal
// acceleration) and a five-point smoothing of that from the wheel pulses or
// the external speed; measures the pitch as the difference between what the
// accelerometer's x axis feels and that derivative; filters it with the
// PitchFilter, whose bias state learns from the GNSS road pitch (velocity
// vector, or the altitude change between fixes) while that is usable. It
// owns the attitude filter (AHRS2) and hands it its samples, and gathers
// both filters' outputs in one Positioning.SpatialDeadReckoning.
//
// Frames and units: vehicle frame x forward, y left, z up; pitch positive
// nose down (when the vehicle descends); angles in degrees; accelerations in
// m/s^2; time stamps in milliseconds, differences as unsigned 32-bit
// numbers times 0.001 s. Nothing is estimated until the speed chain has
// produced a longitudinal and a smoothed acceleration (from the tenth speed
// sample on): setAcceleration does nothing before.
//
// Failure paths: a pitch or bias outside [-1000, 1000] or not a number, and
// a negative or non-finite pitch-filter variance, re-initialise the
// calculator (DEBUG "PitchCalculator reset: ..."). A sensor correction
// below 1 and a wheel correction outside (0, 1] (NaN included) become 1
// with a DEBUG line. A non-finite external speed, yaw rate or lateral
// acceleration, a derived speed or acceleration that is not finite (a
// metres-per-pulse factor out of range) and an installation position with
// non-finite mounting angles are ignored with a limited warning; stored
// calibration values that are not finite are ignored value by value. Every
// published number is finite. Nothing throws.
//
// Threads: none; the engine's thread, no lock.
//
// Example (what the engine does):
//   PitchCalculator pitch;
//   pitch.setInstallationPosition(position, true);
//   pitch.setOdometer(odometer, metresPerPulse, updateRateMs, forward);
//   pitch.setAcceleration(acc, yawRateDegPerS, lateral, headingDeg, use3dGyroPitch);
//   pitch.setAngularVelocity(gyro, 0.0, 0.0);
//   pitch.setStandstill(gyro.header().timestamp(), standstill);
//   yawIncrement *= pitch.getSensorCorrection();

#include <cstdint>
#include <deque>

#include <armadillo>

#include "DeadReckoning/AHRS2.h"
#include "DeadReckoning/PitchFilter.h"
#include "basics/NoCopy.h"
#include "common/NonFiniteGuard.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class PitchCalculator : private ze::base::basics::NoCopy {
public:
    PitchCalculator();
    virtual ~PitchCalculator();

    // Adds the default accelerometer mounting pitch of -8 degrees (where the
    // pitch is 0) to the installation position and copies it into the
    // calibration; logs the position before and after every 1000th call.
    virtual void getDefaultCalibration(Positioning::Calibration& calibration);
    // Hand in a fresh calibration: the filters append their covariances.
    virtual void getCalibration(Positioning::Calibration& calibration);
    virtual void setCalibration(const Positioning::SpatialDRCalibration& calibration);
    virtual void setAhrs2Calibration(const Positioning::AHRS2Calibration& calibration);
    virtual void setGps(const Sensors::Gps& gps);
    // metresPerPulse: wheel pre-scale times wheel scale; updateRate: the
    // wheel's nominal interval in ms (0 when unknown), to which measured
    // spans within 20 ms of two intervals are snapped.
    virtual void setOdometer(const Sensors::Odometer& odometer, double metresPerPulse, float updateRate,
                             bool forward);
    // d1 and d2 go to the attitude filter, where they feed nothing.
    virtual void setAngularVelocity(const Sensors::AngularVelocity& gyro, double d1, double d2);
    // yawRate in degrees per second; lateralAcceleration in m/s^2 (speed
    // times yaw rate); heading in degrees; use3dGyroPitch takes the attitude
    // filter's pitch for the corrections once it runs.
    virtual void setAcceleration(const Sensors::Acceleration& acc, float yawRate, double lateralAcceleration,
                                 double heading, bool use3dGyroPitch);
    virtual void setExtSpeed(const Sensors::ExtSpeed& speed);
    // reset: a new installation position (re-initialises first).
    virtual void setInstallationPosition(const Sensors::InstallationPosition& position, bool reset);
    // Forgets every estimate and history; keeps the installation position,
    // the mounting rotation, the lever arm, the corrections and the spatial
    // result.
    virtual void init();
    virtual void resetCalibration();
    virtual const Positioning::SpatialDeadReckoning& getSpatialDeadReckoning();
    virtual void nextSpatialSequence();
    virtual void setSpatialDeadReckoning(const Positioning::SpatialDeadReckoning& spatial);
    // m/s^2 and km/h, as the spatial result holds them.
    virtual float getSpeedAcceleration();
    virtual float getSpeed();
    virtual double getSensorCorrection();
    virtual double getWheelCorrection();
    virtual void setStandstill(uint32_t time, bool standstill);

    // Whether the GNSS pitch of the latest fix teaches the bias.
    bool isGnssPitchValid() const { return m_GnssPitchValid; }

private:
    struct TimedValue {
        uint32_t m_Time;
        double m_Value;
    };
    struct TimedVector {
        uint32_t m_Time;
        double m_X;
        double m_Y;
        double m_Z;
    };

    // Steps 3 to 5 of both speed chains; snapSpan (s) > 0 snaps spans near it.
    void addSignedSpeed(uint32_t time, double speed, double snapSpan);
    void checkPlausibility();
    void updateCorrections(bool use3dGyroPitch);

    ze::base::log::ContextStandard m_Log;
    NonFiniteGuard m_NonFinite;
    Positioning::SpatialDeadReckoning m_Spatial;
    Sensors::InstallationPosition m_InstallationPosition;
    double m_Pitch = 0.0;
    double m_MeasuredPitch = 0.0;
    double m_GnssPitch = 0.0;
    bool m_GnssPitchValid = false;
    uint32_t m_PreviousGnssTime = 0;
    double m_PreviousGnssAltitude = 0.0;
    double m_Bias_Acc_x = 0.0;
    std::deque<TimedVector> m_Accelerations;             // newest first
    std::deque<TimedValue> m_SpeedInputs;                // newest first
    std::deque<TimedValue> m_SignedSpeeds;               // newest first
    std::deque<TimedValue> m_LongitudinalAccelerations;  // newest first
    std::deque<TimedValue> m_SmoothedAccelerations;      // newest first
    PitchFilter m_PitchFilter;
    AHRS2 m_Ahrs2;
    arma::mat m_RotationMatrix;  // accelerometer frame to vehicle frame
    uint32_t m_LogCounter = 0;
    double m_SensorCorrection = 1.0;
    double m_WheelCorrection = 1.0;
    int32_t m_LeverArmX = 0;  // cm
    int32_t m_LeverArmY = 0;  // cm
    bool m_LeverArm = false;
    arma::vec m_State;  // 2x1
    arma::vec m_AccelerationSensor;
    arma::vec m_AccelerationVehicle;
};

}  // namespace ze::funit::positioning
