#pragma once

// NdsDatabases: our access interface to the databases of an NDS map, as
// the map-data source, the language selector and the NDS utilities use
// them. A factory opens the five databases of one map: routing (links,
// their shapes, attributes, names and junctions), name (multilingual name
// records), basic map display (area features per tile), overall (update
// regions, languages, units, fingerprint) and points of interest. An
// implementation wraps whatever reads the map; the tests use fakes
// (test/NdsFakes.h).
//
// Every query answers through out-parameters; a query that answers bool
// says whether the database had the thing, and leaves its outputs cleared
// (lists) or untouched (records) when not. List queries empty their list
// first. What comes back is map data, outside input (see NdsRecords.h).
//
// Queries for a directed link reference answer for that direction of
// travel: the link record's start and end, and the shape, run along it
// (against the digitisation when bit 0 is set). The driver-assistance
// queries (parts, attributes) are asked with bit 0 clear and answer in
// digitisation order.
//
// Threads: an implementation need not be safe for concurrent calls; its
// users serialise them (the map-data source holds one lock around every
// access). The factory may be called from any one thread at a time.
//
// Example:
//   const boost::shared_ptr<IRoutingDatabase> routing = factory.openRoutingDatabase();
//   LinkRecord record;
//   if (routing && routing->getLink(reference, record)) { ... }

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "nds/NdsRecords.h"

namespace ze::funit::nds {

class IRoutingDatabase {
public:
    virtual ~IRoutingDatabase() = default;

    // References (with their stored direction bit) of the links of a level
    // in the rectangle.
    virtual void getLinksInRect(uint8_t level, const ze::nav::geo::GeoRect& rect,
                                std::vector<uint64_t>& references) = 0;
    [[nodiscard]] virtual bool getLink(uint64_t reference, LinkRecord& record) = 0;
    // The link's shape points, found through the record's geometry tile and
    // index.
    [[nodiscard]] virtual bool getShapePoints(uint64_t reference, uint32_t geometryTile, uint16_t geometryIndex,
                                              std::vector<ze::nav::geo::GeoPos>& points) = 0;
    [[nodiscard]] virtual bool getLanes(uint64_t reference, LaneRecord& lanes) = 0;
    [[nodiscard]] virtual bool getAttributes(uint64_t reference, LinkAttributeRecord& attributes) = 0;
    // The further attribute records listed for the link, in order.
    virtual void getFurtherAttributes(uint64_t reference, std::vector<LinkAttributeRecord>& attributes) = 0;
    // The toll (ETC) entries of the directed link; false when the database
    // has no ETC data for it.
    [[nodiscard]] virtual bool getEtcEntries(uint64_t reference, std::vector<uint32_t>& entries) = 0;
    // The directed references of the links one may take where the directed
    // link ends.
    virtual void getConnectedLinks(uint64_t reference, std::vector<uint64_t>& references) = 0;
    // The name records of the link.
    virtual void getNameReferences(uint64_t reference, std::vector<uint32_t>& names) = 0;
    virtual void getHouseNumbers(uint64_t reference, std::vector<HouseNumberRange>& ranges) = 0;
    virtual void getRoadNumbers(uint64_t reference, std::vector<RoadNumberRecord>& roadNumbers) = 0;

    // Driver assistance. The parts of a link made of several (empty for a
    // simple link), their attributes and shapes; a simple link's attributes.
    virtual void getLinkParts(uint64_t reference, std::vector<LinkPart>& parts) = 0;
    [[nodiscard]] virtual bool getPartAttributes(const LinkPart& part, LinkAttributes& attributes) = 0;
    virtual void getPartShapePoints(const LinkPart& part, std::vector<ze::nav::geo::GeoPos>& points) = 0;
    [[nodiscard]] virtual bool getLinkAttributes(uint64_t reference, LinkAttributes& attributes) = 0;
    // The directed references of the links leaving the node at which the
    // directed link arrives, in the node's order.
    virtual void getLinksAtNode(uint64_t reference, std::vector<uint64_t>& references) = 0;
};

// A junction attribute table: transition entries per node, asked by update
// region, tile and node number.
class ITransitionTable {
public:
    virtual ~ITransitionTable() = default;
    [[nodiscard]] virtual bool getEntries(uint8_t updateRegion, uint32_t tile, uint16_t index,
                                          std::vector<TransitionEntry>& entries) = 0;
};

// A per-node attribute table: one byte per link of a node, in the ascending
// order of the links' references, asked by level, tile and node number.
class INodeValueTable {
public:
    virtual ~INodeValueTable() = default;
    [[nodiscard]] virtual bool getValues(uint8_t level, uint32_t tile, uint16_t index, std::vector<uint8_t>& values) = 0;
};

class INameDatabase {
public:
    virtual ~INameDatabase() = default;
    [[nodiscard]] virtual bool getNameRecord(uint32_t id, NameRecord& record) = 0;
};

class IBmdDatabase {
public:
    virtual ~IBmdDatabase() = default;

