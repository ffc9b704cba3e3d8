// The consumer protocol over real loopback TCP: the project's client and a
// raw peer against the consumer server of a router with pages of a provider
// manager; the bytes on the wire against protoc; bad input, bounds on what
// one connection may have pending, and peers that leave.
#include "mpd/MpdConsumerIPCServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MpdTestSupport.h"
#include "ipc/IPC.pb.h"
#include "ipc/IPCEncoder.h"
#include "mpd/MpdConsumerIPCInterface.h"
#include "test/IpcTestSupport.h"
#include "test/Protoc.h"
#include "test/RawSocket.h"

using namespace ze::test::mpd;
using ze::base::ipc::IPCEncoder;
using ze::mgr::mpd::MpdConsumerIPCInterface;
using ze::mgr::mpd::MpdConsumerIPCServer;
using ze::test::WireFrame;
using ze::test::RawSocket;

namespace {

// Upper bound in milliseconds for one frame read, not for a whole test: a test that reads several
// frames hands it to each read anew.
constexpr int kWaitMs = 10000;

const MpdConsumerIPCInterface& methods() { return MpdConsumerIPCInterface::shared(); }

// Turns an encoded message into a string so that several frames can be joined with + and sent in
// one go. A failed encode is reported with EXPECT, since the fatal ASSERT form cannot be used in a
// function that returns a value.
std::string frameOf(const IPCEncoder& encoder) {
    std::vector<char> out;
    EXPECT_TRUE(encoder.encode(out));
    return std::string(out.begin(), out.end());
}
std::string readRequest(const std::string& path, uint32_t session) {
    IPCEncoder request(methods().m_Read, session);
    request.addString(path);
    return frameOf(request);
}
// Adds the path as a string item first and the data as a bytes item second. Both the order and the
// kinds matter: the bad-input test shows that a path sent as bytes, or a write that lacks its
// data, gets an empty response instead.
std::string dataRequest(const ze::base::ipc::RequestDescription& method, const std::string& path,
                        const std::string& data, uint32_t session) {
    IPCEncoder request(method, session);
    request.addString(path);
    request.addBytes(data.data(), data.size());
    return frameOf(request);
}

// Returns a reference into the frame, so the next readFrame into the same frame changes what it
// shows. Read the fields before that, or copy the packet as the loops over many answers do.
const IPC::Packet& headerOf(const WireFrame& frame) { return frame.packet; }

// Runs a provider manager, a router and its consumer server on agents with the system clock, and
// registers one page for each behaviour the tests need. Tests reach it over TCP through m_Port and
// may answer "/hold" themselves.
class MpdConsumerIPCTest : public ::testing::Test {
protected:
    void SetUp() override {
        MpdConfiguration configuration;
        // The port has to be in the configuration before Service is built from it; m_Port keeps
        // the same number for the clients.
        configuration.serverPort = RawSocket::freePort();
        m_Port = configuration.serverPort;
        m_Service = std::make_unique<Service>(m_Agents, m_Model, "Router", configuration);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_Service->assigned());
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
        m_Service->boot();
        MpdProviderApi& api = m_Service->api();
        // Registration takes the path as a non-const reference and may rewrite it, so a named
        // string is needed and is set afresh before every call.
        std::string path = "/r";
        api.registerRead(path, "text/plain", [](Data& out) { out = bytes("hello"); });
        // A second registration of a path leaves the first in force.
        path = "/r";
        api.registerRead(path, "text/plain", [](Data& out) { out = bytes("second"); });
        path = "/empty";
        api.registerRead(path, "text/plain", [](Data&) {});
        path = "/w";
        api.registerWrite(path, "text/plain", [](const Data& in) { return text(in) == "yes"; });
        path = "/d";
        // Answers from inside the handler under the id it was given. Reversing the data, "abc" to
        // "cba", tells a handled request from one whose input was merely sent back. The handler
        // holds api by reference, so api must outlive it.
        api.registerDelegate(path, "text/plain",
                             [&api](uint32_t id, const Data& in) { api.responseDelegate(id, Data(in.rbegin(), in.rend())); });
        path = "/hold";
        // Only notes the id and leaves the call unanswered until releaseHeld(). The lock is needed
        // because the handler may run on an agent's thread while the test polls held().
        api.registerDelegate(path, "text/plain", [this](uint32_t id, const Data&) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held.push_back(id);
        });
        path = "/throw";
        // Fills in some data before it throws, so that a test can tell whether half-made output
        // gets out: the expected answer for this page is empty, not "partial".
        api.registerRead(path, "text/plain", [](Data& out) {
            out = bytes("partial");
            throw std::runtime_error("broken page");
        });
        // Registered with b before a, while the listing is expected sorted by path, so a listing
        // in order of registration would fail the browse test.
        path = "/dir/b.json";
        api.registerRead(path, "application/json", [](Data&) {});
        path = "/dir/a.txt";
        api.registerRead(path, "text/plain", [](Data&) {});
        // One level deeper than the other two, so a browse of "/dir" has to show "/dir/sub" in
        // place of this page.
        path = "/dir/sub/deep.txt";
        api.registerRead(path, "text/plain", [](Data&) {});
        // The tests send their requests without waiting for a page to appear, so the registrations
        // above must have taken effect when this returns.
        m_Service->settle();
    }
    // The service is finished while its agents still run, then the agents stop, and the service
    // object goes last. The null check covers a SetUp that ended before the service was built.
    void TearDown() override {
        if (m_Service) {
            m_Service->finish();
        }
        m_Agents.stop();
        m_Service.reset();
    }

    std::size_t held() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Held.size();
    }
    // Answers every held delegation with its id as text.
    void releaseHeld() {
        // The ids are swapped out under the lock and answered after it is released, so no call
        // into the service is made while holding the mutex that the "/hold" handler takes. The
        // swap also empties m_Held, so a second call answers none of them twice.
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ids.swap(m_Held);
        }
        for (uint32_t id : ids) {
            m_Service->api().responseDelegate(id, bytes(std::to_string(id)));
        }
    }
    RawSocket connect() {
        RawSocket socket = RawSocket::connectTo(m_Port);
        EXPECT_TRUE(socket.valid());
        return socket;
    }

    // The model and the agents are declared before the service that is built on them, so they
    // outlive it even if TearDown did not reset it.
    ze::core::memory::DefaultModel m_Model;
    ze::core::Agents m_Agents{ze::base::os::Clock::system()};
    std::unique_ptr<Service> m_Service;
    uint16_t m_Port = 0;
    mutable std::mutex m_Mutex;
    // Request ids of "/hold" calls not yet answered, guarded by m_Mutex.
    std::vector<uint32_t> m_Held;
};

}  // namespace

