/*
 * Generates a square grid of roads and writes it to SQLite files with one row for each level-13
 * tile. The roads come first; they are either expanded into two directed link messages each and
 * stored whole, or stored once each in a compact form where ids and coordinates are differences
 * from the value before. In both forms a road is repeated in each tile its bounding box overlaps.
 * Both end in the same writer, which replaces the file and reports the first error as text.
 */
#include "test/SyntheticTileDatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "LocalMap/AreaGeometry.h"
#include "common/BaseConverter.h"
#include "geo/GeoRect.h"
#include "geo/MapUnits.h"
#include "nds/TileId.h"
#include "positioning/TunnelDB.pb.h"
#include "test/LocalMapFakes.h"

namespace ze::test {
namespace {

using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;

constexpr uint8_t kTileLevel = 13;
constexpr uint32_t kMaxTiles = 1u << 20;
constexpr int kCurvePoints = 7;  // inner points of a curved road
constexpr double kPi = 3.14159265358979323846;

// The road from crossing a to crossing b, bowed sideways (east of a
// north-south road, north of an east-west one) by bow times the spacing at
// its middle.
std::vector<Wgs84> roadShape(const SyntheticLayout& layout, int column, int row, bool eastward, double bow) {
    const Wgs84 start = syntheticCrossing(layout, column, row);
    std::vector<Wgs84> shape{start};
    if (bow != 0.0) {
        // The shares run from 1/8 to 7/8; the two ends are left out because the crossings
        // themselves are added around the loop.
        for (int k = 1; k <= kCurvePoints; ++k) {
            const double t = static_cast<double>(k) / (kCurvePoints + 1);
            const double along = t * layout.m_Spacing;
            // The sine is zero at both crossings and largest half way. With spacing 200 and bow
            // 0.125, the fourth point lies 100 m along and 25 m aside.
            const double aside = bow * layout.m_Spacing * std::sin(kPi * t);
            Wgs84 p = start;
            p.moveBy(eastward ? along : aside, eastward ? aside : along);
            shape.push_back(p);
        }
    }
    // The end is computed as a crossing and not by moving on from the start, so all roads meeting
    // there share exactly the same coordinates.
    shape.push_back(eastward ? syntheticCrossing(layout, column + 1, row) : syntheticCrossing(layout, column, row + 1));
    return shape;
}

// Swaps the two one-way values, since travel along the drawing is travel against the opposite
// link. Two-way roads keep their value.
uint32_t reversedTravel(uint32_t travel) {
    return travel == 1 ? 2 : travel == 2 ? 1 : travel;
}

// The directed links leaving each crossing: a road along its shape from its
// start, against it from its end.
std::map<int, std::vector<LocalMap::LinkId>> leavingLinks(const std::vector<SyntheticRoad>& roads) {
    std::map<int, std::vector<LocalMap::LinkId>> leaving;
    for (const SyntheticRoad& road : roads) {
        leaving[road.m_From].push_back(linkId(road.m_Id, false));
        leaving[road.m_To].push_back(linkId(road.m_Id, true));
    }
    return leaving;
}

// Compares direction as well as id, so the same road's opposite link stays in the list.
std::vector<LocalMap::LinkId> without(const std::vector<LocalMap::LinkId>& ids, const LocalMap::LinkId& left) {
    std::vector<LocalMap::LinkId> out;
    for (const LocalMap::LinkId& id : ids) {
        if (id.id() != left.id() || id.direction() != left.direction()) {
            out.push_back(id);
        }
    }
    return out;
}

// Builds one directed link. The lists must come from a set of roads that includes this one,
// because at() throws for a crossing that is not in the map.
LocalMap::Link directedLink(const SyntheticRoad& road, bool against,
                            const std::map<int, std::vector<LocalMap::LinkId>>& leaving) {
    std::vector<LonLat> shape;
    for (const Wgs84& p : road.m_Shape) {
        shape.emplace_back(p.m_Longitude, p.m_Latitude);
    }
    if (against) {
        std::reverse(shape.begin(), shape.end());
    }
    const int startNode = against ? road.m_To : road.m_From;
    const int endNode = against ? road.m_From : road.m_To;
    const LocalMap::LinkId self = linkId(road.m_Id, against);
    const LocalMap::LinkId back = linkId(road.m_Id, !against);
    // The road's own opposite link is taken out at the end, and the link itself at the start. For
    // road 5 the link along the drawing therefore never names 5 as a neighbour, and a dead end has
    // no next links at all.
    LocalMap::Link link = linkMessage(road.m_Id, against, shape, without(leaving.at(endNode), back),
                                      without(leaving.at(startNode), self));

    // Measured along the drawing for both directions, so the two links of a road have exactly the
    // same length.
    double length = 0.0;
    for (size_t i = 1; i < road.m_Shape.size(); ++i) {
        length += road.m_Shape[i - 1].distance(road.m_Shape[i]);
    }
    // The headings are taken from the positions stored in the message, not from the original
    // degrees, so they agree with what a reader of the link works out from its shape.
    const Wgs84 first = ze::funit::positioning::BaseConverter::fromPosition(link.shape(0));
    const Wgs84 second = ze::funit::positioning::BaseConverter::fromPosition(link.shape(1));
    const Wgs84 beforeLast = ze::funit::positioning::BaseConverter::fromPosition(link.shape(link.shape_size() - 2));
    const Wgs84 last = ze::funit::positioning::BaseConverter::fromPosition(link.shape(link.shape_size() - 1));
    const bool main = road.m_RoadClass <= 2;
    link.set_length(static_cast<float>(length));
    link.set_travel_direction(against ? reversedTravel(road.m_TravelDirection) : road.m_TravelDirection);
    link.set_road_class(road.m_RoadClass);
    link.set_lane_count(main ? 2 : 1);
    link.set_speed_limit(main ? 70.0f : 50.0f);
    link.set_start_heading(static_cast<float>(first.bearing(second)));
    link.set_end_heading(static_cast<float>(beforeLast.bearing(last)));
    link.set_name("Synthetic road " + std::to_string(road.m_Id));
    *link.mutable_start_position() = link.shape(0);
    *link.mutable_end_position() = link.shape(link.shape_size() - 1);
    return link;
}

// The level-13 tiles a box overlaps.
std::vector<uint32_t> tilesOf(const GeoRect& box) {
    std::vector<uint32_t> tiles;
    // When the tiles can't be listed, any partial result is dropped and the caller stores nothing
    // for this box.
    if (!ze::funit::NdsLib::TileId::getTilesInBox(kTileLevel, box, tiles, kMaxTiles)) {
        tiles.clear();
    }
    return tiles;
}

// Longitude is the x value and comes first.
GeoPos unitsOf(const Wgs84& p) {
    return GeoPos(ze::nav::geo::degreesToUnits(p.m_Longitude), ze::nav::geo::degreesToUnits(p.m_Latitude));
}

// Returning false each time lets a call stand at the end of an || chain, setting the text and the
// result in one go. The handle must still be open, as the message is read from it.
bool fail(std::string& error, const std::string& what, sqlite3* db) {
    error = what + (db != nullptr ? std::string(": ") + sqlite3_errmsg(db) : std::string());
    return false;
}

// One transaction of bound inserts into a fresh file.
bool writeTiles(const std::string& path, const std::map<uint32_t, std::string>& blobs, std::string& error,
                size_t* tiles) {
    // A file that is not there is fine. An existing one has to go, or creating the table would
    // fail on the old one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "can't replace " + path + ": " + std::strerror(errno);
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fail(error, "can't create " + path, db);
        // SQLite usually hands out a handle even if opening failed, and it has to be closed after
        // its message has been read.
        sqlite3_close_v2(db);
        return false;
    }
    // The transaction is opened after the table is made, so a later failure rolls back the rows
    // but leaves an empty table. Without it each insert would be committed on its own, which is
    // much slower.
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE nts_tiles13(tile_id INTEGER PRIMARY KEY, links BLOB NOT NULL);"
                           "BEGIN",
                           nullptr, nullptr, nullptr) == SQLITE_OK ||
              fail(error, "can't make the table of " + path, db);
    sqlite3_stmt* insert = nullptr;
    // From here each step runs only if all before it succeeded, so the error keeps the text of the
    // first failure.
    ok = ok && (sqlite3_prepare_v2(db, "INSERT INTO nts_tiles13(tile_id, links) VALUES(?1, ?2)", -1, &insert,
                                   nullptr) == SQLITE_OK ||
                fail(error, "can't write " + path, db));
    for (auto it = blobs.begin(); ok && it != blobs.end(); ++it) {
        // SQLITE_STATIC makes SQLite use the bytes in place; that works because the map outlives
        // the statement and is not changed. The reset is needed before the next row can be bound.
        ok = (sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(it->first)) == SQLITE_OK &&
              sqlite3_bind_blob(insert, 2, it->second.data(), static_cast<int>(it->second.size()), SQLITE_STATIC) ==
                  SQLITE_OK &&
              sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK) ||
             fail(error, "can't write " + path, db);
    }
    // Runs after a failure too, and a null statement does no harm. It comes before the close so
    // that no open statement holds the connection back.
    sqlite3_finalize(insert);
    ok = ok &&
         (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK || fail(error, "can't write " + path, db));
    // No handle is passed for the message, since it may not be used after the close. An earlier
    // error is not overwritten.
    if (sqlite3_close_v2(db) != SQLITE_OK && ok) {
        ok = fail(error, "can't close " + path, nullptr);
    }
    if (ok && tiles != nullptr) {
        *tiles = blobs.size();
    }
    return ok;
}

}  // namespace

