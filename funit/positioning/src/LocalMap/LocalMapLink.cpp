/*
 * Wraps one link message and answers questions about its geometry: the slope at an offset, the
 * point nearest to a position, the position at an offset and the two ends. The constructor
 * converts the message's shape once into m_Shape, on which project and getPosition work, while the
 * slope and the end points are read from the message itself. Both create functions return a new
 * object through a raw pointer, which the caller has to own.
 */
#include "LocalMap/LocalMapLink.h"

#include <boost/make_shared.hpp>

#include "LocalMap/AreaGeometry.h"
#include "common/BaseConverter.h"
#include "geo/Polyline.h"
#include "log/Context.h"

namespace ze::funit::positioning {
namespace {

// Links log nothing; the context exists so that its level can be set like
// that of every other class.
ze::base::log::ContextStandard s_LinkLog("ze::funit::positioning::LocalMapLink");

void copyPosition(const ze::nav::geo::LLA& from, ze::nav::geo::LLA& to) {
    to.m_Longitude = from.m_Longitude;
    to.m_Latitude = from.m_Latitude;
    to.m_Altitude = from.m_Altitude;
}

void toFlatPosition(const Base::Position& from, ze::nav::geo::LLA& to) {
    to.m_Longitude = from.longitude();
    to.m_Latitude = from.latitude();
    to.m_Altitude = 0.0;
}

}  // namespace

LocalMapLink* LocalMapLink::create(const LocalMap::Link& link) {
    return new LocalMapLink(link);
}

LocalMapLink* LocalMapLink::create(const boost::shared_ptr<const LocalMap::Link>& link) {
    return new LocalMapLink(link);
}

// Copies the message, so later changes to the caller's link do not show here; the constructor
// taking a pointer shares the message instead.
LocalMapLink::LocalMapLink(const LocalMap::Link& link)
    : LocalMapLink(boost::shared_ptr<const LocalMap::Link>(boost::make_shared<LocalMap::Link>(link))) {}

// A null pointer is replaced by an empty message, so the methods can use m_Link without a test.
// The bounding box is read through m_Link, which therefore has to be declared before
// m_BoundingBox.
LocalMapLink::LocalMapLink(const boost::shared_ptr<const LocalMap::Link>& link)
    : m_Link(link ? link : boost::make_shared<LocalMap::Link>()), m_BoundingBox(toMapBox(m_Link->bounding_box())) {
    m_Shape.reserve(static_cast<size_t>(m_Link->shape_size()));
    for (const Base::Position& point : m_Link->shape()) {
        m_Shape.push_back(BaseConverter::fromPosition(point));
    }
}

LocalMapLink::~LocalMapLink() = default;

float LocalMapLink::getSlope(double offset) const {
    const int count = m_Link->slope_points_size();
    if (count < 2) {
        return 0.0f;
    }
    const double length = m_Link->length();
    double clamped = offset;
    if (clamped > length) {
        clamped = length;
    }
    if (clamped < 0.0) {
        clamped = 0.0;
    }
    // A length of 0 makes p not a number: no point lies beyond it, and the
    // last slope is the answer.
    const float p = static_cast<float>(clamped * 100.0 / length);
    // Interpolates linearly between the two points around p. With slope 2 at 0 percent, slope 4 at
    // 50 percent and a length of 200, offset 50 gives p = 25 and 25/50 * 2 + 25/50 * 4 = 3.
    const LocalMap::SlopePoint* previous = &m_Link->slope_points(0);
    for (const LocalMap::SlopePoint& point : m_Link->slope_points()) {
        if (point.offset_percent() > p) {
            const float d = point.offset_percent() - previous->offset_percent();
            // The difference is 0 when the first point already lies beyond p, because previous is
            // then that same point; its slope is returned and the division is avoided.
            if (d > 0.0f) {
                return (point.offset_percent() - p) / d * previous->slope() +
                       (p - previous->offset_percent()) / d * point.slope();
            }
            return point.slope();
        }
        previous = &point;
    }
    return m_Link->slope_points(count - 1).slope();
}

double LocalMapLink::project(const ze::nav::geo::LLA& position, double heading, ze::nav::geo::LLA& nearest,
                             double& offset, double& lateralDistance, double& distance, int window,
                             double windowCentre) const {
    ze::nav::geo::Wgs84 matched;
    const double cost = ze::nav::geo::nearestPointOnPolylineAround(m_Shape, position, heading, matched, offset,
                                                                   lateralDistance, distance, window, windowCentre);
    copyPosition(matched, nearest);
    return cost;
}

bool LocalMapLink::getPosition(double offset, ze::nav::geo::LLA& position, double& heading) const {
    ze::nav::geo::Wgs84 point;
    double bearing = 0.0;
    // The results go through local variables, so position and heading keep their old values when
    // this fails.
    if (!ze::nav::geo::pointOnPolyline(m_Shape, offset, point, bearing)) {
        return false;
    }
    copyPosition(point, position);
    heading = bearing;
    return true;
}

void LocalMapLink::getStartPosition(ze::nav::geo::LLA& position) const {
    toFlatPosition(m_Link->start_position(), position);
}

void LocalMapLink::getEndPosition(ze::nav::geo::LLA& position) const {
    toFlatPosition(m_Link->end_position(), position);
}

}  // namespace ze::funit::positioning
