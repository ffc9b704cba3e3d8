/*
 * Runs the advice database against real files and records what it hands to its response sink and
 * to the log. Each test writes a binary tile set into a temporary directory, loads it, then issues
 * requests. A request returns the session number, while the answer itself arrives through the
 * sink, from which the test takes it before the next check. Ids answered by an area query are fed
 * back into the lookup requests, so the two halves are tested as a chain. The fixture data comes
 * from a text file encoded by protoc, and the odd references are built in code.
 */
#include "LocalMap/AdviceDB.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "LocalMap/AdviceKeys.h"
#include "geo/MapUnits.h"
#include "log/Levels.h"
#include "test/ChildProcess.h"
#include "test/ConfigTestSupport.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/Protoc.h"
#include "test/TempDir.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::test::at;
using ze::test::MapRequest;

namespace {

const std::string kLog = "ze::funit::positioning::AdviceDB";
constexpr uint32_t kTile = 545666595;  // level 13, around 13.39, 52.50
// The tile number sits in bits 16 to 47 under a leading 0x4000: 545666595 is 0x20863623, which
// gives 0x4000208636230000. The low 16 bits stay zero, so or-ing in 5 gives the key of link 5.
constexpr uint64_t kBase = 0x4000208636230000ull;

class AdviceDBTest : public ze::test::RecordedLogTest {
protected:
    // The base class goes first because it prepares the recorder the tests read. The database
    // keeps a pointer to the sink, and m_Sink is declared before m_Advice so that it is destroyed
    // after it.
    void SetUp() override {
        RecordedLogTest::SetUp();
        ASSERT_TRUE(m_Dir.valid());
        m_Advice.setResponse(&m_Sink);
    }

    // The fixture as protoc encodes it, in a file of its own.
    std::string encodedFixture() {
        // Every call writes the same advice.bin, so a second call in one test replaces the first
        // file. The checks are EXPECT and not ASSERT because a fatal assertion can't be used in a
        // function that returns a value; after a failed encoding the test goes on with whatever
        // was written.
        const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
        const ze::test::ChildOutcome encoded =
            protoc.encode("LocalMap.AdviceTileSet", "positioning/LocalMap.proto",
                          ze::test::readWholeFile(std::string(ZE_TEST_SOURCE_DIR) + "/data/advice_db.txtpb"));
        EXPECT_EQ(encoded.exitStatus, 0) << encoded.err;
        EXPECT_FALSE(encoded.out.empty());
        return write("advice.bin", encoded.out);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = m_Dir.path(name);
        ze::test::writeFile(path, bytes);
        return path;
    }
    std::vector<std::string> logTexts() const { return m_Recorder->textsOf(kLog); }

    ze::test::TempDir m_Dir;
    ze::test::RecordingMapResponse m_Sink;
    AdviceDB m_Advice;
};

// Strips the ids to plain numbers for comparing whole lists, order included. The direction would
// be lost that way, so it is checked to be false before it is dropped.
std::vector<uint64_t> idsOf(const std::vector<LocalMap::LinkId>& ids) {
    std::vector<uint64_t> out;
    for (const LocalMap::LinkId& id : ids) {
        EXPECT_FALSE(id.direction());
        out.push_back(id.id());
    }
    return out;
}

}  // namespace

