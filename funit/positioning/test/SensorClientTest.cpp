// The sensor service client: which receiver operation a sample reaches, and,
// against a fake sensor service and a raw peer on loopback sockets, attaching
// on every connection and asking again after a refusal, at once and then on
// a back-off timed by a manual clock.
#include "Sensors/SensorClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/Context.h"
#include "test/FakeSensorService.h"
#include "test/GnssFix.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/Protoc.h"
#include "test/RawSocket.h"
#include "test/WaitFor.h"

using ze::funit::positioning::ISensorResult;
using ze::funit::positioning::SensorClient;
using ze::test::FakeSensorService;
using ze::test::RawSocket;
using ze::test::WireFrame;

namespace {

// The client's logger name, used both to set its levels and to count its messages.
const std::string kLog = "ze::funit::positioning::SensorClient";
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// EXPECT, as the function returns a value: if protoc fails, the failure is recorded with its error
// text and the caller goes on with whatever output there was.
std::string encoded(const std::string& type, const std::string& file, const std::string& text) {
    const ze::test::ChildOutcome o = kProtoc.encode(type, file, text);
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    return o.out;
}

// Every operation called, with the sample it got.
class RecordingReceiver : public ISensorResult {
public:
    using Call = std::pair<std::string, std::string>;

// Writes one override per operation. #operation turns the method's name into the recorded text, so
// the names in the tests are exactly the interface's method names.
#define ZE_RECORD(operation, type) \
    void operation(const Sensors::type& m) override { add(#operation, m.SerializeAsString()); }
    ZE_RECORD(setGps, Gps)
    ZE_RECORD(setOdometer, Odometer)
    ZE_RECORD(setAngularVelocity, AngularVelocity)
    ZE_RECORD(setAcceleration, Acceleration)
    ZE_RECORD(setBarometer, Barometer)
    ZE_RECORD(setTemperatur, Temperatur)
    ZE_RECORD(setMagneticField, MagneticField)
    ZE_RECORD(setCan, Can)
    ZE_RECORD(setInstallationPosition, InstallationPosition)
    ZE_RECORD(setExtSpeed, ExtSpeed)
    ZE_RECORD(setControl, Control)
    ZE_RECORD(setUBloxADRInfo, UBloxADRInfo)
    ZE_RECORD(setClamps, Clamps)
    ZE_RECORD(setSeats, Seats)
    ZE_RECORD(setLights, Lights)
    ZE_RECORD(setWipers, Wipers)
    ZE_RECORD(setFuel, Fuel)
    ZE_RECORD(setSteering, Steering)
    ZE_RECORD(setEnvironment, Environment)
#undef ZE_RECORD

    std::vector<Call> calls() const {
        // Samples can arrive on another thread than the test's, which polls here while waiting. It
        // gets a copy, so it can look at the calls without holding the lock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    // Hands over the calls and leaves the list empty in one locked step, so that no call is lost
    // or seen twice between reading and clearing.
    std::vector<Call> take() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<Call> out;
        out.swap(m_Calls);
        return out;
    }

private:
    // Each recorded operation ends here, so this is the one place that appends under the lock.
    void add(const char* operation, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.emplace_back(operation, bytes);
    }
    mutable std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

// A header is enough to make a sub-message present and tell samples apart.
template <class M>
void stamp(M* sample, uint32_t ms) {
    sample->mutable_header()->set_timestamp(ms);
}

// The service's answer to an attach, with no payload. Id 0 is the id the client attaches with, as
// expectAttach checks.
std::string attachFrameOf(IPC::Packet::Nature nature) {
    IPC::Packet header;
    header.set_nature(nature);
    header.set_id(0);
    return ze::test::handFrame(header);
}

// The client's next frame is an attach to "eventSensor".
void expectAttach(RawSocket& peer, int timeoutMs = 10000) {
    WireFrame frame;
    // The ASSERT leaves only this helper: after a timeout the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(readFrame(peer, frame, timeoutMs));
    EXPECT_EQ(frame.packet.nature(), IPC::Packet::NATURE_ATTACH);
    EXPECT_EQ(frame.packet.id(), 0u);
}

// Clock and receiver belong to the fixture, so they outlive a client created inside a test body,
// which holds on to both.
class SensorClientTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        // The tests count debug, warning and error messages of the client, so its levels are set
        // before any client exists. A failure here keeps the test body from running.
        ASSERT_TRUE(ze::base::log::Context::setEnableValues(kLog + " = 0xd0f"));
    }

    ze::test::ManualClock m_Clock;
    RecordingReceiver m_Receiver;
};

}  // namespace

// Hands messages straight to eventSensor. A message can hold several samples, but at most one of
// them leads to a call, chosen by a fixed precedence and not by the order of setting or by
// timestamp.
TEST_F(SensorClientTest, OnlyTheFirstPresentSampleReachesTheReceiver) {
    using Fill = std::function<void(Positioning::SensorData&)>;
    struct Case {
        std::string what;
        Fill fill;
        std::string operation;  // empty: none
    };
    const std::vector<Case> cases = {
        {"angular velocity", [](auto& d) { stamp(d.mutable_angular_velocity(), 1); }, "setAngularVelocity"},
        {"odometer", [](auto& d) { stamp(d.mutable_odometer(), 1); }, "setOdometer"},
        {"GNSS", [](auto& d) { stamp(d.mutable_gps(), 1); }, "setGps"},
        {"acceleration", [](auto& d) { stamp(d.mutable_acceleration(), 1); }, "setAcceleration"},
        {"magnetic field", [](auto& d) { stamp(d.mutable_magnetic_field(), 1); }, "setMagneticField"},
        {"barometer", [](auto& d) { stamp(d.mutable_barometer(), 1); }, "setBarometer"},
        {"temperature", [](auto& d) { stamp(d.mutable_temperatur(), 1); }, "setTemperatur"},
        {"CAN", [](auto& d) { stamp(d.mutable_can(), 1); }, "setCan"},
        {"installation position", [](auto& d) { stamp(d.mutable_installation_position(), 1); },
         "setInstallationPosition"},
        {"external speed", [](auto& d) { stamp(d.mutable_ext_speed(), 1); }, "setExtSpeed"},
        {"control", [](auto& d) { d.mutable_control(); }, "setControl"},
        {"u-blox ADR", [](auto& d) { d.mutable_ublox_adr_info(); }, "setUBloxADRInfo"},
        {"clamps", [](auto& d) { d.mutable_clamps(); }, "setClamps"},
        {"seats", [](auto& d) { d.mutable_seats(); }, "setSeats"},
        {"lights", [](auto& d) { d.mutable_lights(); }, "setLights"},
        {"wipers", [](auto& d) { d.mutable_wipers(); }, "setWipers"},
        {"fuel", [](auto& d) { d.mutable_fuel(); }, "setFuel"},
        {"steering", [](auto& d) { d.mutable_steering(); }, "setSteering"},
        {"environment", [](auto& d) { d.mutable_environment(); }, "setEnvironment"},
        {"GNSS and angular velocity",
         [](auto& d) {
             // The GNSS sample is set first and stamped earlier, yet the angular velocity is the
             // one delivered.
             stamp(d.mutable_gps(), 1);
             stamp(d.mutable_angular_velocity(), 2);
         },
         "setAngularVelocity"},
        {"environment and odometer",
         [](auto& d) {
             // The same the other way round in the list: the odometer goes ahead of the
             // environment.
             d.mutable_environment();
             stamp(d.mutable_odometer(), 2);
         },
         "setOdometer"},
        {"control before calibration",
         [](auto& d) {
             // Control goes ahead of calibration, so the calibration does not keep it from the
             // receiver.
             d.mutable_calibration()->set_calibration_uid(3);
             d.mutable_control();
         },
         "setControl"},
        {"calibration before u-blox ADR",
         [](auto& d) {
             // Here calibration goes ahead: it takes the message's one turn, has no operation to
             // call, and the u-blox sample is not delivered.
             d.mutable_calibration()->set_calibration_uid(3);
             d.mutable_ublox_adr_info();
         },
         ""},
    };
    // Nothing is started on this port; the samples do not travel over a connection in this test.
    SensorClient client("127.0.0.1", RawSocket::freePort(), &m_Receiver, m_Clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Positioning::SensorData data;
        c.fill(data);
        client.eventSensor(data);
        // Taking the calls also clears them, so each case starts from an empty record.
        const std::vector<RecordingReceiver::Call> calls = m_Receiver.take();
        if (c.operation.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, c.operation);
    }
    // A dropped calibration is silent; what the receiver has no operation
    // for, and nothing at all, are logged.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "ERROR! received unknown message"), 0);
    // An empty message and four kinds without an operation: five messages, hence the count of 5 at
    // the end, up from 0.
    const std::vector<Fill> unknown = {[](auto&) {}, [](auto& d) { d.mutable_lane_change(); },
                                       [](auto& d) { d.mutable_etc_data(); }, [](auto& d) { d.mutable_level(); },
                                       [](auto& d) { d.mutable_segment(); }};
    for (const Fill& fill : unknown) {
        Positioning::SensorData data;
        fill(data);
        client.eventSensor(data);
    }
    EXPECT_TRUE(m_Receiver.calls().empty());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "ERROR! received unknown message"), 5);
}

