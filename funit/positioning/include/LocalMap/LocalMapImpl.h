#pragma once

// LocalMapImpl: the local map. It keeps the links, areas and points of
// interest around the vehicle in ordered tables, asks its one data source
// (and its own advice database, for links and areas) for more when the
// vehicle has left the inner box or moved more than 150 m from where it last
// asked, drops at each such refresh what lies outside twice the request
// radius and nobody else holds, answers the map matcher's lookups, writes a
// usage log of the elements it hands out, keeps its state across restarts
// and reports a change of the map database (a new fingerprint) to its hook.
//
// Threads: the map matcher calls update and the lookups, the worker takes
// the state and clears the map, and answers arrive from the source inside a
// request (database sources, the advice database) or on the source's own
// thread (the service client). One recursive mutex guards the tables, the
// usage log, the refresh state and the fingerprint; synchronous answers
// re-enter it. Lock order: worker, map matcher, local map. The hook is called
// with no lock of the local map held.
//
// Failure path: a null data source ends the process (fatal assertion); a
// position out of range is ignored; lookups of what is not held give null or
// false; answers naming held elements are dropped.
//
// Example:
//   LocalMapImpl localMap(500, 300, source, storedState, &worker, adviceDatabasePath);
//   localMap.update(position, ILocalMap::kUpdateAll);
//   const LocalMap::LocalMapState state = localMap.getState();

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LocalMap/AdviceDB.h"
#include "LocalMap/IDbChangedHook.h"
#include "LocalMap/ILocalMap.h"
#include "LocalMap/ILocalMapDataRequest.h"
#include "LocalMap/ILocalMapDataResponse.h"
#include "LocalMap/LinkGrid.h"
#include "LocalMap/LocalMapKeys.h"
#include "basics/NoCopy.h"
#include "geo/GeoPos.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "os/Mutex.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class LocalMapImpl : public ze::base::basics::NoCopy, public ILocalMap, public ILocalMapDataResponse {
public:
    // The usage log is written once it holds more than this many bytes.
    static constexpr size_t kUsageLogLimit = 5000;
    // A refresh is due beyond this distance from the last request centre.
    static constexpr double kRefreshDistanceLimit = 150.0;
    // What getState writes as the layout version and restores only from.
    static constexpr uint32_t kPersistencyUid = 1;

    // Sets itself as the sink of the source and the advice database,
    // restores the state, asks the source for its fingerprint and loads the
    // advice database from its path (empty: none).
    LocalMapImpl(uint32_t requestRadius, uint32_t innerRadius, const boost::shared_ptr<ILocalMapDataRequest>& source,
                 const LocalMap::LocalMapState& state, IDbChangedHook* hook, const std::string& adviceDatabasePath);
    ~LocalMapImpl() override;

    void update(const ze::nav::geo::LLA& position, unsigned flags) override;
    void clearLocalMap() override;
    void getLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius, std::vector<LocalMap::LinkId>& ids) override;
    boost::shared_ptr<ILink> getLink(const LocalMap::LinkId& id) override;
    void getAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius, std::vector<LocalMap::AreaId>& ids) override;
    bool isInArea(const ze::nav::geo::LLA& position, unsigned type) override;
    boost::shared_ptr<IArea> getArea(const LocalMap::AreaId& id) override;
    void getPoisInArea(const ze::nav::geo::LLA& centre, double distance, std::vector<LocalMap::PoiId>& ids) override;
    boost::shared_ptr<IPoi> getPoi(const LocalMap::PoiId& id) override;
    bool isNearPoi(const ze::nav::geo::LLA& position, double radius) override;
    std::string getDbFingerprint() override;
    int testOffMap() override;
    bool isOffMap() override { return m_OffMap.load(); }
    LocalMap::LocalMapState getState() override;
    int requestDbFingerprint() override;

    void responseLinkIdsInArea(int session, const std::vector<LocalMap::LinkId>& ids) override;
    void responseLinks(int session, const std::vector<boost::shared_ptr<ILink>>& links) override;
    void responseAreaIdsInArea(int session, const std::vector<LocalMap::AreaId>& ids) override;
    void responseAreas(int session, const std::vector<boost::shared_ptr<IArea>>& areas) override;
    void responsePoiIdsInArea(int session, const std::vector<LocalMap::PoiId>& ids) override;
    void responsePois(int session, const std::vector<boost::shared_ptr<IPoi>>& pois) override;
    void responseTestOffMap(int session, bool offMap) override;
    void responseDbFingerprint(int session, const std::string& fingerprint) override;

    // For tests and diagnostics: how many elements are held.
    size_t getLinkCount();
    size_t getAreaCount();
    size_t getPoiCount();

