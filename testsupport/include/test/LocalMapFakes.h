#pragma once

// Local-map test doubles: map elements written in one expression, a map
// store that answers area queries the way a map database does, a data source
// that answers inside each request (like the database sources) and one that
// answers on a thread of its own (like the service client), a hook that
// counts database changes, and a map-matcher step's lookups as the
// benchmarks make them. Needs the positioning library (link
// funit_positioning).
//
// The sources build fresh element objects for every answer, as real sources
// do, so the local map's cleanup sees only the references it and its users
// hold. Links share the store's message (as a map database's links share
// their tile's) rather than copying it; a link added again replaces the
// store's message, not the one earlier links read.
//
// Threads: the store, the sources' request records and the hook may be used
// from any thread. AsyncMapSource answers on its own thread, one request at
// a time in request order, and never holds a lock of its own while it calls
// the local map.
//
// Example:
//   ze::test::MapStore store;
//   store.addLink(ze::test::linkMessage(7, false, {{13.40, 52.50}, {13.41, 52.50}}));
//   auto source = boost::make_shared<ze::test::SyncMapSource>(store);
//   LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
//   localMap.update(ze::test::at(13.405, 52.5), 7);

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LocalMap/AreaGeometry.h"
#include "LocalMap/IDbChangedHook.h"
#include "LocalMap/ILocalMap.h"
#include "LocalMap/ILocalMapDataRequest.h"
#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapKeys.h"
#include "LocalMap/LocalMapLink.h"
#include "LocalMap/LocalMapPoi.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::test {

using LonLat = std::pair<double, double>;

inline void setPosition(Base::Position& position, const LonLat& point) {
    position.set_longitude(point.first);
    position.set_latitude(point.second);
}

// The smallest box around the points (degrees, no wrap).
inline void setBox(Base::Boundrect& box, const std::vector<LonLat>& points) {
    if (points.empty()) {
        return;
    }
    LonLat low = points.front();
    LonLat high = points.front();
    for (const LonLat& p : points) {
        low.first = std::min(low.first, p.first);
        low.second = std::min(low.second, p.second);
        high.first = std::max(high.first, p.first);
        high.second = std::max(high.second, p.second);
    }
    setPosition(*box.mutable_south_west(), low);
    setPosition(*box.mutable_north_east(), high);
}

inline LocalMap::LinkId linkId(uint64_t id, bool direction = false) {
    LocalMap::LinkId linkId;
    linkId.set_id(id);
    linkId.set_direction(direction);
    return linkId;
}

// A link along the shape, its box around the shape.
inline LocalMap::Link linkMessage(uint64_t id, bool direction, const std::vector<LonLat>& shape,
                                  const std::vector<LocalMap::LinkId>& next = {},
                                  const std::vector<LocalMap::LinkId>& prev = {}) {
    LocalMap::Link link;
    *link.mutable_link_id() = linkId(id, direction);
    for (const LocalMap::LinkId& n : next) {
        *link.add_next_link_ids() = n;
    }
    for (const LocalMap::LinkId& p : prev) {
        *link.add_prev_link_ids() = p;
    }
    for (const LonLat& point : shape) {
        setPosition(*link.add_shape(), point);
    }
    setBox(*link.mutable_bounding_box(), shape);
    return link;
}

inline LocalMap::AreaId areaId(uint32_t tile, uint32_t uri, uint32_t id) {
    LocalMap::AreaId areaId;
    areaId.set_tile(tile);
    areaId.set_uri(uri);
    areaId.set_id(id);
    return areaId;
}

// An area of one ring part, its box around the ring.
inline LocalMap::Area areaMessage(const LocalMap::AreaId& id, uint32_t type, const std::vector<LonLat>& ring) {
    LocalMap::Area area;
    *area.mutable_area_id() = id;
    area.set_value_2(type);
    setBox(*area.mutable_bounding_box(), ring);
    for (const LonLat& point : ring) {
        setPosition(*area.mutable_polygon()->add_points(), point);
    }
    Base::PolygonPart& part = *area.mutable_polygon()->add_parts();
    part.set_count(static_cast<uint32_t>(ring.size()));
    return area;
}

