/*
 * Runs NdsLocalMapDataRequest against a small fake map and checks the links, areas, points of
 * interest and fingerprint it delivers, once behind a real LocalMapImpl and otherwise into a
 * recording sink. A source gets its databases from a factory at creation and answers into the sink
 * set with setResponse; without a sink, its requests do not touch the databases. Positions are
 * given in metres east and north of one centre and converted to map units, so the expected tiles
 * and distances follow from the layout in fillMap. Each test takes an answer out of the sink
 * before it looks at the next.
 */
#include "LocalMap/NdsLocalMapDataRequest.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/LocalMapLink.h"
#include "geo/GeoPos.h"
#include "geo/MapUnits.h"
#include "log/Levels.h"
#include "nds/TileId.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/NdsFakes.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::funit::NdsLib::TileId;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;
using ze::test::FakeNdsData;
using ze::test::FakeNdsFactory;
using ze::test::FakeNdsLink;
using ze::test::MapRequest;
namespace nds = ze::funit::nds;

namespace {

const std::string kLog = "ze::funit::positioning::NdsLocalMapDataRequest";
constexpr uint8_t kRegion = 1;

// The centre lies 100 m west of the boundary between two level-13 tiles.
const int32_t kBoundaryX = ((GeoPos(13.40, 52.50).m_X >> 18) + 1) * (1 << 18);
// With the centre so close to the edge, a request of a few hundred metres has to collect data from
// both tiles.
const Wgs84 kCentre = [] {
    Wgs84 p(GeoPos(kBoundaryX, GeoPos(13.40, 52.50).m_Y));
    p.moveBy(-100.0, 0.0);
    return p;
}();

Wgs84 near(double east, double north) {
    Wgs84 p = kCentre;
    p.moveBy(east, north);
    return p;
}
// Goes back to map units, the form in which the fake database stores its shapes and boxes.
GeoPos unitsAt(double east, double north) {
    const Wgs84 p = near(east, north);
    return GeoPos(p.m_Longitude, p.m_Latitude);
}

const uint32_t kWestTile = TileId::fromCoordinates(unitsAt(0, 0).m_X, unitsAt(0, 0).m_Y, 13);
// 200 m east of the centre is 100 m beyond the boundary, well inside the neighbouring tile.
const uint32_t kEastTile = TileId::fromCoordinates(unitsAt(200, 0).m_X, unitsAt(200, 0).m_Y, 13);
const uint32_t kFineTile = TileId::fromCoordinates(unitsAt(0, 0).m_X, unitsAt(0, 0).m_Y, 14);

// Region, tile and index are packed into one number. Bit 0 stays clear for the stored direction,
// and "| 1" elsewhere in this document turns the link round.
uint64_t reference(uint32_t tile, uint16_t index) {
    return (uint64_t{kRegion} << 48) | (uint64_t{tile} << 16) | (uint64_t{index} << 1);
}

const uint64_t kA = reference(kWestTile, 1);
const uint64_t kB = reference(kEastTile, 2);
const uint64_t kC = reference(kWestTile, 3);
const uint64_t kD = reference(kWestTile, 4);

// Language codes of the map.
constexpr uint16_t kGerman = 1;
constexpr uint16_t kEnglish = 3;

// The defaults suit plain names; road-number texts are given usage 3 instead.
nds::TextVariant variant(uint16_t code, const std::string& text, uint8_t usage = 0, uint32_t preferenceBit = 1) {
    nds::TextVariant v;
    v.m_LanguageCode = code;
    v.m_Text = text;
    v.m_Usage = usage;
    v.m_PreferenceBit = preferenceBit;
    return v;
}

// Related ids lead on to further records, which is how a street reaches its city, country and
// postal code.
nds::NameRecord nameRecord(uint32_t id, uint32_t type, const std::vector<nds::TextVariant>& texts,
                           const std::vector<uint32_t>& related = {}) {
    nds::NameRecord r;
    r.m_Id = id;
    r.m_Type = type;
    r.m_Texts = texts;
    r.m_Related = related;
    return r;
}

nds::RoadNumberRecord roadNumber(uint32_t name, uint32_t priority, uint8_t display, const std::string& prefix) {
    nds::RoadNumberRecord r;
    r.m_NameRecord = name;
    r.m_Priority = priority;
    r.m_DisplayFlags = display;
    r.m_Prefix = prefix;
    return r;
}

nds::AttributeValue slopeAt(uint16_t index, int8_t code) {
    nds::AttributeValue v;
    v.m_Index = index;
    v.m_Value = code;
    return v;
}

// The half width is in metres, so a square covers twice that on each side. The corners run
// counter-clockwise from the south-west.
ze::test::FakeAreaFeature square(uint32_t type, double east, double north, double half) {
    ze::test::FakeAreaFeature f;
    f.m_Feature.m_Type = type;
    const GeoPos sw = unitsAt(east - half, north - half);
    const GeoPos ne = unitsAt(east + half, north + half);
    f.m_Feature.m_Box = GeoRect(sw.m_X, sw.m_Y, ne.m_X, ne.m_Y);
    f.m_Points = {sw, GeoPos(ne.m_X, sw.m_Y), ne, GeoPos(sw.m_X, ne.m_Y)};
    nds::PolygonPart ring;
    ring.m_Count = 4;
    // The index 1 is given twice on purpose; the delivered area holds the indices as a set and
    // keeps it once.
    ring.m_Indices = {3, 1, 1};
    f.m_Parts = {ring};
    return f;
}

ze::test::FakePoi poi(int32_t id, uint32_t category, double east, double north, std::vector<uint64_t> links = {}) {
    ze::test::FakePoi p;
    p.m_Record.m_Id = id;
    p.m_Record.m_Position = unitsAt(east, north);
    p.m_Category = category;
    p.m_Links = std::move(links);
    return p;
}

// The small map: four links (A with everything, B across the tile boundary,
// C a dead end, D collapsing to one point), street names in German and
// English, areas in both tiles and a level-14 tile, car parks in two update
// regions.
void fillMap(FakeNdsData& d) {
    // The first point is stored twice. The delivered shape drops the repetition, but the slope
    // indices below still count it.
    FakeNdsLink a(kA, {unitsAt(-200, 0), unitsAt(-200, 0), unitsAt(-100, 0), unitsAt(-20, 30)});
    nds::LinkRecord& r = a.m_Record;
    // Four fields share this byte: 3 in bits 0 and 1, bit 3 on its own, 2 in bits 5 and 6, and bit
    // 7.
    r.m_DirectionByte = 0x03 | 0x08 | (2 << 5) | 0x80;
    r.m_ClassByte = 5;  // road class 5, no type: type 9 by bit 7 above
    r.m_ValueByte = 42;
    r.m_FlagByte = 0x80;
    r.m_FeatureByte = 0x05 | 0x10 | 0x20 | 0x40;
    // Headings are stored in 64ths of a circle: 16 * 360 / 64 = 90 degrees and 48 gives 270.
    r.m_StartHeading = 16;
    r.m_EndHeading = 48;
    r.m_Width = 1250;
    r.m_AdminArea = 7;
    r.m_GeometryTile = 11;
    r.m_GeometryIndex = 1;
    a.m_HasLanes = true;
    // Only the low bits of each count are used: 3 + 2 + 7 = 12 lanes, which at 4 m each give the
    // expected road width of 48.
    a.m_Lanes.m_Counts[0] = 0x13;  // 4 bits: 3
    a.m_Lanes.m_Counts[1] = 0x22;  // 4 bits: 2
    a.m_Lanes.m_Counts[2] = 0x0f;  // 3 bits: 7
    a.m_HasAttributes = true;
    a.m_Attributes.m_SpeedLimit = 50;
    a.m_Attributes.m_Parking = true;
    // The first further record stays empty, so the gate count of 2 can only come from searching on
    // to the second.
    a.m_FurtherAttributes.resize(2);
    a.m_FurtherAttributes[1].m_TollGates = {8, 9};
    a.m_EtcAlong = {4};
    // The end list contains A's own way back, the start list does not. That is why A has
    // successors in its stored direction and none when travelled the other way.
    a.m_AtEnd = {kB, kA | 1};
    a.m_AtStart = {kC | 1};
    // The second name is attached directly to the link but is not of the street type, so it must
    // not turn up as the street name.
    a.m_Names = {100, 200};
    nds::HouseNumberRange single;
    single.m_First = 5;
    nds::HouseNumberRange range;
    range.m_Kind = nds::HouseNumberRange::kRange;
    range.m_First = 7;
    range.m_Last = 13;
    nds::HouseNumberRange list;
    list.m_Kind = 2;
    list.m_Numbers = {21, 23};
    list.m_Texts = {"23a"};
    a.m_HouseNumbers = {single, range, list};
    // Only the texts of record 601 reach the result. Record 600 has the higher priority number,
    // and the others differ in display flag or name type.
    a.m_RoadNumbers = {roadNumber(601, 1, 0, "A"), roadNumber(600, 2, 0, "B"), roadNumber(602, 1, 1, "X"),
                       roadNumber(603, 0, 0, "Y")};
    a.m_HasAdas = true;
    // The indices count the repeated first point: 2 is the point 100 m west of the centre and 3 is
    // the end of the link.
    a.m_Adas.m_Slopes = {slopeAt(0, 125), slopeAt(2, -126), slopeAt(3, 127)};
    d.m_Links[kA] = a;

    // B is stored against its digitisation, so the record carries kB | 1 while the map key is the
    // plain reference.
    FakeNdsLink b(kB | 1, {unitsAt(-20, 30), unitsAt(200, 30)});
    b.m_Record.m_ClassByte = (8 << 3) | 6;
    b.m_Record.m_AdminArea = 8;
    // As with A's gates, the speed limit sits in the second further record and the first has none.
    b.m_FurtherAttributes.resize(2);
    b.m_FurtherAttributes[1].m_SpeedLimit = 30;
    b.m_AtEnd = {kC};
    b.m_AtStart = {kA | 1};
    d.m_Links[kB] = b;

    FakeNdsLink c(kC, {unitsAt(-200, 0), unitsAt(-200, -200)});
    c.m_Record.m_ClassByte = (9 << 3) | 2;
    // C leads nowhere but back, so its end list holds only its own opposite direction.
    c.m_AtEnd = {kC | 1};
    c.m_HasAdas = true;
    c.m_Adas.m_Slopes = {slopeAt(0, 10)};
    d.m_Links[kC] = c;

    // Both shape points are equal. After repeated points are dropped too few are left for a link,
    // and building it fails.
    d.m_Links[kD] = FakeNdsLink(kD, {unitsAt(-50, -50), unitsAt(-50, -50)});

    // The related ids form a loop: 100 leads to 300, which leads back to 100, and 310 also returns
    // to 300. Collecting the city, country and postal code has to end in spite of it.
    d.m_Names[100] = nameRecord(100, 11, {variant(kGerman, "Hauptstraße"), variant(kEnglish, "Main Street")},
                                {400, 300});
    d.m_Names[200] = nameRecord(200, 9, {variant(kGerman, "not a street")});
    d.m_Names[300] = nameRecord(300, 9, {variant(kGerman, "Berlin"), variant(kEnglish, "Berlin (en)")},
                                {310, 500, 100});
    d.m_Names[310] = nameRecord(310, 0, {variant(kGerman, "Deutschland"), variant(kEnglish, "Germany")}, {300});
    d.m_Names[400] = nameRecord(400, 17, {variant(kGerman, "10115")});
    // There is no German text, so the German test shows that a record's only text is used whatever
    // the language.
    d.m_Names[500] = nameRecord(500, 31, {variant(kEnglish, "Main/Second")});
    d.m_Names[600] = nameRecord(600, 20, {variant(kGerman, "\t96\t", 3)});
    // The tabs separate prefix, number and suffix. An empty prefix takes the "A" of the
    // road-number record, so these give A100, A10 and E55a. The text with usage 0 is left out.
    d.m_Names[601] = nameRecord(601, 20, {variant(kGerman, "\t100\t", 3), variant(kGerman, "A\t10\t", 3),
                                          variant(kGerman, "E\t55\ta", 3), variant(kGerman, "ignored", 0)});
    d.m_Names[602] = nameRecord(602, 20, {variant(kGerman, "X1", 3)});
    d.m_Names[603] = nameRecord(603, 18, {variant(kGerman, "Y0", 3)});

    nds::LanguageTable table;
    nds::LanguageEntry german;
    german.m_Code = kGerman;
    german.m_Language = "deu";
    german.m_Country = "DEU";
    german.m_Script = "Latn";
    nds::LanguageEntry english;
    english.m_Code = kEnglish;
    english.m_Language = "eng";
    english.m_Country = "GBR";
    english.m_Script = "Latn";
    table.m_Entries = {german, english};
    d.m_LanguageTables = {table};
    d.m_LanguageTexts[{kRegion, kGerman}] = "DEU";
    d.m_LanguageTexts[{kRegion, kEnglish}] = "GBR";
    // Only area 7, which is A's, has an entry here, and its 50 becomes 80. B lies in area 8
    // without one, so its 30 is taken as km/h.
    d.m_SpeedUnits[{kRegion, 7}] = {1, 0};
    d.m_Fingerprint = "nds-map-1";

    // Region 0 carries no basic map display; region 1 does, without coverage.
    d.m_UpdateRegions.resize(3);
    d.m_UpdateRegions[1].m_BuildingBlocks = 0b110;
    const GeoPos sw = unitsAt(-5000, -5000);
    const GeoPos ne = unitsAt(5000, 5000);
    d.m_RegionBoxes[{1, 1}] = GeoRect(sw.m_X, sw.m_Y, ne.m_X, ne.m_Y);
    d.m_RegionBoxes[{1, 4}] = GeoRect(sw.m_X, sw.m_Y, ne.m_X, ne.m_Y);
    d.m_RegionBoxes[{2, 4}] = GeoRect(sw.m_X, sw.m_Y, ne.m_X, ne.m_Y);

    d.m_BmdRegions = {kRegion};
    ze::test::FakeBmdTile west;
    west.m_Box = TileId::getBoundingBox(kWestTile);
    // A feature's position in this list is its area id. Number 1 lies 4 km away and number 3 has a
    // type that is not served, so the tests expect ids 0 and 2.
    west.m_Features = {square(62, 0, 0, 20), square(63, 4000, 0, 20), square(174, -50, 50, 10),
                       square(5, 0, 0, 30)};
    ze::test::FakeBmdTile east;
    east.m_Box = TileId::getBoundingBox(kEastTile);
    east.m_Features = {square(63, 150, 0, 20)};
    ze::test::FakeBmdTile fine;
    fine.m_Level = 14;
    fine.m_Box = TileId::getBoundingBox(kFineTile);
    fine.m_Features = {square(62, -10, -10, 5)};
    d.m_BmdTiles[{kRegion, kWestTile}] = west;
    d.m_BmdTiles[{kRegion, kEastTile}] = east;
    d.m_BmdTiles[{kRegion, kFineTile}] = fine;

    d.m_PoiRegions = {1, 2};
    // Types 13 and 14 count as car parks. Type 3 does not, which makes id 3 available only when it
    // is asked for by id.
    d.m_PoiCategories[1] = {{50, 13}, {51, 14}, {52, 3}};
    d.m_PoiCategories[2] = {{60, 14}};
    // Id 4 is a car park 3 km from the centre, outside the area the tests ask for.
    d.m_Pois[1] = {poi(1, 50, 10, 10, {kA}), poi(2, 51, -30, 20), poi(3, 52, 0, 5), poi(4, 50, 3000, 0)};
    // The same id as in region 1, at the same place. Only the one from region 1 may be delivered.
    d.m_Pois[2] = {poi(1, 60, 10, 10)};
}

class Settings : public nds::ILanguageSettings {
public:
    Settings(std::string language, std::string country) : m_Language(std::move(language)), m_Country(std::move(country)) {}
    std::string getLanguageCode() const override { return m_Language; }
    std::string getCountryCode() const override { return m_Country; }
    std::string getScriptCode() const override { return ""; }

private:
    std::string m_Language;
    std::string m_Country;
};

// Brings flags, enums and counts to one type, so that a single table can compare them with
// floating-point values.
template <class T>
double num(T value) {
    return static_cast<double>(value);
}

// The cast throws if the link is of another class. The returned reference points into the link, so
// the link has to outlive it or the message has to be copied.
const LocalMap::Link& messageOf(const boost::shared_ptr<ILink>& link) {
    return dynamic_cast<const LocalMapLink&>(*link).getMessage();
}

// Writes a minus for the direction against the digitisation and a plus otherwise, so a failed
// comparison can be read directly.
std::vector<std::string> idsOf(const google::protobuf::RepeatedPtrField<LocalMap::LinkId>& ids) {
    std::vector<std::string> out;
    for (const LocalMap::LinkId& id : ids) {
        out.push_back(std::to_string(id.id()) + (id.direction() ? "-" : "+"));
    }
    return out;
}
std::string idOf(uint64_t reference, bool direction) {
    return std::to_string(reference) + (direction ? "-" : "+");
}

class NdsSource : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        // The base class sets up its part first; only then is the fake map filled.
        RecordedLogTest::SetUp();
        m_Map.edit(fillMap);
    }

    boost::shared_ptr<NdsLocalMapDataRequest> makeSource(bool usePois = true) {
        return NdsLocalMapDataRequest::create(&m_Factory, usePois);
    }
    // A source answering into m_Answers.
    boost::shared_ptr<NdsLocalMapDataRequest> answering(bool usePois = true) {
        const auto source = makeSource(usePois);
        source->setResponse(&m_Answers);
        return source;
    }
    // Returns a copy, because the answer that owns the link ends with this function. If nothing
    // was built, an empty message comes back and the checks that follow fail without reading past
    // the list.
    const LocalMap::Link built(NdsLocalMapDataRequest& source, uint64_t id, bool direction) {
        source.requestLinks({ze::test::linkId(id, direction)});
        const auto answer = m_Answers.take();
        EXPECT_EQ(answer.links.size(), 1u);
        return answer.links.empty() ? LocalMap::Link() : messageOf(answer.links[0]);
    }
    std::vector<std::string> texts(int level) const {
        std::vector<std::string> out;
        for (const auto& r : m_Recorder->textRecordsOf(kLog)) {
            if (r.level == level) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    ze::test::FakeNdsMap m_Map;
    // The factory is built from m_Map and has to be declared after it.
    FakeNdsFactory m_Factory{m_Map};
    ze::test::RecordingMapResponse m_Answers;
};

TEST_F(NdsSource, ServesTheLocalMap) {
    ze::test::CountingDbHook hook;
    // The source is handed over without a sink, because the local map receives the answers itself.
    LocalMapImpl localMap(500, 300, makeSource(), LocalMap::LocalMapState(), &hook, "");
    EXPECT_EQ(localMap.getDbFingerprint(), "nds-map-1");
    localMap.update(kCentre, ILocalMap::kUpdateAll);

    // Both directions of A, B and C; D collapses to a point.
    EXPECT_EQ(localMap.getLinkCount(), 6u);
    std::vector<LocalMap::LinkId> ids;
    localMap.getLinkIdsInArea(kCentre, 500, ids);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_TRUE(localMap.getLink(ze::test::linkId(kB, true)));
    EXPECT_FALSE(localMap.getLink(ze::test::linkId(kD, false)));
    // One error for each direction of D, since both are requested separately.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "ignore Link " + std::to_string(kD) +
                                                                       " wrong node count"),
              2);

    // Areas of the types 62, 63 and 174 that overlap the request, in both
    // tiles and at level 14.
    EXPECT_EQ(localMap.getAreaCount(), 4u);
    EXPECT_TRUE(localMap.getArea(ze::test::areaId(kWestTile, kRegion, 0)));
    EXPECT_TRUE(localMap.getArea(ze::test::areaId(kWestTile, kRegion, 2)));
    EXPECT_TRUE(localMap.getArea(ze::test::areaId(kEastTile, kRegion, 0)));
    EXPECT_TRUE(localMap.getArea(ze::test::areaId(kFineTile, kRegion, 0)));
    EXPECT_TRUE(localMap.isInArea(near(5, 5), 62));
    // This point lies inside the 30 m square of type 5 but outside the 20 m square of type 62, so
    // only the requested type may count.
    EXPECT_FALSE(localMap.isInArea(near(0, 25), 62));
    EXPECT_TRUE(localMap.isInArea(near(150, 0), 63));

    // Car parks of either category type inside the box, each id once.
    EXPECT_EQ(localMap.getPoiCount(), 2u);
    const auto carPark = localMap.getPoi(ze::test::poiId(1));
    ASSERT_TRUE(carPark);
    EXPECT_EQ(carPark->getType(), LocalMap::POI_TYPE_CAR_PARK);
    // Of the two records with id 1, the one from the first region is kept.
    EXPECT_EQ(carPark->getPoiId().update_region(), 1u);
    EXPECT_TRUE(carPark->isOnLink(kA));
    EXPECT_NEAR(carPark->getPosition().latitude(), near(10, 10).m_Latitude, 1e-6);
    EXPECT_TRUE(localMap.isNearPoi(near(10, 10), 50.0));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "POIs: added 2 of 4 new poiIds"), 1);

    EXPECT_EQ(localMap.testOffMap(), 0);
    EXPECT_FALSE(localMap.isOffMap());
}

