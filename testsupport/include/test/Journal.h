#pragma once

// Journal: what happened, in order, noted from any thread, for tests of
// code that runs on other threads (agents, managers).
//
// Threads: every operation takes the journal's lock; queries copy.
//
// Example:
//   ze::test::Journal journal;
//   procedure = [&](bool run) { journal.add(run ? "run" : "cancel"); };
//   ...
//   EXPECT_LT(journal.indexOf("save"), journal.indexOf("finish"));

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ze::test {

class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    // The entries whose first character is c.
    std::vector<std::string> startingWith(char c) const {
        std::vector<std::string> out;
        for (const std::string& e : entries()) {
            if (!e.empty() && e[0] == c) {
                out.push_back(e);
            }
        }
        return out;
    }
    bool has(const std::string& entry) const { return indexOf(entry) != -1; }
    // The position of the first such entry; -1 when there is none.
    int indexOf(const std::string& entry) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = std::find(m_Entries.begin(), m_Entries.end(), entry);
        return found == m_Entries.end() ? -1 : static_cast<int>(found - m_Entries.begin());
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Entries;
};

}  // namespace ze::test
