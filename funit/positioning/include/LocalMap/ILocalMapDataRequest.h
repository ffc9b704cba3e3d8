#pragma once

// ILocalMapDataRequest: one source of map data for the local map (the
// local-map service client, a map database, the advice database). Every
// request returns the session id under which its answer arrives through the
// sink given to setResponse; the local map owns its source through
// boost::shared_ptr and deletes it through this interface.
//
// Threads: the local map calls a source from the threads that drive it (the
// map matcher's, and the thread of an earlier answer for follow-up
// requests); whether the source answers inside the call or on a thread of
// its own is the source's choice (isRemote says which).
//
// Example:
//   source->setResponse(&localMap);
//   const int session = source->requestLinkIdsInArea(centre, 500.0);

#include <string>
#include <vector>

#include "LocalMap/ILocalMapDataResponse.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

// The session of every answer of the advice database.
constexpr int kAdviceSession = 0x7fff;

class ILocalMapDataRequest {
public:
    virtual ~ILocalMapDataRequest() = default;

    // The sink of all answers, set once before the first request.
    virtual void setResponse(ILocalMapDataResponse* response) = 0;
    // Answers arrive later, on a thread of the source.
    virtual bool isRemote() = 0;
    virtual int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) = 0;
    virtual int requestLinks(const std::vector<LocalMap::LinkId>& ids) = 0;
    virtual int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) = 0;
    virtual int requestAreas(const std::vector<LocalMap::AreaId>& ids) = 0;
    virtual int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) = 0;
    virtual int requestPois(const std::vector<LocalMap::PoiId>& ids) = 0;
    virtual int requestTestOffMap(const ze::nav::geo::LLA& centre) = 0;
    virtual int requestDbFingerprint() = 0;
};

}  // namespace ze::funit::positioning
