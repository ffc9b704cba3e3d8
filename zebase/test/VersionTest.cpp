/*
 * Checks the registry of version tags: each Tag adds its TagInfo to one process-wide list when
 * constructed, and Version reads that list by index, formats its records and logs them. Two tags
 * at namespace scope register before main, beside the one of the base library. The tests share the
 * list and depend on their order: the logging test needs exactly these three tags, so it must run
 * before the one that appends more. Destroying a registrar releases the list, which is why that
 * case runs in a child process.
 */
#include "version/Version.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"

using namespace ze::base::version;

namespace {

// Takes date and time from Version and not from __DATE__ and __TIME__ here, since this file may be
// compiled at another moment than the library.
std::string stamp() {
    return std::string(Version::getBuildDate()) + " " + Version::getBuildTime();
}

// Registered from this file's static initialisation, after or before the base
// library's own tag: the order between object files is the linker's.
const Tag s_TestTag(TagInfo(KIND_MANAGER, "VersionTestMgr", "r7", ""));
// Counts towards the three tags that PrintLogsEveryTagNumbered expects; adding another static Tag
// here means changing that number.
const Tag s_TestApp(TagInfo(KIND_APPLICATION, "VersionTestApp", "", "v1"));

// Tests find a tag by name because its position depends on the link order. Returns -1 when absent.
int indexOf(const std::string& name) {
    for (unsigned i = 0; i < Version::getTagCount(); ++i) {
        if (Version::getTag(i).m_Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

TEST(Version, BuildStampHasTheCompilerForm) {
    // __DATE__ pads a one-digit day with a blank.
    EXPECT_TRUE(std::regex_match(Version::getBuildDate(),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << Version::getBuildDate();
    // [0-6] for the seconds also admits 60, a leap second.
    EXPECT_TRUE(std::regex_match(Version::getBuildTime(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << Version::getBuildTime();
}

TEST(Version, BuildTextShowsWhatIsPresent) {
    struct Case {
        TagInfo tag;
        std::string description;
        std::string suffix;
    };
    // Revision and tag share one section, the description gets its own, and an empty part leaves
    // no separator behind.
    const Case cases[] = {
        {TagInfo(KIND_FILE, "f", "", ""), "", ""},
        {TagInfo(KIND_FILE, "f", "", ""), "x", " | x"},
        {TagInfo(KIND_FILE, "f", "r1", ""), "", " | Revision:r1"},
        {TagInfo(KIND_FILE, "f", "", "t1"), "", " | Tag:t1"},
        {TagInfo(KIND_FILE, "f", "r1", "t1"), "d", " | Revision:r1 Tag:t1 | d"},
    };
    for (const auto& c : cases) {
        // The table is const and the TagInfo constructor used here takes no description, so it is
        // set on a copy.
        TagInfo tag = c.tag;
        tag.m_Description = c.description;
        EXPECT_EQ(Version::getBuildText(tag), stamp() + c.suffix) << c.suffix;
    }
}

TEST(Version, ToStringNamesTheKind) {
    const char* const names[] = {"UNDEFINED", "CLASS", "FILE",      "LIBRARY",    "DLL",
                                 "FUNIT",     "MANAGER", "INTERFACE", "APPLICATION"};
    // The kind's number is the index into names, so the array must keep the numeric order of the
    // kinds.
    for (int kind = 0; kind <= 8; ++kind) {
        EXPECT_EQ(Version::toString(TagInfo(kind, "n", "", "")), std::string(names[kind]) + ": n | " + stamp());
    }
    // A number outside 0 to 8, on either side, appears in the text instead of a word.
    EXPECT_EQ(Version::toString(TagInfo(12, "n", "", "")), "UNKNOWN<12>: n | " + stamp());
    EXPECT_EQ(Version::toString(TagInfo(-1, "n", "", "")), "UNKNOWN<-1>: n | " + stamp());
    EXPECT_EQ(Version::toString(TagInfo(KIND_LIBRARY, "zebase", "0000000", "dummy-dirty")),
              "LIBRARY: zebase | " + stamp() + " | Revision:0000000 Tag:dummy-dirty");
}

TEST(Version, StaticRegistrarsAreListed) {
    const int base = indexOf("zebase");
    // Must stop the test: -1 cast to unsigned would ask for a huge index and get the empty record.
    ASSERT_GE(base, 0);
    const TagInfo& tag = Version::getTag(static_cast<unsigned>(base));
    EXPECT_EQ(tag.m_Kind, KIND_LIBRARY);
    EXPECT_EQ(tag.m_Revision, "0000000");
    EXPECT_EQ(tag.m_Tag, "dummy-dirty");
    EXPECT_EQ(tag.m_Description, "");
    EXPECT_EQ(Version::toString(tag), "LIBRARY: zebase | " + stamp() + " | Revision:0000000 Tag:dummy-dirty");

    const int mine = indexOf("VersionTestMgr");
    ASSERT_GE(mine, 0);
    EXPECT_EQ(Version::getTag(static_cast<unsigned>(mine)).m_Kind, KIND_MANAGER);
}

TEST(Version, LookupBeyondTheListIsTheEmptyRecord) {
    // The count is the first index past the end, and ~0u below is the largest one possible.
    const TagInfo& empty = Version::getTag(static_cast<unsigned>(Version::getTagCount()));
    EXPECT_EQ(empty.m_Kind, KIND_UNDEFINED);
    EXPECT_EQ(empty.m_Name, "");
    // Two blanks in a row, because the empty name stands between "UNDEFINED: " and " | ".
    EXPECT_EQ(Version::toString(empty), "UNDEFINED:  | " + stamp());
    EXPECT_EQ(Version::getTag(~0u).m_Kind, KIND_UNDEFINED);
}

// Relies on the list as static initialisation left it. RegistrationAppendsInOrder adds two tags
// that stay, so running that first, for instance in shuffled order, makes the count 5.
TEST(Version, PrintLogsEveryTagNumbered) {
    using namespace ze::base::log;
    if (!Context::getContextLogging()) {
        Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    }
    const auto recorder = boost::make_shared<ze::test::RecordingLogger>();
    LogHelper::setMessageLogger(recorder);

    // The base library's tag and this file's two.
    ASSERT_EQ(Version::getTagCount(), 3u);
    Version::print();
    const std::vector<ze::test::RecordingLogger::Record> records =
        recorder->textRecordsOf("ze::base::version::Version");
    ASSERT_EQ(records.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // The printed numbers start at 1, the indices of getTag at 0.
        EXPECT_EQ(records[i].text, "VERSION [" + std::to_string(i + 1) + "/3] " + Version::toString(Version::getTag(i)));
        EXPECT_EQ(records[i].level, 5);  // DEBUG
    }
}

TEST(Version, RegistrationAppendsInOrder) {
    // Measured here and not assumed, so the checks hold whatever is already registered.
    const size_t before = Version::getTagCount();
    // Static like every registrar: destroying one releases the whole list.
    static const Tag first(TagInfo(KIND_CLASS, "first", "", ""));
    // Static locals are initialised when control reaches them, so "first" registers before
    // "second".
    static const Tag second(TagInfo(KIND_CLASS, "second", "", ""));
    ASSERT_EQ(Version::getTagCount(), before + 2);
    EXPECT_EQ(Version::getTag(static_cast<unsigned>(before)).m_Name, "first");
    EXPECT_EQ(Version::getTag(static_cast<unsigned>(before + 1)).m_Name, "second");
}

// The child reports through its exit code: 0 only if the list was empty after the inner block and
// then held just "again". The inner braces matter, as they destroy the registrar before the list
// is examined.
TEST(VersionDeathTest, FirstRegistrarDestroyedReleasesTheList) {
    // In a child process: the list of this process must stay intact.
    EXPECT_EXIT(
        {
            { Tag scoped(TagInfo(KIND_CLASS, "scoped", "", "")); }
            const bool gone = Version::getTagCount() == 0 && Version::getTag(0).m_Kind == KIND_UNDEFINED;
            // The next registrar starts a new list.
            Tag again(TagInfo(KIND_CLASS, "again", "", ""));
            std::exit(gone && Version::getTagCount() == 1 && Version::getTag(0).m_Name == "again" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
