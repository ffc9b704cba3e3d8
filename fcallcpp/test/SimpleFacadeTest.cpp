/*
 * Drives a facade that takes calls made through a proxy, hands them to a host as operations with a
 * token, and completes a call when the host answers with that token. The fixture runs two agents:
 * the facade works on one, and completions return to the caller on the other. Both hops are
 * asynchronous, so tests drain the facade's agent with forwarded() before they look at the host,
 * and the caller's agent with handled() before they read the caller's log. Answers are injected by
 * calling the listener interface directly, from the test's thread or from threads that play the
 * host.
 */
#include "fcallcpp/SimpleFacade.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ToyParts.h"
#include "ToyStore.h"
#include "comm/DynamicProxy.h"
#include "comm/LocalProxy.h"
#include "core/Agents.h"
#include "log/Levels.h"
#include "test/AgentTestSupport.h"
#include "test/CountingModel.h"
#include "test/LogRecording.h"

using ze::comm::DynamicProxy;
using ze::comm::LocalProxy;
using ze::core::Agent;
using ze::core::memory::ControlledPtr;
using ze::test::toy::FakeHost;
using ze::test::toy::Store;
using ze::test::toy::StoreCaller;
using ze::test::toy::StoreFacade;
using ze::test::toy::token;
namespace sdk = ze::test::toy::sdk;

namespace {

using Lines = std::vector<std::string>;

// Log channel that warnings() and the record checks filter on. It has to match the facade's
// channel exactly, or a check for zero warnings would pass without testing anything.
const char* const kFacadeLog = "ze::iface::adaptor::fcallcpp::SimpleFacade<>";

// The host and the agents are declared before the facade and the caller, so they are destroyed
// after them. That order matters because a facade that ends while attached still calls its host to
// remove the listener.
class SdkFacade : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_FacadeAgent = m_Agents.getAgent("Facade", 0, 1);
        m_CallerAgent = m_Agents.getAgent("Caller", 0, 1);
        // A fatal failure here ends SetUp() and gtest skips the test body, so a test never meets a
        // null m_Facade or m_Caller.
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
        m_Facade = std::make_unique<StoreFacade>(&m_Model, m_FacadeAgent);
        m_Caller = std::make_unique<StoreCaller>(&m_Model, m_CallerAgent);
    }
    void TearDown() override {
        // The agents stop while the facade, the caller and the log recording still exist, because
        // work on the agents may use all three.
        m_Agents.stop();
        RecordedLogTest::TearDown();
    }

    LocalProxy<Store> proxy() {
        // m_Facade stays the owner, so a proxy made here does not prolong the facade's life.
        return LocalProxy<Store>(m_FacadeAgent, ControlledPtr<Store>::unmanaged(m_Facade.get()));
    }
    // The facade has run every call sent so far (and handed it to the host).
    void forwarded() { (void)ze::test::drainAgent(m_FacadeAgent); }
    // The caller has handled every completion so far.
    void handled() { (void)ze::test::drainAgent(m_CallerAgent); }
    // The facade's own listener side, which is not the port a host receives on attach. Answers
    // given here go to the facade without passing that port.
    sdk::Store::IListener* answers() { return m_Facade.get(); }
    int warnings() { return m_Recorder->count(kFacadeLog, ze::base::log::kLevelWarn); }

    ze::test::CountingModel m_Model;
    FakeHost m_Host;
    ze::core::Agents m_Agents;
    Agent m_FacadeAgent;
    Agent m_CallerAgent;
    std::unique_ptr<StoreFacade> m_Facade;
    std::unique_ptr<StoreCaller> m_Caller;
};

}  // namespace

TEST_F(SdkFacade, WithoutAnAvailableHostEveryCallIsCancelledAtOnce) {
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 1));
    forwarded();
    handled();

    // A local host, so it must be detached before this test returns: the fixture's facade outlives
    // it.
    FakeHost silent(false);  // never reports itself available
    ASSERT_TRUE(m_Facade->attach(&silent));
    // A second attach is refused whether it names the same host or another one, and the first host
    // stays attached.
    EXPECT_FALSE(m_Facade->attach(&silent));
    EXPECT_FALSE(m_Facade->attach(&m_Host));
    EXPECT_TRUE(m_Facade->isAttached());
    EXPECT_FALSE(m_Facade->isAvailable());
    ASSERT_TRUE(m_Caller->put(proxy(), "k", "v", 2));
    forwarded();
    handled();
    // Being attached is not enough: until the host reports itself available, the put is cancelled
    // without reaching it.
    EXPECT_TRUE(silent.requests().empty());
    EXPECT_EQ(m_Caller->log().lines(), (Lines{"fetch cancelled 1", "put cancelled 2"}));

    // The report is made by hand for the silent host. From here calls are forwarded, so fetch 3
    // waits for an answer instead of being cancelled at once.
    answers()->ServiceAvailable(&silent);
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 3));
    forwarded();
    ASSERT_EQ(silent.requests().size(), 1u);
    EXPECT_EQ(m_Facade->pendingCalls(), 1u);
    // The host never answers fetch 3, so its cancellation can come only from this detach.
    EXPECT_TRUE(m_Facade->detach());
    handled();
    EXPECT_EQ(m_Caller->log().lines(), (Lines{"fetch cancelled 1", "put cancelled 2", "fetch cancelled 3"}));
}

