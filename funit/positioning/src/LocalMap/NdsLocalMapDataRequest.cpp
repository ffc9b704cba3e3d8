/*
 * Answers local map requests for links, areas and points of interest from the NDS databases.
 * Requests by area deliver ids, and the caller passes these back to get the full objects. The work
 * is done within the call: data is read under the mutex shared by all instances, the mutex is
 * released, and the response object is called before the request returns. setResponse has to come
 * first, since without a response object a request does nothing. Names also need setLanguage.
 */
#include "LocalMap/NdsLocalMapDataRequest.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapLink.h"
#include "LocalMap/LocalMapPoi.h"
#include "common/BaseConverter.h"
#include "log/LogAssertions.h"
#include "nds/Adas.h"
#include "os/Mutex.h"

namespace ze::funit::positioning {
namespace {

namespace nds = ze::funit::nds;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

// Requests return this one number and pass it to the response, so it cannot tell two requests of
// the same kind apart.
constexpr int kSession = 0;
constexpr uint8_t kLinkLevel = 13;
constexpr uint32_t kAreaBuildingBlock = 1;
// Below this many metres from the last kept shape point a point is dropped.
constexpr double kMinShapeStep = 0.0001;

// Types of name records, compared with NameRecord::m_Type. addNames uses the first five to sort
// texts into the fields of the link, addRoadNumbers uses kNotARoadNumber to leave records out.
constexpr uint32_t kStreetName = 11;
constexpr uint32_t kCityName = 9;
constexpr uint32_t kCountryName = 0;
constexpr uint32_t kPostalCode = 17;
constexpr uint32_t kIntersectionName = 31;
constexpr uint32_t kNotARoadNumber = 18;
constexpr uint8_t kRoadNumberUsage = 3;

// Every database access of every instance, from load time to exit.
ze::base::os::Mutex s_Mutex;

// The cast makes the argument match %llu on platforms where uint64_t is another type, such as
// unsigned long.
unsigned long long printable(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// Splits a directed reference into the link's id and a direction flag. buildLink puts the two
// together again, so both places have to agree on what the flag means.
LocalMap::LinkId toLinkId(uint64_t reference) {
    LocalMap::LinkId id;
    id.set_id(nds::undirectedOf(reference));
    id.set_direction(nds::isAgainstDigitisation(reference));
    return id;
}

void setPosition(const GeoPos& point, Base::Position& position) {
    BaseConverter::toPosition(BaseConverter::fromNdsCoordinates(point), position, false);
}

// Applied only when ids are collected. buildArea does not repeat the test, so it builds an area of
// another type if it is given such an id.
bool isAreaType(uint32_t type) {
    return type == 62 || type == 63 || type == 174;
}

// Used both to choose the categories to search and to set the type of a built point of interest.
// Sharing the test keeps an id found by the search from being built as POI_TYPE_OTHER while its
// category stays the same.
bool isCarParkCategory(uint32_t type) {
    return type == 13 || type == 14;
}

// Slope codes 125 to 127 stand for steep slopes; the others are fifths of a
// percent.
float slopeOf(int16_t code) {
    // The negation is done in int, so even the smallest int16_t has a magnitude. Code 10 gives 2.0
    // percent, code -126 gives -35.0.
    const int magnitude = code < 0 ? -code : code;
    const float sign = code < 0 ? -1.0f : 1.0f;
    switch (magnitude) {
        case 125:
            return sign * 27.5f;
        case 126:
            return sign * 35.0f;
        case 127:
            return sign * 45.0f;
        default:
            return static_cast<float>(code * 0.2);
    }
}

std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

// Lists the ranges in their given order, and within a mixed range the numbers before the texts. A
// single 5, a range 7 to 11 and a mixed range of 14 and "16a" become "5, 7-11, 14, 16a".
std::string houseNumbersOf(const std::vector<nds::HouseNumberRange>& ranges) {
    std::vector<std::string> items;
    for (const nds::HouseNumberRange& range : ranges) {
        if (range.m_Kind == nds::HouseNumberRange::kSingle) {
            items.push_back(std::to_string(range.m_First));
        } else if (range.m_Kind == nds::HouseNumberRange::kRange) {
            items.push_back(std::to_string(range.m_First) + "-" + std::to_string(range.m_Last));
        } else {
            for (const uint32_t number : range.m_Numbers) {
                items.push_back(std::to_string(number));
            }
            items.insert(items.end(), range.m_Texts.begin(), range.m_Texts.end());
        }
    }
    return join(items, ", ");
}

// "prefix\tnumber\tsuffix"; a text without a tab is the number alone, and
// a missing prefix is the road-number record's.
std::string roadNumberOf(const std::string& text, const std::string& recordPrefix) {
    std::string prefix;
    std::string number = text;
    std::string suffix;
    // With one tab, everything after it is the number; the suffix needs a second tab. "\t8\tE"
    // with the record prefix "A" has an empty prefix of its own and becomes "A8E".
    const size_t first = text.find('\t');
    if (first != std::string::npos) {
        prefix = text.substr(0, first);
        const size_t second = text.find('\t', first + 1);
        number = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) {
            suffix = text.substr(second + 1);
        }
    }
    return (prefix.empty() ? recordPrefix : prefix) + number + suffix;
}

}  // namespace

boost::shared_ptr<NdsLocalMapDataRequest> NdsLocalMapDataRequest::create(nds::INdsDatabaseFactory* factory,
                                                                         bool usePois) {
    return boost::make_shared<NdsLocalMapDataRequest>(factory, usePois);
}

// Opens the databases in a fixed order and stops at the first that fails, which leaves the later
// handles null. A set m_OverallDb therefore means that the routing, name and bmd databases are
// open too. The object exists even after a failure, so the methods test the handles they depend
// on.
NdsLocalMapDataRequest::NdsLocalMapDataRequest(nds::INdsDatabaseFactory* factory, bool usePois)
    : m_Log("ze::funit::positioning::NdsLocalMapDataRequest", ze::base::log::kDefaultMask), m_Factory(factory) {
    ze::base::os::MutexLocker lock(s_Mutex);
    if (m_Factory != nullptr) {
        m_RoutingDb = m_Factory->openRoutingDatabase();
    }
    if (!m_RoutingDb) {
        m_Log.error("cannot create routing DB");
        return;
    }
    m_Ndb = m_Factory->openNameDatabase();
    if (!m_Ndb) {
        m_Log.error("cannot create name DB");
        return;
    }
    m_BmdDb = m_Factory->openBmdDatabase();
    if (!m_BmdDb) {
        m_Log.error("cannot create bmd DB");
        return;
    }
    m_BmdDb->getUpdateRegionIds(m_UpdateRegionIds);
    m_OverallDb = m_Factory->openOverallDatabase();
    if (!m_OverallDb) {
        m_Log.error("cannot create overall DB");
        return;
    }
    if (!usePois) {
        return;
    }
    m_Log.debug("Using POIs in LocalMap");
    m_PoiDb = m_Factory->openPoiDatabase();
    if (!m_PoiDb) {
        m_Log.error("cannot create POI DB");
        return;
    }
    m_PoiRegions.reset(new (std::nothrow) NdsLib::UpdateRegionList(*m_PoiDb, *m_OverallDb));
    if (!m_PoiRegions) {
        m_Log.error("cannot create UpdateRegionList for POIs");
    }
}

NdsLocalMapDataRequest::~NdsLocalMapDataRequest() {
    // The region list was built on the POI and overall databases, so it goes before them. The
    // databases follow in the reverse order of opening.
    m_PoiRegions.reset();
    m_PoiDb.reset();
    m_OverallDb.reset();
    m_BmdDb.reset();
    m_Ndb.reset();
    m_RoutingDb.reset();
}

// Null settings leave the current selector in place. Until a selector exists, addNames fills in no
// names, though road numbers and house numbers are still set.
void NdsLocalMapDataRequest::setLanguage(const boost::shared_ptr<nds::ILanguageSettings>& settings) {
    if (!m_OverallDb) {
        m_Log.error("FATAL: m_OverallDb is NULL!");
        return;
    }
    if (!settings) {
        return;
    }
    ze::base::os::MutexLocker lock(s_Mutex);
    // The selector becomes visible to addNames only after it has been initialised.
    const auto selector = boost::make_shared<nds::LanguageSelector>();
    selector->initialize(*m_OverallDb, settings->getLanguageCode(), settings->getCountryCode(),
                         settings->getScriptCode(), nullptr, nullptr);
    m_LanguageSelector = selector;
}

// Meant to be called once, with a pointer that is not null: the assertions check that no response
// was set before and that one is set afterwards.
void NdsLocalMapDataRequest::setResponse(ILocalMapDataResponse* response) {
    ZE_ASSERT_FATAL_AS(m_Response == nullptr, "m_Response == 0");
    m_Response = response;
    ZE_ASSERT_FATAL_AS(m_Response != nullptr, "m_Response != 0");
}

int NdsLocalMapDataRequest::requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    if (m_Response == nullptr) {
        return kSession;
    }
    std::vector<LocalMap::LinkId> ids;
    {
        // The lock ends with this block, before the response is called, so a response that issues
        // the next request does not find the mutex held by this call.
        ze::base::os::MutexLocker lock(s_Mutex);
        if (m_RoutingDb) {
            std::vector<uint64_t> references;
            m_RoutingDb->getLinksInRect(kLinkLevel, centre.boundingRect(radius), references);
            ids.reserve(2 * references.size());
            // Each link found is reported once per direction, so 10 references give 20 ids.
            // Without a routing database the list stays empty and is still sent.
            for (const uint64_t reference : references) {
                ids.push_back(toLinkId(reference));
                ids.push_back(toLinkId(nds::reverseOf(reference)));
            }
        }
    }
    m_Response->responseLinkIdsInArea(kSession, ids);
    return kSession;
}

