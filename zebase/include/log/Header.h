#pragma once

// Header: one DLT message as the DLT classes see it: the standard header
// (header type, counter, length, ECU id, session id, timestamp), its storage
// header and its extended header with the arguments. Writes and reads the
// bytes of the DLT protocol; the sinks build their records with DltRecord.
//
// Threads: a short-lived value, built, written and dropped by one thread.
//
// Example:
//   Header message;                      // extended header follows (UEH)
//   message.setEcu("ECU1");
//   message.setTimestamp(0x01020304);    // 0.1 ms
//   message.m_Counter = 1;
//   message.extended().m_ApplicationId = "AB";
//   message.extended().m_ContextId = "CTX1";
//   message.extended().setLevel(kLevelInfo);
//   message.extended().addString("hi");
//   std::ostringstream out;
//   message.write(out, false);           // 15 01 00 1e 45 43 55 31 ...

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "log/ExtendedHeader.h"
#include "log/StorageHeader.h"

namespace ze::base::log {

// Bits of the header type byte. The version bits (5-7) stay 0.
constexpr uint8_t kHeaderExtended = 0x01;      // UEH
constexpr uint8_t kHeaderBigEndian = 0x02;     // MSBF
constexpr uint8_t kHeaderWithEcu = 0x04;       // WEID
constexpr uint8_t kHeaderWithSession = 0x08;   // WSID
constexpr uint8_t kHeaderWithTimestamp = 0x10; // WTMS
// Every message the sinks write: UEH, WEID and WTMS.
constexpr uint8_t kSinkHeaderType = kHeaderExtended | kHeaderWithEcu | kHeaderWithTimestamp;

class Header {
public:
    // A header with UEH set whose storage header carries the current
    // monotonic time (Clock::current()) in milliseconds.
    Header();

    uint8_t m_HeaderType = kHeaderExtended;
    uint8_t m_Counter = 0;
    // Filled by read; write computes it.
    uint16_t m_Length = 0;
    std::string m_EcuId;
    uint32_t m_SessionId = 0;
    uint32_t m_Timestamp = 0;

    // The ECU id of the standard and the storage header; sets WEID.
    void setEcu(const char* ecu);
    // In 0.1 ms; sets WTMS.
    void setTimestamp(uint32_t timestamp);

    // With withStorageHeader the pattern and the storage header first; then
    // the standard header, the extended header and the arguments, with the
    // length filled in afterwards, so out must be seekable. A message longer
    // than the 16-bit length can say sets failbit on out: its bytes must not
    // be used.
    void write(std::ostream& out, bool withStorageHeader) const;
    // Reads one message whose storage-header pattern the stream has already
    // passed: storage header, standard header, extended header when UEH and,
    // with withArguments, the arguments. False when the stream ended before
    // the end of the headers.
    [[nodiscard]] bool read(std::istream& in, bool withArguments);

    StorageHeader& storage() { return m_Storage; }
    const StorageHeader& storage() const { return m_Storage; }
    ExtendedHeader& extended() { return m_Extended; }
    const ExtendedHeader& extended() const { return m_Extended; }

    // Filled by read: where the headers end and how many message bytes
    // follow them.
    std::streamoff headersEnd() const { return m_HeadersEnd; }
    int32_t remainingBytes() const { return m_Remaining; }

private:
    std::streamoff m_StorageStart = 0;
    std::streamoff m_HeadersEnd = 0;
    int32_t m_Remaining = 0;
    StorageHeader m_Storage;
    ExtendedHeader m_Extended;
};

}  // namespace ze::base::log
