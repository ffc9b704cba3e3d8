// Area scripts read into actions: the three actions with their conditions
// and parameters, names and their fallbacks, sections and actions that are
// not objects, the malformed scripts that must run nothing (and throw
// nothing), and the filter of a search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapMatch/AreaScript.h"
#include "MapMatch/MapMatch.h"
#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/RoadNetworks.h"

using namespace ze::funit::positioning;

namespace {

// Used both to name the log context and to look its entries up in the recording, so the two always
// agree.
const std::string kLog = "AreaScriptTest";

// What one section reads as, in a line: one entry per action.
std::string describe(const ScriptActions& actions) {
    // Stays empty for a section with no actions, which is what the cases expecting an empty string
    // compare against.
    std::string text;
    for (const ScriptActionPtr& action : actions) {
        // Room for the longest entry even with every number at its full width; snprintf would cut
        // a longer one short rather than write past the end.
        char entry[160];
        // The list holds its actions through a common base pointer. A pointer dynamic_cast gives
        // null on a mismatch, so the chain tries one kind after another.
        if (const auto* s = dynamic_cast<const LinkSearchParams*>(action.get())) {
            std::snprintf(entry, sizeof(entry), "Search(mode %u, tunnel %d, type %u, state %u)", s->m_MatchMode,
                          s->m_Tunnel, s->m_LinkType, s->m_LinkPosition);
        } else if (const auto* g = dynamic_cast<const GnssReduceAppraiseParams*>(action.get())) {
            // %g drops trailing zeros, so 50.5 prints as "50.5" and 300 as "300"; the expected
            // texts rely on that form.
            std::snprintf(entry, sizeof(entry), "Gps(mode %u, since %g, reduce %g)", g->m_MatchMode, g->m_SinceMode,
                          g->m_ReduceAppraise);
        } else if (const auto* d = dynamic_cast<const GnssDisableParams*>(action.get())) {
            std::snprintf(entry, sizeof(entry), "GnssDisable(mode %u, heading %g, %s)", d->m_MatchMode, d->m_Heading,
                          d->m_Disable ? "disable" : "enable");
        } else {
            // Keeps an action of a further kind, or a null one, visible in the text, so that it
            // fails the comparison instead of vanishing from it.
            std::snprintf(entry, sizeof(entry), "?");
        }
        // The first entry goes in bare and each later one gets a space in front, so the line has
        // no stray blank at either end.
        text += text.empty() ? entry : std::string(" ") + entry;
    }
    return text;
}

// Goes the whole way from text to description. A text that does not parse also ends as an empty
// string here, so this helper cannot tell a refused script from one without actions; the malformed
// cases check the parse result separately for that reason.
std::string readOnEnter(const std::string& script) {
    return describe(readSection(parseScript(script), kOnEnter));
}

TEST(AreaScript, EachActionReadsItsConditionAndParameters) {
    struct Case {
        const char* script;
        const char* actions;
    };
    // The expected texts also fix the defaults. Tunnel has three values, so that a switch left out
    // differs from one set to false: absent reads as 0, false as 1 and true as 2. A missing
    // LinkPosition reads as 1, the same as "Normal", while "Advice" reads as 4.
    const std::vector<Case> cases = {
        {R"({"OnEnter": {"GnssDisable": {"Condition": {"MatchMode": "MM_OnRoad", "Heading": 90},
                                         "Param": {"Disable": true}}}})",
         "GnssDisable(mode 3, heading 90, disable)"},
        {R"({"OnEnter": {"Search": {"Condition": {"MatchMode": "MM_CarPark"},
             "Param": {"Tunnel": false, "LinkType": "GUIDE_LANE", "LinkPosition": "Advice"}}}})",
         "Search(mode 4, tunnel 1, type 96, state 4)"},
        {R"({"OnEnter": {"Search": {"Param": {"Tunnel": true, "LinkType": "RAMP", "LinkPosition": "Normal"}}}})",
         "Search(mode 0, tunnel 2, type 1, state 1)"},
        {R"({"OnEnter": {"Gps": {"Condition": {"MatchMode": "MM_Carpark", "SinceMode": 50.5},
                                 "Param": {"Reduce-Apraise": 300}}}})",
         "Gps(mode 4, since 50.5, reduce 300)"},
        // Sections list their actions in one order, whatever the text's.
        {R"({"OnEnter": {"GnssDisable": {}, "Gps": {}, "Search": {}}})",
         "Search(mode 0, tunnel 0, type 0, state 1) Gps(mode 0, since 0, reduce 0) "
         "GnssDisable(mode 0, heading 0, enable)"},
        // Names the reader does not know: any mode, any type, the default
        // state.
        {R"({"OnEnter": {"Search": {"Condition": {"MatchMode": "MM_Nowhere"},
                                    "Param": {"LinkType": "HIGHWAY", "LinkPosition": "Other"}}}})",
         "Search(mode 0, tunnel 0, type 0, state 1)"},
        // Numbers as switches, switches as numbers, nulls as absent, and
        // keys nobody reads.
        {R"({"OnEnter": {"GnssDisable": {"Condition": {"Heading": true, "MatchMode": null},
                                         "Param": {"Disable": 1, "Colour": "red"}}}})",
         "GnssDisable(mode 0, heading 1, disable)"},
        // Comments are part of the format.
        {"// the gate\n{\"OnEnter\": {/* mute */ \"GnssDisable\": {\"Param\": {\"Disable\": true}}}}",
         "GnssDisable(mode 0, heading 0, disable)"},
        // Sections and actions that are not objects are ignored; the rest
        // stays.
        {R"({"OnEnter": {"Search": 3, "Gps": {"Param": {"Reduce-Apraise": 20}}}})", "Gps(mode 0, since 0, reduce 20)"},
        {R"({"OnEnter": [{"Search": {}}]})", ""},
        {R"({"OnArea": {"Search": {}}})", ""},
    };
    for (const Case& c : cases) {
        // The whole line is compared, so a surplus action, a missing one or a changed order fails
        // just as a wrong value does. The script is printed because the cases carry no name.
        EXPECT_EQ(readOnEnter(c.script), c.actions) << c.script;
    }
}

