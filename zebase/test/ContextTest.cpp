/*
 * Covers the log contexts from name to output: how a name is made from a type, how a mask and the
 * level rules become flags, how an id is hashed, and what reaches the logger and the console. A
 * context is resolved against the installed registry, which assigns its id and applies the last
 * matching rule; with the hash switch on this happens at construction, otherwise at the first
 * level test. Most checks read the records that the fixture's recorder received, and console
 * checks capture standard output. Registry, recorder, output bits and hash switch are shared
 * state, so the order of steps within a test matters.
 */
#include "log/Context.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "test/ManualClock.h"
#include "log/ContextPreparation.h"
#include "log/DltTender.pb.h"
#include "log/GlobalContextLogging.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"
#include "log/Limiter.h"
#include "os/Clock.h"
#include "strings/Hash.h"

using namespace ze::base::log;
using ze::test::RecordingLogger;

namespace demo {
// A template with a nested type, to show that nested argument lists collapse to "<>" while the
// name after them is kept.
template <typename T>
struct Box {
    struct Inner {};
};
struct Probe {};
}  // namespace demo

namespace {

// Lives in the unnamed namespace, whose prefix must disappear from the context name.
struct Hidden {};

// Name of the context under which the registry reports its own problems, such as id collisions and
// unusable rules.
constexpr const char* kExtName = "ze::base::log::GlobalContextLogging::EXT";

// The id a context gets from the hash with the default seed.
std::string expectedId(const std::string& name) {
    const uint32_t hash = ze::base::strings::hashString(name, 0x63ac6d7eu);
    std::string id;
    // The low 24 bits of the hash make four characters of six bits each, lowest first, from '0' to
    // 'o'. A hash of 65 gives "1100": 65 & 63 is 1, 65 >> 6 is 1, and the rest is 0.
    for (int k = 0; k < 4; ++k) {
        id += static_cast<char>('0' + ((hash >> (6 * k)) & 63u));
    }
    return id;
}

// The level bits and flags a context ended with, state bits aside.
uint32_t maskOf(const Context& context) { return context.getFlags() & ~kFlagResolved; }

// Every test starts with an installed registry without rules, echo on, and a
// fresh recorder as the current message logger.
class LogContext : public ze::test::RecordedLogTest {
protected:
    std::vector<std::string> textsOf(const std::string& name) const { return m_Recorder->textsOf(name); }
};

}  // namespace

// Pointers, blanks, template arguments and the unnamed namespace are dropped, so a type and a
// pointer to it share one context name. A leading "*" in a raw type name is skipped before
// demangling.
TEST(ContextNames, FromTypes) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {ContextPreparation::demangle(typeid(Context)), "ze::base::log::Context"},
        {ContextPreparation::demangle(typeid(Context*)), "ze::base::log::Context"},
        {ContextPreparation::demangle(typeid(Context**)), "ze::base::log::Context"},
        {ContextPreparation::demangle(typeid(demo::Box<demo::Box<int> >::Inner)), "demo::Box<>::Inner"},
        {ContextPreparation::demangle(typeid(Hidden)), "Hidden"},
        {ContextPreparation::demangle((std::string("*") + typeid(demo::Probe).name()).c_str()), "demo::Probe"},
        {ContextPreparation::simplify("A<B<C> >::D"), "A<>::D"},
        {ContextPreparation::simplify("(anonymous namespace)::X"), "X"},
        {ContextPreparation::simplify("f(int"), "fint"},
        {ContextPreparation::simplify("a b **"), "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ContextNames, DemanglerFailureKeepsTheRawName) {
    ::testing::internal::CaptureStderr();
    // A string that is no mangled name comes back unchanged, with a note on standard error, so a
    // context still gets a usable name.
    const std::string name = ContextPreparation::demangle("no_such_type");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(name, "no_such_type");
    EXPECT_EQ(err, "abi::__cxa_demangle: mangled name is not valid [no_such_type].\n");
}

TEST_F(LogContext, NamesWithSuffixAndPrefix) {
    ContextStandard byName("t.name", kDefaultMask, "part");
    ContextStandard byType(typeid(demo::Probe*));
    ContextStandard typeSuffix(typeid(demo::Probe), "EXT", kDefaultMask);
    ContextStandard both(typeid(demo::Probe), "pre", kDefaultMask, "post");
    ContextStandard prefixOnly(typeid(demo::Probe), "pre", kDefaultMask, nullptr);
    // With both parts null the separator after the type name remains, unlike in byType, whose
    // constructor takes no parts at all.
    ContextStandard neither(typeid(demo::Probe), nullptr, kDefaultMask, nullptr);
    EXPECT_EQ(byName.getName(), "t.name::part");
    EXPECT_EQ(byType.getName(), "demo::Probe");
    EXPECT_EQ(typeSuffix.getName(), "demo::Probe::EXT");
    EXPECT_EQ(both.getName(), "demo::Probe::pre::post");
    EXPECT_EQ(prefixOnly.getName(), "demo::Probe::pre");
    EXPECT_EQ(neither.getName(), "demo::Probe::");
}