TEST_F(NdsSource, LinkAttributes) {
    const auto source = answering();
    const LocalMap::Link a = built(*source, kA, false);
    // The other direction is built as well, because several values depend on it: the ETC flag, the
    // connections and the sign and order of the slopes.
    const LocalMap::Link back = built(*source, kA, true);
    const LocalMap::Link b = built(*source, kB, false);
    const LocalMap::Link c = built(*source, kC, false);
    struct Rule {
        const char* rule;
        double actual;
        double expected;
    };
    // All values go through one table so that a failure prints the rule it breaks. The slope rows
    // check the number of points first, since the table is built before any comparison could stop
    // the test.
    const Rule rules[] = {
        {"travel_direction: bits 0-1 of the direction byte", num(a.travel_direction()), 3},
        {"tunnel: bit 3", num(a.tunnel()), 1},
        {"value_39: bits 5-6", num(a.value_39()), 2},
        {"road_class: bits 0-2 of the class byte", num(a.road_class()), 5},
        {"link_type 9: none in the class byte, bit 7 of the direction byte", num(a.link_type()), 9},
        {"link_type: bits 3-6 of the class byte", num(b.link_type()), 8},
        {"value_7: the value byte", a.value_7(), 42},
        {"flag_11: bit 7 of the flag byte", num(a.flag_11()), 1},
        {"value_23: bits 0-2 of the feature byte", num(a.value_23()), 5},
        {"flag_12: bit 4", num(a.flag_12()), 1},
        {"flag_13: bit 5", num(a.flag_13()), 1},
        {"non_public: bit 6", num(a.non_public()), 1},
        {"start_heading: 64ths of the circle", a.start_heading(), 90},
        {"end_heading", a.end_heading(), 270},
        {"etc_link: ETC entries along", num(a.etc_link()), 1},
        {"etc_link: none against", num(back.etc_link()), 0},
        {"parking: the attribute record's flag", num(a.parking()), 1},
        {"toll_gate_count: the first further record with gates", num(a.toll_gate_count()), 2},
        {"lane_count: the lane record's counts at 4, 4, 3 bits", num(a.lane_count()), 12},
        {"road_width: 4 m lanes of a type-9 link beat the record's 12 m", a.road_width(), 48},
        {"lane_count: road class 6 without a lane record", num(b.lane_count()), 1},
        {"road_width: one lane of 2.5 m", b.road_width(), 2.5},
        {"lane_count: a type-9 link without a lane record", num(c.lane_count()), 2},
        {"road_width: two lanes of 4 m", c.road_width(), 8},
        {"speed_limit: 50 mph", a.speed_limit(), 80},
        {"speed: as the limit", a.speed(), 80},
        {"speed_limit: the first further record's, km/h", b.speed_limit(), 30},
        {"restriction_flags: none", num(a.restriction_flags()), 0},
        {"restriction_flags: type 8", num(b.restriction_flags()), 2},
        {"restriction_flags: type 9", num(c.restriction_flags()), 1},
        {"slope 125", a.slope_points_size() == 3 ? a.slope_points(0).slope() : 0, 27.5},
        {"slope -126", a.slope_points_size() == 3 ? a.slope_points(1).slope() : 0, -35},
        {"slope 127", a.slope_points_size() == 3 ? a.slope_points(2).slope() : 0, 45},
        {"slope 10", c.slope_points_size() == 1 ? c.slope_points(0).slope() : 0, 2},
        {"slope against: -127", back.slope_points_size() == 3 ? back.slope_points(0).slope() : 0, -45},
        {"slope against: 126", back.slope_points_size() == 3 ? back.slope_points(1).slope() : 0, 35},
    };
    for (const Rule& r : rules) {
        EXPECT_FLOAT_EQ(r.actual, r.expected) << r.rule;
    }

    struct Text {
        const char* rule;
        std::string actual;
        std::string expected;
    };
    // The second country-code row depends on the order of building: C has no names of its own and
    // shows the code the source kept from A. The name is empty because no language has been set on
    // this source.
    const Text textRules[] = {
        {"house_no: single, range, listed numbers and texts", a.house_no(), "5, 7-13, 21, 23, 23a"},
        {"road_number: smallest priority, sorted by length then text", a.road_number(), "A10/A100/E55a"},
        {"iso_country_code: the text of the last language met", a.iso_country_code(), "GBR"},
        {"iso_country_code: kept from an earlier link", c.iso_country_code(), "GBR"},
        {"name: none without a language", a.name(), ""},
    };
    for (const Text& t : textRules) {
        EXPECT_EQ(t.actual, t.expected) << t.rule;
    }

    // Connections: successors only where the way back is among them.
    EXPECT_EQ(idsOf(a.next_link_ids()), (std::vector<std::string>{idOf(kB, false), idOf(kA, true)}));
    EXPECT_EQ(idsOf(a.prev_link_ids()), (std::vector<std::string>{idOf(kC, true)}));
    // The links at A's start do not include A itself, so no successor is reported in this
    // direction.
    EXPECT_TRUE(back.next_link_ids().empty());
    // Predecessors are not filtered this way; the list at the far end is delivered as stored.
    EXPECT_EQ(idsOf(back.prev_link_ids()), (std::vector<std::string>{idOf(kB, false), idOf(kA, true)}));
    // B's end list holds only C and not B's own way back, so C is not reported as a successor.
    EXPECT_TRUE(b.next_link_ids().empty());
    EXPECT_EQ(idsOf(c.next_link_ids()), (std::vector<std::string>{idOf(kC, true)}));
}