private:
    // A held element, where it lies (its box, or its point, copied beside it
    // for the walks that test every element) and whether it is in the usage
    // log since it came.
    template <class T, class Place>
    struct Held {
        boost::shared_ptr<T> m_Element;
        Place m_Place;
        bool m_Logged = false;
    };
    // A link also tells since when all its neighbours are known to be held
    // (a value of m_LinkDrops; 0 never): until a link leaves the table, a
    // lookup need not look for them again.
    struct HeldLink : Held<ILink, ze::nav::geo::GeoRect> {
        uint64_t m_NeighboursHeldAt = 0;
    };
    using HeldArea = Held<IArea, ze::nav::geo::GeoRect>;
    using HeldPoi = Held<IPoi, ze::nav::geo::GeoPos>;
    using LinkTable = std::map<LinkKey, HeldLink>;
    using AreaTable = std::map<AreaKey, HeldArea>;
    using PoiTable = std::map<PoiKey, HeldPoi>;

    static HeldLink hold(const boost::shared_ptr<ILink>& link);
    static HeldArea hold(const boost::shared_ptr<IArea>& area);
    static HeldPoi hold(const boost::shared_ptr<IPoi>& poi);

    void restore(const LocalMap::LocalMapState& state);
    void refresh(const ze::nav::geo::LLA& position, unsigned flags);
    void requestAreaIds();
    void cleanupLinkMap(const ze::nav::geo::GeoRect& box);
    void cleanupAreaMap(const ze::nav::geo::GeoRect& box);
    void cleanupPoiMap(const ze::nav::geo::GeoRect& box);
    void logHeldKeys();
    // Into the usage log once while held.
    template <class HeldElement>
    void logUsage(HeldElement& held);
    // The ids whose elements the table does not hold, in answer order.
    template <class Table, class Id>
    static std::vector<Id> missingIds(const Table& table, const std::vector<Id>& ids);
    // Inserts the elements whose keys are not held (the first one stays);
    // the number inserted.
    template <class Table, class Element>
    int insertElements(Table& table, const std::vector<boost::shared_ptr<Element>>& elements, bool intoUsageLog);
    // Keeps the link grid in step with the link table.
    void noteInserted(const LinkTable::value_type& entry) { m_LinkGrid.insert(entry.first, entry.second.m_Place); }
    void noteInserted(const AreaTable::value_type&) {}
    void noteInserted(const PoiTable::value_type&) {}
    void checkUsageLog(bool force);
    // The next valid update refreshes.
    void forgetRequestBox() { m_InnerBox = ze::nav::geo::GeoRect(); }

    ze::base::log::ContextStandard m_Log;
    boost::shared_ptr<ILocalMapDataRequest> m_LocalMapDataCreator;
    const uint32_t m_RequestRadius;
    const uint32_t m_InnerRadius;
    const uint32_t m_RefreshDistance;
    IDbChangedHook* const m_DbChangedHook;
    // Written by area and POI id answers and off-map answers on whatever
    // thread delivers them.
    std::atomic<bool> m_OffMap{false};

    // Everything below is guarded by m_Mutex.
    ze::base::os::Mutex m_Mutex;
    AdviceDB m_AdviceDB;
    LinkTable m_Links;
    // Where the held links lie, and the keys of the last box query.
    LinkGrid m_LinkGrid;
    std::vector<LinkKey> m_FoundLinks;
    // Counts the refreshes and clearings that dropped links.
    uint64_t m_LinkDrops = 1;
    AreaTable m_Areas;
    PoiTable m_Pois;
    LocalMap::LogData m_UsageLog;
    // The serialised size of m_UsageLog, kept as elements are added.
    size_t m_UsageLogBytes = 0;
    ze::nav::geo::Wgs84 m_Position;
    ze::nav::geo::Wgs84 m_RequestCentre;
    ze::nav::geo::GeoRect m_InnerBox;
    uint32_t m_SaveCounter = 0;
    bool m_AreasPending = false;
    std::string m_DbFingerprint = "unknown";
};

}  // namespace ze::funit::positioning