inline LocalMap::PoiId poiId(int32_t id, uint32_t updateRegion = 0) {
    LocalMap::PoiId poiId;
    poiId.set_id(id);
    poiId.set_update_region(updateRegion);
    return poiId;
}

inline LocalMap::Poi poiMessage(const LocalMap::PoiId& id, LocalMap::PoiType type, const LonLat& position) {
    LocalMap::Poi poi;
    *poi.mutable_poi_id() = id;
    poi.set_type(type);
    setPosition(*poi.mutable_position(), position);
    return poi;
}

// The map behind a fake source: messages, answered as fresh objects. Boxes
// and positions are converted once, when an element is added, and the link
// boxes scanned from a compact list, so that a benchmark measures the local
// map rather than its source.
class MapStore {
public:
    void addLink(const LocalMap::Link& link) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Links[ze::funit::positioning::linkKeyOf(link.link_id())] = {boost::make_shared<const LocalMap::Link>(link),
                                                                       boxOf(link.bounding_box())};
        m_LinkScan.clear();
    }
    void addArea(const LocalMap::Area& area) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Areas[ze::funit::positioning::areaKeyOf(area.area_id())] = {area, boxOf(area.bounding_box())};
    }
    void addPoi(const LocalMap::Poi& poi) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pois[poi.poi_id().id()] = {poi, ze::funit::positioning::toMapPoint(poi.position())};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Links.clear();
        m_LinkScan.clear();
        m_Areas.clear();
        m_Pois.clear();
    }
    void setFingerprint(const std::string& fingerprint) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Fingerprint = fingerprint;
    }
    std::string fingerprint() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Fingerprint;
    }
    void setOffMap(bool offMap) { m_OffMap = offMap; }
    bool offMap() const { return m_OffMap; }

    std::vector<LocalMap::LinkId> linkIdsIn(const ze::nav::geo::LLA& centre, double radius) const {
        const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_LinkScan.empty()) {
            for (const auto& entry : m_Links) {
                m_LinkScan.emplace_back(entry.second.m_Place, entry.first);
            }
        }
        std::vector<ze::funit::positioning::LinkKey> keys;
        for (const auto& [place, key] : m_LinkScan) {
            if (place.intersects(box)) {
                keys.push_back(key);
            }
        }
        std::vector<LocalMap::LinkId> ids;
        ids.reserve(keys.size());
        for (const ze::funit::positioning::LinkKey& key : keys) {
            ids.push_back(ze::funit::positioning::toLinkId(key));
        }
        return ids;
    }
    std::vector<boost::shared_ptr<ze::funit::positioning::ILink>> links(const std::vector<LocalMap::LinkId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<boost::shared_ptr<ze::funit::positioning::ILink>> links;
        for (const LocalMap::LinkId& id : ids) {
            const auto found = m_Links.find(ze::funit::positioning::linkKeyOf(id));
            if (found != m_Links.end()) {
                links.push_back(boost::make_shared<ze::funit::positioning::LocalMapLink>(found->second.m_Message));
            }
        }
        return links;
    }
    std::vector<LocalMap::AreaId> areaIdsIn(const ze::nav::geo::LLA& centre, double radius) const {
        const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<LocalMap::AreaId> ids;
        for (const auto& entry : m_Areas) {
            if (entry.second.m_Place.intersects(box)) {
                ids.push_back(entry.second.m_Message.area_id());
            }
        }
        return ids;
    }
    std::vector<boost::shared_ptr<ze::funit::positioning::IArea>> areas(const std::vector<LocalMap::AreaId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<boost::shared_ptr<ze::funit::positioning::IArea>> areas;
        for (const LocalMap::AreaId& id : ids) {
            const auto found = m_Areas.find(ze::funit::positioning::areaKeyOf(id));
            if (found != m_Areas.end()) {
                areas.emplace_back(ze::funit::positioning::LocalMapArea::create(found->second.m_Message));
            }
        }
        return areas;
    }
    std::vector<LocalMap::PoiId> poiIdsIn(const ze::nav::geo::LLA& centre, double radius) const {
        const ze::nav::geo::GeoRect box = centre.boundingRect(radius);
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<LocalMap::PoiId> ids;
        for (const auto& entry : m_Pois) {
            if (ze::funit::positioning::boxContains(box, entry.second.m_Place, true, false)) {
                ids.push_back(entry.second.m_Message.poi_id());
            }
        }
        return ids;
    }
    std::vector<boost::shared_ptr<ze::funit::positioning::IPoi>> pois(const std::vector<LocalMap::PoiId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<boost::shared_ptr<ze::funit::positioning::IPoi>> pois;
        for (const LocalMap::PoiId& id : ids) {
            const auto found = m_Pois.find(id.id());
            if (found != m_Pois.end()) {
                pois.emplace_back(ze::funit::positioning::LocalMapPoi::create(found->second.m_Message));
            }
        }
        return pois;
    }

    // The messages of the elements held, in the order of the ids asked for
    // (what a service sends).
    std::vector<LocalMap::Link> linkMessages(const std::vector<LocalMap::LinkId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<LocalMap::Link> out;
        for (const LocalMap::LinkId& id : ids) {
            const auto found = m_Links.find(ze::funit::positioning::linkKeyOf(id));
            if (found != m_Links.end()) {
                out.push_back(*found->second.m_Message);
            }
        }
        return out;
    }
    std::vector<LocalMap::Area> areaMessages(const std::vector<LocalMap::AreaId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<LocalMap::Area> out;
        for (const LocalMap::AreaId& id : ids) {
            const auto found = m_Areas.find(ze::funit::positioning::areaKeyOf(id));
            if (found != m_Areas.end()) {
                out.push_back(found->second.m_Message);
            }
        }
        return out;
    }
    std::vector<LocalMap::Poi> poiMessages(const std::vector<LocalMap::PoiId>& ids) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<LocalMap::Poi> out;
        for (const LocalMap::PoiId& id : ids) {
            const auto found = m_Pois.find(id.id());
            if (found != m_Pois.end()) {
                out.push_back(found->second.m_Message);
            }
        }
        return out;
    }

