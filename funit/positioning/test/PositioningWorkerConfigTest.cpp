// The positioning worker's construction: every configuration key it reads,
// the map-data source it chooses, and the failures that stop its creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeadReckoning/SimpleDeadReckoning.h"
#include "MapMatch/LinkPosition.h"
#include "Positioning/PositioningServer.h"
#include "Positioning/PositioningWorker.h"
#include "log/Levels.h"
#include "persistency/Persistency.pb.h"
#include "test/FakeLocalMapService.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::funit::positioning::LinkPosition;
using ze::funit::positioning::PositioningWorker;
using ze::funit::positioning::SimpleDeadReckoning;
using ze::test::WorkerHarness;

namespace {

// Every helper and test in this file asks the recorder for this name, so a line the worker logs
// under another name is not counted.
const std::string kLog = "ze::funit::positioning::PositioningWorker";

// The text ends inside section "Positioning": what a test appends either opens a section of its
// own or, as in OneLineKeys, adds further keys to "Positioning".
std::string database() { return "[Positioning]\nlocalmap_database=" + WorkerHarness::localMapDatabase() + "\n"; }

class WorkerConfig : public ze::test::RecordedLogTest {
protected:
    // Counts run over everything recorded so far in the test. A test that creates several workers
    // therefore compares the count before and after each one.
    int errors(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelError, text); }
    int debugs(const std::string& text) const { return m_Recorder->count(kLog, ze::base::log::kLevelDebug, text); }
    std::vector<std::string> debugsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& r : m_Recorder->textRecordsOf(kLog)) {
            // With start position 0, rfind can match only at the beginning of the text, so this is
            // a prefix test and not a search through the line.
            if (r.level == ze::base::log::kLevelDebug && r.text.rfind(prefix, 0) == 0) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    // One harness serves all cases of a test. Each case calls configure() before create(), because
    // the worker reads its keys while it is being created.
    WorkerHarness m_Harness;
};

}  // namespace

// The interval is 1000 / f in whole milliseconds: 3 Hz gives 333 and 20 Hz gives 50. An absent
// key, 0 and text that is no number all fall back to 10 Hz, hence 100 ms. 5000 is cut to 1000 Hz,
// which gives 1 ms, the smallest interval that still waits.
TEST_F(WorkerConfig, FrequencyGivesTheBaseInterval) {
    struct Case {
        const char* frequence;  // null: no key
        uint32_t interval;
        // The line names the frequency in effect, not the text of the key: "ten" is logged as 10
        // Hz.
        const char* line;
    };
    for (const Case& c : {Case{nullptr, 100, "Start PositioningWorker with update frequence=10 Hz"},
                          Case{"0", 100, "Start PositioningWorker with update frequence=10 Hz"},
                          Case{"3", 333, "Start PositioningWorker with update frequence=3 Hz"},
                          Case{"20", 50, "Start PositioningWorker with update frequence=20 Hz"},
                          Case{"ten", 100, "Start PositioningWorker with update frequence=10 Hz"},
                          // 1000 / f would be 0 ms: the tracking job would spin.
                          Case{"5000", 1, "Start PositioningWorker with update frequence=1000 Hz"}}) {
        SCOPED_TRACE(c.frequence != nullptr ? c.frequence : "absent");
        // Three of the cases log the same 10 Hz line, so by the "ten" case the total is 3. Only
        // the difference shows that this worker logged it once.
        const int before = debugs(c.line);
        m_Harness.configure(database() + (c.frequence != nullptr ? std::string("[DR]\nfrequence=") + c.frequence : ""));
        const auto worker = m_Harness.create();
        // A fatal check, since the lines below dereference the worker.
        ASSERT_TRUE(worker) << m_Harness.error();
        EXPECT_EQ(worker->getBaseInterval(), c.interval);
        // Nothing to do: the step waits the base interval.
        EXPECT_EQ(worker->oneStep(), c.interval);
        EXPECT_EQ(debugs(c.line) - before, 1);
    }
    // Counted over all six cases: only 5000 is reported as too high, while "0" and "ten" take the
    // default without this line.
    EXPECT_EQ(errors("frequence=5000 Hz is above 1000 Hz, taking 1000 Hz"), 1);
}

