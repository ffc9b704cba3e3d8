/*
 * Translates between the module's plain structs and their protobuf messages, and between positions
 * in degrees and integer map units. The functions keep no state, so calls do not depend on each
 * other. Headers pass through the two status mappings, which treat unknown values as unset. Of the
 * two map unit conversions, only the one from degrees can report failure.
 */
#include "common/BaseConverter.h"

#include "geo/MapUnits.h"

namespace ze::funit::positioning {

// Numbers outside 1 to 4 collapse to STATUS_UNSET, so a status of 7 sent through both mappings
// comes back as 0.
Base::Status BaseConverter::toProtoStatus(uint32_t status) {
    switch (status) {
        case 1:
            return Base::STATUS_VALID;
        case 2:
            return Base::STATUS_HOST_2;
        case 3:
            return Base::STATUS_HOST_3;
        case 4:
            return Base::STATUS_HOST_4;
        default:
            return Base::STATUS_UNSET;
    }
}

uint32_t BaseConverter::fromProtoStatus(Base::Status status) {
    // The field is an open enumeration: a peer may send any number.
    switch (status) {
        case Base::STATUS_VALID:
            return 1;
        case Base::STATUS_HOST_2:
            return 2;
        case Base::STATUS_HOST_3:
            return 3;
        case Base::STATUS_HOST_4:
            return 4;
        // Takes STATUS_UNSET as well as numbers this build does not know.
        default:
            return 0;
    }
}

void BaseConverter::toHeader(const Header& header, Base::Header& message) {
    message.set_timestamp(header.m_Timestamp);
    message.set_counter(header.m_Counter);
    message.set_status(toProtoStatus(header.m_Status));
}

Header BaseConverter::fromHeader(const Base::Header& message) {
    Header header;
    header.m_Timestamp = message.timestamp();
    header.m_Counter = message.counter();
    header.m_Status = fromProtoStatus(message.status());
    return header;
}

void BaseConverter::toDateTime(const DateTime& dateTime, Base::DateTime& message) {
    message.set_year(dateTime.m_Year);
    message.set_month(dateTime.m_Month);
    message.set_day(dateTime.m_Day);
    message.set_hour(dateTime.m_Hour);
    message.set_minute(dateTime.m_Minute);
    message.set_second(dateTime.m_Second);
    message.set_millisecond(dateTime.m_Millisecond);
}

DateTime BaseConverter::fromDateTime(const Base::DateTime& message) {
    DateTime dateTime;
    dateTime.m_Year = message.year();
    dateTime.m_Month = message.month();
    dateTime.m_Day = message.day();
    dateTime.m_Hour = message.hour();
    dateTime.m_Minute = message.minute();
    dateTime.m_Second = message.second();
    dateTime.m_Millisecond = message.millisecond();
    return dateTime;
}

void BaseConverter::toPosition(const ze::nav::geo::LLA& position, Base::Position& message, bool withAltitude) {
    message.set_latitude(position.m_Latitude);
    message.set_longitude(position.m_Longitude);
    // When withAltitude is false the altitude field is not touched, so a reused message keeps the
    // altitude it had before.
    if (withAltitude) {
        // IEEE narrowing on every target: beyond the float range is infinity.
        message.set_altitude(static_cast<float>(position.m_Altitude));
    }
}

ze::nav::geo::Wgs84 BaseConverter::fromPosition(const Base::Position& message) {
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = message.longitude();
    position.m_Latitude = message.latitude();
    // The altitude travels as a float, so a position that made the round trip may differ from the
    // original in its low digits.
    position.m_Altitude = message.altitude();
    return position;
}

bool BaseConverter::toNdsCoordinates(const ze::nav::geo::LLA& position, ze::nav::geo::GeoPos& point) {
    // Map units put longitude on x and latitude on y, the reverse of the order in which latitude
    // and longitude are usually spoken.
    int32_t x = 0;
    int32_t y = 0;
    if (!ze::nav::geo::degreesToUnits(position.m_Longitude, x) ||
        !ze::nav::geo::degreesToUnits(position.m_Latitude, y)) {
        return false;
    }
    // Written only after both axes converted, so on failure the caller's point keeps its earlier
    // value.
    point = ze::nav::geo::GeoPos(x, y);
    return true;
}

ze::nav::geo::Wgs84 BaseConverter::fromNdsCoordinates(const ze::nav::geo::GeoPos& point) {
    return ze::nav::geo::Wgs84(point);
}

}  // namespace ze::funit::positioning
