#include "LocalMap/LocalMapImpl.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LocalMap/AreaGeometry.h"
#include "geo/MapUnits.h"
#include "log/Context.h"
#include "log/Levels.h"
#include "test/ConfigTestSupport.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/TempDir.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;
using ze::test::at;
using ze::test::MapRequest;

namespace {

const std::string kLog = "ze::funit::positioning::LocalMapImpl";
constexpr double kLon = 13.40;
constexpr double kLat = 52.50;

// The centre moved by metres east and north.
Wgs84 offset(double east, double north) {
    Wgs84 p = at(kLon, kLat);
    p.moveBy(east, north);
    return p;
}

ze::test::LonLat lonLat(const ze::nav::geo::LLA& p) {
    return {p.m_Longitude, p.m_Latitude};
}

// A short east-west link around the point.
LocalMap::Link linkAt(uint64_t id, const ze::nav::geo::LLA& p, bool direction = false) {
    Wgs84 west = p;
    Wgs84 east = p;
    west.moveBy(-5, 0);
    east.moveBy(5, 0);
    return ze::test::linkMessage(id, direction, {lonLat(west), lonLat(east)});
}

// A 20 m square area around the point.
LocalMap::Area areaAt(uint32_t id, const ze::nav::geo::LLA& p, uint32_t type = 62) {
    Wgs84 sw = p;
    Wgs84 ne = p;
    sw.moveBy(-10, -10);
    ne.moveBy(10, 10);
    return ze::test::areaMessage(ze::test::areaId(1, 2, id), type,
                                 {lonLat(sw), {ne.m_Longitude, sw.m_Latitude}, lonLat(ne), {sw.m_Longitude, ne.m_Latitude}});
}

LocalMap::Poi carParkAt(int32_t id, const ze::nav::geo::LLA& p, uint32_t region = 0) {
    return ze::test::poiMessage(ze::test::poiId(id, region), LocalMap::POI_TYPE_CAR_PARK, lonLat(p));
}

// Degrees that convert to exactly these map units.
double degreesOf(int32_t units) {
    double d = units * ze::nav::geo::kDegreesPerUnit;
    while (ze::nav::geo::degreesToUnits(d) < units) {
        d = std::nextafter(d, 400.0);
    }
    while (ze::nav::geo::degreesToUnits(d) > units) {
        d = std::nextafter(d, -400.0);
    }
    EXPECT_EQ(ze::nav::geo::degreesToUnits(d), units);
    return d;
}

class LocalMapTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Source = boost::make_shared<ze::test::SyncMapSource>(m_Store);
    }

    std::unique_ptr<LocalMapImpl> make(const LocalMap::LocalMapState& state = LocalMap::LocalMapState(),
                                       const std::string& advice = std::string()) {
        return std::make_unique<LocalMapImpl>(500, 300, m_Source, state, &m_Hook, advice);
    }
    std::vector<MapRequest> requestsOf(MapRequest::Kind kind) const { return m_Source->requestsOf(kind); }
    std::vector<std::string> texts() const { return m_Recorder->textsOf(kLog); }
    int countText(int level, const std::string& text) const { return m_Recorder->count(kLog, level, text); }
    std::vector<LocalMap::LogData> usageLogs() const {
        std::vector<LocalMap::LogData> logs;
        for (const auto& m : m_Recorder->messagesOf(kLog)) {
            if (m.typeName == "LocalMap.LogData") {
                LocalMap::LogData data;
                EXPECT_TRUE(data.ParseFromString(m.bytes));
                logs.push_back(data);
            }
        }
        return logs;
    }

    ze::test::MapStore m_Store;
    boost::shared_ptr<ze::test::SyncMapSource> m_Source;
    ze::test::CountingDbHook m_Hook;
};

std::vector<uint64_t> idsOf(const std::vector<LocalMap::LinkId>& ids) {
    std::vector<uint64_t> out;
    for (const LocalMap::LinkId& id : ids) {
        out.push_back(id.id());
    }
    return out;
}

}  // namespace