private:
    template <class M, class Place>
    struct Entry {
        M m_Message;
        Place m_Place;
    };
    static ze::nav::geo::GeoRect boxOf(const Base::Boundrect& box) { return ze::funit::positioning::toMapBox(box); }

    mutable std::mutex m_Mutex;
    std::map<ze::funit::positioning::LinkKey,
             Entry<boost::shared_ptr<const LocalMap::Link>, ze::nav::geo::GeoRect>>
        m_Links;
    mutable std::vector<std::pair<ze::nav::geo::GeoRect, ze::funit::positioning::LinkKey>> m_LinkScan;
    std::map<ze::funit::positioning::AreaKey, Entry<LocalMap::Area, ze::nav::geo::GeoRect>> m_Areas;
    std::map<int32_t, Entry<LocalMap::Poi, ze::nav::geo::GeoPos>> m_Pois;
    std::string m_Fingerprint;
    std::atomic<bool> m_OffMap{false};
};

// A grid of n x n crossings `spacing` metres apart, its south-west crossing
// at `southWest`, joined by links in both directions (two links per road,
// ids firstId, firstId + 1, ..., each road once per direction), every link
// knowing the links that leave its end and its start; a car park at every
// fifth crossing and a 20 m area of type 62 at every seventh. The ids of the
// crossings' elements start at firstId too. Returns the number of links.
inline size_t addGridNetwork(MapStore& store, const ze::nav::geo::LLA& southWest, int n, double spacing,
                             uint64_t firstId) {
    auto node = [&](int i, int j) {
        ze::nav::geo::Wgs84 p(southWest);
        p.moveBy(i * spacing, j * spacing);
        return p;
    };
    struct Road {
        int from;
        int to;
        uint64_t id;
    };
    std::vector<Road> roads;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (i + 1 < n) {
                roads.push_back({j * n + i, j * n + i + 1, firstId + roads.size()});
            }
            if (j + 1 < n) {
                roads.push_back({j * n + i, (j + 1) * n + i, firstId + roads.size()});
            }
        }
    }
    // What leaves each crossing: a road along its digitisation from its
    // start, against it from its end.
    std::vector<std::vector<LocalMap::LinkId>> leaving(static_cast<size_t>(n * n));
    for (const Road& r : roads) {
        leaving[static_cast<size_t>(r.from)].push_back(linkId(r.id, false));
        leaving[static_cast<size_t>(r.to)].push_back(linkId(r.id, true));
    }
    for (const Road& r : roads) {
        const ze::nav::geo::Wgs84 a = node(r.from % n, r.from / n);
        const ze::nav::geo::Wgs84 b = node(r.to % n, r.to / n);
        const double length = a.distance(b);
        for (const bool reverse : {false, true}) {
            const ze::nav::geo::Wgs84& start = reverse ? b : a;
            const ze::nav::geo::Wgs84& end = reverse ? a : b;
            const int endNode = reverse ? r.from : r.to;
            const int startNode = reverse ? r.to : r.from;
            LocalMap::Link link = linkMessage(r.id, reverse, {{start.m_Longitude, start.m_Latitude},
                                                               {end.m_Longitude, end.m_Latitude}},
                                              leaving[static_cast<size_t>(endNode)],
                                              leaving[static_cast<size_t>(startNode)]);
            link.set_length(static_cast<float>(length));
            store.addLink(link);
        }
    }
    for (int k = 0; k < n * n; ++k) {
        const ze::nav::geo::Wgs84 p = node(k % n, k / n);
        if (k % 5 == 0) {
            store.addPoi(poiMessage(poiId(static_cast<int32_t>(firstId) + k), LocalMap::POI_TYPE_CAR_PARK,
                                    {p.m_Longitude, p.m_Latitude}));
        }
        if (k % 7 == 0) {
            ze::nav::geo::Wgs84 sw = p;
            ze::nav::geo::Wgs84 ne = p;
            sw.moveBy(-10, -10);
            ne.moveBy(10, 10);
            store.addArea(areaMessage(areaId(1, 0, static_cast<uint32_t>(firstId) + static_cast<uint32_t>(k)), 62,
                                      {{sw.m_Longitude, sw.m_Latitude},
                                       {ne.m_Longitude, sw.m_Latitude},
                                       {ne.m_Longitude, ne.m_Latitude},
                                       {sw.m_Longitude, ne.m_Latitude}}));
        }
    }
    return 2 * roads.size();
}

