/*
 * Pins down how the in-memory store of sections and keys looks up, replaces, appends, prints, logs
 * and merges. Tests either fill a configuration through loadString or build a lone section, then
 * compare storeText, printed text or single values. Replacing a key puts a new value in its place
 * while appending changes the existing one, so two tests fetch a value first and look at it again
 * after the change. Log checks need a LogCapture alive before the call they count.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test/ConfigTestSupport.h"
#include "config/ConfigurationImpl.h"

using namespace ze::base::config;
using ze::test::LogCapture;
using ze::test::storeText;

namespace {

TEST(ConfigStore, KeysAndSectionsIgnoreCaseAndKeepTheirWriting) {
    auto config = createConfiguration();
    // [DLT] reopens the section made by [Dlt], so one section holds both keys under the first
    // spelling. The text does not mention main, yet the walk below finds it, empty.
    config->loadString("[Dlt]\nkey=1\n[DLT]\nOther=2\n[b]\n[A]\n");
    EXPECT_TRUE(config->hasSection("dlt"));
    const auto& section = config->section("dLT");
    EXPECT_EQ(section->getName(), "Dlt");
    EXPECT_EQ(section->get("KEY")->getInt(0, 0), 1);
    // Ignoring case, k sorts before O; plain byte order would put Other first.
    EXPECT_EQ(section->entryAt(0).first, "key");
    // Walks run in case-insensitive order, not in load order.
    EXPECT_EQ(storeText(*config), "[A]\n[b]\nDlt.key={\"1\"}\nDlt.Other={\"2\"}\n[main]\n");
}

TEST(ConfigStore, SetWithAndWithoutOverwrite) {
    const auto section = createSection("s");
    section->set("key", "old", true);
    const auto oldValue = section->get("key");
    {
        LogCapture log;
        section->set("Key", "new", false);
        EXPECT_EQ(log.count("DEBUG", "Key 'Key': not set with {\"new\"}"), 1);
    }
    EXPECT_EQ(section->get("key")->getFirst(), "old");
    {
        LogCapture log;
        section->set("KEY", "new", true);
        EXPECT_EQ(log.count("DEBUG", "Key 'KEY': overwrite {\"old\"} with {\"new\"}"), 1);
    }
    // Overwriting takes over the new spelling of the key too, unlike append, which keeps the first
    // one.
    EXPECT_EQ(section->entryAt(0).first, "KEY");
    EXPECT_EQ(section->get("key")->getFirst(), "new");
    // Holders of the replaced value keep what they had.
    EXPECT_EQ(oldValue->getFirst(), "old");
    EXPECT_EQ(section->count(), 1U);
}

TEST(ConfigStore, AppendGrowsTheValueItsHoldersSee) {
    const auto section = createSection("s");
    section->set("a", "1", true);
    const auto value = section->get("a");
    section->append("A", "2");
    section->append("a", "3");
    EXPECT_EQ(section->entryAt(0).first, "a");
    EXPECT_EQ(value->count(), 3U);
    EXPECT_EQ(value->getInt(1, 0), 2);
    EXPECT_EQ(value->toString(), "{\"1\",\"2\",\"3\"}");
    std::ostringstream out;
    value->print(out, "a");
    EXPECT_EQ(out.str(), "a=1\na+=2\na+=3\n");
    section->append("fresh", "x");
    EXPECT_EQ(section->get("fresh")->toString(), "{\"x\"}");
}

TEST(ConfigStore, MissingThingsAndIndexesOutOfRange) {
    auto config = createConfiguration();
    config->loadString("[s]\nk=v\n");
    const auto& missing = config->section("nothing");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isEmpty());
    EXPECT_EQ(missing->getName(), "");
    EXPECT_FALSE(config->hasSection("nothing"));
    // Different unknown names give the same empty section object, and looking one up adds nothing
    // to the store.
    EXPECT_EQ(config->section("other").get(), missing.get());

    auto& impl = static_cast<ConfigurationImpl&>(*config);
    EXPECT_EQ(impl.getSection("nothing"), missing.get());
    EXPECT_EQ(impl.getSection("S")->getName(), "s");

    const auto& section = config->section("s");
    ASSERT_TRUE(section->get("none"));
    EXPECT_TRUE(section->get("none")->isEmpty());
    EXPECT_FALSE(section->has("none"));
    for (const int index : {-1, 1}) {
        const auto entry = section->entryAt(index);
        EXPECT_EQ(entry.first, "");
        EXPECT_FALSE(entry.second);
    }
    // The count itself is the first index past the end; the cast keeps both list elements int.
    for (const int index : {-1, static_cast<int>(config->sectionCount())}) {
        const auto entry = config->sectionAt(index);
        EXPECT_EQ(entry.first, "");
        EXPECT_FALSE(entry.second);
    }
}

TEST(ConfigStore, PrintWritesTheAssignmentSyntax) {
    auto config = createConfiguration();
    // [Main] reopens main, and += on the absent include key makes a one-element value, which is
    // why it prints with a plain =.
    config->loadString(
        "[main]\nconfig=/nonexistent/x.ini\nname=a\n[Main]\ninclude+=/nonexistent/y.ini\n"
        "[DLT]\nContext=a 0x1\nContext+=b 0x2\n");
    std::ostringstream all;
    config->print(all, false);
    EXPECT_EQ(all.str(),
              "[DLT]\nContext=a 0x1\nContext+=b 0x2\n"
              "[main]\nconfig=/nonexistent/x.ini\ninclude=/nonexistent/y.ini\nname=a\n");
    std::ostringstream skipped;
    config->print(skipped, true);
    EXPECT_EQ(skipped.str(), "[DLT]\nContext=a 0x1\nContext+=b 0x2\n[main]\nname=a\n");

    // Only the section named exactly main leaves its include keys out.
    const auto section = createSection("Main");
    section->set("config", "x", true);
    std::ostringstream other;
    section->print(other, true);
    EXPECT_EQ(other.str(), "[Main]\nconfig=x\n");
}

TEST(ConfigStore, PrintedTextLoadsIntoTheSameStore) {
    auto config = createConfiguration();
    config->loadString(
        "top=1\n[Paths]\nroot = /opt/x\nlist += a\nlist += b, c\nlist += \n[ spaced ]\nk=v = w\n"
        "[]\nempty=\n[Colors]\nbg=10 20 30\n");
    std::ostringstream printed;
    config->print(printed, false);
    auto reloaded = createConfiguration();
    reloaded->loadString(printed.str());
    // Comparing two stores would miss a loss that both loads share, so the next check fixes one
    // value: the comma stays inside its element and the empty last element survives.
    EXPECT_EQ(storeText(*reloaded), storeText(*config));
    EXPECT_EQ(config->section("paths")->get("list")->toString(), "{\"a\",\"b, c\",\"\"}");
}

TEST(ConfigStore, DumpLogsEverySection) {
    auto config = createConfiguration();
    config->loadString("[s]\na=1\nb+=2\nb+=3\n");
    // Created after the load, so records from loading stay out of the counts.
    LogCapture log;
    config->dump(true);
    EXPECT_EQ(log.count("DEBUG", "Configuration contains 2 sections"), 1);
    EXPECT_EQ(log.count("DEBUG", "Section s contains 2 values"), 1);
    EXPECT_EQ(log.count("DEBUG", "s.b = {\"2\",\"3\"}"), 1);
    EXPECT_EQ(log.count("DEBUG", "Section main contains 0 values"), 1);
}

TEST(ConfigStore, MergeSharesMissingSectionsOnly) {
    auto target = createConfiguration();
    target->loadString("[X]\na=1\n");
    auto source = createConfiguration();
    source->loadString("[x]\nk=1\n[Y]\nk=2\n");
    // Matching is by section, ignoring case: x finds X, so even its absent key k is not taken
    // over. Y is absent and becomes the same object in both configurations, so a later change
    // through one shows in the other.
    static_cast<ConfigurationImpl&>(*target).merge(*source);
    EXPECT_FALSE(target->section("X")->has("k"));
    EXPECT_EQ(target->section("Y").get(), source->section("Y").get());
}

}  // namespace
