// The positioning service over a real loopback socket, spoken by a raw peer
// whose frames and payloads protoc writes and reads: which requests reach
// the worker and which get the empty response, attaches and the result
// event, and bad frames that must not cost other clients their service.
#include "Positioning/PositioningServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Positioning/PositioningIPCDescription.h"
#include "test/IpcTestSupport.h"
#include "test/Protoc.h"
#include "test/RawSocket.h"
#include "test/WaitFor.h"

using ze::funit::positioning::IPositioningService;
using ze::funit::positioning::PositioningServer;
using ze::test::RawSocket;
using ze::test::WireFrame;

namespace {

// Each test starts a real server on a free port, with a RecordingService in place of the worker,
// and talks to it through raw sockets. Requests are built item by item, sent, and then judged on
// two sides: the frames that come back and the calls that were recorded. Since a handled request
// gets no reply, the tests send an unknown request behind it and wait for that answer before they
// look at the recorded calls.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

std::string encoded(const std::string& type, const std::string& file, const std::string& text) {
    const ze::test::ChildOutcome o = kProtoc.encode(type, file, text);
    // A non-fatal check is needed because the fatal ones return without a value, which a function
    // returning a string cannot do. After a failure the caller carries on with whatever protoc
    // printed.
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    return o.out;
}

std::string decoded(const std::string& type, const std::string& file, const std::string& bytes) {
    const ze::test::ChildOutcome o = kProtoc.decode(type, file, bytes);
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    return o.out;
}

// A double as the protocol carries it: 8 bytes, least significant first.
std::string doubleItem(double value) {
    // Going through an integer fixes the byte order by shifts, so the frames are the same on any
    // host.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(bits >> (8 * i)));
    }
    return out;
}

struct Item {
    std::string bytes;
    bool described;  // messages and byte blocks carry their size
};
// The two makers differ only in whether the header will state the item's size. Doubles are
// normally sent through raw(), messages through message(); some cases swap this on purpose to send
// a value of the wrong size.
Item message(const std::string& bytes) { return {bytes, true}; }
Item raw(const std::string& bytes) { return {bytes, false}; }

// A request frame whose header protoc writes.
std::string requestFrame(uint32_t id, uint32_t session, const std::vector<Item>& items) {
    std::string payload;
    std::string text = "nature: NATURE_REQUEST id: " + std::to_string(id) + " session: " + std::to_string(session);
    std::string descriptions;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].described) {
            // The index is the item's place in the whole list, not among the described ones. A
            // message of 20 bytes followed by a double yields a single description with index 0
            // and size 20, a payload_size of 28 and an item_count of 2.
            descriptions += " data_description { index: " + std::to_string(i) +
                            " size: " + std::to_string(items[i].bytes.size()) + " }";
        }
        payload += items[i].bytes;
    }
    // Sizes and counts are left out when there is nothing to count, so a request without items has
    // a header with just nature, id and session.
    if (!payload.empty()) {
        text += " payload_size: " + std::to_string(payload.size());
    }
    if (!items.empty()) {
        text += " item_count: " + std::to_string(items.size());
    }
    return ze::test::handFrame(encoded("IPC.Packet", "ipc/IPC.proto", text + descriptions), payload);
}

std::string attachFrame(uint32_t eventId) {
    IPC::Packet header;
    // An attach carries no items and no session; the id names the event that the client wants to
    // receive.
    header.set_nature(IPC::Packet::NATURE_ATTACH);
    header.set_id(eventId);
    return ze::test::handFrame(header);
}

// What the worker was asked, in order.
class RecordingService : public IPositioningService {
public:
    struct Call {
        std::string what;
        std::string bytes;  // the message, serialised
        // Lets whole lists of calls be compared with EXPECT_EQ, so that a missing, extra or
        // reordered call fails the test as much as a wrong argument.
        bool operator==(const Call& o) const { return what == o.what && bytes == o.bytes; }
    };

