// File persistency: paths, confinement to the directory, the stored bytes
// against protoc, failures that never pass for success, mirroring into the
// log, and states that survive a writer killed at random points.
#include "persistency/FilePersistency.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "config/Configuration.h"
#include "log/FileLog.pb.h"
#include "os/Directory.h"
#include "os/DirectoryIterator.h"
#include "os/File.h"
#include "persistency/Persistency.pb.h"
#include "strings/Hash.h"
#include "test/Bytes.h"
#include "test/ChildProcess.h"
#include "test/KilledWriter.h"
#include "test/Protoc.h"

using namespace ze::base;
using persistency::FilePersistency;
using ze::test::writeFile;
using ze::test::readWholeFile;

namespace {

// The persistence class's own warnings and errors are counted under this name. Mirrored messages
// go to a separate context, so a test can check one without seeing the other.
const char* const kOwnContext = "ze::base::persistency::FilePersistency";
const char* const kMirrorName = "t.persistency.mirror";

// The message of the text fixture, built in code.
Persistency::File fixtureMessage() {
    // Has to match the text fixture field by field, because the stored bytes of this message are
    // compared with what protoc makes of that text.
    Persistency::File message;
    message.set_mode(Persistency::File::MODE_WRITE);
    message.set_type_name("Positioning.DeadReckoningState");
    message.set_type_hash(305419896);
    message.set_context("PosDeadReckoningState");
    message.set_encoding(Persistency::File::ENCODING_PROTOBUF);
    // The length is given because the data holds a zero byte. Without it the string would end
    // after ten bytes instead of 18.
    message.set_data(std::string("\001\002\003 state \000\377 bytes", 18));
    return message;
}

// The same size and seed give the same bytes every time, so the crash test can rebuild a whole
// state from its number alone and compare.
std::string sizedData(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((seed * 2654435761u + i * 40503u) >> 13);
    }
    return data;
}

class FilePersistencyTest : public ze::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The store directory is only named here, not created. Tests that put files there by hand
        // create it themselves or write through the store first.
        m_Store = m_Dir + "/store";
        setPersistencyPath(m_Store + "/");
    }
    // Settings and log enable values belong to the process, so they are reset for the tests that
    // follow.
    void TearDown() override {
        config::Configuration::clear();
        log::Context::setEnableValues("");
        TempDirTest::TearDown();
    }

    static void setPersistencyPath(const std::string& value) {
        // Clearing first means that the path is the only setting left, even when a test changes it
        // several times.
        config::Configuration::clear();
        config::Configuration::loadString("[main]\nPersistencyPath=" + value + "\n");
    }

    std::string fileOf(const std::string& store, const std::string& type = "Persistency.File") const {
        return m_Store + "/" + type + "-" + store + ".persistency.bin";
    }
    int ownTexts(int level) const { return m_Capture.recorder().count(kOwnContext, level); }
    int ownTexts(int level, const std::string& text) const {
        return m_Capture.recorder().count(kOwnContext, level, text);
    }
    // Gives an empty list when the directory does not exist, so tests can ask for the entries even
    // where no write has succeeded.
    std::vector<std::string> storeEntries() const {
        std::vector<std::string> names;
        if (!os::Directory::exists(m_Store)) {
            return names;
        }
        for (os::DirectoryIterator it(m_Store, true, true); it.isValid(); it.next()) {
            names.push_back(it.getName());
        }
        return names;
    }

    // Declared before the mirror context, so it is constructed first and destroyed after it.
    ze::test::LogCapture m_Capture;
    log::ContextStandard m_Mirror{kMirrorName};
    std::string m_Store;
};

}  // namespace