TEST_F(LogContext, MasksAreCutTo28Bits) {
    ContextStandard all("t.mask.all", 0x3fffffffu);
    // Bits 28 and up are cut from a mask given in code. This removes 0x20000000 too, which would
    // disable the context, so it stays active.
    EXPECT_EQ(maskOf(all), 0x0fffffffu);
    EXPECT_TRUE(all.isActive());
    EXPECT_TRUE(all.isVerboseEnabled());

    all.setMask(0xf0000001u);
    // setMask can neither set state bits nor clear them: the upper bits of 0xf0000001 are dropped,
    // and the context remains resolved.
    EXPECT_EQ(all.getFlags() & 0xf0000000u, kFlagResolved);
    EXPECT_EQ(maskOf(all), 0x1u);
}

TEST_F(LogContext, DefaultMasks) {
    ContextStandard standard(typeid(demo::Probe), "defaults");
    ContextStandard quiet("t.quiet", kQuietMask);
    // 3343 is 0xd0f and 3336 is 0xd08. The two share the upper flags; the quiet mask lacks the
    // bits for debug (1), warning (2) and error (4) and keeps fatal (8).
    EXPECT_EQ(maskOf(standard), 3343u);
    EXPECT_EQ(maskOf(quiet), 3336u);
    EXPECT_TRUE(standard.isDebugEnabled());
    EXPECT_FALSE(standard.isVerboseEnabled());
    EXPECT_TRUE(standard.isConsoleEnabled());
    EXPECT_TRUE(standard.isAnnounceEnabled());
    EXPECT_TRUE(standard.isDefaultMarkEnabled());

    LogHelper::setOutput(0);  // keep the console out of it
    quiet.debug("not sent");
    quiet.error("not sent");
    quiet.warning("not sent");
    quiet.fatal("sent %d", 1);
    const auto records = m_Recorder->textRecordsOf("t.quiet");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "sent 1");
    EXPECT_EQ(records[0].level, kLevelFatal);
}

TEST_F(LogContext, IContextMapsMasksToLevels) {
    ContextStandard context("t.icontext", 0x1f);
    IContext* raw = context.getImplementation();
    struct Case {
        unsigned mask;
        int level;  // 0: nothing sent
    };
    // Each single bit has its own level. A combined mask goes out once: 3 uses level 5, that of
    // bit 1. A mask of 0 sends nothing, and neither does 32 here, since the context was built with
    // 0x1f.
    const Case cases[] = {{1, 5}, {2, 3}, {4, 2}, {8, 1}, {16, 6}, {3, 5}, {0, 0}, {32, 0}};
    for (const Case& c : cases) {
        const std::size_t before = m_Recorder->textRecordsOf("t.icontext").size();
        raw->log(c.mask, "mask %u", c.mask);
        const auto records = m_Recorder->textRecordsOf("t.icontext");
        if (c.level == 0) {
            EXPECT_EQ(records.size(), before) << c.mask;
        } else {
            ASSERT_EQ(records.size(), before + 1) << c.mask;
            EXPECT_EQ(records.back().level, c.level) << c.mask;
        }
    }
    // A rule can enable bit 0x20, which logs at DEBUG.
    m_Registry->setEnableValue("t\\.icontext", 0x20);
    // The context was resolved before the rule existed, so the rule has to be carried to it by a
    // re-application.
    m_Registry->reapplyEnableValues();
    raw->log(32, "mask 32");
    EXPECT_EQ(m_Recorder->textRecordsOf("t.icontext").back().text, "mask 32");
    EXPECT_EQ(m_Recorder->textRecordsOf("t.icontext").back().level, kLevelDebug);
}

