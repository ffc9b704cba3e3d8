/*
 * Keeps an advice database file in memory and answers requests for its links and areas from three
 * maps. load empties the maps and fill rebuilds them from the parsed file; tiles hold only
 * references, which resolveAdviceReference turns into map keys together with the tile number. Area
 * requests go from the search box to its tiles, then to the references, then to the bounding
 * boxes. Each request hands its answer to the sink before it returns, so one fixed session number
 * serves them all.
 */
#include "LocalMap/AdviceDB.h"

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "LocalMap/AdviceKeys.h"
#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapLink.h"
#include "nds/TileId.h"
#include "os/File.h"

namespace ze::funit::positioning {
namespace {

constexpr uint8_t kTileLevel = 13;
constexpr uint32_t kMaxTiles = 1048576;

}  // namespace

AdviceDB::AdviceDB() : LocalMapDataSource(kAdviceSession, std::string()), m_Log("ze::funit::positioning::AdviceDB") {}

AdviceDB::~AdviceDB() = default;

// Calls visit for each tile of the box that the database holds. Tiles are coarser than the box, so
// the box is passed on for the visitor to test each element against it. If the tile list cannot be
// made, nothing is visited and the request answers with an empty list.
template <class Visit>
void AdviceDB::forEachTile(const ze::nav::geo::LLA& centre, double radius, Visit visit) const {
    const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
    std::vector<uint32_t> tiles;
    if (!ze::funit::NdsLib::TileId::getTilesInBox(kTileLevel, box, tiles, kMaxTiles)) {
        return;
    }
    for (const uint32_t tile : tiles) {
        const auto found = m_Tiles.find(tile);
        if (found != m_Tiles.end()) {
            visit(tile, found->second, box);
        }
    }
}

// References that do not resolve to a loaded link are passed over. A link that several visited
// tiles refer to is listed once for each of them.
int AdviceDB::requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    std::vector<LocalMap::LinkId> ids;
    forEachTile(centre, radius, [&](uint32_t tile, const TileRefs& refs, const ze::nav::geo::GeoRect& box) {
        for (const uint64_t reference : refs.m_LinkRefs) {
            const uint64_t linkId = resolveAdviceReference(tile, reference);
            const auto found = m_Links.find(linkId);
            if (found != m_Links.end() && found->second && found->second->getBoundingBox().intersects(box)) {
                LocalMap::LinkId id;
                id.set_id(linkId);
                ids.push_back(std::move(id));
            }
        }
    });
    // Without a sink the result is dropped, yet the session is still returned.
    if (ILocalMapDataResponse* sink = answerTo()) {
        sink->responseLinkIdsInArea(kAdviceSession, ids);
    }
    return kAdviceSession;
}

// Unknown ids are left out, so the answer can be shorter than the request and its positions need
// not match.
int AdviceDB::requestLinks(const std::vector<LocalMap::LinkId>& ids) {
    std::vector<boost::shared_ptr<ILink>> links;
    for (const LocalMap::LinkId& id : ids) {
        const auto found = m_Links.find(id.id());
        if (found != m_Links.end()) {
            links.push_back(found->second);
        }
    }
    if (ILocalMapDataResponse* sink = answerTo()) {
        sink->responseLinks(kAdviceSession, links);
    }
    return kAdviceSession;
}

int AdviceDB::requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    std::vector<LocalMap::AreaId> ids;
    forEachTile(centre, radius, [&](uint32_t tile, const TileRefs& refs, const ze::nav::geo::GeoRect& box) {
        for (const uint64_t reference : refs.m_AreaRefs) {
            const uint64_t key = resolveAdviceReference(tile, reference);
            const auto found = m_Areas.find(key);
            if (found != m_Areas.end() && found->second && found->second->getBoundingBox().intersects(box)) {
                // The tile the key names, so that asking for the id finds it.
                ids.push_back(adviceAreaId(adviceKeyTile(key), key));
            }
        }
    });
    if (ILocalMapDataResponse* sink = answerTo()) {
        sink->responseAreaIdsInArea(kAdviceSession, ids);
    }
    return kAdviceSession;
}

