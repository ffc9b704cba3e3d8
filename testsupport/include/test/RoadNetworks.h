#pragma once

// Small hand-drawn road networks for the map matcher's tests, built as
// LocalMap.Link messages and served as real LocalMapLinks: RoadNetwork draws
// crossings (metres east and north of an origin) and roads between them,
// each road becoming the two links (id, false) along it and (id, true)
// against it; every link lists as successors the links that leave its end
// crossing and as predecessors those that leave its start crossing (its own
// reverse among them), in the order the roads were drawn. A network may
// also hold rectangular areas (a type and a script each) and car-park
// points of interest. RoadNetworkMap is an ILocalMap over one network that
// counts its link lookups and, past a limit, answers null and fails the
// test, so that a walk that would never end fails fast instead. For the
// matcher over the real local map, addTo puts links, areas and points of
// interest into a MapStore (test/LocalMapFakes.h) that a LocalMapImpl's
// source serves.
//
// The networks (ids below; every road both ways unless one way):
//   straightRoad    roads 1, 2: west to east, 200 m each, class 4, 7 m wide
//   yFork           stem 1 (200 m east), then 2 to the left (north-east) and
//                   3 to the right (south-east), 200 m east and 60 m aside
//   rampBesideMain  a one-way non-public motorway 10, 11 (300 m each, class
//                   7, controlled access, 11 m, 3 lanes); ramp 12 leaving the
//                   end of 10 to the right (250 m east, 30 m south, class 6,
//                   one way); service access 13 after the ramp (one way,
//                   type 7); main road 14 (type 5, class 6) after 11
//   parallelRoads   20 and 21: two 500 m roads 20 m apart (21 north of 20)
//   zeroLengthLoop  30, 31, 32: one-way non-public links of the given length
//                   (0 by default) leading round in a cycle
//   chain           n one-way non-public roads firstId, firstId + 1, ...,
//                   each `spacing` metres, east in a line
//   crossroads      four 200 m arms 40 (from the west), 41 (to the east),
//                   42 (to the north) and 43 (to the south) meeting at the
//                   origin
//
// Route describes a drive over a network for scenario replays: legs along
// links (whole or between two offsets) and off-road legs to given points,
// each from where the previous one ended. Its waypoints feed
// Trajectory::alongWaypoints (test/TrajectorySimulator.h); RouteTracker
// follows a drive along it and tells, for each true position, which leg
// the vehicle is on: the link it drives, or none off road.
//
// Threads: one test's thread; nothing locks.
//
// Example:
//   ze::test::RoadNetworkMap map(ze::test::rampBesideMain());
//   const LinkPositionPtr lp = LinkPosition::create(1, map.link(10), 150.0);
//   ... walk ...
//   EXPECT_LT(map.lookups(), 100u);

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/ILocalMap.h"
#include "LocalMap/LocalMapKeys.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"
#include "test/LocalMapFakes.h"

namespace ze::test {

// What both links of a road share.
struct RoadAttributes {
    unsigned linkType = 0;
    unsigned roadClass = 4;
    // Drivable along its drawing only: travel direction 1 on (id, false), 2
    // on (id, true); otherwise 3 on both.
    bool oneWay = false;
    bool nonPublic = false;
    float width = 7.0f;
    unsigned lanes = 2;
    float speed = 50.0f;
    bool parking = false;
    bool tunnel = false;
    bool flag12 = false;
    bool flag13 = false;
    // A toll-collection (ETC) link, both ways.
    bool etc = false;
    unsigned restrictions = 0;
    unsigned tollGates = 0;
    // Slope points along the drawing: offset percent (ascending), slope
    // percent.
    std::vector<std::pair<float, float>> slopePoints;
    // Metres, in place of the drawn length (e.g. 0 or negative).
    std::optional<float> length;
};

class RoadNetwork {
public:
    // At 13.40 E, 52.50 N unless given.
    RoadNetwork();
    explicit RoadNetwork(const ze::nav::geo::LLA& origin);

    // A crossing; its number.
    int node(double east, double north);
    // A road from crossing `from` to crossing `to`, through the points in
    // between (metres east, north), if any.
    void road(uint64_t id, int from, int to, const RoadAttributes& attributes = RoadAttributes(),
              const std::vector<std::pair<double, double>>& via = {});
    // An area (tile 1, uri 2, the id) of that type between two corners
    // (metres east, north), carrying the script.
    void area(uint32_t id, unsigned type, std::pair<double, double> southWest, std::pair<double, double> northEast,
              const std::string& script = "");
    // A car-park point of interest.
    void carPark(int32_t id, double east, double north);

    // The position east and north metres from the origin.
    ze::nav::geo::Wgs84 at(double east, double north) const;
    const ze::nav::geo::Wgs84& origin() const { return m_Origin; }

    // Every link, in the order of the roads, (id, false) before (id, true).
    std::vector<LocalMap::Link> links() const;
    const std::vector<LocalMap::Area>& areas() const { return m_Areas; }
    const std::vector<LocalMap::Poi>& pois() const { return m_Pois; }
    // The shape of link (id, direction) in metres east and north, in its
    // direction; empty when there is no such road.
    std::vector<std::pair<double, double>> shape(uint64_t id, bool direction) const;
    void addTo(MapStore& store) const;

private:
    struct Road {
        uint64_t id;
        int from;
        int to;
        RoadAttributes attributes;
        std::vector<std::pair<double, double>> via;
    };

