// The positioning manager deployed beside toy neighbours: a store whose
// reads, writes and status the test scripts, a provider API that notes the
// files registered, and a host that calls the manager's interfaces and
// subscribes to its results.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Positioning/PositioningWorker.h"
#include "application/Conjunction.h"
#include "application/Desire.h"
#include "application/ManagerFactory.h"
#include "comm/Callback.h"
#include "comm/SimpleDynamicProxyMaster.h"
#include "comm/detail/SubscriberList.h"
#include "config/Configuration.h"
#include "core/exec/Procedure.h"
#include "mgr/pos/PosPhysicalMgr.h"
#include "mpd/MpdProviderApi.h"
#include "test/AgentTestSupport.h"
#include "test/CallProbe.h"
#include "test/ClockTicker.h"
#include "test/DeploymentTest.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

using ze::mgr::pos::PosPhysicalMgr;
using Persistence = ze::iface::mgr::com::vossen::druvel::common::Persistence;
using SensorData = ze::iface::mgr::com::vossen::druvel::pos::SensorData;
using DeadReckoning = ze::iface::mgr::com::vossen::druvel::pos::DeadReckoning;
using Data = ze::mgr::mpd::MpdProviderApi::Data;
using ze::test::CallProbe;

namespace {

// Logger name that logged() filters on. Lines written under another name, such as the warning
// about a state that does not parse, are counted by passing that name to the recorder directly.
const char* const kManagerLog = "ze::mgr::pos::PosPhysicalMgr";
constexpr int kDebug = ze::base::log::kLevelDebug;

// What the store does, set before it is deployed.
struct StoreScript {
    // False still fulfils the manager's wish for a store, but with an empty proxy. That differs
    // from leaving ToyStore out of the script, where the assign itself is incomplete.
    bool bound = true;         // publishes a proxy to itself, or an unbound one
    bool holdReads = false;    // reads wait for release()
    bool failWrites = false;
    // Without a value the sign-in is registered silently, and the manager waits until the test
    // pushes a status.
    std::optional<int32_t> statusAtSignIn;
    // Raw bytes by key. A key that is missing here makes its read fail.
    std::map<std::string, std::string> stored;
};

// Store with scripted behaviour. m_Mutex guards the held calls and the counting maps, which the
// store's agent fills and the test's thread reads. The status list and the sign-in counter are
// used without that mutex.
class ToyStore final : public ze::comm::Callback<ToyStore, ze::app::manager::Common>, public Persistence {
public:
    // Static because the deployment builds the store through a factory, so a test has no
    // constructor call to pass values to. The constructor copies it, hence a change after deploy()
    // has no effect on the running store.
    static StoreScript s_Script;

    explicit ToyStore(const ze::core::ResourcesBinder& resources) : Callback(resources), m_Script(s_Script) {
        // Available from construction on, so only goAway() makes the store look absent.
        m_Master.setAvailable(true);
    }

    void publish(PublicationList& publications) override {
        using Conjunction = ze::app::manager::ProxyConjunction<Persistence>;
        const ze::comm::LocalProxy<Persistence> local(getAgent(),
                                                      ze::core::memory::ControlledPtr<Persistence>::unmanaged(this));
        ze::app::manager::publishConjunction(
            publications, m_Script.bound ? boost::make_shared<Conjunction>(ze::comm::DynamicProxy<Persistence>(
                                                                               &m_Master, local),
                                                                           "")
                                         : boost::make_shared<Conjunction>(ze::comm::LocalProxy<Persistence>(), ""));
    }

    // Counts the read before deciding whether to hold it, so reads() includes those still waiting
    // for release().
    void Read(Call<ReadOp> call) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Reads[call.argument().key];
        if (m_Script.holdReads) {
            m_Held.push_back(call);
        } else {
            answer(call);
        }
    }
    void Write(Call<WriteOp> call) override {
        {
            // The lock covers the bookkeeping only and is gone before the call is completed. A
            // write is counted and kept even when it is about to fail, so writes() gives attempts,
            // not successes.
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Writes[call.argument().key];
            m_Written[call.argument().key] = call.argument().data;
        }
        if (m_Script.failWrites) {
            call.fail();
        } else {
            call.respond();
        }
    }
    void Clear(Call<ClearOp> call) override { call.fail(); }
    void StatusSignIn(StatusAttr::Registration registration) override {
        m_SignIns.fetch_add(1);
        // With a scripted value the new subscriber gets it along with its registration, and a test
        // can reach a running worker without any push().
        if (m_Script.statusAtSignIn) {
            m_Status.add(registration, *m_Script.statusAtSignIn);
        } else {
            m_Status.add(registration);
        }
    }
    void StatusSignOut(StatusAttr::Registration registration) override {
        // Counts a sign-out only when the registration was still in the list. One that closeAll()
        // has already ended adds nothing, which the test of a returning store relies on.
        if (m_Status.remove(registration)) {
            s_SignOuts.fetch_add(1);
        }
    }

