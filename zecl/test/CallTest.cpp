/*
 * Sends calls and subscriptions through running agents, mostly from a caller on one agent to an
 * Echo implementation on another, and checks how they end when answered, dropped, refused or
 * discarded. Client's handlers append an outcome with their thread id and count down, so the test
 * thread can wait for a known number of outcomes before comparing them. Draining an agent fixes
 * the order between the test thread and work queued there. The callers share the fixture's
 * counting memory model, whose number of live blocks shows when requests and registrations have
 * been given back.
 */
#include "comm/Callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Echo.h"
#include "comm/LocalProxy.h"
#include "comm/detail/AsyncRequest.h"
#include "core/Agents.h"
#include "core/Binders.h"
#include "core/thread/Thread.h"
#include "test/AgentTestSupport.h"
#include "test/Countdown.h"
#include "test/Journal.h"
#include "test/WaitFor.h"
#include "test/CountingModel.h"

using ze::comm::LocalProxy;
using ze::core::Agent;
using ze::core::Agents;
using ze::core::exec::Procedure;
using ze::test::Countdown;
using ze::test::CountingModel;
using ze::test::Echo;
using ze::test::EchoImpl;

namespace {

// One handler run as the test sees it. tid is the thread the handler ran on; subscription outcomes
// carry id 0, and failures and cancels carry value 0.
struct Outcome {
    std::string kind;  // result, failure, cancel, status, subscriptionCancel
    int id;
    int value;
    int32_t tid;
};

// A caller on its own agent that notes every outcome.
class Client : public ze::comm::Callback<Client, ze::core::ResourcesBinder> {
public:
    using PingRequest = Request<Echo::PingOp, int>;
    using LevelSubscription = Subscription<Echo::LevelAttr>;

    Client(ze::core::memory::Model* model, const Agent& agent) : Callback(model, agent) {}

    // Passes on the result of send(), which is null when nothing was sent. The tag stays with the
    // request and is added to the result in onResult().
    PingRequest* ping(const LocalProxy<Echo>& proxy, int id, int mode, int tag = 0) {
        return send<PingRequest>(proxy, Echo::PingArg{id, mode}, tag);
    }
    LevelSubscription* watch(const LocalProxy<Echo>& proxy) { return subscribe<LevelSubscription>(proxy); }

    std::vector<Outcome> outcomes() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Outcomes;
    }
    // Has to come before the calls it counts: note() counts down only once m_Expected is set, so
    // an earlier outcome would be missed and the wait would fall short.
    void expect(int n) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Expected = std::make_unique<Countdown>(n);
    }
    // Needs an earlier expect(), as m_Expected is null until then. It waits without holding
    // m_Mutex, because note() takes that mutex before it counts down.
    bool waitForOutcomes() { return m_Expected->wait(); }

    std::function<void()> m_OnResult;  // runs inside the result handler

private:
    friend class ze::comm::Callback<Client, ze::core::ResourcesBinder>;

    void onResult(const PingRequest& request, const Echo::PingRes& result) {
        EXPECT_EQ(request.status(), 1);
        if (m_OnResult) {
            m_OnResult();
        }
        note({"result", request.argument().id, result.value + request.tag(), ze::core::thread::getTid()});
    }
    void onFailure(const PingRequest& request) {
        note({"failure", request.argument().id, 0, ze::core::thread::getTid()});
    }
    void onCancel(const PingRequest& request) {
        note({"cancel", request.argument().id, 0, ze::core::thread::getTid()});
    }
    void onStatus(const LevelSubscription& subscription, const Echo::LevelStatus& value) {
        EXPECT_EQ(*subscription.value(), value);
        note({"status", 0, value, ze::core::thread::getTid()});
    }
    void onCancel(const LevelSubscription&) { note({"subscriptionCancel", 0, 0, ze::core::thread::getTid()}); }

    // Appends first and counts down last, so the counted outcomes are already in the vector when
    // the wait ends. Without an expect() the outcome is just stored, so tests that look for an
    // empty list can do without one.
    void note(const Outcome& outcome) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Outcomes.push_back(outcome);
        if (m_Expected) {
            m_Expected->countDown();
        }
    }

    mutable std::mutex m_Mutex;
    std::vector<Outcome> m_Outcomes;
    std::unique_ptr<Countdown> m_Expected;
};



// A subscriber that wants to hear when the implementation ends its
// subscription by itself; it holds its registration only until then.
class Watcher : public ze::comm::Callback<Watcher, ze::core::ResourcesBinder> {
public:
    using LevelSubscription = Subscription<Echo::LevelAttr>;
    using Callback::Callback;

