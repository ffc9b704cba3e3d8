// The SQLite map sources against databases written by the sqlite3 program
// from blobs that protoc encoded from text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LocalMap/LocalMapDatabaseRequest.h"
#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/TunnelLocalMapDataRequest.h"
#include "geo/GeoRect.h"
#include "geo/MapUnits.h"
#include "log/Levels.h"
#include "nds/TileId.h"
#include "test/ChildProcess.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/Protoc.h"
#include "test/TempDir.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::funit::NdsLib::TileId;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;
using ze::test::MapRequest;

namespace {

const std::string kLocalMapLog = "ze::funit::positioning::LocalMapDatabaseRequest";
const std::string kTunnelLog = "ze::funit::positioning::TunnelLocalMapDataRequest";
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// Tile A holds 13.40 E, 52.50 N; tile B is its eastern neighbour (a level-13
// tile is about 1.5 km wide and 2.4 km high here). The test links lie 100 m
// either side of the border between them, at the tiles' middle latitude, so
// that a 500 m request at the border covers both and nothing else.
constexpr int32_t kTileSize = 1 << 18;  // map units
const uint32_t kTileA =
    TileId::fromCoordinates(ze::nav::geo::degreesToUnits(13.40), ze::nav::geo::degreesToUnits(52.50), 13);
const GeoRect kBoxA = TileId::getBoundingBox(kTileA);
const int32_t kMiddleY = kBoxA.m_Y1 + kTileSize / 2;
const uint32_t kTileB = TileId::fromCoordinates(kBoxA.m_X2, kMiddleY, 13);

Wgs84 border() {
    return Wgs84(GeoPos(kBoxA.m_X2, kMiddleY));
}
// The middle of a tile about 10 km east, far beyond the cache's reach.
Wgs84 farAway() {
    return Wgs84(GeoPos(kBoxA.m_X2 + 6 * kTileSize + kTileSize / 2, kMiddleY));
}
Wgs84 fromBorder(double east, double north) {
    Wgs84 p = border();
    p.moveBy(east, north);
    return p;
}
uint32_t tileAt(const Wgs84& p) {
    return TileId::fromCoordinates(ze::nav::geo::degreesToUnits(p.m_Longitude),
                                   ze::nav::geo::degreesToUnits(p.m_Latitude), 13);
}

std::vector<std::pair<uint64_t, bool>> keysOf(const std::vector<LocalMap::LinkId>& ids) {
    std::vector<std::pair<uint64_t, bool>> out;
    for (const LocalMap::LinkId& id : ids) {
        out.emplace_back(id.id(), id.direction());
    }
    return out;
}
std::vector<std::pair<uint64_t, bool>> keysOf(const std::vector<boost::shared_ptr<ILink>>& links) {
    std::vector<std::pair<uint64_t, bool>> out;
    for (const boost::shared_ptr<ILink>& link : links) {
        out.emplace_back(link->getLinkId().id(), link->getLinkId().direction());
    }
    return out;
}
using Keys = std::vector<std::pair<uint64_t, bool>>;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
std::string positionText(const char* field, const ze::nav::geo::LLA& p) {
    return std::string(field) + " { latitude: " + number(p.m_Latitude) + " longitude: " + number(p.m_Longitude) + " }";
}

// A LocalMap.Link in protoc's text form: a straight link from a to b, its
// box around them, and a name that tells copies apart.
std::string linkText(uint64_t id, bool direction, const Wgs84& a, const Wgs84& b, const std::string& name) {
    Wgs84 sw = a;
    Wgs84 ne = b;
    sw.m_Longitude = std::min(a.m_Longitude, b.m_Longitude);
    sw.m_Latitude = std::min(a.m_Latitude, b.m_Latitude);
    ne.m_Longitude = std::max(a.m_Longitude, b.m_Longitude);
    ne.m_Latitude = std::max(a.m_Latitude, b.m_Latitude);
    return "links { link_id { id: " + std::to_string(id) + (direction ? " direction: true" : "") + " } " +
           positionText("shape", a) + " " + positionText("shape", b) + " travel_direction: 3 name: \"" + name +
           "\" bounding_box { " + positionText("south_west", sw) + " " + positionText("north_east", ne) + " } }\n";
}

// A TunnelDB.Link in protoc's text form with its shape offsets in map units
// from the tile position.
std::string tunnelLinkText(int64_t idDelta, const std::vector<std::pair<int32_t, int32_t>>& offsets,
                           const std::vector<int64_t>& next = {}) {
    std::string text = "links { id: " + std::to_string(idDelta);
    for (const int64_t n : next) {
        text += " next_link_ids: " + std::to_string(n);
    }
    std::pair<int32_t, int32_t> last{0, 0};
    for (const auto& [lon, lat] : offsets) {
        text += " shape { longitude: " + std::to_string(lon - last.first) +
                " latitude: " + std::to_string(lat - last.second) + " }";
        last = {lon, lat};
    }
    return text + " }\n";
}
std::string tunnelPositionText(const Wgs84& p) {
    return "position { latitude: " + std::to_string(ze::nav::geo::degreesToUnits(p.m_Latitude)) +
           " longitude: " + std::to_string(ze::nav::geo::degreesToUnits(p.m_Longitude)) + " }\n";
}

constexpr int32_t kMetre = 108;  // map units, about a metre north

const std::string kCreateTable = "CREATE TABLE nts_tiles13(tile_id INTEGER PRIMARY KEY, links BLOB);\n";

class MapDatabaseTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        ASSERT_TRUE(m_Dir.valid());
    }

    // The bytes protoc encodes from the text, in a file of their own.
    std::string blob(const std::string& type, const std::string& protoFile, const std::string& text) {
        const ze::test::ChildOutcome o = kProtoc.encode(type, protoFile, text);
        EXPECT_EQ(o.exitStatus, 0) << o.err << text;
        const std::string path = m_Dir.path("blob" + std::to_string(++m_Blobs) + ".bin");
        std::ofstream(path, std::ios::binary) << o.out;
        return path;
    }
    std::string logDataBlob(const std::string& text) {
        return blob("LocalMap.LogData", "positioning/LocalMap.proto", text);
    }
    std::string tunnelBlob(const std::string& text) {
        return blob("TunnelDB.Links", "positioning/TunnelDB.proto", text);
    }

    // Runs the sqlite3 program on the database.
    void sqlite(const std::string& database, const std::string& sql) {
        const ze::test::ChildOutcome o = ze::test::runProgram({ZE_SQLITE3, "-bail", database}, sql, m_Dir.path());
        ASSERT_EQ(o.exitStatus, 0) << o.err << sql;
        ASSERT_EQ(o.err, "") << sql;
    }
    static std::string insert(uint32_t tile, const std::string& blobPath) {
        return "INSERT INTO nts_tiles13 VALUES(" + std::to_string(tile) + ", readfile('" + blobPath + "'));\n";
    }

    // Tile A: link 7 both ways 100 m west of the border, a second link 7
    // (ignored), link 9 far in the tile's west, an area; tile B: link 20 100 m
    // east of the border.
    std::string localMapDatabase() {
        const std::string a = logDataBlob(linkText(7, false, fromBorder(-100, -20), fromBorder(-100, 20), "first") +
                                          linkText(7, true, fromBorder(-100, 20), fromBorder(-100, -20), "first") +
                                          linkText(7, false, fromBorder(-90, -20), fromBorder(-90, 20), "second") +
                                          linkText(9, false, fromBorder(-1400, 0), fromBorder(-1390, 0), "west") +
                                          "areas { area_id { tile: 1 id: 4 } value_2: 62 }\n");
        const std::string b = logDataBlob(linkText(20, false, fromBorder(100, -20), fromBorder(100, 20), "east"));
        const std::string path = m_Dir.path("localmap.db");
        sqlite(path, kCreateTable + insert(kTileA, a) + insert(kTileB, b));
        return path;
    }

    // Tile A: 20 m links running north 100 m west of the border, 100 m
    // apart, with id deltas 5, 3, -2 (8 with the next deltas 1, 1), shapes
    // from the tile position at the first one; no row for tile B.
    std::string tunnelDatabase() {
        const Wgs84 origin = fromBorder(-100, 0);
        const std::string a = tunnelBlob(tunnelPositionText(origin) + tunnelLinkText(5, {{0, 0}, {0, 20 * kMetre}}) +
                                         tunnelLinkText(3, {{0, 100 * kMetre}, {0, 120 * kMetre}}, {1, 1}) +
                                         tunnelLinkText(-2, {{0, 200 * kMetre}, {0, 220 * kMetre}}));
        const std::string path = m_Dir.path("tunnel.db");
        sqlite(path, kCreateTable + insert(kTileA, a));
        return path;
    }

    // A source without sink on the tunnel or the local-map test database.
    boost::shared_ptr<ILocalMapDataRequest> sourceOnTestDatabase(bool tunnel) {
        if (tunnel) {
            return TunnelLocalMapDataRequest::create(tunnelDatabase());
        }
        return LocalMapDatabaseRequest::create(localMapDatabase());
    }

    template <class Source>
    boost::shared_ptr<Source> open(const std::string& path) {
        boost::shared_ptr<Source> source = Source::create(path);
        source->setResponse(&m_Answers);
        return source;
    }

    // The link ids one request answers (session 0, one answer).
    std::vector<LocalMap::LinkId> idsAt(ILocalMapDataRequest& source, const Wgs84& centre, double radius) {
        EXPECT_EQ(source.requestLinkIdsInArea(centre, radius), 0);
        const ze::test::RecordingMapResponse::Answer answer = m_Answers.take();
        EXPECT_EQ(answer.kind, MapRequest::LinkIds);
        EXPECT_EQ(answer.session, 0);
        return answer.linkIds;
    }
    std::vector<boost::shared_ptr<ILink>> links(ILocalMapDataRequest& source,
                                                const std::vector<LocalMap::LinkId>& ids) {
        EXPECT_EQ(source.requestLinks(ids), 0);
        const ze::test::RecordingMapResponse::Answer answer = m_Answers.take();
        EXPECT_EQ(answer.kind, MapRequest::Links);
        EXPECT_EQ(answer.session, 0);
        return answer.links;
    }
    // How many lines of the level the context logged whose text contains part.
    int linesWith(const std::string& context, int level, const std::string& part) const {
        int n = 0;
        for (const auto& r : m_Recorder->textRecordsOf(context)) {
            n += r.level == level && r.text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    ze::test::TempDir m_Dir;
    ze::test::RecordingMapResponse m_Answers;
    int m_Blobs = 0;
};

}  // namespace

