/*
 * Checks how proxies follow the availability of a shared master, from attaching and watching to
 * the master's end. A change is not told on the thread that makes it but posted to the agent named
 * with the watcher, so the tests change the master, drain that agent and then read what the
 * Watcher recorded. A call through a proxy takes two such hops, to the provider and back to the
 * caller's agent. Masters, proxies and watchers are locals of each test and end while the
 * fixture's agents still run.
 */
#include "comm/DynamicProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Echo.h"
#include "comm/Callback.h"
#include "comm/SimpleDynamicProxyMaster.h"
#include "core/Agents.h"
#include "core/thread/Thread.h"
#include "test/AgentTestSupport.h"
#include "test/Countdown.h"
#include "test/CountingModel.h"

using ze::comm::DynamicProxy;
using ze::comm::LocalProxy;
using ze::comm::SimpleDynamicProxyMaster;
using ze::core::Agent;
using ze::core::Agents;
using ze::core::exec::Procedure;
using ze::test::Countdown;
using ze::test::Echo;
using ze::test::EchoImpl;

namespace {

// Availability notices as they arrive, with the thread they arrive on.
class Watcher {
public:
    // The closure keeps a bare this, so the Watcher must stay alive until the agents have run each
    // notice posted to it.
    boost::function<void(bool)> callback() {
        return [this](bool available) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Notices.push_back({available, ze::core::thread::getTid()});
        };
    }
    struct Notice {
        bool available;
        int32_t tid;
    };
    // Returns a copy made under the lock, so a test can index it while an agent may still be
    // adding notices.
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Notices;
    }

private:
    std::mutex m_Mutex;
    std::vector<Notice> m_Notices;
};

class Pinger : public ze::comm::Callback<Pinger, ze::core::ResourcesBinder> {
public:
    using PingRequest = Request<Echo::PingOp>;
    using Callback::Callback;
    // Atomic because the handler runs on the agent given to the constructor while the test's
    // thread reads the count.
    std::atomic<int> results{0};

private:
    friend class ze::comm::Callback<Pinger, ze::core::ResourcesBinder>;
    void onResult(const PingRequest&, const Echo::PingRes&) { ++results; }
    void onFailure(const PingRequest&) {}
    void onCancel(const PingRequest&) {}
};

class DynamicProxies : public ::testing::Test {
protected:
    void SetUp() override {
        m_A = m_Agents.getAgent("A", 0, 1);
        m_B = m_Agents.getAgent("B", 0, 1);
        m_Provider = m_Agents.getAgent("Provider", 0, 1);
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
    }
    void TearDown() override { m_Agents.stop(); }

    LocalProxy<Echo> target() {
        return LocalProxy<Echo>(m_Provider, ze::core::memory::ControlledPtr<Echo>::unmanaged(&m_Impl));
    }
    // Waits for work already posted to the agent and returns the id of its thread, which the tests
    // compare with Notice::tid.
    static int32_t drain(const Agent& agent) { return ze::test::drainAgent(agent); }

    // Declared before m_Agents and so destroyed after them: target() hands out pointers that do
    // not own this object.
    EchoImpl m_Impl;
    Agents m_Agents;
    Agent m_A;
    Agent m_B;
    Agent m_Provider;
};

}  // namespace

TEST_F(DynamicProxies, WatchersHearEachChangeOnceOnTheirOwnAgents) {
    SimpleDynamicProxyMaster master;
    DynamicProxy<Echo> first(&master, target());
    DynamicProxy<Echo> second(first);  // a copy attaches itself too
    EXPECT_EQ(master.attached(), 2u);
    Watcher onA;
    Watcher onB;
    EXPECT_TRUE(first.watchAvailability(onA.callback(), m_A));
    EXPECT_TRUE(second.watchAvailability(onB.callback(), m_B));

    master.setAvailable(true);
    master.setAvailable(true);  // no change: nothing posted
    const int32_t tidA = drain(m_A);
    const int32_t tidB = drain(m_B);
    ASSERT_EQ(onA.notices().size(), 1u);
    ASSERT_EQ(onB.notices().size(), 1u);
    EXPECT_TRUE(onA.notices()[0].available);
    EXPECT_EQ(onA.notices()[0].tid, tidA);
    EXPECT_EQ(onB.notices()[0].tid, tidB);

    // A watcher that comes while the master is available hears true at once.
    Watcher late;
    DynamicProxy<Echo> third(&master, target());
    EXPECT_TRUE(third.watchAvailability(late.callback(), m_A));
    drain(m_A);
    ASSERT_EQ(late.notices().size(), 1u);

    // Only second's watch ends, so onB stays at one notice while onA goes from one to two. Exactly
    // two on onA also shows that the immediate notice for late was not repeated to the earlier
    // watcher on the same agent.
    second.stopWatching();
    master.setAvailable(false);
    drain(m_A);
    drain(m_B);
    ASSERT_EQ(onA.notices().size(), 2u);
    EXPECT_FALSE(onA.notices()[1].available);
    EXPECT_EQ(onB.notices().size(), 1u);
}