TEST_F(LogContext, HashedIds) {
    EXPECT_EQ(LogBag::getHashSeed(), 0x63ac6d7eu);
    // The default seed is itself a hash, that of "----" with seed 0.
    EXPECT_EQ(ze::base::strings::hashString("----", 0), 0x63ac6d7eu);

    // Without the hash switch a context resolves at its first level test.
    ContextImplementation::setLogContextHash(false);
    ContextStandard late("ze::t.hashed.late");
    ContextImplementation::setLogContextHash(true);
    // Until it is resolved, the context shows the first four characters of its name as id.
    EXPECT_EQ(late.getId(), "ze::");
    EXPECT_EQ(late.getFlags() & kFlagResolved, 0u);
    // This level test is what resolves the context; the hashed id checked next does not exist
    // before it.
    EXPECT_TRUE(late.isDebugEnabled());
    EXPECT_EQ(late.getId(), expectedId("ze::t.hashed.late"));
    for (char c : late.getId()) {
        // '0' plus a six-bit value ends at 'o' (48 + 63 = 111), so these are the outer limits of
        // an id character.
        EXPECT_GE(c, '0');
        EXPECT_LE(c, 'o');
    }

    // The id goes by the base name's hash of the full name.
    ContextStandard suffixed("t.hashed", kDefaultMask, "sub");
    EXPECT_EQ(suffixed.getId(), expectedId("t.hashed::sub"));
    ContextStandard shortName("ab");
    EXPECT_EQ(shortName.getId(), expectedId("ab"));

    // A name the registry already knows keeps its id.
    m_Registry->registerContextId("t.hashed.known", "ABCD");
    ContextStandard known("t.hashed.known");
    EXPECT_EQ(known.getId(), "ABCD");
}

TEST_F(LogContext, DuplicateIdsShareTheFirstName) {
    // Two names whose hashes agree in their low 24 bits.
    std::map<std::string, std::string> byId;
    std::string first;
    std::string second;
    // Tries numbered names until two give the same id. The names differ by their number, so a
    // repeated id is a true collision; with 2^24 possible ids one is to be expected after some
    // five thousand names.
    for (int i = 0; second.empty(); ++i) {
        const std::string name = "t.dup." + std::to_string(i);
        const std::string id = expectedId(name);
        const auto it = byId.find(id);
        if (it != byId.end()) {
            first = it->second;
            second = name;
        } else {
            byId.emplace(id, name);
        }
    }
    // The order counts: the first context claims the id, and the second runs into it and causes
    // the error checked below.
    ContextStandard a(first.c_str(), kDefaultMask | kMaskVerbose);
    ContextStandard b(second.c_str(), kDefaultMask | kMaskVerbose);
    EXPECT_EQ(a.getId(), b.getId());
    const std::vector<std::string> errors = textsOf(kExtName);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Context hash already exist. Try add '" + second + "', busy by '" + first +
                             "'. Same hash value created '" + a.getId() + "'.");

    ::testing::internal::CaptureStdout();
    b.verbose("from b");
    const std::string line = ::testing::internal::GetCapturedStdout();
    // The console looks the name up by id, so text sent through b appears under the name of a.
    EXPECT_EQ(line, "----::----::" + first + "::VERBOSE \"from b\"\n");
}

TEST_F(LogContext, LastMatchingRuleWins) {
    m_Registry->setEnableValue("rA\\.a.*", 0x1);
    m_Registry->setEnableValue("rA\\.ab", 0x4);
    ContextStandard ab("rA.ab");
    ContextStandard abc("rA.abc");
    // Both rules match "rA.ab" and the later one decides. "rA.abc" is matched by the first rule
    // alone, because a pattern must cover the whole name.
    EXPECT_EQ(maskOf(ab), 0x4u);
    EXPECT_EQ(maskOf(abc), 0x1u);  // whole-name match only

    m_Registry->clearEnableValues();
    m_Registry->setEnableValue("rA\\.ab", 0x4);
    m_Registry->setEnableValue("rA\\.a.*", 0x1);
    // The same two rules in reverse order give the other result, so position decides and not how
    // specific a pattern is.
    ContextStandard ab2("rA.ab");
    EXPECT_EQ(maskOf(ab2), 0x1u);

    // Adding a pattern again changes its mask and keeps its place.
    m_Registry->setEnableValue("rA\\.ab", 0x10);
    std::vector<std::pair<std::string, unsigned> > rules;
    m_Registry->getEnableValues(rules);
    ASSERT_EQ(rules.size(), 2u);
    // The changed rule still stands first, so "rA\.a.*" would go on winning for "rA.ab".
    EXPECT_EQ(rules[0], std::make_pair(std::string("rA\\.ab"), 0x10u));
    EXPECT_EQ(rules[1], std::make_pair(std::string("rA\\.a.*"), 0x1u));
}

