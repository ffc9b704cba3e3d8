/*
 * Builds small road maps for tests from points in metres east and north of an origin, and follows
 * a drawn drive over them. A network keeps nodes, roads, areas and car parks as they are added;
 * links are worked out only on request, two directed links for each road, so later roads still
 * show up as neighbours of earlier ones. These messages fill either a map store or the in-memory
 * map, which answers link, area and car park queries from its own objects. A route cuts legs out
 * of the network's road shapes, and the tracker then walks along those legs as positions come in.
 * Roads name nodes by index without a check, so a node must exist before links or shapes are asked
 * for.
 */
#include "test/RoadNetworks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "LocalMap/AreaGeometry.h"
#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapLink.h"
#include "LocalMap/LocalMapPoi.h"
#include "common/BaseConverter.h"
#include "test/Wgs84At.h"

namespace ze::test {

using ze::funit::positioning::ILink;
using ze::funit::positioning::linkKeyOf;

RoadNetwork::RoadNetwork() : RoadNetwork(ze::test::at(13.40, 52.50)) {}

RoadNetwork::RoadNetwork(const ze::nav::geo::LLA& origin) : m_Origin(origin) {}

// The result is the node's index, to be passed to road(). Two nodes at the same place stay
// separate, because roads join by index and not by position.
int RoadNetwork::node(double east, double north) {
    m_Nodes.emplace_back(east, north);
    return static_cast<int>(m_Nodes.size()) - 1;
}

// The via points are in metres, run from the first node towards the second and leave out both
// ends, which are taken from the nodes later.
void RoadNetwork::road(uint64_t id, int from, int to, const RoadAttributes& attributes,
                       const std::vector<std::pair<double, double>>& via) {
    m_Roads.push_back(Road{id, from, to, attributes, via});
}

// Two opposite corners are expanded to a ring that starts in the south-west and runs
// counter-clockwise, without repeating the first corner. South-west (0, 0) and north-east (100,
// 50) give (0, 0), (100, 0), (100, 50), (0, 50). The first two parts of the area id are fixed, so
// areas are told apart by id alone.
void RoadNetwork::area(uint32_t id, unsigned type, std::pair<double, double> southWest,
                       std::pair<double, double> northEast, const std::string& script) {
    std::vector<LonLat> ring;
    for (const auto& [east, north] : {southWest, std::make_pair(northEast.first, southWest.second), northEast,
                                      std::make_pair(southWest.first, northEast.second)}) {
        const ze::nav::geo::Wgs84 corner = at(east, north);
        ring.emplace_back(corner.m_Longitude, corner.m_Latitude);
    }
    LocalMap::Area message = areaMessage(areaId(1, 2, id), type, ring);
    message.set_script(script);
    m_Areas.push_back(message);
}

void RoadNetwork::carPark(int32_t id, double east, double north) {
    const ze::nav::geo::Wgs84 place = at(east, north);
    m_Pois.push_back(poiMessage(poiId(id), LocalMap::POI_TYPE_CAR_PARK, LonLat(place.m_Longitude, place.m_Latitude)));
}

// Moves a copy, so the origin stays put and each point is measured from it directly, not from the
// point before.
ze::nav::geo::Wgs84 RoadNetwork::at(double east, double north) const {
    ze::nav::geo::Wgs84 p(m_Origin);
    p.moveBy(east, north);
    return p;
}

// Lists, by node index, the directed links that start there: a road along its drawing at its first
// node, against it at its second. One-way roads are entered at both ends too, since the travel
// direction is a property of the link and does not decide whether it exists. A node without roads
// keeps an empty list.
std::vector<std::vector<LocalMap::LinkId>> RoadNetwork::leaving() const {
    std::vector<std::vector<LocalMap::LinkId>> leaving(m_Nodes.size());
    for (const Road& road : m_Roads) {
        leaving[static_cast<size_t>(road.from)].push_back(linkId(road.id, false));
        leaving[static_cast<size_t>(road.to)].push_back(linkId(road.id, true));
    }
    return leaving;
}

// Builds one directed link from a road. The neighbour lists are the links leaving its end and
// those leaving its start; they are passed on whole, so the first includes this road's opposite
// link and the second includes the link itself.
LocalMap::Link RoadNetwork::linkOf(const Road& road, bool reverse,
                                   const std::vector<std::vector<LocalMap::LinkId>>& leaving) const {
    std::vector<std::pair<double, double>> metres;
    metres.push_back(m_Nodes[static_cast<size_t>(road.from)]);
    metres.insert(metres.end(), road.via.begin(), road.via.end());
    metres.push_back(m_Nodes[static_cast<size_t>(road.to)]);
    // Turning the points round before they are converted makes the shape, headings and end
    // positions below all follow the link's own direction.
    if (reverse) {
        std::reverse(metres.begin(), metres.end());
    }
    std::vector<ze::nav::geo::Wgs84> points;
    std::vector<LonLat> shape;
    for (const auto& [east, north] : metres) {
        points.push_back(at(east, north));
        shape.emplace_back(points.back().m_Longitude, points.back().m_Latitude);
    }
    const int start = reverse ? road.to : road.from;
    const int end = reverse ? road.from : road.to;
    LocalMap::Link link =
        linkMessage(road.id, reverse, shape, leaving[static_cast<size_t>(end)], leaving[static_cast<size_t>(start)]);

    double length = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        length += points[i - 1].distance(points[i]);
    }
    const RoadAttributes& a = road.attributes;
    // A length given in the attributes wins over the measured one, which is how a link can claim a
    // length its shape does not have.
    link.set_length(a.length ? *a.length : static_cast<float>(length));
    // Both end nodes are in the list even without via points, so there are at least two points to
    // take a bearing from. A road without via points gets the same segment for both headings.
    link.set_start_heading(static_cast<float>(points[0].bearing(points[1])));
    link.set_end_heading(static_cast<float>(points[points.size() - 2].bearing(points.back())));
    setPosition(*link.mutable_start_position(), shape.front());
    setPosition(*link.mutable_end_position(), shape.back());
    // The value is relative to the link: a one-way road gives 1 on the link along the drawing and
    // 2 on the link against it, while a two-way road gives 3 on both.
    link.set_travel_direction(a.oneWay ? (reverse ? 2u : 1u) : 3u);
    link.set_link_type(a.linkType);
    link.set_road_class(a.roadClass);
    link.set_non_public(a.nonPublic);
    link.set_road_width(a.width);
    link.set_lane_count(a.lanes);
    link.set_speed(a.speed);
    link.set_parking(a.parking);
    link.set_tunnel(a.tunnel);
    link.set_flag_12(a.flag12);
    link.set_flag_13(a.flag13);
    link.set_etc_link(a.etc ? 1u : 0u);
    link.set_restriction_flags(a.restrictions);
    link.set_toll_gate_count(a.tollGates);
    // Against the drawing the offsets run from the other end, and what
    // climbs one way falls the other.
    for (const auto& [offsetPercent, slope] : a.slopePoints) {
        LocalMap::SlopePoint& point = *link.add_slope_points();
        point.set_offset_percent(reverse ? 100.0f - offsetPercent : offsetPercent);
        point.set_slope(reverse ? -slope : slope);
    }
    // The mirrored offsets were added in falling order. Offsets 20 and 70 have become 80 and 30 by
    // now, and the swap restores 30, 80.
    if (reverse) {
        std::reverse(link.mutable_slope_points()->begin(), link.mutable_slope_points()->end());
    }
    return link;
}