    // The test's side, from its thread.
    void push(int32_t status) { m_Status.notifyAll(status); }
    // Ends every subscription as a store whose service went away does.
    void goAway() {
        // Unavailable first, closed second. In the opposite order a subscriber could learn of the
        // end while the store still looks available, and sign in again at once.
        m_Master.setAvailable(false);
        m_Status.closeAll();
    }
    // Brings back availability only. The closed subscriptions stay closed, so the manager has to
    // sign in anew.
    void comeBack() { m_Master.setAvailable(true); }
    // Answers the oldest held read.
    void release() {
        Call<ReadOp> call;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The assertion leaves release() alone, not the calling test, which goes on with the
            // failure recorded.
            ASSERT_FALSE(m_Held.empty());
            call = m_Held.front();
            m_Held.pop_front();
        }
        // answer() expects the mutex to be held, and the block above has given it up, so it is
        // taken again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        answer(call);
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Held.size();
    }
    int reads(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The index operator adds a zero entry for a key not seen yet, so an unread key gives 0
        // and the method cannot be const.
        return m_Reads[key];
    }
    int writes(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Writes[key];
    }
    Persistence::Data written(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A copy, made under the lock. A key that was not written gives empty data.
        return m_Written[key];
    }
    size_t subscribers() { return m_Status.size(); }
    int signIns() const { return m_SignIns.load(); }
    // Counted beyond the store's life (the stop releases it).
    static std::atomic<int> s_SignOuts;

private:
    // Under the mutex.
    void answer(Call<ReadOp>& call) {
        // A missing key is answered with a failure rather than with empty data, so the manager
        // meets a failed read as well as a successful one.
        const auto found = m_Script.stored.find(call.argument().key);
        if (found == m_Script.stored.end()) {
            call.fail();
            return;
        }
        ReadRes result;
        // Copied byte for byte without looking at the content, so a test can also store bytes that
        // are no valid message.
        result.data.assign(found->second.begin(), found->second.end());
        call.respond(std::move(result));
    }

    // Constant after construction, which is why Write() and StatusSignIn() may read it without the
    // mutex.
    const StoreScript m_Script;
    ze::comm::SimpleDynamicProxyMaster m_Master;
    ze::comm::detail::SubscriberList<StatusStatus> m_Status;
    std::mutex m_Mutex;
    // Oldest call at the front: Read() appends at the back and release() takes from the front.
    std::deque<Call<ReadOp>> m_Held;
    std::map<std::string, int> m_Reads;
    std::map<std::string, int> m_Writes;
    std::map<std::string, Persistence::Data> m_Written;
    std::atomic<int> m_SignIns{0};
};
StoreScript ToyStore::s_Script;
std::atomic<int> ToyStore::s_SignOuts{0};

// The provider API, noting the files and answering requests as the test asks.
class ToyFiles final : public ze::app::manager::Common, public ze::mgr::mpd::MpdProviderApi {
public:
    explicit ToyFiles(const ze::core::ResourcesBinder& resources) : Common(resources) {}

    void publish(PublicationList& publications) override {
        // Hands out a plain pointer instead of a proxy, so the manager's calls run on whatever
        // thread makes them. The mutex in this class is there for that.
        ze::app::manager::publishConjunction(
            publications, boost::make_shared<ze::app::manager::PointerConjunction<MpdProviderApi>>(
                              ze::core::memory::ControlledPtr<MpdProviderApi>::unmanaged(this), ""));
    }

