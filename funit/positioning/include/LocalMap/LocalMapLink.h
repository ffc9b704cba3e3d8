#pragma once

// LocalMapLink: the ILink every data source and the state restore build,
// over a copy of one LocalMap.Link message, or over a message it shares
// without copying (a map database's tile parsed onto an arena: the shared
// pointer then keeps the arena, and so every message of the tile, alive as
// long as the link lives). The shape (as positions) and the bounding box (in
// map units, truncated toward zero; all zero without a box) are made once,
// at construction; nothing is validated, so a link without shape points has
// an empty shape.
//
// Threads: immutable after construction; shared through boost::shared_ptr.
// A shared message must not change while a link over it lives.
//
// Example:
//   const boost::shared_ptr<ILink> link(LocalMapLink::create(message));
//   const float slope = link->getSlope(25.0);
//   // Over a message on a tile's arena, without a copy:
//   const boost::shared_ptr<ILink> shared(
//       LocalMapLink::create(boost::shared_ptr<const LocalMap::Link>(arenaOwner, &tileMessage)));

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "LocalMap/ILink.h"
#include "basics/NoCopy.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class LocalMapLink : public ze::base::basics::NoCopy, public ILink {
public:
    // A new link; the caller owns it (and wraps it in a shared pointer).
    [[nodiscard]] static LocalMapLink* create(const LocalMap::Link& link);
    // The same over a shared message, not copied; null reads as an empty
    // message.
    [[nodiscard]] static LocalMapLink* create(const boost::shared_ptr<const LocalMap::Link>& link);

    explicit LocalMapLink(const LocalMap::Link& link);
    explicit LocalMapLink(const boost::shared_ptr<const LocalMap::Link>& link);
    ~LocalMapLink() override;

    // The message the link was built from.
    const LocalMap::Link& getMessage() const { return *m_Link; }

    const LocalMap::LinkId& getLinkId() const override { return m_Link->link_id(); }
    int getNextLinkCount() const override { return m_Link->next_link_ids_size(); }
    int getPrevLinkCount() const override { return m_Link->prev_link_ids_size(); }
    const LocalMap::LinkId& getNextLinkId(int index) const override { return m_Link->next_link_ids(index); }
    const LocalMap::LinkId& getPrevLinkId(int index) const override { return m_Link->prev_link_ids(index); }
    float getLength() const override { return m_Link->length(); }
    unsigned getTravelDirection() const override { return m_Link->travel_direction(); }
    float getValue7() const override { return m_Link->value_7(); }
    unsigned getRoadClass() const override { return m_Link->road_class(); }
    unsigned getLinkType() const override { return m_Link->link_type(); }
    bool isTunnel() const override { return m_Link->tunnel(); }
    bool isParking() const override { return m_Link->parking(); }
    bool getFlag11() const override { return m_Link->flag_11(); }
    bool getFlag12() const override { return m_Link->flag_12(); }
    bool getFlag13() const override { return m_Link->flag_13(); }
    unsigned getLaneCount() const override { return m_Link->lane_count(); }
    float getRoadWidth() const override { return m_Link->road_width(); }
    float getSpeedLimit() const override { return m_Link->speed_limit(); }
    float getSpeed() const override { return m_Link->speed(); }
    float getStartHeading() const override { return m_Link->start_heading(); }
    float getEndHeading() const override { return m_Link->end_heading(); }
    const std::string& getName() const override { return m_Link->name(); }
    const std::string& getRoadNumber() const override { return m_Link->road_number(); }
    const std::string& getIsoCountryCode() const override { return m_Link->iso_country_code(); }
    const std::string& getCountry() const override { return m_Link->country(); }
    const std::string& getCity() const override { return m_Link->city(); }
    const std::string& getHouseNo() const override { return m_Link->house_no(); }
    const std::string& getPostalCode() const override { return m_Link->postal_code(); }
    const std::string& getIntersection() const override { return m_Link->intersection(); }
    const ze::nav::geo::GeoRect& getBoundingBox() const override { return m_BoundingBox; }
    bool hasSlope() const override { return m_Link->slope_points_size() > 1; }
    float getSlope(double offset) const override;
    const std::vector<ze::nav::geo::Wgs84>& getShape() const override { return m_Shape; }
    bool isRestricted() const override { return m_Link->restriction_flags() != 0; }
    bool isForbidden() const override { return (m_Link->restriction_flags() & 3u) != 0; }
    double project(const ze::nav::geo::LLA& position, double heading, ze::nav::geo::LLA& nearest, double& offset,
                   double& lateralDistance, double& distance, int window, double windowCentre) const override;
    [[nodiscard]] bool getPosition(double offset, ze::nav::geo::LLA& position, double& heading) const override;
    std::string serializeAsString() const override { return m_Link->SerializeAsString(); }
    bool isNonPublic() const override { return m_Link->non_public(); }
    void getStartPosition(ze::nav::geo::LLA& position) const override;
    void getEndPosition(ze::nav::geo::LLA& position) const override;
    unsigned isEtcLink() const override { return m_Link->etc_link(); }
    unsigned getValue39() const override { return m_Link->value_39(); }
    unsigned getValue23() const override { return m_Link->value_23(); }
    bool isServiceAccess() const override { return m_Link->link_type() == 7; }
    unsigned getTollGateCount() const override { return m_Link->toll_gate_count(); }

private:
    // Its own copy, or the shared message with what keeps that alive.
    const boost::shared_ptr<const LocalMap::Link> m_Link;
    std::vector<ze::nav::geo::Wgs84> m_Shape;
    ze::nav::geo::GeoRect m_BoundingBox;
};

}  // namespace ze::funit::positioning