// The neighbour lists are built once for all roads and shared. Each road yields its link along the
// drawing first, then the one against it.
std::vector<LocalMap::Link> RoadNetwork::links() const {
    std::vector<LocalMap::Link> links;
    links.reserve(2 * m_Roads.size());
    const std::vector<std::vector<LocalMap::LinkId>> byNode = leaving();
    for (const Road& road : m_Roads) {
        links.push_back(linkOf(road, false, byNode));
        links.push_back(linkOf(road, true, byNode));
    }
    return links;
}

// The same point order as in the links, but left in metres, so that routes can be measured on a
// flat plane. An unknown id gives an empty list, which Route::link() takes as the sign that the
// road is missing.
std::vector<std::pair<double, double>> RoadNetwork::shape(uint64_t id, bool direction) const {
    for (const Road& road : m_Roads) {
        if (road.id != id) {
            continue;
        }
        std::vector<std::pair<double, double>> metres;
        metres.push_back(m_Nodes[static_cast<size_t>(road.from)]);
        metres.insert(metres.end(), road.via.begin(), road.via.end());
        metres.push_back(m_Nodes[static_cast<size_t>(road.to)]);
        if (direction) {
            std::reverse(metres.begin(), metres.end());
        }
        return metres;
    }
    return {};
}

// Works on the network as it stands at the call; roads added afterwards do not reach the store by
// themselves.
void RoadNetwork::addTo(MapStore& store) const {
    for (const LocalMap::Link& link : links()) {
        store.addLink(link);
    }
    for (const LocalMap::Area& area : m_Areas) {
        store.addArea(area);
    }
    for (const LocalMap::Poi& poi : m_Pois) {
        store.addPoi(poi);
    }
}

