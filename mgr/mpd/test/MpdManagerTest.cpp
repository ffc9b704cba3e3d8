// The virtual-file router on running agents: registrations, requests and
// their answers, listings, time-outs, finish, and proxies to the services
// of other "processes" (other routers on loopback ports).
#include "mpd/MpdManager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MpdTestSupport.h"
#include "core/Agents.h"
#include "os/Clock.h"
#include "strings/Hash.h"
#include "log/Context.h"
#include "test/CallProbe.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/RawSocket.h"

using namespace ze::test::mpd;
using ze::test::CallProbe;

namespace {

// A provider of the test's own: notes every request value it is handed.
class RequestWatcher : public ze::comm::Callback<RequestWatcher, ze::core::ResourcesBinder> {
public:
    using ReadSubscription = Subscription<MpdProvider::ReadStatusAttr>;
    using PathSubscription = Subscription<MpdConsumer::PathUpdatedAttr>;

    RequestWatcher(ze::core::memory::Model* model, const ze::core::Agent& agent) : Callback(model, agent) {}

    // The ASSERT returns from this helper alone, so after a failed sign-in the test body still
    // runs on, already marked as failed.
    void watchReads(const ze::comm::LocalProxy<MpdProvider>& proxy) {
        ASSERT_NE(subscribe<ReadSubscription>(proxy), nullptr);
    }
    void watchPaths(const ze::comm::LocalProxy<MpdConsumer>& proxy) {
        ASSERT_NE(subscribe<PathSubscription>(proxy), nullptr);
    }
    // Hands out a copy made under the lock: the notes are written on the watcher's agent while the
    // test reads them on its own thread. Settle the service first, or the copy may miss updates
    // still on their way.
    std::vector<std::pair<uint32_t, uint32_t>> reads() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reads;
    }
    std::vector<std::string> paths() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Paths;
    }

private:
    // The base calls the private handlers below through the derived type, which takes this
    // friendship.
    friend class ze::comm::Callback<RequestWatcher, ze::core::ResourcesBinder>;
    // Keeps arrival order and duplicates, so a test can check how often a value was published as
    // well as what it was.
    void onStatus(const ReadSubscription&, const MpdProvider::ReadStatusStatus& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reads.emplace_back(value.handle, value.requestId);
    }
    void onStatus(const PathSubscription&, const FileDescription& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Paths.push_back(value.path);
    }
    // One template covers both kinds of subscription. A cancelled one leaves its notes in place,
    // so they can still be compared afterwards.
    template <class S>
    void onCancel(const S&) {}

    mutable std::mutex m_Mutex;
    std::vector<std::pair<uint32_t, uint32_t>> m_Reads;
    std::vector<std::string> m_Paths;
};

class MpdManagerTest : public ::testing::Test {
protected:
    // The order matters. Finishing posts work to the agents and waits for it, so they must still
    // run; the services go once the agents have stopped, and the clock is uninstalled after the
    // last object that may use it. A test that already finished a service is fine here, since a
    // second finish merely settles.
    void TearDown() override {
        for (auto& service : m_Services) {
            service->finish();
        }
        m_Agents.stop();
        m_Services.clear();
        m_Installed.reset();
    }
    // From now on, what is made reads the test's clock.
    void useManualClock() { m_Installed = std::make_unique<ze::base::os::ScopedClock>(m_Clock); }

    // Call this before run, because the service is assigned in its constructor, while the agents
    // must still be idle. The returned reference stays good when more services are added: the
    // vector may move its pointers, but not the services behind them.
    Service& add(const std::string& name, const MpdConfiguration& configuration = MpdConfiguration()) {
        m_Services.push_back(std::make_unique<Service>(m_Agents, m_Model, name, configuration));
        EXPECT_TRUE(m_Services.back()->assigned());
        return *m_Services.back();
    }
    // Booting posts to an agent and waits, so it comes after the agents run. Services made later
    // than this would not be booted.
    void run() {
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
        for (auto& service : m_Services) {
            service->boot();
        }
    }