TEST_F(LogContext, RulesReachExistingContextsWhenReapplied) {
    ContextStandard before("rB.before");
    EXPECT_TRUE(before.isDebugEnabled());
    // Rule text is applied to existing contexts as well as stored for later ones, without a
    // separate call to reapplyEnableValues.
    EXPECT_TRUE(Context::setEnableValues("rB\\..* = 0x10\n"));
    // The rule replaced the whole word; the context resolves again at its
    // next test and keeps its id.
    const std::string id = before.getId();
    EXPECT_EQ(before.getFlags(), 0x10u);
    EXPECT_FALSE(before.isDebugEnabled());
    // The test for verbose, bit 0x10, resolves the context again, which brings back the resolved
    // flag checked next.
    EXPECT_TRUE(before.isVerboseEnabled());
    EXPECT_EQ(before.getFlags(), 0x10u | kFlagResolved);
    EXPECT_EQ(before.getId(), id);

    ContextStandard after("rB.after");
    EXPECT_EQ(maskOf(after), 0x10u);

    // An empty rule text removes every rule; contexts keep their flags.
    EXPECT_TRUE(Context::setEnableValues(""));
    std::vector<std::pair<std::string, unsigned> > rules;
    m_Registry->getEnableValues(rules);
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(maskOf(before), 0x10u);
}