TEST_F(FilePersistencyTest, PathFromTheSettingTypeAndStoreName) {
    const struct {
        const char* setting;
        const char* path;  // nullptr: no path
    } cases[] = {
        {"/data/store/", "/data/store/ByteVector.DataVector-PosMapMatchState.persistency.bin"},
        {"/data/store", "/data/store/ByteVector.DataVector-PosMapMatchState.persistency.bin"},
        {"/data/store//\\\\", "/data/store/ByteVector.DataVector-PosMapMatchState.persistency.bin"},
        {"C:\\data\\store\\", "C:/data/store/ByteVector.DataVector-PosMapMatchState.persistency.bin"},
        {"relative/dir", "relative/dir/ByteVector.DataVector-PosMapMatchState.persistency.bin"},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        setPersistencyPath(c.setting);
        FilePersistency store("PosMapMatchState", m_Mirror);
        // The preset value shows that getFilePath really fills in the path. It is looked at only
        // where a path is expected.
        std::string path = "untouched";
        EXPECT_EQ(store.getFilePath(path, "ByteVector.DataVector", false), c.path != nullptr);
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        }
    }
    setPersistencyPath("/data");
    FilePersistency store("PosMapMatchState", m_Mirror);
    std::string path;
    // The type and the store name are both parts of the file name, so a path is refused when
    // either is empty.
    EXPECT_FALSE(store.getFilePath(path, "", false));
    FilePersistency unnamed("", m_Mirror);
    EXPECT_FALSE(unnamed.getFilePath(path, "ByteVector.DataVector", false));
    // A missing setting, type or name is answered with false alone; none of them counts as an
    // error worth logging.
    EXPECT_EQ(ownTexts(log::kLevelError) + ownTexts(log::kLevelWarn), 0);
}

// A store name is one file name: none reaches outside the directory.
TEST_F(FilePersistencyTest, StoreNamesThatWouldLeaveTheDirectoryAreRefused) {
    // Created beforehand, so an empty listing at the end means that no write got in, not that the
    // directory was missing.
    ASSERT_TRUE(os::Directory::create(m_Store));
    // The length 3 keeps the zero byte inside the name. Without it the string would be just "a",
    // which is a valid name.
    const std::string names[] = {"../escape", "a/b", "..", ".", "a\\b", std::string("a\0b", 3), "/abs"};
    for (const std::string& name : names) {
        SCOPED_TRACE(ze::test::hex(name));
        FilePersistency store(name, m_Mirror);
        Persistency::File message = fixtureMessage();
        std::string path;
        EXPECT_FALSE(store.getFilePath(path, message.GetTypeName(), true));
        EXPECT_FALSE(store.write(message, false));
        EXPECT_FALSE(store.read(message, false));
        EXPECT_FALSE(store.remove(message));
    }
    EXPECT_TRUE(storeEntries().empty());
    std::vector<std::string> outside;
    ASSERT_TRUE(os::Directory::getFiles(m_Dir, outside));
    EXPECT_TRUE(outside.empty());
    // Seven names with four calls each, and every call must report the bad name exactly once: 28
    // errors.
    EXPECT_EQ(ownTexts(log::kLevelError), 4 * 7);
    EXPECT_EQ(ownTexts(log::kLevelError, "invalid store name '../escape'"), 4);

    // Letters, digits and "_-." are used as they are.
    FilePersistency plain("Pos_Key-2.v1", m_Mirror);
    EXPECT_TRUE(plain.write(fixtureMessage(), false));
    EXPECT_TRUE(os::File::exists(fileOf("Pos_Key-2.v1")));
}

TEST_F(FilePersistencyTest, WithoutASettingNothingIsTouchedOrLogged) {
    setPersistencyPath("");
    FilePersistency store("PosMapMatchState", m_Mirror);
    Persistency::File message = fixtureMessage();
    // The mirror flag is on, so the empty mirror list below shows that a write or read that did
    // not happen is not mirrored either.
    EXPECT_FALSE(store.write(message, true));
    EXPECT_FALSE(store.read(message, true));
    EXPECT_FALSE(store.remove(message));
    EXPECT_TRUE(storeEntries().empty());
    EXPECT_TRUE(m_Capture.recorder().textsOf(kOwnContext).empty());
    EXPECT_TRUE(m_Capture.recorder().messagesOf(kMirrorName).empty());
}

