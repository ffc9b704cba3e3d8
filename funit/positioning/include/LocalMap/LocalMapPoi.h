#pragma once

// LocalMapPoi: the IPoi every data source and the state restore build, over
// a copy of one LocalMap.Poi message.
//
// Threads: immutable after construction; shared through boost::shared_ptr.
//
// Example:
//   const boost::shared_ptr<IPoi> poi(LocalMapPoi::create(message));
//   if (poi->isNear(position, 50.0)) { ... }

#include <cstdint>
#include <vector>

#include "LocalMap/IPoi.h"
#include "basics/NoCopy.h"
#include "positioning/Base.pb.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

class LocalMapPoi : public ze::base::basics::NoCopy, public IPoi {
public:
    // A new point of interest; the caller owns it.
    [[nodiscard]] static LocalMapPoi* create(const LocalMap::Poi& poi);

    explicit LocalMapPoi(const LocalMap::Poi& poi);
    // The message made from its parts, in field order.
    LocalMapPoi(const LocalMap::PoiId& id, int type, const Base::Position& position,
                const std::vector<uint64_t>& linkIds);
    ~LocalMapPoi() override;

    const LocalMap::Poi& getPoi() const override { return m_Poi; }
    const LocalMap::PoiId& getPoiId() const override { return m_Poi.poi_id(); }
    int getType() const override { return m_Poi.type(); }
    const Base::Position& getPosition() const override { return m_Poi.position(); }
    bool isNear(const ze::nav::geo::LLA& position, double radius) const override;
    bool isOnLink(const uint64_t& linkId) const override;

private:
    LocalMap::Poi m_Poi;
};

}  // namespace ze::funit::positioning
