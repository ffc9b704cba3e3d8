// The file persistence manager on a running agent: reads, writes and clears
// through its published proxy, their log lines and failures, and the status
// attribute.
#include "persistence/FilePersistenceManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "core/Agents.h"
#include "core/memory/Model.h"
#include "log/Levels.h"
#include "os/File.h"
#include "test/AgentTestSupport.h"
#include "test/CallProbe.h"
#include "test/ChildProcess.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"

using Persistence = ze::iface::mgr::com::vossen::druvel::common::Persistence;
using ze::mgr::system::persistence::FilePersistenceManager;
using ze::test::CallProbe;
using Data = Persistence::Data;

namespace {

// Has to equal the context name the manager derives from its own typeid, or logged() finds no
// line.
const char* const kManagerLog = "ze::mgr::system::persistence::FilePersistenceManager";

Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// Signs in to the status attribute and notes every value it is handed.
class StatusWatcher : public ze::comm::Callback<StatusWatcher, ze::core::ResourcesBinder> {
public:
    using StatusSubscription = Subscription<Persistence::StatusAttr>;

    StatusWatcher(ze::core::memory::Model* model, const ze::core::Agent& agent) : Callback(model, agent) {}

    template <class Proxy>
    StatusSubscription* watch(const Proxy& proxy) {
        return subscribe<StatusSubscription>(proxy);
    }
    // Returns a copy made under the lock, because onStatus appends on the watcher's agent while
    // the test thread polls.
    std::vector<int32_t> values() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Values;
    }

private:
    // The handlers are private, and the base class has to reach them.
    friend class ze::comm::Callback<StatusWatcher, ze::core::ResourcesBinder>;
    void onStatus(const StatusSubscription&, const int32_t& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Values.push_back(value);
    }
    void onCancel(const StatusSubscription&) {}

    mutable std::mutex m_Mutex;
    std::vector<int32_t> m_Values;
};

class FilePersistenceManagerTest : public ze::test::RecordedLogTest {
protected:
    // The order matters: the directory is configured before an operation can look for it, and the
    // proxy is taken before the agents start. The configuration is cleared first so that nothing
    // set earlier mixes with this test's store.
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Store = m_Temp.path("store");
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString("[main]\nPersistencyPath=" + m_Store + "\n");
        m_Manager = std::make_unique<FilePersistenceManager>(
            ze::core::ResourcesBinder(&m_Model, m_Agents.getAgent("FilePersistenceManager", 0, 1)));
        FilePersistenceManager::PublicationList publications;
        m_Manager->publish(publications);
        ASSERT_EQ(publications.size(), 1u);
        // The publication is named by the interface's mangled type name, in which each part
        // follows its length, as in 11Persistence. Renaming or moving the interface changes this
        // text.
        EXPECT_EQ(publications[0].name, "N2ze5iface3mgr3com6vossen6druvel6common11PersistenceE");
        m_Proxy = ze::app::manager::findProxy<Persistence>(publications)->localProxy();
        ASSERT_TRUE(m_Agents.start());
        ASSERT_TRUE(m_Agents.run());
    }
    void TearDown() override {
        // The agents stop before the manager goes, since jobs on its agent use the object. The
        // configuration is shared by the whole process, so it is emptied for the next test.
        m_Agents.stop();
        m_Manager.reset();
        ze::base::config::Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // Blocks until the call has completed, so the calls of a test run strictly one after another.
    // The checks are EXPECT and not ASSERT because a function that returns a value cannot use the
    // latter.
    template <class Op>
    CallProbe<Op> call(const typename Op::ArgType& argument) {
        auto probe = CallProbe<Op>::send(m_Proxy, m_Caller, argument);
        EXPECT_TRUE(probe.sent());
        EXPECT_TRUE(probe.wait());
        return probe;
    }
    int read(const std::string& key, Data* data = nullptr) {
        const auto probe = call<Persistence::ReadOp>(Persistence::ReadArg{key});
        // Copied whatever the status is, so a failed read overwrites what the caller had with no
        // bytes.
        if (data != nullptr) {
            *data = probe.result().data;
        }
        return probe.status();
    }
    int write(const std::string& key, const Data& data) {
        return call<Persistence::WriteOp>(Persistence::WriteArg{key, data}).status();
    }
    int clear(const std::string& key, bool remove) {
        return call<Persistence::ClearOp>(Persistence::ClearArg{key, remove}).status();
    }
    // True for exactly one such line, so a check has to come before the test repeats an operation
    // that logs the same text.
    bool logged(const std::string& text) const {
        return m_Recorder->count(kManagerLog, ze::base::log::kLevelDebug, text) == 1;
    }
    // Spells out the naming rule of the file layer by hand: key State gives
    // ByteVector.DataVector-State.persistency.bin in the store directory. A change of that rule
    // has to be made here too.
    std::string fileOf(const std::string& key) const {
        return m_Store + "/ByteVector.DataVector-" + key + ".persistency.bin";
    }

    ze::test::TempDir m_Temp;
    std::string m_Store;
    ze::core::memory::DefaultModel m_Model;
    ze::core::Agents m_Agents;
    // Initialised from m_Model and m_Agents, so it must stay declared after both. This also asks
    // for the caller's agent before SetUp starts the agents.
    const ze::core::ResourcesBinder m_Caller{&m_Model, m_Agents.getAgent("Caller", 0, 1)};
    std::unique_ptr<FilePersistenceManager> m_Manager;
    ze::comm::LocalProxy<Persistence> m_Proxy;
};

}  // namespace