// The stored bytes are exactly the message's wire format, as protoc makes it
// from the text fixture; the file is private to the user, and so is the
// directory made for it.
TEST_F(FilePersistencyTest, StoresTheBytesProtocMakesAndReadsThemBack) {
    const std::string fixture = readWholeFile(std::string(ZE_TEST_SOURCE_DIR) + "/data/persistency_file.txtpb");
    const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, m_Dir);
    const ze::test::ChildOutcome encoded = protoc.encode("Persistency.File", "persistency/Persistency.proto", fixture);
    ASSERT_EQ(encoded.exitStatus, 0) << encoded.err;

    setPersistencyPath(m_Store + "/nested/deeper/");
    // With this mask, ordinary creation modes would give 0644 and 0755. The stricter modes found
    // below must then come from the store itself, not from the mask of whoever runs the test.
    const mode_t previous = umask(022);
    FilePersistency store("PosDeadReckoningState", m_Mirror);
    const bool written = store.write(fixtureMessage(), false);
    // The mask applies to the whole process and is put back before the assertion, which could
    // leave the test early.
    umask(previous);
    ASSERT_TRUE(written);
    const std::string file = m_Store + "/nested/deeper/Persistency.File-PosDeadReckoningState.persistency.bin";
    EXPECT_EQ(ze::test::hex(readWholeFile(file)), ze::test::hex(encoded.out));

    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // All three levels were missing before the write, so each one must have been made private, not
    // just the deepest.
    for (const std::string& dir : {m_Store, m_Store + "/nested", m_Store + "/nested/deeper"}) {
        ASSERT_EQ(stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }

    Persistency::File back;
    ASSERT_TRUE(store.read(back, false));
    EXPECT_EQ(back.SerializeAsString(), fixtureMessage().SerializeAsString());
    // Another object of the same name and type addresses the same file.
    Persistency::File again;
    FilePersistency twin("PosDeadReckoningState", m_Mirror);
    // The state has to come from the file: this object has written nothing and knows only the
    // name.
    ASSERT_TRUE(twin.read(again, false));
    EXPECT_EQ(again.data(), fixtureMessage().data());
    EXPECT_TRUE(m_Capture.recorder().messagesOf(kMirrorName).empty());  // mirror flag off
}

TEST_F(FilePersistencyTest, AWriteReplacesTheWholeFileAndLeavesNothingBeside) {
    FilePersistency store("PosMapMatchState", m_Mirror);
    Persistency::File big;
    // The first state is far longer than the second. If the file were overwritten in place without
    // being cut, the end of the old state would remain.
    big.set_data(sizedData(50000, 1));
    ASSERT_TRUE(store.write(big, false));
    Persistency::File small;
    small.set_type_hash(7);
    ASSERT_TRUE(store.write(small, false));
    EXPECT_EQ(readWholeFile(fileOf("PosMapMatchState")), small.SerializeAsString());
    EXPECT_EQ(storeEntries(), std::vector<std::string>{"Persistency.File-PosMapMatchState.persistency.bin"});

    // A temporary file that a crash left behind goes with the next write;
    // other names stay.
    writeFile(fileOf("PosMapMatchState") + ".a1B2c3", "stale");
    writeFile(fileOf("PosMapMatchState") + ".keep", "other");
    writeFile(fileOf("Other") + ".a1B2c3", "another file's");
    ASSERT_TRUE(store.write(small, false));
    EXPECT_FALSE(os::File::exists(fileOf("PosMapMatchState") + ".a1B2c3"));
    EXPECT_TRUE(os::File::exists(fileOf("PosMapMatchState") + ".keep"));
    EXPECT_TRUE(os::File::exists(fileOf("Other") + ".a1B2c3"));

    // An empty message is an empty file, which reads as no state.
    ASSERT_TRUE(store.write(Persistency::File(), false));
    EXPECT_EQ(os::File::getSize(fileOf("PosMapMatchState")), 0);
    Persistency::File back;
    EXPECT_FALSE(store.read(back, false));
}