    void responseDelegate(uint32_t requestId, const Data& data) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Answers pile up under their request id and are not removed. A test that used an id twice
        // would see the earlier answers again, so each request in a test takes a new one.
        m_Responses[requestId].push_back(data);
    }
    void registerRead(std::string& path, const std::string& mime, const ReadHandler& handler) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Registering a path twice keeps the later entry, so files() shows one type per path.
        m_Files[path] = mime;
        m_Reads[path] = handler;
    }
    void registerWrite(std::string& path, const std::string& mime, const WriteHandler&) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only path and type are noted. The write handler is dropped, since no test writes to a
        // file.
        m_Files[path] = mime;
    }
    void registerDelegate(std::string& path, const std::string& mime, const DelegateHandler& handler) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Files[path] = mime;
        m_Delegates[path] = handler;
    }
    void getVersion(Json::Value&) override {}

    std::map<std::string, std::string> files() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Files;
    }
    std::string read(const std::string& path) {
        ReadHandler handler;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // at() throws for a path that was not registered, which fails the test at this point.
            // The handler is copied so that it can run after the lock is released.
            handler = m_Reads.at(path);
        }
        Data out;
        handler(out);
        return std::string(out.begin(), out.end());
    }
    // The answers the delegation got (none while unanswered).
    std::vector<std::string> delegate(const std::string& path, uint32_t id, const std::string& text) {
        DelegateHandler handler;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            handler = m_Delegates.at(path);
        }
        // Runs without the lock because a handler that answers straight away comes back through
        // responseDelegate(), which takes the same mutex; holding it here would deadlock. Only
        // answers given before the lock below is taken are returned.
        handler(id, Data(text.begin(), text.end()));
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> answers;
        // An id without answers gives an empty list. That is different from a list holding one
        // empty string, which is an answer of no bytes.
        for (const Data& data : m_Responses[id]) {
            answers.emplace_back(data.begin(), data.end());
        }
        return answers;
    }

private:
    std::mutex m_Mutex;
    std::map<std::string, std::string> m_Files;
    std::map<std::string, ReadHandler> m_Reads;
    std::map<std::string, DelegateHandler> m_Delegates;
    std::map<uint32_t, std::vector<Data>> m_Responses;
};

// A neighbour that calls the manager: its agent carries the calls' outcomes
// and the results it subscribes to.
class ToyHost final : public ze::comm::Callback<ToyHost, ze::app::manager::Common> {
public:
    using RecordSubscription = Subscription<DeadReckoning::DeadReckoningDataAttr>;

    explicit ToyHost(const ze::core::ResourcesBinder& resources) : Callback(resources) {}

    // Both interfaces are asked for, so the host's assign depends on the manager publishing the
    // two of them.
    void desires(DesireList& desires) override {
        ze::app::manager::Desire::addProxy<SensorData>(desires);
        ze::app::manager::Desire::addProxy<DeadReckoning>(desires);
    }
    bool assign(const AssignmentList& assignments) override {
        const auto samples = ze::app::manager::findProxy<SensorData>(assignments);
        const auto results = ze::app::manager::findProxy<DeadReckoning>(assignments);
        // Both proxies or none: a host with only one would fail later, in the middle of a test,
        // instead of at deployment.
        if (!samples || !results) {
            return false;
        }
        m_Samples = samples->localProxy();
        m_Results = results->localProxy();
        return true;
    }

    template <class Op>
    CallProbe<Op> call(const typename Op::ArgType& argument) {
        // The probe gets the host's own agent through resources(), so the outcome of the call is
        // delivered there while the test's thread waits on the probe.
        return CallProbe<Op>::send(proxyFor<Op>(), resources(), argument);
    }
    // Signs in from the host's agent.
    void subscribeToResults() {
        // The subscription is made on the host's agent rather than on the test's thread. Draining
        // that agent afterwards does not cover the manager's side of the sign-in, so callers
        // settle() the manager and then drain the host once more before they look at records().
        ze::core::exec::Procedure procedure([this](bool run) {
            if (run) {
                (void)subscribe<RecordSubscription>(m_Results);
            }
        });
        EXPECT_TRUE(getAgent().schedule(procedure));
        (void)ze::test::drainAgent(getAgent());
    }
    std::vector<DeadReckoning::DeadReckoningData> records() {
        // Returns a copy, since onStatus() may append from the host's agent while the test is
        // still reading.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }

private:
    // The base class calls onStatus() and onCancel(), which are private here.
    friend class ze::comm::Callback<ToyHost, ze::app::manager::Common>;

    ze::core::ResourcesBinder resources() const { return ze::core::ResourcesBinder(getModel(), getAgent()); }
    template <class Op>
    auto proxyFor() const {
        // Decided at compile time, so the return type is that of the one branch kept. Every
        // operation other than GetDataOp goes to the sensor interface; another operation of
        // DeadReckoning would need its own case here.
        if constexpr (std::is_same_v<Op, DeadReckoning::GetDataOp>) {
            return m_Results;
        } else {
            return m_Samples;
        }
    }

    void onStatus(const RecordSubscription&, const DeadReckoning::DeadReckoningData& record) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.push_back(record);
    }
    // The end of a subscription leaves the records collected so far in place.
    void onCancel(const RecordSubscription&) {}

