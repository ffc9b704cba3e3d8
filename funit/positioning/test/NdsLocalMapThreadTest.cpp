// Local maps driven from several threads over NDS sources on one NDS map
// that a further thread changes meanwhile: the sources' class-wide lock and
// the local maps' locks never wait for each other in a circle, and the fakes'
// own lock keeps every access whole.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/NdsLocalMapDataRequest.h"
#include "geo/GeoPos.h"
#include "nds/TileId.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/NdsFakes.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoPos;
using ze::nav::geo::Wgs84;
namespace nds = ze::funit::nds;

namespace {

constexpr int kLinks = 40;
constexpr double kSpacing = 100.0;
constexpr int kSteps = 60;

Wgs84 along(double east) {
    Wgs84 p = ze::test::at(13.40, 52.50);
    p.moveBy(east, 0.0);
    return p;
}
GeoPos unitsAlong(double east, double north = 0.0) {
    Wgs84 p = along(east);
    p.moveBy(0.0, north);
    return GeoPos(p.m_Longitude, p.m_Latitude);
}

class Settings : public nds::ILanguageSettings {
public:
    std::string getLanguageCode() const override { return "deu"; }
    std::string getCountryCode() const override { return "DEU"; }
    std::string getScriptCode() const override { return ""; }
};

// A road of kLinks links eastwards, each named, with a car park and an area
// at every link.
void fillRoad(ze::test::FakeNdsData& d) {
    d.m_Fingerprint = "road-0";
    nds::LanguageTable table;
    nds::LanguageEntry german;
    german.m_Code = 1;
    german.m_Language = "deu";
    german.m_Country = "DEU";
    german.m_Script = "Latn";
    table.m_Entries = {german};
    d.m_LanguageTables = {table};
    d.m_UpdateRegions.resize(2);
    d.m_UpdateRegions[1].m_BuildingBlocks = 0b110;
    d.m_BmdRegions = {1};
    d.m_PoiRegions = {1};
    d.m_PoiCategories[1] = {{50, 13}};
    for (int i = 0; i < kLinks; ++i) {
        const uint64_t reference = (uint64_t{1} << 48) | (static_cast<uint64_t>(i + 1) << 1);
        ze::test::FakeNdsLink link(reference, {unitsAlong(i * kSpacing), unitsAlong((i + 1) * kSpacing)});
        link.m_AtEnd = {reference | 1};
        link.m_Names = {static_cast<uint32_t>(i)};
        d.m_Links[reference] = link;
        nds::NameRecord name;
        name.m_Id = static_cast<uint32_t>(i);
        name.m_Type = 11;
        name.m_Texts.resize(1);
        name.m_Texts[0].m_LanguageCode = 1;
        name.m_Texts[0].m_Text = "Street " + std::to_string(i);
        d.m_Names[name.m_Id] = name;

        const GeoPos point = unitsAlong(i * kSpacing);
        const uint32_t tile = ze::funit::NdsLib::TileId::fromCoordinates(point.m_X, point.m_Y, 13);
        ze::test::FakeBmdTile& bmd = d.m_BmdTiles[{1, tile}];
        bmd.m_Box = ze::funit::NdsLib::TileId::getBoundingBox(tile);
        ze::test::FakeAreaFeature area;
        area.m_Feature.m_Type = 62;
        const GeoPos sw = unitsAlong(i * kSpacing - 5, -5);
        const GeoPos ne = unitsAlong(i * kSpacing + 5, 5);
        area.m_Feature.m_Box = ze::nav::geo::GeoRect(sw.m_X, sw.m_Y, ne.m_X, ne.m_Y);
        area.m_Points = {sw, GeoPos(ne.m_X, sw.m_Y), ne, GeoPos(sw.m_X, ne.m_Y)};
        area.m_Parts.resize(1);
        area.m_Parts[0].m_Count = 4;
        bmd.m_Features.push_back(area);

        ze::test::FakePoi poi;
        poi.m_Record.m_Id = i;
        poi.m_Record.m_Position = unitsAlong(i * kSpacing + 50, 10);
        poi.m_Category = 50;
        poi.m_Links = {reference};
        d.m_Pois[1].push_back(poi);
    }
}

class NdsSourceThreads : public ze::test::RecordedLogTest {};

// The matcher's thread updates a local map and looks links up while the
// worker's thread asks it for the fingerprint, its state and the off-map
// test; a second local map over its own source runs on a third thread, and
// a fourth changes the map.
TEST_F(NdsSourceThreads, LocalMapsOnSeveralThreadsShareOneMap) {
    ze::test::FakeNdsMap map;
    map.edit(fillRoad);
    ze::test::CountingDbHook hook;
    std::atomic<int> running{2};
    std::atomic<int> failures{0};

    auto drive = [&](LocalMapImpl& localMap, bool named) {
        for (int step = 0; step < kSteps; ++step) {
            // Back and forth along the road, far enough to refresh each time.
            const double east = (step % 2 == 0 ? 1000.0 : 3000.0) + step;
            localMap.update(along(east), ILocalMap::kUpdateAll);
            const boost::shared_ptr<ILink> link = localMap.getLink(ze::test::linkId(
                (uint64_t{1} << 48) | (static_cast<uint64_t>(east / kSpacing) + 1) << 1, false));
            if (!link || localMap.getAreaCount() == 0 || localMap.getPoiCount() == 0 ||
                (named && link->getName().rfind("Street ", 0) != 0)) {
                ++failures;
            }
            if (step % 10 == 9) {
                localMap.clearLocalMap();
            }
        }
        --running;
    };

    ze::test::FakeNdsFactory factory(map);
    const auto named = NdsLocalMapDataRequest::create(&factory, true);
    named->setLanguage(boost::make_shared<Settings>());
    LocalMapImpl shared(500, 300, named, LocalMap::LocalMapState(), &hook, "");
    std::thread matcher(drive, std::ref(shared), true);
    std::thread worker([&] {
        while (running.load() > 0) {
            shared.requestDbFingerprint();
            shared.testOffMap();
            if (shared.getState().persistency_uid() != LocalMapImpl::kPersistencyUid) {
                ++failures;
            }
        }
    });
    std::thread other([&] {
        LocalMapImpl own(500, 300, NdsLocalMapDataRequest::create(&factory, true), LocalMap::LocalMapState(), &hook, "");
        drive(own, false);
    });
    std::thread editor([&] {
        for (int round = 0; running.load() > 0; ++round) {
            map.edit([round](ze::test::FakeNdsData& d) {
                d.m_Fingerprint = "road-" + std::to_string(round % 3);
                d.m_Pois[1][static_cast<size_t>(round % kLinks)].m_Record.m_Position =
                    unitsAlong((round % kLinks) * kSpacing + 50, round % 2 == 0 ? 10 : 20);
            });
        }
    });
    matcher.join();
    other.join();
    worker.join();
    editor.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