    // What leaves each crossing, in the order of the roads.
    std::vector<std::vector<LocalMap::LinkId>> leaving() const;
    LocalMap::Link linkOf(const Road& road, bool reverse,
                          const std::vector<std::vector<LocalMap::LinkId>>& leaving) const;

    ze::nav::geo::Wgs84 m_Origin;
    std::vector<std::pair<double, double>> m_Nodes;
    std::vector<Road> m_Roads;
    std::vector<LocalMap::Area> m_Areas;
    std::vector<LocalMap::Poi> m_Pois;
};

RoadNetwork straightRoad();
RoadNetwork yFork();
RoadNetwork rampBesideMain();
RoadNetwork parallelRoads();
RoadNetwork zeroLengthLoop(float length = 0.0f);
RoadNetwork chain(int roads, double spacing, uint64_t firstId = 1000);
RoadNetwork crossroads();

class Route {
public:
    struct Leg {
        // False: off road.
        bool m_OnRoad = false;
        ze::funit::positioning::LinkKey m_Link;
        // Metres east, north: where the leg runs (from its start on).
        std::vector<std::pair<double, double>> m_Points;
    };

    explicit Route(const RoadNetwork& network) : m_Network(network) {}

    // The whole link, or the part between two offsets (metres along it).
    Route& link(uint64_t id, bool direction);
    Route& link(uint64_t id, bool direction, double fromOffset, double toOffset);
    // Off road from the end of the previous leg to the point.
    Route& offRoad(double east, double north);
    // Where a route that begins off road starts: an off-road leg of that
    // one point.
    Route& start(double east, double north);

    const std::vector<Leg>& legs() const { return m_Legs; }
    // Every leg's points in order, each point once.
    std::vector<std::pair<double, double>> waypoints() const;
    const RoadNetwork& network() const { return m_Network; }

private:
    const RoadNetwork& m_Network;
    std::vector<Leg> m_Legs;
};

class RouteTracker {
public:
    explicit RouteTracker(const Route& route);

    // The leg a vehicle at the point (metres east, north) with the heading
    // (degrees) is on: of the segments from the last one found to a few
    // beyond (a drive moves along the route and never back), the nearest
    // one that runs within 90 degrees of the heading.
    const Route::Leg& legAt(double east, double north, double heading);
    size_t legIndex() const { return m_Segments.empty() ? 0 : m_Segments[m_Current].m_Leg; }

private:
    struct Segment {
        std::pair<double, double> m_From;
        std::pair<double, double> m_To;
        size_t m_Leg;
    };

    const Route& m_Route;
    std::vector<Segment> m_Segments;
    size_t m_Current = 0;
};

// An ILocalMap holding every link, area and point of interest of a network
// (built once, as LocalMapLink, LocalMapArea and LocalMapPoi objects).
// getLinkIdsInArea and getAreaIdsInArea answer the elements whose box meets
// the box of the radius, isNearPoi whether a point of interest lies within
// it; the rest answers nothing.
class RoadNetworkMap : public ze::funit::positioning::ILocalMap {
public:
    // More lookups than this from one test mean a walk that does not end.
    static constexpr size_t kDefaultLookupLimit = 1000000;

    explicit RoadNetworkMap(const RoadNetwork& network);
    ~RoadNetworkMap() override;

    // The link without counting a lookup; null when the map has none.
    boost::shared_ptr<ze::funit::positioning::ILink> link(uint64_t id, bool direction = false) const;
    // getLink calls so far (also those past the limit).
    size_t lookups() const { return m_Lookups; }
    void resetLookups() { m_Lookups = 0; }
    // Past the limit getLink answers null and the test fails once.
    void setLookupLimit(size_t limit) { m_LookupLimit = limit; }
    bool overran() const { return m_Overran; }

    void update(const ze::nav::geo::LLA& position, unsigned flags) override;
    void clearLocalMap() override;
    void getLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius, std::vector<LocalMap::LinkId>& ids) override;
    boost::shared_ptr<ze::funit::positioning::ILink> getLink(const LocalMap::LinkId& id) override;
    void getAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius, std::vector<LocalMap::AreaId>& ids) override;
    bool isInArea(const ze::nav::geo::LLA& position, unsigned type) override;
    boost::shared_ptr<ze::funit::positioning::IArea> getArea(const LocalMap::AreaId& id) override;
    void getPoisInArea(const ze::nav::geo::LLA& centre, double distance, std::vector<LocalMap::PoiId>& ids) override;
    boost::shared_ptr<ze::funit::positioning::IPoi> getPoi(const LocalMap::PoiId& id) override;
    bool isNearPoi(const ze::nav::geo::LLA& position, double radius) override;
    std::string getDbFingerprint() override;
    int testOffMap() override;
    bool isOffMap() override;
    LocalMap::LocalMapState getState() override;
    int requestDbFingerprint() override;

private:
    std::map<ze::funit::positioning::LinkKey, boost::shared_ptr<ze::funit::positioning::ILink>> m_Links;
    std::map<ze::funit::positioning::AreaKey, boost::shared_ptr<ze::funit::positioning::IArea>> m_Areas;
    std::vector<boost::shared_ptr<ze::funit::positioning::IPoi>> m_Pois;
    size_t m_Lookups = 0;
    size_t m_LookupLimit = kDefaultLookupLimit;
    bool m_Overran = false;
};

}  // namespace ze::test
