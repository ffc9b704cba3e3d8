/*
 * Holds an area twice: as the protobuf message and as points, parts and a box in map units for the
 * containment test. One constructor derives the units from a message, the other builds the message
 * from geometry already in units. contains tries the box first and then the parts until one holds
 * the point.
 */
#include "LocalMap/LocalMapArea.h"

#include "LocalMap/AreaGeometry.h"

namespace ze::funit::positioning {
namespace {

void toDegrees(const ze::nav::geo::GeoPos& point, Base::Position& position) {
    position.set_longitude(point.getLongitude());
    position.set_latitude(point.getLatitude());
}

}  // namespace

// The caller owns the new object.
LocalMapArea* LocalMapArea::create(const LocalMap::Area& area) {
    return new LocalMapArea(area);
}

LocalMapArea::LocalMapArea(const LocalMap::Area& area) : m_Area(area), m_BoundingBox(toMapBox(area.bounding_box())) {
    const Base::Polygon& polygon = m_Area.polygon();
    m_Points.reserve(static_cast<size_t>(polygon.points_size()));
    for (const Base::Position& point : polygon.points()) {
        m_Points.push_back(toMapPoint(point));
    }
    m_Parts.reserve(static_cast<size_t>(polygon.parts_size()));
    for (const Base::PolygonPart& part : polygon.parts()) {
        AreaPart areaPart;
        areaPart.m_Type = static_cast<uint32_t>(part.type());
        // Offset, count and indices are held in 16 bits; a larger number keeps its low 16 bits, so
        // 65537 becomes 1.
        areaPart.m_Offset = static_cast<uint16_t>(part.offset());
        areaPart.m_Count = static_cast<uint16_t>(part.count());
        for (const uint32_t index : part.indices()) {
            areaPart.m_Indices.insert(static_cast<uint16_t>(index));
        }
        m_Parts.push_back(std::move(areaPart));
    }
}

LocalMapArea::LocalMapArea(const LocalMap::AreaId& id, const AreaGeometryHeader& header,
                           const std::vector<ze::nav::geo::GeoPos>& points, const std::vector<AreaPart>& parts)
    : m_Points(points), m_Parts(parts) {
    *m_Area.mutable_area_id() = id;
    m_Area.set_value_2(header.m_Type);
    toDegrees(header.m_SouthWest, *m_Area.mutable_bounding_box()->mutable_south_west());
    toDegrees(header.m_NorthEast, *m_Area.mutable_bounding_box()->mutable_north_east());
    Base::Polygon& polygon = *m_Area.mutable_polygon();
    for (const ze::nav::geo::GeoPos& point : points) {
        toDegrees(point, *polygon.add_points());
    }
    for (const AreaPart& part : parts) {
        Base::PolygonPart& message = *polygon.add_parts();
        // Kept as given, like every number read from the map.
        message.set_type(static_cast<Base::PolygonPart::Type>(part.m_Type));
        message.set_offset(part.m_Offset);
        message.set_count(part.m_Count);
        for (const uint16_t index : part.m_Indices) {
            message.add_indices(index);
        }
    }
    // Has to follow the two corners set above. Reading the box back from the message gives it the
    // same conversion as in the other constructor.
    m_BoundingBox = toMapBox(m_Area.bounding_box());
}

LocalMapArea::~LocalMapArea() = default;

bool LocalMapArea::contains(const ze::nav::geo::GeoPos& point) const {
    // Points on the edge of the box are outside. This cheap test spares most far points the walk
    // over the edges.
    if (!boxContains(m_BoundingBox, point, false, false)) {
        return false;
    }
    for (const AreaPart& part : m_Parts) {
        bool inside = false;
        // Types 0 and 2 are closed rings and type 1 is points in pairs; a part of another type
        // never contains a point. The indices play no role here.
        if (part.m_Type == 0 || part.m_Type == 2) {
            inside = partContains(m_Points, part.m_Offset, part.m_Count, PartShape::Ring, point);
        } else if (part.m_Type == 1) {
            inside = partContains(m_Points, part.m_Offset, part.m_Count, PartShape::Pairs, point);
        }
        if (inside) {
            return true;
        }
    }
    return false;
}

}  // namespace ze::funit::positioning
