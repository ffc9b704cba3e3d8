// Cost of the dead-reckoning engine per sensor step and per filter update.
//
// Per step: what the worker feeds it every 100 ms on a simulated drive
// (figure eights with a gyroscope of known scale and bias): two gyroscope
// samples, one odometer sample and a time update; results, when due, are
// timed apart. Per update: the six-state engine's GNSS measurement (a time
// update of the covariance over the motion since the last step, then the
// scalar measurements of the along-track, cross-track and heading offsets,
// and the corrections applied to calibration, heading and position), side
// by side with a plain six-state Kalman filter on fixed-size Eigen matrices
// doing the same work the textbook way (dense F P F' + Q, then per
// measurement K = P H' / (H P H' + r), x += K (z - H x), P := (I - K H) P,
// and the same corrections applied). Build in release and run; prints
// nanoseconds, min and median over the rounds, and the ratio of the filter
// update to the reference within each round.
#include <Eigen/Dense>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/SixStateFilter.h"
#include "geo/Angles.h"
#include "log/LogHelper.h"
#include "test/BenchRounds.h"
#include "test/DeadReckoningProbe.h"
#include "test/LogRecording.h"
#include "test/TrajectorySimulator.h"

using Clock = std::chrono::steady_clock;
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

namespace {

constexpr int kRounds = 9;
constexpr int kUpdates = 200000;
constexpr double kMetresPerPulse = 0.0412;

double nanosSince(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// Motion between two updates, as the intake accumulates it.
struct Motion {
    double m_RawHeading;
    double m_Heading;
    double m_BiasWeight;
    double m_RawWheel;
    double m_Unsigned;
    Vector6 m_Measured;  // y, x and heading offsets in states 5, 4, 3
};

std::vector<Motion> motions() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Motion> out(1024);
    for (Motion& m : out) {
        m.m_RawHeading = 10.0 * u(random);
        m.m_Heading = m.m_RawHeading * 0.98;
        m.m_BiasWeight = -20.0;
        m.m_RawWheel = 10.0 + u(random);
        m.m_Unsigned = m.m_RawWheel * 1.03;
        m.m_Measured = Vector6::Zero();
        m.m_Measured(5) = 2.0 * u(random);
        m.m_Measured(4) = 2.0 * u(random);
        m.m_Measured(3) = 0.05 * u(random);
    }
    return out;
}

// The six-state engine with its state open to the loop; unlike the test
// probe it records nothing, so that the figures are the engine's own.
class BenchEngine : public ze::funit::positioning::DeadReckoningCalibrationA {
public:
    BenchEngine() : DeadReckoningCalibrationA({}) {}
    using DeadReckoningCalibrationA::filter;
    using DeadReckoningCalibrationA::state;
    ze::funit::positioning::MotionState& motion() { return state().m_Motion; }
    ze::funit::positioning::SensorIntake& sensors() { return state().m_Sensors; }
};

// The reference: a textbook filter with its own copies of what the engine
// corrects.
class ReferenceFilter {
public:
    explicit ReferenceFilter(const BenchEngine& engine) {
        for (int i = 0; i < 6; ++i) {
            m_Q(i, i) = engine.filter().m_SystemNoise.at(i, i);
            m_R(i) = engine.filter().m_MeasurementNoise.at(i);
            for (int k = 0; k < 6; ++k) {
                m_P(i, k) = engine.filter().m_Covariance.at(i, k);
            }
        }
        m_Position = engine.getCurrentPosition();
        m_Heading = engine.getHeading();
    }

    void update(const Motion& motion, double noiseFactor) {
        Matrix6 f = Matrix6::Identity();
        const double turn = std::sin(motion.m_Heading * ze::nav::geo::kDegToRad);
        f(3, 0) = motion.m_RawHeading;
        f(3, 1) = motion.m_BiasWeight;
        f(4, 2) = motion.m_RawWheel;
        f(4, 5) = turn;
        f(5, 3) = motion.m_Unsigned;
        f(5, 4) = -turn;
        m_P = f * m_P * f.transpose() + m_Q;
        Vector6 x = Vector6::Zero();
        for (const int state : {4, 5, 3}) {
            Eigen::Matrix<double, 1, 6> h = Eigen::Matrix<double, 1, 6>::Zero();
            h(0, state) = 1.0;
            const double s = (h * m_P * h.transpose())(0, 0) + noiseFactor * m_R(state);
            const Vector6 k = m_P * h.transpose() / s;
            x += k * (motion.m_Measured(state) - x(state));
            m_P = (Matrix6::Identity() - k * h) * m_P;
        }
        m_GyroBias += x(1) * ze::nav::geo::kRadToDeg;
        m_GyroScale += x(0) * ze::nav::geo::kRadToDeg;
        m_WheelScale += x(2);
        m_Heading = ze::nav::geo::normalizeRadians(m_Heading + x(3));
        const double c = std::cos(m_Heading);
        const double sn = std::sin(m_Heading);
        m_Position.moveBy(x(5) * c + x(4) * sn, x(4) * c - x(5) * sn);
    }