TEST_F(SensorClientTest, BroadcastSamplesArriveAfterEachConnection) {
    // Port 0 lets the system choose a free port; the number is read back and used again for the
    // second service.
    auto service = std::make_unique<FakeSensorService>(0, FakeSensorService::Attach::Confirm, m_Clock);
    ASSERT_TRUE(service->listening());
    const uint16_t port = service->port();
    SensorClient client("127.0.0.1", port, &m_Receiver, m_Clock);
    // A sample broadcast before the attach is answered might find no subscriber, so the test waits
    // for the answer first.
    ASSERT_TRUE(service->waitForAttachAnswers(1));
    EXPECT_TRUE(service->attachAnswers()[0].confirmed);
    // The service has answered before the client has necessarily handled the answer, so the
    // client's own state is awaited separately.
    ASSERT_TRUE(ze::test::waitFor([&] { return client.isConnected(); }));

    const Sensors::Gps gps = ze::test::GnssFix(1000).at(13.4, 52.5);
    Positioning::SensorData sample;
    *sample.mutable_gps() = gps;
    service->broadcast(sample);
    // The GNSS sample is still in the message; the angular velocity takes precedence, so the
    // second broadcast arrives as setAngularVelocity only.
    stamp(sample.mutable_angular_velocity(), 1100);
    service->broadcast(sample);
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Receiver.calls().size() == 2; }));
    EXPECT_EQ(m_Receiver.calls()[0], RecordingReceiver::Call("setGps", gps.SerializeAsString()));
    EXPECT_EQ(m_Receiver.calls()[1].first, "setAngularVelocity");

    // The service goes and comes back on its port: the client reconnects
    // after its pause and attaches again by itself.
    service.reset();
    // Has to be seen before the new service starts: otherwise the later wait for isConnected could
    // be met by the old connection.
    ASSERT_TRUE(ze::test::waitFor([&] { return !client.isConnected(); }));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelWarn,
                                "Connection to SensorServer disconnected! Trying to reconnect ..."),
              1);
    service = std::make_unique<FakeSensorService>(port, FakeSensorService::Attach::Confirm, m_Clock);
    ASSERT_TRUE(service->listening());
    // The pause before reconnecting runs on the manual clock, so time has to be moved for the
    // client to try again. The new service counts its answers from zero.
    ASSERT_TRUE(m_Clock.advanceUntil([&] { return service->attachAnswers().size() == 1; }, 100, 20000));
    ASSERT_TRUE(ze::test::waitFor([&] { return client.isConnected(); }));
    service->broadcast(sample);
    // The calls were not taken in between, so the two from the first connection still count: 2 + 1
    // = 3.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Receiver.calls().size() == 3; }));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "Connected to server, attach events"), 2);
}