    void requestPublish() override { add({"requestPublish", ""}); }
    void setDefaultPosition(const ze::nav::geo::Wgs84& p, float heading) override {
        char text[128];
        // A fixed number of decimals turns the floating-point arguments into text that can be
        // compared exactly: 13.4 becomes 13.400000. The altitude is printed too, because the
        // request has no value for it and the tests expect 0.0.
        std::snprintf(text, sizeof text, "setDefaultPosition %.6f %.6f %.1f %.2f", p.m_Longitude, p.m_Latitude,
                      p.m_Altitude, heading);
        add({text, ""});
    }
    void setInstallationPosition(const Sensors::InstallationPosition& m) override {
        // The message is stored in serialised form, so the tests can compare it directly with the
        // bytes protoc produced for the request.
        add({"setInstallationPosition", m.SerializeAsString()});
    }
    void setPosition(const Base::Position& m, float heading) override {
        char text[64];
        std::snprintf(text, sizeof text, "setPosition %.2f", heading);
        add({text, m.SerializeAsString()});
    }
    void setLinkPosition(const Positioning::LinkPosition& m) override {
        add({"setLinkPosition", m.SerializeAsString()});
    }
    void setLaneChange(const Sensors::LaneChange& m) override { add({"setLaneChange", m.SerializeAsString()}); }
    void setEtcData(const Sensors::EtcData& m) override { add({"setEtcData", m.SerializeAsString()}); }

    std::vector<Call> calls() const {
        // Returns a copy made under the lock, because the server may call in from its own thread
        // while the test reads.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }

private:
    void add(const Call& call) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }
    mutable std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

class PositioningServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so parallel runs do not collide; connect() then
    // asks the server which one it got.
    void SetUp() override { ASSERT_TRUE(m_Server.listen(0)); }

    RawSocket connect() {
        RawSocket peer = RawSocket::connectTo(m_Server.getPort());
        EXPECT_TRUE(peer.valid());
        return peer;
    }

    // Sends a request no service knows after whatever was sent, and reads up
    // to its empty response: the frames answered in between.
    std::vector<IPC::Packet> answersUpToSentinel(RawSocket& peer, uint32_t session) {
        // This depends on the server handling the frames of one connection in order. Once the
        // sentinel is answered, anything sent earlier on this connection has been dealt with, so
        // silence can be checked without waiting for a timeout.
        EXPECT_TRUE(peer.sendAll(requestFrame(99, session, {})));
        std::vector<IPC::Packet> answers;
        WireFrame frame;
        while (readFrame(peer, frame)) {
            // Both id and session must match, so callers need a session that is not in use for
            // another request with id 99 on the same connection.
            if (frame.packet.id() == 99 && frame.packet.session() == session) {
                EXPECT_EQ(frame.packet.nature(), IPC::Packet::NATURE_EMPTY_RESPONSE);
                return answers;
            }
            answers.push_back(frame.packet);
        }
        // Reached when no further frame could be read. The answers collected so far are still
        // returned, so the caller's own checks can show how far it got.
        ADD_FAILURE() << "no answer to the sentinel " << session;
        return answers;
    }

    // The service is declared before the server, which holds a pointer to it. Members are
    // destroyed in reverse order, so the server is gone before the service it calls.
    RecordingService m_Service;
    PositioningServer m_Server{&m_Service};
};

}  // namespace

TEST_F(PositioningServerTest, ListensOnLoopbackByDefault) {
    // The address bytes 7F 00 00 01 appear here in reverse order.
    EXPECT_EQ(ze::test::listeningAddress(m_Server.getPort()), "0100007F");  // 127.0.0.1
}

