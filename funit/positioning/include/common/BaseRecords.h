#pragma once

// BaseRecords: the in-memory forms of the small Base messages that the
// positioning units keep in their own state, converted by BaseConverter.
//
// Plain values; no locks, used by one thread at a time like their owners.
//
// Example:
//   Header h{sample.header().timestamp(), counter + 1, 1};

#include <cstdint>

namespace ze::funit::positioning {

// A sample or result header: milliseconds of the sensor clock, a sequence
// number and a status (1 valid, 2 to 4 other host states, 0 none).
struct Header {
    uint32_t m_Timestamp = 0;
    uint32_t m_Counter = 0;
    uint32_t m_Status = 0;

    bool operator==(const Header& other) const {
        return m_Timestamp == other.m_Timestamp && m_Counter == other.m_Counter && m_Status == other.m_Status;
    }
    bool operator!=(const Header& other) const { return !(*this == other); }
};

// A UTC date and time, in the order of its message's fields.
struct DateTime {
    uint32_t m_Year = 0;
    uint32_t m_Month = 0;
    uint32_t m_Day = 0;
    uint32_t m_Hour = 0;
    uint32_t m_Minute = 0;
    uint32_t m_Second = 0;
    uint32_t m_Millisecond = 0;

    bool operator==(const DateTime& other) const {
        return m_Year == other.m_Year && m_Month == other.m_Month && m_Day == other.m_Day &&
               m_Hour == other.m_Hour && m_Minute == other.m_Minute && m_Second == other.m_Second &&
               m_Millisecond == other.m_Millisecond;
    }
    bool operator!=(const DateTime& other) const { return !(*this == other); }
};

}  // namespace ze::funit::positioning
