#pragma once

// BaseConverter: conversions between the positioning units' in-memory
// headers, dates, positions and map points and the Base messages.
//
// Stateless; every function may run on any thread at once.
//
// Example:
//   Base::Position message;
//   BaseConverter::toPosition(lla, message, true);
//   ze::nav::geo::GeoPos point;
//   if (!BaseConverter::toNdsCoordinates(lla, point)) { /* no position */ }

#include <cstdint>

#include "common/BaseRecords.h"
#include "geo/GeoPos.h"
#include "geo/Wgs84.h"
#include "positioning/Base.pb.h"

namespace ze::funit::positioning {

class BaseConverter {
public:
    BaseConverter() = delete;

    // 1 to 4 map onto themselves, anything else onto 0, in both directions:
    // a status we do not know is never passed on as one we do.
    static Base::Status toProtoStatus(uint32_t status);
    static uint32_t fromProtoStatus(Base::Status status);

    static void toHeader(const Header& header, Base::Header& message);
    static Header fromHeader(const Base::Header& message);

    static void toDateTime(const DateTime& dateTime, Base::DateTime& message);
    static DateTime fromDateTime(const Base::DateTime& message);

    // Latitude and longitude always; the altitude (narrowed to float) only
    // with withAltitude, else the message keeps the altitude it had.
    static void toPosition(const ze::nav::geo::LLA& position, Base::Position& message, bool withAltitude);
    static ze::nav::geo::Wgs84 fromPosition(const Base::Position& message);

    // Degrees to map units by ze::nav::geo::degreesToUnits (truncated toward
    // zero, saturating at the int32 limits). A longitude or latitude that is not a
    // number (or infinite) is no position: false, point untouched.
    [[nodiscard]] static bool toNdsCoordinates(const ze::nav::geo::LLA& position, ze::nav::geo::GeoPos& point);
    // Altitude 0.
    static ze::nav::geo::Wgs84 fromNdsCoordinates(const ze::nav::geo::GeoPos& point);
};

}  // namespace ze::funit::positioning