TEST_F(MpdConsumerIPCTest, AToolReadsWritesDelegatesAndBrowsesOverLoopback) {
    ConsumerTool tool(m_Port);
    ASSERT_TRUE(tool.waitConnected());
    // All seven requests go out before the first answer is looked at. Each is then fetched by its
    // number, so the test does not depend on the order in which answers arrive.
    const uint32_t read = tool.requestRead("/r");
    const uint32_t empty = tool.requestRead("/empty");
    const uint32_t yes = tool.requestWrite("/w", bytes("yes"));
    // The handler takes "yes" alone, so this write reaches it and is turned down: the answer is
    // still of kind "write", with success false.
    const uint32_t no = tool.requestWrite("/w", bytes("no"));
    const uint32_t reversed = tool.requestDelegate("/d", bytes("abc"));
    const uint32_t listing = tool.requestBrowse("/dir");
    // Browsing a page instead of a directory is answered with an empty list, not with a failure.
    const uint32_t nothing = tool.requestBrowse("/dir/a.txt");

    ConsumerTool::Answer answer;
    ASSERT_TRUE(tool.answerOf(read, answer));
    EXPECT_EQ(answer.kind, "read");
    EXPECT_EQ(text(answer.data), "hello");
    ASSERT_TRUE(tool.answerOf(empty, answer));
    EXPECT_EQ(answer.kind, "read");
    EXPECT_TRUE(answer.data.empty());
    ASSERT_TRUE(tool.answerOf(yes, answer));
    EXPECT_TRUE(answer.success);
    ASSERT_TRUE(tool.answerOf(no, answer));
    EXPECT_EQ(answer.kind, "write");
    EXPECT_FALSE(answer.success);
    ASSERT_TRUE(tool.answerOf(reversed, answer));
    EXPECT_EQ(text(answer.data), "cba");
    ASSERT_TRUE(tool.answerOf(listing, answer));
    // The last number is the access: 1 for a page registered for reading, 0 for a directory, which
    // also has an empty type. "/dir/sub" stands for the page below it, and "deep.txt" itself does
    // not appear.
    EXPECT_EQ(answer.files, (std::vector<FileDescription>{{"/dir/a.txt", "text/plain", 1},
                                                          {"/dir/b.json", "application/json", 1},
                                                          {"/dir/sub", "", 0}}));
    ASSERT_TRUE(tool.answerOf(nothing, answer));
    EXPECT_EQ(answer.kind, "browse");
    EXPECT_TRUE(answer.files.empty());
    // Numbers come from one counter of the process, one after the other.
    EXPECT_EQ(empty, read + 1);
}