int AdviceDB::requestAreas(const std::vector<LocalMap::AreaId>& ids) {
    std::vector<boost::shared_ptr<IArea>> areas;
    for (const LocalMap::AreaId& id : ids) {
        // The key is made of tile and id alone. Without this test, an id from another source with
        // the same two numbers would fetch an advice area.
        if (id.uri() != kAdviceAreaUri) {
            continue;
        }
        const auto found = m_Areas.find(adviceAreaKey(id));
        if (found != m_Areas.end()) {
            areas.push_back(found->second);
        }
    }
    if (ILocalMapDataResponse* sink = answerTo()) {
        sink->responseAreas(kAdviceSession, areas);
    }
    return kAdviceSession;
}

// The old content goes first, so after any failure the database is empty rather than stale. A file
// that does not exist is no error and is not logged.
void AdviceDB::load(const std::string& path) {
    m_Tiles.clear();
    m_Links.clear();
    m_Areas.clear();
    if (!ze::base::os::File::exists(path)) {
        return;
    }
    // Only a plain file: opening a FIFO or a device could block or never end.
    struct stat status {};
    std::ifstream file;
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        file.open(path, std::ios::binary);
    }
    if (!file.is_open()) {
        m_Log.error("can't open advice db file: %s", path.c_str());
        return;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // An empty file is a valid empty database, so it is left without an error.
    if (size == 0) {
        return;
    }
    // A size that cannot be told, or more than the parser takes, is not read.
    if (size < 0 || size > std::numeric_limits<int>::max()) {
        m_Log.error("can't load: %s", path.c_str());
        return;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0, std::ios::beg);
    if (!file.read(&bytes[0], size) || file.gcount() != size) {
        m_Log.error("can't load: %s", path.c_str());
        return;
    }
    fill(bytes, path);
}

// Nothing is stored unless the whole text parses. Where a key occurs twice, the first entry stays
// and later ones are ignored, for areas, links and tiles alike.
void AdviceDB::fill(const std::string& bytes, const std::string& path) {
    LocalMap::AdviceTileSet set;
    if (!set.ParseFromString(bytes)) {
        m_Log.error("can't parse: %s", path.c_str());
        return;
    }
    m_Log.debug("load: %s", path.c_str());
    for (const LocalMap::Area& area : set.areas()) {
        const uint64_t key = adviceAreaKey(area.area_id());
        if (m_Areas.find(key) == m_Areas.end()) {
            // create returns a new object; the shared pointer takes ownership of it.
            m_Areas.emplace(key, boost::shared_ptr<IArea>(LocalMapArea::create(area)));
        }
    }
    for (const LocalMap::Link& link : set.links()) {
        const uint64_t id = link.link_id().id();
        if (m_Links.find(id) == m_Links.end()) {
            m_Links.emplace(id, boost::shared_ptr<ILink>(LocalMapLink::create(link)));
        }
    }
    for (const LocalMap::AdviceTile& tile : set.tiles()) {
        if (m_Tiles.find(tile.tile_id()) != m_Tiles.end()) {
            continue;
        }
        TileRefs& refs = m_Tiles[tile.tile_id()];
        refs.m_LinkRefs.assign(tile.link_refs().begin(), tile.link_refs().end());
        refs.m_AreaRefs.assign(tile.area_refs().begin(), tile.area_refs().end());
    }
    // Runs after all three maps are filled, as a reference can be judged only then. Dangling
    // references are counted and logged but stay in the tiles; the area requests skip them at
    // lookup.
    int inconsistencies = 0;
    for (const auto& [tile, refs] : m_Tiles) {
        for (const uint64_t reference : refs.m_LinkRefs) {
            inconsistencies += m_Links.count(resolveAdviceReference(tile, reference)) == 0 ? 1 : 0;
        }
        for (const uint64_t reference : refs.m_AreaRefs) {
            inconsistencies += m_Areas.count(resolveAdviceReference(tile, reference)) == 0 ? 1 : 0;
        }
    }
    if (inconsistencies != 0) {
        m_Log.error("%d inconsistencies checking advice database", inconsistencies);
    }
}

}  // namespace ze::funit::positioning