    // Through the consumer or the provider proxy, whichever interface Op is of.
    template <class Op>
    static CallProbe<Op> send(const Service& service, const typename Op::ArgType& argument) {
        // The lambda is called on the spot, so that the branch not taken is discarded at compile
        // time and the probe can still be initialised in one step.
        CallProbe<Op> probe = [&] {
            // Asks whether Op's invoke accepts a consumer: ReadOp does and goes through the
            // consumer proxy, RegisterOp does not and goes through the provider proxy.
            if constexpr (std::is_invocable_v<decltype(&Op::invoke), MpdConsumer&, MpdConsumer::Call<Op>>) {
                return CallProbe<Op>::send(service.consumer(), service.caller(), argument);
            } else {
                return CallProbe<Op>::send(service.provider(), service.caller(), argument);
            }
        }();
        EXPECT_TRUE(probe.sent());
        return probe;
    }
    // The outcome of a call that completes by itself.
    template <class Op>
    static CallProbe<Op> done(const Service& service, const typename Op::ArgType& argument) {
        // Waits until the outcome is there, so status and result can be read straight away. For a
        // request that stays pending until somebody answers, use send instead, or this wait fails
        // the test.
        CallProbe<Op> probe = send<Op>(service, argument);
        EXPECT_TRUE(probe.wait());
        return probe;
    }

    // Outlives everything that may have read it.
    ze::test::ManualClock m_Clock;
    // Declared after the clock it installs, and so destroyed before it. Empty in tests that stay
    // on real time.
    std::unique_ptr<ze::base::os::ScopedClock> m_Installed;
    ze::core::memory::DefaultModel m_Model;
    // Given the system clock explicitly, since the fixture's members exist before a test body can
    // install the manual one.
    ze::core::Agents m_Agents{ze::base::os::Clock::system()};
    // Declared last and so destroyed first, ahead of the agents and the model that the services
    // refer to.
    std::vector<std::unique_ptr<Service>> m_Services;
};

// The handle expected for a path, computed apart from the router, so the tests also pin how
// handles are derived.
uint32_t handleOf(const std::string& path) { return ze::base::strings::hashString(path, 0); }

}  // namespace

TEST_F(MpdManagerTest, RegistersEachPathAndEachHandleOnce) {
    Service& service = add("Router");
    run();
    RequestWatcher watcher(&m_Model, service.caller().getAgent());
    watcher.watchPaths(service.consumer());

    const auto first = done<MpdProvider::RegisterOp>(service, {{"/a", "text/plain", 1}});
    EXPECT_EQ(first.status(), 1);
    EXPECT_EQ(first.result().handle, handleOf("/a"));
    // A different MIME type and access do not make it a new entry: the path alone decides, and the
    // second registration is refused with status 2.
    EXPECT_EQ(done<MpdProvider::RegisterOp>(service, {{"/a", "text/tsv", 2}}).status(), 2);
    // These two paths share their hash: the second cannot be told apart.
    ASSERT_EQ(handleOf("/collide/89058"), handleOf("/collide/161346"));
    EXPECT_EQ(done<MpdProvider::RegisterOp>(service, {{"/collide/89058", "text/plain", 1}}).status(), 1);
    EXPECT_EQ(done<MpdProvider::RegisterOp>(service, {{"/collide/161346", "text/plain", 1}}).status(), 2);

    // Removal goes by handle, not by path. The first call takes the entry out, so the second finds
    // none and gets status 2.
    EXPECT_EQ(done<MpdProvider::UnregisterOp>(service, {handleOf("/a")}).status(), 1);
    EXPECT_EQ(done<MpdProvider::UnregisterOp>(service, {handleOf("/a")}).status(), 2);
    // With the entry gone and no proxies configured, nobody could answer, so the read completes at
    // once with status 1 and empty data instead of waiting for a time-out.
    auto read = done<MpdConsumer::ReadOp>(service, {"/a"});
    EXPECT_EQ(read.status(), 1);
    EXPECT_TRUE(read.result().data.empty());
    EXPECT_EQ(done<MpdProvider::RegisterOp>(service, {{"/a", "text/plain", 1}}).status(), 1);

    // The watcher's updates run on the caller's agent, which this drains. Five are due: the
    // initial one, three successful registrations and one removal. The two refused registrations
    // and the second removal of /a publish nothing.
    service.settle();
    // The initial value, then each successful registration and removal.
    EXPECT_EQ(watcher.paths(), (std::vector<std::string>{"", "/a", "/collide/89058", "/a", "/a"}));
}

