// The positioning worker's sensor inputs: what each of the sensor service's
// kinds and the host's samples do, the timestamp test that asks for a
// result after a gap, and the one-shot setting of the system clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "log/Levels.h"
#include "test/GnssFix.h"
#include "test/LogRecording.h"
#include "test/SensorSamples.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::PositioningWorker;
using ze::test::WorkerHarness;

namespace {

const std::string kLog = "ze::funit::positioning::PositioningWorker";

template <class Sample>
Sample stamped(uint32_t ms) {
    Sample sample;
    sample.mutable_header()->set_timestamp(ms);
    sample.mutable_header()->set_status(Base::STATUS_VALID);
    return sample;
}

// One sensor operation with a sample at a time, and the field its sample is
// kept in.
struct Kind {
    std::string m_Field;
    std::function<void(PositioningWorker&, uint32_t ms)> m_Send;
    // Whether the timestamp test runs.
    bool m_Stamped;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> s_Kinds = {
        {"gps", [](PositioningWorker& w, uint32_t ms) { w.setGps(ze::test::GnssFix(ms)); }, true},
        {"odometer", [](PositioningWorker& w, uint32_t ms) { w.setOdometer(ze::test::odometerSample(ms, 0)); }, true},
        {"angular_velocity",
         [](PositioningWorker& w, uint32_t ms) { w.setAngularVelocity(ze::test::angularVelocitySample(ms, 0, 0, 0)); },
         true},
        {"acceleration",
         [](PositioningWorker& w, uint32_t ms) { w.setAcceleration(ze::test::accelerationSample(ms, 0, 0, 1000)); },
         true},
        {"barometer", [](PositioningWorker& w, uint32_t ms) { w.setBarometer(stamped<Sensors::Barometer>(ms)); }, true},
        {"temperatur", [](PositioningWorker& w, uint32_t ms) { w.setTemperatur(stamped<Sensors::Temperatur>(ms)); },
         true},
        {"magnetic_field",
         [](PositioningWorker& w, uint32_t ms) { w.setMagneticField(stamped<Sensors::MagneticField>(ms)); }, true},
        {"can", [](PositioningWorker& w, uint32_t ms) { w.setCan(stamped<Sensors::Can>(ms)); }, false},
        {"installation_position",
         [](PositioningWorker& w, uint32_t ms) {
             w.setInstallationPosition(stamped<Sensors::InstallationPosition>(ms));
         },
         false},
        {"ext_speed", [](PositioningWorker& w, uint32_t ms) { w.setExtSpeed(ze::test::extSpeedSample(ms, 0.0f)); },
         false},
        {"control", [](PositioningWorker& w, uint32_t) { w.setControl(Sensors::Control()); }, false},
        {"ublox_adr_info", [](PositioningWorker& w, uint32_t) { w.setUBloxADRInfo(Sensors::UBloxADRInfo()); }, false},
        {"clamps", [](PositioningWorker& w, uint32_t ms) { w.setClamps(stamped<Sensors::Clamps>(ms)); }, false},
        {"seats", [](PositioningWorker& w, uint32_t ms) { w.setSeats(stamped<Sensors::Seats>(ms)); }, false},
        {"lights", [](PositioningWorker& w, uint32_t ms) { w.setLights(stamped<Sensors::Lights>(ms)); }, false},
        {"wipers", [](PositioningWorker& w, uint32_t ms) { w.setWipers(stamped<Sensors::Wipers>(ms)); }, false},
        {"fuel", [](PositioningWorker& w, uint32_t ms) { w.setFuel(stamped<Sensors::Fuel>(ms)); }, false},
        {"steering", [](PositioningWorker& w, uint32_t ms) { w.setSteering(stamped<Sensors::Steering>(ms)); }, false},
        {"environment", [](PositioningWorker& w, uint32_t ms) { w.setEnvironment(stamped<Sensors::Environment>(ms)); },
         false},
    };
    return s_Kinds;
}

// The one field a sample element holds.
std::string fieldOf(const Positioning::SensorData& data) {
    // Lite messages have no reflection.
    static const std::vector<std::pair<std::string, std::function<bool(const Positioning::SensorData&)>>> s_Has = {
        {"gps", [](const auto& d) { return d.has_gps(); }},
        {"odometer", [](const auto& d) { return d.has_odometer(); }},
        {"angular_velocity", [](const auto& d) { return d.has_angular_velocity(); }},
        {"acceleration", [](const auto& d) { return d.has_acceleration(); }},
        {"barometer", [](const auto& d) { return d.has_barometer(); }},
        {"temperatur", [](const auto& d) { return d.has_temperatur(); }},
        {"magnetic_field", [](const auto& d) { return d.has_magnetic_field(); }},
        {"can", [](const auto& d) { return d.has_can(); }},
        {"installation_position", [](const auto& d) { return d.has_installation_position(); }},
        {"ext_speed", [](const auto& d) { return d.has_ext_speed(); }},
        {"control", [](const auto& d) { return d.has_control(); }},
        {"ublox_adr_info", [](const auto& d) { return d.has_ublox_adr_info(); }},
        {"clamps", [](const auto& d) { return d.has_clamps(); }},
        {"seats", [](const auto& d) { return d.has_seats(); }},
        {"lights", [](const auto& d) { return d.has_lights(); }},
        {"wipers", [](const auto& d) { return d.has_wipers(); }},
        {"fuel", [](const auto& d) { return d.has_fuel(); }},
        {"steering", [](const auto& d) { return d.has_steering(); }},
        {"environment", [](const auto& d) { return d.has_environment(); }},
        {"lane_change", [](const auto& d) { return d.has_lane_change(); }},
        {"etc_data", [](const auto& d) { return d.has_etc_data(); }},
        {"calibration", [](const auto& d) { return d.has_calibration(); }},
    };
    std::string found;
    for (const auto& [name, has] : s_Has) {
        if (has(data)) {
            found += found.empty() ? name : "+" + name;
        }
    }
    return found;
}

class WorkerSensors : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Harness.configure(WorkerHarness::standardConfiguration());
        m_Harness.useRecordingEngine();
        m_Harness.useScriptedMatcher();
        m_Worker = m_Harness.create();
        ASSERT_TRUE(m_Worker) << m_Harness.error();
    }

    // The samples of the next result, published at once.
    std::vector<Positioning::SensorData> publish() {
        const size_t before = loggedResults().size();
        m_Worker->requestPublish();
        m_Worker->oneStep();
        const std::vector<Positioning::PosResult> results = loggedResults();
        EXPECT_EQ(results.size(), before + 1);
        if (results.size() != before + 1) {
            return {};
        }
        return {results.back().sensor_data().begin(), results.back().sensor_data().end()};
    }
    std::vector<Positioning::PosResult> loggedResults() const {
        std::vector<Positioning::PosResult> out;
        for (const auto& m : m_Recorder->messagesOf(kLog)) {
            if (m.typeName == "Positioning.PosResult") {
                out.emplace_back();
                EXPECT_TRUE(out.back().ParseFromString(m.bytes));
            }
        }
        return out;
    }
    int triggers() const {
        return m_Recorder->countStartingWith(kLog, ze::base::log::kLevelDebug, "PositioningWorker - triggered");
    }

    WorkerHarness m_Harness;
    std::shared_ptr<PositioningWorker> m_Worker;
};

}  // namespace