TEST_F(LocalMapTest, FirstUpdateRefreshesEverything) {
    m_Store.addLink(linkAt(1, offset(0, 0)));
    m_Store.addLink(linkAt(2, offset(200, 0)));
    m_Store.addLink(linkAt(3, offset(2000, 0)));  // beyond the request box
    m_Store.addArea(areaAt(4, offset(50, 50)));
    m_Store.addPoi(carParkAt(5, offset(-30, 0)));
    const auto localMap = make();
    EXPECT_EQ(requestsOf(MapRequest::Fingerprint).size(), 1u);
    m_Source->clearRequests();

    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    for (const MapRequest::Kind kind : {MapRequest::LinkIds, MapRequest::AreaIds, MapRequest::PoiIds}) {
        const std::vector<MapRequest> r = requestsOf(kind);
        ASSERT_EQ(r.size(), 1u) << kind;
        EXPECT_EQ(r[0].longitude, kLon);
        EXPECT_EQ(r[0].latitude, kLat);
        EXPECT_EQ(r[0].radius, 500.0);
    }
    EXPECT_EQ(requestsOf(MapRequest::Links).at(0).count, 2u);
    EXPECT_EQ(localMap->getLinkCount(), 2u);
    EXPECT_EQ(localMap->getAreaCount(), 1u);
    EXPECT_EQ(localMap->getPoiCount(), 1u);

    // The only record so far: the usage log holding the point of interest
    // is not written yet.
    const std::vector<LocalMap::LogRequest> logged = m_Recorder->parsedOf<LocalMap::LogRequest>(kLog);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].position().longitude(), kLon);
    EXPECT_EQ(logged[0].radius(), 500u);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "responseLinkIdsInArea total:2 new:2"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "responseLinks session:0 total:2 added 2"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "responseAreas session:0 total:1 added 1"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "responsePois session:0 total:1 added 1"), 1);
}

TEST_F(LocalMapTest, InvalidPositionsAreIgnored) {
    const auto localMap = make();
    m_Source->clearRequests();
    const double nan = std::nan("");
    const Wgs84 ignored[] = {at(0, 0), at(kLon, 90.5), at(kLon, -90.5), at(180.5, kLat), at(-180.5, kLat),
                             at(nan, kLat), at(kLon, nan)};
    for (const Wgs84& p : ignored) {
        localMap->update(p, ILocalMap::kUpdateAll);
        EXPECT_TRUE(m_Source->requests().empty()) << p.toString();
    }
    const Wgs84 accepted[] = {at(0.000001, 0), at(180, 90), at(-180, -90)};
    for (const Wgs84& p : accepted) {
        m_Source->clearRequests();
        localMap->update(p, ILocalMap::kUpdateAll);
        EXPECT_EQ(requestsOf(MapRequest::LinkIds).size(), 1u) << p.toString();
    }
}

TEST_F(LocalMapTest, RefreshOnlyAfterMoving) {
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    // A latitude exactly 150.0 m north of the request centre, if one exists
    // to the last bit; otherwise the nearest below.
    double lat = offset(0, 150).m_Latitude;
    while (at(kLon, kLat).distance(at(kLon, lat)) > 150.0) {
        lat = std::nextafter(lat, 0.0);
    }
    struct Case {
        const char* what;
        Wgs84 position;
        bool refreshes;
    };
    const Case cases[] = {
        {"no movement", offset(0, 0), false},
        {"at most 150 m, inside the inner box", at(kLon, lat), false},
        {"150.1 m", offset(0, 150.1), true},
    };
    for (const Case& c : cases) {
        m_Source->clearRequests();
        localMap->update(c.position, ILocalMap::kUpdateAll);
        EXPECT_EQ(requestsOf(MapRequest::LinkIds).size(), c.refreshes ? 1u : 0u) << c.what;
        if (c.refreshes) {
            localMap->update(offset(0, 0), ILocalMap::kUpdateAll);  // back to the first centre
        }
    }
}

