/*
 * Tests the ratings and choices of LanguageSelector and the search for a default script, using a
 * fake map whose content is set through edit. The fixture fills two language tables and three
 * update regions, and make builds a selector from them. Ratings are taken during initialize, so a
 * test that edits the map has to make a new selector to see the change. The codes from 900 on are
 * in no table and stand for unrated languages. The DefaultScript tests work without the fixture
 * and bring their own tables.
 */
#include "nds/LanguageSelector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/Levels.h"
#include "test/LogRecording.h"
#include "test/NdsFakes.h"

using namespace ze::funit::nds;

namespace {

// Codes of table 0.
enum : uint16_t {
    // The codes run from 1 to 11 and table 0 has an entry for each, which is where the size of 11
    // in the region test comes from. Adding a code with an entry changes that number.
    kDeuDeu = 1,
    kDeuAut,
    kEngGbr,
    kEngUsa,
    kEngAus,
    kFraFra,
    kZhoHans,
    kZhoHant,
    kJpn,
    kRus,
    // Its entry carries the language "qaa", so a reader of "kor" finds no entry of that language
    // and the script comes from usualScriptOf as Kore. That gives this entry 10 for the language
    // and 75 for the script.
    kKoreScript,
};

LanguageEntry entry(uint16_t code, const std::string& language, const std::string& country, const std::string& script,
                    uint8_t flag = 0) {
    LanguageEntry e;
    e.m_Code = code;
    e.m_Language = language;
    e.m_Country = country;
    e.m_Script = script;
    e.m_Flag = flag;
    return e;
}

UpdateRegionRecord region(uint32_t table, uint32_t flags = 0) {
    UpdateRegionRecord r;
    r.m_LanguageTable = table;
    r.m_Flags = flags;
    return r;
}

// chooseText looks at code, usage and preference bit only; the text value plays no part in the
// scores.
TextVariant text(uint16_t code, uint8_t usage, uint32_t preferenceBit, const std::string& value = "") {
    TextVariant t;
    t.m_LanguageCode = code;
    t.m_Usage = usage;
    t.m_PreferenceBit = preferenceBit;
    t.m_Text = value;
    return t;
}

class LanguageSelectorTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Map.edit([](ze::test::FakeNdsData& d) {
            LanguageTable first;
            first.m_Entries = {entry(kDeuDeu, "deu", "DEU", "Latn"),    entry(kDeuAut, "deu", "AUT", "Latn"),
                               entry(kEngGbr, "eng", "GBR", "Latn"),    entry(kEngUsa, "eng", "USA", "Latn"),
                               entry(kEngAus, "eng", "AUS", "Latn"),    entry(kFraFra, "fra", "FRA", "Latn"),
                               entry(kZhoHans, "zho", "CHN", "Hans"),   entry(kZhoHant, "zho", "TWN", "Hant"),
                               entry(kJpn, "jpn", "JPN", "Jpan"),       entry(kRus, "rus", "RUS", "Cyrl"),
                               entry(kKoreScript, "qaa", "KOR", "Kore")};
            // The same code stands for another language in the second table.
            LanguageTable second;
            second.m_Entries = {entry(kDeuDeu, "fra", "FRA", "Latn")};
            // The position in this list is the table number that region() takes.
            d.m_LanguageTables = {first, second};
            // Region 1 names the default table; regions beyond the list use it.
            d.m_UpdateRegions = {region(0), region(1, 0x10), region(0)};
        });
    }

    // The selector keeps its own ratings, so it does not follow later edits of m_Map.
    LanguageSelector make(const std::string& language, const std::string& country, const std::string& script,
                          const char* allowed = nullptr, const char* excluded = nullptr) {
        LanguageSelector selector;
        selector.initialize(*m_Overall, language, country, script, allowed, excluded);
        return selector;
    }

    // Counts only reports that hold both the asserted expression and the source path, so other
    // assertions do not disturb the number. The expression is matched as text: rewording the
    // condition in initialize means changing it here as well.
    int assertionReports() const {
        int reports = 0;
        for (const std::string& t : m_Recorder->textsOf("ze::base::log::ASSERTION")) {
            if (t.find("allowedScripts.empty() || allowedScripts.count(langScriptCode)") != std::string::npos &&
                t.find("funit/nds/user/src/LanguageSelector") != std::string::npos) {
                ++reports;
            }
        }
        return reports;
    }

    ze::test::FakeNdsMap m_Map;
    // Built from m_Map, so it must be declared after it: members are initialised in the order of
    // declaration.
    boost::shared_ptr<IOverallDatabase> m_Overall = m_Map.overall();
};

