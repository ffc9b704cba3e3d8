/*
 * Checks path handling as pure text work: nothing here touches the file system. Two ways of
 * putting paths together are set against each other: join glues a second part that begins with a
 * dot as a suffix, while append and the functions for lists keep it as a component of its own.
 * Splitting goes the other way, into components or into directory, name and extension. Most tests
 * are tables of inputs and exact results.
 */
#include "os/Path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/File.h"

using namespace ze::base::os;

using Components = std::vector<std::string>;

TEST(Path, IsAbsolute) {
    EXPECT_TRUE(Path::isAbsolute("/"));
    EXPECT_TRUE(Path::isAbsolute("/a/b"));
    EXPECT_FALSE(Path::isAbsolute("a/b"));
    EXPECT_FALSE(Path::isAbsolute(""));
    EXPECT_FALSE(Path::isAbsolute("./a"));
    EXPECT_FALSE(Path::isAbsolute("\\a"));
}

TEST(Path, Join) {
    struct Case {
        std::string first, second, joined;
    };
    // Join first drops one leading "/" of the second part, then puts in a "/" unless the first
    // part is empty, ends with one, or what is left begins with a dot. So "a" and "/.x" lose the
    // slash and give "a.x".
    const std::vector<Case> cases = {
        {"", "x", "x"},
        {"dir/", "", "dir/"},
        {"", "", ""},
        {"a/", "/b", "a/b"},
        {"a", "b", "a/b"},
        {"dir/", "/x", "dir/x"},
        {"name", ".bin", "name.bin"},  // a leading dot glues a suffix
        {"dir", ".txt", "dir.txt"},
        {"a", "/.x", "a.x"},
        {"a", "./b", "a./b"},          // so "." and ".." glue as well
        {"a", "../b", "a../b"},
        {"/", "b", "/b"},
        {"a//", "b", "a//b"},          // only one separator is dropped
        {"a", "//b", "a//b"},
        {"a", "/", "a/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path::join(c.first, c.second), c.joined) << '"' << c.first << "\" + \"" << c.second << '"';
    }
}

TEST(Path, AppendAndJoinAll) {
    struct Case {
        std::string path, component, result;
    };
    // An empty path gets no separator, and the component still loses its leading "/": "" and "/b"
    // give the relative "b". An empty component after "a" leaves a trailing "/".
    const std::vector<Case> cases = {
        {"a/", "b", "a/b"},
        {"", "/b", "b"},
        {"a", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"a", ".cache", "a/.cache"},  // append keeps dot components apart
        {"a", "..", "a/.."},
        {"a", "", "a/"},
        {"", "", ""},
        {"/", "x", "/x"},
        {"a", "//b", "a//b"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        Path::append(path, c.component);
        EXPECT_EQ(path, c.result) << '"' << c.path << "\" + \"" << c.component << '"';
    }
    std::string path = "/root";
    // Each step works on the last result: "/root/a/", then "/root/a/b" with the doubled separator
    // dropped, then "/root/a/b/c".
    Path::appendAll(path, {"a/", "/b", "c"});
    EXPECT_EQ(path, "/root/a/b/c");
    EXPECT_EQ(Path::joinAll({}), "");
    EXPECT_EQ(Path::joinAll({"/", "usr", "lib/"}), "/usr/lib/");
    EXPECT_EQ(Path::joinAll({"a"}), "a");
    // The last component follows the append rule; join would have made "x." of it.
    EXPECT_EQ(Path::joinAll({"", "x", "."}), "x/.");
}

TEST(Path, Split) {
    struct Case {
        std::string path;
        Components components;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"/", {"/"}},
        {"/a//b/", {"/", "a", "b"}},
        {"a/b", {"a", "b"}},
        {"//", {"/"}},
        {"a///", {"a"}},
        {"./a/../b", {".", "a", "..", "b"}},  // dot components are kept
        {"/..", {"/", ".."}},
        {"a\\b", {"a\\b"}},  // only "/" separates
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards: split replaces the contents and doesn't add to
        // them.
        Components out = {"stale"};
        Path::split(c.path, out);
        EXPECT_EQ(out, c.components) << c.path;
    }
    // Split and joinAll restore a path without repeated separators.
    Components parts;
    Path::split("/var/lib/x.bin", parts);
    // The root comes back as the component "/", which already ends with a separator, so none is
    // added after it.
    EXPECT_EQ(Path::joinAll(parts), "/var/lib/x.bin");
}

TEST(Path, NormalizeSeparators) {
    std::string path = "C:\\dir\\\\f.ini";
    Path::normalizeSeparators(path);
    // Each backslash becomes one "/", so a doubled one stays doubled and the length is unchanged.
    EXPECT_EQ(path, "C:/dir//f.ini");
    EXPECT_EQ(Path::normalized("\\a/b\\"), "/a/b/");
    EXPECT_EQ(Path::normalized(""), "");
}

TEST(File, SplitPath) {
    struct Case {
        std::string path, directory, name, extension;
    };
    // The extension starts at the last dot after the last separator and includes the dot, so the
    // dot in "/a.b/c" doesn't count and ".hidden" is all extension. The directory keeps its final
    // "/", so the three parts put together give the path again, with "/" for each backslash.
    const std::vector<Case> cases = {
        {"/data/log.txt", "/data/", "log", ".txt"},
        {"archive.tar.gz", "", "archive.tar", ".gz"},
        {"/a.b/c", "/a.b/", "c", ""},
        {"C:\\dir\\f.ini", "C:/dir/", "f", ".ini"},
        {"notes.", "", "notes", "."},
        {"", "", "", ""},
        {"/", "/", "", ""},
        {"dir/", "dir/", "", ""},
        {".hidden", "", "", ".hidden"},
        {"../x.ini", "../", "x", ".ini"},
        {"a//b.c", "a//", "b", ".c"},
    };
    for (const Case& c : cases) {
        // All three outputs must be overwritten, with an empty string where a part is absent.
        std::string directory = "stale", name = "stale", extension = "stale";
        File::splitPath(c.path, directory, name, extension);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}
