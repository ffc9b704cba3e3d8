// Creating and wiring instances, and the two reports, on a deployment whose
// agents never start: wiring runs on the caller's thread anyway.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/Deploy.h"
#include "application/DeployLog.pb.h"
#include "config/Configuration.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "test/Protoc.h"
#include "ToyManagers.h"

using ze::app::deploy::Deploy;
using ze::app::deploy::DeployInfo;
using ze::app::manager::Common;
using ze::app::manager::PointerConjunction;
using ze::base::config::Configuration;
using ze::base::log::kLevelDebug;
using ze::base::log::kLevelError;
using ze::base::log::kLevelWarn;

namespace {

// Wiring results are logged under the first context, the list of factories under the second.
constexpr const char* kDeployLog = "ze::app::deploy::Deploy";
constexpr const char* kDumpLog = "ze::app::deploy::Deploy::InformationDump";
// Type names in the mangled form of the Itanium C++ ABI, each part led by its length: 2ze, 4test,
// 3Toy between N and E. Patterns in the scripts are matched against this form.
const std::string kToy = "N2ze4test3ToyE";
const std::string kDeployName = "N2ze3app6deploy6DeployE";

// "name<-provider" for every assignment of a record.
std::vector<std::string> assignmentsOf(const DeployInfo& record) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < record.assignments.size(); ++i) {
        // Assignments and providers run in parallel, one provider for each assignment. With at() a
        // provider list that is too short throws instead of reading past its end.
        out.push_back(record.assignments[i].name + "<-" + record.providers.at(i));
    }
    return out;
}

std::vector<std::string> missingOf(const DeployInfo& record) {
    std::vector<std::string> out;
    for (const auto& desire : record.missing) {
        out.push_back(desire->kindName() + " " + desire->name());
    }
    return out;
}

// The clock is not moved in these tests, so every measured time is exactly 0 and can be compared
// as text. Only the five toy factories are registered unless a test adds the saved ones.
class DeployWiring : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
        ze::test::journal().clear();
    }
    void TearDown() override {
        // The deployment goes before the configuration is cleared, as it does when a test replaces
        // it.
        m_Deploy.reset();
        Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // Reads the instances, creates and wires them; answers wire's result.
    bool wire(const std::string& instances) {
        // Each call replaces the deployment, so references obtained from record() before it must
        // not be used afterwards.
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        // The steps build on each other: records come from the script, managers from the records,
        // assignments from the managers. EXPECT is used because ASSERT works only in functions
        // returning void.
        EXPECT_TRUE(m_Deploy->readScript(R"({"Instances": [)" + instances + "]}"));
        EXPECT_TRUE(m_Deploy->createInstances());
        return m_Deploy->wire();
    }
    // Records are in script order, including entries for which no manager was made.
    const DeployInfo& record(std::size_t index) const { return m_Deploy->instances().at(index); }
    bool logged(const char* context, int level, const std::string& text) const {
        return m_Recorder->count(context, level, text) > 0;
    }

    ze::test::ManualClock m_Clock;
    ze::test::ScopedFactories m_Factories;
    boost::shared_ptr<Deploy> m_Deploy;
};

}  // namespace

TEST_F(DeployWiring, ADesireFindsTheOnePublicationOfItsTypeAndItsAgent) {
    ASSERT_TRUE(wire(R"({"Name": "ToyPublisher"}, {"Name": "ToyDesirer"})"));
    // The two desires are met from different sources: the proxy by the publication of another
    // instance, the agent by the deployment's own provider.
    EXPECT_EQ(assignmentsOf(record(1)), (std::vector<std::string>{kToy + "<-ToyPublisher", "ToyWorker<-AgentProvider"}));
    EXPECT_TRUE(record(1).assigned);
    EXPECT_TRUE(record(1).missing.empty());
    // A single match leaves the count at 0; with several it counts them all, the chosen one
    // included.
    EXPECT_EQ(record(1).ambiguous, 0);
    EXPECT_EQ(record(0).publications.at(0).conjunction->qualifiedName(), kToy);
    EXPECT_EQ(record(1).desires.at(0)->qualifiedName(), kToy);
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "instance:ToyDesirer took 0.000000 ms to wire"));
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "2 instances took 0.000000 ms to wire, 0.000000 ms on average."));
}