// With an inner radius below 150 m the inner box, not the distance, decides
// (its edges lie 71 m from the centre): a position on a low edge is still
// inside, one on a high edge is outside and refreshes.
TEST_F(LocalMapTest, TheInnerBoxHoldsItsLowEdgesButNotItsHighOnes) {
    const Wgs84 centre = offset(0, 0);
    const GeoRect box = centre.boundingRect(100);
    const int32_t x = ze::nav::geo::degreesToUnits(kLon);
    const int32_t y = ze::nav::geo::degreesToUnits(kLat);
    struct Case {
        const char* what;
        int32_t x;
        int32_t y;
        bool refreshes;
    };
    const Case cases[] = {
        {"west edge", box.m_X1, y, false},
        {"south edge", x, box.m_Y1, false},
        {"south-west corner", box.m_X1, box.m_Y1, false},
        {"a unit inside the east edge", box.m_X2 - 1, y, false},
        {"a unit inside the north edge", x, box.m_Y2 - 1, false},
        {"east edge", box.m_X2, y, true},
        {"north edge", x, box.m_Y2, true},
    };
    for (const Case& c : cases) {
        LocalMapImpl localMap(500, 100, m_Source, LocalMap::LocalMapState(), &m_Hook, std::string());
        localMap.update(centre, ILocalMap::kUpdateAll);
        m_Source->clearRequests();
        const Wgs84 position = at(degreesOf(c.x), degreesOf(c.y));
        ASSERT_LT(position.distance(centre), 150.0) << c.what;
        localMap.update(position, ILocalMap::kUpdateAll);
        EXPECT_EQ(requestsOf(MapRequest::LinkIds).size(), c.refreshes ? 1u : 0u) << c.what;
    }
}

TEST_F(LocalMapTest, AreasPendingAfterARefreshWithoutThem) {
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateLinks);
    EXPECT_TRUE(requestsOf(MapRequest::AreaIds).empty());
    EXPECT_TRUE(requestsOf(MapRequest::PoiIds).empty());
    localMap->update(offset(10, 0), ILocalMap::kUpdateLinks);
    EXPECT_TRUE(requestsOf(MapRequest::AreaIds).empty());
    m_Source->clearRequests();
    // Areas at the old request centre, without a refresh.
    localMap->update(offset(20, 0), ILocalMap::kUpdateLinks | ILocalMap::kUpdateAreas);
    ASSERT_EQ(requestsOf(MapRequest::AreaIds).size(), 1u);
    EXPECT_EQ(requestsOf(MapRequest::AreaIds)[0].longitude, kLon);
    EXPECT_TRUE(requestsOf(MapRequest::LinkIds).empty());
    // Asked once: the flag is down again.
    localMap->update(offset(30, 0), ILocalMap::kUpdateAll);
    EXPECT_EQ(requestsOf(MapRequest::AreaIds).size(), 1u);
}

TEST_F(LocalMapTest, CleanupKeepsWhatIsHeldAndWhatIsNear) {
    ASSERT_TRUE(ze::base::log::Context::setEnableValues(kLog + " = 0xd1f"));
    const Wgs84 far = offset(3000, 0);
    const GeoRect cleanup = far.boundingRect(1000.0);
    // Restored elements: nothing asks the source for them again.
    LocalMap::LocalMapState state;
    state.set_persistency_uid(1);
    *state.add_links() = linkAt(1, offset(0, 0));     // far behind, held by the "matcher"
    *state.add_links() = linkAt(2, offset(10, 0));    // far behind, dropped
    *state.add_links() = linkAt(3, offset(3600, 0));  // inside the cleanup box
    // A link whose box ends exactly on the cleanup box's west edge.
    LocalMap::Link touching = linkAt(4, offset(2200, 0));
    touching.mutable_bounding_box()->mutable_north_east()->set_longitude(degreesOf(cleanup.m_X1));
    *state.add_links() = touching;
    const double midLat = degreesOf((cleanup.m_Y1 / 2) + (cleanup.m_Y2 / 2));
    const double midLon = degreesOf((cleanup.m_X1 / 2) + (cleanup.m_X2 / 2));
    *state.add_pois() = ze::test::poiMessage(ze::test::poiId(10), LocalMap::POI_TYPE_CAR_PARK,
                                             {degreesOf(cleanup.m_X1), midLat});  // west edge: kept
    *state.add_pois() = ze::test::poiMessage(ze::test::poiId(11), LocalMap::POI_TYPE_CAR_PARK,
                                             {midLon, degreesOf(cleanup.m_Y1)});  // south edge: kept
    *state.add_pois() = ze::test::poiMessage(ze::test::poiId(12), LocalMap::POI_TYPE_CAR_PARK,
                                             {degreesOf(cleanup.m_X2), midLat});  // east edge: dropped
    *state.add_pois() = ze::test::poiMessage(ze::test::poiId(13), LocalMap::POI_TYPE_CAR_PARK,
                                             {midLon, degreesOf(cleanup.m_Y2)});  // north edge: dropped
    *state.add_areas() = areaAt(20, offset(0, 0));
    const auto localMap = make(state);
    ASSERT_EQ(localMap->getLinkCount(), 4u);

    boost::shared_ptr<ILink> held = localMap->getLink(ze::test::linkId(1));
    ASSERT_TRUE(held);
    localMap->update(far, ILocalMap::kUpdateAll);
    std::vector<LocalMap::LinkId> ids;
    localMap->getLinkIdsInArea(offset(0, 0), 10000.0, ids);
    EXPECT_EQ(idsOf(ids), (std::vector<uint64_t>{1, 3}));
    std::vector<LocalMap::PoiId> pois;
    localMap->getPoisInArea(far, 5000.0, pois);
    ASSERT_EQ(pois.size(), 2u);
    EXPECT_EQ(pois[0].id(), 10);
    EXPECT_EQ(pois[1].id(), 11);
    EXPECT_EQ(localMap->getAreaCount(), 0u);
    EXPECT_EQ(countText(ze::base::log::kLevelVerbose, "cleanupLinkMap total:2 removed:2 inuse:1"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelVerbose, "cleanupPoiMap total:2 removed:2 inuse:0"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelVerbose, "cleanupAreaMap total:0 removed:1 inuse:0"), 1);
    // With verbose records on, the refresh logs the keys it kept.
    bool keysLogged = false;
    for (const LocalMap::LogData& data : usageLogs()) {
        keysLogged = keysLogged || (data.link_ids_size() == 2 && data.poi_ids_size() == 2 && data.links_size() == 0);
    }
    EXPECT_TRUE(keysLogged);

    // Once the matcher lets go, the next refresh drops it.
    const boost::weak_ptr<ILink> watch = held;
    held.reset();
    localMap->update(offset(6000, 0), ILocalMap::kUpdateAll);
    EXPECT_TRUE(watch.expired());
}