// An unknown mode such as 7 is no error: the worker is created with the same kind of engine choice
// as for an absent key, that is, not the simple one.
TEST_F(WorkerConfig, OnlyModeTwoMakesTheSimpleEngine) {
    struct Case {
        const char* mode;
        bool simple;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"1", false}, Case{"2", true},
                          Case{"7", false}}) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : "absent");
        m_Harness.configure(database() + (c.mode != nullptr ? std::string("[DR]\nmode=") + c.mode : ""));
        const auto worker = m_Harness.create();
        ASSERT_TRUE(worker) << m_Harness.error();
        // Casting the address and not the reference makes a mismatch a null pointer instead of an
        // exception, so both outcomes can be compared with the table.
        EXPECT_EQ(dynamic_cast<const SimpleDeadReckoning*>(&worker->deadReckoning()) != nullptr, c.simple);
    }
}

// The service comes first, then the tunnel database, then the local-map database. The first source
// named is final: when it cannot be used, creation fails and the next one is not tried.
TEST_F(WorkerConfig, TheMapSourceIsChosenFromTheKeys) {
    ze::test::TempDir dir;
    // Nothing creates this file; the path only lies in a directory that exists.
    const std::string missing = dir.path("missing.db");
    const std::string grid = WorkerHarness::localMapDatabase();
    const std::string tunnel = WorkerHarness::tunnelDatabase();
    struct Case {
        std::string what;
        std::string positioning;  // the keys of section "Positioning"
        bool created;
        // Tells which source was taken: the tunnel database answers "tunnelDB", the grid's
        // local-map database an empty fingerprint.
        std::string fingerprint;
        std::string errorLine;
    };
    // A host counts only with a port other than 0, and a port only with a host; otherwise the
    // choice moves on to the databases. For the tunnel database the presence of the key decides,
    // not its value: an empty tunnel_database still hides a valid localmap_database and fails with
    // an empty path in the message.
    const std::vector<Case> cases = {
        {"local-map database", "localmap_database=" + grid, true, "", ""},
        {"tunnel database first", "tunnel_database=" + tunnel + "\nlocalmap_database=" + grid, true, "tunnelDB", ""},
        {"a host without port is no service", "localmap_host=127.0.0.1\nlocalmap_port=0\nlocalmap_database=" + grid,
         true, "", ""},
        {"a port without host is no service", "localmap_port=4711\ntunnel_database=" + tunnel, true, "tunnelDB", ""},
        {"tunnel missing, local-map database not looked at",
         "tunnel_database=" + missing + "\nlocalmap_database=" + grid, false, "",
         "Tunnel-DB path '" + missing + "' not existing"},
        {"tunnel key empty", "tunnel_database=\nlocalmap_database=" + grid, false, "", "Tunnel-DB path '' not existing"},
        {"tunnel path a directory", "tunnel_database=" + dir.path(), false, "",
         "Tunnel-DB path '" + dir.path() + "' not existing"},
        {"local-map database missing", "localmap_database=" + missing, false, "",
         "Export-Local-Map-DB path '" + missing + "' not existing"},
        {"nothing configured", "", false, "",
         "no map-data source: section \"Positioning\" names no localmap_host with localmap_port, tunnel_database or "
         "localmap_database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = c.errorLine.empty() ? 0 : errors(c.errorLine);
        m_Harness.configure("[Positioning]\n" + c.positioning + "\n");
        const auto worker = m_Harness.create();
        // Not fatal, so the remaining cases still run after a mismatch. The cast is needed because
        // a smart pointer converts to bool only explicitly.
        EXPECT_EQ(static_cast<bool>(worker), c.created) << m_Harness.error();
        if (worker) {
            EXPECT_EQ(worker->getDbFingerprint(), c.fingerprint);
        } else {
            // A failed creation is told twice: to the caller through the error text and in the log
            // as one error line.
            EXPECT_FALSE(m_Harness.error().empty());
            EXPECT_EQ(errors(c.errorLine) - before, 1);
        }
    }
}

// The source is the local-map service once host and port are both given: it
// is asked for the fingerprint on connecting, and a new one reaches the
// matcher at the next step.
TEST_F(WorkerConfig, HostAndPortChooseTheLocalMapService) {
    // The fingerprint is set before the service exists, so the first answer already carries it.
    // Declared first, the store also outlives the service that is built on it.
    ze::test::MapStore store;
    store.setFingerprint("service fingerprint");
    ze::test::FakeLocalMapService service(store);
    ASSERT_TRUE(service.listening());
    // A usable localmap_database is given as well. Its fingerprint would be empty, so the
    // service's fingerprint below proves that host and port win.
    m_Harness.configure("[Positioning]\nlocalmap_host=127.0.0.1\nlocalmap_port=" + std::to_string(service.port()) +
                        "\nlocalmap_database=" + WorkerHarness::localMapDatabase() + "\n");
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    // The answer comes over a connection, some time after create() has returned, so it has to be
    // waited for.
    ASSERT_TRUE(ze::test::waitFor([&] { return worker->getDbFingerprint() == "service fingerprint"; }));
    // The local map tells the worker after it took the fingerprint.
    EXPECT_TRUE(ze::test::waitFor([&] {
        // Stepping belongs inside the wait: a single step could run before the local map has told
        // the worker, and would then find no update to pass on.
        worker->oneStep();
        return debugs("DB update request") == 1;
    }));
}

// The delay is a static value of LinkPosition, not of the worker. An absent key leaves it alone,
// while a key that is present but empty or no number sets 2000.
TEST_F(WorkerConfig, PitchDelay) {
    struct Case {
        const char* value;  // null: no key
        uint32_t delay;
    };
    for (const Case& c : {Case{nullptr, 1234}, Case{"500", 500}, Case{"soon", 2000}, Case{"", 2000}}) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
        // 1234 differs from every value a key leads to here, so "left alone" cannot be mistaken
        // for "set to 2000". It is set anew for each case because the case before has changed it.
        LinkPosition::setPitchDelay(1234);
        m_Harness.configure(database() + (c.value != nullptr ? std::string("[DR]\npitch_delay=") + c.value : ""));
        ASSERT_TRUE(m_Harness.create()) << m_Harness.error();
        EXPECT_EQ(LinkPosition::getPitchDelay(), c.delay);
    }
    // The static value outlives this test, and later tests in the same process would otherwise
    // start with the last case's delay.
    LinkPosition::setPitchDelay(LinkPosition::kDefaultPitchDelay);
}

