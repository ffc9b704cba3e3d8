// The information pages against an API that records what is registered:
// their paths, kinds and texts, the rules written through the logging page,
// and the command page without a system-information service.
#include "mpd/MpdInformation.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/Configuration.h"
#include "log/Context.h"
#include "log/IContextLogging.h"
#include "mpd/MpdProviderManager.h"
#include "test/LogRecording.h"
#include "version/Version.h"

using ze::mgr::mpd::MpdInformation;
using ze::mgr::mpd::MpdProviderApi;
using ze::mgr::mpd::MpdProviderManager;
using Data = MpdProviderApi::Data;

namespace {

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }
Data bytes(const std::string& value) { return Data(value.begin(), value.end()); }

// Keeps every registration and delegation answer; its version member is
// the provider manager's own.
class PageRecorder : public MpdProviderApi {
public:
    // Each registration fills in the one handler that belongs to its kind and leaves the other two
    // empty; read() and write() rely on that to see whether a page supports them.
    struct Page {
        std::string path;
        std::string mimeType;
        char kind;  // 'r', 'w' or 'd'
        ReadHandler read;
        WriteHandler write;
        DelegateHandler delegate;
    };

    void responseDelegate(uint32_t requestId, const Data& data) override { answers.emplace_back(requestId, text(data)); }
    // The path may be changed by an implementation, but this one leaves it as given, so tests see
    // exactly what the pages asked for. Entries are kept in the order of registration.
    void registerRead(std::string& path, const std::string& mimeType, const ReadHandler& handler) override {
        pages.push_back({path, mimeType, 'r', handler, {}, {}});
    }
    void registerWrite(std::string& path, const std::string& mimeType, const WriteHandler& handler) override {
        pages.push_back({path, mimeType, 'w', {}, handler, {}});
    }
    void registerDelegate(std::string& path, const std::string& mimeType, const DelegateHandler& handler) override {
        pages.push_back({path, mimeType, 'd', {}, {}, handler});
    }
    void getVersion(Json::Value& out) override { m_Real.getVersion(out); }

    // Finds the first page with exactly this path. A miss is reported as a test failure and gives
    // an empty page, static so that the returned reference stays valid; its handlers are empty, so
    // the callers below do nothing with it.
    const Page& page(const std::string& path) const {
        for (const Page& p : pages) {
            if (p.path == path) {
                return p;
            }
        }
        ADD_FAILURE() << "no page " << path;
        static const Page none{};
        return none;
    }
    // A page without a read handler gives an empty text, the same as a handler that writes
    // nothing.
    std::string read(const std::string& path) const {
        Data out;
        if (const Page& p = page(path); p.read) {
            p.read(out);
        }
        return text(out);
    }
    // False can mean that the handler refused the value or that the page takes no writes at all.
    bool write(const std::string& path, const std::string& value) const {
        const Page& p = page(path);
        return p.write && p.write(bytes(value));
    }

    // page() hands out references into this vector, so they do not survive a further registration.
    std::vector<Page> pages;
    std::vector<std::pair<uint32_t, std::string>> answers;

private:
    MpdProviderManager m_Real{ze::core::ResourcesBinder()};
};

class MpdInformationTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        ze::base::config::Configuration::clear();
    }
    // The pages are dropped first, while the configuration and the log recording they work with
    // are still in place.
    void TearDown() override {
        m_Pages.reset();
        ze::base::config::Configuration::clear();
        RecordedLogTest::TearDown();
    }
    // The configuration has to be loaded first, because the constructor registers one text page
    // for each entry it finds. The API pointer is unmanaged since the fixture owns the recorder,
    // and the empty proxy stands for a system without system information.
    void make(const std::string& configuration) {
        ze::base::config::Configuration::loadString(configuration);
        m_Pages = std::make_unique<MpdInformation>(ze::core::ResourcesBinder(),
                                                   ze::core::memory::ControlledPtr<MpdProviderApi>::unmanaged(&m_Api),
                                                   MpdInformation::SystemInformationProxy(), "/ve_duz");
    }
    static Json::Value parsed(const std::string& page) {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(page, value)) << page;
        return value;
    }

    // Declared before the pages that point to it, so it is still there when they are destroyed.
    PageRecorder m_Api;
    std::unique_ptr<MpdInformation> m_Pages;
};

}  // namespace

