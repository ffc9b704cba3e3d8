/*
 * Feeds deployment scripts in JSON to Deploy and checks the records, settings and log lines that
 * come of them. The fixture's read() makes a new Deploy for a script that must be accepted and
 * returns its records as text lines, while tests of refused scripts or single methods make their
 * own object. Log lines are looked up in a recorder. Placeholders in scripts refer to the global
 * configuration, which the fixture loads before a test and clears after it.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "application/Deploy.h"
#include "config/Configuration.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "ToyManagers.h"

using ze::app::deploy::Deploy;
using ze::app::deploy::DeployInfo;
using ze::app::deploy::Role;
using ze::app::deploy::RoleList;
using ze::base::config::Configuration;
using ze::base::log::kLevelDebug;
using ze::base::log::kLevelError;
using ze::base::log::kLevelWarn;

namespace {

constexpr const char* kDeployLog = "ze::app::deploy::Deploy";

// Puts a space before each role, so the text can be appended to a record's line and an empty list
// adds nothing. An imported role R with expression a.* and taste #t gives " import(R|a.*|#t)".
std::string rolesText(const char* kind, const RoleList& roles) {
    std::string text;
    for (const Role& role : roles) {
        text += std::string(" ") + kind + "(" + role.rolename + "|" + role.expression + "|" + role.taste + ")";
    }
    return text;
}

// One record as a line: what the script decides about it.
std::string describe(const DeployInfo& record) {
    // Delay, optional and disabled appear only when set, so an expected line without them also
    // asserts that the delay is 0 and that the instance is enabled and not optional.
    std::string text = record.name + " alias=" + record.alias + " agent=" + record.serviceAgent;
    if (record.startupDelay != 0) {
        text += " delay=" + std::to_string(record.startupDelay);
    }
    if (record.optional) {
        text += " optional";
    }
    if (!record.enabled) {
        text += " disabled";
    }
    return text + rolesText("import", record.imports) + rolesText("export", record.exports);
}

class DeployScript : public ze::test::RecordedLogTest {
protected:
    // The configuration is shared by the whole process, so it is emptied before loading and again
    // in TearDown(); otherwise values left by one test could decide an Enabled placeholder in
    // another.
    void SetUp() override {
        RecordedLogTest::SetUp();
        Configuration::clear();
        Configuration::loadString("[Deploy]\nOff=no\nOne=1\n");
    }
    void TearDown() override {
        Configuration::clear();
        RecordedLogTest::TearDown();
    }

    // Starts from a new object, so records and settings of an earlier script do not carry over.
    // The object stays in m_Deploy for checks after the call. A refused script fails the test
    // here, so refusals need a Deploy of their own.
    std::vector<std::string> read(const std::string& script) {
        m_Deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        EXPECT_TRUE(m_Deploy->readScript(script)) << script;
        std::vector<std::string> lines;
        for (const DeployInfo& record : m_Deploy->instances()) {
            lines.push_back(describe(record));
        }
        return lines;
    }
    bool logged(int level, const std::string& text) const { return m_Recorder->count(kDeployLog, level, text) > 0; }

    ze::test::ManualClock m_Clock;
    ze::test::ScopedFactories m_Factories;
    boost::shared_ptr<Deploy> m_Deploy;
};

}  // namespace

TEST_F(DeployScript, EachInstanceEntryBecomesItsRecords) {
    struct Case {
        const char* entry;
        std::vector<std::string> records;
    };
    // A regex has to match the whole factory name: "oyPublisher" finds nothing, though it is part
    // of ToyPublisher. An alias is a prefix for a regex, my giving myToyPublisher, but is taken as
    // it stands for Names, so both records there are called same. The 3 in Names is passed over.
    // The js delimiter is needed where the JSON has a closing parenthesis right before a quote,
    // which would end a plain raw string early.
    const Case cases[] = {
        {R"({"Name": "ToyPublisher"})", {"ToyPublisher alias=ToyPublisher agent=ToyPublisher"}},
        {R"({"Name": "ToyPublisher", "Alias": "P2", "ServiceAgent": "Shared", "StartupDelay": 300, "Optional": true})",
         {"ToyPublisher alias=P2 agent=Shared delay=300 optional"}},
        // An empty service agent is the instance's name; a text alias may be a number.
        {R"({"Name": "ToyPublisher", "Alias": 7, "ServiceAgent": ""})", {"ToyPublisher alias=7 agent=ToyPublisher"}},
        // A factory nobody registered still gives its record.
        {R"({"Name": "Nope"})", {"Nope alias=Nope agent=Nope"}},
        {R"js({"Regex": "Toy(Publisher|Desirer)", "Alias": "my", "ServiceAgent": "Pool"})js",
         {"ToyPublisher alias=myToyPublisher agent=Pool", "ToyDesirer alias=myToyDesirer agent=Pool"}},
        {R"js({"Regex": "Toy(Publisher|Desirer)"})js",
         {"ToyPublisher alias=ToyPublisher agent=ToyPublisher", "ToyDesirer alias=ToyDesirer agent=ToyDesirer"}},
        {R"({"Regex": "oyPublisher"})", {}},
        {R"({"Names": ["ToySimple", 3, "ToyDesirer"], "Alias": "same", "StartupDelay": 5})",
         {"ToySimple alias=same agent=ToySimple delay=5", "ToyDesirer alias=same agent=ToyDesirer delay=5"}},
        {R"({"Names": []})", {}},
        // Name wins over the other two.
        {R"({"Name": "ToySimple", "Regex": ".*", "Names": ["ToyDesirer"]})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Alias": "nothing to make"})", {}},
        {R"({"Name": ["ToySimple"]})", {}},
        // Optional: booleans and numbers only.
        {R"({"Name": "ToySimple", "Optional": "true"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Optional": 2})", {"ToySimple alias=ToySimple agent=ToySimple optional"}},
        // StartupDelay: unsigned numbers and booleans only, reals truncated.
        {R"({"Name": "ToySimple", "StartupDelay": -5})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "StartupDelay": "300"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "StartupDelay": 2.7})", {"ToySimple alias=ToySimple agent=ToySimple delay=2"}},
        {R"({"Name": "ToySimple", "StartupDelay": true})", {"ToySimple alias=ToySimple agent=ToySimple delay=1"}},
        // Enabled: words, numbers, placeholders "${section.key}".
        {R"({"Name": "ToySimple", "Enabled": 0})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": 2})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": false})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": true})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": "Off"})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": "YES"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": "${Deploy.Off}"})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": "${deploy.one}"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": "${Deploy.Missing}"})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": "${1}"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": "${NoDot}"})", {"ToySimple alias=ToySimple agent=ToySimple disabled"}},
        {R"({"Name": "ToySimple", "Enabled": "12 monkeys"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": "99999999999999999999"})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": null})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        {R"({"Name": "ToySimple", "Enabled": ["no"]})", {"ToySimple alias=ToySimple agent=ToySimple"}},
        // Roles: one record per expression, tastes stored with their "#".
        {R"({"Name": "ToyDesirer", "Import": [{"Rolename": "R", "Taste": "t", "Interfaces": ["a.*", 4, "b.*"]}],
             "Export": [{}, {"Taste": " x", "Interfaces": []}]})",
         {"ToyDesirer alias=ToyDesirer agent=ToyDesirer import(R|a.*|#t) import(R|b.*|#t) export(|.*|) export(|.*|# x)"}},
        {R"({"Names": ["ToySimple", "ToyDesirer"], "Import": [{"Rolename": "R"}], "Export": "not a list"})",
         {"ToySimple alias=ToySimple agent=ToySimple import(R|.*|)",
          "ToyDesirer alias=ToyDesirer agent=ToyDesirer import(R|.*|)"}},
    };
    // Some results worth tracing: "${1}" has no dot, so it stays 1 and enables, while
    // "${Deploy.Missing}" finds no key and disables. "12 monkeys" counts as a number other than
    // zero. A role without usable Interfaces gets the one expression .*, and the 4 among the
    // interfaces is skipped.
    for (const Case& c : cases) {
        EXPECT_EQ(read(std::string(R"({"Instances": [)") + c.entry + "]}"), c.records) << c.entry;
    }
}

TEST_F(DeployScript, ANameEntryKeepsItsTextMembersAsProperties) {
    // Scalars become text: 3 gives "3", true gives "true" and null an empty text, while the list
    // and the object are left out.
    read(R"({"Instances": [{"Name": "ToySimple", "Colour": "red", "Count": 3, "Flag": true, "Nothing": null,
                            "List": [1], "Object": {}}]})");
    ASSERT_EQ(m_Deploy->instances().size(), 1u);
    const std::map<std::string, std::string> expected = {
        {"Colour", "red"}, {"Count", "3"}, {"Flag", "true"}, {"Name", "ToySimple"}, {"Nothing", ""}};
    EXPECT_EQ(m_Deploy->instances()[0].properties, expected);

    read(R"({"Instances": [{"Names": ["ToySimple"], "Colour": "red"}]})");
    EXPECT_TRUE(m_Deploy->instances()[0].properties.empty());
}

TEST_F(DeployScript, SelectorsThatComeToNothingOrTooMuchAreReported) {
    // The first entry is decided by Name, so its Regex and its Names are reported as useless; the
    // third is decided by Regex, so its Names are too. That makes the two Names reports counted
    // below.
    read(R"js({"Instances": [{"Name": "Nope", "Regex": "x.*", "Names": ["a"]}, {"Names": ["ToySimple", "Gone"]},
                           {"Regex": "Toy(Simple|Relay)", "Names": []}, {"Alias": "a"}]})js");
    EXPECT_TRUE(logged(kLevelWarn, "instance(s) 'Nope' not found"));
    EXPECT_TRUE(logged(kLevelWarn, "Regex expression 'x.*' useless"));
    EXPECT_EQ(m_Recorder->count(kDeployLog, kLevelWarn, "Names expression useless"), 2);
    EXPECT_TRUE(logged(kLevelWarn, "instance(s) 'Gone' not found"));
    EXPECT_FALSE(logged(kLevelWarn, "instance(s) 'ToySimple' not found"));
    EXPECT_TRUE(logged(kLevelDebug, "Create using regex 'Toy(Simple|Relay)' to '|ToySimple|ToyRelay|'"));
    EXPECT_TRUE(logged(kLevelDebug, "Missing 'Name', 'Names' or 'Regex'"));

    read(R"({"Instances": [{"Regex": "None.*"}]})");
    // Matched names are listed between bars, so a regex without a match leaves a single bar.
    EXPECT_TRUE(logged(kLevelDebug, "Create using regex 'None.*' to '|'"));
}

TEST_F(DeployScript, SettingsAndAgentEntriesAreAppliedAsTheyAreRead) {
    // Mixes values that are taken over with two that are ignored: "8" is text and -1 is negative,
    // so StatisticCycleTime stays 0 and DrainTimeout keeps 300000.
    read(R"({"Watchdog": {"ServiceAgentTimeout": 5, "WorkerAgentTimeout": 6, "CycleTime": 7, "StatisticCycleTime": "8"},
             "FinishTimeout": 9, "DrainTimeout": -1,
             "Agents": [{"Name": "Tracking", "AgentTimeout": 100, "LogThresholdTime": 50}, {"AgentTimeout": 5},
                        {"Name": "Quiet"}],
             "Instances": []})");
    const auto& settings = m_Deploy->settings();
    EXPECT_EQ(settings.serviceAgentTimeout, 5u);
    EXPECT_EQ(settings.workerAgentTimeout, 6u);
    EXPECT_EQ(settings.cycleTime, 7u);
    EXPECT_EQ(settings.statisticCycleTime, 0u);
    EXPECT_EQ(settings.finishTimeout, 9u);
    EXPECT_EQ(settings.drainTimeout, 300000u);
    for (const char* line : {"set ServiceAgentTimeout:=5", "set WorkerAgentTimeout:=6", "set WatchdogCycleTime:=7",
                             "set FinishTimeout:=9"}) {
        EXPECT_TRUE(logged(kLevelDebug, line)) << line;
    }
    EXPECT_FALSE(logged(kLevelDebug, "set StatisticCycleTime:=8"));

    // Only an entry with settings makes its agent, with one thread.
    EXPECT_EQ(m_Deploy->agents().size(), 1u);
    // Asks for five threads under a name that already exists. The last index of 0 shows that the
    // agent made by the reading is returned with its one thread.
    auto& recorder = m_Deploy->agents().getAgent("Tracking", 0, 5).recorder();
    EXPECT_EQ(recorder.timeoutMs(), 100u);
    EXPECT_EQ(recorder.logThresholdMs(), 50u);
    EXPECT_EQ(recorder.lastIndex(), 0);

    // A watchdog that is no object is ignored.
    read(R"({"Watchdog": 5, "Instances": []})");
    EXPECT_EQ(m_Deploy->settings().cycleTime, 0u);
}

TEST_F(DeployScript, AScriptThatCannotBeReadIsRefusedWithItsReason) {
    struct Case {
        const char* script;
        const char* pattern;
    };
    // Deeper than the JSON reader's stack limit: it throws rather than fail.
    const std::string tooDeep(1001, '[');
    // The messages mark three stages: text that cannot be parsed, JSON without a list under
    // Instances, and a value of the wrong shape or a broken regex that makes the reading throw.
    // Even then readScript() answers false and lets no exception out. tooDeep has to outlive the
    // table, which holds only a pointer to its text.
    const Case cases[] = {
        {"{", "can't parse script '%s'"},
        {tooDeep.c_str(), "can't parse script '%s'"},
        {"", "can't parse script '%s'"},
        {R"({})", "missing any instance in script '%s'"},
        {R"({"Instances": {}})", "missing any instance in script '%s'"},
        {R"({"Instances": "ToySimple"})", "missing any instance in script '%s'"},
        {R"([{"Instances": []}])", "exception while parse script '%s'"},
        {R"({"Instances": [3]})", "exception while parse script '%s'"},
        {R"({"Agents": ["Tracking"], "Instances": []})", "exception while parse script '%s'"},
        {R"js({"Instances": [{"Regex": "Toy("}]})js", "exception while parse script '%s'"},
        {R"({"Instances": [{"Name": "ToySimple", "Import": [5]}]})", "exception while parse script '%s'"},
    };
    for (const Case& c : cases) {
        auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
        EXPECT_FALSE(deploy->readScript(c.script)) << c.script;
        // Fills the script into the pattern: for {} the line becomes "missing any instance in
        // script '{}'". The scripts differ from each other, so each line must be found exactly
        // once.
        std::string line = c.pattern;
        line.replace(line.find("%s"), 2, c.script);
        EXPECT_EQ(m_Recorder->count(kDeployLog, kLevelError, line), 1) << line;
    }

    // What came before the exception stays.
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    // FinishTimeout and the first instance are taken over before the 3 throws, and nothing rolls
    // them back. After a false the object is therefore not necessarily empty.
    EXPECT_FALSE(deploy->readScript(R"({"FinishTimeout": 4, "Instances": [{"Name": "ToySimple"}, 3]})"));
    EXPECT_EQ(deploy->settings().finishTimeout, 4u);
    EXPECT_EQ(deploy->instances().size(), 1u);

    // Reading is measured on the KPI context, failed or not.
    EXPECT_FALSE(m_Recorder->messagesOf("ze::app::deploy::Deploy::KPI").empty());
}

// Scripts are a few kilobytes: one above 4 MiB is refused before it is
// parsed, with a line that says why, not its text.
TEST_F(DeployScript, AScriptAbove4MiBIsRefused) {
    const size_t limit = 4u * 1024u * 1024u;
    // Builds a valid script of exactly the given size by putting x's into the Pad text, just
    // before its closing quote and brace. The frame has 28 characters, so 4194304 bytes take
    // 4194276 of them. A size below 28 would make the unsigned subtraction wrap around.
    auto script = [](size_t size) {
        const std::string frame = R"({"Instances": [], "Pad": ""})";
        std::string text = frame;
        text.insert(frame.size() - 2, size - frame.size(), 'x');
        return text;
    };
    EXPECT_TRUE(read(script(limit)).empty());

    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    EXPECT_FALSE(deploy->readScript(script(limit + 1)));  // start then answers false
    EXPECT_EQ(m_Recorder->count(kDeployLog, kLevelError,
                                "script of 4194305 bytes refused: a script may have at most 4194304 bytes"),
              1);
    // The oversized script is valid JSON apart from its size, and no parse error may be logged for
    // it.
    EXPECT_EQ(m_Recorder->countStartingWith(kDeployLog, kLevelError, "can't parse script"), 0);
}

// A name no factory has is logged with its name up to 100 times a script;
// the rest are counted in one line.
TEST_F(DeployScript, UnknownNamesAreLoggedOnlyUpToAHundred) {
    std::string names;
    for (int i = 0; i < 150; ++i) {
        names += (i == 0 ? "\"U" : ", \"U") + std::to_string(i) + "\"";
    }
    // A name without a factory still gives a record, so the 150 names and Last make 151. They are
    // also 151 unknown names: U0 to U99 are logged one by one, and the other 51, Last among them,
    // go into the summary line.
    EXPECT_EQ(read(R"({"Instances": [{"Names": [)" + names + R"(]}, {"Name": "Last"}]})").size(), 151u);
    EXPECT_EQ(m_Recorder->countStartingWith(kDeployLog, kLevelWarn, "instance(s) '"), 100);
    EXPECT_TRUE(logged(kLevelWarn, "instance(s) 'U99' not found"));
    EXPECT_FALSE(logged(kLevelWarn, "instance(s) 'U100' not found"));
    EXPECT_TRUE(logged(kLevelWarn, "instance(s) not found: 51 more names"));

    // Each reading counts afresh.
    read(R"({"Instances": [{"Name": "Again"}]})");
    EXPECT_TRUE(logged(kLevelWarn, "instance(s) 'Again' not found"));
}

// A list that is present but empty is a valid script, unlike a missing one.
TEST_F(DeployScript, AnEmptyInstanceListDeploysNothing) {
    EXPECT_TRUE(read(R"({"Instances": []})").empty());
}

TEST_F(DeployScript, ParseInstanceReadsOneElement) {
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    Json::Value element;
    element["Names"].append("ToySimple");
    element["Names"].append("ToyRelay");
    element["Optional"] = true;
    const Deploy::Instances records = deploy->parseInstance(element);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(describe(records[1]), "ToyRelay alias=ToyRelay agent=ToyRelay optional");
    // Here the exception reaches the caller. Inside readScript() the same element, a bare 3,
    // becomes a logged refusal.
    EXPECT_THROW((void)deploy->parseInstance(Json::Value(3)), std::exception);
}

TEST_F(DeployScript, PlaceholdersNameASectionAndAKey) {
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    // Takes the inside of a placeholder, without its dollar sign and braces. The first two parts
    // are section and key, and a third is ignored; a text without a dot comes back unchanged,
    // while an unknown key gives an empty text.
    EXPECT_EQ(deploy->substitute("Deploy.Off"), "no");
    EXPECT_EQ(deploy->substitute("Deploy.One.ignored"), "1");
    EXPECT_EQ(deploy->substitute("Deploy.Missing"), "");
    EXPECT_EQ(deploy->substitute("NoDot"), "NoDot");
    EXPECT_EQ(deploy->substitute(""), "");
}

TEST_F(DeployScript, QualifiedNamesFollowTheFirstRoleThatMatchesTheWholeSubject) {
    // The subject to match is the name, followed by # and the taste if there is one. In the result
    // the role's name and :: go in front, unless the role's name is empty, and the taste goes
    // behind.
    struct Case {
        const char* name;
        const char* taste;
        RoleList roles;
        const char* qualified;
    };
    // A role's taste replaces the caller's: #x turns t into #x, an empty one leaves #t, and "# x"
    // leaves no taste at all. The pattern N3foo3BarE fails against N3foo3BarE#t because the taste
    // belongs to the subject, and without a matching role the name just keeps its taste.
    const Case cases[] = {
        {"N3foo3BarE", "", {}, "N3foo3BarE"},
        {"N3foo3BarE", "t", {}, "N3foo3BarE#t"},
        {"N3foo3BarE", "", {{".*", "R", ""}}, "R::N3foo3BarE"},
        {"N3foo3BarE", "t", {{".*", "R", ""}}, "R::N3foo3BarE#t"},
        {"N3foo3BarE", "t", {{".*", "R", "#x"}}, "R::N3foo3BarE#x"},
        {"N3foo3BarE", "t", {{".*", "R", "# x"}}, "R::N3foo3BarE"},
        {"N3foo3BarE", "t", {{".*", "", "#x"}}, "N3foo3BarE#x"},
        // The whole subject must match, taste included.
        {"N3foo3BarE", "", {{"foo.*", "R", ""}}, "N3foo3BarE"},
        {"N3foo3BarE", "t", {{"N3foo3BarE", "R", ""}}, "N3foo3BarE#t"},
        {"N3foo3BarE", "t", {{"N3foo3BarE#t", "R", ""}}, "R::N3foo3BarE#t"},
        {"N3foo3BarE", "", {{"N3foo.*", "A", ""}, {".*", "B", ""}}, "A::N3foo3BarE"},
        {"N3foo3BarE", "", {{"x", "A", ""}, {".*", "B", ""}}, "B::N3foo3BarE"},
        // A class outside any namespace is matched without its length.
        {"7MyClass", "", {{"MyClass", "R", ""}}, "R::7MyClass"},
        {"class MyClass", "", {{"MyClass", "R", ""}}, "R::class MyClass"},
        // A role that does not compile never matches.
        {"N3foo3BarE", "", {{"(", "A", ""}, {".*", "B", ""}}, "B::N3foo3BarE"},
    };
    auto deploy = Deploy::create(nullptr, boost::shared_ptr<Deploy>(), m_Clock);
    for (const Case& c : cases) {
        EXPECT_EQ(deploy->qualify(c.name, c.taste, c.roles), c.qualified) << c.name << " " << c.taste;
    }
    // The broken pattern is reported once, for the one case that has it, and the search goes on to
    // the next role, which gives B.
    EXPECT_EQ(m_Recorder->count(kDeployLog, kLevelError, "exception searching 'N3foo3BarE' with regex '(' "), 1);
}
