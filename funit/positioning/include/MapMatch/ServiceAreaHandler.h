#pragma once

// ServiceAreaHandler: whether the vehicle is in a service area (a motorway
// rest or service area, reached over a service-access link). The first best
// candidate on a service-access link turns the flag on and remembers where
// and at which mileage; a best candidate on a link of another special type
// turns it off at once; on a plain or controlled-access link, or without a
// candidate, it goes off once the vehicle drove more than 100 m (250 m
// without a candidate) since the last service-access link and is more than
// 100 m from where that was, and logs "ServiceArea LEAVING, ..." at every
// step until then. Mileages are whole metres; their differences unsigned.
// Logs at DEBUG on this class's context, "ServiceArea empty link!" at ERROR.
//
// Threads: none of its own; the matcher's thread under its mutex.
//
// Example:
//   ServiceAreaHandler serviceArea;
//   serviceArea.init(state.service_area(), mileage);
//   const bool inside = best ? serviceArea.updateLink(best, mileage)
//                            : serviceArea.updatePosition(vehiclePosition, mileage);

#include <cstdint>

#include "MapMatch/LinkPosition.h"
#include "basics/NoCopy.h"
#include "geo/Wgs84.h"
#include "log/Context.h"

namespace ze::funit::positioning {

class ServiceAreaHandler : private ze::base::basics::NoCopy {
public:
    // Link types of LocalMap.Link.link_type that the handler tells apart.
    static constexpr unsigned kNoSpecial = 0;
    static constexpr unsigned kRamp = 1;
    static constexpr unsigned kServiceAccess = 7;
    static constexpr unsigned kControlledAccess = 9;
    // Metres to drive and to be away from the last service access.
    static constexpr uint32_t kLeaveDistance = 100;
    static constexpr uint32_t kLeaveDistanceWithoutLink = 250;
    static constexpr double kLeaveRadius = 100.0;

    ServiceAreaHandler();
    virtual ~ServiceAreaHandler();

    // The restored flag: inside means the last link was a service access,
    // seen at this mileage, at a position not known (0, 0).
    void init(bool inside, uint32_t mileage);
    // The best candidate (may be null: logged, the flag stays). The flag.
    bool updateLink(const LinkPositionPtr& best, uint32_t mileage);
    // The vehicle position when there is no best candidate. The flag.
    bool updatePosition(const ze::nav::geo::LLA& position, uint32_t mileage);

    bool isInServiceArea() const { return m_Inside; }
    unsigned getLastLinkType() const { return m_LastLinkType; }

private:
    void testLeaving(const ze::nav::geo::LLA& position, uint32_t mileage, uint32_t driveLimit);

    ze::base::log::ContextStandard m_Log;
    unsigned m_LastLinkType = kNoSpecial;
    bool m_Inside = false;
    uint32_t m_Mileage = 0;
    ze::nav::geo::Wgs84 m_Position;
};

}  // namespace ze::funit::positioning
