#pragma once

// ILanguageSelector: chooses, among the language variants of a map text,
// the one that best suits the preferred language, country and script, per
// update region of the map (each region has its language table). Ties go to
// the earliest item.
//
// Threads: read-only once made; any thread.
//
// Example:
//   const int best = selector.chooseText(region, record.m_Texts, 1, 0);
//   const std::string name = best >= 0 ? record.m_Texts[best].m_Text : std::string();

#include <cstdint>
#include <string>
#include <vector>

#include "nds/NdsRecords.h"

namespace ze::funit::nds {

class ILanguageSelector {
public:
    // Index of the best code; 0 for an empty list.
    virtual uint32_t chooseLanguageCode(uint32_t region, const std::vector<uint16_t>& codes) const = 0;
    // Index of the best entry by rating and usage; 0 for an empty list.
    virtual uint32_t chooseEntry(uint32_t region, const std::vector<LanguageCodeUsage>& entries) const = 0;
    // Index of the best variant, -1 when none scores. Variants whose
    // preference bit is set in the mask score 100 times higher. Filter bit
    // 1 drops variants in a language rated below 50, bit 0 those in a
    // script rated below 75.
    virtual int chooseText(uint32_t region, const std::vector<TextVariant>& texts, uint32_t preferenceMask,
                           uint32_t filterFlags) const = 0;
    // Appends the indices of the variants of a rated language that pass the
    // filters; true when the list is not empty.
    virtual bool findAcceptableTexts(uint32_t region, const std::vector<TextVariant>& texts,
                                     std::vector<uint32_t>& indices, uint32_t unused, uint32_t filterFlags) const = 0;
    // Language, country and the allowed scripts: "deu_DEU Latn".
    virtual std::string getLanguageKey() const = 0;

    virtual ~ILanguageSelector() = default;
};

}  // namespace ze::funit::nds