    // On the watcher's agent.
    void watch(const LocalProxy<Echo>& proxy) { m_Subscription = subscribe<LevelSubscription>(proxy); }
    bool leave() { return m_Subscription != nullptr && m_Subscription->unsubscribe(); }
    bool holdsRegistration() const { return m_Subscription != nullptr; }
    ze::test::Journal& heard() { return m_Heard; }

private:
    friend class ze::comm::Callback<Watcher, ze::core::ResourcesBinder>;
    void onStatus(const LevelSubscription&, const Echo::LevelStatus& value) {
        m_Heard.add("status " + std::to_string(value));
    }
    void onCancel(const LevelSubscription&) { m_Heard.add("cancel"); }
    // Compares addresses to tell whether the close is for the registration held here; another one
    // would put a different text in the journal. The pointer is dropped because the registration
    // is freed once closed, and leave() must not go through it any more.
    void onClose(const LevelSubscription& subscription) {
        m_Heard.add(&subscription == m_Subscription ? "closed" : "closed, another one");
        m_Subscription = nullptr;
    }

    LevelSubscription* m_Subscription = nullptr;  // on the agent only
    ze::test::Journal m_Heard;
};

// A caller on agent A, an implementation on agent B.
class InterfaceCall : public ::testing::Test {
protected:
    void SetUp() override {
        m_A = m_Agents.getAgent("A", 0, 1);
        m_B = m_Agents.getAgent("B", 0, 1);
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
        m_TidA = ze::test::drainAgent(m_A);
        m_TidB = ze::test::drainAgent(m_B);
    }
    // Counts after stop(), so that blocks given back while the agents end are not taken for
    // leftovers. Callers are locals of the test body and already gone.
    void TearDown() override {
        m_Agents.stop();
        EXPECT_EQ(m_Model.live(), 0) << "framework blocks left";
    }
    // The proxy does not own the implementation: m_Impl belongs to the fixture and outlives the
    // proxies of a test. The same object serves whichever agent is named, so choosing the agent
    // chooses the thread that runs it.
    LocalProxy<Echo> proxyOn(const Agent& agent) {
        return LocalProxy<Echo>(agent, ze::core::memory::ControlledPtr<Echo>::unmanaged(&m_Impl));
    }
    static void drain(const Agent& agent) { (void)ze::test::drainAgent(agent); }

    // Members are destroyed in reverse order, so the agents go before the gate, the implementation
    // and the memory model that work on them may use.
    CountingModel m_Model;
    EchoImpl m_Impl;
    ze::test::Gate m_Gate;
    Agents m_Agents;
    ze::test::OpenOnExit m_Opener{m_Gate};
    Agent m_A;
    Agent m_B;
    int32_t m_TidA = 0;
    int32_t m_TidB = 0;
};

}  // namespace

TEST_F(InterfaceCall, RespondFailAndCompleteReachTheirHandlersOnTheCallersAgent) {
    Client client(&m_Model, m_A);
    client.expect(3);
    const LocalProxy<Echo> proxy = proxyOn(m_B);
    // The mode tells the implementation how to end the call: kRespond must reach the result
    // handler, kFail the failure handler and kComplete the cancel handler.
    ASSERT_NE(client.ping(proxy, 1, Echo::kRespond, 100), nullptr);
    ASSERT_NE(client.ping(proxy, 2, Echo::kFail), nullptr);
    ASSERT_NE(client.ping(proxy, 3, Echo::kComplete), nullptr);
    ASSERT_TRUE(client.waitForOutcomes());
    const std::vector<Outcome> outcomes = client.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    // One implementation on a one-thread agent answering at once: in order.
    EXPECT_EQ(outcomes[0].kind, "result");
    EXPECT_EQ(outcomes[0].value, 102);  // 2 x id plus the tag carried along
    EXPECT_EQ(outcomes[1].kind, "failure");
    EXPECT_EQ(outcomes[2].kind, "cancel");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].id, i + 1);
        EXPECT_EQ(outcomes[i].tid, m_TidA);
    }
    EXPECT_EQ(m_Impl.lastTid(), m_TidB);
    drain(m_A);
}