TEST_F(DeployWiring, ADesireAlsoSearchesTheParentDeploymentsAfterItsOwn) {
    ASSERT_TRUE(wire(R"({"Name": "ToyPublisher", "Alias": "Parent"})"));
    // Keeps the parent alive and under a name of its own while further deployments are built on
    // it. record() still reads from the parent.
    const boost::shared_ptr<Deploy> parent = m_Deploy;
    auto child = Deploy::create("Child", parent, m_Clock);
    ASSERT_TRUE(child->readScript(R"({"Instances": [{"Name": "ToyDesirer"}]})"));
    ASSERT_TRUE(child->createInstances());
    ASSERT_TRUE(child->wire());
    const DeployInfo& desirer = child->instances().at(0);
    ASSERT_FALSE(desirer.assignments.empty());
    // Compares pointers: the child is given the parent's very object, not an equal one.
    EXPECT_TRUE(desirer.assignments[0].conjunction == record(0).publications.at(0).conjunction);
    EXPECT_EQ(desirer.providers.at(0), "ToyPublisher");

    // A publisher of its own comes first, and the parent's makes it ambiguous.
    auto sibling = Deploy::create("Child", parent, m_Clock);
    ASSERT_TRUE(sibling->readScript(R"({"Instances": [{"Name": "ToyRelay"}, {"Name": "ToyDesirer"}]})"));
    ASSERT_TRUE(sibling->createInstances());
    ASSERT_TRUE(sibling->wire());
    const DeployInfo& relayed = sibling->instances().at(1);
    EXPECT_EQ(relayed.providers.at(0), "ToyRelay");
    // One match from the relay beside it and one from the parent's publisher make 2. The search
    // goes on after the first hit, or the second would not be noticed.
    EXPECT_EQ(relayed.ambiguous, 2);
}

