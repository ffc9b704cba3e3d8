/*
 * Answers area and link requests from a cache of map tiles read out of a read-only SQLite file. An
 * area request first evicts tiles away from its centre, then loads missing ones through one
 * prepared select, has the subclass's convertTile turn each blob into links, and sends the keys of
 * links whose boxes meet the area. A link request looks only in tiles already cached, so an area
 * request has to come first. Answers go to the response object inside the request call itself;
 * with none set, a request does nothing.
 */
#include "LocalMap/TileDatabaseSource.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <utility>

#include "LocalMap/LocalMapLink.h"
#include "log/LogAssertions.h"
#include "nds/TileId.h"

namespace ze::funit::positioning {
namespace {

// Ids computed at this level are bound to the select as they are, so the level has to match the
// ids stored in tile_id.
constexpr uint8_t kTileLevel = 13;
constexpr int kSession = 0;

constexpr const char* kSelectTile = "SELECT links FROM nts_tiles13 WHERE tile_id=?1";
// Table names compare without case in SQL, so the check does too.
constexpr const char* kTableKind = "SELECT type FROM sqlite_master WHERE name='nts_tiles13' COLLATE NOCASE";

// SQLite takes a name that begins with "file:" for a URI when the library is
// built so (Debian's is), and "" or ":memory:" for a database of its own; a
// path of the configuration is always a file.
std::string plainFileName(const std::string& path) {
    // The prefix keeps SQLite from seeing a special name: "file:x" becomes "./file:x", while
    // "/maps/a.db" stays as it is.
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A tile of a thousand links parses into about a megabyte: blocks grow to
// 64 KiB, small enough to come from the heap rather than from fresh pages.
boost::shared_ptr<google::protobuf::Arena> newTileArena() {
    google::protobuf::ArenaOptions options;
    options.start_block_size = 8 * 1024;
    options.max_block_size = 64 * 1024;
    return boost::make_shared<google::protobuf::Arena>(options);
}

}  // namespace

// A file that fails to open or to prepare does not throw: m_Select stays null, load() leaves tiles
// empty, and area requests are answered with empty lists.
TileDatabaseSource::TileDatabaseSource(const char* logName, const std::string& path, const std::string& fingerprint)
    : LocalMapDataSource(kSession, fingerprint), m_Log(logName, ze::base::log::kDefaultMask), m_Path(path) {
    open();
}

TileDatabaseSource::~TileDatabaseSource() {
    // The statement goes before its connection; sqlite3_close_v2 would otherwise keep the
    // connection alive until the statement is finalized. Finalizing null does nothing.
    sqlite3_finalize(m_Select);
    if (m_Db != nullptr) {
        sqlite3_close_v2(m_Db);
    }
}

void TileDatabaseSource::open() {
    // Opening a FIFO or a device would block or read without end; only a
    // plain file can be a database.
    sqlite3* db = nullptr;
    if (!isRegularFile(m_Path) ||
        sqlite3_open_v2(plainFileName(m_Path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        m_Log.error("Can't open %s", m_Path.c_str());
        // SQLite usually hands back a handle even when opening fails, and it must be closed. If
        // the file check failed, db is still null and the call does nothing.
        sqlite3_close_v2(db);
        return;
    }
    m_Db = db;
    // sqlite3_limit returns the previous limit, or a negative number if it does not know the
    // category. A value longer than the limit makes the step fail, which load() logs as a read
    // error.
    bool restricted = sqlite3_limit(m_Db, SQLITE_LIMIT_LENGTH, kMaxValueBytes) >= 0;
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    // The call stands to the left of && so that it runs even when an earlier restriction failed.
    restricted = sqlite3_db_config(m_Db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) == SQLITE_OK && restricted;
#endif
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    restricted = sqlite3_db_config(m_Db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) == SQLITE_OK && restricted;
#endif
    if (!restricted) {
        m_Log.warning("Can't restrict the schema of %s: %s", m_Path.c_str(), sqlite3_errmsg(m_Db));
    }
    if (!prepare()) {
        sqlite3_finalize(m_Select);
        // load() tests this pointer, and the destructor finalizes it again, so it must not keep
        // pointing at a finalized statement.
        m_Select = nullptr;
    }
}

// Checks what nts_tiles13 is before compiling the select on it. SQLite opens files lazily, so a
// file that is no database fails here, at the first read of the schema, and not in
// sqlite3_open_v2.
bool TileDatabaseSource::prepare() {
    sqlite3_stmt* kind = nullptr;
    if (sqlite3_prepare_v2(m_Db, kTableKind, -1, &kind, nullptr) != SQLITE_OK) {
        m_Log.error("Can't read tiles of %s: %s", m_Path.c_str(), sqlite3_errmsg(m_Db));
        sqlite3_finalize(kind);
        return false;
    }
    bool table = false;
    bool other = false;
    int rc = SQLITE_ROW;
    // Several schema entries can share the name, such as a table and a trigger on it, so all rows
    // are read and one table among them is enough.
    while ((rc = sqlite3_step(kind)) == SQLITE_ROW) {
        const unsigned char* type = sqlite3_column_text(kind, 0);
        const bool isTable = type != nullptr && std::string(reinterpret_cast<const char*>(type)) == "table";
        table = table || isTable;
        other = other || !isTable;
    }
    if (rc != SQLITE_DONE) {
        // The message is fetched before sqlite3_finalize, as a later call on the connection may
        // replace it.
        m_Log.error("Can't read tiles of %s: %s", m_Path.c_str(), sqlite3_errmsg(m_Db));
    }
    sqlite3_finalize(kind);
    if (rc != SQLITE_DONE) {
        return false;
    }
    if (!table) {
        // A view would run whatever query the file brings, endless ones too.
        m_Log.error("Can't read tiles of %s: %s", m_Path.c_str(),
                    other ? "nts_tiles13 is not a table" : "no table nts_tiles13");
        return false;
    }
    if (sqlite3_prepare_v2(m_Db, kSelectTile, -1, &m_Select, nullptr) != SQLITE_OK) {
        m_Log.error("Can't read tiles of %s: %s", m_Path.c_str(), sqlite3_errmsg(m_Db));
        return false;
    }
    return true;
}

// A response can be set only while none is held, and it can't be null; either case fails an
// assertion.
void TileDatabaseSource::setResponse(ILocalMapDataResponse* response) {
    ZE_ASSERT_FATAL_AS(answerTo() == nullptr, "m_Response == 0");
    LocalMapDataSource::setResponse(response);
    ZE_ASSERT_FATAL_AS(answerTo() != nullptr, "m_Response != 0");
}

// Drops the tiles whose box does not touch the square of kCacheRadius around the centre. Links
// already handed out stay alive through their shared pointers.
void TileDatabaseSource::evict(const ze::nav::geo::LLA& centre) {
    const ze::nav::geo::GeoRect keep = centre.boundingRect(kCacheRadius);
    for (auto it = m_Tiles.begin(); it != m_Tiles.end();) {
        if (it->second->m_BoundingBox.intersects(keep)) {
            ++it;
            continue;
        }
        if (!it->second->m_Links.empty() && m_Log.isDebugEnabled()) {
            m_Log.debug(boost::format("Tile %1% removed from cache") % it->first);
        }
        it = m_Tiles.erase(it);
    }
}

// Whatever goes wrong, the tile stays empty and the caller keeps it in the cache, so a missing or
// broken tile is not read again until it is evicted.
void TileDatabaseSource::load(uint32_t tileId, TileData& tile) {
    if (m_Select == nullptr) {
        return;
    }
    ++m_TileReads;
    // Widening from unsigned keeps large ids positive: 3000000000 is bound as 3000000000, not as a
    // negative number.
    int rc = sqlite3_bind_int64(m_Select, 1, static_cast<sqlite3_int64>(tileId));
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(m_Select);
    }
    if (rc == SQLITE_ROW) {
        // NULL is told apart from an empty blob, which goes on to convertTile with size 0.
        if (sqlite3_column_type(m_Select, 0) == SQLITE_NULL) {
            m_Log.warning("Tile %u of %s has no links", tileId, m_Path.c_str());
        } else {
            // m_Data points into the statement's memory and is valid only until the reset below,
            // so convertTile must not keep it.
            TileRow row;
            row.m_TileId = tileId;
            // The integer first: the blob's pointer must stay as read.
            row.m_AsInteger = sqlite3_column_int(m_Select, 0);
            const void* data = sqlite3_column_blob(m_Select, 0);
            const int size = sqlite3_column_bytes(m_Select, 0);
            // SQLite returns a null pointer for an empty blob; the parser gets a valid pointer
            // instead.
            row.m_Data = data != nullptr ? data : "";
            row.m_Size = size > 0 ? static_cast<size_t>(size) : 0;
            row.m_Arena = newTileArena();
            if (data == nullptr && row.m_Size > 0) {
                m_Log.warning("Can't read tile %u of %s: %s", tileId, m_Path.c_str(), sqlite3_errmsg(m_Db));
            } else if (!convertTile(row, tile.m_Links)) {
                // A tile counts as a whole or not at all: links added before the failure are
                // dropped.
                tile.m_Links.clear();
                m_Log.warning("Tile %u of %s: the links do not parse", tileId, m_Path.c_str());
            }
            // Boxes are kept beside their keys so that area requests can test them without going
            // through the links.
            tile.m_Boxes.reserve(tile.m_Links.size());
            for (const auto& [key, link] : tile.m_Links) {
                if (link) {
                    tile.m_Boxes.emplace_back(link->getBoundingBox(), key);
                }
            }
        }
    } else if (rc == SQLITE_DONE) {
        m_Log.debug("Tile %u not in %s", tileId, m_Path.c_str());
    } else {
        m_Log.warning("Can't read tile %u of %s: %s", tileId, m_Path.c_str(), sqlite3_errmsg(m_Db));
    }
    // The step's outcome is already handled; reset only ends the read.
    (void)sqlite3_reset(m_Select);
}

// Adds a link unless its key is already held; the first one stays.
void TileDatabaseSource::addLink(const TileRow& row, const LocalMap::Link& message, LinkTable& links) {
    const LinkKey key = linkKeyOf(message.link_id());
    // Tiles mostly list their links in key order: then each goes at the end.
    auto place = links.end();
    if (!links.empty() && !(links.rbegin()->first < key)) {
        // If the table held keys 3 and 5, key 9 would skip this search, key 4 would be placed
        // before 5, and a second 5 would be dropped.
        place = links.lower_bound(key);
        if (place != links.end() && place->first == key) {
            return;
        }
    }
    boost::shared_ptr<ILink> link;
    // The pointer refers to the message but shares ownership of the arena, so the whole arena
    // lives until the last link on it is gone.
    if (row.m_Arena && message.GetArena() == row.m_Arena.get()) {
        link = boost::make_shared<LocalMapLink>(boost::shared_ptr<const LocalMap::Link>(row.m_Arena, &message));
    } else {
        link = boost::make_shared<LocalMapLink>(message);
    }
    links.emplace_hint(place, key, std::move(link));
}

int TileDatabaseSource::requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    ILocalMapDataResponse* const sink = answerTo();
    if (sink == nullptr) {
        return kSession;
    }
    evict(centre);
    const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
    std::vector<uint32_t> tiles;
    if (!ze::funit::NdsLib::TileId::getTilesInBox(kTileLevel, box, tiles, kMaxRequestTiles)) {
        // When the tiles can't be listed within kMaxRequestTiles, the answer is an empty list, not
        // a partial one.
        tiles.clear();
    }
    std::vector<LocalMap::LinkId> ids;
    for (const uint32_t tileId : tiles) {
        boost::shared_ptr<TileData>& tile = m_Tiles[tileId];
        // operator[] makes a null entry for a new tile. A loaded tile is non-null even if it is
        // empty, so it is loaded once per stay in the cache.
        if (!tile) {
            tile = boost::make_shared<TileData>();
            tile->m_BoundingBox = ze::funit::NdsLib::TileId::getBoundingBox(tileId);
            load(tileId, *tile);
        }
        for (const auto& [place, key] : tile->m_Boxes) {
            if (place.intersects(box)) {
                ids.push_back(toLinkId(key));
            }
        }
    }
    sink->responseLinkIdsInArea(kSession, ids);
    return kSession;
}

int TileDatabaseSource::requestLinks(const std::vector<LocalMap::LinkId>& ids) {
    ILocalMapDataResponse* const sink = answerTo();
    if (sink == nullptr) {
        return kSession;
    }
    std::vector<LinkKey> keys;
    keys.reserve(ids.size());
    for (const LocalMap::LinkId& id : ids) {
        keys.push_back(linkKeyOf(id));
    }
    std::vector<boost::shared_ptr<ILink>> links;
    // The result runs tile by tile, and in the order of the request within a tile. A link held by
    // two tiles comes twice, and an id held by none is left out without notice.
    for (const auto& entry : m_Tiles) {
        const LinkTable& held = entry.second->m_Links;
        for (const LinkKey& key : keys) {
            const auto found = held.find(key);
            if (found != held.end()) {
                links.push_back(found->second);
            }
        }
    }
    sink->responseLinks(kSession, links);
    return kSession;
}

}  // namespace ze::funit::positioning
