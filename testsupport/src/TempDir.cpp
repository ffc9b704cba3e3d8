/*
 * Holds a uniquely named directory for one test and deletes it with its contents when the object
 * goes away.
 */
#include "test/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace ze::test {

TempDir::TempDir(const std::string& root, const std::string& prefix) {
    std::string base = root.empty() ? ::testing::TempDir() : root;
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    std::string pattern = base + prefix + "XXXXXX";
    // mkdtemp overwrites the six X characters in pattern itself, so pattern is the real path only
    // after success. On failure m_Dir stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_Dir = pattern;
    }
}

TempDir::~TempDir() {
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
}

void TempDir::makeDir(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::create_directories(path(name), ignored);
}

void TempDirTest::SetUp() {
    m_Temp = std::make_unique<TempDir>();
    ASSERT_TRUE(m_Temp->valid());
    m_Dir = m_Temp->path();
}

void TempDirTest::TearDown() { m_Temp.reset(); }

}  // namespace ze::test