TEST_F(DeployWiring, TwoPublishersMakeADesireAmbiguousAndTheFirstWins) {
    // Ambiguity does not fail the wiring: the result is true, and the publisher that stands first
    // in the script is taken.
    ASSERT_TRUE(wire(R"({"Name": "ToyPublisher", "Alias": "P1"}, {"Name": "ToyPublisher", "Alias": "P2"},
                        {"Name": "ToyDesirer"})"));
    const DeployInfo& desirer = record(2);
    EXPECT_EQ(desirer.ambiguous, 2);
    ASSERT_FALSE(desirer.assignments.empty());
    EXPECT_TRUE(desirer.assignments[0].conjunction == record(0).publications.at(0).conjunction);
    // Both candidates are logged, the winner as well, so the log shows the whole choice.
    for (const char* publisher : {"P1", "P2"}) {
        EXPECT_TRUE(logged(kDeployLog, kLevelError,
                           "Desired 'instance:ToyDesirer' PROXY '" + kToy +
                               "' ambiguous 'instance:ToyPublisher [ alias:" + publisher + " ]'"))
            << publisher;
    }
}

TEST_F(DeployWiring, AnImportRoleNeedsTheSameRoleAndTasteOnThePublisher) {
    struct Case {
        const char* publisherRoles;
        bool found;
    };
    // The desire asks for role R without a taste. A publisher without a role does not match, nor
    // does one with another role or with a taste. In the third case the pattern lacks the closing
    // E of the type name and exports nothing, so a pattern has to cover the whole name and not
    // just its beginning.
    const Case cases[] = {
        {"", false},
        {R"(, "Export": [{"Rolename": "R"}])", true},
        {R"(, "Export": [{"Rolename": "R", "Interfaces": ["N2ze4test3Toy"]}])", false},
        {R"(, "Export": [{"Rolename": "R", "Interfaces": ["N2ze4test3ToyE"]}])", true},
        {R"(, "Export": [{"Rolename": "R", "Taste": "x"}])", false},
        {R"(, "Export": [{"Rolename": "Q"}])", false},
    };
    for (const Case& c : cases) {
        const bool wired = wire(std::string(R"({"Name": "ToyPublisher")") + c.publisherRoles + "}," +
                                R"({"Name": "ToyDesirer", "Import": [{"Rolename": "R"}]})");
        EXPECT_EQ(wired, c.found) << c.publisherRoles;
        // The role becomes part of the desired name whether or not a publisher is found.
        EXPECT_EQ(record(1).desires.at(0)->qualifiedName(), "R::" + kToy);
        EXPECT_EQ(missingOf(record(1)).size(), c.found ? 0u : 1u) << c.publisherRoles;
    }
    // An import without Interfaces appears with the pattern .* in the description of the instance.
    const std::string text = "instance:ToyDesirer [ import:[(R::.*)] ]";
    EXPECT_TRUE(logged(kDeployLog, kLevelError, "Desired '" + text + "' PROXY 'R::" + kToy + "' not available"));
    EXPECT_TRUE(logged(kDeployLog, kLevelError, "assign incomplete: " + text));
}

TEST_F(DeployWiring, InstancesOfOneFactoryNeverGetEachOthersPublications) {
    // Each relay both publishes and desires the type, so the other one would fit if the factory
    // were not compared. The wiring still succeeds because this desire is not mandatory.
    ASSERT_TRUE(wire(R"({"Name": "ToyRelay", "Alias": "A"}, {"Name": "ToyRelay", "Alias": "B"})"));
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(missingOf(record(i)), (std::vector<std::string>{"PROXY " + kToy}));
        // The deployment itself is there for whoever asks.
        EXPECT_EQ(assignmentsOf(record(i)), (std::vector<std::string>{kDeployName + "<-" + kDeployName}));
        // The conjunction is held by its base type. The cast back gives access to the pointer,
        // which must be this deployment itself and not another one.
        auto self = boost::dynamic_pointer_cast<PointerConjunction<Deploy>>(record(i).assignments[0].conjunction);
        ASSERT_TRUE(self);
        EXPECT_EQ(self->get(), m_Deploy.get());
    }
    // Not mandatory: a warning.
    EXPECT_TRUE(logged(kDeployLog, kLevelWarn,
                       "Desired 'instance:ToyRelay [ alias:A ]' PROXY '" + kToy + "' not available"));

    // A publisher from a different factory is accepted, so it was the shared factory that kept the
    // two relays apart.
    ASSERT_TRUE(wire(R"({"Name": "ToyRelay", "Alias": "A"}, {"Name": "ToyPublisher"})"));
    EXPECT_EQ(assignmentsOf(record(0))[0], kToy + "<-ToyPublisher");
}

TEST_F(DeployWiring, StringDesiresAreAnsweredByTheAliasAndTheEntrysProperties) {
    // Colour is no key the deployment knows; whatever else an entry holds is offered to its
    // manager as a string under the key's name.
    ASSERT_TRUE(wire(R"({"Name": "ToySimple", "Alias": "S", "Colour": "red"})"));
    EXPECT_EQ(assignmentsOf(record(0)), (std::vector<std::string>{"Alias<-Deployment", "Colour<-Deployment"}));
    EXPECT_TRUE(ze::test::journal().has("simple Alias=S"));
    EXPECT_TRUE(ze::test::journal().has("simple Colour=red"));

    // An entry that uses Names does not pass its Colour on. The desire is recorded as missing and
    // logged as an error, while the wiring as a whole still succeeds. Alias is not missing,
    // although the entry has none.
    ASSERT_TRUE(wire(R"({"Names": ["ToySimple"], "Colour": "red"})"));
    EXPECT_EQ(missingOf(record(0)), (std::vector<std::string>{"STRING Colour"}));
    EXPECT_TRUE(logged(kDeployLog, kLevelError, "Desired 'instance:ToySimple' STRING 'Colour' not available"));
}