TEST_F(NdsSource, LinkGeometry) {
    const auto source = answering();
    const LocalMap::Link a = built(*source, kA, false);
    // The repeated first point is dropped; distances run along the kept ones.
    ASSERT_EQ(a.shape_size(), 3);
    ASSERT_EQ(a.shape_distances_size(), 3);
    const double first = Wgs84(unitsAt(-200, 0)).distance(Wgs84(unitsAt(-100, 0)));
    const double second = Wgs84(unitsAt(-100, 0)).distance(Wgs84(unitsAt(-20, 30)));
    EXPECT_EQ(a.shape_distances(0), 0.0f);
    EXPECT_NEAR(a.shape_distances(1), first, 1e-3);
    EXPECT_NEAR(a.shape_distances(2), first + second, 1e-3);
    EXPECT_NEAR(a.length(), first + second, 1e-3);
    EXPECT_NEAR(a.shape(2).longitude(), near(-20, 30).m_Longitude, 1e-7);
    EXPECT_NEAR(a.start_position().longitude(), near(-200, 0).m_Longitude, 1e-7);
    EXPECT_NEAR(a.end_position().latitude(), near(-20, 30).m_Latitude, 1e-7);
    EXPECT_NEAR(a.bounding_box().south_west().longitude(), near(-200, 0).m_Longitude, 1e-7);
    EXPECT_NEAR(a.bounding_box().north_east().latitude(), near(-20, 30).m_Latitude, 1e-7);
    EXPECT_EQ(a.shape(0).altitude(), 0.0f);
    // Slope points along the ADAS shape (the repeated point included).
    ASSERT_EQ(a.slope_points_size(), 3);
    EXPECT_FLOAT_EQ(a.slope_points(0).offset_percent(), 0.0f);
    // The offset is the share of the length up to the second distinct point, which shows that the
    // repeated first point adds no distance.
    EXPECT_NEAR(a.slope_points(1).offset_percent(), 100.0 * first / (first + second), 0.05);
    EXPECT_FLOAT_EQ(a.slope_points(2).offset_percent(), 100.0f);
    EXPECT_NEAR(a.slope_points(1).position().longitude(), near(-100, 0).m_Longitude, 1e-7);

    // Against the digitisation everything runs from the far end.
    const LocalMap::Link back = built(*source, kA, true);
    ASSERT_EQ(back.shape_size(), 3);
    EXPECT_NEAR(back.shape(0).longitude(), near(-20, 30).m_Longitude, 1e-7);
    EXPECT_NEAR(back.start_position().longitude(), near(-20, 30).m_Longitude, 1e-7);
    // The first segment is now the 80 m by 30 m one at the former end, so the distances are
    // measured anew rather than copied.
    EXPECT_NEAR(back.shape_distances(1), second, 1e-3);
    ASSERT_EQ(back.slope_points_size(), 3);
    EXPECT_NEAR(back.slope_points(1).offset_percent(), 100.0 * second / (first + second), 0.05);
    EXPECT_NEAR(back.slope_points(0).position().longitude(), near(-20, 30).m_Longitude, 1e-7);
}

