#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/EncryptionFilter.h"
#include "config/IConfiguration.h"

namespace ze::base::config::test {

// A configuration's content in one comparable text: one line per key,
// "section.key={...}", and "[section]" for a section without keys, all in
// the store's order.
inline std::string storeText(IConfiguration& configuration) {
    std::string text;
    const unsigned sections = configuration.sectionCount();
    for (unsigned i = 0; i < sections; ++i) {
        const auto section = configuration.sectionAt(static_cast<int>(i));
        if (section.second->isEmpty()) {
            text += "[" + section.first + "]\n";
        }
        const unsigned keys = section.second->count();
        for (unsigned k = 0; k < keys; ++k) {
            const auto entry = section.second->entryAt(static_cast<int>(k));
            text += section.first + "." + entry.first + "=" + entry.second->toString() + "\n";
        }
    }
    return text;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The bytes of a scrambled configuration file holding `text`.
inline std::string scrambledBytes(const std::string& text) {
    std::string body = text;
    scramble(body.data(), body.size());
    return std::string(reinterpret_cast<const char*>(crypt::kScrambledHeader), crypt::kScrambledHeaderSize) + body;
}

inline void writeScrambledFile(const std::string& path, const std::string& text) {
    writeFile(path, scrambledBytes(text));
}

// A fresh directory for the files of one test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "zeconfigXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    std::string path(const std::string& name) const { return m_Dir + "/" + name; }
    void makeDir(const std::string& name) const { std::filesystem::create_directories(path(name)); }

    std::string m_Dir;
};

// Runs the working directory of a block elsewhere.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : m_Previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_Previous); }

private:
    std::filesystem::path m_Previous;
};

}  // namespace ze::base::config::test

namespace ze::base::config::test {

// The log lines written while it lives.
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!m_Done) {
            ::testing::internal::GetCapturedStderr();
        }
    }
    // How many lines of that level ("ERROR", "WARN", "DEBUG") carry exactly
    // that text; ends the capture.
    int count(const std::string& level, const std::string& text) {
        finish();
        const std::string needle = "::" + level + " \"" + text + "\"\n";
        int n = 0;
        for (size_t pos = m_Text.find(needle); pos != std::string::npos; pos = m_Text.find(needle, pos + 1)) {
            ++n;
        }
        return n;
    }
    // Lines of that level whatever their text.
    int count(const std::string& level) {
        finish();
        const std::string needle = "::" + level + " \"";
        int n = 0;
        for (size_t pos = m_Text.find(needle); pos != std::string::npos; pos = m_Text.find(needle, pos + 1)) {
            ++n;
        }
        return n;
    }
    const std::string& text() {
        finish();
        return m_Text;
    }

private:
    void finish() {
        if (!m_Done) {
            m_Text = ::testing::internal::GetCapturedStderr();
            m_Done = true;
        }
    }
    bool m_Done = false;
    std::string m_Text;
};

}  // namespace ze::base::config::test