// Two 200 m roads heading east that share the middle node, so road 2 follows road 1 without a
// turn.
RoadNetwork straightRoad() {
    RoadNetwork network;
    const int a = network.node(0, 0);
    const int b = network.node(200, 0);
    const int c = network.node(400, 0);
    network.road(1, a, b);
    network.road(2, b, c);
    return network;
}

// Road 1 runs east and splits into two mirrored branches. Each drifts 60 m sideways over 200 m,
// about 17 degrees off the first road's heading, so neither is the straighter choice.
RoadNetwork yFork() {
    RoadNetwork network;
    const int a = network.node(0, 0);
    const int fork = network.node(200, 0);
    network.road(1, a, fork);
    network.road(2, fork, network.node(400, 60));
    network.road(3, fork, network.node(400, -60));
    return network;
}

// A motorway running east with a ramp that leaves at a narrow angle. The ramp falls 30 m south
// over 250 m, so 100 m past the fork the two are only 12 m apart.
RoadNetwork rampBesideMain() {
    RoadNetwork network;
    RoadAttributes motorway;
    motorway.linkType = 9;
    motorway.roadClass = 7;
    motorway.oneWay = true;
    motorway.nonPublic = true;
    motorway.width = 11.0f;
    motorway.lanes = 3;
    motorway.speed = 120.0f;
    RoadAttributes ramp;
    ramp.linkType = 1;
    ramp.roadClass = 6;
    ramp.oneWay = true;
    ramp.width = 4.0f;
    ramp.lanes = 1;
    ramp.speed = 60.0f;
    // Copied after the ramp is filled in, so it keeps the ramp's road class, width, single lane
    // and one-way travel; just the type and speed differ.
    RoadAttributes serviceAccess = ramp;
    serviceAccess.linkType = 7;
    serviceAccess.speed = 30.0f;
    RoadAttributes mainRoad;
    mainRoad.linkType = 5;
    mainRoad.roadClass = 6;
    const int a = network.node(0, 0);
    const int fork = network.node(300, 0);
    const int end = network.node(600, 0);
    const int rampEnd = network.node(550, -30);
    network.road(10, a, fork, motorway);
    network.road(11, fork, end, motorway);
    network.road(12, fork, rampEnd, ramp);
    network.road(13, rampEnd, network.node(650, -60), serviceAccess);
    network.road(14, end, network.node(900, 0), mainRoad);
    return network;
}

// Two eastbound drawings 20 m apart with no common node, so no link leads from one to the other.
// The order in which the two node() calls of one road() call run is not fixed by the language; the
// indices may swap, but each still names its own point.
RoadNetwork parallelRoads() {
    RoadNetwork network;
    network.road(20, network.node(0, 0), network.node(500, 0));
    network.road(21, network.node(0, 20), network.node(500, 20));
    return network;
}

// Three one-way roads run a, b, c and back to a, with all three nodes on the same spot. The nodes
// must be separate for the roads to form a ring, and the length has to be given because the
// measured one would be zero.
RoadNetwork zeroLengthLoop(float length) {
    RoadNetwork network;
    RoadAttributes loop;
    loop.oneWay = true;
    loop.nonPublic = true;
    loop.length = length;
    const int a = network.node(0, 0);
    const int b = network.node(0, 0);
    const int c = network.node(0, 0);
    network.road(30, a, b, loop);
    network.road(31, b, c, loop);
    network.road(32, c, a, loop);
    return network;
}

