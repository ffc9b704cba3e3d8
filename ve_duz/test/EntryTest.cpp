// The SDK positioning object as a host drives it, in a process made of the
// library's own objects: the entry, the deployment's start, stop, release
// and restart, the configuration operations, the sensor-data clients and the
// host's persistence object; the factories the library registers, what
// "MpdConfig" publishes, and what the shared library exports.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "application/ManagerFactory.h"
#include "config/Configuration.h"
#include "config/ConfigurationImpl.h"
#include "fcallcpp/com/vossen/druvel/common/FCallCppFacadePersistence.h"
#include "mpd/MpdConfiguration.h"
#include "os/Clock.h"
#include "pos/MpdConfig.h"
#include "sdk/Positioning.h"
#include "sdk/com/vossen/druvel/pos/SensorData.h"
#include "test/ChildProcess.h"
#include "test/ClockTicker.h"
#include "test/ConfigTestSupport.h"
#include "test/FakeHostPersistence.h"
#include "test/Journal.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"

using ze::base::config::Configuration;

namespace {

// Must match the context name that PositioningImpl's log derives from its type. With a wrong name
// the check for zero errors would pass without testing anything.
const char* const kEntryLog = "ze::sdk::PositioningImpl";

// Made on first use and shared by the process, so Toy objects, which the deployment creates, can
// write to it without being handed a reference. SetUp empties it for each test.
ze::test::Journal& journal() {
    static ze::test::Journal s_Journal;
    return s_Journal;
}

// Notes its life: made, boot, save, finish, gone, each with its number.
class Toy final : public ze::app::manager::Common, public ze::app::manager::ISavePersistency {
public:
    // The number is taken before the body runs, so "made" already carries it. After SetUp's reset
    // the first Toy notes "made 1", the next "made 2".
    explicit Toy(const ze::core::ResourcesBinder& resources) : Common(resources), m_Number(++s_Made) {
        note("made");
    }
    ~Toy() override { note("gone"); }
    void boot() override { note("boot"); }
    void finish() override { note("finish"); }
    void savePersistency() override { note("save"); }

    // SetUp sets it back to 0, which lets the tests expect fixed numbers whatever ran before them.
    static std::atomic<int> s_Made;

private:
    void note(const char* what) const { journal().add(std::string(what) + " " + std::to_string(m_Number)); }
    const int m_Number;
};
std::atomic<int> Toy::s_Made{0};

class ManagerFactoryToy final : public ze::app::manager::FullManagerFactory<Toy> {
public:
    std::string name() const override { return "Toy"; }
};
// Registers at static initialisation, before main runs, so a deploy script can name "Toy" in every
// test of this program.
const ze::app::deploy::ManagerFactory s_Toy(boost::make_shared<ManagerFactoryToy>());

using Lines = std::vector<std::string>;

// Gives each test a live positioning object, an empty configuration and a manual clock. The
// object, configuration, journal and Toy counter belong to the process, so SetUp and TearDown must
// reset them between tests.
class Entry : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
        journal().clear();
        Toy::s_Made = 0;
        m_Positioning = ze_sdk_createPositioning();
    }
    // The deployment ends first, while the fixture's clock and ticker still exist and its
    // configuration is still loaded. Tests that released the object already get 1 from Release
    // here, which is ignored.
    void TearDown() override {
        (void)m_Positioning->Release();
        (void)m_Positioning->SetPersistence(nullptr);
        Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // A deploy script of these instances, named by the configuration.
    void useScript(const std::string& instances) {
        // The counter gives each script its own file, so a test can switch to a second script
        // while the first one's deployment is still held.
        const std::string path = m_Temp.path("deploy" + std::to_string(++m_Scripts) + ".json");
        ze::test::writeFile(path, R"({"Instances": [)" + instances + "]}");
        setDeploy(path);
    }
    void setDeploy(const std::string& path) {
        // Adds to the configuration instead of replacing it. A later call gives "deploy" a new
        // value, which the next Start reads.
        Configuration::loadString("[Positioning]\ndeploy=" + path + "\n");
    }
    Lines entryLog() const { return m_Recorder->textsOf(kEntryLog); }

    ze::test::TempDir m_Temp;
    // The next two members refer to this clock, so it must stay declared before them: members are
    // destroyed in reverse order.
    ze::test::ManualClock m_Clock;
    ze::base::os::ScopedClock m_Installed{m_Clock};
    // The stop sequences poll the clock.
    ze::test::ClockTicker m_Ticking{m_Clock, 1};
    // Not owned: the object belongs to the library and its destructor is protected, so TearDown
    // calls Release and nothing deletes it.
    ze::sdk::Positioning* m_Positioning = nullptr;
    int m_Scripts = 0;
};

