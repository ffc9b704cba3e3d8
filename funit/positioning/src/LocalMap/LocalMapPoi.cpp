/*
 * Wraps one point-of-interest message, either copied whole or put together from its fields, and
 * tells whether a position is near it and whether it belongs to a given link.
 */
#include "LocalMap/LocalMapPoi.h"

#include <algorithm>

#include "common/BaseConverter.h"

namespace ze::funit::positioning {

LocalMapPoi* LocalMapPoi::create(const LocalMap::Poi& poi) {
    return new LocalMapPoi(poi);
}

LocalMapPoi::LocalMapPoi(const LocalMap::Poi& poi) : m_Poi(poi) {}

LocalMapPoi::LocalMapPoi(const LocalMap::PoiId& id, int type, const Base::Position& position,
                         const std::vector<uint64_t>& linkIds) {
    *m_Poi.mutable_poi_id() = id;
    // Kept as given, like every number read from the map.
    m_Poi.set_type(static_cast<LocalMap::PoiType>(type));
    *m_Poi.mutable_position() = position;
    for (const uint64_t linkId : linkIds) {
        m_Poi.add_link_ids(linkId);
    }
}

LocalMapPoi::~LocalMapPoi() = default;

// Only car parks can be near; other types give false at whatever distance. The radius itself is
// excluded: a car park exactly 50 m away is not near for a radius of 50.
bool LocalMapPoi::isNear(const ze::nav::geo::LLA& position, double radius) const {
    if (m_Poi.type() != LocalMap::POI_TYPE_CAR_PARK) {
        return false;
    }
    // Not a number compares false.
    return BaseConverter::fromPosition(m_Poi.position()).distance(position) < radius;
}

bool LocalMapPoi::isOnLink(const uint64_t& linkId) const {
    return std::find(m_Poi.link_ids().begin(), m_Poi.link_ids().end(), linkId) != m_Poi.link_ids().end();
}

}  // namespace ze::funit::positioning