// What a map-matcher step asks of a local map, as the benchmarks do it:
// update with flags 7, the link ids within 50 m and each of those links
// looked up, the areas within 50 m looked up, and the car-park test. The
// links found, for projectOnto.
inline std::vector<boost::shared_ptr<ze::funit::positioning::ILink>> matcherLookups(
    ze::funit::positioning::ILocalMap& localMap, const ze::nav::geo::LLA& position) {
    localMap.update(position, ze::funit::positioning::ILocalMap::kUpdateAll);
    std::vector<LocalMap::LinkId> ids;
    localMap.getLinkIdsInArea(position, 50.0, ids);
    std::vector<boost::shared_ptr<ze::funit::positioning::ILink>> links;
    for (const LocalMap::LinkId& id : ids) {
        if (boost::shared_ptr<ze::funit::positioning::ILink> link = localMap.getLink(id)) {
            links.push_back(std::move(link));
        }
    }
    std::vector<LocalMap::AreaId> areas;
    localMap.getAreaIdsInArea(position, 50.0, areas);
    for (const LocalMap::AreaId& id : areas) {
        (void)localMap.getArea(id);
    }
    (void)localMap.isNearPoi(position, 50.0);
    return links;
}

// The position projected onto each link, heading east, no window: what the
// matcher's candidate search does with the links of a step.
inline void projectOnto(const std::vector<boost::shared_ptr<ze::funit::positioning::ILink>>& links,
                        const ze::nav::geo::LLA& position) {
    for (const boost::shared_ptr<ze::funit::positioning::ILink>& link : links) {
        ze::nav::geo::Wgs84 nearest;
        double offset = 0, lateral = 0, distance = 0;
        link->project(position, 90.0, nearest, offset, lateral, distance, 0, 0.0);
    }
}

