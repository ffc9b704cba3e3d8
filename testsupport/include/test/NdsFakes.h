#pragma once

// NDS test doubles: an in-memory NDS map (FakeNdsMap) whose five databases
// implement our access interface (nds/NdsDatabases.h), a factory over it
// that can be told to fail any database, and in-memory junction and
// per-node tables. Needs the NDS user library (link funit_nds_user).
//
// The map's data is one FakeNdsData value that tests fill through edit();
// each query of a database reads it under the map's lock and counts itself
// (calls()), so databases of one map may be used from several threads at
// once, also while a test edits the data.
//
// Direction: a link is stored along its digitisation. Asked for the
// reference with bit 0 set, the link record has start and end swapped and
// its headings turned by half a circle, and the shape comes reversed; the
// driver-assistance data is asked with bit 0 clear and kept as stored.
//
// Example:
//   ze::test::FakeNdsMap map;
//   map.edit([](ze::test::FakeNdsData& d) { d.m_Links[0x10] = ze::test::FakeNdsLink(0x10, {a, b}); });
//   ze::test::FakeNdsFactory factory(map);
//   const auto routing = factory.openRoutingDatabase();

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "nds/NdsDatabases.h"
#include "nds/NdsRecords.h"

namespace ze::test {

// A link of the fake routing database.
struct FakeNdsLink {
    FakeNdsLink() = default;
    // A link along the shape; its record starts and ends where the shape
    // does, everything else zero.
    FakeNdsLink(uint64_t reference, const std::vector<ze::nav::geo::GeoPos>& shape);

    uint64_t m_Reference = 0;  // as the rectangle query yields it
    ze::funit::nds::LinkRecord m_Record;  // along the digitisation
    std::vector<ze::nav::geo::GeoPos> m_Shape;
    bool m_HasLanes = false;
    ze::funit::nds::LaneRecord m_Lanes;
    bool m_HasAttributes = false;
    ze::funit::nds::LinkAttributeRecord m_Attributes;
    std::vector<ze::funit::nds::LinkAttributeRecord> m_FurtherAttributes;
    // ETC entries along and against the digitisation (empty: none).
    std::vector<uint32_t> m_EtcAlong;
    std::vector<uint32_t> m_EtcAgainst;
    // Directed references one may take at the end when travelling along,
    // and at the start when travelling against the digitisation.
    std::vector<uint64_t> m_AtEnd;
    std::vector<uint64_t> m_AtStart;
    std::vector<uint32_t> m_Names;
    std::vector<ze::funit::nds::HouseNumberRange> m_HouseNumbers;
    std::vector<ze::funit::nds::RoadNumberRecord> m_RoadNumbers;
    bool m_HasAdas = false;
    ze::funit::nds::LinkAttributes m_Adas;
    std::vector<ze::funit::nds::LinkPart> m_Parts;
};

// A part of a link made of several.
struct FakeNdsLinkPart {
    bool m_HasAttributes = true;
    ze::funit::nds::LinkAttributes m_Attributes;
    std::vector<ze::nav::geo::GeoPos> m_Shape;
};

struct FakeAreaFeature {
    ze::funit::nds::AreaFeature m_Feature;
    std::vector<ze::nav::geo::GeoPos> m_Points;
    std::vector<ze::funit::nds::PolygonPart> m_Parts;
};

struct FakeBmdTile {
    uint8_t m_Level = 13;
    ze::nav::geo::GeoRect m_Box;  // what the rectangle query tests
    std::vector<FakeAreaFeature> m_Features;
};

struct FakePoi {
    ze::funit::nds::PoiRecord m_Record;
    uint32_t m_Category = 0;
    std::vector<uint64_t> m_Links;
};

struct FakeNdsData {
    // Routing, by reference with bit 0 clear; parts by their reference;
    // links leaving a node by the directed reference arriving there.
    std::map<uint64_t, FakeNdsLink> m_Links;
    std::map<uint64_t, FakeNdsLinkPart> m_Parts;
    std::map<uint64_t, std::vector<uint64_t>> m_LinksAtNode;

    // Names by id.
    std::map<uint32_t, ze::funit::nds::NameRecord> m_Names;

    // Basic map display, tiles by update region and packed id.
    std::vector<uint8_t> m_BmdRegions;
    std::map<std::pair<uint8_t, uint32_t>, FakeBmdTile> m_BmdTiles;