// A rule's mask may carry the two state bits (a mask from outside is taken
// whole); a context reached by it must still end resolved at its next level
// test, so that later tests read its bits without the logging lock.
TEST_F(LogContext, StateBitsOfARuleMaskDoNotStickToTheContext) {
    // The expected flags show which upper bits survive. 0x40000000 and 0x80000000 are removed from
    // the rule's mask, while 0x20000000 stays and disables the context, so debug is off for
    // 0x60000001 despite its bit 1.
    struct Case {
        const char* mask;
        uint32_t flags;  // after the next level test
        bool debug;
    };
    const Case cases[] = {
        {"0x40000001", 0x1u | kFlagResolved, true},
        {"0x80000001", 0x1u | kFlagResolved, true},
        {"0xc0000001", 0x1u | kFlagResolved, true},
        {"0x60000001", 0x1u | kFlagDisabled | kFlagResolved, false},
        {"0x40000000", kFlagResolved, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "rS.c" + std::to_string(i++);
        // Drops the rule of the previous case, so that the context starts from its own mask.
        m_Registry->clearEnableValues();
        ContextStandard existing(name.c_str(), kMaskDebug);
        ASSERT_TRUE(existing.isDebugEnabled());
        // For "rS.c0" the pattern becomes "rS\.c0.*", which also matches "rS.c0.later" built
        // further down.
        ASSERT_TRUE(Context::setEnableValues("rS\\." + name.substr(3) + ".* = " + std::string(c.mask) + "\n"));
        // The level test has to come before the flag check, since it is what resolves the context
        // after the rule changed its flags.
        EXPECT_EQ(existing.isDebugEnabled(), c.debug) << c.mask;
        EXPECT_EQ(existing.getFlags(), c.flags) << c.mask;
        // Unlike existing, this context is built with the rule already in place and has to end up
        // with the same flags.
        ContextStandard later((name + ".later").c_str(), kMaskDebug);
        EXPECT_EQ(later.isDebugEnabled(), c.debug) << c.mask;
        EXPECT_EQ(later.getFlags(), c.flags) << c.mask;
    }
}

TEST_F(LogContext, RuleTextLines) {
    // Blanks around pattern and mask are ignored. Lines without "=" or without a pattern are
    // skipped, and an unreadable mask such as "zz" becomes the default 3343 instead of dropping
    // the rule.
    EXPECT_TRUE(Context::setEnableValues("rC\\.one=1\n  rC\\.two \t=\t 0x20000000 \nno mask\nrC\\.three = zz\n=\n"));
    std::vector<std::pair<std::string, unsigned> > rules;
    m_Registry->getEnableValues(rules);
    const std::vector<std::pair<std::string, unsigned> > expected = {
        {"rC\\.one", 0x1u}, {"rC\\.two", 0x20000000u}, {"rC\\.three", 3343u}};
    EXPECT_EQ(rules, expected);
    ContextStandard two("rC.two");
    // 0x20000000 disables the context altogether, so not even fatal gets through.
    EXPECT_FALSE(two.isFatalEnabled());
    EXPECT_FALSE(two.isActive());
}

TEST_F(LogContext, UnusableRulesAreSkippedAndReportedOnce) {
    m_Registry->setEnableValue("x+", 0x4);
    m_Registry->setEnableValue("(", 0x1);                      // does not compile
    m_Registry->setEnableValue(std::string(300, 'r'), 0x1);   // too long
    m_Registry->setEnableValue("(x+x+)+y", 0x1);               // too complex to match long names
    m_Registry->setEnableValue("rD\\.later", 0x8);

    // Forty times "x" with no "y" after it: "(x+x+)+y" has so many ways to split the run that the
    // matcher gives up. The failure counts as no match, and the earlier rule "x+" stays in force.
    const std::string longName(40, 'x');
    ContextStandard first(longName.c_str());
    ContextStandard second(longName.c_str());
    ContextStandard later("rD.later");
    EXPECT_EQ(maskOf(first), 0x4u);
    EXPECT_EQ(maskOf(second), 0x4u);
    EXPECT_EQ(maskOf(later), 0x8u);
    // Runs the failing rules over the contexts once more; there must still be three warnings in
    // total, one for each bad rule.
    m_Registry->reapplyEnableValues();
    EXPECT_EQ(maskOf(first), 0x4u);

    const std::vector<std::string> warnings = textsOf(kExtName);
    ASSERT_EQ(warnings.size(), 3u);
    // Checks how the text begins, because the rest is the matcher's own wording of the error.
    EXPECT_EQ(warnings[0].rfind("Level rule '(' never matches: ", 0), 0u) << warnings[0];
    // The pattern of 300 characters is quoted cut to its first 256.
    EXPECT_EQ(warnings[1], "Level rule '" + std::string(256, 'r') + "' never matches: longer than 256 characters");
    EXPECT_EQ(warnings[2].rfind("Level rule '(x+x+)+y' failed on '" + longName + "', taken as no match: ", 0), 0u)
        << warnings[2];

    std::vector<std::pair<std::string, unsigned> > rules;
    m_Registry->getEnableValues(rules);
    EXPECT_EQ(rules.size(), 5u);  // kept, shown, never matching
}

TEST_F(LogContext, ContextDefinitionsFromConfiguration) {
    ContextStandard off("rE.off");
    ContextStandard hex("rE.hex");
    EXPECT_TRUE(off.isActive());
    // Here a blank or tab separates pattern and mask. The mask is read as hexadecimal, so "10"
    // means 0x10; an unreadable one gives the default, and an entry without a blank is skipped
    // with a warning.
    LogBag::applyContextDefinitions({"rE\\.off 0x20000000", "NoBlank", "rE\\.hex\t10", "rE\\.bad zz"});
    EXPECT_FALSE(off.isDebugEnabled());
    EXPECT_FALSE(off.isFatalEnabled());
    EXPECT_FALSE(off.isActive());
    EXPECT_EQ(maskOf(hex), 0x10u);
    ContextStandard bad("rE.bad");
    EXPECT_EQ(maskOf(bad), 3343u);

    EXPECT_EQ(textsOf("ze::base::log::LogBag"), (std::vector<std::string>{"Invalid 'Context' definition: NoBlank"}));
}

// A context disabled by a rule is still listed; its destruction must unlist it,
// or the next re-application would touch freed memory.
TEST_F(LogContext, ADisabledContextLeavesTheRegistryWhenDestroyed) {
    m_Registry->setEnableValue("t\\.disabled", kFlagDisabled);
    {
        // The inner block destroys the context while the registry lives on, so the list read
        // afterwards must no longer contain it.
        ContextStandard context("t.disabled");
        EXPECT_FALSE(context.isActive());
    }
    std::vector<ContextImplementation*> instances;
    m_Registry->getInstances(instances);
    for (ContextImplementation* listed : instances) {
        EXPECT_NE(listed->getName(), "t.disabled");
    }
    // Walks the listed contexts, which would reach the destroyed one had it stayed in the list.
    m_Registry->reapplyEnableValues();
}

// Reading stops at the first character that is no hex digit, so "12zz" gives 0x12. Text that does
// not start with a digit, which includes a sign or a blank, gives the default, while "0x" alone
// counts as 0. Values beyond 32 bits end at 0xffffffff.
TEST(RuleMasks, ReadAsHexadecimal) {
    const std::pair<const char*, unsigned> cases[] = {
        {"0x10", 0x10},    {"10", 0x10},         {"0X1f", 0x1f},  {"d0f", 0xd0f},   {"12zz", 0x12},
        {"0x", 0},         {"0xg", 0},           {"zz", 3343},    {"", 3343},       {"-5", 3343},
        {"+5", 3343},      {" 5", 3343},         {"ffffffff", 0xffffffffu},           {"1ffffffff", 0xffffffffu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseRuleMask(c.first, 3343), c.second) << '"' << c.first << '"';
    }
}

TEST_F(LogContext, Dumps) {
    m_Registry->setEnableValue("rF\\.x", 0x12345);
    std::ostringstream rules;
    Context::printEnableValues(rules);
    // The dump shows the low 16 bits of a mask: 0x12345 appears as 0x2345.
    EXPECT_EQ(rules.str(), "rF\\.x = 0x2345\n");

    ContextStandard one("rF.same", 0x3fffffff);
    ContextStandard two("rF.same", 0x1);
    std::ostringstream instances;
    Context::printContextInstances(instances);
    const std::string text = instances.str();
    EXPECT_EQ(text.rfind("index\tinstances\tname\thash\tenable\tby\n", 0), 0u);
    // Two contexts of the same name share one row with the count 2 and the flags of the first,
    // 0xffff. The last column is empty because the rule for "rF.x" does not match this name. The
    // index is left out of the search, as it depends on what else is listed.
    EXPECT_NE(text.find("\t2\trF.same\t" + one.getId() + "\t0xffff\t\"\"\n"), std::string::npos) << text;

    std::ostringstream names;
    Context::printContextNames(names);
    EXPECT_EQ(names.str().rfind("index\tname\thash\n", 0), 0u);
    EXPECT_NE(names.str().find("\trF.same\t" + one.getId() + "\n"), std::string::npos);
}

// The console form, byte for byte, as standard output receives it.
TEST_F(LogContext, ConsoleLines) {
    ContextStandard all("t.console", 0x1f | kMaskConsole);
    ContextStandard typed(typeid(demo::Probe*), "console");
    // Not resolved (built with the hash switch off, sent to without a level
    // test): the registry does not know its id yet, so its own name shows.
    ContextImplementation::setLogContextHash(false);
    ContextStandard unresolved("q.unresolved");
    ContextImplementation::setLogContextHash(true);
    // Shared by the limiter cases below, so its state passes from one to the next.
    LimitSame same;
    struct Case {
        std::function<void()> log;
        std::string expected;
    };
    // The cases depend on their order: the limiter lets the first "same" through, holds back the
    // second, and reports that with "LimitSame 1/3" when "other" arrives.
    const std::vector<Case> cases = {
        {[&] { all.fatal("f %d", 1); }, "----::----::t.console::FATAL \"f 1\"\n"},
        {[&] { all.error("e %s", "x"); }, "----::----::t.console::ERROR \"e x\"\n"},
        {[&] { all.warning("w"); }, "----::----::t.console::WARN \"w\"\n"},
        {[&] { all.debug("d %u", 5u); }, "----::----::t.console::DEBUG \"d 5\"\n"},
        {[&] { all.verbose("v \"quoted\""); }, "----::----::t.console::VERBOSE \"v \"quoted\"\"\n"},
        {[&] { typed.debug("typed"); }, "----::----::demo::Probe::console::DEBUG \"typed\"\n"},
        {[&] { typed.debug(boost::format("%1%-%2%") % 1 % 2); }, "----::----::demo::Probe::console::DEBUG \"1-2\"\n"},
        {[&] {
             // A string stream is passed by pointer and its collected text is logged. The case
             // after it passes std::cerr, which has no such text, and so logs nothing.
             std::ostringstream s;
             s << "stream " << 7;
             typed.warning(&s);
         },
         "----::----::demo::Probe::console::WARN \"stream 7\"\n"},
        {[&] { typed.warning(&std::cerr); }, ""},
        {[&] { typed.verbose("off"); }, ""},
        // With a limiter its description follows, after a blank also when empty.
        {[&] { all.debugLimited(&same, "same"); }, "----::----::t.console::DEBUG \"same\" \n"},
        {[&] { all.debugLimited(&same, "same"); }, ""},
        {[&] { all.debugLimited(&same, "other"); }, "----::----::t.console::DEBUG \"other\" LimitSame 1/3\n"},
        {[&] { unresolved.logText("plain", nullptr, kLevelDebug); }, "----::----::q.unresolved::DEBUG \"plain\"\n"},
        // An empty formatted text is neither logged nor echoed.
        {[&] { all.debug("%s", ""); }, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ::testing::internal::CaptureStdout();
        cases[i].log();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), cases[i].expected) << "case " << i;
    }
    // The texts that were printed are also the ones recorded; the suppressed repeat and the empty
    // text appear in neither place.
    EXPECT_EQ(textsOf("t.console"), (std::vector<std::string>{"f 1", "e x", "w", "d 5", "v \"quoted\"", "same", "other"}));
    const auto limited = m_Recorder->textRecordsOf("t.console");
    // Entries 5 and 6 are the two limited lines. The limiter's description travels as an argument
    // of its own, not as part of the text.
    EXPECT_EQ(limited[5].argument, "");
    EXPECT_EQ(limited[6].argument, "LimitSame 1/3");

    // Without the output bit nothing is echoed, but the record still goes out.
    LogHelper::setOutput(0);
    ::testing::internal::CaptureStdout();
    all.debug("quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(textsOf("t.console").back(), "quiet");
}

TEST_F(LogContext, MessageRecordsAndTheirEcho) {
    ContextStandard context("t.message");
    NDltTender::DltTender message;
    // One field is set so that the message has a size above zero to show in the echo.
    message.set_pid(77);
    ::testing::internal::CaptureStdout();
    context.debugMessage(message);
    // The default mask lacks the verbose bit, so this call adds neither a record nor a line of
    // output.
    context.verboseMessage(message);  // not enabled
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "----:----:t.message NDltTender.DltTender size=" + std::to_string(message.ByteSizeLong()) + "\n");
    int messages = 0;
    for (const auto& r : m_Recorder->records()) {
        // The kind is checked as well as the name, because the registration of the context is
        // recorded under the same name.
        if (r.kind == RecordingLogger::Message && r.name == "t.message") {
            ++messages;
            EXPECT_EQ(r.level, kLevelDebug);
        }
    }
    EXPECT_EQ(messages, 1);
}

