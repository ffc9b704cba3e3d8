// The SDK persistence facade in real deployments: the deployed facade
// manager publishes the host's persistence object (a fake host of the test
// support that answers from its own thread) to a toy manager that desires
// Persistence, stores, reads and clears keys and subscribes to Status.

#include "fcallcpp/com/vossen/druvel/common/FCallCppFacadePersistence.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "application/Conjunction.h"
#include "application/Deploy.h"
#include "application/Desire.h"
#include "application/Manager.h"
#include "application/ManagerFactory.h"
#include "comm/Callback.h"
#include "comm/DynamicProxy.h"
#include "core/exec/Procedure.h"
#include "core/memory/Model.h"
#include "fcallcpp/com/vossen/druvel/pos/FCallCppProviderSensorData.h"
#include "log/Levels.h"
#include "persistence/Persistence.h"
#include "test/AgentTestSupport.h"
#include "test/DeploymentTest.h"
#include "test/FakeHostPersistence.h"
#include "test/Journal.h"
#include "test/WaitFor.h"

using ze::app::deploy::Deploy;
using ze::app::deploy::ManagerFactory;
using ze::app::manager::Common;
using ze::iface::adaptor::fcallcpp::com::vossen::druvel::common::FCallCppFacadePersistence;
using ze::iface::adaptor::fcallcpp::com::vossen::druvel::common::PersistenceFacade;
using ze::iface::mgr::com::vossen::druvel::common::Persistence;
using ze::test::FakeHostPersistence;
using ze::test::waitFor;

namespace {

using Lines = std::vector<std::string>;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A stand-in for the positioning manager on its own agent: signs in to
// Status whenever its persistence proxy becomes available and it holds no
// subscription, is told when the facade ends one, and notes every outcome.
// Its operations are posted to its agent by the test.
class ToyStateKeeper final : public ze::comm::Callback<ToyStateKeeper, Common> {
public:
    using ReadRequest = Request<Persistence::ReadOp>;
    using WriteRequest = Request<Persistence::WriteOp>;
    using ClearRequest = Request<Persistence::ClearOp>;
    using StatusSubscription = Subscription<Persistence::StatusAttr>;

    explicit ToyStateKeeper(const ze::core::ResourcesBinder& resources) : Callback(resources) {}

    void desires(DesireList& desires) override { ze::app::manager::Desire::addProxy<Persistence>(desires); }
    bool assign(const AssignmentList& assignments) override {
        const auto conjunction = ze::app::manager::findProxy<Persistence>(assignments);
        if (!conjunction || !conjunction->isDynamic()) {
            return false;
        }
        m_Proxy = conjunction->dynamicProxy();
        return true;
    }
    void boot() override {
        if (!m_Proxy.watchAvailability([this](bool up) { onAvailability(up); }, getAgent())) {
            m_Journal.add("not watching");
        }
    }
    // Signs out of what it holds, as a manager that ends does.
    void finish() override {
        m_Proxy.stopWatching();
        while (!m_Subscriptions.empty()) {
            signOut();
        }
    }

    // On the toy's agent, through run().
    void read(const std::string& key) { sent(send<ReadRequest>(m_Proxy, Persistence::ReadArg{key}), "read " + key); }
    void write(const std::string& key, const std::string& text) {
        sent(send<WriteRequest>(m_Proxy, Persistence::WriteArg{key, bytes(text)}), "write " + key);
    }
    void clear(const std::string& key, bool remove) {
        sent(send<ClearRequest>(m_Proxy, Persistence::ClearArg{key, remove}), "clear " + key);
    }
    void signIn() {
        if (StatusSubscription* made = subscribe<StatusSubscription>(m_Proxy)) {
            m_Subscriptions.push_back(made);
            m_Held.store(m_Subscriptions.size());
        } else {
            m_Journal.add("sign-in not sent");
        }
    }
    void signOut() {
        if (m_Subscriptions.empty()) {
            return;
        }
        if (!m_Subscriptions.back()->unsubscribe()) {
            m_Journal.add("sign-out not sent");
        }
        m_Subscriptions.pop_back();
        m_Held.store(m_Subscriptions.size());
    }