TEST_F(MapDatabaseTest, LocalMapDatabaseServesTheLinksOfItsTiles) {
    const auto source = open<LocalMapDatabaseRequest>(localMapDatabase());
    ASSERT_TRUE(source->isOpen());
    EXPECT_FALSE(source->isRemote());

    const std::vector<LocalMap::LinkId> ids = idsAt(*source, border(), 500);
    EXPECT_EQ(keysOf(ids), (Keys{{7, false}, {7, true}, {20, false}}));
    EXPECT_EQ(source->getTileReadCount(), 2u);

    const std::vector<boost::shared_ptr<ILink>> found = links(*source, ids);
    ASSERT_EQ(keysOf(found), (Keys{{7, false}, {7, true}, {20, false}}));
    EXPECT_EQ(found[0]->getName(), "first");
    EXPECT_EQ(found[2]->getName(), "east");
    EXPECT_EQ(found[0]->getShape().size(), 2u);

    // The western link lies in tile A but beyond the request.
    EXPECT_EQ(keysOf(idsAt(*source, fromBorder(-1395, 0), 50)), (Keys{{9, false}}));
}

TEST_F(MapDatabaseTest, TunnelDatabaseServesEveryLinkBothWays) {
    const auto source = open<TunnelLocalMapDataRequest>(tunnelDatabase());
    const std::vector<LocalMap::LinkId> ids = idsAt(*source, border(), 500);
    EXPECT_EQ(keysOf(ids), (Keys{{5, false}, {5, true}, {6, false}, {6, true}, {8, false}, {8, true}}));

    const std::vector<boost::shared_ptr<ILink>> found = links(*source, {ids[4], ids[5]});
    ASSERT_EQ(found.size(), 2u);
    const ILink& eight = *found[0];
    ASSERT_EQ(eight.getNextLinkCount(), 2);
    EXPECT_EQ(eight.getNextLinkId(0).id(), 9u);
    EXPECT_EQ(eight.getNextLinkId(1).id(), 10u);
    // The blob read as a number is 0: both ways.
    EXPECT_EQ(eight.getTravelDirection(), 3u);
    EXPECT_EQ(found[1]->getTravelDirection(), 3u);
    EXPECT_NEAR(eight.getLength(), 20 * kMetre * Wgs84::kMeanRadius * ze::nav::geo::kRadiansPerUnit, 1e-3);
    ASSERT_EQ(found[1]->getShape().size(), 2u);
    EXPECT_NEAR(found[1]->getShape()[0].distance(eight.getShape()[1]), 0.0, 1e-6);
}

