/*
 * Measures how far two strings are apart as the least total cost of inserting, deleting and
 * substituting bytes. Only two rows of the cost table are kept, as members allocated once by the
 * constructor and overwritten by each distance call, so calls on one object must not overlap.
 * Cells are single bytes, and costs therefore stop at 255.
 */
#include "strings/TextMetric.h"

#include <cstring>

#include "basics/Fatal.h"

namespace ze::base::strings {
namespace {

constexpr unsigned kMaxCell = 255;

unsigned saturate(unsigned value) {
    return value < kMaxCell ? value : kMaxCell;
}

}  // namespace

boost::shared_ptr<ITextMetric> Levenshtein::create(int maxLength) {
    return boost::shared_ptr<ITextMetric>(new Levenshtein(maxLength));
}

// Lengths below 1 are raised to 1. m_Rows is sized from m_MaxLength, so the class must declare
// m_MaxLength before it.
Levenshtein::Levenshtein(int maxLength)
    : m_MaxLength(maxLength < 1 ? 1 : maxLength),
      m_Rows(2, std::vector<uint8_t>(static_cast<size_t>(m_MaxLength) + 1, 0)),
      m_SubstitutionCost(1),
      m_InsertDeleteCost(1) {}

unsigned Levenshtein::distance(const std::string& s1, const std::string& s2) {
    return distance(s1.c_str(), s2.c_str());
}

unsigned Levenshtein::distance(const char* s1, const char* s2) {
    ZE_ASSERT_FATAL_AS(s1 != nullptr, "s1");
    ZE_ASSERT_FATAL_AS(s2 != nullptr, "s2");
    // Bytes beyond m_MaxLength are ignored, which keeps every index within the rows.
    const size_t len1 = strnlen(s1, static_cast<size_t>(m_MaxLength));
    const size_t len2 = strnlen(s2, static_cast<size_t>(m_MaxLength));

    std::vector<uint8_t>* previous = &m_Rows[0];
    std::vector<uint8_t>* current = &m_Rows[0];
    (*current)[0] = 0;
    // The first row is the cost of building each prefix of s2 from nothing.
    for (size_t j = 1; j <= len2; ++j) {
        (*current)[j] = static_cast<uint8_t>(saturate((*current)[j - 1] + unsigned{m_InsertDeleteCost}));
    }
    for (size_t i = 1; i <= len1; ++i) {
        previous = current;
        // The rows swap roles, so the one from two steps back is overwritten.
        current = current == &m_Rows[0] ? &m_Rows[1] : &m_Rows[0];
        const std::vector<uint8_t>& up = *previous;
        std::vector<uint8_t>& row = *current;
        row[0] = static_cast<uint8_t>(saturate(up[0] + unsigned{m_InsertDeleteCost}));
        const unsigned char c1 = static_cast<unsigned char>(s1[i - 1]);
        for (size_t j = 1; j <= len2; ++j) {
            // The insertion term is saturated, so the least of the three
            // never exceeds 255 even where the others reach 256.
            const unsigned insertion = saturate(row[j - 1] + unsigned{m_InsertDeleteCost});
            const unsigned deletion = up[j] + unsigned{m_InsertDeleteCost};
            const unsigned substitution =
                up[j - 1] + (c1 == static_cast<unsigned char>(s2[j - 1]) ? 0u : unsigned{m_SubstitutionCost});
            // For "ab" against "b" the rows are 0 1, then 1 1, then 2 1, and the last cell gives
            // the distance 1.
            unsigned best = insertion < deletion ? insertion : deletion;
            best = substitution < best ? substitution : best;
            row[j] = static_cast<uint8_t>(best);
        }
    }
    return (*current)[len2];
}

}  // namespace ze::base::strings