    double checksum() const { return m_P.trace() + m_Heading + m_GyroBias + m_Position.m_Latitude; }

private:
    Matrix6 m_P = Matrix6::Zero();
    Matrix6 m_Q = Matrix6::Zero();
    Vector6 m_R = Vector6::Zero();
    double m_GyroBias = 0.0;
    double m_GyroScale = 1.0;
    double m_WheelScale = 1.0;
    double m_Heading = 0.0;
    ze::nav::geo::Wgs84 m_Position;
};

void startEngine(ze::funit::positioning::DeadReckoningBase& engine) {
    Positioning::Calibration calibration;
    engine.getDefaultCalibration(calibration);
    calibration.set_prescale_gyro(-0.001);
    calibration.set_gyro_scale(1.0 / 1.02);
    calibration.set_gyro_bias(-0.4 / 1.02);
    calibration.set_wheel_scale(kMetresPerPulse / 0.04);
    engine.start(ze::test::engineState(engine, calibration, 10.0, 50.0, 30.0f), false);
}

}  // namespace

int main() {
    // Records go to a recorder, the default levels (debug on) as deployed;
    // none is echoed.
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);

    // Per step over an hour of figure eights at 36 km/h.
    ze::test::Trajectory road(10.0, 30.0);
    for (int i = 0; i < 60; ++i) {
        road.segment(30, 0.0, 12.0).segment(30, 0.0, -12.0);
    }
    ze::test::SensorSimulator sim(road);
    sim.startAt(1000).gyroscopeScale(1.02).gyroscopeBias(0.0, 0.0, 0.4);
    struct Step {
        Sensors::AngularVelocity m_Gyro[2];
        Sensors::Odometer m_Odometer;
    };
    std::vector<Step> steps;
    for (uint32_t ms = 1000; ms < 1000 + 3600 * 1000; ms += 100) {
        Step& step = steps.emplace_back();
        step.m_Gyro[0] = sim.angularVelocity(ms - 50);
        step.m_Gyro[1] = sim.angularVelocity(ms);
        step.m_Odometer = sim.odometer(ms, kMetresPerPulse);
    }
    ze::test::BenchRounds stepRounds("engine step (2 gyro, 1 odometer, time update), ns");
    ze::test::BenchRounds resultRounds("engine result (createResult, when due), ns");
    double checksum = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        BenchEngine engine;
        startEngine(engine);
        double resultTime = 0.0;
        int results = 0;
        const Clock::time_point start = Clock::now();
        for (const Step& step : steps) {
            engine.setAngularVelocity(step.m_Gyro[0]);
            engine.setAngularVelocity(step.m_Gyro[1]);
            engine.setOdometer(step.m_Odometer);
            engine.timeUpdate(engine.getTime());
            if (engine.isResultDue()) {
                const Clock::time_point resultStart = Clock::now();
                checksum += engine.createResult().distance();
                resultTime += std::chrono::duration<double, std::nano>(Clock::now() - resultStart).count();
                ++results;
            }
        }
        const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        stepRounds.add((total - resultTime) / static_cast<double>(steps.size()));
        resultRounds.add(resultTime / std::max(results, 1));
        checksum += engine.getMileage();
    }

    // Per filter update, the engine and the reference over the same motions.
    const std::vector<Motion> sequence = motions();
    ze::test::BenchRounds engineRounds("filter update (3 GNSS offsets), engine, ns");
    ze::test::BenchRounds referenceRounds("filter update (3 GNSS offsets), Eigen reference, ns");
    for (int round = 0; round < kRounds; ++round) {
        BenchEngine engine;
        startEngine(engine);
        engine.motion().m_Moving = true;
        engine.sensors().m_AngularVelocitySensorValid = true;
        engine.sensors().m_OdoSensorValid = true;
        engine.sensors().m_OdoPulseValid = true;
        ReferenceFilter reference(engine);
        const auto runEngine = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kUpdates; ++i) {
                const Motion& m = sequence[static_cast<size_t>(i) & 1023];
                engine.motion().m_Accumulators.m_RawHeadingChange = m.m_RawHeading;
                engine.motion().m_Accumulators.m_HeadingChange = m.m_Heading;
                engine.motion().m_Accumulators.m_GyroBiasWeight = m.m_BiasWeight;
                engine.motion().m_Accumulators.m_RawWheelDistance = m.m_RawWheel;
                engine.motion().m_Accumulators.m_UnsignedDistance = m.m_Unsigned;
                engine.measureGnss(m.m_Measured(5), m.m_Measured(4), m.m_Measured(3), 5.0, false);
            }
            engineRounds.add(nanosSince(start, kUpdates));
        };
        const auto runReference = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kUpdates; ++i) {
                reference.update(sequence[static_cast<size_t>(i) & 1023], 5.0);
            }
            referenceRounds.add(nanosSince(start, kUpdates));
        };
        // Each goes first in every other round.
        if (round % 2 == 0) {
            runEngine();
            runReference();
        } else {
            runReference();
            runEngine();
        }
        checksum += engine.getHeading() + reference.checksum();
    }

    std::printf("  %-52s %9s %9s\n", "", "min", "median");
    ze::test::printRow(stepRounds, "");
    ze::test::printRow(resultRounds, "");
    ze::test::printRow(engineRounds, "");
    ze::test::printRow(referenceRounds, "");
    ze::test::printRatio("filter update, engine / reference", engineRounds, referenceRounds, "<= 1.0");
    std::printf("(checksum %g)\n", checksum);
    return 0;
}
