// The local-map service client: its request frames as protoc reads them,
// its session numbers, which answers it delivers (against a raw peer that
// writes what a real service would not), and a real local map filled over
// loopback from a fake local-map service that comes late, goes and comes
// back.
#include "LocalMap/LocalMapClient.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "ipc/IPCEncoder.h"
#include "test/FakeLocalMapService.h"
#include "test/IpcTestSupport.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/Protoc.h"
#include "test/RawSocket.h"
#include "test/WaitFor.h"
#include "test/Wgs84At.h"

using ze::base::ipc::IPCEncoder;
using ze::funit::positioning::ILocalMap;
using ze::funit::positioning::LocalMapClient;
using ze::funit::positioning::LocalMapImpl;
using ze::test::at;
using ze::test::MapRequest;
using ze::test::RawSocket;
using ze::test::WireFrame;

namespace {

// The tool, proto path and working directory come in as build macros, so frames are checked by
// protoc itself and not by the encoder under test.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
const std::string kLog = "ze::funit::positioning::LocalMapClient";

// A failed protoc run is reported with its error text but does not stop the test; the caller's
// comparison then runs on whatever protoc printed.
std::string decoded(const std::string& type, const std::string& file, const std::string& bytes) {
    const ze::test::ChildOutcome o = kProtoc.decode(type, file, bytes);
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    return o.out;
}

// Returns the whole frame, header and payload, as bytes, so that several frames can be joined with
// + and sent in one write.
std::string frameOf(const IPCEncoder& encoder) {
    std::vector<char> bytes;
    EXPECT_TRUE(encoder.encode(bytes));
    return ze::test::str(bytes);
}

// The service's side of an exchange: the id is the request kind's number (0 for link ids, 7 for
// points of interest) and the session repeats the one the request returned. Tests pass a wrong id
// or session to get an answer that must be dropped.
std::string answer(uint32_t id, uint32_t session, const google::protobuf::MessageLite& message) {
    IPCEncoder encoder(id, session);
    encoder.addMessage(message);
    return frameOf(encoder);
}

// Id 5 is the fingerprint request. The text goes in with addString; the same kind of answer built
// with addBytes and no end to its text is dropped, as a test below shows.
std::string fingerprintAnswer(uint32_t session, const std::string& text) {
    IPCEncoder encoder(5, session);
    encoder.addString(text);
    return frameOf(encoder);
}

LocalMap::LinkIdVector linkIds(std::initializer_list<uint64_t> ids) {
    LocalMap::LinkIdVector message;
    for (uint64_t id : ids) {
        *message.add_link_ids() = ze::test::linkId(id);
    }
    return message;
}

// A client wired to a raw peer on loopback that plays the service.
class RawPeerTest : public ze::test::RecordedLogTest {
protected:
    // The order matters. The peer listens before the client connects, and the sink is set before
    // that too, so the first answer already has somewhere to go. A failed ASSERT here makes gtest
    // skip the test body.
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Listening = RawSocket::bound(4, m_Port);
        ASSERT_TRUE(m_Listening.valid());
        m_Client->setResponse(&m_Sink);
        ASSERT_TRUE(m_Client->connect("127.0.0.1", m_Port, m_Clock));
        m_Peer = m_Listening.accept(10000);
        ASSERT_TRUE(m_Peer.valid());
        // Every connection begins with the fingerprint request.
        WireFrame frame;
        // Reading this frame here keeps the stream in step, so a test's first nextFrame sees the
        // test's own request. The request stays unanswered, and tests use its session as one that
        // is still open.
        ASSERT_TRUE(readFrame(m_Peer, frame));
        EXPECT_EQ(frame.packet.id(), 5u);
        m_ConnectSession = frame.packet.session();
    }
    // The fixture lets go of the client before the base class tears down, while the sink it was
    // given by plain pointer still exists.
    void TearDown() override {
        m_Client.reset();
        RecordedLogTest::TearDown();
    }