TEST_F(NdsSource, NamesInTheChosenLanguage) {
    const auto source = answering();
    source->setLanguage(boost::make_shared<Settings>("deu", "DEU"));
    LocalMap::Link a = built(*source, kA, false);
    EXPECT_EQ(a.name(), "Hauptstraße");
    EXPECT_EQ(a.city(), "Berlin");
    EXPECT_EQ(a.country(), "Deutschland");
    EXPECT_EQ(a.postal_code(), "10115");
    EXPECT_EQ(a.intersection(), "Main/Second");  // its only text

    source->setLanguage(boost::make_shared<Settings>("eng", "GBR"));
    // The same source is used again, so a link built after the change must not show names kept
    // from the German run.
    a = built(*source, kA, false);
    EXPECT_EQ(a.name(), "Main Street");
    EXPECT_EQ(a.city(), "Berlin (en)");
    EXPECT_EQ(a.country(), "Germany");
    // This record has only a German text, which is still delivered when English is chosen.
    EXPECT_EQ(a.postal_code(), "10115");

    // Null settings keep the selector.
    source->setLanguage(nullptr);
    EXPECT_EQ(built(*source, kA, false).name(), "Main Street");
    // A link without names has none, in any language.
    EXPECT_EQ(built(*source, kB, false).name(), "");
}

