// The SDK sensor-data provider in real deployments: host clients made by
// the deployed provider manager, a toy positioning manager behind the
// internal SensorData interface on its own agent, the outcomes back at the
// host's listeners.

#include "fcallcpp/com/vossen/druvel/pos/FCallCppProviderSensorData.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/Conjunction.h"
#include "application/Deploy.h"
#include "application/Manager.h"
#include "application/ManagerFactory.h"
#include "core/memory/Model.h"
#include "comm/LocalProxy.h"
#include "iface/mgr/com/vossen/druvel/pos/SensorData.h"
#include "log/Levels.h"
#include "sdk/com/vossen/druvel/pos/SensorData.h"
#include "test/AgentTestSupport.h"
#include "test/DeploymentTest.h"
#include "test/Journal.h"
#include "test/SensorDataListener.h"

namespace pos = ze::iface::mgr::com::vossen::druvel::pos;
namespace sdk = ze::sdk::com::vossen::druvel::pos;

using ze::app::deploy::Deploy;
using ze::app::deploy::ManagerFactory;
using ze::app::manager::Common;
using ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos::FCallCppProviderSensorData;
using ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos::SensorDataProvider;
using ze::test::SensorDataListener;

namespace {

using Lines = std::vector<std::string>;

// How the toy completes a request; the request carries it in its last
// decimal digit (the sample's counter, the version's patch, the lane
// information's second value).
enum Mode : uint32_t { kCancel = 0, kRespond = 1, kFail = 2, kKeep = 3 };
const uint32_t kModes[] = {kRespond, kFail, kCancel, kKeep};

const char* const kOperations[] = {"DataProviderVersion", "SetDeadReckoning",   "SetGps",
                                   "SetOdometer",         "SetAcceleration",    "SetAngularVelocity",
                                   "SetCameraBasedLaneInfo"};
constexpr int kOperationCount = 7;

// What the toy notes of each record: the operation, the header and the
// fields where a shortened copy would show.
std::string text(const sdk::SampleHeader& h) {
    return std::to_string(h.timestamp) + "/" + std::to_string(h.counter) + "/" + std::to_string(h.status);
}
std::string describe(const pos::SensorData::DataProviderVersionArg& a) {
    return "DataProviderVersion " + std::to_string(a.major) + "." + std::to_string(a.minor) + "." +
           std::to_string(a.patch) + " " + std::to_string(a.year) + "/" + std::to_string(a.month) + "/" +
           std::to_string(a.day) + " \"" + a.provider + "\"";
}
std::string describe(const pos::SensorData::SetDeadReckoningArg& a) {
    return "SetDeadReckoning " + text(a.header) + " " + std::to_string(a.position.altitude) + " " +
           std::to_string(a.lateral_acceleration);
}
std::string describe(const pos::SensorData::SetGpsArg& a) {
    std::string satellites;
    for (const sdk::GpsSatellite& s : a.satellites) {
        satellites += " " + std::to_string(s.values[0]) + ":" + std::to_string(s.values[6]);
    }
    return "SetGps " + text(a.header) + " " + std::to_string(a.velocity_down) + satellites + " " +
           std::to_string(a.extra_after[2]);
}
std::string describe(const pos::SensorData::SetOdometerArg& a) {
    return "SetOdometer " + text(a.header) + " " + std::to_string(a.wheel_4.pulses) + (a.wheel_4.reverse ? "r" : "f");
}
std::string describe(const pos::SensorData::SetAccelerationArg& a) {
    return "SetAcceleration " + text(a.header) + " " + std::to_string(a.value_5);
}
std::string describe(const pos::SensorData::SetAngularVelocityArg& a) {
    return "SetAngularVelocity " + text(a.header) + " " + std::to_string(a.z) + "," + std::to_string(a.value_5);
}
std::string describe(const pos::SensorData::SetCameraBasedLaneInfoArg& a) {
    std::string lanes;
    for (const sdk::LaneItem& lane : a.lanes) {
        lanes += " " + std::to_string(lane.value_1) + ":" + std::to_string(lane.value_3);
    }
    return "SetCameraBasedLaneInfo [" + lanes + " ] " + std::to_string(a.info.value_1) + " " +
           std::to_string(a.info.value_2) + " " + std::to_string(a.info.value_3);
}

// A stand-in for the positioning manager: implements SensorData on its
// service agent, notes every record and completes by the record's mode.
// Kept calls are completed without a status at finish, as requests that
// were never carried out (the caller sees them cancelled).
class ToyPositioning final : public Common, public pos::SensorData {
public:
    explicit ToyPositioning(const ze::core::ResourcesBinder& resources) : Common(resources) {}
    ~ToyPositioning() override { completeKept(); }