// A value of 9999 is taken and one of 10000 is not, for offsets and angles alike; a value not
// taken leaves the built-in one. So acc3d_posy stays 0 and the accelerometer's pitch stays -8,
// while negative values such as -3 and -2.25 are accepted.
TEST_F(WorkerConfig, InstallationPositionKeys) {
    // The built-in calibration mounts the accelerometer 8 degrees nose up.
    m_Harness.configure(database() +
                        "[DR]\ncalibration_section=Car\n"
                        "[Car]\n"
                        "acc3d_posx=9999\nacc3d_posy=10000\nacc3d_posz=-3\n"
                        "acc3d_angle_yaw=9999\nacc3d_angle_pitch=10000.0\nacc3d_angle_roll=-2.25\n"
                        "gyro3d_angle_yaw=1.1\ngyro3d_angle_pitch=12345\n");
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    // Held as a copy, so it does not depend on how long the state object it is read from lives.
    const Sensors::InstallationPosition p = worker->getDeadReckoningState().calibration().installation_position();
    EXPECT_EQ(p.inst_acc_3d().inst_position().x(), 9999);
    EXPECT_EQ(p.inst_acc_3d().inst_position().y(), 0);
    EXPECT_EQ(p.inst_acc_3d().inst_position().z(), -3);
    EXPECT_EQ(p.inst_acc_3d().inst_angles().yaw(), 9999.0f);
    EXPECT_EQ(p.inst_acc_3d().inst_angles().pitch(), -8.0f);
    EXPECT_EQ(p.inst_acc_3d().inst_angles().roll(), -2.25f);
    EXPECT_EQ(p.inst_acc_3d().status(), 1u);
    // 1.1 has no exact binary form, so the comparison needs the float literal. The same float
    // printed with 15 digits is the 1.10000002384186 in the log line below.
    EXPECT_EQ(p.inst_gyro().inst_angles().yaw(), 1.1f);
    EXPECT_EQ(p.inst_gyro().inst_angles().pitch(), 0.0f);
    // One accepted key is enough to mark the entry as configured: the yaw was taken, the pitch of
    // 12345 was not.
    EXPECT_EQ(p.inst_gyro().status(), 1u);
    EXPECT_FALSE(p.has_inst_gps());
    // Angles with 15 significant digits, offsets as integers.
    EXPECT_EQ(debugsStartingWith("instPos, "),
              (std::vector<std::string>{
                  "instPos, before *.ini gyro yaw/pitch/roll 0/0/0 acc yaw/pitch/roll/x/y/z 0/-8/0/0/0/0",
                  "instPos, after *.ini gyro yaw/pitch/roll 1.10000002384186/0/0 acc yaw/pitch/roll/x/y/z "
                  "9999/-8/-2.25/9999/0/-3"}));
}