// Client and server of the project could share a mistake in their encoding and still understand
// each other, so an independent decoder reads the bytes here.
TEST_F(MpdConsumerIPCTest, TheResponsesOnTheWireAreWhatProtocReads) {
    const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
    RawSocket peer = connect();
    IPCEncoder browse(methods().m_Browse, 7);
    browse.addString("/");
    ASSERT_TRUE(peer.sendAll(frameOf(browse)));
    WireFrame frame;
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    const auto header = protoc.decode("IPC.Packet", "ipc/IPC.proto", frame.header);
    ASSERT_EQ(header.exitStatus, 0) << header.err;
    // Each line is looked for on its own, so other header fields do not disturb the check. The
    // session is the 7 of the request, and an item count of 1 says that the whole listing travels
    // as a single item.
    for (const char* line : {"nature: NATURE_RESPONSE", "id: 4", "session: 7", "item_count: 1"}) {
        EXPECT_NE(header.out.find(line), std::string::npos) << line << "\n" << header.out;
    }
    const auto listing = protoc.decode("MpdIPCTypes.FileDescriptions", "mpd/MpdIPCTypes.proto", frame.payload);
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // Every field is written, the empty ones too.
    const std::string expected = R"(description {
  path: "/d"
  mime_type: "text/plain"
  access: 4
}
description {
  path: "/dir"
  mime_type: ""
  access: 0
}
)";
    // Only the first two entries are compared in full; the pages that follow would make the text
    // depend on everything SetUp registers. "/throw" is then looked up as one sample from the
    // rest.
    EXPECT_EQ(listing.out.substr(0, expected.size()), expected);
    EXPECT_NE(listing.out.find("path: \"/throw\"\n  mime_type: \"text/plain\"\n  access: 1"), std::string::npos);

    // A read's data is the one bytes item; a write's answer one byte item.
    ASSERT_TRUE(peer.sendAll(readRequest("/r", 8) + dataRequest(methods().m_Write, "/w", "yes", 9)));
    // Both requests went out in one send, so the server has to find the border between them, and
    // the answers are read in the order of the requests: session 8, then 9.
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    EXPECT_EQ(frame.payload, "hello");
    const auto readHeader = protoc.decode("IPC.Packet", "ipc/IPC.proto", frame.header);
    // The size of 5 is the length of "hello"; the text is sent as it stands, with no wrapping
    // message around it.
    EXPECT_NE(readHeader.out.find("item_count: 1\ndata_description {\n  index: 0\n  size: 5\n}"), std::string::npos)
        << readHeader.out;
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    // An accepted write is the single byte 1; the table of bad input below expects a single byte 0
    // for a refused one.
    EXPECT_EQ(frame.payload, std::string(1, '\x01'));
    EXPECT_NE(protoc.decode("IPC.Packet", "ipc/IPC.proto", frame.header).out.find("session: 9\npayload_size: 1\nitem_count: 1"),
              std::string::npos);
}