// One-way roads laid end to end towards the east with rising ids. Three roads, spacing 50 and
// first id 100 give roads 100 to 102 over nodes at 0, 50, 100 and 150 m. With no roads asked for,
// only the first node is made.
RoadNetwork chain(int roads, double spacing, uint64_t firstId) {
    RoadNetwork network;
    RoadAttributes link;
    link.oneWay = true;
    link.nonPublic = true;
    int previous = network.node(0, 0);
    for (int i = 0; i < roads; ++i) {
        const int next = network.node((i + 1) * spacing, 0);
        network.road(firstId + static_cast<uint64_t>(i), previous, next, link);
        previous = next;
    }
    return network;
}

// Road 40 is drawn into the centre and the other three out of it, so the links leaving the centre
// are 40 against its drawing and 41, 42 and 43 along theirs.
RoadNetwork crossroads() {
    RoadNetwork network;
    const int centre = network.node(0, 0);
    network.road(40, network.node(-200, 0), centre);
    network.road(41, centre, network.node(200, 0));
    network.road(42, centre, network.node(0, 200));
    network.road(43, centre, network.node(0, -200));
    return network;
}

namespace {

using Metres = std::pair<double, double>;

double between(const Metres& a, const Metres& b) {
    return std::hypot(b.first - a.first, b.second - a.second);
}

Metres along(const Metres& a, const Metres& b, double share) {
    return Metres(a.first + share * (b.first - a.first), a.second + share * (b.second - a.second));
}

// Projects the point on the line through a and b, and clamps the share to the segment. For a
// segment from (0, 0) to (200, 0), the point (50, 10) gives share 0.25 and distance 10, while
// (250, 0) gives 1.25, clamped to 1, and distance 50. A segment without length is treated as the
// point a, which avoids a division by zero.
double toSegment(const Metres& p, const Metres& a, const Metres& b) {
    const double ex = b.first - a.first;
    const double ny = b.second - a.second;
    const double length2 = ex * ex + ny * ny;
    double t = length2 > 0.0 ? ((p.first - a.first) * ex + (p.second - a.second) * ny) / length2 : 0.0;
    t = std::min(std::max(t, 0.0), 1.0);
    return between(p, along(a, b, t));
}

}  // namespace

// The infinite end offset is cut to the segment length in each step, so the whole road is taken
// without knowing its length.
Route& Route::link(uint64_t id, bool direction) {
    return link(id, direction, 0.0, std::numeric_limits<double>::infinity());
}

// Adds the part of a road between two offsets, in metres from the start of the chosen direction.
// On a 200 m road from (0, 0) to (200, 0), offsets 50 and 120 give (50, 0) to (120, 0) along the
// drawing, but (150, 0) to (80, 0) against it. An unknown road fails the test without stopping it
// and adds no leg; a range beyond the road adds a leg with no points.
Route& Route::link(uint64_t id, bool direction, double fromOffset, double toOffset) {
    const std::vector<Metres> shape = m_Network.shape(id, direction);
    if (shape.empty()) {
        ADD_FAILURE() << "the network has no road " << id;
        return *this;
    }
    Leg leg;
    leg.m_OnRoad = true;
    leg.m_Link = ze::funit::positioning::LinkKey{id, direction};
    double start = 0.0;
    for (size_t i = 1; i < shape.size(); ++i) {
        const double length = between(shape[i - 1], shape[i]);
        const double end = start + length;
        // Segments that merely touch the range at one end are passed over, and so are those
        // without length, which could not be divided by below.
        if (end > fromOffset && start < toOffset && length > 0.0) {
            const Metres first = along(shape[i - 1], shape[i], std::max(fromOffset - start, 0.0) / length);
            const Metres last = along(shape[i - 1], shape[i], std::min(toOffset - start, length) / length);
            // Only the first piece adds its beginning, since each later piece begins where the one
            // before ended.
            if (leg.m_Points.empty()) {
                leg.m_Points.push_back(first);
            }
            leg.m_Points.push_back(last);
        }
        start = end;
    }
    m_Legs.push_back(leg);
    return *this;
}

// Starts from the last point of the previous leg, so that the drive away from the road belongs to
// this leg. Without such a point the leg is just the given place.
Route& Route::offRoad(double east, double north) {
    Leg leg;
    if (!m_Legs.empty() && !m_Legs.back().m_Points.empty()) {
        leg.m_Points.push_back(m_Legs.back().m_Points.back());
    }
    leg.m_Points.emplace_back(east, north);
    m_Legs.push_back(leg);
    return *this;
}