    // The frame the last request sent.
    WireFrame nextFrame() {
        // Frames come in the order the requests were sent, so a test that makes several requests
        // has to read as many frames before it looks at a later one.
        WireFrame frame;
        EXPECT_TRUE(readFrame(m_Peer, frame));
        return frame;
    }
    // Sends what the peer wrote, then a fingerprint answer to a fresh
    // request, and waits for that one: whatever was delivered before it
    // came from the bytes before it.
    std::vector<ze::test::RecordingMapResponse::Answer> deliveredAfter(const std::string& bytes) {
        // The sentinel is a real request with its own session, so it takes one number and one
        // place among the remembered requests. Tests that count either have to allow for it.
        const int session = m_Client->requestDbFingerprint();
        (void)nextFrame();
        // The sink keeps its answers for the whole test, so this count marks where the new ones
        // start. It has to be taken before the bytes are sent.
        const size_t before = m_Sink.answers().size();
        EXPECT_TRUE(m_Peer.sendAll(bytes + fingerprintAnswer(static_cast<uint32_t>(session), "sentinel")));
        EXPECT_TRUE(ze::test::waitFor([&] {
            const auto a = m_Sink.answers();
            // Kind and session are both compared because the bytes under test may hold fingerprint
            // answers of their own; only the sentinel's carries this session.
            return a.size() > before && a.back().kind == MapRequest::Fingerprint && a.back().session == session;
        }));
        std::vector<ze::test::RecordingMapResponse::Answer> all = m_Sink.answers();
        // Cuts off the earlier answers and the sentinel. With 0 before and link ids, "db-1" and
        // the sentinel in the sink, the first two are returned.
        std::vector<ze::test::RecordingMapResponse::Answer> out(all.begin() + static_cast<long>(before), all.end() - 1);
        return out;
    }

    ze::test::ManualClock m_Clock;
    ze::test::RecordingMapResponse m_Sink;
    // Declared after the clock and the sink, which it uses, so that they are destroyed after it.
    boost::shared_ptr<LocalMapClient> m_Client = boost::make_shared<LocalMapClient>();
    uint16_t m_Port = 0;
    RawSocket m_Listening;
    RawSocket m_Peer;
    // Session of the fingerprint request sent on connecting, which is 1 for a new client.
    uint32_t m_ConnectSession = 0;
};

}  // namespace

TEST(LocalMapClient, RadiusIsSentTruncatedAndSaturated) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, uint32_t>> cases = {
        {499.9, 499u},         {500.0, 500u},        {0.0, 0u},
        {-3.0, 0u},            {-0.5, 0u},           {nan, 0u},
        {-inf, 0u},            {inf, 4294967295u},   {4294967295.9, 4294967295u},
        {4294967296.0, 4294967295u}, {1e300, 4294967295u}};
    for (const auto& [radius, sent] : cases) {
        EXPECT_EQ(LocalMapClient::toRadius(radius), sent) << radius;
    }
}

// Numbers start at 1, so 0 is not handed out, and 0x7fff (32767) is passed over. LocalMapImplTest
// shows 32767 as the session of links that come from the advice database, so a client request with
// that number could be confused with them.
TEST(LocalMapClient, SessionsAreUniqueAndSkipTheReservedOnes) {
    LocalMapClient client;  // never connected: every request is dropped, and numbered
    EXPECT_EQ(client.requestDbFingerprint(), 1);
    EXPECT_EQ(client.requestLinks({}), 2);
    // Uses up the numbers from 3 to 32766. The next would be 32767, so the request after the loop
    // has to return 32768.
    while (client.requestDbFingerprint() < 0x7ffe) {
    }
    EXPECT_EQ(client.requestTestOffMap(at(13.4, 52.5)), 0x7fff + 1);

    // From several threads at once, each number is handed out once.
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start, and each thread appends only to its own inner vector, so the
    // test needs no lock and the outer vector does not move.
    std::vector<std::vector<int>> sessions(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                sessions[static_cast<size_t>(t)].push_back(client.requestDbFingerprint());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<int> unique;
    for (const auto& s : sessions) {
        unique.insert(s.begin(), s.end());
    }
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kEach));
    // With 8000 different numbers, a lowest of 32769 and a highest of 40768 leave no room for a
    // gap, so the threads drew from one counter without losing a number.
    EXPECT_EQ(*unique.begin(), 0x7fff + 2);
    EXPECT_EQ(*unique.rbegin(), 0x7fff + 1 + kThreads * kEach);
}