int NdsLocalMapDataRequest::requestLinks(const std::vector<LocalMap::LinkId>& ids) {
    if (m_Response == nullptr) {
        return kSession;
    }
    std::vector<boost::shared_ptr<ILink>> links;
    links.reserve(ids.size());
    // Ids that cannot be built are left out, so the answer may be shorter than the request and its
    // positions do not correspond to those in ids. The mutex is taken anew for each link, which
    // lets other threads in between two links.
    for (const LocalMap::LinkId& id : ids) {
        boost::shared_ptr<ILink> link = buildLink(id);
        if (link) {
            links.push_back(std::move(link));
        }
    }
    m_Response->responseLinks(kSession, links);
    return kSession;
}

// Turns the routing record and its attributes into one link message, or returns null if the record
// cannot be read or the shape is unusable. The order matters: road class and link type decide the
// lane defaults, the lane count goes into the width, and the names have to be read before the
// country code is set.
boost::shared_ptr<ILink> NdsLocalMapDataRequest::buildLink(const LocalMap::LinkId& id) {
    ze::base::os::MutexLocker lock(s_Mutex);
    const uint64_t reference = nds::undirectedOf(id.id()) | (id.direction() ? nds::kDirectionBit : 0);
    nds::LinkRecord record;
    if (reference == 0 || !m_RoutingDb || !m_RoutingDb->getLink(reference, record)) {
        m_Log.error("getLink(%llu) failed", printable(id.id()));
        return {};
    }
    LocalMap::Link link;
    *link.mutable_link_id() = id;
    addShape(reference, record, link);

    setPosition(record.m_Start, *link.mutable_start_position());
    setPosition(record.m_End, *link.mutable_end_position());
    const uint8_t direction = record.m_DirectionByte;
    const uint8_t linkClass = record.m_ClassByte;
    // Bits 0 to 2 of the class byte are the road class and bits 3 to 6 the link type: 0x2B gives
    // road class 3 and link type 5.
    const uint32_t classType = (linkClass >> 3) & 0x0fu;
    link.set_travel_direction(direction & 0x03u);
    link.set_tunnel(((direction >> 3) & 1u) != 0);
    link.set_value_39((direction >> 5) & 0x03u);
    link.set_road_class(linkClass & 0x07u);
    // Type 0 becomes 9 when the top bit of the direction byte is set. classType itself stays 0,
    // and the restriction flags further down are chosen by classType.
    link.set_link_type(classType == 0 && (direction & 0x80u) != 0 ? 9u : classType);
    link.set_value_7(static_cast<float>(record.m_ValueByte));
    link.set_flag_11((record.m_FlagByte & 0x80u) != 0);
    link.set_value_23(record.m_FeatureByte & 0x07u);
    link.set_flag_12((record.m_FeatureByte & 0x10u) != 0);
    link.set_flag_13((record.m_FeatureByte & 0x20u) != 0);
    link.set_non_public((record.m_FeatureByte & 0x40u) != 0);
    // Headings are stored in 64ths of a full circle, so one step is 5.625 degrees and 16 becomes
    // 90 degrees.
    link.set_start_heading(static_cast<float>(record.m_StartHeading * 360.0 / 64.0));
    link.set_end_heading(static_cast<float>(record.m_EndHeading * 360.0 / 64.0));

    std::vector<uint32_t> etc;
    if (m_RoutingDb->getEtcEntries(reference, etc) && !etc.empty()) {
        link.set_etc_link(1);
    }
    nds::LinkAttributeRecord attributes;
    const bool hasAttributes = m_RoutingDb->getAttributes(reference, attributes);
    // Toll gates and speed limit are read from this record whether or not the call succeeded, so a
    // failed call has to leave default values behind.
    if (!hasAttributes) {
        attributes = nds::LinkAttributeRecord();
    }
    link.set_parking(hasAttributes && attributes.m_Parking);
    std::vector<nds::LinkAttributeRecord> further;
    m_RoutingDb->getFurtherAttributes(reference, further);
    // The first record that has toll gates supplies the count; nothing is added up. With none in
    // the link's own attributes and 0, 2 and 3 in the further ones, the count is 2.
    size_t tollGates = attributes.m_TollGates.size();
    for (size_t i = 0; tollGates == 0 && i < further.size(); ++i) {
        tollGates = further[i].m_TollGates.size();
    }
    link.set_toll_gate_count(static_cast<uint32_t>(std::min<size_t>(tollGates, UINT32_MAX)));

    const bool wide = link.link_type() == 9 || link.road_class() <= 4;
    nds::LaneRecord lanes;
    if (m_RoutingDb->getLanes(reference, lanes)) {
        // The masks limit the three counts to 15, 15 and 7, so the sum is at most 37. The defaults
        // in the other branch apply only when there is no lane record, not when its counts are 0.
        link.set_lane_count(((lanes.m_Counts[0] & 0x0fu) + (lanes.m_Counts[1] & 0x0fu) + (lanes.m_Counts[2] & 0x07u)) &
                            0xffu);
    } else {
        link.set_lane_count(wide ? 2 : 1);
    }
    const float laneWidth = wide ? 4.0f : link.road_class() == 5 ? 3.0f : 2.5f;
    // The recorded width counts only if it exceeds what the lanes need. A link of road class 3
    // without a lane record has 2 lanes of 4.0, so its width is at least 8.0.
    link.set_road_width(std::max(static_cast<float>(record.m_Width / 100), laneWidth * link.lane_count()));

    // addShape leaves no points when the shape cannot be read, and a single one when all points
    // lie within kMinShapeStep of the first. Neither forms a line to project on.
    if (link.shape_size() < 2) {
        m_Log.error("ignore Link %llu wrong node count", printable(id.id()));
        return {};
    }

    // A link's successors count only when the way back is among them.
    std::vector<uint64_t> connected;
    m_RoutingDb->getConnectedLinks(reference, connected);
    if (std::find(connected.begin(), connected.end(), nds::reverseOf(reference)) != connected.end()) {
        for (const uint64_t next : connected) {
            *link.add_next_link_ids() = toLinkId(next);
        }
    }
    // The links that follow the reversed link are the predecessors. They keep the direction in
    // which they are returned here, and the test for the way back does not apply to them.
    m_RoutingDb->getConnectedLinks(nds::reverseOf(reference), connected);
    for (const uint64_t previous : connected) {
        *link.add_prev_link_ids() = toLinkId(previous);
    }

    // As with the toll gates, the link's own value comes first, then the first further record with
    // a limit other than 0.
    uint32_t speed = attributes.m_SpeedLimit;
    for (size_t i = 0; speed == 0 && i < further.size(); ++i) {
        speed = further[i].m_SpeedLimit;
    }
    std::vector<uint8_t> units;
    // Where the units of the region and admin area include 0, the limit is multiplied by 1.6093,
    // the kilometres in a mile, and rounded: 30 becomes 48. A limit of 0 stays 0.
    if (m_OverallDb && m_OverallDb->getSpeedUnits(nds::updateRegionOf(reference), record.m_AdminArea, units) &&
        std::find(units.begin(), units.end(), 0) != units.end()) {
        speed = static_cast<uint32_t>(0.5 + speed * 1.6093) & 0xffu;
    }
    link.set_speed_limit(static_cast<float>(speed));
    link.set_speed(static_cast<float>(speed));

    addNames(reference, link);
    link.set_house_no(houseNumbersOf([&] {
        std::vector<nds::HouseNumberRange> ranges;
        m_RoutingDb->getHouseNumbers(reference, ranges);
        return ranges;
    }()));
    addRoadNumbers(reference, link);
    // The text is filled in by updateLanguage while addNames runs, so this has to come after it.
    if (!m_LanguageText.empty()) {
        link.set_iso_country_code(m_LanguageText);
    }
    addSlopePoints(reference, link);
    if (classType == 9) {
        link.set_restriction_flags(1);
    } else if (classType == 8) {
        link.set_restriction_flags(2);
    }

    // addShape adds one distance for each shape point; this check keeps a link in which the two
    // lists have come apart from being handed out.
    if (link.shape_distances_size() != link.shape_size()) {
        m_Log.error("!checkConsistency(), dirRtLinkId=%llu", printable(reference));
        return {};
    }
    return boost::shared_ptr<ILink>(LocalMapLink::create(link));
}