    const ze::test::Journal& journal() const { return m_Journal; }
    // Subscriptions held now (the toy's agent keeps the list itself).
    std::size_t held() const { return m_Held.load(); }

private:
    friend class ze::comm::Callback<ToyStateKeeper, Common>;

    void onAvailability(bool up) {
        m_Journal.add(up ? "available" : "unavailable");
        if (up && m_Subscriptions.empty()) {
            signIn();
        }
    }
    void sent(const void* request, const std::string& what) {
        if (request == nullptr) {
            m_Journal.add(what + " not sent");
        }
    }

    void onResult(const ReadRequest& r, const Persistence::ReadRes& result) {
        m_Journal.add("read " + r.argument().key + ": \"" + std::string(result.data.begin(), result.data.end()) + "\"");
    }
    void onFailure(const ReadRequest& r) { m_Journal.add("read " + r.argument().key + " failed"); }
    void onCancel(const ReadRequest& r) { m_Journal.add("read " + r.argument().key + " cancelled"); }
    void onResult(const WriteRequest& r, const Persistence::WriteRes&) { m_Journal.add("write " + r.argument().key); }
    void onFailure(const WriteRequest& r) { m_Journal.add("write " + r.argument().key + " failed"); }
    void onCancel(const WriteRequest& r) { m_Journal.add("write " + r.argument().key + " cancelled"); }
    void onResult(const ClearRequest& r, const Persistence::ClearRes&) { m_Journal.add("clear " + r.argument().key); }
    void onFailure(const ClearRequest& r) { m_Journal.add("clear " + r.argument().key + " failed"); }
    void onCancel(const ClearRequest& r) { m_Journal.add("clear " + r.argument().key + " cancelled"); }

    void onStatus(const StatusSubscription&, const Persistence::StatusStatus& value) {
        m_Journal.add("status " + std::to_string(value));
    }
    void onCancel(const StatusSubscription&) { m_Journal.add("status cancelled"); }
    // The facade ended it: the registration goes as this returns.
    void onClose(const StatusSubscription& subscription) {
        const auto found = std::find(m_Subscriptions.begin(), m_Subscriptions.end(), &subscription);
        m_Journal.add(found != m_Subscriptions.end() ? "status closed" : "closed one not held");
        if (found != m_Subscriptions.end()) {
            m_Subscriptions.erase(found);
        }
        m_Held.store(m_Subscriptions.size());
    }

    ze::comm::DynamicProxy<Persistence> m_Proxy;
    std::vector<StatusSubscription*> m_Subscriptions;  // on the agent only
    std::atomic<std::size_t> m_Held{0};
    ze::test::Journal m_Journal;
};

class ManagerFactoryToyStateKeeper final : public ze::app::manager::FullManagerFactory<ToyStateKeeper> {
public:
    std::string name() const override { return "ToyStateKeeper"; }
};

class PersistenceDeployment : public ze::test::DeploymentTest {
protected:
    static constexpr const char* kScript =
        R"({"Instances": [{"Name": "FCallCppFacadePersistence"}, {"Name": "ToyStateKeeper"}]})";
    static constexpr const char* kFacadeLog = "ze::iface::adaptor::fcallcpp::SimpleFacade<>";
    static constexpr const char* kPortLog = "ze::iface::adaptor::fcallcpp::PortLink";

    PersistenceDeployment() : DeploymentTest({boost::make_shared<ManagerFactoryToyStateKeeper>()}) {}
    void TearDown() override {
        dropDeployment();
        FCallCppFacadePersistence::setHost(nullptr);
        DeploymentTest::TearDown();
    }