    void publish(PublicationList& publications) override {
        const ze::comm::LocalProxy<pos::SensorData> proxy(
            getAgent(), ze::core::memory::ControlledPtr<pos::SensorData>::unmanaged(this));
        ze::app::manager::publishConjunction(
            publications, boost::make_shared<ze::app::manager::ProxyConjunction<pos::SensorData>>(proxy, std::string()));
    }
    void finish() override { completeKept(); }

    void DataProviderVersion(Call<DataProviderVersionOp> call) override { answer(call, call.argument().patch); }
    void SetDeadReckoning(Call<SetDeadReckoningOp> call) override { answer(call, call.argument().header.counter); }
    void SetGps(Call<SetGpsOp> call) override { answer(call, call.argument().header.counter); }
    void SetOdometer(Call<SetOdometerOp> call) override { answer(call, call.argument().header.counter); }
    void SetAcceleration(Call<SetAccelerationOp> call) override { answer(call, call.argument().header.counter); }
    void SetAngularVelocity(Call<SetAngularVelocityOp> call) override {
        answer(call, call.argument().header.counter);
    }
    void SetCameraBasedLaneInfo(Call<SetCameraBasedLaneInfoOp> call) override {
        answer(call, static_cast<uint32_t>(call.argument().info.value_2));
    }

    const ze::test::Journal& journal() const { return m_Journal; }

private:
    template <class Op>
    void answer(Call<Op> call, uint32_t mode) {
        m_Journal.add(describe(call.argument()));
        switch (mode % 10) {
            case kRespond: call.respond(); break;
            case kFail: call.fail(); break;
            case kKeep: m_Kept.push_back([call]() mutable { call.complete(); }); break;
            default: call.complete(); break;
        }
    }
    void completeKept() {
        std::vector<std::function<void()>> kept;
        kept.swap(m_Kept);
        for (auto& complete : kept) {
            complete();
        }
    }