TEST_F(DeployWiring, InstanceCreationSkipsWhatItCannotOrMustNotMake) {
    // The configuration overrides the script by alias: Off is disabled although its entry does not
    // say so, and On is made in spite of "Enabled": false.
    Configuration::loadString("[manager]\nenable_Off=false\nenable_On=yes\n");
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    ASSERT_TRUE(deploy->readScript(R"({"Instances": [
        {"Name": "ToySimple", "Alias": "Off"}, {"Name": "ToySimple", "Alias": "On", "Enabled": false},
        {"Name": "ToySimple", "Alias": "No", "Enabled": "no"}, {"Name": "Gone", "Optional": true},
        {"Name": "Nope"}, {"Name": "ToyPublisher", "ServiceAgent": "Shared"},
        {"Name": "ToyPublisher", "Alias": "Again", "ServiceAgent": "Shared"}]})"));
    // Nope alone causes the failure, being neither known nor optional. Creation goes on past it,
    // as the two publishers after it show.
    EXPECT_FALSE(deploy->createInstances());

    const Deploy::Instances& records = deploy->instances();
    std::vector<bool> made;
    for (const DeployInfo& r : records) {
        made.push_back(static_cast<bool>(r.manager));
    }
    // In script order: Off by configuration, On by configuration, No by the string "no", then Gone
    // and Nope without a factory, and the two publishers.
    EXPECT_EQ(made, (std::vector<bool>{false, true, false, false, false, true, true}));
    // Full managers on one service agent share it; simple ones have none.
    EXPECT_TRUE(records[5].manager->getAgent() == records[6].manager->getAgent());
    // The memory model belongs to the service agent, so managers sharing the agent share the model
    // too.
    EXPECT_EQ(records[5].model, records[6].model);
    EXPECT_NE(records[5].model, nullptr);
    EXPECT_FALSE(records[1].manager->getAgent().isAvailable());

    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "create ToySimple disabled"));
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "create Gone not existing but optional"));
    EXPECT_TRUE(logged(kDeployLog, kLevelError, "create Nope not existing"));
    // Three instances are On and the two publishers. The count per factory below lists full
    // managers, even those with none, but gives no such line for the simple one.
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "available manager implementations:5 instances:3"));
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "instance:ToyPublisher count:2"));
    EXPECT_TRUE(logged(kDeployLog, kLevelDebug, "instance:ToyDesirer count:0"));
    EXPECT_FALSE(logged(kDeployLog, kLevelDebug, "instance:ToySimple count:1"));
}