    bool start() { return m_Deploy->start("deploy.json", kScript); }
    ToyStateKeeper* toy() { return instance<ToyStateKeeper>(); }
    static PersistenceFacade* facade() {
        FCallCppFacadePersistence* manager = FCallCppFacadePersistence::current();
        return manager != nullptr ? manager->facade() : nullptr;
    }
    // Runs what on the toy's agent and waits until it has.
    void onToy(const std::function<void(ToyStateKeeper&)>& what) {
        ToyStateKeeper* keeper = toy();
        ASSERT_NE(keeper, nullptr);
        ze::core::exec::Procedure procedure([keeper, what](bool run) {
            if (run) {
                what(*keeper);
            }
        });
        ASSERT_TRUE(agent("ToyStateKeeper").schedule(procedure));
        (void)ze::test::drainAgent(agent("ToyStateKeeper"));
    }
    // Until the toy's journal holds n entries (the answers come from the
    // host's thread through the toy's agent).
    bool heard(std::size_t n) {
        return waitFor([&] { return toy()->journal().entries().size() >= n; });
    }
    // Everything asked so far has been carried out by the host and its
    // answers handled by the toy.
    void settle(FakeHostPersistence& host) {
        (void)ze::test::drainAgent(agent("FCallCppFacadePersistence"));
        ASSERT_TRUE(host.waitIdle());
        (void)ze::test::drainAgent(agent("ToyStateKeeper"));
    }
    int facadeWarnings() { return m_Recorder->count(kFacadeLog, ze::base::log::kLevelWarn); }
};

}  // namespace

// The library entry relies on the registry's order, which is the link order
// of the registering objects: this test links the facade's object first.
TEST_F(PersistenceDeployment, TheStaticallyRegisteredFactoryMakesFullManagersTheFirstOfWhichIsCurrent) {
    const auto factory = ManagerFactory::findFirst("FCallCppFacadePersistence");
    ASSERT_TRUE(factory);
    EXPECT_FALSE(factory->isSimple());
    EXPECT_FALSE(factory->createSimple());
    std::vector<std::string> order;
    for (const auto& registered : m_Saved) {
        order.push_back(registered->name());
    }
    const auto facadeAt = std::find(order.begin(), order.end(), "FCallCppFacadePersistence");
    const auto providerAt = std::find(order.begin(), order.end(), "FCallCppProviderSensorData");
    ASSERT_NE(providerAt, order.end());
    EXPECT_LT(facadeAt, providerAt);

    FakeHostPersistence host;
    FCallCppFacadePersistence::setHost(&host);  // kept, no manager to attach it to yet
    EXPECT_EQ(FCallCppFacadePersistence::host(), &host);
    EXPECT_EQ(host.listeners(), 0u);
    ze::core::memory::DefaultModel model;
    boost::shared_ptr<Common> first = factory->create(ze::core::ResourcesBinder(&model, ze::core::Agent()));
    boost::shared_ptr<Common> second = factory->create(ze::core::ResourcesBinder(&model, ze::core::Agent()));
    ASSERT_TRUE(first);
    EXPECT_EQ(FCallCppFacadePersistence::current(), first.get());
    EXPECT_EQ(host.listeners(), 0u);  // attached when it publishes
    Common::PublicationList publications;
    second->publish(publications);
    EXPECT_EQ(host.listeners(), 0u);  // not the current one
    first->publish(publications);
    EXPECT_EQ(host.listeners(), 1u);
    ASSERT_EQ(publications.size(), 2u);
    EXPECT_EQ(publications[1].name, ze::app::manager::typeName<Persistence>());
    first.reset();
    EXPECT_EQ(FCallCppFacadePersistence::current(), nullptr);  // the second does not step in
    EXPECT_EQ(host.listeners(), 0u);
    second.reset();
}