TEST_F(SdkFacade, EachAnswerOfTheHostCompletesItsCallFromTheHostsThread) {
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    ASSERT_TRUE(m_Facade->isAvailable());
    // One call and the host's answer to it. The answer text selects the listener method to call,
    // and data is used only by a fetch response.
    struct Case {
        bool fetch;
        const char* answer;  // response, error or cancelled
        const char* data;
        const char* outcome;
    };
    // Row i is sent with tag i + 1, and that number is written into its outcome: row 0 expects
    // "fetched 1 bytes", row 6 "put cancelled 7". The first put must stay at index 4, where its
    // key is checked below.
    const std::vector<Case> cases{
        {true, "response", "bytes", "fetched 1 bytes"}, {true, "response", "", "fetched 2"},
        {true, "error", "", "fetch failed 3"},          {true, "cancelled", "", "fetch cancelled 4"},
        {false, "response", "", "put 5"},               {false, "error", "", "put failed 6"},
        {false, "cancelled", "", "put cancelled 7"},
    };
    Lines expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const int tag = static_cast<int>(i) + 1;
        ASSERT_TRUE(cases[i].fetch ? m_Caller->fetch(proxy(), "key", tag) : m_Caller->put(proxy(), "key", "v", tag));
        expected.push_back(cases[i].outcome);
    }
    forwarded();
    // Copied before the host thread starts, so that thread reads a fixed list. Request i belongs
    // to case i because the calls were sent in that order.
    const std::vector<FakeHost::Request> requests = m_Host.requests();
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].key, "key");
    EXPECT_EQ(requests[4].key, "key=v");
    EXPECT_EQ(m_Facade->pendingCalls(), cases.size());

    m_Caller->log().expect(static_cast<int>(cases.size()));
    std::thread host([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string answer = cases[i].answer;
            void* t = requests[i].token;
            if (cases[i].fetch) {
                if (answer == "response") {
                    answers()->FetchResponse(t, sdk::FetchResult{ze::test::toy::bytes(cases[i].data)});
                } else if (answer == "error") {
                    answers()->FetchError(t);
                } else {
                    answers()->FetchCancelled(t);
                }
            } else if (answer == "response") {
                answers()->PutResponse(t);
            } else if (answer == "error") {
                answers()->PutError(t);
            } else {
                answers()->PutCancelled(t);
            }
        }
    });
    host.join();
    // Joining the host thread only proves that the answers were given. The completions still have
    // to travel to the caller's agent, hence the wait.
    ASSERT_TRUE(m_Caller->log().waitForExpected());
    EXPECT_EQ(m_Caller->log().lines(), expected);
    EXPECT_EQ(m_Facade->pendingCalls(), 0u);
    EXPECT_EQ(warnings(), 0);
}

// The answer arrives before the host's operation has returned to the facade. The call must
// therefore be on record as pending before the host is called, or its token would be unknown.
TEST_F(SdkFacade, TheHostMayAnswerFromInsideItsOwnOperation) {
    m_Host.setAnswerInside(true);
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    // Set before the first call, since the answers need no further step from the test and may come
    // at any moment.
    m_Caller->log().expect(2);
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 1));
    ASSERT_TRUE(m_Caller->put(proxy(), "k", "v", 2));
    ASSERT_TRUE(m_Caller->log().waitForExpected());
    EXPECT_EQ(m_Caller->log().lines(), (Lines{"fetched 1 inside k", "put 2"}));
    EXPECT_EQ(m_Facade->pendingCalls(), 0u);
}

