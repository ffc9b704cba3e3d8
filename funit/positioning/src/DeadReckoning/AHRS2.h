#pragma once

// AHRS2: the attitude and heading filter. It estimates the vehicle's yaw,
// pitch and roll and the biases of the three gyroscope axes and of the
// accelerometer from the three-axis gyroscope and accelerometer, helped by
// the engine's heading and the speed derivative that the pitch calculator
// hands in with every accelerometer sample.
//
// An error-state Kalman filter around the attitude quaternion: six states,
// the vector part of a small attitude-error quaternion and the errors of the
// three gyroscope biases (degrees per second). A gyroscope sample is not
// filtered when it arrives: the filter keeps the latest 22 samples, each
// with the accelerometer sample, heading and standstill verdict of its
// moment, and predicts and corrects the one 20 samples behind the newest, so
// that it can judge that sample by the 17 that followed (standstill, dynamic
// driving). From the corrected attitude of that old sample it integrates the
// 20 newer gyroscope samples forward: the current attitude (getYaw, getPitch,
// getRoll). The filter starts (isInitialized) after a window of 18
// consecutive standstill samples; until then the current attitude is 0. At
// standstill it also corrects the gyroscope biases from the mean rates, and
// when a standstill ends it blends the standstill's mean lateral and
// vertical accelerations into the accelerometer biases. The accelerometer's
// x bias is the pitch filter's, handed in.
//
// Frames and units: vehicle frame x forward, y left, z up; pitch positive
// nose down; angles in degrees at every operation; gyroscope samples in
// milli-degrees per second, accelerometer samples in milli-g, both rotated
// into the vehicle frame by the accelerometer's mounting angles of the
// installation position. Time stamps are milliseconds; their differences
// are unsigned 32-bit numbers, so a time stamp that goes backwards is a long
// gap (a gyroscope gap above 1 s is not predicted).
//
// Failure paths: after every correction a negative or non-finite variance,
// or a non-finite attitude, resets the filter (DEBUG lines "AHRS2 reset..."
// and "AHRS2::checkPlausibility(): ..."); a correction that is not finite is
// then dropped rather than applied to the reset attitude. A correction whose
// innovation covariance cannot be inverted (singular, or not finite) is
// skipped with a DEBUG line, state and covariance unchanged, and the check
// above follows. An accelerometer call with a non-finite speed derivative,
// x bias or lateral acceleration, and an installation position with a
// non-finite mounting angle, are ignored with a limited warning; so is a
// non-finite stored value in setCalibration (value by value). Nothing throws.
//
// Threads: none; the owner's thread, no lock.
//
// Example (what the pitch calculator does):
//   AHRS2 ahrs;
//   ahrs.setInstallationPosition(position);
//   ahrs.setAcceleration(acc, headingDeg, derivativeMs, derivative, yawRateDegPerS, accBiasX, lateral);
//   ahrs.setAngularVelocity(gyro, 0.0, 0.0);
//   ahrs.setStandstill(gyro.header().timestamp(), standstill);
//   if (ahrs.isInitialized()) { pitch = ahrs.getPitch(); }

#include <cstdint>
#include <deque>

#include <armadillo>

#include "DeadReckoning/Quaternion.h"
#include "basics/NoCopy.h"
#include "common/NonFiniteGuard.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class AHRS2 : private ze::base::basics::NoCopy {
public:
    // What the filter keeps of a gyroscope sample (milli-degrees per second)
    // and of an accelerometer sample (milli-g), sensor frame.
    struct Sample {
        uint32_t m_Time = 0;
        double m_X = 0.0;
        double m_Y = 0.0;
        double m_Z = 0.0;
    };
    // Modes of update(): an attitude correction leaves the gyroscope biases
    // alone, a gyroscope-bias correction applies all six states.
    static constexpr unsigned kAttitude = 1;
    static constexpr unsigned kGyroBias = 2;
    // Samples held and the delay of the filtered one.
    static constexpr size_t kHistorySize = 22;
    static constexpr size_t kDelay = 20;

    AHRS2();
    virtual ~AHRS2();

    virtual void reset();
    // Writes ahrs2_calibration (created when absent); the covariance is
    // appended, so hand in a fresh calibration.
    virtual void getCalibration(Positioning::Calibration& calibration);
    // Restores angles, biases, count and (from exactly 36 entries) the
    // covariance; the filter stays uninitialised until a standstill window.
    virtual void setCalibration(const Positioning::AHRS2Calibration& calibration);
    virtual bool isInitialized();
    // Neither has any effect.
    virtual void setGps(const Sensors::Gps& gps);
    virtual void setOdometer(const Sensors::Odometer& odometer);
    // d1 and d2 travel with the sample and feed nothing.
    virtual void setAngularVelocity(const Sensors::AngularVelocity& gyro, double d1, double d2);

protected:
    virtual void predict(const Sample& gyro);
    // p turned on by the bias-corrected rate of `gyro` for dt seconds; the
    // identity while the filter is not initialised. Neither q nor P changes.
    virtual Quaternion propagate(const Quaternion& p, const Sample& gyro, double dt);

public:
    // heading: the engine's, degrees from north; the newest speed
    // derivative (its time, m/s^2); yaw rate in degrees per second; the
    // pitch filter's accelerometer x bias and the lateral acceleration, m/s^2.
    virtual void setAcceleration(const Sensors::Acceleration& acc, double heading, uint32_t speedDerivativeTime,
                                 double speedDerivative, double yawRate, double accBiasX,
                                 double lateralAcceleration);