    ze::test::Journal m_Journal;
    // Touched on the service agent only (and at destruction, after it).
    std::vector<std::function<void()>> m_Kept;
};

class ManagerFactoryToyPositioning final : public ze::app::manager::FullManagerFactory<ToyPositioning> {
public:
    std::string name() const override { return "ToyPositioning"; }
};

// Hands the record to the call as a host does, then overwrites it: the
// host's record is its own again as soon as the call returns. Answers what
// the toy will note of it.
template <class Record, class Send>
std::string handOver(Record record, const Send& send) {
    const std::string expected = describe(record);
    send(record);
    record = Record();
    return expected;
}

// Sends operation op with the mode in its record; answers what the toy will
// note of it.
std::string send(sdk::SensorData& client, int op, uint32_t mode, uint32_t n, void* token) {
    const uint32_t code = n * 10 + mode;
    const sdk::SampleHeader header{1000 + n, code, static_cast<int32_t>(n % 4 + 1)};
    switch (op) {
        case 0: {
            // Every other one has an empty provider name.
            const std::string provider = n % 2 == 0 ? "" : "host provider " + std::to_string(n);
            pos::SensorData::DataProviderVersionArg expected{1, 2, code, 17, 5, 2024, provider};
            client.DataProviderVersion(1, 2, code, 17, 5, 2024, provider, token);
            return describe(expected);
        }
        case 1: {
            sdk::DeadReckoningSample sample;
            sample.header = header;
            sample.position = {48.1, 11.5, 519.25 + n};
            sample.lateral_acceleration = 0.5f * static_cast<float>(n);
            return handOver(sample, [&](const auto& record) { client.SetDeadReckoning(record, token); });
        }
        case 2: {
            sdk::GpsSample sample;
            sample.header = header;
            sample.velocity_down = -1.5f;
            for (uint32_t i = 0; i < n % 3 + 1; ++i) {
                sdk::GpsSatellite satellite;
                satellite.values = {i + 1, 2, 3, 4, 5, 6, 70 + i};
                sample.satellites.push_back(satellite);
            }
            sample.extra_after = {7, 8, 9 + n};
            return handOver(sample, [&](const auto& record) { client.SetGps(record, token); });
        }
        case 3: {
            sdk::OdometerSample sample;
            sample.header = header;
            sample.wheel_4 = {4000 + n, n % 2 == 1};
            return handOver(sample, [&](const auto& record) { client.SetOdometer(record, token); });
        }
        case 4: {
            sdk::AccelerationSample sample;
            sample.header = header;
            sample.value_5 = -static_cast<int32_t>(n);
            return handOver(sample, [&](const auto& record) { client.SetAcceleration(record, token); });
        }
        case 5: {
            sdk::AngularVelocitySample sample;
            sample.header = header;
            sample.z = 1500 + static_cast<int32_t>(n);
            sample.value_5 = 3;
            return handOver(sample, [&](const auto& record) { client.SetAngularVelocity(record, token); });
        }
        default: {
            // Every other one has no lanes.
            std::vector<sdk::LaneItem> lanes;
            for (int32_t i = 0; n % 2 == 1 && i < 3; ++i) {
                lanes.push_back({i, 0, 10 * i});
            }
            const sdk::LaneInfo info{-2, static_cast<int32_t>(code), 99};
            const std::string expected = describe(pos::SensorData::SetCameraBasedLaneInfoArg{lanes, info});
            client.SetCameraBasedLaneInfo(lanes, info, token);
            lanes.clear();
            return expected;
        }
    }
}

// The listener line an outcome of op gives.
std::string outcome(int op, uint32_t mode, std::uintptr_t token) {
    static const char* const kEndings[] = {"Cancelled", "Response", "Error"};
    return std::string(kOperations[op]) + kEndings[mode] + " " + std::to_string(token);
}

class SensorDataDeployment : public ze::test::DeploymentTest {
protected:
    static constexpr const char* kProviderLog = "ze::iface::adaptor::fcallcpp::FCallCppProvider<>";
    static constexpr const char* kWithToy =
        R"({"Instances": [{"Name": "ToyPositioning"}, {"Name": "FCallCppProviderSensorData"}]})";

    SensorDataDeployment() : DeploymentTest({boost::make_shared<ManagerFactoryToyPositioning>()}) {}
    void TearDown() override {
        m_Gate.open();  // a failed assertion must not leave an agent held
        DeploymentTest::TearDown();
    }

    ToyPositioning* toy() { return instance<ToyPositioning>(); }
    // A client as the host gets it: the creation's reference dropped, the
    // client holds itself until Release.
    static sdk::SensorData* hostClient() {
        FCallCppProviderSensorData* manager = FCallCppProviderSensorData::current();
        if (manager == nullptr || manager->provider() == nullptr) {
            return nullptr;
        }
        return manager->provider()->createClient().get();
    }
    // Everything sent so far has been run by the toy and answered back.
    void settle() {
        (void)ze::test::drainAgent(agent("ToyPositioning"));
        m_ProviderTid = ze::test::drainAgent(agent("FCallCppProviderSensorData"));
    }

    ze::test::Gate m_Gate;  // opened before the deployment's agents end
    int32_t m_ProviderTid = 0;
};

}  // namespace

