#pragma once

// LocalMapKeys: the keys the local map files its links, areas and points of
// interest under, and their order. A link is keyed by its 64-bit id (compared
// unsigned) and then its direction (false first), so the two directions of a
// road element are two links; an area by tile, update region and number, each
// compared unsigned; a point of interest by its signed id alone.
//
// Plain values; any thread.
//
// Example:
//   std::map<LinkKey, boost::shared_ptr<ILink>> links;
//   links.find(linkKeyOf(linkId));
//   ids.push_back(toLinkId(key));

#include <cstdint>
#include <tuple>

#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

struct LinkKey {
    uint64_t m_Id = 0;
    bool m_Direction = false;

    // Spelt out: the tables compare keys on every lookup, and the tuple form
    // is not always inlined.
    bool operator<(const LinkKey& other) const {
        return m_Id != other.m_Id ? m_Id < other.m_Id : m_Direction < other.m_Direction;
    }
    bool operator==(const LinkKey& other) const { return m_Id == other.m_Id && m_Direction == other.m_Direction; }
};

struct AreaKey {
    uint32_t m_Tile = 0;
    uint32_t m_Uri = 0;
    uint32_t m_Id = 0;

    bool operator<(const AreaKey& other) const {
        return std::tie(m_Tile, m_Uri, m_Id) < std::tie(other.m_Tile, other.m_Uri, other.m_Id);
    }
    bool operator==(const AreaKey& other) const {
        return m_Tile == other.m_Tile && m_Uri == other.m_Uri && m_Id == other.m_Id;
    }
};

// The update region of a point of interest plays no part in its key.
using PoiKey = int32_t;

inline LinkKey linkKeyOf(const LocalMap::LinkId& id) {
    return LinkKey{id.id(), id.direction()};
}
inline AreaKey areaKeyOf(const LocalMap::AreaId& id) {
    return AreaKey{id.tile(), id.uri(), id.id()};
}
inline PoiKey poiKeyOf(const LocalMap::PoiId& id) {
    return id.id();
}

// The same, overloaded, for code that handles every kind alike.
inline LinkKey keyOf(const LocalMap::LinkId& id) {
    return linkKeyOf(id);
}
inline AreaKey keyOf(const LocalMap::AreaId& id) {
    return areaKeyOf(id);
}
inline PoiKey keyOf(const LocalMap::PoiId& id) {
    return poiKeyOf(id);
}

inline LocalMap::LinkId toLinkId(const LinkKey& key) {
    LocalMap::LinkId id;
    id.set_id(key.m_Id);
    id.set_direction(key.m_Direction);
    return id;
}
inline LocalMap::AreaId toAreaId(const AreaKey& key) {
    LocalMap::AreaId id;
    id.set_tile(key.m_Tile);
    id.set_uri(key.m_Uri);
    id.set_id(key.m_Id);
    return id;
}

}  // namespace ze::funit::positioning
