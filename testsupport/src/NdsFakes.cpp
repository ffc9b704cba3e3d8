/*
 * Serves map data from memory through the ze::funit::nds database interfaces, so that code which
 * reads maps can be tested without a map file. The database classes hold no data: each read passes
 * a name and a lambda to FakeNdsMap::query(), and the lambda picks its answer out of FakeNdsData.
 * A lookup that finds nothing reports false or an empty list. FakeNdsFactory hands out these
 * databases, or null for the kinds set to fail. The two table fakes at the end stand apart and
 * guard their own entries with their own mutex.
 */
#include "test/NdsFakes.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace ze::test {

using ze::funit::nds::AreaFeature;
using ze::funit::nds::CoverageRecord;
using ze::funit::nds::HouseNumberRange;
using ze::funit::nds::LaneRecord;
using ze::funit::nds::LanguageTable;
using ze::funit::nds::LinkAttributeRecord;
using ze::funit::nds::LinkAttributes;
using ze::funit::nds::LinkPart;
using ze::funit::nds::LinkRecord;
using ze::funit::nds::NameRecord;
using ze::funit::nds::PoiCategory;
using ze::funit::nds::PoiRecord;
using ze::funit::nds::PolygonPart;
using ze::funit::nds::RoadNumberRecord;
using ze::funit::nds::UpdateRegionRecord;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

namespace {

// Finds a link by a reference in either direction: the key is the undirected form, so both
// directions share one entry and m_Links has to be keyed that way. The pointer leads into the
// map's data, so it is used only inside the query lambda and not kept.
const FakeNdsLink* findLink(const FakeNdsData& data, uint64_t reference) {
    const auto found = data.m_Links.find(ze::funit::nds::undirectedOf(reference));
    return found != data.m_Links.end() ? &found->second : nullptr;
}

GeoRect boxOf(const std::vector<GeoPos>& points) {
    GeoRect box;
    for (size_t i = 0; i < points.size(); ++i) {
        // The first point sets up the box, so the result does not depend on what a default GeoRect
        // holds. Points (2,5) and (4,1) give x from 2 to 4 and y from 1 to 5. Without points the
        // default box is returned.
        if (i == 0) {
            box = GeoRect(points[i].m_X, points[i].m_Y, points[i].m_X, points[i].m_Y);
        } else {
            box.extend(points[i]);
        }
    }
    return box;
}

// Turns a heading by half a circle, where 64 units make a full one. The mask wraps the sum: 10
// becomes 42, and 50 becomes 82 and then 18. Turning twice gives back a heading below 64.
uint8_t turned(uint8_t heading) {
    return static_cast<uint8_t>((heading + 32u) & 63u);
}

// Links are stored once, in digitisation direction. The methods whose answer depends on direction
// swap ends, reverse points or pick another list when the reference runs against it; lanes,
// attributes, names, house numbers and road numbers come out the same either way.
class FakeRouting : public ze::funit::nds::IRoutingDatabase {
public:
    explicit FakeRouting(FakeNdsMap& map) : m_Map(map) {}