// A leg of a single point that is not tied to the leg before. Called first, it gives offRoad() a
// place to set out from.
Route& Route::start(double east, double north) {
    Leg leg;
    leg.m_Points.emplace_back(east, north);
    m_Legs.push_back(leg);
    return *this;
}

// Adjoining legs usually repeat their common point, so a point within a millionth of a metre of
// the last one kept is dropped.
std::vector<std::pair<double, double>> Route::waypoints() const {
    std::vector<Metres> points;
    for (const Leg& leg : m_Legs) {
        for (const Metres& p : leg.m_Points) {
            if (points.empty() || between(points.back(), p) > 1e-6) {
                points.push_back(p);
            }
        }
    }
    return points;
}

// The previous point carries over from leg to leg, so a gap between two legs becomes a segment as
// well and belongs to the later leg. Repeated points make no segment, which leaves each stored
// segment with a usable bearing.
RouteTracker::RouteTracker(const Route& route) : m_Route(route) {
    const Metres* previous = nullptr;
    for (size_t i = 0; i < route.legs().size(); ++i) {
        for (const Metres& p : route.legs()[i].m_Points) {
            if (previous != nullptr && between(*previous, p) > 1e-6) {
                m_Segments.push_back(Segment{*previous, p, i});
            }
            previous = &p;
        }
    }
}

// Finds the leg being driven, given a position in metres and a heading in degrees clockwise from
// north. The search begins at the segment found last time and never goes back, so positions must
// come in driving order. Looking only a little ahead keeps a route that later passes the same
// place from jumping to that later part. A route without segments gets an empty leg that lives as
// long as the program.
const Route::Leg& RouteTracker::legAt(double east, double north, double heading) {
    static const Route::Leg s_None;
    if (m_Segments.empty()) {
        return s_None;
    }
    const Metres p(east, north);
    // A few segments ahead: legs end and begin on short segments around
    // corners.
    const size_t last = std::min(m_Current + 8, m_Segments.size() - 1);
    // A segment driven the other way (where the route turns back on itself)
    // is not the one the vehicle is on.
    const auto cost = [&](const Segment& segment) {
        // East comes before north in the arguments, which makes the angle run clockwise from north
        // like the heading.
        const double bearing = std::atan2(segment.m_To.first - segment.m_From.first,
                                          segment.m_To.second - segment.m_From.second) * 180.0 / 3.14159265358979323846;
        // Folds the difference into 0 to 180 degrees. Heading 350 and bearing 10 give 880, then
        // 160, then -20, so a turn of 20. Adding 540 keeps the remainder positive for headings
        // from 0 to 360.
        const double turn = std::fabs(std::fmod(heading - bearing + 540.0, 360.0) - 180.0);
        // The penalty is a distance of 1000 m and not a ban: if all segments in reach point the
        // other way, the nearest of them still wins.
        return toSegment(p, segment.m_From, segment.m_To) + (turn > 90.0 ? 1000.0 : 0.0);
    };
    size_t nearest = m_Current;
    double best = cost(m_Segments[m_Current]);
    for (size_t i = m_Current + 1; i <= last; ++i) {
        const double d = cost(m_Segments[i]);
        // On a tie, such as at a shared corner, the earlier segment stays, so the tracker does not
        // move on too soon.
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    m_Current = nearest;
    return m_Route.legs()[m_Segments[nearest].m_Leg];
}

// Creates its own link, area and car park objects, so changes to the network afterwards are not
// seen here. Links are keyed by id and direction, and of two with the same key the later replaces
// the earlier.
RoadNetworkMap::RoadNetworkMap(const RoadNetwork& network) {
    for (const LocalMap::Link& link : network.links()) {
        m_Links[linkKeyOf(link.link_id())].reset(ze::funit::positioning::LocalMapLink::create(link));
    }
    for (const LocalMap::Area& area : network.areas()) {
        m_Areas[ze::funit::positioning::areaKeyOf(area.area_id())].reset(
            ze::funit::positioning::LocalMapArea::create(area));
    }
    for (const LocalMap::Poi& poi : network.pois()) {
        m_Pois.emplace_back(ze::funit::positioning::LocalMapPoi::create(poi));
    }
}

RoadNetworkMap::~RoadNetworkMap() = default;

// Lookup for the tests themselves: it does not count towards the limit that getLink() applies, and
// gives a null pointer for an unknown link.
boost::shared_ptr<ILink> RoadNetworkMap::link(uint64_t id, bool direction) const {
    const auto found = m_Links.find(ze::funit::positioning::LinkKey{id, direction});
    return found == m_Links.end() ? boost::shared_ptr<ILink>() : found->second;
}

// Nothing to load around a position, as the constructor has already put in the whole network. For
// the same reason clearing leaves the roads in place.
void RoadNetworkMap::update(const ze::nav::geo::LLA&, unsigned) {}

void RoadNetworkMap::clearLocalMap() {}

// Compares bounding boxes only, so a slanting link can be listed although its line stays outside
// the radius. Found ids are appended; what the list held before remains.
void RoadNetworkMap::getLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                                      std::vector<LocalMap::LinkId>& ids) {
    const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
    for (const auto& [key, link] : m_Links) {
        if (link->getBoundingBox().intersects(box)) {
            ids.push_back(ze::funit::positioning::toLinkId(key));
        }
    }
}

