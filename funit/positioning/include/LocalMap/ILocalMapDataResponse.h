#pragma once

// ILocalMapDataResponse: where a local-map data source delivers its answers,
// each under the session id its request returned. Fetching is two-stage: an
// answer with ids in an area is followed by a request for the elements whose
// ids the receiver does not hold, answered with shared element objects.
//
// Threads: a source may answer inside the request, on the caller's thread,
// or later on a thread of its own; the receiver (the local map) accepts both.
// The receiver is not owned by the source.
//
// Example:
//   int MySource::requestDbFingerprint() {
//       m_Response->responseDbFingerprint(0, m_Fingerprint);
//       return 0;
//   }

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "LocalMap/IArea.h"
#include "LocalMap/ILink.h"
#include "LocalMap/IPoi.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class ILocalMapDataResponse {
public:
    virtual ~ILocalMapDataResponse() = default;

    virtual void responseLinkIdsInArea(int session, const std::vector<LocalMap::LinkId>& ids) = 0;
    virtual void responseLinks(int session, const std::vector<boost::shared_ptr<ILink>>& links) = 0;
    virtual void responseAreaIdsInArea(int session, const std::vector<LocalMap::AreaId>& ids) = 0;
    virtual void responseAreas(int session, const std::vector<boost::shared_ptr<IArea>>& areas) = 0;
    virtual void responsePoiIdsInArea(int session, const std::vector<LocalMap::PoiId>& ids) = 0;
    virtual void responsePois(int session, const std::vector<boost::shared_ptr<IPoi>>& pois) = 0;
    virtual void responseTestOffMap(int session, bool offMap) = 0;
    virtual void responseDbFingerprint(int session, const std::string& fingerprint) = 0;
};

}  // namespace ze::funit::positioning