TEST_F(InterfaceCall, ACallCompletedLaterFromAnotherThreadAndTwiceIsHandledOnce) {
    Client client(&m_Model, m_A);
    client.expect(2);
    const LocalProxy<Echo> proxy = proxyOn(m_B);
    ASSERT_NE(client.ping(proxy, 1, Echo::kKeep), nullptr);
    ASSERT_NE(client.ping(proxy, 2, Echo::kRespondTwice), nullptr);
    // Once B is drained it has taken both calls, the first kept and the second answered. Without
    // this, takeKept() could come too early and return nothing.
    drain(m_B);
    std::vector<EchoImpl::PingCall> kept = m_Impl.takeKept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].argument().id, 1);
    kept[0].respond(Echo::PingRes{7});
    kept[0].fail();  // already completed through this handle: nothing
    EXPECT_FALSE(kept[0].isPending());
    ASSERT_TRUE(client.waitForOutcomes());
    // Lets a surplus outcome arrive before the count is checked; the second response and the
    // fail() must leave it at 2.
    drain(m_A);
    const std::vector<Outcome> outcomes = client.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    // Call 2 comes first because B answered it while call 1 was still kept. Its value is 2 x 2 =
    // 4; the 7 was given by hand above.
    EXPECT_EQ(outcomes[0].id, 2);
    EXPECT_EQ(outcomes[0].value, 4);
    EXPECT_EQ(outcomes[1].id, 1);
    EXPECT_EQ(outcomes[1].value, 7);
    EXPECT_EQ(outcomes[1].tid, m_TidA);
}

TEST_F(InterfaceCall, ACallToTheCallersOwnAgentCompletesAfterTheCurrentProcedure) {
    Client client(&m_Model, m_A);
    client.expect(1);
    std::atomic<bool> procedureOver{false};
    std::atomic<bool> overAtHandler{false};
    client.m_OnResult = [&] { overAtHandler = procedureOver.load(); };
    const LocalProxy<Echo> proxy = proxyOn(m_A);
    // The procedure occupies A's one thread, so the result can be handled only after it returns.
    // An answer delivered inside ping() would show up in the outcomes check, and a handler run
    // early would find procedureOver still false.
    Procedure caller([&](bool) {
        EXPECT_NE(client.ping(proxy, 1, Echo::kRespond), nullptr);
        EXPECT_TRUE(client.outcomes().empty());
        procedureOver = true;
    });
    ASSERT_TRUE(m_A.schedule(caller));
    ASSERT_TRUE(client.waitForOutcomes());
    EXPECT_TRUE(overAtHandler.load());
    drain(m_A);
}

TEST_F(InterfaceCall, SendsThatCannotGoAllocateNothingAndCallNoHandler) {
    Client client(&m_Model, m_A);
    EXPECT_EQ(client.ping(LocalProxy<Echo>(), 1, Echo::kRespond), nullptr);  // unbound

    Agents other;
    const Agent never = other.getAgent("NeverStarted", 0, 1);
    EXPECT_EQ(client.ping(proxyOn(never), 2, Echo::kRespond), nullptr);  // refused

    m_Model.setFailing(true);
    EXPECT_EQ(client.ping(proxyOn(m_B), 3, Echo::kRespond), nullptr);  // no memory
    m_Model.setFailing(false);
    drain(m_B);
    drain(m_A);
    EXPECT_TRUE(client.outcomes().empty());
    EXPECT_EQ(m_Model.allocations(), 2);  // made, then given back at once
    EXPECT_EQ(m_Model.live(), 0);
}

TEST_F(InterfaceCall, ATriggerTheImplementationsAgentDiscardsEndsInTheCancelHandler) {
    Client client(&m_Model, m_A);
    client.expect(1);
    const Agent c = m_Agents.getAgent("C", 0, 1);
    // Holds C before its final procedure, so the ping is accepted but never reaches the
    // implementation. That is why a call sent with kRespond ends as a cancel.
    ze::test::holdBeforeFinal(c, m_Gate);
    ASSERT_NE(client.ping(proxyOn(c), 9, Echo::kRespond), nullptr);  // behind the final procedure
    m_Gate.open();
    EXPECT_TRUE(c.implementation()->join());
    ASSERT_TRUE(client.waitForOutcomes());
    EXPECT_EQ(client.outcomes()[0].kind, "cancel");
    EXPECT_EQ(client.outcomes()[0].tid, m_TidA);
    drain(m_A);
}

TEST_F(InterfaceCall, ACompletionTheCallersAgentRefusesIsFreedWithoutAHandler) {
    const Agent caller = m_Agents.getAgent("Caller", 0, 1);
    Client client(&m_Model, caller);
    ASSERT_NE(client.ping(proxyOn(m_B), 1, Echo::kKeep), nullptr);
    // Makes sure the implementation holds the call before the caller's agent is stopped.
    drain(m_B);
    EXPECT_TRUE(caller.implementation()->stop());
    EXPECT_TRUE(caller.implementation()->join());
    std::vector<EchoImpl::PingCall> kept = m_Impl.takeKept();
    ASSERT_EQ(kept.size(), 1u);
    // The stopped agent cannot take the end of the call, so the request is freed within respond():
    // the live blocks are counted straight afterwards, without waiting.
    kept[0].respond();
    EXPECT_TRUE(client.outcomes().empty());
    EXPECT_EQ(m_Model.live(), 0);
}