// Only entries that are there are marked as configured: the built-in
// accelerometer entry is, no gyroscope entry is made.
TEST_F(WorkerConfig, InstallationPositionWithoutKeysAddsNoEntry) {
    // The section exists, but its only key is out of range, so no value changes and yet the
    // accelerometer entry gets status 1.
    m_Harness.configure(database() + "[DR]\ncalibration_section=Car\n[Car]\nacc3d_posx=10000\n");
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    const Sensors::InstallationPosition p = worker->getDeadReckoningState().calibration().installation_position();
    EXPECT_EQ(p.inst_acc_3d().status(), 1u);
    EXPECT_EQ(p.inst_acc_3d().inst_position().x(), 0);
    EXPECT_FALSE(p.has_inst_gyro());
}

// Numeric keys set to 0 keep the built-in value, as origin_odometer, prescale_gyro,
// wheel_data_update_rate and update_queue_size show. Boolean keys differ: false is a value and is
// taken.
TEST_F(WorkerConfig, CalibrationSectionKeys) {
    Positioning::Calibration builtIn;
    {
        // The defaults are read from a worker whose section exists but has no known key, so the
        // test need not repeat their numbers. The inner scope releases that worker before the next
        // configuration.
        m_Harness.configure(database() + "[DR]\ncalibration_section=Empty\n[Empty]\nunrelated=1\n");
        const auto worker = m_Harness.create();
        ASSERT_TRUE(worker) << m_Harness.error();
        builtIn = worker->getDeadReckoningState().calibration();
    }
    m_Harness.configure(database() +
                        "[DR]\ncalibration_section=Car\ncalibration_uid=77\n"
                        "[Car]\n"
                        "origin_gps=23\norigin_odometer=0\n"
                        "prescale_gyro=0.0\nprescale_odometer=0.0412\n"
                        "gps_update_speed_threshold=12.5\nwheel_data_update_rate=0\n"
                        "gps_cno_threshold=30\nupdate_queue_size=0\n"
                        "pitch_evaluation=false\nuse_3D_gyro_pitch=true\n");
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    const Positioning::Calibration c = worker->getDeadReckoningState().calibration();
    EXPECT_EQ(c.calibration_uid(), 77u);
    EXPECT_EQ(c.sensor_origin().gps(), Sensors::ORIGIN_HOST_SDK);
    EXPECT_EQ(c.sensor_origin().odometer(), builtIn.sensor_origin().odometer());
    EXPECT_EQ(c.prescale_gyro(), builtIn.prescale_gyro()) << "0.0 keeps the default";
    // The key passes through a float before it is stored as a double. Compared with the plain
    // double 0.0412 this would fail, since the two differ in the later digits.
    EXPECT_EQ(c.prescale_odometer(), static_cast<double>(0.0412f));
    EXPECT_EQ(c.gps_update_speed_threshold(), 12.5f);
    EXPECT_EQ(c.wheel_data_update_rate(), builtIn.wheel_data_update_rate());
    EXPECT_EQ(c.gps_cno_threshold(), 30u);
    EXPECT_EQ(c.update_queue_size(), builtIn.update_queue_size());
    EXPECT_FALSE(c.pitch_evaluation());
    EXPECT_TRUE(c.use_3d_gyro_pitch());
    // Guards the check above: if the default were already true, that check would pass without the
    // key being read.
    EXPECT_NE(c.use_3d_gyro_pitch(), builtIn.use_3d_gyro_pitch()) << "a present key overrides the default";
}