    void getLinksInRect(uint8_t level, const GeoRect& rect, std::vector<uint64_t>& references) override {
        // The assignment replaces what the caller's vector held, so old references do not survive
        // a search without hits.
        references = m_Map.query("getLinksInRect", [&](const FakeNdsData& d) {
            std::vector<uint64_t> out;
            for (const auto& entry : d.m_Links) {
                // Compares the bounding box of the shape, not its line, so the search can return
                // links that miss the rectangle. A link from (0,0) to (10,10) is found for a small
                // rectangle around (9,1).
                if (entry.second.m_Record.m_Level == level && boxOf(entry.second.m_Shape).intersects(rect)) {
                    // This is the reference the FakeNdsLink was built with, direction included,
                    // whereas the constructor puts the undirected form in m_Record.
                    out.push_back(entry.second.m_Reference);
                }
            }
            return out;
        });
    }
    bool getLink(uint64_t reference, LinkRecord& record) override {
        return m_Map.query("getLink", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            if (link == nullptr) {
                return false;
            }
            record = link->m_Record;
            // The stored record serves both directions, so the copy gets the reference that the
            // caller asked with.
            record.m_Reference = reference;
            if (ze::funit::nds::isAgainstDigitisation(reference)) {
                // Against digitisation the link begins where its stored shape ends, so the paired
                // start and end fields change places.
                std::swap(record.m_Start, record.m_End);
                std::swap(record.m_StartNode, record.m_EndNode);
                std::swap(record.m_StartValue, record.m_EndValue);
                // Headings must be turned as well as swapped, since the ends are now passed the
                // other way. Both are read from the stored link, because reading the copy would
                // make the second line use a value that the first has already changed. Stored
                // headings of 10 and 50 become a start of 18 and an end of 42.
                record.m_StartHeading = turned(link->m_Record.m_EndHeading);
                record.m_EndHeading = turned(link->m_Record.m_StartHeading);
            }
            return true;
        });
    }
    bool getShapePoints(uint64_t reference, uint32_t geometryTile, uint16_t geometryIndex,
                        std::vector<GeoPos>& points) override {
        // Cleared before the lookup, so that a failed call leaves no points from an earlier one.
        points.clear();
        return m_Map.query("getShapePoints", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            // The geometry tile and index must agree with the link's record, so a caller has to
            // pass on the values it got from getLink(). A known reference with another tile or
            // index fails like an unknown link.
            if (link == nullptr || link->m_Record.m_GeometryTile != geometryTile ||
                link->m_Record.m_GeometryIndex != geometryIndex) {
                return false;
            }
            points = link->m_Shape;
            if (ze::funit::nds::isAgainstDigitisation(reference)) {
                // Puts the points in travel order, so that the first one fits the swapped m_Start
                // that getLink() returns for the same reference.
                std::reverse(points.begin(), points.end());
            }
            return true;
        });
    }
    bool getLanes(uint64_t reference, LaneRecord& lanes) override {
        return m_Map.query("getLanes", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            // The flag tells a link without lane data from one whose lane record merely holds
            // default values. On false the caller's record is left as it was; getAttributes() and
            // getLinkAttributes() follow the same pattern with their own flags.
            if (link == nullptr || !link->m_HasLanes) {
                return false;
            }
            lanes = link->m_Lanes;
            return true;
        });
    }
    bool getAttributes(uint64_t reference, LinkAttributeRecord& attributes) override {
        return m_Map.query("getAttributes", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            if (link == nullptr || !link->m_HasAttributes) {
                return false;
            }
            attributes = link->m_Attributes;
            return true;
        });
    }
    void getFurtherAttributes(uint64_t reference, std::vector<LinkAttributeRecord>& attributes) override {
        attributes = m_Map.query("getFurtherAttributes", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            // An unknown link looks the same as a link without further attributes. The other list
            // lookups by link below do likewise, so a test that must tell the two apart needs
            // getLink().
            return link != nullptr ? link->m_FurtherAttributes : std::vector<LinkAttributeRecord>();
        });
    }
    bool getEtcEntries(uint64_t reference, std::vector<uint32_t>& entries) override {
        entries.clear();
        return m_Map.query("getEtcEntries", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            if (link == nullptr) {
                return false;
            }
            // Each direction has its own list. A known link with an empty list still returns true,
            // which sets it apart from an unknown link.
            entries = ze::funit::nds::isAgainstDigitisation(reference) ? link->m_EtcAgainst : link->m_EtcAlong;
            return true;
        });
    }
    void getConnectedLinks(uint64_t reference, std::vector<uint64_t>& references) override {
        references = m_Map.query("getConnectedLinks", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            if (link == nullptr) {
                // The type is spelled out because the return statements of a lambda must deduce to
                // the same type, here a vector by value.
                return std::vector<uint64_t>();
            }
            // Gives the links at the end that travel leads to: the stored end along digitisation,
            // the stored start against it.
            return ze::funit::nds::isAgainstDigitisation(reference) ? link->m_AtStart : link->m_AtEnd;
        });
    }
    void getNameReferences(uint64_t reference, std::vector<uint32_t>& names) override {
        names = m_Map.query("getNameReferences", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            return link != nullptr ? link->m_Names : std::vector<uint32_t>();
        });
    }
    void getHouseNumbers(uint64_t reference, std::vector<HouseNumberRange>& ranges) override {
        ranges = m_Map.query("getHouseNumbers", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            return link != nullptr ? link->m_HouseNumbers : std::vector<HouseNumberRange>();
        });
    }
    void getRoadNumbers(uint64_t reference, std::vector<RoadNumberRecord>& roadNumbers) override {
        roadNumbers = m_Map.query("getRoadNumbers", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            return link != nullptr ? link->m_RoadNumbers : std::vector<RoadNumberRecord>();
        });
    }
    void getLinkParts(uint64_t reference, std::vector<LinkPart>& parts) override {
        parts = m_Map.query("getLinkParts", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            return link != nullptr ? link->m_Parts : std::vector<LinkPart>();
        });
    }
    bool getPartAttributes(const LinkPart& part, LinkAttributes& attributes) override {
        return m_Map.query("getPartAttributes", [&](const FakeNdsData& d) {
            // The part's reference is used as it stands, without undirectedOf(), so m_Parts must
            // be keyed by exactly the value that the LinkPart carries.
            const auto found = d.m_Parts.find(part.m_Reference);
            // A part can be stored with a shape but no attributes. It then fails here, while
            // getPartShapePoints() still serves it.
            if (found == d.m_Parts.end() || !found->second.m_HasAttributes) {
                return false;
            }
            attributes = found->second.m_Attributes;
            return true;
        });
    }
    void getPartShapePoints(const LinkPart& part, std::vector<GeoPos>& points) override {
        points = m_Map.query("getPartShapePoints", [&](const FakeNdsData& d) {
            const auto found = d.m_Parts.find(part.m_Reference);
            return found != d.m_Parts.end() ? found->second.m_Shape : std::vector<GeoPos>();
        });
    }
    bool getLinkAttributes(uint64_t reference, LinkAttributes& attributes) override {
        return m_Map.query("getLinkAttributes", [&](const FakeNdsData& d) {
            const FakeNdsLink* link = findLink(d, reference);
            if (link == nullptr || !link->m_HasAdas) {
                return false;
            }
            attributes = link->m_Adas;
            return true;
        });
    }
    void getLinksAtNode(uint64_t reference, std::vector<uint64_t>& references) override {
        references = m_Map.query("getLinksAtNode", [&](const FakeNdsData& d) {
            // Looked up by the exact reference and kept apart from m_AtStart and m_AtEnd. A test
            // that uses both this method and getConnectedLinks() has to fill both sets of data.
            const auto found = d.m_LinksAtNode.find(reference);
            return found != d.m_LinksAtNode.end() ? found->second : std::vector<uint64_t>();
        });
    }

