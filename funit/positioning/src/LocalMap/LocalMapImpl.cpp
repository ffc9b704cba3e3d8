/*
 * Keeps the links, areas and points of interest around the vehicle in tables and serves lookups
 * from them. update() decides when the vehicle has moved far enough; refresh() then drops what
 * lies far away and asks the data source, and for links and areas the advice database too, for the
 * ids nearby. The id answers are compared with the tables, only missing elements are requested,
 * and their answers are inserted. m_Mutex guards the tables, the link grid and the usage log, and
 * getState() saves the surroundings for restore() in the next constructor.
 */
#include "LocalMap/LocalMapImpl.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cmath>

#include "LocalMap/AreaGeometry.h"
#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapLink.h"
#include "LocalMap/LocalMapPoi.h"
#include "common/BaseConverter.h"
#include "log/LogAssertions.h"

namespace ze::funit::positioning {
namespace {

using ze::base::os::MutexLocker;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::LLA;

// The state keeps what lies this much farther than the refresh distance.
constexpr uint32_t kPoiStateMargin = 75;

// Accepts the poles and the 180 degree meridian, but refuses exactly 0/0, so a position that was
// never filled in counts as invalid. Latitude 0 with longitude 10 is still valid.
bool isValidPosition(const LLA& position) {
    // NaN fails both comparisons.
    if (!(position.m_Latitude >= -90.0 && position.m_Latitude <= 90.0)) {
        return false;
    }
    if (!(position.m_Longitude >= -180.0 && position.m_Longitude <= 180.0)) {
        return false;
    }
    return !(position.m_Latitude == 0.0 && position.m_Longitude == 0.0);
}

// What a repeated message field adds to the serialised size of its message.
size_t fieldBytes(size_t messageBytes) {
    // One byte for the field tag, enough for field numbers up to 15, then the length as a varint,
    // then the message. A message of 300 bytes needs a two-byte length and so adds 303 bytes.
    return 1 + google::protobuf::io::CodedOutputStream::VarintSize64(messageBytes) + messageBytes;
}

// A LocalMapLink gives its message directly; another kind of link goes through its serialised
// form.
void copyLinkMessage(const ILink& link, LocalMap::Link& message) {
    if (const auto* own = dynamic_cast<const LocalMapLink*>(&link)) {
        message = own->getMessage();
    } else if (!message.ParseFromString(link.serializeAsString())) {
        // A failed parse can leave half-filled fields behind, so they are cleared and the link is
        // known by its id alone.
        message.Clear();
        *message.mutable_link_id() = link.getLinkId();
    }
}

void copyAreaMessage(const IArea& area, LocalMap::Area& message) {
    if (const auto* own = dynamic_cast<const LocalMapArea*>(&area)) {
        message = own->getMessage();
        return;
    }
    // Another kind of area tells only what its interface gives.
    *message.mutable_area_id() = area.getAreaId();
    message.set_value_2(area.getType());
    message.set_script(area.getScript());
}

// Counts of one sweep. m_InUse counts the entries held elsewhere too, whether or not they lie in
// the wanted place.
struct Sweep {
    int m_Removed = 0;
    int m_InUse = 0;
};

// Drops the entries that only the table holds and that no longer lie where
// they are wanted; an element someone else holds stays, wherever it lies.
// dropping sees each entry before it goes.
template <class Table, class Wanted, class Dropping>
Sweep sweepTable(Table& table, Wanted wanted, Dropping dropping) {
    Sweep sweep;
    for (auto it = table.begin(); it != table.end();) {
        // A count of one means that only the table owns the element. The callers sweep with
        // m_Mutex held, so no lookup can hand out a new reference between this test and the erase.
        if (it->second.m_Element.use_count() > 1) {
            ++sweep.m_InUse;
            ++it;
        } else if (wanted(it->second.m_Place)) {
            ++it;
        } else {
            // Has to come before the erase, because the callback still needs the key and the place
            // of the entry.
            dropping(*it);
            // erase returns the next entry, so the loop must not advance the iterator itself here.
            it = table.erase(it);
            ++sweep.m_Removed;
        }
    }
    return sweep;
}

// Appends a copy of the element's message to the usage log; its size.
size_t appendTo(LocalMap::LogData& log, const ILink& link) {
    LocalMap::Link& message = *log.add_links();
    copyLinkMessage(link, message);
    return message.ByteSizeLong();
}

size_t appendTo(LocalMap::LogData& log, const IArea& area) {
    LocalMap::Area& message = *log.add_areas();
    copyAreaMessage(area, message);
    return message.ByteSizeLong();
}

size_t appendTo(LocalMap::LogData& log, const IPoi& poi) {
    LocalMap::Poi& message = *log.add_pois();
    message = poi.getPoi();
    return message.ByteSizeLong();
}

LinkKey keyOfElement(const ILink& link) {
    return keyOf(link.getLinkId());
}

AreaKey keyOfElement(const IArea& area) {
    return keyOf(area.getAreaId());
}

PoiKey keyOfElement(const IPoi& poi) {
    return keyOf(poi.getPoiId());
}

}  // namespace

// Keeps the order of ids, and an id that is listed twice and not held comes out twice.
template <class Table, class Id>
std::vector<Id> LocalMapImpl::missingIds(const Table& table, const std::vector<Id>& ids) {
    std::vector<Id> missing;
    for (const Id& id : ids) {
        if (table.find(keyOf(id)) == table.end()) {
            missing.push_back(id);
        }
    }
    return missing;
}

// Returns how many entries were new. The first element to arrive for a key stays and later ones
// are ignored, so the source and the advice database may both deliver the same element. Of five
// elements, one null and two already held, two are added.
template <class Table, class Element>
int LocalMapImpl::insertElements(Table& table, const std::vector<boost::shared_ptr<Element>>& elements,
                                 bool intoUsageLog) {
    int added = 0;
    for (const boost::shared_ptr<Element>& element : elements) {
        if (!element) {
            continue;
        }
        const auto inserted = table.emplace(keyOfElement(*element), hold(element));
        if (inserted.second) {
            // Called for new entries only; a repeated element must not be noted a second time.
            noteInserted(*inserted.first);
            ++added;
            if (intoUsageLog) {
                logUsage(inserted.first->second);
            }
        }
    }
    return added;
}

// The refresh distance is half the inner radius but at least 100: an inner radius of 500 gives
// 250, while 200 and 150 both give 100.
LocalMapImpl::LocalMapImpl(uint32_t requestRadius, uint32_t innerRadius,
                           const boost::shared_ptr<ILocalMapDataRequest>& source, const LocalMap::LocalMapState& state,
                           IDbChangedHook* hook, const std::string& adviceDatabasePath)
    : m_Log("ze::funit::positioning::LocalMapImpl"),
      m_LocalMapDataCreator(source),
      m_RequestRadius(requestRadius),
      m_InnerRadius(innerRadius),
      m_RefreshDistance(innerRadius >= 200 ? innerRadius / 2 : 100),
      m_DbChangedHook(hook) {
    {
        MutexLocker lock(m_Mutex);
        ZE_ASSERT_FATAL(m_LocalMapDataCreator);
        // Both sources get their receiver before anything is requested, and the saved state is
        // restored before the fingerprint is asked for, so that the answer is compared with the
        // fingerprint of the restored data.
        m_LocalMapDataCreator->setResponse(this);
        m_AdviceDB.setResponse(this);
        restore(state);
    }
    // Outside the lock: a source that answers at once may report a changed
    // database, and the hook must not be called under the local map's lock.
    m_LocalMapDataCreator->requestDbFingerprint();
    MutexLocker lock(m_Mutex);
    m_AdviceDB.load(adviceDatabasePath);
}

LocalMapImpl::~LocalMapImpl() {
    // A source answering on its own thread is stopped before the tables go.
    m_LocalMapDataCreator.reset();
}

// The bounding box is computed once and kept with the link, so that the link is later taken out of
// m_LinkGrid with the same box that the sweep tested.
LocalMapImpl::HeldLink LocalMapImpl::hold(const boost::shared_ptr<ILink>& link) {
    HeldLink held;
    held.m_Element = link;
    held.m_Place = link->getBoundingBox();
    return held;
}

LocalMapImpl::HeldArea LocalMapImpl::hold(const boost::shared_ptr<IArea>& area) {
    return HeldArea{area, area->getBoundingBox()};
}

// A point of interest is kept as a single map point, which is why its sweep tests containment
// where links and areas test intersection.
LocalMapImpl::HeldPoi LocalMapImpl::hold(const boost::shared_ptr<IPoi>& poi) {
    return HeldPoi{poi, toMapPoint(poi->getPosition())};
}

void LocalMapImpl::restore(const LocalMap::LocalMapState& state) {
    // A state saved under another UID is ignored as a whole, including its save counter and
    // fingerprint.
    if (state.persistency_uid() != kPersistencyUid) {
        m_Log.warning("Persistency UID has been changed from %u to %u", state.persistency_uid(), kPersistencyUid);
        return;
    }
    m_Log.debug("Loaded persistency contains: link=%d areas=%d, fp=%s", state.links_size(), state.areas_size(),
                state.db_fingerprint().c_str());
    for (const LocalMap::Link& message : state.links()) {
        boost::shared_ptr<ILink> link(LocalMapLink::create(message));
        const auto inserted = m_Links.emplace(keyOf(link->getLinkId()), hold(link));
        // Area searches for links go through m_LinkGrid and not through the table, so each new
        // link has to be noted. Areas and points of interest are searched by walking their tables
        // and need no such step. Of duplicates in the state, the first one stays.
        if (inserted.second) {
            noteInserted(*inserted.first);
        }
    }
    for (const LocalMap::Area& message : state.areas()) {
        boost::shared_ptr<IArea> area(LocalMapArea::create(message));
        m_Areas.emplace(keyOf(area->getAreaId()), hold(area));
    }
    for (const LocalMap::Poi& message : state.pois()) {
        boost::shared_ptr<IPoi> poi(LocalMapPoi::create(message));
        m_Pois.emplace(keyOf(poi->getPoiId()), hold(poi));
    }
    m_SaveCounter = state.save_counter();
    m_DbFingerprint = state.db_fingerprint();
}

// ------------------------------------------------------------------ update

void LocalMapImpl::update(const LLA& position, unsigned flags) {
    if (!isValidPosition(position)) {
        return;
    }
    MutexLocker lock(m_Mutex);
    checkUsageLog(false);
    m_Position = position;
    GeoPos point;
    const bool located = BaseConverter::toNdsCoordinates(position, point);
    // The order matters: point is only meaningful when the conversion succeeded. A refresh is due
    // when it failed, when the vehicle has left the box around the last request centre, or when it
    // is beyond the distance limit from that centre.
    const bool due = !located || !boxContains(m_InnerBox, point, true, false) ||
                     position.distance(m_RequestCentre) > kRefreshDistanceLimit;
    if (due) {
        // Areas left out of the last refresh are caught up as soon as a caller asks for them,
        // around the old request centre and without a sweep. Links and points of interest have no
        // such mark and wait for the next refresh.
        refresh(position, flags);
    } else if (m_AreasPending && (flags & kUpdateAreas) != 0) {
        requestAreaIds();
        m_AreasPending = false;
    }
}

// Makes position the new request centre, sweeps the tables and then sends the requests that flags
// allows. The caller holds m_Mutex.
void LocalMapImpl::refresh(const LLA& position, unsigned flags) {
    m_RequestCentre = position;
    m_InnerBox = m_RequestCentre.boundingRect(m_InnerRadius);
    // Twice the request radius, so that elements near the edge are not dropped and fetched again
    // when the vehicle turns back. With a request radius of 1000, elements are kept out to 2000.
    const GeoRect cleanupBox = m_RequestCentre.boundingRect(2.0 * m_RequestRadius);
    if (m_Log.isDebugEnabled()) {
        LocalMap::LogRequest request;
        BaseConverter::toPosition(m_RequestCentre, *request.mutable_position(), true);
        request.set_radius(m_RequestRadius);
        m_Log.debugMessage(request);
    }
    // Sweeping goes before requesting, so that an element dropped here counts as missing when the
    // id answers come in.
    cleanupLinkMap(cleanupBox);
    cleanupAreaMap(cleanupBox);
    cleanupPoiMap(cleanupBox);
    if (m_Log.isVerboseEnabled()) {
        logHeldKeys();
    }
    // A copy: a synchronous answer must not see the centre move under it.
    const ze::nav::geo::Wgs84 centre = m_RequestCentre;
    const double radius = m_RequestRadius;
    if ((flags & kUpdateLinks) != 0) {
        // A source that answers at once enters responseLinkIdsInArea on this thread while m_Mutex
        // is held, so the lock must allow the same thread in again.
        m_LocalMapDataCreator->requestLinkIdsInArea(centre, radius);
        m_AdviceDB.requestLinkIdsInArea(centre, radius);
    }
    if ((flags & kUpdateAreas) != 0) {
        requestAreaIds();
        m_AreasPending = false;
    } else {
        m_AreasPending = true;
    }
    if ((flags & kUpdatePois) != 0) {
        m_LocalMapDataCreator->requestPoiIdsInArea(centre, radius);
    }
}

// Shared by a full refresh and the catch-up in update(); both call it under the lock and clear
// m_AreasPending afterwards.
void LocalMapImpl::requestAreaIds() {
    const ze::nav::geo::Wgs84 centre = m_RequestCentre;
    m_LocalMapDataCreator->requestAreaIdsInArea(centre, m_RequestRadius);
    m_AdviceDB.requestAreaIdsInArea(centre, m_RequestRadius);
}

void LocalMapImpl::cleanupLinkMap(const GeoRect& box) {
    const Sweep sweep = sweepTable(
        m_Links, [&](const GeoRect& place) { return place.intersects(box); },
        [this](const LinkTable::value_type& entry) { m_LinkGrid.erase(entry.first, entry.second.m_Place); });
    // A changed drop count makes getLink() check the neighbours of each link again.
    if (sweep.m_Removed > 0) {
        ++m_LinkDrops;
    }
    m_Log.verbose("cleanupLinkMap total:%d removed:%d inuse:%d", static_cast<int>(m_Links.size()), sweep.m_Removed,
                  sweep.m_InUse);
}

void LocalMapImpl::cleanupAreaMap(const GeoRect& box) {
    const Sweep sweep = sweepTable(
        m_Areas, [&](const GeoRect& place) { return place.intersects(box); }, [](const AreaTable::value_type&) {});
    m_Log.verbose("cleanupAreaMap total:%d removed:%d inuse:%d", static_cast<int>(m_Areas.size()), sweep.m_Removed,
                  sweep.m_InUse);
}

void LocalMapImpl::cleanupPoiMap(const GeoRect& box) {
    const Sweep sweep = sweepTable(
        m_Pois, [&](const GeoPos& place) { return boxContains(box, place, true, false); },
        [](const PoiTable::value_type&) {});
    m_Log.verbose("cleanupPoiMap total:%d removed:%d inuse:%d", static_cast<int>(m_Pois.size()), sweep.m_Removed,
                  sweep.m_InUse);
}

void LocalMapImpl::logHeldKeys() {
    LocalMap::LogData keys;
    for (const auto& entry : m_Links) {
        *keys.add_link_ids() = toLinkId(entry.first);
    }
    for (const auto& entry : m_Areas) {
        *keys.add_area_ids() = toAreaId(entry.first);
    }
    // The id comes from the element itself here, while links and areas rebuild theirs from the
    // table key.
    for (const auto& entry : m_Pois) {
        *keys.add_poi_ids() = entry.second.m_Element->getPoiId();
    }
    m_Log.verboseMessage(keys);
}

// Elements that callers still hold live on through their shared pointers, but the map no longer
// finds them. The known fingerprint and the usage log are left as they are.
void LocalMapImpl::clearLocalMap() {
    MutexLocker lock(m_Mutex);
    const int links = static_cast<int>(m_Links.size());
    const int areas = static_cast<int>(m_Areas.size());
    m_Links.clear();
    m_LinkGrid.clear();
    // Links inserted from now on may lack neighbours that were held before, so earlier neighbour
    // checks must not count.
    ++m_LinkDrops;
    m_Areas.clear();
    m_Pois.clear();
    // Whatever cleared the map wants it filled again where the vehicle is.
    forgetRequestBox();
    m_Log.debug("clearLocalMap() - removed %d links and %d areas", links, areas);
}

// ----------------------------------------------------------------- lookups

void LocalMapImpl::getLinkIdsInArea(const LLA& centre, double radius, std::vector<LocalMap::LinkId>& ids) {
    MutexLocker lock(m_Mutex);
    m_LinkGrid.find(centre.boundingRect(radius), m_FoundLinks);
    // One allocation instead of a few doublings; still doubling for callers
    // that append many answers to one vector.
    const size_t needed = ids.size() + m_FoundLinks.size();
    if (needed > ids.capacity()) {
        // With 100 ids in a capacity of 128 and 40 found, 140 are needed and 256 are reserved, so
        // repeated appending stays cheap.
        ids.reserve(std::max(needed, 2 * ids.capacity()));
    }
    for (const LinkKey& key : m_FoundLinks) {
        ids.push_back(toLinkId(key));
    }
}

// Returns null for a link that is not held and does not request it. For a held link it also
// requests those next and previous links that the table lacks, so the network grows ahead of a
// caller that follows it.
boost::shared_ptr<ILink> LocalMapImpl::getLink(const LocalMap::LinkId& id) {
    MutexLocker lock(m_Mutex);
    const auto found = m_Links.find(keyOf(id));
    if (found == m_Links.end()) {
        return boost::shared_ptr<ILink>();
    }
    // A copy of the pointer, which keeps the link alive whatever a synchronous answer does to the
    // table below.
    const boost::shared_ptr<ILink> link = found->second.m_Element;
    logUsage(found->second);
    // The neighbours were all present at this drop count and no link has been dropped since, so
    // they still are. If the check passed at count 4, later calls return here until a sweep or a
    // clear makes it 5. Code that removes links must therefore raise m_LinkDrops.
    if (found->second.m_NeighboursHeldAt == m_LinkDrops) {
        return link;
    }
    std::vector<LocalMap::LinkId> missing;
    for (int i = 0; i < link->getNextLinkCount(); ++i) {
        if (m_Links.find(keyOf(link->getNextLinkId(i))) == m_Links.end()) {
            missing.push_back(link->getNextLinkId(i));
        }
    }
    for (int i = 0; i < link->getPrevLinkCount(); ++i) {
        if (m_Links.find(keyOf(link->getPrevLinkId(i))) == m_Links.end()) {
            missing.push_back(link->getPrevLinkId(i));
        }
    }
    if (missing.empty()) {
        // Set only when nothing is missing; otherwise the next call checks again and repeats the
        // request for whatever has not arrived.
        found->second.m_NeighboursHeldAt = m_LinkDrops;
    } else {
        m_LocalMapDataCreator->requestLinks(missing);
    }
    return link;
}

// Compares bounding boxes only, so an area can be listed although its shape does not reach the
// circle. Appends to ids.
void LocalMapImpl::getAreaIdsInArea(const LLA& centre, double radius, std::vector<LocalMap::AreaId>& ids) {
    MutexLocker lock(m_Mutex);
    const GeoRect box = centre.boundingRect(radius);
    for (const auto& entry : m_Areas) {
        if (entry.second.m_Place.intersects(box)) {
            ids.push_back(toAreaId(entry.first));
        }
    }
}

bool LocalMapImpl::isInArea(const LLA& position, unsigned type) {
    MutexLocker lock(m_Mutex);
    GeoPos point;
    if (!BaseConverter::toNdsCoordinates(position, point)) {
        return false;
    }
    for (auto& entry : m_Areas) {
        const boost::shared_ptr<IArea>& area = entry.second.m_Element;
        // The cheap type test goes first, so the geometry is only searched for areas of the wanted
        // type. The first match ends the search and is the only one logged as used.
        if (area->getType() == type && area->contains(point)) {
            logUsage(entry.second);
            return true;
        }
    }
    return false;
}

boost::shared_ptr<IArea> LocalMapImpl::getArea(const LocalMap::AreaId& id) {
    MutexLocker lock(m_Mutex);
    const auto found = m_Areas.find(keyOf(id));
    if (found == m_Areas.end()) {
        return boost::shared_ptr<IArea>();
    }
    // While the caller keeps this pointer the use count stays above one, and the sweep leaves the
    // area in the table.
    const boost::shared_ptr<IArea> area = found->second.m_Element;
    logUsage(found->second);
    return area;
}

void LocalMapImpl::getPoisInArea(const LLA& centre, double distance, std::vector<LocalMap::PoiId>& ids) {
    MutexLocker lock(m_Mutex);
    for (const auto& entry : m_Pois) {
        const IPoi& poi = *entry.second.m_Element;
        // Uses the true distance, limit included, unlike the link and area searches, which work on
        // boxes.
        if (centre.distance(BaseConverter::fromPosition(poi.getPosition())) <= distance) {
            ids.push_back(poi.getPoiId());
        }
    }
}

boost::shared_ptr<IPoi> LocalMapImpl::getPoi(const LocalMap::PoiId& id) {
    MutexLocker lock(m_Mutex);
    const auto found = m_Pois.find(keyOf(id));
    if (found == m_Pois.end()) {
        return boost::shared_ptr<IPoi>();
    }
    const boost::shared_ptr<IPoi> poi = found->second.m_Element;
    logUsage(found->second);
    return poi;
}

// A plain yes or no over all held points; the one that matches is not logged as used.
bool LocalMapImpl::isNearPoi(const LLA& position, double radius) {
    MutexLocker lock(m_Mutex);
    for (const auto& entry : m_Pois) {
        if (entry.second.m_Element->isNear(position, radius)) {
            return true;
        }
    }
    return false;
}

// The centre is copied under the lock and the request is sent without it. The answer arrives in
// responseTestOffMap, and the return value is only what the source gives back for the request.
int LocalMapImpl::testOffMap() {
    ze::nav::geo::Wgs84 centre;
    {
        MutexLocker lock(m_Mutex);
        centre = m_RequestCentre;
    }
    return m_LocalMapDataCreator->requestTestOffMap(centre);
}

// Takes no lock, because a synchronous answer may call the database hook, which must run outside
// it. Without a source the result is 0.
int LocalMapImpl::requestDbFingerprint() {
    return m_LocalMapDataCreator ? m_LocalMapDataCreator->requestDbFingerprint() : 0;
}

std::string LocalMapImpl::getDbFingerprint() {
    MutexLocker lock(m_Mutex);
    return m_DbFingerprint;
}

size_t LocalMapImpl::getLinkCount() {
    MutexLocker lock(m_Mutex);
    return m_Links.size();
}

size_t LocalMapImpl::getAreaCount() {
    MutexLocker lock(m_Mutex);
    return m_Areas.size();
}

size_t LocalMapImpl::getPoiCount() {
    MutexLocker lock(m_Mutex);
    return m_Pois.size();
}

// --------------------------------------------------------------- usage log

template <class HeldElement>
void LocalMapImpl::logUsage(HeldElement& held) {
    if (held.m_Logged) {
        return;
    }
    held.m_Logged = true;
    // Adds up the serialised size piece by piece, which avoids measuring the whole log after each
    // element.
    m_UsageLogBytes += fieldBytes(appendTo(m_UsageLog, *held.m_Element));
    checkUsageLog(false);
}

// Writes out and empties the usage log once it exceeds the limit, or at once if forced. The test
// follows the append, so the element that crosses the limit is still part of the batch.
void LocalMapImpl::checkUsageLog(bool force) {
    if (!force && m_UsageLogBytes <= kUsageLogLimit) {
        return;
    }
    if (m_UsageLog.links_size() > 0 || m_UsageLog.areas_size() > 0 || m_UsageLog.pois_size() > 0) {
        m_Log.debugMessage(m_UsageLog);
    }
    m_UsageLog.Clear();
    m_UsageLogBytes = 0;
}

// ----------------------------------------------------------------- answers

void LocalMapImpl::responseLinkIdsInArea(int session, const std::vector<LocalMap::LinkId>& ids) {
    MutexLocker lock(m_Mutex);
    const std::vector<LocalMap::LinkId> missing = missingIds(m_Links, ids);
    if (!missing.empty()) {
        // The session tells who answered. The links must come from the source that named the ids,
        // as the other one may not know them.
        if (session == kAdviceSession) {
            m_AdviceDB.requestLinks(missing);
        } else {
            m_LocalMapDataCreator->requestLinks(missing);
        }
    }
    m_Log.debug("responseLinkIdsInArea total:%d new:%d", static_cast<int>(ids.size()),
                static_cast<int>(missing.size()));
}

void LocalMapImpl::responseAreaIdsInArea(int session, const std::vector<LocalMap::AreaId>& ids) {
    // Any area found means that there is map data here, so the off-map mark is withdrawn without
    // waiting for a test.
    if (!ids.empty()) {
        m_OffMap = false;
    }
    std::vector<LocalMap::AreaId> missing;
    {
        MutexLocker lock(m_Mutex);
        missing = missingIds(m_Areas, ids);
        if (!missing.empty() && session == kAdviceSession) {
            // The advice database is only ever driven under the lock.
            m_AdviceDB.requestAreas(missing);
        }
    }
    if (!missing.empty() && session != kAdviceSession) {
        // Sent after the lock is released, so an answer given at once does not find it held by
        // this function.
        m_LocalMapDataCreator->requestAreas(missing);
    }
    m_Log.debug("responseAreaIdsInArea total:%d new:%d", static_cast<int>(ids.size()),
                static_cast<int>(missing.size()));
}

void LocalMapImpl::responsePoiIdsInArea(int, const std::vector<LocalMap::PoiId>& ids) {
    if (!ids.empty()) {
        m_OffMap = false;
    }
    std::vector<LocalMap::PoiId> missing;
    {
        MutexLocker lock(m_Mutex);
        missing = missingIds(m_Pois, ids);
    }
    // The advice database has no points of interest.
    if (!missing.empty()) {
        m_LocalMapDataCreator->requestPois(missing);
    }
    m_Log.debug("responsePoiIdsInArea total:%d new:%d", static_cast<int>(ids.size()),
                static_cast<int>(missing.size()));
}

void LocalMapImpl::responseLinks(int session, const std::vector<boost::shared_ptr<ILink>>& links) {
    MutexLocker lock(m_Mutex);
    // Under verbose logging new links enter the usage log on arrival; otherwise a link gets there
    // when getLink() first returns it.
    const int added = insertElements(m_Links, links, m_Log.isVerboseEnabled());
    if (added > 0) {
        m_Log.debug("responseLinks session:%u total:%d added %d", static_cast<unsigned>(session),
                    static_cast<int>(m_Links.size()), added);
    }
}

void LocalMapImpl::responseAreas(int session, const std::vector<boost::shared_ptr<IArea>>& areas) {
    MutexLocker lock(m_Mutex);
    const int added = insertElements(m_Areas, areas, m_Log.isVerboseEnabled());
    if (added > 0) {
        m_Log.debug("responseAreas session:%u total:%d added %d", static_cast<unsigned>(session),
                    static_cast<int>(m_Areas.size()), added);
    }
}

void LocalMapImpl::responsePois(int session, const std::vector<boost::shared_ptr<IPoi>>& pois) {
    MutexLocker lock(m_Mutex);
    // Points of interest are logged whatever the level.
    const int added = insertElements(m_Pois, pois, true);
    if (added > 0) {
        m_Log.debug("responsePois session:%u total:%d added %d", static_cast<unsigned>(session),
                    static_cast<int>(m_Pois.size()), added);
    }
}

// Set without m_Mutex; the flag is atomic, and getState() reads it with load().
void LocalMapImpl::responseTestOffMap(int, bool offMap) {
    m_OffMap = offMap;
}

// Takes the fingerprint of the connected database. The held elements stay in the tables even when
// it has changed; the hook is told of the change.
void LocalMapImpl::responseDbFingerprint(int, const std::string& fingerprint) {
    std::string previous;
    bool changed = false;
    {
        MutexLocker lock(m_Mutex);
        // A source that has just (re)connected is asked again for what lies
        // around the vehicle, whether its database changed or not.
        forgetRequestBox();
        if (fingerprint != m_DbFingerprint) {
            // The old value is moved out for the log message below, which is written after the
            // lock is released.
            previous.swap(m_DbFingerprint);
            m_DbFingerprint = fingerprint;
            changed = true;
            // Links of the new database are logged anew when next used.
            for (auto& entry : m_Links) {
                entry.second.m_Logged = false;
            }
        }
    }
    if (!changed) {
        return;
    }
    m_Log.debug("detected database change! old=%s, new=%s", previous.c_str(), fingerprint.c_str());
    // Called without the lock, so the hook may call back into the local map from any thread
    // without a deadlock.
    if (m_DbChangedHook != nullptr) {
        m_DbChangedHook->dbChanged();
    }
}

// ------------------------------------------------------------------- state

LocalMap::LocalMapState LocalMapImpl::getState() {
    MutexLocker lock(m_Mutex);
    checkUsageLog(true);
    LocalMap::LocalMapState state;
    state.set_persistency_uid(kPersistencyUid);
    const GeoRect box = m_Position.boundingRect(m_RefreshDistance);
    m_LinkGrid.find(box, m_FoundLinks);
    for (const LinkKey& key : m_FoundLinks) {
        const auto held = m_Links.find(key);
        // Grid and table are meant to match; a key found only in the grid is passed over.
        if (held != m_Links.end()) {
            copyLinkMessage(*held->second.m_Element, *state.add_links());
        }
    }
    for (const auto& entry : m_Areas) {
        if (entry.second.m_Place.intersects(box)) {
            copyAreaMessage(*entry.second.m_Element, *state.add_areas());
        }
    }
    // With a refresh distance of 250, points of interest are kept within 325, while links and
    // areas are kept within 250.
    const GeoRect poiBox = m_Position.boundingRect(m_RefreshDistance + kPoiStateMargin);
    for (const auto& entry : m_Pois) {
        if (boxContains(poiBox, entry.second.m_Place, true, false)) {
            *state.add_pois() = entry.second.m_Element->getPoi();
        }
    }
    // The saved position is the centre of the last request, whereas the elements above were chosen
    // around m_Position.
    BaseConverter::toPosition(m_RequestCentre, *state.mutable_position(), true);
    state.set_update_radius(m_InnerRadius);
    state.set_request_radius(m_RequestRadius);
    state.set_refresh_distance(m_RefreshDistance);
    state.set_off_map(m_OffMap.load());
    state.set_save_counter(++m_SaveCounter);
    state.set_db_fingerprint(m_DbFingerprint);
    return state;
}

}  // namespace ze::funit::positioning