// Counts each call, found or not. With a limit of 1000 the 1000th call is still answered, and from
// the 1001st on the result is null, which lets a walk that stops at a missing link come to an end.
// The flag keeps the failure to a single report.
boost::shared_ptr<ILink> RoadNetworkMap::getLink(const LocalMap::LinkId& id) {
    ++m_Lookups;
    if (m_Lookups > m_LookupLimit) {
        if (!m_Overran) {
            m_Overran = true;
            ADD_FAILURE() << "more than " << m_LookupLimit << " link lookups: a walk that does not end";
        }
        return boost::shared_ptr<ILink>();
    }
    return link(id.id(), id.direction());
}

void RoadNetworkMap::getAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                                      std::vector<LocalMap::AreaId>& ids) {
    const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
    for (const auto& [key, area] : m_Areas) {
        if (area->getBoundingBox().intersects(box)) {
            ids.push_back(area->getAreaId());
        }
    }
}

// True when an area of exactly this type contains the position. A position that can't be converted
// to map units counts as outside.
bool RoadNetworkMap::isInArea(const ze::nav::geo::LLA& position, unsigned type) {
    ze::nav::geo::GeoPos point;
    if (!ze::funit::positioning::BaseConverter::toNdsCoordinates(position, point)) {
        return false;
    }
    for (const auto& [key, area] : m_Areas) {
        if (area->getType() == type && area->contains(point)) {
            return true;
        }
    }
    return false;
}

boost::shared_ptr<ze::funit::positioning::IArea> RoadNetworkMap::getArea(const LocalMap::AreaId& id) {
    const auto found = m_Areas.find(ze::funit::positioning::areaKeyOf(id));
    return found == m_Areas.end() ? boost::shared_ptr<ze::funit::positioning::IArea>() : found->second;
}

// Lists nothing, even if the network has car parks; those are noticed through isNearPoi() alone.
void RoadNetworkMap::getPoisInArea(const ze::nav::geo::LLA&, double, std::vector<LocalMap::PoiId>&) {}

boost::shared_ptr<ze::funit::positioning::IPoi> RoadNetworkMap::getPoi(const LocalMap::PoiId&) {
    return boost::shared_ptr<ze::funit::positioning::IPoi>();
}

bool RoadNetworkMap::isNearPoi(const ze::nav::geo::LLA& position, double radius) {
    for (const boost::shared_ptr<ze::funit::positioning::IPoi>& poi : m_Pois) {
        if (poi->isNear(position, radius)) {
            return true;
        }
    }
    return false;
}

// From here on the answers are fixed and do not depend on the network or on earlier calls.
std::string RoadNetworkMap::getDbFingerprint() {
    return "unknown";
}

int RoadNetworkMap::testOffMap() {
    return 0;
}

bool RoadNetworkMap::isOffMap() {
    return false;
}

LocalMap::LocalMapState RoadNetworkMap::getState() {
    return LocalMap::LocalMapState();
}

int RoadNetworkMap::requestDbFingerprint() {
    return 0;
}

}  // namespace ze::test