// Every operation with every way the host answers it, through the deployed
// facade; the host is called on the facade manager's agent, answers on its
// own thread, and its status reports reach the subscriber unchanged.
TEST_F(PersistenceDeployment, EachAnswerOfTheHostReachesTheManagerAndStatusValuesPassUnchanged) {
    FakeHostPersistence host;
    host.setStatus(2);
    FCallCppFacadePersistence::setHost(&host);
    ASSERT_TRUE(start());
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(toy()->journal().entries(), (Lines{"available", "status 2"}));

    struct Case {
        const char* op;  // "read", "write", "clear", "remove"
        const char* key;
        FakeHostPersistence::Answer how;
        const char* heard;
    };
    const std::vector<Case> cases{
        {"read", "k", FakeHostPersistence::kOnce, "read k failed"},  // never written
        {"write", "k", FakeHostPersistence::kOnce, "write k"},
        {"read", "k", FakeHostPersistence::kOnce, "read k: \"value of k\""},
        {"clear", "k", FakeHostPersistence::kOnce, "clear k"},
        {"read", "k", FakeHostPersistence::kOnce, "read k: \"\""},  // an empty record is data
        {"remove", "k", FakeHostPersistence::kOnce, "clear k"},
        {"read", "k", FakeHostPersistence::kOnce, "read k failed"},
        {"write", "e", FakeHostPersistence::kError, "write e failed"},
        {"read", "e", FakeHostPersistence::kError, "read e failed"},
        {"clear", "e", FakeHostPersistence::kError, "clear e failed"},
        {"write", "c", FakeHostPersistence::kCancel, "write c cancelled"},
        {"read", "c", FakeHostPersistence::kCancel, "read c cancelled"},
        {"remove", "c", FakeHostPersistence::kCancel, "clear c cancelled"},
    };
    Lines expected = toy()->journal().entries();
    for (const Case& c : cases) {
        host.answer(c.key, c.how);
        const std::string op = c.op;
        const std::string key = c.key;
        onToy([&](ToyStateKeeper& keeper) {
            if (op == "read") {
                keeper.read(key);
            } else if (op == "write") {
                keeper.write(key, "value of " + key);
            } else {
                keeper.clear(key, op == "remove");
            }
        });
        expected.push_back(c.heard);
        ASSERT_TRUE(heard(expected.size())) << c.heard;  // one at a time: the store's state is the case's
    }
    EXPECT_EQ(toy()->journal().entries(), expected);
    EXPECT_FALSE(host.stored("k").has_value());
    EXPECT_FALSE(host.stored("e").has_value());

    // The host is called on the facade manager's agent.
    const int32_t facadeTid = ze::test::drainAgent(agent("FCallCppFacadePersistence"));
    EXPECT_NE(facadeTid, host.threadTid());
    EXPECT_EQ(facade()->pendingCalls(), 0u);

    for (const int32_t value : {3, 0, -1, 4, 1}) {
        host.setStatus(value);
        expected.push_back("status " + std::to_string(value));
    }
    ASSERT_TRUE(heard(expected.size()));
    EXPECT_EQ(toy()->journal().entries(), expected);
    EXPECT_EQ(facade()->lastStatus(), 1);
    EXPECT_EQ(facadeWarnings(), 0);

    stop();
    const Lines calls = host.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SubscribeStatus"), 1);
    EXPECT_EQ(calls.back(), "UnsubscribeStatus");  // the toy signed out as it finished
    EXPECT_FALSE(host.subscribed());
    EXPECT_EQ(host.listeners(), 0u);
}

// A host that answers twice, never, or after it was let go and the facade
// is gone: each call completes at most once, what is never answered is
// cancelled when the host is let go, and the late answers reach nothing.
TEST_F(PersistenceDeployment, AHostThatAnswersTwiceNeverOrAfterTheFacadeIsGoneCompletesEachCallOnce) {
    FakeHostPersistence host;
    host.setStatus(2);
    host.answer("twice", FakeHostPersistence::kTwice);
    host.answer("never", FakeHostPersistence::kNever);
    host.answer("late", FakeHostPersistence::kLate);
    FCallCppFacadePersistence::setHost(&host);
    ASSERT_TRUE(start());
    ASSERT_TRUE(heard(2));
    onToy([](ToyStateKeeper& keeper) {
        keeper.write("twice", "2");
        keeper.read("twice");
        keeper.write("never", "n");
        keeper.read("late");
        keeper.write("late", "l");
    });
    settle(host);
    ASSERT_TRUE(heard(4));
    EXPECT_EQ(toy()->journal().entries(), (Lines{"available", "status 2", "write twice", "read twice: \"2\""}));
    EXPECT_EQ(facade()->pendingCalls(), 3u);
    EXPECT_EQ(facadeWarnings(), 2);  // each second answer, logged within the limit

    // Let go while three calls wait: they are cancelled, the subscription
    // is closed, the toy hears the service go.
    FCallCppFacadePersistence::setHost(nullptr);
    EXPECT_EQ(host.listeners(), 0u);
    ASSERT_TRUE(heard(9));
    const Lines after = toy()->journal().entries();
    EXPECT_EQ(std::set<std::string>(after.begin() + 4, after.end()),
              (std::set<std::string>{"write never cancelled", "read late cancelled", "write late cancelled",
                                     "status closed", "unavailable"}));
    EXPECT_EQ(toy()->held(), 0u);

    // The late answers come after the deployment and its facade are gone.
    stop();
    dropDeployment();
    host.answerLate();
    ASSERT_TRUE(host.waitIdle());
    EXPECT_EQ(m_Recorder->count(kPortLog, ze::base::log::kLevelWarn), 2);  // both dropped, within the limit
    EXPECT_EQ(host.stored("late"), bytes("l"));  // the host did its part
}