TEST_F(MpdManagerTest, ARequestReachesTheProvidersByItsExactPathAndItsAnswerTheConsumer) {
    Service& service = add("Router");
    run();
    RequestWatcher early(&m_Model, service.caller().getAgent());
    early.watchReads(service.provider());
    ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{"/info/config.json", "application/json", 1}}).status(), 1);
    ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{"/info/w", "text/plain", 2}}).status(), 1);
    ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{"/info/d", "text/plain", 4}}).status(), 1);

    // Backslashes become slashes; the case stays as it is.
    auto read = send<MpdConsumer::ReadOp>(service, {"\\info\\config.json"});
    auto other = done<MpdConsumer::ReadOp>(service, {"/Info/config.json"});
    EXPECT_EQ(other.status(), 1);
    EXPECT_TRUE(other.result().data.empty());
    // The write gets id + 1 and the delegate id + 2: the read of /Info/config.json in between
    // matched no registration and used up no id.
    auto write = send<MpdConsumer::WriteOp>(service, {"/info/w", bytes("w")});
    auto delegate = send<MpdConsumer::DelegateOp>(service, {"/info/d", bytes("d")});
    // After settling, the router has handled the requests, so a read that is not done is truly
    // waiting for its answer and not just still in a queue.
    service.settle();
    EXPECT_FALSE(read.isDone());

    const auto reads = early.reads();
    // One value from sign-in and one from the matching read. The unmatched read, the write and the
    // delegate do not show up in this status.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], std::make_pair(0u, 0u));  // at sign-in, before any read: no request
    EXPECT_EQ(reads[1].first, handleOf("/info/config.json"));
    const uint32_t id = reads[1].second;
    // A provider signing in now is handed the last request at once.
    RequestWatcher late(&m_Model, service.caller().getAgent());
    late.watchReads(service.provider());
    service.settle();
    EXPECT_EQ(late.reads(), (std::vector<std::pair<uint32_t, uint32_t>>{reads[1]}));

    // Each kind has its own pending table; ids run on across kinds.
    EXPECT_EQ(done<MpdProvider::ResponseWriteOp>(service, {id, true}).status(), 2);
    EXPECT_EQ(done<MpdProvider::ResponseDelegateOp>(service, {id, bytes("x")}).status(), 2);
    EXPECT_EQ(done<MpdProvider::ResponseWriteOp>(service, {id + 1, true}).status(), 1);
    EXPECT_EQ(done<MpdProvider::ResponseDelegateOp>(service, {id + 2, bytes("answer")}).status(), 1);
    // The two answers of the wrong kind above left the read pending, so this one still finds it.
    // It also removes it, which is why the repeated answer gets status 2 and the consumer keeps
    // "page".
    EXPECT_EQ(done<MpdProvider::ResponseReadOp>(service, {id, bytes("page")}).status(), 1);
    EXPECT_EQ(done<MpdProvider::ResponseReadOp>(service, {id, bytes("again")}).status(), 2);
    ASSERT_TRUE(read.wait() && write.wait() && delegate.wait());
    EXPECT_EQ(text(read.result().data), "page");
    EXPECT_TRUE(write.result().success);
    EXPECT_EQ(text(delegate.result().data), "answer");

    // Paths nobody registered, without proxies: empty data and false.
    EXPECT_FALSE(done<MpdConsumer::WriteOp>(service, {"/nowhere", bytes("x")}).result().success);
    EXPECT_EQ(done<MpdConsumer::DelegateOp>(service, {"/nowhere", bytes("x")}).status(), 1);
}