TEST_F(SensorClientTest, RefusedAttachIsAskedAgainWithBackOff) {
    auto service = std::make_unique<FakeSensorService>(0, FakeSensorService::Attach::Refuse, m_Clock);
    ASSERT_TRUE(service->listening());
    const uint16_t port = service->port();
    SensorClient client("127.0.0.1", port, &m_Receiver, m_Clock);

    // Refused, asked again at once, refused: from then on a pause between
    // attempts that doubles up to 30 s, on the clock.
    auto expectSequence = [&](FakeSensorService& s, const std::vector<uint64_t>& pauses) {
        // An ASSERT in this lambda leaves only the lambda, and the test goes on after the call.
        ASSERT_TRUE(s.waitForAttachAnswers(2));
        // The clock stands still here, so equal times show that the second attempt did not wait
        // for it.
        EXPECT_EQ(s.attachAnswers()[1].atMs, s.attachAnswers()[0].atMs);
        for (size_t i = 0; i < pauses.size(); ++i) {
            SCOPED_TRACE(pauses[i]);
            const size_t before = s.attachAnswers().size();
            // Without this the clock could move before the client has started its pause; the pause
            // would then count from the later time and end too late.
            ASSERT_TRUE(m_Clock.waitForSleepers(1));  // the next attempt is due on the clock
            // Stops one millisecond short of the pause: for 1000 the clock moves 999, nothing may
            // come, and the last 1 sets off the attempt.
            m_Clock.advanceMs(pauses[i] - 1);
            // Waits 20 ms of real time for an attempt that should not come, long enough for one
            // sent too early to show up.
            EXPECT_FALSE(ze::test::waitFor([&] { return s.attachAnswers().size() > before; },
                                           std::chrono::milliseconds(20)));
            m_Clock.advanceMs(1);
            ASSERT_TRUE(s.waitForAttachAnswers(before + 1));
            const std::vector<FakeSensorService::AttachAnswer> answers = s.attachAnswers();
            EXPECT_FALSE(answers[before].confirmed);
            // answers[before] is the new answer and the one in front of it the previous refusal,
            // so their difference is the whole pause on the manual clock.
            EXPECT_EQ(answers[before].atMs - answers[before - 1].atMs, pauses[i]);
        }
    };
    // Doubling 16000 would give 32000, which is cut to 30000; the second 30000 shows that it stays
    // there.
    expectSequence(*service, {1000, 2000, 4000, 8000, 16000, 30000, 30000});

    // A new connection starts the sequence again.
    service.reset();
    ASSERT_TRUE(ze::test::waitFor([&] { return !client.isConnected(); }));
    service = std::make_unique<FakeSensorService>(port, FakeSensorService::Attach::Refuse, m_Clock);
    ASSERT_TRUE(service->listening());
    // Exactly the transport's pause, once it waits for it: the clock stands
    // still while the new connection is refused twice.
    const uint64_t polls = m_Clock.polls();
    // The poll count rising shows that the client has looked at the clock again since the new
    // service began to listen. Moving the clock in steps until an answer comes, as the test above
    // does, could let it run on between the two refusals and break the check for equal times.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Clock.polls() > polls; }));
    m_Clock.advanceMs(1000);
    // Starts at 1000 again, although the old connection had reached 30000.
    expectSequence(*service, {1000, 2000});
}

