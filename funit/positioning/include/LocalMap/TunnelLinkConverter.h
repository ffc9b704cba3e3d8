#pragma once

// TunnelLinkConverter: turns the links of one tunnel-database tile into the
// LocalMap links the local map holds. Each tunnel link is one road element:
// it becomes a link along its digitisation (direction false) and, through
// reverseLink, one against it (direction true).
//
// Shape points nearer than 0.1 mm to the last point kept are dropped from
// the shape but still widen the box; the length sums the kept segments. A
// neighbour that lies in the same tile gets its direction from the shape
// ends: a successor that does not start where this link ends is travelled
// against its digitisation, a predecessor whose end touches this link's
// start along it. Neighbours of other tiles, and every neighbour entry of a
// link without shape points, keep the defaults (successors false,
// predecessors true).
//
// Pure functions; any thread.
//
// Example:
//   TunnelDB::Links tile;
//   if (tile.ParseFromArray(blob, size)) {
//       for (const auto& [id, link] : convertTunnelLinks(tile, tunnelTravelDirection(columnAsInteger))) {
//           const LocalMap::Link back = reverseLink(link);
//       }
//   }

#include <google/protobuf/arena.h>

#include <cstdint>
#include <map>
#include <vector>

#include "LocalMap/TunnelTileDecoder.h"
#include "positioning/LocalMap.pb.h"
#include "positioning/TunnelDB.pb.h"

namespace ze::funit::positioning {

// Consecutive shape points closer than this (metres) are one point.
constexpr double kTunnelShapeMinStep = 0.0001;
// Shape ends closer than this (metres) are connected.
constexpr double kTunnelJoinDistance = 0.001;

// The travel direction of the tile's links from its links column read as an
// integer: 1 and 2 stay, anything else is 3 (both ways).
uint32_t tunnelTravelDirection(int columnAsInteger);

// One decoded link as a LocalMap link along its digitisation; neighbour
// entries with their default directions. The second form fills an empty
// message, wherever it lives.
LocalMap::Link toLocalMapLink(const TunnelLink& link, uint32_t travelDirection);
void toLocalMapLink(const TunnelLink& link, uint32_t travelDirection, LocalMap::Link& out);

// Every link of the tile by id (unsigned order; of links with one id the
// first stays), neighbour directions set within the tile. The second form
// makes the messages on the arena, in the same order.
std::map<uint64_t, LocalMap::Link> convertTunnelLinks(const TunnelDB::Links& tile, uint32_t travelDirection);
std::vector<LocalMap::Link*> convertTunnelLinks(const TunnelDB::Links& tile, uint32_t travelDirection,
                                                google::protobuf::Arena& arena);

// The link travelled the other way: direction inverted, shape reversed,
// travel directions 1 and 2 swapped, successors and predecessors swapped.
// Length and box stay. The second form writes it into out (not the link
// itself), replacing what out held.
LocalMap::Link reverseLink(const LocalMap::Link& link);
void reverseLink(const LocalMap::Link& link, LocalMap::Link& out);

}  // namespace ze::funit::positioning