// The column read as an integer is the number its text begins with: a blob
// that starts with blanks and a digit (here an unknown field 4, a tab and
// "1" or "2") sets the travel direction of the whole tile.
TEST_F(MapDatabaseTest, TunnelTravelDirectionIsTheBlobReadAsANumber) {
    const std::string encoded = ze::test::readWholeFile(
        tunnelBlob(tunnelPositionText(fromBorder(-100, 0)) + tunnelLinkText(5, {{0, 0}, {0, kMetre}})));
    for (const auto& [prefix, forward, backward] : std::vector<std::tuple<std::string, unsigned, unsigned>>{
             {"", 3, 3}, {"\x20\x31", 1, 2}, {"\x20\x09\x20\x32", 2, 1}, {"\x20\x37", 3, 3}}) {
        const std::string blobPath = m_Dir.path("prefixed.bin");
        std::ofstream(blobPath, std::ios::binary | std::ios::trunc) << prefix + encoded;
        const std::string path =
            m_Dir.path("direction" + std::to_string(prefix.size()) + std::to_string(forward) + ".db");
        sqlite(path, kCreateTable + insert(kTileA, blobPath));
        const auto source = open<TunnelLocalMapDataRequest>(path);
        const std::vector<boost::shared_ptr<ILink>> found = links(*source, idsAt(*source, border(), 500));
        ASSERT_EQ(keysOf(found), (Keys{{5, false}, {5, true}}));
        EXPECT_EQ(found[0]->getTravelDirection(), forward);
        EXPECT_EQ(found[1]->getTravelDirection(), backward);
    }
}