TEST_F(AdviceDBTest, AnswersFromAProtocEncodedFile) {
    const std::string path = encodedFixture();
    m_Advice.load(path);
    // Relative references and full keys alike resolve: nothing inconsistent.
    EXPECT_EQ(logTexts(), std::vector<std::string>{"load: " + path});
    EXPECT_EQ(m_Advice.getLinkCount(), 2u);
    EXPECT_EQ(m_Advice.getAreaCount(), 2u);  // the second area 7 is shadowed

    EXPECT_EQ(m_Advice.requestLinkIdsInArea(at(13.39, 52.50), 500.0), kAdviceSession);
    ze::test::RecordingMapResponse::Answer answer = m_Sink.take();
    EXPECT_EQ(answer.kind, MapRequest::LinkIds);
    EXPECT_EQ(answer.session, kAdviceSession);
    EXPECT_EQ(idsOf(answer.linkIds), (std::vector<uint64_t>{kBase | 5, kBase | 6}));

    // The ids just answered are the input here, which shows that what an area query returns can be
    // looked up unchanged.
    EXPECT_EQ(m_Advice.requestLinks(answer.linkIds), kAdviceSession);
    answer = m_Sink.take();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(answer.links.size(), 2u);
    EXPECT_EQ(answer.links[0]->getLinkId().id(), kBase | 5);
    // 135.5 has an exact binary form, so comparing floats for equality holds here.
    EXPECT_EQ(answer.links[0]->getLength(), 135.5f);
    EXPECT_EQ(answer.links[1]->getLinkId().id(), kBase | 6);
    // Looked up by id alone; ids not held are skipped.
    EXPECT_EQ(m_Advice.requestLinks({ze::test::linkId(kBase | 6, true), ze::test::linkId(kBase | 9)}),
              kAdviceSession);
    EXPECT_EQ(m_Sink.take().links.size(), 1u);

    EXPECT_EQ(m_Advice.requestAreaIdsInArea(at(13.39, 52.50), 500.0), kAdviceSession);
    answer = m_Sink.take();
    EXPECT_EQ(answer.session, kAdviceSession);
    ASSERT_EQ(answer.areaIds.size(), 2u);
    // The answer keeps an order: number 7 comes first, then 8.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answer.areaIds[i].tile(), kTile);
        EXPECT_EQ(answer.areaIds[i].uri(), kAdviceAreaUri);
        EXPECT_EQ(answer.areaIds[i].id(), 7u + i);
    }
    EXPECT_EQ(m_Advice.requestAreas(answer.areaIds), kAdviceSession);
    answer = m_Sink.take();
    ASSERT_EQ(answer.areas.size(), 2u);
    EXPECT_EQ(answer.areas[0]->getType(), 62u);
    // Both records numbered 7 would answer to this key, so the script tells which one was kept.
    EXPECT_EQ(answer.areas[0]->getScript(), "{\"name\":\"advice area 7\"}");
    EXPECT_TRUE(answer.areas[0]->contains(ze::nav::geo::GeoPos(13.39, 52.50)));
    EXPECT_EQ(answer.areas[1]->getType(), 63u);
    // Another update region is not served, though tile and number match.
    EXPECT_EQ(m_Advice.requestAreas({ze::test::areaId(kTile, 4660, 7)}), kAdviceSession);
    EXPECT_TRUE(m_Sink.take().areas.empty());

    // The same objects every time: an element lives while anyone holds it.
    m_Advice.requestLinks({ze::test::linkId(kBase | 5)});
    // Holding the pointer keeps the element alive through the second request. Otherwise a new
    // object could land at the freed address and compare equal by chance.
    const boost::shared_ptr<ILink> again = m_Sink.take().links.at(0);
    m_Advice.requestLinks({ze::test::linkId(kBase | 5)});
    EXPECT_EQ(m_Sink.take().links.at(0), again);

    // Far away: empty answers, still given.
    m_Advice.requestLinkIdsInArea(at(13.50, 52.50), 500.0);
    EXPECT_TRUE(m_Sink.take().linkIds.empty());
    m_Advice.requestAreaIdsInArea(at(13.50, 52.50), 500.0);
    EXPECT_TRUE(m_Sink.take().areaIds.empty());
}