TEST_F(LanguageSelectorTest, RatesLanguageTimesScript) {
    struct Case {
        const char* what;
        const char* language;
        const char* country;
        const char* script;
        const char* allowed;
        const char* excluded;
        uint16_t code;
        uint16_t languageScore;
        uint16_t scriptScore;
    };
    // The last three rows share one setting: Hans is given but only Latn and Cyrl are allowed, so
    // the Russian entry's Cyrl becomes the language's script. kRus then gets 75, kJpn 0 for being
    // outside the allowed set, and kZhoHans 100 because the given script is compared before the
    // allowed set is consulted.
    const Case cases[] = {
        // The language's own script is the table's: deu entries write Latin.
        {"preferred language and country", "deu", "DEU", "", nullptr, nullptr, kDeuDeu, 100, 75},
        {"preferred language only", "deu", "DEU", "", nullptr, nullptr, kDeuAut, 50, 75},
        {"English of Britain", "deu", "DEU", "", nullptr, nullptr, kEngGbr, 19, 75},
        {"English of the USA", "deu", "DEU", "", nullptr, nullptr, kEngUsa, 20, 75},
        {"English elsewhere", "deu", "DEU", "", nullptr, nullptr, kEngAus, 15, 75},
        {"another language", "deu", "DEU", "", nullptr, nullptr, kFraFra, 10, 75},
        {"another script", "deu", "DEU", "", nullptr, nullptr, kZhoHans, 10, 10},
        {"the given script", "deu", "DEU", "Latn", nullptr, nullptr, kDeuAut, 50, 100},
        {"the given script, case aside", "deu", "DEU", "LATN", nullptr, nullptr, kEngGbr, 19, 100},
        {"Latin beside a script of its own", "rus", "RUS", "", nullptr, nullptr, kDeuDeu, 10, 30},
        {"two Chinese scripts", "zho", "TWN", "Hant", nullptr, nullptr, kZhoHans, 50, 80},
        {"Japanese for a Chinese reader", "zho", "TWN", "Hant", nullptr, nullptr, kJpn, 10, 60},
        {"Chinese for a Japanese reader", "jpn", "JPN", "", nullptr, nullptr, kZhoHans, 10, 50},
        {"Japanese in its own script", "jpn", "JPN", "", nullptr, nullptr, kJpn, 100, 75},
        {"Korean without a table entry", "kor", "KOR", "", nullptr, nullptr, kKoreScript, 10, 75},
        {"excluded language and country", "deu", "DEU", "", nullptr, "eng_USA", kEngUsa, 0, 75},
        {"exclusion of another country", "deu", "DEU", "", nullptr, "eng_USA", kEngGbr, 19, 75},
        {"excluded language", "deu", "DEU", "", nullptr, "eng", kEngAus, 0, 75},
        {"excluded language, country and script", "deu", "DEU", "", nullptr, " ,eng_GBR-Latn;", kEngGbr, 0, 75},
        {"exclusion of another script", "deu", "DEU", "", nullptr, "eng-Cyrl", kEngGbr, 19, 75},
        {"exclusion with more after it", "deu", "DEU", "", nullptr, "eng_GBRX", kEngGbr, 19, 75},
        {"too short to exclude", "deu", "DEU", "", nullptr, "en", kEngGbr, 19, 75},
        // A given script outside the allowed ones gives way to the language's.
        {"script outside the allowed", "rus", "RUS", "Hans", "Latn, Cyrl", nullptr, kJpn, 10, 0},
        {"the language's script when allowed", "rus", "RUS", "Hans", "Latn, Cyrl", nullptr, kRus, 100, 75},
        {"the given script even when not allowed", "rus", "RUS", "Hans", "Latn, Cyrl", nullptr, kZhoHans, 10, 100},
    };
    for (const Case& c : cases) {
        const LanguageSelector selector = make(c.language, c.country, c.script, c.allowed, c.excluded);
        const auto& ratings = selector.getRatings(0);
        const auto found = ratings.find(c.code);
        // Has to stop the test on failure, since the lines after it dereference the iterator.
        ASSERT_NE(found, ratings.end()) << c.what;
        EXPECT_EQ(found->second.m_Language, c.languageScore) << c.what;
        EXPECT_EQ(found->second.m_Script, c.scriptScore) << c.what;
        EXPECT_EQ(found->second.m_Total, c.languageScore * c.scriptScore) << c.what;
    }
}