TEST_F(MapDatabaseTest, OtherRequestsAnswerEmptyUnderSessionZero) {
    for (const bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel);
        const boost::shared_ptr<ILocalMapDataRequest> source = sourceOnTestDatabase(tunnel);
        ze::test::RecordingMapResponse answersOf;
        source->setResponse(&answersOf);
        EXPECT_EQ(source->requestLinkIdsInArea(border(), 500), 0);  // tiles with an area loaded
        EXPECT_FALSE(answersOf.take().linkIds.empty());

        EXPECT_EQ(source->requestAreaIdsInArea(border(), 500), 0);
        EXPECT_EQ(source->requestAreas({ze::test::areaId(1, 0, 4)}), 0);
        EXPECT_EQ(source->requestPoiIdsInArea(border(), 500), 0);
        EXPECT_EQ(source->requestPois({ze::test::poiId(1)}), 0);
        EXPECT_EQ(source->requestTestOffMap(border()), 0);
        EXPECT_EQ(source->requestDbFingerprint(), 0);
        const auto answers = answersOf.answers();
        ASSERT_EQ(answers.size(), 6u);
        for (const auto& a : answers) {
            EXPECT_EQ(a.session, 0);
            EXPECT_TRUE(a.areaIds.empty() && a.areas.empty() && a.poiIds.empty() && a.pois.empty());
        }
        EXPECT_FALSE(answers[4].offMap);
        EXPECT_EQ(answers[5].kind, MapRequest::Fingerprint);
        EXPECT_EQ(answers[5].fingerprint, tunnel ? "tunnelDB" : "");
    }
}

TEST_F(MapDatabaseTest, WithoutASinkRequestsDoNothing) {
    const auto source = LocalMapDatabaseRequest::create(localMapDatabase());
    EXPECT_EQ(source->requestLinkIdsInArea(border(), 500), 0);
    EXPECT_EQ(source->requestLinks({ze::test::linkId(7)}), 0);
    EXPECT_EQ(source->requestDbFingerprint(), 0);
    EXPECT_EQ(source->getTileReadCount(), 0u);
    EXPECT_EQ(source->getCachedTileCount(), 0u);
}

TEST_F(MapDatabaseTest, RequestLinksAnswersTileByTileThenInRequestOrder) {
    const auto source = open<LocalMapDatabaseRequest>(localMapDatabase());
    idsAt(*source, border(), 500);
    ASSERT_LT(kTileA, kTileB);
    const std::vector<boost::shared_ptr<ILink>> found =
        links(*source, {ze::test::linkId(20), ze::test::linkId(7, true), ze::test::linkId(8), ze::test::linkId(7)});
    EXPECT_EQ(keysOf(found), (Keys{{7, true}, {7, false}, {20, false}}));
}