// An id that cannot be built is logged and left out, and the rest of the request is still
// answered. 0x99 appears in the log as 153.
TEST_F(NdsSource, LinksThatCannotBeBuilt) {
    const auto source = answering();
    source->requestLinks({ze::test::linkId(0), ze::test::linkId(1), ze::test::linkId(kA), ze::test::linkId(0x99)});
    const auto answer = m_Answers.take();
    ASSERT_EQ(answer.links.size(), 1u);
    EXPECT_EQ(answer.links[0]->getLinkId().id(), kA);
    EXPECT_EQ(texts(ze::base::log::kLevelError),
              (std::vector<std::string>{"getLink(0) failed", "getLink(1) failed", "getLink(153) failed"}));
}

TEST_F(NdsSource, IdsInTheArea) {
    const auto source = answering();
    source->requestLinkIdsInArea(kCentre, 500);
    // Each link in its stored direction, then the other: B is stored
    // against its digitisation.
    std::vector<std::string> links;
    for (const LocalMap::LinkId& id : m_Answers.take().linkIds) {
        links.push_back(idOf(id.id(), id.direction()));
    }
    // D is listed although it cannot be built, because the search reports ids without checking
    // shapes. B comes last because its reference lies in the east tile.
    EXPECT_EQ(links, (std::vector<std::string>{idOf(kA, false), idOf(kA, true), idOf(kC, false), idOf(kC, true),
                                               idOf(kD, false), idOf(kD, true), idOf(kB, true), idOf(kB, false)}));

    source->requestAreaIdsInArea(kCentre, 500);
    std::vector<std::string> areas;
    for (const LocalMap::AreaId& id : m_Answers.take().areaIds) {
        areas.push_back(std::to_string(id.tile()) + "/" + std::to_string(id.uri()) + "/" + std::to_string(id.id()));
    }
    const auto area = [](uint32_t tile, uint32_t id) { return std::to_string(tile) + "/1/" + std::to_string(id); };
    // Ids start again at 0 in each tile, so an area is only identified together with its tile and
    // region. The level-13 tiles come before the level-14 one.
    EXPECT_EQ(areas, (std::vector<std::string>{area(kWestTile, 0), area(kWestTile, 2), area(kEastTile, 0),
                                               area(kFineTile, 0)}));

    // Nothing at 0, 0 or for a radius of 0: no answer at all.
    source->requestPoiIdsInArea(ze::test::at(0, 0), 500);
    source->requestPoiIdsInArea(kCentre, 0);
    EXPECT_TRUE(m_Answers.answers().empty());
    source->requestPoiIdsInArea(kCentre, 500);
    const auto pois = m_Answers.take().poiIds;
    ASSERT_EQ(pois.size(), 2u);
    EXPECT_EQ(pois[0].id(), 1);
    // Id 1 of region 2 and the distant id 4 are absent, and so is id 3, which is no car park.
    EXPECT_EQ(pois[1].id(), 2);
    EXPECT_EQ(pois[1].update_region(), 1u);
}