    ze::comm::LocalProxy<SensorData> m_Samples;
    ze::comm::LocalProxy<DeadReckoning> m_Results;
    std::mutex m_Mutex;
    std::vector<DeadReckoning::DeadReckoningData> m_Records;
};

// Makes a toy manager available under the name the deployment script uses. The name has to equal
// the "Name" of the instance in the script.
template <class M>
class Factory final : public ze::app::manager::FullManagerFactory<M> {
public:
    explicit Factory(const char* name) : m_Name(name) {}
    std::string name() const override { return m_Name; }

private:
    std::string m_Name;
};

const char* const kScript =
    R"({"Instances": [{"Name": "ToyStore"}, {"Name": "ToyFiles"}, {"Name": "PosPhysicalMgr"}, {"Name": "ToyHost"}]})";

class PosPhysicalMgrTest : public ze::test::DeploymentTest {
protected:
    PosPhysicalMgrTest()
        : DeploymentTest({boost::make_shared<Factory<ToyStore>>("ToyStore"),
                          boost::make_shared<Factory<ToyFiles>>("ToyFiles"),
                          boost::make_shared<Factory<ToyHost>>("ToyHost")}) {}

    void SetUp() override {
        DeploymentTest::SetUp();
        // Script and sign-out counter are static and would otherwise carry over from the test
        // before. Tests change the script after this point and before deploy().
        ToyStore::s_Script = StoreScript();
        ToyStore::s_SignOuts.store(0);
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString(ze::test::WorkerHarness::standardConfiguration());
        // Has to come before the deployment, because the tests count the manager's debug and
        // verbose lines, the first of which are written during start-up.
        ASSERT_TRUE(ze::base::log::Context::setEnableValues("ze::mgr::pos::.* = d1f"));
    }
    void TearDown() override {
        DeploymentTest::TearDown();
        ze::base::config::Configuration::clear();
    }

    // For scripts that hold all four managers, as each pointer is required below. A test of an
    // incomplete deployment starts m_Deploy itself.
    void deploy(const char* script = kScript) {
        ASSERT_TRUE(m_Deploy->start("deploy.json", script));
        // Borrowed pointers, for use until stop(). After it only static members such as s_SignOuts
        // may be read.
        m_Manager = instance<PosPhysicalMgr>();
        m_Store = instance<ToyStore>();
        m_Files = instance<ToyFiles>();
        m_Host = instance<ToyHost>();
        ASSERT_TRUE(m_Manager && m_Store && m_Files && m_Host);
        // Booted does not mean that positioning runs: the worker appears only once the stored
        // states have been answered, so tests that need it wait for worker() separately.
        ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->isBooted(); }));
    }
    // Runs on the manager's service agent and waits for it.
    template <class F>
    void onManagerAgent(F f) {
        // The functor is copied into the procedure and is skipped if the procedure is called with
        // run false. What it captures by reference must last until the drain below is done.
        ze::core::exec::Procedure procedure([f](bool run) {
            if (run) {
                f();
            }
        });
        ASSERT_TRUE(m_Manager->getAgent().schedule(procedure));
        (void)ze::test::drainAgent(m_Manager->getAgent());
    }
    // What the manager's agent has queued, what that sent to the store, and
    // what came back.
    void settle() {
        (void)ze::test::drainAgent(m_Manager->getAgent());
        (void)ze::test::drainAgent(m_Store->getAgent());
        (void)ze::test::drainAgent(m_Manager->getAgent());
    }
    int logged(const std::string& text, int level = kDebug) { return m_Recorder->count(kManagerLog, level, text); }
    // Sum over the three state keys. One save writes each key once, so n saves that reach the
    // store give 3 * n.
    int writes() {
        return m_Store->writes("PosDeadReckoningState") + m_Store->writes("PosMapMatchState") +
               m_Store->writes("PosLocalMapState");
    }

    // A result at sensor time ms: a gyroscope sample of that time, then a
    // repositioning, which publishes at once.
    void resultAt(uint32_t ms, float heading) {
        // The sample goes first because the position handed over below carries no time of its own;
        // the timestamp set here is what dates the result.
        Sensors::AngularVelocity sample;
        sample.mutable_header()->set_timestamp(ms);
        sample.mutable_header()->set_status(Base::STATUS_VALID);
        m_Manager->worker()->setAngularVelocity(sample);
        Base::Position position;
        position.set_longitude(13.45);
        position.set_latitude(52.52);
        m_Manager->worker()->setPosition(position, heading);
    }

    // Set by deploy(), null before it, and not owned by the fixture.
    PosPhysicalMgr* m_Manager = nullptr;
    ToyStore* m_Store = nullptr;
    ToyFiles* m_Files = nullptr;
    ToyHost* m_Host = nullptr;
};

}  // namespace