// The host's service going away ends every subscription by the facade: the
// toy is told, holds nothing it could sign out through, and signs in again
// when the service is back; calls meanwhile are cancelled without reaching
// the host.
TEST_F(PersistenceDeployment, ServiceUnavailableClosesSubscriptionsAndASubscriberSignsInAgainWhenItIsBack) {
    FakeHostPersistence host;
    host.setStatus(2);
    FCallCppFacadePersistence::setHost(&host);
    ASSERT_TRUE(start());
    ASSERT_TRUE(heard(2));
    onToy([](ToyStateKeeper& keeper) { keeper.signIn(); });  // a second one: the host subscribed once
    settle(host);
    EXPECT_EQ(toy()->held(), 2u);
    EXPECT_EQ(facade()->subscribers(), 2u);

    host.setAvailable(false);
    ASSERT_TRUE(heard(5));
    EXPECT_EQ(toy()->journal().entries(), (Lines{"available", "status 2", "status closed", "status closed", "unavailable"}));
    EXPECT_EQ(toy()->held(), 0u);
    EXPECT_EQ(facade()->subscribers(), 0u);
    EXPECT_FALSE(host.subscribed());

    const std::size_t callsBefore = host.calls().size();
    onToy([](ToyStateKeeper& keeper) {
        keeper.write("k", "v");
        keeper.signIn();  // closed at once: nothing to subscribe to
    });
    ASSERT_TRUE(heard(7));
    const Lines meanwhile = toy()->journal().entries();
    EXPECT_EQ(std::set<std::string>(meanwhile.begin() + 5, meanwhile.end()),
              (std::set<std::string>{"write k cancelled", "status closed"}));
    EXPECT_EQ(host.calls().size(), callsBefore);

    host.setAvailable(true);
    ASSERT_TRUE(heard(9));
    EXPECT_EQ(toy()->journal().entries()[7], "available");
    EXPECT_EQ(toy()->journal().entries()[8], "status 2");
    EXPECT_EQ(toy()->held(), 1u);

    // Two sign-outs: the host's subscription ends after the second only.
    onToy([](ToyStateKeeper& keeper) { keeper.signIn(); });
    settle(host);
    const auto unsubscribes = [&] {
        const Lines calls = host.calls();
        return std::count(calls.begin(), calls.end(), "UnsubscribeStatus");
    };
    const auto before = unsubscribes();
    onToy([](ToyStateKeeper& keeper) { keeper.signOut(); });
    settle(host);
    EXPECT_EQ(unsubscribes(), before);
    EXPECT_EQ(facade()->subscribers(), 1u);
    onToy([](ToyStateKeeper& keeper) { keeper.signOut(); });
    settle(host);
    EXPECT_EQ(unsubscribes(), before + 1);
    EXPECT_EQ(facade()->subscribers(), 0u);
    stop();
}