TEST_F(NdsSource, AreasAndPoisById) {
    const auto source = answering();
    // Only the first id exists. The others name a tile without data, a region number that does not
    // fit into 8 bits and a feature index beyond the tile's list, and each is left out of the
    // answer.
    source->requestAreas({ze::test::areaId(kWestTile, kRegion, 0), ze::test::areaId(kWestTile + 2, kRegion, 0),
                          ze::test::areaId(kWestTile, 300, 0), ze::test::areaId(kWestTile, kRegion, 9)});
    const auto areas = m_Answers.take().areas;
    ASSERT_EQ(areas.size(), 1u);
    const auto& area = dynamic_cast<const LocalMapArea&>(*areas[0]);
    EXPECT_EQ(area.getType(), 62u);
    EXPECT_EQ(area.getPoints().size(), 4u);
    ASSERT_EQ(area.getParts().size(), 1u);
    EXPECT_EQ(area.getParts()[0].m_Count, 4);
    EXPECT_EQ(area.getParts()[0].m_Indices, (std::set<uint16_t>{1, 3}));
    EXPECT_NEAR(area.getMessage().bounding_box().south_west().longitude(), near(-20, -20).m_Longitude, 1e-6);

    // Unlike areas, every requested point of interest gets an entry, so the caller has to check
    // whether it has a position.
    source->requestPois({ze::test::poiId(3, 1), ze::test::poiId(77, 1), ze::test::poiId(1, 999)});
    const auto pois = m_Answers.take().pois;
    ASSERT_EQ(pois.size(), 3u);
    EXPECT_EQ(pois[0]->getType(), LocalMap::POI_TYPE_OTHER);
    EXPECT_NEAR(pois[0]->getPosition().longitude(), near(0, 5).m_Longitude, 1e-6);
    // Unknown to the database, or of no region it has: the id alone.
    EXPECT_EQ(pois[1]->getPoiId().id(), 77);
    EXPECT_FALSE(pois[1]->getPoi().has_position());
    EXPECT_FALSE(pois[2]->getPoi().has_position());
}

