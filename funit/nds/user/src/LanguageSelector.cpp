/*
 * Rates the entries of a map's language tables against a wanted language, country and script, and
 * picks codes or texts by those ratings. initialize reads the tables once and keeps one set of
 * ratings per table, keyed by language code, along with the table each update region uses. The
 * choosers then go from region to table to code, so they find no ratings until initialize has run.
 * A code without a rating counts as a total of 1, which puts it above an excluded language, whose
 * total is 0. The two default-script functions need no selector and can be called on their own.
 */
#include "nds/LanguageSelector.h"

#include <algorithm>
#include <set>

#include "log/LogAssertions.h"

namespace ze::funit::nds {
namespace {

// Plain ASCII ranges, so the locale has no say and bytes of multi-byte characters act as
// separators in the parsers below.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isChineseScript(const std::string& script) {
    return equalsIgnoringCase(script, "Hans") || equalsIgnoringCase(script, "Hant") ||
           equalsIgnoringCase(script, "Hani");
}

// Maximal runs of letters and digits.
std::set<std::string> scriptsOf(const char* text) {
    std::set<std::string> scripts;
    if (text == nullptr) {
        return scripts;
    }
    std::string run;
    for (const char* c = text;; ++c) {
        // The terminating zero takes the same path as a separator, so a run at the very end of the
        // text is stored before the return.
        if (*c != '\0' && isAsciiAlnum(*c)) {
            run += *c;
            continue;
        }
        if (!run.empty()) {
            // The set drops repeats and sorts: "Latn Cyrl" comes out as Cyrl, Latn, and the
            // language key lists the scripts in that order.
            scripts.insert(run);
            run.clear();
        }
        if (*c == '\0') {
            return scripts;
        }
    }
}

// Runs of letters, digits, '_' and '-' that begin with a letter or digit,
// three characters or more.
std::vector<std::string> exclusionsOf(const char* text) {
    std::vector<std::string> exclusions;
    if (text == nullptr) {
        return exclusions;
    }
    const char* c = text;
    while (*c != '\0') {
        if (!isAsciiAlnum(*c)) {
            ++c;
            continue;
        }
        std::string run;
        while (*c != '\0' && (isAsciiAlnum(*c) || *c == '_' || *c == '-')) {
            run += *c++;
        }
        // Three characters are the length of a bare language code; "en" could match no entry and
        // is dropped.
        if (run.size() >= 3) {
            exclusions.push_back(run);
        }
    }
    return exclusions;
}

// "lng", "lng_CTR", "lng-Scrp" or "lng_CTR-Scrp", nothing after.
bool excludes(const std::string& exclusion, const LanguageEntry& entry) {
    if (exclusion.size() < 3 || exclusion.compare(0, 3, entry.m_Language) != 0) {
        return false;
    }
    size_t pos = 3;
    if (pos < exclusion.size() && exclusion[pos] == '_') {
        if (exclusion.compare(pos + 1, 3, entry.m_Country) != 0) {
            return false;
        }
        // Steps over "_CTR". For "eng_GBRX" pos becomes 7 while the size is 8, and since 'X' is
        // not '-', the final comparison fails and nothing is excluded.
        pos = std::min(exclusion.size(), pos + 4);
    }
    if (pos < exclusion.size() && exclusion[pos] == '-') {
        return exclusion.compare(pos + 1, std::string::npos, entry.m_Script) == 0;
    }
    return pos == exclusion.size();
}

// The wanted language gives 100 with its country and 50 without; English is the next best choice,
// other languages get 10. An exclusion overrides all of this, even for the wanted language, and
// its 0 makes the product with the script score 0 too.
uint16_t languageScore(const LanguageEntry& entry, const std::string& language, const std::string& country,
                       const std::vector<std::string>& exclusions) {
    uint16_t score = 10;
    if (entry.m_Language == language) {
        score = entry.m_Country == country ? 100 : 50;
    } else if (entry.m_Language == "eng") {
        score = entry.m_Country == "USA" ? 20 : entry.m_Country == "GBR" ? 19 : 15;
    }
    for (const std::string& exclusion : exclusions) {
        if (excludes(exclusion, entry)) {
            return 0;
        }
    }
    return score;
}

// The order of the tests decides. The preferred script and its Chinese relatives are settled
// before the allowed set is looked at, so they keep 100 or 80 even when not allowed. Scripts that
// fail the allowed set get 0, and the remaining ones are graded by how close they are to
// languageScript.
uint16_t scriptScore(const std::string& script, const std::string& preferred, const std::string& languageScript,
                     const std::set<std::string>& allowed) {
    if (equalsIgnoringCase(script, preferred)) {
        return 100;
    }
    if (isChineseScript(script) && isChineseScript(preferred)) {
        return 80;
    }
    if (!allowed.empty() && allowed.count(script) == 0) {
        return 0;
    }
    if (equalsIgnoringCase(script, languageScript)) {
        return 75;
    }
    if (equalsIgnoringCase(script, "Latn")) {
        return 30;
    }
    if (equalsIgnoringCase(script, "Jpan") && isChineseScript(languageScript)) {
        return 60;
    }
    if (isChineseScript(script) && equalsIgnoringCase(languageScript, "Jpan")) {
        return 50;
    }
    return 10;
}

std::string usualScriptOf(const std::string& language) {
    if (language == "zho" || language == "chi") {
        return "Hans";
    }
    if (language == "jpn") {
        return "Jpan";
    }
    if (language == "kor") {
        return "Kore";
    }
    if (language == "rus" || language == "ukr" || language == "bul" || language == "bel") {
        return "Cyrl";
    }
    if (language == "grk") {
        return "Grek";
    }
    if (language == "ara") {
        return "Arab";
    }
    return "Latn";
}

}  // namespace

