#pragma once

// NdsLocalMapDataRequest: the local map's source on the databases of an NDS
// map (routing, name, basic map display, overall and, when asked for, POI),
// opened through the factory handed in. Links are built from routing link
// records with their shapes, attributes, lanes, toll data, connections,
// names (in the language chosen by setLanguage; none before), house and road
// numbers and slope profiles; areas from the basic-map-display features of
// types 62, 63 and 174 of the update regions covering the request; points of
// interest from the POI categories of types 13 and 14 (car parks). A link id
// carries the NDS link reference without its direction bit, its direction
// the bit. Every answer comes inside the request, under session 0; without
// a sink a request does nothing.
//
// Threads: one recursive lock shared by every instance serialises all
// database access. Answers are given once it is released: the local map
// takes its own lock in every answer and holds it around its requests, so an
// answer given under this lock could wait for a local map whose thread waits
// for this lock. Requests from an answer take it again, as any other.
//
// Failure path: creation logs at error level each database that cannot be
// opened ("cannot create routing DB", "cannot create name DB", "cannot
// create bmd DB", "cannot create overall DB", "cannot create POI DB",
// "cannot create UpdateRegionList for POIs") and stops there, keeping what
// it opened; requests needing what is missing answer empty lists (area ids
// and the fingerprint are then not answered at all, the off-map test says
// off map). A link that cannot be built is logged at error level and left
// out ("getLink(%llu) failed", "ignore Link %llu wrong node count").
// setResponse with a sink already set, or with none, ends the process.
//
// Example:
//   const auto source = NdsLocalMapDataRequest::create(&factory, true);
//   source->setLanguage(settings);
//   LocalMapImpl localMap(500, 300, source, storedState, &worker, adviceDatabasePath);

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LocalMap/ILink.h"
#include "LocalMap/ILocalMapDataRequest.h"
#include "LocalMap/ILocalMapDataResponse.h"
#include "basics/NoCopy.h"
#include "geo/GeoRect.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "nds/ILanguageSettings.h"
#include "nds/LanguageSelector.h"
#include "nds/NdsDatabases.h"
#include "nds/UpdateRegionList.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class NdsLocalMapDataRequest : public ze::base::basics::NoCopy, public ILocalMapDataRequest {
public:
    // Radius of the off-map test's box, metres.
    static constexpr double kOffMapRadius = 300.0;
    // Name records one link's names may walk through.
    static constexpr size_t kMaxNameRecords = 256;
    // Area features read of one tile; a tile saying it holds more is read
    // this far (logged).
    static constexpr uint32_t kMaxAreaFeatures = 1u << 20;

    // The factory is not owned and must outlive the source.
    static boost::shared_ptr<NdsLocalMapDataRequest> create(ze::funit::nds::INdsDatabaseFactory* factory,
                                                            bool usePois);

    NdsLocalMapDataRequest(ze::funit::nds::INdsDatabaseFactory* factory, bool usePois);
    ~NdsLocalMapDataRequest() override;

    // A new language selector for the preferred language, country and
    // script of the settings; null settings change nothing.
    void setLanguage(const boost::shared_ptr<ze::funit::nds::ILanguageSettings>& settings);

    void setResponse(ILocalMapDataResponse* response) override;
    bool isRemote() override { return false; }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override;
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override;
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override;
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override;
    int requestDbFingerprint() override;

    // No basic-map-display tile of level 13 of any update region lies in
    // the rectangle (map units).
    virtual bool isOffMapRect(const ze::nav::geo::GeoRect& rect);

private:
    void collectAreaIds(const ze::nav::geo::GeoRect& rect, std::vector<LocalMap::AreaId>& ids);
    void collectPoiIds(const ze::nav::geo::GeoRect& rect, std::vector<LocalMap::PoiId>& ids);
    boost::shared_ptr<ILink> buildLink(const LocalMap::LinkId& id);
    void addShape(uint64_t reference, const ze::funit::nds::LinkRecord& record, LocalMap::Link& link);
    void addNames(uint64_t reference, LocalMap::Link& link);
    void addRoadNumbers(uint64_t reference, LocalMap::Link& link);
    void addSlopePoints(uint64_t reference, LocalMap::Link& link);
    void updateLanguage(uint8_t region, uint16_t code);
    boost::shared_ptr<IArea> buildArea(const LocalMap::AreaId& id);
    boost::shared_ptr<IPoi> buildPoi(const LocalMap::PoiId& id);

    ze::base::log::ContextStandard m_Log;
    ILocalMapDataResponse* m_Response = nullptr;
    ze::funit::nds::INdsDatabaseFactory* m_Factory;
    boost::shared_ptr<ze::funit::nds::IRoutingDatabase> m_RoutingDb;
    boost::shared_ptr<ze::funit::nds::INameDatabase> m_Ndb;
    boost::shared_ptr<ze::funit::nds::IBmdDatabase> m_BmdDb;
    boost::shared_ptr<ze::funit::nds::IOverallDatabase> m_OverallDb;
    boost::shared_ptr<ze::funit::nds::IPoiDatabase> m_PoiDb;
    std::vector<uint8_t> m_UpdateRegionIds;
    uint16_t m_LanguageCode = 0;
    std::string m_LanguageText;
    boost::shared_ptr<ze::funit::nds::LanguageSelector> m_LanguageSelector;
    std::unique_ptr<ze::funit::NdsLib::UpdateRegionList> m_PoiRegions;
};

}  // namespace ze::funit::positioning