TEST_F(MpdInformationTest, RegistersEveryPageUnderTheRootInItsOrder) {
    make("[Positioning]\ndeploy=deploy.json\n[main]\nPersistencyPath=/tmp/x\n");
    std::vector<std::tuple<std::string, std::string, char>> registered;
    for (const auto& page : m_Api.pages) {
        registered.emplace_back(page.path, page.mimeType, page.kind);
    }
    // Order is part of the check. "main" comes before "Positioning" although the text loads them
    // the other way round, so the pages do not follow the order of loading.
    const std::vector<std::tuple<std::string, std::string, char>> expected{
        {"/ve_duz/info/versiontags.json", "application/json", 'r'},
        {"/ve_duz/info/config.json", "application/json", 'r'},
        {"/ve_duz/info/config/main/PersistencyPath.txt", "text/plain", 'r'},
        {"/ve_duz/info/config/Positioning/deploy.txt", "text/plain", 'r'},
        {"/ve_duz/logging/getContextEnableValues.txt", "text/plain", 'r'},
        {"/ve_duz/logging/setContextEnableValues.txt", "text/plain", 'w'},
        {"/ve_duz/logging/getContextNames.tsv", "text/tsv", 'r'},
        {"/ve_duz/logging/getContextInstances.tsv", "text/tsv", 'r'},
        {"/ve_duz/deploy/command.json", "application/json", 'd'},
    };
    EXPECT_EQ(registered, expected);
}

// (The store always has a section "main"; without keys it reads as null.)
TEST_F(MpdInformationTest, TheConfigurationReadsAsOneJsonPageAndOneTextPagePerEntry) {
    // The line with += adds a second value to k instead of replacing the first, so k holds v1 and
    // v2. The entry empty has a value too, the empty string.
    make("[A]\nk=v1\nk+=v2\nquote=say \"hi\"\n[B]\nempty=\n");
    // The text page puts each value in quotes and joins them with a comma and a space.
    EXPECT_EQ(m_Api.read("/ve_duz/info/config/A/k.txt"), "\"v1\", \"v2\"");
    // Quotes inside a value are left as they are in the text page, while the JSON page below
    // escapes them.
    EXPECT_EQ(m_Api.read("/ve_duz/info/config/A/quote.txt"), "\"say \"hi\"\"");
    EXPECT_EQ(m_Api.read("/ve_duz/info/config/B/empty.txt"), "\"\"");
    // Compared character by character, so tabs, the line break after each colon and the sorted
    // member names are all part of what a reader of the page gets.
    const std::string expected = "{\n"
                                 "\t\"Configuration\" : \n"
                                 "\t{\n"
                                 "\t\t\"A\" : \n"
                                 "\t\t{\n"
                                 "\t\t\t\"k\" : \n"
                                 "\t\t\t[\n"
                                 "\t\t\t\t\"v1\",\n"
                                 "\t\t\t\t\"v2\"\n"
                                 "\t\t\t],\n"
                                 "\t\t\t\"quote\" : \n"
                                 "\t\t\t[\n"
                                 "\t\t\t\t\"say \\\"hi\\\"\"\n"
                                 "\t\t\t]\n"
                                 "\t\t},\n"
                                 "\t\t\"B\" : \n"
                                 "\t\t{\n"
                                 "\t\t\t\"empty\" : \n"
                                 "\t\t\t[\n"
                                 "\t\t\t\t\"\"\n"
                                 "\t\t\t]\n"
                                 "\t\t},\n"
                                 "\t\t\"main\" : null\n"
                                 "\t},\n"
                                 "\t\"Version\" : \n"
                                 "\t{\n"
                                 "\t\t\"Major\" : 1,\n"
                                 "\t\t\"Minor\" : 0,\n"
                                 "\t\t\"Patch\" : 0\n"
                                 "\t}\n"
                                 "}\n";
    EXPECT_EQ(m_Api.read("/ve_duz/info/config.json"), expected);

    // Later changes show in the whole page only; new entries get no page.
    ze::base::config::Configuration::loadString("[A]\nk=changed\nadded=1\n");
    EXPECT_EQ(m_Api.read("/ve_duz/info/config/A/k.txt"), "\"v1\", \"v2\"");
    EXPECT_EQ(parsed(m_Api.read("/ve_duz/info/config.json"))["Configuration"]["A"]["added"][0].asString(), "1");
    for (const auto& page : m_Api.pages) {
        EXPECT_EQ(page.path.find("added"), std::string::npos);
    }

    // With the store cleared the page is still valid JSON, with null in place of the sections.
    ze::base::config::Configuration::clear();
    EXPECT_TRUE(parsed(m_Api.read("/ve_duz/info/config.json"))["Configuration"].isNull());
}