    // The update regions the database holds tiles of.
    virtual void getUpdateRegionIds(std::vector<uint8_t>& ids) = 0;
    // Packed ids of the region's tiles of a level in the rectangle.
    virtual void getTilesInRect(uint8_t updateRegion, uint8_t level, const ze::nav::geo::GeoRect& rect,
                                std::vector<uint32_t>& tiles) = 0;
    // False when the region has no such tile.
    [[nodiscard]] virtual bool getAreaFeatureCount(uint8_t updateRegion, uint32_t tile, uint32_t& count) = 0;
    [[nodiscard]] virtual bool getAreaFeature(uint8_t updateRegion, uint32_t tile, uint32_t index,
                                              AreaFeature& feature) = 0;
    [[nodiscard]] virtual bool getAreaGeometry(uint8_t updateRegion, uint32_t tile, uint32_t index,
                                               std::vector<ze::nav::geo::GeoPos>& points,
                                               std::vector<PolygonPart>& parts) = 0;
};

class IOverallDatabase {
public:
    virtual ~IOverallDatabase() = default;

    // Changes whenever the map does.
    virtual std::string getFingerprint() = 0;

    virtual uint32_t getLanguageTableCount() = 0;
    [[nodiscard]] virtual bool getLanguageTable(uint32_t index, LanguageTable& table) = 0;
    // The text (an ISO code) the language table of the region gives for a
    // language code; false when the table does not list the code.
    [[nodiscard]] virtual bool getLanguageCodeText(uint8_t updateRegion, uint16_t languageCode, std::string& text) = 0;

    // The update regions of the map; a region's id is its position.
    virtual void getUpdateRegions(std::vector<UpdateRegionRecord>& regions) = 0;
    // The box of a region's data of a building block.
    [[nodiscard]] virtual bool getUpdateRegionBox(uint8_t updateRegion, uint32_t buildingBlock,
                                                  ze::nav::geo::GeoRect& box) = 0;
    // Which tiles of the region hold data of the building block.
    virtual void getCoverage(uint8_t updateRegion, uint32_t buildingBlock, std::vector<CoverageRecord>& records) = 0;
    // How a region of another database relates to one of this (flags bit
    // 0: it replaces the regions read before it).
    [[nodiscard]] virtual bool getDatabaseRelation(uint32_t databaseId, uint32_t key, uint32_t& flags) = 0;

    // The speed units of an administrative area of a region, one flag per
    // entry (0: miles per hour).
    [[nodiscard]] virtual bool getSpeedUnits(uint8_t updateRegion, uint16_t adminArea,
                                             std::vector<uint8_t>& unitFlags) = 0;
};

class IPoiDatabase {
public:
    virtual ~IPoiDatabase() = default;

    virtual void getUpdateRegionIds(std::vector<uint8_t>& ids) = 0;
    virtual void getCategories(uint8_t updateRegion, std::vector<PoiCategory>& categories) = 0;
    // POIs of the categories in or around the rectangle (the search may
    // answer more than lies inside).
    virtual void searchPois(uint8_t updateRegion, const std::vector<uint32_t>& categories,
                            const ze::nav::geo::GeoRect& rect, std::vector<PoiRecord>& pois) = 0;
    virtual void getPoiLinks(uint8_t updateRegion, int32_t id, std::vector<uint64_t>& references) = 0;
    [[nodiscard]] virtual bool getPoiDetails(uint8_t updateRegion, int32_t id, PoiCategory& category,
                                             ze::nav::geo::GeoPos& position) = 0;
};

// Opens the databases of one map; null when one cannot be opened.
class INdsDatabaseFactory {
public:
    virtual ~INdsDatabaseFactory() = default;

    virtual boost::shared_ptr<IRoutingDatabase> openRoutingDatabase() = 0;
    virtual boost::shared_ptr<INameDatabase> openNameDatabase() = 0;
    virtual boost::shared_ptr<IBmdDatabase> openBmdDatabase() = 0;
    virtual boost::shared_ptr<IOverallDatabase> openOverallDatabase() = 0;
    virtual boost::shared_ptr<IPoiDatabase> openPoiDatabase() = 0;
};

}  // namespace ze::funit::nds
