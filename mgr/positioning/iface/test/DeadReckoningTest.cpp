// The DeadReckoning interface's descriptors reach the slots they name: a
// subscriber on another agent signs in, hears the latest record and the
// next one, signs out; GetData answers its three fields.

#include "iface/mgr/com/vossen/druvel/pos/DeadReckoning.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "comm/Callback.h"
#include "comm/LocalProxy.h"
#include "comm/detail/AsyncRequest.h"
#include "comm/detail/SubscriberList.h"
#include "core/Agents.h"
#include "core/exec/Procedure.h"
#include "core/memory/Model.h"
#include "test/AgentTestSupport.h"
#include "test/WaitFor.h"

using ze::iface::mgr::com::vossen::druvel::pos::DeadReckoning;

namespace {

// As the positioning manager keeps its results: the latest record beside
// the subscribers, under the list's lock.
class Results final : public DeadReckoning {
public:
    // Three different values, so that two swapped fields would show in the answer.
    void GetData(Call<GetDataOp> call) override { call.respond(GetDataRes{11.5, 48.25, 270.0}); }
    void DeadReckoningDataSignIn(DeadReckoningDataAttr::Registration registration) override {
        // The stored record goes in together with the registration; this is how a new subscriber
        // gets a first value without any publish.
        m_Subscribers.add(registration, m_Latest);
    }
    void DeadReckoningDataSignOut(DeadReckoningDataAttr::Registration registration) override {
        (void)m_Subscribers.remove(registration);
    }
    void publish(const DeadReckoningData& record) {
        // The record is stored by the function handed to notifyAll, not before or after the call,
        // so that storing and notifying stay one step under the list's lock. Split apart, a
        // sign-in in between could miss a record or get it twice.
        m_Subscribers.notifyAll(record, [&] { m_Latest = record; });
    }
    std::size_t subscribers() { return m_Subscribers.size(); }

private:
    ze::comm::detail::SubscriberList<DeadReckoningDataStatus> m_Subscribers;
    DeadReckoningData m_Latest;  // under m_Subscribers' lock
};

// Collects the values it receives. They arrive on the subscriber's agent while the test thread
// polls them, hence the mutex around m_Values.
class Subscriber : public ze::comm::Callback<Subscriber, ze::core::ResourcesBinder> {
public:
    using DataSubscription = Subscription<DeadReckoning::DeadReckoningDataAttr>;
    using Callback::Callback;

    // Returns a copy made under the lock, so the caller can examine it while further values
    // arrive.
    std::vector<DeadReckoning::DeadReckoningData> values() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Values;
    }

private:
    // The handlers below are private, and the base class template calls them on the derived type.
    friend class ze::comm::Callback<Subscriber, ze::core::ResourcesBinder>;
    void onStatus(const DataSubscription&, const DeadReckoning::DeadReckoningDataStatus& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Values.push_back(value);
    }
    void onCancel(const DataSubscription&) {}

    std::mutex m_Mutex;
    std::vector<DeadReckoning::DeadReckoningData> m_Values;
};

}  // namespace

TEST(DeadReckoningInterface, ASubscriberHearsTheLatestRecordAtSignInThenEachResultAndGetDataAnswersItsFields) {
    // The order of these locals matters, as they are destroyed in reverse: the subscriber and the
    // proxy go before the agents, and the agents before the results and the model they work with.
    ze::core::memory::DefaultModel model;
    Results results;
    ze::core::Agents agents;
    // Two separate agents, so that sign-in, values and answers each have to cross from one to the
    // other.
    const ze::core::Agent implementation = agents.getAgent("Implementation", 0, 1);
    const ze::core::Agent subscriberAgent = agents.getAgent("Subscriber", 0, 1);
    ASSERT_TRUE(agents.start());
    ASSERT_TRUE(agents.run());
    // Results lives on the stack of this test, so the proxy gets a pointer that does not own it.
    const ze::comm::LocalProxy<DeadReckoning> proxy(implementation,
                                                     ze::core::memory::ControlledPtr<DeadReckoning>::unmanaged(&results));
    Subscriber subscriber(&model, subscriberAgent);

    Subscriber::DataSubscription* subscription = subscriber.subscribe<Subscriber::DataSubscription>(proxy);
    ASSERT_NE(subscription, nullptr);
    (void)ze::test::drainAgent(implementation);
    // Sign-in runs as a job on the implementation's agent. Only after that agent has been drained
    // is the count certain to be 1, and the publish below certain to find the subscriber.
    EXPECT_EQ(results.subscribers(), 1u);
    DeadReckoning::DeadReckoningData record;
    record.timestamp = 5;
    record.longitude = 11.5;
    record.value_14 = 14;
    results.publish(record);
    // Delivery is asynchronous, so the test waits for two values: the record handed over at
    // sign-in and the one just published.
    ASSERT_TRUE(ze::test::waitFor([&] { return subscriber.values().size() == 2; }));
    const auto values = subscriber.values();
    EXPECT_EQ(values[0].timestamp, 0u);  // all zeros before the first result
    EXPECT_EQ(values[0].longitude, 0.0);
    EXPECT_EQ(values[1].timestamp, 5u);
    EXPECT_EQ(values[1].value_14, 14u);

    bool signedOut = false;
    // Unsubscribing is done on the subscriber's own agent. The first drain lets this procedure
    // run, the second lets the resulting sign-out reach the implementation; only then are
    // signedOut and the subscriber count checked.
    ze::core::exec::Procedure leave([&](bool) { signedOut = subscription->unsubscribe(); });
    ASSERT_TRUE(subscriberAgent.schedule(leave));
    (void)ze::test::drainAgent(subscriberAgent);
    (void)ze::test::drainAgent(implementation);
    EXPECT_TRUE(signedOut);
    EXPECT_EQ(results.subscribers(), 0u);

    std::mutex mutex;
    std::vector<double> answered;
    // The answer is handled on the subscriber's agent, so the result is copied under a mutex that
    // the polling below takes too. The other two handlers do nothing: an outcome other than an
    // answer leaves the vector empty and shows as a failed wait.
    ASSERT_TRUE((ze::comm::async::send<DeadReckoning::GetDataOp>(
        proxy, ze::core::ResourcesBinder(&model, subscriberAgent), DeadReckoning::GetDataArg{},
        [&](const auto& request) {
            std::lock_guard<std::mutex> lock(mutex);
            answered = {request.result().longitude, request.result().latitude, request.result().heading};
        },
        [](const auto&) {}, [](const auto&) {})));
    ASSERT_TRUE(ze::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !answered.empty();
    }));
    EXPECT_EQ(answered, (std::vector<double>{11.5, 48.25, 270.0}));
    (void)ze::test::drainAgent(subscriberAgent);
    // Stopped while the locals captured by the handlers are still in scope.
    agents.stop();
}
