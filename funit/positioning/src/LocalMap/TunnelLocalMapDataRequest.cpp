/*
 * Supplies TileDatabaseSource with links from tunnel tiles: convertTile parses a blob, converts
 * its links and adds each one forward and reversed.
 */
#include "LocalMap/TunnelLocalMapDataRequest.h"

#include <boost/make_shared.hpp>

#include <climits>

#include "LocalMap/TunnelLinkConverter.h"

namespace ze::funit::positioning {
boost::shared_ptr<TunnelLocalMapDataRequest> TunnelLocalMapDataRequest::create(const std::string& path) {
    return boost::make_shared<TunnelLocalMapDataRequest>(path);
}

TunnelLocalMapDataRequest::TunnelLocalMapDataRequest(const std::string& path)
    : TileDatabaseSource("ze::funit::positioning::TunnelLocalMapDataRequest", path, kFingerprint) {}

TunnelLocalMapDataRequest::~TunnelLocalMapDataRequest() = default;

// Fails before any link is added. The size is checked first because ParseFromArray takes an int.
// m_Tile is a member that each parse overwrites, so nothing may refer to it after the call.
bool TunnelLocalMapDataRequest::convertTile(const TileRow& row, LinkTable& links) {
    if (row.m_Size > static_cast<size_t>(INT_MAX) || !m_Tile.ParseFromArray(row.m_Data, static_cast<int>(row.m_Size))) {
        return false;
    }
    // Both directions of every link on the tile's arena, where the links
    // keep their messages.
    google::protobuf::Arena& arena = *row.m_Arena;
    // The row's integer column gives one travel direction for all forward links of the tile;
    // reverseLink adapts it for the way back.
    for (const LocalMap::Link* forward : convertTunnelLinks(m_Tile, tunnelTravelDirection(row.m_AsInteger), arena)) {
        addLink(row, *forward, links);
        LocalMap::Link* back = google::protobuf::Arena::CreateMessage<LocalMap::Link>(&arena);
        reverseLink(*forward, *back);
        addLink(row, *back, links);
    }
    return true;
}

}  // namespace ze::funit::positioning
