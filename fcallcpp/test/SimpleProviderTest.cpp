/*
 * Drives a provider that hands a host client objects: a request on a client travels through a
 * dynamic proxy to a Store on one agent, and its answer returns to the provider's agent, where the
 * client's listeners are served. A listener is either called on that agent or, if built as
 * HostListener(true), told that something is pending and left to fetch it with
 * DispatchNotification(). Tests call settle() to let requests and answers through before they read
 * a log. A client lives by reference, so each test ends its clients with Release(), and the
 * counting model shows whether anything stayed allocated.
 */
#include "fcallcpp/SimpleProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ToyParts.h"
#include "ToyStore.h"
#include "comm/LocalProxy.h"
#include "comm/SimpleDynamicProxyMaster.h"
#include "core/Agents.h"
#include "core/thread/Thread.h"
#include "test/AgentTestSupport.h"
#include "test/CountingModel.h"

using ze::comm::DynamicProxy;
using ze::comm::LocalProxy;
using ze::core::Agent;
using ze::core::memory::ControlledPtr;
using ze::test::toy::bytes;
using ze::test::toy::HostListener;
using ze::test::toy::Store;
using ze::test::toy::StoreImpl;
using ze::test::toy::StoreProvider;
using ze::test::toy::token;

namespace {

using Lines = std::vector<std::string>;

// Providers are locals of the tests and end before TearDown() stops the agents. The Store, the
// listeners and the gate are members because agents may still hold work that refers to them.
class SdkProvider : public ::testing::Test {
protected:
    void SetUp() override {
        // Target and provider get separate agents, so a test can hold the provider's agent at the
        // gate while the target goes on answering.
        m_Target = m_Agents.getAgent("Target", 0, 1);
        m_Agent = m_Agents.getAgent("Provider", 0, 1);
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
    }
    void TearDown() override {
        m_Gate.open();  // a failed assertion must not leave an agent held
        m_Agents.stop();
    }

    DynamicProxy<Store> boundProxy() {
        // With a local target and no master, the proxy counts as available from the start.
        // Listeners therefore hear ServiceAvailable without any test announcing it.
        return DynamicProxy<Store>(nullptr, LocalProxy<Store>(m_Target, ControlledPtr<Store>::unmanaged(&m_Impl)));
    }
    // Everything sent so far has been answered and its answer handled.
    void settle() {
        (void)ze::test::drainAgent(m_Target);
        // Drained second, because a request still waiting on the target has not produced its
        // answer yet. The agent's thread id is kept so that tests can check where a callback ran.
        m_AgentTid = ze::test::drainAgent(m_Agent);
    }
    // A client as the host holds it: the creation's extra reference dropped.
    StoreProvider::ClientBase* hostClient(StoreProvider& provider) {
        ControlledPtr<StoreProvider::ClientBase> client = provider.createClient();
        // The raw pointer outlives the ControlledPtr because the client still holds the reference
        // that Release() gives up. A test that forgets Release() leaves the client allocated.
        return client.get();
    }

    // Outlive the agents: queued work may still refer to them.
    ze::test::CountingModel m_Model;
    StoreImpl m_Impl;
    HostListener m_First;
    HostListener m_Second;
    ze::test::Gate m_Gate;
    ze::core::Agents m_Agents;
    Agent m_Target;
    Agent m_Agent;
    int32_t m_AgentTid = 0;
};

}  // namespace