TEST_F(PositioningServerTest, RequestsReachTheWorkerOnlyWhole) {
    // The encoded messages serve twice: as the items sent and as the bytes the service should
    // record. A message that lost or changed a field on its way through the server would no longer
    // match.
    const std::string position =
        encoded("Base.Position", "positioning/Base.proto", "longitude: 13.4 latitude: 52.5 altitude: 34.5");
    const std::string installation = encoded("Sensors.InstallationPosition", "positioning/Sensors.proto",
                                             "inst_gyro { status: 2 inst_angles { yaw: 1.5 } }");
    const std::string link = encoded("Positioning.LinkPosition", "positioning/Positioning.proto",
                                     "link_id: 0x123456789A link_direction: true position { latitude: 52.5 }");
    const std::string lane = encoded("Sensors.LaneChange", "positioning/Sensors.proto", "state: STATE_2");
    const std::string etc = encoded("Sensors.EtcData", "positioning/Sensors.proto", "type: TYPE_GATE");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string what;
        uint32_t id;
        std::vector<Item> items;
        std::vector<RecordingService::Call> calls;  // none: not handled
    };
    // A request is passed on only if its items are complete, have the right size and hold usable
    // numbers. The bytes 00 00 36 42 are a valid 4-byte float, 45.5, but the heading must be a
    // double, so they are refused both with and without a stated size. The value 1e300 is a fine
    // double but exceeds the largest float, about 3.4e38, and the worker takes the heading as a
    // float.
    const std::vector<Case> cases = {
        {"default position", 1, {raw(doubleItem(13.4)), raw(doubleItem(52.5)), raw(doubleItem(90.25))},
         {{"setDefaultPosition 13.400000 52.500000 0.0 90.25", ""}}},
        {"default position, two doubles", 1, {raw(doubleItem(13.4)), raw(doubleItem(52.5))}, {}},
        {"default position, latitude not a number", 1, {raw(doubleItem(13.4)), raw(doubleItem(nan)), raw(doubleItem(9))},
         {}},
        {"installation position", 2, {message(installation)}, {{"setInstallationPosition", installation}}},
        {"installation position, no item", 2, {}, {}},
        {"position", 3, {message(position), raw(doubleItem(45.5))}, {{"setPosition 45.50", position}}},
        {"position, heading in 4 bytes", 3, {message(position), message(std::string("\x00\x00\x36\x42", 4))}, {}},
        {"position, heading as a 4-byte tail", 3, {message(position), raw(std::string("\x00\x00\x36\x42", 4))}, {}},
        {"position, no heading", 3, {message(position)}, {}},
        {"position, heading beyond float", 3, {message(position), raw(doubleItem(1e300))}, {}},
        {"link position", 4, {message(link)}, {{"setLinkPosition", link}}},
        {"lane change", 5, {message(lane)}, {{"setLaneChange", lane}}},
        {"ETC data", 6, {message(etc)}, {{"setEtcData", etc}}},
        {"ETC data that does not parse", 6, {message("\xff\xff\xff")}, {}},
        {"unknown request", 7, {message(etc)}, {}},
        {"the event's id as a request", 0, {}, {}},
    };
    // All cases share one connection, which also shows that a refused request does not end it or
    // disturb the requests that follow.
    RawSocket peer = connect();
    uint32_t session = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Service.clear();
        ++session;
        ASSERT_TRUE(peer.sendAll(requestFrame(c.id, session, c.items)));
        // The cases use sessions from 101 upwards and their sentinels the same number plus 5000,
        // so the first case pairs 101 with 5101 and the two ranges stay apart.
        const std::vector<IPC::Packet> answers = answersUpToSentinel(peer, 5000 + session);
        // Must come after the sentinel's answer. A handled request sends nothing back, so reading
        // the calls any earlier would race with the server.
        EXPECT_EQ(m_Service.calls(), c.calls);
        if (c.calls.empty()) {
            // Not handled: the empty response under the request's id and session.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].nature(), IPC::Packet::NATURE_EMPTY_RESPONSE);
            EXPECT_EQ(answers[0].id(), c.id);
            EXPECT_EQ(answers[0].session(), session);
        } else {
            EXPECT_TRUE(answers.empty());  // handled: no reply at all
        }
    }
}