TEST_F(LocalMapTest, LookupsAndKeys) {
    m_Store.addLink(linkAt(0x8000000000000001ull, offset(0, 0)));
    m_Store.addLink(linkAt(1, offset(10, 0), true));
    m_Store.addLink(linkAt(1, offset(10, 0), false));
    m_Store.addArea(areaAt(7, offset(0, 0), 62));
    m_Store.addArea(areaAt(6, offset(100, 0), 63));
    m_Store.addPoi(carParkAt(4, offset(30, 0), 1));
    m_Store.addPoi(ze::test::poiMessage(ze::test::poiId(9), LocalMap::POI_TYPE_OTHER, lonLat(offset(0, 0))));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);

    // Unsigned key order, then false before true; appended, not replaced.
    std::vector<LocalMap::LinkId> ids = {ze::test::linkId(99)};
    localMap->getLinkIdsInArea(offset(0, 0), 50.0, ids);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(idsOf(ids), (std::vector<uint64_t>{99, 1, 1, 0x8000000000000001ull}));
    EXPECT_FALSE(ids[1].direction());
    EXPECT_TRUE(ids[2].direction());
    // The two directions are two links; a direction not held gives null.
    EXPECT_TRUE(localMap->getLink(ze::test::linkId(1, true)));
    EXPECT_FALSE(localMap->getLink(ze::test::linkId(0x8000000000000001ull, true)));
    EXPECT_FALSE(localMap->getLink(ze::test::linkId(2)));

    std::vector<LocalMap::AreaId> areaIds;
    localMap->getAreaIdsInArea(offset(0, 0), 30.0, areaIds);
    ASSERT_EQ(areaIds.size(), 1u);
    EXPECT_EQ(areaIds[0].id(), 7u);
    EXPECT_TRUE(localMap->getArea(ze::test::areaId(1, 2, 6)));
    EXPECT_FALSE(localMap->getArea(ze::test::areaId(1, 3, 6)));
    EXPECT_TRUE(localMap->isInArea(offset(1, 1), 62));
    EXPECT_FALSE(localMap->isInArea(offset(1, 1), 63));
    EXPECT_TRUE(localMap->isInArea(offset(101, 1), 63));
    EXPECT_FALSE(localMap->isInArea(offset(50, 50), 62));

    // Points of interest: keyed by id alone; at most the distance; near only
    // for car parks.
    EXPECT_TRUE(localMap->getPoi(ze::test::poiId(4, 77)));
    std::vector<LocalMap::PoiId> pois;
    localMap->getPoisInArea(offset(0, 0), 10.0, pois);
    ASSERT_EQ(pois.size(), 1u);
    EXPECT_EQ(pois[0].id(), 9);
    localMap->getPoisInArea(offset(0, 0), 40.0, pois);
    EXPECT_EQ(pois.size(), 3u);
    EXPECT_TRUE(localMap->isNearPoi(offset(0, 0), 50.0));
    EXPECT_FALSE(localMap->isNearPoi(offset(0, 0), 20.0));

    // A second point with a held id and another update region is dropped.
    std::vector<boost::shared_ptr<IPoi>> duplicate = {
        boost::shared_ptr<IPoi>(LocalMapPoi::create(carParkAt(4, offset(400, 0), 2)))};
    localMap->responsePois(0, duplicate);
    EXPECT_EQ(localMap->getPoiCount(), 2u);
    EXPECT_EQ(localMap->getPoi(ze::test::poiId(4))->getPoiId().update_region(), 1u);
    // Null elements in an answer are skipped.
    localMap->responseLinks(0, {boost::shared_ptr<ILink>()});
    localMap->responseAreas(0, {boost::shared_ptr<IArea>()});
    localMap->responsePois(0, {boost::shared_ptr<IPoi>()});
    EXPECT_EQ(localMap->getLinkCount(), 3u);
}