TEST_F(FilePersistencyTest, BrokenFilesReadAsFailure) {
    FilePersistency store("PosMapMatchState", m_Mirror);
    const std::string good = fixtureMessage().SerializeAsString();
    // The place of the data bytes in the serialized message. Cutting five bytes after it leaves a
    // field that announces 18 bytes and holds 5.
    const size_t dataField = good.find(std::string("\001\002\003", 3));
    ASSERT_NE(dataField, std::string::npos);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut inside the data field", good.substr(0, dataField + 5)},
        {"cut inside a tag", good.substr(0, good.size() - 19)},
        {"length beyond the end", good + "\x32\x7f"},
        {"garbage", std::string(40, '\xff')},
        {"group end without start", "\x0c"},
        {"field number zero", std::string("\x00\x01", 2)},
    };
    ASSERT_TRUE(os::Directory::create(m_Store));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written directly, since the store itself would never produce such bytes.
        writeFile(fileOf("PosMapMatchState"), c.bytes);
        Persistency::File message;
        // Read with the mirror flag on, which gives the check after the loop its meaning: broken
        // bytes must not reach the log as if they were a state.
        EXPECT_FALSE(store.read(message, true));
    }
    EXPECT_TRUE(m_Capture.recorder().messagesOf(kMirrorName).empty());  // no failure is mirrored

    // A directory where the file should be: it cannot be read, nor replaced.
    ASSERT_TRUE(os::File::remove(fileOf("PosMapMatchState")));
    // Creating the inner directory also makes the one that takes the file's name, and leaves it
    // not empty.
    ASSERT_TRUE(os::Directory::create(fileOf("PosMapMatchState") + "/inside"));
    Persistency::File message;
    EXPECT_FALSE(store.read(message, false));
    EXPECT_FALSE(store.write(fixtureMessage(), false));
    // On Linux errno 21 is EISDIR, which rename gives when a file is to replace a directory.
    EXPECT_EQ(ownTexts(log::kLevelWarn, "write failed '" + fileOf("PosMapMatchState") + "' (errno 21)"), 1);
    EXPECT_EQ(storeEntries().size(), 1u);  // the temporary file is gone again

    FilePersistency missing("NoSuchState", m_Mirror);
    EXPECT_FALSE(missing.read(message, false));
    EXPECT_EQ(ownTexts(log::kLevelWarn, "read can't open '" + fileOf("NoSuchState") + "'"), 1);
}

TEST_F(FilePersistencyTest, ADirectoryThatCannotBeMadeFailsTheWrite) {
    // A plain file in the middle of the path stops the creation of directories even for root, whom
    // missing permissions would not stop.
    writeFile(m_Dir + "/plainfile", "x");
    setPersistencyPath(m_Dir + "/plainfile/store");
    FilePersistency store("PosMapMatchState", m_Mirror);
    EXPECT_FALSE(store.write(fixtureMessage(), false));
    EXPECT_EQ(ownTexts(log::kLevelError, "create path '" + m_Dir + "/plainfile/store' failed"), 1);
}

TEST_F(FilePersistencyTest, RemoveAnswersTrueWhenNothingIsLeft) {
    FilePersistency store("PosMapMatchState", m_Mirror);
    // True means that no state is left, not that something was deleted, so removing twice is fine.
    // Asking must not create the directory either.
    EXPECT_TRUE(store.remove(fixtureMessage()));  // no directory, no file
    EXPECT_FALSE(os::Directory::exists(m_Store));
    ASSERT_TRUE(store.write(fixtureMessage(), false));
    EXPECT_TRUE(store.remove(fixtureMessage()));
    EXPECT_FALSE(os::File::exists(fileOf("PosMapMatchState")));
    EXPECT_TRUE(store.remove(fixtureMessage()));
}