TEST(AreaScript, EveryModeAndLinkTypeHasItsName) {
    // The lookup is exact about case: "mm_onroad" is unknown and gives 0. The car park mode is the
    // exception with two accepted spellings, both giving 4. "MM_Invalid" gives the same 0 as an
    // unknown name, and in a condition 0 stands for any mode.
    const std::vector<std::pair<const char*, unsigned>> modes = {
        {"MM_Initializing", 1}, {"MM_OffRoad", 2}, {"MM_OnRoad", 3},   {"MM_CarPark", 4}, {"MM_Carpark", 4},
        {"MM_ParkingPlace", 5}, {"MM_Ferry", 6},   {"MM_CarTrain", 7}, {"MM_Invalid", 0}, {"mm_onroad", 0}};
    for (const auto& [name, mode] : modes) {
        EXPECT_EQ(matchModeOfName(name), mode) << name;
    }
    // 0 is the answer both for "NO_SPECIAL" and for a name that is not known, so a caller cannot
    // tell them apart. Names are not trimmed: "GUIDE_LANE" gives 96, but with a trailing blank it
    // gives 0. The numbers run from 0 to 11 and then jump to 96, so they cannot be derived from
    // the position in this list.
    const std::vector<std::pair<const char*, unsigned>> types = {{"NO_SPECIAL", 0},
                                                                 {"RAMP", 1},
                                                                 {"ROUNDABOUT", 2},
                                                                 {"PARALLEL", 3},
                                                                 {"SERVICE_ROAD", 4},
                                                                 {"MAIN_ROAD", 5},
                                                                 {"SQUARE", 6},
                                                                 {"SERVICE_ACCESS", 7},
                                                                 {"PEDESTRIAN_ZONE", 8},
                                                                 {"CONTROLLED_ACCESS", 9},
                                                                 {"ROUNDABOUT_INTERIOR", 10},
                                                                 {"SLIP_ROAD", 11},
                                                                 {"GUIDE_LANE", 96},
                                                                 {"GUIDE_LANE ", 0},
                                                                 {"", 0}};
    for (const auto& [name, type] : types) {
        EXPECT_EQ(linkTypeOfName(name), type) << name;
    }
}