// Every kind is kept in the next result, one element each, in the order
// they came; GNSS, odometer, gyroscope, acceleration, installation
// position, external speed and control reach the engine, GNSS the matcher
// first.
TEST_F(WorkerSensors, EveryKindIsKeptAndTheDrivingOnesReachTheEngine) {
    for (const Kind& kind : kinds()) {
        kind.m_Send(*m_Worker, 5000);
    }
    const std::vector<Positioning::SensorData> samples = publish();
    ASSERT_EQ(samples.size(), kinds().size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(fieldOf(samples[i]), kinds()[i].m_Field) << i;
    }
    EXPECT_EQ(m_Harness.engine().samples(),
              (std::vector<std::string>{"gps", "odometer", "angular_velocity", "acceleration", "installation_position",
                                        "ext_speed", "control"}));
    EXPECT_EQ(m_Harness.matcher().count("setGps"), 1);
}

// The matcher's appraisal goes into the kept copy: the engine sees it and
// the result carries it.
TEST_F(WorkerSensors, GnssIsAppraisedByTheMatcherBeforeTheEngineTakesIt) {
    m_Worker->setGps(ze::test::GnssFix(5000).at(13.4, 52.5));
    ASSERT_EQ(m_Harness.engine().lastGps().gps_appraise().match_position_size(), 1);
    EXPECT_EQ(m_Harness.engine().lastGps().gps_appraise().match_position(0).quality(), 42u);
    const std::vector<Positioning::SensorData> samples = publish();
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_EQ(samples[0].gps().gps_appraise().match_position_size(), 1);
}

