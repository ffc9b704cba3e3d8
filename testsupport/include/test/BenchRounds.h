#pragma once

// BenchRounds: the figures of a benchmark program taken over several rounds,
// reported as their minimum (the run least disturbed by the rest of the
// machine) and median. Header-only, for the benchmark programs, which link
// no test framework.
//
// Threads: one owner.
//
// Example:
//   ze::test::BenchRounds loader("loader (loadFile)");
//   for (int round = 0; round < 7; ++round) { loader.add(msOfOneLoad()); }
//   ze::test::printRow(loader);                    // name, min, median
//   ze::test::printRatio("ratio loader / floor", loader, floor, "at most 1.5");

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ze::test {

class BenchRounds {
public:
    explicit BenchRounds(std::string name) : m_Name(std::move(name)) {}

    void add(double value) { m_Values.push_back(value); }
    const std::string& name() const { return m_Name; }
    const std::vector<double>& values() const { return m_Values; }
    double min() const { return m_Values.empty() ? 0.0 : *std::min_element(m_Values.begin(), m_Values.end()); }
    double median() const {
        if (m_Values.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = m_Values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    std::string m_Name;
    std::vector<double> m_Values;
};

// "  name   min   median   note"
inline void printRow(const BenchRounds& rounds, const char* note = "") {
    std::printf("  %-52s %9.3f %9.3f   %s\n", rounds.name().c_str(), rounds.min(), rounds.median(), note);
}

// The ratio of two figures taken in each round, so that both sides of one
// ratio ran under the same conditions of the machine; its min and median.
inline void printRatio(const char* name, const BenchRounds& a, const BenchRounds& b, const char* target) {
    BenchRounds ratios(name);
    for (size_t i = 0; i < a.values().size() && i < b.values().size(); ++i) {
        ratios.add(b.values()[i] > 0 ? a.values()[i] / b.values()[i] : 0.0);
    }
    std::printf("  %-52s %9.2f %9.2f   (target %s)\n", name, ratios.min(), ratios.median(), target);
}

}  // namespace ze::test
