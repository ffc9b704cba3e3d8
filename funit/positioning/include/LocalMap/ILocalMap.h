#pragma once

// ILocalMap: the road links, areas and points of interest around the
// vehicle, as the map matcher and the positioning worker read them. update
// moves the vehicle and asks the data source for more when it has gone far
// enough; the lookups answer from what is held. A null pointer from a lookup
// means the element is not held.
//
// Threads: every operation may be called from any thread; the implementation
// serialises them on its own lock, which ranks below the worker's and the map
// matcher's.
//
// Example:
//   localMap.update(position, ILocalMap::kUpdateAll);
//   std::vector<LocalMap::LinkId> ids;
//   localMap.getLinkIdsInArea(position, 50.0, ids);
//   for (const LocalMap::LinkId& id : ids) {
//       if (const boost::shared_ptr<ILink> link = localMap.getLink(id)) { ... }
//   }

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "LocalMap/IArea.h"
#include "LocalMap/ILink.h"
#include "LocalMap/IPoi.h"
#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class ILocalMap {
public:
    // Bits of update's flags.
    static constexpr unsigned kUpdateLinks = 1;
    static constexpr unsigned kUpdateAreas = 2;
    static constexpr unsigned kUpdatePois = 4;
    static constexpr unsigned kUpdateAll = 7;

    virtual ~ILocalMap() = default;

    // Records the position and, when a refresh is due, asks the data source
    // for what the flags select. Positions out of range, not a number, or
    // exactly 0, 0 are ignored.
    virtual void update(const ze::nav::geo::LLA& position, unsigned flags) = 0;
    // Drops every held element; the next valid update refreshes.
    virtual void clearLocalMap() = 0;
    // Appends, in key order, the key of every held link whose box overlaps
    // the box of the radius (metres) around the centre. ids is not cleared.
    virtual void getLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                                  std::vector<LocalMap::LinkId>& ids) = 0;
    virtual boost::shared_ptr<ILink> getLink(const LocalMap::LinkId& id) = 0;
    virtual void getAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                                  std::vector<LocalMap::AreaId>& ids) = 0;
    // A held area of that type contains the position.
    virtual bool isInArea(const ze::nav::geo::LLA& position, unsigned type) = 0;
    virtual boost::shared_ptr<IArea> getArea(const LocalMap::AreaId& id) = 0;
    // Appends the id of every held point of interest at most distance metres
    // from the centre.
    virtual void getPoisInArea(const ze::nav::geo::LLA& centre, double distance,
                               std::vector<LocalMap::PoiId>& ids) = 0;
    virtual boost::shared_ptr<IPoi> getPoi(const LocalMap::PoiId& id) = 0;
    // A held car park lies closer than the radius.
    virtual bool isNearPoi(const ze::nav::geo::LLA& position, double radius) = 0;
    // "unknown" until a source told one.
    virtual std::string getDbFingerprint() = 0;
    // Asks whether the last request centre lies off the map; the session id.
    virtual int testOffMap() = 0;
    // The last off-map answer.
    virtual bool isOffMap() = 0;
    // What to persist.
    virtual LocalMap::LocalMapState getState() = 0;
    // The session id, or 0 without a data source.
    virtual int requestDbFingerprint() = 0;
};

}  // namespace ze::funit::positioning