TEST_F(LogContext, LongTextsAreCutWithTheirLength) {
    LogHelper::setOutput(0);
    ContextStandard context("t.long");
    // Formatted text may have up to 1023 characters. One of 1024 is cut to 1023 and gets its full
    // length appended, as does the joined text of 2048.
    const std::string exact(1023, 'a');
    const std::string over(1024, 'b');
    context.debug("%s", exact.c_str());
    context.debug("%s", over.c_str());
    context.debug("%s%s", over.c_str(), over.c_str());

    // Text handed over without formatting has the much larger limit kMaxTextLength, and the same
    // note on its real length when it is cut.
    const std::string plainExact(ContextImplementation::kMaxTextLength, 'c');
    const std::string plainOver(ContextImplementation::kMaxTextLength + 5000, 'd');
    context.logText(plainExact.c_str(), nullptr, kLevelDebug);
    context.logText(plainOver.c_str(), nullptr, kLevelDebug);

    const std::vector<std::string> texts = textsOf("t.long");
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], exact);
    EXPECT_EQ(texts[1], std::string(1023, 'b') + "...size error:1024");
    EXPECT_EQ(texts[2], std::string(1023, 'b') + "...size error:2048");
    EXPECT_EQ(texts[3], plainExact);
    EXPECT_EQ(texts[4], std::string(ContextImplementation::kMaxTextLength, 'd') + "...size error:" +
                            std::to_string(plainOver.size()));
}