TEST_F(LocalMapTest, MissingNeighboursAreRequestedOnLookup) {
    // Link 1 leads to 2 and comes from 3, both far outside the request box.
    LocalMap::Link one = linkAt(1, offset(0, 0));
    *one.add_next_link_ids() = ze::test::linkId(2);
    *one.add_prev_link_ids() = ze::test::linkId(3, true);
    m_Store.addLink(one);
    m_Store.addLink(linkAt(2, offset(5000, 0)));
    m_Store.addLink(linkAt(3, offset(-5000, 0), true));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    EXPECT_EQ(localMap->getLinkCount(), 1u);
    m_Source->clearRequests();
    ASSERT_TRUE(localMap->getLink(ze::test::linkId(1)));
    ASSERT_EQ(requestsOf(MapRequest::Links).size(), 1u);
    EXPECT_EQ(requestsOf(MapRequest::Links)[0].count, 2u);
    // A synchronous source has delivered them by now.
    EXPECT_TRUE(localMap->getLink(ze::test::linkId(2)));
    EXPECT_TRUE(localMap->getLink(ze::test::linkId(3, true)));
    m_Source->clearRequests();
    boost::shared_ptr<ILink> held = localMap->getLink(ze::test::linkId(1));
    EXPECT_TRUE(requestsOf(MapRequest::Links).empty());

    // Far away the neighbours are dropped while link 1 is held; a lookup
    // asks for them again.
    localMap->update(offset(20000, 0), ILocalMap::kUpdateAll);
    ASSERT_EQ(localMap->getLinkCount(), 1u);
    m_Source->clearRequests();
    ASSERT_TRUE(localMap->getLink(ze::test::linkId(1)));
    ASSERT_EQ(requestsOf(MapRequest::Links).size(), 1u);
    EXPECT_EQ(requestsOf(MapRequest::Links)[0].count, 2u);
}

TEST_F(LocalMapTest, ClearThenUpdateRefreshesAtOnce) {
    m_Store.addLink(linkAt(1, offset(0, 0)));
    m_Store.addArea(areaAt(2, offset(0, 0)));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    localMap->clearLocalMap();
    EXPECT_EQ(localMap->getLinkCount(), 0u);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "clearLocalMap() - removed 1 links and 1 areas"), 1);
    m_Source->clearRequests();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    EXPECT_EQ(requestsOf(MapRequest::LinkIds).size(), 1u);
    EXPECT_EQ(localMap->getLinkCount(), 1u);
    EXPECT_EQ(localMap->getAreaCount(), 1u);
}