// Columns count to the east and rows to the north from the layout's position. With spacing 200,
// column 2 and row 3 lie 400 m east and 600 m north of it.
Wgs84 syntheticCrossing(const SyntheticLayout& layout, int column, int row) {
    Wgs84 p;
    p.m_Longitude = layout.m_Longitude;
    p.m_Latitude = layout.m_Latitude;
    p.moveBy(column * layout.m_Spacing, row * layout.m_Spacing);
    return p;
}

// Lays roads east and north from each crossing of an n by n grid, numbered row by row. With n = 6
// there are 28 east-west roads and 30 north-south ones. Fewer than two crossings a side give no
// roads.
std::vector<SyntheticRoad> syntheticRoads(const SyntheticLayout& layout) {
    const int n = layout.m_Crossings;
    std::vector<SyntheticRoad> roads;
    auto add = [&](int from, int to, uint32_t travel, uint32_t roadClass, std::vector<Wgs84> shape) {
        SyntheticRoad road;
        // Read before the road is added, so the ids run on from the first id without gaps, even
        // where a road is left out.
        road.m_Id = layout.m_FirstId + roads.size();
        road.m_From = from;
        road.m_To = to;
        road.m_TravelDirection = travel;
        road.m_RoadClass = roadClass;
        road.m_Shape = std::move(shape);
        roads.push_back(std::move(road));
    };
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const int here = row * n + column;
            // Leaves out one eastward road in rows 1, 4, 7 and so on, near the middle. With n = 6
            // these are the roads from column 2 in rows 1 and 4, which turns the crossings at
            // their ends into T-junctions.
            const bool tJunction = column == n / 2 - 1 && row % 3 == 1;
            if (column + 1 < n && !tJunction) {
                // Rows 0, 4, 8 get the higher class 2, the rest class 4. Odd rows are curved, so a
                // class 2 road is always straight.
                add(here, here + 1, 3, row % 4 == 0 ? 2 : 4,
                    roadShape(layout, column, row, true, row % 2 == 1 ? 0.125 : 0.0));
            }
            if (row + 1 < n) {
                // Columns 1, 5, 9 are one-way to the north and 3, 7, 11 one-way to the south; even
                // columns are two-way. Since the roads are drawn northwards, 2 means driving
                // against the drawing.
                const uint32_t travel = column % 4 == 1 ? 1 : column % 4 == 3 ? 2 : 3;
                add(here, here + n, travel, 4, roadShape(layout, column, row, false, column % 3 == 2 ? 0.125 : 0.0));
            }
        }
    }
    return roads;
}