// One request as a source received it.
struct MapRequest {
    enum Kind { LinkIds, Links, AreaIds, Areas, PoiIds, Pois, TestOffMap, Fingerprint };
    Kind kind = LinkIds;
    double longitude = 0.0;  // of the centre, where the request has one
    double latitude = 0.0;
    double radius = 0.0;
    size_t count = 0;  // ids asked for
};

// What both fake sources share: the store, the sink and the request record.
class FakeMapSourceBase : public ze::funit::positioning::ILocalMapDataRequest {
public:
    explicit FakeMapSourceBase(MapStore& store) : m_Store(store) {}

    void setResponse(ze::funit::positioning::ILocalMapDataResponse* response) override { m_Response = response; }

    std::vector<MapRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        return m_Requests;
    }
    std::vector<MapRequest> requestsOf(MapRequest::Kind kind) const {
        std::vector<MapRequest> out;
        for (const MapRequest& r : requests()) {
            if (r.kind == kind) {
                out.push_back(r);
            }
        }
        return out;
    }
    void clearRequests() {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        m_Requests.clear();
    }
    // How many requests of the kind came since the source was made.
    size_t total(MapRequest::Kind kind) const {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        return m_Totals[kind];
    }
    // Requests are counted only, not kept (for long runs).
    void setRecording(bool keep) {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        m_Keep = keep;
    }

protected:
    void record(MapRequest::Kind kind, const ze::nav::geo::LLA* centre, double radius, size_t count) {
        MapRequest request;
        request.kind = kind;
        if (centre != nullptr) {
            request.longitude = centre->m_Longitude;
            request.latitude = centre->m_Latitude;
        }
        request.radius = radius;
        request.count = count;
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        ++m_Totals[kind];
        if (m_Keep) {
            m_Requests.push_back(request);
        }
    }

    MapStore& m_Store;
    ze::funit::positioning::ILocalMapDataResponse* m_Response = nullptr;

private:
    mutable std::mutex m_RecordMutex;
    std::vector<MapRequest> m_Requests;
    std::array<size_t, MapRequest::Fingerprint + 1> m_Totals{};
    bool m_Keep = true;
};

// Answers inside every request, under a fixed session (0, as the database
// sources do).
class SyncMapSource : public FakeMapSourceBase {
public:
    explicit SyncMapSource(MapStore& store, int session = 0) : FakeMapSourceBase(store), m_Session(session) {}