// The host's sample is kept whole; only the first of acceleration, angular
// velocity, odometer and GNSS reaches the engine; nothing of it reaches the
// matcher.
TEST_F(WorkerSensors, TheHostsSampleHandsOneKindToTheEngine) {
    Positioning::SensorData all;
    *all.mutable_acceleration() = ze::test::accelerationSample(5000, 0, 0, 1000);
    *all.mutable_angular_velocity() = ze::test::angularVelocitySample(5000, 0, 0, 0);
    *all.mutable_odometer() = ze::test::odometerSample(5000, 0);
    *all.mutable_gps() = ze::test::GnssFix(5000).at(13.4, 52.5);
    struct Case {
        std::vector<std::string> m_Clear;  // fields taken out of `all`
        std::string m_Engine;              // what the engine got, or nothing
    };
    for (const Case& c : {Case{{}, "acceleration"}, Case{{"acceleration"}, "angular_velocity"},
                          Case{{"acceleration", "angular_velocity"}, "odometer"},
                          Case{{"acceleration", "angular_velocity", "odometer"}, "gps"},
                          Case{{"acceleration", "angular_velocity", "odometer", "gps"}, ""}}) {
        SCOPED_TRACE(c.m_Engine);
        Positioning::SensorData sample = all;
        for (const std::string& field : c.m_Clear) {
            if (field == "acceleration") sample.clear_acceleration();
            if (field == "angular_velocity") sample.clear_angular_velocity();
            if (field == "odometer") sample.clear_odometer();
            if (field == "gps") sample.clear_gps();
        }
        const std::vector<std::string> before = m_Harness.engine().samples();
        m_Worker->setSensorData(sample);
        std::vector<std::string> got = m_Harness.engine().samples();
        got.erase(got.begin(), got.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(got, c.m_Engine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.m_Engine});
        const std::vector<Positioning::SensorData> kept = publish();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].SerializeAsString(), sample.SerializeAsString());
    }
    EXPECT_EQ(m_Harness.matcher().count("setGps"), 0);
}

// The engine's copy of an installation position marks each entry the
// sample has as received (status 2) and adds none; the kept sample is as
// sent.
TEST_F(WorkerSensors, InstallationPositionIsMarkedAsReceived) {
    Sensors::InstallationPosition sample = stamped<Sensors::InstallationPosition>(5000);
    sample.mutable_inst_gyro()->mutable_inst_angles()->set_yaw(1.5f);
    m_Worker->setInstallationPosition(sample);
    const Sensors::InstallationPosition engine = m_Harness.engine().lastInstallationPosition();
    EXPECT_EQ(engine.inst_gyro().status(), 2u);
    EXPECT_EQ(engine.inst_gyro().inst_angles().yaw(), 1.5f);
    EXPECT_FALSE(engine.has_inst_acc_3d());
    EXPECT_FALSE(engine.has_inst_gps());

    sample.mutable_inst_acc_3d()->set_status(7);
    sample.mutable_inst_gps()->mutable_inst_position()->set_x(12);
    m_Worker->setInstallationPosition(sample);
    const Sensors::InstallationPosition both = m_Harness.engine().lastInstallationPosition();
    EXPECT_EQ(both.inst_acc_3d().status(), 2u);
    EXPECT_EQ(both.inst_gps().status(), 2u);
    const std::vector<Positioning::SensorData> kept = publish();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].installation_position().inst_gyro().status(), 0u);
    EXPECT_EQ(kept[1].installation_position().inst_acc_3d().status(), 7u);
}

