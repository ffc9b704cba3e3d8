#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "LogRecording.h"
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

// The records of the configuration's log contexts while it lives.
class LogCapture {
public:
    LogCapture() {
        using namespace ze::base::log;
        if (!Context::getContextLogging()) {
            Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
        }
        // The first sink of a process receives what the start-up queue kept:
        // let a throwaway one take that.
        LogHelper::setMessageLogger(boost::make_shared<log::test::MessageRecorder>());
        m_Recorder = boost::make_shared<log::test::MessageRecorder>();
        LogHelper::setMessageLogger(m_Recorder);
    }

    // How many records of that level ("ERROR", "WARN", "DEBUG") carry
    // exactly that text.
    int count(const std::string& level, const std::string& text) const {
        return m_Recorder->count(kConfiguration, levelOf(level), text) +
               m_Recorder->count(kSection, levelOf(level), text);
    }
    // Records of that level whatever their text.
    int count(const std::string& level) const {
        return m_Recorder->count(kConfiguration, levelOf(level)) + m_Recorder->count(kSection, levelOf(level));
    }
    const log::test::MessageRecorder& recorder() const { return *m_Recorder; }

private:
    static constexpr const char* kConfiguration = "ze::base::config::Configuration";
    static constexpr const char* kSection = "ze::base::config::Section";

    static int levelOf(const std::string& level) {
        if (level == "ERROR") {
            return log::kLevelError;
        }
        if (level == "WARN") {
            return log::kLevelWarn;
        }
        return log::kLevelDebug;
    }

    boost::shared_ptr<log::test::MessageRecorder> m_Recorder;
};

}  // namespace ze::base::config::test