private:
    FakeNdsMap& m_Map;
};

class FakeNames : public ze::funit::nds::INameDatabase {
public:
    explicit FakeNames(FakeNdsMap& map) : m_Map(map) {}

    bool getNameRecord(uint32_t id, NameRecord& record) override {
        return m_Map.query("getNameRecord", [&](const FakeNdsData& d) {
            const auto found = d.m_Names.find(id);
            // An unknown id leaves the caller's record untouched, so the record means something
            // only after true.
            if (found == d.m_Names.end()) {
                return false;
            }
            record = found->second;
            return true;
        });
    }

private:
    FakeNdsMap& m_Map;
};

// Tiles are keyed by update region and tile number together, so the same tile number can stand for
// different content in two regions. Features have no key of their own and are addressed by their
// position in the tile.
class FakeBmd : public ze::funit::nds::IBmdDatabase {
public:
    explicit FakeBmd(FakeNdsMap& map) : m_Map(map) {}

    void getUpdateRegionIds(std::vector<uint8_t>& ids) override {
        ids = m_Map.query("getUpdateRegionIds", [](const FakeNdsData& d) { return d.m_BmdRegions; });
    }
    void getTilesInRect(uint8_t updateRegion, uint8_t level, const GeoRect& rect, std::vector<uint32_t>& tiles) override {
        tiles = m_Map.query("getTilesInRect", [&](const FakeNdsData& d) {
            std::vector<uint32_t> out;
            for (const auto& entry : d.m_BmdTiles) {
                // The key is the pair of region and tile number, so first.first is compared and
                // first.second is returned. Level and box belong to the tile itself, and a tile
                // has to pass all three tests.
                if (entry.first.first == updateRegion && entry.second.m_Level == level &&
                    entry.second.m_Box.intersects(rect)) {
                    out.push_back(entry.first.second);
                }
            }
            return out;
        });
    }
    bool getAreaFeatureCount(uint8_t updateRegion, uint32_t tile, uint32_t& count) override {
        return m_Map.query("getAreaFeatureCount", [&](const FakeNdsData& d) {
            const auto found = d.m_BmdTiles.find({updateRegion, tile});
            if (found == d.m_BmdTiles.end()) {
                return false;
            }
            // Valid indexes for getAreaFeature() and getAreaGeometry() run from 0 to this count
            // less one. A stored tile without features gives true and 0, while an unknown tile
            // gives false and leaves the count alone.
            count = static_cast<uint32_t>(found->second.m_Features.size());
            return true;
        });
    }
    bool getAreaFeature(uint8_t updateRegion, uint32_t tile, uint32_t index, AreaFeature& feature) override {
        return m_Map.query("getAreaFeature", [&](const FakeNdsData& d) {
            const FakeAreaFeature* found = find(d, updateRegion, tile, index);
            if (found == nullptr) {
                return false;
            }
            feature = found->m_Feature;
            return true;
        });
    }
    bool getAreaGeometry(uint8_t updateRegion, uint32_t tile, uint32_t index, std::vector<GeoPos>& points,
                         std::vector<PolygonPart>& parts) override {
        // Both lists are emptied first, so a failed lookup cannot leave points of one feature
        // beside parts of another.
        points.clear();
        parts.clear();
        return m_Map.query("getAreaGeometry", [&](const FakeNdsData& d) {
            const FakeAreaFeature* found = find(d, updateRegion, tile, index);
            if (found == nullptr) {
                return false;
            }
            points = found->m_Points;
            parts = found->m_Parts;
            return true;
        });
    }

private:
    // Returns null for an unknown tile as well as for an index past the end: a tile with 3
    // features accepts 0 to 2. The pointer is good only as long as the map data stays unchanged.
    static const FakeAreaFeature* find(const FakeNdsData& d, uint8_t region, uint32_t tile, uint32_t index) {
        const auto found = d.m_BmdTiles.find({region, tile});
        // The tile test has to come first, because the index test reads through the iterator.
        if (found == d.m_BmdTiles.end() || index >= found->second.m_Features.size()) {
            return nullptr;
        }
        return &found->second.m_Features[index];
    }

