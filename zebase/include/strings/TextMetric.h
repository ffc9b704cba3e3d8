#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ze::base::strings {

// A distance between two texts, 0 for equal ones, at most 255.
class ITextMetric {
public:
    virtual ~ITextMetric() = default;
    virtual unsigned distance(const std::string& s1, const std::string& s2) = 0;
    virtual unsigned distance(const char* s1, const char* s2) = 0;
};

// The edit distance with unit costs over the first maxLength bytes of each
// text, with every cell saturating at 255. The two rows are allocated once, so
// a call allocates nothing and costs at most maxLength * maxLength cell
// updates; in exchange an object serves one caller at a time. Bytes compare
// as they are: a multi-byte UTF-8 character counts as several characters. A
// null text is a broken invariant and ends the process.
class Levenshtein : public ITextMetric {
public:
    static boost::shared_ptr<ITextMetric> create(int maxLength);

    // A maxLength below 1 is raised to 1.
    explicit Levenshtein(int maxLength);

    unsigned distance(const std::string& s1, const std::string& s2) override;
    unsigned distance(const char* s1, const char* s2) override;

private:
    int m_MaxLength;
    std::vector<std::vector<uint8_t>> m_Rows;
    uint8_t m_SubstitutionCost;
    uint8_t m_InsertDeleteCost;
};

}  // namespace ze::base::strings