TEST(AreaScript, AMalformedScriptRunsNothingAndThrowsNothing) {
    // Builds a well-formed text: one outer object, 10000 nested "Search" objects and an empty one
    // inside, with every brace closed. Nothing but the depth of 10002 objects can be the reason
    // for refusing it.
    std::string deep = "{\"OnEnter\": ";
    for (int i = 0; i < 10000; ++i) {
        deep += "{\"Search\": ";
    }
    deep += "{}";
    for (int i = 0; i < 10000; ++i) {
        deep += "}";
    }
    deep += "}";
    // The action in front is valid and would mute if it were read; the padding of 10 << 20, or
    // 10485760, characters follows it. The case therefore shows that an oversized text is refused
    // as a whole, not read up to some limit.
    const std::string huge = R"({"OnEnter": {"GnssDisable": {"Param": {"Disable": true}}}, "Padding": ")" +
                             std::string(10 << 20, 'x') + "\"}";
    struct Case {
        const char* what;
        std::string script;
        // Whether parseScript() hands back a script at all. It separates a refused text from one
        // that is read but whose action is then left out; both must end without actions.
        bool parses;
    };
    // Where the text parses, one unusable value removes its whole action. With "MatchMode": 3
    // beside a valid "Disable": true, dropping just the condition would leave mode 0 and so mute
    // in any mode. Numbers and switches may stand in for each other, as the cases further up show,
    // but text, arrays and objects may not, and negative distances are refused too.
    const std::vector<Case> cases = {
        {"not JSON", "OnEnter: mute", false},
        {"cut short", R"({"OnEnter": {"GnssDisable": {"Param": {"Disable": true})", false},
        {"top level an array", R"([{"OnEnter": {"GnssDisable": {"Param": {"Disable": true}}}}])", false},
        {"top level a string", R"("OnEnter")", false},
        {"top level a number", "42", false},
        {"top level null", "null", false},
        {"empty", "", false},
        {"nested 10000 deep", deep, false},
        {"10 MB", huge, false},
        {"a condition that is a string", R"({"OnEnter": {"Search": {"Condition": "x"}}})", true},
        {"a parameter list that is an array", R"({"OnEnter": {"GnssDisable": {"Param": [true]}}})", true},
        {"a negative distance since the mode",
         R"({"OnEnter": {"Gps": {"Condition": {"SinceMode": -5}, "Param": {"Reduce-Apraise": 300}}}})", true},
        {"a negative distance to reduce over", R"({"OnEnter": {"Gps": {"Param": {"Reduce-Apraise": -300}}}})", true},
        // The reader refuses the text itself.
        {"a distance too large for any number", R"({"OnEnter": {"Gps": {"Param": {"Reduce-Apraise": 1e999}}}})", false},
        {"a mode that is a number",
         R"({"OnEnter": {"GnssDisable": {"Condition": {"MatchMode": 3}, "Param": {"Disable": true}}}})", true},
        {"a heading that is text",
         R"({"OnEnter": {"GnssDisable": {"Condition": {"Heading": "ninety"}, "Param": {"Disable": true}}}})", true},
        {"a switch that is text", R"({"OnEnter": {"GnssDisable": {"Param": {"Disable": "yes"}}}})", true},
        {"a tunnel that is an object", R"({"OnEnter": {"Search": {"Param": {"Tunnel": {}}}}})", true},
        {"a link type that is a number", R"({"OnEnter": {"Search": {"Param": {"LinkType": 96}}}})", true},
        {"a link position that is an array", R"({"OnEnter": {"Search": {"Param": {"LinkPosition": ["Advice"]}}}})",
         true},
    };
    for (const Case& c : cases) {
        // Declared outside the assertion because the macro runs its statement in a scope of its
        // own, and the result is needed afterwards.
        ScriptPtr script;
        ASSERT_NO_THROW(script = parseScript(c.script)) << c.what;
        EXPECT_EQ(static_cast<bool>(script), c.parses) << c.what;
        // All three sections are read although the scripts name at most OnEnter. For the refused
        // texts this also shows that readSection() accepts a null script and answers with an empty
        // list.
        for (const char* section : {kOnEnter, kOnArea, kOnExit}) {
            ScriptActions actions;
            ASSERT_NO_THROW(actions = readSection(script, section)) << c.what;
            // describe() runs just for the failure message and then shows which action slipped
            // through.
            EXPECT_TRUE(actions.empty()) << c.what << ": " << describe(actions);
        }
    }
}

