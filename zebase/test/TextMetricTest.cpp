#include "strings/TextMetric.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace ze::base::strings;

namespace {

// The textbook edit distance over the cut texts, saturated at the end. It
// equals the saturating cells because every path cost only grows.
unsigned reference(const std::string& a, const std::string& b, size_t maxLength) {
    const std::string s = a.substr(0, std::min(a.size(), maxLength));
    const std::string t = b.substr(0, std::min(b.size(), maxLength));
    std::vector<std::vector<unsigned>> d(s.size() + 1, std::vector<unsigned>(t.size() + 1));
    for (size_t i = 0; i <= s.size(); ++i) d[i][0] = static_cast<unsigned>(i);
    for (size_t j = 0; j <= t.size(); ++j) d[0][j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= s.size(); ++i) {
        for (size_t j = 1; j <= t.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1)});
        }
    }
    return std::min(d[s.size()][t.size()], 255u);
}

}  // namespace

TEST(Levenshtein, Distances) {
    struct Case {
        int maxLength;
        std::string a, b;
        unsigned distance;
    };
    const std::vector<Case> cases = {
        {50, "flaw", "lawn", 2},
        {50, "kitten", "sitting", 3},
        {50, "same text", "same text", 0},
        {50, "", "abc", 3},
        {50, "abc", "", 3},
        {50, "", "", 0},
        {4, "abcdX", "abcdY", 0},  // both cut to abcd
        {4, "abcdX", "abc", 1},
        {0, "ab", "ac", 0},        // raised to 1: only the first byte counts
        {0, "a", "b", 1},
        {50, "\xC3\xA4", "a", 2},  // bytes, not characters
        {300, std::string(300, 'x'), "", 255},
        {300, "", std::string(300, 'x'), 255},
        {300, std::string(300, 'x'), std::string(300, 'y'), 255},
        {300, std::string(300, 'x'), std::string(40, 'x'), 255},
        {300, std::string(280, 'x'), std::string(40, 'x'), 240},
    };
    for (const Case& c : cases) {
        const boost::shared_ptr<ITextMetric> metric = Levenshtein::create(c.maxLength);
        EXPECT_EQ(metric->distance(c.a, c.b), c.distance) << c.a.size() << " / " << c.b.size();
        EXPECT_EQ(metric->distance(c.a.c_str(), c.b.c_str()), c.distance);
    }
}

TEST(Levenshtein, ReusedRowsMatchTheTextbookDistance) {
    // One object for every call: what a long pair leaves in the rows must not
    // leak into the next, shorter one.
    Levenshtein metric(50);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 70);
    std::uniform_int_distribution<int> letter(0, 3);
    for (int i = 0; i < 2000; ++i) {
        std::string a, b;
        for (int n = length(random); n > 0; --n) a += static_cast<char>('a' + letter(random));
        for (int n = length(random); n > 0; --n) b += static_cast<char>(0x80 + letter(random));
        if (i % 3 == 0) {
            b = a;
            if (!b.empty()) b[b.size() / 2] = 'z';
        }
        ASSERT_EQ(metric.distance(a, b), reference(a, b, 50)) << a << " / " << b;
    }
}

TEST(LevenshteinDeathTest, NullTextIsAFatalAssertion) {
    Levenshtein metric(10);
    // The report goes to standard error, or, where logging is linked, is a
    // log line whose console echo goes to standard output, which the dying
    // process here sends to standard error.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            metric.distance(nullptr, "x");
        },
        "ASSERTION FAILED in .*TextMetric\\.cpp\\([0-9]+\\) expression: s1 ");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            metric.distance("x", nullptr);
        },
        "ASSERTION FAILED in .*TextMetric\\.cpp\\([0-9]+\\) expression: s2 ");
}
