// The record of one persistence key: its bytes against protoc, the digest
// check, keys that must address no file, and records that survive a writer
// killed mid-write.
#include "persistence/FilePersistence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "os/DirectoryIterator.h"
#include "os/File.h"
#include "persistence/ByteVector.pb.h"
#include "test/ChildProcess.h"
#include "test/ConfigTestSupport.h"
#include "test/KilledWriter.h"
#include "test/LogRecording.h"
#include "test/Protoc.h"
#include "test/TempDir.h"

using ze::mgr::system::persistence::FilePersistence;
using ze::test::readWholeFile;
using ze::test::writeFile;
using Data = FilePersistence::Data;

namespace {

const char* const kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";
const char* const kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// Copies by length, so NUL characters in the text are kept.
Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// Gives each test its own temporary directory and a configuration whose PersistencyPath is the
// store directory below it. SetUp only names that directory: a test that places record files by
// hand calls makeDir("store") first, while the others rely on the first write to create it.
class FilePersistenceTest : public ze::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_Store = m_Dir + "/store";
        // The configuration is static state shared by the whole process, so values left from
        // elsewhere are dropped before this test's path is loaded.
        ze::base::config::Configuration::clear();
        ze::base::config::Configuration::loadString("[main]\nPersistencyPath=" + m_Store + "\n");
    }
    void TearDown() override {
        // Cleared again so that the path does not outlive the test in the shared configuration.
        ze::base::config::Configuration::clear();
        TempDirTest::TearDown();
    }

    // The path at which a key's record is expected: key "State" gives
    // <store>/ByteVector.DataVector-State.persistency.bin. The tests use it to inspect or plant
    // files without going through FilePersistence.
    std::string fileOf(const std::string& key) const {
        return m_Store + "/ByteVector.DataVector-" + key + ".persistency.bin";
    }
    // protoc's bytes of a DataVector given in its text form.
    std::string encoded(const std::string& text) const {
        const auto outcome = m_Protoc.encode("ByteVector.DataVector", "persistence/ByteVector.proto", text);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. When protoc
        // fails, the caller still gets whatever output there was and goes on.
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
        return outcome.out;
    }
    // Every entry of the directory that holds the store.
    std::vector<std::string> entriesOf(const std::string& dir) const {
        std::vector<std::string> names;
        for (ze::base::os::DirectoryIterator it(dir, true, true); it.isValid(); it.next()) {
            names.push_back(it.getName());
        }
        return names;
    }

    std::string m_Store;
    const ze::test::Protoc m_Protoc{ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR};
};

}  // namespace

TEST_F(FilePersistenceTest, TheStoredBytesAreThoseProtocEncodesAndReadBack) {
    FilePersistence record("PosMapMatchState");
    ASSERT_TRUE(record.write(bytes("abc")));
    EXPECT_EQ(readWholeFile(fileOf("PosMapMatchState")),
              encoded(std::string("data: \"abc\" digest: \"") + kAbcDigest + "\""));
    Data back;
    // A second object reads the record, so the bytes must come from the file and not from anything
    // the writing object holds.
    EXPECT_TRUE(FilePersistence("PosMapMatchState").read(back));
    EXPECT_EQ(back, bytes("abc"));

    // Zero bytes: the digest alone, 34 bytes (tag, length 32, text).
    ASSERT_TRUE(FilePersistence("Empty").write(Data()));
    const std::string stored = readWholeFile(fileOf("Empty"));
    EXPECT_EQ(stored.size(), 34u);
    // The expected text has no data field at all. A present but empty one would add two bytes, a
    // tag and a zero length, and make 36.
    EXPECT_EQ(stored, encoded(std::string("digest: \"") + kEmptyDigest + "\""));
    // Filled beforehand, so that the empty result shows read replacing old content rather than
    // appending to it or leaving it.
    back = bytes("left over");
    EXPECT_TRUE(FilePersistence("Empty").read(back));
    EXPECT_TRUE(back.empty());

    EXPECT_EQ(FilePersistence::computeDigest(bytes("abc")), kAbcDigest);
}

