#pragma once

// LocalMapDataSource: what the local map's own data sources share (the
// advice database, the SQLite map databases): the sink of their answers, the
// one session they answer under, and the answer to every kind of request a
// source does not serve, given at once inside the request: empty id and
// element lists, false to the off-map test, and the fingerprint named at
// construction. A source overrides the requests it serves and answers them
// through answerTo(). Without a sink a request answers nothing; it returns
// the session all the same.
//
// Threads: no lock. The local map calls a source under its own lock.
//
// Example:
//   class LinkSource : public LocalMapDataSource {
//   public:
//       LinkSource() : LocalMapDataSource(0, "") {}
//       int requestLinks(const std::vector<LocalMap::LinkId>& ids) override {
//           if (ILocalMapDataResponse* sink = answerTo()) { sink->responseLinks(session(), find(ids)); }
//           return session();
//       }
//   };

#include <string>
#include <vector>

#include "LocalMap/ILocalMapDataRequest.h"
#include "LocalMap/ILocalMapDataResponse.h"

namespace ze::funit::positioning {

class LocalMapDataSource : public ILocalMapDataRequest {
public:
    ~LocalMapDataSource() override;

    // Replaces the sink; null drops every answer.
    void setResponse(ILocalMapDataResponse* response) override;
    // Every answer comes inside its request.
    bool isRemote() override { return false; }
    // Empty lists.
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override;
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override;
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override;
    // false.
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override;
    // The fingerprint named at construction.
    int requestDbFingerprint() override;

protected:
    LocalMapDataSource(int session, std::string fingerprint);

    // The sink, or null when the answer is to be dropped.
    ILocalMapDataResponse* answerTo() const { return m_Response; }
    int session() const { return m_Session; }

private:
    ILocalMapDataResponse* m_Response = nullptr;
    const int m_Session;
    const std::string m_Fingerprint;
};

}  // namespace ze::funit::positioning