TEST_F(DynamicProxies, AWatcherRegisteredWhileUnavailableWaitsForTheChange) {
    SimpleDynamicProxyMaster master;
    DynamicProxy<Echo> proxy(&master, target());
    Watcher watcher;
    EXPECT_TRUE(proxy.watchAvailability(watcher.callback(), m_A));
    // Without this drain an empty list would prove nothing, since a wrongly posted notice could
    // still be on its way.
    drain(m_A);
    EXPECT_TRUE(watcher.notices().empty());
    EXPECT_FALSE(master.isAvailable());
    master.setAvailable(true);
    drain(m_A);
    EXPECT_EQ(watcher.notices().size(), 1u);
}

TEST_F(DynamicProxies, TheMastersEndUnbindsItsProxiesSoCallsAreRefused) {
    ze::test::CountingModel model;
    Pinger pinger(&model, m_A);
    auto master = std::make_unique<SimpleDynamicProxyMaster>();
    DynamicProxy<Echo> proxy(master.get(), target());
    auto copy = std::make_unique<DynamicProxy<Echo>>(proxy);
    EXPECT_NE(pinger.send<Pinger::PingRequest>(proxy, Echo::PingArg{1, Echo::kRespond}), nullptr);
    // The provider goes first: Ping() runs there, and its response (1 * 2 = 2) is then posted to
    // m_A. Drained the other way round, results could still be 0 when it is read.
    drain(m_Provider);
    drain(m_A);
    EXPECT_EQ(pinger.results.load(), 1);

    master.reset();
    EXPECT_FALSE(proxy.isAvailable());
    EXPECT_FALSE(copy->isAvailable());
    EXPECT_EQ(proxy.master(), nullptr);
    copy.reset();  // no master left to detach from
    EXPECT_EQ(pinger.send<Pinger::PingRequest>(proxy, Echo::PingArg{2, Echo::kRespond}), nullptr);
    Watcher watcher;
    EXPECT_FALSE(proxy.watchAvailability(watcher.callback(), m_A));
    EXPECT_EQ(model.live(), 0);
}

TEST_F(DynamicProxies, WithoutAMasterABoundProxyReportsAvailableOnce) {
    DynamicProxy<Echo> unbound;
    Watcher watcher;
    EXPECT_FALSE(unbound.watchAvailability(watcher.callback(), m_A));
    DynamicProxy<Echo> masterless(nullptr, target());
    EXPECT_TRUE(masterless.watchAvailability(watcher.callback(), m_A));
    EXPECT_FALSE(masterless.watchAvailability(watcher.callback(), Agent()));
    drain(m_A);
    // Three tries, one notice: the proxy without a target and the empty agent were both refused,
    // and a target with no master counts as available.
    ASSERT_EQ(watcher.notices().size(), 1u);
    EXPECT_TRUE(watcher.notices()[0].available);
}

TEST_F(DynamicProxies, TheMasterRefusesWhatDoesNotFitItsAttachments) {
    SimpleDynamicProxyMaster master;
    DynamicProxy<Echo> proxy(&master, target());
    DynamicProxy<Echo> stranger(nullptr, target());
    // Refused because the constructor has already attached this proxy; a second entry would spoil
    // the count.
    EXPECT_FALSE(master.attach(&proxy));
    EXPECT_FALSE(master.detach(&stranger));
    EXPECT_FALSE(master.unwatch(&stranger));
    Watcher watcher;
    EXPECT_FALSE(master.watch(&stranger, watcher.callback(), m_A));
    // A watch without an agent is kept but never told.
    EXPECT_TRUE(master.watch(&proxy, watcher.callback(), Agent()));
    master.setAvailable(true);
    drain(m_A);
    EXPECT_TRUE(watcher.notices().empty());

    // Assignment moves the proxy to the other's master.
    SimpleDynamicProxyMaster other;
    DynamicProxy<Echo> elsewhere(&other, target());
    // The proxy leaves master (1 to 0) and joins elsewhere on other (1 to 2); unbind() below takes
    // it off again.
    proxy = elsewhere;
    EXPECT_EQ(master.attached(), 0u);
    EXPECT_EQ(other.attached(), 2u);
    EXPECT_TRUE(proxy == elsewhere);
    proxy.unbind();
    EXPECT_EQ(other.attached(), 1u);
    EXPECT_FALSE(proxy == elsewhere);

    // Assigned to itself, a proxy keeps its master, attached once, and its
    // target.
    DynamicProxy<Echo>& same = elsewhere;
    elsewhere = same;
    EXPECT_EQ(elsewhere.master(), &other);
    EXPECT_EQ(other.attached(), 1u);
    EXPECT_TRUE(elsewhere.isAvailable());
}