// Checks each request kind byte for byte: session, header as protoc prints it, message item, and
// the radius behind it. Then an answer written wholly by protoc goes the other way, so both
// directions are tested against something other than the project's own encoder.
TEST_F(RawPeerTest, RequestFramesAsProtocReadsThem) {
    EXPECT_EQ(m_ConnectSession, 1u);
    const ze::nav::geo::Wgs84 centre = at(13.4, 52.5, 34.5);
    const std::string position = "latitude: 52.5\nlongitude: 13.4\naltitude: 34.5\n";
    struct Case {
        std::string what;
        // A function and not a result, so that the request is made when its turn comes in the loop
        // and its frame is the next one to read.
        std::function<int()> request;
        uint32_t id;
        std::string messageType;  // of the first item; empty: no item
        std::string messageText;
        std::string tail;  // the bytes after the message item (the radius)
    };
    // The tails are radii as varints, seven bits a byte with the low bits first. 499.9 is cut to
    // 499, which is 3 * 128 + 115, giving 0xf3 (115 plus the continuation bit) and 0x03; 250 gives
    // 0xfa 0x01. A radius of -3 becomes 0, still sent as one zero byte, and is built with a count
    // because a literal "\0" would make an empty string.
    const std::vector<Case> cases = {
        {"link ids", [&] { return m_Client->requestLinkIdsInArea(centre, 499.9); }, 0, "Base.Position", position,
         "\xf3\x03"},
        {"links", [&] { return m_Client->requestLinks({ze::test::linkId(7), ze::test::linkId(8, true)}); }, 1,
         "LocalMap.LinkIdVector", "link_ids {\n  id: 7\n}\nlink_ids {\n  id: 8\n  direction: true\n}\n", ""},
        {"area ids", [&] { return m_Client->requestAreaIdsInArea(centre, 250.0); }, 2, "Base.Position", position,
         "\xfa\x01"},
        {"areas", [&] { return m_Client->requestAreas({ze::test::areaId(1, 2, 3)}); }, 3, "LocalMap.AreaIdVector",
         "area_ids {\n  tile: 1\n  uri: 2\n  id: 3\n}\n", ""},
        {"off map", [&] { return m_Client->requestTestOffMap(centre); }, 4, "Base.Position", position, ""},
        {"fingerprint", [&] { return m_Client->requestDbFingerprint(); }, 5, "", "", ""},
        {"poi ids", [&] { return m_Client->requestPoiIdsInArea(centre, -3.0); }, 6, "Base.Position", position,
         std::string(1, '\0')},
        {"pois", [&] { return m_Client->requestPois({ze::test::poiId(-5, 6)}); }, 7, "LocalMap.PoiIdVector",
         "poi_ids {\n  id: -5\n  update_region: 6\n}\n", ""},
    };
    uint32_t expectedSession = m_ConnectSession;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int session = c.request();
        // Sessions rise by one per request, starting after the connection's 1, so the eight cases
        // get 2 to 9.
        EXPECT_EQ(static_cast<uint32_t>(session), ++expectedSession);
        const WireFrame frame = nextFrame();
        std::string header = "nature: NATURE_REQUEST\nid: " + std::to_string(c.id) + "\nsession: " +
                             std::to_string(session) + "\n";
        // A request with a radius counts two items but describes only the message, so the
        // message's size is the payload less the tail. A request without items has none of these
        // header lines, since protoc prints only fields that are present.
        if (!c.messageType.empty()) {
            const size_t size = frame.payload.size() - c.tail.size();
            header += "payload_size: " + std::to_string(frame.payload.size()) + "\nitem_count: " +
                      std::to_string(c.tail.empty() ? 1 : 2) + "\ndata_description {\n  index: 0\n  size: " +
                      std::to_string(size) + "\n}\n";
            // rfind from position 0 is a test for the prefix: Base types are in a proto file of
            // their own.
            const std::string file = c.messageType.rfind("Base.", 0) == 0 ? "positioning/Base.proto"
                                                                          : "positioning/LocalMap.proto";
            EXPECT_EQ(decoded(c.messageType, file, frame.payload.substr(0, size)), c.messageText);
            EXPECT_EQ(frame.payload.substr(size), c.tail);
        } else {
            EXPECT_TRUE(frame.payload.empty());
        }
        EXPECT_EQ(decoded("IPC.Packet", "ipc/IPC.proto", frame.header), header);
    }

    // An answer protoc writes reaches the sink.
    const int session = m_Client->requestLinkIdsInArea(centre, 300);
    (void)nextFrame();
    // The id needs more than 32 bits, so a client that narrowed it on the way would fail the check
    // below.
    const ze::test::ChildOutcome ids = kProtoc.encode("LocalMap.LinkIdVector", "positioning/LocalMap.proto",
                                                      "link_ids { id: 0x4000000000000007 direction: true }");
    ASSERT_EQ(ids.exitStatus, 0) << ids.err;
    // Written by hand as text: the payload size and the size of its single item are the same,
    // because the list is the whole payload.
    const ze::test::ChildOutcome header = kProtoc.encode(
        "IPC.Packet", "ipc/IPC.proto",
        "nature: NATURE_RESPONSE id: 0 session: " + std::to_string(session) + " payload_size: " +
            std::to_string(ids.out.size()) + " item_count: 1 data_description { index: 0 size: " +
            std::to_string(ids.out.size()) + " }");
    ASSERT_EQ(header.exitStatus, 0) << header.err;
    const std::vector<ze::test::RecordingMapResponse::Answer> got =
        deliveredAfter(ze::test::handFrame(header.out, ids.out));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].session, session);
    ASSERT_EQ(got[0].linkIds.size(), 1u);
    EXPECT_EQ(got[0].linkIds[0].id(), 0x4000000000000007u);
    EXPECT_TRUE(got[0].linkIds[0].direction());
}