// Fills in shape, running distances, length and bounding box. Like the other helpers called by
// buildLink it takes no lock itself and relies on the caller holding s_Mutex.
void NdsLocalMapDataRequest::addShape(uint64_t reference, const nds::LinkRecord& record, LocalMap::Link& link) {
    std::vector<GeoPos> points;
    if (!m_RoutingDb->getShapePoints(reference, record.m_GeometryTile, record.m_GeometryIndex, points)) {
        points.clear();
    }
    GeoRect box;
    ze::nav::geo::Wgs84 last;
    double length = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const ze::nav::geo::Wgs84 position = BaseConverter::fromNdsCoordinates(points[i]);
        if (i == 0) {
            box = GeoRect(points[i].m_X, points[i].m_Y, points[i].m_X, points[i].m_Y);
        } else {
            // The box grows before the step is tested, so it also covers points that are then
            // dropped.
            box.extend(points[i]);
            // Measured from the last kept point, not from the last one read, so a run of tiny
            // steps adds up until a point is kept. Points after 30 m, another 0.00005 m and 20 m
            // from the second point give the distances 0, 30 and 50.
            const double step = last.distance(position);
            if (step < kMinShapeStep) {
                continue;
            }
            length += step;
        }
        last = position;
        BaseConverter::toPosition(position, *link.add_shape(), false);
        link.add_shape_distances(static_cast<float>(length));
    }
    link.set_length(static_cast<float>(length));
    if (!points.empty()) {
        setPosition(GeoPos(box.m_X1, box.m_Y1), *link.mutable_bounding_box()->mutable_south_west());
        setPosition(GeoPos(box.m_X2, box.m_Y2), *link.mutable_bounding_box()->mutable_north_east());
    }
}