// The links leaving each crossing are collected from all roads first, because a link names
// neighbours that may come later in the list.
std::vector<LocalMap::Link> syntheticLinks(const std::vector<SyntheticRoad>& roads) {
    const std::map<int, std::vector<LocalMap::LinkId>> leaving = leavingLinks(roads);
    std::vector<LocalMap::Link> links;
    links.reserve(2 * roads.size());
    for (const SyntheticRoad& road : roads) {
        links.push_back(directedLink(road, false, leaving));
        links.push_back(directedLink(road, true, leaving));
    }
    return links;
}

// Groups whole links by tile. A link whose box overlaps two tiles is written in full to both, so
// reading one tile gives complete links.
bool writeLocalMapTileDatabase(const std::string& path, const std::vector<LocalMap::Link>& links, std::string& error,
                               size_t* tiles) {
    std::map<uint32_t, LocalMap::LogData> byTile;
    for (const LocalMap::Link& link : links) {
        for (const uint32_t tile : tilesOf(ze::funit::positioning::toMapBox(link.bounding_box()))) {
            *byTile[tile].add_links() = link;
        }
    }
    std::map<uint32_t, std::string> blobs;
    for (const auto& [tile, data] : byTile) {
        blobs[tile] = data.SerializeAsString();
    }
    return writeTiles(path, blobs, error, tiles);
}