TEST_F(RawPeerTest, OnlyAnswersAskedForAndWholeAreDelivered) {
    using Answer = ze::test::RecordingMapResponse::Answer;
    const uint32_t ids = static_cast<uint32_t>(m_Client->requestLinkIdsInArea(at(13.4, 52.5), 500));
    (void)nextFrame();
    // One batch holds good and bad answers. The first uses up the link-id request, so the second
    // with that session finds nothing open. The fingerprint answer at the end is for the request
    // made on connecting, and its delivery shows that the dropped answers did not upset the
    // stream.
    std::vector<Answer> got = deliveredAfter(answer(0, ids, linkIds({7, 8})) +
                                             answer(0, ids, linkIds({9})) +          // answered already
                                             answer(0, ids + 100, linkIds({9})) +    // never asked
                                             answer(9, ids, linkIds({9})) +          // no such request
                                             fingerprintAnswer(m_ConnectSession, "db-1"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, MapRequest::LinkIds);
    EXPECT_EQ(got[0].session, static_cast<int>(ids));
    ASSERT_EQ(got[0].linkIds.size(), 2u);
    EXPECT_EQ(got[0].linkIds[1].id(), 8u);
    EXPECT_EQ(got[1].fingerprint, "db-1");
    EXPECT_EQ(got[1].session, static_cast<int>(m_ConnectSession));

    // Malformed, over the cap, no item, a text without its end: dropped. An
    // empty list, the cap exactly and the off-map byte: delivered.
    const uint32_t links = static_cast<uint32_t>(m_Client->requestLinks({ze::test::linkId(7)}));
    const uint32_t tooMany = static_cast<uint32_t>(m_Client->requestLinkIdsInArea(at(13.4, 52.5), 500));
    const uint32_t justEnough = static_cast<uint32_t>(m_Client->requestPoiIdsInArea(at(13.4, 52.5), 500));
    const uint32_t areas = static_cast<uint32_t>(m_Client->requestAreas({ze::test::areaId(1, 2, 3)}));
    const uint32_t noText = static_cast<uint32_t>(m_Client->requestDbFingerprint());
    const uint32_t unended = static_cast<uint32_t>(m_Client->requestDbFingerprint());
    const uint32_t offMap = static_cast<uint32_t>(m_Client->requestTestOffMap(at(13.4, 52.5)));
    // Takes the seven request frames made above off the socket.
    for (int i = 0; i < 7; ++i) {
        (void)nextFrame();
    }
    // Three bytes with the continuation bit set are a varint that does not end, so the message
    // cannot be parsed.
    IPCEncoder garbage(1, links);
    garbage.addBytes("\xff\xff\xff", 3);
    LocalMap::LinkIdVector many;
    // The <= makes one element more than the cap, while the loop below with < makes exactly the
    // cap; together they pin the limit from both sides.
    for (int i = 0; i <= LocalMapClient::kMaxAnswerElements; ++i) {
        *many.add_link_ids() = ze::test::linkId(static_cast<uint64_t>(i));
    }
    LocalMap::PoiIdVector enough;
    for (int i = 0; i < LocalMapClient::kMaxAnswerElements; ++i) {
        *enough.add_poi_ids() = ze::test::poiId(i);
    }
    const IPCEncoder bare(5, noText);
    IPCEncoder open(5, unended);
    open.addBytes("db-2", 4);
    IPCEncoder flag(4, offMap);
    flag.addByte(1);
    // The malformed links answer is followed by a well-formed one for the same session. That one
    // is not delivered either, so a malformed answer also uses up its request. The three that
    // remain arrive in the order sent, which the indices below rely on.
    got = deliveredAfter(frameOf(garbage) + answer(1, links, LocalMap::LinkVector()) + answer(0, tooMany, many) +
                         answer(6, justEnough, enough) + answer(3, areas, LocalMap::AreaVector()) + frameOf(bare) +
                         frameOf(open) + frameOf(flag));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, MapRequest::PoiIds);
    EXPECT_EQ(got[0].poiIds.size(), static_cast<size_t>(LocalMapClient::kMaxAnswerElements));
    EXPECT_EQ(got[1].kind, MapRequest::Areas);
    EXPECT_EQ(got[1].session, static_cast<int>(areas));
    EXPECT_TRUE(got[1].areas.empty());
    EXPECT_EQ(got[2].kind, MapRequest::TestOffMap);
    EXPECT_TRUE(got[2].offMap);
    EXPECT_GE(m_Recorder->countStartingWith(kLog, ze::base::log::kLevelWarn, "answer "), 1);

    // An empty response: the service will not answer, and a late answer is
    // not taken.
    const uint32_t pois = static_cast<uint32_t>(m_Client->requestPois({ze::test::poiId(5)}));
    (void)nextFrame();
    LocalMap::PoiVector poiVector;
    *poiVector.add_pois() = ze::test::poiMessage(ze::test::poiId(5), LocalMap::PoiType(), {13.4, 52.5});
    // Both frames carry the same session and go out in one write, the empty response first. It
    // closes the request without a call to the sink, so the real answer behind it no longer
    // matches.
    EXPECT_TRUE(deliveredAfter(frameOf(IPCEncoder(7, IPC::Packet::NATURE_EMPTY_RESPONSE, pois)) +
                               answer(7, pois, poiVector))
                    .empty());
}

