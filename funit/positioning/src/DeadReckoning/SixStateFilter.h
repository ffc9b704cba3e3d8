#pragma once

// SixStateFilter: the matrices of the six-state calibration filter of
// DeadReckoningCalibrationA, kept out of its public header so that no user
// of the engine compiles Armadillo. States: gyroscope scale (0), gyroscope
// bias (1), wheel scale (2), heading (3), position along (4) and across (5)
// the direction of travel.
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

namespace ze::funit::positioning {

// The filter's state indices.
constexpr unsigned kGyroScaleIndex = 0;
constexpr unsigned kGyroBiasIndex = 1;
constexpr unsigned kWheelScaleIndex = 2;
constexpr unsigned kHeadingIndex = 3;
constexpr unsigned kPositionXIndex = 4;
constexpr unsigned kPositionYIndex = 5;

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