TEST_F(LanguageSelectorTest, ScriptOutsideTheAllowedOnesIsReported) {
    // The scripts are given as "Latn Cyrl" but appear sorted in the key, because they pass through
    // a set.
    EXPECT_EQ(make("rus", "RUS", "Cyrl", "Latn Cyrl").getLanguageKey(), "rus_RUS Cyrl Latn");
    EXPECT_EQ(assertionReports(), 0);
    const LanguageSelector selector = make("rus", "RUS", "Hans", "Latn Cyrl");
    // The condition is checked once for each table with entries, two here. The test asks for at
    // least one report and leaves open how many the log records.
    EXPECT_GE(assertionReports(), 1);
    EXPECT_EQ(make("deu", "DEU", "", nullptr, nullptr).getLanguageKey(), "deu_DEU");
}

TEST_F(LanguageSelectorTest, RegionsUseTheirTableElseTheDefault) {
    const LanguageSelector selector = make("fra", "FRA", "");
    EXPECT_EQ(selector.getRatings(0).size(), 11u);
    // Code 1 is German in table 0 and French in table 1, so for a French reader the same code is
    // worth 750 in region 0 and 7500 in region 1.
    EXPECT_EQ(selector.getRatings(0).at(kDeuDeu).m_Total, 10 * 75);
    EXPECT_EQ(selector.getRatings(1).at(kDeuDeu).m_Total, 100 * 75);
    EXPECT_EQ(selector.getRatings(2).size(), 11u);
    // Comparing addresses shows that region 200, which is not in the list, gets the very ratings
    // of the default table and not merely equal ones.
    EXPECT_EQ(&selector.getRatings(200), &selector.getRatings(1));
    // A region naming a table that does not exist rates nothing.
    m_Map.edit([](ze::test::FakeNdsData& d) { d.m_UpdateRegions.push_back(region(7)); });
    // The new region has id 3, its position in the list. It is listed, so its missing table 7 is
    // not replaced by the default.
    const LanguageSelector other = make("fra", "FRA", "");
    EXPECT_TRUE(other.getRatings(3).empty());
    // Without ratings both codes score 1, and the first one wins the tie.
    EXPECT_EQ(other.chooseLanguageCode(3, {kFraFra, kDeuDeu}), 0u);
}

TEST_F(LanguageSelectorTest, TablesBeyondTheCountOrUnreadableRateNothing) {
    m_Map.edit([](ze::test::FakeNdsData& d) {
        // Drives the table count far beyond the cap, as the number of calls checked below shows.
        d.m_ExtraLanguageTables = 0xffffffffu - 2;
        d.m_UpdateRegions = {region(5)};
    });
    const LanguageSelector selector = make("deu", "DEU", "");
    EXPECT_TRUE(selector.getRatings(0).empty());
    // One read per table up to the cap: the count a map claims must not decide how long initialize
    // runs or how much it allocates.
    EXPECT_EQ(m_Map.calls("getLanguageTable"), static_cast<int>(LanguageSelector::kMaxLanguageTables));
}