// Remembers the last language code and its text across links, so the database is asked only when
// the code changes. If the lookup fails, both keep their old values.
void NdsLocalMapDataRequest::updateLanguage(uint8_t region, uint16_t code) {
    std::string text;
    if (code != m_LanguageCode && m_OverallDb && m_OverallDb->getLanguageCodeText(region, code, text)) {
        m_LanguageCode = code;
        m_LanguageText = text;
    }
}

// Chooses the best text among all street names of the link, finds the street record it belongs to
// and collects city, country and the other names from the records related to that street.
void NdsLocalMapDataRequest::addNames(uint64_t reference, LocalMap::Link& link) {
    if (!m_Ndb) {
        return;
    }
    const uint8_t region = nds::updateRegionOf(reference);
    std::vector<uint32_t> references;
    m_RoutingDb->getNameReferences(reference, references);
    std::vector<nds::NameRecord> streets;
    for (const uint32_t name : references) {
        nds::NameRecord record;
        if (m_Ndb->getNameRecord(name, record) && record.m_Type == kStreetName) {
            streets.push_back(std::move(record));
        }
    }
    std::vector<nds::TextVariant> variants;
    // This runs before the selector is tested, so the language text is kept up to date without a
    // selector as well. The last variant whose code can be looked up decides it.
    for (const nds::NameRecord& street : streets) {
        for (const nds::TextVariant& variant : street.m_Texts) {
            updateLanguage(region, variant.m_LanguageCode);
        }
        variants.insert(variants.end(), street.m_Texts.begin(), street.m_Texts.end());
    }
    if (!m_LanguageSelector) {
        return;
    }
    const int chosen = m_LanguageSelector->chooseText(region, variants, 1, 0);
    if (chosen < 0) {
        return;
    }
    const nds::TextVariant& best = variants[static_cast<size_t>(chosen)];
    // The street is recognised by usage and language code, not by its text, so the first street
    // with a variant of that kind becomes the start of the search.
    const auto start = std::find_if(streets.begin(), streets.end(), [&best](const nds::NameRecord& street) {
        return std::any_of(street.m_Texts.begin(), street.m_Texts.end(), [&best](const nds::TextVariant& v) {
            return v.m_Usage == best.m_Usage && v.m_LanguageCode == best.m_LanguageCode;
        });
    });
    if (start == streets.end()) {
        return;
    }
    // Breadth first through the related records (street, city, country);
    // the nearest record of a type names it. Map data may relate records in
    // a cycle, hence the visited set and the cap.
    std::map<uint32_t, std::string> names;
    std::set<uint32_t> visited{start->m_Id};
    std::deque<nds::NameRecord> queue{*start};
    while (!queue.empty()) {
        const nds::NameRecord record = std::move(queue.front());
        queue.pop_front();
        // The first record of a type settles its name even if no text could be chosen: the empty
        // string is stored and records further away do not replace it.
        if (names.count(record.m_Type) == 0) {
            const int text = m_LanguageSelector->chooseText(region, record.m_Texts, 1, 0);
            names[record.m_Type] = text >= 0 ? record.m_Texts[static_cast<size_t>(text)].m_Text : std::string();
        }
        for (const uint32_t related : record.m_Related) {
            // The cap counts ids seen, including those whose record could not be read. Once it is
            // reached nothing more is queued, but the records already waiting are still used.
            if (visited.size() >= kMaxNameRecords) {
                break;
            }
            nds::NameRecord next;
            if (visited.insert(related).second && m_Ndb->getNameRecord(related, next)) {
                queue.push_back(std::move(next));
            }
        }
    }
    // The map yields an empty string for a type that was not met, so these fields are set in
    // either case.
    link.set_name(names[kStreetName]);
    link.set_city(names[kCityName]);
    link.set_country(names[kCountryName]);
    link.set_postal_code(names[kPostalCode]);
    link.set_intersection(names[kIntersectionName]);
}