TEST_F(PosPhysicalMgrTest, StatusValuesReadTheThreeStatesOnceAndTheWorkerComesAfterTheThird) {
    Positioning::DeadReckoningState stored;
    stored.mutable_position()->set_longitude(13.41);
    stored.mutable_position()->set_latitude(52.51);
    // 91.5 has an exact float value, so the comparison with the double in the answer further down
    // can demand equality.
    stored.set_heading(91.5f);
    ToyStore::s_Script.stored["PosDeadReckoningState"] = stored.SerializeAsString();
    // Each of the four bytes has its top bit set, which in protobuf's encoding means that the
    // number goes on. The data ends before the first field tag does, so parsing fails.
    ToyStore::s_Script.stored["PosMapMatchState"] = "\xff\xff\xff\xff";  // does not parse
    // Holding the reads lets the test answer them one at a time and look for the worker in
    // between. PosLocalMapState is not stored, so the three answers cover a good state, a broken
    // one and a failed read.
    ToyStore::s_Script.holdReads = true;
    deploy();
    settle();
    EXPECT_EQ(logged("waiting for persistence!"), 1);
    ASSERT_EQ(m_Store->subscribers(), 1u);
    // The files are there before any state is.
    std::map<std::string, std::string> own;
    for (const auto& [path, mime] : m_Files->files()) {
        // Keeps the paths under the two prefixes the manager's own files use. The version file
        // lies outside them and is checked separately.
        if (path.rfind("/ve_duz/mgr/", 0) == 0 || path.rfind("/ze_druvel/", 0) == 0) {
            own[path] = mime;
        }
    }
    EXPECT_EQ(own, (std::map<std::string, std::string>{{PosPhysicalMgr::kCommandPath, "application/json"},
                                                       {PosPhysicalMgr::kTestReadPath, "text/plain"},
                                                       {PosPhysicalMgr::kTestReversePath, "text/plain"},
                                                       {PosPhysicalMgr::kLegacyCommandPath, "application/json"}}));
    EXPECT_EQ(m_Files->files().count("/ve_duz/info/versiontags.json"), 1u);

    // Neither "not ready" values nor a write-back without a worker do more
    // than their lines.
    for (const int32_t value : {0, -1, 4, INT32_MIN, INT32_MAX, 3}) {
        // The values 1 and 2 are left out since they would start the reads. 0 and 4 lie just
        // outside the known range, the extremes far outside, and 3, the write-back request, comes
        // last. Settling after each push makes sure its line is there before it is counted.
        m_Store->push(value);
        settle();
        EXPECT_EQ(logged("received Persistencestatus: " + std::to_string(value), ze::base::log::kLevelVerbose), 1);
    }
    EXPECT_EQ(logged("persistence write back requested"), 1);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(m_Store->held(), 0u);

    // Before the worker: samples are refused, the version is taken.
    auto gps = m_Host->call<SensorData::SetGpsOp>(SensorData::SetGpsArg());
    ASSERT_TRUE(gps.wait());
    // Status 2 is the refusal and 1 the acceptance, as the version call below shows. The same
    // SetGps call is answered with 1 once a worker exists.
    EXPECT_EQ(gps.status(), 2);
    // The argument gives the day before the month and the year, so 17, 5, 2024 is logged as
    // 2024/5/17.
    SensorData::DataProviderVersionArg version{1, 2, 3, 17, 5, 2024, "host sensors"};
    auto versionCall = m_Host->call<SensorData::DataProviderVersionOp>(version);
    ASSERT_TRUE(versionCall.wait());
    EXPECT_EQ(versionCall.status(), 1);
    EXPECT_EQ(logged("SensorData::DataProviderVersion \"host sensors\" Date:2024/5/17 Version:1/2/3"), 1);
    // The command is cut-off JSON, yet the answer speaks of positioning: without a worker the text
    // of the command makes no difference. The comparison includes tabs and line breaks, so a
    // change of the JSON writer's layout shows up here.
    EXPECT_EQ(m_Files->delegate(PosPhysicalMgr::kCommandPath, 1, "{"),
              (std::vector<std::string>{"{\n\t\"Result\" : \n\t{\n\t\t\"Error\" : \"positioning not initialized\",\n"
                                        "\t\t\"Success\" : false\n\t}\n}\n"}));

    // Ready: the three reads go out once, whatever comes after.
    m_Store->push(2);
    // Pushed without settling in between, so further ready values can reach the manager while its
    // reads are still open. They must not start a second round.
    m_Store->push(1);
    m_Store->push(2);
    settle();
    EXPECT_EQ(logged("persistence available, read data"), 1);
    for (const char* key : {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"}) {
        EXPECT_EQ(m_Store->reads(key), 1) << key;
    }
    ASSERT_EQ(m_Store->held(), 3u);
    m_Store->release();
    m_Store->release();
    settle();
    // Two of three answers are not enough. Only the last release() brings the worker, whether or
    // not the states could be used.
    EXPECT_EQ(m_Manager->worker(), nullptr);
    m_Store->release();
    settle();
    ASSERT_NE(m_Manager->worker(), nullptr);
    EXPECT_EQ(m_Recorder->countStartingWith("ze::mgr::system::persistence::PersistencyRequest",
                                            ze::base::log::kLevelWarn, "PosMapMatchState: 4 stored bytes do not parse"),
              1);

    // GetData answers the stored position, not the engine's.
    auto data = m_Host->call<DeadReckoning::GetDataOp>(DeadReckoning::GetDataArg());
    ASSERT_TRUE(data.wait());
    EXPECT_EQ(data.status(), 1);
    EXPECT_EQ(data.result().longitude, 13.41);
    EXPECT_EQ(data.result().latitude, 52.51);
    EXPECT_EQ(data.result().heading, 91.5);

    // With a worker a write-back saves.
    m_Store->push(3);
    settle();
    // The first settle() takes the status to the manager, the writes to the store and the answers
    // back. The second leaves room for what those answers queue, before the completion line is
    // counted.
    EXPECT_EQ(writes(), 3);
    settle();
    EXPECT_EQ(logged("Persistency saved"), 1);
    Positioning::DeadReckoningState saved;
    const Persistence::Data bytes = m_Store->written("PosDeadReckoningState");
    ASSERT_TRUE(saved.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    // Both sides are serialized again and compared as bytes. This holds only while nothing feeds
    // the worker between the save and this line.
    EXPECT_EQ(saved.SerializeAsString(), m_Manager->worker()->getDeadReckoningState().SerializeAsString());
    stop();
}

TEST_F(PosPhysicalMgrTest, WithoutAStoreOrTheProviderApiTheAssignIsIncompleteAndNothingBoots) {
    for (const char* script : {R"({"Instances": [{"Name": "ToyFiles"}, {"Name": "PosPhysicalMgr"}]})",
                               R"({"Instances": [{"Name": "ToyStore"}, {"Name": "PosPhysicalMgr"}]})"}) {
        // The recorder keeps the lines of the first script while the second runs, so the check is
        // for one line more than before, not for a total.
        const int before = m_Recorder->countStartingWith("ze::app::deploy::Deploy", ze::base::log::kLevelError,
                                                         "assign incomplete: ");
        EXPECT_FALSE(m_Deploy->start("deploy.json", script)) << script;
        EXPECT_EQ(m_Recorder->countStartingWith("ze::app::deploy::Deploy", ze::base::log::kLevelError,
                                                "assign incomplete: "),
                  before + 1)
            << script;
        // The failed assign leaves the instance in place, which makes it possible to ask it
        // whether it booted.
        ASSERT_NE(instance<PosPhysicalMgr>(), nullptr);
        EXPECT_FALSE(instance<PosPhysicalMgr>()->isBooted());
        // Ends the failed deployment inside the loop, so the next script starts with no instances
        // left over.
        stop();
    }
}

TEST_F(PosPhysicalMgrTest, AStoreBoundToNothingStartsPositioningAtOnceAndSavesCompleteAsFailures) {
    ToyStore::s_Script.bound = false;
    deploy();
    settle();
    EXPECT_EQ(logged("persistence not available!", ze::base::log::kLevelError), 1);
    ASSERT_NE(m_Manager->worker(), nullptr);
    // The store is deployed all the same, but nothing leads to it, so neither a sign-in nor a
    // write may arrive.
    EXPECT_EQ(m_Store->signIns(), 0);
    // Two saves back to back, neither reaching a store: two lines.
    onManagerAgent([this] {
        // Both saves run within one procedure, so the second begins before the agent can turn to
        // other work. Two lines afterwards show that they are not merged into one.
        m_Manager->savePersistency();
        m_Manager->savePersistency();
    });
    settle();
    EXPECT_EQ(logged("Persistency saved"), 2);
    EXPECT_EQ(writes(), 0);
    stop();
}

TEST_F(PosPhysicalMgrTest, FailedWritesStillCompleteTheSave) {
    ToyStore::s_Script.failWrites = true;
    ToyStore::s_Script.statusAtSignIn = 2;
    deploy();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->worker() != nullptr; }));
    m_Store->push(3);
    settle();
    settle();
    EXPECT_EQ(writes(), 3);
    EXPECT_EQ(logged("Persistency saved"), 1);
    // Two requests queued together are two saves: 3 writes from before plus 2 * 3 give 9, and 1 +
    // 2 completion lines give 3.
    m_Store->push(3);
    m_Store->push(3);
    settle();
    settle();
    EXPECT_EQ(writes(), 9);
    EXPECT_EQ(logged("Persistency saved"), 3);
    stop();
}

