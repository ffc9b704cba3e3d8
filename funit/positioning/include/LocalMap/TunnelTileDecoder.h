#pragma once

// TunnelTileDecoder: undoes the delta coding of one tunnel-database tile.
// Link ids are chained from link to link, each neighbour list from its own
// link's id, and each shape from the tile's reference position; ids add in
// 64 bits and coordinates in 32 bits, both wrapping.
//
// Pure functions; any thread.
//
// Example:
//   std::vector<TunnelLink> links;
//   if (!decodeTunnelTile(blob, blobSize, links)) { /* the tile does not load */ }
//   ze::nav::geo::Wgs84 first(links[0].m_Shape[0]);

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geo/GeoPos.h"
#include "positioning/TunnelDB.pb.h"

namespace ze::funit::positioning {

struct TunnelLink {
    uint64_t m_Id = 0;  // NDS link id
    std::vector<uint64_t> m_NextLinkIds;
    std::vector<uint64_t> m_PrevLinkIds;
    std::vector<ze::nav::geo::GeoPos> m_Shape;  // map units: x longitude, y latitude
};

// The links of a parsed tile, in its order, appended to links.
void decodeTunnelLinks(const TunnelDB::Links& tile, std::vector<TunnelLink>& links);

// Parses one tile blob and decodes it into links (cleared first). False when
// the bytes are no TunnelDB.Links message; links are then left empty.
[[nodiscard]] bool decodeTunnelTile(const void* data, size_t size, std::vector<TunnelLink>& links);

}  // namespace ze::funit::positioning