// Each request alone on a fresh connection, then a good read on it: the
// answer the protocol gives (or none), and a server that goes on serving.
TEST_F(MpdConsumerIPCTest, BadInputIsAnsweredAsTheProtocolSaysAndServingGoesOn) {
    // Built field by field because the header itself has to be too large: the name of 1200
    // characters sits in the packet header, not in the payload.
    IPC::Packet oversized;
    oversized.set_nature(IPC::Packet::NATURE_REQUEST);
    oversized.set_id(1);
    oversized.set_session(5);
    IPC::DataDescription* item = oversized.add_data_description();
    item->set_name(std::string(1200, 'x'));
    // A well-formed frame whose request id is not one of the interface. It carries session 5 like
    // the other cases, so the answer can be matched to it.
    IPCEncoder unknown(7, IPC::Packet::NATURE_REQUEST, 5);
    unknown.addString("/r");
    IPCEncoder pathAsBytes(methods().m_Read, 5);
    pathAsBytes.addBytes("/r", 2);
    IPCEncoder writeWithoutData(methods().m_Write, 5);
    writeWithoutData.addString("/w");
    IPCEncoder browseWithoutPath(methods().m_Browse, 5);

    struct Case {
        const char* name;
        std::string bytes;
        int nature;  // of the answer; 0: no answer
        std::string payload;
    };
    // Three outcomes are told apart. A proper request that the page cannot serve gets a normal
    // response in its failure form: empty data, or one zero byte for a write. A request with an
    // unknown id or unfit items gets an empty response. Bytes that form no acceptable frame get no
    // answer. The zero byte is spelled std::string(1, '\0') because the literal "\0" would convert
    // to an empty string.
    const Case cases[] = {
        {"unknown path", readRequest("/nope", 5), IPC::Packet::NATURE_RESPONSE, ""},
        {"write to a read-only page", dataRequest(methods().m_Write, "/r", "yes", 5), IPC::Packet::NATURE_RESPONSE,
         std::string(1, '\0')},
        {"delegate to a read-only page", dataRequest(methods().m_Delegate, "/r", "x", 5),
         IPC::Packet::NATURE_RESPONSE, ""},
        {"read of a write-only page", readRequest("/w", 5), IPC::Packet::NATURE_RESPONSE, ""},
        {"a page whose handler throws", readRequest("/throw", 5), IPC::Packet::NATURE_RESPONSE, ""},
        {"write to nowhere", dataRequest(methods().m_Write, "/nope", "x", 5), IPC::Packet::NATURE_RESPONSE,
         std::string(1, '\0')},
        {"unknown request id", frameOf(unknown), IPC::Packet::NATURE_EMPTY_RESPONSE, ""},
        {"path as bytes", frameOf(pathAsBytes), IPC::Packet::NATURE_EMPTY_RESPONSE, ""},
        {"write without data", frameOf(writeWithoutData), IPC::Packet::NATURE_EMPTY_RESPONSE, ""},
        {"browse without path", frameOf(browseWithoutPath), IPC::Packet::NATURE_EMPTY_RESPONSE, ""},
        {"bytes outside frames", "garbage[x&", 0, ""},
        {"header over the bound", ze::test::handFrame(oversized), 0, ""},
        {"frame cut short", readRequest("/r", 5).substr(0, 9), 0, ""},
    };
    // A fresh connection for each case keeps leftover bytes of one case from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket peer = connect();
        ASSERT_TRUE(peer.sendAll(c.bytes));
        if (c.nature != 0) {
            WireFrame frame;
            ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
            const IPC::Packet header = headerOf(frame);
            EXPECT_EQ(header.nature(), c.nature);
            EXPECT_EQ(header.session(), 5u);
            EXPECT_EQ(frame.payload, c.payload);
        }
        // Whatever came before, the connection and the server still serve.
        ASSERT_TRUE(peer.sendAll(std::string(64, '\0') + readRequest("/r", 6)));
        // The next frame has to belong to session 6. For the cases without an answer this also
        // checks the silence: a reply to the bad bytes would arrive first and fail the comparison.
        WireFrame frame;
        ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
        EXPECT_EQ(headerOf(frame).session(), 6u);
        EXPECT_EQ(frame.payload, "hello");
    }

    // Attaching: the declared event is confirmed, others refused.
    RawSocket peer = connect();
    // encodeAttach appends to the vector, so both attach frames lie in it one behind the other and
    // leave in one send. The answers are expected in the same order.
    std::vector<char> attach;
    ASSERT_TRUE(IPCEncoder::encodeAttach(MpdConsumerIPCInterface::kPathUpdatedId, attach));
    ASSERT_TRUE(IPCEncoder::encodeAttach(9, attach));
    ASSERT_TRUE(peer.sendAll(std::string(attach.begin(), attach.end())));
    WireFrame frame;
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    EXPECT_EQ(headerOf(frame).nature(), IPC::Packet::NATURE_ATTACHED);
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    EXPECT_EQ(headerOf(frame).nature(), IPC::Packet::NATURE_ATTACH_ERROR);
}