TEST_F(PosPhysicalMgrTest, ResultsReachSubscribersUntilFinish) {
    ToyStore::s_Script.statusAtSignIn = 2;
    deploy();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->worker() != nullptr; }));

    // Without a stored state GetData answers zeros, whatever the engine holds.
    auto data = m_Host->call<DeadReckoning::GetDataOp>(DeadReckoning::GetDataArg());
    ASSERT_TRUE(data.wait());
    EXPECT_EQ(data.status(), 1);
    // Nothing is stored in this test, so the three reads fail. The worker starts regardless and
    // the answer stays at its zeros.
    EXPECT_EQ(data.result().longitude, 0.0);
    EXPECT_EQ(data.result().latitude, 0.0);
    EXPECT_EQ(data.result().heading, 0.0);
    auto lanes = m_Host->call<SensorData::SetCameraBasedLaneInfoOp>(SensorData::SetCameraBasedLaneInfoArg());
    ASSERT_TRUE(lanes.wait());
    EXPECT_EQ(lanes.status(), 1);

    // The first sign-in gets a record of zeros, then every result.
    m_Host->subscribeToResults();
    settle();
    (void)ze::test::drainAgent(m_Host->getAgent());
    ASSERT_EQ(m_Host->records().size(), 1u);
    const DeadReckoning::DeadReckoningData first = m_Host->records()[0];
    EXPECT_EQ(first.timestamp, 0u);
    EXPECT_EQ(first.longitude, 0.0);
    EXPECT_EQ(first.altitude, 0.0);
    EXPECT_EQ(first.value_12, 0.0);
    // Sensor time 400: not yet a result that a step would make on its own.
    resultAt(400, 45.0f);
    (void)ze::test::drainAgent(m_Host->getAgent());
    ASSERT_EQ(m_Host->records().size(), 2u);
    // This position has been through the engine, so a tolerance replaces equality. 1e-9 degrees of
    // longitude is about a tenth of a millimetre at most.
    EXPECT_NEAR(m_Host->records()[1].longitude, 13.45, 1e-9);

    // After finish: no more results, GetData fails, a new sign-in is
    // ignored, samples still reach the worker.
    onManagerAgent([this] { m_Manager->finish(); });
    resultAt(800, 90.0f);
    m_Host->subscribeToResults();
    settle();
    (void)ze::test::drainAgent(m_Host->getAgent());
    // A result published after finish, or the record of zeros for a new sign-in, would each make
    // this 3 or more.
    EXPECT_EQ(m_Host->records().size(), 2u);
    auto after = m_Host->call<DeadReckoning::GetDataOp>(DeadReckoning::GetDataArg());
    ASSERT_TRUE(after.wait());
    EXPECT_EQ(after.status(), 2);
    auto gps = m_Host->call<SensorData::SetGpsOp>(SensorData::SetGpsArg());
    ASSERT_TRUE(gps.wait());
    EXPECT_EQ(gps.status(), 1);
    // The command and reverse files stay unanswered, the test page reads.
    EXPECT_TRUE(m_Files->delegate(PosPhysicalMgr::kCommandPath, 7, R"({"Command": {"Name": "ResetLocalMap"}})").empty());
    EXPECT_TRUE(m_Files->delegate(PosPhysicalMgr::kTestReversePath, 8, "abc").empty());
    EXPECT_EQ(m_Files->read(PosPhysicalMgr::kTestReadPath).size(), 117u);
    stop();
}