// Keeps the road numbers with the lowest m_Priority value. With priorities 3, 1 and 1, only the
// texts of the two records with 1 remain.
void NdsLocalMapDataRequest::addRoadNumbers(uint64_t reference, LocalMap::Link& link) {
    if (!m_Ndb) {
        return;
    }
    std::vector<nds::RoadNumberRecord> numbers;
    m_RoutingDb->getRoadNumbers(reference, numbers);
    std::vector<std::string> kept;
    bool any = false;
    uint32_t priority = 0;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        nds::NameRecord record;
        if (!m_Ndb->getNameRecord(it->m_NameRecord, record) || record.m_Type == kNotARoadNumber ||
            (it->m_DisplayFlags & 1u) != 0) {
            continue;
        }
        for (const nds::TextVariant& text : record.m_Texts) {
            if (text.m_Usage != kRoadNumberUsage) {
                continue;
            }
            // The flag marks the first text, since the initial priority of 0 would otherwise count
            // as a value already found and shut out larger ones.
            if (!any || it->m_Priority < priority) {
                kept.clear();
                priority = it->m_Priority;
                any = true;
            } else if (it->m_Priority > priority) {
                continue;
            }
            kept.push_back(roadNumberOf(text.m_Text, it->m_Prefix));
        }
    }
    // Shorter numbers come first and equal lengths are in text order, so the result does not
    // depend on the order of the records: "B10", "A81" and "A8" become "A8/A81/B10".
    std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    link.set_road_number(join(kept, "/"));
}