TEST_F(MpdInformationTest, TheVersionTagsAreListedByKind) {
    make("");
    const std::string page = m_Api.read("/ve_duz/info/versiontags.json");
    ASSERT_EQ(page.back(), '\n');
    const Json::Value value = parsed(page);
    // Every kind is listed by name even if it has no tags; "Class" is such a kind and reads as
    // null instead of being left out.
    EXPECT_EQ(value["Tags"].getMemberNames(),
              (std::vector<std::string>{"Application", "Class", "Dll", "File", "Funit", "Interface", "Library",
                                        "Manager", "Undefined"}));
    EXPECT_TRUE(value["Tags"]["Class"].isNull());
    // Build date and time differ from build to build, so the expected entry is put together from
    // the version class at run time.
    const std::string mpd = std::string(ze::base::version::Version::getBuildDate()) + " " +
                            ze::base::version::Version::getBuildTime() + " | Revision:0000000 Tag:dummy-dirty";
    bool found = false;
    for (const Json::Value& entry : value["Tags"]["Manager"]) {
        // The entry is searched for because other managers linked into the test may be listed too,
        // in no order the test relies on.
        found = found || entry.asString() == mpd;
    }
    EXPECT_TRUE(found) << page;
    EXPECT_EQ(value["Version"], parsed(m_Api.read("/ve_duz/info/config.json"))["Version"]);
    EXPECT_EQ(value["Version"]["Major"].asInt(), 1);
}

TEST_F(MpdInformationTest, TheLoggingPagesShowAndReplaceTheLevelRules) {
    make("");
    const std::string get = "/ve_duz/logging/getContextEnableValues.txt";
    const std::string set = "/ve_duz/logging/setContextEnableValues.txt";
    struct Case {
        const char* written;
        const char* listed;
    };
    // A write replaces the whole set of rules, so each case lists its own rules and nothing from
    // the case before. A level that is not hexadecimal ("zz") or is just blanks falls back to
    // 0xd0f, while nothing at all after the equals sign drops the rule. In "c = 10 = 20" the first
    // value counts. Blanks and tabs around name and level are cut off, and a 0x prefix is
    // accepted.
    const Case cases[] = {
        {"ze::mgr::.* = d0f", "ze::mgr::.* = 0xd0f\n"},
        {"a = 1f\nb = 2", "a = 0x1f\nb = 0x2\n"},
        {"a = zz", "a = 0xd0f\n"},
        {"a =   ", "a = 0xd0f\n"},
        {"only=", ""},
        {"c = 10 = 20", "c = 0x10\n"},
        {"\t d \t=\t 0x7 ", "d = 0x7\n"},
        // A pattern that does not compile stays listed and matches nothing.
        {"( = 1f\n[z-a] = 2", "( = 0x1f\n[z-a] = 0x2\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("written '") + c.written + "'");
        EXPECT_TRUE(m_Api.write(set, c.written));
        EXPECT_EQ(m_Api.read(get), c.listed);
    }
    EXPECT_EQ(m_Api.read("/ve_duz/logging/getContextNames.tsv").rfind("index\tname\thash\n", 0), 0u);
    // A context shows up among the instances once it has been used, hence the query before the
    // page is read.
    ze::base::log::ContextStandard probe("ze::test::Probe");
    (void)probe.isDebugEnabled();  // resolves it against the registry
    const std::string instances = m_Api.read("/ve_duz/logging/getContextInstances.tsv");
    EXPECT_EQ(instances.rfind("index\tinstances\tname\thash\tenable\tby\n", 0), 0u);
    // The row is matched from the tab after the index, since the index depends on what else is
    // registered; the 1 is the number of instances.
    EXPECT_NE(instances.find("\t1\tze::test::Probe\t"), std::string::npos) << instances;

    // Without a registry there is nothing to show or change.
    const auto registry = ze::base::log::Context::getContextLogging();
    ze::base::log::Context::setContextLogging(boost::shared_ptr<ze::base::log::IContextLogging>());
    const bool written = m_Api.write(set, "x = 1");
    const std::string listed = m_Api.read(get);
    const std::string names = m_Api.read("/ve_duz/logging/getContextNames.tsv");
    ze::base::log::Context::setContextLogging(registry);
    EXPECT_FALSE(written);
    EXPECT_EQ(listed, "");
    EXPECT_EQ(names, "");
}

TEST_F(MpdInformationTest, ACommandWithoutSystemInformationIsAnsweredWithTheErrorAtOnce) {
    make("");
    // Calls the handler directly, with no agent in between. The answer must therefore be recorded
    // by the time the call returns, under the same id 7.
    m_Api.page("/ve_duz/deploy/command.json").delegate(7, bytes(R"({"Command": "WatchdogTimeout"})"));
    ASSERT_EQ(m_Api.answers.size(), 1u);
    EXPECT_EQ(m_Api.answers[0].first, 7u);
    // The error is plain text and not JSON, although the page is registered as application/json,
    // so a caller cannot count on parsing the answer.
    EXPECT_EQ(m_Api.answers[0].second,
              "Error - SystemInformationInterface not available, may system not correctly deployed");
}