namespace {

// A client connected to a raw peer that plays the service; the client's
// first attach has been read.
class SensorRawPeerTest : public SensorClientTest {
protected:
    // The socket listens before the client exists, so the first attempt to connect succeeds. The
    // port number is filled in by bound. The first attach is read here, so a test begins with the
    // peer's answer to it.
    void SetUp() override {
        SensorClientTest::SetUp();
        uint16_t port = 0;
        m_Listening = RawSocket::bound(4, port);
        ASSERT_TRUE(m_Listening.valid());
        m_Client = std::make_unique<SensorClient>("127.0.0.1", port, &m_Receiver, m_Clock);
        m_Peer = m_Listening.accept(10000);
        ASSERT_TRUE(m_Peer.valid());
        expectAttach(m_Peer);
    }
    void TearDown() override {
        // The client goes first, while the receiver, the clock and the log recorder it uses are
        // still there.
        m_Client.reset();
        SensorClientTest::TearDown();
    }

    RawSocket m_Listening;
    std::unique_ptr<SensorClient> m_Client;
    RawSocket m_Peer;
};

}  // namespace

TEST_F(SensorRawPeerTest, ConfirmedAttachStartsTheSequenceAgain) {
    RawSocket& peer = m_Peer;
    // The first refusal is answered by a new attach with the clock untouched; the second has to
    // wait for the 1000 ms moved below.
    ASSERT_TRUE(peer.sendAll(attachFrameOf(IPC::Packet::NATURE_ATTACH_ERROR)));
    expectAttach(peer);  // at once
    ASSERT_TRUE(peer.sendAll(attachFrameOf(IPC::Packet::NATURE_ATTACH_ERROR)));
    // As in the back-off test, the clock may move only once the client is waiting on it.
    ASSERT_TRUE(m_Clock.waitForSleepers(1));
    m_Clock.advanceMs(1000);
    expectAttach(peer);
    ASSERT_TRUE(peer.sendAll(attachFrameOf(IPC::Packet::NATURE_ATTACHED)));
    // A refusal after the confirmation is asked again at once, not after 2 s.
    ASSERT_TRUE(peer.sendAll(attachFrameOf(IPC::Packet::NATURE_ATTACH_ERROR)));
    // The clock has not moved since the confirmation. Had the sequence gone on, a pause of 2000
    // would be due and this read would time out.
    expectAttach(peer);
    // The client has already answered the refusal sent after the confirmation, so the confirmation
    // has been handled by now.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "SensorClient: attachedSensorDataEvent"), 1);
}

