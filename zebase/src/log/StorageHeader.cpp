/*
 * Converts a record's time and ECU id to and from a fixed-size block, with seconds, microseconds
 * and id in the same order for writing and reading.
 */
#include "log/StorageHeader.h"

#include <cstring>

#include "log/Helper.h"

namespace ze::base::log {

void StorageHeader::setTime(uint64_t milliseconds) {
    m_Seconds = static_cast<uint32_t>(milliseconds / 1000);
    // The remainder is below 1000, so the result stays below 1000000: 1234567 ms becomes 1234 s
    // and 567000 us.
    m_Microseconds = static_cast<int32_t>(milliseconds % 1000 * 1000);
}

void StorageHeader::encode(char* out) const {
    std::string fields;
    fields.reserve(kFieldsSize);
    appendLe32(fields, m_Seconds);
    appendLe32(fields, static_cast<uint32_t>(m_Microseconds));
    appendId(fields, m_EcuId);
    std::memcpy(out, fields.data(), kFieldsSize);
}

void StorageHeader::write(std::ostream& out) const {
    char fields[kFieldsSize];
    encode(fields);
    out.write(fields, kFieldsSize);
}

void StorageHeader::read(std::istream& in) {
    m_Seconds = readLe32(in);
    m_Microseconds = static_cast<int32_t>(readLe32(in));
    readFixed(in, true, m_EcuId);
}

}  // namespace ze::base::log