TEST_F(FilePersistenceTest, ARecordIsTakenOnlyWhenItsDigestFitsItsData) {
    struct Case {
        const char* name;
        std::string file;  // protoc text form, or the raw bytes when raw
        bool raw;
        bool readOk;
        // A digest that does not fit empties the vector, whereas a file that is empty, unparsable
        // or without a known field leaves it as it was. Both return false, so only this column
        // tells them apart.
        std::string data;  // what the vector holds afterwards ("~" untouched)
    };
    // The last character of the digest is 2. Replacing it with 3 keeps length and alphabet valid,
    // so only a comparison of the full text can reject it.
    const std::string wrongLastChar = std::string(kAbcDigest).substr(0, 31) + "3";
    // A missing digest is accepted but a present, empty one is not, so the check hangs on the
    // field's presence, not on its length. In the raw cases, 18 07 is field 3 with the value 7,
    // and 0a 7f announces 127 bytes where only three follow. The literal is split before "abc"
    // because a and the letters after it would otherwise be read as further hex digits of \x7f.
    const Case cases[] = {
        {"matching digest", std::string("data: \"abc\" digest: \"") + kAbcDigest + "\"", false, true, "abc"},
        {"fields in the other order", std::string("digest: \"") + kAbcDigest + "\" data: \"abc\"", false, true,
         "abc"},
        {"no digest: unchecked", "data: \"abc\"", false, true, "abc"},
        {"one character off", "data: \"abc\" digest: \"" + wrongLastChar + "\"", false, false, ""},
        {"upper-case digest", "data: \"abc\" digest: \"900150983CD24FB0D6963F7D28E17F72\"", false, false, ""},
        {"digest of other data", std::string("data: \"abd\" digest: \"") + kAbcDigest + "\"", false, false, ""},
        {"empty digest", "data: \"abc\" digest: \"\"", false, false, ""},
        {"digest alone, of nothing", std::string("digest: \"") + kEmptyDigest + "\"", false, true, ""},
        {"digest alone, of something", std::string("digest: \"") + kAbcDigest + "\"", false, false, ""},
        {"0 bytes", "", true, false, "~"},
        {"only an unknown field", std::string("\x18\x07", 2), true, false, "~"},
        {"not a message", "\x0a\x7f" "abc", true, false, "~"},
    };
    // Needed because the files are planted directly, with no write beforehand to create the
    // directory.
    makeDir("store");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(fileOf("Probe"), c.raw ? c.file : encoded(c.file));
        // The "~" marks a vector that read has not touched; no case stores it as data.
        Data read = bytes("~");
        EXPECT_EQ(FilePersistence("Probe").read(read), c.readOk);
        EXPECT_EQ(read, bytes(c.data));
    }
}

TEST_F(FilePersistenceTest, ClearLeavesAnEmptyFileThatReadsAsNothingAndRemoveDeletesIt) {
    ASSERT_TRUE(FilePersistence("State").write(bytes("abc")));
    ASSERT_TRUE(FilePersistence("State").clear());
    EXPECT_TRUE(ze::base::os::File::exists(fileOf("State")));
    // A cleared record is a file of 0 bytes and reads as a failure. That differs from a written
    // record of no data, which holds its digest and reads successfully.
    EXPECT_EQ(readWholeFile(fileOf("State")), "");
    Data read = bytes("~");
    EXPECT_FALSE(FilePersistence("State").read(read));
    EXPECT_EQ(read, bytes("~"));

    EXPECT_TRUE(FilePersistence("State").remove());
    EXPECT_FALSE(ze::base::os::File::exists(fileOf("State")));
    EXPECT_TRUE(FilePersistence("State").remove());  // nothing there: removed already
    EXPECT_FALSE(FilePersistence("Never").read(read));
}