TEST_F(LanguageSelectorTest, ChooseTextWeighsRatingUsageAndPreference) {
    const LanguageSelector selector = make("deu", "DEU", "");
    struct Case {
        const char* what;
        std::vector<TextVariant> texts;
        uint32_t mask;
        uint32_t filter;
        int expected;
    };
    // With mask 1 only preference bit 0 earns the factor 100. In "unknown codes" the scores are 2
    // * 100 = 200, 5 and 4. In "preference bit 32 is clear" they are 5 and 3; had bit 32 wrapped
    // round to bit 0, the second would have 300 and win. In the low-byte row 0x100 does count as
    // bit 0, giving 1 * 100 against 5. Under filter 2, British English fails with 19 while the
    // unrated code 900 passes.
    const Case cases[] = {
        {"empty", {}, 1, 0, -1},
        // 1425 * 4, 3750 * 4 * 100, 7500 * 5.
        {"preference first", {text(kEngGbr, 0, 1), text(kDeuAut, 0, 0), text(kDeuDeu, 2, 1)}, 1, 0, 1},
        {"rating without preference", {text(kEngGbr, 0, 1), text(kDeuAut, 0, 1), text(kDeuDeu, 2, 1)}, 1, 0, 2},
        // Unknown codes score 1: usage weight times preference decides.
        {"unknown codes", {text(900, 1, 0), text(901, 2, 1), text(902, 0, 5)}, 1, 0, 0},
        {"preference bit 32 is clear", {text(900, 2, 5), text(901, 3, 32)}, 1, 0, 0},
        {"preference bit by its low byte", {text(900, 2, 3), text(901, 4, 0x100)}, 1, 0, 1},
        {"ties to the earliest", {text(kDeuAut, 1, 1), text(kDeuAut, 1, 1)}, 1, 0, 0},
        {"excluded by language filter", {text(kEngGbr, 2, 0), text(900, 0, 0)}, 1, 2, 1},
        {"language filter keeps 50", {text(kDeuAut, 2, 1), text(900, 2, 0)}, 1, 2, 0},
        {"script filter", {text(kZhoHans, 2, 0), text(kFraFra, 0, 1)}, 1, 1, 1},
        {"every text filtered", {text(kZhoHans, 2, 0)}, 1, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selector.chooseText(0, c.texts, c.mask, c.filter), c.expected) << c.what;
    }
    // An excluded language scores 0, which is no choice.
    const LanguageSelector excluding = make("deu", "DEU", "", nullptr, "deu eng");
    // Both languages are excluded, so preference and usage multiply a 0, and 0 does not exceed the
    // starting score.
    EXPECT_EQ(excluding.chooseText(0, {text(kDeuDeu, 2, 0), text(kEngGbr, 2, 0)}, 1, 0), -1);
}

TEST_F(LanguageSelectorTest, AcceptableTextsAreRatedAndPassTheFilters) {
    const LanguageSelector selector = make("deu", "DEU", "");
    const std::vector<TextVariant> texts = {text(kDeuDeu, 0, 0), text(900, 0, 0), text(kEngGbr, 0, 0),
                                            text(kZhoHans, 0, 0)};
    // Starts with a 7 to show that results are appended and the earlier content is kept.
    std::vector<uint32_t> indices = {7};
    EXPECT_TRUE(selector.findAcceptableTexts(0, texts, indices, 0, 0));
    EXPECT_EQ(indices, (std::vector<uint32_t>{7, 0, 2, 3}));
    indices.clear();
    // With both filters only kDeuDeu remains: English has a language score of 19, and the Hans
    // entry has 10 for language and script alike.
    EXPECT_TRUE(selector.findAcceptableTexts(0, texts, indices, 0, 3));
    EXPECT_EQ(indices, (std::vector<uint32_t>{0}));
    indices.clear();
    // chooseText would accept this unrated code; here a rating is required.
    EXPECT_FALSE(selector.findAcceptableTexts(0, {text(900, 0, 0)}, indices, 0, 0));
}