TEST_F(SdkProvider, EveryListenerHearsEachOutcomeWithItsTokenInOrderOnTheProvidersAgent) {
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    StoreProvider::ClientBase* client = hostClient(provider);
    client->Fetch("unheard", token(9));  // sent, though nobody listens yet
    settle();  // the client has also learnt that its target is there
    // The client already knows its target is there, so both listeners hear ServiceAvailable inside
    // this call, on the test's thread. That is why the thread check below leaves that event out.
    ASSERT_TRUE(client->AddListener(&m_First));
    ASSERT_TRUE(client->AddListener(&m_Second));

    client->Fetch("a", token(1));
    // The key steers the Store: "fail" makes it answer with an error and "cancel" with a
    // cancellation.
    client->Fetch("fail", token(2));
    client->Fetch("cancel", token(3));
    client->Put("p", bytes("v"), token(4));
    settle();

    // Token 9 is missing because its answer was handled before a listener was registered. Answers
    // are not kept for listeners that come later.
    const Lines expected{"ServiceAvailable 0", "FetchResponse 1 a", "FetchError 2", "FetchCancelled 3", "PutResponse 4"};
    EXPECT_EQ(m_First.log().lines(), expected);
    EXPECT_EQ(m_Second.log().lines(), expected);
    for (const auto& event : m_First.log().events()) {
        if (event.kind != "ServiceAvailable") {
            EXPECT_EQ(event.tid, m_AgentTid) << event.kind;
        }
    }
    // The Store saw all five requests in the order sent, the unheard one included. The host's
    // tokens do not reach it.
    EXPECT_EQ(m_Impl.log().lines(),
              (Lines{"Fetch 0 unheard", "Fetch 0 a", "Fetch 0 fail", "Fetch 0 cancel", "Put 0 p=v"}));
    client->Release();
}

TEST_F(SdkProvider, AListenerAddedWhileAvailableHearsItInsideAddListenerOthersAsANotification) {
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    // The agent is held before the client exists, so the client cannot learn of its target until
    // the gate opens.
    ze::test::hold(*m_Agent.implementation(), m_Gate);  // the availability report waits
    StoreProvider::ClientBase* client = hostClient(provider);
    ASSERT_TRUE(client->AddListener(&m_First));
    // Adding the listener succeeds without a callback, because the client does not yet know that
    // it is available.
    EXPECT_TRUE(m_First.log().events().empty());
    m_Gate.open();
    settle();
    ASSERT_EQ(m_First.log().kinds(), Lines{"ServiceAvailable"});
    EXPECT_EQ(m_First.log().events()[0].tid, m_AgentTid);

    const int32_t self = ze::core::thread::getTid();
    // The client knows by now that it is available, so the second listener is told on the thread
    // that adds it.
    ASSERT_TRUE(client->AddListener(&m_Second));
    ASSERT_EQ(m_Second.log().kinds(), Lines{"ServiceAvailable"});  // before AddListener returned
    EXPECT_EQ(m_Second.log().events()[0].tid, self);
    client->Release();
}

TEST_F(SdkProvider, AvailabilityFollowsTheProxyMasterAndAnUnboundProxyNeverBecomesAvailable) {
    ze::comm::SimpleDynamicProxyMaster master;
    // Same target as in the other tests, but now with a master, which decides availability and
    // starts out unavailable.
    StoreProvider watched(DynamicProxy<Store>(&master, boundProxy().local()), &m_Model, m_Agent);
    StoreProvider::ClientBase* client = hostClient(watched);
    ASSERT_TRUE(client->AddListener(&m_First));
    settle();
    EXPECT_TRUE(m_First.log().events().empty());
    master.setAvailable(true);
    // Each change is settled before the next one, so the three reports are handled one by one.
    settle();
    master.setAvailable(false);
    settle();
    master.setAvailable(true);
    settle();
    EXPECT_EQ(m_First.log().kinds(), (Lines{"ServiceAvailable", "ServiceUnavailable", "ServiceAvailable"}));
    client->Release();

    // Without a target every request is dropped: the target hears nothing,
    // no listener is told, nothing stays allocated.
    const int before = m_Model.live();
    StoreProvider unbound(DynamicProxy<Store>(), &m_Model, m_Agent);
    StoreProvider::ClientBase* orphan = hostClient(unbound);
    ASSERT_TRUE(orphan->AddListener(&m_Second));
    orphan->Fetch("a", token(1));
    orphan->Put("p", bytes("v"), token(2));
    settle();
    EXPECT_TRUE(m_Second.log().events().empty());
    EXPECT_EQ(m_Impl.log().events().size(), 0u);
    orphan->Release();
    // No settle() is needed first: with no request under way, the client is gone by the time
    // Release() returns.
    EXPECT_EQ(m_Model.live(), before);
}