TEST_F(AdviceDBTest, FixedAnswers) {
    m_Advice.load(encodedFixture());
    EXPECT_FALSE(m_Advice.isRemote());
    EXPECT_EQ(m_Advice.requestDbFingerprint(), kAdviceSession);
    ze::test::RecordingMapResponse::Answer answer = m_Sink.take();
    EXPECT_EQ(answer.kind, MapRequest::Fingerprint);
    EXPECT_EQ(answer.session, kAdviceSession);
    EXPECT_EQ(answer.fingerprint, "");
    EXPECT_EQ(m_Advice.requestTestOffMap(at(13.39, 52.50)), kAdviceSession);
    answer = m_Sink.take();
    EXPECT_EQ(answer.kind, MapRequest::TestOffMap);
    EXPECT_FALSE(answer.offMap);
    // Points of interest get an answer too, but an empty one, even with a loaded file.
    EXPECT_EQ(m_Advice.requestPoiIdsInArea(at(13.39, 52.50), 500.0), kAdviceSession);
    EXPECT_TRUE(m_Sink.take().poiIds.empty());
    EXPECT_EQ(m_Advice.requestPois({ze::test::poiId(1)}), kAdviceSession);
    EXPECT_TRUE(m_Sink.take().pois.empty());

    // Without a sink the work is done and dropped; a new sink replaces it.
    m_Advice.setResponse(nullptr);
    EXPECT_EQ(m_Advice.requestLinkIdsInArea(at(13.39, 52.50), 500.0), kAdviceSession);
    EXPECT_EQ(m_Advice.requestDbFingerprint(), kAdviceSession);
    EXPECT_TRUE(m_Sink.answers().empty());
    ze::test::RecordingMapResponse other;
    m_Advice.setResponse(&other);
    m_Advice.requestLinkIdsInArea(at(13.39, 52.50), 500.0);
    EXPECT_EQ(other.take().linkIds.size(), 2u);
    EXPECT_TRUE(m_Sink.answers().empty());
}

// Each case loads a good file first and the bad one second, so that zero counts prove the old
// content was cleared and not merely that nothing was read.
TEST_F(AdviceDBTest, FilesThatDoNotLoad) {
    // A FIFO that nobody writes to would block an ordinary open for reading forever, so a loader
    // that doesn't guard against it hangs the test instead of failing it.
    const std::string fifo = m_Dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    m_Dir.makeDir("directory");
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> logged;
    };
    // Kept in a variable because the path is needed twice in the table, as input and inside the
    // expected log text.
    const std::string garbage = write("garbage.bin", std::string("\xff\xff\xff\xff", 4));
    const Case cases[] = {
        {"an empty path", "", {}},
        {"a missing file", m_Dir.path("missing.bin"), {}},
        {"a directory", m_Dir.path("directory"), {}},
        {"an empty file: an empty advice set, not even the load line", write("empty.bin", ""), {}},
        {"no advice set", garbage, {"can't parse: " + garbage}},
        {"not a plain file", fifo, {"can't open advice db file: " + fifo}},
    };
    const std::string valid = encodedFixture();
    for (const Case& c : cases) {
        m_Advice.load(valid);
        ASSERT_EQ(m_Advice.getLinkCount(), 2u);
        // The recorder gathers lines over the whole test. Taking the count after the good load
        // leaves its load line out, so only lines from the bad load are compared.
        const size_t before = logTexts().size();
        // A load empties what an earlier one filled, whatever follows.
        m_Advice.load(c.path);
        // One copy is held so that both iterators below belong to the same vector.
        const std::vector<std::string> texts = logTexts();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()),
                  c.logged)
            << c.what;
        EXPECT_EQ(m_Advice.getLinkCount(), 0u) << c.what;
        EXPECT_EQ(m_Advice.getAreaCount(), 0u) << c.what;
        m_Advice.requestLinkIdsInArea(at(13.39, 52.50), 500.0);
        EXPECT_TRUE(m_Sink.take().linkIds.empty()) << c.what;
    }
}