TEST_F(SensorRawPeerTest, EventsAsAPeerWritesThem) {
    RawSocket& peer = m_Peer;
    ASSERT_TRUE(peer.sendAll(attachFrameOf(IPC::Packet::NATURE_ATTACHED)));

    // Header and payload written by protoc: a GNSS fix, then one that does
    // not parse, then an event of another id, then an odometer sample.
    auto event = [&](uint32_t id, const std::string& payload) {
        // The payload size is given twice, for the whole frame and for its single item; for the
        // two-byte payload below both read 2.
        const std::string header = encoded(
            "IPC.Packet", "ipc/IPC.proto",
            "nature: NATURE_EVENT id: " + std::to_string(id) + " payload_size: " + std::to_string(payload.size()) +
                " item_count: 1 data_description { index: 0 size: " + std::to_string(payload.size()) + " }");
        return ze::test::handFrame(header, payload);
    };
    const std::string gps = encoded("Positioning.SensorData", "positioning/Positioning.proto",
                                    "gps { header { timestamp: 1000 } gps_base { fix_type: FIX_TYPE_3D } }");
    const std::string odometer = encoded("Positioning.SensorData", "positioning/Positioning.proto",
                                         "odometer { header { timestamp: 1100 } wheel_1 { pulses: 7 } }");
    // Four frames in one write, so the client has to split them by the sizes in their headers. In
    // ff ff both bytes carry the continuation bit, so the first field tag never ends and parsing
    // fails. The event with id 3 carries a valid sample; only its id can rule it out.
    ASSERT_TRUE(peer.sendAll(event(0, gps) + event(0, "\xff\xff") + event(3, gps) + event(0, odometer)));
    // The odometer sample was sent last, so its arrival shows that neither dropped event stopped
    // the client from reading on.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Receiver.calls().size() == 2; }));
    // The receiver stores samples as written by our classes, so protoc's payload is parsed and the
    // sample written again before the bytes are compared.
    Positioning::SensorData expected;
    ASSERT_TRUE(expected.ParseFromString(gps));
    EXPECT_EQ(m_Receiver.calls()[0], RecordingReceiver::Call("setGps", expected.gps().SerializeAsString()));
    ASSERT_TRUE(expected.ParseFromString(odometer));
    EXPECT_EQ(m_Receiver.calls()[1], RecordingReceiver::Call("setOdometer", expected.odometer().SerializeAsString()));
}