// A stamped kind more than 1000 ms after the last result asks the next step
// for a result, whether or not it reaches the engine; the other kinds never
// do.
TEST_F(WorkerSensors, AGapInTheSensorTimesAsksForAResult) {
    uint32_t last = 5000;
    m_Worker->setAngularVelocity(ze::test::angularVelocitySample(last, 0, 0, 0));
    m_Worker->oneStep();
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.m_Field);
        const int before = triggers();
        kind.m_Send(*m_Worker, last + 1500);
        EXPECT_EQ(triggers() - before, kind.m_Stamped ? 1 : 0);
        if (kind.m_Stamped) {
            last += 1500;
            m_Worker->oneStep();
        }
    }
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug,
                                "PositioningWorker - triggered Sensor ts diff/cur/last=1500/6500/5000"),
              1);
}

TEST_F(WorkerSensors, AGapOf1000MillisecondsIsNone) {
    m_Worker->setBarometer(stamped<Sensors::Barometer>(5000));
    m_Worker->oneStep();
    const size_t results = loggedResults().size();
    m_Worker->setBarometer(stamped<Sensors::Barometer>(6000));
    m_Worker->oneStep();
    EXPECT_EQ(loggedResults().size(), results);
    EXPECT_EQ(triggers(), 1);
    // A barometer sample does not move the engine: only the request makes
    // a result.
    m_Worker->setBarometer(stamped<Sensors::Barometer>(6001));
    m_Worker->oneStep();
    EXPECT_EQ(loggedResults().size(), results + 1);
    EXPECT_EQ(triggers(), 2);
}

// A sample older than the last result, or without header (time 0), is
// reported and still kept and used.
TEST_F(WorkerSensors, OutOfOrderSamplesAreReported) {
    m_Worker->setOdometer(ze::test::odometerSample(5000, 0));
    m_Worker->oneStep();
    m_Worker->setOdometer(ze::test::odometerSample(4000, 0));
    m_Worker->setTemperatur(Sensors::Temperatur());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "Sensor TS error: cur:4000 < last:5000"), 1);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "Sensor TS error: cur:0 < last:5000"), 1);
    EXPECT_EQ(publish().size(), 2u);
}

// The system clock is set once, from the first GNSS fix with a usable date;
// fixes go on reaching the setter only until then.
TEST(WorkerSystemClock, SetOnceFromTheFirstUsableFix) {
    WorkerHarness harness;
    harness.configure(WorkerHarness::standardConfiguration() + "[DR]\ncalibration_section=Calibration\n"
                                                               "setdatetime=1\n");
    const auto worker = harness.create();
    ASSERT_TRUE(worker) << harness.error();
    worker->setGps(ze::test::GnssFix(5000).at(13.4, 52.5).date(2000, 1, 1, 12, 0, 0));
    worker->setGps(ze::test::GnssFix(6000).at(13.4, 52.5).date(2024, 3, 4, 5, 6, 7));
    ASSERT_TRUE(ze::test::waitFor([&] { return harness.runner().runs().size() == 1; }));
    worker->setGps(ze::test::GnssFix(7000).at(13.4, 52.5).date(2024, 3, 4, 5, 6, 8));
    worker->setGps(ze::test::GnssFix(8000).at(13.4, 52.5).date(2024, 3, 4, 5, 6, 9));
    EXPECT_EQ(harness.runner().runs(),
              (std::vector<std::vector<std::string>>{{"/bin/date", "-u", "--set", "4 Mar 2024 05:06:07"}}));
}