// The host's object given after the start is attached at once; one given
// while another is attached waits for the next deployment. A host that is
// not available yet is not called: calls are cancelled at once.
TEST_F(PersistenceDeployment, AHostGivenAfterTheStartIsAttachedAtOnceAndAnotherWaitsForTheNextDeployment) {
    ASSERT_TRUE(start());
    onToy([](ToyStateKeeper& keeper) { keeper.write("k", "v"); });
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(toy()->journal().entries(), Lines{"write k cancelled"});  // no host yet

    FakeHostPersistence slow(false);  // reports itself available later
    FCallCppFacadePersistence::setHost(&slow);
    EXPECT_EQ(slow.listeners(), 1u);
    onToy([](ToyStateKeeper& keeper) { keeper.write("k", "v"); });
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(toy()->journal().entries()[1], "write k cancelled");
    EXPECT_TRUE(slow.calls().empty());

    slow.setAvailable(true);
    ASSERT_TRUE(heard(4));
    EXPECT_EQ(toy()->journal().entries()[2], "available");
    EXPECT_EQ(toy()->journal().entries()[3], "status 0");
    onToy([](ToyStateKeeper& keeper) { keeper.write("k", "v"); });
    ASSERT_TRUE(heard(5));
    EXPECT_EQ(toy()->journal().entries()[4], "write k");
    EXPECT_EQ(slow.stored("k"), bytes("v"));

    FakeHostPersistence other;
    FCallCppFacadePersistence::setHost(&other);
    EXPECT_EQ(FCallCppFacadePersistence::host(), &other);
    EXPECT_EQ(other.listeners(), 0u);  // the facade keeps the first
    EXPECT_EQ(slow.listeners(), 1u);
    stop();
    EXPECT_EQ(slow.listeners(), 0u);

    ASSERT_TRUE(start());  // the next deployment takes the object kept
    EXPECT_EQ(other.listeners(), 1u);
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(toy()->journal().entries()[0], "available");
    stop();
}

// Many calls answered in every way from the host's thread while its service
// comes and goes: every call ends exactly once (answered, or cancelled when
// the host is unavailable or let go).
TEST_F(PersistenceDeployment, EveryCallEndsExactlyOnceWhileTheHostsServiceComesAndGoes) {
    constexpr int kCalls = 400;
    const FakeHostPersistence::Answer kWays[] = {FakeHostPersistence::kOnce, FakeHostPersistence::kTwice,
                                                 FakeHostPersistence::kError, FakeHostPersistence::kCancel,
                                                 FakeHostPersistence::kNever};
    FakeHostPersistence host;
    host.setStatus(1);
    for (int i = 0; i < kCalls; ++i) {
        host.answer("k" + std::to_string(i), kWays[i % 5]);
    }
    FCallCppFacadePersistence::setHost(&host);
    ASSERT_TRUE(start());
    for (int i = 0; i < kCalls; i += 20) {
        onToy([i](ToyStateKeeper& keeper) {
            for (int j = i; j < i + 20; ++j) {
                const std::string key = "k" + std::to_string(j);
                if (j % 2 == 0) {
                    keeper.write(key, "v");
                } else {
                    keeper.read(key);
                }
            }
        });
        host.setAvailable(i % 40 != 0);
    }
    host.setAvailable(true);
    ASSERT_TRUE(host.waitIdle());
    FCallCppFacadePersistence::setHost(nullptr);  // what waits is cancelled now

    std::set<std::string> ended;
    ASSERT_TRUE(waitFor([&] {
        ended.clear();
        for (const std::string& line : toy()->journal().entries()) {
            if (line.rfind("read k", 0) == 0 || line.rfind("write k", 0) == 0) {
                ended.insert(line.substr(0, line.find_first_of(" :", line.find(' ') + 1)));
            }
        }
        return ended.size() == static_cast<std::size_t>(kCalls);
    }));
    std::size_t outcomes = 0;
    for (const std::string& line : toy()->journal().entries()) {
        outcomes += line.rfind("read k", 0) == 0 || line.rfind("write k", 0) == 0;
    }
    EXPECT_EQ(outcomes, static_cast<std::size_t>(kCalls));  // none twice
    EXPECT_EQ(facade()->pendingCalls(), 0u);
    stop();
}