TEST_F(SdkProvider, DispatchNotificationHandsOutOneAtATimeAndListenerManagementRefusesRepeats) {
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    StoreProvider::ClientBase* client = hostClient(provider);
    // Lets the client learn of its target, so ServiceAvailable comes inside AddListener() and does
    // not count as a pending notification below.
    settle();
    HostListener deferred(true);
    ASSERT_TRUE(client->AddListener(&deferred));
    EXPECT_FALSE(client->AddListener(&deferred));
    EXPECT_FALSE(client->DispatchNotification(&m_First));  // not registered

    client->Fetch("a", token(1));
    client->Fetch("b", token(2));
    settle();
    EXPECT_EQ(deferred.pendings(), 1);  // told once, when its queue stopped being empty
    const int32_t self = ze::core::thread::getTid();
    // The return value says whether more is waiting. The first call delivers "a" and returns true,
    // the second delivers "b" and returns false, and the third finds nothing and returns false
    // too. False therefore does not mean that nothing was delivered.
    EXPECT_TRUE(client->DispatchNotification(&deferred));
    EXPECT_FALSE(client->DispatchNotification(&deferred));
    EXPECT_FALSE(client->DispatchNotification(&deferred));
    EXPECT_EQ(deferred.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 1 a", "FetchResponse 2 b"}));
    EXPECT_EQ(deferred.log().events().back().tid, self);

    client->Fetch("c", token(3));
    settle();
    // The queue had been emptied, so the answer to "c" raises a new pending call.
    EXPECT_EQ(deferred.pendings(), 2);
    EXPECT_TRUE(client->RemoveListener(&deferred));  // with what it had pending
    EXPECT_FALSE(client->RemoveListener(&deferred));
    EXPECT_FALSE(client->DispatchNotification(&deferred));
    // ServiceAvailable and the answers to "a" and "b" make three. The answer to "c" went away with
    // the listener.
    EXPECT_EQ(deferred.log().events().size(), 3u);
    client->Release();
}

// Both clients share one provider, one agent and one target, yet an answer must return to the
// client that sent the request. Distinct keys and tokens would show a mix-up.
TEST_F(SdkProvider, TwoClientsAnswerOnlyTheirOwnListeners) {
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    StoreProvider::ClientBase* one = hostClient(provider);
    StoreProvider::ClientBase* two = hostClient(provider);
    ASSERT_NE(one, two);
    settle();
    ASSERT_TRUE(one->AddListener(&m_First));
    ASSERT_TRUE(two->AddListener(&m_Second));
    one->Fetch("x", token(1));
    two->Fetch("y", token(2));
    settle();
    EXPECT_EQ(m_First.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 1 x"}));
    EXPECT_EQ(m_Second.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 2 y"}));
    one->Release();
    two->Release();
}

TEST_F(SdkProvider, AReleasedClientLivesUntilItsLastRequestIsAnsweredAndNobodyHearsOfIt) {
    const int before = m_Model.live();
    {
        StoreProvider provider(boundProxy(), &m_Model, m_Agent);
        StoreProvider::ClientBase* client = hostClient(provider);
        settle();
        ASSERT_TRUE(client->AddListener(&m_First));
        // The key "keep" makes the Store hold the call open, which leaves the request unanswered
        // until the test answers it.
        client->Fetch("keep", token(9));
        settle();
        // Using the client after this line works only because the unanswered fetch still keeps it
        // alive.
        client->Release();
        client->Release();        // a second release changes nothing
        client->Fetch("late", token(10));  // dropped: nothing could take its answer
        settle();
        EXPECT_GT(m_Model.live(), before);

        std::vector<Store::Call<Store::FetchOp>> kept = m_Impl.takeKeptFetches();
        ASSERT_EQ(kept.size(), 1u);
        Store::FetchRes result;
        kept[0].respond(result);  // from this thread: the answer travels to the provider's agent
        settle();
    }
    // Read after the block, when the provider and the kept call are gone as well. The client
    // itself ended once the answer was handled.
    EXPECT_EQ(m_Model.live(), before);
    EXPECT_EQ(m_First.log().kinds(), Lines{"ServiceAvailable"});
    // The fetch for "late" was dropped on the client's side and never reached the Store.
    EXPECT_EQ(m_Impl.log().lines(), Lines{"Fetch 0 keep"});
}

TEST_F(SdkProvider, AListenerMayReleaseItsClientFromInsideACallback) {
    const int before = m_Model.live();
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    StoreProvider::ClientBase* client = hostClient(provider);
    settle();
    // Releases the client while it is still going through its listeners, so the client has to
    // survive until that delivery has finished.
    m_First.m_OnEvent = [&](const std::string& kind) {
        if (kind == "FetchResponse") {
            client->Release();
        }
    };
    ASSERT_TRUE(client->AddListener(&m_First));
    ASSERT_TRUE(client->AddListener(&m_Second));
    // Both are out before the first answer is handled (the host may not
    // touch a client it has released).
    ze::test::hold(*m_Agent.implementation(), m_Gate);
    client->Fetch("a", token(1));
    client->Fetch("b", token(2));
    m_Gate.open();
    settle();
    // The release emptied the table before the second listener's turn.
    EXPECT_EQ(m_First.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 1 a"}));
    EXPECT_EQ(m_Second.log().lines(), Lines{"ServiceAvailable 0"});
    EXPECT_EQ(m_Model.live(), before);
}

// Host threads send at once; a listener pumped by a thread of the host's
// own takes its share beside two that take theirs on the provider's agent.
TEST_F(SdkProvider, RequestsFromManyHostThreadsAreAnsweredOnceEachInTheOrderOfEachThread) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    constexpr int kAll = kThreads * kPerThread;
    StoreProvider provider(boundProxy(), &m_Model, m_Agent);
    StoreProvider::ClientBase* client = hostClient(provider);
    settle();
    HostListener pumped(true);
    ASSERT_TRUE(client->AddListener(&m_First));
    ASSERT_TRUE(client->AddListener(&m_Second));
    ASSERT_TRUE(client->AddListener(&pumped));
    m_First.log().expect(kAll);
    m_Second.log().expect(kAll);

    std::thread pump([&] {
        // Until every answer is out (beside the ServiceAvailable that came
        // inside AddListener), or long past any reasonable time.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The target is 601 events: 600 answers and the one ServiceAvailable. The time limit keeps
        // a lost answer from hanging the test.
        while (pumped.log().size() < static_cast<std::size_t>(kAll) + 1 && std::chrono::steady_clock::now() < limit) {
            if (!client->DispatchNotification(&pumped)) {
                // False also means an empty queue, so the pump gives way to other threads before
                // it asks again.
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([client, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Packs sender and position into the token: sender 2 at i = 149 sends 2150, which
                // is read back as thread 2, index 150. Positions stay below 1000, so senders
                // cannot overlap.
                client->Fetch("k", token(static_cast<std::uintptr_t>(t * 1000 + i + 1)));
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_TRUE(m_First.log().waitForExpected());
    EXPECT_TRUE(m_Second.log().waitForExpected());
    pump.join();

    for (HostListener* listener : {&m_First, &m_Second, &pumped}) {
        std::map<int, int> lastOfThread;
        int answers = 0;
        for (const auto& event : listener->log().events()) {
            if (event.kind != "FetchResponse") {
                continue;
            }
            ++answers;
            const int thread = static_cast<int>(event.token / 1000);
            const int index = static_cast<int>(event.token % 1000);
            // A missing map entry reads as 0 and positions start at 1, so a sender's first answer
            // passes. The strict comparison fails on a repeat as well as on a swap; the order
            // between different senders is left open.
            EXPECT_GT(index, lastOfThread[thread]) << "thread " << thread;
            lastOfThread[thread] = index;
        }
        // Strictly rising positions rule out repeats, so a count of 600 means each request was
        // answered exactly once to this listener.
        EXPECT_EQ(answers, kAll);
    }
    // Only after the pump has been joined, because the pump thread uses the client until then.
    client->Release();
}
