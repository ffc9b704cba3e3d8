// Files, MIME types, the temporary directory, random names, the environment
// and the process and thread ids.
#include "os/File.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "cpu/ProcessMon.h"
#include "cpu/ThreadMon.h"
#include "os/Environment.h"
#include "os/Path.h"
#include "test/ChildProcess.h"

using namespace ze::base::os;
using ze::test::TempDirTest;
using ze::test::writeFile;
using ze::test::readWholeFile;

namespace {

class FileTest : public TempDirTest {};

// Restores one environment variable after the test.
class SavedVariable {
public:
    // Remembers the value the variable has now, so build this before the first change to it.
    explicit SavedVariable(const char* name) : m_Name(name) {
        const char* value = getenv(name);
        // getenv returns null for an absent variable and an empty string for one set to nothing;
        // the flag keeps the two apart for the destructor.
        m_Set = value != nullptr;
        // Copied, because a later setenv or unsetenv may invalidate what getenv returned.
        m_Value = m_Set ? value : "";
    }
    ~SavedVariable() {
        if (m_Set) {
            setenv(m_Name, m_Value.c_str(), 1);
        } else {
            // The variable did not exist before, and setting it to "" would leave it present.
            unsetenv(m_Name);
        }
    }

private:
    // The pointer is kept, not the text: the name must outlive this object. Callers pass literals
    // or a string declared before it.
    const char* m_Name;
    bool m_Set;
    std::string m_Value;
};

}  // namespace

