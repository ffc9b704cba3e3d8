/*
 * Exercises the static Configuration facade together with the Section and Value handles it hands
 * out. Each fixture test loads text, files, arguments or streams into one process-wide main
 * configuration, may add separately built external ones, and reads the result back through
 * handles. Lookups go to the main configuration first and then to the externals in the order they
 * were added. Because that state outlives a single test, the fixture clears it before and after
 * and takes the added externals out again.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationImpl.h"
#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"

using namespace ze::base::config;
using namespace ze::test;

namespace {

// Builds a standalone store; the facade knows nothing of it until it is passed to addExternal, so
// the same helper also serves tests that use no facade.
boost::shared_ptr<IConfiguration> external(const std::string& text) {
    auto configuration = createConfiguration();
    configuration->loadString(text);
    return configuration;
}

// Every test starts from an empty main configuration and no externals.
class ConfigurationFacade : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Configuration::clear();
    }
    // Undoes the setup in reverse, the directory last. Externals are taken out by pointer, which
    // is why addExternal keeps them.
    void TearDown() override {
        for (const auto& e : m_Externals) {
            Configuration::removeExternal(e);
        }
        Configuration::clear();
        TempDirTest::TearDown();
    }
    // Records the pointer so that TearDown can remove it. A test that calls
    // Configuration::addExternal directly is not recorded here and has to remove its external
    // itself.
    boost::shared_ptr<IConfiguration> addExternal(const std::string& text) {
        auto e = external(text);
        EXPECT_TRUE(Configuration::addExternal(e));
        m_Externals.push_back(e);
        return e;
    }
    std::vector<boost::shared_ptr<IConfiguration>> m_Externals;
};

TEST_F(ConfigurationFacade, NothingLoadedGivesDefaults) {
    const Section s = Configuration::getSection("Positioning");
    // The name is empty rather than "Positioning": a missing section gives an empty section, not a
    // new one bearing the requested name.
    EXPECT_EQ(s.getName(), "");
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.getString("deploy", "none"), "none");
    EXPECT_EQ(s.getInt("n", -3), -3);
    EXPECT_EQ(s.getColor("c", Color(1, 2, 3, 4)), Color(1, 2, 3, 4));
    EXPECT_TRUE(s.getValue("x").isEmpty());
    EXPECT_FALSE(Configuration::hasSection("Positioning"));
    // Before the first load not even "main" exists; a load creates it.
    EXPECT_EQ(Configuration::getSections().size(), 0U);
}

TEST_F(ConfigurationFacade, ReadsWithDefaults) {
    Configuration::loadString(
        "[Positioning]\ndeploy=/etc/deploy.json\nrate=10\nscale=0.5\non=yes\nbig=5000000000\nbg=1 2 3\n");
    const Section s = Configuration::getSection("positioning");
    // Section and key lookups ignore case, but the name comes back as it was spelled in the loaded
    // text.
    EXPECT_EQ(s.getName(), "Positioning");
    EXPECT_EQ(s.getString("Deploy", ""), "/etc/deploy.json");
    EXPECT_EQ(s.getInt("rate", 0), 10);
    EXPECT_EQ(s.getUInt("rate", 0), 10U);
    EXPECT_EQ(s.getInt64("big", 0), 5000000000LL);
    EXPECT_EQ(s.getUInt64("big", 0), 5000000000ULL);
    // 5000000000 does not fit an int and is clamped to the largest one. Wrapping modulo 2^32 would
    // have given 705032704 instead.
    EXPECT_EQ(s.getInt("big", 0), 2147483647);
    EXPECT_EQ(s.getDouble("scale", 0.0), 0.5);
    EXPECT_EQ(s.getFloat("scale", 0.0F), 0.5F);
    EXPECT_TRUE(s.getBool("on", false));
    // With three components given, the fourth becomes 255.
    EXPECT_EQ(s.getColor("bg", Color()), Color(1, 2, 3, 255));
    EXPECT_TRUE(s.hasValue("RATE"));
    EXPECT_TRUE(Configuration::hasSection("POSITIONING"));
}

TEST_F(ConfigurationFacade, MainSectionHidesAnExternalOneCompletely) {
    addExternal("[X]\nk=1\nj=2\n[Y]\nk=3\n");
    Configuration::loadString("[x]\nother=1\n");
    // The default 7 comes back although the external has k=1: sections are not merged key by key,
    // so a main section "x" hides all of the external "X".
    EXPECT_EQ(Configuration::getSection("X").getInt("k", 7), 7);
    EXPECT_EQ(Configuration::getSection("X").getInt("other", 7), 1);
    EXPECT_EQ(Configuration::getSection("y").getInt("k", 7), 3);
    EXPECT_TRUE(Configuration::hasSection("Y"));

    // An earlier external one wins over a later one.
    addExternal("[Y]\nk=4\n[Z]\nk=5\n");
    EXPECT_EQ(Configuration::getSection("Y").getInt("k", 7), 3);
    EXPECT_EQ(Configuration::getSection("Z").getInt("k", 7), 5);

    const auto merged = Configuration::getMerged();
    // The merged store holds one winner per section name, in the winner's spelling: "x" from the
    // main configuration without the external's k and j, and Y.k as 3 from the first external.
    EXPECT_EQ(storeText(*merged), "[main]\nx.other={\"1\"}\nY.k={\"3\"}\nZ.k={\"5\"}\n");
    std::vector<std::string> names;
    for (const auto& entry : Configuration::getSections()) {
        names.push_back(entry.first + "=" + entry.second.getName());
    }
    // Names are ordered without regard to case. Plain byte order would put "Y" and "Z" before
    // "main".
    EXPECT_EQ(names, (std::vector<std::string>{"main=main", "x=x", "Y=Y", "Z=Z"}));
}

TEST_F(ConfigurationFacade, AddingAndRemovingTwice) {
    const auto e = external("[E]\nk=1\n");
    {
        // The capture is limited to this block, so the counts cover the two adds alone: the second
        // add of the same pointer returns false and warns.
        LogCapture log;
        EXPECT_TRUE(Configuration::addExternal(e));
        EXPECT_FALSE(Configuration::addExternal(e));
        EXPECT_EQ(log.count("DEBUG", "add external configuration"), 1);
        EXPECT_EQ(log.count("WARN", "external configuration already added"), 1);
    }
    EXPECT_EQ(Configuration::getSection("E").getInt("k", 0), 1);
    // Taken before the removal, to show below that a handle does not depend on its configuration
    // still being registered.
    const Section held = Configuration::getSection("E");
    {
        LogCapture log;
        Configuration::removeExternal(e);
        Configuration::removeExternal(e);
        EXPECT_EQ(log.count("DEBUG", "remove external configuration"), 1);
        EXPECT_EQ(log.count("WARN", "remove external configuration failed, given ptr not exist"), 1);
    }
    EXPECT_EQ(Configuration::getSection("E").getInt("k", 0), 0);
    // A handle taken earlier stays usable.
    EXPECT_EQ(held.getInt("k", 0), 1);
    // A null pointer is refused with false.
    EXPECT_FALSE(Configuration::addExternal(boost::shared_ptr<IConfiguration>()));
}

TEST_F(ConfigurationFacade, AFailedLoadKeepsWhatWasLoaded) {
    Configuration::loadString("[s]\nk=1\n");
    LogCapture log;
    Configuration::loadFile(path("missing.ini"), false);
    EXPECT_EQ(log.count("ERROR", "Can't open configuration file '" + path("missing.ini") + "'"), 1);
    // The sum proves that the one expected error is the whole report, with no further warning
    // beside it.
    EXPECT_EQ(log.count("ERROR") + log.count("WARN"), 1);
    EXPECT_EQ(Configuration::getSection("s").getInt("k", 0), 1);
}

TEST_F(ConfigurationFacade, LoadsFilesArgumentsAndStreams) {
    writeFile(path("a.ini"), "[file]\nk=1\n");
    Configuration::loadFile(path("a.ini"), false);
    std::vector<std::string> args = {"prog", "--args.k=2"};
    // The pointers refer into the strings of args, so args must stay alive and unchanged until
    // loadArgs has returned.
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    Configuration::loadArgs(2, argv.data(), true, true);
    std::istringstream in("[stream]\nk=3\n");
    // The three loads add up: with these arguments a later source leaves the sections of the
    // earlier ones in place. "--args.k=2" ends up as key k in section "args".
    Configuration::loadStream(in, true, true);
    EXPECT_EQ(Configuration::getSection("file").getInt("k", 0), 1);
    EXPECT_EQ(Configuration::getSection("args").getInt("k", 0), 2);
    EXPECT_EQ(Configuration::getSection("stream").getInt("k", 0), 3);

    std::ostringstream out;
    Configuration::print(out, true);
    // "main" was made by loading and holds no keys, so it prints as a bare header.
    EXPECT_EQ(out.str(), "[args]\nk=2\n[file]\nk=1\n[main]\n[stream]\nk=3\n");
    Configuration::clear();
    EXPECT_TRUE(Configuration::getSection("file").isEmpty());
}

TEST_F(ConfigurationFacade, ValueIterationFollowsAppends) {
    Configuration::loadString("[s]\nk+=a\nk+=b\n");
    const Value v = Configuration::getSection("s").getValue("k");
    EXPECT_EQ(std::vector<std::string>(v.begin(), v.end()), (std::vector<std::string>{"a", "b"}));
    // Appending extends the value object that v already refers to, so v sees "c" without being
    // fetched again.
    Configuration::loadString("[s]\nk+=c\n");
    EXPECT_EQ(std::vector<std::string>(v.begin(), v.end()), (std::vector<std::string>{"a", "b", "c"}));
    // A replaced value is a new object; the handle keeps the old one.
    Configuration::loadString("[s]\nk=z\n");
    EXPECT_EQ(v.count(), 3U);

    // A default-constructed Value refers to nothing. Reads must give the caller's default, and
    // iteration, splitting and printing must cope with it as with an empty value.
    const Value none;
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.getInt(0, 4), 4);
    EXPECT_EQ(none.getColor(0, Color(1, 1, 1, 1)), Color(1, 1, 1, 1));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.count(), 0U);
    EXPECT_EQ(none.toString(), "");
    EXPECT_TRUE(none.split(",", "", 0).isEmpty());
    std::ostringstream out;
    none.print(out, "k");
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConfigurationFacade, ValueHandles) {
    Configuration::loadString("[s]\nlist=a, b ,c\nhex=0x10\n");
    const Section s = Configuration::getSection("s");
    // The blank in the second argument is trimmed from the pieces: "a, b ,c" gives "b", not " b ".
    const Value pieces = s.getValue("list").split(",", " ", 0);
    EXPECT_EQ(pieces.toString(), "{\"a\",\"b\",\"c\"}");
    EXPECT_EQ(pieces.at(1).getString(0, ""), "b");
    EXPECT_EQ(s.getValue("hex").getHex(0, 0), 16U);
    EXPECT_EQ(s.getValue("list").splitByOptions(SplitOptions(",", true), 0).count(), 3U);
}

TEST_F(ConfigurationFacade, SectionValuesInCaseInsensitiveOrder) {
    Configuration::loadString("[s]\nB=1\na=2\n");
    std::vector<std::string> keys;
    for (const auto& entry : Configuration::getSection("s").getValues()) {
        keys.push_back(entry.first + "=" + entry.second.getString(0, ""));
    }
    // In byte order "B" (66) would come before "a" (97); ignoring case puts "a" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"a=2", "B=1"}));
}

TEST(ConfigurationSection, HandlesOverAnyConfiguration) {
    auto configuration = external("[main]\nk=1\n");
    const Section main(*configuration, "MAIN");
    EXPECT_EQ(main.getInt("k", 0), 1);
    const Section missing(*configuration, "none");
    EXPECT_TRUE(missing.isEmpty());

    Section made = Section::create("new");
    made.set("k", "1", true);
    // With false as the last argument an existing value is kept, so "2" is not stored, and the
    // append then gives "1","3".
    made.set("k", "2", false);
    made.append("k", "3");
    EXPECT_EQ(made.getValue("k").toString(), "{\"1\",\"3\"}");
    EXPECT_EQ(made.getName(), "new");

    EXPECT_TRUE(Section::isIncludeKey("config"));
    EXPECT_TRUE(Section::isIncludeKey("include"));
    EXPECT_TRUE(Section::isIncludeKey("bincfg"));
    // Unlike section and key lookups, the include keys are matched with their case.
    EXPECT_FALSE(Section::isIncludeKey("Config"));
    EXPECT_TRUE(Section::isBinaryIncludeKey("bincfg"));
    EXPECT_FALSE(Section::isBinaryIncludeKey("config"));
}

// The iteration walks the snapshot its begin was taken from, whatever
// changes before the walk ends.
TEST_F(ConfigurationFacade, SectionIterationWalksOneSnapshot) {
    EXPECT_TRUE(Configuration::sectionsBegin() == Configuration::sectionsEnd());
    Configuration::loadString("[b]\nk=1\n[A]\nk=2\n");
    addExternal("[c]\nk=3\n[a]\nk=9\n");
    std::vector<std::string> names;
    // The external "[a]" is hidden by the main "[A]", so the walk shows A=2 and not 9. "main" has
    // no k and shows the default "?".
    for (auto it = Configuration::sectionsBegin(); it != Configuration::sectionsEnd(); ++it) {
        names.push_back(it->first + "=" + it->second.getString("k", "?"));
    }
    // A load always makes section "main".
    EXPECT_EQ(names, (std::vector<std::string>{"A=2", "b=1", "c=3", "main=?"}));

    auto it = Configuration::sectionsBegin();
    Configuration::clear();
    Configuration::loadString("[0]\nk=0\n");
    names.clear();
    // The end is fetched anew after the clear and the load, yet the old walk still stops after its
    // four names: the end test does not depend on which snapshot is current.
    for (; it != Configuration::sectionsEnd(); it++) {
        names.push_back((*it).first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "main"}));
    // A fresh begin takes the new state, where "0" sorts before "main".
    EXPECT_EQ(Configuration::sectionsBegin()->first, "0");
}

// Every missing name shares one empty section: what is written through one
// must not show through another.
TEST_F(ConfigurationFacade, TheEmptySectionOfMissingNamesCannotBeWritten) {
    LogCapture log;
    Section missing = Configuration::getSection("NoSuchSection");
    // Writing to the shared empty section neither throws nor stores anything; a DEBUG line with
    // the key and the refused value is the sole trace, counted below.
    missing.set("k", "x", true);
    missing.append("k", "y");
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(Configuration::getSection("OtherMissing").getString("k", "default"), "default");
    EXPECT_EQ(log.count("DEBUG", "Key 'k': not set with {\"x\"}"), 1);
    EXPECT_EQ(log.count("DEBUG", "Key 'k': not set with {\"y\"}"), 1);

    // The store's own shared empty section likewise.
    const auto store = createConfiguration();
    Section inStore(*store, "absent");
    inStore.set("k", "x", true);
    EXPECT_FALSE(store->section("elsewhere")->has("k"));
    EXPECT_FALSE(store->hasSection("absent"));
}

}  // namespace