TEST_F(LocalMapTest, UsageLog) {
    // Links big enough that a handful pass the 5000-byte mark.
    for (uint64_t id = 1; id <= 8; ++id) {
        LocalMap::Link link = linkAt(id, offset(double(id), 0));
        link.set_name(std::string(800, 'a'));
        m_Store.addLink(link);
    }
    m_Store.addPoi(carParkAt(4, offset(30, 0)));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    // Answered elements stay out of the usage log at the default levels;
    // points of interest always go in.
    EXPECT_TRUE(usageLogs().empty());
    for (uint64_t id = 1; id <= 5; ++id) {
        localMap->getLink(ze::test::linkId(id));
        localMap->getLink(ze::test::linkId(id));  // once while held
    }
    ASSERT_TRUE(usageLogs().empty());
    localMap->getLink(ze::test::linkId(6));  // over 5000 bytes now
    ASSERT_EQ(usageLogs().size(), 1u);
    LocalMap::LogData first = usageLogs()[0];
    EXPECT_EQ(first.links_size(), 6);
    EXPECT_EQ(first.pois_size(), 1);
    EXPECT_GT(first.ByteSizeLong(), LocalMapImpl::kUsageLogLimit);

    // The state forces a write of what collected since.
    localMap->getLink(ze::test::linkId(7));
    localMap->getArea(ze::test::areaId(1, 2, 3));  // not held: nothing
    (void)localMap->getState();
    ASSERT_EQ(usageLogs().size(), 2u);
    EXPECT_EQ(usageLogs()[1].links_size(), 1);
    EXPECT_EQ(usageLogs()[1].links(0).link_id().id(), 7u);
    // Nothing collected: nothing written.
    (void)localMap->getState();
    EXPECT_EQ(usageLogs().size(), 2u);

    // Dropped and received again: logged again.
    localMap->clearLocalMap();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    localMap->getLink(ze::test::linkId(7));
    (void)localMap->getState();
    ASSERT_EQ(usageLogs().size(), 3u);
    EXPECT_EQ(usageLogs()[2].links_size(), 1);
    EXPECT_EQ(usageLogs()[2].pois_size(), 1);
}

TEST_F(LocalMapTest, AdviceAnswersAreFollowedUpAtTheAdviceDatabase) {
    ze::test::TempDir dir;
    LocalMap::AdviceTileSet set;
    const uint32_t tile = 545666595;  // around 13.39, 52.50
    const uint64_t base = 0x4000208636230000ull;
    LocalMap::AdviceTile& t = *set.add_tiles();
    t.set_tile_id(tile);
    t.add_link_refs(5);
    t.add_area_refs(7);
    *set.add_links() = linkAt(base | 5, at(13.39, 52.50));
    *set.add_areas() = areaAt(7, at(13.39, 52.50));
    set.mutable_areas(0)->mutable_area_id()->set_tile(tile);
    set.mutable_areas(0)->mutable_area_id()->set_uri(0x4000);
    ze::test::writeFile(dir.path("advice.bin"), set.SerializeAsString());
    m_Store.addLink(linkAt(1, at(13.39, 52.50)));
    const auto localMap = make(LocalMap::LocalMapState(), dir.path("advice.bin"));
    m_Source->clearRequests();

    localMap->update(at(13.39, 52.50), ILocalMap::kUpdateAll);
    // The source was asked for its own link only.
    ASSERT_EQ(requestsOf(MapRequest::Links).size(), 1u);
    EXPECT_EQ(requestsOf(MapRequest::Links)[0].count, 1u);
    EXPECT_TRUE(requestsOf(MapRequest::Areas).empty());
    EXPECT_TRUE(localMap->getLink(ze::test::linkId(base | 5)));
    EXPECT_TRUE(localMap->getArea(ze::test::areaId(tile, 0x4000, 7)));
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "responseLinks session:32767 total:2 added 1"), 1);

    // Advice elements are shared with the advice database: never dropped.
    localMap->update(at(13.50, 52.50), ILocalMap::kUpdateAll);
    EXPECT_TRUE(localMap->getLink(ze::test::linkId(base | 5)));
    EXPECT_FALSE(localMap->getLink(ze::test::linkId(1)));
}

TEST_F(LocalMapTest, PoiIdsUnderTheAdviceSessionStillGoToTheSource) {
    m_Source = boost::make_shared<ze::test::SyncMapSource>(m_Store, kAdviceSession);
    m_Store.addLink(linkAt(1, offset(0, 0)));
    m_Store.addPoi(carParkAt(4, offset(30, 0)));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    // The link ids were followed up at the (empty) advice database.
    EXPECT_TRUE(requestsOf(MapRequest::Links).empty());
    EXPECT_EQ(localMap->getLinkCount(), 0u);
    EXPECT_EQ(requestsOf(MapRequest::Pois).size(), 1u);
    EXPECT_EQ(localMap->getPoiCount(), 1u);
}