TEST_F(PosPhysicalMgrTest, TestFilesAndCommandFilesAnswer) {
    // The other tests with a status at sign-in use 2; this one shows that 1 starts the reads as
    // well.
    ToyStore::s_Script.statusAtSignIn = 1;
    deploy();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->worker() != nullptr; }));
    const std::string page = m_Files->read(PosPhysicalMgr::kTestReadPath);
    EXPECT_EQ(page.size(), 117u);
    EXPECT_EQ(page, m_Files->read(PosPhysicalMgr::kTestReadPath));
    // Eleven characters and the line break make the 12 compared here.
    EXPECT_EQ(page.substr(0, 12), "hello world\n");
    EXPECT_EQ(m_Files->delegate(PosPhysicalMgr::kTestReversePath, 1, "abc"), (std::vector<std::string>{"cba"}));
    // An empty request still gets one answer, an empty string. No answer at all would be an empty
    // list.
    EXPECT_EQ(m_Files->delegate(PosPhysicalMgr::kTestReversePath, 2, ""), (std::vector<std::string>{""}));
    // Goes on after the ids 1 and 2 used above, because the toy keeps earlier answers under their
    // id.
    uint32_t id = 3;
    for (const char* path : {PosPhysicalMgr::kCommandPath, PosPhysicalMgr::kLegacyCommandPath}) {
        const std::vector<std::string> answers =
            m_Files->delegate(path, id++, R"({"Command": {"Name": "GetCalibrationStatus"}, "Tag": "x"})");
        // Has to stop the test on failure, since answers[0] is read below.
        ASSERT_EQ(answers.size(), 1u) << path;
        Json::Value reply;
        ASSERT_TRUE(Json::Reader().parse(answers[0], reply));
        EXPECT_TRUE(reply["Result"]["Success"].asBool()) << answers[0];
        EXPECT_EQ(reply["Tag"].asString(), "x");
    }
    stop();
}