TEST_F(NdsSource, OffMapWithoutABmdTile) {
    const auto source = answering();
    source->requestTestOffMap(kCentre);
    EXPECT_FALSE(m_Answers.take().offMap);
    // The nearest tile boundary lies more than 300 m away from a point in
    // the middle of a tile that has no tile of its own.
    const GeoRect west = TileId::getBoundingBox(kWestTile);
    // 2^17 is half a tile width, so this is the middle of the western neighbour. The two y values
    // are halved before they are added, so the sum cannot overflow.
    const Wgs84 elsewhere(GeoPos(west.m_X1 - (1 << 17), (west.m_Y1 / 2) + (west.m_Y2 / 2)));
    source->requestTestOffMap(elsewhere);
    EXPECT_TRUE(m_Answers.take().offMap);
    EXPECT_FALSE(source->isOffMapRect(TileId::getBoundingBox(kEastTile)));
    source->requestDbFingerprint();
    EXPECT_EQ(m_Answers.take().fingerprint, "nds-map-1");
}

// The databases are opened in a fixed order and the first failure ends the opening, but a source
// is returned all the same. In the "overall" case the POI database would fail too, yet it is never
// tried.
TEST_F(NdsSource, CreationStopsAtTheFirstMissingDatabase) {
    using Db = FakeNdsFactory::Database;
    struct Case {
        const char* what;
        std::vector<Db> failing;
        bool usePois;
        std::vector<Db> opened;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"routing", {Db::Routing}, true, {Db::Routing}, {"cannot create routing DB"}},
        {"name", {Db::Name}, true, {Db::Routing, Db::Name}, {"cannot create name DB"}},
        {"bmd", {Db::Bmd}, true, {Db::Routing, Db::Name, Db::Bmd}, {"cannot create bmd DB"}},
        {"overall", {Db::Overall, Db::Poi}, true, {Db::Routing, Db::Name, Db::Bmd, Db::Overall},
         {"cannot create overall DB"}},
        {"poi", {Db::Poi}, true, {Db::Routing, Db::Name, Db::Bmd, Db::Overall, Db::Poi}, {"cannot create POI DB"}},
        {"without POIs", {Db::Poi}, false, {Db::Routing, Db::Name, Db::Bmd, Db::Overall}, {}},
    };
    for (const Case& c : cases) {
        // The recorder keeps the errors of all earlier cases, so only those added since this point
        // are compared.
        const size_t before = texts(ze::base::log::kLevelError).size();
        ze::test::FakeNdsFactory factory(m_Map);
        for (const Db db : c.failing) {
            factory.fail(db);
        }
        const auto source = NdsLocalMapDataRequest::create(&factory, c.usePois);
        EXPECT_EQ(factory.opened(), c.opened) << c.what;
        const std::vector<std::string> errors = texts(ze::base::log::kLevelError);
        EXPECT_EQ(std::vector<std::string>(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end()),
                  c.errors)
            << c.what;
    }
    // Only the "poi" case gets as far as the POI database, and the line is logged even though
    // opening it then fails.
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "Using POIs in LocalMap"), 1);
    // A null factory is reported like a missing routing database, which makes this the second such
    // error.
    const auto none = NdsLocalMapDataRequest::create(nullptr, true);
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "cannot create routing DB"), 2);
}

