#pragma once

// EngineTest: the fixture of the dead-reckoning engine's unit tests: a
// six-state engine probe (test/DeadReckoningProbe.h) that counts the saves
// it recommends, the engine's recorded log lines, and the few steps most
// cases begin with. Needs what the probe needs (funit_positioning and its
// private headers).
//
// Threads: test code, one thread.
//
// Example:
//   using ze::test::EngineTest;
//   TEST_F(EngineTest, Something) {
//       startDriving();                      // initialised, heading 90 degrees
//       drive(1000, 3000, 25);               // 10 m/s at 0.04 m per pulse
//       EXPECT_EQ(debugs("Movement status = MOVE"), 0);
//   }

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/Levels.h"
#include "test/DeadReckoningProbe.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"

namespace ze::test {

class EngineTest : public RecordedLogTest {
protected:
    // The engine's log context.
    static inline const std::string kLog = "ze::funit::positioning::DeadReckoningBase";
    // Where startDriving puts the engine.
    static constexpr double kLongitude = 10.0;
    static constexpr double kLatitude = 50.0;

    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Engine = std::make_unique<CalibrationProbe>([this] { ++m_Saves; });
    }

    int count(int level, const std::string& text) const { return m_Recorder->count(kLog, level, text); }
    int debugs(const std::string& text) const { return count(ze::base::log::kLevelDebug, text); }
    int warnings(const std::string& text) const { return count(ze::base::log::kLevelWarn, text); }
    // Texts of this level that begin with prefix.
    std::vector<std::string> texts(int level, const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& r : m_Recorder->textRecordsOf(kLog)) {
            if (r.level == level && r.text.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    Positioning::Calibration defaults() {
        Positioning::Calibration calibration;
        m_Engine->getDefaultCalibration(calibration);
        return calibration;
    }
    // Started initialised at the origin, heading 90 degrees.
    void startDriving(const Positioning::Calibration& calibration, float heading = 90.0f) {
        m_Engine->start(engineState(*m_Engine, calibration, kLongitude, kLatitude, heading), false);
    }
    void startDriving() { startDriving(defaults()); }
    // Odometer samples every 100 ms from `fromMs` with `pulsesPerSample`,
    // each followed by a time update.
    uint32_t drive(uint32_t fromMs, uint32_t untilMs, uint32_t pulsesPerSample) {
        for (uint32_t ms = fromMs; ms <= untilMs; ms += 100) {
            m_Pulses += pulsesPerSample;
            m_Engine->setOdometer(odometerSample(ms, m_Pulses));
            m_Engine->timeUpdate(ms);
        }
        return untilMs + 100;
    }

    std::unique_ptr<CalibrationProbe> m_Engine;
    int m_Saves = 0;
    uint32_t m_Pulses = 0;
};

}  // namespace ze::test