TEST_F(Entry, IsOneObjectThatEachReleaseAfterACreateEnds) {
    // A second create returns the same address and only sets the live flag again. Creates are not
    // counted, so the single Release below ends the object.
    EXPECT_EQ(ze_sdk_createPositioning(), m_Positioning);
    EXPECT_EQ(m_Positioning->Release(), 0);
    // Called again, even on the old pointer: nothing is left to release.
    EXPECT_EQ(m_Positioning->Release(), 1);
    // Start tests the live flag before it looks for a script, so the error is logged although no
    // script is configured.
    EXPECT_EQ(m_Positioning->Start(), 1);
    EXPECT_EQ(entryLog(), Lines{"Start of a released positioning object"});

    ze::sdk::Positioning* again = ze_sdk_createPositioning();
    EXPECT_EQ(again->Release(), 0);
    EXPECT_EQ(again->Release(), 1);
}

TEST_F(Entry, StopAnswersOneWhileNoDeploymentIsHeld) {
    EXPECT_EQ(m_Positioning->Stop(), 1);

    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    // Release drops the held deployment itself. The object created next has the same address but
    // holds no deployment, hence the 1 from Stop.
    EXPECT_EQ(m_Positioning->Release(), 0);
    // A fresh object holds nothing.
    m_Positioning = ze_sdk_createPositioning();
    EXPECT_EQ(m_Positioning->Stop(), 1);
}