    bool isRemote() override { return false; }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::LinkIds, &centre, radius, 0);
        m_Response->responseLinkIdsInArea(m_Session, m_Store.linkIdsIn(centre, radius));
        return m_Session;
    }
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override {
        record(MapRequest::Links, nullptr, 0.0, ids.size());
        m_Response->responseLinks(m_Session, m_Store.links(ids));
        return m_Session;
    }
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::AreaIds, &centre, radius, 0);
        m_Response->responseAreaIdsInArea(m_Session, m_Store.areaIdsIn(centre, radius));
        return m_Session;
    }
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override {
        record(MapRequest::Areas, nullptr, 0.0, ids.size());
        m_Response->responseAreas(m_Session, m_Store.areas(ids));
        return m_Session;
    }
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::PoiIds, &centre, radius, 0);
        m_Response->responsePoiIdsInArea(m_Session, m_Store.poiIdsIn(centre, radius));
        return m_Session;
    }
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override {
        record(MapRequest::Pois, nullptr, 0.0, ids.size());
        m_Response->responsePois(m_Session, m_Store.pois(ids));
        return m_Session;
    }
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override {
        record(MapRequest::TestOffMap, &centre, 0.0, 0);
        m_Response->responseTestOffMap(m_Session, m_Store.offMap());
        return m_Session;
    }
    int requestDbFingerprint() override {
        record(MapRequest::Fingerprint, nullptr, 0.0, 0);
        m_Response->responseDbFingerprint(m_Session, m_Store.fingerprint());
        return m_Session;
    }

private:
    const int m_Session;
};

// Answers on its own thread, numbering its requests 1, 2, 3, ... While not
// connected, requests are dropped (and still numbered); connect() answers a
// fingerprint request, as the service client does on every connection.
class AsyncMapSource : public FakeMapSourceBase {
public:
    explicit AsyncMapSource(MapStore& store, bool connected = true)
        : FakeMapSourceBase(store), m_Connected(connected), m_Thread([this] { run(); }) {}
    ~AsyncMapSource() override {
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_Stopping = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }

    bool isRemote() override { return true; }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::LinkIds, &centre, radius, 0);
        const ze::nav::geo::Wgs84 c(centre);
        return post([this, c, radius](int s) { m_Response->responseLinkIdsInArea(s, m_Store.linkIdsIn(c, radius)); });
    }
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override {
        record(MapRequest::Links, nullptr, 0.0, ids.size());
        return post([this, ids](int s) { m_Response->responseLinks(s, m_Store.links(ids)); });
    }
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::AreaIds, &centre, radius, 0);
        const ze::nav::geo::Wgs84 c(centre);
        return post([this, c, radius](int s) { m_Response->responseAreaIdsInArea(s, m_Store.areaIdsIn(c, radius)); });
    }
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override {
        record(MapRequest::Areas, nullptr, 0.0, ids.size());
        return post([this, ids](int s) { m_Response->responseAreas(s, m_Store.areas(ids)); });
    }
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        record(MapRequest::PoiIds, &centre, radius, 0);
        const ze::nav::geo::Wgs84 c(centre);
        return post([this, c, radius](int s) { m_Response->responsePoiIdsInArea(s, m_Store.poiIdsIn(c, radius)); });
    }
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override {
        record(MapRequest::Pois, nullptr, 0.0, ids.size());
        return post([this, ids](int s) { m_Response->responsePois(s, m_Store.pois(ids)); });
    }
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override {
        record(MapRequest::TestOffMap, &centre, 0.0, 0);
        return post([this](int s) { m_Response->responseTestOffMap(s, m_Store.offMap()); });
    }
    int requestDbFingerprint() override {
        record(MapRequest::Fingerprint, nullptr, 0.0, 0);
        return post([this](int s) { m_Response->responseDbFingerprint(s, m_Store.fingerprint()); });
    }

    // Comes up and asks for the fingerprint, as a client does on connecting.
    void connect() {
        m_Connected = true;
        requestDbFingerprint();
    }
    void disconnect() { m_Connected = false; }

    // Blocks until every request posted so far has been answered, and so
    // have the follow-up requests the answers caused.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        m_Idle.wait(lock, [this] { return m_Queue.empty() && !m_Busy; });
    }