TEST_F(RawPeerTest, LostConnectionForgetsWhatWasAsked) {
    const uint32_t asked = static_cast<uint32_t>(m_Client->requestLinkIdsInArea(at(13.4, 52.5), 500));
    (void)nextFrame();
    m_Peer.close();
    // The clock may only be advanced once the client has noticed the loss. Until then it still
    // counts as connected, and the wait for the reconnection would end at once.
    ASSERT_TRUE(ze::test::waitFor([&] { return !m_Client->isConnected(); }));
    // Reconnected after its pause: the fingerprint is asked for again.
    ASSERT_TRUE(m_Clock.advanceUntil([&] { return m_Client->isConnected(); }, 100, 20000));
    m_Peer = m_Listening.accept(10000);
    ASSERT_TRUE(m_Peer.valid());
    const WireFrame again = nextFrame();
    EXPECT_EQ(again.packet.id(), 5u);
    // Numbering goes on across the reconnection: 1 on connecting, 2 for the link ids, 3 now.
    // Because no number is used again, an answer to a request of the old connection cannot be
    // taken for one of the new.
    EXPECT_EQ(again.packet.session(), asked + 1);
    // One record from the connection made in SetUp and one from the reconnection.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "LocalMapClient connected, request Db fingerprint"),
              2);
    // The link-id answer would have been good on the first connection; on the second its session
    // is no longer known, and only the fingerprint gets through.
    const std::vector<ze::test::RecordingMapResponse::Answer> got =
        deliveredAfter(answer(0, asked, linkIds({7})) + fingerprintAnswer(again.packet.session(), "db-1"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fingerprint, "db-1");
}