// The weight is at least 1, so multiplying by it in chooseText cannot wipe out a rating.
uint32_t usageWeight(uint8_t usage) {
    switch (usage) {
        case 0:
            return 4;
        case 1:
            return 2;
        case 2:
            return 5;
        case 3:
            return 3;
        default:
            return 1;
    }
}

std::string defaultScriptOfTable(const LanguageTable& table, const std::string& languageCode,
                                 const std::string& countryCode) {
    const bool simplifiedFirst = languageCode == "zho" && countryCode == "CHN";
    const LanguageEntry* best = nullptr;
    int bestRating = 0;
    for (const LanguageEntry& entry : table.m_Entries) {
        if (entry.m_Language != languageCode) {
            continue;
        }
        // An unset flag is worth more than country and script together: a flagged Hans entry for
        // China reaches 11 + 2 = 13, an unflagged Hant entry 21.
        int rating = 11 + (entry.m_Flag == 0 ? 10 : 0) - (entry.m_Country != countryCode ? 1 : 0);
        if (simplifiedFirst) {
            rating += equalsIgnoringCase(entry.m_Script, "Hans") ? 2 : equalsIgnoringCase(entry.m_Script, "Hani") ? 1 : 0;
        }
        // Strictly greater, so among equal ratings the earliest entry of the table stays.
        if (best == nullptr || rating > bestRating) {
            best = &entry;
            bestRating = rating;
        }
    }
    return best != nullptr ? best->m_Script : usualScriptOf(languageCode);
}

std::string defaultScriptOf(IOverallDatabase& overall, const std::string& languageCode,
                            const std::string& countryCode) {
    const uint32_t count = std::min(overall.getLanguageTableCount(), LanguageSelector::kMaxLanguageTables);
    for (uint32_t index = 0; index < count; ++index) {
        LanguageTable table;
        if (!overall.getLanguageTable(index, table)) {
            continue;
        }
        // Unmarked tables are passed over, except the last one within the cap, which serves as a
        // fallback.
        if ((table.m_Flags & 1u) == 0 && index + 1 < count) {
            continue;
        }
        if (table.m_Entries.empty()) {
            continue;
        }
        // A table that lacks the language still answers with the language's usual script, so the
        // search normally ends at the first table considered that has entries.
        std::string script = defaultScriptOfTable(table, languageCode, countryCode);
        if (!script.empty()) {
            return script;
        }
    }
    return std::string();
}

LanguageSelector::LanguageSelector() = default;
LanguageSelector::~LanguageSelector() = default;

void LanguageSelector::initialize(IOverallDatabase& overall, const std::string& languageCode,
                                  const std::string& countryCode, const std::string& scriptCode,
                                  const char* allowedScriptsText, const char* excludedLanguagesText) {
    const std::set<std::string> allowedScripts = scriptsOf(allowedScriptsText);
    const std::vector<std::string> exclusions = exclusionsOf(excludedLanguagesText);

    m_LanguageKey = languageCode + "_" + countryCode;
    for (const std::string& script : allowedScripts) {
        m_LanguageKey += " " + script;
    }

    std::vector<UpdateRegionRecord> regions;
    overall.getUpdateRegions(regions);
    m_RegionTables.clear();
    m_DefaultTable = 0;
    for (const UpdateRegionRecord& region : regions) {
        m_RegionTables.push_back(region.m_LanguageTable);
        // If several regions carry the bit, the last one decides; if none does, table 0 stays the
        // default.
        if ((region.m_Flags & 0x10u) != 0) {
            m_DefaultTable = region.m_LanguageTable;
        }
    }

    // The count comes from map data, so it is capped before it sizes anything. Tables that cannot
    // be read keep empty ratings at their index, which keeps the table numbers of the regions
    // valid.
    m_Ratings.assign(std::min(overall.getLanguageTableCount(), kMaxLanguageTables), Ratings());
    for (uint32_t index = 0; index < m_Ratings.size(); ++index) {
        LanguageTable table;
        if (!overall.getLanguageTable(index, table) || table.m_Entries.empty()) {
            continue;
        }
        std::string langScriptCode = scriptCode;
        ZE_ASSERT(allowedScripts.empty() || allowedScripts.count(langScriptCode));
        if (langScriptCode.empty() || (!allowedScripts.empty() && allowedScripts.count(langScriptCode) == 0)) {
            langScriptCode = defaultScriptOfTable(table, languageCode, countryCode);
        }
        Ratings& ratings = m_Ratings[index];
        for (const LanguageEntry& entry : table.m_Entries) {
            Rating rating;
            rating.m_Language = languageScore(entry, languageCode, countryCode, exclusions);
            // The script as given is passed as the preferred one, even where langScriptCode was
            // replaced by the table's default.
            rating.m_Script = scriptScore(entry.m_Script, scriptCode, langScriptCode, allowedScripts);
            // At most 100 * 100 = 10000, which fits 16 bits.
            rating.m_Total = static_cast<uint16_t>(rating.m_Language * rating.m_Script);
            ratings[entry.m_Code] = rating;
        }
    }
}