TEST_F(SensorDataDeployment, TheStaticallyRegisteredFactoryMakesFullManagersTheFirstOfWhichIsCurrent) {
    const auto factory = ManagerFactory::findFirst("FCallCppProviderSensorData");
    ASSERT_TRUE(factory);
    EXPECT_FALSE(factory->isSimple());
    EXPECT_FALSE(factory->createSimple());

    ASSERT_EQ(FCallCppProviderSensorData::current(), nullptr);
    ze::core::memory::DefaultModel model;
    boost::shared_ptr<Common> first = factory->create(ze::core::ResourcesBinder(&model, ze::core::Agent()));
    ASSERT_TRUE(first);
    EXPECT_EQ(FCallCppProviderSensorData::current(), first.get());
    boost::shared_ptr<Common> second = factory->create(ze::core::ResourcesBinder(&model, ze::core::Agent()));
    EXPECT_EQ(FCallCppProviderSensorData::current(), first.get());
    // Until its first assignment a manager has no provider to make clients.
    EXPECT_EQ(hostClient(), nullptr);
    first.reset();
    EXPECT_EQ(FCallCppProviderSensorData::current(), nullptr);  // the second does not step in
    second.reset();
}

// Every operation with every way the positioning manager can complete it,
// heard by a listener with the SDK's own delivery and by one that
// dispatches on a thread of its own; the requests the manager never
// answered come back cancelled when it finishes.
TEST_F(SensorDataDeployment, EveryOutcomeOfEveryOperationReachesEachListenerWithTheHostsTokenInOrder) {
    ASSERT_TRUE(m_Deploy->start("deploy.json", kWithToy));
    ASSERT_NE(toy(), nullptr);
    sdk::SensorData* client = hostClient();
    ASSERT_NE(client, nullptr);
    sdk::SensorData* other = hostClient();  // a new one each time
    EXPECT_NE(other, client);
    other->Release();
    SensorDataListener direct;
    SensorDataListener pumped(SensorDataListener::kOwnThread);
    ASSERT_TRUE(client->AddListener(&direct));
    ASSERT_TRUE(client->AddListener(&pumped));

    Lines noted;
    Lines heard{"ServiceAvailable"};
    Lines cancelledAtFinish;
    uint32_t n = 0;
    for (const uint32_t mode : kModes) {
        for (int op = 0; op < kOperationCount; ++op) {
            const std::uintptr_t token = 100 + 10 * op + mode;
            noted.push_back(send(*client, op, mode, n++, SensorDataListener::token(token)));
            if (mode == kKeep) {
                cancelledAtFinish.push_back(outcome(op, kCancel, token));
            } else {
                heard.push_back(outcome(op, mode, token));
            }
        }
    }
    settle();
    ASSERT_TRUE(pumped.waitForLines(heard.size()));
    EXPECT_EQ(toy()->journal().entries(), noted);
    EXPECT_EQ(direct.lines(), heard);
    EXPECT_EQ(pumped.lines(), heard);
    for (const auto& event : direct.events()) {
        if (event.line != "ServiceAvailable") {
            EXPECT_EQ(event.tid, m_ProviderTid) << event.line;
        }
    }
    for (const auto& event : pumped.events()) {
        if (event.line != "ServiceAvailable") {
            EXPECT_EQ(event.tid, pumped.pumpTid()) << event.line;
        }
    }
    EXPECT_EQ(m_Recorder->count(kProviderLog, ze::base::log::kLevelWarn, "assign failed"), 0);

    stop();
    heard.insert(heard.end(), cancelledAtFinish.begin(), cancelledAtFinish.end());
    ASSERT_TRUE(pumped.waitForLines(heard.size()));
    EXPECT_EQ(direct.lines(), heard);
    EXPECT_EQ(pumped.lines(), heard);
    EXPECT_EQ(FCallCppProviderSensorData::current(), nullptr);
    EXPECT_EQ(hostClient(), nullptr);

    // The client the host still holds outlives the deployment; what it
    // sends now finds no agent and is dropped.
    (void)send(*client, 2, kRespond, n, SensorDataListener::token(999));
    EXPECT_EQ(direct.lines().size(), heard.size());
    ASSERT_TRUE(pumped.waitIdle());
    client->Release();
    EXPECT_EQ(pumped.lines().size(), heard.size());
}