TEST_F(FilePersistenceManagerTest, StoresReadsAndClearsKeysAndSaysSoInTheLog) {
    EXPECT_EQ(read("Never"), 2);
    EXPECT_TRUE(logged("Read failed key=Never"));

    EXPECT_EQ(write("Empty", Data()), 1);
    EXPECT_TRUE(logged("Write key=Empty len=0"));
    // A filler byte, so that the empty result below proves the read replaced it.
    Data data = bytes("~");
    // Status 1 here and 2 after the clear further down show the difference between a stored empty
    // block, whose file holds a digest, and a cleared key, whose file holds nothing.
    EXPECT_EQ(read("Empty", &data), 1);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(logged("Read key=Empty len=0"));

    EXPECT_EQ(write("State", bytes("abc")), 1);
    EXPECT_TRUE(logged("Write key=State len=3"));
    EXPECT_EQ(read("State", &data), 1);
    EXPECT_EQ(data, bytes("abc"));
    EXPECT_TRUE(logged("Read key=State len=3"));

    // Cleared, the file stays with nothing in it, and reads as no state.
    EXPECT_EQ(clear("State", false), 1);
    EXPECT_TRUE(logged("Clear key=State"));
    EXPECT_TRUE(ze::base::os::File::exists(fileOf("State")));
    EXPECT_EQ(ze::test::readWholeFile(fileOf("State")), "");
    // data still holds "abc" from the read before, so finding it empty shows that a failed read
    // brings no bytes.
    EXPECT_EQ(read("State", &data), 2);
    EXPECT_TRUE(data.empty());

    EXPECT_EQ(clear("State", true), 1);
    EXPECT_FALSE(ze::base::os::File::exists(fileOf("State")));
    // Nothing was ever stored under this key: removing what is not there is a success.
    EXPECT_EQ(clear("Missing", true), 1);
}

TEST_F(FilePersistenceManagerTest, KeysThatAddressNoFileAndAMissingDirectoryFailEveryOperation) {
    // The empty key and ".." are refused as whole names, the other two for the slash in them.
    for (const std::string key : {"", "..", "../escape", "a/b"}) {
        SCOPED_TRACE("key '" + key + "'");
        EXPECT_EQ(write(key, bytes("abc")), 2);
        EXPECT_TRUE(logged("Write failed key=" + key));
        EXPECT_EQ(read(key), 2);
        EXPECT_EQ(clear(key, false), 2);
        // Checked between the two clears, because the second logs the same line again and the
        // count would be 2.
        EXPECT_TRUE(logged("Clear failed key=" + key));
        EXPECT_EQ(clear(key, true), 2);
    }
    // The manager stays as it is, yet the change takes effect, because each call builds its own
    // FilePersistence. The key State is a usable one, so these failures come from the missing
    // directory alone. No call is running at this point, as each one before was waited for.
    ze::base::config::Configuration::clear();
    EXPECT_EQ(write("State", bytes("abc")), 2);
    EXPECT_EQ(read("State"), 2);
    EXPECT_EQ(clear("State", false), 2);
    EXPECT_EQ(clear("State", true), 2);
}

TEST_F(FilePersistenceManagerTest, EverySubscriberIsHandedTwoAtSignInAndNothingElse) {
    // Both watchers are destroyed when the test body ends, while the agents still run, so their
    // subscriptions are ended at the bottom and not left to TearDown.
    StatusWatcher first(&m_Model, m_Caller.getAgent());
    StatusWatcher second(&m_Model, m_Caller.getAgent());
    StatusWatcher::StatusSubscription* firstSubscription = first.watch(m_Proxy);
    ASSERT_NE(firstSubscription, nullptr);
    EXPECT_TRUE(ze::test::waitFor([&] { return first.values().size() == 1; }));
    StatusWatcher::StatusSubscription* secondSubscription = second.watch(m_Proxy);
    ASSERT_NE(secondSubscription, nullptr);
    EXPECT_TRUE(ze::test::waitFor([&] { return second.values().size() == 1; }));
    // An operation between sign-in and the final count: a status sent on account of the write
    // would show up as a second value once the caller's agent is drained.
    EXPECT_EQ(write("State", bytes("abc")), 1);
    ze::test::drainAgent(m_Caller.getAgent());
    EXPECT_EQ(first.values(), std::vector<int32_t>{2});
    EXPECT_EQ(second.values(), std::vector<int32_t>{2});

    // A registration the manager does not hold is neither removed nor closed.
    int notices = 0;
    // Counts its notifications through the pointer given with it, so notices is declared first and
    // outlives it.
    taffet::rilk::attribute<int32_t> stranger([](void* count, const int32_t*) { ++*static_cast<int*>(count); },
                                              &notices);
    // Called directly, past the proxy and the agent. Both sign-ins and the write have been handled
    // by then, so no queued work is changing the subscriber list.
    m_Manager->StatusSignOut(&stranger);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(stranger.isClosed());

    // Signing out ends the subscriptions (unsubscribe runs on their agent).
    ze::core::exec::Procedure signOut([&](bool) {
        EXPECT_TRUE(firstSubscription->unsubscribe());
        EXPECT_TRUE(secondSubscription->unsubscribe());
    });
    // signOut is a local object, so the drain that follows must have run it before the body
    // returns.
    ASSERT_TRUE(m_Caller.getAgent().schedule(signOut));
    // The sign-outs go out, the manager closes, the closes come back.
    ze::test::drainAgent(m_Caller.getAgent());
    // Asks for the agent by the same name and numbers as SetUp, to reach the one the manager runs
    // on.
    ze::test::drainAgent(m_Agents.getAgent("FilePersistenceManager", 0, 1));
    ze::test::drainAgent(m_Caller.getAgent());
    // Signing out hands over no further value.
    EXPECT_EQ(first.values(), std::vector<int32_t>{2});
}