TEST_F(SdkFacade, RepeatedUnknownAndForeignAnswersAreIgnoredWithALimitedWarning) {
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 1));
    ASSERT_TRUE(m_Caller->put(proxy(), "k", "v", 2));
    forwarded();
    ASSERT_EQ(m_Host.requests().size(), 2u);
    void* fetchToken = m_Host.requests()[0].token;
    void* putToken = m_Host.requests()[1].token;
    // The token alone identifies a call, so a fetch and a put pending together must not share one.
    EXPECT_NE(fetchToken, putToken);

    answers()->FetchResponse(putToken, sdk::FetchResult{});  // the put's token: refused, still pending
    EXPECT_EQ(m_Facade->pendingCalls(), 2u);
    // The mismatched answer above did not use up the token, so the proper answer still completes
    // the put.
    answers()->PutResponse(putToken);
    answers()->PutResponse(putToken);  // twice
    answers()->FetchError(token(0xdead));  // never handed out
    answers()->FetchResponse(fetchToken, sdk::FetchResult{ze::test::toy::bytes("x")});
    answers()->FetchCancelled(fetchToken);  // after the response
    handled();
    // Completions follow the order of the answers, not of the calls: the put was sent second but
    // answered first.
    EXPECT_EQ(m_Caller->log().lines(), (Lines{"put 2", "fetched 1 x"}));

    // Four bad answers; the first, second and fourth are logged.
    const auto records = m_Recorder->textRecordsOf(kFacadeLog);
    // The bad answers are the fetch response with the put's token, the second put response, the
    // error for 0xdead and the late cancellation. The one for 0xdead is third and leaves no
    // record, so records[2] is the cancellation.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].text.find("response of ze::test::toy::Store::FetchOp with token"), std::string::npos)
        << records[0].text;
    EXPECT_NE(records[0].text.find("of another operation ignored"), std::string::npos) << records[0].text;
    EXPECT_NE(records[1].text.find("response of ze::test::toy::Store::PutOp with unknown or answered token"),
              std::string::npos)
        << records[1].text;
    EXPECT_NE(records[2].text.find("cancellation of ze::test::toy::Store::FetchOp"), std::string::npos)
        << records[2].text;
    EXPECT_EQ(warnings(), 3);
}

TEST_F(SdkFacade, DetachingCancelsWhatWaitsForTheHostAndLateAnswersFindNothing) {
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 1));
    forwarded();
    ASSERT_EQ(m_Host.requests().size(), 1u);
    // Saved before the detach, to be used once the facade has dropped the call.
    void* late = m_Host.requests()[0].token;

    EXPECT_TRUE(m_Facade->detach());
    EXPECT_FALSE(m_Facade->detach());
    // The second detach returned false and did not reach the host, so the listener was removed
    // just once.
    EXPECT_EQ(m_Host.removes(), 1);
    EXPECT_EQ(m_Facade->closings(), 1);
    EXPECT_FALSE(m_Facade->isAttached());
    EXPECT_FALSE(m_Facade->isAvailable());
    EXPECT_EQ(m_Facade->pendingCalls(), 0u);
    handled();
    EXPECT_EQ(m_Caller->log().lines(), Lines{"fetch cancelled 1"});

    answers()->FetchResponse(late, sdk::FetchResult{});
    handled();
    EXPECT_EQ(m_Caller->log().lines(), Lines{"fetch cancelled 1"});
    // The late answer costs one warning and completes nothing, as the caller's log is unchanged.
    EXPECT_EQ(warnings(), 1);

    // A host may come again.
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    EXPECT_EQ(m_Host.adds(), 2);
    EXPECT_TRUE(m_Facade->isAvailable());
}

TEST_F(SdkFacade, TheHostsServiceComingAndGoingReachesEveryProxyOfTheMaster) {
    // The local variable hides the fixture's proxy(), which is why the initializer goes through
    // this.
    DynamicProxy<Store> proxy(&m_Facade->proxyMaster(), this->proxy());
    ze::test::toy::EventLog heard;
    // The watch is set before the host attaches so that "up" is not missed. Its callback runs on
    // the caller's agent, so handled() is what makes the notes visible.
    ASSERT_TRUE(proxy.watchAvailability([&](bool up) { heard.note(up ? "up" : "down", 0); }, m_CallerAgent));
    ASSERT_TRUE(m_Facade->attach(&m_Host));  // the host reports itself available from inside AddListener
    handled();
    answers()->ServiceUnavailable(&m_Host);
    // Losing the service counts as a closing although the host stays attached.
    EXPECT_EQ(m_Facade->closings(), 1);
    EXPECT_FALSE(m_Facade->isAvailable());
    handled();
    EXPECT_EQ(heard.kinds(), (Lines{"up", "down"}));

    // Calls through the dynamic proxy while unavailable are cancelled.
    ASSERT_TRUE(m_Caller->fetch(proxy, "k", 1));
    forwarded();
    handled();
    EXPECT_EQ(m_Caller->log().lines(), Lines{"fetch cancelled 1"});
    EXPECT_TRUE(m_Host.requests().empty());
}