TEST_F(SensorDataDeployment, WithoutAPositioningManagerEveryRequestIsDroppedWithoutACallback) {
    ASSERT_TRUE(m_Deploy->start("deploy.json", R"({"Instances": [{"Name": "FCallCppProviderSensorData"}]})"));
    EXPECT_EQ(m_Recorder->count(kProviderLog, ze::base::log::kLevelWarn, "assign failed"), 1);
    sdk::SensorData* client = hostClient();
    ASSERT_NE(client, nullptr);
    SensorDataListener direct;
    ASSERT_TRUE(client->AddListener(&direct));
    for (const uint32_t mode : kModes) {
        for (int op = 0; op < kOperationCount; ++op) {
            (void)send(*client, op, mode, 1, SensorDataListener::token(1));
        }
    }
    m_ProviderTid = ze::test::drainAgent(agent("FCallCppProviderSensorData"));
    EXPECT_TRUE(direct.lines().empty());  // not even ServiceAvailable
    client->Release();
    stop();
}

// The client goes with the last answer that refers to it; nobody hears
// the answers that come after Release.
TEST_F(SensorDataDeployment, ReleasingAClientWithRequestsPendingDropsTheirAnswers) {
    ASSERT_TRUE(m_Deploy->start("deploy.json", kWithToy));
    sdk::SensorData* client = hostClient();
    ASSERT_NE(client, nullptr);
    SensorDataListener direct;
    ASSERT_TRUE(client->AddListener(&direct));
    settle();
    ASSERT_EQ(direct.lines(), Lines{"ServiceAvailable"});

    ze::test::hold(*agent("ToyPositioning").implementation(), m_Gate);
    uint32_t n = 0;
    for (const uint32_t mode : kModes) {
        for (int op = 0; op < kOperationCount; ++op) {
            (void)send(*client, op, mode, n++, SensorDataListener::token(7));
        }
    }
    client->Release();
    m_Gate.open();
    settle();
    EXPECT_EQ(toy()->journal().entries().size(), n);
    stop();  // the kept ones are cancelled now
    EXPECT_EQ(direct.lines(), Lines{"ServiceAvailable"});
}

// Host threads feed clients of their own and release each while its
// answers are still coming; the listeners hear only their own clients'
// answers, each once and in the order of the calls.
TEST_F(SensorDataDeployment, ClientsReleasedOnHostThreadsWhileAnswersArriveHearOnlyTheirOwn) {
    constexpr int kThreads = 4;
    constexpr uint32_t kPerThread = 120;
    ASSERT_TRUE(m_Deploy->start("deploy.json", kWithToy));
    std::vector<SensorDataListener> listeners(kThreads);
    std::vector<sdk::SensorData*> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.push_back(hostClient());
        ASSERT_NE(clients.back(), nullptr);
        ASSERT_TRUE(clients.back()->AddListener(&listeners[t]));
    }
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([client = clients[t], t] {
            for (uint32_t i = 0; i < kPerThread; ++i) {
                const uint32_t mode = kModes[i % 4];
                (void)send(*client, static_cast<int>(i % kOperationCount), mode, i,
                           SensorDataListener::token(static_cast<std::uintptr_t>(t) * 10000 + i * 10 + mode));
            }
            client->Release();
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    settle();
    EXPECT_EQ(toy()->journal().entries().size(), kThreads * kPerThread);
    stop();

    for (int t = 0; t < kThreads; ++t) {
        std::set<std::string> seen;
        long last = -1;
        for (const std::string& line : listeners[t].lines()) {
            if (line == "ServiceAvailable") {
                continue;
            }
            EXPECT_TRUE(seen.insert(line).second) << line;
            const long token = std::stol(line.substr(line.find(' ') + 1));
            EXPECT_EQ(token / 10000, t) << line;
            EXPECT_GT(token, last) << line;
            EXPECT_NE(token % 10, static_cast<long>(kKeep)) << line;  // answered after the release
            last = token;
        }
    }
}
