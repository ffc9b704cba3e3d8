#pragma once

// LanguageSelector: the ILanguageSelector over the language tables of an
// NDS overall database. initialize rates every entry of every table once,
// as the product of a language score (100 preferred language and country,
// 50 preferred language, English 20/19/15 for USA/GBR/elsewhere, 10 any
// other, 0 excluded) and a script score (100 the preferred script, 80 two
// Chinese scripts, 0 a script outside the allowed ones, 75 the language's
// own script, 30 Latin, 60/50 Japanese and Chinese for each other, 10 any
// other); the choices then score items by those ratings.
//
// Bounds: at most kMaxLanguageTables tables are read; a region without a
// table of its own (beyond the region list) uses the default table, and a
// table index without ratings rates nothing.
//
// Threads: initialize once, on one thread, before any choice; afterwards
// read-only, any thread.
//
// Example:
//   LanguageSelector selector;
//   selector.initialize(overall, "deu", "DEU", "", nullptr, nullptr);
//   const int best = selector.chooseText(region, texts, 1, 0);

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nds/ILanguageSelector.h"
#include "nds/NdsDatabases.h"
#include "nds/NdsRecords.h"

namespace ze::funit::nds {

class LanguageSelector : public ILanguageSelector {
public:
    static constexpr uint32_t kMaxLanguageTables = 65536;

    struct Rating {
        uint16_t m_Total = 0;
        uint16_t m_Language = 0;
        uint16_t m_Script = 0;
    };
    using Ratings = std::map<uint16_t, Rating>;

    LanguageSelector();
    ~LanguageSelector() override;

    // Rates the tables of the database for the preferred language, country
    // and script (empty: the language's own). allowedScripts lists scripts
    // ("Latn Cyrl"), excludedLanguages languages with an optional country
    // and script ("eng_USA, fra-Latn"); null for none.
    void initialize(IOverallDatabase& overall, const std::string& languageCode, const std::string& countryCode,
                    const std::string& scriptCode, const char* allowedScripts, const char* excludedLanguages);

    uint32_t chooseLanguageCode(uint32_t region, const std::vector<uint16_t>& codes) const override;
    uint32_t chooseEntry(uint32_t region, const std::vector<LanguageCodeUsage>& entries) const override;
    int chooseText(uint32_t region, const std::vector<TextVariant>& texts, uint32_t preferenceMask,
                   uint32_t filterFlags) const override;
    bool findAcceptableTexts(uint32_t region, const std::vector<TextVariant>& texts, std::vector<uint32_t>& indices,
                             uint32_t unused, uint32_t filterFlags) const override;
    std::string getLanguageKey() const override { return m_LanguageKey; }

    // The ratings a region's choices use.
    const Ratings& getRatings(uint32_t region) const;

private:
    const Rating* find(uint32_t region, uint16_t code) const;
    bool passes(const Rating& rating, uint32_t filterFlags) const;

    std::vector<Ratings> m_Ratings;        // per language table
    std::vector<uint32_t> m_RegionTables;  // per update region
    uint32_t m_DefaultTable = 0;
    std::string m_LanguageKey;
};

// The weight of a text's usage in the choices: 0 -> 4, 1 -> 2, 2 -> 5, 3 -> 3,
// others 1.
uint32_t usageWeight(uint8_t usage);

// The script a table gives the language in (for the country): that of its
// best-rated entry of the language, else the language's usual script.
std::string defaultScriptOfTable(const LanguageTable& table, const std::string& languageCode,
                                 const std::string& countryCode);

// The default script from the first table that gives one, of the tables
// marked for it (flags bit 0) and the last one; empty when no table has
// entries.
std::string defaultScriptOf(IOverallDatabase& overall, const std::string& languageCode,
                            const std::string& countryCode);

}  // namespace ze::funit::nds