void NdsLocalMapDataRequest::addSlopePoints(uint64_t reference, LocalMap::Link& link) {
    std::vector<GeoPos> shape;
    nds::LinkAttributes attributes;
    std::vector<NdsLib::ProfilePoint> profile;
    // A profile that stops at a bad slope value holds positions not yet in
    // percent: none of it is taken.
    if (NdsLib::Adas::readLinkAttributes(*m_RoutingDb, reference, shape, attributes) == 0 ||
        !NdsLib::Adas::getSlopePoints(reference, attributes, shape, profile, false)) {
        return;
    }
    // The order of the profile is kept. LocalMapLink::getSlope walks the points in this order and
    // needs their percentages to ascend.
    for (const NdsLib::ProfilePoint& point : profile) {
        LocalMap::SlopePoint& slope = *link.add_slope_points();
        slope.set_offset_percent(point.m_Position);
        setPosition(GeoPos(point.m_X, point.m_Y), *slope.mutable_position());
        slope.set_slope(slopeOf(point.m_Slope));
    }
}

int NdsLocalMapDataRequest::requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    // Without an overall database no response is sent at all, not even an empty one.
    // collectAreaIds relies on this test, as it uses m_OverallDb unchecked.
    if (m_Response == nullptr || !m_OverallDb) {
        return kSession;
    }
    std::vector<LocalMap::AreaId> ids;
    collectAreaIds(centre.boundingRect(radius), ids);
    m_Response->responseAreaIdsInArea(kSession, ids);
    return kSession;
}