// The host's listener is a port that outlives the facade: a host that
// answers, or reports, after the facade is gone reaches nothing of it.
TEST_F(SdkFacade, TheFacadesEndCancelsItsCallsAndLetsTheHostGo) {
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    ASSERT_TRUE(m_Caller->fetch(proxy(), "k", 1));
    forwarded();
    ASSERT_EQ(m_Host.requests().size(), 1u);
    sdk::Store::IListener* port = m_Host.listener();
    // The host was given the facade's port, not the facade itself, and so holds no pointer into an
    // object that is about to end.
    EXPECT_EQ(port, m_Facade->hostListener());
    EXPECT_NE(port, answers());
    DynamicProxy<Store> bound(&m_Facade->proxyMaster(), proxy());
    // Ending the facade does the work of a detach: it removes the listener from the host and
    // cancels the waiting fetch.
    m_Facade.reset();
    EXPECT_EQ(m_Host.removes(), 1);
    EXPECT_FALSE(bound.isAvailable());  // the master's end unbound it
    handled();
    EXPECT_EQ(m_Caller->log().lines(), Lines{"fetch cancelled 1"});

    port->FetchResponse(m_Host.requests()[0].token, sdk::FetchResult{});
    port->ServiceUnavailable(&m_Host);
    handled();
    EXPECT_EQ(m_Caller->log().lines(), Lines{"fetch cancelled 1"});
    // One warning for the answer and one for the service report. They appear under the port's
    // channel because no facade stands behind it any more.
    EXPECT_EQ(m_Recorder->count("ze::iface::adaptor::fcallcpp::PortLink", ze::base::log::kLevelWarn), 2);

    // The same host attached to a newer facade gets the port again; the old
    // token means nothing there.
    m_Facade = std::make_unique<StoreFacade>(&m_Model, m_FacadeAgent);
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    EXPECT_EQ(m_Host.listener(), port);
    port->FetchResponse(m_Host.requests()[0].token, sdk::FetchResult{});
    // The port now leads to the new facade, so the refusal is logged under the facade's channel.
    // The token came from the old facade and matches no pending call.
    EXPECT_EQ(warnings(), 1);
}

// Every token answered by three host threads at once while the host is
// detached: each call completes exactly once.
TEST_F(SdkFacade, RacingAnswersAndADetachCompleteEveryCallExactlyOnce) {
    constexpr int kCalls = 200;
    ASSERT_TRUE(m_Facade->attach(&m_Host));
    for (int i = 1; i <= kCalls; ++i) {
        ASSERT_TRUE(m_Caller->fetch(proxy(), "k", i));
    }
    // All 200 calls must be pending before the race starts, so that the answers and the detach
    // compete for the same calls.
    forwarded();
    const std::vector<FakeHost::Request> requests = m_Host.requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kCalls));
    m_Caller->log().expect(kCalls);
    std::vector<std::thread> hosts;
    // Each thread answers all 200 tokens with its own kind of outcome. A call thus faces three
    // answers and the detach, and only the first to arrive may complete it.
    for (int h = 0; h < 3; ++h) {
        hosts.emplace_back([&, h] {
            for (const FakeHost::Request& request : requests) {
                if (h == 0) {
                    answers()->FetchResponse(request.token, sdk::FetchResult{});
                } else if (h == 1) {
                    answers()->FetchError(request.token);
                } else {
                    answers()->FetchCancelled(request.token);
                }
            }
        });
    }
    std::thread detacher([&] { (void)m_Facade->detach(); });
    for (std::thread& host : hosts) {
        host.join();
    }
    detacher.join();
    ASSERT_TRUE(m_Caller->log().waitForExpected());
    // The wait may end at the 200th completion. Draining once more lets a surplus one arrive, so
    // that the check below can see it.
    handled();
    std::set<std::uintptr_t> tags;
    for (const auto& event : m_Caller->log().events()) {
        // Here event.token is the caller's tag, 1 to 200. An insert that fails means the same call
        // completed twice, and 200 distinct tags mean none was lost.
        EXPECT_TRUE(tags.insert(event.token).second) << "call " << event.token << " completed twice";
    }
    EXPECT_EQ(tags.size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(m_Facade->pendingCalls(), 0u);
}

TEST(SdkFacadeInvariant, AnEmptyCallHandleEndsTheProcess) {
    // The threadsafe style runs the test afresh in a new process instead of continuing in a plain
    // fork, which matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StoreFacade facade(nullptr, Agent());
    // The pattern must match what the dying process prints, so the test ties the death to this
    // particular check and not to any other crash.
    EXPECT_DEATH(facade.Fetch(Store::Call<Store::FetchOp>()), "m_CallPtr != 0");
}
