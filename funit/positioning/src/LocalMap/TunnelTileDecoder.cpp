/*
 * Rebuilds absolute ids and shape points from the differences stored in a tunnel tile. Link ids
 * add up across the whole tile, so links must be decoded in stored order from the first; neighbour
 * ids start from their own link's id, and each shape starts again from the tile's position.
 */
#include "LocalMap/TunnelTileDecoder.h"

#include <climits>
#include <utility>

#include "geo/MapUnits.h"

namespace ze::funit::positioning {

namespace {

// From start 100, deltas 5 and -2 give 105 and 103. The sum is unsigned, so negative deltas and
// overflow wrap in a defined way.
void chainIds(uint64_t start, const google::protobuf::RepeatedField<int64_t>& deltas, std::vector<uint64_t>& out) {
    out.reserve(static_cast<size_t>(deltas.size()));
    uint64_t running = start;
    for (const int64_t delta : deltas) {
        running += static_cast<uint64_t>(delta);
        out.push_back(running);
    }
}

}  // namespace

// Appends to links and keeps what is already there.
void decodeTunnelLinks(const TunnelDB::Links& tile, std::vector<TunnelLink>& links) {
    const ze::nav::geo::GeoPos origin(tile.position().longitude(), tile.position().latitude());
    links.reserve(links.size() + static_cast<size_t>(tile.links_size()));
    uint64_t id = 0;
    for (const TunnelDB::Link& link : tile.links()) {
        TunnelLink out;
        id += static_cast<uint64_t>(link.id());
        out.m_Id = id;
        chainIds(id, link.next_link_ids(), out.m_NextLinkIds);
        chainIds(id, link.prev_link_ids(), out.m_PrevLinkIds);
        out.m_Shape.reserve(static_cast<size_t>(link.shape_size()));
        ze::nav::geo::GeoPos point = origin;
        for (const TunnelDB::Position& delta : link.shape()) {
            point.m_X = ze::nav::geo::wrapAdd(point.m_X, delta.longitude());
            point.m_Y = ze::nav::geo::wrapAdd(point.m_Y, delta.latitude());
            out.m_Shape.push_back(point);
        }
        links.push_back(std::move(out));
    }
}

// Clears links first, so a failed parse leaves the list empty.
bool decodeTunnelTile(const void* data, size_t size, std::vector<TunnelLink>& links) {
    links.clear();
    TunnelDB::Links tile;
    if (size > static_cast<size_t>(INT_MAX) || !tile.ParseFromArray(data, static_cast<int>(size))) {
        return false;
    }
    decodeTunnelLinks(tile, links);
    return true;
}

}  // namespace ze::funit::positioning