    FakeNdsMap& m_Map;
};

class FakeOverall : public ze::funit::nds::IOverallDatabase {
public:
    explicit FakeOverall(FakeNdsMap& map) : m_Map(map) {}

    std::string getFingerprint() override {
        return m_Map.query("getFingerprint", [](const FakeNdsData& d) { return d.m_Fingerprint; });
    }
    uint32_t getLanguageTableCount() override {
        return m_Map.query("getLanguageTableCount", [](const FakeNdsData& d) {
            // The reported count can exceed the tables held. With 2 tables and
            // m_ExtraLanguageTables at 1 it is 3, and getLanguageTable(2) then returns false,
            // which lets a test reach the caller's handling of a table that cannot be read.
            return static_cast<uint32_t>(d.m_LanguageTables.size()) + d.m_ExtraLanguageTables;
        });
    }
    bool getLanguageTable(uint32_t index, LanguageTable& table) override {
        return m_Map.query("getLanguageTable", [&](const FakeNdsData& d) {
            if (index >= d.m_LanguageTables.size()) {
                return false;
            }
            table = d.m_LanguageTables[index];
            return true;
        });
    }
    bool getLanguageCodeText(uint8_t updateRegion, uint16_t languageCode, std::string& text) override {
        return m_Map.query("getLanguageCodeText", [&](const FakeNdsData& d) {
            const auto found = d.m_LanguageTexts.find({updateRegion, languageCode});
            if (found == d.m_LanguageTexts.end()) {
                return false;
            }
            text = found->second;
            return true;
        });
    }
    void getUpdateRegions(std::vector<UpdateRegionRecord>& regions) override {
        regions = m_Map.query("getUpdateRegions", [](const FakeNdsData& d) { return d.m_UpdateRegions; });
    }
    bool getUpdateRegionBox(uint8_t updateRegion, uint32_t buildingBlock, GeoRect& box) override {
        return m_Map.query("getUpdateRegionBox", [&](const FakeNdsData& d) {
            // Region and building block form the key together, as in getCoverage(), so a box
            // stored for one block says nothing about the region's other blocks.
            const auto found = d.m_RegionBoxes.find({updateRegion, buildingBlock});
            if (found == d.m_RegionBoxes.end()) {
                return false;
            }
            box = found->second;
            return true;
        });
    }
    void getCoverage(uint8_t updateRegion, uint32_t buildingBlock, std::vector<CoverageRecord>& records) override {
        records = m_Map.query("getCoverage", [&](const FakeNdsData& d) {
            const auto found = d.m_Coverage.find({updateRegion, buildingBlock});
            return found != d.m_Coverage.end() ? found->second : std::vector<CoverageRecord>();
        });
    }
    bool getDatabaseRelation(uint32_t databaseId, uint32_t key, uint32_t& flags) override {
        return m_Map.query("getDatabaseRelation", [&](const FakeNdsData& d) {
            const auto found = d.m_Relations.find({databaseId, key});
            // Success depends on the entry being there and not on its value: a relation stored
            // with flags of 0 returns true.
            if (found == d.m_Relations.end()) {
                return false;
            }
            flags = found->second;
            return true;
        });
    }
    bool getSpeedUnits(uint8_t updateRegion, uint16_t adminArea, std::vector<uint8_t>& unitFlags) override {
        // Emptied up front, unlike the outputs of the other lookups in this class that return
        // bool, which keep their old value on false.
        unitFlags.clear();
        return m_Map.query("getSpeedUnits", [&](const FakeNdsData& d) {
            const auto found = d.m_SpeedUnits.find({updateRegion, adminArea});
            if (found == d.m_SpeedUnits.end()) {
                return false;
            }
            unitFlags = found->second;
            return true;
        });
    }

private:
    FakeNdsMap& m_Map;
};

