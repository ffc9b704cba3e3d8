// Directories on a real temporary tree: creation, listings, sizes, space and
// removal that never follows a link out of the tree.
#include "os/Directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "os/DirectoryIterator.h"
#include "os/File.h"
#include "test/ChildProcess.h"

using namespace ze::base::os;
using ze::test::TempDirTest;
using ze::test::WorkingDirectory;
using ze::test::writeFile;

namespace {

// Directory entries come back in no fixed order, so listings are compared sorted. The vector is
// taken by value, which leaves the caller's own list as it was.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// tree/                          outside/
//   a/b/c/deep.txt  (4 bytes)      target.txt  (7 bytes)
//   a/b/mid.bin     (3 bytes)      keep/inner.txt
//   empty/
//   with space/file name.TXT (5 bytes)
//   .hidden (2 bytes)   .cache/x (1 byte)
//   top.txt (6 bytes)
//   link-file -> outside/target.txt
//   link-dir  -> outside/
//   dangling  -> nowhere
class DirectoryTest : public TempDirTest {
protected:
    // ASSERT_EQ in a set-up keeps the test body from running at all, so no test works on a tree
    // whose links are missing. The dangling link can still be made because symlink() does not
    // check that its target exists.
    void SetUp() override {
        TempDirTest::SetUp();
        m_Tree = path("tree");
        m_Outside = path("outside");
        makeDir("tree/a/b/c");
        makeDir("tree/empty");
        makeDir("tree/with space");
        makeDir("tree/.cache");
        makeDir("outside/keep");
        writeFile(m_Tree + "/a/b/c/deep.txt", "deep");
        writeFile(m_Tree + "/a/b/mid.bin", "mid");
        writeFile(m_Tree + "/with space/file name.TXT", "space");
        writeFile(m_Tree + "/.hidden", "hi");
        writeFile(m_Tree + "/.cache/x", "x");
        writeFile(m_Tree + "/top.txt", "top.tx");
        writeFile(m_Outside + "/target.txt", "target!");
        writeFile(m_Outside + "/keep/inner.txt", "inner");
        ASSERT_EQ(symlink((m_Outside + "/target.txt").c_str(), (m_Tree + "/link-file").c_str()), 0);
        ASSERT_EQ(symlink(m_Outside.c_str(), (m_Tree + "/link-dir").c_str()), 0);
        ASSERT_EQ(symlink((m_Outside + "/nowhere").c_str(), (m_Tree + "/dangling").c_str()), 0);
    }

    // Called after a removal to show that neither link was followed: going through link-dir would
    // have taken keep/inner.txt, and going through link-file would have taken or changed
    // target.txt.
    void expectOutsideIntact() {
        EXPECT_TRUE(File::exists(m_Outside + "/target.txt"));
        EXPECT_TRUE(File::exists(m_Outside + "/keep/inner.txt"));
        EXPECT_EQ(ze::test::readWholeFile(m_Outside + "/target.txt"), "target!");
    }

    std::string m_Tree;
    std::string m_Outside;
};

}  // namespace

TEST_F(DirectoryTest, ExistsOnlyForDirectories) {
    EXPECT_TRUE(Directory::exists(m_Tree));
    EXPECT_TRUE(Directory::exists(m_Tree + "/link-dir"));  // stat follows
    EXPECT_FALSE(Directory::exists(m_Tree + "/top.txt"));
    EXPECT_FALSE(Directory::exists(m_Tree + "/missing"));
    EXPECT_FALSE(Directory::exists(""));
}

