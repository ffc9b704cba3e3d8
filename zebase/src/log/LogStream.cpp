/*
 * Puts the DLT headers in front of a record body, either straight into an output stream or into
 * one contiguous string. writeRecord and buildRecord both have framePrefix fill a stack buffer and
 * take a size of 0 as a refusal.
 */
#include "log/LogStream.h"

#include <cstring>

#include "log/DltRecord.h"
#include "log/Header.h"
#include "log/LogBag.h"

namespace ze::base::log {

namespace {

constexpr std::size_t kStorageSize = sizeof kStoragePattern + StorageHeader::kFieldsSize;

}  // namespace

LogStream::LogStream(os::Clock& clock) : m_Clock(clock) { m_Storage.m_EcuId = LogBag::getEcuId(); }

std::size_t LogStream::framePrefix(int length, bool withStorageHeader, char* prefix) {
    // A refused length returns before m_Counter moves, so it leaves no gap in the numbering.
    if (length < 0 || static_cast<std::size_t>(length) > kMaxBodySize) {
        return 0;
    }
    std::size_t at = 0;
    if (withStorageHeader) {
        m_Storage.setTime(m_Clock.nowMs());
        std::memcpy(prefix, kStoragePattern, sizeof kStoragePattern);
        m_Storage.encode(prefix + sizeof kStoragePattern);
        at = kStorageSize;
    }
    // Counts the standard header and the body, not the storage header. It is stored high byte
    // first: 300 (0x012c) becomes 0x01, 0x2c.
    const uint16_t total = static_cast<uint16_t>(length + static_cast<int>(kStandardPrefixSize));
    prefix[at] = static_cast<char>(kSinkHeaderType);
    prefix[at + 1] = static_cast<char>(m_Counter++);
    prefix[at + 2] = static_cast<char>(total >> 8);
    prefix[at + 3] = static_cast<char>(total & 0xff);
    return at + kStandardPrefixSize;
}

void LogStream::writeRecord(const char* data, int length, std::ostream& out, bool withStorageHeader) {
    char prefix[kMaxPrefixSize];
    const std::size_t size = framePrefix(length, withStorageHeader, prefix);
    if (size == 0) {
        return;
    }
    out.write(prefix, static_cast<std::streamsize>(size));
    out.write(data, length);
    // Flushed per record, so that a crash does not lose records still in the stream's buffer.
    out.flush();
}

bool LogStream::buildRecord(const char* data, int length, bool withStorageHeader, std::string& out) {
    char prefix[kMaxPrefixSize];
    const std::size_t size = framePrefix(length, withStorageHeader, prefix);
    if (size == 0) {
        return false;
    }
    out.reserve(size + static_cast<std::size_t>(length));
    out.assign(prefix, size);
    out.append(data, static_cast<std::size_t>(length));
    return true;
}

}  // namespace ze::base::log
