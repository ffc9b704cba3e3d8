#pragma once

// LocalMapArea: the IArea every data source and the state restore build,
// over a copy of one LocalMap.Area message. The bounding box, the points
// (map units, truncated toward zero) and the parts are derived once, at
// construction; a part of type 0 or 2 is a ring, one of type 1 a strip of
// point pairs, and parts of other types are skipped by the point test
// (AreaGeometry). A box across the 180 degree meridian (west edge east of
// the east edge) is one box.
//
// Threads: immutable after construction; shared through boost::shared_ptr.
//
// Example:
//   const boost::shared_ptr<IArea> area(LocalMapArea::create(message));
//   if (area->contains(ze::nav::geo::GeoPos(longitude, latitude))) { ... }

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "LocalMap/IArea.h"
#include "basics/NoCopy.h"
#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

// One part of an area's polygon, as a polygon part message gives it: offset
// and count hold the low 16 bits. The indices take no part in the point test.
struct AreaPart {
    uint32_t m_Type = 0;
    uint16_t m_Offset = 0;
    uint16_t m_Count = 0;
    std::set<uint16_t> m_Indices;
};

// What decoded map geometry says of an area besides its points and parts.
struct AreaGeometryHeader {
    uint32_t m_Type = 0;
    ze::nav::geo::GeoPos m_SouthWest;
    ze::nav::geo::GeoPos m_NorthEast;
};

class LocalMapArea : public ze::base::basics::NoCopy, public IArea {
public:
    // A new area; the caller owns it.
    [[nodiscard]] static LocalMapArea* create(const LocalMap::Area& area);

    explicit LocalMapArea(const LocalMap::Area& area);
    // From decoded geometry: the message is made from the parts (corners and
    // points in degrees, altitude 0); the points and parts are kept as given.
    LocalMapArea(const LocalMap::AreaId& id, const AreaGeometryHeader& header,
                 const std::vector<ze::nav::geo::GeoPos>& points, const std::vector<AreaPart>& parts);
    ~LocalMapArea() override;

    // The message the area was built from.
    const LocalMap::Area& getMessage() const { return m_Area; }
    const std::vector<ze::nav::geo::GeoPos>& getPoints() const { return m_Points; }
    const std::vector<AreaPart>& getParts() const { return m_Parts; }

    const LocalMap::AreaId& getAreaId() const override { return m_Area.area_id(); }
    bool contains(const ze::nav::geo::GeoPos& point) const override;
    unsigned getType() const override { return m_Area.value_2(); }
    const ze::nav::geo::GeoRect& getBoundingBox() const override { return m_BoundingBox; }
    const std::string& getScript() const override { return m_Area.script(); }

private:
    LocalMap::Area m_Area;
    ze::nav::geo::GeoRect m_BoundingBox;
    std::vector<ze::nav::geo::GeoPos> m_Points;
    std::vector<AreaPart> m_Parts;
};

}  // namespace ze::funit::positioning