TEST_F(LogContext, FormatErrorsSayWhatWentWrong) {
    LogHelper::setOutput(0);
    ContextStandard context("t.format");
    // "%2%" is given no argument, so Boost.Format throws when the text is built. The context must
    // catch that and log the error text instead.
    context.debug(boost::format("%1% %2%") % 1);
    const std::vector<std::string> texts = textsOf("t.format");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("boost::format error: ", 0), 0u) << texts[0];
}

TEST_F(LogContext, Announcements) {
    // Announced at resolution: with its most detailed level, and its
    // registration with the rule that set its flags.
    m_Registry->setEnableValue("t\\.announce\\.rule", kMaskAnnounce | kMaskWarn);
    // With no level bit set there is no most detailed level to report, and the announcement goes
    // out as VERBOSE.
    ContextStandard noLevels("t.announce.none", kMaskAnnounce);
    ContextStandard byRule("t.announce.rule");
    ContextStandard silent("t.announce.silent", kMaskDebug);

    // Grouping by name keeps the order within each context, so the announcement can be checked to
    // come before the registration.
    std::map<std::string, std::vector<RecordingLogger::Record> > byName;
    for (const auto& r : m_Recorder->records()) {
        byName[r.name].push_back(r);
    }
    ASSERT_EQ(byName["t.announce.none"].size(), 2u);
    EXPECT_EQ(byName["t.announce.none"][0].kind, RecordingLogger::Application);
    EXPECT_EQ(byName["t.announce.none"][0].level, kLevelVerbose);
    EXPECT_EQ(byName["t.announce.none"][1].kind, RecordingLogger::Registration);
    EXPECT_EQ(byName["t.announce.none"][1].text, "");
    ASSERT_EQ(byName["t.announce.rule"].size(), 2u);
    EXPECT_EQ(byName["t.announce.rule"][0].level, kLevelWarn);
    // The registration carries the pattern of the rule that set the flags; without a rule this
    // text is empty, as checked above.
    EXPECT_EQ(byName["t.announce.rule"][1].text, "t\\.announce\\.rule");
    // Without 0x400 only the registration.
    ASSERT_EQ(byName["t.announce.silent"].size(), 1u);
    EXPECT_EQ(byName["t.announce.silent"][0].kind, RecordingLogger::Registration);

    // A registration the logger took is not repeated for 300 s; one it refused
    // is retried at the next record.
    LogHelper::setOutput(0);
    // The context was registered when it was built, so these two records add no registration.
    silent.debug("one");
    silent.debug("two");
    // The recorder still notes what it refuses, which is how the repeated attempts can be counted.
    m_Recorder->setAccept(false);
    ContextStandard refused("t.announce.refused", kMaskDebug);
    refused.debug("one");
    refused.debug("two");
    int silentRegistrations = 0;
    int refusedRegistrations = 0;
    for (const auto& r : m_Recorder->records()) {
        if (r.kind == RecordingLogger::Registration) {
            silentRegistrations += r.name == "t.announce.silent";
            refusedRegistrations += r.name == "t.announce.refused";
        }
    }
    EXPECT_EQ(silentRegistrations, 1);
    // One attempt at construction and one for each of the two records, none of them accepted.
    EXPECT_EQ(refusedRegistrations, 3);
}

