#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "DeadReckoning/KalmanMath.h"

using ze::funit::positioning::Coupling;
using ze::funit::positioning::measureState;
using ze::funit::positioning::predictCovariance;

namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

arma::mat toArma(const Matrix6& m) {
    arma::mat a(6, 6);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            a.at(i, j) = m(i, j);
        }
    }
    return a;
}

void expectNear(const arma::mat& actual, const Matrix6& expected, double relative) {
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(actual.at(i, j), expected(i, j), relative * std::max(1.0, std::fabs(expected(i, j))))
                << "(" << i << ", " << j << ")";
        }
    }
}

Matrix6 randomCovariance(std::mt19937& random) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix6 a;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            a(i, j) = u(random);
        }
    }
    return a * a.transpose() + Matrix6::Identity() * 0.1;
}

}  // namespace

// F P F' + Q, for a dense transition and for a dead-reckoning one (the
// identity with a few couplings).
TEST(KalmanMath, PredictionIsTheTripleProduct) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int round = 0; round < 20; ++round) {
        const Matrix6 p = randomCovariance(random);
        Matrix6 dense;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                dense(i, j) = u(random);
            }
        }
        Matrix6 sparse = Matrix6::Identity();
        sparse(3, 0) = u(random) * 100.0;
        sparse(3, 1) = -u(random) * 50.0;
        sparse(4, 2) = u(random) * 300.0;
        sparse(4, 5) = u(random);
        sparse(5, 3) = u(random) * 300.0;
        sparse(5, 4) = -sparse(4, 5);
        const Matrix6 q = Vector6::Random().cwiseAbs().asDiagonal();
        for (const Matrix6& f : {dense, sparse}) {
            arma::mat covariance = toArma(p);
            arma::mat scratch(6, 6);
            predictCovariance(covariance, toArma(f), toArma(q), scratch);
            expectNear(covariance, f * p * f.transpose() + q, 1e-13);
        }
    }
}

// The same product for a transition given as couplings to the identity: a
// dead-reckoning one (heading on gyroscope scale and bias, along-track on
// wheel scale and across-track, across-track on heading and along-track),
// and one with an entry on the diagonal and two at one place, which add up.
TEST(KalmanMath, CoupledPredictionIsTheTripleProduct) {
    std::mt19937 random(13);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int round = 0; round < 20; ++round) {
        const Matrix6 p = randomCovariance(random);
        const Matrix6 q = Vector6::Random().cwiseAbs().asDiagonal();
        const double turn = u(random);
        const std::vector<std::vector<Coupling>> transitions = {
            {{3, 0, u(random) * 100.0},
             {3, 1, -u(random) * 50.0},
             {4, 2, u(random) * 300.0},
             {4, 5, turn},
             {5, 3, u(random) * 300.0},
             {5, 4, -turn}},
            {{2, 2, u(random)}, {0, 5, u(random)}, {0, 5, u(random)}, {5, 0, u(random)}},
        };
        for (const std::vector<Coupling>& couplings : transitions) {
            Matrix6 f = Matrix6::Identity();
            for (const Coupling& c : couplings) {
                f(static_cast<int>(c.m_Row), static_cast<int>(c.m_Column)) += c.m_Value;
            }
            arma::mat covariance = toArma(p);
            predictCovariance(covariance, couplings.data(), couplings.size(), toArma(q));
            expectNear(covariance, f * p * f.transpose() + q, 1e-13);
        }
    }
}

// One scalar measurement of each state in turn: the textbook gain
// K = P H' / (H P H' + r) with H the unit row of the state, the correction
// K z summed over the measurements, and P := (I - K H) P.
TEST(KalmanMath, ScalarMeasurementIsTheTextbookUpdate) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int round = 0; round < 10; ++round) {
        Matrix6 p = randomCovariance(random);
        arma::mat covariance = toArma(p);
        arma::mat gains(6, 6, arma::fill::zeros);
        arma::vec correction(6, arma::fill::zeros);
        Vector6 c = Vector6::Zero();
        for (int state = 0; state < 6; ++state) {
            const double r = std::fabs(u(random));
            const double z = u(random);
            Eigen::Matrix<double, 1, 6> h = Eigen::Matrix<double, 1, 6>::Zero();
            h(0, state) = 1.0;
            const double s = (h * p * h.transpose())(0, 0) + r;
            const Vector6 k = p * h.transpose() / s;
            c += k * z;
            p = (Matrix6::Identity() - k * h) * p;

            measureState(covariance, state, covariance.at(state, state) + r, z, gains, correction);
            for (int j = 0; j < 6; ++j) {
                EXPECT_NEAR(gains.at(state, j), k(j), 1e-13 * std::max(1.0, std::fabs(k(j))));
            }
        }
        expectNear(covariance, p, 1e-12);
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(correction.at(j), c(j), 1e-12 * std::max(1.0, std::fabs(c(j))));
        }
    }
}

// An innovation variance of exactly 0 gives no gain: nothing changes.
TEST(KalmanMath, ZeroInnovationVarianceChangesNothing) {
    arma::mat covariance(6, 6, arma::fill::zeros);
    covariance.at(1, 3) = 2.0;
    covariance.at(3, 1) = 2.0;
    const arma::mat before = covariance;
    arma::mat gains(6, 6, arma::fill::zeros);
    arma::vec correction(6, arma::fill::zeros);
    measureState(covariance, 1, 0.0, 5.0, gains, correction);
    EXPECT_TRUE(arma::approx_equal(covariance, before, "absdiff", 0.0));
    EXPECT_EQ(arma::accu(arma::abs(gains)), 0.0);
    EXPECT_EQ(arma::accu(arma::abs(correction)), 0.0);
}