TEST_F(MpdManagerTest, BrowseListsWhatLiesDirectlyBelowAPathSortedByPath) {
    Service& service = add("Router");
    run();
    // Registered out of order, with /a/b ahead of /a, so a sorted listing has to be the router's
    // own work.
    for (const char* path : {"/info/versiontags.json", "/info/config.json", "/deploy/command.json", "/a/b", "/a"}) {
        ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{path, "application/json", 1}}).status(), 1);
    }
    struct Case {
        const char* path;
        std::vector<std::string> listed;
    };
    // For "/", the two files below /info fold into one entry, /deploy/command.json shows as
    // /deploy, and /a appears once although it is both a file and the parent of /a/b. Trailing,
    // doubled and backward slashes make no difference, but a missing leading slash does: "info"
    // finds nothing, while the empty path lists the root.
    const Case cases[] = {
        {"/", {"/a", "/deploy", "/info"}},
        {"", {"/a", "/deploy", "/info"}},
        {"/info", {"/info/config.json", "/info/versiontags.json"}},
        {"/info/", {"/info/config.json", "/info/versiontags.json"}},
        {"//info", {"/info/config.json", "/info/versiontags.json"}},
        {"\\info", {"/info/config.json", "/info/versiontags.json"}},
        {"/info/config.json", {}},
        {"info", {}},
        {"/a", {"/a/b"}},
        {"/nothing", {}},
    };
    for (const Case& c : cases) {
        // Names the failing row, which the line number of a shared check cannot.
        SCOPED_TRACE(std::string("browse '") + c.path + "'");
        const auto listing = done<MpdConsumer::BrowseOp>(service, {c.path});
        // An empty listing is a success too: /nothing gives status 1 with no files.
        ASSERT_EQ(listing.status(), 1);
        EXPECT_EQ(pathsOf(listing.result().files), c.listed);
    }
    // Directories carry no MIME type and no access; /a, registered itself,
    // is listed as the file it is.
    const auto root = done<MpdConsumer::BrowseOp>(service, {"/"}).result().files;
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0], (FileDescription{"/a", "application/json", 1}));
    EXPECT_EQ(root[1], (FileDescription{"/deploy", "", 0}));
    EXPECT_EQ(root[2], (FileDescription{"/info", "", 0}));
}

// Requests that nobody answers end with status 2 at their time-out, each
// at its own, measured on the router's clock from when it arrived.
TEST_F(MpdManagerTest, WhatNobodyAnswersEndsWithStatusTwoAtItsTimeOut) {
    // Has to come before the service is added, since the router takes its clock when it is made.
    useManualClock();
    ze::test::ManualClock& clock = m_Clock;
    uint16_t silentPort = 0;
    ze::test::RawSocket silent = ze::test::RawSocket::bound(4, silentPort);  // accepts, never answers
    MpdConfiguration configuration;
    configuration.requestTimeoutMs = 30000;
    configuration.proxyPorts = {silentPort};
    Service& service = add("Router", configuration);
    run();
    // The accepted socket is kept until the end of the test, so the connection stays open and the
    // router goes on counting on this peer.
    ze::test::RawSocket accepted = silent.accept(10000);
    ASSERT_TRUE(accepted.valid());
    // Accepting on this side does not mean the router has noticed the connection yet. Without this
    // wait the listing below could skip the peer and complete at once.
    ASSERT_TRUE(ze::test::waitFor([&] { return service.router().connectedProxies() == 1; }));
    for (const char* path : {"/r", "/w", "/d"}) {
        ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{path, "text/plain", 1}}).status(), 1);
    }

    auto read = send<MpdConsumer::ReadOp>(service, {"/r"});
    // Not registered here, so it goes to the silent peer, whereas /r waits for a local provider.
    // Both must time out alike.
    auto remoteRead = send<MpdConsumer::ReadOp>(service, {"/elsewhere"});
    // Lets the router take in both reads at time 0. If the clock moved first, they could count as
    // arriving at 10000 and would end 10000 ms later than checked below.
    service.settle();
    clock.advanceMs(10000);
    auto write = send<MpdConsumer::WriteOp>(service, {"/w", bytes("x")});
    auto delegate = send<MpdConsumer::DelegateOp>(service, {"/d", bytes("x")});
    // Stays pending because the connected peer still owes its part of the listing.
    auto listing = send<MpdConsumer::BrowseOp>(service, {"/"});
    service.settle();

    // The clock now stands at 30000 ms: the reads from 0 are due, while the three requests from
    // 10000 are due at 40000.
    clock.advanceMs(20000);
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(remoteRead.wait());
    EXPECT_EQ(read.status(), 2);
    EXPECT_EQ(remoteRead.status(), 2);
    // Gives a time-out that fired too early the chance to complete its request, so the three
    // checks below mean something.
    service.settle();
    EXPECT_FALSE(write.isDone());
    EXPECT_FALSE(delegate.isDone());
    EXPECT_FALSE(listing.isDone());

    // At 40000 ms the later three reach their own 30000 ms.
    clock.advanceMs(10000);
    ASSERT_TRUE(write.wait() && delegate.wait() && listing.wait());
    EXPECT_EQ(write.status(), 2);
    EXPECT_EQ(delegate.status(), 2);
    EXPECT_EQ(listing.status(), 2);
    // Ended, a request is no longer pending: a late answer finds nothing.
    EXPECT_EQ(done<MpdProvider::ResponseReadOp>(service, {1, bytes("late")}).status(), 2);
}