TEST_F(DeployWiring, TheDeployLogRecordDescribesEveryRecord) {
    Configuration::loadString("[manager]\nenable_Off=false\n");
    // Fails on purpose, so that one deployment yields three kinds of record: fully wired, wired
    // with a desire missing, and not created.
    EXPECT_FALSE(wire(R"({"Name": "ToyPublisher", "Export": [{"Rolename": "R", "Taste": "t"}]},
                        {"Name": "ToyDesirer", "Alias": "D", "ServiceAgent": "Desk", "StartupDelay": 30,
                         "Import": [{"Rolename": "R", "Interfaces": ["N2ze4test.*"]}]},
                        {"Name": "ToyRelay", "Alias": "Off", "Optional": true, "Import": [{"Taste": "x"}]})"));
    // The success flag is what the caller passes, not something worked out from the records: it is
    // true here although the wiring failed.
    const NDeployLog::DeployLog log = Deploy::buildDeployLog(3, true, m_Deploy->instances(), "/etc/deploy.json");
    EXPECT_EQ(log.sequence(), 3u);
    EXPECT_EQ(log.script(), "/etc/deploy.json");
    EXPECT_TRUE(log.success());
    ASSERT_EQ(log.deployable_size(), 3);

    const NDeployLog::Deployable& publisher = log.deployable(0);
    // An empty alias, a delay of 0 and a false optional are left unset, so a reader has to take
    // absence as the default.
    EXPECT_FALSE(publisher.has_alias());
    EXPECT_EQ(publisher.service_agent(), "ToyPublisher");
    EXPECT_FALSE(publisher.has_startup_delay());
    EXPECT_FALSE(publisher.has_optional());
    EXPECT_TRUE(publisher.created());
    EXPECT_TRUE(publisher.assigned());
    // Set even though the time is 0 on the standing clock: presence tells that the instance was
    // wired at all.
    EXPECT_TRUE(publisher.has_wire_time_ms());
    ASSERT_EQ(publisher.publication_size(), 1);
    EXPECT_EQ(publisher.publication(0).kind(), 1);
    // A full name is built as role::type#taste; the parts without a value are left out together
    // with their separators.
    EXPECT_EQ(publisher.publication(0).name(), "R::" + kToy + "#t");
    ASSERT_EQ(publisher.export_role_size(), 1);
    // No Interfaces in the script means the pattern that matches every type.
    EXPECT_EQ(publisher.export_role(0).pattern(), ".*");
    EXPECT_EQ(publisher.export_role(0).rolename(), "R");
    EXPECT_EQ(publisher.export_role(0).taste(), "#t");

    // The import has no taste, so the export's taste makes them differ.
    const NDeployLog::Deployable& desirer = log.deployable(1);
    EXPECT_EQ(desirer.alias(), "D");
    EXPECT_EQ(desirer.service_agent(), "Desk");
    EXPECT_EQ(desirer.startup_delay(), 30u);
    EXPECT_FALSE(desirer.assigned());
    // Both desires are listed here, and each appears again below either as assigned or as missing:
    // 2 = 1 + 1.
    ASSERT_EQ(desirer.desire_size(), 2);
    EXPECT_EQ(desirer.desire(0).kind(), 1);
    EXPECT_EQ(desirer.desire(0).name(), "R::" + kToy);
    EXPECT_TRUE(desirer.desire(0).mandatory());
    EXPECT_EQ(desirer.desire(1).kind(), 3);
    ASSERT_EQ(desirer.assignment_size(), 1);
    EXPECT_EQ(desirer.assignment(0).kind(), 3);
    // The agent desire is met although the proxy is not, so a failed desire does not end the
    // search for the others.
    EXPECT_EQ(desirer.assignment(0).name(), "ToyWorker");
    EXPECT_EQ(desirer.assignment(0).provider(), "AgentProvider");
    ASSERT_EQ(desirer.missing_size(), 1);
    EXPECT_EQ(desirer.missing(0).kind(), 1);
    // The missing entry carries the bare type name, without the role that the desire list shows.
    EXPECT_EQ(desirer.missing(0).name(), kToy);
    EXPECT_TRUE(desirer.missing(0).mandatory());
    EXPECT_FALSE(desirer.has_ambiguous());
    EXPECT_EQ(desirer.import_role(0).pattern(), "N2ze4test.*");

    // Not created: what the script said, nothing of wiring.
    const NDeployLog::Deployable& relay = log.deployable(2);
    EXPECT_EQ(relay.name(), "ToyRelay");
    EXPECT_EQ(relay.alias(), "Off");
    EXPECT_TRUE(relay.optional());
    EXPECT_FALSE(relay.has_created());
    EXPECT_FALSE(relay.has_assigned());
    EXPECT_FALSE(relay.has_wire_time_ms());
    EXPECT_EQ(relay.publication_size() + relay.desire_size() + relay.assignment_size() + relay.missing_size(), 0);
    EXPECT_EQ(relay.import_role(0).taste(), "#x");
    for (const char* unset : {"text_4", "text_5", "flag_8", "value_4"}) {
        EXPECT_EQ(log.SerializeAsString().find(unset), std::string::npos) << unset;
    }
}

TEST_F(DeployWiring, APublicationNoSearchReachedHasNoName) {
    // ToySimple desires strings only, so no search for a proxy comes past the publication. Its
    // name is filled in by such a search and stays empty here, yet the field is written.
    ASSERT_TRUE(wire(R"({"Name": "ToyPublisher"}, {"Name": "ToySimple", "Colour": "red"})"));
    const NDeployLog::DeployLog log = Deploy::buildDeployLog(1, true, m_Deploy->instances(), "");
    ASSERT_EQ(log.deployable(0).publication_size(), 1);
    EXPECT_TRUE(log.deployable(0).publication(0).has_name());
    EXPECT_EQ(log.deployable(0).publication(0).name(), "");
}

TEST_F(DeployWiring, TheRecordIsReadByProtocAndKeepsFieldsOutsideTheSchema) {
    ASSERT_TRUE(wire(R"({"Name": "ToyPublisher"}, {"Name": "ToyDesirer"})"));
    const NDeployLog::DeployLog log = Deploy::buildDeployLog(1, true, m_Deploy->instances(), "deploy.json");
    const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
    const auto decoded = protoc.decode("NDeployLog.DeployLog", "application/DeployLog.proto", log.SerializeAsString());
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
    // Compares the complete text, so an extra or a lost field fails too. The text format prints
    // set fields by field number, which puts success after the deployables. The agent desire has
    // an empty name, while its assignment names ToyWorker.
    EXPECT_EQ(decoded.out,
              "sequence: 1\n"
              "script: \"deploy.json\"\n"
              "deployable {\n"
              "  name: \"ToyPublisher\"\n"
              "  service_agent: \"ToyPublisher\"\n"
              "  created: true\n"
              "  assigned: true\n"
              "  publication {\n"
              "    kind: 1\n"
              "    name: \"N2ze4test3ToyE\"\n"
              "  }\n"
              "  wire_time_ms: 0\n"
              "}\n"
              "deployable {\n"
              "  name: \"ToyDesirer\"\n"
              "  service_agent: \"ToyDesirer\"\n"
              "  created: true\n"
              "  assigned: true\n"
              "  desire {\n"
              "    kind: 1\n"
              "    name: \"N2ze4test3ToyE\"\n"
              "    mandatory: true\n"
              "  }\n"
              "  desire {\n"
              "    kind: 3\n"
              "    name: \"\"\n"
              "    mandatory: true\n"
              "  }\n"
              "  assignment {\n"
              "    kind: 1\n"
              "    name: \"N2ze4test3ToyE\"\n"
              "    provider: \"ToyPublisher\"\n"
              "  }\n"
              "  assignment {\n"
              "    kind: 3\n"
              "    name: \"ToyWorker\"\n"
              "    provider: \"AgentProvider\"\n"
              "  }\n"
              "  wire_time_ms: 0\n"
              "}\n"
              "success: true\n");

    // Field 15 (a varint 9), unknown to the schema, survives a round trip;
    // fields 16 and 17 take two-byte tags.
    NDeployLog::Deployable deployable;
    // Fields 16 and 17 are chosen because a tag is the number times 8 plus the wire type, and from
    // 128 on a varint needs two bytes.
    deployable.set_ambiguous(2);
    deployable.set_wire_time_ms(0.5);
    // 15 * 8 + 0 = 120 = 0x78, followed by the value 9. The unknown field is put in front, so the
    // known ones start at offset 2.
    const std::string bytes = std::string("\x78\x09", 2) + deployable.SerializeAsString();
    // Field 16 as a varint: 16 * 8 + 0 = 128, written as 80 01, then the value 2.
    EXPECT_EQ(bytes.substr(2, 3), std::string("\x80\x01\x02", 3));
    // Field 17 as a 64-bit double: 17 * 8 + 1 = 137, written as 89 01.
    EXPECT_EQ(bytes.substr(5, 2), std::string("\x89\x01", 2));
    NDeployLog::Deployable parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.ambiguous(), 2u);
    // Read without the schema, which would have no name for field 15; its number and value must
    // have passed through the generated class unchanged.
    const auto raw = protoc.decodeRaw(parsed.SerializeAsString());
    EXPECT_NE(raw.out.find("15: 9"), std::string::npos) << raw.out;
}

