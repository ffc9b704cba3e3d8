#pragma once

// ILink: one directed road link of the local map, as the map matcher reads
// it. Every accessor reads the LocalMap.Link message the link was built from
// (an absent submessage reads as its default) and checks nothing: an index
// passed to getNextLinkId or getPrevLinkId must lie below the count. A link
// never changes once built and is shared through boost::shared_ptr; whoever
// holds the pointer keeps the link alive.
//
// Threads: immutable, so any thread may read a link at any time.
//
// Example:
//   const boost::shared_ptr<ILink> link = localMap.getLink(id);
//   if (link) {
//       ze::nav::geo::Wgs84 nearest;
//       double offset, lateral, distance;
//       const double cost = link->project(position, heading, nearest, offset, lateral, distance, 0, 0.0);
//   }

#include <cstdint>
#include <string>
#include <vector>

#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class ILink {
public:
    virtual ~ILink() = default;

    virtual const LocalMap::LinkId& getLinkId() const = 0;
    virtual int getNextLinkCount() const = 0;
    virtual int getPrevLinkCount() const = 0;
    virtual const LocalMap::LinkId& getNextLinkId(int index) const = 0;
    virtual const LocalMap::LinkId& getPrevLinkId(int index) const = 0;
    // Metres.
    virtual float getLength() const = 0;
    virtual unsigned getTravelDirection() const = 0;
    virtual float getValue7() const = 0;
    virtual unsigned getRoadClass() const = 0;
    // 0 plain, 1 ramp, 2 roundabout, 3 parallel, 4 service road, 5 main road,
    // 6 square, 7 service access, 8 pedestrian zone, 9 controlled access,
    // 10 roundabout interior, 11 slip road, 12 guide lane.
    virtual unsigned getLinkType() const = 0;
    virtual bool isTunnel() const = 0;
    virtual bool isParking() const = 0;
    virtual bool getFlag11() const = 0;
    virtual bool getFlag12() const = 0;
    virtual bool getFlag13() const = 0;
    virtual unsigned getLaneCount() const = 0;
    // Metres.
    virtual float getRoadWidth() const = 0;
    // km/h.
    virtual float getSpeedLimit() const = 0;
    virtual float getSpeed() const = 0;
    // Degrees.
    virtual float getStartHeading() const = 0;
    virtual float getEndHeading() const = 0;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getRoadNumber() const = 0;
    virtual const std::string& getIsoCountryCode() const = 0;
    virtual const std::string& getCountry() const = 0;
    virtual const std::string& getCity() const = 0;
    virtual const std::string& getHouseNo() const = 0;
    virtual const std::string& getPostalCode() const = 0;
    virtual const std::string& getIntersection() const = 0;
    // Map units; all zero when the message has no box.
    virtual const ze::nav::geo::GeoRect& getBoundingBox() const = 0;
    // At least two slope points.
    virtual bool hasSlope() const = 0;
    // Percent at an offset in metres, interpolated between the slope points.
    virtual float getSlope(double offset) const = 0;
    virtual const std::vector<ze::nav::geo::Wgs84>& getShape() const = 0;
    // Any restriction bit.
    virtual bool isRestricted() const = 0;
    // Restriction bit 0 or 1.
    virtual bool isForbidden() const = 0;
    // The point of the shape nearest to the position, weighing the heading
    // difference (degrees; a heading below 0 is none) against the distance
    // (metres) one to one. With window and windowCentre both above 0 only the
    // segments within window metres of windowCentre take part. Outputs: the
    // matched point, its offset along the link, the distance to the
    // perpendicular foot and the distance to the matched point; all zero,
    // and the result 9.9e100, when no segment qualifies. The result is the
    // cost.
    virtual double project(const ze::nav::geo::LLA& position, double heading, ze::nav::geo::LLA& nearest,
                           double& offset, double& lateralDistance, double& distance, int window,
                           double windowCentre) const = 0;
    // The point at an offset in metres and the heading of its segment; the
    // end segments extend beyond the ends. False, outputs untouched, when
    // the shape has no segment to take.
    [[nodiscard]] virtual bool getPosition(double offset, ze::nav::geo::LLA& position, double& heading) const = 0;
    virtual std::string serializeAsString() const = 0;
    virtual bool isNonPublic() const = 0;
    // Altitude 0; 0, 0 when the message has no such position.
    virtual void getStartPosition(ze::nav::geo::LLA& position) const = 0;
    virtual void getEndPosition(ze::nav::geo::LLA& position) const = 0;
    // Non-zero: a toll-collection link.
    virtual unsigned isEtcLink() const = 0;
    virtual unsigned getValue39() const = 0;
    virtual unsigned getValue23() const = 0;
    // Link type 7.
    virtual bool isServiceAccess() const = 0;
    virtual unsigned getTollGateCount() const = 0;
};

}  // namespace ze::funit::positioning
