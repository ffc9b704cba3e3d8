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

bool TunnelLocalMapDataRequest::convertTile(const TileRow& row, LinkTable& links) {
    TunnelDB::Links tile;
    if (row.m_Size > static_cast<size_t>(INT_MAX) || !tile.ParseFromArray(row.m_Data, static_cast<int>(row.m_Size))) {
        return false;
    }
    for (const auto& entry : convertTunnelLinks(tile, tunnelTravelDirection(row.m_AsInteger))) {
        addLink(entry.second, links);
        addLink(reverseLink(entry.second), links);
    }
    return true;
}

}  // namespace ze::funit::positioning