TEST_F(FileTest, ExistsAndSizeTellFilesFromDirectories) {
    writeFile(path("f.txt"), "hello");
    writeFile(path("empty"), "");
    makeDir("d");
    ASSERT_EQ(symlink(path("f.txt").c_str(), path("link").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer comes, so a check that opened it plainly
    // would hang here.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);

    EXPECT_TRUE(File::exists(path("f.txt")));
    EXPECT_TRUE(File::exists(path("empty")));
    EXPECT_TRUE(File::exists(path("link")));  // stat follows the link
    EXPECT_TRUE(File::exists(path("fifo")));  // anything but a directory
    EXPECT_FALSE(File::exists(path("d")));
    EXPECT_FALSE(File::exists(path("missing")));
    EXPECT_FALSE(File::exists(""));

    EXPECT_EQ(File::getSize(path("f.txt")), 5);
    EXPECT_EQ(File::getSize(path("empty")), 0);
    // -1 marks the failure, since 0 is already the size of an empty file.
    EXPECT_EQ(File::getSize(path("missing")), -1);
    EXPECT_EQ(File::getSize(""), -1);
}

TEST_F(FileTest, RemoveOnlyRemovesFiles) {
    writeFile(path("f"), "x");
    makeDir("d");
    EXPECT_TRUE(File::remove(path("f")));
    EXPECT_FALSE(File::exists(path("f")));
    // The second removal finds nothing and reports false; an absent file does not count as
    // removed.
    EXPECT_FALSE(File::remove(path("f")));
    // The C library's remove() deletes an empty directory, so File::remove has to refuse
    // directories itself.
    EXPECT_FALSE(File::remove(path("d")));
    EXPECT_FALSE(File::remove(""));
}

TEST_F(FileTest, MoveNeverReplacesAFileOrADirectory) {
    writeFile(path("a"), "A");
    writeFile(path("b"), "B");
    makeDir("d");

    // POSIX rename() silently replaces an existing file, so both contents are read back to show
    // that neither file was touched.
    EXPECT_FALSE(File::move(path("a"), path("b")));
    EXPECT_EQ(readWholeFile(path("a")), "A");
    EXPECT_EQ(readWholeFile(path("b")), "B");
    EXPECT_FALSE(File::move(path("a"), path("d")));
    EXPECT_FALSE(File::move(path("d"), path("e")));  // no file to move
    EXPECT_FALSE(File::move(path("missing"), path("e")));

    // The refused moves above left "a" in place, so it can still be moved to a free name.
    EXPECT_TRUE(File::move(path("a"), path("c")));
    EXPECT_FALSE(File::exists(path("a")));
    EXPECT_EQ(readWholeFile(path("c")), "A");
}

TEST_F(FileTest, CopyReplacesTheDestinationWithEveryByte) {
    // Several buffers' worth and an odd remainder.
    std::string big;
    for (int i = 0; i < 3 * 65536 + 123; ++i) {
        // i * 7 alone repeats each 256 bytes. Adding i >> 11 shifts the pattern by one for each
        // 2048-byte block, so a block that is lost, doubled or swapped changes the result.
        big.push_back(static_cast<char>(i * 7 + (i >> 11)));
    }
    const struct {
        const char* name;
        // A std::string with an explicit length: "a\0b" counts 3 bytes, where a C string would end
        // after the first.
        std::string bytes;
    } cases[] = {{"empty", ""}, {"small", std::string("a\0b", 3)}, {"big", big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("src"), c.bytes);
        // These 46 bytes outlast the sources of 0 and 3 bytes, so a copy that did not truncate the
        // destination would leave an old tail behind.
        writeFile(path("dst"), "old contents that are longer than some sources");
        EXPECT_TRUE(File::copy(path("src"), path("dst")));
        EXPECT_EQ(readWholeFile(path("dst")), c.bytes);
        EXPECT_EQ(readWholeFile(path("src")), c.bytes);
    }

    makeDir("d");
    // "src" still holds the big case here, so the source is valid and the destination is what
    // fails.
    EXPECT_FALSE(File::copy(path("src"), path("d")));
    EXPECT_FALSE(File::copy(path("d"), path("x")));
    EXPECT_FALSE(File::copy(path("missing"), path("x")));
    // The failed copies must not leave an empty destination, as creating it before checking the
    // source would.
    EXPECT_FALSE(File::exists(path("x")));
    EXPECT_FALSE(File::copy(path("src"), path("no/such/dir/x")));
}

// A source that yields fewer bytes than stat announced (as a file that
// shrinks while it is copied does) ends the copy with false instead of
// waiting for bytes that never come. Pseudo files of sysfs announce a page
// and hold a few bytes.
TEST_F(FileTest, CopyOfASourceThatShrinksEndsWithFalse) {
    const std::string source = "/sys/kernel/profiling";
    const int64_t announced = File::getSize(source);
    const std::string content = readWholeFile(source);
    // getSize gives -1 for a missing file, which skips the test. The cast is reached with positive
    // values alone, so -1 cannot turn into a huge size.
    if (announced <= 0 || content.size() >= static_cast<size_t>(announced)) {
        GTEST_SKIP() << "no pseudo file that is shorter than its size here";
    }
    EXPECT_FALSE(File::copy(source, path("copy")));
}

// The last extension decides, in either letter case: "a.tar.gz" is judged by "gz" and gets the
// default type. A dot in a directory name does not count, as "dir.png/file" shows.
TEST(File, MimeTypes) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.bin", "application/octet-stream"}, {"a.txt", "text/plain"},     {"a.json", "application/json"},
        {"a.csv", "text/csv"},                 {"a.bmp", "image/bmp"},       {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},              {"a.png", "image/png"},       {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"},            {"a.ktx", "image/ktx"},       {"a.tif", "image/tiff"},
        {"a.tiff", "image/tiff"},              {"photo.JPG", "image/jpeg"},  {"/x/y.Json", "application/json"},
        {"README", "application/octet-stream"}, {"x.dat", "application/octet-stream"},
        {"a.tar.gz", "application/octet-stream"}, {"dir.png/file", "application/octet-stream"},
        {"C:\\pics\\p.PNG", "image/png"},      {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(File::getMimeType(c.path), c.type) << c.path;
    }
}

TEST(Path, TempDirectoryPrefersTheSettingThenTheEnvironment) {
    // All three are saved before the first change, so a failed ASSERT that leaves the test early
    // still restores them.
    SavedVariable tmpdir("TMPDIR");
    SavedVariable tmp("TMP");
    SavedVariable temp("TEMP");
    // An empty TMPDIR counts as not set, so the lookup below goes on to TMP.
    ASSERT_TRUE(Environment::set("TMPDIR", ""));
    ASSERT_TRUE(Environment::set("TMP", "/from/tmp"));
    ASSERT_TRUE(Environment::set("TEMP", "/from/temp"));

    EXPECT_EQ(Path::getTempDirectory("/configured"), "/configured");
    EXPECT_EQ(Path::getTempDirectory(""), "/from/tmp");
    ASSERT_TRUE(Environment::set("TMPDIR", "/from/tmpdir"));
    EXPECT_EQ(Path::getTempDirectory(""), "/from/tmpdir");
    ASSERT_TRUE(Environment::unset("TMPDIR"));
    ASSERT_TRUE(Environment::unset("TMP"));
    // With TMPDIR and TMP gone TEMP is next, and without it the fixed "/tmp" remains.
    EXPECT_EQ(Path::getTempDirectory(""), "/from/temp");
    ASSERT_TRUE(Environment::unset("TEMP"));
    EXPECT_EQ(Path::getTempDirectory(""), "/tmp");
}

TEST(Path, RandomNamesReplaceEveryPercentByAHexDigit) {
    const std::regex shape("tmp-[0-9a-f]{4}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = Path::makeRandomName("tmp-%%%%");
        ASSERT_TRUE(std::regex_match(name, shape)) << name;
        seen.insert(name);
    }
    // 200 draws form 19,900 pairs, so about 0.3 repeats are expected among 65,536 names. A
    // generator stuck on one value would leave a set of size 1.
    EXPECT_GT(seen.size(), 150u);  // 65536 names: repeats are rare
    EXPECT_EQ(Path::makeRandomName("plain-name.txt"), "plain-name.txt");
    EXPECT_EQ(Path::makeRandomName(""), "");
    EXPECT_TRUE(std::regex_match(Path::makeRandomName("%a%"), std::regex("[0-9a-f]a[0-9a-f]")));
}

// The generator is seeded at load from time and addresses: two runs of the
// same program draw different names. The test runs itself as the child.
TEST(Path, RandomNamesDifferFromRunToRun) {
    const char* const kChildMode = "ZE_FILE_TEST_PRINT_NAMES";
    // The child's branch. It has to return before the part below, or each child would start
    // children of its own.
    if (getenv(kChildMode) != nullptr) {
        std::string names = "names:";
        for (int i = 0; i < 8; ++i) {
            names += Path::makeRandomName("%%%%%%%%");
        }
        std::printf("%s\n", names.c_str());
        return;
    }
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Saved before it is set, so later tests in this process do not see the child mode.
    SavedVariable saved(kChildMode);
    ASSERT_TRUE(Environment::set(kChildMode, "1"));
    std::vector<std::string> outputs;
    for (int run = 0; run < 2; ++run) {
        const ze::test::ChildOutcome child = ze::test::runProgram(
            {self, "--gtest_filter=Path.RandomNamesDifferFromRunToRun"}, "", ::testing::TempDir());
        ASSERT_EQ(child.exitStatus, 0) << child.err;
        // The child is a gtest program and prints its own lines around the names, hence the
        // marker.
        const size_t at = child.out.find("names:");
        ASSERT_NE(at, std::string::npos) << child.out;
        // 6 characters of "names:" and 8 names of 8 digits, 70 in all. Taking more would include
        // gtest's timings, which can differ between runs and hide equal names.
        outputs.push_back(child.out.substr(at, 6 + 8 * 8));
    }
    EXPECT_NE(outputs[0], outputs[1]);
}

TEST(Environment, SetGetUnset) {
    const std::string name = "ZE_FILE_TEST_VARIABLE";
    SavedVariable saved(name.c_str());
    ASSERT_TRUE(Environment::unset(name));
    EXPECT_EQ(Environment::get(name), "");
    EXPECT_TRUE(Environment::set(name, "one"));
    EXPECT_EQ(Environment::get(name), "one");
    EXPECT_TRUE(Environment::set(name, "two"));  // overwrites
    EXPECT_EQ(Environment::get(name), "two");
    EXPECT_TRUE(Environment::set(name, ""));
    EXPECT_EQ(Environment::get(name), "");
    EXPECT_TRUE(Environment::unset(name));
    // get() returns "" for an absent variable and for an empty one, so getenv is asked directly.
    EXPECT_EQ(getenv(name.c_str()), nullptr);
    EXPECT_FALSE(Environment::set("", "x"));
    // "=" separates name and value in the environment, so a name cannot contain it.
    EXPECT_FALSE(Environment::set("A=B", "x"));
}

TEST(ProcessAndThread, IdsAreThoseOfTheCaller) {
    EXPECT_EQ(ze::base::cpu::ProcessMon::getProcessId(), static_cast<uint32_t>(getpid()));
    // pthread_t is wider than 32 bits on 64-bit Linux, so its low half is compared. This is not
    // the kernel's thread id.
    EXPECT_EQ(ze::base::cpu::ThreadMon::getThreadId(), static_cast<uint32_t>(pthread_self()));
}