// A connection may have a bounded number of calls unanswered; the next one
// is answered at once with the failure form, the others when their
// provider answers.
TEST_F(MpdConsumerIPCTest, AConnectionWithTooManyCallsPendingIsAnsweredAtOnceForTheNext) {
    RawSocket peer = connect();
    std::string burst;
    for (uint32_t session = 1; session <= MpdConsumerIPCServer::kMaxPendingPerClient; ++session) {
        burst += dataRequest(methods().m_Delegate, "/hold", "x", session);
    }
    ASSERT_TRUE(peer.sendAll(burst));
    // Waits until the provider holds every call of the burst. Only then is the connection known to
    // be at its limit, so that the next request is the one too many.
    ASSERT_TRUE(ze::test::waitForCount([&] { return static_cast<int64_t>(held()); },
                                       MpdConsumerIPCServer::kMaxPendingPerClient));
    ASSERT_TRUE(peer.sendAll(dataRequest(methods().m_Delegate, "/hold", "x", 5000)));
    WireFrame frame;
    ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
    // The refused call comes back first although it was sent last, since none of the held ones has
    // been answered yet. Its form is a normal response with no items, not the empty response used
    // for malformed requests.
    EXPECT_EQ(headerOf(frame).session(), 5000u);
    EXPECT_EQ(headerOf(frame).nature(), IPC::Packet::NATURE_RESPONSE);
    EXPECT_EQ(headerOf(frame).item_count(), 0u);
    // Another connection is not held up by this one.
    RawSocket other = connect();
    ASSERT_TRUE(other.sendAll(readRequest("/r", 1)));
    ASSERT_TRUE(ze::test::readFrame(other, frame, kWaitMs));
    EXPECT_EQ(frame.payload, "hello");

    releaseHeld();
    // One slot more than there are calls, because sessions start at 1 and serve directly as the
    // index; slot 0 stays unused.
    std::vector<bool> answered(MpdConsumerIPCServer::kMaxPendingPerClient + 1, false);
    for (uint32_t i = 0; i < MpdConsumerIPCServer::kMaxPendingPerClient; ++i) {
        ASSERT_TRUE(ze::test::readFrame(peer, frame, kWaitMs));
        const uint32_t session = headerOf(frame).session();
        // The range is asserted fatally before the session is used as an index, since an access
        // outside the vector would be undefined.
        ASSERT_GE(session, 1u);
        ASSERT_LE(session, MpdConsumerIPCServer::kMaxPendingPerClient);
        EXPECT_FALSE(answered[session]);
        answered[session] = true;
        // releaseHeld() answers with the id as text, which has at least one digit, so an empty
        // payload would mean that a call had been refused instead of held.
        EXPECT_FALSE(frame.payload.empty());
    }
}

// Ten thousand delegations to a page that has no delegate handler, sent as
// fast as the socket takes them: every one is answered (with empty data, or
// at once when too many are pending), none is left behind.
TEST_F(MpdConsumerIPCTest, TenThousandDelegationsToAPageWithoutHandlerAreAllAnswered) {
    constexpr uint32_t kCount = 10000;
    RawSocket peer = connect();
    std::string burst;
    for (uint32_t session = 1; session <= kCount; ++session) {
        burst += dataRequest(methods().m_Delegate, "/r", "x", session);
    }
    std::vector<bool> answered(kCount + 1, false);
    uint32_t count = 0;
    // Sending needs its own thread: if the test wrote the whole burst before reading, unread
    // answers could fill the socket buffers until both sides waited for each other.
    std::thread sender([&] { EXPECT_TRUE(peer.sendAll(burst)); });
    WireFrame frame;
    // The count is tested first, so no read waits for a frame after the last answer. A missing
    // answer ends the loop by timeout and shows in the final count.
    while (count < kCount && ze::test::readFrame(peer, frame, kWaitMs)) {
        const IPC::Packet header = headerOf(frame);
        ASSERT_EQ(header.nature(), IPC::Packet::NATURE_RESPONSE);
        ASSERT_GE(header.session(), 1u);
        ASSERT_LE(header.session(), kCount);
        EXPECT_FALSE(answered[header.session()]);
        answered[header.session()] = true;
        EXPECT_TRUE(frame.payload.empty());
        ++count;
    }
    sender.join();
    // Together with the check for repeated sessions, the full count means that every session from
    // 1 to 10000 was answered exactly once.
    EXPECT_EQ(count, kCount);
}

TEST_F(MpdConsumerIPCTest, APeerThatLeavesWithCallsPendingDisturbsNobody) {
    {
        RawSocket leaving = connect();
        std::string burst;
        for (uint32_t session = 1; session <= 5; ++session) {
            burst += dataRequest(methods().m_Delegate, "/hold", "x", session);
        }
        ASSERT_TRUE(leaving.sendAll(burst));
        // Without this wait the peer could be gone before its requests reached the provider, and
        // there would be no pending calls to leave behind.
        ASSERT_TRUE(ze::test::waitFor([&] { return held() == 5; }));
        leaving.resetClose();
    }
    // Their answers go to a connection that is gone.
    releaseHeld();
    // Lets the answers to the lost connection be worked off before the new tool connects, so the
    // read below tests the server after it has dealt with them.
    m_Service->settle();
    ConsumerTool tool(m_Port);
    ASSERT_TRUE(tool.waitConnected());
    ConsumerTool::Answer answer;
    ASSERT_TRUE(tool.answerOf(tool.requestRead("/r"), answer));
    EXPECT_EQ(text(answer.data), "hello");
}