class FakePoiDatabase : public ze::funit::nds::IPoiDatabase {
public:
    explicit FakePoiDatabase(FakeNdsMap& map) : m_Map(map) {}

    void getUpdateRegionIds(std::vector<uint8_t>& ids) override {
        // Uses a name that differs from the method's, because FakeBmd already passes
        // "getUpdateRegionIds" for its own method and calls() could not tell the two apart.
        ids = m_Map.query("getPoiUpdateRegionIds", [](const FakeNdsData& d) { return d.m_PoiRegions; });
    }
    void getCategories(uint8_t updateRegion, std::vector<PoiCategory>& categories) override {
        categories = m_Map.query("getCategories", [&](const FakeNdsData& d) {
            const auto found = d.m_PoiCategories.find(updateRegion);
            return found != d.m_PoiCategories.end() ? found->second : std::vector<PoiCategory>();
        });
    }
    // Every POI of the region in the categories: a coarse search.
    void searchPois(uint8_t updateRegion, const std::vector<uint32_t>& categories, const GeoRect&,
                    std::vector<PoiRecord>& pois) override {
        pois = m_Map.query("searchPois", [&](const FakeNdsData& d) {
            std::vector<PoiRecord> out;
            const auto found = d.m_Pois.find(updateRegion);
            if (found == d.m_Pois.end()) {
                return out;
            }
            for (const FakePoi& poi : found->second) {
                // An empty category list finds nothing rather than everything. As the rectangle
                // plays no part, the result can hold POIs outside it, and callers have to filter
                // by position themselves.
                if (std::find(categories.begin(), categories.end(), poi.m_Category) != categories.end()) {
                    out.push_back(poi.m_Record);
                }
            }
            return out;
        });
    }
    void getPoiLinks(uint8_t updateRegion, int32_t id, std::vector<uint64_t>& references) override {
        references = m_Map.query("getPoiLinks", [&](const FakeNdsData& d) {
            const FakePoi* poi = find(d, updateRegion, id);
            return poi != nullptr ? poi->m_Links : std::vector<uint64_t>();
        });
    }
    bool getPoiDetails(uint8_t updateRegion, int32_t id, PoiCategory& category, GeoPos& position) override {
        return m_Map.query("getPoiDetails", [&](const FakeNdsData& d) {
            const FakePoi* poi = find(d, updateRegion, id);
            const auto categories = d.m_PoiCategories.find(updateRegion);
            // Details need two sources: the POI itself and the category list of its region. Either
            // one missing makes the call fail.
            if (poi == nullptr || categories == d.m_PoiCategories.end()) {
                return false;
            }
            for (const PoiCategory& c : categories->second) {
                // The POI stores only a category id, which is resolved here to the full category.
                // Both outputs are written together at the match, so a POI whose category is not
                // listed for the region returns false and changes neither.
                if (c.m_Id == poi->m_Category) {
                    category = c;
                    position = poi->m_Record.m_Position;
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Searches one region only, so an id may occur again in another. If an id appears twice within
    // a region, the first entry is used.
    static const FakePoi* find(const FakeNdsData& d, uint8_t region, int32_t id) {
        const auto found = d.m_Pois.find(region);
        if (found == d.m_Pois.end()) {
            return nullptr;
        }
        for (const FakePoi& poi : found->second) {
            if (poi.m_Record.m_Id == id) {
                return &poi;
            }
        }
        return nullptr;
    }

    FakeNdsMap& m_Map;
};

}  // namespace

// The shape has to be given in digitisation direction even when the reference runs against it,
// since getShapePoints() does the reversing for such references.
FakeNdsLink::FakeNdsLink(uint64_t reference, const std::vector<GeoPos>& shape)
    : m_Reference(reference), m_Shape(shape) {
    m_Record.m_Reference = ze::funit::nds::undirectedOf(reference);
    // front() and back() must not be called on an empty vector, so a link without a shape keeps
    // the default start and end. A shape of one point gives the same position for both.
    if (!shape.empty()) {
        m_Record.m_Start = shape.front();
        m_Record.m_End = shape.back();
    }
}

int FakeNdsMap::calls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Uses find() and not the index operator, which would add an entry for each name asked about
    // and cannot be used in a const method.
    const auto found = m_Calls.find(name);
    return found != m_Calls.end() ? found->second : 0;
}

// Lets a test count from a chosen moment, for instance after its set-up has made calls. The map
// data is not affected.
void FakeNdsMap::clearCalls() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.clear();
}

// Makes a new object at each call, as do the four methods below. They all refer back to this map,
// so they share its data and must not be used once it is destroyed.
boost::shared_ptr<ze::funit::nds::IRoutingDatabase> FakeNdsMap::routing() {
    return boost::make_shared<FakeRouting>(*this);
}
boost::shared_ptr<ze::funit::nds::INameDatabase> FakeNdsMap::names() {
    return boost::make_shared<FakeNames>(*this);
}
boost::shared_ptr<ze::funit::nds::IBmdDatabase> FakeNdsMap::bmd() {
    return boost::make_shared<FakeBmd>(*this);
}
boost::shared_ptr<ze::funit::nds::IOverallDatabase> FakeNdsMap::overall() {
    return boost::make_shared<FakeOverall>(*this);
}
boost::shared_ptr<ze::funit::nds::IPoiDatabase> FakeNdsMap::poi() {
    return boost::make_shared<FakePoiDatabase>(*this);
}

bool FakeNdsFactory::opens(Database database) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Noted before the failure check, so m_Opened lists refused attempts too, in the order they
    // were made.
    m_Opened.push_back(database);
    return m_Failing.count(database) == 0;
}

boost::shared_ptr<ze::funit::nds::IRoutingDatabase> FakeNdsFactory::openRoutingDatabase() {
    // Null tells the caller that the database could not be opened. The mutex is already released
    // when the map is asked, since opens() holds it only for its own body.
    return opens(Routing) ? m_Map.routing() : nullptr;
}
boost::shared_ptr<ze::funit::nds::INameDatabase> FakeNdsFactory::openNameDatabase() {
    return opens(Name) ? m_Map.names() : nullptr;
}
boost::shared_ptr<ze::funit::nds::IBmdDatabase> FakeNdsFactory::openBmdDatabase() {
    return opens(Bmd) ? m_Map.bmd() : nullptr;
}
boost::shared_ptr<ze::funit::nds::IOverallDatabase> FakeNdsFactory::openOverallDatabase() {
    return opens(Overall) ? m_Map.overall() : nullptr;
}
boost::shared_ptr<ze::funit::nds::IPoiDatabase> FakeNdsFactory::openPoiDatabase() {
    return opens(Poi) ? m_Map.poi() : nullptr;
}

void FakeTransitionTable::set(uint8_t region, uint32_t tile, uint16_t index,
                              const std::vector<ze::funit::nds::TransitionEntry>& entries) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces any list stored earlier under the same region, tile and index; entries are not
    // merged.
    m_Entries[{region, tile, index}] = entries;
}

bool FakeTransitionTable::getEntries(uint8_t updateRegion, uint32_t tile, uint16_t index,
                                     std::vector<ze::funit::nds::TransitionEntry>& entries) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Cleared under the lock before the lookup, so false goes with an empty list. A key that was
    // set with an empty list still returns true.
    entries.clear();
    const auto found = m_Entries.find({updateRegion, tile, index});
    if (found == m_Entries.end()) {
        return false;
    }
    entries = found->second;
    return true;
}

// The first part of the key is a level here, where FakeTransitionTable has a region. Setting the
// same key again overwrites its values.
void FakeNodeValueTable::set(uint8_t level, uint32_t tile, uint16_t index, const std::vector<uint8_t>& values) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[{level, tile, index}] = values;
}

bool FakeNodeValueTable::getValues(uint8_t level, uint32_t tile, uint16_t index, std::vector<uint8_t>& values) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    values.clear();
    const auto found = m_Values.find({level, tile, index});
    // A key that was never set gives false and an empty list, so a caller can tell it from a key
    // that was set without values.
    if (found == m_Values.end()) {
        return false;
    }
    values = found->second;
    return true;
}

}  // namespace ze::test
