#pragma once

// SixStateFilter: the matrices of the six-state calibration filter of
// DeadReckoningCalibrationA, kept out of its public header so that no user
// of the engine compiles Armadillo. States: gyroscope scale (0), gyroscope
// bias (1), wheel scale (2), heading (3), position along (4) and across (5)
// the direction of travel.
//
// Units, as the transition F fixes them against the heading in radians:
// F(3,0) is the raw heading change in degrees, so state 0 is a scale error
// times pi/180; F(3,1) counts gyroscope samples, so state 1 is the bias's
// rotation per sample in radians; F(4,2) is the wheel distance before
// scaling, so state 2 is a plain scale error; states 4 and 5 are metres.
// The stored covariance keeps these units. Corrections reach the engine's
// calibration converted by the factors below.
//
// Construction allocates the eight matrices (the engine asserts that each
// has its storage). Noise, measurement and covariance start at zero, the
// transition at the identity.
//
// Threads: the engine's; no lock.
//
// Example:
//   SixStateFilter filter;
//   filter.m_Covariance.at(kHeadingIndex, kHeadingIndex) = variance;

#include <armadillo>

#include "geo/Angles.h"

namespace ze::funit::positioning {

// The filter's state indices.
constexpr unsigned kGyroScaleIndex = 0;
constexpr unsigned kGyroBiasIndex = 1;
constexpr unsigned kWheelScaleIndex = 2;
constexpr unsigned kHeadingIndex = 3;
constexpr unsigned kPositionXIndex = 4;
constexpr unsigned kPositionYIndex = 5;

// A correction of state 0 in the unit of the gyroscope scale factor.
constexpr double kGyroScalePerState = ze::nav::geo::kRadToDeg;
// A correction of state 1 as the degrees that the standstill measurement
// gives it (the mean corrected rotation per sample). The gyroscope bias
// takes them as degrees per second: at a sample interval of dt seconds an
// update moves the bias by dt times its estimate, the damping that the
// standstill path needs (its queued samples were corrected with the bias
// of two seconds before, so taking the whole estimate at each of its
// measurements would swing the bias up instead of settling it).
constexpr double kGyroBiasPerState = ze::nav::geo::kRadToDeg;

struct SixStateFilter {
    static constexpr unsigned kStates = 6;

    arma::mat m_SystemNoise = arma::mat(kStates, kStates, arma::fill::zeros);  // diagonal
    arma::mat m_MeasurementNoise = arma::mat(kStates, 1, arma::fill::zeros);
    arma::mat m_Measurement = arma::mat(kStates, 1, arma::fill::zeros);
    arma::mat m_Covariance = arma::mat(kStates, kStates, arma::fill::zeros);
    arma::mat m_Transition = arma::mat(kStates, kStates, arma::fill::eye);
    arma::mat m_TmpSystemNoise = arma::mat(kStates, kStates, arma::fill::zeros);
    arma::mat m_Weighting = arma::mat(kStates, kStates, arma::fill::zeros);  // row L: the gains of state L
    arma::vec m_Correction = arma::vec(kStates, arma::fill::zeros);
};

}  // namespace ze::funit::positioning