TEST_F(RawPeerTest, OnlyTheNewestPairsAreRemembered) {
    // With the connection's fingerprint request these fill the table; the
    // next request (the sentinel's) forgets the oldest, the connection's.
    std::vector<uint32_t> sessions;
    // Makes one request fewer than the table holds, as the connection's own takes the remaining
    // place. Their frames are left unread, which does not matter because the helper discards the
    // frame it reads and takes its session from the request's return value.
    for (size_t i = 0; i + 1 < LocalMapClient::kMaxOutstanding; ++i) {
        sessions.push_back(static_cast<uint32_t>(m_Client->requestDbFingerprint()));
    }
    // The sentinel's request is made before these bytes are sent, so the connection's entry is
    // already gone when "a" arrives, while sessions[0], the next oldest, is still held.
    const std::vector<ze::test::RecordingMapResponse::Answer> got =
        deliveredAfter(fingerprintAnswer(m_ConnectSession, "a") + fingerprintAnswer(sessions[0], "b"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fingerprint, "b");
}

// ------------------------------------------------------------ with the map

namespace {

// Joins a real client and a real local map to a fake service that answers from m_Store. Answers
// arrive some time after update returns, so the tests wait for a result before checking it.
class LocalMapServiceTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Store.setFingerprint("db-1");
        ze::test::addGridNetwork(m_Store, at(13.40, 52.50), 12, 100.0, 1000);
    }

    // The middle of the grid: 12 crossings 100 m apart span 1100 m, so 550 m each way.
    ze::nav::geo::Wgs84 centre() const {
        ze::nav::geo::Wgs84 p = at(13.40, 52.50);
        p.moveBy(550, 550);
        return p;
    }
    // Links, areas and points of interest come in separate answers, so one kind being there says
    // nothing about the others. It shows only that each has begun to arrive, not that it is
    // complete.
    bool filled(LocalMapImpl& localMap) {
        return ze::test::waitFor(
            [&] { return localMap.getLinkCount() > 0 && localMap.getAreaCount() > 0 && localMap.getPoiCount() > 0; });
    }

    ze::test::ManualClock m_Clock;
    ze::test::MapStore m_Store;
    ze::test::CountingDbHook m_Hook;
};

}  // namespace