// A false result covers an existing directory as well as a failure, so it tells whether something
// was made, not whether the directory is there afterwards.
TEST_F(DirectoryTest, CreateMakesEveryMissingLevel) {
    EXPECT_FALSE(Directory::create(m_Tree));  // already there
    EXPECT_FALSE(Directory::create(""));

    // Only "a" exists here, so two levels have to be made in one call.
    EXPECT_TRUE(Directory::create(m_Tree + "/a/new/deeper"));
    EXPECT_TRUE(Directory::exists(m_Tree + "/a/new/deeper"));
    EXPECT_TRUE(Directory::create(m_Tree + "/x//.config/y/"));  // dotted and doubled components
    EXPECT_TRUE(Directory::exists(m_Tree + "/x/.config/y"));

    {
        // The relative path is resolved against this working directory. The check after the block
        // uses an absolute path and so does not depend on it.
        WorkingDirectory here(m_Tree);
        EXPECT_TRUE(Directory::create("rel/one"));
    }
    EXPECT_TRUE(Directory::exists(m_Tree + "/rel/one"));

    // A file in the way stops it; what was made stays.
    EXPECT_FALSE(Directory::create(m_Tree + "/top.txt/below"));

    // The mode is that of the call for every level it makes.
    const mode_t previous = umask(022);
    // The umask is fixed so that the expected bits are known: 0700 & ~022 is still 0700, while an
    // upper level made with 0777 would show up as 0755. The umask belongs to the whole process and
    // is put back right after the call.
    EXPECT_TRUE(Directory::create(m_Tree + "/private/state", 0700));
    umask(previous);
    for (const char* level : {"/private", "/private/state"}) {
        struct stat info;
        ASSERT_EQ(stat((m_Tree + level).c_str(), &info), 0);
        // st_mode also carries the file type, so only the permission bits are compared.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }
}

// The links are listed as files, even link-dir, because an entry is judged by its own kind and not
// by its target's. That splits the nine entries of the tree into five files and four directories.
// The stale name shows that a listing replaces what the vector held.
TEST_F(DirectoryTest, ListingsGiveBareNamesByKind) {
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(Directory::getFiles(m_Tree, names));
    EXPECT_EQ(sorted(names),
              (std::vector<std::string>{".hidden", "dangling", "link-dir", "link-file", "top.txt"}));
    ASSERT_TRUE(Directory::getDirectories(m_Tree, names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{".cache", "a", "empty", "with space"}));

    // The flag asks for matching case: with false ".txt" finds "file name.TXT", with true it finds
    // nothing, which is still a success with an empty list.
    ASSERT_TRUE(Directory::getFilesWithSuffix(m_Tree + "/with space", ".txt", false, names));
    EXPECT_EQ(names, (std::vector<std::string>{"file name.TXT"}));
    ASSERT_TRUE(Directory::getFilesWithSuffix(m_Tree + "/with space", ".txt", true, names));
    EXPECT_TRUE(names.empty());

    // A failed listing empties the vector too, so old names cannot be mistaken for a result.
    names = {"stale"};
    EXPECT_FALSE(Directory::getFiles(m_Tree + "/top.txt", names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(Directory::getDirectories(m_Tree + "/missing", names));
}

// The two flags ask for files and for directories, in that order. Only the top level is walked:
// nothing from a/b or .cache is counted.
TEST_F(DirectoryTest, IteratorYieldsWantedKindsAndTellsLinks) {
    std::vector<std::string> files;
    std::vector<std::string> links;
    for (DirectoryIterator it(m_Tree, true, false); it.isValid(); it.next()) {
        EXPECT_FALSE(it.isDirectory());
        files.push_back(it.getName());
        if (it.isLink()) {
            links.push_back(it.getName());
        }
    }
    // These are .hidden, top.txt and the three links; link-dir counts as a link and not as a
    // directory.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(sorted(links), (std::vector<std::string>{"dangling", "link-dir", "link-file"}));

    std::vector<std::string> all;
    for (DirectoryIterator it(m_Tree, true, true); it.isValid(); it.next()) {
        all.push_back(it.getName());
    }
    EXPECT_EQ(all.size(), 9u);  // never "." or ".."
    EXPECT_EQ(std::count(all.begin(), all.end(), "."), 0);

    // Asking for no kind, opening a file and opening an empty directory all give an iterator that
    // is invalid from the start. A loop over it simply does not run, so isValid() cannot tell an
    // error from an empty directory.
    EXPECT_FALSE(DirectoryIterator(m_Tree, false, false).isValid());
    EXPECT_FALSE(DirectoryIterator(m_Tree + "/top.txt", true, true).isValid());
    EXPECT_FALSE(DirectoryIterator(m_Tree + "/empty", true, true).isValid());
}

TEST_F(DirectoryTest, SizeAddsTheFilesBelow) {
    // deep 4 + mid 3 + space 5 + .hidden 2 + .cache/x 1 + top 6, plus what
    // stat says of the links' targets: the 7-byte file and the outside
    // directory (never entered); the dangling link adds nothing.
    struct stat outside;
    // The size a directory reports for itself depends on the file system, so it is read here
    // instead of being written down.
    ASSERT_EQ(stat(m_Outside.c_str(), &outside), 0);
    EXPECT_EQ(Directory::getSize(m_Tree), 21u + 7u + static_cast<uint64_t>(outside.st_size));
    // 4 + 3 bytes: the directories b and c add nothing for themselves, unlike the directory
    // reached through a link above.
    EXPECT_EQ(Directory::getSize(m_Tree + "/a"), 7u);
    EXPECT_EQ(Directory::getSize(m_Tree + "/empty"), 0u);
    EXPECT_EQ(Directory::getSize(m_Tree + "/top.txt"), 0u);
}

// True is also the answer for a file and for a missing path, so it does not prove that there is a
// directory to use.
TEST_F(DirectoryTest, IsEmpty) {
    EXPECT_TRUE(Directory::isEmpty(m_Tree + "/empty"));
    EXPECT_FALSE(Directory::isEmpty(m_Tree + "/.cache"));  // holds a file
    EXPECT_FALSE(Directory::isEmpty(m_Tree));
    EXPECT_TRUE(Directory::isEmpty(m_Tree + "/top.txt"));  // no directory
    EXPECT_TRUE(Directory::isEmpty(m_Tree + "/missing"));
}

TEST_F(DirectoryTest, RemoveTakesTheWholeTreeAndNoLinkTarget) {
    EXPECT_TRUE(Directory::remove(m_Tree));
    EXPECT_FALSE(Directory::exists(m_Tree));
    struct stat info;
    // exists() is false for anything but a directory; lstat() failing shows that no entry of any
    // kind is left under the name.
    EXPECT_NE(lstat(m_Tree.c_str(), &info), 0);
    expectOutsideIntact();

    EXPECT_FALSE(Directory::remove(m_Tree));  // gone
    EXPECT_FALSE(Directory::remove(m_Outside + "/target.txt"));
    EXPECT_FALSE(Directory::remove(""));
}

TEST_F(DirectoryTest, RemoveRefusesALinkToADirectory) {
    EXPECT_FALSE(Directory::remove(m_Tree + "/link-dir"));
    // A trailing slash makes path lookup follow the link, so an lstat() of this spelling would
    // report a real directory. It has to be refused like the plain one.
    EXPECT_FALSE(Directory::remove(m_Tree + "/link-dir/"));
    expectOutsideIntact();
    struct stat info;
    // The link itself must survive the refusal as well as its target.
    EXPECT_EQ(lstat((m_Tree + "/link-dir").c_str(), &info), 0);
}

TEST_F(DirectoryTest, ClearKeepsTheDirectory) {
    EXPECT_TRUE(Directory::clear(m_Tree));
    EXPECT_TRUE(Directory::exists(m_Tree));
    EXPECT_TRUE(Directory::isEmpty(m_Tree));
    expectOutsideIntact();

    // Clearing an empty directory succeeds, whereas removing a missing one fails.
    EXPECT_TRUE(Directory::clear(m_Tree));  // nothing left to remove
    EXPECT_FALSE(Directory::clear(m_Outside + "/target.txt"));
    EXPECT_FALSE(Directory::clear(m_Tree + "/missing"));
}

// A process can stay in a directory that has been deleted, and asking for its current directory
// then fails. Hence remove() is expected to move to "/" when the working directory lies inside the
// tree. The trailing slash is accepted here because the path is a real directory.
TEST_F(DirectoryTest, RemoveLeavesAWorkingDirectoryInsideTheTree) {
    WorkingDirectory inside(m_Tree + "/a/b");
    EXPECT_TRUE(Directory::remove(m_Tree + "/"));
    EXPECT_EQ(Directory::getCurrentDirectory(), "/");
    EXPECT_FALSE(Directory::exists(m_Tree));
    expectOutsideIntact();
}

TEST_F(DirectoryTest, WorkingDirectory) {
    const std::string before = Directory::getCurrentDirectory();
    EXPECT_EQ(before, std::filesystem::current_path().string());
    {
        WorkingDirectory restore(before);
        EXPECT_TRUE(Directory::changeDirectory(m_Tree + "/with space"));
        // The system reports the working directory with links resolved, so the expected path is
        // made canonical in case the temporary directory is reached through a link.
        EXPECT_EQ(Directory::getCurrentDirectory(), std::filesystem::canonical(m_Tree + "/with space").string());
        EXPECT_FALSE(Directory::changeDirectory(m_Tree + "/missing"));
    }
}

TEST_F(DirectoryTest, MoveNeverOntoSomethingThatExists) {
    // A plain rename() would replace an empty directory without complaint, so this case shows that
    // an existing target is refused whatever it holds.
    EXPECT_FALSE(Directory::move(m_Tree + "/a", m_Tree + "/empty"));
    EXPECT_FALSE(Directory::move(m_Tree + "/a", m_Tree + "/top.txt"));
    // The target is free here; the move is refused because the source is a file.
    EXPECT_FALSE(Directory::move(m_Tree + "/top.txt", m_Tree + "/new"));
    EXPECT_TRUE(Directory::move(m_Tree + "/a", m_Tree + "/moved"));
    EXPECT_TRUE(File::exists(m_Tree + "/moved/b/c/deep.txt"));
    EXPECT_FALSE(Directory::exists(m_Tree + "/a"));
}

TEST(Directory, NameAndConcat) {
    // One trailing slash is dropped before the last component is taken: "/a/b/c/" gives "c", but
    // "a//" still ends in a slash and gives an empty name.
    const struct {
        const char* path;
        const char* name;
    } names[] = {{"/a/b/c", "c"}, {"/a/b/c/", "c"}, {"/", ""}, {"name", "name"}, {"", ""}, {"a//", ""}};
    for (const auto& c : names) {
        EXPECT_EQ(Directory::getName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(Directory::concat("/data/", "x.bin"), "/data" + std::string("x.bin"));
    EXPECT_EQ(Directory::concat("/data", "/x"), "/data/x");
    EXPECT_EQ(Directory::concat("", "x"), "x");
}

TEST(Directory, SpaceMatchesTheFileSystemLibrary) {
    // Values other than zero, so that the zeros after the failing call below must have been
    // written by it.
    uint64_t free = 1;
    uint64_t total = 1;
    uint64_t available = 1;
    ASSERT_TRUE(Directory::getSpace("/", free, total, available));
    const std::filesystem::space_info reference = std::filesystem::space("/");
    // Only the capacity is compared exactly. Free space can change between the two calls, so the
    // other values are just checked for their order: what an ordinary user may take, what is free,
    // and the whole.
    EXPECT_EQ(total, reference.capacity);
    EXPECT_LE(available, free);
    EXPECT_LE(free, total);
    EXPECT_GT(total, 0u);

    EXPECT_FALSE(Directory::getSpace("/no/such/path", free, total, available));
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(available, 0u);
}
