/*
 * Helpers for tests of the configuration store. storeText flattens a store into one comparable
 * string, the write functions produce plain or scrambled input files, WorkingDirectory changes the
 * current directory for as long as it lives, and LogCapture counts messages recorded under the two
 * configuration contexts.
 */
#include "test/ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config/EncryptionFilter.h"
#include "log/Levels.h"

namespace ze::test {

namespace {

constexpr const char* kConfigurationContext = "ze::base::config::Configuration";
constexpr const char* kSectionContext = "ze::base::config::Section";

// Any name other than ERROR and WARN counts as debug, a misspelt one included.
int levelOf(const std::string& level) {
    if (level == "ERROR") {
        return ze::base::log::kLevelError;
    }
    if (level == "WARN") {
        return ze::base::log::kLevelWarn;
    }
    return ze::base::log::kLevelDebug;
}

}  // namespace

std::string storeText(ze::base::config::IConfiguration& configuration) {
    std::string text;
    const unsigned sections = configuration.sectionCount();
    for (unsigned i = 0; i < sections; ++i) {
        const auto section = configuration.sectionAt(static_cast<int>(i));
        // A section without keys adds no line below, so it gets one here. Section a with x=1
        // followed by an empty b gives "a.x=1" and then "[b]".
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

// ASSERT_TRUE needs a function returning void, and it leaves only this function; the caller goes
// on after a failure.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Scrambles a copy in place and puts the header before it unscrambled. Empty text gives the header
// alone.
std::string scrambledBytes(const std::string& text) {
    namespace crypt = ze::base::config::crypt;
    std::string body = text;
    // An empty body has nothing to scramble (and says so).
    static_cast<void>(ze::base::config::scramble(body.data(), body.size()));
    return std::string(reinterpret_cast<const char*>(crypt::kScrambledHeader), crypt::kScrambledHeaderSize) + body;
}

void writeScrambledFile(const std::string& path, const std::string& text) { writeFile(path, scrambledBytes(text)); }

// The current directory belongs to the whole process, so nested objects must end in reverse order
// for each to restore the right one.
WorkingDirectory::WorkingDirectory(const std::string& dir) : m_Previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() { std::filesystem::current_path(m_Previous); }

LogCapture::LogCapture() = default;

// Adds up the matches from both contexts, so a caller need not know which of them logged the
// message.
int LogCapture::count(const std::string& level, const std::string& text) const {
    const RecordingLogger& r = recorder();
    return r.count(kConfigurationContext, levelOf(level), text) + r.count(kSectionContext, levelOf(level), text);
}

int LogCapture::count(const std::string& level) const {
    const RecordingLogger& r = recorder();
    return r.count(kConfigurationContext, levelOf(level)) + r.count(kSectionContext, levelOf(level));
}

}  // namespace ze::test