// Only a region beyond the list falls back to the default table; a listed region that names a
// table out of range gets the empty ratings. The reference into m_Ratings holds until the next
// initialize, which replaces the elements.
const LanguageSelector::Ratings& LanguageSelector::getRatings(uint32_t region) const {
    static const Ratings kNone;
    const uint32_t table = region < m_RegionTables.size() ? m_RegionTables[region] : m_DefaultTable;
    return table < m_Ratings.size() ? m_Ratings[table] : kNone;
}

const LanguageSelector::Rating* LanguageSelector::find(uint32_t region, uint16_t code) const {
    const Ratings& ratings = getRatings(region);
    const auto found = ratings.find(code);
    return found != ratings.end() ? &found->second : nullptr;
}

// Bit 1 asks for the wanted language (50 or 100), bit 0 for a script score of 75 or more; with
// both set, both must hold.
bool LanguageSelector::passes(const Rating& rating, uint32_t filterFlags) const {
    return !((filterFlags & 2u) != 0 && rating.m_Language < 50) && !((filterFlags & 1u) != 0 && rating.m_Script < 75);
}

// The answer is an index, and 0 also for an empty list, so the caller has to check for that before
// using it.
uint32_t LanguageSelector::chooseLanguageCode(uint32_t region, const std::vector<uint16_t>& codes) const {
    uint32_t best = 0;
    uint32_t bestScore = 0;
    for (uint32_t i = 0; i < codes.size(); ++i) {
        const Rating* rating = find(region, codes[i]);
        const uint32_t score = rating != nullptr ? rating->m_Total : 1u;
        if (i == 0 || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

uint32_t LanguageSelector::chooseEntry(uint32_t region, const std::vector<LanguageCodeUsage>& entries) const {
    uint32_t best = 0;
    uint32_t bestScore = 0;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const Rating* rating = find(region, entries[i].m_LanguageCode);
        // Usage weights stay below 256, so usage only separates entries of equal total.
        const uint32_t score = usageWeight(entries[i].m_Usage) + 256u * (rating != nullptr ? rating->m_Total : 1u);
        if (i == 0 || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

int LanguageSelector::chooseText(uint32_t region, const std::vector<TextVariant>& texts, uint32_t preferenceMask,
                                 uint32_t filterFlags) const {
    int best = -1;
    uint32_t bestScore = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const TextVariant& text = texts[i];
        const Rating* rating = find(region, text.m_LanguageCode);
        // A text whose code has no rating is not filtered out here, whereas findAcceptableTexts
        // leaves it out.
        if (rating != nullptr && !passes(*rating, filterFlags)) {
            continue;
        }
        const uint32_t bit = text.m_PreferenceBit & 0xffu;
        // The range is tested first because shifting a 32-bit value by 32 or more is undefined.
        const bool preferred = bit < 32 && ((preferenceMask >> bit) & 1u) != 0;
        const uint32_t score =
            (rating != nullptr ? rating->m_Total : 1u) * usageWeight(text.m_Usage) * (preferred ? 100u : 1u);
        // bestScore starts at 0, so a text scoring 0 is never chosen and the result can be -1 for
        // a list that is not empty.
        if (score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

// Matches are appended to indices without clearing it, and the result tells whether the list as a
// whole holds anything.
bool LanguageSelector::findAcceptableTexts(uint32_t region, const std::vector<TextVariant>& texts,
                                           std::vector<uint32_t>& indices, uint32_t, uint32_t filterFlags) const {
    for (uint32_t i = 0; i < texts.size(); ++i) {
        const Rating* rating = find(region, texts[i].m_LanguageCode);
        if (rating != nullptr && passes(*rating, filterFlags)) {
            indices.push_back(i);
        }
    }
    return !indices.empty();
}

}  // namespace ze::funit::nds
