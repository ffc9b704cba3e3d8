#pragma once

// NdsRecords: the records the NDS database access interface (NdsDatabases.h)
// answers with: link, lane, attribute, name, house-number and road-number
// records of the routing and name databases, the slope attributes of a
// link, area features of the basic-map-display database, language tables,
// update regions and their coverage of the overall database, and the
// categories and points of interest of the POI database.
//
// Coordinates are NDS map units (2^32 per 360 degrees, GeoPos and GeoRect of
// the navigation base). A link reference is a 64-bit number: bit 0 is the
// direction (set: against the digitisation), bits 16 to 47 the tile and bits
// 48 to 55 the update region. Everything here comes from map data and is
// outside input: users bound counts and take bit fields at the widths named
// here.
//
// Plain values; any thread.
//
// Example:
//   const uint8_t region = ze::funit::nds::updateRegionOf(reference);
//   const uint64_t reverse = ze::funit::nds::reverseOf(reference);

#include <cstdint>
#include <string>
#include <vector>

#include "geo/GeoPos.h"
#include "geo/GeoRect.h"

namespace ze::funit::nds {

constexpr uint64_t kDirectionBit = 1;

// The same road element travelled the other way.
constexpr uint64_t reverseOf(uint64_t reference) {
    return reference ^ kDirectionBit;
}
constexpr uint64_t undirectedOf(uint64_t reference) {
    return reference & ~kDirectionBit;
}
constexpr bool isAgainstDigitisation(uint64_t reference) {
    return (reference & kDirectionBit) != 0;
}
constexpr uint8_t updateRegionOf(uint64_t reference) {
    return static_cast<uint8_t>(reference >> 48);
}
constexpr uint32_t tileOf(uint64_t reference) {
    return static_cast<uint32_t>(reference >> 16);
}

// ------------------------------------------------------------- routing

// Where a node of a link is kept: its tile and its number there.
struct NodeLocation {
    uint32_t m_Tile = 0;
    uint16_t m_Index = 0;
};

// A link as the routing database gives it for a directed reference: start,
// end and headings in that direction of travel.
struct LinkRecord {
    uint64_t m_Reference = 0;  // as asked
    ze::nav::geo::GeoPos m_Start;
    ze::nav::geo::GeoPos m_End;
    // Bits 0-1 travel direction, 3 tunnel, 5-6 a further value, 7 marks a
    // link of type 9 where the class byte gives none.
    uint8_t m_DirectionByte = 0;
    // Bits 0-2 road class, 3-6 link type.
    uint8_t m_ClassByte = 0;
    uint8_t m_ValueByte = 0;
    // Bit 7 a flag.
    uint8_t m_FlagByte = 0;
    // Bits 0-2 a value, 4 and 5 flags, 6 not public.
    uint8_t m_FeatureByte = 0;
    // In 64ths of the full circle, from north clockwise.
    uint8_t m_StartHeading = 0;
    uint8_t m_EndHeading = 0;
    uint16_t m_Width = 0;  // centimetres
    uint16_t m_AdminArea = 0;
    // Where the shape is kept (handed back to the shape query).
    uint32_t m_GeometryTile = 0;
    uint16_t m_GeometryIndex = 0;
    // The level of the link's nodes, where they are kept, and the signed
    // per-node values at its start and end.
    uint8_t m_Level = 13;
    NodeLocation m_StartNode;
    NodeLocation m_EndNode;
    int8_t m_StartValue = 0;
    int8_t m_EndValue = 0;
};

// Lane counts of a link: 4, 4 and 3 bits wide.
struct LaneRecord {
    uint8_t m_Counts[3] = {0, 0, 0};
};

// Attributes of a link; a speed limit of 0 gives none.
struct LinkAttributeRecord {
    uint8_t m_SpeedLimit = 0;  // in the unit of the link's administrative area
    bool m_Parking = false;
    std::vector<uint32_t> m_TollGates;
};

// One piece of a link made of several.
struct LinkPart {
    uint64_t m_Reference = 0;
    uint32_t m_Tile = 0;
    uint16_t m_Index = 0;
    uint16_t m_Flags = 0;
};

// A point that map data attaches to a link: shape point index and offset in
// map units along the major axis of the segment that starts there.
struct AttributePoint {
    uint16_t m_ShapeIndex = 0;
    int32_t m_Offset = 0;