TEST_F(LocalMapServiceTest, AnswersFillTheLocalMap) {
    ze::test::FakeLocalMapService service(m_Store);
    ASSERT_TRUE(service.listening());
    auto client = boost::make_shared<LocalMapClient>();
    ASSERT_TRUE(client->connect("127.0.0.1", service.port(), m_Clock));
    LocalMapImpl localMap(500, 300, client, LocalMap::LocalMapState(), &m_Hook, "");
    // Both the client on connecting and the local map in its constructor ask for the fingerprint,
    // but a second answer with the same text is no change, so the count stays at 1.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Hook.changes() == 1; }));  // "unknown" -> "db-1"
    EXPECT_EQ(localMap.getDbFingerprint(), "db-1");

    localMap.update(centre(), ILocalMap::kUpdateAll);
    ASSERT_TRUE(filled(localMap));
    // The earlier wait ends with the first link held; this one waits for as many links as the
    // store has within the 500 m radius.
    ASSERT_TRUE(ze::test::waitFor([&] { return localMap.getLinkCount() == m_Store.linkIdsIn(centre(), 500).size(); }));

    const std::vector<ze::test::FakeLocalMapService::Request> linkIdRequests = service.requestsOf(0);
    // One update gives one link-id request, with two items: the position and the radius. The
    // coordinates are compared exactly, as they travel as doubles.
    ASSERT_EQ(linkIdRequests.size(), 1u);
    EXPECT_EQ(linkIdRequests[0].itemCount, 2u);
    EXPECT_EQ(linkIdRequests[0].radius, 500u);
    EXPECT_EQ(linkIdRequests[0].longitude, centre().m_Longitude);
    EXPECT_EQ(linkIdRequests[0].latitude, centre().m_Latitude);
    ASSERT_TRUE(service.waitForRequests(1, 1));
    EXPECT_GT(service.requestsOf(1)[0].ids, 0u);
    std::set<uint32_t> sessions;
    // insert reports false for a number already in the set, so a session used twice fails here,
    // whatever kinds of request shared it.
    for (const auto& r : service.requests()) {
        EXPECT_TRUE(sessions.insert(r.session).second) << r.session;
    }
    EXPECT_EQ(sessions.count(0), 0u);
}

TEST_F(LocalMapServiceTest, LateServiceFillsTheMapWithoutTravelling) {
    const uint16_t port = RawSocket::freePort();
    auto client = boost::make_shared<LocalMapClient>();
    // connect succeeds although nobody listens on the port yet; the client goes on trying as the
    // clock advances.
    ASSERT_TRUE(client->connect("127.0.0.1", port, m_Clock));
    LocalMapImpl localMap(500, 300, client, LocalMap::LocalMapState(), &m_Hook, "");
    localMap.update(centre(), ILocalMap::kUpdateAll);  // asked while nobody listens: lost
    EXPECT_EQ(localMap.getLinkCount(), 0u);

    auto service = std::make_unique<ze::test::FakeLocalMapService>(m_Store, port);
    ASSERT_TRUE(service->listening());
    ASSERT_TRUE(m_Clock.advanceUntil([&] { return client->isConnected(); }, 100, 20000));
    // This wait is needed before the next update. The position has not changed, so only the
    // arrival of a fingerprint makes the local map ask again; an update made earlier could find no
    // reason to refresh and leave the map empty.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Hook.changes() == 1; }));
    localMap.update(centre(), ILocalMap::kUpdateAll);  // the same position
    ASSERT_TRUE(filled(localMap));

    // The service goes and comes back with another database: the client asks
    // for the fingerprint again, and the local map learns of the change.
    service.reset();
    ASSERT_TRUE(ze::test::waitFor([&] { return !client->isConnected(); }));
    // Changed while no service is running, so the next one answers with "db-2" from its first
    // request on. It has to take the same port, since that is where the client tries to reconnect.
    m_Store.setFingerprint("db-2");
    service = std::make_unique<ze::test::FakeLocalMapService>(m_Store, port);
    ASSERT_TRUE(service->listening());
    // The new service object starts with no recorded requests, so a fingerprint request found in
    // it was made after the reconnection.
    ASSERT_TRUE(m_Clock.advanceUntil([&] { return !service->requestsOf(5).empty(); }, 100, 20000));
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Hook.changes() == 2; }));
    EXPECT_EQ(localMap.getDbFingerprint(), "db-2");
}