void NdsLocalMapDataRequest::collectAreaIds(const GeoRect& rect, std::vector<LocalMap::AreaId>& ids) {
    ze::base::os::MutexLocker lock(s_Mutex);
    NdsLib::UpdateRegionList regions(static_cast<int>(kAreaBuildingBlock), *m_OverallDb, false);
    std::vector<uint8_t> covering;
    for (const uint8_t level : {uint8_t{13}, uint8_t{14}}) {
        regions.getRegionsInBox(rect, covering);
        for (const uint8_t region : covering) {
            std::vector<uint32_t> tiles;
            // Without the database the tile list stays empty, so the loop below, which uses
            // m_BmdDb directly, does not run.
            if (m_BmdDb) {
                m_BmdDb->getTilesInRect(region, level, rect, tiles);
            }
            for (const uint32_t tile : tiles) {
                uint32_t count = 0;
                if (!m_BmdDb->getAreaFeatureCount(region, tile, count)) {
                    continue;
                }
                // The count comes from map data; the cap bounds the loop when that number is
                // implausibly large.
                if (count > kMaxAreaFeatures) {
                    m_Log.error("tile %u of update region %u: %u area features, reading %u", tile,
                                static_cast<unsigned>(region), count, kMaxAreaFeatures);
                    count = kMaxAreaFeatures;
                }
                for (uint32_t index = 0; index < count; ++index) {
                    nds::AreaFeature feature;
                    if (!m_BmdDb->getAreaFeature(region, tile, index, feature)) {
                        // The count said more than the tile holds.
                        break;
                    }
                    // Only the bounding box is compared, so an area can be listed although its
                    // polygon does not touch the rectangle.
                    if ((feature.m_Box.intersects(rect) || rect.intersects(feature.m_Box)) && isAreaType(feature.m_Type)) {
                        LocalMap::AreaId id;
                        id.set_tile(tile);
                        id.set_uri(region);
                        // The index has a meaning only within its tile and region; buildArea uses
                        // all three to read the feature again.
                        id.set_id(index);
                        ids.push_back(id);
                    }
                }
            }
        }
    }
}

int NdsLocalMapDataRequest::requestAreas(const std::vector<LocalMap::AreaId>& ids) {
    if (m_Response == nullptr) {
        return kSession;
    }
    std::vector<boost::shared_ptr<IArea>> areas;
    for (const LocalMap::AreaId& id : ids) {
        boost::shared_ptr<IArea> area = buildArea(id);
        if (area) {
            areas.push_back(std::move(area));
        }
    }
    m_Response->responseAreas(kSession, areas);
    return kSession;
}

boost::shared_ptr<IArea> NdsLocalMapDataRequest::buildArea(const LocalMap::AreaId& id) {
    ze::base::os::MutexLocker lock(s_Mutex);
    uint32_t count = 0;
    // A larger region number would be cut to 8 bits by the cast below and name another region: 257
    // would become 1.
    if (!m_BmdDb || id.uri() > UINT8_MAX) {
        return {};
    }
    const uint8_t region = static_cast<uint8_t>(id.uri());
    nds::AreaFeature feature;
    std::vector<GeoPos> points;
    std::vector<nds::PolygonPart> parts;
    // If one of these reads fails the area is dropped, so no area is handed out without its
    // geometry.
    if (!m_BmdDb->getAreaFeatureCount(region, id.tile(), count) ||
        !m_BmdDb->getAreaFeature(region, id.tile(), id.id(), feature) ||
        !m_BmdDb->getAreaGeometry(region, id.tile(), id.id(), points, parts)) {
        return {};
    }
    AreaGeometryHeader header;
    header.m_Type = feature.m_Type;
    header.m_SouthWest = GeoPos(feature.m_Box.m_X1, feature.m_Box.m_Y1);
    header.m_NorthEast = GeoPos(feature.m_Box.m_X2, feature.m_Box.m_Y2);
    std::vector<AreaPart> areaParts;
    areaParts.reserve(parts.size());
    for (const nds::PolygonPart& part : parts) {
        AreaPart areaPart;
        // The message's part type is a signed 32-bit enumeration.
        areaPart.m_Type = std::min<uint32_t>(part.m_Type, INT32_MAX);
        areaPart.m_Offset = part.m_Offset;
        areaPart.m_Count = part.m_Count;
        areaPart.m_Indices.insert(part.m_Indices.begin(), part.m_Indices.end());
        areaParts.push_back(std::move(areaPart));
    }
    return boost::make_shared<LocalMapArea>(id, header, points, areaParts);
}

int NdsLocalMapDataRequest::requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    // A centre at exactly 0, 0 or a radius of 0 counts as not set, and the request ends without a
    // response. A centre on the equator with another longitude is accepted.
    if (m_Response == nullptr || (centre.m_Latitude == 0.0 && centre.m_Longitude == 0.0) || radius == 0.0) {
        return kSession;
    }
    std::vector<LocalMap::PoiId> ids;
    collectPoiIds(centre.boundingRect(radius), ids);
    m_Response->responsePoiIdsInArea(kSession, ids);
    return kSession;
}