TEST_F(MpdManagerTest, FinishEndsWhatIsPendingAndRefusesWhatComesAfter) {
    MpdConfiguration configuration;
    // A proxy port without a listener is enough to keep /elsewhere waiting; without proxies that
    // read would complete at once with empty data.
    configuration.proxyPorts = {ze::test::RawSocket::freePort()};
    Service& service = add("Router", configuration);
    run();
    ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{"/r", "text/plain", 1}}).status(), 1);
    auto read = send<MpdConsumer::ReadOp>(service, {"/r"});
    auto remoteRead = send<MpdConsumer::ReadOp>(service, {"/elsewhere"});
    RequestWatcher watcher(&m_Model, service.caller().getAgent());
    watcher.watchReads(service.provider());
    service.settle();
    EXPECT_FALSE(read.isDone());

    service.finish();
    ASSERT_TRUE(read.wait() && remoteRead.wait());
    EXPECT_EQ(read.status(), 2);
    EXPECT_EQ(remoteRead.status(), 2);
    // Still registered, yet refused with status 2 at once rather than left pending, so no request
    // can be stranded after finish.
    EXPECT_EQ(done<MpdConsumer::ReadOp>(service, {"/r"}).status(), 2);
    EXPECT_EQ(done<MpdConsumer::WriteOp>(service, {"/r", bytes("x")}).status(), 2);
    EXPECT_EQ(done<MpdConsumer::DelegateOp>(service, {"/r", bytes("x")}).status(), 2);
    EXPECT_EQ(done<MpdConsumer::BrowseOp>(service, {"/"}).status(), 2);
    EXPECT_EQ(done<MpdProvider::RegisterOp>(service, {{"/new", "text/plain", 1}}).status(), 2);
    EXPECT_EQ(done<MpdProvider::ResponseReadOp>(service, {1, bytes("x")}).status(), 2);
    // Removal is still answered.
    EXPECT_EQ(done<MpdProvider::UnregisterOp>(service, {handleOf("/r")}).status(), 1);
    // A sign-in now is handed nothing (and let go, not kept).
    RequestWatcher late(&m_Model, service.caller().getAgent());
    // Signing in still returns a subscription, which watchReads asserts, but not even the initial
    // (0, 0) value arrives as it does on a router in service.
    late.watchReads(service.provider());
    service.settle();
    EXPECT_TRUE(late.reads().empty());
}