private:
    using Job = std::function<void(int)>;

    int post(Job job) {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        const int session = ++m_LastSession;
        if (m_Connected) {
            m_Queue.emplace_back(session, std::move(job));
            m_Wake.notify_all();
        }
        return session;
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
            if (m_Stopping) {
                return;  // what is still queued is never answered
            }
            std::pair<int, Job> next = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_Busy = true;
            lock.unlock();
            next.second(next.first);
            lock.lock();
            m_Busy = false;
            if (m_Queue.empty()) {
                m_Idle.notify_all();
            }
        }
    }

    std::atomic<bool> m_Connected;
    std::mutex m_QueueMutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::deque<std::pair<int, Job>> m_Queue;
    int m_LastSession = 0;
    bool m_Busy = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};

// Keeps every answer a source gives, for the tests of the sources.
class RecordingMapResponse : public ze::funit::positioning::ILocalMapDataResponse {
public:
    struct Answer {
        MapRequest::Kind kind = MapRequest::LinkIds;
        int session = 0;
        std::vector<LocalMap::LinkId> linkIds;
        std::vector<boost::shared_ptr<ze::funit::positioning::ILink>> links;
        std::vector<LocalMap::AreaId> areaIds;
        std::vector<boost::shared_ptr<ze::funit::positioning::IArea>> areas;
        std::vector<LocalMap::PoiId> poiIds;
        std::vector<boost::shared_ptr<ze::funit::positioning::IPoi>> pois;
        bool offMap = false;
        std::string fingerprint;
    };

    void responseLinkIdsInArea(int session, const std::vector<LocalMap::LinkId>& ids) override {
        Answer a = make(MapRequest::LinkIds, session);
        a.linkIds = ids;
        add(std::move(a));
    }
    void responseLinks(int session,
                       const std::vector<boost::shared_ptr<ze::funit::positioning::ILink>>& links) override {
        Answer a = make(MapRequest::Links, session);
        a.links = links;
        add(std::move(a));
    }
    void responseAreaIdsInArea(int session, const std::vector<LocalMap::AreaId>& ids) override {
        Answer a = make(MapRequest::AreaIds, session);
        a.areaIds = ids;
        add(std::move(a));
    }
    void responseAreas(int session,
                       const std::vector<boost::shared_ptr<ze::funit::positioning::IArea>>& areas) override {
        Answer a = make(MapRequest::Areas, session);
        a.areas = areas;
        add(std::move(a));
    }
    void responsePoiIdsInArea(int session, const std::vector<LocalMap::PoiId>& ids) override {
        Answer a = make(MapRequest::PoiIds, session);
        a.poiIds = ids;
        add(std::move(a));
    }
    void responsePois(int session, const std::vector<boost::shared_ptr<ze::funit::positioning::IPoi>>& pois) override {
        Answer a = make(MapRequest::Pois, session);
        a.pois = pois;
        add(std::move(a));
    }
    void responseTestOffMap(int session, bool offMap) override {
        Answer a = make(MapRequest::TestOffMap, session);
        a.offMap = offMap;
        add(std::move(a));
    }
    void responseDbFingerprint(int session, const std::string& fingerprint) override {
        Answer a = make(MapRequest::Fingerprint, session);
        a.fingerprint = fingerprint;
        add(std::move(a));
    }

    std::vector<Answer> answers() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Answers;
    }
    // The one answer given since the last call; fails the test otherwise.
    Answer take() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EXPECT_EQ(m_Answers.size(), 1u);
        Answer a = m_Answers.empty() ? make(MapRequest::Fingerprint, -1) : m_Answers.back();
        m_Answers.clear();
        return a;
    }

private:
    static Answer make(MapRequest::Kind kind, int session) {
        Answer a;
        a.kind = kind;
        a.session = session;
        return a;
    }
    void add(Answer answer) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers.push_back(std::move(answer));
    }

    mutable std::mutex m_Mutex;
    std::vector<Answer> m_Answers;
};

// Counts the database changes reported to it.
class CountingDbHook : public ze::funit::positioning::IDbChangedHook {
public:
    void dbChanged() override { ++m_Changes; }
    int changes() const { return m_Changes.load(); }

private:
    std::atomic<int> m_Changes{0};
};

}  // namespace ze::test