TEST_F(FilePersistenceTest, TheDirectoryAndTheFilesAreTheOwnersAlone) {
    ASSERT_TRUE(FilePersistence("State").write(bytes("abc")));
    struct stat info {};
    ASSERT_EQ(stat(m_Store.c_str(), &info), 0);
    // The mask strips the file type bits that st_mode also carries. The comparison is exact, so a
    // missing owner permission fails as much as an extra one for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(fileOf("State").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A key names a file inside the directory or none at all: nothing outside
// it is created, read or removed, and every operation fails.
TEST_F(FilePersistenceTest, AKeyThatWouldLeaveTheDirectoryAddressesNoFile) {
    ze::test::LogRecording recording;
    makeDir("store");
    writeFile(m_Dir + "/outside.persistency.bin", "precious");
    // Taken after the store and the outside file exist, so any later difference comes from the
    // operations under test. The comparison further down also depends on the order of the entries.
    const std::vector<std::string> before = entriesOf(m_Dir);
    // Backslashes are refused as well as slashes. The last key needs its explicit length: built
    // from the literal alone it would end at the NUL and become the harmless key "a".
    const std::string keys[] = {"", ".", "..", "/", "../outside", "a/b", "..\\outside", "a\\b",
                                std::string("a\0b", 3)};
    for (const std::string& key : keys) {
        SCOPED_TRACE("key '" + key + "'");
        FilePersistence record(key);
        Data read;
        EXPECT_FALSE(record.write(bytes("abc")));
        EXPECT_FALSE(record.read(read));
        EXPECT_FALSE(record.clear());
        EXPECT_FALSE(record.remove());
    }
    EXPECT_EQ(entriesOf(m_Dir), before);
    // The listing of the parent shows only that the store is still there; a file created inside it
    // would show up here.
    EXPECT_TRUE(entriesOf(m_Store).empty());
    EXPECT_EQ(readWholeFile(m_Dir + "/outside.persistency.bin"), "precious");
}

TEST_F(FilePersistenceTest, WithoutADirectoryEveryOperationFails) {
    // Drops the PersistencyPath that SetUp loaded, before the record object is made.
    ze::base::config::Configuration::clear();
    FilePersistence record("State");
    Data read;
    EXPECT_FALSE(record.write(bytes("abc")));
    EXPECT_FALSE(record.read(read));
    EXPECT_FALSE(record.clear());
    EXPECT_FALSE(record.remove());
}

// A writer stores one record after the other and is killed at random
// points: what is read afterwards is always one whole record whose digest
// fits, the last one reported or the one being written.
TEST_F(FilePersistenceTest, AWriterKilledMidWriteNeverLeavesATornRecord) {
    // The fixed seed gives the same sequence of random numbers in every run, though the moment of
    // a kill still depends on scheduling.
    std::mt19937 random(20240612u);
    // Builds a record from its number alone, so the test can recompute what the writer stored.
    // Sizes lie between 20000 and 219999 and do not simply grow: record 25 has 217975 bytes,
    // record 26 only 25894. A shorter record thus also follows a longer one, where a leftover tail
    // would show.
    auto recordOf = [](uint32_t n) {
        Data data(20000 + (n * 7919u) % 200000);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>((n * 2654435761u + i * 40503u) >> 13);
        }
        return data;
    };
    uint32_t next = 1;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto writer = ze::test::killWhileWriting(
            [&](uint32_t n) { return FilePersistence("Crash").write(recordOf(n)); }, next, random, 3, 2000000);
        // A writer that ended by itself, for instance because a write returned false, proves
        // nothing about kills, so the round stops here.
        ASSERT_TRUE(writer.killed) << "the writer failed with " << writer.exitStatus;
        const uint32_t reported = writer.lastReported;

        Data stored;
        ASSERT_TRUE(FilePersistence("Crash").read(stored));
        const bool lastDone = stored == recordOf(reported);
        // The kill can fall between a completed write and its report. With 7 reported, the file
        // may hold 7 or already 8, but nothing older, newer or mixed.
        ASSERT_TRUE(lastDone || stored == recordOf(reported + 1)) << "last reported " << reported;
        // Continues behind the record actually on disk: 8 when 7 was found, 9 when 8 was. The next
        // round therefore never starts by rewriting the content already stored.
        next = (lastDone ? reported : reported + 1) + 1;
    }
}
