// File persistency's durability, seen through the calls it makes: the
// test binary is linked with fsync and rename wrapped (-Wl,--wrap), so every
// call is noted in order and any one can be made to fail.
#include "persistency/FilePersistency.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "log/Levels.h"
#include "os/File.h"
#include "persistency/Persistency.pb.h"
#include "test/ConfigTestSupport.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"

namespace {

struct Call {
    std::string what;  // "fsync file", "fsync directory" or "rename"
    std::string path;  // the synced file or directory, the rename's source
    std::string to;    // the rename's target
    long long size = 0;  // of a synced file
};

std::vector<Call> g_Calls;
// The next fsync of this kind ("fsync file" or "fsync directory") fails.
std::string g_FailNext;

std::string pathOf(int fd) {
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);

extern "C" int __wrap_fsync(int fd) {
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    Call call;
    call.what = directory ? "fsync directory" : "fsync file";
    call.path = pathOf(fd);
    call.size = static_cast<long long>(info.st_size);
    g_Calls.push_back(call);
    if (g_FailNext == call.what) {
        g_FailNext.clear();
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
    Call call;
    call.what = "rename";
    call.path = from;
    call.to = to;
    g_Calls.push_back(call);
    return __real_rename(from, to);
}

namespace {

using ze::base::persistency::FilePersistency;

const char* const kOwnContext = "ze::base::persistency::FilePersistency";

class FilePersistencySync : public ze::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        char* real = ::realpath(m_Dir.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        m_Store = std::string(real) + "/store";
        std::free(real);
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString("[main]\nPersistencyPath=" + m_Store + "\n");
        g_FailNext.clear();
    }
    void TearDown() override {
        g_FailNext.clear();
        ze::base::config::Configuration::clear();
        TempDirTest::TearDown();
    }
    // The calls of one write, on the store's files only.
    std::vector<Call> writeNoting(FilePersistency& store, const Persistency::File& message, bool expected) {
        g_Calls.clear();
        EXPECT_EQ(store.write(message, false), expected);
        std::vector<Call> calls;
        for (const Call& call : g_Calls) {
            if (call.path.compare(0, m_Store.size(), m_Store) == 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    std::string file() const { return m_Store + "/Persistency.File-Sync.persistency.bin"; }

    ze::test::LogCapture m_Capture;
    ze::base::log::ContextStandard m_Mirror{"t.persistency.sync.mirror"};
    std::string m_Store;
};

Persistency::File messageOf(const std::string& data) {
    Persistency::File message;
    message.set_data(data);
    return message;
}

}  // namespace

// The new bytes are on disk before the rename makes them the state, and the
// rename itself is made durable by syncing the directory after it.
TEST_F(FilePersistencySync, TheTemporaryIsSyncedBeforeTheRenameAndTheDirectoryAfter) {
    FilePersistency store("Sync", m_Mirror);
    const Persistency::File message = messageOf(std::string(3000, 's'));
    const std::vector<Call> calls = writeNoting(store, message, true);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "fsync file");
    EXPECT_EQ(calls[0].path.compare(0, file().size() + 1, file() + "."), 0) << calls[0].path;
    EXPECT_EQ(calls[0].size, static_cast<long long>(message.ByteSizeLong()));
    EXPECT_EQ(calls[1].what, "rename");
    EXPECT_EQ(calls[1].path, calls[0].path);
    EXPECT_EQ(calls[1].to, file());
    EXPECT_EQ(calls[2].what, "fsync directory");
    EXPECT_EQ(calls[2].path, m_Store);
}

// A failed sync is a failed write: of the temporary, the old state stays and
// nothing is left beside it; of the directory, the new state is in place but
// not known to be durable, which the caller is told.
TEST_F(FilePersistencySync, AFailedSyncFailsTheWrite) {
    struct Case {
        const char* failing;
        size_t calls;
        const char* stateAfter;
    };
    const Case cases[] = {
        {"fsync file", 1, "old"},
        {"fsync directory", 3, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FilePersistency store("Sync", m_Mirror);
        ASSERT_EQ(writeNoting(store, messageOf("old"), true).size(), 3u);
        const std::string line = "write failed '" + file() + "' (errno 5)";
        const int failed = m_Capture.recorder().count(kOwnContext, ze::base::log::kLevelWarn, line);
        const int warnings = m_Capture.recorder().count(kOwnContext, ze::base::log::kLevelWarn);
        g_FailNext = c.failing;
        EXPECT_EQ(writeNoting(store, messageOf("new"), false).size(), c.calls);
        EXPECT_EQ(m_Capture.recorder().count(kOwnContext, ze::base::log::kLevelWarn, line), failed + 1);
        EXPECT_EQ(m_Capture.recorder().count(kOwnContext, ze::base::log::kLevelWarn), warnings + 1);
        Persistency::File back;
        ASSERT_TRUE(store.read(back, false));
        EXPECT_EQ(back.data(), c.stateAfter);
        EXPECT_FALSE(ze::base::os::File::exists(g_Calls.at(0).path)) << "temporary left behind";
    }
}