// A missing section is logged as an error but does not stop the creation. The id is still taken
// because calibration_uid stands in section "DR" and not in the calibration section.
TEST_F(WorkerConfig, MissingCalibrationSectionKeepsTheDefaultsAndTheId) {
    // "Nowhere2" begins with the name looked for, so a match by prefix would wrongly read its
    // acc3d_posx.
    m_Harness.configure(database() + "[DR]\ncalibration_section=Nowhere\ncalibration_uid=9\n"
                                     "[Nowhere2]\nacc3d_posx=5\n");
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    EXPECT_EQ(errors("calibration_section \"Nowhere\" not existing"), 1);
    const Positioning::Calibration c = worker->getDeadReckoningState().calibration();
    EXPECT_EQ(c.calibration_uid(), 9u);
    EXPECT_EQ(c.installation_position().inst_acc_3d().inst_position().x(), 0) << "no key of another section read";
    // Without the section not even the built-in accelerometer entry is marked, unlike a section
    // that exists without usable keys, which gives status 1.
    EXPECT_EQ(c.installation_position().inst_acc_3d().status(), 0u);
}

TEST_F(WorkerConfig, OneLineKeys) {
    m_Harness.configure(database() + "tunnel_only=true\n[DR]\nsimulation=yes\n");
    // tunnel_only is only reported: the worker is created all the same.
    ASSERT_TRUE(m_Harness.create()) << m_Harness.error();
    EXPECT_EQ(errors("Start PositioningWorker in tunnel_only mode not supported"), 1);
    EXPECT_EQ(debugs("Start PositioningWorker in Simulation mode"), 1);
}

// The stored states are mirrored into the log as "Loaded" at creation, the
// local map's first, and as "Saved" when they are saved.
TEST_F(WorkerConfig, StatesAreMirroredIntoTheLog) {
    m_Harness.configure(WorkerHarness::standardConfiguration());
    const auto worker = m_Harness.create();
    ASSERT_TRUE(worker) << m_Harness.error();
    Positioning::DeadReckoningState dr;
    Positioning::MapMatchState mm;
    LocalMap::LocalMapState lm;
    // The call both fills the three states and writes the "Saved" lines. Their order in the log is
    // local map, dead reckoning, map match, which is not the order of the arguments.
    worker->saveStates(dr, mm, lm);
    std::vector<std::string> mirrored;
    for (const Persistency::File& file : m_Recorder->parsedOf<Persistency::File>(kLog)) {
        mirrored.push_back(file.context() + " " + file.type_name());
    }
    EXPECT_EQ(mirrored, (std::vector<std::string>{
                            "Loaded LocalMap.LocalMapState", "Loaded Positioning.DeadReckoningState",
                            "Loaded Positioning.MapMatchState", "Saved LocalMap.LocalMapState",
                            "Saved Positioning.DeadReckoningState", "Saved Positioning.MapMatchState"}));
}

// A port that cannot be opened is a start-up failure: the line, the hook
// (by default a second's pause and the fatal stop), and no worker.
TEST_F(WorkerConfig, APortInUseFailsTheStart) {
    PositioningWorker* const none = nullptr;
    // This server is there only to occupy a port, so it needs no worker behind it.
    ze::funit::positioning::PositioningServer holder(none);
    // Port 0 lets the system pick a free one, which getPort() then names; a fixed number could
    // already be in use on the test machine.
    ASSERT_TRUE(holder.listen(0));
    m_Harness.configure(WorkerHarness::standardConfiguration());
    std::vector<std::string> failures;
    ze::funit::positioning::PositioningWorkerOptions options;
    options.clock = &m_Harness.clock();
    // Replaces the default hook, whose fatal stop would end the test process before anything could
    // be checked.
    options.startupFailure = [&](const std::string& line) { failures.push_back(line); };
    std::string error;
    // Created directly and not through the harness, because this test has to choose the port and
    // the options itself.
    const auto worker = PositioningWorker::create(holder.getPort(), {}, {}, {}, {}, {}, error, options);
    EXPECT_FALSE(worker);
    const std::string line =
        "ERROR opening Positioning SocketServerAdapter at port " + std::to_string(holder.getPort()) + " - ABORT!";
    // Comparing the whole list checks the text and also that the hook ran exactly once.
    EXPECT_EQ(failures, std::vector<std::string>{line});
    EXPECT_EQ(errors(line), 1);
    EXPECT_FALSE(error.empty());
}