TEST(AreaScript, AnActionOfTheWrongKindIsLeftOutOnItsOwnAndSaidSo) {
    ze::test::LogRecording recording;
    ze::base::log::ContextStandard log(kLog.c_str());
    // The bad action and the good one share a section, so the test can tell leaving out one action
    // from giving up the section. MatchMode is a number here where a name is expected.
    const ScriptPtr script = parseScript(R"({"OnExit": {"Search": {"Condition": {"MatchMode": 3}},
                                                       "GnssDisable": {"Param": {"Disable": false}}}})");
    // The log is an optional last argument; the other tests read without one. The remaining action
    // keeps its place and its values.
    EXPECT_EQ(describe(readSection(script, kOnExit, &log)), "GnssDisable(mode 0, heading 0, enable)");
    // The message names both the action and the section, and must come exactly once, at debug
    // level.
    EXPECT_EQ(
        recording.recorder()->count(kLog, ze::base::log::kLevelDebug,
                                    "area script: action 'Search' of 'OnExit' left out: a value of the wrong kind"),
        1);
}

TEST(AreaScript, ASearchFiltersByStateLinkTypeAndTunnel) {
    // Two parallel roads that each have one special attribute: road 1 is a guide lane outside a
    // tunnel, road 2 a tunnel with the default link type. A filter on either attribute therefore
    // lets exactly one of them pass.
    ze::test::RoadNetwork network;
    ze::test::RoadAttributes guideLane;
    guideLane.linkType = MapMatch::kGuideLane;
    ze::test::RoadAttributes tunnel;
    tunnel.tunnel = true;
    network.road(1, network.node(0, 0), network.node(100, 0), guideLane);
    network.road(2, network.node(0, 20), network.node(100, 20), tunnel);
    ze::test::RoadNetworkMap map(network);
    const LinkPositionPtr onGuideLane = LinkPosition::create(1, map.link(1), 10.0);
    const LinkPositionPtr inTunnel = LinkPosition::create(2, map.link(2), 10.0);
    struct Case {
        int tunnel;
        unsigned linkType;
        unsigned linkPosition;
        LinkPositionState state;
        bool guideLanePasses;
        bool tunnelPasses;
    };
    // Link type 0 accepts any type. The third column has to fit the state: 1 lets kNormal pass and
    // stops kAdvice, while 4 lets kAdvice pass. With kGuideLane, 1 and kNormal, the guide lane
    // passes and the tunnel road fails on its type alone.
    const std::vector<Case> cases = {
        {LinkSearchParams::kAnyTunnel, 0, 1, LinkPositionState::kNormal, true, true},
        {LinkSearchParams::kAnyTunnel, 0, 1, LinkPositionState::kAdvice, false, false},
        {LinkSearchParams::kAnyTunnel, 0, 4, LinkPositionState::kAdvice, true, true},
        {LinkSearchParams::kAnyTunnel, MapMatch::kGuideLane, 1, LinkPositionState::kNormal, true, false},
        {LinkSearchParams::kTunnelOnly, 0, 1, LinkPositionState::kNormal, false, true},
        {LinkSearchParams::kNoTunnel, 0, 1, LinkPositionState::kNormal, true, false},
    };
    for (const Case& c : cases) {
        // A new filter for each case, so the fields not set below keep their defaults and nothing
        // carries over from the case before.
        LinkSearchParams filter;
        filter.m_Tunnel = c.tunnel;
        filter.m_LinkType = c.linkType;
        filter.m_LinkPosition = c.linkPosition;
        // The two positions are shared by all cases, so their state has to be set again each time
        // before the filter is asked.
        onGuideLane->setState(c.state);
        inTunnel->setState(c.state);
        EXPECT_EQ(passesFilter(filter, *onGuideLane), c.guideLanePasses) << c.tunnel << " " << c.linkType;
        EXPECT_EQ(passesFilter(filter, *inTunnel), c.tunnelPasses) << c.tunnel << " " << c.linkType;
    }
}

}  // namespace