bool writeTunnelTileDatabase(const std::string& path, const std::vector<SyntheticRoad>& roads, std::string& error,
                             size_t* tiles) {
    // The roads met at each crossing.
    std::map<int, std::vector<uint64_t>> atCrossing;
    for (const SyntheticRoad& road : roads) {
        atCrossing[road.m_From].push_back(road.m_Id);
        atCrossing[road.m_To].push_back(road.m_Id);
    }
    // Writes ids as differences, starting from the road's own id and skipping that id itself. For
    // road 10 and the ids 8, 10, 13 it adds -2 and then 5: the skipped id does not move the
    // running value. The unsigned subtraction wraps, and the cast turns it into a negative step.
    auto chain = [](uint64_t from, const std::vector<uint64_t>& ids, uint64_t self,
                    google::protobuf::RepeatedField<int64_t>& out) {
        uint64_t running = from;
        for (const uint64_t id : ids) {
            if (id != self) {
                out.Add(static_cast<int64_t>(id - running));
                running = id;
            }
        }
    };

    std::map<uint32_t, TunnelDB::Links> byTile;
    // Kept per tile, as each tile is decoded on its own. An unseen tile starts at 0, so its first
    // road carries the full id: 100 and 103 are stored as 100 and 3.
    std::map<uint32_t, uint64_t> lastId;
    for (const SyntheticRoad& road : roads) {
        GeoRect box;
        for (size_t i = 0; i < road.m_Shape.size(); ++i) {
            const GeoPos p = unitsOf(road.m_Shape[i]);
            // The first point sets the box; extending an untouched one could draw in a place the
            // road never visits.
            if (i == 0) {
                box = GeoRect(p.m_X, p.m_Y, p.m_X, p.m_Y);
            } else {
                box.extend(p);
            }
        }
        for (const uint32_t tileId : tilesOf(box)) {
            TunnelDB::Links& tile = byTile[tileId];
            // The tile's lower corner is stored once, with its first road, and serves all roads of
            // the tile as their starting point.
            if (!tile.has_position()) {
                const GeoRect tileBox = ze::funit::NdsLib::TileId::getBoundingBox(tileId);
                tile.mutable_position()->set_longitude(tileBox.m_X1);
                tile.mutable_position()->set_latitude(tileBox.m_Y1);
            }
            TunnelDB::Link& link = *tile.add_links();
            link.set_id(static_cast<int64_t>(road.m_Id - lastId[tileId]));
            lastId[tileId] = road.m_Id;
            // Next links are the other roads at the far crossing, previous links those at the near
            // one. Just ids are stored, without direction, and one-way rules play no part.
            chain(road.m_Id, atCrossing[road.m_To], road.m_Id, *link.mutable_next_link_ids());
            chain(road.m_Id, atCrossing[road.m_From], road.m_Id, *link.mutable_prev_link_ids());
            // Each road starts again from the tile corner, and after that each point is relative
            // to the one before. A road in two tiles thus differs in its first step only.
            GeoPos previous(tile.position().longitude(), tile.position().latitude());
            for (const Wgs84& point : road.m_Shape) {
                const GeoPos p = unitsOf(point);
                TunnelDB::Position& delta = *link.add_shape();
                delta.set_longitude(ze::nav::geo::wrapSub(p.m_X, previous.m_X));
                delta.set_latitude(ze::nav::geo::wrapSub(p.m_Y, previous.m_Y));
                previous = p;
            }
        }
    }
    std::map<uint32_t, std::string> blobs;
    for (const auto& [tile, data] : byTile) {
        blobs[tile] = data.SerializeAsString();
    }
    return writeTiles(path, blobs, error, tiles);
}

}  // namespace ze::test