void NdsLocalMapDataRequest::collectPoiIds(const GeoRect& rect, std::vector<LocalMap::PoiId>& ids) {
    ze::base::os::MutexLocker lock(s_Mutex);
    size_t found = 0;
    if (m_PoiRegions && m_PoiDb) {
        std::vector<uint8_t> regions;
        m_PoiRegions->getRegionsInBox(rect, regions);
        for (const uint8_t region : regions) {
            std::vector<nds::PoiCategory> categories;
            m_PoiDb->getCategories(region, categories);
            std::vector<uint32_t> carParks;
            for (const nds::PoiCategory& category : categories) {
                if (isCarParkCategory(category.m_Type)) {
                    carParks.push_back(category.m_Id);
                }
            }
            // A region without car park categories has nothing to search for and is skipped.
            if (carParks.empty()) {
                continue;
            }
            std::vector<nds::PoiRecord> pois;
            m_PoiDb->searchPois(region, carParks, rect, pois);
            found += pois.size();
            for (const nds::PoiRecord& poi : pois) {
                // Two regions can return the same point of interest. It is compared by id alone
                // and keeps the region that came first: id 7 found in regions 2 and 3 is listed
                // once, with region 2.
                const bool listed = std::any_of(ids.begin(), ids.end(),
                                                [&poi](const LocalMap::PoiId& id) { return id.id() == poi.m_Id; });
                if (!listed && rect.contains(poi.m_Position, true, false)) {
                    LocalMap::PoiId id;
                    id.set_id(poi.m_Id);
                    id.set_update_region(region);
                    ids.push_back(id);
                }
            }
        }
    }
    m_Log.debug("POIs: added %d of %d new poiIds", static_cast<int>(ids.size()),
                static_cast<int>(std::min<size_t>(found, INT_MAX)));
}

int NdsLocalMapDataRequest::requestPois(const std::vector<LocalMap::PoiId>& ids) {
    if (m_Response == nullptr) {
        return kSession;
    }
    std::vector<boost::shared_ptr<IPoi>> pois;
    for (const LocalMap::PoiId& id : ids) {
        boost::shared_ptr<IPoi> poi = buildPoi(id);
        if (poi) {
            pois.push_back(std::move(poi));
        }
    }
    m_Response->responsePois(kSession, pois);
    return kSession;
}

// Returns null only when there is no POI database. If the details cannot be read, the object is
// still built with its id and the links found, but without type and position.
boost::shared_ptr<IPoi> NdsLocalMapDataRequest::buildPoi(const LocalMap::PoiId& id) {
    ze::base::os::MutexLocker lock(s_Mutex);
    if (!m_PoiDb) {
        return {};
    }
    LocalMap::Poi poi;
    *poi.mutable_poi_id() = id;
    // Region ids are 8 bits: a larger one names no region of the database.
    if (id.update_region() <= UINT8_MAX) {
        const uint8_t region = static_cast<uint8_t>(id.update_region());
        std::vector<uint64_t> links;
        m_PoiDb->getPoiLinks(region, id.id(), links);
        for (const uint64_t link : links) {
            poi.add_link_ids(link);
        }
        nds::PoiCategory category;
        GeoPos position;
        if (m_PoiDb->getPoiDetails(region, id.id(), category, position)) {
            poi.set_type(isCarParkCategory(category.m_Type) ? LocalMap::POI_TYPE_CAR_PARK : LocalMap::POI_TYPE_OTHER);
            setPosition(position, *poi.mutable_position());
        }
    }
    return boost::shared_ptr<IPoi>(LocalMapPoi::create(poi));
}

int NdsLocalMapDataRequest::requestTestOffMap(const ze::nav::geo::LLA& centre) {
    if (m_Response == nullptr) {
        return kSession;
    }
    // The answer is worked out in full, and the mutex released, before the response is called.
    m_Response->responseTestOffMap(kSession, isOffMapRect(centre.boundingRect(kOffMapRadius)));
    return kSession;
}

// The place is off the map if no update region has a tile at kLinkLevel in the rectangle; the
// first region with a tile ends the search. Without the bmd database every place counts as off the
// map.
bool NdsLocalMapDataRequest::isOffMapRect(const GeoRect& rect) {
    ze::base::os::MutexLocker lock(s_Mutex);
    if (!m_BmdDb) {
        return true;
    }
    std::vector<uint32_t> tiles;
    for (const uint8_t region : m_UpdateRegionIds) {
        m_BmdDb->getTilesInRect(region, kLinkLevel, rect, tiles);
        if (!tiles.empty()) {
            return false;
        }
    }
    return true;
}

int NdsLocalMapDataRequest::requestDbFingerprint() {
    // Without an overall database the caller gets no response, just the session number.
    if (m_Response == nullptr || !m_OverallDb) {
        return kSession;
    }
    std::string fingerprint;
    {
        ze::base::os::MutexLocker lock(s_Mutex);
        fingerprint = m_OverallDb->getFingerprint();
    }
    m_Response->responseDbFingerprint(kSession, fingerprint);
    return kSession;
}

}  // namespace ze::funit::positioning
