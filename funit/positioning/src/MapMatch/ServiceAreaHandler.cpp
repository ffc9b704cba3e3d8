/*
 * Tracks whether the vehicle is inside a service area from the link types it is matched to.
 * Service links switch the state on and renew an anchor of mileage and point. On ordinary links
 * the state goes off only after enough driving and enough distance from that anchor, so a brief
 * mismatch does not end it. init sets the starting state; afterwards updateLink serves matched
 * positions and updatePosition serves those without a link, with its own drive limit.
 */
#include "MapMatch/ServiceAreaHandler.h"

namespace ze::funit::positioning {

ServiceAreaHandler::ServiceAreaHandler() : m_Log(typeid(ServiceAreaHandler)) {}

ServiceAreaHandler::~ServiceAreaHandler() = default;

void ServiceAreaHandler::init(bool inside, uint32_t mileage) {
    m_Inside = inside;
    m_LastLinkType = inside ? kServiceAccess : kNoSpecial;
    m_Mileage = inside ? mileage : 0;
    m_Position = ze::nav::geo::Wgs84();
    m_Log.debug("ServiceArea init(%d)", inside ? 1 : 0);
}

void ServiceAreaHandler::testLeaving(const ze::nav::geo::LLA& position, uint32_t mileage, uint32_t driveLimit) {
    // Unsigned subtraction stays right when the counter wraps: an anchor of 4294967290 and a
    // mileage of 4 give 10.
    const uint32_t driven = mileage - m_Mileage;
    if (!m_Inside || driven <= driveLimit) {
        return;
    }
    const double away = position.distance(m_Position);
    if (away > kLeaveRadius) {
        m_Log.debug("ServiceArea OFF, dist %u/%.2f > %u", driven, away, driveLimit);
        m_Inside = false;
    } else {
        m_Log.debug("ServiceArea LEAVING, dist %u/%.2f < %u", driven, away, driveLimit);
    }
}

bool ServiceAreaHandler::updateLink(const LinkPositionPtr& best, uint32_t mileage) {
    if (!best) {
        m_Log.error("ServiceArea empty link!");
        return m_Inside;
    }
    // A position without a link keeps both the state and the last link type.
    if (!best->getLink()) {
        return m_Inside;
    }
    const unsigned type = best->getLink()->getLinkType();
    switch (type) {
        case kServiceAccess:
            if (!m_Inside) {
                m_Log.debug("ServiceArea ON, lastType=%u, newType=%u", m_LastLinkType, type);
                m_Inside = true;
            }
            m_Mileage = mileage;
            m_Position = best->getPoint();
            break;
        // A ramp decides nothing and leaves the anchor alone, so distance driven on it counts
        // towards leaving.
        case kRamp:
            break;
        case kNoSpecial:
        case kControlledAccess:
            testLeaving(best->getPoint(), mileage, kLeaveDistance);
            break;
        default:
            if (m_Inside) {
                m_Log.debug("ServiceArea immediate OFF, lastType=%u, newType=%u", m_LastLinkType, type);
                m_Inside = false;
            }
            break;
    }
    m_LastLinkType = type;
    return m_Inside;
}

bool ServiceAreaHandler::updatePosition(const ze::nav::geo::LLA& position, uint32_t mileage) {
    testLeaving(position, mileage, kLeaveDistanceWithoutLink);
    return m_Inside;
}

}  // namespace ze::funit::positioning