TEST_F(DeployWiring, LogFactoriesListsEveryFactoryWithASampleOfIts) {
    // Adds SystemInformationServer and LogFactories behind the five toys, which gives the total of
    // 7 and the order of the list below.
    ze::app::deploy::ManagerFactory::registerFactories(m_Factories.saved());
    // Bringing up this one manager is enough to have the list logged; the other factories have no
    // instance in the script.
    ASSERT_TRUE(wire(R"({"Name": "LogFactories"})"));
    // A headline, then one line for each factory, numbered from 1. Desires and publications are
    // left out where there are none, as for LogFactories.
    const std::vector<std::string> expected = {
        "manager factories in current binary:7",
        "full instance[1/7] \"ToyPublisher\" \npublish(1):{1:PROXY \"" + kToy + "\"}",
        "full instance[2/7] \"ToyDesirer\" \ndesire(2):{1:PROXY \"" + kToy + "\", 2:AGENT \"ToyWorker\"}",
        "simple instance[3/7] \"ToySimple\" \ndesire(2):{1:STRING \"Alias\", 2:STRING \"Colour\"}",
        "full instance[4/7] \"ToyStubborn\" \ndesire(1):{1:STRING \"Alias\"}",
        "full instance[5/7] \"ToyRelay\" \ndesire(2):{1:PROXY \"" + kToy + "\", 2:POINTER \"" + kDeployName +
            "\"} \npublish(1):{1:PROXY \"" + kToy + "\"}",
        "full instance[6/7] \"SystemInformationServer\" \ndesire(1):{1:AGENT \"SystemInformationWorker\"} "
        "\npublish(1):{1:PROXY \"N2ze3app7manager26SystemInformationInterfaceE\"}",
        "simple instance[7/7] \"LogFactories\"",
    };
    // Compares the whole context in order, so a line too many fails as well.
    EXPECT_EQ(m_Recorder->textsOf(kDumpLog), expected);
}

TEST_F(DeployWiring, AnUnreadableScriptFailsTheStartAndDumpsTheFactoriesWithoutSimpleSamples) {
    ze::app::deploy::ManagerFactory::registerFactories(m_Factories.saved());
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    // The text is not JSON, so start() gives up at reading, before any instance exists, and logs
    // the factories instead.
    EXPECT_FALSE(deploy->start("deploy.json", "{ not json"));
    EXPECT_FALSE(deploy->isStarted());
    const std::vector<std::string> lines = m_Recorder->textsOf(kDumpLog);
    // One headline and seven factories, so lines[n] belongs to factory n.
    ASSERT_EQ(lines.size(), 8u);
    // In this list a simple factory is named without its desires, whereas full ones, such as
    // ToyPublisher below, are still described.
    EXPECT_EQ(lines[3], "simple instance[3/7] \"ToySimple\"");
    EXPECT_EQ(lines[7], "simple instance[7/7] \"LogFactories\"");
    EXPECT_EQ(lines[1], "full instance[1/7] \"ToyPublisher\" \npublish(1):{1:PROXY \"" + kToy + "\"}");
    // Describing the full factories must leave no agents behind in the deployment.
    EXPECT_EQ(deploy->agents().size(), 0u);
}