TEST_F(AdviceDBTest, ReferencesAndBoxes) {
    // Built here: references that lead nowhere, a full key of another tile,
    // and a link whose box only touches the query box.
    const ze::nav::geo::Wgs84 centre = at(13.39, 52.50);
    const ze::nav::geo::GeoRect query = centre.boundingRect(500.0);
    // A longitude that converts exactly to the query box's east edge.
    double east = query.m_X2 * ze::nav::geo::kDegreesPerUnit;
    while (ze::nav::geo::degreesToUnits(east) < query.m_X2) {
        east = std::nextafter(east, 200.0);
    }
    while (ze::nav::geo::degreesToUnits(east) > query.m_X2) {
        east = std::nextafter(east, -200.0);
    }
    ASSERT_EQ(ze::nav::geo::degreesToUnits(east), query.m_X2);
    // No tile record is added for this number. Its link and area can be found only through the
    // full keys listed under kTile.
    const uint32_t otherTile = kTile + 1;
    const uint64_t otherBase = adviceTileBaseKey(otherTile);

    LocalMap::AdviceTileSet set;
    LocalMap::AdviceTile& tile = *set.add_tiles();
    tile.set_tile_id(kTile);
    tile.add_link_refs(1);                 // touches the query box only
    tile.add_link_refs(2);                 // leads nowhere
    tile.add_link_refs(otherBase | 3);     // another tile's link, by its full key
    tile.add_area_refs(4);                 // leads nowhere
    tile.add_area_refs(otherBase | 5);     // another tile's area, by its full key
    LocalMap::AdviceTile& duplicate = *set.add_tiles();
    duplicate.set_tile_id(kTile);           // a second record of the tile: ignored
    // Link 77 doesn't exist, so reading this record would raise the number of inconsistencies
    // expected below.
    duplicate.add_link_refs(77);
    *set.add_links() = ze::test::linkMessage(kBase | 1, false, {{east, 52.499}, {east + 0.001, 52.501}});
    *set.add_links() = ze::test::linkMessage(otherBase | 3, false, {{13.389, 52.50}, {13.391, 52.50}});
    *set.add_links() = ze::test::linkMessage(otherBase | 3, false, {{15.0, 50.0}, {15.1, 50.0}});  // shadowed
    *set.add_areas() = ze::test::areaMessage(ze::test::areaId(otherTile, kAdviceAreaUri, 5), 62,
                                             {{13.389, 52.499}, {13.391, 52.499}, {13.391, 52.501}});
    m_Advice.load(write("refs.bin", set.SerializeAsString()));
    // The two are link reference 2 and area reference 4; the full keys of the other tile resolve
    // and don't count.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "2 inconsistencies checking advice database"), 1);
    // Three link messages were added, but two share the key otherBase | 3 and count once.
    EXPECT_EQ(m_Advice.getLinkCount(), 2u);

    m_Advice.requestLinkIdsInArea(centre, 500.0);
    // Link 1 is missing although its box starts exactly on the query's east edge: sharing an edge
    // is not enough, the boxes have to overlap.
    EXPECT_EQ(idsOf(m_Sink.take().linkIds), std::vector<uint64_t>{otherBase | 3});
    m_Advice.requestLinks({ze::test::linkId(otherBase | 3)});
    // The shadowed record starts at 15.0, so this longitude identifies the one that was kept.
    EXPECT_EQ(m_Sink.take().links.at(0)->getShape().at(0).m_Longitude, 13.389);  // the first one stays

    // The id answered names the area's own tile, so asking for it finds it.
    m_Advice.requestAreaIdsInArea(centre, 500.0);
    const std::vector<LocalMap::AreaId> areaIds = m_Sink.take().areaIds;
    ASSERT_EQ(areaIds.size(), 1u);
    EXPECT_EQ(areaIds[0].tile(), otherTile);
    EXPECT_EQ(areaIds[0].id(), 5u);
    m_Advice.requestAreas(areaIds);
    EXPECT_EQ(m_Sink.take().areas.size(), 1u);
}