TEST_F(LanguageSelectorTest, ChooseCodesAndEntries) {
    const LanguageSelector selector = make("deu", "DEU", "", nullptr, "fra");
    EXPECT_EQ(selector.chooseLanguageCode(0, {}), 0u);
    // The totals are 1425, 3750 and 7500.
    EXPECT_EQ(selector.chooseLanguageCode(0, {kEngGbr, kDeuAut, kDeuDeu}), 2u);
    // Unknown scores 1, above an excluded language.
    EXPECT_EQ(selector.chooseLanguageCode(0, {kFraFra, 900}), 1u);
    EXPECT_EQ(selector.chooseLanguageCode(0, {900, 901}), 0u);

    EXPECT_EQ(selector.chooseEntry(0, {}), 0u);
    // Usage only breaks ties of the rating: 256 * total dominates.
    EXPECT_EQ(selector.chooseEntry(0, {{kDeuAut, 2}, {kDeuDeu, 9}}), 1u);
    // The ratings are equal, so usage decides: weight 2 for the first entry, 5 for the other two,
    // of which the earlier is taken.
    EXPECT_EQ(selector.chooseEntry(0, {{kDeuAut, 1}, {kDeuAut, 2}, {kDeuAut, 2}}), 1u);
    // The excluded entry gets 0 * 256 + 5 = 5, the unrated one 1 * 256 + 1 = 257.
    EXPECT_EQ(selector.chooseEntry(0, {{kFraFra, 2}, {900, 7}}), 1u);
}

TEST(DefaultScript, OfATable) {
    LanguageTable table;
    // The Chinese entries are listed with the best one last: for China they rate 21, 22 and 23, so
    // Hans has to win by rating and not by position. For Taiwan all three rate 20 and the first
    // stays.
    table.m_Entries = {entry(1, "zho", "CHN", "Hant"), entry(2, "zho", "CHN", "Hani"), entry(3, "zho", "CHN", "Hans"),
                       entry(4, "srp", "SRB", "Latn", 1), entry(5, "srp", "SRB", "Cyrl"), entry(6, "srp", "BIH", "Latn")};
    struct Case {
        const char* language;
        const char* country;
        const char* script;
    };
    // For "srp" in SRB the ratings are 11, 21 and 20, in BIH 10, 20 and 21. The rows from "chi" on
    // find no entry of their language, so they check usualScriptOf; "chi" does not match the "zho"
    // entries.
    const Case cases[] = {
        {"zho", "CHN", "Hans"},  // +2 for the simplified script in China
        {"zho", "TWN", "Hant"},  // otherwise the first of equal rating
        {"srp", "SRB", "Cyrl"},  // a flag costs 10, another country 1
        {"srp", "BIH", "Latn"},
        {"chi", "CHN", "Hans"},
        {"jpn", "JPN", "Jpan"},
        {"kor", "KOR", "Kore"},
        {"ukr", "UKR", "Cyrl"},
        {"bel", "BLR", "Cyrl"},
        {"grk", "GRC", "Grek"},
        {"ara", "SAU", "Arab"},
        {"nld", "NLD", "Latn"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultScriptOfTable(table, c.language, c.country), c.script) << c.language << "_" << c.country;
    }
}

TEST(DefaultScript, FromTheMarkedTablesAndTheLast) {
    ze::test::FakeNdsMap map;
    // Opened once and kept across the edits; the changing results below rely on it seeing the
    // map's current content.
    const auto overall = map.overall();
    EXPECT_EQ(defaultScriptOf(*overall, "deu", "DEU"), "");
    LanguageTable unmarked;
    // Latf differs both from the last table's Latn and from the usual script for "deu", so the
    // result tells which table answered.
    unmarked.m_Entries = {entry(1, "deu", "DEU", "Latf")};
    LanguageTable markedEmpty;
    markedEmpty.m_Flags = 1;
    LanguageTable last;
    last.m_Entries = {entry(1, "deu", "DEU", "Latn")};
    map.edit([&](ze::test::FakeNdsData& d) { d.m_LanguageTables = {unmarked, markedEmpty, last}; });
    // The first table is unmarked and skipped, the second is marked but empty, and the third is
    // considered only because it is the last.
    EXPECT_EQ(defaultScriptOf(*overall, "deu", "DEU"), "Latn");
    unmarked.m_Flags = 1;
    // The list holds copies, so setting the flag on the local table takes effect only once the
    // tables are assigned again.
    map.edit([&](ze::test::FakeNdsData& d) { d.m_LanguageTables = {unmarked, markedEmpty, last}; });
    // Now the first table is marked and has entries, so the search ends there and the last table
    // is not reached.
    EXPECT_EQ(defaultScriptOf(*overall, "deu", "DEU"), "Latf");
}

}  // namespace