// Mirrored messages: nothing while DEBUG is off; one Persistency.File record
// below the log container size; at or above it a file stream holding "TORP",
// the type hash and the message.
TEST_F(FilePersistencyTest, MirrorsRecordsBelowTheContainerSizeAndStreamsAbove) {
    using Message = ze::test::RecordingLogger::MessageRecord;
    FilePersistency store("PosMapMatchState", m_Mirror);
    const uint32_t typeHash = strings::hashString("Persistency.File", 0);
    // With only errors enabled, log still returns true: a disabled mirror is not a failure for the
    // caller.
    m_Mirror.setMask(log::kMaskError);
    Persistency::File tiny;
    tiny.set_type_hash(1);
    EXPECT_TRUE(store.log(tiny));
    EXPECT_TRUE(m_Capture.recorder().messagesOf(kMirrorName).empty());

    m_Mirror.setMask(log::kDefaultMask);
    // Taken from the running settings, so the cases on both sides of the border move with it.
    const size_t limit = log::Context::getLogContainerMaxSize();
    const struct {
        size_t size;  // serialised size of the mirrored message
        bool stream;
    } cases[] = {{10, false}, {limit - 1, false}, {limit, true}, {30000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Persistency::File message;
        // Finds the data size that gives the wanted total. For 10 the tag and length take two
        // bytes, leaving 8 of data; for 30000 the length alone needs three, leaving 29996. The
        // assertion below confirms the sum for each case.
        const size_t overhead = c.size < 130 ? 2 : (c.size < 16386 ? 3 : 4);  // tag and length of field 6
        message.set_data(sizedData(c.size - overhead, static_cast<uint32_t>(c.size)));
        ASSERT_EQ(message.ByteSizeLong(), c.size);
        const size_t before = m_Capture.recorder().messagesOf(kMirrorName).size();
        EXPECT_TRUE(store.log(message));
        const std::vector<Message> all = m_Capture.recorder().messagesOf(kMirrorName);
        // The recorder keeps the records of earlier cases, so only those added since the count was
        // taken belong to this one.
        const std::vector<Message> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_FALSE(got.empty());
        if (!c.stream) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].typeName, "Persistency.File");
            EXPECT_EQ(got[0].level, log::kLevelDebug);
            Persistency::File record;
            ASSERT_TRUE(record.ParseFromString(got[0].bytes));
            EXPECT_EQ(record.mode(), Persistency::File::MODE_MIRROR);
            EXPECT_EQ(record.type_name(), "Persistency.File");
            EXPECT_EQ(record.type_hash(), typeHash);
            EXPECT_EQ(record.context(), "PosMapMatchState");
            EXPECT_EQ(record.encoding(), Persistency::File::ENCODING_PROTOBUF);
            // The record is an envelope: the original message is carried whole and serialized in
            // its data field. Here both happen to be of the same type.
            EXPECT_EQ(record.data(), message.SerializeAsString());
            continue;
        }
        std::string joined;
        for (const Message& m : got) {
            ASSERT_EQ(m.typeName, "NFileLog.FileLog");
            NFileLog::FileLog chunk;
            ASSERT_TRUE(chunk.ParseFromString(m.bytes));
            EXPECT_EQ(chunk.name(), "PosMapMatchState_Persistency.File");
            EXPECT_EQ(chunk.type(), "application/protobuf-stream");
            // The file stream may take several records, and their data joined in order of arrival
            // gives the whole stream. The header is therefore checked on the joined bytes, not on
            // each chunk.
            joined += chunk.data();
        }
        std::string header = ze::test::bytes({0x54, 0x4F, 0x52, 0x50});
        // The type hash follows with its lowest byte first, so the message itself starts at byte
        // 8.
        for (int shift = 0; shift < 32; shift += 8) {
            header.push_back(static_cast<char>((typeHash >> shift) & 0xFF));
        }
        EXPECT_EQ(ze::test::hex(joined.substr(0, 8)), ze::test::hex(header));
        EXPECT_EQ(joined.substr(8), message.SerializeAsString());
    }
}