TEST_F(PositioningServerTest, AttachedClientsGetEveryResult) {
    RawSocket a = connect();
    RawSocket b = connect();
    RawSocket other = connect();
    WireFrame frame;
    for (RawSocket* peer : {&a, &b}) {
        ASSERT_TRUE(peer->sendAll(attachFrame(0)));
        // Waiting for the confirmation matters: a result sent before the server has registered the
        // client would not reach it.
        ASSERT_TRUE(readFrame(*peer, frame));
        EXPECT_EQ(frame.packet.nature(), IPC::Packet::NATURE_ATTACHED);
        EXPECT_EQ(frame.packet.id(), 0u);
    }
    // An event the service does not have is refused and asks for nothing.
    ASSERT_TRUE(other.sendAll(attachFrame(5)));
    ASSERT_TRUE(readFrame(other, frame));
    EXPECT_EQ(frame.packet.nature(), IPC::Packet::NATURE_ATTACH_ERROR);
    // Each accepted attach asks the worker once to publish, so two clients give two calls. The
    // refused attach was answered before this check, so a call caused by it would show up here as
    // a third.
    EXPECT_EQ(m_Service.calls(), (std::vector<RecordingService::Call>{{"requestPublish", ""}, {"requestPublish", ""}}));

    Positioning::PosResult result;
    Positioning::DeadReckoning& dr = *result.mutable_dead_reckoning();
    dr.mutable_header()->set_timestamp(1234);
    dr.mutable_header()->set_status(Base::STATUS_VALID);
    dr.mutable_position()->set_longitude(13.4);
    dr.mutable_position()->set_latitude(52.5);
    dr.set_speed(36.0f);
    dr.set_heading(90.0f);
    result.set_result_type(Positioning::POS_RESULT_TYPE_POSITIONING);
    m_Server.sendPosResult(result);
    // The generated class supplies just the length for the header check; the content is checked
    // separately through protoc's text, so it does not rest on the same serialiser.
    const std::string payload = result.SerializeAsString();
    for (RawSocket* peer : {&a, &b}) {
        ASSERT_TRUE(readFrame(*peer, frame));
        // The text must match in full, so a stray field would fail the test. It shows that an
        // event states its id even when that is 0 and carries no session, as it answers no
        // request.
        EXPECT_EQ(decoded("IPC.Packet", "ipc/IPC.proto", frame.header),
                  "nature: NATURE_EVENT\nid: 0\npayload_size: " + std::to_string(payload.size()) +
                      "\nitem_count: 1\ndata_description {\n  index: 0\n  size: " + std::to_string(payload.size()) +
                      "\n}\n");
        // Fields are printed by number and not in the order they were set, so latitude precedes
        // longitude. The status appears by name because it is an enum in the schema, while
        // result_type is a plain number.
        EXPECT_EQ(decoded("Positioning.PosResult", "positioning/Positioning.proto", frame.payload),
                  "dead_reckoning {\n"
                  "  header {\n    timestamp: 1234\n    status: STATUS_VALID\n  }\n"
                  "  position {\n    latitude: 52.5\n    longitude: 13.4\n  }\n"
                  "  speed: 36\n  heading: 90\n"
                  "}\n"
                  "result_type: 1\n");
    }
    // The client that did not attach got nothing before its own answer.
    EXPECT_TRUE(answersUpToSentinel(other, 1).empty());
}

TEST_F(PositioningServerTest, BadFramesCostOnlyTheirSender) {
    // A frame cut short by a client that then goes away.
    {
        RawSocket cut = connect();
        // The values 1, 2, 3 are the same as those of the good client below. If the cut frame were
        // passed on after all, the final list would contain that call twice.
        const std::string whole = requestFrame(1, 1, {raw(doubleItem(1)), raw(doubleItem(2)), raw(doubleItem(3))});
        ASSERT_TRUE(cut.sendAll(whole.substr(0, whole.size() - 5)));
    }
    // A payload above the limit, and a header above its limit, each followed
    // by a whole request on the same connection.
    RawSocket oversized = connect();
    IPC::Packet huge;
    huge.set_nature(IPC::Packet::NATURE_REQUEST);
    huge.set_id(1);
    // The header announces 5 MiB (5242880 bytes), but no payload follows. The server has to decide
    // from the announced size alone; if it waited for the bytes, it would swallow the sentinel
    // sent next on this connection.
    huge.set_payload_size(5u * 1024u * 1024u);
    huge.set_item_count(3);
    ASSERT_TRUE(oversized.sendAll(ze::test::handFrame(huge)));
    RawSocket longHeader = connect();
    // The filler is not a readable header, so the server has to get past it and still recognise
    // the sentinel frame that comes later.
    ASSERT_TRUE(longHeader.sendAll(std::string("[&\xd0\x0f", 4) + std::string(2000, 'x')));

    RawSocket good = connect();
    // The good client sends while both misbehaving connections are still open, so a server stuck
    // on either of them would fail here.
    ASSERT_TRUE(good.sendAll(requestFrame(1, 2, {raw(doubleItem(1)), raw(doubleItem(2)), raw(doubleItem(3))})));
    EXPECT_TRUE(answersUpToSentinel(good, 3).empty());
    EXPECT_TRUE(answersUpToSentinel(oversized, 4).empty());
    EXPECT_TRUE(answersUpToSentinel(longHeader, 5).empty());
    // Sent after the good client's sentinel was answered, which fixes the order of the two calls
    // expected below. It also shows that the connection can still carry a full request with a
    // payload, not just an empty one.
    ASSERT_TRUE(oversized.sendAll(requestFrame(1, 6, {raw(doubleItem(4)), raw(doubleItem(5)), raw(doubleItem(6))})));
    EXPECT_TRUE(answersUpToSentinel(oversized, 7).empty());
    EXPECT_EQ(m_Service.calls(), (std::vector<RecordingService::Call>{
                                     {"setDefaultPosition 1.000000 2.000000 0.0 3.00", ""},
                                     {"setDefaultPosition 4.000000 5.000000 0.0 6.00", ""}}));
}