// Paths this process does not serve go to every proxy; the first non-empty
// data wins, a write succeeds when any proxy's does, and a listing merges
// this process's entries with the connected proxies', sorted, not folded.
TEST_F(MpdManagerTest, ProxiesServeThePathsOfOtherProcesses) {
    MpdConfiguration a;
    a.serverPort = ze::test::RawSocket::freePort();
    MpdConfiguration c;
    c.serverPort = ze::test::RawSocket::freePort();
    MpdConfiguration b;
    // Both proxies are asked, and C knows none of the paths, so its empty answer must not end a
    // read that A can still serve.
    b.proxyPorts = {c.serverPort, a.serverPort};
    Service& serviceA = add("A", a);
    Service& serviceC = add("C", c);
    Service& serviceB = add("B", b);
    run();
    // A listing asks the connected proxies, so both must be up before the browse results are
    // predictable.
    ASSERT_TRUE(ze::test::waitFor([&] { return serviceB.router().connectedProxies() == 2; }));

    std::string path = "/a/page.txt";
    serviceA.api().registerRead(path, "text/plain", [](Data& out) { out = bytes("from A"); });
    path = "/a/store.txt";
    // The handler's return value becomes the outcome of the write, which lets the test provoke
    // both success and refusal.
    serviceA.api().registerWrite(path, "text/plain", [](const Data& in) { return text(in) == "yes"; });
    path = "/a/reverse.txt";
    // A delegate handler returns nothing and answers by request id instead; here it does so right
    // away with the bytes reversed, so "abc" comes back as "cba". The captured service outlives
    // the handler's use, since the fixture holds it until after the agents stop.
    serviceA.api().registerDelegate(path, "text/plain", [&](uint32_t id, const Data& in) {
        serviceA.api().responseDelegate(id, Data(in.rbegin(), in.rend()));
    });
    path = "/b/own.txt";
    serviceB.api().registerRead(path, "text/plain", [](Data& out) { out = bytes("from B"); });
    // Puts an entry below /a in B as well, so that the same directory exists in two processes.
    path = "/a/local.txt";
    serviceB.api().registerRead(path, "text/plain", [](Data& out) { out = bytes("B's /a"); });
    // The registrations are posted, not done on return. Reading too early would find the path
    // unknown and get empty data.
    serviceA.settle();
    serviceB.settle();

    // C knows none of them and answers empty data or false.
    EXPECT_EQ(text(done<MpdConsumer::ReadOp>(serviceB, {"/a/page.txt"}).result().data), "from A");
    EXPECT_EQ(text(done<MpdConsumer::ReadOp>(serviceB, {"/b/own.txt"}).result().data), "from B");
    EXPECT_TRUE(done<MpdConsumer::WriteOp>(serviceB, {"/a/store.txt", bytes("yes")}).result().success);
    // A's handler refuses and C does not know the path, so no proxy reports success.
    EXPECT_FALSE(done<MpdConsumer::WriteOp>(serviceB, {"/a/store.txt", bytes("no")}).result().success);
    EXPECT_EQ(text(done<MpdConsumer::DelegateOp>(serviceB, {"/a/reverse.txt", bytes("abc")}).result().data), "cba");
    // Once both proxies have answered with empty data, the read completes with status 1; it does
    // not have to run into its time-out.
    const auto nowhere = done<MpdConsumer::ReadOp>(serviceB, {"/nowhere"});
    EXPECT_EQ(nowhere.status(), 1);
    EXPECT_TRUE(nowhere.result().data.empty());

    // The first /a stands for B's own local.txt and the second for A's three files: folding
    // happens within a process, not across the merged lists.
    EXPECT_EQ(pathsOf(done<MpdConsumer::BrowseOp>(serviceB, {"/"}).result().files),
              (std::vector<std::string>{"/a", "/a", "/b"}));
    EXPECT_EQ(pathsOf(done<MpdConsumer::BrowseOp>(serviceB, {"/a"}).result().files),
              (std::vector<std::string>{"/a/local.txt", "/a/page.txt", "/a/reverse.txt", "/a/store.txt"}));
    (void)serviceC;
}