TEST_F(LocalMapTest, OffMap) {
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdatePois);
    m_Store.setOffMap(true);
    EXPECT_EQ(localMap->testOffMap(), 0);
    ASSERT_EQ(requestsOf(MapRequest::TestOffMap).size(), 1u);
    EXPECT_EQ(requestsOf(MapRequest::TestOffMap)[0].latitude, kLat);
    EXPECT_TRUE(localMap->isOffMap());
    // Link ids say nothing about it; area or POI ids clear it.
    localMap->responseLinkIdsInArea(0, {ze::test::linkId(1)});
    EXPECT_TRUE(localMap->isOffMap());
    localMap->responseAreaIdsInArea(0, {});
    EXPECT_TRUE(localMap->isOffMap());
    localMap->responseAreaIdsInArea(0, {ze::test::areaId(1, 2, 3)});
    EXPECT_FALSE(localMap->isOffMap());
    localMap->responseTestOffMap(0, true);
    localMap->responsePoiIdsInArea(0, {ze::test::poiId(3)});
    EXPECT_FALSE(localMap->isOffMap());
}

TEST_F(LocalMapTest, StateKeepsWhatIsNear) {
    m_Store.setFingerprint("db-1");
    m_Store.addLink(linkAt(1, offset(0, 0)));
    // Its box starts 150 m east: outside the link box (half-side 106 m).
    LocalMap::Link east = ze::test::linkMessage(2, false, {lonLat(offset(150, 0)), lonLat(offset(170, 0))});
    m_Store.addLink(east);
    m_Store.addLink(linkAt(3, offset(300, 0)));
    m_Store.addArea(areaAt(4, offset(0, 50)));
    m_Store.addPoi(carParkAt(5, offset(150, 0)));  // inside the POI box (half-side 159 m)
    m_Store.addPoi(carParkAt(6, offset(170, 0)));
    const auto localMap = make();
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    const boost::shared_ptr<ILink> held = localMap->getLink(ze::test::linkId(3));  // held, still too far
    localMap->update(offset(5, 5), ILocalMap::kUpdateAll);                          // moves, no refresh
    localMap->responseTestOffMap(0, true);

    const LocalMap::LocalMapState state = localMap->getState();
    EXPECT_EQ(state.persistency_uid(), 1u);
    ASSERT_EQ(state.links_size(), 1);
    EXPECT_EQ(state.links(0).link_id().id(), 1u);
    ASSERT_EQ(state.areas_size(), 1);
    ASSERT_EQ(state.pois_size(), 1);
    EXPECT_EQ(state.pois(0).poi_id().id(), 5);
    EXPECT_EQ(state.position().longitude(), kLon);  // the request centre
    EXPECT_EQ(state.update_radius(), 300u);
    EXPECT_EQ(state.request_radius(), 500u);
    EXPECT_EQ(state.refresh_distance(), 150u);
    EXPECT_TRUE(state.off_map());
    EXPECT_EQ(state.save_counter(), 1u);
    EXPECT_EQ(state.db_fingerprint(), "db-1");
    EXPECT_EQ(localMap->getState().save_counter(), 2u);
    EXPECT_EQ(localMap->getLinkCount(), 3u);  // taking the state changes nothing

    // Restored in a new local map, with its counter and fingerprint: the
    // same fingerprint from the source is no change.
    m_Source = boost::make_shared<ze::test::SyncMapSource>(m_Store);
    LocalMap::LocalMapState stored = state;
    *stored.add_links() = linkAt(1, offset(1000, 0));  // a key already restored: dropped
    const auto restored = make(stored);
    EXPECT_EQ(m_Hook.changes(), 1);  // the first local map's "unknown" -> "db-1"
    EXPECT_EQ(restored->getLinkCount(), 1u);
    EXPECT_EQ(restored->getAreaCount(), 1u);
    EXPECT_EQ(restored->getPoiCount(), 1u);
    EXPECT_EQ(restored->getDbFingerprint(), "db-1");
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "Loaded persistency contains: link=2 areas=1, fp=db-1"), 1);
    // Restored elements did not enter the usage log: the forced write finds
    // nothing.
    const size_t written = usageLogs().size();
    EXPECT_EQ(restored->getState().save_counter(), 2u);
    EXPECT_EQ(usageLogs().size(), written);
}