protected:
    virtual void updateAcceleration(const Sample& acc, double yawFromHeading, double accPitch, double accRoll,
                                    double heading, double speedDerivative, double yawRate, bool allStandstill,
                                    bool dynamic, double d1, double d2);
    virtual void update(const arma::mat& h, const arma::vec& innovation, unsigned mode);

public:
    // The current attitude (after the forward integration), degrees.
    virtual double getYaw();
    virtual double getPitch();
    virtual double getRoll();
    // The filtered (delayed) sample's pitch.
    virtual double getFilterPitch();
    // The tilt angles of the sample the filter last corrected with.
    virtual double getAccelerationPitch();
    virtual double getAccelerationRoll();
    // Degrees per second, vehicle frame.
    virtual double getGyroBiasX();
    virtual double getGyroBiasY();
    virtual double getGyroBiasZ();
    // m/s^2, vehicle frame.
    virtual double getAccBiasX();
    virtual double getAccBiasY();
    virtual double getAccBiasZ();
    virtual void setInstallationPosition(const Sensors::InstallationPosition& position);

protected:
    virtual void setMountingRotation(double yaw, double pitch, double roll);

public:
    // The engine's standstill verdict at `time` (ms).
    virtual void setStandstill(uint32_t time, bool standstill);

protected:
    // Vehicle-frame rates in degrees per second.
    virtual void updateGyroBias(uint32_t time, double z, double y, double x);
    virtual bool checkPlausibility();
    virtual void logMatrix(const arma::mat& m, const char* name);

private:
    struct HistoryEntry {
        uint32_t m_Time;
        Sample m_Gyro;
        Sample m_Acceleration;
        double m_Heading;
        uint32_t m_SpeedDerivativeTime;
        double m_SpeedDerivative;
        double m_YawRate;
        bool m_Standstill;
        double m_YawFromHeading;
        double m_AccPitch;
        double m_AccRoll;
    };
    struct StandstillRate {
        uint32_t m_Time;
        double m_Z;
        double m_Y;
        double m_X;
    };

    void resetMatrices();
    void takeAttitude();

    ze::base::log::ContextStandard m_Log;
    NonFiniteGuard m_NonFinite;
    Sensors::InstallationPosition m_InstallationPosition;
    arma::mat m_RotationMatrixInstPos;
    double m_FilterYaw = 0.0;
    double m_Pitch = 0.0;
    double m_FilterRoll = 0.0;
    double m_Yaw = 0.0;
    double m_CurrentPitch = 0.0;
    double m_Roll = 0.0;
    uint32_t m_PreviousGyroTime = 0;
    Quaternion m_Q;
    double m_GyroBiasX = 0.0;
    double m_GyroBiasY = 0.0;
    double m_GyroBiasZ = 0.0;
    double m_AccBiasX = 0.0;
    double m_AccBiasY = 0.0;
    double m_AccBiasZ = 0.0;
    uint32_t m_BiasSampleCount = 0;
    bool m_Initialized = false;
    bool m_AccelerationSeen = false;
    bool m_Standstill = false;
    arma::vec m_AngularVelocitySensor;
    arma::vec m_AngularVelocityVehicle;
    std::deque<StandstillRate> m_StandstillRates;
    uint32_t m_BufferLag = 0;
    Sample m_Acceleration;
    double m_Heading = 0.0;
    double m_YawFromHeading = 0.0;
    double m_AccPitch = 0.0;
    double m_AccRoll = 0.0;
    uint32_t m_SpeedDerivativeTime = 0;
    double m_SpeedDerivative = 0.0;
    double m_YawRate = 0.0;
    double m_ProcessedAccPitch = 0.0;
    double m_ProcessedAccRoll = 0.0;
    std::deque<HistoryEntry> m_History;  // newest first
    // Running means of the vehicle-frame acceleration (z less gravity) over
    // the current standstill. Per filter, so that two engines in a process
    // never mix their standstills; reset() leaves them.
    double m_StandstillMeanX = 0.0;
    double m_StandstillMeanY = 0.0;
    double m_StandstillMeanZ = 0.0;
    uint32_t m_StandstillMeanCount = 0;

    // The filter matrices.
    arma::vec m_State;                            // 6x1
    arma::mat m_System;                           // 6x6
    arma::mat m_StateTransition;                  // 6x6
    arma::mat m_P;                                // 6x6
    arma::mat m_SystemNoiseDiag;                  // 6x6
    arma::mat m_SystemNoise;                      // 6x6
    arma::mat m_MeasurementNoise;                 // 6x6, (3,3) used
    arma::mat m_Identity;                         // 6x6
    arma::mat m_Identity3;                        // 3x3
    arma::vec m_GravityVector;                    // 3x1
    arma::mat m_MeasurementMatrixAcceleration;    // 3x6
    arma::vec m_AccelerationVehicle;              // 3x1
    arma::vec m_Innovation;                       // 3x1
    arma::vec m_InnovationBias;                   // 3x1
    arma::mat m_Inverse;                          // 3x3
    arma::mat m_SkewMatrix;                       // 3x3
    arma::vec m_StateA;                           // 6x1
    arma::vec m_WVehicle;                         // 3x1
    arma::vec m_W1;                               // 3x1
    arma::vec m_W2;                               // 3x1
    arma::mat m_W2Skew;                           // 3x3
};

}  // namespace ze::funit::positioning