TEST_F(InterfaceCall, ASubscriberGetsTheCurrentValueThenEveryChangeUntilItSignsOut) {
    Client client(&m_Model, m_A);
    client.expect(3);
    Client::LevelSubscription* subscription = client.watch(proxyOn(m_B));
    ASSERT_NE(subscription, nullptr);
    // Must come before setLevel(). If the level changed before the sign-in was handled, the
    // subscriber would start at a later value and the three expected outcomes would not come.
    drain(m_B);  // signed in: the current value is on its way
    m_Impl.setLevel(5);
    m_Impl.setLevel(6);
    ASSERT_TRUE(client.waitForOutcomes());

    bool signedOut = false;
    // Signs out on the subscriber's own agent. Draining A afterwards makes sure signedOut is
    // written before the test thread reads it.
    Procedure leave([&](bool) { signedOut = subscription->unsubscribe(); });
    ASSERT_TRUE(m_A.schedule(leave));
    drain(m_A);
    EXPECT_TRUE(signedOut);
    drain(m_B);  // signed out: removed and closed
    m_Impl.setLevel(7);
    EXPECT_EQ(m_Impl.subscribers(), 0u);
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));  // the registration freed itself
    drain(m_A);

    const std::vector<Outcome> outcomes = client.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].value, 1);
    EXPECT_EQ(outcomes[1].value, 5);
    EXPECT_EQ(outcomes[2].value, 6);
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.kind, "status");
        EXPECT_EQ(o.tid, m_TidA);
    }
}

TEST_F(InterfaceCall, AnImplementationThatDropsASubscriberEndsItWithoutAHandler) {
    Client client(&m_Model, m_A);
    client.expect(1);
    ASSERT_NE(client.watch(proxyOn(m_B)), nullptr);
    ASSERT_TRUE(client.waitForOutcomes());  // the value at sign-in
    m_Impl.dropAll();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));
    drain(m_A);
    EXPECT_EQ(client.outcomes().size(), 1u);
}

// Told when the implementation drops it, not when it let go after the
// owner's own sign-out; a subscription made again after a close works.
TEST_F(InterfaceCall, AnOwnerWithACloseHandlerHearsOnlyTheCloseItDidNotAskFor) {
    Watcher watcher(&m_Model, m_A);
    // Runs a piece of work on A and waits for it, since the watcher's m_Subscription belongs to
    // that agent. Because of the wait, the work can refer to the test's locals.
    auto onA = [&](std::function<void()> what) {
        Procedure run([what](bool) { what(); });
        ASSERT_TRUE(m_A.schedule(run));
        drain(m_A);
    };
    onA([&] { watcher.watch(proxyOn(m_B)); });
    drain(m_B);
    m_Impl.dropAll();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));
    drain(m_A);
    EXPECT_FALSE(watcher.holdsRegistration());
    bool left = true;
    onA([&] { left = watcher.leave(); });
    EXPECT_FALSE(left);  // nothing to sign out through

    onA([&] { watcher.watch(proxyOn(m_B)); });
    drain(m_B);
    m_Impl.setLevel(4);
    onA([&] { left = watcher.leave(); });
    EXPECT_TRUE(left);
    drain(m_B);
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));
    drain(m_A);
    // The first watch brings 1 and ends in the close by dropAll(). The second brings 1 again, as
    // the level has not moved, then 4. The sign-out through leave() adds no second "closed".
    EXPECT_EQ(watcher.heard().entries(), (std::vector<std::string>{"status 1", "closed", "status 1", "status 4"}));
}

// Nobody is left to free a registration whose end finds the subscriber's
// agent stopped but the end itself.
TEST_F(InterfaceCall, ARegistrationEndedAfterTheSubscribersAgentStoppedIsFreed) {
    const Agent c = m_Agents.getAgent("C", 0, 1);
    Client client(&m_Model, c);
    client.expect(1);
    ASSERT_NE(client.watch(proxyOn(m_B)), nullptr);
    ASSERT_TRUE(client.waitForOutcomes());
    drain(c);
    EXPECT_TRUE(c.implementation()->stop());
    EXPECT_TRUE(c.implementation()->join());
    EXPECT_EQ(m_Model.live(), 1);
    // C is stopped, so the end cannot be handed to it and the registration is freed inside
    // dropAll(); hence the direct check with no wait.
    m_Impl.dropAll();
    EXPECT_EQ(m_Model.live(), 0);
    EXPECT_EQ(client.outcomes().size(), 1u);
}

