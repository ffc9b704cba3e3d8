/*
 * Frames a log message: an optional storage header, then type, counter, length and the fields
 * whose flags are set in m_HeaderType, in the same order for write and read. The length is known
 * only at the end, so write goes back to fill it in and needs a seekable stream. On reading, the
 * stored positions tell the extended header where the payload starts and how long it is.
 */
#include "log/Header.h"

#include "log/Helper.h"
#include "os/Clock.h"

namespace ze::base::log {

namespace {

constexpr std::streamoff kMaxLength = 65535;

}  // namespace

Header::Header() { m_Storage.setTime(os::Clock::current().nowMs()); }

// Null counts as an empty id. The flag is set even then, and write puts four zero bytes.
void Header::setEcu(const char* ecu) {
    m_EcuId = ecu != nullptr ? ecu : "";
    m_Storage.m_EcuId = m_EcuId;
    m_HeaderType |= kHeaderWithEcu;
}

void Header::setTimestamp(uint32_t timestamp) {
    m_Timestamp = timestamp;
    m_HeaderType |= kHeaderWithTimestamp;
}

void Header::write(std::ostream& out, bool withStorageHeader) const {
    if (withStorageHeader) {
        out.write(kStoragePattern, sizeof kStoragePattern);
        m_Storage.write(out);
    }
    // Taken after the storage header, which the length therefore leaves out.
    const std::streamoff start = out.tellp();
    out.put(static_cast<char>(m_HeaderType));
    out.put(static_cast<char>(m_Counter));
    // Placeholder for the length. With id and timestamp alone it becomes 4 + 4 + 4 = 12.
    writeBe16(out, 0);
    if ((m_HeaderType & kHeaderWithEcu) != 0) {
        writeFixed(out, m_EcuId.c_str(), 4);
    }
    if ((m_HeaderType & kHeaderWithSession) != 0) {
        writeBe32(out, m_SessionId);
    }
    if ((m_HeaderType & kHeaderWithTimestamp) != 0) {
        writeBe32(out, m_Timestamp);
    }
    if ((m_HeaderType & kHeaderExtended) != 0) {
        m_Extended.write(out);
    }
    const std::streamoff end = out.tellp();
    if (start < 0 || end < 0 || end - start > kMaxLength) {
        // Not seekable, or a length the field cannot hold: never a message
        // whose length lies.
        out.setstate(std::ios::failbit);
        return;
    }
    // The length sits behind the type and counter bytes. The second seek returns to the end, so
    // that the next output does not overwrite this message.
    out.seekp(start + 2);
    writeBe16(out, static_cast<uint16_t>(end - start));
    out.seekp(end);
}

// Expects the stream just behind the storage pattern, which it does not consume. Optional fields
// whose flag is clear keep their former values.
bool Header::read(std::istream& in, bool withArguments) {
    m_Extended.clear();
    m_StorageStart = in.tellg();
    m_Storage.read(in);
    char type[2] = {0, 0};
    in.read(type, 2);
    m_HeaderType = static_cast<uint8_t>(type[0]);
    m_Counter = static_cast<uint8_t>(type[1]);
    // Counted from the storage header (without its pattern) on.
    const uint32_t length = uint32_t{readBe16(in)} + 12;
    m_Length = static_cast<uint16_t>(length - 12);
    readFixed(in, (m_HeaderType & kHeaderWithEcu) != 0, m_EcuId);
    if ((m_HeaderType & kHeaderWithSession) != 0) {
        m_SessionId = readBe32(in);
    }
    if ((m_HeaderType & kHeaderWithTimestamp) != 0) {
        m_Timestamp = readBe32(in);
    }
    if ((m_HeaderType & kHeaderExtended) != 0) {
        m_Extended.read(in);
    }
    if (!in || m_StorageStart < 0) {
        return false;
    }
    m_HeadersEnd = in.tellg();
    // With the start at 100, a length field of 50 and headers ending at 126, this is 62 + 100 -
    // 126 = 36 payload bytes.
    m_Remaining = static_cast<int32_t>(static_cast<std::streamoff>(length) + m_StorageStart - m_HeadersEnd);
    if (withArguments) {
        (void)m_Extended.readArguments(*this, in);
    }
    return true;
}

}  // namespace ze::base::log