TEST_F(LocalMapTest, StateOfAnotherLayoutIsIgnored) {
    LocalMap::LocalMapState stored;
    stored.set_persistency_uid(2);
    *stored.add_links() = linkAt(1, offset(0, 0));
    stored.set_save_counter(9);
    stored.set_db_fingerprint("db-1");
    const auto localMap = make(stored);
    EXPECT_EQ(countText(ze::base::log::kLevelWarn, "Persistency UID has been changed from 2 to 1"), 1);
    EXPECT_EQ(localMap->getLinkCount(), 0u);
    EXPECT_EQ(localMap->getState().save_counter(), 1u);

    // No stored state at all (uid 0): the same warning, and the source's
    // empty fingerprint differs from "unknown".
    make();
    EXPECT_EQ(countText(ze::base::log::kLevelWarn, "Persistency UID has been changed from 0 to 1"), 1);
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "detected database change! old=unknown, new="), 2);
}

TEST_F(LocalMapTest, FingerprintChanges) {
    m_Store.setFingerprint("db-%s%n-1");  // a map text is data, never a format
    m_Store.addLink(linkAt(1, offset(0, 0)));
    const auto localMap = make();
    EXPECT_EQ(m_Hook.changes(), 1);
    EXPECT_EQ(localMap->getDbFingerprint(), "db-%s%n-1");
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "detected database change! old=unknown, new=db-%s%n-1"), 1);

    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    localMap->getLink(ze::test::linkId(1));
    (void)localMap->getState();
    ASSERT_EQ(usageLogs().size(), 1u);

    // The same text under another session: no change, but a source that
    // answers has just come up, so the next update asks it again.
    m_Source->clearRequests();
    localMap->responseDbFingerprint(17, "db-%s%n-1");
    EXPECT_EQ(m_Hook.changes(), 1);
    localMap->update(offset(0, 0), ILocalMap::kUpdateAll);
    EXPECT_EQ(requestsOf(MapRequest::LinkIds).size(), 1u);

    // A new text: reported, and used links are logged again.
    m_Store.setFingerprint("db-2");
    EXPECT_EQ(localMap->requestDbFingerprint(), 0);
    EXPECT_EQ(m_Hook.changes(), 2);
    EXPECT_EQ(localMap->getDbFingerprint(), "db-2");
    localMap->getLink(ze::test::linkId(1));
    (void)localMap->getState();
    ASSERT_EQ(usageLogs().size(), 2u);
    EXPECT_EQ(usageLogs()[1].links_size(), 1);
}

TEST_F(LocalMapTest, StoredFingerprintsThatMatchReportNoChange) {
    struct Case {
        const char* what;
        std::string stored;
        std::string source;
        int changes;
    };
    const Case cases[] = {
        {"equal texts", "db-1", "db-1", 0},
        {"both empty (the local-map database)", "", "", 0},
        {"different texts", "db-1", "db-2", 1},
        {"the source says unknown, nothing stored", "", "unknown", 1},
    };
    for (const Case& c : cases) {
        ze::test::CountingDbHook hook;
        m_Store.setFingerprint(c.source);
        LocalMap::LocalMapState stored;
        stored.set_persistency_uid(1);
        stored.set_db_fingerprint(c.stored);
        const LocalMapImpl localMap(500, 300, m_Source, stored, &hook, "");
        EXPECT_EQ(hook.changes(), c.changes) << c.what;
        m_Source = boost::make_shared<ze::test::SyncMapSource>(m_Store);
    }
    // Without a hook a change is only logged.
    m_Store.setFingerprint("db-3");
    const LocalMapImpl noHook(500, 300, m_Source, LocalMap::LocalMapState(), nullptr, "");
    EXPECT_EQ(countText(ze::base::log::kLevelDebug, "detected database change! old=unknown, new=db-3"), 1);
}

TEST(LocalMapDeathTest, ANullSourceEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(LocalMapImpl(500, 300, boost::shared_ptr<ILocalMapDataRequest>(), LocalMap::LocalMapState(),
                              nullptr, ""),
                 "");
}