TEST_F(InterfaceCall, UnsubscribingWhileTheImplementationsAgentIsStoppedFailsAndKeepsTheSubscription) {
    Client client(&m_Model, m_A);
    client.expect(1);
    const Agent c = m_Agents.getAgent("C", 0, 1);
    Client::LevelSubscription* subscription = client.watch(proxyOn(c));
    ASSERT_NE(subscription, nullptr);
    ASSERT_TRUE(client.waitForOutcomes());
    EXPECT_TRUE(c.implementation()->stop());
    EXPECT_TRUE(c.implementation()->join());

    // Starts as true, so a false proves that unsubscribe() ran and was refused: the sign-out has
    // to go to C, which no longer takes work.
    bool signedOut = true;
    Procedure leave([&](bool) { signedOut = subscription->unsubscribe(); });
    ASSERT_TRUE(m_A.schedule(leave));
    drain(m_A);
    EXPECT_FALSE(signedOut);
    EXPECT_EQ(*subscription->value(), 1);
    // Still registered: the implementation can still end it.
    m_Impl.dropAll();
    // A still runs and may do the freeing after dropAll() has returned, so this waits, unlike the
    // test with the stopped subscriber.
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));
}

TEST_F(InterfaceCall, ASignInTheImplementationsAgentDiscardsEndsInTheSubscribersCancelHandler) {
    Client client(&m_Model, m_A);
    client.expect(1);
    const Agent c = m_Agents.getAgent("C", 0, 1);
    // The sign-in lands behind C's final procedure and is discarded, so the implementation never
    // counts a subscriber.
    ze::test::holdBeforeFinal(c, m_Gate);
    ASSERT_NE(client.watch(proxyOn(c)), nullptr);  // behind the final procedure
    m_Gate.open();
    EXPECT_TRUE(c.implementation()->join());
    ASSERT_TRUE(client.waitForOutcomes());
    EXPECT_EQ(client.outcomes()[0].kind, "subscriptionCancel");
    EXPECT_EQ(client.outcomes()[0].tid, m_TidA);
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Model.live() == 0; }));
    EXPECT_EQ(m_Impl.subscribers(), 0u);
}

TEST_F(InterfaceCall, AsynchronousRequestsCallTheirFunctionObjectsOnTheCallersAgent) {
    const ze::core::ResourcesBinder caller(&m_Model, m_A);
    const LocalProxy<Echo> proxy = proxyOn(m_B);
    Countdown done(3);
    std::mutex mutex;
    std::vector<std::string> seen;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what + (ze::core::thread::getTid() == m_TidA ? "@A" : "@?"));
        done.countDown();
    };
    using Request = ze::comm::async::Request<Echo::PingOp>;
    // One thread on each side keeps the order of the three calls. With id 21 the result is 2 x 21
    // = 42; the failure reports the id and the cancel its status, 0.
    for (int mode : {Echo::kRespond, Echo::kFail, Echo::kComplete}) {
        EXPECT_TRUE(ze::comm::async::send<Echo::PingOp>(
            proxy, caller, Echo::PingArg{21, mode},
            [&](const Request& r) { note("result " + std::to_string(r.result().value)); },
            [&](const Request& r) { note("failure " + std::to_string(r.argument().id)); },
            [&](const Request& r) { note("cancel " + std::to_string(r.status())); }));
    }
    EXPECT_FALSE(ze::comm::async::send<Echo::PingOp>(
        LocalProxy<Echo>(), caller, Echo::PingArg{}, [](const Request&) {}, [](const Request&) {},
        [](const Request&) {}));
    ASSERT_TRUE(done.wait());
    // The function objects refer to locals of this test, and seen is read below without the mutex,
    // so A must be through with them first.
    drain(m_A);
    EXPECT_EQ(seen, (std::vector<std::string>{"result 42@A", "failure 21@A", "cancel 0@A"}));
}

TEST(CallHandle, AnEmptyCallIsIgnoredByItsCompletionsAndFatalForItsArgument) {
    EchoImpl::PingCall empty;
    empty.respond(Echo::PingRes{});
    empty.fail();
    empty.complete();
    EXPECT_FALSE(empty.isPending());
    // The threadsafe style starts the test binary anew for the child instead of only forking,
    // which matters in a program whose other tests run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)empty.argument(), "REQUIRE\\(m_CallPtr != 0\\) failed");
}