TEST_F(NdsSource, RequestsWithoutTheirDatabases) {
    // Routing is opened first, so its failure leaves the source without any of the databases.
    m_Factory.fail(FakeNdsFactory::Routing);
    const auto noRouting = answering();
    noRouting->setLanguage(boost::make_shared<Settings>("deu", "DEU"));
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelError, "FATAL: m_OverallDb is NULL!"), 1);
    noRouting->requestLinkIdsInArea(kCentre, 500);
    // With a sink set, link requests are answered with an empty list, so a caller waiting for an
    // answer still gets one. Area ids and the fingerprint below are not answered at all.
    EXPECT_TRUE(m_Answers.take().linkIds.empty());
    noRouting->requestLinks({ze::test::linkId(kA)});
    EXPECT_TRUE(m_Answers.take().links.empty());
    // Without the overall database neither area ids nor the fingerprint are
    // answered; without the basic map display everything is off the map.
    noRouting->requestAreaIdsInArea(kCentre, 500);
    noRouting->requestDbFingerprint();
    EXPECT_TRUE(m_Answers.answers().empty());
    noRouting->requestTestOffMap(kCentre);
    EXPECT_TRUE(m_Answers.take().offMap);
    noRouting->requestPoiIdsInArea(kCentre, 500);
    EXPECT_TRUE(m_Answers.take().poiIds.empty());
    EXPECT_EQ(m_Recorder->count(kLog, ze::base::log::kLevelDebug, "POIs: added 0 of 0 new poiIds"), 1);
    noRouting->requestPois({ze::test::poiId(1, 1)});
    EXPECT_TRUE(m_Answers.take().pois.empty());
}

TEST_F(NdsSource, NothingWithoutASink) {
    const auto source = makeSource();
    // Creating the source may query the map as well; only the calls made by the requests below
    // should count.
    m_Map.clearCalls();
    source->requestLinkIdsInArea(kCentre, 500);
    source->requestLinks({ze::test::linkId(kA)});
    source->requestAreaIdsInArea(kCentre, 500);
    source->requestAreas({ze::test::areaId(kWestTile, kRegion, 0)});
    source->requestPoiIdsInArea(kCentre, 500);
    source->requestPois({ze::test::poiId(1, 1)});
    source->requestTestOffMap(kCentre);
    source->requestDbFingerprint();
    // The sum covers the database calls behind each of the eight requests, so a single early query
    // would make it differ from 0.
    EXPECT_EQ(m_Map.calls("getLinksInRect") + m_Map.calls("getLink") + m_Map.calls("getUpdateRegions") +
                  m_Map.calls("getAreaFeatureCount") + m_Map.calls("searchPois") + m_Map.calls("getPoiLinks") +
                  m_Map.calls("getTilesInRect") + m_Map.calls("getFingerprint"),
              0);
}

TEST(NdsSourceDeath, ASecondSinkEndsTheProcess) {
    // The threadsafe style runs the test again in a new process instead of continuing in a forked
    // copy, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ze::test::FakeNdsMap map;
    FakeNdsFactory factory(map);
    const auto source = NdsLocalMapDataRequest::create(&factory, false);
    ze::test::RecordingMapResponse sink;
    source->setResponse(&sink);
    // The report goes to the log, not to standard error.
    EXPECT_DEATH(source->setResponse(&sink), "");
}

}  // namespace