TEST_F(MapDatabaseTest, ATileIsReadOnceUntilItLeavesTheCache) {
    const std::string path = localMapDatabase();
    const auto source = open<LocalMapDatabaseRequest>(path);
    const uint32_t farTile = tileAt(farAway());
    const std::string farRow = insert(
        farTile, logDataBlob(linkText(30, false, farAway(),
                                      Wgs84(GeoPos(kBoxA.m_X2 + 6 * kTileSize + kTileSize / 2, kMiddleY + 20 * kMetre)),
                                      "late")));

    EXPECT_TRUE(idsAt(*source, farAway(), 500).empty());
    EXPECT_EQ(linesWith(kLocalMapLog, ze::base::log::kLevelDebug, "Tile " + std::to_string(farTile) + " not in"), 1);
    // A row that comes later is not seen while the empty tile is held.
    sqlite(path, farRow);
    EXPECT_TRUE(idsAt(*source, farAway(), 500).empty());
    EXPECT_EQ(source->getTileReadCount(), 1u);

    // Nor is a row that goes: tiles A and B stay while the vehicle is near.
    EXPECT_EQ(keysOf(idsAt(*source, border(), 500)), (Keys{{7, false}, {7, true}, {20, false}}));
    sqlite(path, "DELETE FROM nts_tiles13 WHERE tile_id=" + std::to_string(kTileA) + ";");
    EXPECT_TRUE(idsAt(*source, fromBorder(-2000, 0), 500).empty());
    EXPECT_EQ(keysOf(idsAt(*source, border(), 500)), (Keys{{7, false}, {7, true}, {20, false}}));
    EXPECT_EQ(source->getTileReadCount(), 4u);  // the far tile, A, B, A's western neighbour

    // 10 km away they go, and their links with them; the far tile is read
    // anew and has its row now.
    EXPECT_EQ(keysOf(idsAt(*source, farAway(), 500)), (Keys{{30, false}}));
    EXPECT_EQ(source->getTileReadCount(), 5u);
    EXPECT_TRUE(links(*source, {ze::test::linkId(7), ze::test::linkId(20)}).empty());
    EXPECT_EQ(keysOf(links(*source, {ze::test::linkId(30)})), (Keys{{30, false}}));
    // One line per evicted tile that held links (A and B), none for the
    // empty ones.
    for (const uint32_t tile : {kTileA, kTileB}) {
        EXPECT_EQ(m_Recorder->count(kLocalMapLog, ze::base::log::kLevelDebug,
                                    "Tile " + std::to_string(tile) + " removed from cache"),
                  1);
    }
    EXPECT_EQ(linesWith(kLocalMapLog, ze::base::log::kLevelDebug, "removed from cache"), 2);

    // Back again: tile A is read anew and is gone from the file.
    EXPECT_EQ(keysOf(idsAt(*source, border(), 500)), (Keys{{20, false}}));
}

// A tile's links share their messages on the tile's arena: handed-out links
// stay whole after their tile left the cache and the source is gone.
TEST_F(MapDatabaseTest, LinksOutliveTheirTileAndTheSource) {
    for (const bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel);
        boost::shared_ptr<ILocalMapDataRequest> source = sourceOnTestDatabase(tunnel);
        source->setResponse(&m_Answers);
        const std::vector<LocalMap::LinkId> ids = idsAt(*source, border(), 500);
        const std::vector<boost::shared_ptr<ILink>> found = links(*source, ids);
        ASSERT_EQ(found.size(), ids.size());
        std::vector<std::string> before;
        for (const boost::shared_ptr<ILink>& link : found) {
            before.push_back(link->serializeAsString());
        }
        EXPECT_TRUE(idsAt(*source, farAway(), 500).empty());
        source.reset();
        for (size_t i = 0; i < found.size(); ++i) {
            LocalMap::Link message;
            ASSERT_TRUE(message.ParseFromString(found[i]->serializeAsString()));
            EXPECT_EQ(linkKeyOf(message.link_id()), linkKeyOf(ids[i]));
            EXPECT_EQ(found[i]->serializeAsString(), before[i]);
            EXPECT_EQ(found[i]->getShape().size(), static_cast<size_t>(message.shape_size()));
        }
    }
}