// Records between two refreshes skip the registration; the refresh comes
// once more than 300 s of the clock passed since the last one, and at the
// first record through a registry installed meanwhile.
TEST_F(LogContext, RegistrationsAreRefreshedAfterFiveMinutesAndForANewRegistry) {
    // Time moves in this test just by advanceMs. The clock is declared before the ScopedClock that
    // installs it, so it is destroyed after that one.
    ze::test::ManualClock clock;
    const ze::base::os::ScopedClock installed(clock);
    LogHelper::setOutput(0);
    // Built after the clock is installed, so that its registration is timed by the manual clock.
    ContextStandard context("t.refresh", kMaskDebug);
    auto registrations = [&] {
        int n = 0;
        for (const auto& r : m_Recorder->records()) {
            n += r.kind == RecordingLogger::Registration && r.name == "t.refresh";
        }
        return n;
    };
    ASSERT_EQ(registrations(), 1);  // at resolution
    context.debug("soon after");
    // The records fall at 299999, 300000 and 300001 ms after the registration. The first two bring
    // no refresh, as the age must exceed 300 s; the third does, and the age counts from there
    // again.
    clock.advanceMs(300000 - 1);
    context.debug("300 s after, less a millisecond");
    clock.advanceMs(1);
    context.debug("300 s after");
    EXPECT_EQ(registrations(), 1);
    clock.advanceMs(1);
    context.debug("300 s and a millisecond after");
    EXPECT_EQ(registrations(), 2);
    context.debug("again");
    EXPECT_EQ(registrations(), 2);

    // A registry of its own knows nothing of earlier registrations.
    m_Registry = boost::make_shared<GlobalContextLogging>();
    // Contexts built from here on resolve against the new registry, while the earlier one stays
    // alive with its registration made through the old.
    Context::setContextLogging(m_Registry);
    ContextStandard other("t.refresh", kMaskDebug);  // the same name and id
    // The new context is registered on resolution although the clock has not moved, so the age of
    // the earlier registration is not carried over.
    EXPECT_EQ(registrations(), 3);
    other.debug("through the new registry");
    // That registration already covers the next record, which adds none.
    EXPECT_EQ(registrations(), 3);
    EXPECT_EQ(textsOf("t.refresh").back(), "through the new registry");
}

TEST(LogTender, CarriesProcessAndThreadAlsoAfterFork) {
    const NDltTender::DltTender tender = LogHelper::makeTender();
    EXPECT_EQ(tender.pid(), static_cast<uint32_t>(getpid()));
    // The thread id is compared after cutting it to the 32 bits that the field holds.
    EXPECT_EQ(tender.thread_id(), static_cast<uint32_t>(pthread_self()));
    EXPECT_FALSE(tender.has_chunk_count());
    EXPECT_FALSE(tender.has_compression());

    // A process id remembered from before the fork would still be the parent's in the child, so
    // the child compares the tender's id with its own.
    const pid_t child = fork();
    if (child == 0) {
        // _exit ends the child at once, without running exit handlers or flushing buffers copied
        // from the parent, and carries the result as exit code 0 or 1.
        _exit(LogHelper::makeTender().pid() == static_cast<uint32_t>(getpid()) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is tested first because the exit code has a meaning just for a child that ended
    // normally and not through a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
