#pragma once

// TileDatabaseSource: what the SQLite map sources share. Such a database
// holds one row per NDS level-13 tile in table "nts_tiles13" (integer
// tile_id, blob links); a derived source turns a tile's blob into links.
// Tiles are read once, when a link-id request first covers them, and kept
// with their links until a later link-id request lies so far away that its
// 4 km box no longer overlaps them. A tile is parsed onto an arena of its
// own, and its links share their messages there instead of copying them:
// the arena lives as long as the tile's last link. A tile that is missing
// or unreadable is kept empty just the same, so it is not read again before
// it leaves.
// Links only: area and point-of-interest requests are answered with empty
// lists, the off-map test with false (LocalMapDataSource). Every answer
// comes inside the request, under session 0; without a sink a request does
// nothing.
//
// The file is outside input. It is opened read-only as a plain file name
// (never as a URI), with the schema untrusted, defensive mode on and values
// capped at kMaxValueBytes; "nts_tiles13" must be a table (a view could run
// any query), and the one statement is prepared once, with the tile id as a
// bound parameter.
//
// Threads: no lock. The local map calls it under its own lock and is
// re-entered by the answers (an id answer asks for the links at once).
//
// Failure path: a file that cannot be opened is logged at error level
// ("Can't open <path>") and leaves the source without a connection; one that
// is not a tile database (not a database, no such table, a view) is logged
// once at error level; a row that cannot be read or whose blob does not
// convert is logged at warning level, a missing row at debug level. All of
// these give empty tiles. setResponse with a sink already set, or with
// none, ends the process (fatal assertion).
//
// Example:
//   class MySource : public TileDatabaseSource {
//       MySource(const std::string& path) : TileDatabaseSource("MySource", path, "") {}
//       bool convertTile(const TileRow& row, LinkTable& links) override {
//           auto* tile = google::protobuf::Arena::CreateMessage<LocalMap::LogData>(row.m_Arena.get());
//           ... parse, then addLink(row, message, links) for each link message on the arena
//       }
//   };

#include <google/protobuf/arena.h>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/ILink.h"
#include "LocalMap/ILocalMapDataResponse.h"
#include "LocalMap/LocalMapDataSource.h"
#include "LocalMap/LocalMapKeys.h"
#include "basics/NoCopy.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "log/Context.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ze::funit::positioning {

class TileDatabaseSource : public ze::base::basics::NoCopy, public LocalMapDataSource {
public:
    // The largest value SQLite hands out; a bigger blob is an unreadable row.
    static constexpr int kMaxValueBytes = 16 * 1024 * 1024;
    // Tiles whose box does not overlap the box of this radius around the
    // latest link-id request leave the cache.
    static constexpr double kCacheRadius = 4000.0;
    // A request covering more level-13 tiles than this covers none.
    static constexpr uint32_t kMaxRequestTiles = 1048576;

    // A tile's links, by key (id unsigned, then direction false first).
    using LinkTable = std::map<LinkKey, boost::shared_ptr<ILink>>;
    struct TileData {
        ze::nav::geo::GeoRect m_BoundingBox;  // the tile's, map units
        LinkTable m_Links;
        // The links' boxes beside their keys, in key order, for the id
        // queries to read without walking the table.
        std::vector<std::pair<ze::nav::geo::GeoRect, LinkKey>> m_Boxes;
    };
    // A tile's row: the links blob and the same column read as an integer
    // (a blob reads as the number its text begins with, after blanks), and
    // the arena to parse it onto (never null). Valid during convertTile
    // only; m_Data is never null.
    struct TileRow {
        uint32_t m_TileId = 0;
        const void* m_Data = nullptr;
        size_t m_Size = 0;
        int m_AsInteger = 0;
        boost::shared_ptr<google::protobuf::Arena> m_Arena;
    };

    ~TileDatabaseSource() override;

    // Once, with a sink.
    void setResponse(ILocalMapDataResponse* response) override;
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    // The held links with those ids, tile by tile in ascending tile order and
    // within a tile in the order asked; reads nothing from the database.
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override;

    // Diagnostics: a connection exists, tiles held, rows asked of the
    // database since construction.
    bool isOpen() const { return m_Db != nullptr; }
    size_t getCachedTileCount() const { return m_Tiles.size(); }
    uint64_t getTileReadCount() const { return m_TileReads; }

protected:
    // logName: the log context (mask 3343); path: the database file;
    // fingerprint: what requestDbFingerprint answers.
    TileDatabaseSource(const char* logName, const std::string& path, const std::string& fingerprint);

    // Fills links from the tile's row; false when the blob does not convert
    // (links are then dropped). Called for rows whose links are not NULL.
    [[nodiscard]] virtual bool convertTile(const TileRow& row, LinkTable& links) = 0;
    // Enters a link under its id unless the id is there (the first stays).
    // A message on the row's arena is shared by the link, any other copied.
    static void addLink(const TileRow& row, const LocalMap::Link& message, LinkTable& links);

    ze::base::log::ContextStandard m_Log;

private:
    void open();
    [[nodiscard]] bool prepare();
    void evict(const ze::nav::geo::LLA& centre);
    void load(uint32_t tileId, TileData& tile);

    const std::string m_Path;
    sqlite3* m_Db = nullptr;
    sqlite3_stmt* m_Select = nullptr;  // null when the file holds no tile table
    std::map<uint32_t, boost::shared_ptr<TileData>> m_Tiles;
    uint64_t m_TileReads = 0;
};

}  // namespace ze::funit::positioning
