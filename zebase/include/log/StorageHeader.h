#pragma once

// StorageHeader: the 16-byte prefix of a DLT message in a file or stream:
// the pattern "DLT" 0x01 (written by the caller), then seconds and
// microseconds (little-endian) and the ECU id. The time is the monotonic
// clock in whole milliseconds, never the calendar.
//
// Threads: a plain value.
//
// Example:
//   StorageHeader storage;
//   storage.m_EcuId = "ECU1";
//   storage.setTime(1234567);            // 1234 s, 567000 us
//   out.write("DLT\x01", 4);
//   storage.write(out);

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace ze::base::log {

// The four bytes that open every storage header.
constexpr char kStoragePattern[4] = {'D', 'L', 'T', 0x01};

struct StorageHeader {
    std::string m_EcuId;
    uint32_t m_Seconds = 0;
    int32_t m_Microseconds = 0;

    // Seconds and microseconds of a time in milliseconds; the microseconds
    // are always a multiple of 1000.
    void setTime(uint64_t milliseconds);
    // The bytes after the pattern: seconds, microseconds, ECU id.
    static constexpr std::size_t kFieldsSize = 12;
    void encode(char* out) const;
    // The same 12 bytes to a stream.
    void write(std::ostream& out) const;
    // The same 12 bytes; the stream must stand behind the pattern. Bytes the
    // stream does not have read as 0.
    void read(std::istream& in);
};

}  // namespace ze::base::log