TEST_F(Entry, StartAnswersOneForAScriptPathThatNamesNoFile) {
    m_Temp.makeDir("scripts");
    struct Case {
        const char* name;
        // Keeps a missing key apart from a key with an empty value; both reach Start as an empty
        // path.
        std::optional<std::string> path;  // none: no key
    };
    const Case cases[] = {
        {"no key", std::nullopt},
        {"empty", std::string()},
        {"directory", m_Temp.path("scripts")},
        {"missing", m_Temp.path("missing.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration::clear();
        if (c.path) {
            setDeploy(*c.path);
        }
        // All four cases end before a Deploy is made, so a following Stop finds nothing. Compare
        // AFailedStartStaysHeldUntilStop, where the Deploy exists already.
        EXPECT_EQ(m_Positioning->Start(), 1);
        EXPECT_EQ(m_Positioning->Stop(), 1) << "nothing held";
    }
    // A path that names no file is answered by the return value alone; Start logs only once it has
    // a path that it fails to open or read.
    EXPECT_EQ(m_Recorder->count(kEntryLog, ze::base::log::kLevelError), 0);
    EXPECT_TRUE(journal().entries().empty());
}

TEST_F(Entry, StartNamesAScriptThatDoesNotOpen) {
    // A socket: stat finds it, open cannot (also as root).
    const std::string path = m_Temp.path("deploy.sock");
    // Binding a Unix socket leaves an entry in the file system. It passes the checks for existence
    // and for not being a directory, and then fails when the stream opens it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the terminating zero into the fixed-size sun_path.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    setDeploy(path);

    EXPECT_EQ(m_Positioning->Start(), 1);
    ::close(fd);
    EXPECT_EQ(m_Recorder->count(kEntryLog, ze::base::log::kLevelError, "deploy script '" + path + "' not loaded"), 1);
    // The failure came before the Deploy was created, so there is nothing to stop.
    EXPECT_EQ(m_Positioning->Stop(), 1);
}

TEST_F(Entry, AnEndlessScriptFileIsReadOnlyUpToTheLimitAndRefused) {
    // Read whole, /dev/zero would take the process's memory before the
    // deployment could refuse it.
    setDeploy("/dev/zero");
    // Start reads at most the limit plus one byte: 4194304 + 1 = 4194305. The extra byte is what
    // lets the deployment tell an oversized script from one that just fits.
    EXPECT_EQ(m_Positioning->Start(), 1);
    EXPECT_EQ(m_Recorder->count("ze::app::deploy::Deploy", ze::base::log::kLevelError,
                                "script of 4194305 bytes refused: a script may have at most 4194304 bytes"),
              1);
}

TEST_F(Entry, StopSavesStopsAndDropsTheDeployment) {
    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    // Boot may come after Start has returned, so the test waits for it; otherwise the exact list
    // below could lack "boot 1".
    ASSERT_TRUE(ze::test::waitFor([] { return journal().has("boot 1"); }));

    EXPECT_EQ(m_Positioning->Stop(), 0);
    // The order is the contract: states are saved while the manager still runs, then it finishes,
    // and it is destroyed before Stop returns.
    EXPECT_EQ(journal().entries(), (Lines{"made 1", "boot 1", "save 1", "finish 1", "gone 1"}));
    EXPECT_EQ(m_Positioning->Stop(), 1);

    // And starts again.
    ASSERT_EQ(m_Positioning->Start(), 0);
    // Nothing waits for the boot this time, so only the final "gone 2" is checked and not the
    // whole list.
    EXPECT_EQ(m_Positioning->Stop(), 0);
    EXPECT_TRUE(journal().has("gone 2"));
}

TEST_F(Entry, ASecondStartStopsTheRunningDeploymentUnsavedFirst) {
    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    ASSERT_TRUE(ze::test::waitFor([] { return journal().has("boot 1"); }));

    // Storing the new deployment drops the last reference to the running one, which ends there,
    // before the new one starts.
    ASSERT_EQ(m_Positioning->Start(), 0);
    ASSERT_TRUE(ze::test::waitFor([] { return journal().has("boot 2"); }));
    // "gone 1" must precede "made 2": two generations of managers never overlap. There is no "save
    // 1", since only Stop saves.
    EXPECT_EQ(journal().entries(), (Lines{"made 1", "boot 1", "finish 1", "gone 1", "made 2", "boot 2"}));
}

TEST_F(Entry, ReleaseOfARunningDeploymentStopsItUnsaved) {
    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    ASSERT_TRUE(ze::test::waitFor([] { return journal().has("boot 1"); }));

    EXPECT_EQ(m_Positioning->Release(), 0);
    // The same list as after Stop but without "save 1": a host that wants its states kept must
    // call Stop before Release.
    EXPECT_EQ(journal().entries(), (Lines{"made 1", "boot 1", "finish 1", "gone 1"}));
}

TEST_F(Entry, AFailedStartStaysHeldUntilStop) {
    useScript(R"({"Name": "Toy"}, {"Name": "NoSuchManager"})");
    // Start stores the deployment before starting it, so the unknown manager name leaves a failed
    // deployment held. The first Stop therefore answers 0 and the second 1.
    EXPECT_EQ(m_Positioning->Start(), 1);
    EXPECT_EQ(m_Positioning->Stop(), 0);
    EXPECT_EQ(m_Positioning->Stop(), 1);
    // One manager that cannot be made keeps the others from booting, although Toy itself is known
    // and comes first.
    EXPECT_FALSE(journal().has("boot 1"));
}

TEST_F(Entry, InitLoadsACommandLine) {
    ::setenv("ZE_ENTRY_TEST_VALUE", "from the environment", 1);
    char program[] = "--A.program=1";  // argv[0]: skipped
    char plain[] = "--A.plain=one";
    char expanded[] = "--A.expanded=%ZE_ENTRY_TEST_VALUE%";
    char undefined[] = "--A.undefined=x${Nowhere.nothing}y";
    char* argv[] = {program, plain, expanded, undefined, nullptr};
    // The count is 4, without the closing null pointer: the skipped program name and three
    // settings.
    EXPECT_EQ(m_Positioning->Init(4, argv), 0);
    const auto section = Configuration::getSection("A");
    EXPECT_FALSE(section.hasValue("program"));
    EXPECT_EQ(section.getString("plain", "-"), "one");
    EXPECT_EQ(section.getString("expanded", "-"), "from the environment");
    // A reference to a value that does not exist is replaced by nothing, so "x${Nowhere.nothing}y"
    // becomes "xy" and the text around it stays.
    EXPECT_EQ(section.getString("undefined", "-"), "xy");

    // The list comes after the program name.
    EXPECT_EQ(m_Positioning->Init({"--B.first=1", "--B.second=2"}), 0);
    EXPECT_EQ(Configuration::getSection("B").getString("first", "-"), "1");
    EXPECT_EQ(Configuration::getSection("B").getString("second", "-"), "2");
    // An empty list still passes the program name, an argument count of 1, and must add no
    // section.
    const size_t before = Configuration::getSections().size();
    EXPECT_EQ(m_Positioning->Init(std::vector<const char*>{}), 0);
    EXPECT_EQ(Configuration::getSections().size(), before);
    ::unsetenv("ZE_ENTRY_TEST_VALUE");
}

TEST_F(Entry, LoadConfigurationReadsAPlainFile) {
    const std::string path = m_Temp.path("a.ini");
    ze::test::writeFile(path, "[Loaded]\nkey=value\n");
    EXPECT_EQ(m_Positioning->LoadConfiguration(path), 0);
    EXPECT_EQ(Configuration::getSection("Loaded").getString("key", "-"), "value");
    // LoadConfiguration answers 0 whatever the loader met, so a host cannot detect a missing file
    // by the result.
    EXPECT_EQ(m_Positioning->LoadConfiguration(m_Temp.path("missing.ini")), 0);
}

TEST_F(Entry, AddConfigurationRegistersAConfigurationOnce) {
    auto external = boost::make_shared<ze::base::config::ConfigurationImpl>();
    ASSERT_TRUE(external->loadString("[Hosted]\nkey=host\n"));
    EXPECT_EQ(m_Positioning->AddConfiguration(external), 0);
    // The same object a second time is refused with kAlreadyAdded, 18; the number is written out
    // because hosts see it as part of the interface.
    EXPECT_EQ(m_Positioning->AddConfiguration(external), 18);
    // No loaded configuration has this section, so the lookup goes on to the host's.
    EXPECT_EQ(Configuration::getSection("Hosted").getString("key", "-"), "host");
    // The registration belongs to the process and Release does not undo it, so the test takes its
    // own configuration out again.
    Configuration::removeExternal(external);
}

TEST_F(Entry, VersionIsTheLibrarysTagInEveryState) {
    EXPECT_EQ(m_Positioning->Version(), "dummy-dirty");
    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    EXPECT_EQ(m_Positioning->Version(), "dummy-dirty");
    (void)m_Positioning->Release();
    // Version reads a constant and not the live flag, so it also answers on a released object.
    EXPECT_EQ(m_Positioning->Version(), "dummy-dirty");
}

TEST_F(Entry, GetSensorDataGivesClientsWhileAProviderIsDeployed) {
    EXPECT_EQ(m_Positioning->GetSensorData(), nullptr);
    useScript(R"({"Name": "Toy"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    // A running deployment is not enough: without the provider manager there is no current one to
    // make a client.
    EXPECT_EQ(m_Positioning->GetSensorData(), nullptr);

    useScript(R"({"Name": "FCallCppProviderSensorData"})");
    // Replaces the running Toy deployment, with no Stop needed in between.
    ASSERT_EQ(m_Positioning->Start(), 0);
    ze::sdk::com::vossen::druvel::pos::SensorData* first = m_Positioning->GetSensorData();
    ze::sdk::com::vossen::druvel::pos::SensorData* second = m_Positioning->GetSensorData();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each call makes a new client, so the host owes one Release for each pointer it got.
    EXPECT_NE(first, second);
    first->Release();
    second->Release();

    EXPECT_EQ(m_Positioning->Stop(), 0);
    // After Stop the provider is gone, and the answer is null again instead of a pointer to an
    // ended manager.
    EXPECT_EQ(m_Positioning->GetSensorData(), nullptr);
}

TEST_F(Entry, AHostMayReleaseItsSensorDataObjectAfterTheDeploymentEnded) {
    useScript(R"({"Name": "FCallCppProviderSensorData"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    // The client keeps itself alive until the host's Release, so this pointer stays valid past the
    // Stop below.
    ze::sdk::com::vossen::druvel::pos::SensorData* kept = m_Positioning->GetSensorData();
    ASSERT_NE(kept, nullptr);
    ze::sdk::com::vossen::druvel::pos::GpsSample fix;
    kept->SetGps(fix, nullptr);  // no positioning manager: dropped

    EXPECT_EQ(m_Positioning->Stop(), 0);
    // Its requests now go nowhere, and its end frees nothing twice.
    kept->SetGps(fix, nullptr);
    kept->Release();
}

TEST_F(Entry, SetPersistenceHandsTheHostsObjectToTheFacade) {
    ze::test::FakeHostPersistence host;
    EXPECT_EQ(m_Positioning->SetPersistence(&host), 1);
    // With no facade deployed the host's object is only remembered; nothing attaches to it yet.
    EXPECT_EQ(host.listeners(), 0u);

    useScript(R"({"Name": "FCallCppFacadePersistence"})");
    ASSERT_EQ(m_Positioning->Start(), 0);
    EXPECT_EQ(host.listeners(), 1u) << "attached when the facade published";

    // Null detaches the running facade at once, and giving the object back attaches it again, both
    // without a restart.
    EXPECT_EQ(m_Positioning->SetPersistence(nullptr), 1);
    EXPECT_EQ(host.listeners(), 0u);
    EXPECT_EQ(m_Positioning->SetPersistence(&host), 1);
    EXPECT_EQ(host.listeners(), 1u);
    EXPECT_EQ(m_Positioning->Stop(), 0);
    EXPECT_EQ(host.listeners(), 0u);
    // The host object is a local of this test, so the test waits until it is idle before it goes
    // out of scope.
    ASSERT_TRUE(host.waitIdle());
}

// Needs no positioning object or clock: the manager is made directly and its publish called by
// hand.
class MpdConfigTest : public ze::test::RecordedLogTest {};

// What the consumer port of "MpdConfig" is made of.
TEST_F(MpdConfigTest, TakesTheConsumerPortFromPositioningThenMpd) {
    struct Case {
        const char* text;
        uint16_t port;
    };
    // The first row stops at 5000 and never asks "MPD"; in the second the 0 counts as unset and
    // 6000 is taken. 32099 becomes 32098 from either section, while 32098 stays as it is.
    const Case cases[] = {
        {"[Positioning]\nMpdConsumerPort=5000\n[MPD]\nMpdConsumerPort=6000\n", 5000},
        {"[Positioning]\nMpdConsumerPort=0\n[MPD]\nMpdConsumerPort=6000\n", 6000},
        {"[MPD]\nMpdConsumerPort=6000\n", 6000},
        {"[MPD]\nMpdConsumerPort=32099\n", 32098},
        {"[Positioning]\nMpdConsumerPort=32099\n", 32098},
        {"[Positioning]\nMpdConsumerPort=32098\n", 32098},
        {"[Positioning]\nMpdConsumerPort=0\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this, values from the row before would remain, and the empty last row would not
        // give 0.
        Configuration::clear();
        Configuration::loadString(c.text);
        ze::pos::MpdConfig manager;
        ze::app::manager::Common::PublicationList publications;
        manager.publish(publications);
        ASSERT_EQ(publications.size(), 1u);
        // A publication is named after its type, so the name is computed the same way here instead
        // of being written out.
        EXPECT_EQ(publications[0].name, ze::app::manager::typeName<ze::mgr::mpd::MpdConfiguration>());
        EXPECT_EQ(publications[0].conjunction->taste(), "");
        const auto* pointer = dynamic_cast<const ze::app::manager::PointerConjunction<ze::mgr::mpd::MpdConfiguration>*>(
            publications[0].conjunction.get());
        ASSERT_NE(pointer, nullptr);
        // The manager's own member, owned by nobody else.
        EXPECT_EQ(pointer->get(), &manager.configuration());
        // Confirms the pointer carries no ownership: the configuration lives exactly as long as
        // the manager.
        EXPECT_FALSE(pointer->shared());
        EXPECT_EQ(pointer->get()->serverPort, c.port);
        EXPECT_TRUE(pointer->get()->proxyPorts.empty());
    }
    Configuration::clear();
}

TEST(EntryObjects, RegisterTheFactoriesInTheLibrarysOrder) {
    std::vector<std::string> names;
    for (const auto& factory : ze::app::deploy::ManagerFactory::getFactories()) {
        // Toy comes from this test program, not from the library, so its place in the list says
        // nothing about the library's order.
        if (factory->name() != "Toy") {
            names.push_back(factory->name());
        }
    }
    // The managers in the order of their objects: the virtual-file
    // service's, the positioning manager's, the file persistence's, then
    // the SDK adaptors' with the facade first, and the entry's last.
    const std::vector<std::string> managers = {"MpdManager",
                                               "MpdProviderManager",
                                               "PosPhysicalMgr",
                                               "FilePersistenceManager",
                                               "FCallCppFacadePersistence",
                                               "FCallCppProviderSensorData",
                                               "MpdConfig"};
    // Keeps the listed managers in their registration order. Other factories may stand between
    // them without failing the test; a missing, repeated or swapped manager fails it.
    std::vector<std::string> ordered;
    for (const std::string& name : names) {
        if (std::find(managers.begin(), managers.end(), name) != managers.end()) {
            ordered.push_back(name);
        }
    }
    EXPECT_EQ(ordered, managers) << ::testing::PrintToString(names);
    // Checked on the unfiltered names, so no other factory of the library may register after the
    // entry's.
    EXPECT_EQ(names.back(), "MpdConfig");
    EXPECT_EQ(std::count(names.begin(), names.end(), "SystemInformationServer"), 1);
    const auto mpdConfig = ze::app::deploy::ManagerFactory::findFirst("MpdConfig");
    ASSERT_TRUE(mpdConfig);
    EXPECT_TRUE(mpdConfig->isSimple());
    // This simple factory's create returns an empty pointer, so a caller must look at isSimple
    // first.
    EXPECT_FALSE(mpdConfig->create(ze::core::ResourcesBinder()));
}

// The shared library offers its entry and the allocation functions, and
// nothing of the project's insides.
TEST(EntryLibrary, ExportsOnlyTheEntryAndTheAllocationFunctions) {
    ze::test::TempDir scratch;
    // Lists the dynamic symbols that the library defines itself; symbols it only imports are left
    // out.
    const ze::test::ChildOutcome nm =
        ze::test::runProgram({"/usr/bin/nm", "-D", "--defined-only", ZE_ENTRY_LIBRARY}, "", scratch.path());
    ASSERT_EQ(nm.exitStatus, 0) << nm.err;
    std::vector<std::string> exported;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line reads as address, kind and name, such as "0000 T free". Lines with fewer than
        // three fields are skipped.
        if (fields >> address >> kind >> name) {
            exported.push_back(name);
        }
    }
    // Sorting makes the comparison independent of nm's order, so the expected names must stay in
    // alphabetical order too.
    std::sort(exported.begin(), exported.end());
    const std::vector<std::string> expected =
        ZE_ENTRY_SANITIZED ? std::vector<std::string>{"ze_sdk_createPositioning"}
                           : std::vector<std::string>{"calloc", "free", "malloc", "realloc", "ze_sdk_createPositioning"};
    EXPECT_EQ(exported, expected);
}

}  // namespace
