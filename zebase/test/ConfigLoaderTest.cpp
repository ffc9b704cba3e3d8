/*
 * Loads configuration text from strings, streams, command-line arguments and files, and checks the
 * result as one text. Most tests build a fresh configuration, load into it, and compare what
 * storeText prints with an expected listing; a LogCapture started before the load counts the
 * errors and warnings it causes. File tests write their input below a temporary directory, with
 * sizes, includes and failures chosen to reach each way of reading. The last two tests leave the
 * loader out and run the scrambling functions and the stream filters directly on bytes in memory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/iostreams/filtering_stream.hpp>

#include <iterator>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "config/ConfigurationImpl.h"
#include "config/EncryptionFilter.h"
#include "config/ConfigurationLoader.h"
#include "config/DecryptionFilters.h"
#include "log/PerfLog.pb.h"

using namespace ze::base::config;
using namespace ze::test;

namespace {

// Each call starts from a new configuration, so no row of a table sees keys or sections left by an
// earlier one. The load must answer true even for text with a line it cannot use, such as one
// without a sign.
std::string loaded(const std::string& text) {
    auto config = createConfiguration();
    EXPECT_TRUE(config->loadString(text));
    return storeText(*config);
}

class ConfigLoaderText : public ::testing::Test {
protected:
    // ZE_TEST_REF holds the text of a reference, not a plain value: it becomes R only if the
    // environment is expanded before references are. ZE_TEST_NOPE is removed in case the calling
    // shell has set it, since rows rely on it being missing.
    void SetUp() override {
        setenv("ZE_TEST_HOME", "/home/ze", 1);
        setenv("ZE_TEST_REF", "${main.root}", 1);
        unsetenv("ZE_TEST_NOPE");
    }
};

TEST_F(ConfigLoaderText, TableOfLinesAndTheirStore) {
    struct Row {
        const char* name;
        const char* text;
        const char* store;
    };
    // In the expected listings a line such as [main] stands for a section that holds no keys; main
    // is listed even when the text never writes to it. Example: x.y.z=1 stores key z in section
    // x.y, while ${x.y.z} looks for key y.z in section x. The lookup finds nothing, gives an empty
    // string and leaves the empty section x behind, so both [x] and x.y.z are printed.
    const Row rows[] = {
        {"byte-order mark only on the first line", "\xEF\xBB\xBFk=v\n\xEF\xBB\xBFk2=v2\n",
         "main.k={\"v\"}\nmain.\xEF\xBB\xBFk2={\"v2\"}\n"},
        {"blanks around the sign", "key = value\n", "main.key={\"value\"}\n"},
        {"only the first sign counts", "key = a = b\n", "main.key={\"a = b\"}\n"},
        {"a hash ends the line anywhere", "note=a#b\n", "main.note={\"a\"}\n"},
        {"skipped lines", "# c\n\r\n\n   \n\t# c\nk=v\r\n", "main.k={\"v\"}\n"},
        {"appends and a replacing set", "a+=1\na+=1\n", "main.a={\"1\",\"1\"}\n"},
        {"a set replaces the list", "a+=1\na+=1\na=2\n", "main.a={\"2\"}\n"},
        {"conditional set", "a=1\na?=3\nb?=3\n", "main.a={\"1\"}\nmain.b={\"3\"}\n"},
        {"the question mark must touch the sign", "k ?= v\nj? = v\n", "main.j?={\"v\"}\nmain.k={\"v\"}\n"},
        {"the plus must touch the sign", "k += v\nk += w\nj+ = v\n",
         "main.j+={\"v\"}\nmain.k={\"v\",\"w\"}\n"},
        {"resolved-only set of a missing reference", "b=?${missing}\n", "[main]\n"},
        {"resolved-only sets store the value without the question mark", "p=P\nk=?value\nr=?${p}\n",
         "main.k={\"value\"}\nmain.p={\"P\"}\nmain.r={\"P\"}\n"},
        {"an empty resolved-only set stores nothing", "b=?\n", "[main]\n"},
        {"one unresolved reference among several blocks a resolved-only set", "p=P\ng=?${missing}${p}\n",
         "main.p={\"P\"}\n"},
        {"every trailing plus goes", "k++=v\nk++=w\n", "main.k={\"v\",\"w\"}\n"},
        {"plain set of a missing reference", "b=${missing}\n", "main.b={\"\"}\n"},
        {"no closing delimiter", "c=100%\n", "main.c={\"100%\"}\n"},
        {"doubled delimiter", "d=%%HOME%%\n", "main.d={\"%HOME%\"}\n"},
        {"environment", "e=%ZE_TEST_HOME%/x\n", "main.e={\"/home/ze/x\"}\n"},
        {"missing environment", "f=%ZE_TEST_NOPE%/x\ng=?%ZE_TEST_NOPE%/x\n", "main.f={\"/x\"}\n"},
        {"environment before references", "root=R\nr=%ZE_TEST_REF%\n", "main.r={\"R\"}\nmain.root={\"R\"}\n"},
        {"references read the current section", "root=R\n[Paths]\nroot=P\np=${root}\nq=${main.root}\n",
         "main.root={\"R\"}\nPaths.p={\"P\"}\nPaths.q={\"R\"}\nPaths.root={\"P\"}\n"},
        {"references use the first string", "l+=1\nl+=2\nr=${l}\n", "main.l={\"1\",\"2\"}\nmain.r={\"1\"}\n"},
        {"a dotted key names its section by the last dot", "x.y.z=1\n", "[main]\nx.y.z={\"1\"}\n"},
        {"a reference splits at the first dot", "x.y.z=1\nr=${x.y.z}\n", "main.r={\"\"}\n[x]\nx.y.z={\"1\"}\n"},
        {"a reference creates a missing section", "r=${other.k}\n", "main.r={\"\"}\n[other]\n"},
        {"a dotted key does not change the current section", "[s]\nt.k=1\nk=2\n",
         "[main]\ns.k={\"2\"}\nt.k={\"1\"}\n"},
        {"section names", "[]\nk=v\n[ DLT ]\nk=w\n[[x]]\n", ".k={\"v\"}\n DLT .k={\"w\"}\n[main]\n[x]\n"},
        {"sections by any case", "[DLT]\nContext=a\n[dlt]\nContext+=b\n", "DLT.Context={\"a\",\"b\"}\n[main]\n"},
        {"an empty key", "=v\n", "main.={\"v\"}\n"},
        {"a line without sign", "novalue\nk=v\n", "main.k={\"v\"}\n"},
    };
    for (const Row& row : rows) {
        // The checks do not stop the loop, so a failure needs the row's name to tell which text
        // caused it.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(loaded(row.text), row.store);
    }
}

TEST_F(ConfigLoaderText, UnresolvedReferencesKeepTheirNameWhenAsked) {
    auto config = createConfiguration();
    std::istringstream in("b=${missing}\nc=${s.k}\nd=%ZE_TEST_HOME%\n");
    EXPECT_TRUE(config->loadStream(in, false, false));
    // With both flags off a missing reference is stored as the name between its braces, and
    // %ZE_TEST_HOME% stays as written although the variable is set. Looking up ${s.k} still
    // creates section s, hence the empty [s] at the end.
    EXPECT_EQ(storeText(*config), "main.b={\"missing\"}\nmain.c={\"s.k\"}\nmain.d={\"%ZE_TEST_HOME%\"}\n[s]\n");
}

TEST_F(ConfigLoaderText, LinesWithoutSignAreReported) {
    auto config = createConfiguration();
    LogCapture log;
    config->loadString("k=v\nnovalue\n");
    // Text from a string has no file name to report, so the message quotes the line itself. The
    // second count proves that the good line k=v caused no error.
    EXPECT_EQ(log.count("ERROR", "missing '=' sign in \"novalue\""), 1);
    EXPECT_EQ(log.count("ERROR"), 1);
}

TEST(ConfigLoaderArgs, CommandLine) {
    std::vector<std::string> args = {"prog", "--DLT.Context=x", "--flag", "bare", "", "--a+=1", "--a+=2",
                                     "--k?=v", "--e=%ZE_TEST_ARG%"};
    // The pointers lead into the strings of args, so args must neither change nor go away while
    // argv is in use.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    setenv("ZE_TEST_ARG", "env", 1);
    auto config = createConfiguration();
    LogCapture log;
    EXPECT_TRUE(config->loadArgs(static_cast<int>(argv.size()), argv.data(), true, true));
    EXPECT_EQ(log.count("WARN", "skipping invalid command line option: 'bare'"), 1);
    // Just one warning for the whole list: the program name and the empty argument pass without
    // one, and only 'bare' is reported.
    EXPECT_EQ(log.count("WARN"), 1);
    // The option without a sign keeps its dashes and gets the value true, while options with a
    // sign lose theirs. += appends as in a file, but ?= is no conditional set here: the question
    // mark stays in the key, giving k?.
    EXPECT_EQ(storeText(*config),
              "DLT.Context={\"x\"}\nmain.--flag={\"true\"}\nmain.a={\"1\",\"2\"}\nmain.e={\"env\"}\n"
              "main.k?={\"v\"}\n");

    auto plain = createConfiguration();
    plain->loadArgs(static_cast<int>(argv.size()), argv.data(), true, false);
    // The same arguments with the last flag off: the environment is not expanded and the percent
    // signs stay in the value.
    EXPECT_EQ(plain->section("main")->get("e")->getFirst(), "%ZE_TEST_ARG%");
}

// ----------------------------------------------------------------- files

class ConfigLoaderFile : public TempDirTest {};

// `text` padded with a comment line to exactly `size` bytes.
std::string paddedTo(const std::string& text, size_t size) {
    std::string bytes = text + "#";
    // Leaves room for the closing newline. For "k=v\n" and size 100, bytes holds 5 characters
    // after the hash, 94 fillers follow, and the newline makes 100. The size must be at least the
    // text's length plus 2, or the unsigned subtraction wraps round to a huge count.
    bytes.append(size - bytes.size() - 1, 'p');
    bytes += '\n';
    return bytes;
}

// The names of the KPI monitors whose batches the loader sent, in order.
std::vector<std::string> monitorsOf(const LogCapture& log) {
    std::vector<std::string> names;
    for (const auto& m : log.recorder().messagesOf("ze::base::config::ConfigurationImpl::Loader::KPI")) {
        // One message carries a serialized batch that may hold several lookups; they are flattened
        // into one list, in the order sent. A batch that does not parse fails the test but does
        // not end the loop.
        NPerfLog::PerfLog batch;
        EXPECT_TRUE(batch.ParseFromString(m.bytes));
        for (const auto& lookup : batch.lookup()) {
            names.push_back(lookup.name());
        }
    }
    return names;
}

TEST_F(ConfigLoaderFile, BufferedAndFilteredReadsAgree) {
    const std::string text = "\xEF\xBB\xBFtop=1\n[S]\na+=1\na+=2\nb = x = y\n";
    const std::string expected = "main.top={\"1\"}\nS.a={\"1\",\"2\"}\nS.b={\"x = y\"}\n";
    struct Row {
        size_t size;
        // What is on disk and what the caller claims are set apart: a scrambled file must load the
        // same whether the flag announces it or the loader has to find the header itself.
        bool scrambledFile;
        bool scrambledFlag;
    };
    // The sizes lie on both sides of the limit between the two reads: 524287 bytes still go
    // through the buffered read, 524288 go through the filters. The content is the same, so the
    // stored result must be too.
    const Row rows[] = {
        {524287, false, false}, {524288, false, false}, {524287, true, false},
        {524288, true, false},  {524287, true, true},   {524288, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.size << " bytes, scrambled file " << row.scrambledFile
                                          << ", flag " << row.scrambledFlag);
        const std::string file = path("c.ini");
        if (row.scrambledFile) {
            // The header counts towards the file size, so the text is padded to that much less;
            // otherwise the file would land beyond the limit it is meant to touch.
            writeScrambledFile(file, paddedTo(text, row.size - crypt::kScrambledHeaderSize));
        } else {
            writeFile(file, paddedTo(text, row.size));
        }
        // Stops the test at a wrong size, because one byte more or less would exercise the other
        // read and the rest would prove nothing.
        ASSERT_EQ(std::filesystem::file_size(file), row.size);
        auto config = createConfiguration();
        LogCapture log;
        EXPECT_TRUE(config->loadFile(file, row.scrambledFlag));
        EXPECT_EQ(storeText(*config), expected);
        // The loader's monitors tell which read ran.
        const std::vector<std::string> expectedMonitors =
            row.size < 524288 ? std::vector<std::string>{"ProcessFile", "load_buffered"}
                              : std::vector<std::string>{"ProcessFile"};
        EXPECT_EQ(monitorsOf(log), expectedMonitors);
    }
}

TEST_F(ConfigLoaderFile, PlainFileReadAsScrambledYieldsNothing) {
    // One size for each way of reading, as the limit is 524288. The load still answers true: a
    // file without the header counts as read, with no content.
    for (const size_t size : {size_t{100}, size_t{524288}}) {
        writeFile(path("plain.ini"), paddedTo("k=v\n", size));
        auto config = createConfiguration();
        EXPECT_TRUE(config->loadFile(path("plain.ini"), true));
        EXPECT_EQ(storeText(*config), "[main]\n");
    }
}

TEST_F(ConfigLoaderFile, SmallFilesAndFilesThatLookScrambled) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* store;
    };
    // The length is passed explicitly, so that the bytes are copied as they are and not read as a
    // zero-terminated string.
    const std::string header(reinterpret_cast<const char*>(crypt::kScrambledHeader), 6);
    // In the row whose header start differs, the expected text is split after \x0c because a hex
    // escape swallows all hex digits that follow, and C and F are such digits. The three header
    // bytes there must come back as the start of a key once the fourth byte turns out to be
    // another.
    const Row rows[] = {
        {"below the buffered minimum", "k=v", "main.k={\"v\"}\n"},
        {"empty", "", "[main]\n"},
        {"scrambled, short", scrambledBytes("k=v"), "main.k={\"v\"}\n"},
        {"a header start that differs", header.substr(0, 3) + "=1\nk=v\n", "main.\x0c" "CF={\"1\"}\nmain.k={\"v\"}\n"},
        {"only the header", header, "[main]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(path("f.ini"), row.bytes);
        auto config = createConfiguration();
        EXPECT_TRUE(config->loadFile(path("f.ini"), false));
        EXPECT_EQ(storeText(*config), row.store);
    }
}

TEST_F(ConfigLoaderFile, UnreadableFileIsLoggedOnceAndChangesNothing) {
    makeDir("dir.ini");
    // A directory exists and may even be opened, but yields no data, so it must be reported just
    // like a missing file.
    for (const std::string& file : {path("missing.ini"), path("dir.ini")}) {
        SCOPED_TRACE(file);
        auto config = createConfiguration();
        config->loadString("[s]\nk=1\n");
        // Capturing starts after the string load, so the counts cover the failing file load alone.
        LogCapture log;
        EXPECT_FALSE(config->loadFile(file, false));
        EXPECT_EQ(log.count("ERROR", "Can't open configuration file '" + file + "'"), 1);
        EXPECT_EQ(log.count("ERROR") + log.count("WARN"), 1);
        EXPECT_EQ(config->section("s")->get("k")->getInt(0, 0), 1);
        // A key that does not exist gives the default passed as second argument, which shows that
        // the 1 above was really stored and is no default.
        EXPECT_EQ(config->section("s")->get("x")->getInt(0, 7), 7);
    }
}

TEST_F(ConfigLoaderFile, MissingSignInAFileNamesLineAndFile) {
    writeFile(path("f.ini"), "# one\nk=v\n\nbroken\n");
    auto config = createConfiguration();
    LogCapture log;
    EXPECT_TRUE(config->loadFile(path("f.ini"), false));
    EXPECT_EQ(log.count("ERROR", "missing '=' sign line 4 file \"" + path("f.ini") + "\""), 1);
}

TEST_F(ConfigLoaderFile, Includes) {
    makeDir("etc/a");
    makeDir("etc/a.d");
    makeDir("abs");
    // Two files share the name sub.ini but store different values in sub.from, so the result tells
    // which directory a relative name was resolved against.
    writeFile(path("etc/a/sub.ini"), "[sub]\nfrom=a/sub\n");
    writeFile(path("etc/a.d/sub.ini"), "[sub]\nfrom=a.d/sub\n");
    writeFile(path("etc/common.ini"), "[common]\nk=1\n");
    writeFile(path("abs/x.ini"), "[abs]\nk=1\n");
    writeScrambledFile(path("etc/a/s.bin"), "[bin]\nk=1\n");
    writeFile(path("etc/a/b.ini"), "[b]\nk=1\n");
    struct Row {
        const char* name;
        std::string file;
        std::string text;
        std::string store;
    };
    // sub.ini ends in its own section sub, so the row that goes on in section x would print sub.k
    // if the included file's section leaked into the including one. In the row with two plain
    // assignments the second replaces the stored name, yet both files are loaded: an include
    // happens at the assignment, not from the final value.
    const Row rows[] = {
        {"relative", "etc/a/main.ini", "config=sub.ini\n",
         "main.config={\"sub.ini\"}\nsub.from={\"a/sub\"}\n"},
        {"absolute", "etc/a/main.ini", "config=" + path("abs/x.ini") + "\n",
         "abs.k={\"1\"}\nmain.config={\"" + path("abs/x.ini") + "\"}\n"},
        {"parent directory", "etc/a/main.ini", "include=../common.ini\n",
         "common.k={\"1\"}\nmain.include={\"../common.ini\"}\n"},
        {"directory with a dot, file without", "etc/a.d/main", "include=sub.ini\n",
         "main.include={\"sub.ini\"}\nsub.from={\"a.d/sub\"}\n"},
        {"scrambled include", "etc/a/main.ini", "bincfg=s.bin\n", "bin.k={\"1\"}\nmain.bincfg={\"s.bin\"}\n"},
        {"a plain file named by bincfg yields nothing", "etc/a/main.ini", "bincfg=b.ini\n",
         "main.bincfg={\"b.ini\"}\n"},
        {"include keys compare with case", "etc/a/main.ini", "Include=sub.ini\n[Main]\nCONFIG=sub.ini\n",
         "main.CONFIG={\"sub.ini\"}\nmain.Include={\"sub.ini\"}\n"},
        {"only section main includes", "etc/a/main.ini", "[other]\nconfig=sub.ini\n",
         "[main]\nother.config={\"sub.ini\"}\n"},
        {"a dotted key into main includes", "etc/a/main.ini", "[other]\nmain.config=sub.ini\n",
         "main.config={\"sub.ini\"}\n[other]\nsub.from={\"a/sub\"}\n"},
        {"every assignment includes", "etc/a/main.ini", "config=sub.ini\nconfig=b.ini\n",
         "b.k={\"1\"}\nmain.config={\"b.ini\"}\nsub.from={\"a/sub\"}\n"},
        {"appends collect the names", "etc/a/main.ini", "config+=sub.ini\nconfig+=b.ini\n",
         "b.k={\"1\"}\nmain.config={\"sub.ini\",\"b.ini\"}\nsub.from={\"a/sub\"}\n"},
        {"the including file goes on in its section", "etc/a/main.ini", "[x]\nmain.config=sub.ini\nk=1\n",
         "main.config={\"sub.ini\"}\nsub.from={\"a/sub\"}\nx.k={\"1\"}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(path(row.file), row.text);
        auto config = createConfiguration();
        EXPECT_TRUE(config->loadFile(path(row.file), false));
        EXPECT_EQ(storeText(*config), row.store);
    }
}

TEST_F(ConfigLoaderFile, RelativeIncludeOfAFileNamedWithoutDirectory) {
    writeFile(path("main.ini"), "config=sub.ini\n");
    writeFile(path("sub.ini"), "[sub]\nk=1\n");
    // Neither the main file's name nor the include has a directory part, so both must be found
    // through the working directory.
    WorkingDirectory cwd(m_Dir);
    auto config = createConfiguration();
    EXPECT_TRUE(config->loadFile("main.ini", false));
    EXPECT_EQ(config->section("sub")->get("k")->getInt(0, 0), 1);
}

TEST_F(ConfigLoaderFile, IncludesFromStringsAreRelativeToTheWorkingDirectory) {
    writeFile(path("sub.ini"), "[sub]\nk=1\n");
    WorkingDirectory cwd(m_Dir);
    auto config = createConfiguration();
    config->loadString("config=sub.ini\n");
    EXPECT_EQ(config->section("sub")->get("k")->getInt(0, 0), 1);
}

TEST_F(ConfigLoaderFile, IncludeCyclesEndWithAnError) {
    writeFile(path("self.ini"), "k+=1\nconfig=self.ini\nafter=1\n");
    writeFile(path("a.ini"), "a+=1\nconfig=b.ini\n");
    // The leading ./ spells a.ini differently from the path first loaded, so a check on the bare
    // text of the name would miss the cycle.
    writeFile(path("b.ini"), "b+=1\nconfig=./a.ini\n");
    {
        auto config = createConfiguration();
        LogCapture log;
        EXPECT_TRUE(config->loadFile(path("self.ini"), false));
        EXPECT_EQ(log.count("ERROR", "Configuration file '" + path("self.ini") +
                                         "' is already being loaded: include skipped"),
                  1);
        // Only the repeated include is skipped: k is appended once, the line after the include is
        // still applied, and the load answers true.
        EXPECT_EQ(storeText(*config), "main.after={\"1\"}\nmain.config={\"self.ini\"}\nmain.k={\"1\"}\n");
    }
    {
        auto config = createConfiguration();
        LogCapture log;
        EXPECT_TRUE(config->loadFile(path("a.ini"), false));
        EXPECT_EQ(log.count("ERROR"), 1);
        // A second pass through a.ini before the cycle was noticed would have appended another 1
        // here.
        EXPECT_EQ(config->section("main")->get("a")->toString(), "{\"1\"}");
        EXPECT_EQ(config->section("main")->get("b")->toString(), "{\"1\"}");
    }
    {
        // The same file included twice in a row is no cycle.
        writeFile(path("twice.ini"), "config=b2.ini\nconfig=b2.ini\n");
        writeFile(path("b2.ini"), "n+=1\n");
        auto config = createConfiguration();
        config->loadFile(path("twice.ini"), false);
        // A file counts as being loaded only until its own load ends, so the second include
        // appends n again.
        EXPECT_EQ(config->section("main")->get("n")->toString(), "{\"1\",\"1\"}");
    }
}

TEST_F(ConfigLoaderFile, IncludeDepthIsLimited) {
    // Files d0 to d18 exist, so d17 is refused for its depth and not because it is missing. d0 is
    // at depth 0 and d16 at depth 16, which makes 17 values of n. The expected numbers below are
    // written out and must follow a change of the limit.
    const int files = ConfigurationImpl::Loader::kMaxIncludeDepth + 3;
    for (int i = 0; i < files; ++i) {
        writeFile(path("d" + std::to_string(i) + ".ini"),
                  "n+=" + std::to_string(i) + "\nconfig=d" + std::to_string(i + 1) + ".ini\n");
    }
    auto config = createConfiguration();
    LogCapture log;
    config->loadFile(path("d0.ini"), false);
    EXPECT_EQ(log.count("ERROR", "Configuration file '" + path("d17.ini") +
                                     "' not loaded: includes nested deeper than 16"),
              1);
    EXPECT_EQ(config->section("main")->get("n")->count(), 17U);
}

// Distinct files that each include the next several times are neither a
// cycle nor deep, but their loads multiply; one top-level load reads a
// bounded number of files, says so once and answers false.
TEST_F(ConfigLoaderFile, FileLoadsOfOneLoadAreCapped) {
    const unsigned cap = ConfigurationImpl::Loader::kMaxFileLoads;
    const std::string capMessage = "' not loaded: more than " + std::to_string(cap) +
                                   " configuration files in one load";
    // Every file holds n+=1, so n counts the files read.
    {
        // Two-way fan over nine levels: 1023 loads.
        const int levels = 9;
        // Each level names the next file twice, so ten files on disk stand for 1+2+4+...+512 =
        // 1023 loads. The nesting of nine stays below the depth limit and no file includes itself,
        // so the cap is what ends the load; this needs a cap below 1023.
        for (int i = 0; i <= levels; ++i) {
            std::string text = "n+=1\n";
            if (i < levels) {
                const std::string next = "fan" + std::to_string(i + 1) + ".ini";
                text += "config=" + next + "\nconfig=" + next + "\n";
            }
            writeFile(path("fan" + std::to_string(i) + ".ini"), text);
        }
        auto config = createConfiguration();
        LogCapture log;
        EXPECT_FALSE(config->loadFile(path("fan0.ini"), false));
        EXPECT_EQ(config->section("main")->get("n")->count(), cap);
        // Many more includes are refused after the first one, but the message must appear once
        // only.
        EXPECT_EQ(log.count("ERROR"), 1);
        EXPECT_EQ(log.count("ERROR", "Configuration file '" + path("fan9.ini") + capMessage), 1);
        // The next load starts counting afresh.
        EXPECT_TRUE(config->loadFile(path("fan9.ini"), false));
    }
    // At the cap and one above it: a file including one leaf k times.
    writeFile(path("leaf.ini"), "n+=1\n");
    // The including file counts as a load too. With cap - 1 includes the total is exactly the cap
    // and all goes well; with cap includes the last leaf is one too many, is refused with one
    // error and turns the result to false.
    const struct {
        unsigned includes;
        bool result;
        unsigned files;
        int errors;
    } cases[] = {{cap - 1, true, cap, 0}, {cap, false, cap, 1}};
    for (const auto& c : cases) {
        std::string text = "n+=1\n";
        for (unsigned k = 0; k < c.includes; ++k) {
            text += "config=leaf.ini\n";
        }
        writeFile(path("wide.ini"), text);
        auto config = createConfiguration();
        LogCapture log;
        EXPECT_EQ(config->loadFile(path("wide.ini"), false), c.result) << c.includes;
        EXPECT_EQ(config->section("main")->get("n")->count(), c.files) << c.includes;
        EXPECT_EQ(log.count("ERROR"), c.errors) << c.includes;
    }
    {
        // Strings answer true whatever happens, but the cap and its message hold.
        auto config = createConfiguration();
        LogCapture log;
        // An include in a string is looked up from the working directory, so fan0.ini is found
        // only from there. The string itself is no file and takes nothing from the cap.
        WorkingDirectory here(m_Dir);
        EXPECT_TRUE(config->loadString("config=fan0.ini\n"));
        EXPECT_EQ(config->section("main")->get("n")->count(), cap);
        EXPECT_EQ(log.count("ERROR"), 1);
    }
}

// A loader whose processing fails once, at the given line of its first
// pass, as a failing allocation would.
class FailingLoader : public ConfigurationImpl::Loader {
public:
    FailingLoader(ConfigurationImpl& configuration, int failAtLine)
        : Loader(configuration), m_FailAtLine(failAtLine) {}

protected:
    void processLine(std::string_view line) override {
        // The count runs on over a second pass and is never reset, so the failure strikes once. It
        // throws before the base class sees the line, so the failing line stores nothing while
        // those before it are already applied.
        if (++m_Seen == m_FailAtLine) {
            throw std::runtime_error("injected");
        }
        Loader::processLine(line);
    }

private:
    int m_FailAtLine;
    int m_Seen = 0;
};

TEST_F(ConfigLoaderFile, FailedBufferedReadIsNotAppliedTwice) {
    writeFile(path("f.ini"), "a+=1\na+=2\na+=3\n");
    {
        // Nothing stored yet: the file is read again through the filters.
        auto config = createConfiguration();
        FailingLoader loader(static_cast<ConfigurationImpl&>(*config), 1);
        EXPECT_TRUE(loader.loadFile(path("f.ini"), false));
        EXPECT_EQ(config->section("main")->get("a")->toString(), "{\"1\",\"2\",\"3\"}");
    }
    {
        // Values already stored: no second pass that would append them again.
        auto config = createConfiguration();
        FailingLoader loader(static_cast<ConfigurationImpl&>(*config), 3);
        LogCapture log;
        EXPECT_FALSE(loader.loadFile(path("f.ini"), false));
        EXPECT_EQ(log.count("ERROR", "Can't read configuration file '" + path("f.ini") + "'"), 1);
        EXPECT_EQ(config->section("main")->get("a")->toString(), "{\"1\",\"2\"}");
    }
}

TEST(ConfigScrambling, RoundTripAndEdges) {
    std::string text;
    for (int i = 0; i < 1024; ++i) {
        // Since 7 and 256 share no factor, 256 steps in a row produce 256 different bytes; the
        // 1024 steps put each byte value through the round trip four times.
        text.push_back(static_cast<char>(i * 7 + 3));
    }
    std::string bytes = text;
    EXPECT_TRUE(scramble(bytes.data(), bytes.size()));
    // Without this check two functions that do nothing would pass the round trip.
    EXPECT_NE(bytes, text);
    EXPECT_TRUE(descramble(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, text);
    char c = 'x';
    EXPECT_FALSE(scramble(nullptr, 4));
    EXPECT_FALSE(scramble(&c, 0));
    EXPECT_FALSE(descramble(nullptr, 4));
    EXPECT_FALSE(descramble(&c, 0));
    EXPECT_EQ(c, 'x');
}

// The stream filters of large files: every start of the header that breaks
// off (by another byte or the end), the whole header, each read in pieces of
// 1 byte and in large blocks.
TEST(ConfigScrambling, StreamFiltersOnEveryHeaderStart) {
    const std::string header(reinterpret_cast<const char*>(crypt::kScrambledHeader), crypt::kScrambledHeaderSize);
    std::string body;
    // More than two of the largest blocks used below, so the filters have to carry their state
    // from one block to the next.
    for (int i = 0; i < 10000; ++i) {
        body.push_back(static_cast<char>('a' + i % 26));
    }
    std::string scrambledBody = body;
    ASSERT_TRUE(scramble(scrambledBody.data(), scrambledBody.size()));
    auto filtered = [](auto filter, const std::string& input, std::streamsize bufferSize) {
        // Declared before the filter chain, which refers to the stream and must be destroyed
        // first. The source is pushed last because it ends the chain; the filter comes as a copy,
        // so each call starts with fresh state.
        std::istringstream source(input);
        boost::iostreams::filtering_istream in;
        in.push(filter, bufferSize);
        in.push(source);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Runs from no header byte at all up to and including the whole header.
    for (size_t matched = 0; matched <= crypt::kScrambledHeaderSize; ++matched) {
        for (const std::string& tail : {std::string(), std::string("xyz")}) {
            const bool whole = matched == crypt::kScrambledHeaderSize;
            if (whole && !tail.empty()) {
                continue;  // the scrambled body below
            }
            const std::string input = header.substr(0, matched) + tail;
            for (std::streamsize bufferSize : {1, 4096}) {
                SCOPED_TRACE(::testing::Message() << matched << " header bytes, tail '" << tail << "', blocks of "
                                                  << bufferSize);
                // Bytes that looked like a header must come out again once the match breaks off,
                // even when the input simply ends: three header bytes and "xyz" give the same six
                // bytes back. A complete header is removed and leaves nothing.
                EXPECT_EQ(filtered(AutoDecryptionFilter(), input, bufferSize), whole ? std::string() : input);
                // This filter demands the header, so a broken one yields nothing, and neither does
                // a whole one without a body.
                EXPECT_EQ(filtered(BinaryDecryptionFilter(), input, bufferSize), "");
            }
        }
    }
    for (std::streamsize bufferSize : {1, 7, 4096}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_EQ(filtered(AutoDecryptionFilter(), header + scrambledBody, bufferSize), body);
        EXPECT_EQ(filtered(BinaryDecryptionFilter(), header + scrambledBody, bufferSize), body);
        EXPECT_EQ(filtered(AutoDecryptionFilter(), body, bufferSize), body);
        // The two filters differ here: plain input passes unchanged through the one that detects
        // the header and is dropped by the one that requires it.
        EXPECT_EQ(filtered(BinaryDecryptionFilter(), body, bufferSize), "");
    }
}

}  // namespace