TEST_F(PosPhysicalMgrTest, AStoreThatGoesAwayIsSignedInToAgainWhenItComesBack) {
    ToyStore::s_Script.statusAtSignIn = 2;
    deploy();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->worker() != nullptr; }));
    EXPECT_EQ(m_Store->signIns(), 1);
    m_Store->goAway();
    // Lets the manager take note of the closed subscription before the store returns.
    settle();
    EXPECT_EQ(m_Store->subscribers(), 0u);
    m_Store->comeBack();
    settle();
    settle();
    // The count runs over the store's whole life: one sign-in at deployment and one after the
    // return.
    EXPECT_EQ(m_Store->signIns(), 2);
    EXPECT_EQ(m_Store->subscribers(), 1u);
    // Read once only, and finish signs out of the new subscription.
    EXPECT_EQ(m_Store->reads("PosMapMatchState"), 1);
    stop();
    // Two sign-ins but one sign-out: the first subscription was ended by the store itself, so only
    // the second is still listed when the manager signs out.
    EXPECT_EQ(ToyStore::s_SignOuts.load(), 1);
}

// Saves from four threads at once while the step runs and results go out:
// the engine's recommendation arrives under the worker's mutex, so the
// manager never holds its own state mutex while it takes the worker's.
TEST_F(PosPhysicalMgrTest, SavesFromFourThreadsWhileTheStepRuns) {
    ToyStore::s_Script.statusAtSignIn = 2;
    deploy();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Manager->worker() != nullptr; }));
    m_Host->subscribeToResults();
    ASSERT_TRUE(ze::test::waitFor([&] { return m_Host->records().size() == 1; }));  // signed in
    constexpr int kRounds = 20;
    {
        // Moves the clock so that the worker's step runs during the saves. Declared before the
        // threads and thus destroyed after them, it keeps ticking until they have been joined.
        ze::test::ClockTicker ticking(m_Clock, 10);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                m_Manager->worker()->resetCalibration();  // recommends a save under the worker's mutex
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                m_Manager->savePersistency();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Sensor time rises from 1000 to 2900 over the 20 rounds, so no sample is older
                // than the one before it.
                resultAt(1000 + 100 * static_cast<uint32_t>(i), static_cast<float>(i));  // saves and publishes
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Saves on the manager's agent, unlike the thread above that calls
                // savePersistency() directly. The GetData call that follows must still complete
                // while the other threads keep the worker busy.
                onManagerAgent([this] { m_Manager->savePersistency(); });
                auto data = m_Host->call<DeadReckoning::GetDataOp>(DeadReckoning::GetDataArg());
                EXPECT_TRUE(data.wait());
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    settle();
    settle();
    const int saves = logged("Persistency saved");
    // Each of the four threads causes at least 20 saves, 80 together. The running step may
    // recommend more, so this is a lower bound.
    EXPECT_GE(saves, 4 * kRounds);
    // Exact in spite of the concurrency: each completed save has written its three states, with
    // none dropped or merged.
    EXPECT_EQ(writes(), 3 * saves);
    // The zeros of the sign-in and results after them (a step and a
    // repositioning at the same sensor time hand over one record).
    (void)ze::test::drainAgent(m_Host->getAgent());
    EXPECT_GE(m_Host->records().size(), 2u);
    stop();
}
