#pragma once

// LogStream: the base of every stream that writes DLT records. It frames a
// record body from the DLT stream sink as one DLT message: optionally the
// storage header (pattern, monotonic time in milliseconds, ECU id), then
// header type 0x15, the stream's own 8-bit counter and the big-endian length.
//
// Threads: the counter is not guarded; the content queue's mutex serialises
// every record of a stream.
//
// Example:
//   class StringStream : public LogStream {
//   public:
//       void write(const char* data, int length) override {
//           std::ostringstream out;
//           writeRecord(data, length, out, false);   // 15 <counter> <length+4> data
//           m_Text += out.str();
//       }
//       ...
//   };

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "log/ILogStream.h"
#include "log/StorageHeader.h"
#include "os/Clock.h"

namespace ze::base::log {

class LogStream : public ILogStream {
public:
    // The storage header takes the process-wide ECU id as it is now; its
    // time comes from clock at each record.
    explicit LogStream(os::Clock& clock = os::Clock::current());

    // One record to out, then out is flushed. A body the 16-bit length
    // cannot frame (more than 65531 bytes, or a negative length) is dropped
    // without touching out or the counter.
    void writeRecord(const char* data, int length, std::ostream& out, bool withStorageHeader);
    // The same record into out (replacing its content); false when dropped.
    [[nodiscard]] bool buildRecord(const char* data, int length, bool withStorageHeader, std::string& out);

    // The counter of the next record.
    uint8_t getCounter() const { return m_Counter; }

    // Frames one record and hands its bytes to put (const char*, size_t),
    // from a buffer on the stack when the record is short (the stream may be
    // re-entered before put is done with them); false, with put not called,
    // when the body cannot be framed.
    template <class Put>
    bool withRecord(const char* data, int length, bool withStorageHeader, Put put) {
        char buffer[kShortRecord];
        if (length >= 0 && static_cast<std::size_t>(length) <= kShortRecord - kMaxPrefixSize) {
            const std::size_t prefix = framePrefix(length, withStorageHeader, buffer);
            if (prefix == 0) {
                return false;
            }
            std::char_traits<char>::copy(buffer + prefix, data, static_cast<std::size_t>(length));
            put(static_cast<const char*>(buffer), prefix + static_cast<std::size_t>(length));
            return true;
        }
        std::string record;
        if (!buildRecord(data, length, withStorageHeader, record)) {
            return false;
        }
        put(record.data(), record.size());
        return true;
    }

protected:
    // Storage header and the standard header's first four bytes.
    static constexpr std::size_t kMaxPrefixSize = 20;
    // Records up to this size are framed on the stack.
    static constexpr std::size_t kShortRecord = 512;
    // The storage header (when asked) and the standard header's first four
    // bytes into prefix; answers their size, 0 when the body cannot be framed.
    std::size_t framePrefix(int length, bool withStorageHeader, char* prefix);

private:
    uint8_t m_Counter = 0;
    StorageHeader m_Storage;
    os::Clock& m_Clock;
};

}  // namespace ze::base::log
