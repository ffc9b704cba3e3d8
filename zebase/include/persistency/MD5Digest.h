#pragma once

// MD5Digest: a 16-byte MD5 digest value, all zero until a provider fills it.
//
// Threads: a plain value.
//
// Example:
//   basics::MD5Digest digest;
//   if (basics::MD5DigestProvider::compute(handle, bytes, digest)) {
//       text = strings::toHexString(digest.data(), digest.size());
//   }

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ze::base::basics {

class MD5Digest {
public:
    static constexpr size_t kSize = 16;

    uint8_t* data() { return m_Bytes; }
    const uint8_t* data() const { return m_Bytes; }
    static constexpr size_t size() { return kSize; }

    bool operator==(const MD5Digest& other) const { return std::memcmp(m_Bytes, other.m_Bytes, kSize) == 0; }
    bool operator!=(const MD5Digest& other) const { return !(*this == other); }

private:
    uint8_t m_Bytes[kSize] = {};
};

}  // namespace ze::base::basics
