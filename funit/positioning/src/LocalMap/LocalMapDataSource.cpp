/*
 * Answers map data requests with nothing found: each request calls the registered response object
 * back at once, on the caller's thread, with an empty list, or with false for the off-map test,
 * and then returns the fixed session number given at construction. Only the fingerprint answer
 * carries content, the string handed to the constructor. setResponse has to come first, since a
 * request made without a response object just returns the session.
 */
#include "LocalMap/LocalMapDataSource.h"

#include <utility>

namespace ze::funit::positioning {

LocalMapDataSource::LocalMapDataSource(int session, std::string fingerprint)
    : m_Session(session), m_Fingerprint(std::move(fingerprint)) {}

LocalMapDataSource::~LocalMapDataSource() = default;

// The callbacks run before the request returns, so a caller may be re-entered from inside its own
// request. Null turns the answers off.
void LocalMapDataSource::setResponse(ILocalMapDataResponse* response) {
    m_Response = response;
}

int LocalMapDataSource::requestLinkIdsInArea(const ze::nav::geo::LLA&, double) {
    if (m_Response != nullptr) {
        m_Response->responseLinkIdsInArea(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestLinks(const std::vector<LocalMap::LinkId>&) {
    if (m_Response != nullptr) {
        m_Response->responseLinks(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestAreaIdsInArea(const ze::nav::geo::LLA&, double) {
    if (m_Response != nullptr) {
        m_Response->responseAreaIdsInArea(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestAreas(const std::vector<LocalMap::AreaId>&) {
    if (m_Response != nullptr) {
        m_Response->responseAreas(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestPoiIdsInArea(const ze::nav::geo::LLA&, double) {
    if (m_Response != nullptr) {
        m_Response->responsePoiIdsInArea(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestPois(const std::vector<LocalMap::PoiId>&) {
    if (m_Response != nullptr) {
        m_Response->responsePois(m_Session, {});
    }
    return m_Session;
}

int LocalMapDataSource::requestTestOffMap(const ze::nav::geo::LLA&) {
    if (m_Response != nullptr) {
        m_Response->responseTestOffMap(m_Session, false);
    }
    return m_Session;
}

int LocalMapDataSource::requestDbFingerprint() {
    if (m_Response != nullptr) {
        m_Response->responseDbFingerprint(m_Session, m_Fingerprint);
    }
    return m_Session;
}

}  // namespace ze::funit::positioning