    bool operator==(const AttributePoint& other) const {
        return m_ShapeIndex == other.m_ShapeIndex && m_Offset == other.m_Offset;
    }
};

// A value at a point of a link's merged point list (its attribute points
// interleaved with its shape points).
struct AttributeValue {
    uint16_t m_Index = 0;
    int8_t m_Value = 0;
    uint8_t m_Spare = 0;
};

// The driver-assistance attributes of a link or of a part of a link. The
// slope values are slope codes; the first value list and A to D are carried
// but not used.
struct LinkAttributes {
    std::vector<AttributePoint> m_Points;
    std::vector<AttributeValue> m_Values;
    std::vector<AttributeValue> m_Slopes;
    uint8_t m_ValueA = 0;
    uint8_t m_ValueB = 0;
    uint16_t m_ValueC = 0;
    uint16_t m_ValueD = 0;
};

// A node as the junction queries take it: the directed link that arrives
// there and the node's number in its tile.
struct NodeRecord {
    uint64_t m_Link = 0;
    uint16_t m_Index = 0;
};

// One entry of a junction's transition table: the pair index p stands for
// the move from the node's link p / k (reversed) to its link p mod k, k the
// number of links at the node.
struct TransitionEntry {
    uint16_t m_Pair = 0;
    uint16_t m_Value1 = 0;
    uint16_t m_Value2 = 0;
};

// House numbers along a link: one number, a range from first to last, or
// (any other kind) a list of numbers and texts.
struct HouseNumberRange {
    static constexpr uint8_t kSingle = 0;
    static constexpr uint8_t kRange = 1;

    uint8_t m_Kind = kSingle;
    uint32_t m_First = 0;
    uint32_t m_Last = 0;
    std::vector<uint32_t> m_Numbers;
    std::vector<std::string> m_Texts;
};

// A road number of a link: the name record of its texts, its priority
// (smaller first), display flags (bit 0: not shown) and the prefix that
// stands where a text gives none.
struct RoadNumberRecord {
    uint32_t m_NameRecord = 0;
    uint32_t m_Priority = 0;
    uint8_t m_DisplayFlags = 0;
    std::string m_Prefix;
};

// ---------------------------------------------------------------- names

// One language variant of a text. The usage says what it is (road-number
// texts have usage 3); the preference bit numbers a bit of the chooser's
// preference mask (its low byte counts).
struct TextVariant {
    uint8_t m_Usage = 0;
    uint32_t m_PreferenceBit = 0;
    uint16_t m_LanguageCode = 0;
    std::string m_Text;
};

// An entry that carries a language: its code and usage.
struct LanguageCodeUsage {
    uint16_t m_LanguageCode = 0;
    uint8_t m_Usage = 0;
};

// A name of a given type (11 street, 9 city, 0 country, 17 postal code, 31
// intersection, 18 not a road number) with its variants and the records it
// relates to (the city of a street, the country of a city).
struct NameRecord {
    uint32_t m_Id = 0;
    uint32_t m_Type = 0;
    std::vector<TextVariant> m_Texts;
    std::vector<uint32_t> m_Related;
};

// ---------------------------------------------------- basic map display

struct AreaFeature {
    uint32_t m_Type = 0;
    ze::nav::geo::GeoRect m_Box;
};

// A part of an area's polygon: a ring (type 0 or 2) or a strip of point pairs
// (type 1) over count points from offset.
struct PolygonPart {
    uint32_t m_Type = 0;
    uint16_t m_Offset = 0;
    uint16_t m_Count = 0;
    std::vector<uint16_t> m_Indices;
};

// -------------------------------------------------------------- overall

// An entry of a language table: its code in the map data and what it
// stands for (three-letter language and country, four-letter script).
struct LanguageEntry {
    uint16_t m_Code = 0;
    std::string m_Language;
    std::string m_Country;
    std::string m_Script;
    uint8_t m_Flag = 0;
};

// Flags bit 0: a table the default-script search considers.
struct LanguageTable {
    uint32_t m_Flags = 0;
    std::vector<LanguageEntry> m_Entries;
};

// An update region of the map; its id is its position in the list.
struct UpdateRegionRecord {
    uint32_t m_LanguageTable = 0;
    uint32_t m_Flags = 0;  // bit 4: its language table is the default one
    uint32_t m_BuildingBlocks = 0;  // bit b: holds data of building block b
    std::vector<uint32_t> m_FurtherEntries;
    uint32_t m_DatabaseId = 0;
};

// Which tiles of a grid hold data: rows times columns bits, row by row from
// the south, each row from the west, each byte from its most significant
// bit, the grid's south-west tile given by its packed id (0: none).
struct CoverageRecord {
    uint8_t m_Level = 0;
    uint32_t m_SouthWestTile = 0;
    uint16_t m_Rows = 0;
    uint16_t m_Columns = 0;
    std::vector<uint8_t> m_Bitmap;
};

// ------------------------------------------------------------------ POI

struct PoiCategory {
    uint32_t m_Id = 0;
    uint32_t m_Type = 0;
};

struct PoiRecord {
    int32_t m_Id = 0;
    ze::nav::geo::GeoPos m_Position;
};

}  // namespace ze::funit::nds
