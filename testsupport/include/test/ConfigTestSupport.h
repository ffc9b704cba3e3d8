#pragma once

// Configuration test helpers: a store's content as one comparable text,
// files written whole (plain or scrambled), a scoped working directory, and
// LogCapture, the records of the configuration's own log contexts.
//
// Threads: the test's thread.
//
// Example:
//   ze::test::LogCapture log;
//   config->loadFile(path("missing.ini"), false);
//   EXPECT_EQ(log.count("ERROR"), 1);

#include <filesystem>
#include <memory>
#include <string>

#include "config/IConfiguration.h"
#include "test/LogRecording.h"

namespace ze::test {

// One line per key, "section.key={...}", and "[section]" for a section
// without keys, all in the store's order.
std::string storeText(ze::base::config::IConfiguration& configuration);

// Writes the bytes as the whole file (a failure fails the test).
void writeFile(const std::string& path, const std::string& bytes);

// The bytes of a scrambled configuration file holding `text`.
std::string scrambledBytes(const std::string& text);
void writeScrambledFile(const std::string& path, const std::string& text);

// Moves the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_Previous;
};

// The records of the configuration's log contexts while it lives.
class LogCapture {
public:
    LogCapture();

    // How many records of that level ("ERROR", "WARN", "DEBUG") carry
    // exactly that text.
    int count(const std::string& level, const std::string& text) const;
    // Records of that level whatever their text.
    int count(const std::string& level) const;
    const RecordingLogger& recorder() const { return *m_Recording.recorder(); }

private:
    LogRecording m_Recording;
};

}  // namespace ze::test