    // Overall.
    std::string m_Fingerprint;
    std::vector<ze::funit::nds::LanguageTable> m_LanguageTables;
    uint32_t m_ExtraLanguageTables = 0;  // counted but unreadable
    std::vector<ze::funit::nds::UpdateRegionRecord> m_UpdateRegions;
    std::map<std::pair<uint8_t, uint32_t>, ze::nav::geo::GeoRect> m_RegionBoxes;  // region, building block
    std::map<std::pair<uint8_t, uint32_t>, std::vector<ze::funit::nds::CoverageRecord>> m_Coverage;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> m_Relations;  // database id, key -> flags
    std::map<std::pair<uint8_t, uint16_t>, std::string> m_LanguageTexts;  // region, code
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> m_SpeedUnits;  // region, admin area

    // POI: categories and POIs per update region.
    std::vector<uint8_t> m_PoiRegions;
    std::map<uint8_t, std::vector<ze::funit::nds::PoiCategory>> m_PoiCategories;
    std::map<uint8_t, std::vector<FakePoi>> m_Pois;
};

class FakeNdsMap {
public:
    FakeNdsMap() = default;
    FakeNdsMap(const FakeNdsMap&) = delete;
    FakeNdsMap& operator=(const FakeNdsMap&) = delete;

    // Runs f on the data under the lock.
    template <class F>
    void edit(F f) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        f(m_Data);
    }
    // Runs f on the data under the lock and counts the query.
    template <class F>
    auto query(const char* name, F f) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Calls[name];
        return f(m_Data);
    }

    // How often a query (a method name of the interface) was called.
    int calls(const std::string& name) const;
    void clearCalls();

    // The five databases over this map.
    boost::shared_ptr<ze::funit::nds::IRoutingDatabase> routing();
    boost::shared_ptr<ze::funit::nds::INameDatabase> names();
    boost::shared_ptr<ze::funit::nds::IBmdDatabase> bmd();
    boost::shared_ptr<ze::funit::nds::IOverallDatabase> overall();
    boost::shared_ptr<ze::funit::nds::IPoiDatabase> poi();

private:
    mutable std::mutex m_Mutex;
    FakeNdsData m_Data;
    std::map<std::string, int> m_Calls;
};

// Opens the databases of one fake map; those named in the fail set answer
// null.
class FakeNdsFactory : public ze::funit::nds::INdsDatabaseFactory {
public:
    enum Database { Routing, Name, Bmd, Overall, Poi };

    explicit FakeNdsFactory(FakeNdsMap& map) : m_Map(map) {}

    void fail(Database database) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Failing.insert(database);
    }
    // The databases asked for, in order.
    std::vector<Database> opened() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Opened;
    }

    boost::shared_ptr<ze::funit::nds::IRoutingDatabase> openRoutingDatabase() override;
    boost::shared_ptr<ze::funit::nds::INameDatabase> openNameDatabase() override;
    boost::shared_ptr<ze::funit::nds::IBmdDatabase> openBmdDatabase() override;
    boost::shared_ptr<ze::funit::nds::IOverallDatabase> openOverallDatabase() override;
    boost::shared_ptr<ze::funit::nds::IPoiDatabase> openPoiDatabase() override;

private:
    bool opens(Database database);

    FakeNdsMap& m_Map;
    mutable std::mutex m_Mutex;
    std::set<Database> m_Failing;
    std::vector<Database> m_Opened;
};

// Junction transitions by update region, tile and node number.
class FakeTransitionTable : public ze::funit::nds::ITransitionTable {
public:
    void set(uint8_t region, uint32_t tile, uint16_t index, const std::vector<ze::funit::nds::TransitionEntry>& entries);
    bool getEntries(uint8_t updateRegion, uint32_t tile, uint16_t index,
                    std::vector<ze::funit::nds::TransitionEntry>& entries) override;

private:
    std::mutex m_Mutex;
    std::map<std::tuple<uint8_t, uint32_t, uint16_t>, std::vector<ze::funit::nds::TransitionEntry>> m_Entries;
};

// Per-node bytes by level, tile and node number.
class FakeNodeValueTable : public ze::funit::nds::INodeValueTable {
public:
    void set(uint8_t level, uint32_t tile, uint16_t index, const std::vector<uint8_t>& values);
    bool getValues(uint8_t level, uint32_t tile, uint16_t index, std::vector<uint8_t>& values) override;

private:
    std::mutex m_Mutex;
    std::map<std::tuple<uint8_t, uint32_t, uint16_t>, std::vector<uint8_t>> m_Values;
};

}  // namespace ze::test