TEST_F(FilePersistencyTest, WritesAndReadsAreMirroredWithTheirMode) {
    using Message = ze::test::RecordingLogger::MessageRecord;
    FilePersistency store("PosMapMatchState", m_Mirror);
    ASSERT_TRUE(store.write(fixtureMessage(), true));
    Persistency::File back;
    ASSERT_TRUE(store.read(back, true));
    const std::vector<Message> got = m_Capture.recorder().messagesOf(kMirrorName);
    ASSERT_EQ(got.size(), 2u);
    Persistency::File written;
    Persistency::File read;
    ASSERT_TRUE(written.ParseFromString(got[0].bytes));
    ASSERT_TRUE(read.ParseFromString(got[1].bytes));
    EXPECT_EQ(written.mode(), Persistency::File::MODE_WRITE);
    // The fixture's own mode is write, so finding read here shows that the mode comes from the
    // operation and not from the stored message.
    EXPECT_EQ(read.mode(), Persistency::File::MODE_READ);
    EXPECT_EQ(read.data(), fixtureMessage().SerializeAsString());
}

namespace {

// State n of the crash test: its number and data whose size and bytes
// follow from it, so that any mix of two states shows.
Persistency::File crashState(uint32_t n) {
    Persistency::File state;
    state.set_type_hash(n);
    // Sizes run from 3000 to 62999 and jump from state to state: state 1 has 10919 bytes of data,
    // state 8 only 6352. Both growing and shrinking files are thus met.
    state.set_data(sizedData(3000 + (n * 7919u) % 60000, n));
    return state;
}

}  // namespace

// A writer stores a growing series of states and is killed with SIGKILL at
// random points. Every read afterwards finds the last state it reported
// complete or the one it was writing, whole.
TEST_F(FilePersistencyTest, AWriterKilledAtRandomPointsLeavesAWholeState) {
    const char* const seedText = std::getenv("ZE_CRASH_SEED");
    // Setting ZE_CRASH_SEED repeats the random choices of an earlier run. The scheduler still has
    // a say in where exactly the kill lands.
    const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20240611u;
    SCOPED_TRACE("ZE_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kRounds = 60;

    // Lives in the test process, apart from the writer that gets killed, and reads the file anew
    // in each round.
    FilePersistency reader("CrashState", m_Mirror);
    uint32_t next = 1;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto writer = ze::test::killWhileWriting(
            [&](uint32_t n) { return FilePersistency("CrashState", m_Mirror).write(crashState(n), false); }, next,
            random, 4, 3000000);
        // A writer that ended by itself was never interrupted, so its round would prove nothing
        // about a kill.
        ASSERT_TRUE(writer.killed) << "the writer failed with " << writer.exitStatus;
        const uint32_t reported = writer.lastReported;

        Persistency::File stored;
        // This holds from the first round on, so the kill must come after at least one complete
        // write.
        ASSERT_TRUE(reader.read(stored, false));
        const uint32_t n = stored.type_hash();
        // One more than reported is correct too: the kill can fall after the new file is in place
        // but before the writer has told of it.
        ASSERT_TRUE(n == reported || n == reported + 1) << "read state " << n << ", last reported " << reported;
        // The number read selects the expected state, which is built again and compared whole. A
        // file mixed from two states would have the wrong size or bytes for its number.
        ASSERT_EQ(stored.SerializeAsString(), crashState(n).SerializeAsString());
        // Goes on from the state found on disk rather than the one reported, so no number is
        // written twice.
        next = n + 1;
        // What a kill mid-write left beside the file is never read, and the
        // next complete write takes it away.
        ASSERT_LE(storeEntries().size(), 2u);
    }
}