TEST_F(MpdManagerTest, ProxiesNobodyListensOnLeaveListingsToThisProcess) {
    MpdConfiguration configuration;
    configuration.proxyPorts = {ze::test::RawSocket::freePort(), ze::test::RawSocket::freePort()};
    Service& service = add("Router", configuration);
    run();
    ASSERT_EQ(done<MpdProvider::RegisterOp>(service, {{"/own/file", "text/plain", 1}}).status(), 1);
    EXPECT_EQ(service.router().connectedProxies(), 0u);
    // Completes without waiting, as no connected proxy owes a part. The read below differs: it
    // waits although neither proxy is connected.
    EXPECT_EQ(pathsOf(done<MpdConsumer::BrowseOp>(service, {"/"}).result().files), std::vector<std::string>{"/own"});
    // Their requests go nowhere: a read of another path waits (here until
    // the end of the test, where finish ends it).
    auto read = send<MpdConsumer::ReadOp>(service, {"/elsewhere"});
    service.settle();
    EXPECT_FALSE(read.isDone());
    // Finishing here makes the read's outcome visible to the test; the finish in TearDown then
    // finds the router finished and just settles.
    service.finish();
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.status(), 2);
}

// The service was deployed to be reachable on its port: when another
// process holds it, the process ends after the error line and a pause.
TEST_F(MpdManagerTest, APortThatCannotBeOpenedEndsTheProcess) {
    uint16_t port = 0;
    // Holds the port in the parent for the whole test, so the child's attempt to open it must
    // fail.
    ze::test::RawSocket holder = ze::test::RawSocket::bound(4, port);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    // A child process is needed because the router ends its whole process. The fork comes before
    // any agent of this fixture is started.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(output[0]);
        // The log line goes to standard output, which the parent reads through the pipe.
        dup2(output[1], STDOUT_FILENO);
        ze::test::LogRecording recording;
        (void)ze::base::log::Context::setEnableValues("ze::mgr::mpd::MpdManager = d0f");
        // The pause passes at once; the child starts no thread.
        class Leaping final : public ze::base::os::Clock {
        public:
            uint64_t nowTicks() const override { return m_Now; }
            // Jumps to the deadline, and the max keeps time from running backwards when the
            // deadline has already passed.
            void sleepUntilTicks(uint64_t deadline) override { m_Now = std::max(m_Now, deadline); }
            // Returns without releasing the lock or waiting for a notification, as the child has
            // no other thread that could send one.
            bool waitUntilTicks(std::unique_lock<std::mutex>&, std::condition_variable&, uint64_t deadline) override {
                sleepUntilTicks(deadline);
                return false;
            }

        private:
            uint64_t m_Now = 1;
        } clock;
        // Installed before the router is made, so that the pause ahead of the exit uses it.
        ze::base::os::ScopedClock installed(clock);
        MpdManager router(ze::core::ResourcesBinder{});
        const auto configuration = boost::make_shared<MpdConfiguration>();
        configuration->serverPort = port;
        (void)router.assign({{ze::app::manager::typeName<MpdConfiguration>(),
                              boost::make_shared<ze::app::manager::PointerConjunction<MpdConfiguration>>(
                                  configuration, "")}});
        // Reached if assign returns after all, and the 0 then fails the parent's check for
        // EXIT_FAILURE. Using _exit keeps the child from running the exit handlers and remaining
        // tests it inherited.
        _exit(0);
    }
    // The parent's copy of the write end has to go, or the loop below would never see the end of
    // the output.
    close(output[1]);
    std::string printed;
    char buffer[4096];
    // Reads until the child's exit closes the pipe, and does so before waitpid: a child with more
    // output than the pipe holds would otherwise block while the parent waits for it.
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells an orderly exit from death by a signal, so a crash does not pass for the intended end.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
    EXPECT_NE(printed.find("ERROR opening MPD SocketServerAdapter at port " + std::to_string(port) + " - ABORT!"),
              std::string::npos)
        << printed;
}
