#pragma once

// TempDir: a fresh directory for the files of one test, removed with
// everything in it when the object goes. TempDirTest is the fixture form.
//
// Threads: one owner; the paths may be read from any thread.
//
// Example:
//   ze::test::TempDir dir;                     // below ::testing::TempDir()
//   writeFile(dir.path("a.ini"), "k=v\n");
//
//   class Loader : public ze::test::TempDirTest {};
//   TEST_F(Loader, ReadsAFile) { writeFile(path("a.ini"), "k=v\n"); ... }

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ze::test {

class TempDir {
public:
    // root/<prefix>XXXXXX; root defaults to the test framework's scratch
    // directory. On failure path() is empty (and valid() false).
    explicit TempDir(const std::string& root = std::string(), const std::string& prefix = "ze.test.");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] bool valid() const { return !m_Dir.empty(); }
    const std::string& path() const { return m_Dir; }
    // A path inside the directory; nothing is created.
    std::string path(const std::string& name) const { return m_Dir + "/" + name; }
    // Creates the directory name (and its parents) inside.
    void makeDir(const std::string& name) const;

private:
    std::string m_Dir;
};

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return m_Temp->path(name); }
    void makeDir(const std::string& name) const { m_Temp->makeDir(name); }

    std::unique_ptr<TempDir> m_Temp;
    // The directory itself.
    std::string m_Dir;
};

}  // namespace ze::test