TEST_F(MapDatabaseTest, ARequestOverTooManyTilesAnswersNothingButStillEvicts) {
    const auto source = open<TunnelLocalMapDataRequest>(tunnelDatabase());
    EXPECT_EQ(idsAt(*source, border(), 500).size(), 6u);
    // 1048577 and more level-13 tiles.
    EXPECT_TRUE(idsAt(*source, ze::test::at(13.4, 0.0), 6000000).empty());
    EXPECT_EQ(source->getCachedTileCount(), 0u);
    EXPECT_EQ(linesWith(kTunnelLog, ze::base::log::kLevelDebug, "removed from cache"), 1);
}

// Every file that is not a good tile database gives empty tiles and a line,
// for both kinds of source.
TEST_F(MapDatabaseTest, BadFilesGiveEmptyTilesAndALogLine) {
    const std::string goodBlob = logDataBlob(linkText(7, false, fromBorder(-100, -20), fromBorder(-100, 20), "x"));
    std::string truncated = ze::test::readWholeFile(goodBlob);
    ASSERT_GT(truncated.size(), 20u);
    truncated.resize(truncated.size() - 7);
    const std::string truncatedBlob = m_Dir.path("truncated.bin");
    std::ofstream(truncatedBlob, std::ios::binary) << truncated;

    struct Case {
        const char* what;
        std::function<std::string()> make;  // the path handed to the source
        int level;
        std::string part;  // of the line
    };
    auto database = [this](const std::string& name, const std::string& sql) {
        const std::string path = m_Dir.path(name);
        sqlite(path, sql);
        return path;
    };
    auto file = [this](const std::string& name, const std::string& bytes) {
        const std::string path = m_Dir.path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const int error = ze::base::log::kLevelError;
    const int warning = ze::base::log::kLevelWarn;
    const std::vector<Case> cases = {
        {"missing file", [&] { return m_Dir.path("none.db"); }, error, "Can't open "},
        {"directory", [&] { return m_Dir.path(); }, error, "Can't open "},
        {"SQLite's own name for a database in memory", [] { return std::string(":memory:"); }, error, "Can't open "},
        {"empty path", [] { return std::string(); }, error, "Can't open"},
        {"garbage", [&] { return file("garbage.db", std::string(4096, '\x5a') + "not a database"); }, error,
         "file is not a database"},
        {"empty file", [&] { return file("empty.db", ""); }, error, "no table nts_tiles13"},
        {"missing table", [&] { return database("other.db", "CREATE TABLE tiles(tile_id INTEGER, links BLOB);"); },
         error, "no table nts_tiles13"},
        {"columns of other names",
         [&] { return database("columns.db", "CREATE TABLE nts_tiles13(id INTEGER, data BLOB);"); }, error,
         "no such column"},
        {"view instead of a table",
         [&] {
             return database("view.db", kCreateTable + insert(kTileA, goodBlob) +
                                            "ALTER TABLE nts_tiles13 RENAME TO t;"
                                            "CREATE VIEW nts_tiles13 AS SELECT tile_id, links FROM t;");
         },
         error, "nts_tiles13 is not a table"},
        {"missing row", [&] { return database("norow.db", kCreateTable); }, ze::base::log::kLevelDebug,
         "Tile " + std::to_string(kTileA) + " not in"},
        {"NULL blob",
         [&] {
             return database("null.db",
                             kCreateTable + "INSERT INTO nts_tiles13 VALUES(" + std::to_string(kTileA) + ", NULL);");
         },
         warning, "has no links"},
        {"truncated blob", [&] { return database("truncated.db", kCreateTable + insert(kTileA, truncatedBlob)); },
         warning, "the links do not parse"},
        {"text instead of a blob",
         [&] {
             return database("text.db", kCreateTable + "INSERT INTO nts_tiles13 VALUES(" + std::to_string(kTileA) +
                                            ", 'some text');");
         },
         warning, "the links do not parse"},
        {"blob above the size limit",
         [&] {
             return database("big.db", kCreateTable + "INSERT INTO nts_tiles13 VALUES(" + std::to_string(kTileA) +
                                           ", zeroblob(16777217));");
         },
         warning, "too big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        for (const std::string& context : {kLocalMapLog, kTunnelLog}) {
            SCOPED_TRACE(context);
            const int before = linesWith(context, c.level, c.part);
            ze::test::RecordingMapResponse answers;
            std::unique_ptr<ILocalMapDataRequest> source;
            if (context == kLocalMapLog) {
                source = std::make_unique<LocalMapDatabaseRequest>(path);
            } else {
                source = std::make_unique<TunnelLocalMapDataRequest>(path);
            }
            source->setResponse(&answers);
            // Two tiles, twice, and a tile far away: one line at open, or
            // one per tile read.
            for (const Wgs84& at : {border(), border(), farAway()}) {
                EXPECT_EQ(source->requestLinkIdsInArea(at, 500), 0);
                EXPECT_TRUE(answers.take().linkIds.empty());
            }
            EXPECT_TRUE((source->requestLinks({ze::test::linkId(7)}), answers.take().links.empty()));
            EXPECT_EQ(linesWith(context, c.level, c.part) - before, 1);
        }
    }
}

TEST_F(MapDatabaseTest, DamagedDatabasesReadAsEmptyTiles) {
    // Rows enough for a tree of many pages; tile A's row among the last.
    std::string sql = kCreateTable + "BEGIN;";
    for (uint32_t i = 200; i > 0; --i) {
        sql += "INSERT INTO nts_tiles13 VALUES(" + std::to_string(kTileA - i) + ", randomblob(3000));";
    }
    sql += insert(kTileA, logDataBlob(linkText(7, false, fromBorder(-100, -20), fromBorder(-100, 20), "x")));
    const std::string good = m_Dir.path("good.db");
    sqlite(good, sql + "COMMIT;");
    const std::string bytes = ze::test::readWholeFile(good);
    ASSERT_GT(bytes.size(), 100u * 4096);

    struct Case {
        const char* what;
        std::string bytes;
        int level;  // of the line
    };
    std::string scrambled = bytes;
    std::fill(scrambled.begin() + 2 * 4096, scrambled.end(), '\xff');  // all but the schema and the root
    const std::vector<Case> cases = {
        {"cut short", bytes.substr(0, 3 * 4096), ze::base::log::kLevelError},
        {"pages overwritten", scrambled, ze::base::log::kLevelWarn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_Dir.path(std::string(c.what) + ".db");
        std::ofstream(path, std::ios::binary) << c.bytes;
        const int before = m_Recorder->count(kLocalMapLog, c.level);
        ze::test::RecordingMapResponse answers;
        LocalMapDatabaseRequest source(path);
        source.setResponse(&answers);
        EXPECT_EQ(source.requestLinkIdsInArea(border(), 500), 0);
        EXPECT_TRUE(answers.take().linkIds.empty());
        EXPECT_GE(m_Recorder->count(kLocalMapLog, c.level) - before, 1);
    }
}

TEST_F(MapDatabaseTest, APathIsAFileNameNeverAUri) {
    // Taken as a URI, the relative name would be the file "plain.db".
    ASSERT_EQ(std::rename(localMapDatabase().c_str(), m_Dir.path("file:plain.db").c_str()), 0);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(m_Dir.path().c_str()), 0);
    const auto source = open<LocalMapDatabaseRequest>("file:plain.db");
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_TRUE(source->isOpen());
    EXPECT_EQ(idsAt(*source, border(), 500).size(), 3u);
}

TEST_F(MapDatabaseTest, ThroughTheLocalMap) {
    ze::test::CountingDbHook hook;
    for (const bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel);
        const boost::shared_ptr<ILocalMapDataRequest> source = sourceOnTestDatabase(tunnel);
        LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
        localMap.update(border(), ILocalMap::kUpdateAll);
        std::vector<LocalMap::LinkId> ids;
        localMap.getLinkIdsInArea(fromBorder(-100, 0), 50, ids);
        if (tunnel) {
            EXPECT_EQ(keysOf(ids), (Keys{{5, false}, {5, true}}));
            EXPECT_EQ(localMap.getDbFingerprint(), "tunnelDB");
        } else {
            EXPECT_EQ(keysOf(ids), (Keys{{7, false}, {7, true}}));
            ASSERT_TRUE(localMap.getLink(ids[0]));
            EXPECT_EQ(localMap.getLink(ids[0])->getName(), "first");
            EXPECT_EQ(localMap.getDbFingerprint(), "");
        }
    }
}

TEST(MapDatabaseDeathTest, ASecondOrANullSinkEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ze::test::RecordingMapResponse answers;
    EXPECT_DEATH(
        {
            dup2(2, 1);
            LocalMapDatabaseRequest source("");
            source.setResponse(&answers);
            source.setResponse(&answers);
        },
        "expression: m_Response == 0");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            TunnelLocalMapDataRequest source("");
            source.setResponse(nullptr);
        },
        "expression: m_Response != 0");
}
