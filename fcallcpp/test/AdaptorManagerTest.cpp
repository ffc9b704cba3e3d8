/*
 * Tests the provider and facade manager templates with a toy store, first the provider alone and
 * then both chained together. The provider manager turns an assigned proxy into a provider whose
 * clients a host calls; the facade manager publishes a proxy that leads to a host's object. Calls
 * cross between agents, so the tests call settle before they look at what a listener or host has
 * recorded.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "ToyParts.h"
#include "ToyStore.h"
#include "application/Conjunction.h"
#include "application/Desire.h"
#include "comm/LocalProxy.h"
#include "core/Agents.h"
#include "fcallcpp/FCallCppFacade.h"
#include "fcallcpp/FCallCppProvider.h"
#include "log/Levels.h"
#include "test/AgentTestSupport.h"
#include "test/CountingModel.h"
#include "test/LogRecording.h"

using ze::app::manager::AgentConjunction;
using ze::app::manager::Common;
using ze::app::manager::ConjunctionEntry;
using ze::app::manager::PointerConjunction;
using ze::app::manager::ProxyConjunction;
using ze::app::manager::typeName;
using ze::comm::LocalProxy;
using ze::core::Agent;
using ze::core::ResourcesBinder;
using ze::core::memory::ControlledPtr;
using ze::test::toy::FakeHost;
using ze::test::toy::HostListener;
using ze::test::toy::Store;
using ze::test::toy::StoreFacade;
using ze::test::toy::StoreImpl;
using ze::test::toy::StoreProvider;
using ze::test::toy::token;

namespace {

using ProviderManager = ze::iface::adaptor::fcallcpp::FCallCppProvider<StoreProvider>;
using FacadeManager = ze::iface::adaptor::fcallcpp::FCallCppFacade<StoreFacade>;
using Lines = std::vector<std::string>;

// The log name under which the provider manager's warnings are counted; with another name
// assignFailures would find none.
const char* const kProviderLog = "ze::iface::adaptor::fcallcpp::FCallCppProvider<>";

class AdaptorManagers : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Target = m_Agents.getAgent("Target", 0, 1);
        m_ProviderAgent = m_Agents.getAgent("Provider", 0, 1);
        m_FacadeAgent = m_Agents.getAgent("Facade", 0, 1);
        // The agents have to run before a test drains them or sends a request through a proxy.
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
    }
    void TearDown() override {
        // Stopped first, so that no agent is still working when the log recording is taken down.
        m_Agents.stop();
        RecordedLogTest::TearDown();
    }

    // An assignment whose proxy leads straight to m_Impl on the target agent. The pointer is
    // unmanaged, so the fixture keeps ownership of the store.
    Common::AssignmentList localAssignment() {
        return {{typeName<Store>(),
                 boost::make_shared<ProxyConjunction<Store>>(
                     LocalProxy<Store>(m_Target, ControlledPtr<Store>::unmanaged(&m_Impl)), std::string())}};
    }
    // The provider's agent comes last, so that answers which the target or facade agent sends to
    // it while being drained are handled in the same call.
    void settle() {
        (void)ze::test::drainAgent(m_Target);
        (void)ze::test::drainAgent(m_FacadeAgent);
        (void)ze::test::drainAgent(m_ProviderAgent);
    }
    // Returns a bare pointer, as a host would hold it; the test ends its use with Release.
    StoreProvider::ClientBase* hostClient(ProviderManager& manager) {
        return manager.provider()->createClient().get();
    }
    // Counts since the start of the test, so several failures in one test add up.
    int assignFailures() { return m_Recorder->count(kProviderLog, ze::base::log::kLevelWarn, "assign failed"); }

    // Members are destroyed in reverse order: the agents go before the listener, host, store and
    // model that their work may still use.
    ze::test::CountingModel m_Model;
    StoreImpl m_Impl;
    FakeHost m_Host;
    HostListener m_Listener;
    ze::core::Agents m_Agents;
    Agent m_Target;
    Agent m_ProviderAgent;
    Agent m_FacadeAgent;
};

}  // namespace

TEST_F(AdaptorManagers, AProviderManagerDesiresItsInterfaceAndServesClientsOnWhatItIsAssigned) {
    ProviderManager manager(ResourcesBinder(&m_Model, m_ProviderAgent));
    Common::DesireList desires;
    manager.desires(desires);
    ASSERT_EQ(desires.size(), 1u);
    EXPECT_NE(dynamic_cast<ze::app::manager::Desire::ProxyNature*>(desires[0].get()), nullptr);
    EXPECT_EQ(desires[0]->name(), typeName<Store>());
    EXPECT_EQ(desires[0]->taste(), "");
    EXPECT_TRUE(desires[0]->isMandatory());
    // The provider exists only after an assignment; stating the desires does not make one.
    EXPECT_EQ(manager.provider(), nullptr);

    Common::AssignmentList assignments = localAssignment();
    // An unrelated entry goes in front, so the manager has to find its proxy by name and cannot
    // just take the first entry.
    assignments.insert(assignments.begin(),
                       ConjunctionEntry{"Tracking", boost::make_shared<AgentConjunction>("Tracking", m_Target)});
    ASSERT_TRUE(manager.assign(assignments));
    ASSERT_NE(manager.provider(), nullptr);
    StoreProvider::ClientBase* client = hostClient(manager);
    settle();
    ASSERT_TRUE(client->AddListener(&m_Listener));
    client->Fetch("a", token(1));
    settle();

    // A new assignment makes a new provider; the earlier client keeps its proxy.
    ASSERT_TRUE(manager.assign(localAssignment()));
    client->Fetch("b", token(2));
    settle();
    // ServiceAvailable appears once although assign ran twice: the second assignment does not
    // announce the service again to the earlier client.
    EXPECT_EQ(m_Listener.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 1 a", "FetchResponse 2 b"}));
    EXPECT_EQ(assignFailures(), 0);
    client->Release();
}

TEST_F(AdaptorManagers, WithoutAUsableProxyTheAssignmentStillSucceedsAndSaysSo) {
    // Three ways to have no usable proxy: no entry at all, an entry of the right name that holds a
    // pointer instead of a proxy, and a proxy bound to nothing.
    const std::vector<Common::AssignmentList> unusable{
        {},
        {{typeName<Store>(),
          boost::make_shared<PointerConjunction<Store>>(ControlledPtr<Store>::unmanaged(&m_Impl), std::string())}},
        {{typeName<Store>(), boost::make_shared<ProxyConjunction<Store>>(LocalProxy<Store>(), std::string())}},
    };
    int expected = 0;
    for (const Common::AssignmentList& assignments : unusable) {
        ProviderManager manager(ResourcesBinder(&m_Model, m_ProviderAgent));
        ASSERT_TRUE(manager.assign(assignments));
        // The recorder is not reset between rounds, so the total has to go 1, 2, 3, one warning
        // for each assignment.
        EXPECT_EQ(assignFailures(), ++expected);
        ASSERT_NE(manager.provider(), nullptr);
        StoreProvider::ClientBase* client = hostClient(manager);
        ASSERT_TRUE(client->AddListener(&m_Listener));
        client->Fetch("a", token(1));
        settle();
        client->Release();
    }
    // The requests vanish silently: the store sees none of them, and the listener gets neither an
    // availability report nor an error.
    EXPECT_TRUE(m_Listener.log().events().empty());
    EXPECT_TRUE(m_Impl.log().events().empty());
}

// Host -> SDK client -> provider manager -> facade manager -> host's SDK
// object, and back: the provider wired to what the facade publishes.
TEST_F(AdaptorManagers, AProviderOnAFacadesPublicationFollowsTheHostsObject) {
    // Held by pointer so that the test can destroy the facade manager while the provider manager
    // and its client live on.
    auto facadeManager = std::make_unique<FacadeManager>(ResourcesBinder(&m_Model, m_FacadeAgent));
    Common::PublicationList publications;
    facadeManager->publish(publications);
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].name, typeName<Store>());
    auto conjunction = boost::dynamic_pointer_cast<ProxyConjunction<Store>>(publications[0].conjunction);
    ASSERT_TRUE(conjunction);
    EXPECT_TRUE(conjunction->isDynamic());
    EXPECT_EQ(conjunction->taste(), "");
    // The published proxy hangs on the facade's own master, which is how a provider wired before
    // any host object exists can follow one that is attached later.
    EXPECT_EQ(conjunction->dynamicProxy().master(), &facadeManager->facade()->proxyMaster());

    ProviderManager providerManager(ResourcesBinder(&m_Model, m_ProviderAgent));
    // The publications serve directly as assignments, so the name and kind published must be what
    // the provider desires.
    ASSERT_TRUE(providerManager.assign(publications));
    EXPECT_EQ(assignFailures(), 0);
    StoreProvider::ClientBase* client = hostClient(providerManager);
    ASSERT_TRUE(client->AddListener(&m_Listener));
    settle();
    EXPECT_TRUE(m_Listener.log().events().empty());  // no host object yet

    // Only now does the client's listener hear ServiceAvailable, although it was added earlier.
    ASSERT_TRUE(facadeManager->facade()->attach(&m_Host));
    settle();
    client->Fetch("k", token(1));
    settle();
    ASSERT_EQ(m_Host.requests().size(), 1u);
    EXPECT_EQ(m_Host.requests()[0].key, "k");
    // drainAgent returns the id of the agent's thread, which shows that the host is called there
    // and not on the test's thread.
    EXPECT_EQ(m_Host.requests()[0].tid, ze::test::drainAgent(m_FacadeAgent));  // the facade manager's agent
    m_Host.listener()->FetchResponse(m_Host.requests()[0].token, ze::test::toy::sdk::FetchResult{ze::test::toy::bytes("v")});
    settle();
    m_Host.listener()->ServiceUnavailable(&m_Host);
    settle();
    EXPECT_EQ(m_Listener.log().lines(), (Lines{"ServiceAvailable 0", "FetchResponse 1 v", "ServiceUnavailable 0"}));

    // With the facade manager gone its proxies are unbound: requests are dropped.
    facadeManager.reset();
    // Destroying the manager takes its listener off the host, exactly once.
    EXPECT_EQ(m_Host.removes(), 1);
    client->Fetch("k", token(2));
    settle();
    // Still one request at the host and three events at the listener: the second Fetch reached
    // nobody and produced no error callback.
    EXPECT_EQ(m_Host.requests().size(), 1u);
    EXPECT_EQ(m_Listener.log().events().size(), 3u);
    client->Release();
}

TEST_F(AdaptorManagers, AFacadeManagerWithoutAModelHasNothingToPublish) {
    // A default binder carries no model, and without one the manager builds no facade. Publishing
    // must then leave the list empty and log a single error.
    FacadeManager manager{ResourcesBinder()};
    EXPECT_EQ(manager.facade(), nullptr);
    Common::PublicationList publications;
    manager.publish(publications);
    EXPECT_TRUE(publications.empty());
    EXPECT_EQ(m_Recorder->count("ze::iface::adaptor::fcallcpp::FCallCppFacade<>", ze::base::log::kLevelError,
                                "no facade to publish"),
              1);
}
